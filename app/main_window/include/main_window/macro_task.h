// The macro command thread: the one thread that runs Lua once the scripts are loaded. Windows that
// control macro plans hand commands to the main window, whose handlers push them here; the thread
// turns each into one call on the script's task manager `g_task_mgr` and, after each command,
// resumes the script's scheduler coroutine `g_scheduler_co`. Between commands it rests as long as
// `g_task_mgr:next_step_ms()` allows (until the nearest wake-up of a sleeping task, or until a
// command when no task can change by itself), measured on the scripts' clock; a manager without
// that answer is stepped every 100 ms.
//
// Plans and device lists reach the script as values (a string and a table of strings), never as
// source text; script text (MTC_RUN_SCRIPT) comes only from the program's own windows.
//
// The thread works on a block it shares with the main window (MacroTaskState: the queue, its mutex
// and condition, the running flag and the engine). A thread that the window's close cannot end is
// left behind with that block, which then lives until the thread ends: what it runs is never freed
// under it, and the window closes (its settings saved) without waiting for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lua_engine.h"
#include "main_window/main_records.h"

// What the macro command thread works on: the main window's command queue with its mutex and
// condition, the running flag and the script engine. Owned together by the main window and its
// thread.
struct MacroTaskState {
  std::deque<MacroTaskCommand> queue;  // guarded by mutex
  std::mutex mutex;
  std::condition_variable cond;
  std::atomic<bool> running{false};
  LuaEngine engine;
};

class MacroTaskRunner {
 public:
  // Runs a task on the UI thread; false when it cannot be posted.
  using Poster = std::function<bool(std::function<void()>)>;

  // thread: the window's thread object, which the runner starts, joins or leaves.
  MacroTaskRunner(std::shared_ptr<MacroTaskState> state, std::thread& thread);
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
  // running kStopEndMs after its chunk was ended (stuck outside the engine's reach) is left behind:
  // detached, holding the shared state with its engine kept interrupted, so that whatever it runs
  // when it comes back ends at once and the thread then ends by itself (and frees the state when
  // the window has gone). The close goes on; the runner starts nothing more.
  void Stop();
  // Whether Stop had to leave the thread behind.
  bool leftThreadBehind() const { return left_; }
  // Threads left behind that have not ended yet, in the whole process. At the process's exit (once
  // everything else has been saved and shut down), a thread still running ends the process there
  // (exit code EXIT_FAILURE), before the static objects it may use are destroyed.
  static int ThreadsLeftRunning();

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
  // Rests are measured on the scripts' clock (CLOCK_BOOTTIME, ms), on which next_step_ms answers:
  // it goes on while the computer sleeps, so a rest ends when the wake-up it waits for is due, also
  // after a sleep. The wait itself runs on the steady clock, which stops during a sleep: a rest
  // reads the scripts' clock again at least this often (ms).
  static constexpr int kRestCheckMs = 1000;
  // The clock rests are measured on, ms (tests give their own; null restores CLOCK_BOOTTIME). Set
  // before the thread starts.
  static void SetRestClock(std::function<int64_t()> nowMs);

 private:
  struct Ask;
  // What the thread holds: the shared state and the thread's own, kept alive by the thread.
  struct Run;
  static void Loop(Run& run);
  static void RunCommand(Run& run, const MacroTaskCommand& command);
  // Resumes the scheduler when it can be resumed; false when it was not (dead, unreadable).
  static bool SchedulerStep(Run& run);
  // How long the next wait may last (ms), from the task manager's next_step_ms.
  static int NextRestMs(Run& run);
  // Now on the clock rests are measured on (ms).
  static int64_t RestNowMs();

  std::shared_ptr<Run> run_;
  MacroTaskState& state_;
  std::thread& thread_;
  bool left_ = false;  // UI thread only

  std::mutex askMutex_;
  bool closing_ = false;                    // guarded by askMutex_
  std::vector<std::weak_ptr<Ask>> asks_;    // guarded by askMutex_
  Poster poster_;                           // guarded by askMutex_
};

// Reads a plan's device list, a Lua-style list of quoted ids such as {"id1", 'id2'}: ids between
// double or single quotes holding neither quote kind nor a backslash, separated by commas (one
// trailing comma allowed), blanks around. False for anything else.
bool parse_device_list(const std::string& text, std::vector<std::string>& out);
