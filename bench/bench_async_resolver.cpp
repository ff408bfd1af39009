// Cost of a cache hit: the path of every connection to a host already seen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "async_resolver/async_resolver_interface.h"
#include "bench_figures.h"

using async_resolver_interface::IAsyncResolverInterface;

namespace {

// Returns only once localhost has an answer, so the timed loop starts with a filled cache.
std::shared_ptr<IAsyncResolverInterface> WarmResolver() {
    auto resolver = IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_STREAM;
    std::shared_ptr<addrinfo> result;
    // The answer may not be there when this call returns; the loop below asks again every 5 ms
    // until result is set.
    resolver->Resolve("localhost", &hints, nullptr, nullptr, result, nullptr);
    while (!result) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        resolver->Resolve("localhost", nullptr, nullptr, nullptr, result, nullptr);
    }
    return resolver;
}

void BM_ResolveCached(benchmark::State& state) {
    // Initialised once even when several threads arrive together, so all of them query one
    // resolver.
    static auto resolver = WarmResolver();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    std::string servers;
    for (auto _ : state) {
        // A fresh pointer each pass keeps an earlier answer from standing in for this one.
        std::shared_ptr<addrinfo> result;
        int rc = resolver->Resolve("localhost", &hints, nullptr, nullptr, result, &servers);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(result.get());
    }
}
// Runs with 1, 2, 4 and 8 threads.
BENCHMARK(BM_ResolveCached)->ThreadRange(1, 8);

}  // namespace

BENCH_FIGURES_MAIN()
