// WebRTC mode end to end with the real peer-connection library (through its loader) against the
// sim's GStreamer WebRTC sender. The process moves into a network namespace of its own first, so
// that ICE sees nothing but the loopback interface.

#include "peer_backend.h"
#include "session_test_util.h"

#include <stream_session/signal_header.h>
#include <stream_session/ws_manager_interface.h>

#include <gtest/gtest.h>


#include <sim/private_network.h>
#include <sim/rtc_sender.h>
#include <sim/stream_node.h>

#include "signal_generated.h"

using namespace stream_session;
using namespace session_test;
namespace wire = stream_session::wire;

namespace {

// Before any thread exists.
const bool kIsolated = sim::EnterPrivateNetwork();

// Records, beside everything RecordingNotic keeps, the coded-slice bytes of each video frame, by
// which a received frame is matched with the frame the sender encoded.
class SliceNotic : public RecordingNotic {
public:
  void OnVideoFrame(int64_t pts, int64_t extra, const uint8_t* data, int size, bool key, int w, int h,
                    void* user) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slices_.push_back(data && size > 0 ? sim::RtcSliceBytes(data, static_cast<size_t>(size), false) : 0);
    }
    RecordingNotic::OnVideoFrame(pts, extra, data, size, key, w, h, user);
  }
  std::vector<uint64_t> Slices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slices_;
  }

private:
  std::mutex mutex_;
  std::vector<uint64_t> slices_;
};

std::string Describe(RecordingNotic& notic, const sim::StreamNode& node) {
  std::string events;
  for (const auto& e : notic.Events()) events += e.name + "(" + std::to_string(e.a) + "," + std::to_string(e.b) + ") ";
  return "node: " + node.LastError() + "; offers " + std::to_string(node.Count(OFFER)) + ", answers " +
         std::to_string(node.Count(ANSWER)) + ", candidates " + std::to_string(node.Count(CANDIDATE)) +
         "; events: " + events;
}

class RtcRealTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!kIsolated) GTEST_SKIP() << "no network namespace of our own here; WebRTC would see other interfaces";
    IWSManagerInterface::SetRtcFactoryCount(1, true);
    if (!PeerConnectSupported()) GTEST_SKIP() << "the peer-connection library cannot be used here";
    sim::StreamNodeBehavior b;
    b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
    node_.SetBehavior(b);
    ASSERT_TRUE(node_.Start()) << node_.LastError();
    manager_ = IWSManagerInterface::Create();
    ASSERT_EQ(manager_->Start(10, 5000), 0);
    params_.session.protocolPreference = 1;
    // The node's media address, known before the offer as the service would announce it.
    std::strcpy(params_.stream.host, node_.Domain().c_str());
    params_.stream.port = node_.MediaPort();
    session_ = manager_->AddStreamSession("user", node_.Url().c_str(), &params_.session, &params_.video,
                                          &params_.audio, &params_.system, &params_.stream, notic_, nullptr);
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    if (manager_) manager_->Stop();
    node_.Stop();
  }

  // Candidates both ways: every CANDIDATE_R of the client says the node's candidate was added, and
  // every candidate of the client names the media id its answer gives that m-line.
  void ExpectCandidatesBothWays() {
    const auto results = node_.Received(CANDIDATE_R);
    EXPECT_FALSE(results.empty()) << "the node's candidates never reached the peer connection";
    for (const auto& r : results) {
      auto* res = flatbuffers::GetRoot<wire::CandidateRes>(r.body.data());
      EXPECT_EQ(res->code(), 0) << "a candidate of the node was refused (wrong media id?)";
    }
    const auto answers = node_.Received(ANSWER);
    ASSERT_FALSE(answers.empty());
    auto* answer = flatbuffers::GetRoot<wire::AnswerReq>(answers.back().body.data());
    ASSERT_TRUE(answer->answer());
    const auto mids = sim::StreamSdpMids(answer->answer()->str());
    ASSERT_FALSE(mids.empty());
    const auto candidates = node_.Received(CANDIDATE);
    EXPECT_FALSE(candidates.empty()) << "the client sent no candidate";
    for (const auto& c : candidates) {
      if (c.connectionId != answers.back().connectionId) continue;
      auto* cand = flatbuffers::GetRoot<wire::CandidateReq>(c.body.data());
      ASSERT_TRUE(cand->candidate() && cand->mid());
      EXPECT_EQ(cand->candidate()->str().rfind("candidate:", 0), 0u) << cand->candidate()->str();
      ASSERT_GE(cand->mlineindex(), 0);
      ASSERT_LT(static_cast<size_t>(cand->mlineindex()), mids.size());
      EXPECT_EQ(cand->mid()->str(), mids[cand->mlineindex()]);
    }
  }

  sim::StreamNode node_;
  std::shared_ptr<IWSManagerInterface> manager_;
  SessionParams params_;
  std::shared_ptr<SliceNotic> notic_ = std::make_shared<SliceNotic>();
  std::shared_ptr<IStreamSession> session_;
};

TEST_F(RtcRealTest, MediaOverThePeerConnectionAndPointerInputOverTheDataChannel) {
  ASSERT_TRUE(WaitFor([&] { return notic_->HasConnectState(1, 2); }, std::chrono::seconds(20)))
      << "ICE never connected; " << Describe(*notic_, node_);
  ASSERT_TRUE(WaitFor([&] { return notic_->Video().size() >= 30 && notic_->Audio().size() >= 10; },
                      std::chrono::seconds(10)))
      << notic_->Video().size() << " video and " << notic_->Audio().size() << " audio frames";

  // Video: whole access units of the right size, the first one a key frame, in the order the
  // sender encoded them and none missing in between.
  const auto video = notic_->Video();
  const auto slices = notic_->Slices();
  EXPECT_TRUE(video.front().key);
  for (const auto& f : video) {
    EXPECT_EQ(f.width, 720);
    EXPECT_EQ(f.height, 1280);
    EXPECT_EQ(f.pts, 0);
    EXPECT_GT(f.size, 0);
  }
  const auto sent = node_.RtcSentFrames();
  ASSERT_FALSE(sent.empty());
  size_t at = 0;
  while (at < sent.size() && sent[at].sliceBytes != slices.front()) ++at;
  ASSERT_LT(at, sent.size()) << "the first frame received was never sent";
  EXPECT_TRUE(sent[at].keyFrame);
  for (size_t i = 0; i < slices.size() && at + i < sent.size(); ++i) {
    EXPECT_EQ(slices[i], sent[at + i].sliceBytes) << "frame " << i << " lost or out of order";
    EXPECT_EQ(video[i].key, sent[at + i].keyFrame) << "frame " << i;
  }
  // Audio: Opus frames of the sender, none empty.
  for (int size : notic_->Audio()) EXPECT_GT(size, 0);

  EXPECT_TRUE(node_.SentFrames().empty()) << "no media over the WebSocket";
  EXPECT_FALSE(notic_->HasConnectState(2, 2));
  ExpectCandidatesBothWays();
  EXPECT_EQ(node_.Count(OFFER), 1u);
  EXPECT_EQ(node_.Count(ANSWER), 1u);

  // Input: pointer messages over the data channel once it is open and acknowledged, the rest
  // over the WebSocket.
  ASSERT_TRUE(WaitFor([&] { return node_.Count(USE_DATA_CHANNEL) == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitFor([&] {
    // The acknowledgement travels back to the session; pointer input follows the channel after.
    EXPECT_EQ(session_->SendInMouseMoveReq(5, 6), 0);
    for (const auto& m : node_.DataChannelMessages()) {
      if (m.size() >= 8 && ReadSignalHeader(reinterpret_cast<const uint8_t*>(m.data())).type == IN_MOUSE_MOVE) {
        return true;
      }
    }
    return false;
  }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // moves sent before are in
  const size_t overWebSocket = node_.Count(IN_MOUSE_MOVE);
  ASSERT_EQ(session_->SendInMouseMoveReq(7, 8), 0);
  ASSERT_EQ(session_->SendInKeyReq(true, 4), 0);
  EXPECT_TRUE(WaitFor([&] { return node_.Count(IN_KEY) == 1; }));
  EXPECT_EQ(node_.Count(IN_MOUSE_MOVE), overWebSocket) << "pointer input left the data channel";
  for (const auto& m : node_.DataChannelMessages()) {
    ASSERT_GE(m.size(), 8u);
    EXPECT_NE(ReadSignalHeader(reinterpret_cast<const uint8_t*>(m.data())).type, static_cast<uint32_t>(IN_KEY));
  }
}

// The node closes the signalling connection: the session comes back in WebRTC mode, negotiates
// again, and the new stream takes the media address over from the old one.
TEST_F(RtcRealTest, ReconnectNegotiatesAgainOnTheSameMediaAddress) {
  ASSERT_TRUE(WaitFor([&] { return notic_->Video().size() >= 5; }, std::chrono::seconds(20)))
      << Describe(*notic_, node_);
  const size_t before = notic_->Video().size();
  node_.CloseAll();
  ASSERT_TRUE(WaitFor([&] { return notic_->ConnectStateCount(1, 2) >= 2; }, std::chrono::seconds(20)))
      << Describe(*notic_, node_);
  ASSERT_TRUE(WaitFor([&] { return notic_->Video().size() >= before + 30; }, std::chrono::seconds(10)));
  EXPECT_EQ(node_.Count(OFFER), 2u);
  EXPECT_FALSE(notic_->HasConnectState(2, 2)) << "the session fell back to media over the WebSocket";
  EXPECT_TRUE(node_.SentFrames().empty());
  ExpectCandidatesBothWays();
}

}  // namespace
