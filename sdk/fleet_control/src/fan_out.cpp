// Input fan-out to every IDC, calls routed to the IDCs that hold chosen phones, and queries.
#include "fleet_impl.h"

namespace fleet_control {

// ---- snapshots and loans ----

std::vector<std::shared_ptr<FleetControl::Impl::IdcSession>> FleetControl::Impl::snapshot() const {
  // The copied pointers keep their sessions alive after the mutex is released, so a caller can
  // work on a session that is dropped from the map in the meantime. The map is unordered, so the
  // order of the result means nothing.
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::shared_ptr<IdcSession>> out;
  out.reserve(sessions.size());
  for (auto& [id, s] : sessions) out.push_back(s);
  return out;
}

// One pool for each thread, so taking and returning a list needs no lock.
FleetControl::Impl::SnapshotLoan::Pool& FleetControl::Impl::SnapshotLoan::tlsPool() {
  thread_local Pool pool;
  return pool;
}

// Taking the list out of the pool, rather than borrowing a reference to it, lets a nested fan-out
// on the same thread get a list of its own. With an empty pool the loan starts with an unallocated
// list, which joins the pool when the loan ends.
FleetControl::Impl::SnapshotLoan::SnapshotLoan() {
  Pool& pool = tlsPool();
  if (!pool.empty()) {
    sessions = std::move(pool.back());
    pool.pop_back();
  }
}

FleetControl::Impl::SnapshotLoan::~SnapshotLoan() {
  // Without this the pooled list would keep dropped sessions alive until the thread's next fan-out
  // or its end.
  sessions.clear();  // releases the sessions, keeps the capacity
  tlsPool().push_back(std::move(sessions));
}

std::vector<std::shared_ptr<FleetControl::Impl::IdcSession>>& FleetControl::Impl::SnapshotLoan::fill(Impl* impl) {
  // The object mutex covers only the copying; the bridge calls that follow run without it.
  std::lock_guard<std::mutex> lock(impl->mutex);
  sessions.clear();
  sessions.reserve(impl->sessions.size());
  for (auto& [id, s] : impl->sessions) sessions.push_back(s);
  return sessions;
}

// Two modes: no keys means every IDC with all its phones, otherwise the keys are grouped by the
// IDC the device index names. Keys that are not managed are left out silently, so the result may
// be empty, which runJobs turns into -1.
std::vector<FleetControl::Impl::RouteJob> FleetControl::Impl::routeJobs(const std::vector<std::string>& keys) {
  std::vector<RouteJob> jobs;
  if (keys.empty()) {
    for (auto& s : snapshot()) {
      RouteJob job{s, {}};
      {
        // snapshot() has already released the object mutex, so only one session is locked at a
        // time here.
        std::lock_guard<std::mutex> lock(s->mutex);
        job.keys.reserve(s->devices.size());
        for (auto& [key, d] : s->devices) job.keys.push_back(key);
      }
      if (!job.keys.empty()) jobs.push_back(std::move(job));
    }
    return jobs;
  }
  // The map finds a key's group and the list keeps the IDCs in the order they first appear. For
  // keys A, B, C with A and C on IDC 7 and B on IDC 9, the jobs are 7 with A, C and then 9 with B.
  std::unordered_map<int, RouteJob> byIdc;
  std::vector<int> order;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& key : keys) {
      auto idx = deviceIndex.find(key);
      if (idx == deviceIndex.end()) continue;
      auto s = find(idx->second);
      if (!s) continue;
      {
        // Taken while the object mutex is held, which is the required lock order. A key counts
        // only if both the index and the session itself have it.
        std::lock_guard<std::mutex> sl(s->mutex);
        if (s->devices.find(key) == s->devices.end()) continue;
      }
      // A fresh entry has a null session, so it is filled in below before any key is added. A key
      // given twice is also routed twice.
      auto [it, fresh] = byIdc.try_emplace(idx->second);
      if (fresh) {
        it->second.session = s;
        order.push_back(idx->second);
      }
      it->second.keys.push_back(key);
    }
  }
  jobs.reserve(order.size());
  // Each id is in the order list once, so every lookup hits an existing entry and no job is moved
  // out twice.
  for (int id : order) jobs.push_back(std::move(byIdc[id]));
  return jobs;
}

// ---- fan-out ----

int FleetControl::sendTouchEvent(TouchAction action, const std::vector<TouchPoint>& points, int width, int height,
                                 int rotation) {
  // Refused before any bridge is called, so no IDC sees an empty touch event.
  if (points.empty()) return -1;
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendTouchEvent(action, points, width, height, rotation); });
}

int FleetControl::sendKeyEvent(int action, int keyCode) {
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendKeyEvent(action, keyCode); });
}

int FleetControl::sendInputString(std::string_view text) {
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendInputString(text); });
}

int FleetControl::sendClipperEvent(std::string_view text, bool flag) {
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendClipperEvent(text, flag); });
}

int FleetControl::sendInputLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8,
                                    std::string_view text) {
  return impl_->fanOut(
      [&](ISdkBridge& b) { return b.sendInputLocation(v1, v2, v3, v4, v5, v6, v7, v8, text); });
}

int FleetControl::sendAccelerometer(float x, float y, float z) {
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendAccelerometer(x, y, z); });
}

int FleetControl::sendPicture(const char* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendPicture(data, length); });
}

int FleetControl::sendVideo(int kind, const char* data, int length) {
  if (kind < 0 || data == nullptr || length <= 0) return -1;
  return impl_->fanOut([&](ISdkBridge& b) { return b.sendVideo(kind, data, length); });
}

int FleetControl::queryDevices() {
  return impl_->fanOut([&](ISdkBridge& b) { return b.queryDevices(); });
}

void FleetControl::setDelayControl(int value) {
  // fanOut needs an int from each call, so the lambda gives 0; the total is discarded, and having
  // no IDC goes unnoticed.
  impl_->fanOut([&](ISdkBridge& b) {
    b.setDelayControl(value);
    return 0;
  });
}

// ---- routed calls ----

namespace {
// One bridge call per route job; -1 without a job, else 0 or the first failure.
template <typename Op>
int runJobs(std::vector<FleetControl::Impl::RouteJob> jobs, Op&& op) {
  if (jobs.empty()) return -1;
  int result = 0;
  for (auto& j : jobs) {
    const int r = op(*j.session->bridge, j.keys);
    // A failure does not stop the remaining jobs. Results 0, -5, -3 give -5.
    if (result == 0) result = r;
  }
  return result;
}
}  // namespace

int FleetControl::controlPlay(const std::vector<std::string>& keys, PlayType type) {
  // The locks taken by routeJobs are released before the first bridge call, so a phone may leave
  // its IDC between routing and the call.
  return runJobs(impl_->routeJobs(keys),
                 [&](ISdkBridge& b, const std::vector<std::string>& k) { return b.controlPlay(k, type); });
}

int FleetControl::setDevicesVideoLevel(const std::vector<std::string>& keys, int level) {
  return runJobs(impl_->routeJobs(keys),
                 [&](ISdkBridge& b, const std::vector<std::string>& k) { return b.setDevicesVideoLevel(k, level); });
}

int FleetControl::configureKeyboard(int idcId, int a, int b) {
  int result = 0;
  for (auto& s : impl_->snapshot()) {
    if (idcId >= 0 && s->idcId != idcId) continue;
    std::vector<std::string> keys;
    {
      // The keys are copied so that the bridge call below runs without the session mutex.
      std::lock_guard<std::mutex> lock(s->mutex);
      keys.reserve(s->devices.size());
      for (auto& [key, d] : s->devices) keys.push_back(key);
    }
    if (keys.empty() || !s->bridge) continue;
    const int r = s->bridge->configureKeyboard(keys, a, b);
    if (result == 0) result = r;
  }
  return result;
}

int FleetControl::sendClipperSequence(const std::vector<std::string>& keys, const std::vector<std::string>& texts) {
  // Keys and texts are paired by position, so lists of different lengths are refused whole.
  if (keys.empty() || keys.size() != texts.size()) return -1;
  struct Group {
    std::shared_ptr<Impl::IdcSession> session;
    std::vector<std::string> keys;
    std::vector<std::string> texts;
  };
  std::vector<Group> groups;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (size_t i = 0; i < keys.size(); ++i) {
      auto idx = impl_->deviceIndex.find(keys[i]);
      if (idx == impl_->deviceIndex.end()) continue;
      auto s = impl_->find(idx->second);
      if (!s) continue;
      {
        std::lock_guard<std::mutex> sl(s->mutex);
        if (s->devices.find(keys[i]) == s->devices.end()) continue;
      }
      Group* g = nullptr;
      for (auto& existing : groups) {
        // The pointer stays valid because it is used only within this pass, before another group
        // can be added and reallocate the list.
        if (existing.session == s) g = &existing;
      }
      if (g == nullptr) g = &groups.emplace_back(Group{s, {}, {}});
      // Key and text are added together, so positions still match within a group. Keys A, B, C
      // with texts x, y, z and B on another IDC give A, C with x, z and B with y.
      g->keys.push_back(keys[i]);
      g->texts.push_back(texts[i]);
    }
  }
  if (groups.empty()) return -1;
  int result = 0;
  for (auto& g : groups) {
    const int r = g.session->bridge->sendClipperSequence(g.keys, g.texts);
    if (result == 0) result = r;
  }
  return result;
}

// ---- queries ----

std::optional<Device> FleetControl::getDevice(std::string_view key) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const std::string k(key);
  auto idx = impl_->deviceIndex.find(k);
  if (idx == impl_->deviceIndex.end()) return std::nullopt;
  auto s = impl_->find(idx->second);
  if (!s) return std::nullopt;
  std::lock_guard<std::mutex> sl(s->mutex);
  auto it = s->devices.find(k);
  if (it == s->devices.end()) return std::nullopt;
  // The copy is made while both locks are still held, so the caller gets a consistent state that
  // does not follow later changes.
  return it->second;
}

std::vector<Device> FleetControl::getDevices(int idcId) const {
  std::vector<Device> out;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto s = impl_->find(idcId);
  if (!s) return out;
  std::lock_guard<std::mutex> sl(s->mutex);
  out.reserve(s->devices.size());
  for (auto& [key, d] : s->devices) out.push_back(d);
  return out;
}

std::vector<Device> FleetControl::getDevices() const {
  std::vector<Device> out;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& [id, s] : impl_->sessions) {
    std::lock_guard<std::mutex> sl(s->mutex);
    // A phone held by two IDCs at once appears twice, as the sessions are read directly and not
    // through the index.
    for (auto& [key, d] : s->devices) out.push_back(d);
  }
  return out;
}

void FleetControl::forEachDevice(int idcId, const std::function<void(std::string_view)>& fn) const {
  if (!fn) return;
  for (auto& s : impl_->snapshot()) {
    // A negative id visits every IDC; an unknown one calls fn for nothing.
    if (idcId >= 0 && s->idcId != idcId) continue;
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& [key, d] : s->devices) fn(key);
  }
}

void FleetControl::forEachIdc(const std::function<void(int)>& fn) const {
  if (!fn) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& [id, s] : impl_->sessions) fn(id);
}

std::vector<int> FleetControl::idcIds() const {
  std::vector<int> out;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  out.reserve(impl_->sessions.size());
  for (auto& [id, s] : impl_->sessions) out.push_back(id);
  return out;
}

std::shared_ptr<ISdkBridge> FleetControl::sdkBridge(int idcId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto s = impl_->find(idcId);
  if (!s) return nullptr;
  // Shares ownership of the session while pointing at its bridge, so the bridge cannot be
  // destroyed while the caller holds the result.
  return std::shared_ptr<ISdkBridge>(s, s->bridge.get());
}

}  // namespace fleet_control
