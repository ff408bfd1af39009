#pragma once
// State of a FleetControl: the IDC sessions, the device index and the reconciliation's key map.

#include <fleet_control/fleet_control.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fleet_control {

struct FleetControl::Impl {
  // The host's receiver, shared with the sessions. A session holds it weakly: a bridge pointer
  // from sdkBridge() may keep a session (and its bridge's events) alive after the object is gone,
  // and those events then reach nobody.
  struct CallbackSlot {
    std::mutex mutex;
    std::shared_ptr<FleetControlCallback> callback;  // guarded by mutex
  };

  // One IDC under control: its bridge, its phones and its multi-server address. It is the
  // receiver of the bridge's events.
  struct IdcSession : ISdkListener {
    IdcSession(int idcId, std::unique_ptr<ISdkBridge> bridge, std::weak_ptr<CallbackSlot> owner);
    ~IdcSession() override;

    std::shared_ptr<FleetControlCallback> cb();

    void onMultiServerReconnect(int idcId, std::string_view text, int a, int b, int c) override;
    void onMultiServerReconnected(int idcId, std::string_view text, int a) override;
    void onMultiServerAllConnected(int idcId, std::string_view text) override;
    void onMultiServerDisconnected(int idcId, std::string_view text, int a, int b) override;
    void onMultiServerError(int idcId, std::string_view text, std::string_view deviceKey, int code) override;
    void onMultiServerControlSuccess(int idcId, std::string_view text, int a,
                                     std::span<const std::string> deviceKeys) override;
    void onMultiServerQueryResult(int idcId, std::string_view text, int a, std::string_view result) override;
    void onMultiServerFallback(int idcId, std::string_view text, int a) override;
    void onMultiServerInputResult(int idcId, int a, std::string_view text, int b, int c, int d) override;

    const int idcId;
    std::unique_ptr<ISdkBridge> bridge;
    std::mutex mutex;
    std::unordered_map<std::string, Device> devices;  // guarded by mutex
    bool addrSet = false;                             // guarded by mutex
    std::string idcKey;                               // guarded by mutex
    std::string serverAddr;                           // guarded by mutex
    const std::weak_ptr<CallbackSlot> owner;
  };

  // One IDC's share of a routed call.
  struct RouteJob {
    std::shared_ptr<IdcSession> session;
    std::vector<std::string> keys;
  };

  // A session list borrowed from the calling thread's pool for one fan-out call, so that a
  // fan-out allocates nothing once its thread has seen the number of sessions.
  struct SnapshotLoan {
    SnapshotLoan();
    ~SnapshotLoan();
    SnapshotLoan(const SnapshotLoan&) = delete;
    SnapshotLoan& operator=(const SnapshotLoan&) = delete;
    std::vector<std::shared_ptr<IdcSession>>& fill(Impl* impl);

    std::vector<std::shared_ptr<IdcSession>> sessions;

  private:
    using Pool = std::vector<std::vector<std::shared_ptr<IdcSession>>>;
    static Pool& tlsPool();
  };

  explicit Impl(std::function<std::unique_ptr<ISdkBridge>()> factory);
  ~Impl();

  // The device index names, for every phone, the IDC that took it last. When that IDC lets the
  // phone go, the index moves to another IDC that still holds it, if any.
  void indexAdd(int idcId, const std::vector<std::string>& keys);  // caller holds mutex
  void indexForget(int idcId, const std::string& key);             // caller holds mutex
  void indexRemoveIdc(int idcId);                                  // caller holds mutex
  std::vector<std::shared_ptr<IdcSession>> snapshot() const;
  std::vector<RouteJob> routeJobs(const std::vector<std::string>& keys);
  std::shared_ptr<IdcSession> find(int idcId) const;  // caller holds mutex
  // Takes the session out of the map and the device index (and the key map when forget).
  int drop(int idcId, bool forget);
  // Lets the phones go from one IDC (not from the one the index names): a reconciliation moving
  // a phone between IDCs takes it out of the IDC it leaves.
  int removeFrom(int idcId, const std::vector<std::string>& keys, ConnCtrlType type);
  // Calls op on every session's bridge with no lock held; -1 without sessions.
  template <typename Op>
  int fanOut(Op&& op);

  const std::shared_ptr<CallbackSlot> callback = std::make_shared<CallbackSlot>();
  mutable std::mutex mutex;
  std::function<std::unique_ptr<ISdkBridge>()> factory;                 // guarded by mutex
  std::unordered_map<int, std::shared_ptr<IdcSession>> sessions;        // guarded by mutex
  std::unordered_map<std::string, int> deviceIndex;                     // guarded by mutex
  std::mutex syncMutex;                                                 // syncState only
  std::unordered_map<std::string, int> idcKeys;                         // guarded by mutex
  int32_t nextIdcId = 100000;                                           // guarded by mutex
};

template <typename Op>
int FleetControl::Impl::fanOut(Op&& op) {
  SnapshotLoan loan;
  auto& list = loan.fill(this);
  if (list.empty()) return -1;
  int result = 0;
  for (auto& s : list) {
    const int r = s->bridge ? op(*s->bridge) : -1;
    if (result == 0) result = r;
  }
  return result;
}

}  // namespace fleet_control
