// Helpers of the main window's tests in real windows (GTK on X11, driven with xdotool): where a
// control lies on the screen, a person's clicks and keys there, text and pixels read back from the
// window and its screenshots, and the message box answered with the pointer.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/main_window_opener.h"
#include "controls/class_table.h"
#include "core/main_thread.h"
#include "core/utils.h"
#include "main_test_env.h"
#include "main_window/main_form.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form.h"
#include "ui/global_manager.h"
#include "ui/box.h"
#include "ui/control.h"
#include "ui/label.h"
#include "ui/tree_view.h"
#include "x_test_util.h"

namespace main_x {

using namespace x_test;

inline std::string ShotPath(const char* name) {
#ifdef MAIN_SHOT_DIR
  mkdir(MAIN_SHOT_DIR, 0755);
  return std::string(MAIN_SHOT_DIR) + "/" + name;
#else
  return ::testing::TempDir() + name;
#endif
}

// Screen point of a control's centre in a window placed at (x0, y0).
inline POINT At(ui::Control* c, int x0, int y0) {
  const ui::UiRect& r = c->GetPos();
  return {x0 + (r.left + r.right) / 2, y0 + (r.top + r.bottom) / 2};
}

// Waits until the window has laid a control out (a rectangle of its own, shown), so that a person
// could see where to click: a control just made has no place until the next layout, and a point
// read before lands on the window's top left corner.
inline bool LaidOut(ui::Control* c, int ms = 10000) {
  const bool placed = kit_test::PumpUntil([c] { return c->IsVisible() && !c->GetPos().IsEmpty(); }, ms);
  kit_test::PumpFor(100);  // the paint that shows it
  return placed;
}

inline int Click(POINT p, const char* button = "1", int repeat = 1) {
  return RunTool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "--repeat",
                  std::to_string(repeat), "--delay", "80", button});
}

// A person's click on a group node's fold arrow: true once the node is unfolded and its last row
// laid out (groups start folded). A node already unfolded is left as it is.
inline bool Unfold(ui::TreeNode* node, int x0, int y0) {
  ui::Control* arrow = node ? node->FindSubControl(L"chk_fold") : nullptr;
  if (!arrow || !LaidOut(arrow)) return false;
  if (!node->IsExpand() && Click(At(arrow, x0, y0)) != 0) return false;
  if (!kit_test::PumpUntil([node] { return node->IsExpand(); }, 10000)) return false;
  const int rows = node->GetChildNodeCount();
  return rows == 0 || LaidOut(node->GetChildNode(rows - 1));
}

inline int Key(const char* keys) { return RunTool({"xdotool", "key", "--clearmodifiers", keys}); }

inline std::wstring LabelText(ui::Box* parent, const wchar_t* name) {
  auto* l = dynamic_cast<ui::Label*>(parent->FindSubControl(name));
  return l ? l->GetText() : std::wstring();
}

inline bool Dark(uint32_t p) { return ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80; }

// Pixels of a control's rectangle in the screenshot darker than mid-grey (text drawn there).
inline int DarkPixels(const Shot& shot, ui::Control* c, int x0, int y0) {
  const ui::UiRect r = c->GetPos();
  int dark = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (Dark(shot.At(x0 + x, y0 + y))) ++dark;
  return dark;
}

inline RECT WindowRect(HWND hwnd) {
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(hwnd, &r);
  return r;
}

// The open message box (the kit's, over the client's windows), null when none is shown.
inline HWND ShownMsgBox() {
  HWND box = ::FindWindow(L"MsgBox", nullptr);
  return box && ::IsWindowVisible(box) ? box : nullptr;
}

// Screen point of a message box's button: two 80 x 30 buttons 10 apart, 20 from the bottom right
// (yes on the left); a single button rightmost.
inline POINT MsgBoxButton(HWND box, bool yes, bool oneButton = false) {
  const RECT r = WindowRect(box);
  return {yes && !oneButton ? r.right - 20 - 80 - 10 - 40 : r.right - 20 - 40, r.bottom - 20 - 15};
}

// Rows of text in a message box's content (below its 34 px caption, above its buttons' row): runs
// of screen rows holding dark pixels, separated by rows without.
inline int TextLinesInMsgBox(const Shot& shot, HWND box) {
  const RECT r = WindowRect(box);
  int lines = 0;
  bool inLine = false;
  for (int y = r.top + 34; y < r.bottom - 20 - 30 - 4; ++y) {
    bool ink = false;
    for (int x = r.left + 10; x < r.right - 10 && !ink; ++x) ink = Dark(shot.At(x, y));
    if (ink && !inLine) ++lines;
    inLine = ink;
  }
  return lines;
}

// Waits (screenshots on a clock bound: they are slow on a loaded machine) until the box's button is
// drawn in the theme's blue left of its white text; the last screenshot stays in `shot`.
inline bool WaitMsgBoxDrawn(Shot& shot, HWND box, bool yes, bool oneButton, const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    kit_test::PumpFor(50);
    if (!::IsWindow(box)) return false;
    if (!shot.Take(path)) continue;
    const POINT b = MsgBoxButton(box, yes, oneButton);
    const uint32_t p = shot.At(b.x - 25, b.y);
    if ((p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x80) return true;
  }
  return false;
}

// A person's click on a message box's button: the pointer moved onto it, a pause, one press. True
// once the box has gone.
inline bool AnswerShownMsgBox(HWND box, bool yes, bool oneButton = false) {
  const POINT b = MsgBoxButton(box, yes, oneButton);
  if (RunTool({"xdotool", "mousemove", std::to_string(b.x), std::to_string(b.y), "sleep", "0.2", "click", "1"}) != 0)
    return false;
  return kit_test::PumpUntil([&] { return !::IsWindow(box); }, 10000);
}

// ---- the kit in real windows ----

// The client's start-up of the kit for a case in real windows (UI thread): the network and timer
// threads, the kit on GTK with the client's theme, `control` making the program's own control
// kinds (null: the kit's and the class table's only), the client's class table and video views,
// and with `mainOpener` the sign-in window's way to the main window. Stop (or the end of the
// scope) stops the threads and the kit; the case closes its windows before.
class RealKit {
 public:
  explicit RealKit(const ui::CreateControlCallback& control = nullptr, bool mainOpener = false) {
    net_.Start();
    timer_.Start();
    ui::GlobalManager::SetBackend(ui::BackendType::kNative);
    ui::GlobalManager::Startup(kit_test::W(ACCOUNT_TEST_RES), control, false, L"themes\\default", L"lang\\zh_CN");
    if (!native()) return;
    controls::InstallClientClassTable();
    register_video_views();
    if (mainOpener) main_window::register_main_window_opener();
  }
  ~RealKit() { Stop(); }
  RealKit(const RealKit&) = delete;
  RealKit& operator=(const RealKit&) = delete;
  bool native() const { return !ui::GlobalManager::IsHeadless(); }
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    net_.Stop();
    timer_.Stop();
    kit_test::Pump();
    ui::GlobalManager::Shutdown();
  }

 private:
  MiscThread net_{THREAD_NET, "net thread"}, timer_{THREAD_TIMER, "timer thread"};
  bool stopped_ = false;
};

// ---- a case leaves the process as it found it ----

// Declared right after the case's RealKit, so that it runs before the kit stops, also when a check
// fails on the way: the phones' streams end before their windows and views go, every window is
// closed and destroyed, the store is emptied, the harness's exit handler and main-window opener
// are dropped, and window registration is open again. The main window's close asks the program to
// exit; here that exit is left alone (the program's would refuse every later window), the windows
// are destroyed instead. UI thread.
class CaseEnd {
 public:
  CaseEnd() = default;
  ~CaseEnd() {
    auto* windows = nim_comp::WindowsManager::GetInstance();
    std::vector<std::shared_ptr<PadControl>> sessions;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      for (auto& [code, s] : store.sessionMap(hold))
        if (s) sessions.push_back(s);
    }
    for (auto& s : sessions) s->stop(0x21);
    PadControl::WaitTeardown();
    for (auto* w : windows->GetWindowsByClassName(PadForm::kClassName)) ::DestroyWindow(w->GetHWND());
    kit_test::Pump();
    main_test::ClearStore();
    sessions.clear();
    PadControl::WaitTeardown();
    account::set_exit_handler([](HWND) {});
    account::set_main_window_opener(nullptr);
    for (auto* w : windows->GetWindowsByClassName(MainForm::kClassName)) w->Close();
    kit_test::Pump();
    windows->DestroyAllWindows();
    kit_test::Pump();
    main_test::ClearStore();
    PadControl::WaitTeardown();
    account::set_exit_handler(nullptr);
    windows->SetStopRegister(false);
  }
  CaseEnd(const CaseEnd&) = delete;
  CaseEnd& operator=(const CaseEnd&) = delete;
};

// ---- the real main window without streams ----

// The real main window whose preview steps start no stream (the phones are on no stream node); it
// listens to the event hub as the program's does (the service client's error texts come that way).
class StubHost : public main_test::QuietMainForm {
 public:
  explicit StubHost(bool requests) : QuietMainForm(requests, true) {}
};

struct StubCase {
  bool requests = false;             // the free-phone request (and with it the list) at set-up
  int* exitCalls = nullptr;          // program exits the windows asked for
  std::function<void()> beforeOpen;  // after the sign-in, before the window opens
};

// A fresh run of the client in real windows: the kit on GTK, the net and timer threads, a signed-in
// user with default settings, the main window shown at the screen's top left for body; then every
// window closed and the store emptied (CaseEnd). The body may end the main window (a sign-out
// opens the sign-in window in its place).
inline void WithStubMain(const std::function<void(StubHost*, int x0, int y0)>& body, const StubCase& c = {}) {
  main_test::ClearStore();
  main_test::ResetSettings();
  account_test::ForgetAccounts();
  kit_test::RunOnUi([&] {
    RealKit kit(nullptr, true);
    CaseEnd end;
    ASSERT_TRUE(kit.native()) << "the kit did not start on X";
    int* exits = c.exitCalls;
    account::set_exit_handler([exits](HWND) {
      if (exits) ++*exits;
    });
    main_test::SignedIn();
    if (c.beforeOpen) c.beforeOpen();
    auto* host = new StubHost(c.requests);
    ASSERT_TRUE(host->Create(nullptr, L"MainForm", 0xCE0000, 0));
    ::SetWindowPos(host->GetHWND(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    host->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(host->GetHWND()); }));
    body(host, 0, 0);
  });
}

}  // namespace main_x
