// Shared pieces of the http_client tests: a started frame and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/process_util.h"
#include "http_client/http_client.h"

namespace http_client_test {

using namespace std::chrono_literals;

// Waits up to timeout for pred, checking every 5 ms.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A frame started for one test and stopped at its end.
class FrameTest : public ::testing::Test {
 protected:
  void StartFrame(bool multiplex = false, bool share = false) {
    frame_ = http_client::IHttpClient::Create();
    ASSERT_EQ(frame_->Init(nullptr, multiplex, share, 0), 0);
    ASSERT_EQ(frame_->Start(true), 0);
  }
  void TearDown() override {
    if (frame_) frame_->Stop(false);
  }
  std::shared_ptr<http_client::IHttpClient> frame_;
};

// A value set once from another thread.
template <class T>
class Latch {
 public:
  void Set(T v) {
    std::lock_guard<std::mutex> lock(m_);
    value_ = v;
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(T& out, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return set_; })) return false;
    out = value_;
    return true;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(m_);
    return set_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
  T value_{};
};

}  // namespace http_client_test
