#include "macro/phone_bindings.h"

#include <base/base_log_interface.h>
#include <json/json.h>
#include <lua.hpp>
#include <time.h>

#include <cmath>
#include <limits>
#include <condition_variable>
#include <vector>

#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/lua_engine.h"
#include "core/script_support.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/user_db.h"
#include "core/window_messages.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_control.h"

namespace macro {

// The userdata's block: the payload and whether it still lives, so that the collector ends it once
// whatever happens to the object.
struct LuaPhoneRegistry::Box {
  bool alive = false;
  alignas(LuaPhoneObj) unsigned char payload[sizeof(LuaPhoneObj)];
  LuaPhoneObj* obj() { return reinterpret_cast<LuaPhoneObj*>(payload); }
};

struct LuaPhoneRegistry::Ask {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;       // guarded by mutex
  bool cancelled = false;  // guarded by mutex
};

namespace {

constexpr char kMetaName[] = "LuaPhoneObj";
constexpr char kInvalid[] = "Phone instance is invalid or has been destroyed";
constexpr int kMaxTouchPoints = 32;

std::mutex g_clockMutex;
ScriptClock g_clock;  // guarded by g_clockMutex
std::mutex g_posterMutex;
CommandPoster g_poster;  // guarded by g_posterMutex

ScriptClock CurrentClock() {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  return g_clock.nowMs ? g_clock : default_script_clock();
}

// ---- the phone library ----

// ids: one string, or the strings among a table's values in visiting order.
void ReadIds(lua_State* L, int index, Json::Value& out) {
  out = Json::Value(Json::arrayValue);
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    out.append(std::string(s, n));
    return;
  }
  if (lua_type(L, index) != LUA_TTABLE) return;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      out.append(std::string(s, n));
    }
    lua_pop(L, 1);
  }
}

// One command: builds the body and posts it. No C++ object outlives this function, so the caller
// may raise errors afterwards; nothing here raises.
bool SendCommand(lua_State* L, const char* path, bool withApp) noexcept {
  try {
    Json::Value body(Json::objectValue);
    Json::Value ids;
    ReadIds(L, 1, ids);
    body["instanceCodes"] = ids;
    if (withApp) {
      // lua_isstring holds for numbers too: those go as their text.
      if (lua_gettop(L) >= 2 && lua_isstring(L, 2)) body["appId"] = lua_tostring(L, 2);
      if (lua_gettop(L) >= 3 && lua_isstring(L, 3)) body["packageName"] = lua_tostring(L, 3);
    }
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return post_json_to_endpoint(path, Json::writeString(w, body));
  } catch (...) {
    return false;
  }
}

int PhoneReset(lua_State* L) {
  lua_pushboolean(L, SendCommand(L, "/app/command/reset", false));
  return 1;
}
int PhoneReboot(lua_State* L) {
  lua_pushboolean(L, SendCommand(L, "/app/command/reboot", false));
  return 1;
}
int PhoneStartApp(lua_State* L) {
  lua_pushboolean(L, SendCommand(L, "/app/command/startInstanceCodeApp", true));
  return 1;
}
int PhoneStopApp(lua_State* L) {
  lua_pushboolean(L, SendCommand(L, "/app/command/stopInstanceCodeApp", true));
  return 1;
}
int PhoneUninstallApp(lua_State* L) {
  lua_pushboolean(L, SendCommand(L, "/app/command/uninstallInstanceCodeApp", true));
  return 1;
}

// "日志": the text itself, never as a format, into the program's log file (tag "Macro"); the
// scripts' running commentary is not for the console.
int Log(lua_State* L) {
  size_t n = 0;
  const char* s = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tolstring(L, 1, &n) : nullptr;
  if (!s) return 0;
  const int level = base::LOG_LEVEL_INFO;
  base::IBaseLogInterface::GetLogInstance(nullptr)->LogWithTag(&level, "Macro", "%.*s", static_cast<int>(n), s);
  return 0;
}

// "状态通知": the listeners get the text during the call.
int Notify(lua_State* L) {
  const char* s = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (!s) return 0;
  try {
    EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(s));
  } catch (...) {
  }
  return 0;
}

// ---- phone objects ----

LuaPhoneRegistry::Box* CheckBox(lua_State* L) {
  return static_cast<LuaPhoneRegistry::Box*>(luaL_checkudata(L, 1, kMetaName));
}

// The object's session object, or null (ended or withdrawn).
std::shared_ptr<PadControl> ControlOf(LuaPhoneRegistry::Box* box) {
  if (!box->alive) return nullptr;
  return box->obj()->phone();
}

int IsValid(lua_State* L) {
  auto* box = static_cast<LuaPhoneRegistry::Box*>(luaL_testudata(L, 1, kMetaName));
  bool valid = false;
  if (box) valid = ControlOf(box) != nullptr;
  lua_pushboolean(L, valid);
  return 1;
}

int Collect(lua_State* L) {
  auto* box = static_cast<LuaPhoneRegistry::Box*>(luaL_testudata(L, 1, kMetaName));
  if (!box || !box->alive) return 0;
  box->alive = false;
  LuaPhoneRegistry::GetInstance().Leave(box);
  box->obj()->~LuaPhoneObj();
  return 0;
}

// A script's number as a float; 0 for one no float holds (NaN, infinities, beyond 3.4e38).
float ToFloat(double v) {
  return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : 0.0f;
}

void ReadFloatList(lua_State* L, int index, std::vector<float>& list) {
  if (lua_type(L, index) == LUA_TTABLE) {
    int n = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, i);
      list.push_back(ToFloat(lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0));
      lua_pop(L, 1);
    }
    return;
  }
  list.push_back(ToFloat(lua_isnumber(L, index) ? lua_tonumber(L, index) : 0.0));
}

// A whole-number argument between lo and hi, truncated toward zero as luaL_checkinteger reads one
// in range; a number outside (NaN and the infinities included) raises "<what> out of range" rather
// than being wrapped into the range. Not a number raises luaL_checknumber's own error.
int CheckIntArg(lua_State* L, int arg, int lo, int hi, const char* what) {
  const lua_Number n = std::trunc(luaL_checknumber(L, arg));
  if (!(n >= lo && n <= hi)) return luaL_error(L, "%s out of range", what);
  return static_cast<int>(n);
}

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// The touch's work; an error text for the caller to raise, or null.
const char* TouchWork(lua_State* L, LuaPhoneRegistry::Box* box, int action, int count) noexcept {
  try {
    std::shared_ptr<PadControl> control = ControlOf(box);
    if (!control) return kInvalid;
    if (count < 1 || count > kMaxTouchPoints) return "touch count out of range";
    std::vector<int32_t> xs, ys, xs2, ys2;
    lua_read_int_list(L, 4, xs);
    lua_read_int_list(L, 5, ys);
    lua_read_int_list(L, 6, xs2);
    lua_read_int_list(L, 7, ys2);
    std::vector<float> values;
    if (lua_gettop(L) >= 8) ReadFloatList(L, 8, values);
    // A phone of vendor kind 4 takes the unrotated pair when the recording has it.
    auto pad = control->getPadInfo();
    if (pad && pad->supplierType == 4) {
      if (lua_type(L, 6) == LUA_TTABLE ? lua_objlen(L, 6) > 0 : true) xs = xs2;
      if (lua_type(L, 7) == LUA_TTABLE ? lua_objlen(L, 7) > 0 : true) ys = ys2;
    }
    const size_t n = static_cast<size_t>(count);
    if (xs.size() < n || ys.size() < n) return "touch lists shorter than the count";
    values.resize(std::max(values.size(), n), 0.0f);
    control->sendTouchEvent(action, count, xs.data(), ys.data(), values.data());
    return nullptr;
  } catch (...) {
    return "touch failed";
  }
}

int Touch(lua_State* L) {
  LuaPhoneRegistry::Box* box = CheckBox(L);
  if (lua_gettop(L) < 7) return luaL_error(L, "Expected at least 7 arguments");
  const int action = CheckIntArg(L, 2, kIntMin, kIntMax, "touch action");
  const int count = CheckIntArg(L, 3, kIntMin, kIntMax, "touch count");
  const char* err = TouchWork(L, box, action, count);
  if (err) return luaL_error(L, "%s", err);
  return 0;
}

// Methods without list arguments: what to do with the session object once the arguments are read.
enum class Op { kKey, kLevel, kShake, kText, kClipboard, kBack, kHome };

const char* SimpleWork(LuaPhoneRegistry::Box* box, Op op, int a, int b, int c, const char* text, size_t len) noexcept {
  try {
    std::shared_ptr<PadControl> control = ControlOf(box);
    if (!control) return kInvalid;
    switch (op) {
      case Op::kKey:
        control->sendKeyEvent(a, b, static_cast<uint8_t>(c));
        break;
      case Op::kLevel:
        control->setVideoLevel(a);
        break;
      case Op::kShake:
        control->sendShakeEvent();
        break;
      case Op::kText:
        control->sendInputString(std::string(text, len));
        break;
      case Op::kClipboard:
        control->copyToRemote(std::string(text, len));
        break;
      case Op::kBack:
        control->sendKeyEvent(3, 158, 27);
        break;
      case Op::kHome:
        control->sendKeyEvent(3, 172, 36);
        break;
    }
    return nullptr;
  } catch (...) {
    return "phone operation failed";
  }
}

int RunSimple(lua_State* L, Op op) {
  LuaPhoneRegistry::Box* box = CheckBox(L);
  int a = 0, b = 0, c = 0;
  const char* text = nullptr;
  size_t len = 0;
  if (op == Op::kKey) {
    a = CheckIntArg(L, 2, kIntMin, kIntMax, "key action");
    b = CheckIntArg(L, 3, kIntMin, kIntMax, "key code");
    c = CheckIntArg(L, 4, 0, 255, "key");
  } else if (op == Op::kLevel) {
    a = CheckIntArg(L, 2, kIntMin, kIntMax, "quality level");
  } else if (op == Op::kText || op == Op::kClipboard) {
    text = luaL_checklstring(L, 2, &len);
  }
  const char* err = SimpleWork(box, op, a, b, c, text, len);
  if (err) return luaL_error(L, "%s", err);
  return 0;
}

int Key(lua_State* L) { return RunSimple(L, Op::kKey); }
int Level(lua_State* L) { return RunSimple(L, Op::kLevel); }
int Shake(lua_State* L) { return RunSimple(L, Op::kShake); }
int Text(lua_State* L) { return RunSimple(L, Op::kText); }
int Clipboard(lua_State* L) { return RunSimple(L, Op::kClipboard); }
int Back(lua_State* L) { return RunSimple(L, Op::kBack); }
int Home(lua_State* L) { return RunSimple(L, Op::kHome); }

// ---- bridge ----

// Makes the userdata for the control (left empty) and enters it in the registry.
void PushPhone(lua_State* L, const std::string& id, std::shared_ptr<PadControl>& control) {
  auto* box = static_cast<LuaPhoneRegistry::Box*>(lua_newuserdata(L, sizeof(LuaPhoneRegistry::Box)));
  box->alive = false;
  new (box->payload) LuaPhoneObj(id, control);
  box->alive = true;
  luaL_getmetatable(L, kMetaName);
  lua_setmetatable(L, -2);
  LuaPhoneRegistry::GetInstance().Enter(id, box);
}

// Returns with the object or nil pushed; nothing here raises.
void GetPhoneWork(lua_State* L, const char* id, size_t len) noexcept {
  try {
    const std::string code(id, len);
    auto& registry = LuaPhoneRegistry::GetInstance();
    std::shared_ptr<PadControl> control = registry.LiveControl(code);
    if (!control) control = registry.SessionFor(code);
    if (!control) {
      lua_pushnil(L);
      return;
    }
    PushPhone(L, code, control);
  } catch (...) {
    lua_pushnil(L);
  }
}

int GetPhoneObject(lua_State* L) {
  size_t len = 0;
  const char* id = luaL_checklstring(L, 1, &len);
  GetPhoneWork(L, id, len);
  return 1;
}

void GetRecordWork(lua_State* L, int64_t id) noexcept {
  try {
    std::string data;
    if (LuaPhoneRegistry::GetInstance().RecordData(id, data))
      lua_pushlstring(L, data.data(), data.size());
    else
      lua_pushnil(L);
  } catch (...) {
    lua_pushnil(L);
  }
}

int GetRecordData(lua_State* L) {
  const lua_Number n = luaL_checknumber(L, 1);
  if (!std::isfinite(n) || n < -9.2e18 || n > 9.2e18) {
    lua_pushnil(L);
    return 1;
  }
  GetRecordWork(L, static_cast<int64_t>(n));
  return 1;
}

int GetTickMs(lua_State* L) {
  int64_t ms = 0;
  try {
    ms = CurrentClock().nowMs();
  } catch (...) {
  }
  lua_pushnumber(L, static_cast<lua_Number>(ms));
  return 1;
}

// Sleeps in slices, so that an interrupted engine (the window closing) is not held by a sleep.
void SleepTo(lua_State* L, int64_t deadlineMs) noexcept {
  constexpr int64_t kSliceMs = 50;
  try {
    const ScriptClock clock = CurrentClock();
    // Callers sleep a second at most: twenty slices, and a few more for a clock that lags.
    int64_t now = clock.nowMs();
    for (int slices = 0; slices < 40 && now < deadlineMs && !LuaEngine::IsInterrupted(L); ++slices) {
      clock.sleepUntilMs(std::min(deadlineMs, now + kSliceMs));
      now = clock.nowMs();
    }
  } catch (...) {
  }
}

int SleepMs(lua_State* L) {
  const lua_Number ms = luaL_checknumber(L, 1);
  if (!(ms > 0)) return 0;
  int64_t now = 0;
  try {
    now = CurrentClock().nowMs();
  } catch (...) {
    return 0;
  }
  SleepTo(L, now + static_cast<int64_t>(std::min<lua_Number>(ms, 1000)));
  if (LuaEngine::IsInterrupted(L)) return luaL_error(L, "interrupted");
  return 0;
}

// An absolute deadline on the steady clock; at most a second from now per call.
int SleepUntil(lua_State* L) {
  const lua_Number d = luaL_checknumber(L, 1);
  if (!std::isfinite(d)) return 0;
  int64_t now = 0;
  try {
    now = CurrentClock().nowMs();
  } catch (...) {
    return 0;
  }
  const int64_t deadline = static_cast<int64_t>(std::min<lua_Number>(d, static_cast<lua_Number>(now + 1000)));
  if (deadline > now) SleepTo(L, deadline);
  if (LuaEngine::IsInterrupted(L)) return luaL_error(L, "interrupted");
  return 0;
}

int GetDelayAction(lua_State* L) {
  lua_pushstring(L, "延时");
  return 1;
}

}  // namespace

ScriptClock default_script_clock() {
  ScriptClock c;
  c.nowMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  c.sleepUntilMs = [](int64_t deadlineMs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineMs / 1000);
    ts.tv_nsec = static_cast<long>(deadlineMs % 1000) * 1000000;
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  };
  return c;
}

void set_script_clock(ScriptClock clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

void set_command_poster(CommandPoster poster) {
  std::lock_guard<std::mutex> lock(g_posterMutex);
  g_poster = std::move(poster);
}

bool post_json_to_endpoint(const std::string& path, const std::string& body) {
  CommandPoster poster;
  {
    std::lock_guard<std::mutex> lock(g_posterMutex);
    poster = g_poster;
  }
  if (poster) return poster(path, body);
  auto& registry = LuaPhoneRegistry::GetInstance();
  if (registry.closing()) return false;
  return HttpManager::GetInstance().httpRequest(ConfigManager::GetInstance().getBaseUrl() + path,
                                                parse_service_reply_status, "POST", body, SOURCE_PC, nullptr,
                                                registry.abortFlag());
}

void register_phone_library(lua_State* L) {
  static const luaL_Reg kPhone[] = {
      {"恢复出厂", PhoneReset},       {"重启设备", PhoneReboot},       {"启动应用", PhoneStartApp},
      {"关闭应用", PhoneStopApp},     {"卸载应用", PhoneUninstallApp}, {nullptr, nullptr},
  };
  luaL_register(L, "phone", kPhone);
  lua_pop(L, 1);
  lua_pushcclosure(L, Log, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "日志");
  lua_pushcclosure(L, Notify, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "状态通知");
}

LuaPhoneRegistry& LuaPhoneRegistry::GetInstance() {
  static LuaPhoneRegistry* registry = new LuaPhoneRegistry();  // lives for the process
  return *registry;
}

void LuaPhoneRegistry::RegisterBindings(lua_State* L, HWND mainWindow) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mainWindow_ = mainWindow;
  }
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    closing_.store(false);
  }
  static const luaL_Reg kMethods[] = {
      {"IsValid", IsValid}, {"触控事件", Touch},  {"按键事件", Key},        {"设置清晰度", Level},
      {"摇一摇", Shake},     {"发送文字", Text},   {"发送剪切板", Clipboard}, {"返回上步", Back},
      {"回到桌面", Home},    {nullptr, nullptr},
  };
  // Scripts see the methods only: the metatable (with the collector, which the registry relies on)
  // is hidden behind __metatable, and the methods live in a table of their own.
  luaL_newmetatable(L, kMetaName);
  lua_pushcclosure(L, Collect, 0);
  lua_setfield(L, -2, "__gc");
  lua_createtable(L, 0, 9);
  for (const luaL_Reg* r = kMethods; r->name; ++r) {
    lua_pushcclosure(L, r->func, 0);
    lua_setfield(L, -2, r->name);
  }
  lua_setfield(L, -2, "__index");
  lua_pushstring(L, kMetaName);
  lua_setfield(L, -2, "__metatable");
  lua_settop(L, lua_gettop(L) - 1);
  static const luaL_Reg kBridge[] = {
      {"GetPhoneObject", GetPhoneObject}, {"GetRecordData", GetRecordData}, {"GetTickMs", GetTickMs},
      {"SleepMs", SleepMs},               {"SleepUntil", SleepUntil},       {"GetDelayAction", GetDelayAction},
      {nullptr, nullptr},
  };
  lua_createtable(L, 0, 6);
  for (const luaL_Reg* r = kBridge; r->name; ++r) {
    lua_pushcclosure(L, r->func, 0);
    lua_setfield(L, -2, r->name);
  }
  lua_setfield(L, LUA_GLOBALSINDEX, "bridge");
}

void LuaPhoneRegistry::InvalidatePhone(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = phones_.find(deviceId);
  if (it == phones_.end()) return;
  // Every object of the phone still alive gives up the session that went: a script may hold older
  // ones (a cached one beside a replay's), and none of them may reach the session after it went.
  for (Box* box : it->second) box->obj()->withdraw();
  phones_.erase(it);
}

void LuaPhoneRegistry::Enter(const std::string& deviceId, Box* box) {
  std::lock_guard<std::mutex> lock(mutex_);
  phones_[deviceId].push_back(box);
}

void LuaPhoneRegistry::Leave(Box* box) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = phones_.find(box->obj()->name);
  if (it == phones_.end()) return;
  auto& boxes = it->second;
  for (auto b = boxes.begin(); b != boxes.end(); ++b) {
    if (*b == box) {
      boxes.erase(b);
      break;
    }
  }
  if (boxes.empty()) phones_.erase(it);
}

std::shared_ptr<PadControl> LuaPhoneRegistry::LiveControl(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = phones_.find(deviceId);
  return it == phones_.end() || it->second.empty() ? nullptr : it->second.back()->obj()->phone();
}

size_t LuaPhoneRegistry::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phones_.size();
}

void LuaPhoneRegistry::SetSessionSource(SessionSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionSource_ = std::move(source);
}

void LuaPhoneRegistry::SetRecordSource(RecordSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  recordSource_ = std::move(source);
}

void LuaPhoneRegistry::SetUiPoster(UiPoster post) {
  std::lock_guard<std::mutex> lock(mutex_);
  uiPoster_ = std::move(post);
}

std::shared_ptr<PadControl> LuaPhoneRegistry::SessionFor(const std::string& deviceId) {
  if (closing()) return nullptr;
  SessionSource source;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = sessionSource_;
    window = mainWindow_;
  }
  if (source) return source(deviceId);
  if (!window) return nullptr;
  // Asked on the UI thread by a posted task, so that a closing main window answers at once.
  auto answer = std::make_shared<std::shared_ptr<PadControl>>();
  const std::string code = deviceId;
  if (!AskUi([window, code, answer] {
        ::SendMessage(window, WM_MAINFORM_GET_PHONE_OBJECT, reinterpret_cast<WPARAM>(code.c_str()),
                      reinterpret_cast<LPARAM>(answer.get()));
      }))
    return nullptr;
  return *answer;
}

bool LuaPhoneRegistry::RecordData(int64_t id, std::string& out) {
  RecordSource source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = recordSource_;
  }
  if (source) return source(id, out);
  std::shared_ptr<RecordPlanInfo> record;
  if (!UserDB::GetInstance().getRecordPlan(id, record) || !record) return false;
  out = record->recordData;
  return true;
}

bool LuaPhoneRegistry::AskUi(std::function<void()> fn) {
  auto ask = std::make_shared<Ask>();
  UiPoster post;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    post = uiPoster_;
  }
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    if (closing_.load()) return false;
    asks_[ask.get()] = ask;
  }
  auto task = [ask, fn = std::move(fn)] {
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
  };
  const bool posted = post ? post(std::move(task)) : nbase::ThreadManager::PostTask(THREAD_UI, std::move(task));
  bool done = false;
  if (posted) {
    std::unique_lock<std::mutex> lock(ask->mutex);
    ask->cond.wait(lock, [&] { return ask->done || ask->cancelled; });
    done = ask->done;
  }
  std::lock_guard<std::mutex> lock(askMutex_);
  asks_.erase(ask.get());
  return done;
}

void LuaPhoneRegistry::Close() {
  std::vector<std::shared_ptr<Ask>> pending;
  {
    std::lock_guard<std::mutex> lock(askMutex_);
    closing_.store(true);
    for (auto& entry : asks_)
      if (auto ask = entry.second.lock()) pending.push_back(std::move(ask));
  }
  for (auto& ask : pending) {
    {
      std::lock_guard<std::mutex> lock(ask->mutex);
      ask->cancelled = true;
    }
    ask->cond.notify_all();
  }
}

}  // namespace macro
