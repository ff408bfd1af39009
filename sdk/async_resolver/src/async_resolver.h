// The process resolver: a cache of address lists, a lookup queue served by n workers and a
// refresh queue served by two workers, all threads named "DnsResolution".
#pragma once

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "async_resolver/async_resolver_interface.h"

namespace base {
class IBaseLogInterface;
}

namespace async_resolver_interface {

// One queued lookup. hints is a whole copy of the caller's record; only flags, family, socket
// type and protocol are meaningful to getaddrinfo, the pointers are cleared on copy.
struct AsyncResolverReq_S {
    std::string host;
    std::weak_ptr<IAsyncResolverResultNotic> notice;
    addrinfo hints{};
    void* user = nullptr;
};

class CAsyncResolver final : public IAsyncResolverInterface,
                             public std::enable_shared_from_this<CAsyncResolver> {
public:
    using Clock = std::function<int64_t()>;  // whole seconds since 1970

    // Starts workerCount lookup workers (at least one) and two refresh workers. clock is the
    // time source of the hourly refresh; empty means the system clock.
    explicit CAsyncResolver(int workerCount, Clock clock = {});
    // Stops and joins every worker; queued requests are dropped without their notices.
    ~CAsyncResolver();

    CAsyncResolver(const CAsyncResolver&) = delete;
    CAsyncResolver& operator=(const CAsyncResolver&) = delete;

    int Resolve(const char* host, const addrinfo* hints,
                std::shared_ptr<IAsyncResolverResultNotic> notice, void* user,
                std::shared_ptr<addrinfo>& result, std::string* dnsServers) override;

    // Queues host on the refresh queue with the standard hints, no notice, and wakes one refresh
    // worker. Any thread.
    void QueueRefresh(const std::string& host);

    // The hints the whole system uses: AI_ADDRCONFIG, AF_UNSPEC, SOCK_STREAM.
    static addrinfo StandardHints();

    // Where the DNS servers text is read from (tests point it at a fixture).
    void SetResolvConfPath(std::string path);

private:
    struct CacheEntry {
        std::shared_ptr<addrinfo> result;
        std::string dnsServers;
    };

    struct Queue {
        std::mutex mutex;
        std::condition_variable cond;
        std::deque<AsyncResolverReq_S> requests;  // guarded by mutex
        std::vector<std::thread> workers;
    };

    void StartWorkers(Queue& queue, int count, bool refresh);
    void WorkerLoop(Queue& queue, bool refresh);
    void DealReq(const AsyncResolverReq_S& req, bool refresh);
    bool LookupCache(const std::string& host, CacheEntry& out);
    // Called by a refresh worker with the refresh queue's mutex held.
    void RefreshIfDue();
    // How long a refresh worker sleeps before it looks at the clock again (refresh queue's mutex
    // held).
    std::chrono::milliseconds RefreshWait();
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::shared_ptr<base::IBaseLogInterface> log_;  // kept so that workers may log during exit
    bool injectedClock_ = false;  // a test's clock, moved by hand: looked at five times a second
    Clock clock_;

    std::shared_mutex cacheMutex_;
    std::map<std::string, CacheEntry> cache_;  // guarded by cacheMutex_

    Queue lookup_;
    Queue refresh_;
    std::atomic<bool> stop_{false};
    int64_t lastRefresh_ = 0;  // guarded by refresh_.mutex

    std::mutex confMutex_;
    std::string resolvConfPath_ = "/etc/resolv.conf";  // guarded by confMutex_
};

}  // namespace async_resolver_interface
