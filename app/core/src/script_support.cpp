/*
 * Reads Lua values into lists of 32-bit integers, and keeps a PadControl pointer in a
 * mutex-guarded slot that can be emptied while others still hold copies.
 */
#include "core/script_support.h"

#include <lua.hpp>

#include <cmath>

namespace {

int32_t Truncated(lua_Number n) {
  // -2147483648.9 still truncates into range; casting a value beyond these bounds would be
  // undefined behaviour.
  if (!std::isfinite(n) || n <= -2147483649.0 || n >= 2147483648.0) return 0;
  return static_cast<int32_t>(n);  // toward zero
}

}  // namespace

void lua_read_int_list(lua_State* L, int index, std::vector<int32_t>& list) {
  if (lua_type(L, index) == LUA_TTABLE) {
    int n = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, i);
      // A non-numeric element counts as 0, so the ones after it keep their positions.
      list.push_back(lua_isnumber(L, -1) ? Truncated(lua_tonumber(L, -1)) : 0);
      lua_pop(L, 1);
    }
    return;
  }
  list.push_back(Truncated(lua_tonumber(L, index)));
}

LuaPhoneObj::LuaPhoneObj(const std::string& name, std::shared_ptr<PadControl>& phone) : name(name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The move leaves the caller's own pointer empty.
  phone_ = std::move(phone);
}

std::shared_ptr<PadControl> LuaPhoneObj::phone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phone_;
}

void LuaPhoneObj::withdraw() {
  std::shared_ptr<PadControl> old;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(phone_);
}
