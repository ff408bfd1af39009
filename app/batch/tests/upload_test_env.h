// The object storage the upload tests put their files into: the sim's storage face, its main
// bucket "upload", on a TLS server of its own started once per test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "sim/http_server.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"

namespace batch_test {

struct UploadStorage {
  sim::StorageFace face{"sts-ak", "sts-secret", "sts-token"};
  std::unique_ptr<sim::HttpServer> server;

  std::string host() const { return "localhost:" + std::to_string(server->Port()); }

  static UploadStorage& Get() {
    static UploadStorage* s = [] {
      auto* st = new UploadStorage();
      auto creds = sim::TestCa::Shared()->Issue("storage", {"upload.localhost", "localhost"}, {"127.0.0.1"});
      st->server = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
      st->face.Attach(*st->server);
      EXPECT_TRUE(st->server->Start());
      // The server stops and the face goes (with the folder of the files put) when the program ends.
      std::atexit([] {
        s->server->Stop();
        delete s;
      });
      return st;
    }();
    return *s;
  }

  // The objects put so far.
  size_t Puts() const {
    size_t n = 0;
    for (const auto& r : face.Received())
      if (r.method == "PUT") ++n;
    return n;
  }
};

}  // namespace batch_test
