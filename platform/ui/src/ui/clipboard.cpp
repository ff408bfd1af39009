/*
 * Moves text between the program and the backend's clipboard, and tells watchers when the
 * clipboard changes. Wide text is converted and goes through the UTF-8 calls. A window listener is
 * a watch that posts WM_CLIPBOARDUPDATE, so a change runs from NotifyClipboardChanged through the
 * watch list to the window.
 */
#include "ui/clipboard.h"

#include <map>

#include "native_window.h"
#include "ui/text_util.h"
#include "ui/win32_shim.h"

namespace ui {
namespace {

struct Watches {
  std::map<int, std::function<void()>> list;
  // Starts at 1 because AddWatch returns 0 for failure.
  int next = 1;
};

Watches& TheWatches() {
  static auto* w = new Watches();
  return *w;
}

}  // namespace

void NotifyClipboardChanged() {
  // A watcher may remove itself or others while it runs.
  std::map<int, std::function<void()>> copy = TheWatches().list;
  // The live list is checked before each call, so a watcher removed by an earlier one is skipped.
  for (auto& [id, fn] : copy)
    if (TheWatches().list.count(id)) fn();
}

bool Clipboard::SetText(const std::wstring& text) { return SetUTF8Text(WideToUtf8(text)); }

std::wstring Clipboard::GetText() { return Utf8ToWide(GetUTF8Text()); }

bool Clipboard::SetUTF8Text(const std::string& text) {
  IBackend* b = Backend();
  if (!b) return false;
  b->SetClipboardText(text);
  return true;
}

std::string Clipboard::GetUTF8Text() {
  IBackend* b = Backend();
  return b ? b->GetClipboardText() : std::string();
}

int Clipboard::AddWatch(std::function<void()> on_change) {
  IBackend* b = Backend();
  if (!b || !on_change) return 0;
  Watches& w = TheWatches();
  int id = w.next++;
  w.list[id] = std::move(on_change);
  return id;
}

void Clipboard::RemoveWatch(int id) { TheWatches().list.erase(id); }

namespace {
std::map<HWND, int>& Listeners() {
  static auto* l = new std::map<HWND, int>();
  return *l;
}
}  // namespace

}  // namespace ui

BOOL AddClipboardFormatListener(HWND hwnd) {
  auto& listeners = ui::Listeners();
  if (!ui::WindowFromHandle(hwnd) || listeners.count(hwnd)) return FALSE;
  // Removing the listener erases the stored function while it runs; the copy made in
  // NotifyClipboardChanged keeps the running one alive.
  int id = ui::Clipboard::AddWatch([hwnd] {
    // A window that went away without removing its listener drops it here.
    if (!::PostMessage(hwnd, WM_CLIPBOARDUPDATE, 0, 0)) RemoveClipboardFormatListener(hwnd);
  });
  if (!id) return FALSE;
  listeners[hwnd] = id;
  return TRUE;
}

BOOL RemoveClipboardFormatListener(HWND hwnd) {
  auto& listeners = ui::Listeners();
  auto it = listeners.find(hwnd);
  if (it == listeners.end()) return FALSE;
  ui::Clipboard::RemoveWatch(it->second);
  listeners.erase(it);
  return TRUE;
}
