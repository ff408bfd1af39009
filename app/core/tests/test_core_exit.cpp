// Ending the program's UI from a window: every registered window goes, the asking one last, the
// registry takes no new window, and the UI loop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/data_manager.h"
#include "core/thread_ids.h"
#include "kit_test_util.h"
#include "nim_comp/windows_manager.h"

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

class Form : public kit_test::TestForm {
 public:
  Form(std::wstring id, std::vector<std::wstring>* log)
      : TestForm(kit_test::W(UI_TEST_DATA) + L"events/", L"events.xml"), id_(std::move(id)), log_(log) {}
  std::wstring GetWindowClassName() const override { return L"ExitForm"; }
  std::wstring GetWindowId() const override { return id_; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_DESTROY) log_->push_back(id_);
    return TestForm::HandleMessage(msg, wparam, lparam);
  }

 private:
  std::wstring id_;
  std::vector<std::wstring>* log_;
};

// The program's UI thread: registered as the UI thread, runs the body once its loop runs. The loop
// must end by itself long before its safety net stops it.
class UiLoop : public nbase::FrameworkThread {
 public:
  UiLoop() : FrameworkThread("MainThread") {}
  std::function<void()> body;
  std::atomic<bool> timedOut{false};

 protected:
  void Init() override {
    nbase::ThreadManager::RegisterThread(THREAD_UI);
    nbase::ThreadManager::PostTask(THREAD_UI, body);
    nbase::ThreadManager::PostDelayedTask(
        THREAD_UI,
        [this] {
          timedOut = true;
          StopSoon();
        },
        nbase::TimeDelta::FromSeconds(20));
  }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }
};

TEST(DataStoreUi, ExitApplicationClosesEveryWindowAskingLastAndEndsTheLoop) {
  std::vector<std::wstring> destroyed;
  HWND handles[3] = {};
  auto* registry = nim_comp::WindowsManager::GetInstance();
  UiLoop loop;
  loop.body = [&] {
    const wchar_t* ids[] = {L"main", L"asking", L"phone"};
    Form* asking = nullptr;
    for (int i = 0; i < 3; ++i) {
      auto* form = new Form(ids[i], &destroyed);
      handles[i] = form->Create(nullptr, ids[i], 0, 0);
      form->ShowWindow();
      ASSERT_TRUE(registry->RegisterWindow(L"ExitForm", ids[i], form));
      if (i == 1) asking = form;
    }
    DataManager::GetInstance().exitApplication(asking);
    auto* late = new Form(L"late", &destroyed);
    EXPECT_FALSE(registry->RegisterWindow(L"ExitForm", L"late", late));
    delete late;
  };
  loop.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  EXPECT_FALSE(loop.timedOut) << "the UI loop did not end";
  ASSERT_EQ(destroyed.size(), 3u);
  EXPECT_EQ(destroyed.back(), L"asking");
  for (HWND h : handles) EXPECT_FALSE(IsWindow(h));
  registry->SetStopRegister(false);
}

// The program hands the loop's end to the browser manager: exitApplication runs that on the UI thread.
TEST(DataStoreUi, ExitApplicationEndsTheLoopThroughTheProgramsQuit) {
  std::vector<std::wstring> destroyed;
  bool quitOnUi = false;
  auto& store = DataManager::GetInstance();
  store.setUiLoopQuit([&quitOnUi] {
    quitOnUi = nbase::ThreadManager::CurrentThreadId() == THREAD_UI;
    nbase::ThreadManager::CurrentThread()->StopSoon();
  });
  UiLoop loop;
  loop.body = [&] {
    auto* form = new Form(L"only", &destroyed);
    form->Create(nullptr, L"only", 0, 0);
    ASSERT_TRUE(nim_comp::WindowsManager::GetInstance()->RegisterWindow(L"ExitForm", L"only", form));
    store.exitApplication(nullptr);
  };
  loop.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  EXPECT_FALSE(loop.timedOut) << "the UI loop did not end";
  EXPECT_TRUE(quitOnUi);
  EXPECT_EQ(destroyed, std::vector<std::wstring>{L"only"});
  store.setUiLoopQuit(nullptr);
  nim_comp::WindowsManager::GetInstance()->SetStopRegister(false);
}

}  // namespace
