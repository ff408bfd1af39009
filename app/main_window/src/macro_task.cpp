#include "main_window/macro_task.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/event_manager.h"
#include "core/static_tables.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool parse_device_list(const std::string& text, std::vector<std::string>& out) {
  std::vector<std::string> ids;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  skip();
  while (i < text.size() && text[i] != '}') {
    const char quote = text[i];
    if (quote != '"' && quote != '\'') return false;
    size_t end = i + 1;
    while (end < text.size() && text[end] != quote) {
      if (text[end] == '"' || text[end] == '\'' || text[end] == '\\') return false;
      ++end;
    }
    if (end >= text.size()) return false;
    ids.push_back(text.substr(i + 1, end - i - 1));
    i = end + 1;
    skip();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skip();
    } else if (i < text.size() && text[i] != '}') {
      return false;
    }
  }
  if (i >= text.size()) return false;
  ++i;
  skip();
  if (i != text.size()) return false;
  out = std::move(ids);
  return true;
}

struct MacroTaskRunner::Ask {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;       // guarded by mutex
  bool cancelled = false;  // guarded by mutex
};

struct MacroTaskRunner::Run {
  explicit Run(std::shared_ptr<MacroTaskState> s) : state(std::move(s)) {}
  std::shared_ptr<MacroTaskState> state;
  int statusChunk = -1;  // the scheduler step's chunks, compiled at start (before the thread runs)
  int resumeChunk = -1;
  int restChunk = -1;
  std::mutex exitMutex;
  std::condition_variable exitCond;
  bool exited = true;  // guarded by exitMutex
  bool left = false;   // guarded by exitMutex: Stop left the thread behind
};

namespace {

std::atomic<int> g_threadsLeft{0};  // threads left behind that have not ended
std::once_flag g_exitCheck;

// At the process's exit, after main's own clean-up: a thread left behind may still use objects
// that exit is about to destroy, so the process ends here instead.
void EndIfThreadLeftRunning() {
  const int left = g_threadsLeft.load();
  if (left == 0) return;
  debug_print("%d macro command thread(s) still running at exit: the client ends without its static clean-up", left);
  fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

int MacroTaskRunner::ThreadsLeftRunning() { return g_threadsLeft.load(); }

namespace {

std::mutex g_restClockMutex;
std::function<int64_t()> g_restClock;  // guarded by g_restClockMutex

int64_t BootClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void MacroTaskRunner::SetRestClock(std::function<int64_t()> nowMs) {
  std::lock_guard<std::mutex> lock(g_restClockMutex);
  g_restClock = std::move(nowMs);
}

int64_t MacroTaskRunner::RestNowMs() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(g_restClockMutex);
    clock = g_restClock;
  }
  return clock ? clock() : BootClockMs();
}

MacroTaskRunner::MacroTaskRunner(std::shared_ptr<MacroTaskState> state, std::thread& thread)
    : run_(std::make_shared<Run>(std::move(state))), state_(*run_->state), thread_(thread) {}

MacroTaskRunner::~MacroTaskRunner() { Stop(); }

void MacroTaskRunner::SetUiPoster(Poster post) {
  std::lock_guard<std::mutex> lock(askMutex_);
  poster_ = std::move(post);
}

bool MacroTaskRunner::Start(const std::string& folder) {
  // A thread left behind may still be in the engine: nothing else runs in it.
  if (left_) return false;
  if (state_.running.load() || thread_.joinable()) return true;
  LuaEngine& engine = state_.engine;
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (!engine.RegisterModule("json", dir + "json.lua")) debug_print("load script file 'json.lua' fail!");
  engine.RegisterTextFunction("状态通知", [](const std::string& text) {
    EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(text.c_str()));
  });
  if (!engine.DoFile(dir + "macro_task.lua")) {
    debug_print("load script file 'macro_task.lua' fail!");
    return false;
  }
  if (!engine.DoFile(dir + "main.lua")) {
    debug_print("load script file 'main.lua' fail!");
    return false;
  }
  Run& run = *run_;
  // A missing coroutine reads as "none" rather than as an error ten times a second. A dead one is
  // replaced when the scripts offer g_restart_scheduler (handed the error that ended it), so that
  // no task, whatever it does, leaves the plans without a scheduler until the client restarts.
  if (run.statusChunk < 0)
    run.statusChunk = engine.Compile(
        "if type(g_scheduler_co) ~= 'thread' then return 'none' end "
        "local status = coroutine.status(g_scheduler_co) "
        "if status == 'dead' and type(g_restart_scheduler) == 'function' then "
        "  local err = g_scheduler_error g_scheduler_error = nil "
        "  g_restart_scheduler(err) "
        "  status = type(g_scheduler_co) == 'thread' and coroutine.status(g_scheduler_co) or 'none' "
        "end "
        "return status");
  if (run.resumeChunk < 0)
    run.resumeChunk = engine.Compile(
        "local ok, err = coroutine.resume(g_scheduler_co) "
        "if not ok and coroutine.status(g_scheduler_co) == 'dead' then g_scheduler_error = err end");
  if (run.restChunk < 0)
    run.restChunk = engine.Compile(
        "local m = g_task_mgr "
        "if type(m) == 'table' and type(m.next_step_ms) == 'function' then return tostring(m:next_step_ms()) end "
        "return 'nil'");
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    closing_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(run.exitMutex);
    run.exited = false;
  }
  state_.running.store(true);
  try {
    // The thread holds what it uses: a thread left behind keeps it alive until it ends.
    thread_ = std::thread([held = run_]() mutable {
      Loop(*held);
      bool left = false;
      {
        std::lock_guard<std::mutex> lock(held->exitMutex);
        held->exited = true;
        left = held->left;
        held->exitCond.notify_all();
      }
      held.reset();  // the engine goes here when the window has gone
      if (left) g_threadsLeft.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    state_.running.store(false);
    std::lock_guard<std::mutex> lock(run.exitMutex);
    run.exited = true;
    debug_print("macro command thread not started");
    return false;
  }
  return true;
}

bool MacroTaskRunner::Push(MacroTaskCommand command) {
  if (!state_.running.load()) return false;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.queue.push_back(std::move(command));
  }
  state_.cond.notify_one();
  return true;
}

void MacroTaskRunner::Stop() {
  std::vector<std::shared_ptr<Ask>> pending;
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    closing_ = true;
    for (auto& weak : asks_)
      if (auto ask = weak.lock()) pending.push_back(std::move(ask));
    asks_.clear();
  }
  for (auto& ask : pending) {
    {
      std::lock_guard<std::mutex> lock(ask->mutex);
      ask->cancelled = true;
    }
    ask->cond.notify_all();
  }
  state_.running.exchange(false);
  {
    // Taken and released so a thread between its test of the flag and its wait sees the wake.
    std::lock_guard<std::mutex> lock(state_.mutex);
  }
  state_.cond.notify_all();
  if (thread_.joinable()) {
    Run& run = *run_;
    std::unique_lock<std::mutex> lock(run.exitMutex);
    const auto ended = [&run] { return run.exited; };
    bool exited = run.exitCond.wait_for(lock, std::chrono::milliseconds(kStopGraceMs), ended);
    if (!exited) {
      lock.unlock();
      state_.engine.Interrupt(true);
      lock.lock();
      exited = run.exitCond.wait_for(lock, std::chrono::milliseconds(kStopEndMs), ended);
    }
    if (!exited) {
      // Stuck outside the engine's reach. Neither waiting on it nor freeing what it uses is safe:
      // it is left with the state it holds, the engine kept interrupted, to end by itself.
      run.left = true;
      g_threadsLeft.fetch_add(1);
      lock.unlock();
      std::call_once(g_exitCheck, [] { std::atexit(EndIfThreadLeftRunning); });
      left_ = true;
      thread_.detach();
      debug_print("macro command thread still running %d ms after it was interrupted: left behind", kStopEndMs);
    } else {
      lock.unlock();
      thread_.join();
      state_.engine.Interrupt(false);
    }
  }
  std::lock_guard<std::mutex> lock(state_.mutex);
  state_.queue.clear();
}

bool MacroTaskRunner::CallOnUi(std::function<void()> fn) {
  auto ask = std::make_shared<Ask>();
  Poster post;
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    if (closing_ || !poster_) return false;
    asks_.push_back(ask);
    post = poster_;
  }
  const bool posted = post([ask, fn = std::move(fn)] {
    {
      std::lock_guard<std::mutex> lock(ask->mutex);
      if (ask->cancelled) return;
    }
    fn();
    {
      std::lock_guard<std::mutex> lock(ask->mutex);
      ask->done = true;
    }
    ask->cond.notify_all();
  });
  bool done = false;
  if (posted) {
    std::unique_lock<std::mutex> lock(ask->mutex);
    ask->cond.wait(lock, [&] { return ask->done || ask->cancelled; });
    done = ask->done;
  }
  std::lock_guard<std::mutex> lock(askMutex_);
  for (auto it = asks_.begin(); it != asks_.end(); ++it) {
    if (it->lock() == ask) {
      asks_.erase(it);
      break;
    }
  }
  return done;
}

void MacroTaskRunner::Loop(Run& run) {
  MacroTaskState& state = *run.state;
  int restMs = kIdleWaitMs;
  int64_t restFrom = RestNowMs();
  while (state.running.load()) {
    MacroTaskCommand command;
    bool took = false;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      const auto woken = [&state] { return !state.queue.empty() || !state.running.load(); };
      // Until the rest is over on the scripts' clock, in waits of at most kRestCheckMs on the
      // steady one (which does not count a sleep of the computer).
      const int64_t due = restFrom > INT64_MAX - restMs ? INT64_MAX : restFrom + restMs;
      while (!woken()) {
        const int64_t left = due - RestNowMs();
        if (left <= 0) break;
        const auto wait = std::chrono::milliseconds(std::min<int64_t>(left, kRestCheckMs));
        state.cond.wait_until(lock, std::chrono::steady_clock::now() + wait, woken);
      }
      if (!state.queue.empty()) {
        command = std::move(state.queue.front());
        state.queue.pop_front();
        took = true;
      }
    }
    if (took) RunCommand(run, command);
    const bool stepped = SchedulerStep(run);
    // The rest counts from before the task manager is asked: its answer is measured from then.
    restFrom = RestNowMs();
    restMs = NextRestMs(run);
    // A rest of 0 says a step is due at once; a scheduler that could not be stepped (dead, or its
    // state unreadable) does nothing at once whatever it answers, so the thread rests as when idle
    // rather than asking again without pause.
    if (!stepped && restMs < kIdleWaitMs) restMs = kIdleWaitMs;
  }
}

void MacroTaskRunner::RunCommand(Run& run, const MacroTaskCommand& command) {
  LuaEngine& engine = run.state->engine;
  const double id = static_cast<double>(command.planId);
  switch (command.type) {
    case MTC_ADD_PLAN: {
      std::vector<std::string> devices;
      if (!parse_device_list(command.devices, devices)) {
        debug_print("macro plan %lld refused: its device list is not a list of quoted ids",
                    static_cast<long long>(command.planId));
        return;
      }
      engine.CallMethod("g_task_mgr", "add_plan", {command.planJson, devices, false});
      return;
    }
    case MTC_PAUSE:
      engine.CallMethod("g_task_mgr", "pause", {id});
      return;
    case MTC_RESUME:
      engine.CallMethod("g_task_mgr", "resume", {id});
      return;
    case MTC_STOP:
      engine.CallMethod("g_task_mgr", "stop", {id});
      return;
    case MTC_REMOVE:
      engine.CallMethod("g_task_mgr", "remove", {id});
      return;
    case MTC_STOP_ALL:
      engine.CallMethod("g_task_mgr", "stop_all", {});
      return;
    case MTC_GET_STATUS:
      engine.CallMethod("g_task_mgr", "get_status", {});
      return;
    case MTC_RUN_SCRIPT:
      if (!command.planJson.empty()) engine.DoString(command.planJson);
      return;
    default:
      return;
  }
}

bool MacroTaskRunner::SchedulerStep(Run& run) {
  LuaEngine& engine = run.state->engine;
  std::string status;
  if (!engine.RunCompiled(run.statusChunk, &status)) return false;
  if (status != "suspended" && status != "normal") return false;
  engine.RunCompiled(run.resumeChunk);
  return true;
}

int MacroTaskRunner::NextRestMs(Run& run) {
  std::string text;
  if (!run.state->engine.RunCompiled(run.restChunk, &text)) return kIdleWaitMs;
  char* end = nullptr;
  const double ms = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || std::isnan(ms)) return kIdleWaitMs;
  if (ms < 0 || ms >= kLongestRestMs) return kLongestRestMs;
  return static_cast<int>(std::ceil(ms));
}
