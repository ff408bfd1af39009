// The link-test node over UDP (the WebSocket side is driven by the SDK's own tests) and the
// link-check answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "link_test_generated.h"
#include "sim/node_link_check.h"
#include "sim/node_link_test.h"
#include "sim/ws_server.h"

namespace {

// Connecting the UDP socket fixes its peer, so send needs no address and recv takes datagrams only
// from that loopback port. The object owns the descriptor and closes it when it goes, so it must
// not be copied.
class UdpClient {
 public:
  explicit UdpClient(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~UdpClient() { close(fd_); }
  void Send(const std::string& d) { (void)!send(fd_, d.data(), d.size(), 0); }
  // The next datagram within `ms`, or empty.
  std::string Recv(int ms) {
    // A timeout (0) and a poll error (-1) both come back as an empty string, which is what the
    // tests for silence look for.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    // One recv takes one whole datagram; bytes past 2048 would be cut off.
    char buf[2048];
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_;
};

// The builder must already be finished, since only then does it give out its buffer. The size is
// passed along because the binary data may contain zero bytes.
std::string Msg(uint32_t type, flatbuffers::FlatBufferBuilder& b) {
  return sim::PackHeaderMessage(
      type, std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize()));
}

std::string Auth() {
  flatbuffers::FlatBufferBuilder b;
  b.Finish(linktest::CreateLinkAuthDirect(b, "sess", "inst", 5, "user"));
  return Msg(1001, b);
}

// The injected faults choose by seq, and the reply is expected to bring back both seq and time.
std::string Delay(int seq, uint64_t time) {
  flatbuffers::FlatBufferBuilder b;
  b.Finish(linktest::CreateLinkDelayDirect(b, seq, "sess", 0, time));
  return Msg(1003, b);
}

}  // namespace

TEST(SimLinkTestNode, UdpAuthAndDelayWithInjectedFaults) {
  sim::LinkTestNode node;
  ASSERT_TRUE(node.Start());
  UdpClient c(node.UdpPort());

  c.Send(Auth());
  std::string reply = c.Recv(2000);
  uint32_t type = 0;
  std::string body;
  ASSERT_TRUE(sim::ParseHeaderMessage(reply, &type, &body));
  EXPECT_EQ(type, 1002u);
  // GetRoot copies nothing: the pointer reads straight from body, so it is good only until body is
  // written again.
  auto* a = flatbuffers::GetRoot<linktest::LinkAuthR>(body.data());
  EXPECT_EQ(a->code(), 0);
  EXPECT_EQ(a->external_ip()->str(), "127.0.0.1");
  auto rec = node.Received();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_TRUE(rec[0].udp);
  EXPECT_EQ(rec[0].instanceNo, "inst");
  EXPECT_EQ(rec[0].userId, "user");

  // One behavior covers the three requests below: the first reply to arrive is seq 3, then seq 2
  // after its 200 ms.
  sim::NodeBehavior b;
  b.correction = 7;
  b.dropDelay = [](int seq) { return seq == 1; };
  b.delayMs = [](int seq) { return seq == 2 ? 200 : 0; };
  node.SetBehavior(b);
  c.Send(Delay(1, 111));  // dropped
  c.Send(Delay(2, 222));  // late
  c.Send(Delay(3, 333));  // at once
  reply = c.Recv(1000);
  ASSERT_TRUE(sim::ParseHeaderMessage(reply, &type, &body));
  auto* d = flatbuffers::GetRoot<linktest::LinkDelayR>(body.data());
  EXPECT_EQ(d->seq(), 3);
  EXPECT_EQ(d->time(), 333);
  EXPECT_EQ(d->correction(), 7);
  reply = c.Recv(1000);
  ASSERT_TRUE(sim::ParseHeaderMessage(reply, &type, &body));
  EXPECT_EQ(flatbuffers::GetRoot<linktest::LinkDelayR>(body.data())->seq(), 2);
  // Both expected replies are already read, so this silence shows that seq 1 was dropped and not
  // merely late.
  EXPECT_TRUE(c.Recv(300).empty());

  // Refusal, a skewed length, and silence.
  b = {};
  b.authCode = 9;
  b.lengthSkew = 1;
  node.SetBehavior(b);
  c.Send(Auth());
  reply = c.Recv(1000);
  EXPECT_FALSE(sim::ParseHeaderMessage(reply, &type, &body));  // length field one too many
  // Back to the defaults first, so the skewed length does not carry over and the missing answer is
  // the only fault left.
  b = {};
  b.answerAuth = false;
  node.SetBehavior(b);
  c.Send(Auth());
  EXPECT_TRUE(c.Recv(300).empty());
  // Three auth requests were sent: one answered, one answered with a wrong length, one left
  // unanswered. The count includes them whatever became of the reply.
  EXPECT_EQ(node.Count(1001, true), 3u);
  node.Stop();
  // Stopping a second time must do no harm.
  node.Stop();
}

TEST(SimLinkCheck, AnswerJson) {
  sim::LinkCheckAnswer a;
  // The quotes in the session id check the escaping: they must appear as \" in the JSON text.
  a.instanceInfoList.push_back({"inst-1", "sess-\"1\"", "node-1"});
  a.checkInfoList.push_back({"node-1", {{"CHINA_MOBILE", "cm", "127.0.0.1", 4000, "127.0.0.1", 4001}}});
  EXPECT_EQ(sim::LinkCheckFace::ToJson(a),
            "{\"code\":0,\"msg\":\"success\",\"data\":{\"instanceInfoList\":[{\"instanceNo\":"
            "\"inst-1\",\"sessionId\":\"sess-\\\"1\\\"\",\"idcServerNodeNo\":\"node-1\"}],"
            "\"checkInfoList\":[{\"idcServerNodeNo\":\"node-1\",\"ispInfoList\":[{\"ispCode\":"
            "\"CHINA_MOBILE\",\"label\":\"cm\",\"udpDomain\":\"127.0.0.1\",\"udpPort\":4000,"
            "\"webSocketDomain\":\"127.0.0.1\",\"webSocketPort\":4001}]}]}}");

  sim::HttpServer server;
  sim::LinkCheckFace face(server);
  // The answer keeps its lists from above; only the code and message change.
  a.code = 3;
  a.msg = "no";
  face.SetAnswer(a);
  ASSERT_TRUE(server.Start());
  httplib::Client cli("127.0.0.1", server.Port());
  auto res = cli.Post(sim::LinkCheckFace::kPath, "{\"instanceNos\":[\"inst-1\"]}",
                      "application/json");
  ASSERT_TRUE(res);
  // The refusal travels in the JSON code, while the HTTP status stays 200.
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"code\":3"), std::string::npos);
  EXPECT_EQ(face.RequestCount(), 1u);
  EXPECT_EQ(face.RequestBodies()[0], "{\"instanceNos\":[\"inst-1\"]}");
  server.Stop();
}
