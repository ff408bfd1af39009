// What the shop's real-window tests share: the client's folders with the stand-in service over
// HTTPS, a folder of screenshots per test program, and clicks at a control's centre given with
// xdotool as a person's pointer gives them. Included by one source file per test program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "shop_test_env.h"
#include "x_test_util.h"

namespace shop_x {

inline auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

inline sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// A screenshot's path in the program's own folder among the build folder's screenshots.
inline std::string ShotPath(const std::string& folder, const char* name) {
  const std::string dir = kit_test::ShotPath(folder);
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

// Screen point of a control's centre in a window whose client area starts at the window's place.
inline POINT At(HWND window, ui::Control* c) {
  RECT w{};
  ::GetWindowRect(window, &w);
  const ui::UiRect& r = c->GetPos();
  return {w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2};
}

inline int ClickAt(POINT p) {
  return x_test::RunTool(
      {"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "--delay", "80", "1"});
}

// A click at a control's centre once it has been laid out (a page just shown is laid out on its
// next frame, before which its controls keep an old or empty place).
inline int ClickOn(HWND window, ui::Control* c) {
  if (!c) return -1;
  x_test::PumpUntil([c] { return c->IsVisible() && c->GetPos().GetWidth() > 0 && c->GetPos().GetHeight() > 0; }, 3000);
  kit_test::PumpFor(150);
  return ClickAt(At(window, c));
}

// Escape typed into the window under p once a click there has given it the keyboard (xdotool's
// key goes to the window that has the focus).
inline void EscapeAt(POINT p) {
  ClickAt(p);
  x_test::RunTool({"xdotool", "key", "Escape"});
  kit_test::PumpFor(300);
}

}  // namespace shop_x
