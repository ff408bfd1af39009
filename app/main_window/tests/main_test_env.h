// Test harness of the main window's area: the client over the stand-in service (CoreEnv, HTTPS),
// the kit headless, and a main window whose view steps count their calls instead of drawing.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "account_test_env.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/storage_manager.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"

namespace main_test {

// A refresh: ask for the list, then wait until every list request has run through to the tree.
template <class F>
bool RefreshList(F* f, int target = 0) {
  f->reqDeviceList(target, false);
  return account_test::WaitUntil([f] { return f->listsSettled(); });
}

// The main window's preview steps made inert: no stream is started, paused or stopped (the tiles
// keep their session objects, which draw the status texts).
inline void QuietPreviews(MainForm& f) {
  f.previewOps.isPaused = [](PadControl&) { return false; };
  f.previewOps.isOpenInWindow = [](PadControl&) { return false; };
  f.previewOps.start = [](PadControl&) {};
  f.previewOps.resume = [](PadControl&) {};
  f.previewOps.pause = [](PadControl&) {};
  f.previewOps.stop = [](PadControl&) {};
}

// The real main window, no stream started; its list asked for by the test (at set-up too when
// `requests`), the event hub heard unless `listenHub` is false (a test or benchmark that drives
// every refresh itself).
class QuietMainForm : public MainForm {
 public:
  explicit QuietMainForm(bool requests = false, bool listenHub = true) : MainForm(false) {
    loadListOnInit_ = requests;
    listenHub_ = listenHub;
    QuietPreviews(*this);
  }
};

// The main window with its view steps counted.
class CountingMainForm : public MainForm {
 public:
  // The tests drive every refresh themselves: no hub listener reloads behind their back.
  CountingMainForm() : MainForm(false) {
    loadListOnInit_ = false;
    listenHub_ = false;
  }
  void reqDeviceList(int target, bool flag) override {
    ++listRequests;
    MainForm::reqDeviceList(target, flag);
  }
  // Every phone-list request made so far (the window's own after a phone change included) has run
  // through to the group tree.
  bool listsSettled() const { return treeBuilds >= listRequests; }
  void rebuildPreviewGrid(bool) override { ++previewBuilds; }
  void rebuildGroupTree(int) override { ++treeBuilds; }
  void refreshGroupTree(int) override { ++treeRefreshes; }
  void updateTickSummary(bool flag) override {
    ++tickSummaries;
    MainForm::updateTickSummary(flag);
  }
  void sortActiveTree() override {
    ++activeSorts;
    MainForm::sortActiveTree();
  }
  void updateAuthTree(bool) override { ++authTrees; }
  void reqVipPackageList() override {
    ++catalogueRequests;
    MainForm::reqVipPackageList();
  }
  void refreshPackagePage() override {
    ++catalogueReplies;
    MainForm::refreshPackagePage();
  }
  // Every catalogue asked for so far has been built into the shop page.
  bool catalogueSettled() const { return catalogueReplies >= catalogueRequests; }
  void updateTransferTree(bool) override { ++transferTrees; }
  int listRequests = 0;
  int previewBuilds = 0, treeBuilds = 0, treeRefreshes = 0, tickSummaries = 0, activeSorts = 0, authTrees = 0,
      transferTrees = 0, catalogueRequests = 0, catalogueReplies = 0;
};

// A main window of type F (CountingMainForm or a form derived from it), created and shown.
template <class F = CountingMainForm>
F* OpenCountingMain() {
  static bool views = (register_video_views(), true);
  (void)views;
  auto* f = new F();
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) {
    delete f;
    return nullptr;
  }
  f->ShowWindow(true, false);
  return f;
}

// Registrations of the event hub that count notices (any thread).
class EventCounter {
 public:
  explicit EventCounter(int event) : event_(event) {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void*) { ++count; };
    EventManager::GetInstance().registerEvent(event, reg);
  }
  ~EventCounter() { EventManager::GetInstance().unregisterEvent(event_, this); }
  std::atomic<int> count{0};

 private:
  int event_;
};

// Empties the store between cases.
inline void ClearStore() {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.padCodeSet(hold).clear();
  store.sessionMap(hold).clear();
  store.groupMap(hold).clear();
  store.groupList(hold).clear();
}

// The window closed and gone, then the store emptied once its tiles' sessions have ended. Closing
// the main window asks the program to exit, which the harnesses' exit handlers leave alone: the
// window is destroyed here, giving back its hot keys for the next main window.
inline void CloseAndClear(MainForm* f) {
  if (f) {
    const HWND hwnd = f->GetHWND();
    f->Close();
    kit_test::Pump();
    if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
  }
  kit_test::Pump();
  PadControl::WaitTeardown();
  ClearStore();
  PadControl::WaitTeardown();
}

// Whether a list's rows lie one under the other as last laid out, none over another.
inline bool RowsStacked(ui::Box* list) {
  for (int i = 1; list && i < list->GetCount(); ++i) {
    const ui::UiRect above = list->GetItemAt(static_cast<size_t>(i - 1))->GetPos();
    const ui::UiRect row = list->GetItemAt(static_cast<size_t>(i))->GetPos();
    if (row.top < above.bottom || row.GetHeight() <= 0) return false;
  }
  return list != nullptr;
}

// What zbarimg reads on a picture, one line per code ("" when none).
inline std::string DecodeQr(const std::string& png) {
  std::string out;
  if (FILE* p = popen(("zbarimg --raw -q '" + png + "' 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}


// ---- the real main window (its frame, lists and grid) ----

// A signed-in user (the token the sim expects when it checks one), the user's settings open.
inline void SignedIn(const std::string& phone = sim::AppFace::kPasswordPhone) {
  UserInfo u;
  u.id = 1;
  u.phoneNumber = phone;
  u.nickName = "测试用户";
  u.token = "tok-1";
  u.signedIn = true;
  ConfigManager::GetInstance().setUserInfo(u);
  StorageManager::GetInstance().open(ConfigManager::GetInstance().userFilePath(phone));
}

inline void ResetSettings() { set_user_settings(UserSettings{}); }

// The real main window; the free-phone request (and with it the list) only when asked.
class FrameForm : public MainForm {
 public:
  explicit FrameForm(bool requests) : MainForm(false) { loadListOnInit_ = requests; }
};

inline FrameForm* OpenFrame(bool requests = false) {
  static bool views = (register_video_views(), true);
  (void)views;
  auto* f = new FrameForm(requests);
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) {
    delete f;
    return nullptr;
  }
  f->ShowWindow(true, false);
  return f;
}

// The last box the main window showed ("" when none).
inline std::wstring LastMessage(MainForm* f) { return f->shownMessages().empty() ? L"" : f->shownMessages().back(); }

// One case with the real main window: a fresh store and default settings, a signed-in user, the
// window open for body, then closed and the store emptied.
struct FrameCase {
  bool requests = false;                  // the free-phone request (and with it the list) at set-up
  int* exitCalls = nullptr;               // as RunClient's
  std::function<void()> beforeOpen;       // after the sign-in, before the window opens
};
inline void WithFrame(const std::function<void(FrameForm*)>& body, const FrameCase& c = {}) {
  ClearStore();
  ResetSettings();
  account_test::RunClient(
      [&] {
        SignedIn();
        if (c.beforeOpen) c.beforeOpen();
        FrameForm* f = OpenFrame(c.requests);
        ASSERT_NE(f, nullptr);
        body(f);
        // The body may have closed it (or signed out): only a window still open is closed.
        if (MainForm* open = account_test::OpenMainForm()) open->Close();
        kit_test::Pump();
        ClearStore();
      },
      c.exitCalls);
}

// One step of a real-window case: what it shows, and the clicks and checks that show it.
struct Step {
  const char* what;
  std::function<void()> run;
};

// Runs the steps in order, each named in a failure; a step that fails fatally ends the case.
inline void RunSteps(const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace main_test
