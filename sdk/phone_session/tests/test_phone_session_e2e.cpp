// The session end to end against the sim with media over the WebSocket and pictures handed to the
// host (out mode): parameters, BGRA pictures whose frame numbers advance, input with its mapping
// to the phone, typed text, camera and microphone from synthetic capture devices, video switched
// off and on, and Uninit from inside a notice.
#include <base/base_log_interface.h>
#include <capture/synthetic_devices.h>
#include <codec/codec_interface.h>
#include <phone_session/phone_session_interface.h>
#include <sim/stream_input.h>
#include <stream_session/ws_session_types.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/session_case.h"

using namespace ps_test;
using phone_session::IPhoneSession;

// The wall clock as the whole program reads it (its libraries included) may be set off by a case;
// the steady clock is left alone. Every clock_gettime of the process comes here.
static std::atomic<int64_t> g_wallClockOffsetNs{0};

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  if (syscall(SYS_clock_gettime, id, ts) != 0) return -1;
  const int64_t offset = g_wallClockOffsetNs.load(std::memory_order_relaxed);
  if (offset != 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
    const int64_t ns = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + offset;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return 0;
}

namespace {

// Files read with plain system calls while the session's and the sim's threads run: the thread
// checker takes descriptor numbers that libc calls reuse for races.
std::string RawReadFile(const std::string& path) {
  const long fd = syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  std::string out;
  char buf[65536];
  for (;;) {
    const long n = syscall(SYS_read, fd, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  syscall(SYS_close, fd);
  return out;
}

std::vector<std::string> RawListDir(const std::string& dir) {
  std::vector<std::string> names;
  const long fd = syscall(SYS_openat, AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return names;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof(buf));
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + off);
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      off += e->d_reclen;
    }
  }
  syscall(SYS_close, fd);
  return names;
}

// Threads of this process whose name begins with |prefix| (names are cut to 15 characters).
int ThreadsNamed(const std::string& prefix) {
  int n = 0;
  for (const auto& tid : RawListDir("/proc/self/task")) {
    if (RawReadFile("/proc/self/task/" + tid + "/comm").rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

// A microphone (or camera) of the host's that captures nothing; it says whether a receiver is
// registered and when one left it. onAdd runs inside AddCaptureNotify, before the receiver is in.
class FakeMicrophone : public capture::ICacpInterface {
 public:
  void AddCaptureNotify(std::shared_ptr<capture::ICaptureNotify>) override {
    if (onAdd) onAdd();
    registered = true;
  }
  void DelCaptureNotify(std::shared_ptr<capture::ICaptureNotify>) override {
    registered = false;
    removed = true;
  }
  std::shared_ptr<capture::CaptureInfo> GetCaptureInfo() override {
    auto info = std::make_shared<capture::CaptureInfo>();
    info->type = 6;  // PCM
    info->widthOrSampleFormat = 1;
    info->heightOrSampleRate = 48000;
    info->channels = 2;
    return info;
  }
  int Init(capture::emMEDIA_TYPE, const capture::stCaptureDeviceInfo*, const void*) override { return 0; }
  void UnInit() override {}
  int Start() override { return 0; }
  int Stop() override { return 0; }

  std::atomic<bool> removed{false};
  std::atomic<bool> registered{false};
  std::function<void()> onAdd;
};

// Every log file of the run, joined.
std::string AllLogs(const std::string& dir) {
  std::string all;
  for (const auto& name : RawListDir(dir)) {
    if (name.find(".log") != std::string::npos) all += RawReadFile(dir + "/" + name);
  }
  return all;
}

// How many more times |text| is in |after| than in |before| (the logs at two moments).
size_t CountSince(const std::string& before, const std::string& after, const std::string& text) {
  auto count = [&](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  return count(after) - count(before);
}

// The node's messages of one type since the case began (the node serves the whole program).
std::vector<sim::StreamInput> InputsOf(const sim::StreamNode& node, uint32_t type) {
  std::vector<sim::StreamInput> out;
  const auto records = node.Received();
  for (size_t i = CaseStart(); i < records.size(); ++i) {
    if (records[i].type == type) out.push_back(sim::DecodeStreamInput(type, records[i].body));
  }
  return out;
}

TEST_F(SessionE2E, InitChecksItsParameters) {
  EXPECT_EQ(session_->Init(host_, nullptr, nullptr, nullptr, nullptr), -1);
  auto d = DataParam();
  d.secretKey[0] = '\0';
  EXPECT_EQ(session_->Init(host_, &d, nullptr, &sys_, &out_), -1);
  d = DataParam();
  phone_data::ZrVideoParam v;
  v.width = 99;
  EXPECT_EQ(session_->Init(host_, &d, &v, &sys_, &out_), -1);
  // A mouse speed outside 1..20 is replaced by 10, in the caller's record too.
  sys_.mouseDpi = 21;
  EXPECT_EQ(session_->Start(), -1) << "Start before Init";
  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(sys_.mouseDpi, 10);
  EXPECT_EQ(Init(), -1) << "second Init without Uninit";
  int w = -1, h = -1, r = -1;
  session_->GetScreenInfo(&w, &h, &r);
  EXPECT_EQ(w, 720);  // null video parameters: 720 x 1280
  EXPECT_EQ(h, 1280);
  EXPECT_EQ(r, 0);
  session_->Uninit();
  w = h = -7;
  session_->GetScreenInfo(&w, &h, &r);
  EXPECT_EQ(w, -7) << "no video parameters after Uninit";
  // Forced hardware decoding on a machine without the probe's hardware.
  out_.decodeMode = 1;
  EXPECT_EQ(Init(), -1);
  out_.decodeMode = 0;
  EXPECT_EQ(Init(), 0) << "automatic decoding falls back to software";
  EXPECT_EQ(session_->StartOut(), -1) << "before the play answer";
}

TEST_F(SessionE2E, OutModeHandsBgraPicturesWhoseNumbersAdvance) {
  ASSERT_TRUE(Play());
  const auto play = host_->Plays().front();
  EXPECT_EQ(play.videoResult, 0);
  EXPECT_EQ(play.audioResult, 0);
  EXPECT_EQ(play.width, 720);
  EXPECT_EQ(play.height, 1280);
  EXPECT_EQ(session_->StartShow(0, nullptr, 0), -1) << "out mode takes no window";
  ASSERT_EQ(session_->StartOut(), 0);
  EXPECT_EQ(session_->StartOut(), -1) << "once";
  ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= 20; }));
  auto frames = host_->Frames();
  std::vector<int> numbers;
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, 720);
    EXPECT_EQ(f.height, 1280);
    EXPECT_EQ(f.size, 720 * 1280 * 4);
    if (f.number >= 0) numbers.push_back(f.number);
  }
  ASSERT_GE(numbers.size(), 10u) << "frame marks readable from the pictures";
  int advances = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    const int step = (numbers[i] - numbers[i - 1] + sim::kStreamVideoFrames) % sim::kStreamVideoFrames;
    EXPECT_GE(step, 1) << "each picture is a later one";
    advances += step == 1;
  }
  EXPECT_GE(advances, static_cast<int>(numbers.size()) / 2) << "mostly one picture after the other";

  // A smaller output size takes effect from a later picture on.
  ASSERT_EQ(session_->SetDecodeOutSize(360, 640), 0);
  ASSERT_TRUE(WaitFor([&] {
    auto f = host_->Frames();
    return !f.empty() && f.back().width == 360;
  }));
  const auto last = host_->Frames().back();
  EXPECT_EQ(last.height, 640);
  EXPECT_EQ(last.size, 360 * 640 * 4);
  EXPECT_GE(last.number, 0) << "the mark survives scaling";
}

TEST_F(SessionE2E, InputReachesTheNodeWithTheMapping) {
  sys_.mouseDpi = 15;
  ASSERT_TRUE(Play());
  const int xs[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ys[10] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(session_->SendTouch(2, xs, ys, 1), 0) << "a move before any down sends nothing";
  EXPECT_EQ(session_->SendTouch(0, xs, ys, 0), -1);
  ASSERT_EQ(session_->SendTouch(0, xs, ys, 10), 0);
  ASSERT_EQ(session_->SendTouch(1, xs, ys, 2), 0);
  EXPECT_EQ(session_->SendTouch(2, xs, ys, 1), 0) << "after the up a move sends nothing again";
  ASSERT_EQ(session_->SendMouseMove(7, -7), 0);
  ASSERT_EQ(session_->SendMouseWheel(-120), 0);
  ASSERT_EQ(session_->SendMouse(1, 1), 0);
  ASSERT_EQ(session_->SendKey(true, 0x41), 0);
  EXPECT_EQ(session_->SendKey(true, 0x7A), -1) << "F11 has no code";
  ASSERT_EQ(session_->SendKey(false, 0x41), 0);
  ASSERT_EQ(session_->SendAndroidKey(1), 0);
  EXPECT_EQ(session_->SendAndroidKey(3), -1);
  ASSERT_EQ(session_->SendVolumeKey(true), 0);
  ASSERT_EQ(session_->SendCopyString("clip board"), 0);
  ASSERT_EQ(session_->SendInputString("typed"), 0);
  // Two keys held at Uninit are let go in the order they were pressed.
  ASSERT_EQ(session_->SendKey(true, 0x0D), 0);
  ASSERT_EQ(session_->SendKey(true, 0x1B), 0);

  auto& node = sim_->node;
  // Everything sent so far, the two keys held last included, has arrived.
  ASSERT_TRUE(node.WaitUntil([&] {
    return InputsOf(node, sim::kInString).size() >= 1 && InputsOf(node, sim::kInKey).size() >= 8;
  }));
  auto touches = InputsOf(node, sim::kInTouch);
  // The play set-up's reset touch (action 3 at 0, 0) comes first.
  ASSERT_GE(touches.size(), 3u);
  EXPECT_EQ(touches[0].action, 3);
  EXPECT_EQ(touches[1].action, 0);
  ASSERT_EQ(touches[1].points.size(), 8u) << "at most 8 points";
  EXPECT_EQ(touches[1].points[7], std::make_pair(8, 18));
  EXPECT_EQ(touches[2].action, 1);
  ASSERT_EQ(touches[2].points.size(), 2u);
  EXPECT_EQ(touches[2].points[0], std::make_pair(-1, -1));
  auto moves = InputsOf(node, sim::kInMouseMove);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].dx, 10) << "7 x 15 / 10";
  EXPECT_EQ(moves[0].dy, -10);
  ASSERT_EQ(InputsOf(node, sim::kInMouseWheel).size(), 1u);
  EXPECT_EQ(InputsOf(node, sim::kInMouseWheel)[0].delta, -120);
  auto keys = InputsOf(node, sim::kInKey);
  std::vector<std::pair<int, bool>> got;
  for (auto& k : keys) got.emplace_back(k.keyCode, k.down);
  const std::vector<std::pair<int, bool>> want = {{30, true},  {30, false}, {158, true}, {158, false},
                                                  {115, true}, {115, false}, {28, true}, {1, true}};
  EXPECT_EQ(got, want);
  ASSERT_EQ(InputsOf(node, sim::kInCopy).size(), 1u);
  EXPECT_EQ(InputsOf(node, sim::kInCopy)[0].text, "clip board");
  EXPECT_EQ(InputsOf(node, sim::kInString)[0].text, "typed");

  session_->Uninit();
  ASSERT_TRUE(node.WaitUntil([&] { return InputsOf(node, sim::kInKey).size() >= want.size() + 2; }));
  keys = InputsOf(node, sim::kInKey);
  EXPECT_EQ(keys[keys.size() - 2].keyCode, 28);
  EXPECT_FALSE(keys[keys.size() - 2].down);
  EXPECT_EQ(keys[keys.size() - 1].keyCode, 1);
  EXPECT_FALSE(keys[keys.size() - 1].down);
  EXPECT_EQ(session_->SendKey(true, 0x41), -1) << "after Uninit";
}

TEST_F(SessionE2E, TypedTextGoesAsTextWhileThePhoneShowsACursor) {
  ASSERT_TRUE(Play());
  std::atomic<bool> ctrl{false};
  phone_session::SetKeyStateSource([&](int vk) -> int16_t {
    return vk == phone_session::VK_CONTROL && ctrl.load() ? static_cast<int16_t>(0x8000) : 0;
  });
  char out[16] = {};
  EXPECT_EQ(session_->HandleImeMessage(0, phone_session::WM_CHAR, 'a', 0, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "") << "no cursor on the phone: nothing typed";
  sim_->node.SendCursor(true);
  ASSERT_TRUE(WaitFor([&] { return host_->Cursor() == 1; }));
  EXPECT_EQ(session_->SendKey(true, 0x41), -1) << "a character key goes as text";
  ctrl = true;
  EXPECT_EQ(session_->SendKey(true, 0x41), 0) << "unless Ctrl is held";
  EXPECT_EQ(session_->SendKey(false, 0x41), 0);
  ctrl = false;
  EXPECT_EQ(session_->SendKey(true, 0x0D), 0) << "Enter is a key";
  EXPECT_EQ(session_->SendKey(false, 0x0D), 0);
  EXPECT_EQ(session_->HandleImeMessage(0, phone_session::WM_CHAR, 0x0D, 0, out, sizeof(out)), 0);
  ASSERT_EQ(session_->HandleImeMessage(0, phone_session::WM_CHAR, 'a', 0, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "a");
  const char* committed = "\xE4\xBD\xA0\xE5\xA5\xBD";  // two CJK characters, UTF-8
  ASSERT_EQ(session_->HandleImeMessage(0, phone_session::WM_IME_ENDCOMPOSITION, 0,
                                       reinterpret_cast<phone_session::LPARAM>(committed), out, 5),
            0);
  EXPECT_STREQ(out, "\xE4\xBD\xA0\xE5") << "cut to the buffer";
  EXPECT_EQ(session_->HandleImeMessage(0, phone_session::WM_IME_ENDCOMPOSITION, 0,
                                       reinterpret_cast<phone_session::LPARAM>(""), out, sizeof(out)),
            -1);
  EXPECT_EQ(session_->HandleImeMessage(0, phone_session::WM_IME_COMPOSITION, 0, 0, out, sizeof(out)), 0);
  // Input mode 0: no text handling, and character keys are refused while the cursor shows.
  ASSERT_EQ(session_->SetInputMode(0), 0);
  EXPECT_EQ(session_->SendKey(true, 0x0D), -1);
  phone_session::SetKeyStateSource(nullptr);

  auto& node = sim_->node;
  ASSERT_TRUE(node.WaitUntil([&] { return InputsOf(node, sim::kInString).size() >= 2; }));
  auto texts = InputsOf(node, sim::kInString);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "a");
  EXPECT_EQ(texts[1].text, committed);

  // Keys and text are never written to the log, whatever the level (the log runs at debug here).
  session_->Uninit();
  std::string all;
  for (const auto& name : RawListDir(sim_->dir)) all += RawReadFile(sim_->dir + "/" + name);
  ASSERT_NE(all.find("[PHONE_SESSION]"), std::string::npos) << "the log is where the test looks";
  EXPECT_EQ(all.find(committed), std::string::npos);
  EXPECT_EQ(all.find("input char [a]"), std::string::npos);
  EXPECT_EQ(all.find("send key [0x"), std::string::npos);
}

TEST_F(SessionE2E, VideoOffAndOnAgainWithoutSpinning) {
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->StartOut(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= 5; }));
  ASSERT_EQ(session_->SendPlayControl(false, false), 0);
  // Pictures the node sent before it heard the request, and those still queued here, come first:
  // measuring starts once 300 ms bring none (a loaded machine may take longer than that).
  {
    size_t last = host_->FrameCount();
    bool still = false;
    for (int i = 0; i < 50 && !still; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const size_t now = host_->FrameCount();
      still = now == last;
      last = now;
    }
    ASSERT_TRUE(still) << "pictures kept coming after video was turned off";
  }
  // The "Decode" thread's processor time over one second while video is off. The thread is the
  // one that handed the pictures over; its statistics are read with plain system calls, which the
  // thread checker does not take for races on reused descriptor numbers.
  const long decodeTid = host_->PictureThread();
  ASSERT_GT(decodeTid, 0);
  auto decodeTicks = [decodeTid] {
    const std::string path = "/proc/self/task/" + std::to_string(decodeTid) + "/stat";
    const long fd = syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY);
    if (fd < 0) return 0L;
    char buf[1024];
    const long n = syscall(SYS_read, fd, buf, sizeof(buf) - 1);
    syscall(SYS_close, fd);
    if (n <= 0) return 0L;
    const std::string line(buf, static_cast<size_t>(n));
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    long utime = 0, stime = 0;
    for (int i = 0; i < 11; ++i) fields >> skip;
    fields >> utime >> stime;
    return utime + stime;
  };
  const long before = decodeTicks();
  const size_t framesBefore = host_->FrameCount();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = decodeTicks() - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "the decode thread waits while video is off";
  EXPECT_LE(host_->FrameCount(), framesBefore + 2) << "no pictures while video is off";
  ASSERT_EQ(session_->SendPlayControl(true, false), 0);
  const size_t resumedFrom = host_->FrameCount();
  EXPECT_TRUE(WaitFor([&] { return host_->FrameCount() >= resumedFrom + 5; }))
      << "pictures again from the next key frame";
}

// The queues' rules, driven through the data layer's notice interface of the session while no
// output is chosen yet (the decode thread waits, so frames stay queued).
TEST_F(SessionE2E, QueuesDropFramesAndAskForKeyFramesByTheirRules) {
  out_.audioMuted = 0;
  out_.playAudio = 0;
  out_.audioMaxFrames = 0;  // 16
  ASSERT_EQ(Init(), 0);
  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  ASSERT_TRUE(feed);
  const std::string logBefore = AllLogs(sim_->dir);
  const std::vector<char> frame(1000, 1);
  feed->OnVideoNotic(0, 0, frame.data(), 1000, false, 720, 1280);  // waiting for a key frame: dropped silently
  feed->OnVideoNotic(0, 0, frame.data(), 1000, true, 720, 1280);
  for (int i = 0; i < 29; ++i) feed->OnVideoNotic(0, 0, frame.data(), 1000, false, 720, 1280);  // 30 queued
  feed->OnVideoNotic(0, 0, frame.data(), 1000, false, 720, 1280);  // the 31st: overflow, ask for a key frame
  feed->OnVideoNotic(0, 0, frame.data(), 1000, false, 720, 1280);  // waiting again: dropped silently
  feed->OnVideoNotic(0, 0, nullptr, 1000, true, 720, 1280);
  std::vector<char> big(16777217, 0);
  feed->OnVideoNotic(0, 0, big.data(), 16777216 + 1, true, 720, 1280);
  feed->OnVideoNotic(0, 0, big.data(), 16777216, true, 720, 1280);  // accepted into the empty queue
  // Audio: 16 frames kept, the 17th drops the oldest.
  for (int i = 0; i < 17; ++i) feed->OnAudioNotic(frame.data(), 100);
  feed->OnAudioNotic(big.data(), 300000);
  base::IBaseLogInterface::GetLogInstance(nullptr)->Flush();
  const std::string log = AllLogs(sim_->dir);
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    size_t before = 0;
    for (size_t at = logBefore.find(text); at != std::string::npos; at = logBefore.find(text, at + 1)) ++before;
    return n - before;
  };
  const std::string tag = "[" + phone_ + "]";
  EXPECT_EQ(count(tag + "video input queue exceeds 30 frames or 16777216 bytes, request I frame"), 1u);
  EXPECT_EQ(count(tag + "discard invalid video frame"), 2u) << "null data and 16 MiB + 1";
  EXPECT_EQ(count(tag + "audio input queue exceeds 16 frames or 1048576 bytes, dropped 1 frame"), 1u);
  EXPECT_EQ(count(tag + "discard invalid audio frame"), 1u);
}

TEST_F(SessionE2E, UninitFromInsideAPictureNoticeReturns) {
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  host_->onFrame = [&] {
    if (calls.fetch_add(1) == 2) {
      session_->Uninit();  // on the "Decode" thread
      returned = true;
    }
  };
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->StartOut(), 0);
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  EXPECT_EQ(session_->Start(), -1) << "the session is idle again";
  // It may be initialised again, and plays again.
  host_->onFrame = nullptr;
  const size_t before = host_->FrameCount();
  auto d = DataParam();
  ASSERT_EQ(session_->Init(host_, &d, nullptr, &sys_, &out_), 0);
  ASSERT_EQ(session_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->Plays().size() >= 2; }));
  ASSERT_EQ(session_->StartOut(), 0);
  EXPECT_TRUE(WaitFor([&] { return host_->FrameCount() >= before + 3; }));
}

// A key frame of another size than the play answer's makes the decode thread tell the host,
// which lets the session go from inside that notice.
TEST_F(SessionE2E, UninitFromInsideTheVideoSizeNoticeReturns) {
  std::atomic<bool> returned{false};
  host_->onVideoSize = [&] {
    session_->Uninit();  // on the "Decode" thread
    returned = true;
  };
  ASSERT_EQ(Init(), 0);
  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  ASSERT_TRUE(feed);
  feed->OnPlayNotic(0, "", 264, 2000, 30, 720, 1280, 1, 48000, 2);
  ASSERT_EQ(session_->StartOut(), 0);
  const std::vector<char> frame(1000, 1);
  feed->OnVideoNotic(0, 0, frame.data(), 1000, true, 640, 360);
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  EXPECT_EQ(host_->VideoSizeNotices(), 1);
  EXPECT_EQ(session_->StartOut(), -1) << "the session is idle again";
}

TEST_F(SessionE2E, UninitFromInsideThePlayNoticeReturns) {
  std::atomic<bool> returned{false};
  host_->onPlay = [&] {
    session_->Uninit();  // on the data layer's thread
    returned = true;
  };
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(session_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(session_->StartOut(), -1);
}

// A host that stops and initialises the session again from a status notice raised while the play
// answer is handled (here: the answer names a sound format the session cannot play) must be able
// to start it: the rest of that answer does not mark the new run playing.
TEST_F(SessionE2E, AStopInsideAStatusNoticeOfThePlayAnswerHasTheLastWord) {
  sim::StreamNodeBehavior behavior;
  behavior.audioFormat = 2;
  sim_->node.SetBehavior(behavior);
  std::atomic<bool> first{true};
  std::atomic<int> again{-2};
  host_->onStatus = [&](int code) {
    if (code != 60705001 || !first.exchange(false)) return;
    // On the data layer's thread, inside the play answer.
    session_->Uninit();
    sim_->node.SetBehavior(sim::StreamNodeBehavior{});
    again = Init();
  };
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(session_->Start(), 0);
  // The answer's own OnPlayNotic reaches the host (initialised again) once the answer is handled.
  ASSERT_TRUE(WaitFor([&] { return host_->Plays().size() == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(again.load(), 0);
  EXPECT_EQ(session_->StartOut(), -1) << "no play answer of the new run yet";
  EXPECT_EQ(session_->Start(), 0) << "the session was left playing";
  EXPECT_TRUE(WaitFor([&] { return host_->Plays().size() == 2; }, std::chrono::seconds(30)));
}

// Every input operation but MapTouchPoints needs the play answer: before it each answers -1.
TEST_F(SessionE2E, InputBeforeThePlayAnswerIsRefused) {
  ASSERT_EQ(Init(), 0);
  sim_->node.SendCursor(true);
  const int xs[1] = {10}, ys[1] = {20};
  char out[8] = {};
  const char* committed = "text";
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"SendTouch", [&] { return session_->SendTouch(0, xs, ys, 1); }},
      {"SendTouchInWindow", [&] { return session_->SendTouchInWindow(0, xs, ys, 1); }},
      {"SendMouse", [&] { return session_->SendMouse(1, 1); }},
      {"SendMouseWheel", [&] { return session_->SendMouseWheel(120); }},
      {"SendMouseMove", [&] { return session_->SendMouseMove(3, 4); }},
      {"SendKey", [&] { return session_->SendKey(true, 0x0D); }},
      {"SendAndroidKey", [&] { return session_->SendAndroidKey(0); }},
      {"SendVolumeKey", [&] { return session_->SendVolumeKey(true); }},
      {"HandleImeMessage WM_CHAR",
       [&] { return session_->HandleImeMessage(0, phone_session::WM_CHAR, 'a', 0, out, sizeof(out)); }},
      {"HandleImeMessage WM_IME_ENDCOMPOSITION",
       [&] {
         return session_->HandleImeMessage(0, phone_session::WM_IME_ENDCOMPOSITION, 0,
                                           reinterpret_cast<phone_session::LPARAM>(committed), out, sizeof(out));
       }},
      {"HandleImeMessage WM_IME_COMPOSITION",
       [&] { return session_->HandleImeMessage(0, phone_session::WM_IME_COMPOSITION, 0, 0, out, sizeof(out)); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), -1) << c.name;
  EXPECT_STREQ(out, "");
}

// Video switched off, a text cursor shown, a touch left down and a smaller output size in one run;
// after Uninit the next run plays pictures at the stream's size and starts with no cursor and no
// touch in progress.
TEST_F(SessionE2E, NothingOfOneRunCarriesOverIntoTheNext) {
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->StartOut(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= 3; }));
  ASSERT_EQ(session_->SetDecodeOutSize(360, 640), 0);
  sim_->node.SendCursor(true);
  ASSERT_TRUE(WaitFor([&] { return host_->Cursor() == 1; }));
  const int xs[1] = {100}, ys[1] = {200};
  ASSERT_EQ(session_->SendTouch(0, xs, ys, 1), 0);
  ASSERT_EQ(session_->SendPlayControl(false, false), 0);
  session_->Uninit();

  const size_t before = host_->FrameCount();
  auto d = DataParam();
  ASSERT_EQ(session_->Init(host_, &d, nullptr, &sys_, &out_), 0);
  ASSERT_EQ(session_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->Plays().size() >= 2; }, std::chrono::seconds(30)));
  const size_t touchesBefore = InputsOf(sim_->node, sim::kInTouch).size();
  ASSERT_EQ(session_->StartOut(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= before + 3; }, std::chrono::seconds(30)))
      << "pictures in the new run";
  EXPECT_EQ(host_->Frames().back().width, 720) << "the stream's own size";

  EXPECT_EQ(session_->SendTouch(2, xs, ys, 1), 0) << "no touch in progress: the move sends nothing";
  char out[8] = {};
  EXPECT_EQ(session_->HandleImeMessage(0, phone_session::WM_CHAR, 'a', 0, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "") << "no cursor: nothing typed";
  EXPECT_EQ(session_->SendKey(true, 0x41), 0) << "no cursor: a character key goes as a key";
  EXPECT_EQ(session_->SendKey(false, 0x41), 0);
  ASSERT_EQ(session_->SendInputString("end"), 0);
  auto& node = sim_->node;
  ASSERT_TRUE(node.WaitUntil([&] {
    auto texts = InputsOf(node, sim::kInString);
    return !texts.empty() && texts.back().text == "end";
  }));
  auto touches = InputsOf(node, sim::kInTouch);
  for (size_t i = touchesBefore; i < touches.size(); ++i) EXPECT_NE(touches[i].action, 2) << "touch " << i;
  for (const auto& t : InputsOf(node, sim::kInString)) EXPECT_NE(t.text, "a");
}

// The phone's answer to a message-transfer request reaches the host as OnAppNotic: the answer's
// text as msg, the service as appName.
TEST_F(SessionE2E, MessageTransferAnswersReachTheHostAsAppNotices) {
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->SendMsgTrans("svc.one", "hello"), 0);
  ASSERT_TRUE(WaitFor([&] { return !host_->Apps().empty(); }));
  auto apps = host_->Apps();
  EXPECT_EQ(apps[0].code, 0);
  EXPECT_EQ(apps[0].msg, "");
  EXPECT_EQ(apps[0].appName, "svc.one");

  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  ASSERT_TRUE(feed);
  feed->OnMsgTransResNotic(7, "svc.two", "answer");
  apps = host_->Apps();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1].code, 7);
  EXPECT_EQ(apps[1].msg, "answer");
  EXPECT_EQ(apps[1].appName, "svc.two");
}

// Decode and output times are measured in nanoseconds and handed over in milliseconds with their
// fractions (a picture decoded in 2.7 ms is not reported as 2).
TEST_F(SessionE2E, PlayQualityTimesKeepTheirFractions) {
  ASSERT_TRUE(Play());
  auto qos = std::dynamic_pointer_cast<phone_data::IZRPlayQosReportConfigNotic>(session_);
  ASSERT_TRUE(qos);
  qos->OnPlayQosReportSwitch(true);
  ASSERT_EQ(session_->StartOut(), 0);
  bool fractionalDecode = false, fractionalOut = false;
  ASSERT_TRUE(WaitFor([&] {
    stream_session::PlayQosSample s;
    if (qos->GetPlayQosData(&s) != 0) return false;
    if (s.frameDecodeTime > 0 && s.frameDecodeTime != std::floor(s.frameDecodeTime)) fractionalDecode = true;
    if (s.frameDecodeDelay > 0 && s.frameDecodeDelay != std::floor(s.frameDecodeDelay)) fractionalOut = true;
    return fractionalDecode && fractionalOut && s.decodedFrames >= 5;
  })) << "decode " << fractionalDecode << " out " << fractionalOut;
  qos->OnPlayQosReportSwitch(false);
}

// Sound switched off and on from two threads at once while the "AudioDecode" thread hands sound
// to the host: never two decoders on the audio queue, also when a sound notice stops sound and
// starts it again; and Uninit from inside a sound notice returns while another thread mutes.
TEST_F(SessionE2E, SoundToggledFromTwoThreadsAndFromInsideItsNotices) {
  if (!CodecDecodesOpus()) GTEST_SKIP() << "the codec library cannot decode Opus here";
  out_.audioMuted = 0;
  out_.playAudio = 0;  // PCM to the host
  enum Mode { kNothing, kRestart, kUninit, kDone };
  std::atomic<int> mode{kNothing};
  std::atomic<int> restarts{0};
  std::atomic<bool> uninitReturned{false};
  host_->onAudio = [&] {
    int m = mode.load();
    if (m == kRestart) {
      // Stops this very run (it is detached and ends after the notice) and starts the next.
      session_->SendPlayControl(true, false);
      session_->SendPlayControl(true, true);
      restarts.fetch_add(1);
    } else if (m == kUninit && mode.compare_exchange_strong(m, kDone)) {
      session_->Uninit();
      uninitReturned = true;
    }
  };
  ASSERT_TRUE(Play());
  ASSERT_TRUE(WaitFor([&] { return host_->AudioNotices() >= 5; })) << "sound from the node";

  mode = kRestart;
  ASSERT_TRUE(WaitFor([&] { return restarts.load() >= 5; }));
  mode = kNothing;
  const int64_t afterRestarts = host_->AudioNotices();
  ASSERT_TRUE(WaitFor([&] { return host_->AudioNotices() >= afterRestarts + 20; })) << "sound goes on";

  std::atomic<bool> stopToggling{false};
  auto toggle = [&](bool on) {
    while (!stopToggling.load()) {
      session_->SendPlayControl(true, on);
      on = !on;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  };
  std::thread a(toggle, false), b(toggle, true);
  const int64_t beforeToggling = host_->AudioNotices();
  const bool heard = WaitFor([&] { return host_->AudioNotices() >= beforeToggling + 10; });
  mode = kUninit;  // the next sound notice lets the session go while the threads go on toggling
  const bool returned = WaitFor([&] { return uninitReturned.load(); }, std::chrono::seconds(30));
  stopToggling = true;
  a.join();
  b.join();
  EXPECT_TRUE(heard) << "sound while two threads toggle it";
  ASSERT_TRUE(returned);
  EXPECT_EQ(host_->AudioMaxInFlight(), 1) << "one audio decoder at a time";
  EXPECT_EQ(session_->SendPlayControl(true, true), -1) << "the session is idle again";
}

// A later play answer is believed over an earlier one, and the stream over both: sound that it
// names at another rate and channel count reaches the host at that rate (a decoder of its own),
// and a picture size that the stream does not have is corrected at the next key frame.
TEST_F(SessionE2E, ALaterPlayAnswerIsFollowedAndTheStreamCorrectsItsSize) {
  if (!CodecDecodesOpus()) GTEST_SKIP() << "the codec library cannot decode Opus here";
  out_.audioMuted = 0;
  out_.playAudio = 0;  // PCM to the host
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->StartOut(), 0);
  ASSERT_TRUE(WaitFor([&] { return host_->AudioFormat() == std::make_pair(48000, 2); })) << "sound from the node";
  ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= 1; }));
  const int sizeNotices = host_->VideoSizeNotices();

  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  ASSERT_TRUE(feed);
  feed->OnPlayNotic(0, "", 264, 2000, 30, 640, 360, 1, 16000, 1);
  EXPECT_TRUE(WaitFor([&] { return host_->AudioFormat() == std::make_pair(16000, 1); }))
      << "the host was told 16000 Hz x 1 and gets " << host_->AudioFormat().first << " Hz x "
      << host_->AudioFormat().second;
  int w = 0, h = 0, r = 0;
  EXPECT_TRUE(WaitFor([&] {
    session_->GetScreenInfo(&w, &h, &r);
    return w == 720 && h == 1280;
  })) << "the record keeps the answer's " << w << " x " << h;
  EXPECT_EQ(host_->VideoSizeNotices(), sizeNotices + 1) << "the host hears of the stream's own size once";
  const size_t before = host_->FrameCount();
  ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= before + 3; })) << "pictures go on";
  EXPECT_EQ(host_->Frames().back().width, 720);
}

// A play answer that names another video format at the same picture size gets a decoder of that
// format at its first key frame: the stream's pictures go on, and their numbers with them.
TEST_F(SessionE2E, APlayAnswerWithAnotherVideoFormatAtTheSameSizeGetsItsDecoder) {
  std::string error;
  const auto h264 = sim::EncodeStreamVideo(264, 720, 1280, 30, 2000, 60, sim::kStreamVideoFrames, &error);
  const auto h265 = sim::EncodeStreamVideo(265, 720, 1280, 30, 2000, 60, sim::kStreamVideoFrames, &error);
  if (h264.empty() || h265.empty()) GTEST_SKIP() << "no stream encoder here: " << error;
  // Not started: the node sends nothing, the answers and frames come from here.
  ASSERT_EQ(Init(), 0);
  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  ASSERT_TRUE(feed);
  for (const int format : {264, 265, 264}) {
    SCOPED_TRACE(format);
    feed->OnPlayNotic(0, "", format, 2000, 30, 720, 1280, 1, 48000, 2);
    if (format == 264 && host_->FrameCount() == 0) ASSERT_EQ(session_->StartOut(), 0);
    const auto& frames = format == 264 ? h264 : h265;
    ASSERT_TRUE(frames[0].keyFrame);
    const size_t before = host_->FrameCount();
    // Fewer frames than the queue holds (one second), each fed once the one before is decoded
    // or has failed to decode.
    for (int i = 0; i < 12; ++i) {
      const size_t at = host_->FrameCount();
      feed->OnVideoNotic(0, 0, frames[i].data.data(), static_cast<int32_t>(frames[i].data.size()), frames[i].keyFrame,
                         720, 1280);
      WaitFor([&] { return host_->FrameCount() > at; }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() >= before + 10; }))
        << "pictures of the " << format << " stream: " << host_->FrameCount() - before;
    EXPECT_GE(host_->Frames().back().number, 0) << "a picture of the stream, not of a decoder guessing";
  }
}

// A run of corrupted pictures asks for a key frame once it has lasted a second, measured on the
// steady clock: the wall clock set back an hour in the middle of the run holds nothing back.
TEST_F(SessionE2E, CorruptedPicturesAskForAKeyFrameWhateverTheWallClockDoes) {
  std::string error;
  const auto stream = sim::EncodeStreamVideo(264, 720, 1280, 30, 2000, 60, sim::kStreamVideoFrames, &error);
  if (stream.empty()) GTEST_SKIP() << "no stream encoder here: " << error;
  // Every picture after the key frame loses the last third of its slice: the decoder conceals the
  // rest and flags the picture.
  std::vector<std::string> frames{stream[0].data};
  for (int i = 1; i < 60; ++i) frames.push_back(stream[i].data.substr(0, stream[i].data.size() * 2 / 3));
  {
    auto dec = codec_interface::ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_H264DEC);
    codec_interface::CodecParam p;
    std::memset(&p, 0, sizeof(p));
    p.video.ePixelFormat = codec_interface::PIX_FMT_YUV420P;
    ASSERT_EQ(dec->Init(codec_interface::AV_CODEC_TYPE_H264DEC, &p), 0);
    int flagged = 0;
    for (int i = 0; i < 5; ++i) {
      codec_interface::CVideoDecodeOutParam out(0);
      if (dec->Decode(reinterpret_cast<const uint8_t*>(frames[i].data()), static_cast<int>(frames[i].size()), &out) > 0)
        flagged += out.decodeError;
    }
    ASSERT_EQ(flagged, 4) << "the cut pictures come out flagged";
  }
  ASSERT_EQ(Init(), 0);
  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  ASSERT_TRUE(feed);
  feed->OnPlayNotic(0, "", 264, 2000, 30, 720, 1280, 1, 48000, 2);  // threshold: 15 pictures
  ASSERT_EQ(session_->StartOut(), 0);
  base::IBaseLogInterface::GetLogInstance(nullptr)->Flush();
  const std::string logBefore = AllLogs(sim_->dir);
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t at = host_->FrameCount();
    feed->OnVideoNotic(0, 0, frames[i].data(), static_cast<int32_t>(frames[i].size()), i == 0, 720, 1280);
    ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() > at; })) << "picture " << i;
    if (i == 1) g_wallClockOffsetNs.store(-int64_t{3600} * 1000000000);  // the run has begun
    // Pictures at about 30 a second, so the run lasts its second well before the stream ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  g_wallClockOffsetNs.store(0);
  ASSERT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  base::IBaseLogInterface::GetLogInstance(nullptr)->Flush();
  EXPECT_GE(CountSince(logBefore, AllLogs(sim_->dir), "decode error frames reach"), 1u)
      << "no key frame asked for after " << frames.size() - 1 << " corrupted pictures";
}

// The output rate of the play-quality sample is measured on the steady clock: the wall clock set
// back an hour just after sampling began does not hold it at 0.
TEST_F(SessionE2E, PlayQualityOutputRateWhateverTheWallClockDoes) {
  std::string error;
  const auto stream = sim::EncodeStreamVideo(264, 720, 1280, 30, 2000, 60, sim::kStreamVideoFrames, &error);
  if (stream.empty()) GTEST_SKIP() << "no stream encoder here: " << error;
  ASSERT_EQ(Init(), 0);
  auto feed = std::dynamic_pointer_cast<phone_data::IPhoneDataNotic>(session_);
  auto qos = std::dynamic_pointer_cast<phone_data::IZRPlayQosReportConfigNotic>(session_);
  ASSERT_TRUE(feed && qos);
  feed->OnPlayNotic(0, "", 264, 2000, 30, 720, 1280, 1, 48000, 2);
  ASSERT_EQ(session_->StartOut(), 0);
  qos->OnPlayQosReportSwitch(true);
  g_wallClockOffsetNs.store(-int64_t{3600} * 1000000000);
  stream_session::PlayQosSample sample;
  for (size_t i = 0; i < 60; ++i) {
    const size_t at = host_->FrameCount();
    feed->OnVideoNotic(0, 0, stream[i].data.data(), static_cast<int32_t>(stream[i].data.size()), stream[i].keyFrame,
                       720, 1280);
    ASSERT_TRUE(WaitFor([&] { return host_->FrameCount() > at; })) << "picture " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  ASSERT_EQ(qos->GetPlayQosData(&sample), 0);
  g_wallClockOffsetNs.store(0);
  qos->OnPlayQosReportSwitch(false);
  EXPECT_EQ(sample.renderedFrames, 60u);
  EXPECT_GT(sample.renderedFrameRate, 0.0) << "pictures out per second";
}

// The synthetic capture devices (chosen once, before the first listing).
struct Devices {
  unsigned cameras = 0, microphones = 0;
  capture::stCaptureDeviceInfo* cameraList = nullptr;
  capture::stCaptureDeviceInfo* micList = nullptr;
  Devices() {
    capture::UseSyntheticDevices(capture::DefaultSyntheticDevices());
    capture::ICacpInterface::GetCaptureDevices(capture::MEDIA_TYPE_VIDEO, cameras, &cameraList);
    capture::ICacpInterface::GetCaptureDevices(capture::MEDIA_TYPE_AUDIO, microphones, &micList);
  }
  // A capture object for the first format of the kind (and size or rate) asked for.
  std::shared_ptr<capture::ICacpInterface> Camera(int kind, int width) {
    for (unsigned i = 0; i < cameras; ++i) {
      for (uint64_t j = 0; j < cameraList[i].paramCount; ++j) {
        const auto& f = cameraList[i].params[j].video;
        if (f.captureType == kind && f.width == width) {
          auto c = capture::ICacpInterface::Create(capture::MEDIA_TYPE_VIDEO);
          if (c->Init(capture::MEDIA_TYPE_VIDEO, &cameraList[i], &f) == 0) return c;
        }
      }
    }
    return nullptr;
  }
  std::shared_ptr<capture::ICacpInterface> Microphone(int rate, int channels) {
    for (unsigned i = 0; i < microphones; ++i) {
      for (uint64_t j = 0; j < micList[i].paramCount; ++j) {
        auto f = micList[i].params[j].audio;
        if (f.samplesPerSec == rate && f.channels == channels) {
          f.samplesPerBuffer = rate / 50;
          auto c = capture::ICacpInterface::Create(capture::MEDIA_TYPE_AUDIO);
          if (c->Init(capture::MEDIA_TYPE_AUDIO, &micList[i], &f) == 0) return c;
        }
      }
    }
    return nullptr;
  }
};

// Whether the codec library opens what the uplink needs: an H.264 encoder that turns 1280 x 720
// YUY2 pictures with a filter, and an Opus encoder for 16-bit PCM.
bool CodecEncodesCamera() {
  auto enc = codec_interface::ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_H264ENC);
  codec_interface::CodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.video.ePixelFormat = codec_interface::PIX_FMT_YUYV422;
  p.video.srcWidth = 1280;
  p.video.srcHeight = 720;
  p.video.dstWidth = 720;
  p.video.dstHeight = 1280;
  p.video.bitRate = 800000;
  p.video.frameRate = 25;
  p.video.gopSize = 25;
  std::snprintf(p.video.filter, sizeof(p.video.filter), "transpose=3");
  p.video.filterOutWidth = 720;
  p.video.filterOutHeight = 1280;
  return enc->Init(codec_interface::AV_CODEC_TYPE_H264ENC, &p) == 0;
}

bool CodecEncodesOpus() {
  auto enc = codec_interface::ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_OPUSENC);
  codec_interface::CodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.audio.srcSampleRate = 48000;
  p.audio.dstSampleRate = 48000;
  p.audio.srcChannels = p.audio.dstChannels = 2;
  p.audio.bitsPerSample = 16;
  p.audio.bitRate = 64000;
  p.audio.eSrcSampleFormat = codec_interface::SAMPLE_FMT_S16;
  p.audio.eDstSampleFormat = codec_interface::SAMPLE_FMT_NONE;
  p.audio.frameDuration = 20;
  return enc->Init(codec_interface::AV_CODEC_TYPE_OPUSENC, &p) == 0;
}

Devices& TheDevices() {
  static Devices* d = new Devices;
  return *d;
}

TEST_F(SessionE2E, SyntheticCameraReachesTheNodeAsH264) {
  if (!CodecEncodesCamera()) GTEST_SKIP() << "the codec library cannot encode filtered camera pictures here";
  auto camera = TheDevices().Camera(1, 1280);  // YUY2 1280 x 720
  ASSERT_TRUE(camera);
  auto other = TheDevices().Camera(3, 640);  // a capture object the host did not hand in
  ASSERT_TRUE(other);
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->SetCameraCapture(nullptr, nullptr), -1);
  phone_session::ZrCameraParam enc;
  enc.bitRate = 800000;
  ASSERT_EQ(session_->SetCameraCapture(camera, &enc), 0);
  ASSERT_EQ(camera->Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(InputsOf(sim_->node, sim::kInCameraData).size(), 0u) << "pictures before the phone opens its camera";
  sim_->node.SendCameraRequest(1, true, 720, 1280);
  ASSERT_TRUE(WaitFor([&] { return host_->CameraNotices() >= 1; }));
  // Pictures from another capture object that reach the session are not taken.
  other->AddCaptureNotify(std::dynamic_pointer_cast<capture::ICaptureNotify>(session_));
  ASSERT_EQ(other->Start(), 0);
  auto& node = sim_->node;
  ASSERT_TRUE(node.WaitUntil([&] { return InputsOf(node, sim::kInCameraData).size() >= 10; },
                             std::chrono::seconds(15)));
  other->Stop();
  camera->Stop();
  auto params = InputsOf(node, sim::kInCameraParam);
  ASSERT_EQ(params.size(), 1u) << "one parameter message per camera run";
  EXPECT_EQ(params[0].videoFormat, 264);
  EXPECT_EQ(params[0].width, 720);
  EXPECT_EQ(params[0].height, 1280);
  ASSERT_GE(params[0].codecHeader.size(), 8u);
  EXPECT_EQ(params[0].codecHeader.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(params[0].codecHeader[4] & 0x1F, 7) << "an SPS";
  // The session takes pictures only from its own camera: the other one's pictures (640 x 480
  // NV12) would make the encoder fail or double the rate; every packet decodes as one stream.
  for (auto& in : InputsOf(node, sim::kInCameraData)) EXPECT_FALSE(in.data.empty());
  other->DelCaptureNotify(std::dynamic_pointer_cast<capture::ICaptureNotify>(session_));
  // The phone closes its camera: the session lets the capture object go.
  sim_->node.SendCameraRequest(1, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return host_->CameraNotices() >= 2; }));
  camera->UnInit();
  other->UnInit();
}

// The camera messages since the case began, one run per parameter message: the run's parameter
// sets and the packets that followed them.
struct CameraRun {
  sim::StreamInput param;
  std::vector<std::string> packets;
};
std::vector<CameraRun> CameraRuns(const sim::StreamNode& node) {
  std::vector<CameraRun> runs;
  const auto records = node.Received();
  for (size_t i = CaseStart(); i < records.size(); ++i) {
    if (records[i].type == sim::kInCameraParam) {
      runs.push_back({sim::DecodeStreamInput(records[i].type, records[i].body), {}});
    } else if (records[i].type == sim::kInCameraData && !runs.empty()) {
      runs.back().packets.push_back(sim::DecodeStreamInput(records[i].type, records[i].body).data);
    }
  }
  return runs;
}

// Pictures of width x height that a run's packets decode into, as the phone would decode them.
int DecodedPictures(const CameraRun& run, int width, int height) {
  auto dec = codec_interface::ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_H264DEC);
  codec_interface::CodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.video.ePixelFormat = codec_interface::PIX_FMT_YUV420P;
  if (dec->Init(codec_interface::AV_CODEC_TYPE_H264DEC, &p) != 0) return -1;
  int pictures = 0;
  for (const auto& packet : run.packets) {
    codec_interface::CVideoDecodeOutParam out(0);
    if (dec->Decode(reinterpret_cast<const uint8_t*>(packet.data()), static_cast<int>(packet.size()), &out) > 0 &&
        out.width == width && out.height == height && out.decodeError == 0) {
      pictures += out.count;
    }
  }
  return pictures;
}

// A second camera handed in while the phone's camera runs gets an encoder of its own for its
// pictures (another size and format here), announced by a parameter message of its own; the
// phone's request stays.
TEST_F(SessionE2E, ASecondCameraGetsAnEncoderOfItsOwn) {
  if (!CodecEncodesCamera()) GTEST_SKIP() << "the codec library cannot encode filtered camera pictures here";
  auto first = TheDevices().Camera(1, 1280);  // YUY2 1280 x 720
  auto second = TheDevices().Camera(3, 640);  // NV12 640 x 480
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(Play());
  sim_->node.SendCameraRequest(1, true, 720, 1280);
  ASSERT_TRUE(WaitFor([&] { return host_->CameraNotices() >= 1; }));
  auto& node = sim_->node;
  ASSERT_EQ(session_->SetCameraCapture(first, nullptr), 0);
  ASSERT_EQ(first->Start(), 0);
  ASSERT_TRUE(node.WaitUntil(
      [&] {
        auto runs = CameraRuns(node);
        return runs.size() == 1 && runs[0].packets.size() >= 5;
      },
      std::chrono::seconds(15)));
  ASSERT_EQ(session_->SetCameraCapture(second, nullptr), 0);
  first->Stop();
  ASSERT_EQ(second->Start(), 0);
  const bool flowing = node.WaitUntil(
      [&] {
        auto runs = CameraRuns(node);
        return runs.size() == 2 && runs[1].packets.size() >= 10;
      },
      std::chrono::seconds(15));
  second->Stop();
  const auto runs = CameraRuns(node);
  ASSERT_TRUE(flowing) << "camera runs " << runs.size() << ", packets of the last "
                       << (runs.empty() ? 0 : runs.back().packets.size());
  for (const auto& run : runs) {
    EXPECT_EQ(run.param.width, 720);
    EXPECT_EQ(run.param.height, 1280);
  }
  EXPECT_GE(DecodedPictures(runs[1], 720, 1280), 5) << "the second camera's packets are a stream of their own";
  sim_->node.SendCameraRequest(1, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return host_->CameraNotices() >= 2; }));
  first->UnInit();
  second->UnInit();
}

// A camera size no encoder should be made for is refused with an error when the phone asks for
// it: nothing is encoded or sent until it asks again for a size that can be.
TEST_F(SessionE2E, AnAbsurdCameraSizeIsRefused) {
  if (!CodecEncodesCamera()) GTEST_SKIP() << "the codec library cannot encode filtered camera pictures here";
  auto camera = TheDevices().Camera(1, 1280);
  ASSERT_TRUE(camera);
  ASSERT_TRUE(Play());
  base::IBaseLogInterface::GetLogInstance(nullptr)->Flush();
  const std::string logBefore = AllLogs(sim_->dir);
  ASSERT_EQ(session_->SetCameraCapture(camera, nullptr), 0);
  ASSERT_EQ(camera->Start(), 0);
  auto& node = sim_->node;
  struct Case {
    int width, height;
  };
  int notices = 0;
  // The sizes travel as 16 bits: up to 65535 on a side.
  for (const Case c : {Case{60000, 2}, Case{65535, 65535}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    sim_->node.SendCameraRequest(1, true, c.width, c.height);
    ASSERT_TRUE(WaitFor([&] { return host_->CameraNotices() >= notices + 1; }));
    ++notices;
    // Pictures come every 33 ms; ten of them would have made the encoder by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(330));
    EXPECT_TRUE(InputsOf(node, sim::kInCameraParam).empty());
    EXPECT_TRUE(InputsOf(node, sim::kInCameraData).empty());
  }
  base::IBaseLogInterface::GetLogInstance(nullptr)->Flush();
  const std::string log = AllLogs(sim_->dir);
  EXPECT_EQ(CountSince(logBefore, log, "[PHONE_SESSION]camera size [60000*2] refused"), 1u);
  EXPECT_EQ(CountSince(logBefore, log, "[PHONE_SESSION]camera size [65535*65535] refused"), 1u);
  EXPECT_EQ(CountSince(logBefore, log, "Init cpature video encodec"), 0u) << "no encoder tried for a refused size";
  // Asked again for a size that can be encoded (the phone closes and opens its camera), the
  // camera is seen again.
  sim_->node.SendCameraRequest(1, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return host_->CameraNotices() >= notices + 1; }));
  ASSERT_EQ(session_->SetCameraCapture(camera, nullptr), 0);
  sim_->node.SendCameraRequest(1, true, 720, 1280);
  EXPECT_TRUE(node.WaitUntil([&] { return InputsOf(node, sim::kInCameraData).size() >= 5; }, std::chrono::seconds(15)));
  camera->Stop();
  camera->UnInit();
}

TEST_F(SessionE2E, SyntheticMicrophoneReachesTheNodeAsOpus) {
  if (!CodecEncodesOpus()) GTEST_SKIP() << "the codec library cannot encode Opus here";
  auto mic = TheDevices().Microphone(48000, 2);
  ASSERT_TRUE(mic);
  ASSERT_TRUE(Play());
  sim_->node.SendMicRequest(true, 0);
  ASSERT_TRUE(WaitFor([&] { return !host_->MicNotices().empty(); }));
  EXPECT_EQ(host_->MicNotices()[0], std::make_pair(true, 48000)) << "0 asks for 48000";
  ASSERT_EQ(session_->SetMicCapture(mic), 0);
  ASSERT_EQ(mic->Start(), 0);
  auto& node = sim_->node;
  ASSERT_TRUE(node.WaitUntil([&] { return InputsOf(node, sim::kInMicData).size() >= 20; }, std::chrono::seconds(15)));
  auto params = InputsOf(node, sim::kInMicParam);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].audioFormat, 1);
  EXPECT_EQ(params[0].sampleRate, 48000);
  EXPECT_EQ(params[0].channels, 2);
  for (auto& in : InputsOf(node, sim::kInMicData)) {
    EXPECT_GT(in.data.size(), 0u);
    EXPECT_LT(in.data.size(), 3840u) << "Opus packets, not 20 ms of raw PCM";
  }
  sim_->node.SendMicRequest(false, 0);
  ASSERT_TRUE(WaitFor([&] { return host_->MicNotices().size() >= 2; }));
  EXPECT_EQ(host_->MicNotices()[1], std::make_pair(false, 0));
  mic->Stop();
  mic->UnInit();
}

// The microphone's parameter message refused (the stream is not there yet) keeps its sound back
// only until the capture starts again: the next capture run sends the message and its sound,
// whether the capture ran while the message was refused or starts only after it.
TEST_F(SessionE2E, RefusedMicrophoneParametersAreSentAgainAtTheNextCaptureStart) {
  if (!CodecEncodesOpus()) GTEST_SKIP() << "the codec library cannot encode Opus here";
  for (const bool capturingMeanwhile : {true, false}) {
    SCOPED_TRACE(capturingMeanwhile ? "capturing while refused" : "capture started after");
    CaseStart() = sim_->node.Received().size();
    host_ = std::make_shared<HostRecorder>();
    auto mic = TheDevices().Microphone(16000, 1);
    ASSERT_TRUE(mic);
    ASSERT_EQ(Init(), 0);
    // Not started: the stream is not there, so the parameter message is refused.
    ASSERT_EQ(session_->SetMicCapture(mic), 0);
    if (capturingMeanwhile) {
      ASSERT_EQ(mic->Start(), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(session_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return !host_->Plays().empty(); }, std::chrono::seconds(30)));
    auto& node = sim_->node;
    if (capturingMeanwhile) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(InputsOf(node, sim::kInMicData).size(), 0u) << "no sound without its parameter message";
      ASSERT_EQ(mic->Stop(), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    ASSERT_EQ(mic->Start(), 0);
    EXPECT_TRUE(node.WaitUntil([&] { return InputsOf(node, sim::kInMicData).size() >= 5; }, std::chrono::seconds(10)));
    auto params = InputsOf(node, sim::kInMicParam);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].channels, 1);
    mic->Stop();
    mic->UnInit();
    session_->Uninit();
  }
}

}  // namespace

// Camera and microphone are taken only by an initialised session: one handed to a session before
// Init or after Uninit is refused, never registered, and starts no microphone thread that would
// hold the idle session for good.
TEST_F(SessionE2E, CameraAndMicrophoneOfAnIdleSessionAreRefused) {
  for (const char* when : {"before Init", "after Uninit"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "after Uninit") {
      ASSERT_EQ(Init(), 0);
      session_->Uninit();
    }
    auto mic = std::make_shared<FakeMicrophone>();
    auto camera = std::make_shared<FakeMicrophone>();
    EXPECT_EQ(session_->SetMicCapture(mic), -1);
    EXPECT_EQ(session_->SetCameraCapture(camera, nullptr), -1);
    EXPECT_FALSE(mic->registered.load());
    EXPECT_FALSE(camera->registered.load());
    EXPECT_EQ(ThreadsNamed("DealCaptureAudi"), 0);
  }
  // Initialised again, the session takes them.
  ASSERT_EQ(Init(), 0);
  auto mic = std::make_shared<FakeMicrophone>();
  EXPECT_EQ(session_->SetMicCapture(mic), 0);
  EXPECT_TRUE(mic->registered.load());
  session_->Uninit();
  EXPECT_TRUE(mic->removed.load());
}

// A microphone set while Uninit runs (here: while Uninit waits for the decode thread, which is in
// a picture notice) starts no microphone thread after Uninit stopped the last one.
TEST_F(SessionE2E, AMicrophoneSetDuringUninitStartsNoThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, held = false;
  host_->onFrame = [&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!hold) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
  };
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    cv.notify_all();
  };
  ASSERT_TRUE(Play());
  ASSERT_EQ(session_->StartOut(), 0);
  auto first = std::make_shared<FakeMicrophone>();
  ASSERT_EQ(session_->SetMicCapture(first), 0);
  {
    std::unique_lock<std::mutex> lock(mu);
    hold = true;
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return held; }));
  }
  std::thread stopper([&] { session_->Uninit(); });
  // Uninit has let go of the first microphone; it now waits for the decode thread.
  const bool passed = WaitFor([&] { return first->removed.load(); });
  const int set = passed ? session_->SetMicCapture(std::make_shared<FakeMicrophone>()) : -2;
  release();
  stopper.join();
  ASSERT_TRUE(passed);
  EXPECT_EQ(set, -1) << "the stopping session took the microphone";
  EXPECT_EQ(ThreadsNamed("DealCaptureAudi"), 0) << "a microphone thread outlives Uninit";
}

// A camera set while Uninit runs is not kept: neither one set once Uninit has let go of the last
// camera, nor one whose registration Uninit overtakes. Either would keep the session registered
// with the host's camera, which the session would then hold for good.
TEST_F(SessionE2E, ACameraSetDuringUninitIsNotKept) {
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, held = false;
  // While Uninit waits for the decode thread (in a picture notice).
  {
    host_->onFrame = [&] {
      std::unique_lock<std::mutex> lock(mu);
      if (!hold) return;
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
    };
    ASSERT_TRUE(Play());
    ASSERT_EQ(session_->StartOut(), 0);
    auto first = std::make_shared<FakeMicrophone>();
    ASSERT_EQ(session_->SetCameraCapture(first, nullptr), 0);
    {
      std::unique_lock<std::mutex> lock(mu);
      hold = true;
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return held; }));
    }
    std::thread stopper([&] { session_->Uninit(); });
    const bool passed = WaitFor([&] { return first->removed.load(); });
    auto second = std::make_shared<FakeMicrophone>();
    const int set = passed ? session_->SetCameraCapture(second, nullptr) : -2;
    {
      std::lock_guard<std::mutex> lock(mu);
      hold = false;
      cv.notify_all();
    }
    stopper.join();
    ASSERT_TRUE(passed);
    EXPECT_EQ(set, -1);
    EXPECT_FALSE(second->registered.load()) << "the stopped session stays registered with the camera";
  }
  // Uninit between the camera's taking and its registration.
  {
    ASSERT_EQ(Init(), 0);
    auto camera = std::make_shared<FakeMicrophone>();
    camera->onAdd = [&] { session_->Uninit(); };
    session_->SetCameraCapture(camera, nullptr);
    EXPECT_FALSE(camera->registered.load()) << "the stopped session stays registered with the camera";
  }
}
