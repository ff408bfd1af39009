#pragma once
// The system clipboard's text, and a watch on its changes. UI thread (the backend's). On the
// headless backend the clipboard belongs to the process.

#include <functional>
#include <string>

#include "ui/ui_export.h"

namespace ui {

class UI_EXPORT Clipboard {
 public:
  static bool SetText(const std::wstring& text);
  static std::wstring GetText();
  static bool SetUTF8Text(const std::string& text);
  static std::string GetUTF8Text();
  // Runs `on_change` on the UI thread each time the clipboard gets a new owner (another program
  // copying included). Returns an id for RemoveWatch; 0 when no backend runs.
  static int AddWatch(std::function<void()> on_change);
  static void RemoveWatch(int id);
};

}  // namespace ui
