// Test harness of the accounts area: the client's folders and the stand-in service (CoreEnv), the
// kit on its headless backend over the project's theme, the UI thread with the net and timer
// threads, and helpers that drive a window as a person would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "account/main_window_opener.h"
#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/main_thread.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "core_env.h"
#include "kit_test_util.h"
#include "main_window/main_form.h"
#include "nim_comp/windows_manager.h"
#include "ui/control.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/label.h"

namespace account_test {

// Every run starts as a client's first run on this machine would: no account remembered (nor its
// settings file), none held by this process, nobody signed in, no account's settings open. The
// cases of one test program share the process, and with it the folders, the open settings and the
// account lock that an earlier case's sign-in left.
inline void ForgetAccounts() {
  auto& cfg = ConfigManager::GetInstance();
  cfg.unlockAccount();
  cfg.setUserInfo(UserInfo{});
  StorageManager::GetInstance().open("");  // no account's settings open
  std::vector<UserInfo> users;
  for (int round = 0; round < 100 && UserDB::GetInstance().loadRecentUsers(users) && !users.empty(); ++round) {
    for (const auto& u : users) {
      unlink(cfg.userFilePath(u.phoneNumber).c_str());
      UserDB::GetInstance().deleteUser(u.phoneNumber);
    }
  }
}

// Another running copy of the program holding an account: its lock file, locked.
class HeldAccount {
 public:
  explicit HeldAccount(const std::string& phone) {
    std::string dir = ConfigManager::GetInstance().getConfigDir() + "/locks";
    create_directories(dir);
    fd_ = open((dir + "/" + ConfigManager::kAccountLockGuid + "-" + phone + ".lock").c_str(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    // The client's account lock: a write lock of the whole file owned by this open file.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &fl), 0);
  }
  ~HeldAccount() { close(fd_); }
  HeldAccount(const HeldAccount&) = delete;
  HeldAccount& operator=(const HeldAccount&) = delete;

 private:
  int fd_ = -1;
};

// Runs body on a UI thread with the client's net and timer threads and the kit started headless,
// as a fresh run of the client (ForgetAccounts). exitCalls counts the program exits the windows
// asked for (the loop keeps running).
inline void RunClient(const std::function<void()>& body, int* exitCalls = nullptr) {
  ForgetAccounts();
  kit_test::RunOnUi([&] {
    MiscThread net(THREAD_NET, "net thread"), timer(THREAD_TIMER, "timer thread");
    net.Start();
    timer.Start();
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(kit_test::W(ACCOUNT_TEST_RES), nullptr, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
    main_window::register_main_window_opener();
    account::set_exit_handler([exitCalls](HWND) {
      if (exitCalls) ++*exitCalls;
    });
    body();
    account::set_exit_handler(nullptr);
    account::set_main_window_opener(nullptr);
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    kit_test::Pump();
    net.Stop();
    timer.Stop();
    kit_test::Pump();
    ui::GlobalManager::Shutdown();
  });
}

template <class P>
bool WaitUntil(P pred, int ms = 10000) {
  return kit_test::PumpUntil(pred, ms);
}

inline ui::UiPoint Center(ui::Control* c) {
  const ui::UiRect& r = c->GetPos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline void Click(ui::Window* w, ui::Control* c) {
  ASSERT_NE(c, nullptr);
  ui::headless::Flush(w->GetHWND());
  ui::UiPoint p = Center(c);
  ui::headless::Click(w->GetHWND(), p.x, p.y);
  kit_test::Pump();
}

inline void Click(ui::Window* w, const wchar_t* name) { Click(w, w->FindControl(name)); }

// Clicks into a text field, selects what it holds and types over it.
inline void TypeInto(ui::Window* w, const wchar_t* name, const std::wstring& text) {
  Click(w, name);
  ui::headless::KeyChord(w->GetHWND(), VK_CONTROL, 'A');
  ui::headless::KeyPress(w->GetHWND(), VK_DELETE);
  ui::headless::TypeText(w->GetHWND(), text);
  kit_test::Pump();
}

inline std::wstring TextOf(ui::Window* w, const wchar_t* name) {
  auto* label = dynamic_cast<ui::Label*>(w->FindControl(name));
  return label ? label->GetText() : std::wstring(L"<none>");
}

inline MainForm* OpenMainForm() {
  return dynamic_cast<MainForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"MainForm", L"MainForm"));
}

// The message box over the windows, if one is open.
inline HWND OpenMsgBox() { return ::FindWindow(L"MsgBox", nullptr); }

// Closes open message boxes as their button would; how many there were.
inline int CloseMsgBoxes() {
  int n = 0;
  for (HWND box; (box = OpenMsgBox()) != nullptr && n < 10; ++n) {
    ::PostMessage(box, WM_CLOSE, 0, 0);
    WaitUntil([box] { return !::IsWindow(box); }, 2000);
    kit_test::Pump();
  }
  return n;
}

}  // namespace account_test
