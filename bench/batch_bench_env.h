// The batch benches' surroundings: the sim's client-API face and object storage, each on its own
// loopback HTTPS server in this process, private folders with a config.ini naming them, and the
// client's worker threads. Made on the UI thread, before the kit starts.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "sim/app_batch.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"
#include "scratch_dir.h"

namespace batch_bench {

struct Service {
  sim::AppFace face;
  sim::StorageFace storage{"sts-ak", "sts-secret", "sts-token"};
  std::unique_ptr<sim::HttpServer> api, store;
  std::string root, storeHost;
  bool ok = false;

  // phones: how many the face lists ("AC00001"...).
  explicit Service(int phones) {
    root = bench_util::ScratchDir("bench-batch-");
    api = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true});
    face.Attach(*api);
    auto creds = sim::TestCa::Shared()->Issue("storage", {"upload.localhost", "hwupload.localhost", "localhost"},
                                              {"127.0.0.1"});
    store = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
    storage.Attach(*store);
    if (!api->Start() || !store->Start()) return;
    storeHost = "localhost:" + std::to_string(store->Port());
    sim::AppStorageCredentials write;
    write.bucket = "upload";
    write.host = "https://" + storeHost;
    face.SetStorageCredentials(write);
    face.Batch().SetStorage(&storage, "upload", "hwupload", storeHost);
    face.SetPhones(sim::AppFace::MakePhones(phones, "127.0.0.1", 1));
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    std::ofstream(root + "/config.ini") << "[CONFIG]\nBASE_URL=" << api->LocalhostUrl() << "/api\nCA_FILE="
                                        << sim::TestCa::Shared()->CaFile() << "\n";
    setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
    ok = true;
  }
  ~Service() {
    if (api) api->Stop();
    if (store) store->Stop();
  }
};

// The client's network, transfer, timer and miscellaneous threads while the object lives.
struct ClientThreads {
  MiscThread net{THREAD_NET, "net thread"}, http{THREAD_HTTP, "http thread"}, timer{THREAD_TIMER, "timer thread"},
      misc{THREAD_MISC, "misc thread"};
  ClientThreads() {
    net.Start();
    http.Start();
    timer.Start();
    misc.Start();
  }
  ~ClientThreads() {
    net.Stop();
    http.Stop();
    timer.Stop();
    misc.Stop();
  }
};

}  // namespace batch_bench
