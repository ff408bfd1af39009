// The object, its IDC sessions and their events.
#include <utility>

#include "fleet_impl.h"

namespace fleet_control {

namespace {
// An empty function, as the default constructor of FleetControl passes, is replaced by one that
// builds the SDK bridge, so the stored factory can be called until the destructor clears it.
std::function<std::unique_ptr<ISdkBridge>()> orDefault(std::function<std::unique_ptr<ISdkBridge>()> f) {
  if (f) return f;
  return [] { return createSdkBridge(); };
}
}  // namespace

// ---- Impl ----

FleetControl::Impl::Impl(std::function<std::unique_ptr<ISdkBridge>()> f) : factory(orDefault(std::move(f))) {}

// Clearing the slot matters because cb() hands out what it finds there: with a null receiver, late
// events end in the session.
FleetControl::Impl::~Impl() {
  // No lock: the host does not call the object while it is destroyed. Each session detaches
  // from its bridge (waiting for deliveries under way) before it goes.
  // The receiver goes first: a session kept alive by a bridge pointer the host still holds
  // reaches nobody from here on.
  {
    std::lock_guard<std::mutex> lock(callback->mutex);
    callback->callback.reset();
  }
  idcKeys.clear();
  deviceIndex.clear();
  sessions.clear();
  factory = nullptr;
}

// A phone may be held by several IDCs at once; the index names just one, and the latest add wins.
// After p1 is added to IDC 1 and then to IDC 2, the index says 2 while both sessions still list
// it.
void FleetControl::Impl::indexAdd(int idcId, const std::vector<std::string>& keys) {
  deviceIndex.reserve(deviceIndex.size() + keys.size());
  for (const auto& k : keys) deviceIndex.insert_or_assign(k, idcId);
}

// Called with the object mutex held and no session mutex, since it locks the other sessions in
// turn. With p1 held by IDCs 1 and 2 and indexed to 2, forgetting it for 2 points the index back
// to 1, while forgetting it for 1 changes nothing.
void FleetControl::Impl::indexForget(int idcId, const std::string& key) {
  auto it = deviceIndex.find(key);
  if (it == deviceIndex.end() || it->second != idcId) return;  // another IDC took it later
  deviceIndex.erase(it);
  for (auto& [id, s] : sessions) {
    if (id == idcId) continue;
    std::lock_guard<std::mutex> sl(s->mutex);
    if (s->devices.count(key) != 0) {
      deviceIndex.emplace(key, id);
      return;
    }
  }
}

// Collects the keys first, because indexForget() erases from and inserts into the map that is
// being walked. Callers take the session out of the session map beforehand.
void FleetControl::Impl::indexRemoveIdc(int idcId) {
  std::vector<std::string> keys;
  for (auto& [key, id] : deviceIndex) {
    if (id == idcId) keys.push_back(key);
  }
  for (const auto& key : keys) indexForget(idcId, key);
}

// The caller holds the object mutex. The returned pointer keeps the session alive after that mutex
// is released, which lets bridge calls run without it.
std::shared_ptr<FleetControl::Impl::IdcSession> FleetControl::Impl::find(int idcId) const {
  auto it = sessions.find(idcId);
  return it == sessions.end() ? nullptr : it->second;
}

// Both ways of dropping an IDC end here; -1 means the id has no session. Without forget the key
// keeps its id, so a later syncState() builds a new session under the same number; with forget the
// key gets a fresh id.
int FleetControl::Impl::drop(int idcId, bool forget) {
  std::shared_ptr<IdcSession> gone;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(idcId);
    if (it == sessions.end()) return -1;
    // Moving the pointer out keeps the session's destructor from running under the mutex. That
    // destructor can wait for a delivery, and a delivery whose receiver calls back into the object
    // would need this very mutex.
    gone = std::move(it->second);
    sessions.erase(it);
    indexRemoveIdc(idcId);
    if (forget) {
      for (auto k = idcKeys.begin(); k != idcKeys.end();) {
        if (k->second == idcId) {
          k = idcKeys.erase(k);
        } else {
          ++k;
        }
      }
    }
  }
  gone.reset();  // destroyed here, outside the object mutex, unless a fan-out still holds it
  return 0;
}

// ---- IdcSession ----

FleetControl::Impl::IdcSession::IdcSession(int id, std::unique_ptr<ISdkBridge> b, std::weak_ptr<CallbackSlot> o)
    : idcId(id), bridge(std::move(b)), owner(std::move(o)) {
  // The bridge gets a raw pointer to this session, so the destructor has to take it back. From
  // setListener() on events can arrive, even before the session is in the session map.
  if (bridge) {
    bridge->setListener(this);
    bridge->setIdcId(idcId);
  }
}

FleetControl::Impl::IdcSession::~IdcSession() {
  // Detach first: once setListener returns no delivery is running in this session any more.
  if (bridge) bridge->setListener(nullptr);
  devices.clear();
  idcKey.clear();
  serverAddr.clear();
  bridge.reset();
}

// Returns an owning copy, so the receiver is called without the slot mutex and lives until the
// call ends, even if setCallback() replaces it meanwhile. Null means that the object is gone or no
// receiver is set, and the event is dropped.
std::shared_ptr<FleetControlCallback> FleetControl::Impl::IdcSession::cb() {
  auto slot = owner.lock();
  if (!slot) return nullptr;
  std::lock_guard<std::mutex> lock(slot->mutex);
  return slot->callback;
}

void FleetControl::Impl::IdcSession::onMultiServerReconnect(int id, std::string_view text, int a, int b, int c) {
  if (auto r = cb()) r->onMultiServerReconnect(id, text, a, b, c);
}

void FleetControl::Impl::IdcSession::onMultiServerReconnected(int id, std::string_view text, int a) {
  if (auto r = cb()) r->onMultiServerReconnected(id, text, a);
}

void FleetControl::Impl::IdcSession::onMultiServerAllConnected(int id, std::string_view text) {
  if (auto r = cb()) r->onMultiServerAllConnected(id, text);
}

// Losing the server takes all phones of the session down and clears addrSet, so addDevices()
// answers -1 until an address is set successfully again. The session mutex is released before the
// receiver runs, because the receiver may call back into the object.
void FleetControl::Impl::IdcSession::onMultiServerDisconnected(int id, std::string_view text, int a, int b) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [key, d] : devices) d.markDisconnected();
    addrSet = false;
  }
  if (auto r = cb()) r->onMultiServerDisconnected(id, text, a, b);
}

// An error that names a phone held here flags it for the next syncState(), which removes and adds
// it again. An error with an empty or unknown key changes no record but is still passed on.
void FleetControl::Impl::IdcSession::onMultiServerError(int id, std::string_view text, std::string_view deviceKey,
                                                        int code) {
  if (!deviceKey.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = devices.find(std::string(deviceKey));
    if (it != devices.end()) {
      it->second.markReconnectPending();
      it->second.markDisconnected();
    }
  }
  if (auto r = cb()) r->onMultiServerError(id, text, deviceKey, code);
}

// Marks the listed phones as connected and ignores keys the session does not hold.
void FleetControl::Impl::IdcSession::onMultiServerControlSuccess(int id, std::string_view text, int a,
                                                                 std::span<const std::string> keys) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& k : keys) {
      auto it = devices.find(k);
      if (it != devices.end()) it->second.markConnected();
    }
  }
  auto r = cb();
  if (!r) return;
  // The receiver wants a C array, so pointers into keys are collected. They are valid only during
  // the call; a receiver that needs the texts later has to copy them.
  std::vector<const char*> texts;
  texts.reserve(keys.size());
  for (const auto& k : keys) texts.push_back(k.c_str());
  r->onMultiServerControlSuccess(id, text, a, texts.data(), static_cast<int>(texts.size()));
}

void FleetControl::Impl::IdcSession::onMultiServerQueryResult(int id, std::string_view text, int a,
                                                              std::string_view result) {
  if (auto r = cb()) r->onMultiServerQueryResult(id, text, a, result);
}

void FleetControl::Impl::IdcSession::onMultiServerFallback(int id, std::string_view text, int a) {
  if (auto r = cb()) r->onMultiServerFallback(id, text, a);
}

void FleetControl::Impl::IdcSession::onMultiServerInputResult(int id, int a, std::string_view text, int b, int c,
                                                              int d) {
  if (auto r = cb()) r->onMultiServerInputResult(id, a, text, b, c, d);
}

// ---- FleetControl: lifetime and IDC sessions ----

FleetControl::FleetControl() : impl_(std::make_unique<Impl>(nullptr)) {}
FleetControl::FleetControl(std::function<std::unique_ptr<ISdkBridge>()> factory)
    : impl_(std::make_unique<Impl>(std::move(factory))) {}
FleetControl::~FleetControl() = default;
FleetControl::FleetControl(FleetControl&&) noexcept = default;
FleetControl& FleetControl::operator=(FleetControl&&) noexcept = default;

// Null is accepted and silences events. An event that already fetched the old receiver through
// cb() can still reach it after this returns.
void FleetControl::setCallback(std::shared_ptr<FleetControlCallback> callback) {
  std::shared_ptr<FleetControlCallback> previous;
  {
    std::lock_guard<std::mutex> lock(impl_->callback->mutex);
    previous = std::exchange(impl_->callback->callback, std::move(callback));
  }
  // the previous receiver is released here, with no lock held
}

// Returns 0 when added, -1 when the id is taken and -2 when the factory yields no bridge. The
// factory is copied under the mutex and called without it, so a slow factory holds up no other
// call. The id is checked only at the insert, so a duplicate costs a bridge that is built and
// discarded.
int FleetControl::addIdc(int idcId) {
  std::function<std::unique_ptr<ISdkBridge>()> factory;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    factory = impl_->factory;
  }
  std::unique_ptr<ISdkBridge> bridge = factory ? factory() : nullptr;
  if (!bridge) return -2;
  auto session = std::make_shared<Impl::IdcSession>(idcId, std::move(bridge), impl_->callback);
  bool inserted = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    inserted = impl_->sessions.emplace(idcId, session).second;
  }
  return inserted ? 0 : -1;  // a session not inserted goes with `session`, outside the mutex
}

int FleetControl::removeIdc(int idcId) { return impl_->drop(idcId, false); }

int FleetControl::resetManagedIdc(int idcId) { return impl_->drop(idcId, true); }

bool FleetControl::hasIdc(int idcId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->sessions.count(idcId) != 0;
}

// The bridge is called with no lock held. A failing call also clears a flag that an earlier
// success had set.
int FleetControl::setMultiServerAddr(int idcId, std::string_view addr) {
  std::shared_ptr<Impl::IdcSession> s;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    s = impl_->find(idcId);
  }
  if (!s) return -1;
  const int r = s->bridge->setMultiServerAddr(addr);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->addrSet = r == 0;
  return r;
}

bool FleetControl::isServerAddrSet(int idcId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto s = impl_->find(idcId);
  if (!s) return false;
  std::lock_guard<std::mutex> sl(s->mutex);
  return s->addrSet;
}

// Empties the records but keeps the sessions, so the IDCs stay known and need an address again
// before phones can be added.
int FleetControl::stopAllDevices() {
  std::vector<std::shared_ptr<Impl::IdcSession>> kept;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    kept.reserve(impl_->sessions.size());
    for (auto& [id, s] : impl_->sessions) {
      std::lock_guard<std::mutex> sl(s->mutex);
      for (auto& [key, d] : s->devices) d.markDisconnected();
      s->devices.clear();
      s->addrSet = false;
      // Sharing ownership lets the bridge calls below run after the mutex is released, even if a
      // session is dropped in between.
      kept.push_back(s);
    }
    impl_->deviceIndex.clear();
  }
  int result = 0;
  for (auto& s : kept) {
    const int r = s->bridge->stopAllDevices();
    // Keeps the first failure but still stops the rest: results 0, -3 and -5 return -3.
    if (result == 0) result = r;
  }
  return result;
}

// Locks one session at a time and stops at the first flagged phone, so the answer is not a single
// moment's view across sessions.
bool FleetControl::hasReconnectPending() const {
  for (auto& s : impl_->snapshot()) {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& [key, d] : s->devices) {
      if (d.isReconnectPending()) return true;
    }
  }
  return false;
}

}  // namespace fleet_control
