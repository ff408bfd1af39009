// The functions scripts reach phones and the client through (all called on the macro command
// thread once the scripts run; registered on the UI thread before):
//   - the table "phone": service commands on phones by instance code (reset, reboot, start, stop
//     and uninstall an app), each one synchronous POST;
//   - the globals "日志" (a line to the debugging output) and "状态通知" (the task manager's status
//     JSON to the event hub as EVENT_MACRO_STATUS);
//   - the table "bridge": phone objects, recordings by id, the steady clock in ms, short sleeps, an
//     absolute-deadline sleep and the name of the recorded delay;
//   - phone objects (userdata "LuaPhoneObj") whose methods replay what the phone window records.
// Every text crossing here is UTF-8.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/win32_shim.h"

struct lua_State;
class PadControl;

namespace macro {

// The clock of the scripts: steady milliseconds and a sleep to a steady-clock deadline in ms.
// Default: CLOCK_BOOTTIME (steady, and it goes on while the computer sleeps, so that a wait of an
// hour ends an hour later by the clock) and clock_nanosleep with an absolute deadline on it. Tests
// give their own.
struct ScriptClock {
  std::function<int64_t()> nowMs;
  std::function<void(int64_t deadlineMs)> sleepUntilMs;
};
void set_script_clock(ScriptClock clock);
ScriptClock default_script_clock();

// The "phone" table and the two globals.
void register_phone_library(lua_State* L);

// The body and path of a phone command (for the service's command routes); true when accepted.
// Default: POST through HttpManager::httpRequest to the service base URL + path.
using CommandPoster = std::function<bool(const std::string& path, const std::string& body)>;
void set_command_poster(CommandPoster poster);
bool post_json_to_endpoint(const std::string& path, const std::string& body);

class LuaPhoneRegistry {
 public:
  static LuaPhoneRegistry& GetInstance();

  // UI thread, before the scripts load: the metatable "LuaPhoneObj" and the table "bridge"; keeps
  // the main window's handle for session-object questions. Opens the registry for questions.
  void RegisterBindings(lua_State* L, HWND mainWindow);
  // UI thread (or any): every object of the phone gives up its session object (IsValid false).
  void InvalidatePhone(const std::string& deviceId);

  // Any thread: from now on questions to the main window answer nil at once, a question waiting
  // for its answer gets nil, and a phone command under way ends as failed. RegisterBindings
  // opens it again.
  void Close();
  bool closing() const { return closing_.load(); }
  // The flag phone commands abort on.
  const std::atomic<bool>* abortFlag() const { return &closing_; }

  // Where session objects come from (default: WM_MAINFORM_GET_PHONE_OBJECT to the main window,
  // sent from the UI thread by a posted task). Called on the macro thread without the registry's
  // lock held. Tests give their own.
  using SessionSource = std::function<std::shared_ptr<PadControl>(const std::string& deviceId)>;
  void SetSessionSource(SessionSource source);
  // Where recordings come from (default: UserDB::getRecordPlan); false when there is no such one.
  using RecordSource = std::function<bool(int64_t id, std::string& recordData)>;
  void SetRecordSource(RecordSource source);
  // How a task reaches the UI thread (default: the kit's THREAD_UI); false when it cannot be posted.
  using UiPoster = std::function<bool(std::function<void()>)>;
  void SetUiPoster(UiPoster post);

  // Runs fn on the UI thread and waits for it; false, fn not run or its result not awaited, once
  // Close was called (before or while waiting).
  bool AskUi(std::function<void()> fn);

  // For the bindings (macro thread).
  std::shared_ptr<PadControl> SessionFor(const std::string& deviceId);
  bool RecordData(int64_t id, std::string& out);
  // Number of phones with an object in the registry (tests).
  size_t size() const;

  struct Box;  // the userdata's block
  void Enter(const std::string& deviceId, Box* box);
  void Leave(Box* box);
  std::shared_ptr<PadControl> LiveControl(const std::string& deviceId);

 private:
  LuaPhoneRegistry() = default;
  struct Ask;

  mutable std::mutex mutex_;
  // The objects alive per phone, the newest last.
  std::unordered_map<std::string, std::vector<Box*>> phones_;  // guarded by mutex_
  HWND mainWindow_ = nullptr;                     // guarded by mutex_
  SessionSource sessionSource_;                   // guarded by mutex_
  RecordSource recordSource_;                     // guarded by mutex_
  UiPoster uiPoster_;                             // guarded by mutex_

  std::mutex askMutex_;
  std::unordered_map<Ask*, std::weak_ptr<Ask>> asks_;  // guarded by askMutex_
  std::atomic<bool> closing_{false};
};

}  // namespace macro
