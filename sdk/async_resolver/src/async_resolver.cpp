#include "async_resolver.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/base_log_interface.h"
#include "base/mini_jump.h"
#include "base/process_util.h"
#include "dns_servers.h"

namespace async_resolver_interface {

namespace {

constexpr int kLevelDebug = 0;
constexpr int kLevelInfo = 20;
constexpr int kLevelError = 60;
constexpr int64_t kRefreshPeriodSeconds = 3600;
// How often a refresh worker looks at an injected clock (tests move it by hand).
constexpr auto kInjectedClockSlice = std::chrono::milliseconds(200);
// The longest a refresh worker sleeps on the system clock: a clock set back or forward is seen
// within this much.
constexpr int64_t kLongestRefreshWaitSeconds = 60;

int64_t SystemSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

CAsyncResolver::CAsyncResolver(int workerCount, Clock clock)
    : log_(base::IBaseLogInterface::GetLogInstance(nullptr)),
      injectedClock_(static_cast<bool>(clock)),
      clock_(clock ? std::move(clock) : Clock(&SystemSeconds)) {
    lastRefresh_ = clock_();
    // A count below one would leave the lookup queue unserved for ever.
    StartWorkers(lookup_, workerCount < 1 ? 1 : workerCount, false);
    StartWorkers(refresh_, 2, true);
}

CAsyncResolver::~CAsyncResolver() {
    // Set under each queue's lock and every worker woken: a worker sleeps with no time limit
    // until it has work or is stopped. A worker busy with a request sees the flag once that
    // request is done, and takes no other.
    for (Queue* queue : {&lookup_, &refresh_}) {
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            stop_.store(true);
        }
        queue->cond.notify_all();
    }
    for (std::thread& t : lookup_.workers) {
        if (t.joinable()) {
            t.join();
        }
    }
    for (std::thread& t : refresh_.workers) {
        if (t.joinable()) {
            t.join();
        }
    }
    std::unique_lock<std::shared_mutex> lock(cacheMutex_);
    cache_.clear();
}

void CAsyncResolver::StartWorkers(Queue& queue, int count, bool refresh) {
    for (int i = 0; i < count; ++i) {
        try {
            queue.workers.emplace_back([this, &queue, refresh] {
                base::SetThreadName("DnsResolution");
                base::IMiniJump::PrepareThread();
                WorkerLoop(queue, refresh);
            });
        } catch (const std::system_error& e) {
            Log(kLevelError, "[AsyncResolver]start worker thread failed:%s", e.what());
        }
    }
}

addrinfo CAsyncResolver::StandardHints() {
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    return hints;
}

void CAsyncResolver::SetResolvConfPath(std::string path) {
    std::lock_guard<std::mutex> lock(confMutex_);
    resolvConfPath_ = std::move(path);
}

bool CAsyncResolver::LookupCache(const std::string& host, CacheEntry& out) {
    std::shared_lock<std::shared_mutex> lock(cacheMutex_);
    auto it = cache_.find(host);
    if (it == cache_.end()) {
        return false;
    }
    out = it->second;
    return true;
}

int CAsyncResolver::Resolve(const char* host, const addrinfo* hints,
                            std::shared_ptr<IAsyncResolverResultNotic> notice, void* user,
                            std::shared_ptr<addrinfo>& result, std::string* dnsServers) {
    CacheEntry entry;
    bool hit = host != nullptr && LookupCache(host, entry);
    result = entry.result;
    if (dnsServers != nullptr) {
        *dnsServers = entry.dnsServers;
    }
    if (hit) {
        return 0;
    }
    if (host == nullptr || hints == nullptr) {
        return -1;
    }
    // Another worker may have stored the host meanwhile.
    if (LookupCache(host, entry)) {
        result = entry.result;
        if (dnsServers != nullptr) {
            *dnsServers = entry.dnsServers;
        }
        return 0;
    }

    AsyncResolverReq_S req;
    req.host = host;
    req.notice = notice;
    req.hints = *hints;
    // The caller's pointers are not ours to keep; getaddrinfo ignores them in hints anyway.
    req.hints.ai_addr = nullptr;
    req.hints.ai_canonname = nullptr;
    req.hints.ai_next = nullptr;
    req.hints.ai_addrlen = 0;
    req.user = user;
    {
        std::lock_guard<std::mutex> lock(lookup_.mutex);
        lookup_.requests.push_back(std::move(req));
    }
    lookup_.cond.notify_one();
    return 0;
}

void CAsyncResolver::QueueRefresh(const std::string& host) {
    AsyncResolverReq_S req;
    req.host = host;
    req.hints = StandardHints();
    {
        std::lock_guard<std::mutex> lock(refresh_.mutex);
        refresh_.requests.push_back(std::move(req));
    }
    refresh_.cond.notify_one();
}

void CAsyncResolver::RefreshIfDue() {
    std::unique_lock<std::shared_mutex> lock(cacheMutex_);
    int64_t now = clock_();
    if (now - lastRefresh_ <= kRefreshPeriodSeconds) {
        return;
    }
    lastRefresh_ = now;
    for (const auto& [host, entry] : cache_) {
        AsyncResolverReq_S req;
        req.host = host;
        req.hints = StandardHints();
        refresh_.requests.push_back(std::move(req));
    }
    Log(kLevelInfo, "[AsyncResolver]Refresh dns cache");
}

std::chrono::milliseconds CAsyncResolver::RefreshWait() {
    if (injectedClock_) {
        return kInjectedClockSlice;
    }
    const int64_t due = lastRefresh_ + kRefreshPeriodSeconds + 1 - clock_();
    return std::chrono::seconds(std::clamp<int64_t>(due, 1, kLongestRefreshWaitSeconds));
}

void CAsyncResolver::WorkerLoop(Queue& queue, bool refresh) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    auto ready = [&] {
        if (refresh) {
            RefreshIfDue();
        }
        return !queue.requests.empty() || stop_.load();
    };
    while (!stop_.load()) {
        // Lookup workers sleep until a request or the stop wakes them; refresh workers also
        // until the hourly refresh is due, never waking while there is nothing to do.
        if (!refresh) {
            queue.cond.wait(lock, ready);
        } else if (!queue.cond.wait_for(lock, RefreshWait(), ready)) {
            continue;
        }
        if (stop_.load()) {
            continue;
        }
        // The stop is looked at before each request: what is still queued when the resolver
        // goes is dropped without its notice, and a destructor waits for one lookup at most.
        while (!queue.requests.empty() && !stop_.load()) {
            AsyncResolverReq_S req = std::move(queue.requests.front());
            queue.requests.pop_front();
            lock.unlock();
            DealReq(req, refresh);
            lock.lock();
        }
    }
}

void CAsyncResolver::DealReq(const AsyncResolverReq_S& req, bool refresh) {
    CacheEntry entry;
    if (refresh || !LookupCache(req.host, entry)) {
        Log(kLevelDebug, "[AsyncResolver][TimeConsumingFlag]begin dns [%s]", req.host.c_str());
        addrinfo* list = nullptr;
        int rc = getaddrinfo(req.host.c_str(), nullptr, &req.hints, &list);
        if (rc != 0) {
            if (list != nullptr) {
                freeaddrinfo(list);
            }
            // EAI_SYSTEM carries its reason in errno.
            const char* text = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
            Log(kLevelError, "[AsyncResolver]getaddrinfo[%s] failed[%d]:%s", req.host.c_str(), rc,
                text);
            entry = CacheEntry{};
        } else {
            entry.result = std::shared_ptr<addrinfo>(list, [](addrinfo* p) { freeaddrinfo(p); });
            std::string ipv4, ipv6;
            Parse(entry.result, ipv4, ipv6);
            std::string path;
            {
                std::lock_guard<std::mutex> lock(confMutex_);
                path = resolvConfPath_;
            }
            entry.dnsServers = DnsServersText(ipv4.empty() ? ipv6 : ipv4, path.c_str());
            {
                std::unique_lock<std::shared_mutex> lock(cacheMutex_);
                cache_[req.host] = entry;
            }
            Log(kLevelDebug, "[AsyncResolver]Cache Dns [%s]->[%s][%s], servers[%s]",
                req.host.c_str(), ipv4.c_str(), ipv6.c_str(), entry.dnsServers.c_str());
        }
        Log(kLevelDebug, "[AsyncResolver][TimeConsumingFlag]end dns [%s]", req.host.c_str());
    }
    if (std::shared_ptr<IAsyncResolverResultNotic> notice = req.notice.lock()) {
        notice->OnAsyncResolverNotic(req.host.c_str(), entry.result, entry.dnsServers, req.user);
    }
}

void CAsyncResolver::Log(int level, const char* format, ...) {
    if (!log_) {
        return;
    }
    long tid = base::GetTid();
    va_list args;
    va_start(args, format);
    log_->LogV(&level, &tid, format, args);
    va_end(args);
}

}  // namespace async_resolver_interface
