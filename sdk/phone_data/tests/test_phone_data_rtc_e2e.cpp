// The phone data object end to end against the sim with WebRTC media: the stream node's GStreamer
// WebRTC sender and the real peer-connection library, inside the process's own network namespace.
#include "support/e2e_case.h"

using namespace pd_test;

namespace {

class PhoneDataRtcE2E : public PhoneDataE2E {
 protected:
  bool UsesWebRtc() const override { return true; }
};

TEST_F(PhoneDataRtcE2E, WebRtcModeConnectsAndStreams) {
  if (!kIsolated) GTEST_SKIP() << "no network namespace of our own here";
  sim::StreamNodeBehavior b;
  b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  sim_->node.SetBehavior(b);
  ASSERT_EQ(Init(false), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 10; }, std::chrono::seconds(30)));
  EXPECT_TRUE(notice_->HasStatus(0));
}

}  // namespace
