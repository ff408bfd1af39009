// The macro command thread on real LuaJIT, with stub scripts that log every call they get.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "core/event_manager.h"
#include "main_window/macro_task.h"

namespace {

using namespace std::chrono_literals;

const char kMainLua[] = R"(
local json = require('json')
g_task_mgr = {}
function g_task_mgr:add_plan(plan, devices, imm)
  记录('add ' .. plan .. ' ' .. table.concat(devices, ',') .. ' ' .. tostring(imm) .. ' ' .. json.tag)
end
function g_task_mgr:pause(id) 记录('pause ' .. tostring(id)) end
function g_task_mgr:resume(id) 记录('resume ' .. tostring(id)) end
function g_task_mgr:stop(id) 记录('stop ' .. tostring(id)) end
function g_task_mgr:remove(id) 记录('remove ' .. tostring(id)) end
function g_task_mgr:stop_all() 记录('stop_all') end
function g_task_mgr:get_status() 状态通知('[{"id":1,"planName":"p","status":"running"}]') end
-- The rest the thread may take after a pass (nil: no answer, stepped every 100 ms).
function g_task_mgr:next_step_ms()
  if (g_due or 0) > 0 then g_due = g_due - 1 return 0 end
  return g_rest
end
g_ticks = 0
g_scheduler_co = coroutine.create(function()
  while true do
    g_ticks = g_ticks + 1
    记录('tick')
    if g_fail_at and g_ticks >= g_fail_at then error('scheduler broke') end
    coroutine.yield()
  end
end)
)";

struct MacroThread : testing::Test {
  void SetUp() override {
    dir = testing::TempDir() + "/macro-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    Write("json.lua", "return { tag = 'J' }");
    Write("macro_task.lua", "g_macro_task_loaded = true");
    Write("main.lua", kMainLua);
    engine.SetErrorSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      errors.push_back(line);
    });
    engine.RegisterTextFunction("记录", [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(logMutex);
      log.push_back(text);
      logCond.notify_all();
    });
  }
  void TearDown() override { runner.Stop(); }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex);
    return log;
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (auto& l : Log())
      if (l != "tick") out.push_back(l);
    return out;
  }
  // Waits until pred holds over the log (10 s at most).
  bool WaitLog(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock<std::mutex> lock(logMutex);
    return logCond.wait_for(lock, 10s, [&] { return pred(log); });
  }
  size_t Count(const std::vector<std::string>& l, const std::string& what) {
    return std::count(l.begin(), l.end(), what);
  }
  // Queues the commands in one go, as if they had piled up while a chunk ran.
  void PushAtOnce(const std::vector<MacroTaskCommand>& commands) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& c : commands) queue.push_back(c);
    }
    cond.notify_one();
  }
  static MacroTaskCommand Cmd(int type, int64_t id = -1, std::string json = {}, std::string devices = {}) {
    MacroTaskCommand c;
    c.type = type;
    c.planId = id;
    c.planJson = std::move(json);
    c.devices = std::move(devices);
    return c;
  }

  std::string dir;
  std::mutex logMutex;
  std::condition_variable logCond;
  std::vector<std::string> log, errors;
  // The main window's members, then the runner over them.
  std::shared_ptr<MacroTaskState> state = std::make_shared<MacroTaskState>();
  std::deque<MacroTaskCommand>& queue = state->queue;
  std::mutex& mutex = state->mutex;
  std::condition_variable& cond = state->cond;
  std::atomic<bool>& running = state->running;
  std::thread thread;
  LuaEngine& engine = state->engine;
  MacroTaskRunner runner{state, thread};
};

TEST_F(MacroThread, StartsOnlyWhenBothScriptsRan) {
  Write("main.lua", "this is not lua");
  EXPECT_FALSE(runner.Start(dir));
  EXPECT_FALSE(running.load());
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(runner.Push(Cmd(MTC_STOP_ALL)));
  EXPECT_TRUE(queue.empty());
  // A missing json.lua is passed over.
  std::filesystem::remove(dir + "/json.lua");
  Write("main.lua", "g_task_mgr = {} function g_task_mgr:stop_all() 记录('stop_all') end");
  EXPECT_TRUE(runner.Start(dir));
  EXPECT_TRUE(running.load());
  EXPECT_TRUE(runner.Push(Cmd(MTC_STOP_ALL)));
  EXPECT_TRUE(WaitLog([](auto& l) { return !l.empty(); }));
  EXPECT_TRUE(runner.Start(dir));  // running already: nothing happens
}

TEST_F(MacroThread, IdleThreadStillStepsTheScheduler) {
  ASSERT_TRUE(runner.Start(dir));
  EXPECT_TRUE(WaitLog([this](auto& l) { return Count(l, "tick") >= 3; }));
}

// Commands queued together run in queue order, one per pass, each followed by one scheduler step.
TEST_F(MacroThread, QueuedCommandsRunInOrderOnePerPass) {
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(WaitLog([this](auto& l) { return Count(l, "tick") >= 1; }));
  PushAtOnce({Cmd(MTC_PAUSE, 1), Cmd(MTC_RESUME, 2), Cmd(MTC_REMOVE, 3), Cmd(MTC_STOP, -5), Cmd(MTC_STOP_ALL),
              Cmd(99), Cmd(MTC_RUN_SCRIPT, -1, ""), Cmd(MTC_RUN_SCRIPT, -1, "记录('script')")});
  // Waits on counts: a late wake-up may find more ticks after what it waits for.
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "script") == 1; }));
  ASSERT_TRUE(WaitLog([](auto& l) { return l.back() == "tick"; }));
  auto l = Log();
  auto first = std::find(l.begin(), l.end(), "pause 1");
  ASSERT_NE(first, l.end());
  // Type 99 and the empty script run nothing, but their passes still step the scheduler.
  const std::vector<std::string> want = {"pause 1",  "tick", "resume 2", "tick", "remove 3", "tick",
                                         "stop -5",  "tick", "stop_all", "tick", "tick",     "tick",
                                         "script",   "tick"};
  EXPECT_EQ(std::vector<std::string>(first, first + std::min<long>(want.size(), l.end() - first)), want);
}

// A plan reaches add_plan as the text it is, whatever it holds; a device list that is not a
// list of quoted ids is refused.
TEST_F(MacroThread, PlansAndDevicesArriveAsData) {
  ASSERT_TRUE(runner.Start(dir));
  const std::string plan = R"({"name":"x'); os.exit(1) --","note":"a\\b ]] \" '"})";
  ASSERT_TRUE(runner.Push(Cmd(MTC_ADD_PLAN, 7, plan, R"({"AC1", 'AC2' ,})")));
  ASSERT_TRUE(runner.Push(Cmd(MTC_ADD_PLAN, 8, "{}", R"({"AC1"}); os.exit(1) --)")));
  ASSERT_TRUE(runner.Push(Cmd(MTC_PAUSE, 9)));
  ASSERT_TRUE(WaitLog([](auto& l) { return !l.empty() && std::count(l.begin(), l.end(), "pause 9"); }));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"add " + plan + " AC1,AC2 false J", "pause 9"}));
}

TEST(DeviceList, OnlyQuotedIds) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"id1","id2"})", true, {"id1", "id2"}},
      {R"(  { 'a' , "b", }  )", true, {"a", "b"}},
      {"{}", true, {}},
      {"{ }", true, {}},
      {"{\"云手机\"}", true, {"云手机"}},
      {"", false, {}},
      {"{", false, {}},
      {R"({"a")", false, {}},
      {R"({"a" "b"})", false, {}},
      {R"({"a",,"b"})", false, {}},
      {R"({a})", false, {}},
      {R"({"a\"b"})", false, {}},
      {R"({"a'b"})", false, {}},
      {R"({"a"}); os.exit(1) --)", false, {}},
      {R"({"a"} x)", false, {}},
      {R"({1,2})", false, {}},
      {R"({[1]="a"})", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out{"untouched"};
    EXPECT_EQ(parse_device_list(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.ids) << c.text;
    } else {
      EXPECT_EQ(out, std::vector<std::string>{"untouched"}) << c.text;
    }
  }
}

// The thread rests as long as the task manager asks: with nothing due (-1) no step comes until a
// command, which runs at once and is followed by one step; a rest of 0 steps again at once; an
// answer that is not a number is stepped every 100 ms; a close is prompt during any rest.
TEST_F(MacroThread, RestsAsLongAsTheTaskManagerAsks) {
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "g_rest = -1 记录('resting')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return !l.empty() && l.back() == "tick" &&
                                           std::count(l.begin(), l.end(), "resting") == 1; }));
  const size_t ticks = Count(Log(), "tick");
  std::this_thread::sleep_for(700ms);  // seven passes of the 100 ms pace
  EXPECT_EQ(Count(Log(), "tick"), ticks);

  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "记录('woken')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return !l.empty() && l.back() == "tick" &&
                                           std::count(l.begin(), l.end(), "woken") == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Count(Log(), "tick"), ticks + 1);  // the command's own pass, nothing after

  // 200 steps due at once, then rest again: 20 s of passes at the 100 ms pace.
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "g_due = 200")));
  EXPECT_TRUE(WaitLog([&](auto& l) { return Count(l, "tick") == ticks + 202; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Count(Log(), "tick"), ticks + 202);
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "g_rest = 'soon' 记录('paced')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "paced") == 1; }));
  const size_t paced = Count(Log(), "tick");
  EXPECT_TRUE(WaitLog([&](auto& l) { return Count(l, "tick") >= paced + 3; }));

  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "g_rest = 3600000 记录('hour')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "hour") == 1; }));
  std::this_thread::sleep_for(50ms);
  runner.Stop();
  EXPECT_FALSE(runner.leftThreadBehind());
  EXPECT_FALSE(thread.joinable());
}

// A rest is measured on the scripts' clock, which goes on while the computer sleeps (the steady
// clock of the wait does not): a rest of a minute ends once that clock has moved a minute, whether
// the computer slept as the rest began or in the middle of it.
TEST_F(MacroThread, ARestEndsByTheScriptsClockAfterTheComputerSlept) {
  struct FakeClock {
    std::atomic<int64_t> now{1'000'000};
    std::atomic<int> reads{0};
  };
  auto clock = std::make_shared<FakeClock>();
  MacroTaskRunner::SetRestClock([clock] {
    ++clock->reads;
    return clock->now.load();
  });
  // The thread ends before the clock goes back to the real one, whatever fails below.
  struct Restore {
    MacroTaskRunner& runner;
    ~Restore() {
      runner.Stop();
      MacroTaskRunner::SetRestClock(nullptr);
    }
  } restore{runner};
  // "入睡": the computer sleeps so many ms (the scripts' clock moves, the steady one hardly).
  engine.RegisterTextFunction("入睡", [clock](const std::string& ms) { clock->now += std::stoll(ms); });
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1,
                              "g_rest = 60000 g_nap = 60000 "
                              "function g_task_mgr:next_step_ms() "
                              "  if g_nap then 入睡(tostring(g_nap)) g_nap = nil end return g_rest end "
                              "记录('resting')")));
  // Asleep as the rest began: the minute is over when the computer wakes, and the next step comes.
  ASSERT_TRUE(WaitLog([](auto& l) {
    auto from = std::find(l.begin(), l.end(), "resting");
    return from != l.end() && std::count(from, l.end(), "tick") >= 2;
  }));
  // Resting a minute again: once the rest is under way (two readings of the clock since), the
  // computer sleeps a minute, and the step comes within one more reading.
  const size_t ticks = Count(Log(), "tick");
  const int reads = clock->reads.load();
  for (int i = 0; i < 1000 && clock->reads.load() < reads + 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(clock->reads.load(), reads + 2);
  EXPECT_EQ(Count(Log(), "tick"), ticks) << "a step before the rest was over";
  clock->now += 60000;
  EXPECT_TRUE(WaitLog([&](auto& l) { return Count(l, "tick") > ticks; }));
}

// A coroutine that died (an error inside the scheduler) is never resumed again; commands still run.
TEST_F(MacroThread, DeadSchedulerIsNeverResumed) {
  Write("macro_task.lua", "g_fail_at = 2");
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(WaitLog([this](auto& l) { return Count(l, "tick") >= 2; }));
  std::this_thread::sleep_for(400ms);  // four idle passes
  ASSERT_TRUE(runner.Push(Cmd(MTC_PAUSE, 1)));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "pause 1") == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count(Log(), "tick"), 2u);
}

// A dead scheduler with a step still due (the task manager keeps answering 0): the thread rests as
// when idle instead of asking again without pause.
TEST_F(MacroThread, ADeadSchedulerWithAStepDueDoesNotSpin) {
  Write("macro_task.lua", "g_fail_at = 2");
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(WaitLog([this](auto& l) { return Count(l, "tick") >= 2; }));
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1,
                              "g_asks = 0 function g_task_mgr:next_step_ms() g_asks = g_asks + 1 return 0 end "
                              "记录('due')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "due") == 1; }));
  std::this_thread::sleep_for(500ms);  // five passes of the idle pace
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "记录('asks ' .. g_asks)")));
  std::string asks;
  ASSERT_TRUE(WaitLog([&asks](auto& l) {
    for (const auto& line : l)
      if (line.rfind("asks ", 0) == 0) asks = line;
    return !asks.empty();
  }));
  EXPECT_LE(std::stol(asks.substr(5)), 20) << "the thread asked without pause";
  EXPECT_EQ(Count(Log(), "tick"), 2u);
}

TEST_F(MacroThread, StatusReachesTheEventHubOnTheMacroThread) {
  std::mutex m;
  std::condition_variable cv;
  std::string status;
  std::thread::id on;
  auto reg = std::make_shared<Event>();
  reg->window = this;
  reg->callback = [&](void* data) {
    std::lock_guard<std::mutex> lock(m);
    status = static_cast<const char*>(data);
    on = std::this_thread::get_id();
    cv.notify_all();
  };
  EventManager::GetInstance().registerEvent(EVENT_MACRO_STATUS, reg);
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(runner.Push(Cmd(MTC_GET_STATUS)));
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return !status.empty(); }));
    EXPECT_EQ(status, R"([{"id":1,"planName":"p","status":"running"}])");
    EXPECT_EQ(on, thread.get_id());
  }
  EventManager::GetInstance().unregisterEvent(EVENT_MACRO_STATUS, this);
}

// Closing with commands queued runs at most the one the pass under way took; the rest are dropped.
TEST_F(MacroThread, StopDropsQueuedCommands) {
  ASSERT_TRUE(runner.Start(dir));
  std::vector<MacroTaskCommand> many;
  many.push_back(
      Cmd(MTC_RUN_SCRIPT, -1, "记录('begin') local t = os.clock() while os.clock() - t < 0.2 do end 记录('slow')"));
  for (int i = 0; i < 5; ++i) many.push_back(Cmd(MTC_PAUSE, i));
  PushAtOnce(many);
  // The pass under way has taken the slow chunk and runs it.
  ASSERT_TRUE(WaitLog([this](auto& l) { return Count(l, "begin") == 1; }));
  runner.Stop();
  EXPECT_FALSE(running.load());
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(queue.empty());
  // Only that chunk ran (to its end, unless the close had to end it); none of the pauses behind it.
  const std::vector<std::string> ran = Commands();
  ASSERT_GE(ran.size(), 1u);
  EXPECT_EQ(ran[0], "begin");
  EXPECT_LE(ran.size(), 2u);
  if (ran.size() == 2) {
    EXPECT_EQ(ran[1], "slow");
  }
  EXPECT_FALSE(runner.Push(Cmd(MTC_STOP_ALL)));
}

// A chunk that never ends does not hold the close: the engine ends it, and the thread with it.
TEST_F(MacroThread, StopEndsARunawayChunk) {
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "记录('spin') while true do end")));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "spin") == 1; }));
  runner.Stop();
  // Ended by the engine, not left behind after the close's wait ran out.
  EXPECT_FALSE(runner.leftThreadBehind());
  EXPECT_FALSE(thread.joinable());
  // The engine stays usable.
  EXPECT_TRUE(engine.DoString("x = 1"));
}

// A long call into the string library does not hold the close either: a backtracking search (the
// library call the count hook cannot reach), alone or retried under pcall, or calls that each go
// through tens of MB (a repetition, a text changed whole, a compile), are ended by the close.
TEST_F(MacroThread, StopEndsALongLibraryCall) {
  struct Case {
    const char* name;
    const char* chunk;
  };
  const Case cases[] = {
      {"search", "记录('spin') string.find(string.rep('a', 150), '.-.-.-.-b')"},
      {"substitution", "记录('spin') string.gsub(string.rep('a', 150), '.-.-.-.-b', '')"},
      {"search retried under pcall",
       "记录('spin') local s = string.rep('a', 150) while true do pcall(string.find, s, '.-.-.-.-b') end"},
      // Library calls that each go through tens of MB, in a loop that makes the same result again.
      {"repetitions with a separator", "记录('spin') while true do local s = ('ab'):rep(2.5e7, 'cc') end"},
      {"a long text changed whole", "local s = string.rep('ab', 2.5e7) 记录('spin') while true do local u = s:upper() end"},
      {"compiles of a chunk as long as a plan file",
       "local s = string.rep('x=1;', 2^21) 记录('spin') while true do local f = load(s) end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(logMutex);
      log.clear();
    }
    ASSERT_TRUE(runner.Start(dir));
    ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, c.chunk)));
    ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "spin") == 1; }));
    std::this_thread::sleep_for(20ms);
    runner.Stop();
    EXPECT_FALSE(runner.leftThreadBehind());
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(engine.DoString("x = 1"));
  }
}

// A function of the client's own that the engine cannot end, waiting until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;  // guarded by m
  void Hold() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 10s, [this] { return entered; });
  }
};

// Runs a case in a child process (the old close ended the whole process) and reports its outcome
// through the exit code and the last line it writes.
#define FAIL_CHILD(what)                  \
  do {                                    \
    fprintf(stderr, "child: %s\n", what); \
    std::_Exit(2);                        \
  } while (0)

// A thread stuck in a function the engine cannot end (it does not look at Interrupt) does not hold
// the close, nor end the client: Stop leaves it behind with the engine it is in, and the window
// goes. When the function comes back, the engine (still interrupted) ends the chunk, the thread
// ends and frees what it held. At the process's exit a thread still stuck ends the
// process there, once everything before the static clean-up has run.
TEST(MacroThreadLeftBehind, AStuckThreadIsLeftWithItsEngineAndTheClientGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool comesBack;  // the stuck call returns before the process exits
    int exitCode;
    const char* output;
  };
  const Case cases[] = {
      {"the stuck call comes back", true, 0, "child: the thread ended by itself"},
      {"the process exits first", false, EXIT_FAILURE, "still running at exit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          alarm(60);  // a close that waits for ever is ended by the alarm instead (another signal)
          const std::string dir = testing::TempDir() + "/macro-left-behind";
          std::filesystem::create_directories(dir);
          std::ofstream(dir + "/macro_task.lua") << "-- nothing";
          std::ofstream(dir + "/main.lua")
              << "g_scheduler_co = coroutine.create(function() while true do coroutine.yield() end end)";
          auto gate = std::make_shared<Gate>();
          auto state = std::make_shared<MacroTaskState>();
          std::weak_ptr<MacroTaskState> held = state;
          state->engine.RegisterTextFunction("卡住", [gate](const std::string&) { gate->Hold(); });
          state->engine.RegisterTextFunction("记录", [](const std::string&) {});
          std::thread thread;
          {
            MacroTaskRunner runner(state, thread);
            // Once back, the chunk would run for ever unless the engine ends it.
            if (!runner.Start(dir) ||
                !runner.Push(MacroTaskCommand{MTC_RUN_SCRIPT, -1, "卡住() while true do 记录('after') end", ""}))
              FAIL_CHILD("not started");
            if (!gate->WaitEntered()) FAIL_CHILD("the chunk did not run");
            runner.Stop();
            if (!runner.leftThreadBehind() || thread.joinable()) FAIL_CHILD("the thread was not left behind");
            if (state->running.load()) FAIL_CHILD("still marked running");
            if (MacroTaskRunner::ThreadsLeftRunning() != 1) FAIL_CHILD("not counted");
            if (!state->engine.interrupted()) FAIL_CHILD("the engine was let run again");
            if (runner.Start(dir) || runner.Push(MacroTaskCommand{MTC_STOP_ALL, -1, "", ""}))
              FAIL_CHILD("started again over the engine the thread is in");
            runner.Stop();  // again, as the window's destructor does
          }
          // The window goes with its share of the state; the thread keeps the rest.
          state.reset();
          if (held.expired()) FAIL_CHILD("the engine was freed under the thread");
          if (!c.comesBack) std::exit(0);
          gate->Open();
          for (int i = 0; i < 1000 && (!held.expired() || MacroTaskRunner::ThreadsLeftRunning() != 0); ++i)
            std::this_thread::sleep_for(10ms);
          if (!held.expired()) FAIL_CHILD("the thread did not end");
          if (MacroTaskRunner::ThreadsLeftRunning() != 0) FAIL_CHILD("still counted");
          fprintf(stderr, "child: the thread ended by itself\n");
          std::exit(0);
        },
        testing::ExitedWithCode(c.exitCode), c.output);
  }
}

// A script that asks the UI thread while the UI thread closes the window: the ask answers false
// and the close does not wait on it.
TEST_F(MacroThread, AskDuringCloseDoesNotDeadlock) {
  std::mutex tasksMutex;
  std::vector<std::function<void()>> tasks;  // the "UI thread" is busy closing: nobody runs them
  runner.SetUiPoster([&](std::function<void()> task) {
    std::lock_guard<std::mutex> lock(tasksMutex);
    tasks.push_back(std::move(task));
    return true;
  });
  std::atomic<int> answered{-1};
  engine.RegisterTextFunction("问窗口", [&](const std::string&) {
    answered = runner.CallOnUi([] {}) ? 1 : 0;
  });
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "记录('asking') 问窗口('x') 记录('after')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "asking") == 1; }));
  std::this_thread::sleep_for(50ms);
  runner.Stop();
  EXPECT_FALSE(runner.leftThreadBehind());
  EXPECT_EQ(answered.load(), 0);
  // The task posted before the close runs nothing when the UI gets to it.
  for (auto& t : tasks) t();
  EXPECT_FALSE(runner.CallOnUi([] { FAIL() << "ran after the close"; }));
}

TEST_F(MacroThread, AskAnsweredWhileTheUiRuns) {
  std::mutex tasksMutex;
  std::condition_variable tasksCond;
  std::deque<std::function<void()>> tasks;
  std::atomic<bool> uiRunning{true};
  std::thread ui([&] {
    while (uiRunning) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(tasksMutex);
        tasksCond.wait_for(lock, 20ms, [&] { return !tasks.empty(); });
        if (tasks.empty()) continue;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  });
  runner.SetUiPoster([&](std::function<void()> task) {
    std::lock_guard<std::mutex> lock(tasksMutex);
    tasks.push_back(std::move(task));
    tasksCond.notify_all();
    return true;
  });
  std::atomic<int> value{0};
  engine.RegisterTextFunction("问窗口", [&](const std::string& text) {
    int seen = 0;
    bool ok = runner.CallOnUi([&] { seen = std::stoi(text) * 2; });
    value = ok ? seen : -1;
  });
  ASSERT_TRUE(runner.Start(dir));
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1, "问窗口('21') 记录('after')")));
  ASSERT_TRUE(WaitLog([](auto& l) { return std::count(l.begin(), l.end(), "after") == 1; }));
  EXPECT_EQ(value.load(), 42);
  runner.Stop();
  uiRunning = false;
  ui.join();
}

// The shipped scripts on the thread. A task whose turn goes on past the engine's budget, because a
// coroutine of its own ran away and the task caught that failure, then gave way or returned, ends
// the scheduler coroutine (no pcall of the scheduler's own can catch what the engine raises then).
// The thread makes a new one: that task fails with the reason, and plans added afterwards run.
TEST_F(MacroThread, ATaskThatEndsTheSchedulerFailsAndLaterPlansRun) {
  for (const char* name : {"json.lua", "macro_task.lua", "main.lua"})
    std::filesystem::copy_file(std::string(MACRO_SCRIPT_DIR) + name, dir + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> told;
  auto reg = std::make_shared<Event>();
  reg->window = this;
  reg->callback = [&](void* data) {
    std::lock_guard<std::mutex> lock(m);
    told.emplace_back(static_cast<const char*>(data));
    cv.notify_all();
  };
  EventManager::GetInstance().registerEvent(EVENT_MACRO_STATUS, reg);
  // The thread ends and the listener goes before what it writes to, on every way out.
  struct Leave {
    MacroThread* t;
    ~Leave() {
      t->runner.Stop();
      EventManager::GetInstance().unregisterEvent(EVENT_MACRO_STATUS, t);
    }
  } leave{this};
  // A plan's state as last told; "" before any word of it.
  auto Told = [&](int id) {
    const std::string head = "[{\"id\":" + std::to_string(id) + ",";
    std::string last;
    for (const auto& t : told)
      if (t.rfind(head, 0) == 0) last = t;
    return last;
  };
  auto WaitTold = [&](int id, const std::string& state) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 20s, [&] { return Told(id).find("\"status\":\"" + state + "\"") != std::string::npos; });
  };
  // A budget such a turn meets soon; the scheduler's own steps stay far below it.
  engine.SetInstructionBudget(20000000);
  ASSERT_TRUE(runner.Start(dir));
  // The plans named in g_runaway run a coroutine without end in place of their command steps,
  // catch its failure, then yield or return.
  ASSERT_TRUE(runner.Push(Cmd(MTC_RUN_SCRIPT, -1,
                              "local execute = TaskManager._execute_command "
                              "TaskManager._execute_command = function(self, task, ...) "
                              "  local how = g_runaway[task.id] "
                              "  if how then "
                              "    coroutine.resume(coroutine.create(function() while true do end end)) "
                              "    if how == 'yield' then coroutine.yield() end "
                              "    return "
                              "  end "
                              "  return execute(self, task, ...) "
                              "end "
                              "g_runaway = {[1] = 'yield', [3] = 'return'}")));
  auto Plan = [](int id) {
    return "{\"id\":" + std::to_string(id) + ",\"planName\":\"p" + std::to_string(id) +
           "\",\"executeMode\":0,\"executeNum\":1,\"intervalTime\":0,\"unitType\":2,\"beginTime\":0,\"endTime\":0,"
           "\"stepData\":[{\"stepName\":\"x\",\"type\":5,\"intvTime\":0,\"unitType\":2}]}";
  };
  for (int runaway : {1, 3}) {
    SCOPED_TRACE(runaway);
    const int later = runaway + 1;
    ASSERT_TRUE(runner.Push(Cmd(MTC_ADD_PLAN, runaway, Plan(runaway), "{\"A\"}")));
    EXPECT_TRUE(WaitTold(runaway, "failed"));
    EXPECT_NE(Told(runaway).find("instruction budget exceeded"), std::string::npos) << Told(runaway);
    ASSERT_TRUE(runner.Push(Cmd(MTC_ADD_PLAN, later, Plan(later), "{\"A\"}")));
    EXPECT_TRUE(WaitTold(later, "completed")) << Told(later);
  }
  runner.Stop();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(Told(1).find("completed"), std::string::npos);
  EXPECT_EQ(Told(3).find("completed"), std::string::npos);
}

// The window's destructor stops and joins a thread its close left running.
TEST(MacroThreadTeardown, DestructorJoinsWhenTheCloseDidNot) {
  std::string dir = testing::TempDir() + "/macro-teardown";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/macro_task.lua") << "-- nothing";  // a script file holds at least a byte
  std::ofstream(dir + "/main.lua") << "g_scheduler_co = coroutine.create(function() while true do coroutine.yield() end end)";
  std::thread thread;
  {
    auto state = std::make_shared<MacroTaskState>();
    std::atomic<bool>& running = state->running;
    {
      MacroTaskRunner runner{state, thread};
      ASSERT_TRUE(runner.Start(dir));
      runner.Push(MacroTaskCommand{MTC_RUN_SCRIPT, -1, "while true do end", ""});
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(running.load());
  }
}

}  // namespace
