// Test environment of the application core: private XDG folders, and a stand-in service over
// HTTPS whose test CA the configuration names, set up before the configuration is first read.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"

namespace core_test {

// Points the process's environment variables at a fresh temporary tree and an INI file written
// there. GoogleTest runs SetUp before the first test and TearDown after the last, so tests reach
// the same folders, face and optional server through Get().
class CoreEnv : public ::testing::Environment {
 public:
  static CoreEnv* Get() { return instance_; }
  explicit CoreEnv(bool withService) : withService_(withService) { instance_ = this; }

  void SetUp() override {
    std::string tmplText = ::testing::TempDir() + "phonedesk-core-XXXXXX";
    char* tmpl = tmplText.data();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
    root_ = mkdtemp(tmpl);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      std::string dir = root_ + "/" + v;
      mkdir(dir.c_str(), 0700);
      setenv(v, dir.c_str(), 1);
    }
    std::string ini = root_ + "/config.ini";
    std::ofstream out(ini);
    out << "[CONFIG]\nCHANNEL=test-channel\n";
    if (withService_) {
      server_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true});
      face_.Attach(*server_);
      // A failed start returns from SetUp here, leaving PHONEDESK_CONFIG_INI unset.
      ASSERT_TRUE(server_->Start());
      out << "BASE_URL=" << server_->LocalhostUrl() << "/api\n";
      out << "CA_FILE=" << sim::TestCa::Shared()->CaFile() << "\n";
    }
    // Flushes the buffered text before the path is published.
    out.close();
    setenv("PHONEDESK_CONFIG_INI", ini.c_str(), 1);
  }

  void TearDown() override {
    if (server_) server_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::string& root() const { return root_; }
  sim::AppFace& face() { return face_; }
  // Valid only with withService true and after SetUp; otherwise the pointer is null.
  sim::HttpServer& server() { return *server_; }

 private:
  static inline CoreEnv* instance_ = nullptr;
  bool withService_;
  std::string root_;
  sim::AppFace face_;
  // Declared after face_, so it is destroyed first.
  std::unique_ptr<sim::HttpServer> server_;
};

}  // namespace core_test
