// watch_phone: starts the stand-in service on loopback (service API, statistics, one stream
// node) and watches one simulated phone through phone_data for a few seconds, then says what
// arrived, one line per measure. Its log, store and the stand-in's test CA go into a folder
// beside the program's own folder (<build>/watch_phone), so a run leaves nothing elsewhere.
//
//   watch_phone [--mode websocket|webrtc] [--seconds N]
#include "watch_args.h"
#include "pd_test_notice.h"
#include "support/sim_fixture.h"

#include <phone_data/phone_data_interface.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  watch_example::WatchArgs args;
  if (!watch_example::ParseWatchArgs(argc, argv, "watch_phone", args)) return 2;
  const int seconds = args.seconds;
  const bool webrtc = args.webrtc();
  // In a network namespace of our own only loopback exists: WebRTC gathers no other address, and
  // look-ups of the service's built-in statistics host go nowhere. WebRTC mode needs it.
  const bool isolated = pd_test::EnterPrivateNetwork();
  if (webrtc && !isolated) {
    std::printf("watch_phone: webrtc needs a network namespace of its own (not permitted here); skipped\n");
    return 0;
  }

  // Everything the run writes stays in the build folder: <build>/bin/watch_phone writes into
  // <build>/watch_phone (the stand-in's test CA too, which honours TMPDIR and is removed at exit).
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder =
      (ec ? std::filesystem::current_path() : exe.parent_path().parent_path()) / "watch_phone";
  std::filesystem::create_directories(folder, ec);
  setenv("TMPDIR", folder.c_str(), 1);

  pd_test::SimStack sim;
  if (!sim.Start("watch_phone", 20, webrtc, folder.string())) {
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
  const auto line = [](const char* what, const std::string& value, const char* meaning) {
    std::printf(*meaning ? "  %-34s %-12s %s\n" : "  %-34s %s%s\n", what, value.c_str(), meaning);
  };
  char text[64];
  std::printf("watch_phone: one simulated phone watched through phone_data for %.1f s, media over %s "
              "(the stand-in service runs in this process, on loopback)\n",
              span, webrtc ? "WebRTC" : "the WebSocket");
  std::snprintf(text, sizeof(text), "%.1f ms", ttff);
  line("start to first video frame", text, "from Start until the first encoded frame reached the host");
  std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(frames));
  char meaning[160];
  std::snprintf(meaning, sizeof(meaning), "%.1f frames a second; the stand-in sends 30", frames / span);
  line("video frames received", text, meaning);
  std::snprintf(text, sizeof(text), "%.0f kbit/s", bytes * 8 / span / 1000);
  line("encoded video received", text,
       webrtc ? "H.264 720x1280 as the stand-in's WebRTC sender encodes it live (a moving picture with a "
                "frame counter, up to 2 Mbit/s): more than the WebSocket stream, whose picture is simpler"
              : "H.264 720x1280: the stand-in loops a test pattern it encoded once; it needs few bits");
  std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(notice->audio_.load()));
  line("audio frames received", text, "Opus, 20 ms each: 50 a second");
  std::snprintf(text, sizeof(text), "%d ms", notice->LastDelay());
  line("signalling delay", text,
       "half the round trip of the stand-in's DELAY probe, in whole ms: under 1 ms on loopback reads 0");
  line("log and store", folder.string(), "");
  sim.node.Stop();
  sim.http.Stop();
  return 0;
}
