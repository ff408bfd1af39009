// Global hot keys: the program's table of (window, id) -> key, and the backend's grabs.

#include <map>
#include <utility>

#include "native_window.h"
#include "ui/window.h"

namespace ui {
namespace {

struct HotKey {
  UINT modifiers;
  UINT vk;
};

std::map<std::pair<HWND, int>, HotKey>& Table() {
  static auto* t = new std::map<std::pair<HWND, int>, HotKey>();
  return *t;
}

// Other bits a caller passes, such as MOD_NOREPEAT, are dropped both when a key is stored and when
// a press is looked up, so the equality tests on modifiers see these four alone.
constexpr UINT kModMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

}  // namespace

// Posts rather than sends, so no window procedure runs while the table is being walked. At most
// one entry matches, as RegisterHotKey refuses a combination already held under another window or
// id.
void NotifyHotKey(UINT modifiers, UINT vk) {
  modifiers &= kModMask;
  for (auto& [key, hk] : Table())
    if (hk.modifiers == modifiers && hk.vk == vk)
      ::PostMessage(key.first, WM_HOTKEY, static_cast<WPARAM>(key.second), MAKELPARAM(modifiers, vk));
}

}  // namespace ui

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  auto fail = [](DWORD error) {
    SetLastError(error);
    return FALSE;
  };
  ui::IBackend* b = ui::Backend();
  if (!ui::WindowFromHandle(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  if (!b || vk == 0 || vk > 0xFF) return fail(ERROR_INVALID_PARAMETER);
  modifiers &= ui::kModMask;
  auto& table = ui::Table();
  if (table.count({hwnd, id})) return fail(ERROR_HOTKEY_ALREADY_REGISTERED);
  for (auto& [key, hk] : table)
    if (hk.modifiers == modifiers && hk.vk == vk) return fail(ERROR_HOTKEY_ALREADY_REGISTERED);
  // Grabbed before the entry is added: a refused grab returns the backend's error and leaves the
  // table unchanged.
  if (DWORD error = b->GrabHotKey(modifiers, vk)) return fail(error);
  table[{hwnd, id}] = ui::HotKey{modifiers, vk};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  auto& table = ui::Table();
  auto it = table.find({hwnd, id});
  if (it == table.end()) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  // The entry supplies the key to release, so it is erased afterwards; with no backend it is still
  // removed.
  if (ui::IBackend* b = ui::Backend()) b->UngrabHotKey(it->second.modifiers, it->second.vk);
  table.erase(it);
  return TRUE;
}
