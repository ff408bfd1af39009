// The session drawing into a real X11 window made by the test (Xvfb when there is no display),
// with sound through SDL's disk driver, in both transport modes: the frame numbers read back from
// the window's pixels advance, the sound reaches the driver's file, and touches in the window
// (also clicks and keys that xdotool gives the window) reach the phone mapped onto its screen.
#include <codec/codec_interface.h>
#include <phone_session/phone_session_interface.h>
#include <sim/stream_input.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/session_case.h"
#include "support/window_watch.h"
#include "support/x_window.h"

using namespace ps_test;

extern char** environ;

namespace {

// The sound goes to a file of its own for the whole program, in the temporary folder, removed when
// the program ends.
const std::string kAudioFile = [] {
  const char* tmp = getenv("TMPDIR");
  const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/phone_session_audio_" + std::to_string(getpid()) + ".raw";
  pd_test::RemoveAtExit(path);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "20", 1);
  return path;
}();

class WindowE2E : public SessionE2E {
 protected:
  void SetUp() override {
    SessionE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(EnsureDisplay(true)) << "no Xvfb";
    out_.showInWindow = 1;
    out_.renderType = 1;  // the SDL renderer
    out_.audioMuted = 0;
    out_.playAudio = 1;
  }

  // Frame numbers read from the window while the picture is shown in rect, each with the time it
  // was first seen.
  std::vector<SeenPicture> WatchNumbers(XWindow& w, const phone_session::RECT& rect, int count) {
    std::vector<SeenPicture> seen;
    const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    WaitFor(
        [&] {
          auto px = w.Grab(rect.left, rect.top, rw, rh);
          if (px.empty()) return false;
          const int64_t now = SteadyNowNs();
          sim::BgraImage image{px.data(), rw, rh, rw * 4};
          const int n = sim::ReadFrameMark(image, 0, 0, rw, rh, 720, 1280);
          if (n >= 0 && (seen.empty() || seen.back().number != n)) seen.push_back({n, now});
          return static_cast<int>(seen.size()) >= count;
        },
        std::chrono::seconds(30));
    return seen;
  }

  static int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// The pictures seen in the window are pictures the node sent, shown in the order it sent them:
// each is matched with the node's latest send of its number before it was seen (sends from
// `since` on), and those sends must follow one another. How many pictures lie between two reads
// depends on the machine (a loaded one skips more), so the gap is not bounded; a picture shown
// again after a later one, or one the node never sent, fails.
void ExpectInSendOrder(const std::vector<SeenPicture>& seen, const std::vector<std::pair<uint32_t, int64_t>>& sent,
                       int64_t since) {
  ASSERT_GE(seen.size(), 5u) << "frame numbers read back from the window";
  int64_t previous = -1;
  int previousNumber = -1;
  for (const auto& s : seen) {
    int64_t best = -1;
    for (const auto& [number, sentNs] : sent) {
      if (sentNs >= since && static_cast<int>(number & 0xFFFF) == s.number && sentNs <= s.seenNs && sentNs > best) {
        best = sentNs;
      }
    }
    EXPECT_GE(best, 0) << "picture " << s.number << " shown but never sent";
    EXPECT_GT(best, previous) << "picture " << s.number << " shown after " << previousNumber << ", sent before it";
    previous = std::max(previous, best);
    previousNumber = s.number;
  }
}

std::vector<std::pair<uint32_t, int64_t>> SentPictures(const sim::StreamNode& node) {
  std::vector<std::pair<uint32_t, int64_t>> out;
  for (const auto& f : node.SentFrames()) out.emplace_back(f.picture, f.sentNs);
  return out;
}

std::vector<std::pair<uint32_t, int64_t>> RtcSentPictures(const sim::StreamNode& node) {
  std::vector<std::pair<uint32_t, int64_t>> out;
  for (const auto& f : node.RtcSentFrames()) out.emplace_back(f.picture, f.sentNs);
  return out;
}

// Runs xdotool with the arguments; true when it ran and succeeded.
bool Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether thread |tid| of this process waits in poll (an X round trip that the server holds).
bool WaitsInPoll(long tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  f >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

class WindowRtcE2E : public WindowE2E {
 protected:
  bool UsesWebRtc() const override { return true; }
};

TEST_F(WindowE2E, WebSocketPicturesReachTheWindow) {
  XWindow w(400, 700);
  ASSERT_TRUE(w.Ok());
  const int64_t since = SteadyNowNs();
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->StartOut(), -1) << "window mode takes no out mode";
  const phone_session::RECT rect{20, 30, 380, 670};  // 360 x 640: half size
  EXPECT_EQ(session_->StartShow(0x7FFFFF0, &rect, 0), -1) << "no such window";
  const phone_session::HWND hidden = XWindow::CreateUnmapped(300, 300);
  EXPECT_EQ(session_->StartShow(hidden, &rect, 0), -1) << "a window not shown has an empty client area";
  ASSERT_EQ(session_->StartShow(w.Handle(), &rect, 0), 0);
  const auto seen = WatchNumbers(w, rect, 8);
  ExpectInSendOrder(seen, SentPictures(sim_->node), since);
}

// A StartShow that passed its checks before an Uninit and takes the window after it does not keep
// the window: the next run shows its pictures in the window handed to it then. The X server is
// held while StartShow asks it about the window, and Uninit runs meanwhile.
TEST_F(WindowE2E, AStartShowThatMeetsUninitKeepsNoWindow) {
  XWindow first(400, 700), second(400, 700);
  ASSERT_TRUE(first.Ok() && second.Ok());
  const phone_session::RECT rect{20, 30, 380, 670};
  ASSERT_TRUE(Play());
  // The session's own X connection is up before the server is held.
  EXPECT_EQ(session_->StartShow(0x7FFFFF0, &rect, 0), -1);
  std::atomic<long> tid{0};
  std::atomic<int> shown{-2};
  bool waiting = false;
  std::thread show;
  {
    XServerGrab grab;
    ASSERT_TRUE(grab.Ok());
    show = std::thread([&] {
      tid = static_cast<long>(syscall(SYS_gettid));
      shown = session_->StartShow(first.Handle(), &rect, 0);
    });
    waiting = WaitFor([&] { return tid.load() != 0 && WaitsInPoll(tid.load()); });
    if (waiting) session_->Uninit();
  }
  show.join();
  ASSERT_TRUE(waiting) << "StartShow never waited for the server";
  EXPECT_EQ(shown.load(), -1) << "a stopping session took the window";

  const size_t plays = host_->Plays().size();
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(session_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->Plays().size() > plays; }, std::chrono::seconds(30)));
  ASSERT_EQ(session_->StartShow(second.Handle(), &rect, 0), 0);
  EXPECT_GE(WatchNumbers(second, rect, 3).size(), 3u) << "no pictures in the window of the new run";
}

TEST_F(WindowE2E, SoundReachesTheAudioDevice) {
  if (!CodecDecodesOpus()) GTEST_SKIP() << "the codec library cannot decode Opus here";
  // Sound through SDL's disk driver: the file grows by PCM that is not silence. Cases before this
  // one in the process may have written to the same file already; only what comes after the
  // play begins counts (from the start again if the device opens the file anew).
  auto fileSize = [] {
    struct stat st {};
    return stat(kAudioFile.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : size_t{0};
  };
  // audioMaxFrames 0 stands for the record's default (16) at the output as at the input queue.
  for (const uint16_t maxFrames : {uint16_t{16}, uint16_t{0}}) {
    SCOPED_TRACE(maxFrames);
    out_.audioMaxFrames = maxFrames;
    host_ = std::make_shared<HostRecorder>();
    size_t from = fileSize();
    ASSERT_TRUE(Play());
    ASSERT_TRUE(WaitFor([&] {
      const size_t size = fileSize();
      if (size < from) from = 0;
      return size > from + 48000 * 4 / 2;
    }));
    std::ifstream f(kAudioFile, std::ios::binary);
    std::vector<char> pcm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int loud = 0;
    for (size_t i = from & ~size_t{1}; i + 1 < pcm.size(); i += 2) {
      const int16_t s = static_cast<int16_t>((static_cast<uint8_t>(pcm[i + 1]) << 8) | static_cast<uint8_t>(pcm[i]));
      loud += s > 1000 || s < -1000;
    }
    EXPECT_GT(loud, 1000) << "the tone, not silence";
    const auto statuses = host_->Statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 60706001), 0) << "the audio output opened";
    session_->Uninit();
  }
}

TEST_F(WindowE2E, TouchesInTheWindowLandOnThePhoneByRotation) {
  XWindow w(400, 700);
  ASSERT_TRUE(w.Ok());
  ASSERT_TRUE(Play());
  const phone_session::RECT rect{20, 30, 380, 670};
  ASSERT_EQ(session_->StartShow(w.Handle(), &rect, 0), 0);
  const int x[2] = {200, 5}, y[2] = {350, 350};
  ASSERT_EQ(session_->SendTouchInWindow(0, x, y, 2), 0);  // the second point is outside: dropped
  ASSERT_EQ(session_->SendTouchInWindow(1, x, y, 2), 0);
  EXPECT_EQ(session_->SendTouchInWindow(0, x + 1, y + 1, 1), 0) << "only a point outside: nothing sent";
  // A second StartShow only changes the rectangle and the rotation.
  ASSERT_EQ(session_->SendPlayControl(true, false), 0);
  ASSERT_EQ(session_->StartShow(w.Handle(), &rect, 2), 0);
  ASSERT_EQ(session_->SendTouchInWindow(0, x, y, 1), 0);
  const int corner[2] = {20, 30};
  ASSERT_EQ(session_->SendTouchInWindow(2, corner, corner + 1, 1), 0);
  ASSERT_EQ(session_->SendTouchInWindow(1, nullptr, nullptr, 0), 0);
  int mx[9] = {200, 200, 200, 200, 200, 200, 200, 200, 200}, my[9] = {350, 350, 350, 350, 350, 350, 350, 350, 350};
  int count = 9;
  session_->MapTouchPoints(0, mx, my, &count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(mx[0], 360);

  auto& node = sim_->node;
  std::vector<sim::StreamInput> touches;
  ASSERT_TRUE(node.WaitUntil([&] {
    touches.clear();
    const auto records = node.Received();
    for (size_t i = CaseStart(); i < records.size(); ++i) {
      if (records[i].type == sim::kInTouch) touches.push_back(sim::DecodeStreamInput(sim::kInTouch, records[i].body));
    }
    return touches.size() >= 6;
  }));
  ASSERT_EQ(touches.size(), 6u);
  EXPECT_EQ(touches[0].action, 3) << "the reset touch of the play set-up";
  EXPECT_EQ(touches[1].points, (std::vector<std::pair<int, int>>{{360, 640}}));
  EXPECT_EQ(touches[2].points, (std::vector<std::pair<int, int>>{{-1, -1}, {-1, -1}}));
  EXPECT_EQ(touches[3].points, (std::vector<std::pair<int, int>>{{360, 640}})) << "the centre stays at half a turn";
  EXPECT_EQ(touches[4].points, (std::vector<std::pair<int, int>>{{720, 1280}}));
  EXPECT_EQ(touches[5].action, 1);
  EXPECT_TRUE(touches[5].points.empty());
}

// The test is the host: its window takes the pointer and keys that xdotool gives it, as a person
// would, and forwards them to the session, which maps them onto the phone.
TEST_F(WindowE2E, ClicksAndKeysGivenToTheWindowReachThePhone) {
  XWindow w(400, 700, true);
  ASSERT_TRUE(w.Ok());
  ASSERT_TRUE(Play());
  const phone_session::RECT rect{20, 30, 380, 670};
  ASSERT_EQ(session_->StartShow(w.Handle(), &rect, 0), 0);
  const std::string id = std::to_string(w.Handle());
  ASSERT_TRUE(Xdotool({"mousemove", "--window", id, "200", "350", "click", "1"}));
  ASSERT_TRUE(Xdotool({"key", "--window", id, "Return"}));
  int forwarded = 0;
  XInput in;
  while (forwarded < 4 && w.NextInput(&in, 5000)) {
    const int x[1] = {in.x}, y[1] = {in.y};
    switch (in.kind) {
      case XInput::kButtonDown:
        EXPECT_EQ(session_->SendTouchInWindow(0, x, y, 1), 0);
        break;
      case XInput::kButtonUp:
        EXPECT_EQ(session_->SendTouchInWindow(1, x, y, 1), 0);
        break;
      case XInput::kKeyDown:
      case XInput::kKeyUp:
        ASSERT_EQ(in.keysym, 0xff0du) << "Return";
        EXPECT_EQ(session_->SendKey(in.kind == XInput::kKeyDown, phone_session::VK_RETURN), 0);
        break;
    }
    ++forwarded;
  }
  ASSERT_EQ(forwarded, 4) << "press and release of the button and of the key";
  auto& node = sim_->node;
  std::vector<sim::StreamInput> got;
  ASSERT_TRUE(node.WaitUntil([&] {
    got.clear();
    const auto records = node.Received();
    for (size_t i = CaseStart(); i < records.size(); ++i) {
      if (records[i].type == sim::kInTouch || records[i].type == sim::kInKey) {
        got.push_back(sim::DecodeStreamInput(records[i].type, records[i].body));
      }
    }
    return got.size() >= 5;
  }));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].type, sim::kInTouch);
  EXPECT_EQ(got[1].action, 0);
  EXPECT_EQ(got[1].points, (std::vector<std::pair<int, int>>{{360, 640}})) << "the window's centre of the picture";
  EXPECT_EQ(got[2].action, 1);
  EXPECT_EQ(got[3].type, sim::kInKey);
  EXPECT_EQ(got[3].keyCode, 28);
  EXPECT_TRUE(got[3].down);
  EXPECT_FALSE(got[4].down);
}

TEST_F(WindowRtcE2E, WebRtcPicturesReachTheWindow) {
  if (!kIsolated) GTEST_SKIP() << "no network namespace of our own here";
  sim::StreamNodeBehavior b;
  b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  sim_->node.SetBehavior(b);
  sys_.networkAntiJitter = 1;
  XWindow w(400, 700);
  ASSERT_TRUE(w.Ok());
  const int64_t since = SteadyNowNs();
  ASSERT_TRUE(Play());
  const phone_session::RECT rect{20, 30, 380, 670};
  ASSERT_EQ(session_->StartShow(w.Handle(), &rect, 0), 0);
  const auto seen = WatchNumbers(w, rect, 8);  // before the node's record is read
  ExpectInSendOrder(seen, RtcSentPictures(sim_->node), since);
  EXPECT_GT(sim_->node.RtcSentFrames().size(), 0u) << "the pictures came over WebRTC";
}

}  // namespace
