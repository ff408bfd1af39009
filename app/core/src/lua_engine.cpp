#include "core/lua_engine.h"

#include <lua.hpp>
#include <luajit.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/static_tables.h"
#include "core/utils.h"
#include "ui/global_manager.h"

namespace {

// Registry keys (addresses only).
char kEngineKey;
char kModulesKey;

constexpr int kHookCount = 1000;

// Message handler of every protected call: the message with a traceback.
int Traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) msg = lua_isnoneornil(L, 1) ? "(error object is nil)" : "(error object is not a string)";
  luaL_traceback(L, L, msg, 1);
  return 1;
}

// require(name): package.loaded, the modules the program registered, then package.preload;
// never a file.
int Require(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_getglobal(L, "package");  // 2
  if (lua_istable(L, 2)) {
    lua_getfield(L, 2, "loaded");  // 3
    if (lua_istable(L, 3)) {
      lua_getfield(L, 3, name);
      if (!lua_isnil(L, -1)) return 1;
      lua_pop(L, 1);
    }
  }
  lua_pushlightuserdata(L, &kModulesKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_getfield(L, -1, name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 2);
  if (lua_istable(L, 2)) {
    lua_getfield(L, 2, "preload");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, name);
      if (lua_isfunction(L, -1)) {
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isnil(L, -1)) {
          lua_pop(L, 1);
          lua_pushboolean(L, 1);
        }
        if (lua_istable(L, 3)) {
          lua_pushvalue(L, -1);
          lua_setfield(L, 3, name);
        }
        return 1;
      }
    }
  }
  return luaL_error(L, "module '%s' not found", name);
}

int TextFunction(lua_State* L) {
  auto* fn = static_cast<std::function<void(const std::string&)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string text;
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    text.assign(s, n);
  }
  (*fn)(text);
  return 0;
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void Remove(lua_State* L, const char* table, const char* field) {
  lua_getglobal(L, table);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, field);
  }
  lua_pop(L, 1);
}

constexpr size_t kMaxScriptBytes = 4194304;

// A script of the program: an entry of the zipped theme when the kit reads one, else a disk file;
// 1 byte to 4 MiB.
bool ReadFile(const std::string& path, std::string& out) {
  if (ui::GlobalManager::IsUseZip()) {
    out.clear();
    if (!ui::GlobalManager::ReadResource(utf8_to_wide(path), &out)) return false;
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = text.str();
  }
  return !out.empty() && out.size() <= kMaxScriptBytes;
}

std::string FileChunkName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return "@" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

LuaEngine::LuaEngine() {
  L_ = luaL_newstate();
  if (!L_) return;
  OpenLibrary(L_, "", luaopen_base);
  OpenLibrary(L_, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L_, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L_, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L_, LUA_OSLIBNAME, luaopen_os);
  OpenLibrary(L_, LUA_BITLIBNAME, luaopen_bit);
  // Nothing that reaches files, processes or the machine: of os only the clocks.
  for (const char* f : {"exit", "execute", "remove", "rename", "tmpname", "getenv", "difftime", "setlocale"})
    Remove(L_, "os", f);
  for (const char* g : {"dofile", "loadfile", "module"}) {
    lua_pushnil(L_);
    lua_setglobal(L_, g);
  }
  // A package table without search paths or loaders: scripts may read and fill loaded/preload.
  lua_createtable(L_, 0, 4);
  lua_createtable(L_, 0, 8);
  for (const char* lib : {"_G", "table", "string", "math", "os", "bit", "coroutine"}) {
    lua_getglobal(L_, lib);
    lua_setfield(L_, -2, lib);
  }
  lua_setfield(L_, -2, "loaded");
  lua_newtable(L_);
  lua_setfield(L_, -2, "preload");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "path");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "cpath");
  lua_setglobal(L_, "package");
  lua_newtable(L_);
  lua_pushlightuserdata(L_, &kModulesKey);
  lua_pushvalue(L_, -2);
  lua_rawset(L_, LUA_REGISTRYINDEX);
  lua_pop(L_, 1);
  lua_register(L_, "require", Require);
  lua_pushlightuserdata(L_, &kEngineKey);
  lua_pushlightuserdata(L_, this);
  lua_rawset(L_, LUA_REGISTRYINDEX);
  luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  lua_sethook(L_, CountHook, LUA_MASKCOUNT, kHookCount);
}

LuaEngine::~LuaEngine() {
  if (L_) lua_close(L_);
}

void LuaEngine::CountHook(lua_State* L, lua_Debug*) {
  lua_pushlightuserdata(L, &kEngineKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* self = static_cast<LuaEngine*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!self || !self->interrupted()) return;
  // From now on every instruction ends the chunk, so a pcall inside it cannot keep it going.
  lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  luaL_error(L, "interrupted");
}

void LuaEngine::SetErrorSink(std::function<void(const std::string&)> sink) { errorSink_ = std::move(sink); }

void LuaEngine::Report(const std::string& text) {
  std::string line = "[LuaJit Error]:" + text;
  if (errorSink_) {
    errorSink_(line);
    return;
  }
  debug_print("%s", line.c_str());
}

void LuaEngine::ReportError(int flag) {
  if (!L_ || flag == 0 || lua_gettop(L_) == 0) {
    Report(" Unknown error (stack empty)");
    return;
  }
  const char* msg = lua_tostring(L_, -1);
  // A message from the engine's own handler carries its traceback from where it was raised.
  if (msg && std::strstr(msg, "stack traceback:")) {
    Report(std::string("\n") + msg);
    lua_pop(L_, 1);
    return;
  }
  luaL_traceback(L_, L_, msg, 1);
  const char* traced = lua_tostring(L_, -1);
  if (traced && *traced)
    Report(std::string("\n") + traced);
  else
    Report(std::string(" ") + (msg ? msg : "Unknown error"));
  lua_pop(L_, 2);
}

// Calls the function below its nargs arguments; the handler goes under it for the call.
bool LuaEngine::Run(int nargs, int nresults) {
  if (interrupted()) {
    lua_pop(L_, nargs + 1);
    Report("interrupted");
    return false;
  }
  lua_sethook(L_, CountHook, LUA_MASKCOUNT, kHookCount);
  int base = lua_gettop(L_) - nargs;
  lua_pushcfunction(L_, Traceback);
  lua_insert(L_, base);
  int rc = lua_pcall(L_, nargs, nresults, base);
  lua_remove(L_, base);
  if (rc != 0) {
    ReportError(1);
    return false;
  }
  return true;
}

bool LuaEngine::DoString(const std::string& chunk) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
  } else {
    ok = Run(0, 0);
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::DoStringResults(const std::string& chunk, int nResults) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
  } else if (Run(0, nResults)) {
    return true;
  }
  lua_settop(L_, top);
  return false;
}

bool LuaEngine::DoStringToText(const std::string& chunk, std::string& out) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
  } else if (Run(0, 1)) {
    ok = true;
    if (lua_type(L_, -1) == LUA_TSTRING) {
      size_t n = 0;
      const char* s = lua_tolstring(L_, -1, &n);
      out.assign(s, n);
    } else {
      out = "[Non-string result]";
    }
  }
  lua_settop(L_, top);
  return ok;
}

int LuaEngine::Compile(const std::string& chunk) {
  if (!L_) return -1;
  if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
    return -1;
  }
  int ref = luaL_ref(L_, LUA_REGISTRYINDEX);
  return ref < 0 ? -1 : ref;
}

bool LuaEngine::RunCompiled(int handle, std::string* out) {
  if (!L_ || handle < 0) return false;
  int top = lua_gettop(L_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, handle);
  bool ok = false;
  if (!lua_isfunction(L_, -1)) {
    Report("not a compiled chunk");
  } else if (Run(0, out ? 1 : 0)) {
    ok = true;
    if (out) {
      if (lua_type(L_, -1) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L_, -1, &n);
        out->assign(s, n);
      } else {
        *out = "[Non-string result]";
      }
    }
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::DoFile(const std::string& path) {
  std::string text;
  if (!L_ || !ReadFile(path, text)) return false;
  return DoText(text, FileChunkName(path));
}

bool LuaEngine::RegisterModule(const std::string& name, const std::string& path) {
  std::string text;
  if (!L_ || !ReadFile(path, text)) return false;
  return RegisterModuleText(name, text, FileChunkName(path));
}

bool LuaEngine::DoText(const std::string& text, const std::string& chunkName) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (luaL_loadbuffer(L_, text.data(), text.size(), chunkName.c_str()) != 0) {
    ReportError(1);
  } else {
    ok = Run(0, 0);
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::RegisterModuleText(const std::string& name, const std::string& text, const std::string& chunkName) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (luaL_loadbuffer(L_, text.data(), text.size(), chunkName.c_str()) != 0) {
    ReportError(1);
  } else if (Run(0, 1)) {
    if (lua_isnil(L_, -1)) {
      lua_pop(L_, 1);
      lua_pushboolean(L_, 1);
    }
    lua_pushlightuserdata(L_, &kModulesKey);
    lua_rawget(L_, LUA_REGISTRYINDEX);
    lua_pushvalue(L_, -2);
    lua_setfield(L_, -2, name.c_str());
    lua_pop(L_, 1);
    // Also package.loaded, where the scripts look for it.
    lua_getglobal(L_, "package");
    if (lua_istable(L_, -1)) {
      lua_getfield(L_, -1, "loaded");
      if (lua_istable(L_, -1)) {
        lua_pushvalue(L_, -3);
        lua_setfield(L_, -2, name.c_str());
      }
    }
    ok = true;
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::CallMethod(const std::string& object, const std::string& method, const std::vector<LuaArg>& args) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  lua_getglobal(L_, object.c_str());
  if (!lua_istable(L_, -1) && !lua_isuserdata(L_, -1)) {
    Report("'" + object + "' is not an object");
    lua_settop(L_, top);
    return false;
  }
  lua_getfield(L_, -1, method.c_str());
  if (!lua_isfunction(L_, -1)) {
    Report("'" + object + ":" + method + "' is not a function");
    lua_settop(L_, top);
    return false;
  }
  lua_insert(L_, -2);  // method, self
  for (const auto& arg : args) {
    if (const double* n = std::get_if<double>(&arg)) {
      lua_pushnumber(L_, *n);
    } else if (const std::string* s = std::get_if<std::string>(&arg)) {
      lua_pushlstring(L_, s->data(), s->size());
    } else if (const bool* b = std::get_if<bool>(&arg)) {
      lua_pushboolean(L_, *b ? 1 : 0);
    } else {
      const auto& list = std::get<std::vector<std::string>>(arg);
      lua_createtable(L_, static_cast<int>(list.size()), 0);
      for (size_t i = 0; i < list.size(); ++i) {
        lua_pushlstring(L_, list[i].data(), list[i].size());
        lua_rawseti(L_, -2, static_cast<int>(i + 1));
      }
    }
  }
  bool ok = Run(static_cast<int>(args.size()) + 1, 0);
  lua_settop(L_, top);
  return ok;
}

void LuaEngine::RegisterTextFunction(const std::string& name, std::function<void(const std::string&)> fn) {
  if (!L_) return;
  textFunctions_.push_back(std::make_unique<std::function<void(const std::string&)>>(std::move(fn)));
  lua_pushlightuserdata(L_, textFunctions_.back().get());
  lua_pushcclosure(L_, TextFunction, 1);
  lua_setglobal(L_, name.c_str());
}
