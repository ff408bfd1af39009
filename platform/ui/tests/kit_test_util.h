#pragma once
// Helpers of the kit's tests: the kit started headless over the project's theme, a UI thread whose
// loop runs the test body, and a pump for the default main context.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/window_impl_base.h"

namespace kit_test {

inline std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Where a screenshot kept for a person to look at goes: the build folder's screenshots folder
// (UI_SHOT_DIR, made when missing); a test built without it writes into its temporary folder.
inline std::string ShotPath(const std::string& name) {
#ifdef UI_SHOT_DIR
  std::error_code ec;
  std::filesystem::create_directories(UI_SHOT_DIR, ec);
  return std::string(UI_SHOT_DIR) + "/" + name;
#else
  return ::testing::TempDir() + name;
#endif
}

// A test's scratch file or folder, removed (with all it holds) when this goes: at the end of a
// case, also when a check fails, or at the program's end for a static one.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Runs `body` on the calling thread inside a running UI loop (registered as thread 0); the loop
// quits when the body returns, or, with `quit_after_body` false, when something asks it to.
class UiThread : public nbase::FrameworkThread {
 public:
  UiThread() : FrameworkThread("MainThread") {}
  std::function<void()> body;
  bool quit_after_body = true;

 protected:
  void Init() override {
    nbase::ThreadManager::RegisterThread(0);
    if (body) body();
    if (quit_after_body) StopSoon();
  }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }
};

inline void RunOnUi(std::function<void()> body) {
  UiThread t;
  t.body = std::move(body);
  t.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
}

// Runs what is ready on the default context (posted tasks, paints) until nothing is.
inline void Pump(int rounds = 50) {
  for (int i = 0; i < rounds && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Runs the default context for about `ms` milliseconds.
inline void PumpFor(int ms) {
  gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// The open message box on the headless backend, answered with its yes (true) or no button: clicked
// where the box's layout puts them (bottom right, 80 x 30 each, 10 apart, 20 from the edges; a box
// with one button has it rightmost). False when no box is open or it did not close within 10 s.
inline bool AnswerMsgBox(bool yes, bool oneButton = false) {
  HWND box = ::FindWindow(L"MsgBox", nullptr);
  if (!box) return false;
  ui::headless::Flush(box);
  RECT rc{};
  ::GetWindowRect(box, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  const int x = yes && !oneButton ? w - 20 - 80 - 10 - 40 : w - 20 - 40;
  ui::headless::Click(box, x, h - 20 - 15);
  Pump();
  for (int waited = 0; waited < 10000 && ::IsWindow(box); waited += 5) PumpFor(5);
  return !::IsWindow(box);
}

// Runs the default context until `pred` holds or `ms` milliseconds of pumping pass; whether it
// held. The answer that ended the wait is the one returned: a predicate that reads the screen anew
// each time is not asked again after it held.
template <class P>
bool PumpUntil(P pred, int ms = 5000) {
  for (int waited = 0;; waited += 5) {
    if (pred()) return true;
    if (waited >= ms) return false;
    PumpFor(5);
  }
}

inline void StartKit(ui::BackendType backend = ui::BackendType::kHeadless) {
  ui::GlobalManager::SetBackend(backend);
  ui::GlobalManager::Startup(W(UI_TEST_RES), nullptr, false);
}

// The kit started once for a test program, stopped at its end.
class KitEnv : public ::testing::Environment {
 public:
  void SetUp() override { StartKit(); }
  void TearDown() override { ui::GlobalManager::Shutdown(); }
};

// A form built from a layout file of the test data.
class TestForm : public ui::WindowImplBase {
 public:
  TestForm(std::wstring folder, std::wstring file) : folder_(std::move(folder)), file_(std::move(file)) {}
  std::wstring GetSkinFolder() override { return folder_; }
  std::wstring GetSkinFile() override { return file_; }
  std::wstring GetWindowClassName() const override { return L"TestForm"; }
  void InitWindow() override { ++init_calls; }
  void OnFinalMessage(HWND hwnd) override {
    if (final_flag) *final_flag = true;
    ui::WindowImplBase::OnFinalMessage(hwnd);
  }
  int init_calls = 0;
  bool* final_flag = nullptr;

 private:
  std::wstring folder_, file_;
};

}  // namespace kit_test
