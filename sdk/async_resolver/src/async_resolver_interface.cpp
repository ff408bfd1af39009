// Static members of the resolver interface: the process-wide instance, the warm-up and the
// address helpers.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "async_resolver.h"
#include "async_resolver/async_resolver_interface.h"

namespace async_resolver_interface {

namespace {

// The warm-up list names the service's own hosts, which differ per deployment, so it comes from
// the environment: host names separated by "," or white space, resolved in that order.
constexpr const char* kWarmupHostsVariable = "CLOUDPHONE_DNS_WARMUP_HOSTS";

std::vector<std::string> WarmupHosts() {
    std::vector<std::string> hosts;
    const char* value = std::getenv(kWarmupHostsVariable);
    if (value == nullptr) {
        return hosts;
    }
    std::string text(value);
    for (char& c : text) {
        if (c == ',') {
            c = ' ';
        }
    }
    std::istringstream words(text);
    std::string host;
    while (words >> host) {
        hosts.push_back(host);
    }
    return hosts;
}

// The process-wide resolver. The holder itself is never destroyed: threads that outlive main (a
// statistics thread still ending, a loop thread) may ask for the resolver while the process runs
// its exit handlers, in whatever order those were registered. At exit the holder lets the
// resolver go; a caller that still holds it keeps it alive (its workers are joined when the last
// one lets go), and a later call answers empty.
struct ProcessResolver {
    std::mutex mutex;
    std::shared_ptr<IAsyncResolverInterface> resolver;  // guarded by mutex
};

ProcessResolver& TheProcessResolver() {
    static ProcessResolver* const holder = new ProcessResolver;
    return *holder;
}

void ReleaseProcessResolver() {
    std::shared_ptr<IAsyncResolverInterface> released;
    {
        std::lock_guard<std::mutex> lock(TheProcessResolver().mutex);
        released.swap(TheProcessResolver().resolver);
    }
    // Destroyed here, outside the lock, when nobody else holds it: its workers are joined.
}

}  // namespace

std::shared_ptr<IAsyncResolverInterface> IAsyncResolverInterface::GetAsyncResolverInstance(
    int workerCount, std::shared_ptr<IAsyncResolverInterface> instance) {
    ProcessResolver& holder = TheProcessResolver();
    static std::once_flag once;
    std::call_once(once, [&] {
        std::shared_ptr<IAsyncResolverInterface> made;
        if (instance && dynamic_cast<CAsyncResolver*>(instance.get()) != nullptr) {
            made = std::move(instance);
        } else {
            made = std::make_shared<CAsyncResolver>(workerCount);
        }
        {
            std::lock_guard<std::mutex> lock(holder.mutex);
            holder.resolver = std::move(made);
        }
        std::atexit(&ReleaseProcessResolver);
    });
    std::lock_guard<std::mutex> lock(holder.mutex);
    return holder.resolver;
}

void IAsyncResolverInterface::Prepare(int workerCount,
                                      std::shared_ptr<IAsyncResolverInterface> instance) {
    std::shared_ptr<IAsyncResolverInterface> resolver =
        GetAsyncResolverInstance(workerCount, std::move(instance));
    auto* impl = dynamic_cast<CAsyncResolver*>(resolver.get());
    if (impl == nullptr) {
        return;
    }
    for (const std::string& host : WarmupHosts()) {
        impl->QueueRefresh(host);
    }
}

void IAsyncResolverInterface::Parse(const std::shared_ptr<addrinfo>& result, std::string& ipv4,
                                    std::string& ipv6) {
    ipv4.clear();
    ipv6.clear();
    for (const addrinfo* p = result.get(); p != nullptr; p = p->ai_next) {
        char text[65] = {0};
        if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
            if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof(text)) != nullptr) {
                ipv4 = text;
            }
        } else if (p->ai_family == AF_INET6 && p->ai_addr != nullptr) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
            if (inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof(text)) != nullptr) {
                ipv6 = text;
            }
        }
    }
}

bool IAsyncResolverInterface::IsIpv4Literal(const char* text) {
    in_addr addr{};
    return text != nullptr && inet_pton(AF_INET, text, &addr) == 1;
}

bool IAsyncResolverInterface::IsIpv6Literal(const char* text) {
    in6_addr addr{};
    return text != nullptr && inet_pton(AF_INET6, text, &addr) == 1;
}

}  // namespace async_resolver_interface
