// The proxy pages' requests: the phones with their bindings and the user's proxies read from the
// service into the window's tables, proxies added, changed and deleted, and bindings connected or
// disconnected one phone at a time or in batches.
//
// Threads: the engine, its tables and its notices on the UI thread. Replies arrive on the network
// thread and only hand their copy to the UI thread, bound to the engine (a closed window is never
// called). Bindings are synchronous requests run on a pool of at most four threads shared by the
// program: a batch is cut into groups of three phones, each group one job; the last group to end
// asks for the lists again. A pool that shuts down ends the requests under way and drops the rest.
//
// Each reload makes the replies of an earlier one of the same list stale: they are dropped, so the
// last operation started decides what the tables hold. A request that fails hides the busy
// overlay (the client's service layer shows its message).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/proxy_rules.h"
#include "nbase/weak_callback.h"

namespace batch {

// At most four threads taking jobs in order; started as jobs come, idle ones wait without waking.
class BindPool {
 public:
  static constexpr size_t kMaxThreads = 4;
  // A job gets the pool's stop flag: requests that hand it to the service client end when the
  // pool shuts down.
  using Job = std::function<void(const std::atomic<bool>* stop)>;

  // The program's pool; the program shuts it down when its UI loop has ended.
  static BindPool& Instance();
  BindPool() = default;
  ~BindPool();
  BindPool(const BindPool&) = delete;
  BindPool& operator=(const BindPool&) = delete;

  // Queues the job; false once the pool has shut down.
  bool Post(Job job);
  // Stops taking jobs, drops the queued ones, ends requests under way and joins the threads.
  void Shutdown();
  size_t ThreadCount() const;
  // The most jobs that ran at once.
  size_t PeakBusy() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;             // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  size_t idle_ = 0;                   // guarded by mutex_
  size_t busy_ = 0;                   // guarded by mutex_
  size_t peakBusy_ = 0;               // guarded by mutex_
  bool closed_ = false;               // guarded by mutex_
  std::atomic<bool> stop_{false};
};

// One binding to send: the phone (with the proxy values its row holds) and the proxy found for it.
struct BindParam {
  PadProxyInfo phone;
  ProxyIpInfo proxy;
};

// What the engine tells its window (UI thread).
class IProxyEngineNotic {
 public:
  virtual ~IProxyEngineNotic() = default;
  virtual void onProxyBusy(bool shown) = 0;
  // The phone table was read again (the device list is rebuilt).
  virtual void onDevicesRead() = 0;
  // The proxy table was read again (the proxy list, the summaries and the phone rows' drop-downs
  // are rebuilt).
  virtual void onProxiesRead() = 0;
  // A connect was not sent for these proxies (their stored values fail the check): the text names
  // each proxy, why, and how many phones stay unconnected.
  virtual void onProxyRefused(const std::string& text) = 0;
};

class ProxyEngine {
 public:
  static constexpr char kDevicePath[] = "/appUserProxyIp/getAppUserInstanceProxyIpRecordPage";
  static constexpr char kProxyPath[] = "/appUserProxyIp/getAppUserProxyIpPage";
  static constexpr char kAddPath[] = "/appUserProxyIp/batchAddOrUpdateAppUserProxyIp";
  static constexpr char kDeleteOnePath[] = "/appUserProxyIp/deleteAppUserProxyIpById";
  static constexpr char kDeletePath[] = "/appUserProxyIp/deleteAppUserProxyIpByIds";
  static constexpr char kBindPath[] = "/admin/app/op/userProxyIp";
  static constexpr char kPageQuery[] = "?pageNum=1&pageSize=500";
  static constexpr int kConnectAttempts = 2;

  // instanceCode: the one phone of the window, or empty for the phones ticked in the main list.
  // pool: where bindings run (null: the program's).
  ProxyEngine(std::string instanceCode, int64_t userId, IProxyEngineNotic* notic, BindPool* pool = nullptr);
  ~ProxyEngine();
  ProxyEngine(const ProxyEngine&) = delete;
  ProxyEngine& operator=(const ProxyEngine&) = delete;

  // ---- the tables (UI thread) ----
  std::vector<std::string> deviceList;
  std::unordered_map<std::string, std::shared_ptr<PadProxyInfo>> deviceMap;
  std::vector<std::string> ipList;
  std::unordered_map<std::string, std::shared_ptr<ProxyIpInfo>> ipMap;

  // The phone at a row, the proxy at a row; null past the end.
  std::shared_ptr<PadProxyInfo> deviceAt(size_t row) const;
  std::shared_ptr<ProxyIpInfo> proxyAt(size_t row) const;
  // The proxy of a key, null when it is not listed.
  std::shared_ptr<ProxyIpInfo> findProxy(const std::string& key) const;

  // ---- requests ----
  // Reloads the phones and their bindings, then the proxies. A phone listed before keeps its tick.
  void reqDeviceIPList();
  // Reloads the proxies.
  void reqProxyIPList();
  // Adds new proxies and changes stored ones, then reloads the proxies; an empty list does nothing.
  // A request that adds is sent once, without the retry of a failed transfer.
  void batchAddIpRecord(const std::vector<ProxyIpInfo>& records);
  void DeleteIpRecord(int32_t id);
  // Deletes these proxies in one request, then reloads the proxies; no ids: nothing.
  void batchDeleteIpRecord(const std::vector<int32_t>& ids);

  // One binding, synchronously on the calling thread (a worker); true when the service accepted
  // it. A connect whose proxy values fail the check sends nothing and fails.
  static bool reqProxyScript(const BindParam& param, bool connect, const std::atomic<bool>* stop);
  // One phone in the background: up to two attempts; then the lists again, or the overlay hidden.
  // Nothing when the phone has no proxy; a connect needs a listed proxy, a disconnect of a proxy
  // no longer listed sends empty proxy values. A connect to a proxy whose values fail the check is
  // not queued: onProxyRefused says which and why.
  void ConnectProxy(const PadProxyInfo& phone, bool connect);
  // Many phones in the background, one job per group; the lists again when every group ended.
  // Connects to proxies whose values fail the check are taken out first (onProxyRefused names
  // them) and the rest regrouped. No groups left: the overlay is hidden.
  void reqBatchConnectProxy(std::vector<std::vector<BindParam>> groups, bool connect);

  // ---- what the window's buttons send ----
  // Sequential matching: each ticked, unbound phone (once) gets the first proxy that passes the
  // check with fewer than perProxy phones, counting the phones given before it in this matching
  // (the tables keep the service's counts); a phone with no proxy left gets nothing. When no stored
  // proxy passes the check, the phones are given to the proxies that fail it in the same way, for
  // reqBatchConnectProxy to name.
  std::vector<std::vector<BindParam>> assignSequentially(int perProxy);
  // Every ticked phone with a proxy set; a connect skips phones whose proxy is no longer listed, a
  // disconnect sends them with empty proxy values.
  std::vector<std::vector<BindParam>> tickedBindings(bool connect) const;

  const std::string& instanceCode() const { return instanceCode_; }
  BindPool& pool() const { return *pool_; }

 private:
  // A request with a busy overlay of its own; the failure hides it. retries: further attempts after
  // a failed transfer, 0 for a delete (proxies a first attempt deleted are refused to a second) and
  // for an add of new proxies (a second attempt would store them twice).
  void send(const std::string& pathAndQuery, const std::string& method, const std::string& body,
            std::function<void(const Json::Value&)> onUi, int retries = 1);
  void busy(bool shown);

  std::string instanceCode_;
  int64_t userId_;
  IProxyEngineNotic* notic_;
  BindPool* pool_;
  uint64_t devicesRound_ = 0;
  uint64_t proxiesRound_ = 0;
  nbase::WeakCallbackFlag alive_;
};

}  // namespace batch
