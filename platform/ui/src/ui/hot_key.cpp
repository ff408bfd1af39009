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

constexpr UINT kModMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

}  // namespace

void NotifyHotKey(UINT modifiers, UINT vk) {
  modifiers &= kModMask;
  for (auto& [key, hk] : Table())
    if (hk.modifiers == modifiers && hk.vk == vk)
      ::PostMessage(key.first, WM_HOTKEY, static_cast<WPARAM>(key.second), MAKELPARAM(modifiers, vk));
}

}  // namespace ui

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  ui::IBackend* b = ui::Backend();
  if (!b || vk == 0 || vk > 0xFF || !ui::WindowFromHandle(hwnd)) return FALSE;
  modifiers &= ui::kModMask;
  auto& table = ui::Table();
  if (table.count({hwnd, id})) return FALSE;
  for (auto& [key, hk] : table)
    if (hk.modifiers == modifiers && hk.vk == vk) return FALSE;
  if (!b->GrabHotKey(modifiers, vk)) return FALSE;
  table[{hwnd, id}] = ui::HotKey{modifiers, vk};
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  auto& table = ui::Table();
  auto it = table.find({hwnd, id});
  if (it == table.end()) return FALSE;
  if (ui::IBackend* b = ui::Backend()) b->UngrabHotKey(it->second.modifiers, it->second.vk);
  table.erase(it);
  return TRUE;
}
