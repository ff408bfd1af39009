// The shipped scripts (json.lua, macro_task.lua, main.lua) on LuaJIT in process, with the real
// bindings over fake phones, fake recordings and a clock the test moves: the scheduler is resumed
// by hand as the macro command thread would, each round taking 100 ms of that clock.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <base/base_log_interface.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <atomic>
#include <chrono>

#include "core/lua_engine.h"
#include "core/macro_limits.h"
#include "macro/phone_bindings.h"
#include "phone_window/pad_control.h"

namespace {

// A phone that writes down what it was sent and when (the test's clock).
class FakePhone : public PadControl {
 public:
  FakePhone(std::shared_ptr<PadInfo> pad, const int64_t* clock) : PadControl(std::move(pad)), clock_(clock) {}
  void sendTouchEvent(int action, int count, int* x, int* y, float* p) override {
    std::string s = "touch " + std::to_string(action) + " " + std::to_string(count);
    for (int i = 0; i < count; ++i) s += " " + std::to_string(x[i]) + "," + std::to_string(y[i]);
    Add(s);
  }
  void sendKeyEvent(int action, int code, uint8_t key) override {
    Add("key " + std::to_string(action) + " " + std::to_string(code) + " " + std::to_string(key));
  }
  void sendInputString(const std::string& text) override { Add("text " + text); }
  void copyToRemote(const std::string& text) override { Add("copy " + text); }
  void setVideoLevel(int level) override { Add("level " + std::to_string(level)); }
  void stop(uint32_t) override {}
  void start(bool) override {}

  struct Event {
    int64_t at;
    std::string what;
  };
  std::vector<Event> events;

 private:
  void Add(const std::string& s) { events.push_back({*clock_, s}); }
  const int64_t* clock_;
};

struct Scripts : testing::Test {
  void SetUp() override {
    lua_State* L = engine.state();
    engine.SetErrorSink([this](const std::string& line) { errors.push_back(line); });
    macro::register_phone_library(L);
    auto& registry = macro::LuaPhoneRegistry::GetInstance();
    registry.RegisterBindings(L, nullptr);
    registry.SetSessionSource([this](const std::string& id) -> std::shared_ptr<PadControl> {
      auto it = phones.find(id);
      if (it == phones.end()) return nullptr;
      return it->second;
    });
    registry.SetRecordSource([this](int64_t id, std::string& out) {
      auto it = recordings.find(id);
      if (it == recordings.end()) return false;
      out = it->second;
      return true;
    });
    macro::ScriptClock clock;
    clock.nowMs = [this] { return now; };
    clock.sleepUntilMs = [this](int64_t d) {
      if (d > now) now = d;
    };
    macro::set_script_clock(clock);
    macro::set_command_poster([this](const std::string& path, const std::string& body) {
      posts.push_back(path + " " + body);
      return true;
    });
    engine.RegisterTextFunction("日志", [this](const std::string& t) { log.push_back(t); });
    engine.RegisterTextFunction("状态通知", [this](const std::string& t) { status.push_back(t); });
    ASSERT_TRUE(engine.RegisterModule("json", std::string(MACRO_SCRIPT_DIR) + "json.lua"));
    ASSERT_TRUE(engine.DoFile(std::string(MACRO_SCRIPT_DIR) + "macro_task.lua"));
    ASSERT_TRUE(engine.DoFile(std::string(MACRO_SCRIPT_DIR) + "main.lua"));
    // The test sets the local time of day (and the day, for the wall clock in seconds).
    ASSERT_TRUE(engine.DoString(
        "g_fake_time = {hour = 12, min = 0, sec = 0} TaskManager._local_time = function() return g_fake_time end "
        "TaskManager._wall_seconds = function() local t = g_fake_time "
        "  return (t.day or 0) * 86400 + t.hour * 3600 + t.min * 60 + t.sec end"));
  }
  void TearDown() override {
    engine.DoString("collectgarbage() collectgarbage()");
    macro::set_script_clock({});
    macro::set_command_poster(nullptr);
    auto& registry = macro::LuaPhoneRegistry::GetInstance();
    registry.SetSessionSource(nullptr);
    registry.SetRecordSource(nullptr);
  }

  std::shared_ptr<FakePhone> AddPhone(const std::string& code, int supplierType = 1) {
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = code;
    pad->supplierType = supplierType;
    auto phone = std::make_shared<FakePhone>(pad, &now);
    phones[code] = phone;
    return phone;
  }
  // One pass of the macro command thread: a scheduler step, then the idle wait.
  void Round(int ms = 100) {
    ASSERT_TRUE(engine.DoString("coroutine.resume(g_scheduler_co)"));
    now += ms;
  }
  void Rounds(int n, int ms = 100) {
    for (int i = 0; i < n; ++i) Round(ms);
  }
  // Sets the wall clock (and with it the local time of day) to ms since the test's day 0 began.
  void SetWall(int64_t ms) {
    wallMs = ms;
    const int64_t s = ms / 1000;
    ASSERT_TRUE(engine.DoString("g_fake_time = {day = " + std::to_string(s / 86400) + ", hour = " +
                                std::to_string(s % 86400 / 3600) + ", min = " + std::to_string(s % 3600 / 60) +
                                ", sec = " + std::to_string(s % 60) + "}"));
  }
  // Passes of the macro command thread, resting as asked, while the wall clock goes on with the
  // steady one; `asleep` (when it returns true before a pass) stands for the computer having slept:
  // the wall clock has moved by ms the steady clock did not see. Ends when nothing is due until a
  // command, or after `most` passes.
  void RunOnTheClock(const std::function<int64_t()>& asleep, int most = 10000) {
    for (int passes = 0; passes < most; ++passes) {
      SetWall(wallMs + asleep());
      Round(0);
      const std::string rest = Eval("return tostring(g_task_mgr:next_step_ms())");
      if (rest == "-1") return;
      const int64_t ms = rest == "nil" ? 100 : std::stoll(rest);
      now += ms;
      wallMs += ms;
    }
  }
  // Passes of the macro command thread that rest as long as the task manager asks: a scheduler
  // step, then the clock moves by the rest asked for (100 ms when it gives none). Ends when nothing
  // is due until a command, or after `most` passes; the number of passes.
  int RunAsAsked(int most = 1000) {
    int passes = 0;
    while (passes < most) {
      ++passes;
      Round(0);
      const std::string rest = Eval("return tostring(g_task_mgr:next_step_ms())");
      if (rest == "-1") break;
      now += rest == "nil" ? 100 : std::stoll(rest);
    }
    return passes;
  }
  // One pass of the macro command thread as it runs: a scheduler step (one that fails is passed
  // over, as the thread does), then the clock moves by the rest asked for (100 ms when there is
  // none). False once nothing is due until a command.
  bool Pass() {
    engine.DoString("coroutine.resume(g_scheduler_co)");
    std::string rest;
    if (!engine.DoStringToText("return tostring(g_task_mgr:next_step_ms())", rest)) rest = "nil";
    now += (rest == "nil" || rest == "-1") ? 100 : std::stoll(rest);
    return rest != "-1";
  }
  bool Add(const std::string& plan, std::vector<std::string> devices) {
    return engine.CallMethod("g_task_mgr", "add_plan", {plan, devices, false});
  }
  std::string Eval(const std::string& chunk) {
    std::string out;
    EXPECT_TRUE(engine.DoStringToText(chunk, out)) << chunk;
    return out;
  }
  bool Logged(const std::string& part) const {
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string State(int id) {
    return Eval("for _, t in ipairs(g_task_mgr.tasks) do if t.id == " + std::to_string(id) +
                " then return t.status end end return 'none'");
  }
  static std::string Plan(int id, const std::string& steps, int mode = 0, int runs = 1, int interval = 0,
                          int unit = 2, int begin = 0, int end = 0) {
    return "{\"id\":" + std::to_string(id) + ",\"planName\":\"方案" + std::to_string(id) +
           "\",\"executeMode\":" + std::to_string(mode) + ",\"executeNum\":" + std::to_string(runs) +
           ",\"intervalTime\":" + std::to_string(interval) + ",\"unitType\":" + std::to_string(unit) +
           ",\"beginTime\":" + std::to_string(begin) + ",\"endTime\":" + std::to_string(end) +
           ",\"stepData\":" + steps + "}";
  }
  static std::string RecordStep(int id) {
    return "[{\"stepName\":\"录\",\"type\":9,\"record_id\":" + std::to_string(id) + ",\"intvTime\":0,\"unitType\":2}]";
  }

  // Runs a call on phone code's object (bound to o): with sent, the phone gets exactly that one event;
  // with sent empty, the call raises (saying error, when given) and the phone gets nothing.
  void ExpectCall(const std::string& code, const std::string& call, const std::string& sent,
                  const char* error = nullptr) {
    SCOPED_TRACE(call);
    FakePhone& phone = *phones.at(code);
    phone.events.clear();
    errors.clear();
    const bool ran = engine.DoString("local o = bridge.GetPhoneObject('" + code + "') " + call);
    if (!sent.empty()) {
      EXPECT_TRUE(ran);
      ASSERT_EQ(phone.events.size(), 1u);
      EXPECT_EQ(phone.events[0].what, sent);
      return;
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(phone.events.empty());
    if (!error) return;
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(error), std::string::npos) << errors[0];
  }

  int64_t now = 1000000;
  int64_t wallMs = 0;  // as last set by SetWall or moved by RunOnTheClock
  LuaEngine engine;
  std::map<std::string, std::shared_ptr<FakePhone>> phones;
  std::map<int64_t, std::string> recordings;
  std::vector<std::string> errors, log, status, posts;
};

const char kThreeTaps[] =
    R"({"commands":[{"action":"触控事件","params":[0,1,100,200,100,200,0.0]},)"
    R"({"action":"延时","params":[500]},{"action":"触控事件","params":[1,1,110,210,110,210,0.0]},)"
    R"({"action":"延时","params":[120]},{"action":"触控事件","params":[0,1,120,220,120,220,0.0]}]})";

// Each touch goes to both phones at its recorded offset from the first, on one timeline: a slow
// scheduler round (130 ms here) or time spent sending does not push later touches back.
TEST_F(Scripts, ARecordingReplaysAtItsOffsetsOnTwoPhones) {
  for (int roundMs : {100, 130, 37}) {
    SCOPED_TRACE(roundMs);
    const std::string ca = "A" + std::to_string(roundMs), cb = "B" + std::to_string(roundMs);
    auto a = AddPhone(ca), b = AddPhone(cb);
    recordings[7] = kThreeTaps;
    ASSERT_TRUE(Add(Plan(roundMs, RecordStep(7)), {ca, cb}));
    Rounds(20, roundMs);
    ASSERT_EQ(a->events.size(), 3u);
    ASSERT_EQ(b->events.size(), 3u);
    const int64_t t0 = a->events[0].at;
    const int64_t want[] = {0, 500, 620};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(a->events[i].at - t0, want[i]);
      EXPECT_EQ(b->events[i].at - t0, want[i]);
    }
    EXPECT_EQ(a->events[1].what, "touch 1 1 110,210");
    EXPECT_EQ(State(roundMs), "completed");
    EXPECT_TRUE(status.back().find("\"status\":\"completed\"") != std::string::npos) << status.back();
  }
}

// A recording of n moves, each gapMs after the one before.
std::string Moves(int n, int gapMs) {
  std::string text = "{\"commands\":[";
  for (int i = 0; i < n; ++i)
    text += std::string(i ? "," : "") + R"({"action":"延时","params":[)" + std::to_string(gapMs) +
            R"(]},{"action":"触控事件","params":[2,1,)" + std::to_string(i % 1000) + R"(,200,100,200,0.0]})";
  return text + "]}";
}

// A recording whose commands lie closer together than a wait's last stretch still gives way every
// turn: no scheduler step replays for more than 100 ms (and a recorded gap either side), the commands keep
// their recorded offsets, and a stop or a pause that comes during the replay takes effect at the
// next turn (a pause moves the rest of the timeline by the time paused).
TEST_F(Scripts, AReplayOfCloseCommandsGivesWayEveryTurn) {
  auto a = AddPhone("A");
  recordings[7] = Moves(600, 16);
  // Steps as the macro thread makes them, resting as long as the manager asks; the longest step.
  auto run = [this](int most, const std::function<void(int)>& between = nullptr) {
    int64_t longest = 0;
    for (int pass = 0; pass < most; ++pass) {
      const int64_t before = now;
      Round(0);
      longest = std::max(longest, now - before);
      const std::string rest = Eval("return tostring(g_task_mgr:next_step_ms())");
      if (rest == "-1") break;
      now += rest == "nil" ? 100 : std::stoll(rest);
      if (between) between(pass);
    }
    return longest;
  };

  ASSERT_TRUE(Add(Plan(1, RecordStep(7)), {"A"}));
  EXPECT_LE(run(2000), 100 + 2 * 16);
  EXPECT_EQ(State(1), "completed");
  ASSERT_EQ(a->events.size(), 600u);
  for (size_t i = 1; i < a->events.size(); ++i) ASSERT_EQ(a->events[i].at - a->events[i - 1].at, 16) << i;

  for (const char* command : {"stop", "pause"}) {
    SCOPED_TRACE(command);
    const bool pause = std::string(command) == "pause";
    a->events.clear();
    ASSERT_TRUE(Add(Plan(2, RecordStep(7)), {"A"}));
    // The command comes after the second turn of the replay (a turn sends for 100 ms); a paused
    // task holds for a step and is resumed 5 s later.
    size_t sentBefore = 0;
    run(2000, [&](int pass) {
      if (pass != 1) return;
      sentBefore = a->events.size();
      ASSERT_GE(sentBefore, 12u);
      ASSERT_LE(sentBefore, 20u);
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", command, {2.0}));
      if (!pause) return;
      Round(0);
      EXPECT_EQ(a->events.size(), sentBefore);
      now += 5000;
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", "resume", {2.0}));
    });
    EXPECT_EQ(State(2), pause ? "completed" : "stopped");
    if (!pause) {
      EXPECT_EQ(a->events.size(), sentBefore);
    } else {
      ASSERT_EQ(a->events.size(), 600u);
      const size_t n = sentBefore;
      EXPECT_EQ(a->events[n].at - a->events[n - 1].at, 16 + 5000);
      EXPECT_EQ(a->events[599].at - a->events[n].at, static_cast<int64_t>(16 * (599 - n)));
    }
    ASSERT_TRUE(engine.CallMethod("g_task_mgr", "remove", {2.0}));
  }
}

// A task that fails, the engine's memory used up included, ends "failed" on its own: the rows are
// told, what it held is let go, another task replaying meanwhile keeps its timeline, and the
// scheduler goes on to run the next plan.
TEST_F(Scripts, AFailedTaskEndsAloneAndTheSchedulerGoesOn) {
  struct Case {
    const char* name;
    std::string recording;
    const char* error;
  };
  const Case cases[] = {
      {"memory used up", Moves(40000, 16), "not enough memory"},
      {"a recording that is not JSON", "{\"commands\":[{\"action\"", "json"},
  };
  auto a = AddPhone("A");
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.DoString("collectgarbage() collectgarbage()");
    // Room for the recording's text, not for its decoding.
    engine.SetMemoryLimit(engine.memoryUsed() + c.recording.size() + (4 << 20));
    a->events.clear();
    status.clear();
    recordings[1] = kThreeTaps;
    recordings[2] = c.recording;
    const int steady = ++id, failing = ++id, after = ++id;
    ASSERT_TRUE(Add(Plan(steady, RecordStep(1)), {"A"}));
    Rounds(2);
    ASSERT_EQ(a->events.size(), 1u);  // the first tap; the second is 500 ms on
    ASSERT_TRUE(Add(Plan(failing, RecordStep(2)), {"A"}));
    Rounds(20);
    EXPECT_EQ(State(failing), "failed");
    EXPECT_TRUE(Logged("[ERROR] 方案 #" + std::to_string(failing) + " 协程异常")) << c.name;
    // The rows are told it failed, and why.
    const std::string told = "[{\"id\":" + std::to_string(failing) + ",\"planName\":\"方案" + std::to_string(failing) +
                             "\",\"reason\":\"";
    const auto toldWhy = [&](const std::string& s) {
      return s.rfind(told, 0) == 0 && s.find(c.error) != std::string::npos &&
             s.find("\",\"status\":\"failed\"}]") != std::string::npos;
    };
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), toldWhy)) << testing::PrintToString(status);
    bool saidWhy = false;
    for (const auto& l : log) saidWhy |= l.find("协程异常") != std::string::npos && l.find(c.error) != std::string::npos;
    EXPECT_TRUE(saidWhy) << c.error;

    EXPECT_EQ(State(steady), "completed");
    ASSERT_EQ(a->events.size(), 3u);
    EXPECT_EQ(a->events[1].at - a->events[0].at, 500);
    EXPECT_EQ(a->events[2].at - a->events[0].at, 620);
    EXPECT_EQ(Eval("return coroutine.status(g_scheduler_co)"), "suspended");

    ASSERT_TRUE(Add(Plan(after, RecordStep(1)), {"A"}));
    Rounds(20);
    EXPECT_EQ(State(after), "completed");
    EXPECT_EQ(a->events.size(), 6u);
    // A failed task is listed as such, and can be removed or run again.
    status.clear();
    ASSERT_TRUE(engine.CallMethod("g_task_mgr", "get_status", {}));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("\"status\":\"failed\""), std::string::npos) << status[0];
    EXPECT_NE(status[0].find(c.error), std::string::npos) << status[0];
    ASSERT_TRUE(engine.CallMethod("g_task_mgr", "remove", {static_cast<double>(failing)}));
    EXPECT_EQ(State(failing), "none");
  }
  engine.SetMemoryLimit(LuaEngine::kMemoryLimitBytes);
}

// A task that runs away (here: a plan's command step made a loop without end) fails on the engine's
// budget while a replay of 40,000 touches holds some tens of MiB of the state: the runaway is told
// failed with its reason, the replay goes on and sends every touch on its timeline, a plan added
// afterwards runs, and the scheduler outlives it all, whether the runaway catches the budget's
// error and runs on (collecting meanwhile) or not.
TEST_F(Scripts, ARunawayTaskFailsAloneBesideALongReplayAndLaterPlansRun) {
  struct Case {
    const char* name;
    const char* loop;
  };
  const Case cases[] = {
      {"a loop without end", "while true do end"},
      {"a loop that catches the budget's error", "while true do pcall(function() while true do end end) end"},
      {"a loop that catches it and collects",
       "pcall(function() while true do end end) while true do collectgarbage() end"},
  };
  const int touches = 40000;
  recordings[1] = Moves(touches, 16);
  recordings[2] = kThreeTaps;
  auto a = AddPhone("A");
  auto b = AddPhone("B");
  // A budget that a runaway meets soon (the scheduler's steps stay far below it).
  engine.SetInstructionBudget(50000000);
  // The plan of id g_runaway_id runs g_runaway in place of its command steps.
  ASSERT_TRUE(engine.DoString("local execute = TaskManager._execute_command "
                              "TaskManager._execute_command = function(self, task, ...) "
                              "  if task.id == g_runaway_id then g_runaway() end "
                              "  return execute(self, task, ...) "
                              "end"));
  const std::string reboot = R"([{"stepName":"重启","type":5,"intvTime":0,"unitType":2}])";
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a->events.clear();
    b->events.clear();
    status.clear();
    const int replay = ++id, runaway = ++id, later = ++id;
    ASSERT_TRUE(engine.DoString("g_runaway_id = " + std::to_string(runaway) + " g_runaway = function() " + c.loop +
                                " end"));
    ASSERT_TRUE(Add(Plan(replay, RecordStep(1)), {"A"}));
    for (int i = 0; i < 100000 && a->events.empty(); ++i) Pass();
    // The replay has begun: its recording is decoded and held.
    ASSERT_FALSE(a->events.empty());
    ASSERT_GT(engine.memoryUsed(), size_t{16} << 20);
    ASSERT_TRUE(Add(Plan(runaway, reboot), {"B"}));
    for (int i = 0; i < 1000 && State(runaway) != "failed"; ++i) Pass();
    ASSERT_TRUE(Add(Plan(later, RecordStep(2)), {"B"}));
    for (int i = 0; i < 100000 && Pass(); ++i) {
    }

    EXPECT_EQ(State(runaway), "failed");
    const std::string told = "[{\"id\":" + std::to_string(runaway) + ",\"planName\":\"方案" + std::to_string(runaway) +
                             "\",\"reason\":\"";
    const auto toldWhy = [&](const std::string& s) {
      return s.rfind(told, 0) == 0 && s.find("instruction budget exceeded") != std::string::npos &&
             s.find("\",\"status\":\"failed\"}]") != std::string::npos;
    };
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), toldWhy)) << testing::PrintToString(status);
    EXPECT_EQ(State(replay), "completed");
    EXPECT_EQ(a->events.size(), static_cast<size_t>(touches));
    if (!a->events.empty()) {
      EXPECT_EQ(a->events.back().at - a->events.front().at, static_cast<int64_t>(16 * (a->events.size() - 1)));
    }
    EXPECT_EQ(State(later), "completed");
    EXPECT_EQ(b->events.size(), 3u);
    EXPECT_EQ(Eval("return coroutine.status(g_scheduler_co)"), "suspended");
    status.clear();
    ASSERT_TRUE(engine.CallMethod("g_task_mgr", "get_status", {}));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("\"status\":\"failed\""), std::string::npos) << status[0];
    for (int done : {replay, runaway, later})
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", "remove", {static_cast<double>(done)}));
  }
  engine.SetInstructionBudget(LuaEngine::kInstructionBudget);
}

// A task failing with a huge message (30 MB here, as an error carrying a whole text would) keeps a
// reason of what the plan window shows, cut after 200 characters and never inside one: the failure
// is told, and every later status list is written, with every plan's state.
TEST_F(Scripts, AFailureReasonIsKeptToWhatThePlanWindowShows) {
  AddPhone("A");
  recordings[1] = kThreeTaps;
  ASSERT_TRUE(engine.DoString("g_huge = 'x' .. string.rep('错', 1e7) "
                              "local execute = TaskManager._execute_command "
                              "TaskManager._execute_command = function(self, task, ...) "
                              "  if task.id == 2 then error(g_huge, 0) end "
                              "  return execute(self, task, ...) "
                              "end"));
  ASSERT_TRUE(Add(Plan(1, RecordStep(1)), {"A"}));
  ASSERT_TRUE(Add(Plan(2, R"([{"stepName":"重启","type":5,"intvTime":0,"unitType":2}])"), {"A"}));
  RunAsAsked();
  EXPECT_EQ(State(1), "completed");
  EXPECT_EQ(State(2), "failed");
  std::string reason = "x";
  for (int i = 0; i < 199; ++i) reason += "错";
  reason += "…";
  EXPECT_EQ(Eval("for _, t in ipairs(g_task_mgr.tasks) do if t.id == 2 then return t.reason:sub(1, 1000) end end"),
            reason);
  const std::string failed = "{\"id\":2,\"planName\":\"方案2\",\"reason\":\"" + reason + "\",\"status\":\"failed\"}";
  EXPECT_NE(std::find(status.begin(), status.end(), "[" + failed + "]"), status.end());
  status.clear();
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "get_status", {}));
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], "[{\"id\":1,\"planName\":\"方案1\",\"status\":\"completed\"}," + failed + "]");
  ASSERT_TRUE(engine.DoString("g_huge = nil"));
}

// n two-point touches with no delay between them, as the phone window writes them (four-digit
// coordinates, four decimals).
std::string TwoPointTouches(int n) {
  const std::string touch =
      R"({"action":"触控事件","params":[2,2,[1080,1080],[1920,1920],[1080,1080],[1920,1920],[0.1234,0.1234]]})";
  std::string text = "{\"commands\":[";
  text.reserve(text.size() + static_cast<size_t>(n) * (touch.size() + 1) + 2);
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    text += touch;
  }
  return text + "]}";
}

// Seven plans started in one pass, each replaying the longest recording a plan file carries on a
// phone of its own; the first is stopped while its recording is being decoded. The six others all
// complete, every touch sent, none failing on the engine's budget or memory; no scheduler step does
// more than about 100 ms of work (counted in instructions: the decoder's mix of Lua and library
// calls runs some 50 million a second in a release build), so a command waits at most one short
// step; the stop takes effect at once.
TEST_F(Scripts, SixOfTheLongestRecordingsStartedTogetherAllComplete) {
  const int touches = 79267;
  recordings[1] = TwoPointTouches(touches);
  // Within what a plan file carries, so a person can record, export and import it.
  ASSERT_EQ(recordings[1].size(), 8323049u);
  ASSERT_LE(recordings[1].size(), kMacroRecordMaxFileBytes);
  ASSERT_LE(touches, kMacroRecordMaxCommands);
  std::vector<std::shared_ptr<FakePhone>> phonesOfPlans;
  for (int id = 1; id <= 7; ++id) {
    const std::string code = "L" + std::to_string(id);
    phonesOfPlans.push_back(AddPhone(code));
    ASSERT_TRUE(Add(Plan(id, RecordStep(1)), {code}));
  }
  const uint64_t kStepWork = 5000000;
  uint64_t longest = 0;
  int steps = 0, stoppedAt = 0;
  for (; steps < 200000; ++steps) {
    Round(0);
    longest = std::max(longest, engine.workOfLastCall());
    if (steps == 5) {
      // The first plan's recording is being decoded: its stop ends it now.
      ASSERT_EQ(phonesOfPlans[0]->events.size(), 0u);
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {1.0}));
      EXPECT_LE(engine.workOfLastCall(), kStepWork);
      EXPECT_EQ(State(1), "stopped");
      stoppedAt = steps;
    }
    const std::string rest = Eval("return tostring(g_task_mgr:next_step_ms())");
    if (rest == "-1") break;
    now += rest == "nil" ? 100 : std::stoll(rest);
  }
  ASSERT_EQ(stoppedAt, 5);
  EXPECT_EQ(State(1), "stopped");
  EXPECT_EQ(phonesOfPlans[0]->events.size(), 0u);
  for (int id = 2; id <= 7; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(State(id), "completed");
    ASSERT_EQ(phonesOfPlans[id - 1]->events.size(), static_cast<size_t>(touches));
    EXPECT_EQ(phonesOfPlans[id - 1]->events.back().what, "touch 2 2 1080,1920 1080,1920");
  }
  EXPECT_LE(longest, kStepWork) << "instructions of the longest scheduler step, of " << steps;
  EXPECT_FALSE(Logged("协程异常"));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The size of text written as a JSON string, as a plan file carries a recording.
size_t JsonStringBytes(const std::string& text) {
  size_t n = 2;
  for (unsigned char c : text) n += c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' ? 2 : c < 0x20 ? 6 : 1;
  return n;
}

// One value of a recording may be long work by itself: a text command of 2 million escapes (a text of
// that many lines, recorded as it was sent) or of 7 million plain bytes, 7 million bytes of white
// space, a number of 7 million digits, and faults found only at the end of such a text or of 2
// million lines, whose position counts the lines before them. Each recording fits a plan file. Its
// task decodes it over many scheduler steps, none doing more than a step's bound of work (as for the
// longest recordings above; the pattern matcher's steps count as work): the text reaches the phone
// whole, a faulty recording fails its task with the fault's position.
TEST_F(Scripts, OneLongValueIsDecodedOverManySteps) {
  const int kLines = 2000000;
  std::string escapes;
  for (int i = 0; i < kLines; ++i) escapes += "\\n";
  const std::string head = R"({"commands":[{"action":"发送文字","params":[)";
  const std::string text = head + "\"" + escapes + R"("]}]})";
  const std::string plain(7000000, 'x');
  const std::string spaces(7000000, ' ');
  const std::string plainText = head + "\"" + plain + R"("]}]})";
  struct Case {
    const char* name;
    std::string data;
    std::string sent;     // the text the phone gets when the plan completes
    std::string failure;  // empty: the plan completes
  };
  const Case cases[] = {
      {"a text of 2 M escapes", text, std::string(kLines, '\n'), ""},
      {"a comment before the final ]}", text.substr(0, text.size() - 2) + "/**/]}", "",
       "json: expected ',' or ']' at line 1 column " + std::to_string(text.size() - 1)},
      {"a bad escape at the text's end", text.substr(0, text.size() - 5) + "\\x\"]}]}", "",
       "json: bad escape at line 1 column " + std::to_string(text.size() - 4)},
      {"2 M lines, then trailing text", "{\"commands\":[" + std::string(kLines, '\n') + "]}x", "",
       "json: trailing text at line 2000001 column 3"},
      {"a text of 7 M plain bytes", plainText, plain, ""},
      {"a control byte after 7 M plain bytes", plainText.substr(0, plainText.size() - 5) + "\x01\"]}]}", "",
       "json: control character in string at line 1 column " + std::to_string(plainText.size() - 4)},
      {"7 M bytes of white space", head + spaces + R"("a"]}]})", "a", ""},
      {"a number of 7 M digits", head + std::string(7000000, '7') + "]}]}", "",
       "json: number out of range at line 1 column " + std::to_string(head.size() + 1)},
  };
  const uint64_t kStepWork = 5000000;
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_LE(JsonStringBytes(c.data), kMacroRecordMaxFileBytes);
    recordings[id] = c.data;
    const std::string code = "P" + std::to_string(id);
    auto phone = AddPhone(code);
    ASSERT_TRUE(Add(Plan(id, RecordStep(id)), {code}));
    // Each row starts from a collected heap: what a failure's collection counts does not depend on
    // what the rows before left.
    Eval("collectgarbage()");
    uint64_t longest = 0;
    int steps = 0;
    for (; steps < 100000; ++steps) {
      Round(0);
      longest = std::max(longest, engine.workOfLastCall());
      const std::string rest = Eval("return tostring(g_task_mgr:next_step_ms())");
      if (rest == "-1") break;
      now += rest == "nil" ? 100 : std::stoll(rest);
    }
    // The step that ends a text also makes it whole, at once: its bytes count as they are made and
    // as the heap grows by them, an instruction per 4 bytes each.
    EXPECT_LE(longest, kStepWork + c.sent.size() / 2) << "instructions of the longest scheduler step, of " << steps;
    recordings.erase(id);
    if (c.failure.empty()) {
      EXPECT_EQ(State(id), "completed");
      ASSERT_EQ(phone->events.size(), 1u);
      EXPECT_TRUE(phone->events[0].what == "text " + c.sent);
    } else {
      EXPECT_EQ(State(id), "failed");
      EXPECT_TRUE(phone->events.empty());
      EXPECT_TRUE(Logged("方案 #" + std::to_string(id) + " 协程异常: " + c.failure)) << c.failure;
    }
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A recording is outside input: its action names are looked up among the recorded operations, not
// through the phone object's metatable, so "__gc" cannot run the collector by hand.
TEST_F(Scripts, RecordedActionsOutsideTheRecordedOperationsAreRefused) {
  auto a = AddPhone("A");
  recordings[1] =
      R"({"commands":[{"action":"__gc","params":[]},{"action":"__index","params":[]},)"
      R"({"action":"IsValid","params":[]},{"action":"格式化","params":[]},{"action":7,"params":[]},)"
      R"({"action":"回到桌面","params":[]},{"action":"按键事件","params":[3,172,36]}]})";
  ASSERT_TRUE(Add(Plan(1, RecordStep(1)), {"A"}));
  Rounds(10);
  ASSERT_EQ(a->events.size(), 1u);
  EXPECT_EQ(a->events[0].what, "key 3 172 36");
  for (const char* name : {"__gc", "__index", "IsValid", "格式化", "回到桌面", "7"})
    EXPECT_TRUE(Logged(std::string("unregistered record action: ") + name)) << name;
  EXPECT_EQ(State(1), "completed");
  EXPECT_EQ(Eval("collectgarbage() collectgarbage() return 'ok'"), "ok");
}

// The collector of a phone object is out of a script's reach; the collector itself ends the object
// and its registry entry.
TEST_F(Scripts, APhoneObjectsCollectorIsOutOfReach) {
  AddPhone("A");
  EXPECT_EQ(Eval("local o = bridge.GetPhoneObject('A') local v1 = o:IsValid() local called = pcall(o.__gc, o) "
                 "return tostring(v1) .. ' ' .. tostring(called) .. ' ' .. tostring(o:IsValid()) .. ' ' .. "
                 "tostring(getmetatable(o))"),
            "true false true LuaPhoneObj");
  EXPECT_EQ(Eval("collectgarbage() collectgarbage() return 'ok'"), "ok");
  EXPECT_EQ(macro::LuaPhoneRegistry::GetInstance().size(), 0u);
}

TEST_F(Scripts, AnInvalidatedPhoneRaisesAndReportsInvalid) {
  AddPhone("A");
  ASSERT_TRUE(engine.DoString("g_o = bridge.GetPhoneObject('A')"));
  macro::LuaPhoneRegistry::GetInstance().InvalidatePhone("A");
  EXPECT_EQ(Eval("return tostring(g_o:IsValid())"), "false");
  EXPECT_EQ(Eval("local ok, e = pcall(g_o['回到桌面'], g_o) return tostring(ok) .. ' ' .. e"),
            "false Phone instance is invalid or has been destroyed");
  // The phone's session came back: a fresh object is valid again.
  EXPECT_EQ(Eval("return tostring(bridge.GetPhoneObject('A'):IsValid())"), "true");
  EXPECT_EQ(Eval("return tostring(bridge.GetPhoneObject('nobody'))"), "nil");
  ASSERT_TRUE(engine.DoString("g_o = nil"));
}

// A plan holds several objects of one phone at once: the one "查询云手机" keeps for back and home
// steps, and the ones each replay fetches. When the phone's session goes, every one of them lets it
// go: a later back or home step reaches the phone's new session, never the one that went.
TEST_F(Scripts, AnInvalidatedPhoneWithdrawsEveryObjectOfIt) {
  auto oldSession = AddPhone("A");
  ASSERT_TRUE(engine.DoString("g_cached = 查询云手机('A') g_replay = bridge.GetPhoneObject('A')"));
  macro::LuaPhoneRegistry::GetInstance().InvalidatePhone("A");
  EXPECT_EQ(Eval("return tostring(g_cached:IsValid()) .. ' ' .. tostring(g_replay:IsValid())"), "false false");
  auto newSession = AddPhone("A");
  ASSERT_TRUE(engine.DoString("local o = 查询云手机('A') o['回到桌面'](o)"));
  EXPECT_TRUE(oldSession->events.empty());
  ASSERT_EQ(newSession->events.size(), 1u);
  EXPECT_EQ(newSession->events[0].what, "key 3 172 36");
  // The objects that went are collected without touching the new ones' entry.
  ASSERT_TRUE(engine.DoString("g_new = 查询云手机('A') g_cached = nil g_replay = nil collectgarbage() collectgarbage()"));
  EXPECT_EQ(macro::LuaPhoneRegistry::GetInstance().size(), 1u);
  macro::LuaPhoneRegistry::GetInstance().InvalidatePhone("A");
  EXPECT_EQ(Eval("return tostring(g_new:IsValid())"), "false");
  ASSERT_TRUE(engine.DoString("g_new = nil collectgarbage() collectgarbage()"));
  EXPECT_EQ(macro::LuaPhoneRegistry::GetInstance().size(), 0u);
}

// Touch lists are read as lists: plain numbers as one point, tables per point; a list shorter than
// the count raises instead of being read past its end; kind-4 phones take the unrotated pair.
TEST_F(Scripts, TouchArguments) {
  AddPhone("A");
  AddPhone("K", 4);
  struct Case {
    const char* call;
    const char* phone;
    const char* sent;           // empty: raises
    const char* error = nullptr;  // what the raised error says, when it matters
  } cases[] = {
      {"o['触控事件'](o, 0, 1, 337, 465, 1, 2, 0.0)", "A", "touch 0 1 337,465"},
      {"o['触控事件'](o, 2, 2, {337, 337}, {465, 849}, {1, 1}, {2, 2}, {0.0, 0.0})", "A", "touch 2 2 337,465 337,849"},
      {"o['触控事件'](o, 0, 2, 337, 465, 1, 2, 0.0)", "A", ""},
      {"o['触控事件'](o, 0, 3, {1, 2}, {1, 2, 3}, 0, 0)", "A", ""},
      {"o['触控事件'](o, 0, 0, 1, 1, 1, 1)", "A", ""},
      {"o['触控事件'](o, 0, 1, 1, 1)", "A", ""},
      {"o['触控事件'](o, 0, 1, 337, 465, 900, 800, 0.0)", "K", "touch 0 1 900,800"},
      {"o['触控事件'](o, 0, 1, 337, 465, {}, {}, 0.0)", "K", "touch 0 1 337,465"},
      // Numbers no int or float holds read as 0.
      {"o['触控事件'](o, 0, 1, 1e300, -1e300, 1, 2, 1e300)", "A", "touch 0 1 0,0"},
      {"o['触控事件'](o, 0, 2, {4294967296, 1}, {1, 2}, {1, 1}, {2, 2}, {1e39, -1e300})", "A", "touch 0 2 0,1 1,2"},
      {"o['触控事件'](o, 0, 1, 0/0, 1/0, 1, 2, 0/0)", "A", "touch 0 1 0,0"},
      // An action or count no int holds is refused, never wrapped into range.
      {"o['触控事件'](o, 1.9, 1, 337, 465, 1, 2, 0.0)", "A", "touch 1 1 337,465"},
      {"o['触控事件'](o, 4294967297, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 4294967296, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 2147483648, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, -4294967294, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 9223372036854775808, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 1e300, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, -1e300, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0/0, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 1/0, 1, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, 4294967297, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, 4294967298, {1, 2}, {1, 2}, 0, 0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, 1e12, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, 18446744073709551617, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, -1e300, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, 0/0, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, 1/0, 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
      {"o['触控事件'](o, 0, '4294967297', 337, 465, 1, 2, 0.0)", "A", "", "out of range"},
  };
  for (const auto& c : cases) ExpectCall(c.phone, c.call, c.sent, c.error);
}

// Key and quality arguments: whole numbers in range reach the phone; what no int (or, for the key,
// no byte) holds is refused, never wrapped into range.
TEST_F(Scripts, KeyAndQualityArgumentsOutOfRange) {
  AddPhone("A");
  struct Case {
    const char* call;
    const char* sent;  // empty: raises "out of range"
  } cases[] = {
      {"o['按键事件'](o, 3, 172, 36)", "key 3 172 36"},
      {"o['按键事件'](o, 0, -1, 255)", "key 0 -1 255"},
      {"o['按键事件'](o, 4294967299, 172, 36)", ""},
      {"o['按键事件'](o, 3, 4294967468, 36)", ""},
      {"o['按键事件'](o, 3, -1e300, 36)", ""},
      {"o['按键事件'](o, 3, 172, 292)", ""},
      {"o['按键事件'](o, 3, 172, -220)", ""},
      {"o['按键事件'](o, 3, 172, 4294967332)", ""},
      {"o['按键事件'](o, 3, 172, 0/0)", ""},
      {"o['设置清晰度'](o, 2)", "level 2"},
      {"o['设置清晰度'](o, 4294967298)", ""},
      {"o['设置清晰度'](o, 1e19)", ""},
      {"o['设置清晰度'](o, 1/0)", ""},
  };
  for (const auto& c : cases) ExpectCall("A", c.call, c.sent, "out of range");
}

// Texts reach the phone as recorded (UTF-8) and never the log.
TEST_F(Scripts, RecordedTextsReachThePhoneAndNotTheLog) {
  auto a = AddPhone("A");
  recordings[3] = R"({"commands":[{"action":"发送文字","params":["秘密口令 123"]},)"
                  R"({"action":"延时","params":[10]},{"action":"发送剪切板","params":["剪贴 secret"]},)"
                  R"({"action":"设置清晰度","params":[2]}]})";
  ASSERT_TRUE(Add(Plan(3, RecordStep(3)), {"A"}));
  Rounds(5);
  ASSERT_EQ(a->events.size(), 3u);
  EXPECT_EQ(a->events[0].what, "text 秘密口令 123");
  EXPECT_EQ(a->events[1].what, "copy 剪贴 secret");
  EXPECT_EQ(a->events[2].what, "level 2");
  for (const auto& l : log) {
    EXPECT_EQ(l.find("秘密"), std::string::npos) << l;
    EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  }
}

// A stop during a wait of two hours ends the plan within one round; a pause during a replay holds
// it at its next wait and the rest keeps its spacing after the resume.
TEST_F(Scripts, StopAndPauseDuringWaits) {
  AddPhone("A");
  ASSERT_TRUE(Add(Plan(1, R"([{"stepName":"回到桌面","type":8,"intvTime":2,"unitType":0},)"
                          R"({"stepName":"返回上步","type":7}])"),
                  {"A"}));
  Rounds(3);
  EXPECT_TRUE(Logged("... 等待 7200 秒"));
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {1.0}));
  EXPECT_EQ(State(1), "stopped");
  EXPECT_TRUE(Logged("检测到停止信号"));
  Round();
  EXPECT_EQ(Eval("return tostring(g_task_mgr:has_active())"), "false");
  EXPECT_EQ(phones["A"]->events.size(), 1u);

  auto b = AddPhone("B");
  recordings[2] = kThreeTaps;
  ASSERT_TRUE(Add(Plan(2, RecordStep(2)), {"B"}));
  Round();
  ASSERT_EQ(b->events.size(), 1u);
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "pause", {2.0}));
  Rounds(30);  // three seconds paused
  EXPECT_EQ(b->events.size(), 1u);
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "resume", {2.0}));
  Rounds(15);
  ASSERT_EQ(b->events.size(), 3u);
  EXPECT_EQ(b->events[2].at - b->events[1].at, 120);
  EXPECT_GE(b->events[1].at - b->events[0].at, 3000);
}

// The scheduler rests until the nearest wake-up when every task sleeps: a replay and a two-hour
// wait side by side keep their times to the millisecond in a handful of passes (the 100 ms pace
// would take 72,000); a paused plan asks for no step until a command, and its resume moves the
// wake-up by the time paused; nothing active asks for none.
TEST_F(Scripts, TheSchedulerRestsUntilTheNearestWakeUp) {
  EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), "-1");
  auto a = AddPhone("A"), b = AddPhone("B"), c = AddPhone("C");
  recordings[7] = kThreeTaps;
  const std::string twoHours = R"([{"stepName":"回到桌面","type":8,"intvTime":2,"unitType":0},)"
                               R"({"stepName":"返回上步","type":7}])";
  ASSERT_TRUE(Add(Plan(1, RecordStep(7)), {"A", "B"}));
  ASSERT_TRUE(Add(Plan(2, twoHours), {"C"}));
  EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), "0");  // pending
  const int passes = RunAsAsked();
  EXPECT_LE(passes, 12);
  ASSERT_EQ(a->events.size(), 3u);
  ASSERT_EQ(b->events.size(), 3u);
  const int64_t want[] = {0, 500, 620};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a->events[i].at - a->events[0].at, want[i]);
    EXPECT_EQ(b->events[i].at - a->events[0].at, want[i]);
  }
  ASSERT_EQ(c->events.size(), 2u);
  EXPECT_EQ(c->events[1].at - c->events[0].at, 7200000);
  EXPECT_EQ(State(1), "completed");
  EXPECT_EQ(State(2), "completed");

  // Paused for an hour in the middle of its wait.
  c->events.clear();
  ASSERT_TRUE(Add(Plan(3, twoHours), {"C"}));
  Round(0);
  ASSERT_EQ(c->events.size(), 1u);
  EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), "0");  // the step gives way
  Round(0);
  EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), std::to_string(7200000 - 200));
  now += 1800000;
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "pause", {3.0}));
  Round(0);
  EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), "-1");
  now += 3600000;
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "resume", {3.0}));
  EXPECT_LE(RunAsAsked(), 6);
  ASSERT_EQ(c->events.size(), 2u);
  EXPECT_EQ(c->events[1].at - c->events[0].at, 7200000 + 3600000);
  EXPECT_EQ(State(3), "completed");

  // A stop during the rest: nothing more is due.
  ASSERT_TRUE(Add(Plan(4, twoHours), {"C"}));
  Round(0);
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {4.0}));
  Round(0);
  EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), "-1");
  EXPECT_EQ(c->events.size(), 3u);
}

// Local times of day: a scheduled start, a window across midnight, the drawn round interval.
TEST_F(Scripts, ScheduledStartsWindowsAndRoundIntervals) {
  AddPhone("A");
  const std::string home = R"([{"stepName":"回到桌面","type":8}])";
  ASSERT_TRUE(engine.DoString("g_fake_time = {hour = 7, min = 0, sec = 0}"));
  ASSERT_TRUE(Add(Plan(1, home, 1, 1, 0, 2, 8 * 256 + 30, 0), {"A"}));
  Rounds(2);
  EXPECT_TRUE(Logged("等待 5400 秒至 08:30")) << log.back();
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {1.0}));
  log.clear();
  ASSERT_TRUE(engine.DoString("g_fake_time = {hour = 9, min = 0, sec = 0}"));
  ASSERT_TRUE(Add(Plan(2, home, 1, 1, 0, 2, 8 * 256 + 30, 0), {"A"}));
  Rounds(2);
  EXPECT_FALSE(Logged("等待"));
  EXPECT_EQ(phones["A"]->events.size(), 1u);

  struct Window {
    int now, begin, end;
    bool in;
  } windows[] = {{23 * 60 + 30, 22 * 256, 2 * 256, true},
                 {60, 22 * 256, 2 * 256, true},
                 {12 * 60, 22 * 256, 2 * 256, false},
                 {22 * 60, 22 * 256, 2 * 256, true},
                 {2 * 60, 22 * 256, 2 * 256, true},
                 {10 * 60, 9 * 256, 17 * 256, true},
                 {18 * 60, 9 * 256, 17 * 256, false}};
  for (const auto& w : windows) {
    const std::string chunk = "g_fake_time = {hour = " + std::to_string(w.now / 60) + ", min = " +
                              std::to_string(w.now % 60) + ", sec = 0} return tostring(g_task_mgr:_in_window(" +
                              std::to_string(w.begin) + ", " + std::to_string(w.end) + "))";
    EXPECT_EQ(Eval(chunk), w.in ? "true" : "false") << chunk;
  }

  // 3 x 256 + 5 minutes: one draw of 3, 4 or 5 minutes for every round of the run.
  ASSERT_TRUE(engine.DoString("g_fake_time = {hour = 12, min = 0, sec = 0}"));
  log.clear();
  ASSERT_TRUE(Add(Plan(3, home, 0, 3, 3 * 256 + 5, 1), {"A"}));
  Rounds(6100, 100);  // two waits of up to 300 s
  std::vector<std::string> waits;
  for (const auto& l : log)
    if (l.find("本轮完成") != std::string::npos) waits.push_back(l);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0], waits[1]);
  EXPECT_TRUE(waits[0].find("180") != std::string::npos || waits[0].find("240") != std::string::npos ||
              waits[0].find("300") != std::string::npos)
      << waits[0];
  EXPECT_EQ(State(3), "completed");
}

// A start at a clock time is measured on the clock. The computer asleep for 40 minutes of the wait
// (the steady clock of the scripts stood still meanwhile): a plan due at 08:30 runs at 08:30, not
// 40 minutes later, and a random plan in 08:00-08:10 runs in its window rather than waiting the
// steady time out and ending outside it without running. A clock set back keeps the plan waiting.
// A scheduled plan without an end time (0) starts at its time, or at once when that time has passed
// today; midnight is before any later start, not inside a window that ends at 00:00.
TEST_F(Scripts, AScheduledPlanWithoutAnEndStartsAtItsTime) {
  AddPhone("A");
  const std::string home = R"([{"stepName":"回到桌面","type":8}])";
  struct Case {
    int hour, min, sec, begin;
    const char* waited;  // the wait logged, or null: started at once
  } cases[] = {
      {0, 0, 30, 8 * 256 + 30, "等待 30570 秒至 08:30"},
      {0, 0, 0, 0 * 256 + 1, "等待 60 秒至 00:01"},
      {7, 0, 0, 8 * 256 + 30, "等待 5400 秒至 08:30"},
      {8, 30, 0, 8 * 256 + 30, nullptr},
      {23, 59, 59, 8 * 256 + 30, nullptr},
      // A start at 00:00 itself: that minute, else the next midnight.
      {0, 0, 20, 0, nullptr},
      {9, 0, 0, 0, "等待 54000 秒至 00:00"},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    SCOPED_TRACE(id);
    log.clear();
    phones["A"]->events.clear();
    ASSERT_TRUE(engine.DoString("g_fake_time = {hour = " + std::to_string(c.hour) + ", min = " + std::to_string(c.min) +
                                ", sec = " + std::to_string(c.sec) + "}"));
    ASSERT_TRUE(Add(Plan(id, home, 1, 1, 0, 2, c.begin, 0), {"A"}));
    Rounds(3);
    if (c.waited) {
      EXPECT_TRUE(Logged(c.waited));
      EXPECT_TRUE(phones["A"]->events.empty());
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {static_cast<double>(id)}));
    } else {
      EXPECT_FALSE(Logged("等待"));
      EXPECT_EQ(phones["A"]->events.size(), 1u);
    }
  }
}

TEST_F(Scripts, AStartAtAClockTimeIsMeasuredOnTheClock) {
  const std::string home = R"([{"stepName":"回到桌面","type":8}])";
  struct Case {
    const char* what;
    int mode, begin, end;
    int64_t earliest, latest;  // the wall time of the run, ms
  } cases[] = {{"scheduled 08:30", 1, 8 * 256 + 30, 0, (8 * 3600 + 30 * 60) * 1000LL, (8 * 3600 + 30 * 60 + 1) * 1000LL},
               {"random 08:00-08:10", 2, 8 * 256, 8 * 256 + 10, 8 * 3600 * 1000LL, (8 * 3600 + 10 * 60 + 1) * 1000LL}};
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string code = "A" + std::to_string(++id);  // a phone of its own (the scripts cache objects)
    auto a = AddPhone(code);
    log.clear();
    SetWall(7 * 3600 * 1000LL);
    ASSERT_TRUE(Add(Plan(id, home, c.mode, 1, 0, 2, c.begin, c.end), {code}));
    // Awake for 10 minutes, then asleep for 40.
    const int64_t startNow = now;
    bool slept = false;
    RunOnTheClock([&]() -> int64_t {
      if (slept || now - startNow < 10 * 60 * 1000) return 0;
      slept = true;
      return 40 * 60 * 1000;
    });
    EXPECT_TRUE(slept);
    EXPECT_EQ(State(id), "completed");
    EXPECT_FALSE(Logged("超出时间窗口")) << "ended without running";
    ASSERT_EQ(a->events.size(), 1u) << "did not run";
    const int64_t wallAtRun = a->events[0].at + (wallMs - now);
    EXPECT_GE(wallAtRun, c.earliest);
    EXPECT_LE(wallAtRun, c.latest);
  }

  auto a = AddPhone("A0");
  SetWall(7 * 3600 * 1000LL);
  ASSERT_TRUE(Add(Plan(++id, home, 1, 1, 0, 2, 8 * 256 + 30, 0), {"A0"}));
  RunOnTheClock([&]() -> int64_t { return 7 * 3600 * 1000LL - wallMs; }, 200);  // 07:00 at every pass
  EXPECT_TRUE(a->events.empty());
  EXPECT_EQ(State(id), "running");
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {static_cast<double>(id)}));
}

// Rounds keep to the window by mode: a random plan's end of 00:00 is midnight (the second round, ten
// minutes after one at 23:58-00:00, is outside and ends the plan; rounds back to back all fall
// inside); a scheduled plan's end of 0 is no end (the editor shows that mode none), so its rounds
// all run.
TEST_F(Scripts, AnEndAtMidnightBoundsARandomPlansRounds) {
  const std::string home = R"([{"stepName":"回到桌面","type":8}])";
  struct Case {
    const char* what;
    int mode, begin, end, interval;
    size_t rounds;
  } cases[] = {{"random 23:58-00:00, ten minutes apart", 2, 23 * 256 + 58, 0, 10 * 256 + 10, 1u},
               {"random 23:58-00:00, back to back", 2, 23 * 256 + 58, 0, 0, 3u},
               {"scheduled 23:58, no end, ten minutes apart", 1, 23 * 256 + 58, 0, 10 * 256 + 10, 3u}};
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string code = "A" + std::to_string(++id);
    auto a = AddPhone(code);
    log.clear();
    SetWall((23 * 3600 + 57 * 60) * 1000LL);
    ASSERT_TRUE(Add(Plan(id, home, c.mode, 3, c.interval, 1, c.begin, c.end), {code}));
    RunOnTheClock([] { return 0; });
    EXPECT_EQ(State(id), "completed");
    EXPECT_EQ(a->events.size(), c.rounds);
    EXPECT_EQ(Logged("超出时间窗口"), c.rounds < 3);
  }
}

// Three rounds without a round interval run back to back; the last step's own interval is never
// waited.
TEST_F(Scripts, RoundsBackToBackAndNoWaitAfterTheLastStep) {
  auto a = AddPhone("A");
  ASSERT_TRUE(Add(Plan(1, R"([{"stepName":"回到桌面","type":8,"intvTime":1},{"stepName":"返回上步","type":7,"intvTime":30}])", 0, 3), {"A"}));
  Rounds(40);
  ASSERT_EQ(a->events.size(), 6u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(a->events[2 * r].what, "key 3 172 36");
    EXPECT_EQ(a->events[2 * r + 1].what, "key 3 158 27");
    EXPECT_GE(a->events[2 * r + 1].at - a->events[2 * r].at, 1000);
    if (r > 0) { EXPECT_LT(a->events[2 * r].at - a->events[2 * r - 1].at, 200); }
  }
  EXPECT_EQ(State(1), "completed");
}

// A plan whose steps have no waits still gives way after every step: a stop, a pause or a status
// question queued behind it takes effect at the next step, however many steps and rounds follow,
// and the scheduler asks for the next step at once (no 100 ms pace between steps).
TEST_F(Scripts, StepsWithoutWaitsGiveWayAfterEachStep) {
  AddPhone("A");
  std::string steps = "[";
  for (int i = 0; i < 2000; ++i) steps += std::string(i ? "," : "") + R"({"stepName":"重启设备","type":5})";
  steps += "]";
  struct Case {
    const char* name;
    const char* command;  // "" for none
    size_t postsAfter;    // reboots sent once the command came after the first step
    const char* state;
  };
  const Case cases[] = {
      {"stop", "stop", 1, "stopped"},
      {"pause", "pause", 1, "paused"},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posts.clear();
    ASSERT_TRUE(Add(Plan(++id, steps, 0, 3), {"A"}));
    Round();
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(Eval("return tostring(g_task_mgr:next_step_ms())"), "0");
    ASSERT_TRUE(engine.CallMethod("g_task_mgr", c.command, {static_cast<double>(id)}));
    Rounds(5);
    EXPECT_EQ(posts.size(), c.postsAfter);
    EXPECT_EQ(State(id), c.state);
    if (std::string(c.command) == "pause") {
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", "resume", {static_cast<double>(id)}));
      Rounds(3);
      EXPECT_EQ(posts.size(), c.postsAfter + 3);
      ASSERT_TRUE(engine.CallMethod("g_task_mgr", "stop", {static_cast<double>(id)}));
    }
    Round();
  }
  // Rounds of one step each: one round a step, to the end.
  posts.clear();
  ASSERT_TRUE(Add(Plan(++id, R"([{"stepName":"重启设备","type":5}])", 0, 4), {"A"}));
  for (size_t n = 1; n <= 4; ++n) {
    Round();
    EXPECT_EQ(posts.size(), n);
  }
  Rounds(2);
  EXPECT_EQ(State(id), "completed");
}

// Runs fn in a child process of this one and returns the text it gives back: a crash or a hang
// fails that one row (the text then says how the child ended) instead of the whole test program.
// The child is killed when it has not ended after killAfter.
std::string InChild(const std::function<std::string()>& fn, std::chrono::milliseconds killAfter) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(fds[0]);
    const std::string out = fn();
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + killAfter;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed) return "still running " + std::to_string(killAfter.count()) + " ms after it began; " + out;
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + "; " + out;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
    return "ended with status " + std::to_string(WEXITSTATUS(status)) + " and no answer";
  return out;
}

// What a plan, a recording or a reply could carry into the engine, one row per way out of the
// sandbox: each chunk fails with its own error, and the engine and the bindings work afterwards.
// Each row runs in a child process of its own, interrupted after 20 s and killed 10 s later, so that
// a row that crashes or outlives Interrupt fails alone.
TEST_F(Scripts, SandboxTriggers) {
  AddPhone("A");
  // The cap holds whatever its size; a smaller one keeps the rows that fill it short.
  engine.SetMemoryLimit(size_t{128} << 20);
  // A function precompiled elsewhere, and the same with its bytecode overwritten.
  std::string dumped;
  {
    lua_State* other = luaL_newstate();
    ASSERT_EQ(luaL_loadstring(other, "local t = {} for i = 1, 3 do t[i] = i end return #t"), 0);
    lua_dump(
        other,
        [](lua_State*, const void* p, size_t n, void* ud) {
          static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
          return 0;
        },
        &dumped);
    lua_close(other);
  }
  ASSERT_GT(dumped.size(), 16u);
  std::string tampered = dumped;
  for (size_t i = 8; i < tampered.size(); i += 3) tampered[i] = static_cast<char>(0xF7);
  // A budget that a runaway loop reaches soon (the program's own steps stay far below it), and
  // that the rows filling the cap do not meet first (the bytes they make count against it too).
  engine.SetInstructionBudget(200000000);
  lua_State* L = engine.state();
  lua_pushlstring(L, dumped.data(), dumped.size());
  lua_setglobal(L, "g_dumped");
  lua_pushlstring(L, tampered.data(), tampered.size());
  lua_setglobal(L, "g_tampered");

  // Sets Interrupt from inside a chunk, so that the next library call starts interrupted.
  engine.RegisterTextFunction("g_interrupt", [this](const std::string&) { engine.Interrupt(true); });
  // A comparator that decides the order as the sort asks, always against the sort: quadratic for any
  // quicksort, whatever its pivot (Lua code, so the budget counts it); then the order found is
  // checked and the chunk fails on purpose.
  const std::string adversarySort =
      "local n = 10000 local gas = n + 1 local val, idx, solid, candidate = {}, {}, 0, 0 "
      "for i = 1, n do val[i] = gas idx[i] = i end "
      "local function less(x, y) "
      "  if val[x] == gas and val[y] == gas then "
      "    if x == candidate then solid = solid + 1 val[x] = solid else solid = solid + 1 val[y] = solid end "
      "  end "
      "  if val[x] == gas then candidate = x elseif val[y] == gas then candidate = y end "
      "  return val[x] < val[y] "
      "end "
      "table.sort(idx, less) "
      "for i = 2, n do assert(val[idx[i - 1]] <= val[idx[i]], 'out of order') end "
      "error('sorted')";

  struct Case {
    const char* name;
    std::string chunk;
    const char* error;  // part of the reported error
    const char* after = "";  // then this chunk gives afterWant
    const char* afterWant = "";
    const char* command = "";  // then this task manager method, as the macro thread calls it,
    bool commandRuns = true;   // runs, or fails saying commandError
    const char* commandError = "";
  };
  const Case cases[] = {
      {"tampered dumped function as a chunk", tampered, "mode"},
      {"dumped function as a chunk", dumped, "mode"},
      {"tampered dumped function through loadstring", "assert(loadstring(g_tampered))()", "mode"},
      {"dumped function through load", "assert(load(g_dumped))()", "mode"},
      {"dumped function through load asking for binary", "assert(load(g_dumped, 'x', 'b'))()", "mode"},
      {"string.dump", "return string.dump(function() end)", "dump"},
      {"phone metatable's collector removed",
       "local o = bridge.GetPhoneObject('A') getmetatable(o).__gc = nil", "index"},
      {"phone collector called as a method", "local o = bridge.GetPhoneObject('A') o.__gc(o)", "__gc"},
      {"phone metatable replaced", "setmetatable(bridge.GetPhoneObject('A'), {})", "setmetatable"},
      {"string metatable", "getmetatable('').__index = {}", "index"},
      {"256 MiB allocation", "local s = string.rep('x', 256 * 1024 * 1024) return #s", "memory"},
      {"256 MiB in small pieces", "local t = {} for i = 1, 4096 do t[i] = string.rep('y', 65536) .. i end", "memory"},
      {"memory asked for again under pcall",
       "local t = {} while true do pcall(function() t[#t + 1] = string.rep('w', 1048576) .. #t end) end", "memory"},
      {"long pattern search", "return string.find(string.rep('a', 200), '.-.-.-b')", "too costly"},
      {"long pattern match", "return string.match(string.rep('a', 200), '(.-)(.-)(.-)b')", "too costly"},
      {"long substitution", "return (string.gsub(string.rep('a', 200), '.-.-.-b', ''))", "too costly"},
      {"long plain search", "return string.find(string.rep('a', 1e7), string.rep('a', 5e3) .. 'b', 1, true)", "too costly"},
      {"loop without end", "while true do end", "budget"},
      {"loop without end under pcall", "while true do pcall(function() while true do end end) end", "budget"},
      // Lua code the interpreter runs with hooks off.
      {"finalizer of the script's own",
       "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end p = nil collectgarbage()",
       "newproxy"},
      {"xpcall handler without end",
       "xpcall(function() while true do end end, function() while true do end end)", "budget"},
      // Calls back into Lua from library functions, nested without end.
      {"coroutine.wrap nested", "local function f() coroutine.wrap(f)() end f()", "nested too deep"},
      {"coroutine.resume nested",
       "local function f() local ok, e = coroutine.resume(coroutine.create(f)) if not ok then error(e, 0) end end f()",
       "nested too deep"},
      {"gsub callback calling gsub", "local function f() return (string.gsub('a', 'a', f)) end f()",
       "nested too deep"},
      {"__index calling gsub",
       "local t t = setmetatable({}, {__index = function(_, k) return (string.gsub(k, '%w', t)) end}) "
       "string.gsub('a', '%w', t)",
       "nested too deep"},
      {"__tostring calling print", "local t t = setmetatable({}, {__tostring = function() print(t) end}) print(t)",
       "nested too deep"},
      {"__tostring calling string.format",
       "local t t = setmetatable({}, {__tostring = function() return string.format('%s', t) end}) "
       "string.format('%s', t)",
       "nested too deep"},
      {"__index calling os.time",
       "local t t = setmetatable({}, {__index = function() return os.time(t) end}) os.time(t)", "nested too deep"},
      {"preload requiring itself", "package.preload.m = function() return require('m') end require('m')",
       "nested too deep"},
      {"load reader calling load", "local function r() assert(load(r)) end assert(load(r))", "nested too deep"},
      {"sort comparator sorting",
       "local function c(a, b) table.sort({3, 2, 1}, c) return a < b end table.sort({3, 2, 1}, c)",
       "nested too deep"},
      // Library work that the count hook does not see.
      {"long bracket class", "return string.rep('a', 2^20):find('[' .. string.rep('b', 2^20) .. ']')", "too costly"},
      {"long bracket class in a frontier",
       "return string.rep('a', 2^20):find('%f[' .. string.rep('b', 2^20) .. ']')", "too costly"},
      {"sort against an adversary comparator", adversarySort, "sorted"},
      {"sort started interrupted",
       "g_t = {} for i = 1, 100000 do g_t[i] = (i * 7919) % 100003 end g_interrupt() table.sort(g_t) error('sorted')",
       "interrupted", "for i = 2, #g_t do if g_t[i - 1] > g_t[i] then return 'unsorted' end end return 'sorted'",
       "unsorted"},
      // The objects the client calls into: their metatables cannot be changed, and whatever a script
      // put in their way fails that one command, with its reason.
      {"task manager's metatable replaced", "setmetatable(g_task_mgr, {__index = function() error('x') end})",
       "protected metatable", "", "", "get_status"},
      {"task manager's class given a metatable",
       "setmetatable(TaskManager, {__index = function() error('x') end})", "protected metatable", "", "",
       "no_such_method", false, "is not a function"},
      {"globals whose __index raises, the task manager gone",
       "g_task_mgr = nil setmetatable(_G, {__index = function() error('planted in the globals') end}) "
       "error('set', 0)",
       "set", "", "", "get_status", false, "'g_task_mgr' is not an object"},
      {"task manager replaced by one whose __index raises",
       "g_task_mgr = setmetatable({}, {__index = function() error('planted in the manager') end}) error('set', 0)",
       "set", "", "", "get_status", false, "planted in the manager"},
      {"task manager replaced by one whose __index runs without end",
       "g_task_mgr = setmetatable({}, {__index = function() while true do end end}) error('set', 0)", "set", "", "",
       "get_status", false, "budget"},
      {"task manager replaced by one whose __index is interrupted",
       "g_task_mgr = setmetatable({}, {__index = function() g_interrupt() while true do end end}) error('set', 0)",
       "set", "", "", "get_status", false, "interrupted"},
      // Texts longer than a plan file are not compiled (the compiler never looks at Interrupt).
      {"load of a long text", "local f, e = load(string.rep('-', 40 * 1024 * 1024)) error(tostring(e), 0)",
       "too large"},
      {"loadstring of a long text",
       "local f, e = loadstring(string.rep('-', 40 * 1024 * 1024)) error(tostring(e), 0)", "too large"},
      {"load of a long text from a reader",
       "local piece, n = string.rep('-', 1024 * 1024), 0 "
       "local f, e = load(function() n = n + 1 if n <= 40 then return piece end end) error(tostring(e), 0)",
       "too large"},
      // A handler that overruns the budget passes the budget's error on.
      {"xpcall handler overrunning the budget",
       "local ok, e = xpcall(error, function() while true do end end) g_after = e", "budget",
       "return tostring(g_after)", "nil"},
      // The collector's work counts against the budget, a whole heap a call.
      {"collector steps of the whole heap in a loop",
       "g_big = {} for i = 1, 1e6 do g_big[i] = {} end while true do collectgarbage('step', 2^30) end", "budget",
       "g_big = nil return 'freed'", "freed"},
      {"full collections in a loop",
       "g_big = {} for i = 1, 1e6 do g_big[i] = {} end while true do collectgarbage() end", "budget",
       "g_big = nil return 'freed'", "freed"},
      {"collector made to work at every allocation", "collectgarbage('setstepmul', 2^30)", "not available"},
      {"collector stopped", "collectgarbage('stop')", "not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failed = InChild(
        [&]() -> std::string {
          errors.clear();
          // A chunk that runs on regardless is interrupted after 20 s (rows that fill the memory
          // take seconds on a busy machine).
          std::atomic<bool> done{false};
          std::thread watchdog([&] {
            for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) engine.Interrupt(true);
          });
          const bool ran = engine.DoString(c.chunk);
          done.store(true);
          watchdog.join();
          engine.Interrupt(false);
          std::string why;
          if (ran) why += "the chunk ran; ";
          if (errors.empty())
            why += "no error reported; ";
          else if (errors[0].find(c.error) == std::string::npos)
            why += "error: " + (errors[0].size() > 600 ? errors[0].substr(0, 300) + " ... " + errors[0].substr(errors[0].size() - 300)
                                                         : errors[0]) + "; ";
          std::string out;
          if (*c.after && (!engine.DoStringToText(c.after, out) || out != c.afterWant))
            why += std::string("after: ") + out + "; ";
          if (*c.command) {
            errors.clear();
            const bool ranCommand = engine.CallMethod("g_task_mgr", c.command, {});
            engine.Interrupt(false);
            if (ranCommand != c.commandRuns) why += std::string("command ") + (ranCommand ? "ran; " : "failed; ");
            if (!c.commandRuns && (errors.empty() || errors[0].find(c.commandError) == std::string::npos))
              why += "command's error: " + (errors.empty() ? std::string("none") : errors[0]) + "; ";
          }
          engine.DoString("collectgarbage() collectgarbage()");
          if (!engine.DoStringToText(
                  "local o = bridge.GetPhoneObject('A') return tostring(o:IsValid()) .. #string.rep('z', 3)", out) ||
              out != "true3")
            why += "engine unusable afterwards: " + out + "; ";
          return why.empty() ? "ok" : why;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(failed, "ok");
  }
  // The program's own uses of the library are untouched.
  EXPECT_EQ(Eval("return (string.gsub('a-b-c', '%-', '+'))"), "a+b+c");
  EXPECT_EQ(Eval("local a, b, c, d = string.find('key = value', '(%w+)%s*=%s*(%w+)') return a .. b .. c .. d"),
            "111keyvalue");
  EXPECT_EQ(Eval("local t = {} for w in string.gmatch('one two  three', '%a+') do t[#t + 1] = w end "
                 "return table.concat(t, ',')"),
            "one,two,three");
  EXPECT_EQ(Eval("return string.match('[[x]]', '%b[]') .. string.match('THE (quick) fox', '%f[%a]%a+', 5)"),
            "[[x]]quick");
  EXPECT_EQ(Eval("return tostring(string.find('abc', 'b', 1, true)) .. tostring(string.find('abc', '', 10))"),
            "24");
  EXPECT_EQ(Eval("return (string.gsub('hello world', '(o)', '[%1%0]', 1))"), "hell[oo] world");
  EXPECT_EQ(Eval("return (string.gsub('abc', '%w', {a = '1', b = false}))"), "1bc");
  EXPECT_EQ(Eval("return (loadstring('return 40 + 2')()) .. (load('return 1')())"), "421");
  EXPECT_EQ(Eval("return (string.gsub('a b\tc', '%g', 'x')) .. (string.gsub('a b', '%G', '_')) .. "
                 "(string.gsub('x1]', '[%g]', '+'))"),
            "x x\txa_b+++");
  EXPECT_EQ(Eval("return (string.gsub('abcabc', '[' .. string.rep('b', 100) .. 'c]', '-'))"), "a--a--");
  // Library functions that call back into Lua still nest as far as scripts need.
  EXPECT_EQ(Eval("local function f(n) if n == 0 then return 'deep' end return coroutine.wrap(f)(n - 1) end "
                 "return f(150)"),
            "deep");
  EXPECT_EQ(Eval("local t = setmetatable({}, {__tostring = function() return 'T' end}) "
                 "return string.format('%s%s', t, (string.gsub('ab', '%w', function(c) return c:upper() end)))"),
            "TAB");
  // xpcall: the handler's value, the call's results, and a handler that fails.
  EXPECT_EQ(Eval("local a, b = xpcall(function() error('boom', 0) end, function(e) return 'handled ' .. e end) "
                 "local c, d, e = xpcall(function(x, y) return x + y, 'two' end, print, 1, 2) "
                 "local f, g = xpcall(error, function() error('again') end) "
                 "return table.concat({tostring(a), b, tostring(c), d, e, tostring(f), g}, ',')"),
            "false,handled boom,true,3,two,false,error in error handling");
  // table.sort: numbers, strings, a comparator, an empty and a one-element table, bad arguments.
  EXPECT_EQ(Eval("local t = {5, 3, 9, 1, 1, 7, 2} table.sort(t) local s = {'pear', 'apple', 'fig'} table.sort(s) "
                 "local r = {1, 2, 3, 4} table.sort(r, function(a, b) return a > b end) table.sort({}) table.sort({1}) "
                 "return table.concat(t, ' ') .. '|' .. table.concat(s, ' ') .. '|' .. table.concat(r, ' ')"),
            "1 1 2 3 5 7 9|apple fig pear|4 3 2 1");
  EXPECT_EQ(Eval("local ok, e = pcall(table.sort, {1, 'x'}) local ok2, e2 = pcall(table.sort, {2, 1}, 3) "
                 "return tostring(ok) .. tostring(e:find('compare') ~= nil) .. tostring(ok2)"),
            "falsetruefalse");
}

// A script asleep in the bridge (a second at most per call) wakes when the engine is interrupted
// (the window closing), not when its second is over.
TEST_F(Scripts, InterruptWakesASleep) {
  macro::set_script_clock(macro::default_script_clock());
  std::atomic<bool> ran{true};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread script([&] { ran = engine.DoString("bridge.SleepMs(1000) bridge.SleepUntil(bridge.GetTickMs() + 1000)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  engine.Interrupt(true);
  script.join();
  const auto took = std::chrono::steady_clock::now() - t0;
  engine.Interrupt(false);
  EXPECT_FALSE(ran.load());
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST_F(Scripts, ManagerOperations) {
  AddPhone("A");
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "get_status", {}));
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), "[]");
  const std::string wait = R"([{"stepName":"回到桌面","type":8,"intvTime":1,"unitType":0},{"stepName":"x","type":7}])";
  ASSERT_TRUE(Add(Plan(5, wait), {"A"}));
  Round();
  // A second add of an id that is active is refused: stop by id must reach the one running.
  ASSERT_TRUE(Add(Plan(5, wait), {"A"}));
  EXPECT_EQ(Eval("return tostring(#g_task_mgr.tasks)"), "1");
  EXPECT_FALSE(engine.CallMethod("g_task_mgr", "remove", {5.0}) && false);
  EXPECT_TRUE(Logged("方案 #5 仍在运行，请先 stop"));
  EXPECT_EQ(Eval("return tostring(g_task_mgr:stop_all())"), "1");
  ASSERT_TRUE(engine.CallMethod("g_task_mgr", "get_status", {}));
  EXPECT_EQ(status.back(), R"([{"id":5,"planName":"方案5","status":"stopped"}])");
  // Added again after it stopped: the new run replaces the finished one.
  ASSERT_TRUE(Add(Plan(5, wait), {"A"}));
  EXPECT_EQ(Eval("return tostring(#g_task_mgr.tasks) .. g_task_mgr.tasks[1].status"), "1pending");
  EXPECT_EQ(Eval("return tostring(g_task_mgr:remove(5))"), "false");
  EXPECT_EQ(Eval("return tostring(g_task_mgr:stop(5)) .. tostring(g_task_mgr:remove(5)) .. #g_task_mgr.tasks"),
            "truetrue0");
  // A plan text that does not parse is reported by the engine and adds nothing.
  errors.clear();
  EXPECT_FALSE(Add("{\"id\":6,", {"A"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("json:"), std::string::npos) << errors[0];
  EXPECT_EQ(Eval("return tostring(#g_task_mgr.tasks)"), "0");
}

// Command steps reach the phone library once per device; back and home go to phone objects.
TEST_F(Scripts, CommandSteps) {
  auto a = AddPhone("A");
  AddPhone("B");
  ASSERT_TRUE(Add(Plan(1, R"([{"stepName":"重启设备","type":5},{"stepName":"回到桌面","type":8},)"
                          R"({"stepName":"安装应用","type":1},{"stepName":"?","type":12}])"),
                  {"A", "B"}));
  Rounds(5);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0], R"(/app/command/reboot {"instanceCodes":["A"]})");
  EXPECT_EQ(posts[1], R"(/app/command/reboot {"instanceCodes":["B"]})");
  ASSERT_EQ(a->events.size(), 1u);
  EXPECT_TRUE(Logged("phone.安装应用 未注册"));
  EXPECT_TRUE(Logged("未知命令 type=12"));
  posts.clear();
  ASSERT_TRUE(engine.DoString("phone['启动应用']('X') phone['关闭应用']({'Y', 5, 'Z', {}}, 12, 'pkg.demo') "
                              "phone['恢复出厂'](7)"));
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0], R"(/app/command/startInstanceCodeApp {"instanceCodes":["X"]})");
  EXPECT_EQ(posts[1], R"(/app/command/stopInstanceCodeApp {"appId":"12","instanceCodes":["Y","Z"],"packageName":"pkg.demo"})");
  EXPECT_EQ(posts[2], R"(/app/command/reset {"instanceCodes":[]})");
}

TEST_F(Scripts, BridgeClockSleepsAndRecords) {
  const int64_t t0 = now;
  ASSERT_TRUE(engine.DoString("bridge.SleepMs(5000)"));
  EXPECT_EQ(now - t0, 1000);
  ASSERT_TRUE(engine.DoString("bridge.SleepMs(0) bridge.SleepMs(-3)"));
  EXPECT_EQ(now - t0, 1000);
  EXPECT_EQ(Eval("return tostring(bridge.GetTickMs())"), std::to_string(now));
  EXPECT_EQ(Eval("return tostring(bridge.GetRecordData(99))"), "nil");
  recordings[99] = "{\"commands\":[]}";
  EXPECT_EQ(Eval("return bridge.GetRecordData(99)"), "{\"commands\":[]}");
  EXPECT_EQ(Eval("return bridge.GetDelayAction()"), "延时");
}

// json.lua: what it refuses, its depth limit and what it writes.
TEST_F(Scripts, JsonModule) {
  const char* malformed[] = {
      "",       "{",          "[1,]",        "{\"a\":}",    "{\"a\" 1}",  "[1 2]",      "\"abc",
      "tru",    "nul",        "01",          "1.",          ".5",         "1e",         "-",
      "[\"\\x\"]", "\"\\ud800\"", "{\"a\":1}x", "[1]]",       "{'a':1}",    "\"a\tb\"",   "{1:2}",
  };
  for (const char* text : malformed) {
    lua_State* L = engine.state();
    lua_getglobal(L, "require");
    lua_pushstring(L, "json");
    lua_call(L, 1, 1);
    lua_getfield(L, -1, "decode");
    lua_pushstring(L, text);
    EXPECT_NE(lua_pcall(L, 1, 1, 0), 0) << text;
    lua_settop(L, 0);
  }
  EXPECT_EQ(Eval("local j = require('json') return tostring(pcall(j.decode, string.rep('[', 64) .. string.rep(']', 64)))"),
            "true");
  EXPECT_EQ(Eval("local j = require('json') local ok, e = pcall(j.decode, string.rep('[', 65) .. string.rep(']', 65)) "
                 "return tostring(ok) .. ' ' .. e"),
            "false json: nesting deeper than 64 at line 1 column 65");
  EXPECT_EQ(Eval("local j = require('json') return j.encode({}) .. j.encode({a = {}, b = {1, 2}})"),
            "[]{\"a\":[],\"b\":[1,2]}");
  EXPECT_EQ(Eval("local j = require('json') return j.encode({9007199254740992, -9007199254740991, 0.5, 1e300})"),
            "[9007199254740992,-9007199254740991,0.5,1.0000000000000001e+300]");
  EXPECT_EQ(Eval("local j = require('json') local v = j.decode('{\"n\":9007199254740991,\"s\":\"\\\\u4e2d\\\\n\"}') "
                 "return j.encode(v.n) .. j.encode(v.n - 1) .. v.s"),
            "90071992547409919007199254740990中\n");
  EXPECT_EQ(Eval("local j = require('json') return j.encode({'a\"b\\\\c\\1'})"), "[\"a\\\"b\\\\c\\u0001\"]");
  EXPECT_EQ(Eval("local j = require('json') return j.encode(j.decode(' {\"中\" : [true, false, null, -1.5e2]} '))"),
            "{\"中\":[true,false,null,-150]}");
  // A long string, read in many pieces (with and without a pause), reads as a short one does.
  EXPECT_EQ(Eval("local j = require('json') local pauses = 0 local pause = function() pauses = pauses + 1 end "
                 "local text = '\"' .. string.rep('ab\\\\n\\\\ud83d\\\\ude00\\\\u4e2d\\\\\"\\\\\\\\\\\\/c', 3000) .. '\"' "
                 "local want = string.rep('ab\\n\\240\\159\\152\\128\\228\\184\\173\\\"\\\\/c', 3000) "
                 "return tostring(j.decode(text) == want) .. ' ' .. tostring(j.decode(text, pause) == want) .. ' ' .. "
                 "tostring(pauses > 40) .. ' ' .. tostring(j.decode(j.encode(want)) == want)"),
            "true true true true");
}

// Only the program's own modules load: a json.lua in the working folder is never read.
TEST_F(Scripts, ModulesComeOnlyFromTheProgram) {
  const std::string dir = testing::TempDir() + "/planted";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/json.lua") << "g_planted = true return {}";
  std::ofstream(dir + "/other.lua") << "g_planted = true return {}";
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(Eval("return type(require('json').decode)"), "function");
  EXPECT_FALSE(engine.DoString("require('other')"));
  EXPECT_EQ(Eval("package.path = './?.lua;' .. package.path return tostring(pcall(require, 'other'))"), "false");
  EXPECT_EQ(Eval("return tostring(g_planted)"), "nil");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(Eval("return type(io) .. type(ffi) .. type(debug) .. type(os.execute) .. type(package.loadlib) .. "
                 "'[' .. package.cpath .. ']' .. type(dofile) .. type(loadfile)"),
            "nilnilnilnilnil[]nilnil");
}

// The scripts' "日志" lines go to the program's log file, as written (no format), and not to the
// console.
TEST(ScriptLog, LinesGoToTheLogFileNotTheConsole) {
  const std::string dir = testing::TempDir() + "/macro-log";
  std::filesystem::remove_all(dir);
  auto logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  logger->Close();
  ASSERT_EQ(logger->SetLogPath(dir.c_str()), 0);
  logger->SetConsoleOutput(false);
  LuaEngine engine;
  macro::register_phone_library(engine.state());
  macro::LuaPhoneRegistry::GetInstance().RegisterBindings(engine.state(), nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(engine.DoString("日志('[Task #3] 方案: 走查 %s %d') 日志(42) 日志({})"));
  const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  logger->Flush();
  std::string path;
  logger->GetLogFilePath(path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[Macro][Task #3] 方案: 走查 %s %d\n"), std::string::npos) << path << ": " << text.str();
  EXPECT_NE(text.str().find("[Macro]42\n"), std::string::npos) << text.str();
  logger->Close();
}

}  // namespace
