// watch_phone: starts the stand-in service on loopback (service API, statistics, one stream
// node) and watches one simulated phone through phone_data for a few seconds, then prints the
// time from Start to the first video frame, the frames and bytes received and the delay.
//
//   watch_phone [--mode websocket|webrtc] [--seconds N]
#include "pd_test_notice.h"

#include <phone_data/phone_data_interface.h>

#include <sim/api_face.h>
#include <sim/http_server.h>
#include <sim/stream_node.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// WebRTC sees every interface of the machine; in a namespace of our own it sees loopback only.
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

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "websocket";
  int seconds = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) {
      mode = argv[++i];
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: watch_phone [--mode websocket|webrtc] [--seconds N]\n");
      return 2;
    }
  }
  if ((mode != "websocket" && mode != "webrtc") || seconds < 1) {
    std::fprintf(stderr, "watch_phone: bad --mode or --seconds\n");
    return 2;
  }
  const bool webrtc = mode == "webrtc";
  if (webrtc && !EnterPrivateNetwork()) {
    std::printf("watch_phone: webrtc needs a network namespace of its own (not permitted here); skipped\n");
    return 0;
  }

  char tmpl[] = "/tmp/watch_phone_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    std::fprintf(stderr, "watch_phone: cannot make a temporary folder\n");
    return 1;
  }

  sim::HttpServer http({.host = "127.0.0.1"});
  sim::ApiFace api;
  api.Attach(http);
  sim::StreamNode node;
  if (webrtc) {
    sim::StreamNodeBehavior b;
    b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
    node.SetBehavior(b);
  }
  if (!http.Start() || !node.Start()) {
    std::fprintf(stderr, "watch_phone: cannot start the sim: %s\n", node.LastError().c_str());
    return 1;
  }
  sim::ApiStreamNode n;
  n.webSocketPort = node.WsPort();
  n.udpPort = node.WsPort();
  api.SetStreamNode(n);
  setenv("CLOUDPHONE_TELEMETRY_API_URL", http.BaseUrl().c_str(), 1);
  setenv("CLOUDPHONE_TELEMETRY_STAT_URL", http.BaseUrl().c_str(), 1);

  phone_data::ZrLogParam log;
  std::snprintf(log.logPath, sizeof(log.logPath), "%s", dir);
  phone_data::IPhoneData::SetLogParam(&log);
  phone_data::IPhoneData::Prepare(webrtc);

  auto notice = std::make_shared<pd_test::RecordingNotice>();
  auto data = phone_data::IPhoneData::Create();
  phone_data::ZrVideoParam video;
  phone_data::ZrDataSystemParam sys;
  sys.useWss = 0;  // the sim's stream node speaks plain ws:// on loopback
  sys.networkAntiJitter = webrtc ? 1 : 0;
  if (data->Init("user-1", "ak-user-1", "sk-user-1", "phone-1", 0, notice, &video, &sys, 1,
                 http.BaseUrl().c_str(), 0) != 0) {
    std::fprintf(stderr, "watch_phone: Init failed\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  if (data->Start() != 0) {
    std::fprintf(stderr, "watch_phone: Start failed\n");
    return 1;
  }
  if (!pd_test::WaitFor([&] { return notice->Frames() > 0; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "watch_phone: no video frame within 30 s\n");
    data->UnInit();
    return 1;
  }
  const auto first = notice->FirstFrameAt();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const uint64_t frames = notice->Frames();
  const uint64_t bytes = notice->Bytes();
  const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  data->UnInit();
  const double ttff = std::chrono::duration<double, std::milli>(first - start).count();
  std::printf("mode %s: first frame after %.1f ms; %llu frames (%.1f fps), %llu bytes (%.0f kbit/s), "
              "%llu audio frames, delay %d ms\n",
              mode.c_str(), ttff, static_cast<unsigned long long>(frames), frames / span,
              static_cast<unsigned long long>(bytes), bytes * 8 / span / 1000,
              static_cast<unsigned long long>(notice->audio_.load()), notice->LastDelay());
  node.Stop();
  http.Stop();
  return 0;
}
