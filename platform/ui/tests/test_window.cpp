// Windows: forms from layouts, the built-in buttons, the windows registry, fake-modal show (one
// owner under two windows too), windows freed while callbacks bound to them run, messages by number
// across threads, window timers, key state and placement.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "kit_test_util.h"
#include "nim_comp/windows_manager.h"
#include "ui/headless.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

constexpr UINT WM_TEST = WM_USER + 7;

// A form that answers WM_TEST with wparam + 1 and notes the thread it ran on.
class EchoForm : public kit_test::TestForm {
 public:
  EchoForm() : TestForm(W(UI_TEST_DATA) + L"events/", L"events.xml") {}
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_TEST) {
      answered_on = std::this_thread::get_id();
      ++answered;
      return static_cast<LRESULT>(wparam + 1);
    }
    if (msg == WM_TIMER) ++timer_ticks[wparam];
    if (msg == WM_DESTROY && destroy_log) destroy_log->push_back(name);
    return TestForm::HandleMessage(msg, wparam, lparam);
  }
  std::wstring GetWindowClassName() const override { return class_name; }
  std::wstring GetWindowId() const override { return name; }
  std::thread::id answered_on;
  int answered = 0;
  std::map<WPARAM, int> timer_ticks;
  std::wstring class_name = L"EchoForm", name = L"echo";
  std::vector<std::wstring>* destroy_log = nullptr;
};

HWND Open(EchoForm* f, HWND owner = nullptr) {
  HWND h = f->Create(owner, L"echo", 0, 0);
  f->ShowWindow();
  return h;
}

}  // namespace

TEST(Window, FormBuildsItsLayoutOnceAndTheCloseButtonClosesIt) {
  kit_test::RunOnUi([] {
    bool finalised = false;
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"sample/", L"sample.xml");
    form->final_flag = &finalised;
    HWND hwnd = form->Create(nullptr, L"sample", 0, 0);
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(form->init_calls, 1);
    EXPECT_EQ(form->GetInitSize(), (UiSize{480, 320}));
    EXPECT_EQ(form->GetMinInfo(), (UiSize{320, 240}));
    EXPECT_EQ(form->GetCaptionRect(), UiRect(0, 0, 0, 36));
    form->ShowWindow();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    headless::Flush(hwnd);
    Control* close = form->FindControl(L"closebtn");
    ASSERT_TRUE(close);
    UiRect rc = close->GetPos();
    EXPECT_EQ(rc.right, 476) << "the close button sits at the right end of the caption (padding 4)";
    headless::Click(hwnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    EXPECT_TRUE(IsWindow(hwnd)) << "closing is posted";
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(finalised);
  });
}

TEST(Window, MinimiseMaximiseRestoreButtonsAndPlacement) {
  kit_test::RunOnUi([] {
    headless::SetWorkArea(UiRect(0, 0, 1280, 760));
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"sample/", L"sample.xml");
    HWND hwnd = form->Create(nullptr, L"sample", 0, 0);
    form->CenterWindow();
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.left, (1280 - 480) / 2);
    EXPECT_EQ(r.top, (760 - 320) / 2);
    RECT area;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_EQ(area.right, 1280);
    ASSERT_TRUE(SetWindowPos(hwnd, HWND_TOPMOST, 10, 20, 600, 400, 0));
    EXPECT_TRUE(IsTopmost(hwnd));
    EXPECT_EQ(form->GetClientSize(), (UiSize{600, 400}));
    headless::Flush(hwnd);
    EXPECT_EQ(form->FindControl(L"closebtn")->GetPos().right, 596) << "the layout follows the new size";
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(form->GetClientSize(), (UiSize{320, 240})) << "held at the layout's minimum size";
    form->SetMaxInfo(500, 0);
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 900, 400, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(form->GetClientSize(), (UiSize{500, 400}));
    form->SetMaxInfo(0, 0);
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER));
    ShowWindow(hwnd, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(form->GetClientSize(), (UiSize{1280, 760}));
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(form->GetClientSize(), (UiSize{600, 400}));
    DestroyWindow(hwnd);
  });
}

TEST(WindowsManager, RegistryFindsReplacesAndRefusesAfterExitBegan) {
  kit_test::RunOnUi([] {
    auto* mgr = nim_comp::WindowsManager::GetInstance();
    auto* a = new EchoForm();
    auto* b = new EchoForm();
    auto* c = new EchoForm();
    c->name = L"phone-2";
    Open(a);
    Open(b);
    Open(c);
    EXPECT_TRUE(mgr->RegisterWindow(L"EchoForm", L"echo", a));
    EXPECT_EQ(mgr->GetWindow(L"EchoForm", L"echo"), a);
    EXPECT_TRUE(mgr->RegisterWindow(L"EchoForm", L"echo", b)) << "a second single-instance form replaces the first";
    EXPECT_TRUE(mgr->RegisterWindow(L"EchoForm", L"phone-2", c));
    EXPECT_EQ(mgr->GetWindow(L"EchoForm", L"echo"), b);
    mgr->UnRegisterWindow(L"EchoForm", L"echo", a);
    EXPECT_EQ(mgr->GetWindow(L"EchoForm", L"echo"), b) << "the replaced form cannot remove its successor";
    EXPECT_EQ(mgr->GetWindowsByClassName(L"EchoForm").size(), 2u);
    DestroyWindow(a->GetHWND());

    std::vector<std::wstring> order;
    b->destroy_log = &order;
    c->destroy_log = &order;
    HWND hb = b->GetHWND(), hc = c->GetHWND();
    mgr->SetStopRegister(true);
    auto* late = new EchoForm();
    EXPECT_FALSE(mgr->RegisterWindow(L"EchoForm", L"late", late));
    delete late;
    mgr->DestroyAllWindows(hb);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"phone-2", L"echo"})) << "the calling window goes last";
    EXPECT_FALSE(IsWindow(hb));
    EXPECT_FALSE(IsWindow(hc));
    EXPECT_EQ(mgr->GetWindow(L"EchoForm", L"echo"), nullptr) << "a form whose window is gone is not found";
    mgr->UnRegisterWindow(L"EchoForm", L"echo", b);
    mgr->UnRegisterWindow(L"EchoForm", L"phone-2", c);
    mgr->SetStopRegister(false);
  });
}

TEST(Window, FakeModalDisablesTheOwnerUntilTheChildCloses) {
  kit_test::RunOnUi([] {
    auto* owner = new EchoForm();
    HWND ho = Open(owner);
    int clicks = 0;
    owner->FindControl(L"b1")->AttachClick([&](EventArgs*) { ++clicks; return true; });
    auto* child = new EchoForm();
    child->name = L"child";
    HWND hc = child->Create(ho, L"child", 0, 0);
    child->ShowModalFake(ho);
    EXPECT_TRUE(child->IsFakeModal());
    EXPECT_FALSE(IsWindowEnabled(ho));
    headless::Flush(ho);
    headless::Click(ho, 10, 10);
    EXPECT_EQ(clicks, 0) << "a disabled owner takes no input";
    EXPECT_EQ(GetParent(hc), ho);
    child->Close(1);
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(hc));
    EXPECT_TRUE(IsWindowEnabled(ho));
    EXPECT_EQ(GetForegroundWindow(), ho) << "the owner gets the focus back";
    headless::Click(ho, 10, 10);
    EXPECT_EQ(clicks, 1);
    // Closed, and another window brought forward in the same turn (the answer's click opening a
    // window before the child's window has gone): that window keeps the activation.
    child = new EchoForm();
    child->name = L"child";
    hc = child->Create(ho, L"child", 0, 0);
    child->ShowModalFake(ho);
    child->Close(1);
    auto* other = new EchoForm();
    other->name = L"other";
    HWND hother = Open(other);
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(hc));
    EXPECT_TRUE(IsWindowEnabled(ho));
    EXPECT_EQ(GetForegroundWindow(), hother) << "the window opened last keeps the activation";
    DestroyWindow(hother);
    DestroyWindow(ho);
  });
}

// Two windows shown fake-modal over one owner (two message boxes, a notice over a form's box): the
// owner stays disabled until the last of them goes, whichever goes first, and takes the activation
// back only then.
TEST(Window, TwoFakeModalWindowsOverOneOwnerEnableItWhenTheLastGoes) {
  kit_test::RunOnUi([] {
    for (bool firstGoesFirst : {true, false}) {
      SCOPED_TRACE(firstGoesFirst ? "the first goes first" : "the second goes first");
      auto* owner = new EchoForm();
      HWND ho = Open(owner);
      int clicks = 0;
      owner->FindControl(L"b1")->AttachClick([&](EventArgs*) { ++clicks; return true; });
      EchoForm* children[2];
      HWND handles[2];
      for (int i = 0; i < 2; ++i) {
        children[i] = new EchoForm();
        children[i]->name = L"child" + std::to_wstring(i);
        handles[i] = children[i]->Create(ho, L"child", 0, 0);
        children[i]->ShowModalFake(ho);
      }
      children[0]->ShowModalFake(ho);  // shown again: still one hold
      EXPECT_FALSE(IsWindowEnabled(ho));
      const int first = firstGoesFirst ? 0 : 1, second = 1 - first;
      children[first]->Close(1);
      kit_test::Pump();
      EXPECT_FALSE(IsWindow(handles[first]));
      EXPECT_FALSE(IsWindowEnabled(ho)) << "the other window still holds the owner";
      headless::Flush(ho);
      headless::Click(ho, 10, 10);
      EXPECT_EQ(clicks, 0) << "a disabled owner takes no input";
      children[second]->Close(1);
      kit_test::Pump();
      EXPECT_FALSE(IsWindow(handles[second]));
      EXPECT_TRUE(IsWindowEnabled(ho));
      EXPECT_EQ(GetForegroundWindow(), ho) << "the owner gets the focus back";
      headless::Click(ho, 10, 10);
      EXPECT_EQ(clicks, 1);
      DestroyWindow(ho);
    }
  });
}

// A window freed by its own close while a callback bound to it runs (a reply that a worker hands
// back to the UI thread, or one of the window's own that closes it): the window reads gone on its
// thread as soon as it is freed, and nothing after the close reads the freed window (the tool tip's
// tracking once did, at a dynamic_cast: a crash, and AddressSanitizer's stop here).
TEST(Window, AWindowFreedWhileACallbackBoundToItRunsReadsGoneAtOnce) {
  struct Case {
    const char* what;
    // Frees the form by its close while a callback bound to alive runs.
    std::function<void(EchoForm*, HWND, const std::weak_ptr<nbase::WeakFlag>&)> run;
  };
  const Case cases[] = {
      {"a worker's callback runs",
       [](EchoForm*, HWND h, const std::weak_ptr<nbase::WeakFlag>& alive) {
         std::promise<void> entered, release;
         std::shared_future<void> released = release.get_future().share();
         nbase::WeakCallback<std::function<void()>> reply(alive, [&entered, released] {
           entered.set_value();
           released.wait();
         });
         std::thread worker([reply] { reply(); });
         entered.get_future().wait();
         PostMessage(h, WM_CLOSE, 0, 0);
         kit_test::Pump();
         EXPECT_TRUE(alive.expired()) << "read alive while the worker's callback runs";
         release.set_value();
         worker.join();
       }},
      {"its own callback closes it",
       [](EchoForm* form, HWND h, const std::weak_ptr<nbase::WeakFlag>& alive) {
         bool goneInside = false;
         auto closeNow = form->ToWeakCallback([h, alive, &goneInside] {
           SendMessage(h, WM_CLOSE, 0, 0);
           goneInside = alive.expired();
         });
         closeNow();
         EXPECT_TRUE(goneInside) << "read alive inside the callback that freed it";
       }},
  };
  kit_test::RunOnUi([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      auto* form = new EchoForm();
      bool finalised = false;
      form->final_flag = &finalised;
      HWND h = Open(form);
      headless::Flush(h);
      headless::MouseMove(h, 10, 10);  // the tool tip tracks this window
      std::weak_ptr<nbase::WeakFlag> alive = form->GetWeakFlag();
      c.run(form, h, alive);
      EXPECT_TRUE(finalised);
      EXPECT_FALSE(IsWindow(h));
      EXPECT_TRUE(alive.expired());
      kit_test::PumpFor(20);
    }
  });
}

TEST(Messages, SendFromAnotherThreadRunsOnTheUiThreadAndPostsKeepTheirOrder) {
  kit_test::RunOnUi([] {
    auto* form = new EchoForm();
    HWND hwnd = Open(form);
    std::atomic<LRESULT> result{-1};
    std::atomic<bool> done{false};
    std::vector<WPARAM> posted;
    std::thread worker([&] {
      result = SendMessage(hwnd, WM_TEST, 41, 0);
      for (WPARAM i = 0; i < 5; ++i) PostMessage(hwnd, WM_TEST, i, 0);
      done = true;
    });
    while (!done) kit_test::PumpFor(5);
    worker.join();
    kit_test::Pump();
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(form->answered_on, std::this_thread::get_id());
    EXPECT_EQ(form->answered, 6);
    EXPECT_EQ(SendMessage(hwnd, WM_TEST, 1, 0), 2) << "on the UI thread a send is a plain call";
    DestroyWindow(hwnd);
    EXPECT_EQ(SendMessage(hwnd, WM_TEST, 1, 0), 0);
    EXPECT_FALSE(PostMessage(hwnd, WM_TEST, 1, 0));
    std::thread late([&] { result = SendMessage(hwnd, WM_TEST, 1, 0); });
    late.join();
    EXPECT_EQ(result.load(), 0) << "a send to a destroyed window returns 0 at once";
  });
}

TEST(Messages, SendWaitingWhileTheUiLoopQuitsReturnsZero) {
  std::thread worker;
  std::atomic<LRESULT> result{-1};
  EchoForm* form = nullptr;
  kit_test::RunOnUi([&] {
    form = new EchoForm();
    HWND hwnd = Open(form);
    std::promise<void> sending;
    worker = std::thread([&, hwnd] {
      sending.set_value();
      result = SendMessage(hwnd, WM_TEST, 1, 0);
    });
    sending.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The body returns without pumping: the loop quits with the send still queued.
  });
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(form->answered, 0);
  DestroyWindow(form->GetHWND());
}

TEST(Messages, SendToAClosingWindowReturnsZeroWithoutBlocking) {
  kit_test::RunOnUi([] {
    auto* form = new EchoForm();
    HWND hwnd = Open(form);
    std::atomic<LRESULT> result{-1};
    // While WM_DESTROY runs the window is closing; a worker's send must not wait for it.
    struct DestroyHook : IUIMessageFilter {
      HWND hwnd;
      std::atomic<LRESULT>* result;
      LRESULT MessageHandler(UINT msg, WPARAM, LPARAM, bool& handled) override {
        handled = false;
        if (msg == WM_DESTROY) {
          std::thread t([this] { *result = SendMessage(hwnd, WM_TEST, 5, 0); });
          t.join();  // would hang if the send waited for this (the UI) thread
        }
        return 0;
      }
    } hook;
    hook.hwnd = hwnd;
    hook.result = &result;
    form->AddMessageFilter(&hook);
    DestroyWindow(hwnd);
    EXPECT_EQ(result.load(), 0);
  });
}

// A window that is about to wait for a worker (a join at its close) marks itself closing first:
// the worker's send that already waits for the UI thread is answered 0 and never handled, so
// neither waits for the other.
TEST(Messages, MarkingAWindowClosingAnswersTheSendsAlreadyWaiting) {
  kit_test::RunOnUi([] {
    auto* form = new EchoForm();
    HWND hwnd = Open(form);
    std::atomic<LRESULT> result{-1};
    std::atomic<bool> sending{false};
    int argument = 7;  // the sender's own data, gone once it returns
    std::thread worker([&] {
      sending = true;
      result = SendMessage(hwnd, WM_TEST, static_cast<WPARAM>(argument), 0);
    });
    while (!sending) std::this_thread::yield();
    // Without pumping, the send stays queued behind this task; give it time to be posted.
    for (int i = 0; i < 200 && result.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MarkWindowClosing(hwnd);
    worker.join();  // would hang if the send still waited for this (the UI) thread
    EXPECT_EQ(result.load(), 0);
    kit_test::Pump();
    EXPECT_EQ(form->answered, 0) << "the answered send must not run later with its sender's arguments";
    std::thread late([&] { result = SendMessage(hwnd, WM_TEST, 1, 0); });
    late.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(SendMessage(hwnd, WM_TEST, 1, 0), 2) << "the window's own thread still reaches it";
    DestroyWindow(hwnd);
  });
}

TEST(Messages, WindowTimersTickUntilKilledAndDieWithTheWindow) {
  kit_test::RunOnUi([] {
    auto* form = new EchoForm();
    HWND hwnd = Open(form);
    ASSERT_EQ(SetTimer(hwnd, 7, 5, nullptr), 7u);
    ASSERT_EQ(SetTimer(hwnd, 8, 5, nullptr), 8u);
    for (int i = 0; i < 400 && form->timer_ticks[7] < 3; ++i) kit_test::PumpFor(5);
    EXPECT_GE(form->timer_ticks[7], 3);
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    int at_kill = form->timer_ticks[7], other = form->timer_ticks[8];
    for (int i = 0; i < 400 && form->timer_ticks[8] < other + 3; ++i) kit_test::PumpFor(5);
    EXPECT_EQ(form->timer_ticks[7], at_kill);
    EXPECT_GE(form->timer_ticks[8], other + 3) << "the other timer goes on";
    DestroyWindow(hwnd);
    kit_test::PumpFor(20);  // the timer of the destroyed window must not touch it (ASan)
    EXPECT_EQ(SetTimer(hwnd, 9, 5, nullptr), 0u);
  });
}

TEST(Messages, KeyStateFollowsKeyMessages) {
  kit_test::RunOnUi([] {
    auto* form = new EchoForm();
    HWND hwnd = Open(form);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    form->WndProc(WM_KEYDOWN, VK_SHIFT, 1);
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    form->WndProc(WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    int toggled = GetKeyState(VK_CAPITAL) & 1;
    headless::KeyPress(hwnd, VK_CAPITAL);
    EXPECT_NE(GetKeyState(VK_CAPITAL) & 1, toggled) << "a press toggles the low bit";
    headless::MouseMove(hwnd, 5, 6);
    POINT pt;
    ASSERT_TRUE(GetCursorPos(&pt));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(pt.x, r.left + 5);
    EXPECT_EQ(pt.y, r.top + 6);
    DestroyWindow(hwnd);
  });
}
