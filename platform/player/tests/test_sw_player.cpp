// The single-phone player against the sim's stream node on loopback: the phone's numbered
// pictures read back from the display's frame buffer, input carried to the node, the data
// source's notices.
#include <gtest/gtest.h>

#include <swplay/sw_manage.h>
#include <swplay/sw_player.h>

#include <sim/stream_frame_mark.h>
#include <sim/stream_input.h>
#include <sim/refusing_port.h>
#include <sim/stream_node.h>
#include <sim/test_ca.h>

#include <base/process_util.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Freed memory is filled, so that a library the sanitizer does not see into (FFmpeg) trips over a
// stale pointer it is handed instead of finding the old contents still in place.
extern "C" const char* __asan_default_options() { return "max_free_fill_size=4096:free_fill_byte=190"; }

namespace {

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Reads the frame number of every picture it is given, as a view would paint it.
class NumberReadingDisplay : public VideoDisplayWinBase {
public:
  void onRenderer() override {
    uint8_t* pixels = nullptr;
    int w = 0;
    int h = 0;
    if (!lockFrameBuffer(&pixels, &w, &h)) return;
    sim::BgraImage image{pixels, w, h, w * 4};
    const int number = sim::ReadFrameMark(image, 0, 0, w, h, 720, 1280);
    unlockFrameBuffer();
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.push_back(number);
    sizes_.emplace_back(w, h);
  }
  std::vector<int> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  std::pair<int, int> lastSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_.empty() ? std::make_pair(0, 0) : sizes_.back();
  }

private:
  std::mutex mutex_;
  std::vector<int> numbers_;
  std::vector<std::pair<int, int>> sizes_;
};

class RecordingListener : public SWDataSourceListener {
public:
  void onConnected() override { add("connected"); }
  void onReconnected() override { add("reconnected"); }
  void onDisconnected(int code) override { add("disconnected:" + std::to_string(code)); }
  void onConnectFailed(int code) override { add("failed:" + std::to_string(code)); }
  void onScreenRotation(int r) override { add("rotation:" + std::to_string(r)); }
  void onPlayInfo(const char* json) override { add(std::string("info:") + json); }
  void onControlVideo() override { add("video"); }
  void onCopyFromRemote(const char* json) override { add(std::string("copy:") + json); }

  bool has(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : events_) {
      if (e.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  std::string first(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : events_) {
      if (e.rfind(prefix, 0) == 0) return e;
    }
    return {};
  }

private:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The phone window's side of a touch: the display hands it to the session, which sends it.
class ForwardingTouch : public SWTouchEvent {
public:
  explicit ForwardingTouch(SWDataSource* s) : source_(s) {}
  void OnTouchEvent(int action, int count, int* x, int* y, float* p) override {
    source_->sendTouchEvent(action, count, x, y, p);
  }

private:
  SWDataSource* source_;
};

// Calls fn(task folder, thread id, name) for each thread of this process; false when the list
// cannot be read.
template <typename Fn>
bool forEachThread(Fn fn) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    fn(task, std::stoi(e->d_name), name);
  }
  closedir(dir);
  return true;
}

// Threads of this process whose name starts with prefix.
int countThreads(const std::string& prefix) {
  int n = 0;
  if (!forEachThread([&](const std::string&, int, const std::string& name) {
        if (name.rfind(prefix, 0) == 0) ++n;
      }))
    return -1;
  return n;
}

// Voluntary context switches of this process's threads whose name starts with prefix: each one
// is a sleep that a wake-up ended.
uint64_t wakeUps(const std::string& prefix) {
  uint64_t n = 0;
  forEachThread([&](const std::string& task, int, const std::string& name) {
    if (name.rfind(prefix, 0) != 0) return;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoull(line.substr(24));
    }
  });
  return n;
}

struct PlayerFixture : ::testing::Test {
  // The player reaches its node over wss:// and checks it against the process CA.
  PlayerFixture() : node(true) { base::SetProcessCaFile(sim::TestCa::Shared()->CaFile()); }
  sim::StreamNode node;
  NumberReadingDisplay display;
  RecordingListener listener;
  SWPlayer player;
  std::shared_ptr<SWDataSourceWebrtc> source;

  void SetUp() override { ASSERT_TRUE(node.Start()) << node.LastError(); }
  void TearDown() override {
    if (source) source->stop();
    player.stop();
  }

  void play(bool reconnect = false) {
    player.setDisplay(&display);
    source = std::make_shared<SWDataSourceWebrtc>(player.getId(), &listener);
    source->setLoginParams("127.0.0.1", static_cast<uint16_t>(node.WsPort()), 7, "session-1", "phone-1", 0);
    source->setPlayParams("", -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 2, 0);
    source->setVideoLevel(1, 0, 720, 1280, 0, 2048, 30);
    source->setBusinessType(0);
    source->setReconnectable(reconnect);
    player.setDataSource(source);
    ASSERT_EQ(player.start(), 0);
  }

  std::vector<sim::StreamInput> inputs(uint32_t type) {
    std::vector<sim::StreamInput> out;
    for (auto& in : node.Inputs()) {
      if (in.type == type) out.push_back(in);
    }
    return out;
  }
};

}  // namespace

TEST_F(PlayerFixture, PlaysNumberedPicturesIntoTheFrameBuffer) {
  ASSERT_EQ(display.setDstFormat(-1, 360, 640, 0), 0);
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  ASSERT_TRUE(waitFor([&] { return display.numbers().size() >= 20; })) << display.numbers().size();
  EXPECT_EQ(display.lastSize(), std::make_pair(360, 640));
  // Every picture carries its number, and they follow each other as the node sent them.
  auto numbers = display.numbers();
  int increasing = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_GE(numbers[i], 0) << "picture " << i;
    if (i > 0 && numbers[i] == (numbers[i - 1] + 1) % sim::kStreamVideoFrames) increasing++;
  }
  EXPECT_GE(increasing, static_cast<int>(numbers.size()) - 3);
  VideoLevel level;
  ASSERT_EQ(source->getVideoLevelResult(&level), 0);
  EXPECT_EQ(level.width, 720);
  EXPECT_EQ(level.height, 1280);
  EXPECT_TRUE(listener.has("video"));
  EXPECT_GE(player.framesDecoded(), 20u);
}

// Start and stop while pictures flow, again and again: the decoder's own frames handed out with a
// picture are released while that decoder lives (released after its Uninit, FFmpeg wrote into freed
// memory when the decode thread ended, and a Release build aborted in the heap checks).
TEST_F(PlayerFixture, StartAndStopWhilePicturesFlowManyTimes) {
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    const size_t before = display.numbers().size();
    if (source) source->stop();
    play();
    ASSERT_TRUE(waitFor([&] { return display.numbers().size() >= before + 3; }));
    // A stop straight after a picture, and one with pictures still queued for the decoder.
    if (cycle % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(10 * cycle));
    player.stop();
    const uint64_t decoded = player.framesDecoded();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.framesDecoded(), decoded) << "a stopped player went on decoding";
  }
  for (int n : display.numbers()) EXPECT_GE(n, 0);
}

TEST_F(PlayerFixture, CarriesKeysTouchesTextAndClipboard) {
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  const int a = Keyboard::GetInstance()->getKeyCode('A');
  EXPECT_EQ(a, 29);
  EXPECT_EQ(Keyboard::GetInstance()->getKeyCode(0x0D), 66);
  EXPECT_EQ(Keyboard::GetInstance()->getKeyCode(0xFF), 0);
  ASSERT_EQ(source->sendKeyEvent(3, a), 0);

  // The display the player draws into hands its touches to the player's data source.
  int xs[2] = {100, 300};
  int ys[2] = {200, 400};
  float ps[2] = {0, 0};
  display.OnTouchEvent(0, 2, xs, ys, ps);
  ASSERT_EQ(source->sendInputString("héllo", static_cast<int>(std::strlen("héllo"))), 0);
  ASSERT_EQ(source->copyToRemote("clip", 4, true), 0);
  ASSERT_EQ(source->sendInputAccelerometer(1, 2, 3), 0);

  ASSERT_TRUE(waitFor([&] {
    return inputs(sim::kInKey).size() == 2 && inputs(sim::kInTouch).size() == 1 &&
           inputs(sim::kInString).size() == 1 && inputs(sim::kInCopy).size() == 1 &&
           inputs(sim::kInSensor).size() == 1;
  }));
  auto keys = inputs(sim::kInKey);
  EXPECT_EQ(keys[0].keyCode, 29);
  EXPECT_TRUE(keys[0].down);
  EXPECT_FALSE(keys[1].down);
  auto t = inputs(sim::kInTouch)[0];
  EXPECT_EQ(t.action, 0);
  EXPECT_EQ(t.points, (std::vector<std::pair<int, int>>{{100, 200}, {300, 400}}));
  EXPECT_EQ(inputs(sim::kInString)[0].text, "héllo");
  EXPECT_EQ(inputs(sim::kInCopy)[0].text, "clip");

  // From the phone: its clipboard, the delay probe.
  node.SendCloudEvent(4001);
  ASSERT_TRUE(waitFor([&] { return listener.has("copy:"); }));
  EXPECT_NE(listener.first("copy:").find("\"opType\":\"clipboardChanged\""), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return listener.has("info:{\"delayTime\":"); }, 5s));
}

// Touches follow the rendering: the display the player draws into hands them to the phone, the
// display it left hands them nowhere, a handler of the host's own is left alone, and a player that
// is gone is never called.
TEST_F(PlayerFixture, TouchesGoThroughTheDisplayThePlayerDrawsInto) {
  NumberReadingDisplay other;
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  int x[1] = {10}, y[1] = {20};
  float p[1] = {0};
  display.OnTouchEvent(0, 1, x, y, p);
  ASSERT_TRUE(waitFor([&] { return inputs(sim::kInTouch).size() == 1; }));
  player.changeDisplay(&other);
  EXPECT_EQ(display.touchEvent(), nullptr);
  display.OnTouchEvent(2, 1, x, y, p);
  x[0] = 30;
  other.OnTouchEvent(1, 1, x, y, p);
  ASSERT_TRUE(waitFor([&] { return inputs(sim::kInTouch).size() == 2; }));
  std::this_thread::sleep_for(200ms);
  auto touches = inputs(sim::kInTouch);
  ASSERT_EQ(touches.size(), 2u) << "the display the player left sends nothing";
  EXPECT_EQ(touches[1].action, 1);
  EXPECT_EQ(touches[1].points[0].first, 30);
  // A handler the host gave the display stays when rendering moves away.
  ForwardingTouch own(source.get());
  display.setTouchEvent(&own);
  player.changeDisplay(&display);
  player.changeDisplay(&other);
  EXPECT_EQ(display.touchEvent(), nullptr) << "the player took the display over, then left it";
  display.setTouchEvent(&own);
  player.changeDisplay(nullptr);
  EXPECT_EQ(display.touchEvent(), &own);
  EXPECT_EQ(other.touchEvent(), nullptr);
  display.setTouchEvent(nullptr);
  {
    SWPlayer gone;
    gone.setDisplay(&other);
    EXPECT_NE(other.touchEvent(), nullptr);
  }
  EXPECT_EQ(other.touchEvent(), nullptr) << "a destroyed player leaves no handler behind";
}

TEST_F(PlayerFixture, RefusalAndLostLinkReachTheListener) {
  sim::StreamNodeBehavior b = node.Behavior();
  b.authCode = 60309009;
  node.SetBehavior(b);
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("failed:"); }));
  EXPECT_EQ(listener.first("failed:"), "failed:60309009");
  EXPECT_FALSE(listener.has("connected"));
  EXPECT_EQ(source->sendKeyEvent(1, 29), -1);  // nothing playing

  // A fresh start that plays, then the link drops.
  source->stop();
  b.authCode = 0;
  node.SetBehavior(b);
  source = std::make_shared<SWDataSourceWebrtc>(player.getId(), &listener);
  source->setLoginParams("127.0.0.1", static_cast<uint16_t>(node.WsPort()), 7, "session-1", "phone-1", 0);
  player.setDataSource(source);
  ASSERT_EQ(player.start(), 0);
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  node.CloseAll(1001);
  ASSERT_TRUE(waitFor([&] { return listener.has("disconnected:"); }));
  EXPECT_EQ(listener.first("disconnected:"), "disconnected:" + std::to_string(0x30006));
}

// A node that refuses the link (nothing listens on its port): the start fails with the "connection
// failed" code, never with the lost-link code (whose text says the phone went idle).
TEST_F(PlayerFixture, ARefusedLinkFailsTheStartAsAConnectionFailure) {
  sim::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  player.setDisplay(&display);
  source = std::make_shared<SWDataSourceWebrtc>(player.getId(), &listener);
  source->setLoginParams("127.0.0.1", refusing.port(), 7, "session-1", "phone-1", 0);
  source->setReconnectable(false);
  player.setDataSource(source);
  ASSERT_EQ(player.start(), 0);
  ASSERT_TRUE(waitFor([&] { return listener.has("failed:"); }));
  EXPECT_EQ(listener.first("failed:"), "failed:" + std::to_string(0x30026));
  EXPECT_FALSE(listener.has("connected"));
  EXPECT_FALSE(listener.has("disconnected:"));
  source->stop();
  player.stop();
}

// A lost link's notice lets go of the source it came from, as a phone's session does when it
// starts a fresh player: the source's last hold goes on the source's own event thread, which then
// ends without touching what went with it.
TEST_F(PlayerFixture, ALostLinkNoticeMayLetGoOfItsSource) {
  struct LettingGo : RecordingListener {
    std::function<void()> onLost;
    void onDisconnected(int code) override {
      RecordingListener::onDisconnected(code);
      if (onLost) onLost();
    }
  } lettingGo;
  std::atomic<bool> letGo{false};
  player.setDisplay(&display);
  source = std::make_shared<SWDataSourceWebrtc>(player.getId(), &lettingGo);
  source->setLoginParams("127.0.0.1", static_cast<uint16_t>(node.WsPort()), 7, "session-1", "phone-1", 0);
  player.setDataSource(source);
  ASSERT_EQ(player.start(), 0);
  ASSERT_TRUE(waitFor([&] { return lettingGo.has("connected"); }));
  const int threads = countThreads("SWPlayEvents");
  lettingGo.onLost = [&] {
    std::shared_ptr<SWDataSourceWebrtc> last = std::move(source);
    player.setDataSource(nullptr);
    last.reset();
    letGo = true;
  };
  node.CloseAll(1001);
  ASSERT_TRUE(waitFor([&] { return letGo.load(); }));
  EXPECT_TRUE(waitFor([&] { return countThreads("SWPlayEvents") == threads - 1; }))
      << "the source's event thread did not end: " << countThreads("SWPlayEvents") << " of " << threads;
}

// A notice queued on the source's event thread when its owner stops it (here the lost link's, held
// behind a connection notice the listener is still handling) is never delivered: the owner has let
// go of that session. The same source started again delivers its new session's notices after
// whatever was queued before, so the new session's connection shows the queue went through.
TEST_F(PlayerFixture, ANoticeQueuedBeforeTheStopIsNeverDeliveredAfterIt) {
  struct Holding : RecordingListener {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    void onConnected() override {
      RecordingListener::onConnected();
      std::unique_lock<std::mutex> lock(m);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
  } holding;
  const int threads = countThreads("SWPlayEvents");
  player.setDisplay(&display);
  source = std::make_shared<SWDataSourceWebrtc>(player.getId(), &holding);
  source->setLoginParams("127.0.0.1", static_cast<uint16_t>(node.WsPort()), 7, "session-1", "phone-1", 0);
  source->setReconnectable(false);
  player.setDataSource(source);
  ASSERT_EQ(player.start(), 0);
  {
    std::unique_lock<std::mutex> lock(holding.m);
    ASSERT_TRUE(holding.cv.wait_for(lock, 10s, [&] { return holding.inside; }));
  }
  // The link drops while the event thread is held: its notice waits in the queue.
  node.CloseAll(1001);
  ASSERT_TRUE(waitFor([&] { return source->sendKeyEvent(1, 29) == -1; })) << "the lost link was not seen";
  source->stop();
  player.stop();
  {
    std::lock_guard<std::mutex> lock(holding.m);
    holding.release = true;
  }
  holding.cv.notify_all();
  player.setDataSource(source);
  ASSERT_EQ(player.start(), 0);
  ASSERT_TRUE(waitFor([&] { return holding.has("reconnected") || holding.count("connected") > 1; }))
      << "the source's second session never connected";
  EXPECT_FALSE(holding.has("disconnected:")) << "the stopped session's lost link reached the owner";
  EXPECT_FALSE(holding.has("failed:"));
  // The listener goes with this case: the source, and its event thread with a notice it may still
  // be running, go first.
  source->stop();
  player.stop();
  player.setDataSource(nullptr);
  source.reset();
  EXPECT_TRUE(waitFor([&] { return countThreads("SWPlayEvents") == threads; }))
      << "the source's event thread did not end";
}

// Rendering moves between two displays 1,000 times while pictures flow; once it has moved for the
// last time, the display it left gets nothing more.
TEST_F(PlayerFixture, DisplaySwitchesWhilePicturesFlow) {
  NumberReadingDisplay other;
  play();
  ASSERT_TRUE(waitFor([&] { return display.numbers().size() >= 2; }));
  // A switch every millisecond or so, until the other display had pictures too (a slow machine
  // decodes fewer than 30 a second); the last one moves back to the first display.
  for (int i = 0; (i < 1000 || other.numbers().empty()) && i < 20000; ++i) {
    player.changeDisplay(i % 2 == 0 ? static_cast<VideoDisplay*>(&other) : &display);
    std::this_thread::sleep_for(1ms);
  }
  player.changeDisplay(&display);
  const size_t left = other.numbers().size();
  const size_t before = display.numbers().size();
  ASSERT_TRUE(waitFor([&] { return display.numbers().size() >= before + 10; }));
  EXPECT_EQ(other.numbers().size(), left);
  EXPECT_GT(left, 0u);
  for (int n : other.numbers()) EXPECT_GE(n, 0);
}

// Decoding runs as batch work (it never cuts the UI thread's turn short when it wakes) at the
// nice value of the thread that started the player, and still decodes every picture the node sends.
TEST_F(PlayerFixture, TheDecoderRunsAsBatchWork) {
  errno = 0;
  const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  play();
  ASSERT_TRUE(waitFor([&] { return display.numbers().size() >= 20; }));
  std::vector<int> nices, policies;
  std::vector<size_t> fieldCounts;
  ASSERT_TRUE(forEachThread([&](const std::string& task, int tid, const std::string& name) {
    if (name != "SWDecode") return;
    // Field 19 of stat is the nice value; the name (field 2) is in parentheses.
    std::ifstream statFile(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream after(stat.substr(stat.rfind(')') + 2));
    const std::vector<std::string> fields{std::istream_iterator<std::string>(after), {}};
    fieldCounts.push_back(fields.size());
    nices.push_back(fields.size() > 16 ? std::stoi(fields[16]) : 999);  // the first of these is field 3
    policies.push_back(sched_getscheduler(tid));
  }));
  for (size_t count : fieldCounts) ASSERT_GT(count, 16u);
  ASSERT_EQ(nices.size(), 1u);
  EXPECT_EQ(nices[0], mine);
  EXPECT_EQ(policies[0], SCHED_BATCH);
  const auto numbers = display.numbers();
  int increasing = 0;
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] == (numbers[i - 1] + 1) % sim::kStreamVideoFrames) increasing++;
  EXPECT_GE(increasing, static_cast<int>(numbers.size()) - 3) << "pictures were lost";
}

// A paused player (no picture, no sound) wakes for nothing but the delay probes: on the "WS"
// thread the node's DELAY with the answer to it and the session's own probe, which goes on each
// second while paused (the cloud hears it all along); nothing on the event thread (no play-info
// notice: nothing shows a paused phone's delay) nor on the decoder. Resumed, it plays and its
// delay is reported again.
TEST_F(PlayerFixture, APausedPlayerWakesOnlyForTheDelayProbes) {
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  ASSERT_TRUE(waitFor([&] { return player.framesDecoded() >= 5; }));
  ASSERT_EQ(source->screenCast(0), 0);
  // Pictures already on their way are decoded: wait until a whole second brings none.
  uint64_t frames = player.framesDecoded();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(1s);
    const uint64_t now = player.framesDecoded();
    if (now == frames) break;
    frames = now;
  }
  std::this_thread::sleep_for(200ms);  // the decoder goes back to its wait
  const uint64_t ws = wakeUps("WS"), events = wakeUps("SWPlayEvents"), decode = wakeUps("SWDecode");
  const size_t probes = node.Count(2009), answers = node.Count(2010), infos = listener.count("info:");
  constexpr int kSeconds = 6;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const double wsPerSecond = double(wakeUps("WS") - ws) / kSeconds;
  const double eventsPerSecond = double(wakeUps("SWPlayEvents") - events) / kSeconds;
  std::printf("paused: WS %.1f, events %.1f wake-ups a second; decoder %llu; probes %zu, answers %zu\n", wsPerSecond,
              eventsPerSecond, static_cast<unsigned long long>(wakeUps("SWDecode") - decode),
              node.Count(2009) - probes, node.Count(2010) - answers);
  EXPECT_EQ(player.framesDecoded(), frames) << "no picture while paused";
  EXPECT_EQ(wakeUps("SWDecode"), decode);
  EXPECT_GE(node.Count(2010) - answers, size_t(kSeconds - 1)) << "the node's probe is answered";
  EXPECT_GE(node.Count(2009) - probes, size_t(kSeconds - 1)) << "the session's own probe stopped while paused";
  EXPECT_LE(node.Count(2009) - probes, size_t(kSeconds + 1));
  // Each second: the node's DELAY (its answer leaves in the same turn of the loop), the session's
  // own probe and the node's answer to it.
  EXPECT_LE(wsPerSecond, 3.5);
  EXPECT_EQ(eventsPerSecond, 0);
  EXPECT_EQ(listener.count("info:"), infos) << "a play-info notice while paused";

  ASSERT_EQ(source->screenCast(1), 0);
  ASSERT_TRUE(waitFor([&] { return player.framesDecoded() >= frames + 5; }));
  ASSERT_TRUE(waitFor([&] { return listener.count("info:") > infos; }, 5s)) << "the delay is reported again";
  const size_t resumed = node.Count(2009);
  ASSERT_TRUE(waitFor([&] { return node.Count(2009) >= resumed + 2; }, 5s)) << "the probe timer runs on";
}

// A paused player whose link drops and comes back stays paused: the node (where every PLAY starts
// picture and sound) is told again, so the new link carries no pictures.
TEST_F(PlayerFixture, APausedPlayerStaysPausedAcrossAReconnect) {
  play(true);
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  ASSERT_TRUE(waitFor([&] { return player.framesDecoded() >= 3; }));
  ASSERT_EQ(source->screenCast(0), 0);
  ASSERT_TRUE(waitFor([&] { return node.Count(2004) >= 1; }));
  const size_t links = node.Connections();
  node.CloseAll();
  ASSERT_TRUE(waitFor([&] { return listener.has("reconnected"); }, 20s));
  EXPECT_GT(node.Connections(), links);
  ASSERT_TRUE(waitFor([&] { return node.Count(2004) >= 2; })) << "the pause is sent again on the new link";
  // What the node sent before the pause reached it is decoded; then nothing comes.
  std::this_thread::sleep_for(1s);
  const uint64_t frames = player.framesDecoded();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(player.framesDecoded(), frames) << "pictures on a paused player's new link";
  ASSERT_EQ(source->screenCast(1), 0);
  EXPECT_TRUE(waitFor([&] { return player.framesDecoded() >= frames + 5; })) << "resumed, it plays";
}

// While paused the session's watchdog still ends a link whose node fell silent. The node's DELAYs
// keep it content: 12 s of the node's probes do not end the link (the session probes each second
// all the while), and the silence that follows is caught 10 s after the last DELAY.
TEST_F(PlayerFixture, APausedPlayerStillNoticesASilentNode) {
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  ASSERT_EQ(source->screenCast(0), 0);
  std::this_thread::sleep_for(500ms);
  const size_t probes = node.Count(2009), answers = node.Count(2010);
  std::this_thread::sleep_for(12s);
  EXPECT_FALSE(listener.has("disconnected:")) << "the watchdog ended a link whose node still probes";
  EXPECT_GE(node.Count(2009) - probes, 10u) << "the session's own probe stopped while paused";
  EXPECT_GE(node.Count(2010) - answers, 10u) << "the node's probes are answered";
  sim::StreamNodeBehavior b = node.Behavior();
  b.silent = true;
  node.SetBehavior(b);
  const auto silentSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return listener.has("disconnected:"); }, 20s));
  const auto now = std::chrono::steady_clock::now();
  const auto after = now - silentSince;
  EXPECT_GE(after, 9s);
  EXPECT_LE(after, 14s);
  // The last answer left as the session read the last DELAY.
  const auto answered = node.Received(2010);
  ASSERT_FALSE(answered.empty());
  const auto sinceLastDelay = now.time_since_epoch() - std::chrono::nanoseconds(answered.back().arrivalNs);
  EXPECT_GE(sinceLastDelay, 9900ms) << "the watchdog counted from an earlier DELAY";
}

// The manager's multi-control address from the service's server list: a port of any kind or
// range is read without throwing; what is no port from 1 to 65535 makes the record unusable.
TEST(MultiControlAddress, PortsOfEveryKindAndRange) {
  struct Case {
    const char* port;  // JSON text of "multiControlPort"
    int result;
  };
  const Case cases[] = {
      {"9", 0},
      {"65535", 0},
      {"\"8080\"", 0},
      {"8080.0", 0},
      {"0", -1},
      {"-1", -1},
      {"65536", -1},
      {"9223372036854775807", -1},
      {"9223372036854775808", -1},
      {"18446744073709551615", -1},
      {"1e19", -1},
      {"-1e19", -1},
      {"1e400", -1},
      {"80.5", -1},
      {"\"\"", -1},
      {"\"80a\"", -1},
      {"\"99999\"", -1},
      {"\"9223372036854775808\"", -1},
      {"\" 80\"", -1},
      {"true", -1},
      {"null", -1},
      {"[80]", -1},
      {"{\"port\":80}", -1},
  };
  for (const Case& c : cases) {
    SWCoreSDKManage manage(nullptr);
    const std::string text = std::string(R"({"multiControlList":[{"multiControlCode":"m","multiControlIp":"127.0.0.1",)") +
                             R"("multiControlPort":)" + c.port + "}]}";
    EXPECT_EQ(manage.setMultiServerAddr(text.c_str(), 0), c.result) << c.port;
  }
  // A record whose port cannot be read is passed over for the next one.
  SWCoreSDKManage manage(nullptr);
  EXPECT_EQ(manage.setMultiServerAddr(R"({"multiControlList":[{"multiControlIp":"127.0.0.1","multiControlPort":1e19},)"
                                      R"({"multiControlIp":"127.0.0.1","multiControlPort":9}]})",
                                      0),
            0);
}

TEST_F(PlayerFixture, EveryDataSourceSharesOneWsThread) {
  play();
  ASSERT_TRUE(waitFor([&] { return listener.has("connected"); }));
  const int before = countThreads("WS");
  RecordingListener other;
  SWPlayer second;
  auto source2 = std::make_shared<SWDataSourceWebrtc>(second.getId(), &other);
  source2->setLoginParams("127.0.0.1", static_cast<uint16_t>(node.WsPort()), 7, "session-2", "phone-2", 0);
  second.setDataSource(source2);
  ASSERT_EQ(second.start(), 0);
  ASSERT_TRUE(waitFor([&] { return other.has("connected"); }));
  EXPECT_EQ(countThreads("WS"), before);
  EXPECT_GE(before, 1);
  // Stopping one phone leaves the other playing.
  source2->stop();
  second.stop();
  const auto frames = player.framesDecoded();
  ASSERT_TRUE(waitFor([&] { return player.framesDecoded() > frames + 5; }));
}

TEST(PlayerPlainLink, PlainWsOnlyWhereAllowed) {
  // The process CA file as the other cases have it: the first link of the process makes the shared
  // stream manager, which keeps the CA file it found then.
  base::SetProcessCaFile(sim::TestCa::Shared()->CaFile());
  sim::StreamNode plain;
  ASSERT_TRUE(plain.Start()) << plain.LastError();
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    SWRuntime::getInstance()->setPlainStreamAllowed(allowed);
    RecordingListener listener;
    SWPlayer player;
    auto source = std::make_shared<SWDataSourceWebrtc>(player.getId(), &listener);
    source->setLoginParams("127.0.0.1", static_cast<uint16_t>(plain.WsPort()), 7, "session-1", "phone-1", 0);
    source->setReconnectable(false);
    player.setDataSource(source);
    ASSERT_EQ(player.start(), 0);
    if (allowed) {
      EXPECT_TRUE(waitFor([&] { return listener.has("connected"); }));
    } else {
      EXPECT_TRUE(waitFor([&] { return listener.has("failed:"); }));
      EXPECT_FALSE(listener.has("connected"));
    }
    source->stop();
    player.stop();
  }
  SWRuntime::getInstance()->setPlainStreamAllowed(false);
  EXPECT_EQ(plain.Count(1000), 1u) << "the AUTH (with its session id) went over the plain link only when allowed";
}

// A planar picture handed to the display: scaled to the output size before it becomes BGRA, with
// the levels of its range, into a frame buffer that stays where it is while the size stays.
TEST(DisplayPlanar, ScalesBeforeConvertingIntoTheSameBuffer) {
  // 64 x 128: the left half white, the right half black (video levels 235 and 16, or 255 and 0
  // for a full-range picture), no colour.
  struct Case {
    bool fullRange;
    uint8_t white, black;
    int outShort, outLong;  // 0, 0: no output size (the picture's own)
    int wantW, wantH;
  };
  const Case cases[] = {
      {false, 235, 16, 16, 32, 16, 32},
      {true, 255, 0, 16, 32, 16, 32},
      {false, 235, 16, 0, 0, 64, 128},
      {false, 235, 16, 200, 400, 200, 400},  // larger than the picture
  };
  const int w = 64, h = 128;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fullRange ? "full" : "video") + " range to " + std::to_string(c.wantW));
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2), 128),
        v(u.size(), 128);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = x < w / 2 ? c.white : c.black;
    VideoDisplayWinBase display;
    if (c.outShort > 0) {
      ASSERT_EQ(display.setDstFormat(-1, c.outShort, c.outLong, 0), 0);
    }
    uint8_t* first = nullptr;
    for (int picture = 0; picture < 3; ++picture) {
      display.renderI420(y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h, c.fullRange);
      uint8_t* pixels = nullptr;
      int fw = 0, fh = 0;
      ASSERT_TRUE(display.lockFrameBuffer(&pixels, &fw, &fh));
      EXPECT_EQ(fw, c.wantW);
      EXPECT_EQ(fh, c.wantH);
      auto at = [&](int x, int yy) {
        const uint8_t* p = pixels + (static_cast<size_t>(yy) * fw + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
      };
      // Away from the middle column both halves keep their level, full white and full black.
      for (int yy : {0, fh / 2, fh - 1}) {
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_GE(at(1, yy)[ch], 250) << "white at row " << yy;
          EXPECT_LE(at(fw - 2, yy)[ch], 5) << "black at row " << yy;
        }
        EXPECT_EQ(at(1, yy)[3], 255);
      }
      if (picture == 0) first = pixels;
      EXPECT_EQ(pixels, first) << "the frame buffer moved for a picture of the same size";
      display.unlockFrameBuffer();
    }
    EXPECT_EQ(display.framesRendered(), 3u);
  }
  // A picture with too short rows or no planes is dropped, and the last picture stays.
  VideoDisplayWinBase display;
  std::vector<uint8_t> plane(64 * 128, 128);
  display.renderI420(plane.data(), 64, plane.data(), 32, plane.data(), 32, 64, 128, false);
  display.renderI420(plane.data(), 63, plane.data(), 32, plane.data(), 32, 64, 128, false);
  display.renderI420(plane.data(), 64, nullptr, 32, plane.data(), 32, 64, 128, false);
  EXPECT_EQ(display.framesRendered(), 1u);
}
