// watch_phone_window: starts the stand-in service on loopback and watches its phone through the
// SDK's phone session in a real X11 window, with the phone's sound played through SDL. It sends a
// few touches and keys, then prints what it measured: the time from Start to the first picture in
// the window, the pictures per second the window showed, the delay from the sim's send of a
// picture to that picture in the window, and what the phone received of the input.
//
//   watch_phone_window [--mode websocket|webrtc] [--seconds N]
//
// Needs an X display ($DISPLAY; Xvfb is started when there is none) and a sound device (set
// SDL_AUDIODRIVER=dummy where there is none).
#include "watch_args.h"
#include <phone_session/phone_session_interface.h>
#include <sim/stream_frame_mark.h>
#include <sim/stream_input.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/sim_fixture.h"
#include "support/window_watch.h"
#include "support/x_window.h"

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Host : public phone_session::IZRPhoneNotic {
 public:
  void OnStatusNotic(int code, const char* msg) override {
    if (code != 0) std::fprintf(stderr, "watch_phone_window: status %d %s\n", code, msg ? msg : "");
  }
  void OnRequestAkSkNotic(char*, int, char*, int) override {}
  int OnChooseVideoFormatNotic(const int*, int) override { return 264; }
  void OnPlayNotic(int audioResult, int videoResult, int, int, int, int, int, int, int) override {
    videoResult_ = videoResult;
    played_ = true;
  }
  void OnScreenNotic(int, int, int, int, int) override {}
  std::atomic<bool> played_{false};
  std::atomic<int> videoResult_{-1};
};

template <typename F>
bool WaitFor(F pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace

int main(int argc, char** argv) {
  watch_example::WatchArgs args;
  if (!watch_example::ParseWatchArgs(argc, argv, "watch_phone_window", args)) return 2;
  const std::string& mode = args.mode;
  const int seconds = args.seconds;
  const bool webrtc = args.webrtc();
  const bool isolated = pd_test::EnterPrivateNetwork();
  if (webrtc && !isolated) {
    std::printf("watch_phone_window: webrtc needs a network namespace of its own (not permitted here); skipped\n");
    return 0;
  }
  if (!ps_test::EnsureDisplay()) {
    std::fprintf(stderr, "watch_phone_window: no X display and no Xvfb\n");
    return 1;
  }

  pd_test::SimStack sim;
  if (!sim.Start("watch_phone_window", 20, webrtc)) {
    std::fprintf(stderr, "watch_phone_window: cannot start the sim: %s\n", sim.LastError().c_str());
    return 1;
  }
  phone_session::ZrLogParam log;
  std::snprintf(log.logPath, sizeof(log.logPath), "%s", sim.dir.c_str());
  phone_session::IPhoneSession::SetLogParam(&log);
  phone_session::IPhoneSession::Prepare(webrtc);
  if (webrtc) {
    sim::StreamNodeBehavior b;
    b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
    sim.node.SetBehavior(b);
  }
  const std::string phone = "window-phone";
  sim.api.AddPhone(phone, "user-1");

  ps_test::XWindow window(400, 700);
  if (!window.Ok()) {
    std::fprintf(stderr, "watch_phone_window: cannot make a window\n");
    return 1;
  }
  const phone_session::RECT rect{20, 30, 380, 670};  // the 720 x 1280 picture at half size

  auto host = std::make_shared<Host>();
  auto session = phone_session::IPhoneSession::CreateZRPhone();
  phone_session::ZrDataParam d;
  std::snprintf(d.serviceUrl, sizeof(d.serviceUrl), "%s", sim.http.BaseUrl().c_str());
  std::snprintf(d.userId, sizeof(d.userId), "user-1");
  std::snprintf(d.accessKey, sizeof(d.accessKey), "ak-user-1");
  std::snprintf(d.secretKey, sizeof(d.secretKey), "sk-user-1");
  std::snprintf(d.instanceNo, sizeof(d.instanceNo), "%s", phone.c_str());
  phone_session::ZrSysParam sys;
  sys.useWss = 0;  // the sim's stream node speaks plain ws:// on loopback
  sys.networkAntiJitter = webrtc ? 1 : 0;
  phone_session::ZROutParam out;
  out.showInWindow = 1;
  out.decodeMode = 2;
  out.audioMuted = 0;  // play the phone's sound
  if (session->Init(host, &d, nullptr, &sys, &out) != 0) {
    std::fprintf(stderr, "watch_phone_window: Init failed\n");
    return 1;
  }

  ps_test::WindowWatch watch(window, rect, 720, 1280);
  watch.Start();
  const int64_t startNs = SteadyNs();
  if (session->Start() != 0 || !WaitFor([&] { return host->played_.load(); }, std::chrono::seconds(30)) ||
      host->videoResult_.load() != 0) {
    std::fprintf(stderr, "watch_phone_window: no play answer\n");
    return 1;
  }
  if (session->StartShow(window.Handle(), &rect, 0) != 0) {
    std::fprintf(stderr, "watch_phone_window: StartShow failed\n");
    return 1;
  }
  if (!WaitFor([&] { return watch.Count() > 0; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "watch_phone_window: no picture in the window\n");
    return 1;
  }
  const int64_t firstNs = watch.Seen().front().seenNs;

  // A few touches (a tap and a swipe in the window) and keys (A, Enter, BACK, volume up).
  int sent = 0;
  const int tapX[1] = {200}, tapY[1] = {350};
  sent += session->SendTouchInWindow(0, tapX, tapY, 1) == 0;
  sent += session->SendTouchInWindow(1, tapX, tapY, 1) == 0;
  for (int i = 0; i <= 5; ++i) {
    const int x[1] = {100 + 40 * i}, y[1] = {500 - 40 * i};
    sent += session->SendTouchInWindow(i == 0 ? 0 : 2, x, y, 1) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  sent += session->SendTouchInWindow(1, nullptr, nullptr, 0) == 0;
  for (int vk : {0x41, 0x0D}) {
    sent += session->SendKey(true, vk) == 0;
    sent += session->SendKey(false, vk) == 0;
  }
  sent += (session->SendAndroidKey(1) == 0) * 2;
  sent += (session->SendVolumeKey(true) == 0) * 2;

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  watch.Stop();
  const auto seen = watch.Seen();
  const int64_t endNs = SteadyNs();

  // Input goes over the WebSocket, or over the data channel once that is open.
  size_t received = 0;
  for (const auto& m : sim.node.DataChannelMessages()) {
    const auto in = sim::DecodeStreamMessage(m);
    received += in.type == sim::kInTouch || in.type == sim::kInKey;
  }
  for (const auto& in : sim.node.Inputs()) received += in.type == sim::kInTouch || in.type == sim::kInKey;

  // Pictures the node sent over WebRTC and over the WebSocket (a session that reconnects may carry
  // its media over the WebSocket from then on).
  std::vector<std::pair<uint32_t, int64_t>> sends;
  size_t overRtc = 0;
  for (const auto& f : sim.node.RtcSentFrames()) {
    sends.emplace_back(f.picture, f.sentNs);
    ++overRtc;
  }
  for (const auto& f : sim.node.SentFrames()) sends.emplace_back(f.picture, f.sentNs);
  // The steady state: from one second after the first picture (the pictures queued while the
  // window was being handed over come first).
  std::vector<ps_test::SeenPicture> steady;
  for (const auto& s : seen) {
    if (s.seenNs >= firstNs + 1000000000LL) steady.push_back(s);
  }
  const auto delays = ps_test::SendToSeenMs(steady, sends);
  const double fps = steady.size() > 1
                         ? (steady.size() - 1) * 1e9 / static_cast<double>(steady.back().seenNs - steady.front().seenNs)
                         : 0;

  session->Uninit();
  std::printf("phone_session %s: time from Start to the first picture in the window: %.0f ms\n", mode.c_str(),
              (firstNs - startNs) / 1e6);
  std::printf("phone_session %s: pictures per second shown in the window (after the first second, %.1f s): %.1f\n",
              mode.c_str(), (endNs - firstNs) / 1e9 - 1, fps);
  std::printf("phone_session %s: delay from the sim's send to the picture in the window: p50 %.1f ms, p99 %.1f ms "
              "(%zu pictures)\n",
              mode.c_str(), ps_test::Percentile(delays, 50), ps_test::Percentile(delays, 99), delays.size());
  std::printf("phone_session %s: pictures the sim sent over WebRTC: %zu, over the WebSocket: %zu\n", mode.c_str(),
              overRtc, sends.size() - overRtc);
  std::printf("phone_session %s: touches and keys sent: %d; touch and key messages the phone received: %zu (the "
              "play set-up's reset touch included)\n",
              mode.c_str(), sent, received);
  sim.node.Stop();
  sim.http.Stop();
  return 0;
}
