// The macro command thread: the one thread that runs Lua once the scripts are loaded. Windows that
// control macro plans hand commands to the main window, whose handlers push them here; the thread
// turns each into one call on the script's task manager `g_task_mgr` and, after each command,
// resumes the script's scheduler coroutine `g_scheduler_co`. Between commands it rests as long as
// `g_task_mgr:next_step_ms()` allows (until the nearest wake-up of a sleeping task, or until a
// command when no task can change by itself); a manager without that answer is stepped every
// 100 ms.
//
// Plans and device lists reach the script as values (a string and a table of strings), never as
// source text; script text (MTC_RUN_SCRIPT) comes only from the program's own windows.
//
// The runner works on the main window's members (queue, mutex, condition, running flag, thread
// object and engine), which must outlive it; declared after them, it is destroyed first, and its
// destructor stops and joins the thread when the window's close did not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lua_engine.h"
#include "main_window/main_records.h"

class MacroTaskRunner {
 public:
  // Runs a task on the UI thread; false when it cannot be posted.
  using Poster = std::function<bool(std::function<void()>)>;

  MacroTaskRunner(std::deque<MacroTaskCommand>& queue, std::mutex& mutex, std::condition_variable& cond,
                  std::atomic<bool>& running, std::thread& thread, LuaEngine& engine);
  ~MacroTaskRunner();
  MacroTaskRunner(const MacroTaskRunner&) = delete;
  MacroTaskRunner& operator=(const MacroTaskRunner&) = delete;

  // UI thread, once at window start. Loads "json.lua" of folder as the module "json" (a failure is
  // reported and passed over), registers "状态通知" (raises EVENT_MACRO_STATUS with its text), runs
  // "macro_task.lua" and "main.lua"; when both ran, sets the running flag and starts the thread.
  // Does nothing when the thread runs already. False when a script failed (no thread then).
  bool Start(const std::string& folder);
  // UI thread: queues a command while the thread runs; false (nothing queued) otherwise.
  bool Push(MacroTaskCommand command);
  // UI thread, when the window closes (and from the destructor): answers every pending and later
  // CallOnUi with false, clears the running flag, lets the pass under way end for up to 500 ms,
  // then ends the running chunk and joins. Queued commands are dropped. Safe twice. A thread still
  // running kStopEndMs after its chunk was ended (stuck outside the engine's reach) ends the client:
  // the window's close never hangs on it.
  void Stop();

  // Where CallOnUi posts (the main window's UI-thread poster).
  void SetUiPoster(Poster post);
  // For script functions on the macro thread that need the UI thread (such as a phone's session
  // object): runs fn there and waits for it. False, fn not run, once Stop began, so a script's
  // question never waits on a window that waits for the script.
  bool CallOnUi(std::function<void()> fn);

  // How long Stop lets a running chunk finish before ending it.
  static constexpr int kStopGraceMs = 500;
  // How long Stop then waits for the thread to end.
  static constexpr int kStopEndMs = 5000;
  // The wait between scheduler steps when the task manager does not say how long it may rest.
  static constexpr int kIdleWaitMs = 100;
  // The longest rest between steps, even with nothing due.
  static constexpr int kLongestRestMs = 60000;

 private:
  struct Ask;
  void Loop();
  void RunCommand(const MacroTaskCommand& command);
  void SchedulerStep();
  // How long the next wait may last (ms), from the task manager's next_step_ms.
  int NextRestMs();

  std::deque<MacroTaskCommand>& queue_;  // guarded by mutex_
  std::mutex& mutex_;
  std::condition_variable& cond_;
  std::atomic<bool>& running_;
  std::thread& thread_;
  LuaEngine& engine_;

  int statusChunk_ = -1;  // the scheduler step's two chunks, compiled at start
  int resumeChunk_ = -1;
  int restChunk_ = -1;

  std::mutex exitMutex_;
  std::condition_variable exitCond_;
  bool exited_ = true;  // guarded by exitMutex_

  std::mutex askMutex_;
  bool closing_ = false;                    // guarded by askMutex_
  std::vector<std::weak_ptr<Ask>> asks_;    // guarded by askMutex_
  Poster poster_;                           // guarded by askMutex_
};

// Reads a plan's device list, a Lua-style list of quoted ids such as {"id1", 'id2'}: ids between
// double or single quotes holding neither quote kind nor a backslash, separated by commas (one
// trailing comma allowed), blanks around. False for anything else.
bool parse_device_list(const std::string& text, std::vector<std::string>& out);
