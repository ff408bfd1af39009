// The self-update's installer, 64 MiB of random bytes signed with an Ed25519 key made at run time:
// fetched from the sim's object-storage face in this process over https with certificate checks
// (the test CA named in config.ini), written owner-only in the cache folder, its signature fetched
// beside it and checked over the whole file (what "立即更新" runs on its worker); and the check
// alone over the file written, to give its share of the whole.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench_figures.h"
#include "core/config_manager.h"
#include "misc/installer.h"
#include "sim/http_server.h"
#include "sim/release_signer.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"
#include "scratch_dir.h"

namespace {

constexpr size_t kSize = 64u << 20;
constexpr char kKey[] = "release/pc/PDCPH-1.0.48.exe";

struct Setup {
  std::string root, keyPath, target;
  sim::ReleaseSigner signer;
  sim::StorageFace face{"sts-ak", "sts-secret", "sts-token"};
  std::unique_ptr<sim::HttpServer> server;
  std::string data;
  bool ok = false;

  Setup() {
    root = bench_util::ScratchDir("bench-update-");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    std::ofstream(root + "/config.ini") << "[CONFIG]\nCA_FILE=" << sim::TestCa::Shared()->CaFile() << "\n";
    setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
    ConfigManager::GetInstance();
    keyPath = root + "/update_public.pem";
    std::ofstream(keyPath) << signer.PublicKeyPem();
    target = misc::installer_target_path(ConfigManager::GetInstance().getCacheDir());
    auto creds = sim::TestCa::Shared()->Issue("storage", {"release.localhost", "localhost"}, {"127.0.0.1"});
    server = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
    face.Attach(*server);
    if (!signer.ok() || !server->Start()) return;
    data.resize(kSize);
    std::mt19937_64 random(48);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = random();
      memcpy(&data[i], &v, 8);
    }
    signer.Publish(face, "release", kKey, data);
    ok = true;
  }
  OssCredentials Read() const {
    return {"sts-ak", "sts-token", "sts-secret", "https://localhost:" + std::to_string(server->Port()), "release"};
  }
  ~Setup() {
    if (server) server->Stop();
  }
};

Setup& Prepared() {
  static Setup setup;
  return setup;
}

void BM_InstallerFetchedAndVerified64MiB(benchmark::State& state) {
  Setup& s = Prepared();
  if (!s.ok) return state.SkipWithError("the sim's storage did not start");
  for (auto _ : state) {
    state.PauseTiming();
    unlink(s.target.c_str());
    state.ResumeTiming();
    misc::InstallerFetch fetch(s.Read(), kKey, s.target, s.keyPath);
    if (fetch.Run(nullptr) != misc::InstallerResult::kOk) return state.SkipWithError("the installer did not verify");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_InstallerFetchedAndVerified64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The download alone: the same object fetched into the cache folder, no signature, no check.
void BM_InstallerFetchedOnly64MiB(benchmark::State& state) {
  Setup& s = Prepared();
  if (!s.ok) return state.SkipWithError("the sim's storage did not start");
  for (auto _ : state) {
    state.PauseTiming();
    unlink(s.target.c_str());
    state.ResumeTiming();
    misc::InstallerFetch fetch(s.Read(), kKey, s.target, "");
    if (fetch.Run(nullptr) != misc::InstallerResult::kOk) return state.SkipWithError("the download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_InstallerFetchedOnly64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallerVerifiedOnly64MiB(benchmark::State& state) {
  Setup& s = Prepared();
  if (!s.ok) return state.SkipWithError("the sim's storage did not start");
  {
    misc::InstallerFetch fetch(s.Read(), kKey, s.target, s.keyPath);
    if (fetch.Run(nullptr) != misc::InstallerResult::kOk) return state.SkipWithError("the installer did not verify");
  }
  const std::string sig = s.target + ".sig";
  std::ofstream(sig, std::ios::binary) << s.signer.Sign(s.data);
  for (auto _ : state) {
    if (misc::verify_installer(s.target, sig, s.keyPath) != misc::InstallerResult::kOk)
      return state.SkipWithError("the check failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_InstallerVerifiedOnly64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_InstallerFetchedAndVerified64MiB", "bytes_per_second", "200 MB/s");

BENCH_FIGURES_MAIN()
