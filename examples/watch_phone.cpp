// watch_phone: starts the stand-in service on loopback (service API, statistics, one stream
// node) and watches one simulated phone through phone_data for a few seconds, then prints the
// time from Start to the first video frame, the frames and bytes received and the delay.
//
//   watch_phone [--mode websocket|webrtc] [--seconds N]
#include "pd_test_notice.h"
#include "support/sim_fixture.h"

#include <phone_data/phone_data_interface.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
  // In a network namespace of our own only loopback exists: WebRTC gathers no other address, and
  // look-ups of the service's built-in statistics host go nowhere. WebRTC mode needs it.
  const bool isolated = pd_test::EnterPrivateNetwork();
  if (webrtc && !isolated) {
    std::printf("watch_phone: webrtc needs a network namespace of its own (not permitted here); skipped\n");
    return 0;
  }

  pd_test::SimStack sim;
  if (!sim.Start("watch_phone", 20, webrtc)) {
    std::fprintf(stderr, "watch_phone: cannot start the sim: %s\n", sim.LastError().c_str());
    return 1;
  }
  if (webrtc) {
    sim::StreamNodeBehavior b;
    b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
    sim.node.SetBehavior(b);
  }

  auto notice = std::make_shared<pd_test::RecordingNotice>();
  auto data = phone_data::IPhoneData::Create();
  phone_data::ZrVideoParam video;
  phone_data::ZrDataSystemParam sys;
  sys.useWss = 0;  // the sim's stream node speaks plain ws:// on loopback
  sys.networkAntiJitter = webrtc ? 1 : 0;
  if (data->Init("user-1", "ak-user-1", "sk-user-1", "phone-1", 0, notice, &video, &sys, 1,
                 sim.http.BaseUrl().c_str()) != 0) {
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
  sim.node.Stop();
  sim.http.Stop();
  return 0;
}
