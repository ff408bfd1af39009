// Notices and waits shared by the resolver tests.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async_resolver/async_resolver_interface.h"

namespace resolver_test {

using async_resolver_interface::IAsyncResolverInterface;
using async_resolver_interface::IAsyncResolverResultNotic;

struct NoticeCall {
    std::string host;
    std::shared_ptr<addrinfo> result;
    std::string dnsServers;
    void* user = nullptr;
    std::thread::id thread;
    std::string threadName;
};

// Records every call; optionally blocks inside the call until Release() (to keep a worker busy).
class RecordingNotice : public IAsyncResolverResultNotic {
public:
    explicit RecordingNotice(bool block = false) : block_(block) {}

    void OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                              const std::string& dnsServers, void* user) override {
        NoticeCall call;
        call.host = host;
        call.result = result;
        call.dnsServers = dnsServers;
        call.user = user;
        call.thread = std::this_thread::get_id();
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        call.threadName = name;
        if (onCall) {
            onCall(call);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(call);
        cond_.notify_all();
        cond_.wait(lock, [this] { return !block_; });
    }

    // Waits until at least n calls arrived; false after the time-out.
    bool WaitCalls(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
    }

    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        block_ = false;
        cond_.notify_all();
    }

    std::vector<NoticeCall> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Runs inside the notice before it is recorded (set before the request is made).
    std::function<void(const NoticeCall&)> onCall;

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<NoticeCall> calls_;  // guarded by mutex_
    bool block_;                     // guarded by mutex_
};

inline addrinfo Hints(int flags = AI_ADDRCONFIG, int family = AF_UNSPEC) {
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

// Polls the cache without queuing a lookup (a null hints pointer never queues); returns the
// cached list, or empty when host is still not cached after the time-out.
inline std::shared_ptr<addrinfo> WaitCached(IAsyncResolverInterface& resolver, const char* host,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                            std::string* servers = nullptr) {
    auto end = std::chrono::steady_clock::now() + timeout;
    std::shared_ptr<addrinfo> result;
    while (resolver.Resolve(host, nullptr, nullptr, nullptr, result, servers) != 0) {
        if (std::chrono::steady_clock::now() > end) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

inline std::shared_ptr<addrinfo> Cached(IAsyncResolverInterface& resolver, const char* host) {
    std::shared_ptr<addrinfo> result;
    resolver.Resolve(host, nullptr, nullptr, nullptr, result, nullptr);
    return result;
}

}  // namespace resolver_test
