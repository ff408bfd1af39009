// Session-cache calls of the store on a real file: prepared statements, bound by name.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_figures.h"
#include "local_store/local_store_interface.h"

using local_store::ILocalStore;

namespace {

struct BenchStore {
    BenchStore() {
        // mkdtemp replaces the six X's in place, so the template must be a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "local_store_benchXXXXXX").string();
        dir = mkdtemp(tmpl.data());
        store = ILocalStore::CreateLocalStore();
        store->Init((dir + "/zrdata").c_str());
        store->InsertSessionCache("pad-hit", std::string(512, 's').c_str(), INT64_MAX);
    }
    ~BenchStore() {
        // The store is closed before its directory, database included, is deleted.
        store->Close();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    std::shared_ptr<ILocalStore> store;
};

// Built on the first call, before that benchmark's timed loop; C++ makes this initialisation safe
// when several benchmark threads arrive together.
BenchStore& Store() {
    static BenchStore s;
    return s;
}

void BM_SelectSessionCache(benchmark::State& state) {
    auto& s = Store();
    std::string value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.store->SelectSessionCache("pad-hit", 0, value));
    }
}
// Runs with 1, 2 and 4 threads, all on the one store, each with its own result string.
BENCHMARK(BM_SelectSessionCache)->ThreadRange(1, 4);

void BM_InsertSessionCache(benchmark::State& state) {
    auto& s = Store();
    std::string value(512, 'v');
    int i = 0;
    for (auto _ : state) {
        // Keys cycle through pad-0 to pad-63, so i = 64 reuses pad-0; none equals "pad-hit", the
        // row the select reads.
        std::string key = "pad-" + std::to_string(i++ % 64);
        benchmark::DoNotOptimize(s.store->InsertSessionCache(key.c_str(), value.c_str(), INT64_MAX));
    }
}
BENCHMARK(BM_InsertSessionCache);

}  // namespace

BENCH_FIGURES_MAIN()
