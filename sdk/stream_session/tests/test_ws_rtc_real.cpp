// WebRTC mode end to end with the real peer-connection library (through its loader) against the
// sim's GStreamer WebRTC sender. The process moves into a network namespace of its own first, so
// that ICE sees nothing but the loopback interface.

#include "peer_backend.h"
#include "session_test_util.h"

#include <stream_session/signal_header.h>
#include <stream_session/ws_manager_interface.h>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sim/stream_node.h>

using namespace stream_session;
using namespace session_test;

namespace {

bool EnterPrivateNetwork() {
  setenv("PEER_LINK_ALLOW_LOOPBACK", "1", 1);
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = false;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return up;
}

// Before any thread exists.
const bool kIsolated = EnterPrivateNetwork();

// Disabled: the session gives the peer connection its media address at Init, while the sim's
// sender learns its candidate port only when it makes the offer, and the node sends its candidates
// before the offer answer; the node must announce a fixed media address first.
TEST(RtcRealTest, DISABLED_MediaOverThePeerConnectionAndPointerInputOverTheDataChannel) {
  if (!kIsolated) GTEST_SKIP() << "no network namespace of our own here; WebRTC would see other interfaces";
  IWSManagerInterface::SetRtcFactoryCount(1, true);
  if (!PeerConnectSupported()) GTEST_SKIP() << "the peer-connection library cannot be used here";

  sim::StreamNode node;
  sim::StreamNodeBehavior b;
  b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  node.SetBehavior(b);
  ASSERT_TRUE(node.Start()) << node.LastError();
  auto manager = IWSManagerInterface::Create();
  ASSERT_EQ(manager->Start(10, 5000), 0);
  SessionParams p;
  p.session.protocolPreference = 1;
  auto notic = std::make_shared<RecordingNotic>();
  auto session = manager->AddStreamSession("user", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system,
                                           &p.stream, notic, nullptr);
  ASSERT_TRUE(session);
  const bool connected = WaitFor([&] { return notic->HasConnectState(1, 2); }, std::chrono::seconds(20));
  if (!connected) {
    std::string events;
    for (const auto& e : notic->Events()) {
      events += e.name + "(" + std::to_string(e.a) + "," + std::to_string(e.b) + ") ";
    }
    FAIL() << "ICE never connected; node: " << node.LastError() << "; offers " << node.Count(OFFER) << ", answers "
           << node.Count(ANSWER) << ", candidates " << node.Count(CANDIDATE) << "; events: " << events;
  }
  ASSERT_TRUE(WaitFor([&] { return notic->Video().size() >= 30; }, std::chrono::seconds(10)));
  const auto video = notic->Video();
  EXPECT_TRUE(video.front().key);
  EXPECT_EQ(video.front().width, 720);
  EXPECT_EQ(video.front().height, 1280);
  EXPECT_EQ(video.front().pts, 0);
  EXPECT_TRUE(node.SentFrames().empty()) << "no media over the WebSocket";
  EXPECT_FALSE(notic->HasConnectState(2, 2));

  ASSERT_TRUE(WaitFor([&] { return node.Count(USE_DATA_CHANNEL) == 1; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(session->SendInMouseMoveReq(5, 6), 0);
  ASSERT_EQ(session->SendInKeyReq(true, 4), 0);
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& m : node.DataChannelMessages()) {
      if (m.size() >= 8 && ReadSignalHeader(m.data()).type == IN_MOUSE_MOVE) return true;
    }
    return false;
  }));
  EXPECT_EQ(node.Count(IN_MOUSE_MOVE), 0u);
  EXPECT_TRUE(WaitFor([&] { return node.Count(IN_KEY) == 1; }));
  manager->Stop();
}

}  // namespace
