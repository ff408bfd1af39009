// Asynchronous host-name resolution with a process-wide cache.
//
// One resolver serves the whole process (GetAsyncResolverInstance). Resolve answers at once from
// the cache, or queues a lookup whose answer arrives later on a "DnsResolution" worker thread
// through IAsyncResolverResultNotic. Address lists are shared, never copied: a caller may keep a
// result after the cache entry was replaced.
#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "async_resolver/async_resolver_export.h"

namespace async_resolver_interface {

// Implemented by users of the resolver. Held weakly by the resolver: an object that is gone when
// its lookup ends is simply not called.
class ASYNC_RESOLVER_EXPORT IAsyncResolverResultNotic {
public:
    virtual ~IAsyncResolverResultNotic() = default;

    // Called on a resolver worker thread with no resolver lock held; may call Resolve again.
    // host: the text of the request (valid during the call). result: the address list, empty
    // when the lookup failed. dnsServers: the DNS servers text ("a,b"), empty when the lookup
    // failed. user: the request's opaque pointer.
    virtual void OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                                      const std::string& dnsServers, void* user) = 0;
};

class ASYNC_RESOLVER_EXPORT IAsyncResolverInterface {
public:
    // Any thread. Looks host up in the cache: on a hit sets result (and *dnsServers when given)
    // and returns 0 without calling the notice. On a miss queues a lookup with a copy of *hints
    // and returns 0 with result empty; the notice is called later on a
    // worker thread. Returns -1 when host is null, and on a miss when hints is null (nothing is
    // queued then). The cache key is the exact host text.
    virtual int Resolve(const char* host, const addrinfo* hints,
                        std::shared_ptr<IAsyncResolverResultNotic> notice, void* user,
                        std::shared_ptr<addrinfo>& result, std::string* dnsServers) = 0;

    // The process-wide resolver. Only the first call decides: a non-empty instance made by this
    // library becomes the process resolver, otherwise one with workerCount lookup workers (and
    // two refresh workers) is made. Later calls ignore both arguments. The process lets it go at
    // exit (in the order of its exit handlers); a caller that holds it keeps it, and a call made
    // after that answers empty.
    static std::shared_ptr<IAsyncResolverInterface> GetAsyncResolverInstance(
        int workerCount, std::shared_ptr<IAsyncResolverInterface> instance);

    // Fetches the resolver as GetAsyncResolverInstance does and queues the warm-up host list on
    // the refresh workers, so that the cache fills without delaying real lookups.
    static void Prepare(int workerCount, std::shared_ptr<IAsyncResolverInterface> instance);

    // Empties both texts, then walks the list: each IPv4 address replaces ipv4, each IPv6 address
    // replaces ipv6 (so the outcome is the last of each family).
    static void Parse(const std::shared_ptr<addrinfo>& result, std::string& ipv4, std::string& ipv6);

    // True when text is a literal address of that family (inet_pton accepts it).
    static bool IsIpv4Literal(const char* text);
    static bool IsIpv6Literal(const char* text);

protected:
    IAsyncResolverInterface() = default;
    // Destroyed only through the shared pointer this library made.
    ~IAsyncResolverInterface() = default;
};

}  // namespace async_resolver_interface
