// Test harness of the batch tools: the client's folders and the stand-in service over HTTPS
// (CoreEnv), the kit on its headless backend, the UI thread with the client's net, timer and
// miscellaneous threads, the store's phones, and helpers that drive a window as a person would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/class_table.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "core_env.h"
#include "kit_test_util.h"
#include "x_test_util.h"
#include "nim_comp/windows_manager.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/window.h"

namespace batch_test {

// Runs body on a UI thread with the client's worker threads and the kit started: headless, or in
// real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is unset). `makeControl` makes the
// program's own controls by class name (such as the phone window's video view).
inline void RunClient(const std::function<void()>& body, bool realWindows = false,
                      const ui::CreateControlCallback& makeControl = nullptr) {
  if (realWindows) {
    ASSERT_TRUE(x_test::EnsureDisplay()) << "no X display and no Xvfb";
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  kit_test::RunOnUi([&] {
    MiscThread net(THREAD_NET, "net thread"), timer(THREAD_TIMER, "timer thread"), misc(THREAD_MISC, "misc thread"),
        http(THREAD_HTTP, "http thread");
    net.Start();
    timer.Start();
    misc.Start();
    http.Start();
    ui::GlobalManager::SetBackend(realWindows ? ui::BackendType::kNative : ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(kit_test::W(UI_TEST_RES), makeControl, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
    body();
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    kit_test::Pump();
    net.Stop();
    timer.Stop();
    misc.Stop();
    http.Stop();
    kit_test::Pump();
    ui::GlobalManager::Shutdown();
  });
}

template <class P>
bool WaitUntil(P pred, int ms = 10000) {
  return kit_test::PumpUntil(pred, ms);
}

// The store's phone list: these codes in order, the ticked ones ticked.
inline void SetStorePhones(const std::vector<std::string>& codes, const std::function<bool(size_t)>& ticked) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.padCodeSet(hold).clear();
  for (size_t i = 0; i < codes.size(); ++i) {
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = codes[i];
    pad->instanceId = std::to_string(50001 + i);
    pad->instanceName = "云机" + std::to_string(i + 1);
    pad->listTicked = ticked(i);
    pad->supplierType = 1;
    store.padMap(hold)[codes[i]] = pad;
    store.padCodeList(hold).push_back(codes[i]);
    store.padCodeSet(hold).insert(codes[i]);
  }
}

inline void Click(ui::Window* w, ui::Control* c) {
  ASSERT_NE(c, nullptr);
  ui::headless::Flush(w->GetHWND());
  const ui::UiRect& r = c->GetPos();
  ui::headless::Click(w->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  kit_test::Pump();
}

inline void Click(ui::Window* w, const wchar_t* name) { Click(w, w->FindControl(name)); }

inline void DoubleClick(ui::Window* w, ui::Control* c) {
  ASSERT_NE(c, nullptr);
  ui::headless::Flush(w->GetHWND());
  const ui::UiRect& r = c->GetPos();
  ui::headless::DoubleClick(w->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  kit_test::Pump();
}

// Clicks into a text field, selects what it holds and types over it.
inline void TypeInto(ui::Window* w, const wchar_t* name, const std::wstring& text) {
  Click(w, name);
  ui::headless::KeyChord(w->GetHWND(), VK_CONTROL, 'A');
  ui::headless::KeyPress(w->GetHWND(), VK_DELETE);
  ui::headless::TypeText(w->GetHWND(), text);
  kit_test::Pump();
}

inline std::wstring TextOf(ui::Window* w, const wchar_t* name) {
  auto* l = dynamic_cast<ui::Label*>(w->FindControl(name));
  return l ? l->GetText() : L"<none>";
}

using kit_test::AnswerMsgBox;

// Selects what a text field holds and types over it, as a person would.
inline void TypeOver(ui::Window* w, const wchar_t* name, const std::wstring& text) {
  Click(w, name);
  ui::headless::KeyChord(w->GetHWND(), VK_CONTROL, 'A');
  ui::headless::TypeText(w->GetHWND(), text);
  kit_test::Pump();
}

// A window placed on the screen, clicked and typed into through xdotool.
struct OnScreen {
  HWND hwnd = nullptr;
  int x0 = 0, y0 = 0;
  static OnScreen At(ui::Window* w, int x0, int y0) {
    SetWindowPos(w->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    x_test::PumpUntil([&] { return IsWindowVisible(w->GetHWND()) != FALSE; });
    kit_test::PumpFor(300);
    return {w->GetHWND(), x0, y0};
  }
  static void Tool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    EXPECT_EQ(x_test::RunTool(args), 0);
    kit_test::PumpFor(150);
  }
  void ClickAt(int x, int y) const {
    Tool({"mousemove", std::to_string(x0 + x), std::to_string(y0 + y), "click", "1"});
  }
  void Click(ui::Control* c) const {
    ASSERT_NE(c, nullptr);
    // A page just shown is laid out on its next frame.
    x_test::PumpUntil([c] { return c->GetPos().GetHeight() > 0 && c->GetPos().GetWidth() > 0; }, 3000);
    kit_test::PumpFor(100);
    const ui::UiRect& r = c->GetPos();
    ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  // Clicks into the field and types the text a character at a time, each waited for where the
  // field shows it (xdotool maps a spare key code for every character outside the keyboard's
  // layout; a character typed while the server still changes the map can be lost, so it is typed
  // again).
  void Type(ui::Control* field, const std::string& utf8) const {
    Click(field);
    Tool({"key", "ctrl+a", "BackSpace"});
    auto* edit = dynamic_cast<ui::RichEdit*>(field);
    const std::wstring want = utf8_to_wide(utf8);
    for (wchar_t ch : want) {
      const std::string one = wide_to_utf8(std::wstring(1, ch));
      for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = edit ? edit->GetTextLength() : 0;
        Tool({"type", one});
        if (!edit || x_test::PumpUntil([&] { return edit->GetTextLength() != before; }, 1500)) break;
      }
    }
  }
  bool Shot(const std::string& path) const {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    const std::string geometry = std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top) + "+" +
                                 std::to_string(x0) + "+" + std::to_string(y0);
    return x_test::RunTool({"import", "-window", "root", "-crop", geometry, "+repage", path}) == 0;
  }
};

// Answers the open message box by clicking its yes or no button on the screen (the box's layout:
// 80 x 30 buttons 20 from the edges, 10 apart; one button sits rightmost).
inline bool AnswerBox(bool yes, bool oneButton = false, const std::string& shot = std::string()) {
  if (!x_test::PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000)) return false;
  HWND box = ::FindWindow(L"MsgBox", nullptr);
  kit_test::PumpFor(300);
  RECT rc{};
  ::GetWindowRect(box, &rc);
  OnScreen s{box, static_cast<int>(rc.left), static_cast<int>(rc.top)};
  if (!shot.empty()) {
    EXPECT_TRUE(s.Shot(shot));
  }
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  s.ClickAt(yes && !oneButton ? w - 20 - 80 - 10 - 40 : w - 20 - 40, h - 20 - 15);
  return x_test::PumpUntil([box] { return !::IsWindow(box); }, 3000);
}

inline std::string ShotPath(const std::string& name) { return kit_test::ShotPath("batch_" + name + ".png"); }

}  // namespace batch_test
