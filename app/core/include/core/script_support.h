// Pieces the macro-script bindings share: integer-list arguments of script functions and the
// payload of the script-side phone object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct lua_State;
class PadControl;

// Appends the numbers of the argument at index (an array table, or a single value) to list,
// each truncated toward zero (0 for what is not a number or numeric text, and for a number
// outside the 32-bit range). Raises no script error; the stack is left as it was.
void lua_read_int_list(lua_State* L, int index, std::vector<int32_t>& list);

// The payload of the userdata through which a script drives one phone. Built in place in the
// userdata's block and ended by its collector; never copied or moved.
struct LuaPhoneObj {
  // Copies the name and takes over the caller's reference (left empty).
  LuaPhoneObj(const std::string& name, std::shared_ptr<PadControl>& phone);
  LuaPhoneObj(const LuaPhoneObj&) = delete;
  LuaPhoneObj& operator=(const LuaPhoneObj&) = delete;

  // The phone, or null once withdrawn.
  std::shared_ptr<PadControl> phone() const;
  // Withdraws the phone (its control went away); the script's validity check then fails.
  void withdraw();

  const std::string name;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<PadControl> phone_;  // guarded by mutex_
};
