// Shared by phone_data's end-to-end test programs (include once per program): a fixture over the
// in-process sim, the sanitizer settings and the test main. The process moves into a network
// namespace of its own first (when it may), so that nothing leaves loopback.
#pragma once

#include "pd_test_notice.h"
#include "session_cache.h"
#include "support/sim_fixture.h"

#include <local_store/local_store_interface.h>
#include <phone_data/phone_data_interface.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Full allocation stacks, so that the leak suppressions (scripts/lsan.supp) see the library call
// that made them.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace pd_test {

// Before any thread exists.
inline const bool kIsolated = EnterPrivateNetwork();

// One sim for the whole program: API and statistics over HTTPS, one stream node. The first call
// decides whether the process prepares WebRTC.
inline SimStack*& TheSimSlot() {
  static SimStack* s = nullptr;
  return s;
}
inline SimStack* TheSim(bool webrtc) {
  static SimStack* s = TheSimSlot() = [webrtc] {
    auto* sim = new SimStack;
    if (!sim->Start("phone_data_e2e", 0, webrtc)) {
      delete sim;
      return static_cast<SimStack*>(nullptr);
    }
    return sim;
  }();
  return s;
}

class PhoneDataE2E : public ::testing::Test {
 protected:
  // Programs whose cases use WebRTC prepare it (in a network namespace of their own only).
  virtual bool UsesWebRtc() const { return false; }

  void SetUp() override {
    sim_ = TheSim(UsesWebRtc() && kIsolated);
    ASSERT_NE(sim_, nullptr);
    sim_->ResetForCase();
    static int n = 0;
    phone_ = "pd-phone-" + std::to_string(++n);
    sim_->api.AddPhone(phone_, "user-1");
    notice_ = std::make_shared<RecordingNotice>();
  }
  void TearDown() override {
    if (data_) data_->UnInit();
  }

  // Initialises data_ for phone_; websocketMode: media over the WebSocket.
  int Init(bool websocketMode = true, const char* ak = "ak-user-1", const char* sk = "sk-user-1",
           bool autoSwitchIsp = true) {
    if (!data_) data_ = phone_data::IPhoneData::Create();
    phone_data::ZrVideoParam video;
    phone_data::ZrDataSystemParam sys;
    sys.useWss = 0;  // the sim's stream node speaks plain ws://
    sys.networkAntiJitter = websocketMode ? 0 : 1;
    sys.reconnectInterval = 1000;
    sys.autoSwitchIsp = autoSwitchIsp ? 1 : 0;
    return data_->Init("user-1", ak, sk, phone_.c_str(), 0, notice_, &video, &sys, 1,
                       sim_->http.BaseUrl().c_str());
  }
  uint64_t ConnectAttempts() { return sim_->api.Attempts("/sdk/instance/phone-connect"); }
  std::string CacheKey(const char* ak = "ak-user-1") {
    std::string key;
    phone_data::MakeCacheKey("user-1", ak, phone_, key);
    return key;
  }
  bool CacheRow(int64_t after = 0) {
    std::string v;
    return local_store::ILocalStore::GetDbInstance()->SelectSessionCache(CacheKey().c_str(), after, v) == 1;
  }

  SimStack* sim_ = nullptr;
  std::string phone_;
  std::shared_ptr<RecordingNotice> notice_;
  std::shared_ptr<phone_data::IPhoneData> data_;
};

}  // namespace pd_test

// Leaks are looked for when the cases are done: every object of a case has been released by then,
// while the process-wide services (logger, store, resolver, collector, WebRTC factories) live on
// until the process ends and are still reachable. Their tear-down at exit is not part of these
// tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // The sim serves no more requests from here on: its threads must not run on into the exit
  // handlers of the libraries they use.
  if (pd_test::SimStack* sim = pd_test::TheSimSlot()) {
    sim->node.Stop();
    sim->http.Stop();
    // The run's log and store folder goes when the process ends (SimStack::Start), failed or not.
  }
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  return rc;
}
