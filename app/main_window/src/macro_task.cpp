#include "main_window/macro_task.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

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

MacroTaskRunner::MacroTaskRunner(std::deque<MacroTaskCommand>& queue, std::mutex& mutex,
                                 std::condition_variable& cond, std::atomic<bool>& running, std::thread& thread,
                                 LuaEngine& engine)
    : queue_(queue), mutex_(mutex), cond_(cond), running_(running), thread_(thread), engine_(engine) {}

MacroTaskRunner::~MacroTaskRunner() { Stop(); }

void MacroTaskRunner::SetUiPoster(Poster post) {
  std::lock_guard<std::mutex> lock(askMutex_);
  poster_ = std::move(post);
}

bool MacroTaskRunner::Start(const std::string& folder) {
  if (running_.load() || thread_.joinable()) return true;
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (!engine_.RegisterModule("json", dir + "json.lua")) debug_print("load script file 'json.lua' fail!");
  engine_.RegisterTextFunction("状态通知", [](const std::string& text) {
    EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(text.c_str()));
  });
  if (!engine_.DoFile(dir + "macro_task.lua")) {
    debug_print("load script file 'macro_task.lua' fail!");
    return false;
  }
  if (!engine_.DoFile(dir + "main.lua")) {
    debug_print("load script file 'main.lua' fail!");
    return false;
  }
  // A missing coroutine reads as "none" rather than as an error ten times a second.
  if (statusChunk_ < 0)
    statusChunk_ =
        engine_.Compile("return type(g_scheduler_co) == 'thread' and coroutine.status(g_scheduler_co) or 'none'");
  if (resumeChunk_ < 0) resumeChunk_ = engine_.Compile("coroutine.resume(g_scheduler_co)");
  if (restChunk_ < 0)
    restChunk_ = engine_.Compile(
        "local m = g_task_mgr "
        "if type(m) == 'table' and type(m.next_step_ms) == 'function' then return tostring(m:next_step_ms()) end "
        "return 'nil'");
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    closing_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(exitMutex_);
    exited_ = false;
  }
  running_.store(true);
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    running_.store(false);
    std::lock_guard<std::mutex> lock(exitMutex_);
    exited_ = true;
    debug_print("macro command thread not started");
    return false;
  }
  return true;
}

bool MacroTaskRunner::Push(MacroTaskCommand command) {
  if (!running_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(command));
  }
  cond_.notify_one();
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
  running_.exchange(false);
  {
    // Taken and released so a thread between its test of the flag and its wait sees the wake.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  cond_.notify_all();
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> lock(exitMutex_);
    const auto ended = [this] { return exited_; };
    bool exited = exitCond_.wait_for(lock, std::chrono::milliseconds(kStopGraceMs), ended);
    if (!exited) {
      lock.unlock();
      engine_.Interrupt(true);
      lock.lock();
      exited = exitCond_.wait_for(lock, std::chrono::milliseconds(kStopEndMs), ended);
    }
    lock.unlock();
    if (!exited) {
      // The thread holds the engine and the window's members, which go with the window: neither
      // waiting on nor leaving it is safe, so the client ends here rather than hang its close.
      debug_print("macro command thread still running %d ms after it was interrupted: the client exits",
                  kStopEndMs);
      std::_Exit(EXIT_FAILURE);
    }
    thread_.join();
    engine_.Interrupt(false);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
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

void MacroTaskRunner::Loop() {
  int restMs = kIdleWaitMs;
  while (running_.load()) {
    MacroTaskCommand command;
    bool took = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      const auto wait = std::chrono::milliseconds(restMs);
      const auto deadline = now > std::chrono::steady_clock::time_point::max() - wait
                                ? std::chrono::steady_clock::time_point::max()
                                : now + wait;
      cond_.wait_until(lock, deadline, [this] { return !queue_.empty() || !running_.load(); });
      if (!queue_.empty()) {
        command = std::move(queue_.front());
        queue_.pop_front();
        took = true;
      }
    }
    if (took) RunCommand(command);
    SchedulerStep();
    restMs = NextRestMs();
  }
  {
    std::lock_guard<std::mutex> lock(exitMutex_);
    exited_ = true;
  }
  exitCond_.notify_all();
}

void MacroTaskRunner::RunCommand(const MacroTaskCommand& command) {
  const double id = static_cast<double>(command.planId);
  switch (command.type) {
    case MTC_ADD_PLAN: {
      std::vector<std::string> devices;
      if (!parse_device_list(command.devices, devices)) {
        debug_print("macro plan %lld refused: its device list is not a list of quoted ids",
                    static_cast<long long>(command.planId));
        return;
      }
      engine_.CallMethod("g_task_mgr", "add_plan", {command.planJson, devices, false});
      return;
    }
    case MTC_PAUSE:
      engine_.CallMethod("g_task_mgr", "pause", {id});
      return;
    case MTC_RESUME:
      engine_.CallMethod("g_task_mgr", "resume", {id});
      return;
    case MTC_STOP:
      engine_.CallMethod("g_task_mgr", "stop", {id});
      return;
    case MTC_REMOVE:
      engine_.CallMethod("g_task_mgr", "remove", {id});
      return;
    case MTC_STOP_ALL:
      engine_.CallMethod("g_task_mgr", "stop_all", {});
      return;
    case MTC_GET_STATUS:
      engine_.CallMethod("g_task_mgr", "get_status", {});
      return;
    case MTC_RUN_SCRIPT:
      if (!command.planJson.empty()) engine_.DoString(command.planJson);
      return;
    default:
      return;
  }
}

void MacroTaskRunner::SchedulerStep() {
  std::string status;
  if (!engine_.RunCompiled(statusChunk_, &status)) return;
  if (status == "suspended" || status == "normal") engine_.RunCompiled(resumeChunk_);
}

int MacroTaskRunner::NextRestMs() {
  std::string text;
  if (!engine_.RunCompiled(restChunk_, &text)) return kIdleWaitMs;
  char* end = nullptr;
  const double ms = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || std::isnan(ms)) return kIdleWaitMs;
  if (ms < 0 || ms >= kLongestRestMs) return kLongestRestMs;
  return static_cast<int>(std::ceil(ms));
}
