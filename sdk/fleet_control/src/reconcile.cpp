// Desired-state reconciliation and the device bookkeeping it stands on.
#include <unordered_set>

#include "fleet_impl.h"

namespace fleet_control {

// Brings sessions and phones in line with the desired list: drops IDCs no longer listed, then for
// each listed one makes sure of the session, the address and the phones. A null allowed means no
// filter; otherwise phones outside it are neither added nor kept. Returns the first failure, yet
// goes on with the other IDCs.
int FleetControl::syncState(const std::vector<DesiredIdc>& desired, const std::unordered_set<std::string>* allowed) {
  // The object mutex is released between steps, so this lock keeps two passes from mixing. A
  // receiver must not start another pass on the thread that is running one.
  std::lock_guard<std::mutex> syncLock(impl_->syncMutex);
  int status = 0;
  auto record = [&status](int r) {
    if (status == 0) status = r;
  };

  std::unordered_map<std::string, const DesiredIdc*> wanted;
  std::vector<const DesiredIdc*> visit;
  for (const auto& d : desired) {
    if (d.key.empty()) continue;
    // The first entry for a key wins. visit keeps the caller's order, which the map would lose;
    // both point into desired, which must not change during the call.
    if (wanted.emplace(d.key, &d).second) visit.push_back(&d);
  }

  // IDCs no longer wanted: their sessions are destroyed after the object mutex is released.
  {
    std::vector<std::shared_ptr<Impl::IdcSession>> dropped;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      // Only IDCs that got their id from a key are looked at; a session the host added itself
      // under another id stays.
      for (auto it = impl_->idcKeys.begin(); it != impl_->idcKeys.end();) {
        if (wanted.count(it->first) != 0) {
          ++it;
          continue;
        }
        auto s = impl_->sessions.find(it->second);
        if (s != impl_->sessions.end()) {
          dropped.push_back(std::move(s->second));
          impl_->sessions.erase(s);
          impl_->indexRemoveIdc(it->second);
        }
        it = impl_->idcKeys.erase(it);
      }
    }
  }

  for (const DesiredIdc* want : visit) {
    int id = 0;
    bool exists = false;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      auto it = impl_->idcKeys.find(want->key);
      if (it == impl_->idcKeys.end()) {
        // The id is stored before the session exists. If addIdc() then fails, the next pass tries
        // again with the same id.
        id = impl_->nextIdcId++;
        impl_->idcKeys.emplace(want->key, id);
      } else {
        id = it->second;
      }
      exists = impl_->sessions.count(id) != 0;
    }
    if (!exists) {
      const int r = addIdc(id);
      // Here -1 means that a session with this id appeared in the meantime, which is good enough
      // to go on with.
      if (r != 0 && r != -1) {
        record(r);
        continue;
      }
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (auto s = impl_->find(id)) {
        std::lock_guard<std::mutex> sl(s->mutex);
        s->idcKey = want->key;
      }
    }

    bool differs = false;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (auto s = impl_->find(id)) {
        std::lock_guard<std::mutex> sl(s->mutex);
        differs = s->serverAddr != want->serverAddr;
      }
    }
    if (differs) {
      const int r = setMultiServerAddr(id, want->serverAddr);
      if (r != 0) {
        record(r);
        // Phones are left for a later pass. serverAddr is stored only after success, so the
        // difference remains and the address is tried again.
        continue;
      }
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (auto s = impl_->find(id)) {
        std::lock_guard<std::mutex> sl(s->mutex);
        s->serverAddr = want->serverAddr;
      }
    }

    // Copies the keys and flags so that the comparison and the calls after it hold no lock.
    std::vector<std::string> current;
    std::unordered_set<std::string> pending;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (auto s = impl_->find(id)) {
        std::lock_guard<std::mutex> sl(s->mutex);
        current.reserve(s->devices.size());
        for (auto& [key, d] : s->devices) {
          current.push_back(key);
          if (d.isReconnectPending()) pending.insert(key);
        }
      }
    }
    const std::unordered_set<std::string> currentSet(current.begin(), current.end());

    std::vector<DeviceParams> toAdd;
    std::unordered_map<std::string, const DeviceParams*> wantedDevices;
    for (const auto& p : want->devices) {
      if (p.padCode.empty()) continue;
      if (!wantedDevices.emplace(p.padCode, &p).second) continue;
      if (currentSet.count(p.padCode) == 0 && (allowed == nullptr || allowed->count(p.padCode) != 0)) {
        toAdd.push_back(p);
      }
    }

    std::vector<std::string> toRemove;
    // Suppose a, b and c are held, c is flagged, and a, c and d are wanted with no filter. d is
    // already in toAdd; b is removed as unwanted, and c is removed and added again. The filter is
    // tested before the flag, so a flagged phone that is not allowed is only removed.
    for (const auto& key : current) {
      auto w = wantedDevices.find(key);
      if (w == wantedDevices.end()) {
        toRemove.push_back(key);
      } else if (allowed != nullptr && allowed->count(key) == 0) {
        toRemove.push_back(key);
      } else if (pending.count(key) != 0) {
        toRemove.push_back(key);
        toAdd.push_back(*w->second);
      }
    }

    // Removal has to come first: a flagged phone is in both lists, and Forget erases its old
    // record so that addDevices() builds a new one without the old flag.
    if (!toRemove.empty()) record(impl_->removeFrom(id, toRemove, ConnCtrlType::Forget));
    if (!toAdd.empty()) record(addDevices(id, toAdd));
  }
  return status;
}

// Returns -1 for an unknown IDC or one without an address. Records and index are written before
// the bridge is called, so events that arrive during the call already find their phones.
int FleetControl::addDevices(int idcId, const std::vector<DeviceParams>& params) {
  std::shared_ptr<Impl::IdcSession> s;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    s = impl_->find(idcId);
    if (!s) return -1;
    std::lock_guard<std::mutex> sl(s->mutex);
    if (!s->addrSet) return -1;
    std::vector<std::string> taken;
    for (const auto& p : params) {
      if (p.padCode.empty()) continue;
      auto it = s->devices.find(p.padCode);
      if (it == s->devices.end()) {
        s->devices.emplace(p.padCode, Device(p));
      } else {
        // A phone already held keeps its record, including its connection state; only size and
        // control type are taken over.
        it->second.setMasterWidth(p.masterWidth);
        it->second.setMasterHeight(p.masterHeight);
        it->second.setConnCtrlType(p.connCtrlType);
      }
      taken.push_back(p.padCode);
    }
    impl_->indexAdd(idcId, taken);  // this IDC took the phones last
  }
  const int r = s->bridge->addDevices(params);
  if (r == 0) return 0;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The mutex was free during the bridge call, so the session may have been dropped or replaced
  // under the same id. Phones of a refused call stay listed, but flagged for the next syncState().
  if (impl_->find(idcId) == s) {
    std::lock_guard<std::mutex> sl(s->mutex);
    for (const auto& p : params) {
      if (p.padCode.empty()) continue;
      auto it = s->devices.find(p.padCode);
      if (it != s->devices.end()) it->second.markReconnectPending();
    }
  }
  return r;
}

// Finds each phone's IDC through the index and sends one bridge call per session. Keys not found
// are skipped without an error. Types other than Forget keep the record, marked as disconnected.
int FleetControl::removeDevices(const std::vector<std::string>& keys, ConnCtrlType type) {
  if (keys.empty()) return 0;
  std::vector<std::string> distinct;
  {
    std::unordered_set<std::string> seen;
    for (const auto& k : keys) {
      // Repeats must go: after Forget the index can fall back to another IDC that holds the phone,
      // and a second pass over the same key would remove it there too.
      if (!k.empty() && seen.insert(k).second) distinct.push_back(k);
    }
  }
  if (distinct.empty()) return 0;

  struct Group {
    std::shared_ptr<Impl::IdcSession> session;
    std::vector<std::string> keys;
  };
  std::vector<Group> groups;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& key : distinct) {
      auto idx = impl_->deviceIndex.find(key);
      if (idx == impl_->deviceIndex.end()) continue;
      const int idcId = idx->second;
      auto s = impl_->find(idcId);
      if (!s) continue;
      {
        std::lock_guard<std::mutex> sl(s->mutex);
        auto it = s->devices.find(key);
        if (it == s->devices.end()) continue;
        it->second.markDisconnected();
        if (type == ConnCtrlType::Forget) s->devices.erase(it);
      }
      // Runs after the session mutex is released, because indexForget() locks other sessions.
      if (type == ConnCtrlType::Forget) impl_->indexForget(idcId, key);
      Group* g = nullptr;
      for (auto& existing : groups) {
        if (existing.session == s) g = &existing;
      }
      if (g == nullptr) g = &groups.emplace_back(Group{s, {}});
      g->keys.push_back(key);
    }
  }
  int result = 0;
  for (auto& g : groups) {
    const int r = g.session->bridge->removeDevices(g.keys, type);
    if (result == 0) result = r;
  }
  return result;
}

}  // namespace fleet_control

namespace fleet_control {

// Works on the given IDC instead of asking the index, so a phone that a later IDC has taken over
// is removed here and stays there. Returns -1 for an unknown IDC and 0 without a bridge call when
// none of the keys is held.
int FleetControl::Impl::removeFrom(int idcId, const std::vector<std::string>& keys, ConnCtrlType type) {
  std::shared_ptr<IdcSession> s;
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> lock(mutex);
    s = find(idcId);
    if (!s) return -1;
    {
      std::lock_guard<std::mutex> sl(s->mutex);
      for (const auto& key : keys) {
        auto it = s->devices.find(key);
        if (it == s->devices.end()) continue;
        it->second.markDisconnected();
        if (type == ConnCtrlType::Forget) s->devices.erase(it);
        held.push_back(key);
      }
    }
    if (type == ConnCtrlType::Forget) {
      for (const auto& key : held) indexForget(idcId, key);
    }
  }
  if (held.empty()) return 0;
  return s->bridge->removeDevices(held, type);
}

}  // namespace fleet_control
