#include "batch/proxy_engine.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"

namespace batch {

// ---- the pool ----

BindPool& BindPool::Instance() {
  // Never destroyed: the program shuts it down before its worker threads stop.
  static BindPool* pool = new BindPool();
  return *pool;
}

BindPool::~BindPool() { Shutdown(); }

bool BindPool::Post(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_.size() < kMaxThreads) threads_.emplace_back([this] { Run(); });
  wake_.notify_one();
  return true;
}

void BindPool::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
    --idle_;
    if (closed_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    peakBusy_ = std::max(peakBusy_, ++busy_);
    lock.unlock();
    job(&stop_);
    job = nullptr;  // what the job holds goes before the next one starts
    lock.lock();
    --busy_;
  }
}

void BindPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    stop_ = true;
    jobs_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

size_t BindPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

size_t BindPool::PeakBusy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakBusy_;
}

// ---- the engine ----

namespace {

template <class F>
void PostUi(const std::weak_ptr<nbase::WeakFlag>& flag, F fn) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, std::move(fn)));
}

// What the user is told of a proxy that a connect cannot use: its key, why, and the phones left.
std::string RefusedLine(const ProxyIpInfo& proxy, int phones) {
  return "代理 " + proxy_key(proxy.ipAddress, proxy.serverPort) + " 无法连接（" + std::to_string(phones) +
         "台设备未连接）：" + check_proxy(proxy);
}

}  // namespace

ProxyEngine::ProxyEngine(std::string instanceCode, int64_t userId, IProxyEngineNotic* notic, BindPool* pool)
    : instanceCode_(std::move(instanceCode)),
      userId_(userId),
      notic_(notic),
      pool_(pool ? pool : &BindPool::Instance()) {}

ProxyEngine::~ProxyEngine() { alive_.Cancel(); }

std::shared_ptr<PadProxyInfo> ProxyEngine::deviceAt(size_t row) const {
  if (row >= deviceList.size()) return nullptr;
  auto it = deviceMap.find(deviceList[row]);
  return it == deviceMap.end() ? nullptr : it->second;
}

std::shared_ptr<ProxyIpInfo> ProxyEngine::proxyAt(size_t row) const {
  if (row >= ipList.size()) return nullptr;
  return findProxy(ipList[row]);
}

std::shared_ptr<ProxyIpInfo> ProxyEngine::findProxy(const std::string& key) const {
  auto it = ipMap.find(key);
  return it == ipMap.end() ? nullptr : it->second;
}

void ProxyEngine::busy(bool shown) {
  if (notic_) notic_->onProxyBusy(shown);
}

void ProxyEngine::send(const std::string& pathAndQuery, const std::string& method, const std::string& body,
                       std::function<void(const Json::Value&)> onUi, int retries) {
  auto flag = alive_.GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + pathAndQuery,
      [flag, onUi](const Json::Value& reply) {
        auto copy = std::make_shared<Json::Value>(reply);
        PostUi(flag, [onUi, copy] { onUi(*copy); });
      },
      method, body, THREAD_NET, true, nullptr, SOURCE_PC,
      HttpManager::onLastAttempt([flag, this](bool ok) {
        // The service layer has shown its message; the window must not stay blocked by it.
        if (!ok) PostUi(flag, [this] { busy(false); });
      }),
      "", retries);
}

void ProxyEngine::reqDeviceIPList() {
  busy(true);
  // The new table is kept aside until its reply: a request that fails leaves the lists as they were.
  auto list = std::make_shared<std::vector<std::string>>();
  auto map = std::make_shared<std::unordered_map<std::string, std::shared_ptr<PadProxyInfo>>>();
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    std::vector<std::shared_ptr<PadInfo>> chosen;
    if (!instanceCode_.empty()) {
      auto it = store.padMap(hold).find(instanceCode_);
      if (it != store.padMap(hold).end() && it->second) chosen.push_back(it->second);
    } else {
      for (const auto& code : store.padCodeList(hold)) {
        auto it = store.padMap(hold).find(code);
        if (it == store.padMap(hold).end() || !it->second) continue;
        if (it->second->listTicked && it->second->replaceFlag != 1) chosen.push_back(it->second);
      }
    }
    for (const auto& pad : chosen) {
      if (map->count(pad->instanceCode)) continue;
      auto rec = std::make_shared<PadProxyInfo>();
      rec->instanceCode = pad->instanceCode;
      rec->padId = pad->id;
      rec->instanceId = pad->instanceId;
      rec->instanceName = pad->instanceName;
      rec->expireSeconds = pad->expireSeconds;
      list->push_back(rec->instanceCode);
      (*map)[rec->instanceCode] = rec;
    }
  }
  Json::Value body(Json::objectValue);
  body["instanceCodes"] = Json::Value(Json::arrayValue);
  for (const auto& code : *list) body["instanceCodes"].append(code);
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  const uint64_t round = ++devicesRound_;
  send(std::string(kDevicePath) + kPageQuery, "POST", Json::writeString(w, body),
       [this, round, list, map](const Json::Value& r) {
         if (round != devicesRound_) return;  // a later reload owns the table
         read_binding_rows(r, *map);
         // A phone listed before keeps the tick the user gave it (the batch buttons act on the
         // ticked phones); a phone new to the list starts ticked.
         for (auto& [code, rec] : *map) {
           auto before = deviceMap.find(code);
           if (before != deviceMap.end() && before->second) rec->ticked = before->second->ticked;
         }
         deviceList = std::move(*list);
         deviceMap = std::move(*map);
         if (notic_) notic_->onDevicesRead();
         reqProxyIPList();
       });
}

void ProxyEngine::reqProxyIPList() {
  Json::Value body(Json::objectValue);
  body["instanceCodes"] = Json::Value(Json::arrayValue);
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    for (const auto& code : store.padCodeList(hold)) body["instanceCodes"].append(code);
  }
  body["userId"] = Json::Int64(userId_);
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  const uint64_t round = ++proxiesRound_;
  send(std::string(kProxyPath) + kPageQuery, "POST", Json::writeString(w, body), [this, round](const Json::Value& r) {
    if (round != proxiesRound_) return;
    read_proxy_rows(r, ipList, ipMap);
    if (notic_) notic_->onProxiesRead();
    busy(false);
  });
}

void ProxyEngine::batchAddIpRecord(const std::vector<ProxyIpInfo>& records) {
  if (records.empty()) return;
  busy(true);
  // A new proxy (no id) is stored again by every request that reaches the service: one whose
  // transfer failed may have stored it already, so a request that adds goes out once. Changes alone
  // name their records and may be tried again.
  const bool adds = std::any_of(records.begin(), records.end(), [](const ProxyIpInfo& r) { return r.id == -1; });
  send(kAddPath, "POST", add_proxies_body(records, userId_), [this](const Json::Value&) { reqProxyIPList(); },
       adds ? 0 : 1);
}

void ProxyEngine::DeleteIpRecord(int32_t id) {
  if (id < 0) return;  // no record of the service's: nothing to name
  busy(true);
  send(std::string(kDeleteOnePath) + "?id=" + std::to_string(id), "DELETE", "",
       [this](const Json::Value&) { reqProxyIPList(); }, 0);
}

void ProxyEngine::batchDeleteIpRecord(const std::vector<int32_t>& ids) {
  if (ids.empty() || std::any_of(ids.begin(), ids.end(), [](int32_t id) { return id < 0; })) return;
  busy(true);
  send(kDeletePath, "DELETE", delete_proxies_body(ids), [this](const Json::Value&) { reqProxyIPList(); }, 0);
}

bool ProxyEngine::reqProxyScript(const BindParam& param, bool connect, const std::atomic<bool>* stop) {
  const std::string body = bind_body(param.phone, param.proxy, connect, proxy_resolver());
  if (body.empty()) return false;
  return HttpManager::GetInstance().httpRequest(ConfigManager::GetInstance().getBaseUrl() + kBindPath,
                                                parse_service_reply_status, "POST", body, SOURCE_PC, nullptr, stop);
}

void ProxyEngine::ConnectProxy(const PadProxyInfo& phone, bool connect) {
  if (phone.proxyIp.empty() || phone.serverPort.empty()) return;
  std::shared_ptr<ProxyIpInfo> proxy = findProxy(proxy_key(phone.proxyIp, phone.serverPort));
  if (!proxy && connect) return;
  BindParam param{phone, proxy ? *proxy : ProxyIpInfo()};
  // Stored values that could not reach the phones' commands: nothing would be sent.
  if (connect && !check_proxy(param.proxy).empty()) {
    if (notic_) notic_->onProxyRefused(RefusedLine(param.proxy, 1));
    return;
  }
  busy(true);
  auto flag = alive_.GetWeakFlag();
  const bool posted = pool_->Post([this, flag, param, connect](const std::atomic<bool>* stop) {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
      if (stop && stop->load()) break;
      if (reqProxyScript(param, connect, stop)) return PostUi(flag, [this] { reqDeviceIPList(); });
    }
    PostUi(flag, [this] { busy(false); });
  });
  if (!posted) busy(false);
}

void ProxyEngine::reqBatchConnectProxy(std::vector<std::vector<BindParam>> groups, bool connect) {
  if (connect) {
    // Bindings whose proxy fails the check would send nothing: they are left out and named, by
    // proxy in the order met, before anything is queued.
    std::vector<BindParam> kept;
    std::vector<std::pair<ProxyIpInfo, int>> refused;
    for (auto& group : groups)
      for (auto& param : group) {
        if (check_proxy(param.proxy).empty()) {
          kept.push_back(std::move(param));
          continue;
        }
        const std::string key = proxy_key(param.proxy.ipAddress, param.proxy.serverPort);
        auto it = std::find_if(refused.begin(), refused.end(), [&](const auto& r) {
          return proxy_key(r.first.ipAddress, r.first.serverPort) == key;
        });
        if (it == refused.end()) refused.emplace_back(param.proxy, 1);
        else ++it->second;
      }
    groups = bind_groups(kept);
    if (!refused.empty()) {
      std::string text;
      // Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "\n" + std::string&& here.
      for (const auto& [proxy, phones] : refused) {
        if (!text.empty()) text += '\n';
        text += RefusedLine(proxy, phones);
      }
      if (notic_) notic_->onProxyRefused(text);
    }
  }
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g.empty(); }), groups.end());
  if (groups.empty()) return busy(false);
  auto flag = alive_.GetWeakFlag();
  auto left = std::make_shared<std::atomic<size_t>>(groups.size());
  auto done = [this, flag, left] {
    if (left->fetch_sub(1) == 1) PostUi(flag, [this] { reqDeviceIPList(); });
  };
  for (auto& group : groups) {
    // A failed binding is not tried again and does not stop its group.
    const bool posted = pool_->Post([group = std::move(group), connect, done](const std::atomic<bool>* stop) {
      for (const auto& param : group) {
        if (stop && stop->load()) break;
        reqProxyScript(param, connect, stop);
      }
      done();
    });
    // A pool that no longer takes jobs: the groups it refused count as ended.
    if (!posted) done();
  }
}

std::vector<std::vector<BindParam>> ProxyEngine::assignSequentially(int perProxy) {
  // When no stored proxy passes the check, the phones are still given to them in the same way, so
  // that the connect names each refused proxy with the phones it left unbound instead of doing
  // nothing.
  const bool anyUsable = std::any_of(ipList.begin(), ipList.end(), [this](const std::string& key) {
    std::shared_ptr<ProxyIpInfo> proxy = findProxy(key);
    return proxy && check_proxy(*proxy).empty();
  });
  // The phones each proxy takes are counted here, on top of the service's counts: the table keeps
  // what the service said, so bindings that fail, or a reload that fails, leave no count behind.
  std::map<std::string, int> counts;
  std::vector<BindParam> bindings;
  std::set<std::string> seen;
  for (const auto& code : deviceList) {
    auto it = deviceMap.find(code);
    if (it == deviceMap.end() || !it->second) continue;
    const PadProxyInfo& phone = *it->second;
    if (!phone.ticked || phone.bound || !seen.insert(code).second) continue;
    for (const auto& key : ipList) {
      std::shared_ptr<ProxyIpInfo> proxy = findProxy(key);
      if (!proxy) continue;
      // A stored proxy that fails the check would only refuse the phone; the next one may take it.
      if (!check_proxy(*proxy).empty() && anyUsable) continue;
      int* count = &counts.try_emplace(key, proxy->ipProxyCount).first->second;
      if (*count >= perProxy) continue;
      ++*count;
      bindings.push_back({phone, *proxy});
      break;
    }
  }
  return bind_groups(bindings);
}

std::vector<std::vector<BindParam>> ProxyEngine::tickedBindings(bool connect) const {
  std::vector<BindParam> bindings;
  for (const auto& code : deviceList) {
    auto it = deviceMap.find(code);
    if (it == deviceMap.end() || !it->second) continue;
    const PadProxyInfo& phone = *it->second;
    if (!phone.ticked || phone.proxyIp.empty() || phone.serverPort.empty()) continue;
    std::shared_ptr<ProxyIpInfo> proxy = findProxy(proxy_key(phone.proxyIp, phone.serverPort));
    if (!proxy && connect) continue;
    bindings.push_back({phone, proxy ? *proxy : ProxyIpInfo()});
  }
  return bind_groups(bindings);
}

}  // namespace batch
