// Session objects of both kinds against fake libraries: state bits, the rules both kinds follow,
// addresses and lines, key routing, the SDK's connect records, and the mended faults.
#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <future>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/static_tables.h"
#include "fakes.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_control_ic.h"
#include "phone_window/pad_log.h"

namespace {

std::atomic<uint32_t> g_tick{100000};

std::shared_ptr<PadInfo> MakePad(int supplier = 1) {
  auto pad = std::make_shared<PadInfo>();
  pad->sessionId = "sess-1";
  pad->userId = 0x100000007;
  pad->instanceCode = "AC001";
  pad->uuid = "uuid-1";
  pad->ak = "ak-secret-value";
  pad->sk = "sk-secret-value";
  pad->controlIp = "10.0.0.1";
  pad->controlPort = 9001;
  pad->screenIp = "10.0.0.2";
  pad->screenPort = 9002;
  pad->supplierType = supplier;
  return pad;
}

class PadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<CallLog>();
    PadControl::SetSourceFactory([l = log](unsigned, SWDataSourceListener*) {
      l->Add("new source");
      return std::make_shared<FakeSource>(l);
    });
    PadControlIC::SetSessionFactory([this]() -> std::shared_ptr<phone_session::IPhoneSession> {
      log->Add("new session");
      auto s = std::make_shared<FakeSession>(log, initResult);
      // A restart after a failure runs on the teardown thread, beside the test's own starts.
      std::lock_guard<std::mutex> hold(sessionLock);
      lastSession = s;
      return s;
    });
    PadControlIC::SetServiceUrl("https://sdk.test");
    PadControl::SetTickSource([] { return g_tick.load(); });
    set_user_settings(UserSettings());
  }
  void TearDown() override {
    PadControl::WaitTeardown();
    PadControl::SetSourceFactory(nullptr);
    PadControlIC::SetSessionFactory(nullptr);
    PadControl::SetTickSource(nullptr);
    PadControl::SetRunChangeHook(nullptr);
    SetFakeTeardownHook(nullptr);
    pad_log::SetWatcher(nullptr);
  }
  // Lines starting with prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : log->Peek())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  std::shared_ptr<CallLog> log;
  int initResult = 0;
  std::mutex sessionLock;
  std::weak_ptr<FakeSession> lastSession;  // guarded by sessionLock
};

// ---------------------------------------------------------------------------------------------
// State bits and the rules of both kinds

TEST_F(PadTest, PlayerStateBitsThroughStartPauseResumeAudioAndStop) {
  auto pc = std::make_shared<PadControl>(MakePad());
  EXPECT_EQ(pc->state(), 1u);
  pc->start(false);
  EXPECT_TRUE(pc->startLatched());
  EXPECT_EQ(pc->state(), 0u) << "neither idle nor starting once start returns";
  pc->start(false);
  EXPECT_EQ(log->Count("new source"), 1u) << "a second start while latched does nothing";

  pc->onConnected();
  EXPECT_EQ(pc->state(), pad_state::kConnected);
  EXPECT_EQ(Lines("cast").back(), "cast 1");

  pc->resumeScreenCast(false);  // not paused: nothing
  EXPECT_EQ(log->Count("cast"), 1u);
  pc->pauseScreenCast();
  EXPECT_TRUE(pc->isScreenCastPaused());
  EXPECT_EQ(Lines("cast").back(), "cast 0");
  pc->setAudioEnabled(true);  // while paused: the stream comes back with sound
  EXPECT_EQ(Lines("cast").back(), "cast 3");
  pc->resumeScreenCast(false);
  EXPECT_FALSE(pc->isScreenCastPaused());
  EXPECT_EQ(Lines("cast").back(), "cast 3");

  pc->stop(pad_state::kIdle);
  EXPECT_EQ(pc->state(), pad_state::kIdle);
  EXPECT_FALSE(pc->startLatched());
  EXPECT_EQ(log->Count("stop"), 1u);
}

TEST_F(PadTest, PauseWithAWindowDoesNothing) {
  auto pc = std::make_shared<PadControl>(MakePad());
  FakeWindow win(log);
  pc->attachWindow(&win);
  pc->start(false);
  pc->onConnected();
  log->Take();
  pc->pauseScreenCast();
  EXPECT_FALSE(pc->isScreenCastPaused());
  EXPECT_EQ(log->Count("cast"), 0u);
  pc->attachWindow(nullptr);
}

TEST_F(PadTest, ResumeWhenIdleStartsKeepingThePause) {
  auto pc = std::make_shared<PadControl>(MakePad());
  pc->pauseScreenCast();
  EXPECT_EQ(pc->state(), pad_state::kIdle | pad_state::kPaused);
  pc->resumeScreenCast(true);
  EXPECT_EQ(log->Count("new source"), 1u);
  EXPECT_FALSE(pc->isScreenCastPaused());
}

TEST_F(PadTest, EmptySessionIdNeverStarts) {
  auto pad = MakePad();
  pad->sessionId.clear();
  auto pc = std::make_shared<PadControl>(pad);
  pc->start(false);
  EXPECT_FALSE(pc->startLatched());
  EXPECT_EQ(log->Count("new source"), 0u);
}

TEST_F(PadTest, ClosingStopIgnoresALaterDisconnect) {
  for (bool ic : {false, true}) {
    SCOPED_TRACE(ic ? "SDK kind" : "player kind");
    log->Take();
    std::shared_ptr<PadControl> pc =
        ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2))) : std::make_shared<PadControl>(MakePad());
    FakeWindow win(log);
    pc->attachWindow(&win);
    pc->start(false);
    pc->stop(0x21);
    if (ic) {
      static_cast<PadControlIC*>(pc.get())->onStatus(60701002);
    } else {
      pc->onDisconnected(0x30006);
    }
    PadControl::WaitTeardown();
    EXPECT_EQ(log->Count("win error"), 0u);
    EXPECT_EQ(log->Count(ic ? "new session" : "new source"), 1u) << "no restart";
    EXPECT_EQ(pc->state(), 0x21u);
    pc->attachWindow(nullptr);
  }
}

// The store is made before the scheduler of delayed input and the teardown thread, so it is
// destroyed after them at exit; session objects it still holds then (a window destroyed without
// its teardown, a test that left them) tell both on their way out, of each kind, with a restart
// handed to the teardown thread and delayed input pending. The process must end cleanly (under
// AddressSanitizer a use of a destroyed scheduler ends it with a report and exit code 1).
TEST_F(PadTest, SessionsTheStoreStillHoldsAtExitGoCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DataManager& store = DataManager::GetInstance();
        for (bool ic : {false, true}) {
          std::shared_ptr<PadControl> pc = ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                              : std::make_shared<PadControl>(MakePad());
          pc->start(false);
          pc->registerDelaySync();
          SyncEvent e;
          e.type = sync_event::kTouch;
          e.delay = 60000;
          e.touchAction = 0;
          e.pointCount = 1;
          pc->addDelaySyncEvents({e});
          pc->startDelaySync(60000);
          if (ic) {
            static_cast<PadControlIC*>(pc.get())->onStatus(60309014);
          } else {
            pc->onDisconnected(0x30006);
          }
          PadControl::WaitTeardown();
          store.setSession(ic ? "EXIT-SDK" : "EXIT-PL", pc);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

struct RestartCase {
  bool ic;
  bool window;
  int code;
  bool windowTold;
  bool restarts;
};

TEST_F(PadTest, DisconnectTellsTheWindowOrRestartsForEachKindsCodes) {
  const RestartCase cases[] = {
      {false, false, 0x30006, false, true},   {false, false, 5, false, false},
      {false, true, 0x30006, true, false},    {false, true, 5, true, false},
      {true, false, 60309014, false, true},   {true, false, 60701002, false, true},
      {true, false, 60702001, false, true},   {true, false, 60102029, false, false},
      {true, true, 60701002, false, true},    {true, true, 60309014, true, false},
      {true, true, 1234, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ic ? "SDK" : "player") + (c.window ? " with window, code " : ", code ") +
                 std::to_string(c.code));
    log->Take();
    std::shared_ptr<PadControl> pc = c.ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                          : std::make_shared<PadControl>(MakePad());
    FakeWindow win(log);
    if (c.window) pc->attachWindow(&win);
    pc->start(false);
    if (c.ic) {
      auto* ic = static_cast<PadControlIC*>(pc.get());
      ic->onPlay(true);
      ic->onStatus(c.code);
    } else {
      pc->onConnected();
      pc->onDisconnected(c.code);
    }
    PadControl::WaitTeardown();
    EXPECT_EQ(log->Count("win error"), c.windowTold ? 1u : 0u);
    EXPECT_EQ(log->Count(c.ic ? "new session" : "new source"), c.restarts ? 2u : 1u);
    EXPECT_EQ(log->Count(c.ic ? "Uninit" : "stop"), 1u);
    if (c.restarts) {
      EXPECT_TRUE(pc->startLatched());
    } else {
      EXPECT_TRUE(pc->state() & pad_state::kIdle);
      EXPECT_FALSE(pc->startLatched());
    }
    pc->stop(0x21);
    pc->attachWindow(nullptr);
    PadControl::WaitTeardown();
  }
}

// A phone whose node refuses every session at once (a restart code before any play): the first
// restart goes at once, each further one waits a pause (1 s, doubling to 30 s) on the session
// objects' tick. A session that plays, or a start or stop of the owner's, makes the next restart go
// at once again; the owner's stop or close, and the object's end, drop a restart still waiting.
TEST_F(PadTest, RestartsOfASessionThatNeverPlaysWaitAGrowingPause) {
  struct Case {
    bool ic;
    int code;
    bool window;
  };
  const Case cases[] = {{false, 0x30006, false}, {true, 60702001, false}, {true, 60701002, false}, {true, 60701002, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ic ? "SDK" : "player") + (c.window ? " with window, code " : ", code ") +
                 std::to_string(c.code));
    log->Take();
    const char* made = c.ic ? "new session" : "new source";
    std::shared_ptr<PadControl> pc = c.ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                          : std::make_shared<PadControl>(MakePad());
    FakeWindow win(log);
    if (c.window) pc->attachWindow(&win);
    auto fail = [&] {
      if (c.ic) {
        static_cast<PadControlIC*>(pc.get())->onStatus(c.code);
      } else {
        pc->onDisconnected(c.code);
      }
      PadControl::WaitTeardown();
    };
    auto play = [&] {
      if (c.ic) {
        static_cast<PadControlIC*>(pc.get())->onPlay(true);
      } else {
        pc->onConnected();
      }
    };
    auto pass = [&](uint32_t ms) {
      g_tick += ms;
      PadControl::WaitTeardown();
    };
    pc->start(false);
    ASSERT_EQ(log->Count(made), 1u);
    fail();
    EXPECT_EQ(log->Count(made), 2u) << "the first restart goes at once";
    size_t sessions = 2;
    for (uint32_t pause : {1000u, 2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) {
      SCOPED_TRACE("pause " + std::to_string(pause));
      fail();
      EXPECT_EQ(log->Count(made), sessions) << "a restart at once";
      EXPECT_TRUE(pc->state() & pad_state::kIdle);
      pass(pause - 1);
      EXPECT_EQ(log->Count(made), sessions) << "a restart before its pause ended";
      pass(1);
      ASSERT_EQ(log->Count(made), ++sessions) << "no restart after the pause";
      EXPECT_TRUE(pc->startLatched());
    }
    EXPECT_EQ(log->Count("win error"), 0u);

    // A session that played: its failure's restart goes at once, the next one after 1 s again.
    play();
    fail();
    EXPECT_EQ(log->Count(made), ++sessions);
    fail();
    pass(999);
    EXPECT_EQ(log->Count(made), sessions);
    pass(1);
    EXPECT_EQ(log->Count(made), ++sessions);

    // The owner's stop while a restart waits: it stays stopped; the owner's start goes ahead at
    // once and its first failure's restart too.
    fail();
    pc->stop(pad_state::kIdle);
    pass(60000);
    EXPECT_EQ(log->Count(made), sessions) << "a restart after the owner's stop";
    EXPECT_EQ(pc->state(), pad_state::kIdle);
    EXPECT_FALSE(pc->startLatched());
    pc->start(false);
    EXPECT_EQ(log->Count(made), ++sessions);
    fail();
    EXPECT_EQ(log->Count(made), ++sessions) << "the first restart after the owner's start goes at once";

    // The owner's start while a restart waits leaves one session.
    fail();
    pc->start(false);
    EXPECT_EQ(log->Count(made), ++sessions);
    pass(60000);
    EXPECT_EQ(log->Count(made), sessions) << "a second session after the owner's start";

    // A close (stop 0x21) while a restart waits, then the object's end with one waiting.
    fail();
    EXPECT_EQ(log->Count(made), ++sessions);
    fail();
    pc->stop(0x21);
    pass(60000);
    EXPECT_EQ(log->Count(made), sessions);
    EXPECT_EQ(pc->state(), 0x21u);
    pc->stop(pad_state::kIdle);  // no longer closing: failures count again
    pc->start(false);
    fail();
    sessions += 2;
    fail();
    EXPECT_EQ(log->Count(made), sessions);
    pc->attachWindow(nullptr);
    std::weak_ptr<PadControl> gone = pc;
    pc.reset();
    EXPECT_TRUE(gone.expired());
    pass(60000);
    EXPECT_EQ(log->Count(made), sessions) << "a restart of an object that is gone";
  }
}

TEST_F(PadTest, StatusCodesThatChangeNothing) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  FakeWindow win(log);
  pc->attachWindow(&win);
  pc->start(false);
  pc->onPlay(true);
  for (int code : {0, 60701003, 60706001}) pc->onStatus(code);
  PadControl::WaitTeardown();
  EXPECT_EQ(pc->state(), pad_state::kConnected);
  EXPECT_EQ(log->Count("win error"), 0u);
  EXPECT_EQ(log->Count("Uninit"), 0u);
  pc->attachWindow(nullptr);
}

TEST_F(PadTest, OnlyTheFirstSuccessfulPlayNoticeAfterAStartCounts) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  FakeWindow win(log);
  pc->onPlay(true);  // never started: ignored
  EXPECT_EQ(log->Count("StartOut"), 0u);
  pc->attachWindow(&win);
  pc->start(false);
  pc->onPlay(false);  // a play answer without video is no connection
  EXPECT_EQ(log->Count("win connected"), 0u);
  EXPECT_FALSE(pc->state() & pad_state::kConnected);
  pc->onPlay(true);
  pc->onPlay(true);
  EXPECT_EQ(log->Count("win connected"), 1u);
  EXPECT_EQ(log->Count("StartOut"), 1u);
  EXPECT_EQ(Lines("PlayControl").back(), "PlayControl 1 0");
  pc->stop(1);
  PadControl::WaitTeardown();
  pc->start(false);
  pc->onPlay(true);
  EXPECT_EQ(log->Count("win connected"), 2u) << "after stop and a new start the first one counts again";
  pc->attachWindow(nullptr);
}

// A display whose control has a size, or none yet.
class SizedDisplay : public VideoFrameRender {
 public:
  SizedDisplay(int shortSide, int longSide) : short_(shortSide), long_(longSide) {}
  bool controlSides(int* shortSide, int* longSide) const override {
    if (short_ < 1 || long_ < 1) return false;
    *shortSide = short_;
    *longSide = long_;
    return true;
  }

 private:
  int short_, long_;
};

TEST_F(PadTest, TheViewsSizeIsAskedBeforeDecodingStarts) {
  struct Case {
    int shortSide, longSide;
    const char* asked;  // the size line expected before StartOut, or null for none
  };
  const Case cases[] = {{198, 352, "DecodeOutSize 198 352"}, {0, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortSide);
    log->Take();
    auto pc = std::make_shared<PadControlIC>(MakePad(2));
    SizedDisplay display(c.shortSide, c.longSide);
    FakeWindow win(log);
    win.display = &display;
    pc->attachWindow(&win);
    pc->start(false);
    pc->onPlay(true);
    const std::vector<std::string> calls = log->Peek();
    const auto startOut = std::find(calls.begin(), calls.end(), "StartOut");
    ASSERT_NE(startOut, calls.end());
    const auto asked = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string& l) { return l.rfind("DecodeOutSize", 0) == 0; });
    if (c.asked == nullptr) {
      EXPECT_EQ(asked, calls.end()) << "a control without a size asks for none";
    } else {
      ASSERT_NE(asked, calls.end());
      EXPECT_EQ(*asked, c.asked);
      EXPECT_LT(asked - calls.begin(), startOut - calls.begin()) << "asked before decoding starts";
      int ts = 0, tl = 0;
      display.getTargetSize(&ts, &tl);
      EXPECT_EQ(ts, c.shortSide) << "the view does not ask again at its first picture";
      EXPECT_EQ(tl, c.longSide);
    }
    pc->stop(1);
    PadControl::WaitTeardown();
    pc->attachWindow(nullptr);
  }
}

TEST_F(PadTest, AnAuthRefusalReachesTheWindowOnce) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  FakeWindow win(log);
  pc->attachWindow(&win);
  pc->start(false);
  pc->onStatus(60304001);
  pc->onStatus(60304001);  // the session's later notices of the same refusal
  PadControl::WaitTeardown();
  EXPECT_EQ(Lines("win error"), std::vector<std::string>{"win error 60304001"});
  pc->attachWindow(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Clipboard echo guard

TEST_F(PadTest, ClipboardFromThePhoneWithin3000msOfOurCopyIsIgnored) {
  for (bool ic : {false, true}) {
    SCOPED_TRACE(ic ? "SDK kind" : "player kind");
    std::shared_ptr<PadControl> pc =
        ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2))) : std::make_shared<PadControl>(MakePad());
    pc->start(false);
    g_tick = 500000;
    pc->copyToRemote("mine");
    auto deliver = [&](const std::string& text) {
      if (ic) {
        static_cast<PadControlIC*>(pc.get())->onCopy(text.c_str());
      } else {
        pc->onCopyFromRemote(("{\"opType\":\"clipboardChanged\",\"content\":\"" + text + "\"}").c_str());
      }
    };
    g_tick = 503000;
    deliver("echo");
    EXPECT_EQ(pc->getClipboardText(), "");
    g_tick = 503001;
    deliver("theirs");
    EXPECT_EQ(pc->getClipboardText(), "theirs");
    pc->stop(1);
  }
}

TEST_F(PadTest, PlayerClipboardMessagesThatAreTakenOrIgnored) {
  auto pc = std::make_shared<PadControl>(MakePad());
  const struct {
    const char* json;
    const char* expect;
  } cases[] = {
      {R"({"opType":"CLIPBOARDchanged","content":"a"})", "a"},
      {R"({"content":"b"})", "a"},
      {R"({"opType":"other","content":"c"})", "a"},
      {R"({"opType":"clipboardChanged","content":""})", "a"},
      {R"({"opType":"clipboardChanged","content":7})", "a"},
      {"not json", "a"},
      {R"(["opType"])", "a"},
  };
  for (const auto& c : cases) {
    pc->onCopyFromRemote(c.json);
    EXPECT_EQ(pc->getClipboardText(), c.expect) << c.json;
  }
  pc->onCopyFromRemote(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Addresses and lines

TEST_F(PadTest, PlayerAddressAndLineTable) {
  struct Case {
    bool pull;
    int level;
    int line;
    const char* lines;  // ct,cu,cmcc of both lists filled: "ccc" all, "-" none
    const char* expectHost;
    int expectPort;
  };
  const Case cases[] = {
      {false, 5, 0, "ccc", "10.0.0.2", 9002},   {false, 5, 1, "ccc", "s-ct", 9002},
      {false, 5, 2, "ccc", "s-cu", 9002},       {false, 5, 3, "ccc", "s-cmcc", 9002},
      {false, 5, 2, "c-c", "10.0.0.2", 9002},   {false, 1, 0, "ccc", "10.0.0.1", 9001},
      {false, 1, 1, "ccc", "c-ct", 9001},       {false, 1, 2, "c-c", "10.0.0.1", 9001},
      {true, 5, 3, "ccc", "c-cmcc", 9001},      {true, 2, 0, "ccc", "10.0.0.1", 9001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pull ") + (c.pull ? "on" : "off") + ", level " + std::to_string(c.level) + ", line " +
                 std::to_string(c.line) + ", lines " + c.lines);
    log->Take();
    UserSettings settings;
    settings.pull_stream_mode = c.pull;
    set_user_settings(settings);
    auto pad = MakePad();
    if (c.lines[0] == 'c') pad->controlCtLine = "c-ct", pad->screenCtLine = "s-ct";
    if (c.lines[1] == 'c') pad->controlCuLine = "c-cu", pad->screenCuLine = "s-cu";
    if (c.lines[2] == 'c') pad->controlCmccLine = "c-cmcc", pad->screenCmccLine = "s-cmcc";
    auto pc = std::make_shared<PadControl>(pad);
    pc->setVideoLevel(c.level);
    pc->setLine(c.line);
    pc->start(false);
    const std::string expect = std::string("login ") + c.expectHost + " " + std::to_string(c.expectPort) +
                               " 7 sess-1 AC001 0";
    EXPECT_EQ(Lines("login"), std::vector<std::string>{expect});
    const VideoLevelPreset row = video_level_preset_copy(c.level);
    char level[128];
    std::snprintf(level, sizeof(level), "level %d 0 %d %d 0 %d %d", row.levelMode, row.width, row.height, row.maxKbps,
                  c.pull ? row.fps : 10);
    EXPECT_EQ(Lines("level"), std::vector<std::string>{level});
    EXPECT_EQ(Lines("play"), std::vector<std::string>{"play '' -1 0 0 0 0 0 0 -1 -1 0 2 0"});
    pc->stop(1);
  }
}

TEST_F(PadTest, HasLineTablesOfBothKindsAndLineToIsp) {
  auto pad = MakePad();
  pad->controlCuLine = "cu";
  auto pc = std::make_shared<PadControl>(pad);
  const std::pair<int, bool> player[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {9, true}};
  for (auto [line, expect] : player) EXPECT_EQ(pc->hasLine(line), expect) << "player line " << line;
  auto empty = std::make_shared<PadControl>(MakePad());
  EXPECT_FALSE(empty->hasLine(4));

  auto ic = std::make_shared<PadControlIC>(MakePad(2));
  ic->start(false);
  EXPECT_FALSE(ic->hasLine(4)) << "false until the first list";
  EXPECT_TRUE(ic->hasLine(0));
  ic->onIspList(nullptr, 0);  // an empty list (no lines known yet) is not the first list
  EXPECT_FALSE(ic->hasLine(4));
  phone_session::ZrIspInfo isps[] = {{1, "cmcc"}, {3, "cu"}};
  ic->onIspList(isps, 2);
  phone_session::ZrIspInfo later[] = {{2, "ct"}, {0, "any"}};
  ic->onIspList(later, 2);  // a second list is ignored
  const std::pair<int, bool> sdk[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, true}, {9, false}};
  for (auto [line, expect] : sdk) EXPECT_EQ(ic->hasLine(line), expect) << "SDK line " << line;

  log->Take();
  for (int line : {1, 2, 3, 0, 7}) ic->setLine(line);
  EXPECT_EQ(Lines("Isp"), (std::vector<std::string>{"Isp 2", "Isp 3", "Isp 1", "Isp 0", "Isp 0"}));
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(PadTest, PlayerKeyRoutingPerAction) {
  auto pc = std::make_shared<PadControl>(MakePad());
  pc->start(false);
  struct Case {
    int action, code;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {1, 114, {"key 3 114", "key 3 58"}}, {2, 114, {}}, {3, 114, {"key 3 114", "key 3 58"}},
      {1, 115, {"key 3 115", "key 3 97"}}, {2, 115, {}}, {1, 29, {"key 1 29"}}, {2, 29, {"key 2 29"}},
      {3, 4, {"key 3 4"}}, {0, 29, {}}, {4, 29, {}},
  };
  for (const auto& c : cases) {
    log->Take();
    pc->sendKeyEvent(c.action, c.code, 0x41);
    EXPECT_EQ(Lines("key"), c.expect) << "action " << c.action << " code " << c.code;
  }
}

TEST_F(PadTest, SdkKeyRoutingPerAction) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  pc->start(false);
  struct Case {
    int action, code, key;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {1, 114, 0, {"Volume 0", "Key 1 58", "Key 0 58"}},
      {2, 114, 0, {}},
      {1, 115, 0, {"Volume 1", "Key 1 97", "Key 0 97"}},
      {1, 158, 0, {"AndroidKey 1"}},
      {2, 158, 0, {}},
      {3, 158, 0, {"AndroidKey 1"}},
      {1, 172, 0, {"AndroidKey 0"}},
      {1, 139, 0, {"AndroidKey 2"}},
      {1, 29, 0x41, {"Key 1 65"}},
      {2, 29, 0x41, {"Key 0 65"}},
      {3, 29, 0xBA, {"Key 1 186", "Key 0 186"}},
  };
  for (const auto& c : cases) {
    log->Take();
    pc->sendKeyEvent(c.action, c.code, static_cast<uint8_t>(c.key));
    std::vector<std::string> got;
    for (auto& l : log->Peek())
      if (l.rfind("Key", 0) == 0 || l.rfind("Volume", 0) == 0 || l.rfind("AndroidKey", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, c.expect) << "action " << c.action << " code " << c.code;
  }
}

// ---------------------------------------------------------------------------------------------
// Touches, sensors, shake

TEST_F(PadTest, TouchesOfBothKinds) {
  auto pc = std::make_shared<PadControl>(MakePad());
  pc->start(false);
  int x[2] = {10, 20}, y[2] = {30, 40};
  float p[2] = {0, 0};
  pc->sendTouchEvent(0, 2, x, y, p);
  pc->sendTouchEvent(1, 2, x, y, p);
  pc->sendTouchEvent(5, 1, x, y, p);
  pc->sendTouchEvent(0, 0, x, y, p);
  EXPECT_EQ(Lines("touch"), (std::vector<std::string>{"touch 0 2 10,30 20,40", "touch 1 2 -1,-1 -1,-1"}));
  EXPECT_EQ(x[0], 10) << "the caller's points are left as they were";

  auto ic = std::make_shared<PadControlIC>(MakePad(2));
  ic->start(false);
  ic->OnTouchEvent(2, 1, x, y, p);
  ic->OnTouchEvent(3, 1, x, y, p);  // an action outside 0-2 is refused
  ic->OnTouchEvent(0, 9, x, y, p);
  EXPECT_EQ(Lines("Touch"), std::vector<std::string>{"Touch 2 1 10,30"});
  ic->sendAccelerometer(1, 0, 0);
  ic->sendGyro(2, 0, 0);
  ic->sendGravity(3, 0, 0);
  EXPECT_EQ(Lines("Sensor"), (std::vector<std::string>{"Sensor 1 1", "Sensor 7 2", "Sensor 4 3"}));
}

// ---------------------------------------------------------------------------------------------
// The SDK's connect records and start failures

TEST_F(PadTest, SdkInitRecords) {
  UserSettings settings;
  settings.hide_keyboard = true;
  set_user_settings(settings);
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  pc->setVideoLevel(2);
  pc->start(false);
  const VideoLevelPreset row = video_level_preset_copy(2);
  EXPECT_EQ(Lines("Init"), std::vector<std::string>{
                               "Init url=https://sdk.test user=uuid-1 ak=ak-secret-value sk=sk-secret-value "
                               "code=AC001 ints=0,1"});
  char video[96];
  std::snprintf(video, sizeof(video), "video 264 %d %d %d %d", row.width, row.height, row.fps, row.maxKbps);
  EXPECT_EQ(Lines("video"), std::vector<std::string>{video});
  EXPECT_EQ(Lines("sys"), std::vector<std::string>{"sys 1 12000 3000 1 12000 12000 1 0 10"});
  EXPECT_EQ(Lines("out"), std::vector<std::string>{"out 0 2 0 1 1 16 8 1"});
  EXPECT_EQ(log->Count("Start"), 1u);
}

TEST_F(PadTest, FailedInitIsReportedAndTheNextStartRetries) {
  initResult = -3;
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  FakeTile tile(log);
  pc->setItem(&tile);
  pc->start(false);
  EXPECT_FALSE(pc->startLatched());
  EXPECT_EQ(pc->state() & (pad_state::kStarting | pad_state::kIdle), pad_state::kIdle);
  EXPECT_TRUE(pc->hasStatusText());
  EXPECT_NE(pc->padCopy().statusText.find(L"-3"), std::wstring::npos);
  EXPECT_EQ(log->Count("Start"), 0u);

  FakeWindow win(log);
  pc->attachWindow(&win);
  pc->start(false);
  EXPECT_EQ(Lines("win error"), std::vector<std::string>{"win error -3"});
  initResult = 0;
  pc->start(false);
  EXPECT_EQ(log->Count("new session"), 3u);
  EXPECT_EQ(log->Count("Start"), 1u);
  EXPECT_TRUE(pc->startLatched());
  pc->attachWindow(nullptr);
  pc->setItem(nullptr);
}

TEST_F(PadTest, ALongCredentialRefusesTheStartAndSecretsNeverReachTheLog) {
  std::vector<std::string> lines;
  std::mutex m;
  pad_log::SetWatcher([&](const std::string& l) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(l);
  });
  auto pad = MakePad(2);
  pad->sk = std::string(256, 's');
  auto pc = std::make_shared<PadControlIC>(pad);
  pc->start(false);
  EXPECT_EQ(log->Count("new session"), 0u);
  EXPECT_FALSE(pc->startLatched());

  auto ok = std::make_shared<PadControlIC>(MakePad(2));
  ok->start(false);
  ok->onStatus(60102029);
  PadControl::WaitTeardown();
  auto player = std::make_shared<PadControl>(MakePad());
  player->start(false);
  player->sendInputString("typed words");
  std::lock_guard<std::mutex> lock(m);
  ASSERT_FALSE(lines.empty());
  bool refusal = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_EQ(l.find("sess-1"), std::string::npos) << l;
    EXPECT_EQ(l.find("sssss"), std::string::npos) << l;
    EXPECT_EQ(l.find("typed"), std::string::npos) << l;
    if (l.find("longer than 255") != std::string::npos) refusal = true;
  }
  EXPECT_TRUE(refusal);
}

// ---------------------------------------------------------------------------------------------
// Displays, delay, exceptions on library threads

class RecordingDisplay : public VideoFrameRender {
 public:
  void onFrame(int w, int h, const uint8_t*, int size, int orientation) override {
    frames++;
    last = std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(size) + " o" + std::to_string(orientation);
    if (throwOnFrame) throw std::runtime_error("DuiVideoView::onFrame");
  }
  std::atomic<int> frames{0};
  std::string last;
  bool throwOnFrame = false;
};

TEST_F(PadTest, SdkPicturesGoToTheCurrentDisplayAndShortOnesAreDropped) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  RecordingDisplay tileView, winView;
  FakeTile tile(log);
  tile.display = &tileView;
  FakeWindow win(log);
  win.display = &winView;
  win.orientation = 0;
  pc->setItem(&tile);
  pc->start(false);
  EXPECT_EQ(tileView.phoneWidth(), video_level_preset_copy(5).width);
  std::vector<uint8_t> pixels(16 * 8 * 4);
  pc->onVideoFrame(16, 8, pixels.data(), static_cast<int>(pixels.size()));
  pc->onVideoFrame(16, 8, pixels.data(), static_cast<int>(pixels.size()) - 1);
  EXPECT_EQ(tileView.frames, 1);
  EXPECT_EQ(tileView.last, "16x8 512 o1");
  pc->attachWindow(&win);
  EXPECT_EQ(winView.touchEvent(), pc.get()) << "the view hands its touches to the session";
  pc->onVideoFrame(16, 8, pixels.data(), static_cast<int>(pixels.size()));
  EXPECT_EQ(winView.frames, 1);
  EXPECT_EQ(winView.last, "16x8 512 o0");
  pc->onAvConf(720, 1280);
  EXPECT_EQ(winView.phoneWidth(), 720);
  winView.throwOnFrame = true;
  pc->onVideoFrame(16, 8, pixels.data(), static_cast<int>(pixels.size()));  // caught, not passed on
  pc->onDelay(42);
  EXPECT_EQ(Lines("win delay"), std::vector<std::string>{"win delay 42"});
  pc->attachWindow(nullptr);
  pc->setItem(nullptr);
}

// Pictures flow from the SDK's decode thread while the window opens and closes 1,000 times: each
// picture reaches the display that is current while it is handed over, never one being switched.
TEST_F(PadTest, DisplaySwitchesWhilePicturesFlow) {
  class CheckingDisplay : public VideoFrameRender {
   public:
    void onFrame(int, int, const uint8_t*, int, int) override {
      ++frames;
      if (pc->getDisplay() != this) ++stray;
    }
    PadControl* pc = nullptr;
    std::atomic<int> frames{0}, stray{0};
  };
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  CheckingDisplay tileView, winView;
  tileView.pc = winView.pc = pc.get();
  FakeTile tile(log);
  tile.display = &tileView;
  FakeWindow win(log);
  win.display = &winView;
  pc->setItem(&tile);
  pc->start(false);
  pc->onPlay(true);
  std::atomic<bool> done{false};
  std::thread decode([&] {
    std::vector<uint8_t> pixels(8 * 8 * 4);
    while (!done) pc->onVideoFrame(8, 8, pixels.data(), static_cast<int>(pixels.size()));
  });
  // At least 1,000 switches, and on until both displays had pictures during them (the decode
  // thread may not run at all during a quick burst); the last one closes the window.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 1000 || ((winView.frames == 0 || tileView.frames == 0) &&
                               std::chrono::steady_clock::now() < limit);
       ++i) {
    pc->attachWindow(i % 2 == 0 ? &win : nullptr);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  pc->attachWindow(nullptr);
  // The window is closed: from here on only the tile's view gets pictures.
  const int inWindow = winView.frames;
  const int inTile = tileView.frames;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tileView.frames < inTile + 50 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  done = true;
  decode.join();
  EXPECT_GE(tileView.frames, inTile + 50);
  EXPECT_EQ(winView.frames, inWindow);
  EXPECT_GT(inWindow, 0);
  EXPECT_EQ(tileView.stray + winView.stray, 0);
  pc->stop(1);
  pc->setItem(nullptr);
}

TEST_F(PadTest, PlayerPlayInfoAndControlVideo) {
  auto pc = std::make_shared<PadControl>(MakePad());
  RecordingDisplay view;
  FakeWindow win(log);
  win.display = &view;
  pc->onPlayInfo(R"({"delayTime":33})");  // no window: nothing
  pc->attachWindow(&win);
  pc->start(false);
  for (const char* json : {R"({"delayTime":33})", R"({})", "[1]", "bad"}) pc->onPlayInfo(json);
  EXPECT_EQ(Lines("win delay"), (std::vector<std::string>{"win delay 33", "win delay 0"}));
  pc->onControlVideo();
  EXPECT_EQ(view.phoneWidth(), 720);
  EXPECT_EQ(view.phoneHeight(), 1280);
  pc->onScreenRotation(3);
  EXPECT_EQ(Lines("win rotation"), std::vector<std::string>{"win rotation 3"});
  pc->attachWindow(nullptr);
}

// A start that replaces a player whose teardown is still to come (on the teardown thread, behind a
// slow one, as for a restart after a failure): the old player draws into and takes touches from no
// display from the moment it is replaced, so the display may go first (a tile or window closed
// while the restart runs). Under AddressSanitizer the old player reaching the freed display in its
// teardown ends the program with a report.
TEST_F(PadTest, AReplacedPlayerLetsGoOfItsDisplayAtOnce) {
  // Stops and starts as a notice does on a library thread (a restart after a failure): both
  // teardowns are handed to the teardown thread.
  class NoticePad : public PadControl {
   public:
    using PadControl::PadControl;
    void restartOnLibraryThread() {
      InNotice mark;
      stop(1);
      start(false);
    }
  };
  auto pc = std::make_shared<NoticePad>(MakePad());
  auto view = std::make_unique<RecordingDisplay>();
  FakeWindow win(log);
  win.display = view.get();
  pc->attachWindow(&win);
  pc->start(false);
  g_fakeTeardownMs = 200;
  pc->restartOnLibraryThread();
  pc->attachWindow(nullptr);
  EXPECT_EQ(view->touchEvent(), nullptr) << "a player still takes the closed window's touches";
  view.reset();  // the window's view goes before the teardown has run
  PadControl::WaitTeardown();
  g_fakeTeardownMs = 0;
  EXPECT_EQ(log->Count("startFor"), 2u);
  pc->stop(1);
}

// Three threads send touches, keys and text while the object is started, connected, dropped and
// stopped 30 times. In every cycle each thread gets at least one whole round through while the
// stream is up, and what reaches the library is what was sent, whole: each thread's touch at its
// own point, each key press complete (down and up), each text.
TEST_F(PadTest, InputFromThreeThreadsAcrossStartStopCycles) {
  for (bool ic : {false, true}) {
    SCOPED_TRACE(ic ? "SDK kind" : "player kind");
    log->Take();
    std::shared_ptr<PadControl> pc =
        ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2))) : std::make_shared<PadControl>(MakePad());
    std::atomic<bool> done{false};
    std::atomic<int> rounds[3] = {0, 0, 0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&, t] {
        int x[1] = {t}, y[1] = {t};
        float p[1] = {0};
        while (!done) {
          pc->sendTouchEvent(0, 1, x, y, p);
          pc->sendKeyEvent(3, 29, 0x41);
          pc->sendInputString("x");
          ++rounds[t];
        }
      });
    }
    constexpr int kCycles = 30;
    for (int i = 0; i < kCycles; ++i) {
      pc->start(false);
      if (ic) {
        static_cast<PadControlIC*>(pc.get())->onPlay(true);
      } else {
        pc->onConnected();
      }
      // Two rounds of every thread begun after the stream came up: one of them is whole.
      int base[3];
      for (int t = 0; t < 3; ++t) base[t] = rounds[t];
      for (int t = 0; t < 3; ++t)
        while (rounds[t] < base[t] + 2) std::this_thread::yield();
      if (ic) {
        static_cast<PadControlIC*>(pc.get())->onStatus(60701002);  // restart from the "SDK thread"
      } else {
        pc->onDisconnected(0x30006);
      }
      pc->stop(1);
    }
    done = true;
    for (auto& s : senders) s.join();
    PadControl::WaitTeardown();
    pc->stop(1);
    PadControl::WaitTeardown();

    const std::vector<std::string> calls = log->Take();
    std::map<std::string, size_t> got;
    for (const std::string& c : calls) {
      const bool input = c.rfind("touch", 0) == 0 || c.rfind("Touch", 0) == 0 || c.rfind("key", 0) == 0 ||
                         c.rfind("Key", 0) == 0 || c.rfind("text", 0) == 0 || c.rfind("Text", 0) == 0;
      if (input) ++got[c];
    }
    std::vector<std::string> touches, keys, texts;
    for (int t = 0; t < 3; ++t)
      touches.push_back((ic ? "Touch 0 1 " : "touch 0 1 ") + std::to_string(t) + "," + std::to_string(t));
    if (ic) keys = {"Key 1 65", "Key 0 65"};
    else keys = {"key 3 29"};
    texts = {ic ? "Text x" : "text x"};
    size_t known = 0;
    for (const auto& touch : touches) {
      EXPECT_GE(got[touch], static_cast<size_t>(kCycles)) << touch;
      known += got[touch];
    }
    for (const auto& key : keys) {
      EXPECT_GE(got[key], static_cast<size_t>(3 * kCycles)) << key;
      known += got[key];
    }
    if (ic) {
      EXPECT_EQ(got["Key 1 65"], got["Key 0 65"]) << "a key press split";
    }
    EXPECT_GE(got[texts[0]], static_cast<size_t>(3 * kCycles));
    known += got[texts[0]];
    size_t all = 0;
    for (const auto& [line, n] : got) all += n;
    EXPECT_EQ(all, known) << "input the threads never sent: " << ::testing::PrintToString(got);
  }
}

// A failure's restart runs on the teardown thread; the owner may start or stop the object at the
// same moment, or while the teardown thread is still busy with the failed run. One start at a
// time, and the owner's stop stands: afterwards exactly one session lives after a start, none
// after a stop.
TEST_F(PadTest, ARestartAfterAFailureBesideTheOwnersStartOrStop) {
  struct Case {
    bool ic, ownerStops, slowTeardown;
  };
  const Case cases[] = {
      {false, false, false}, {false, true, false}, {true, false, false}, {true, true, false},
      {false, false, true},  {false, true, true},  {true, false, true},  {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ic ? "SDK kind" : "player kind") + (c.ownerStops ? ", owner stops" : ", owner starts") +
                 (c.slowTeardown ? ", after the report, teardown slow" : ", at once"));
    const char* made = c.ic ? "new session" : "new source";
    const char* ended = c.ic ? "Uninit" : "stop";
    for (int i = 0; i < (c.slowTeardown ? 5 : 150); ++i) {
      log->Take();
      std::shared_ptr<PadControl> pc = c.ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                            : std::make_shared<PadControl>(MakePad());
      pc->start(false);
      if (c.ic) {
        static_cast<PadControlIC*>(pc.get())->onPlay(true);
      } else {
        pc->onConnected();
      }
      g_fakeTeardownMs = c.slowTeardown ? 50 : 0;
      std::atomic<bool> go{false};
      std::thread library([&] {
        while (!go) std::this_thread::yield();
        if (c.ic) {
          static_cast<PadControlIC*>(pc.get())->onStatus(60701002);
        } else {
          pc->onDisconnected(0x30006);
        }
      });
      go = true;
      // With a slow teardown the report is in first and the owner acts while it is being handled.
      if (c.slowTeardown) library.join();
      if (c.ownerStops) {
        pc->stop(1);
      } else {
        pc->start(false);
      }
      if (library.joinable()) library.join();
      PadControl::WaitTeardown();
      g_fakeTeardownMs = 0;
      const size_t live = log->Count(made) - log->Count(ended);
      if (c.ownerStops) {
        ASSERT_EQ(live, 0u) << "iteration " << i << ": " << ::testing::PrintToString(log->Peek());
        ASSERT_EQ(pc->state(), pad_state::kIdle) << "iteration " << i;
        ASSERT_FALSE(pc->startLatched()) << "iteration " << i;
      } else {
        ASSERT_EQ(live, 1u) << "iteration " << i << ": " << ::testing::PrintToString(log->Peek());
        ASSERT_TRUE(pc->startLatched()) << "iteration " << i;
        ASSERT_FALSE(pc->state() & pad_state::kIdle) << "iteration " << i;
      }
      pc->stop(1);
      PadControl::WaitTeardown();
    }
  }
}

// A failure reported in the very moment the owner's stop begins a new run (the hook holds the stop
// there until the report is through, or for 100 ms): whichever marks the run first, the stop stands
// and no restart follows it.
TEST_F(PadTest, AFailureReportedInsideTheOwnersStopLeavesItStopped) {
  for (bool ic : {false, true}) {
    SCOPED_TRACE(ic ? "SDK kind" : "player kind");
    const char* made = ic ? "new session" : "new source";
    const char* ended = ic ? "Uninit" : "stop";
    for (int i = 0; i < 5; ++i) {
      log->Take();
      std::shared_ptr<PadControl> pc = ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                          : std::make_shared<PadControl>(MakePad());
      pc->start(false);
      if (ic) {
        static_cast<PadControlIC*>(pc.get())->onPlay(true);
      } else {
        pc->onConnected();
      }
      std::atomic<bool> armed{true}, go{false}, reported{false};
      std::thread library([&] {
        while (!go) std::this_thread::yield();
        if (ic) {
          static_cast<PadControlIC*>(pc.get())->onStatus(60701002);
        } else {
          pc->onDisconnected(0x30006);
        }
        reported = true;
      });
      PadControl::SetRunChangeHook([&] {
        if (!armed.exchange(false)) return;  // the owner's stop only
        go = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (!reported && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      pc->stop(1);
      PadControl::SetRunChangeHook(nullptr);
      library.join();
      PadControl::WaitTeardown();
      EXPECT_FALSE(armed) << "the stop never reached the hook";
      const size_t live = log->Count(made) - log->Count(ended);
      ASSERT_EQ(live, 0u) << "iteration " << i << ": " << ::testing::PrintToString(log->Peek());
      ASSERT_EQ(pc->state(), pad_state::kIdle) << "iteration " << i;
      ASSERT_FALSE(pc->startLatched()) << "iteration " << i;
      pc->stop(1);
      PadControl::WaitTeardown();
    }
  }
}

// The library hands on a connection notice (player kind) or a play answer (SDK kind) it had queued
// while the owner's stop is tearing the session down: a stop of the owner's (a change of line, a
// window's close) or the stop of a restart after a failure code. The stop stands, and the next
// start makes a new session whose first answer counts.
TEST_F(PadTest, AConnectionNoticeInsideTheStopLeavesItStoppedAndTheNextStartGoesAhead) {
  struct Case {
    bool ic;
    uint32_t stopState;  // 0: a failure code's restart instead of the owner's stop
  };
  const Case cases[] = {{false, 1}, {false, 0x21}, {false, 0}, {true, 1}, {true, 0x21}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ic ? "SDK kind" : "player kind") + ", " +
                 (c.stopState ? "stop " + std::to_string(c.stopState) : std::string("restart")));
    log->Take();
    const char* made = c.ic ? "new session" : "new source";
    std::shared_ptr<PadControl> pc = c.ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                          : std::make_shared<PadControl>(MakePad());
    auto connect = [&] {
      if (c.ic) {
        std::shared_ptr<FakeSession> s;
        {
          std::lock_guard<std::mutex> hold(sessionLock);
          s = lastSession.lock();
        }
        ASSERT_TRUE(s && s->notice());
        s->notice()->OnPlayNotic(0, 0, 48000, 2, 720, 1280, 2048, 30, 0);
      } else {
        pc->onConnected();
      }
    };
    pc->start(false);
    connect();
    ASSERT_TRUE(pc->state() & pad_state::kConnected);
    std::atomic<int> delivered{0};
    SetFakeTeardownHook([&] {
      if (delivered.fetch_add(1) == 0) connect();  // the first teardown only: the stopped session's
    });
    if (c.stopState != 0) {
      pc->stop(c.stopState);
      PadControl::WaitTeardown();
      EXPECT_EQ(delivered.load(), 1);
      EXPECT_EQ(pc->state(), c.stopState) << "the stop stands";
      pc->start(false);
    } else {
      if (c.ic) {
        static_cast<PadControlIC*>(pc.get())->onStatus(60701002);
      } else {
        pc->onDisconnected(0x30006);
      }
      PadControl::WaitTeardown();
      EXPECT_EQ(delivered.load(), 1);
    }
    SetFakeTeardownHook(nullptr);
    EXPECT_EQ(log->Count(made), 2u) << "the next start made a session: " << ::testing::PrintToString(log->Peek());
    EXPECT_TRUE(pc->startLatched());
    EXPECT_FALSE(pc->state() & pad_state::kConnected) << "not connected before the new session answers";
    const size_t outs = log->Count("StartOut");
    connect();
    EXPECT_TRUE(pc->state() & pad_state::kConnected) << "the new session's first answer counts";
    if (c.ic) {
      EXPECT_EQ(log->Count("StartOut"), outs + 1);
    }
    pc->stop(1);
    PadControl::WaitTeardown();
  }
}

// A play answer that comes after the stop, on its own (the owner already let go of the session): the
// next session's first answer still counts.
TEST_F(PadTest, APlayAnswerAfterTheStopNeitherConnectsNorTakesTheNextSessionsAnswer) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  FakeWindow win(log);
  pc->attachWindow(&win);
  pc->start(false);
  pc->stop(1);
  PadControl::WaitTeardown();
  pc->onPlay(true);
  EXPECT_EQ(pc->state(), pad_state::kIdle);
  EXPECT_EQ(log->Count("win connected"), 0u);
  pc->start(false);
  pc->onPlay(true);
  EXPECT_TRUE(pc->state() & pad_state::kConnected);
  EXPECT_EQ(log->Count("win connected"), 1u);
  EXPECT_EQ(log->Count("StartOut"), 1u);
  pc->stop(1);
  PadControl::WaitTeardown();
  pc->attachWindow(nullptr);
}

// A task or timer bound to the object's weak flag (a tile refresh posted to the UI thread, a shake
// step) that comes while the object is being destroyed finds the flag dropped from the destructor's
// first step on, before any member is gone: here, inside the teardown of its stream.
TEST_F(PadTest, TheWeakFlagIsDroppedBeforeTheDestructorTearsDown) {
  for (bool ic : {false, true}) {
    SCOPED_TRACE(ic ? "SDK kind" : "player kind");
    std::shared_ptr<PadControl> pc = ic ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(MakePad(2)))
                                        : std::make_shared<PadControl>(MakePad());
    pc->start(false);
    std::weak_ptr<nbase::WeakFlag> flag = pc->GetWeakFlag();
    ASSERT_FALSE(flag.expired());
    std::atomic<int> seen{0}, alive{0};
    SetFakeTeardownHook([&] {
      ++seen;
      if (!flag.expired()) ++alive;
    });
    pc.reset();
    SetFakeTeardownHook(nullptr);
    EXPECT_EQ(seen.load(), 1) << "the teardown ran in the destructor";
    EXPECT_EQ(alive.load(), 0) << "the weak flag was still alive during the teardown";
  }
}

}  // namespace

// The SDK's notices hold the session object while they run. When its owners (main window, tile,
// phone window) let go of it meanwhile, the notice holds the last reference: the object then goes
// on the teardown thread, never on the SDK's thread, which the session's Uninit waits for.
TEST_F(PadTest, ASessionObjectLetGoDuringAnSdkNoticeGoesOffTheSdksThread) {
  class HoldingDisplay : public VideoFrameRender {
   public:
    void onFrame(int, int, const uint8_t*, int, int) override {
      entered.set_value();
      go.wait();
    }
    std::promise<void> entered;
    std::shared_future<void> go;
  };
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  HoldingDisplay view;
  std::promise<void> release;
  view.go = release.get_future().share();
  FakeTile tile(log);
  tile.display = &view;
  pc->setItem(&tile);
  pc->start(false);
  std::shared_ptr<phone_session::IZRPhoneNotic> notice;
  {
    std::lock_guard<std::mutex> hold(sessionLock);
    auto session = lastSession.lock();
    ASSERT_TRUE(session);
    notice = session->notice();
  }
  ASSERT_TRUE(notice);
  std::mutex idLock;
  std::thread::id uninitOn;
  SetFakeTeardownHook([&] {
    std::lock_guard<std::mutex> lock(idLock);
    uninitOn = std::this_thread::get_id();
  });
  std::vector<uint8_t> pixels(16 * 8 * 4);
  std::thread sdk([&] { notice->OnVideoFrameNotic(16, 8, pixels.data(), static_cast<int>(pixels.size())); });
  const std::thread::id sdkId = sdk.get_id();
  view.entered.get_future().wait();
  std::weak_ptr<PadControlIC> weak = pc;
  pc.reset();  // the owners let go while the picture is being handed over
  release.set_value();
  sdk.join();
  PadControl::WaitTeardown();
  SetFakeTeardownHook(nullptr);
  EXPECT_TRUE(weak.expired());
  std::lock_guard<std::mutex> lock(idLock);
  EXPECT_NE(uninitOn, std::thread::id()) << "the session was never torn down";
  EXPECT_NE(uninitOn, sdkId) << "the session was torn down on the SDK's own thread";
}

// The SDK kind's touches come through the display of the moment only: a display left behind (the
// closed window's, the tile's while a window shows the phone) no longer hands its touches to the
// session object, and none still points at an object that is gone.
TEST_F(PadTest, OnlyTheCurrentDisplayHandsTouchesToAnSdkSessionObject) {
  auto pc = std::make_shared<PadControlIC>(MakePad(2));
  RecordingDisplay tileView, winView;
  FakeTile tile(log);
  tile.display = &tileView;
  FakeWindow win(log);
  win.display = &winView;
  pc->setItem(&tile);
  EXPECT_EQ(tileView.touchEvent(), pc.get());
  pc->attachWindow(&win);
  EXPECT_EQ(winView.touchEvent(), pc.get());
  EXPECT_EQ(tileView.touchEvent(), nullptr) << "the tile hands on touches while the window shows the phone";
  pc->attachWindow(nullptr);
  EXPECT_EQ(winView.touchEvent(), nullptr) << "the closed window still hands on its touches";
  EXPECT_EQ(tileView.touchEvent(), pc.get());
  pc.reset();
  EXPECT_EQ(tileView.touchEvent(), nullptr) << "the tile's display points at a session object that is gone";
}
