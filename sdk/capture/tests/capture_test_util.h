/*
 * Gives the logger a per-process temporary folder for the test run and lets a test search only the
 * text logged after a chosen point. A watch notes the log's length when made; each query flushes
 * the logger, rereads the file and returns what lies past that length. Make the watch before the
 * action whose messages are wanted.
 */
#pragma once
// Test helpers: a log folder of the test's own and a reader of what the logger wrote since a point.

#include "base/base_log_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace capture_test {

class LogEnv : public testing::Environment {
public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("capture_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(dir_.c_str());
    log->SetLevel(0);
  }
  void TearDown() override {
    // Closed before the folder is removed, so the log is no longer being written there.
    base::IBaseLogInterface::GetLogInstance(nullptr)->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

private:
  std::filesystem::path dir_;
};

class LogWatch {
public:
  LogWatch() { offset_ = Text(0).size(); }
  std::string Since() const { return Text(offset_); }
  bool Has(const std::string& what) const { return Since().find(what) != std::string::npos; }

private:
  static std::string Text(size_t from) {
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->Flush();
    std::string path;
    log->GetLogFilePath(path);
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    return from < all.size() ? all.substr(from) : "";
  }
  size_t offset_ = 0;
};

} // namespace capture_test
