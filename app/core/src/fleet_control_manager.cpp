/*
 * Turns the sync master and the set of controlled phones into one device list per data centre and
 * brings the fleet object in line with it on a single worker thread. Setters build a complete list
 * and post it; the worker takes the latest one and passes it to syncState. Disconnect and fallback
 * events queue a reset of their data centre, which the worker carries out before syncing again,
 * after a growing pause. deviceMutex_ guards the controlled set, workerMutex_ the posted list,
 * resets and counters. Shutdown cuts off events, joins the worker and only then syncs to an empty
 * list.
 */
#include "core/fleet_control_manager.h"

#include <json/json.h>

#include <algorithm>

#include "core/data_manager.h"

namespace {

// Device parameters the player library expects for a follower phone.
constexpr int kMasterWidth = 720;
constexpr int kMasterHeight = 1280;
constexpr int kInitOption = 4;
constexpr int kMaxFailures = 4;

class SteadyWorkerClock : public IFleetWorkerClock {
 public:
  bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds pause,
               const std::function<bool()>& wake) override {
    // Gives up the lock while waiting and returns what wake() says at the end: false means the
    // pause ran out with nothing to do.
    return cv.wait_for(lock, pause, wake);
  }
};

std::string CompactLine(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value) + "\n";
}

// The multi-server records of one multi-control group: the group's value is either the array
// itself or an object holding it as "multiControlList".
const Json::Value* ServerRecords(const Json::Value& value) {
  // The result points into value, so it is usable only while value lives; null means neither form
  // holds an array.
  if (value.isArray()) return &value;
  if (value.isObject() && value.isMember("multiControlList") && value["multiControlList"].isArray())
    return &value["multiControlList"];
  return nullptr;
}

std::mutex g_instanceMutex;
FleetControlManager* g_instance = nullptr;  // guarded by g_instanceMutex; never deleted

}  // namespace

// The fleet object's event receiver. It holds the manager through a pointer that Shutdown clears
// under the receiver's own mutex, so an event still being delivered on a player thread either
// finishes before Shutdown goes on or finds no manager.
class FleetControlManager::Callback : public fleet_control::FleetControlCallback {
 public:
  explicit Callback(FleetControlManager* manager) : manager_(manager) {}
  void detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    manager_ = nullptr;
  }
  void onMultiServerDisconnected(int idcId, std::string_view, int, int) override { reset(idcId); }
  void onMultiServerFallback(int idcId, std::string_view, int) override { reset(idcId); }

 private:
  void reset(int idcId) {
    // Held across queueIdcReset, which makes detach wait for it. The lock order is this mutex
    // first, then workerMutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (manager_) manager_->queueIdcReset(idcId);
  }
  std::mutex mutex_;
  FleetControlManager* manager_;  // guarded by mutex_
};

std::chrono::milliseconds FleetControlManager::BackoffPause(int failures) {
  // Doubles from three seconds: 0 failures give 3000 ms, 1 gives 6000, 2 gives 12000, and 4 or
  // more give 48000.
  failures = std::clamp(failures, 0, kMaxFailures);
  return std::chrono::milliseconds(3000LL << failures);
}

FleetControlManager& FleetControlManager::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = new FleetControlManager(DataManager::GetInstance(), nullptr, nullptr);
  return *g_instance;
}

void FleetControlManager::ShutdownInstance() {
  FleetControlManager* manager = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    manager = g_instance;
  }
  // Called without g_instanceMutex, so GetInstance is not held up while the worker is joined.
  if (manager) manager->Shutdown();
}

FleetControlManager::FleetControlManager(DataManager& store, BridgeFactory factory,
                                         std::shared_ptr<IFleetWorkerClock> clock)
    : store_(store),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : std::make_shared<SteadyWorkerClock>()),
      fleet_(std::make_unique<fleet_control::FleetControl>(factory_)),
      callback_(std::make_shared<Callback>(this)) {
  fleet_->setCallback(callback_);
}

FleetControlManager::~FleetControlManager() { Shutdown(); }

// Only stores the flag; phones get it with the next list that is built.
void FleetControlManager::setShowKeyboard(bool show) { showKeyboard_ = show; }

void FleetControlManager::setSyncMaster(const std::string& code) {
  // An empty code does not remove the master; clearSyncMaster does. A new master needs a new list
  // because buildDesiredIdcList leaves the master out.
  if (code.empty() || code == store_.getSyncMasterCode()) return;
  store_.setSyncMasterCode(code);
  if (store_.isSyncMode()) postDesiredIdcList(buildDesiredIdcList());
}

void FleetControlManager::clearSyncMaster() {
  if (store_.getSyncMasterCode().empty()) return;
  store_.setSyncMasterCode(std::string());
  if (store_.isSyncMode()) postDesiredIdcList(buildDesiredIdcList());
}

void FleetControlManager::updateControlledDevices(std::unordered_set<std::string> codes) {
  codes.erase(std::string());
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // An equal set is still posted while the fleet reports a pending reconnect, so repeating the
    // call then causes another sync.
    if (codes == controlled_ && !fleet_->hasReconnectPending()) return;
    controlled_ = std::move(codes);
  }
  // deviceMutex_ must be free by now: buildDesiredIdcList locks it again through
  // controlledDevices.
  postDesiredIdcList(buildDesiredIdcList());
}

void FleetControlManager::clearControlledDevices() {
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    controlled_.clear();
  }
  postDesiredIdcList({});
}

std::unordered_set<std::string> FleetControlManager::controlledDevices() const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  return controlled_;
}

std::vector<fleet_control::FleetControl::DesiredIdc> FleetControlManager::buildDesiredIdcList() const {
  const std::string master = store_.getSyncMasterCode();
  const std::unordered_set<std::string> controlled = controlledDevices();
  const bool show = showKeyboard_;
  std::vector<fleet_control::FleetControl::DesiredIdc> list;

  auto lock = store_.lock();
  for (const auto& [idcCode, groups] : store_.multiControlMap(lock)) {
    Json::Value servers(Json::arrayValue);
    std::vector<fleet_control::DeviceParams> devices;
    // Spans the groups of one data centre: a phone found in two of them is listed once, with the
    // session id met first.
    std::unordered_set<std::string> taken;
    for (const auto& entry : groups) {
      const MultiControlGroup& group = entry.second;
      // Servers are gathered from each group, including those without a controlled phone.
      if (const Json::Value* records = ServerRecords(group.multiControlList))
        for (const Json::Value& record : *records) servers.append(record);
      for (const auto& [code, sessionId] : group.pads) {
        // With master A, controlled phones A and B, and pads A, B and C, only B is listed.
        if (code.empty() || code == master || controlled.count(code) == 0 || !taken.insert(code).second) continue;
        fleet_control::DeviceParams p;
        p.padCode = code;
        p.sessionId = sessionId;
        p.masterWidth = kMasterWidth;
        p.masterHeight = kMasterHeight;
        p.connCtrlType = fleet_control::ConnCtrlType::Forget;
        p.useKeyboardMode = true;
        p.initOption = kInitOption;
        p.keyboardMode = show ? 1 : 0;
        devices.push_back(std::move(p));
      }
    }
    // A data centre without a multi-server record has no server to reach its phones through.
    if (devices.empty() || servers.empty()) continue;
    Json::Value root(Json::objectValue);
    root["multiControlList"] = std::move(servers);
    fleet_control::FleetControl::DesiredIdc idc;
    idc.key = idcCode;
    idc.serverAddr = CompactLine(root);
    idc.devices = std::move(devices);
    list.push_back(std::move(idc));
  }
  return list;
}

void FleetControlManager::postDesiredIdcList(std::vector<fleet_control::FleetControl::DesiredIdc> list) {
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    // Each list is the whole wanted state, not a change to it, so it may replace one the worker
    // has not taken yet.
    pendingList_ = std::move(list);
    pending_ = true;
    ++posts_;
    ensureWorker();
  }
  workerCond_.notify_one();
}

void FleetControlManager::queueIdcReset(int idcId) {
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (stop_) return;
    resets_.insert(idcId);
    ensureWorker();
  }
  workerCond_.notify_one();
}

// Call with workerMutex_ held. The thread starts on the first post or reset; after Shutdown has
// moved the handle away, stop_ is what keeps a second one from starting.
void FleetControlManager::ensureWorker() {
  if (stop_ || worker_.joinable()) return;
  worker_ = std::thread([this] { workerLoop(); });
}

uint64_t FleetControlManager::postsMade() const {
  std::lock_guard<std::mutex> lock(workerMutex_);
  return posts_;
}

uint64_t FleetControlManager::passesDone() const {
  std::lock_guard<std::mutex> lock(workerMutex_);
  return passes_;
}

int FleetControlManager::failureCount() const {
  std::lock_guard<std::mutex> lock(workerMutex_);
  return failures_;
}

void FleetControlManager::workerLoop() {
  using DesiredList = std::vector<fleet_control::FleetControl::DesiredIdc>;
  for (;;) {
    std::unique_lock<std::mutex> lock(workerMutex_);
    workerCond_.wait(lock, [this] { return stop_ || pending_ || !resets_.empty(); });
    if (stop_) return;
    bool haveNew = false;
    DesiredList fresh;
    auto takePending = [&] {
      // Runs under workerMutex_, in the first step or after the pause.
      fresh = std::move(pendingList_);
      pendingList_.clear();
      pending_ = false;
      haveNew = true;
    };
    if (pending_) takePending();
    std::vector<int> resetList(resets_.begin(), resets_.end());
    resets_.clear();
    if (!haveNew && !resetList.empty()) {
      // Only resets: a data centre that keeps dropping must not make the worker spin.
      clock_->waitFor(workerCond_, lock, BackoffPause(failures_), [this] { return stop_ || pending_; });
      if (stop_) return;
      // A new list cuts the pause short and is applied in this same pass; further resets do not
      // end the pause.
      if (pending_) takePending();
      // Resets that came in during the pause join this pass, each id once.
      for (int id : resets_)
        if (std::find(resetList.begin(), resetList.end(), id) == resetList.end()) resetList.push_back(id);
      resets_.clear();
    }
    // The fleet is called unlocked because its events come back through queueIdcReset, which takes
    // workerMutex_.
    lock.unlock();

    for (int id : resetList) fleet_->resetManagedIdc(id);
    // Read afresh, as the controlled set may have changed since the list was built.
    const std::unordered_set<std::string> allowed = controlledDevices();
    const int result = fleet_->syncState(haveNew ? fresh : current_, &allowed);
    // Only this thread uses current_ until Shutdown has joined it, so it needs no lock. A pass
    // with resets alone syncs to it again.
    if (haveNew) current_ = std::move(fresh);

    lock.lock();
    // A new list clears the count whatever its result. When passes with resets alone keep failing,
    // their pauses run 3, 6, 12, 24 and then 48 seconds.
    if (haveNew || result == 0) failures_ = 0;
    else failures_ = std::min(failures_ + 1, kMaxFailures);
    ++passes_;
  }
}

void FleetControlManager::Shutdown() {
  // Lets the destructor follow an explicit Shutdown without repeating the work.
  if (shutDown_) return;
  shutDown_ = true;
  // No event reaches the manager from here on; one being delivered has finished.
  callback_->detach();
  fleet_->setCallback(nullptr);
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    stop_ = true;
    pending_ = false;
    pendingList_.clear();
    resets_.clear();
    // The handle is taken under the lock but joined outside it, since the worker needs
    // workerMutex_ to finish its pass and see stop_.
    worker = std::move(worker_);
  }
  workerCond_.notify_all();
  if (worker.joinable()) worker.join();
  // Every data centre is dropped: its session stops its phones before the player runtime goes.
  fleet_->syncState({}, nullptr);
  current_.clear();
}
