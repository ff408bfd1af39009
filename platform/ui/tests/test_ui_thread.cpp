// The UI thread's rules: setters, layout and repaint requests made off the window's thread stop the
// program (in builds with thread checks); PostInvalidate from many threads makes one repaint and
// never touches a freed control; a poster runs its task on the window's thread while the window
// lives and drops it afterwards; the layout cache and the ANSI byte count serve several threads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/label.h"
#include "ui/text_util.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

using namespace ui;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

// A control that counts its repaint requests and the thread they ran on.
class CountingControl : public Control {
 public:
  void Invalidate() override {
    ++invalidates;
    last_thread = std::this_thread::get_id();
    Control::Invalidate();
  }
  std::atomic<int> invalidates{0};
  std::thread::id last_thread;
};

struct Fixture {
  Window* window = nullptr;
  Label* label = nullptr;
  CountingControl* counting = nullptr;
  // A headless window with a label and a counting control, made on the calling thread.
  void Make() {
    window = new Window();
    ASSERT_TRUE(window->Create(nullptr, L"threads", 0, 0, false, UiRect(0, 0, 300, 200)));
    auto* root = new VBox();
    label = new Label();
    label->SetText(L"text");
    root->Add(label);
    counting = new CountingControl();
    counting->SetFixedHeight(40);
    root->Add(counting);
    window->AttachDialog(root);
    window->Paint();
  }
  void Free() {
    DestroyWindow(window->GetHWND());
    delete window;
  }
};

void OnOtherThread(const std::function<void()>& call) {
  std::thread t(call);
  t.join();
}

}  // namespace

// Each call, made from a worker thread on a control or window of the UI thread, ends the program
// with a message that names it.
TEST(UiThreadDeathTest, SettersAndRepaintRequestsOffTheWindowsThreadAbort) {
  if (!UiThreadChecksEnabled()) GTEST_SKIP() << "built without UI_THREAD_CHECKS";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(Fixture&)> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"SetText", [](Fixture& f) { f.label->SetText(L"other"); }, "SetText called on a thread other"},
      {"SetText unchanged", [](Fixture& f) { f.label->SetText(L"text"); }, "SetText called on a thread other"},
      {"Invalidate", [](Fixture& f) { f.label->Invalidate(); }, "Invalidate called on a thread other"},
      {"Arrange", [](Fixture& f) { f.label->Arrange(); }, "Arrange called on a thread other"},
      {"SetVisible", [](Fixture& f) { f.label->SetVisible(false); }, "SetVisible called on a thread other"},
      {"SetEnabled", [](Fixture& f) { f.label->SetEnabled(false); }, "SetEnabled called on a thread other"},
      {"SetBkColor", [](Fixture& f) { f.label->SetBkColor(0xFF112233); }, "SetBkColor called on a thread other"},
      {"SetFixedWidth", [](Fixture& f) { f.label->SetFixedWidth(77); }, "Arrange called on a thread other"},
      {"Box::Add", [](Fixture& f) { f.window->GetRoot()->Add(new Control()); }, "Arrange called on a thread other"},
      {"Window::Invalidate", [](Fixture& f) { f.window->Invalidate(UiRect(0, 0, 5, 5)); },
       "Window::Invalidate called on a thread other"},
      {"Window::GetWeakFlag", [](Fixture& f) { (void)f.window->GetWeakFlag(); }, "GetWeakFlag called on a thread other"},
      {"Control::GetWeakFlag", [](Fixture& f) { (void)f.label->GetWeakFlag(); }, "GetWeakFlag called on a thread other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          Fixture f;
          f.Make();
          OnOtherThread([&] { c.call(f); });
        },
        c.message);
  }
}

// The same calls on the window's own thread, and PostInvalidate anywhere, are fine.
TEST(UiThread, CallsOnTheWindowsThreadAndPostInvalidateAnywherePass) {
  kit_test::RunOnUi([] {
    Fixture f;
    f.Make();
    f.label->SetText(L"new");
    f.label->Invalidate();
    f.label->Arrange();
    (void)f.window->GetWeakFlag();
    OnOtherThread([&] { f.label->PostInvalidate(); });
    kit_test::Pump();
    f.Free();
  });
}

// Four threads asking for a repaint thousands of times while the UI thread is busy make exactly
// one repaint, on the UI thread; asks after it make another.
TEST(UiThread, PostInvalidateFromFourThreadsCoalescesToOneRepaint) {
  kit_test::RunOnUi([] {
    Fixture f;
    f.Make();
    kit_test::Pump();
    f.counting->invalidates = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) f.counting->PostInvalidate();
      });
    for (auto& t : threads) t.join();
    kit_test::Pump();
    EXPECT_EQ(f.counting->invalidates.load(), 1);
    EXPECT_EQ(f.counting->last_thread, std::this_thread::get_id());

    // With the UI thread running the posts while the threads ask: every ask is followed by a
    // repaint, and there are never more repaints than asks.
    f.counting->invalidates = 0;
    std::atomic<int> asked{0};
    std::atomic<bool> done{false};
    threads.clear();
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          f.counting->PostInvalidate();
          ++asked;
        }
      });
    std::thread joiner([&] {
      for (auto& t : threads) t.join();
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE);
    joiner.join();
    kit_test::Pump();
    EXPECT_GE(f.counting->invalidates.load(), 1);
    EXPECT_LE(f.counting->invalidates.load(), asked.load());
    int before = f.counting->invalidates;
    f.counting->PostInvalidate();
    kit_test::Pump();
    EXPECT_EQ(f.counting->invalidates.load(), before + 1) << "the pending mark was cleared";
    f.Free();
  });
}

// A control freed with its repaint still queued is not touched (AddressSanitizer would see it);
// posts from threads racing with the control's removal are dropped.
TEST(UiThread, PostInvalidateOfAFreedControlIsDropped) {
  kit_test::RunOnUi([] {
    Fixture f;
    f.Make();
    kit_test::Pump();
    OnOtherThread([&] { f.counting->PostInvalidate(); });
    f.window->GetRoot()->Remove(f.counting);
    f.counting = nullptr;
    kit_test::Pump();

    // A control outside any window has no thread to post to: nothing happens.
    CountingControl loose;
    OnOtherThread([&] { loose.PostInvalidate(); });
    kit_test::Pump();
    EXPECT_EQ(loose.invalidates.load(), 0);
    f.Free();
  });
}

// A poster taken on the UI thread runs tasks there from any thread while the window lives, and
// drops them once it is gone (the task is not run and nothing of the window is read).
TEST(UiThread, PosterRunsOnTheWindowsThreadAndDropsAfterTheWindowGoes) {
  kit_test::RunOnUi([] {
    Fixture f;
    f.Make();
    UiPoster poster(f.window);
    std::thread::id ui_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    int runs = 0;
    bool posted = false;
    OnOtherThread([&] { posted = poster.Post([&] { ++runs; ran_on = std::this_thread::get_id(); }); });
    EXPECT_TRUE(posted);
    EXPECT_EQ(runs, 0);
    kit_test::Pump();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on, ui_thread);

    // Posted while alive, window gone before the task runs: dropped.
    OnOtherThread([&] { poster.Post([&] { ++runs; }); });
    f.Free();
    kit_test::Pump();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(poster.IsAlive());
    bool late = true;
    OnOtherThread([&] { late = poster.Post([&] { ++runs; }); });
    EXPECT_FALSE(late);
    EXPECT_FALSE(UiPoster().Post([] {})) << "an empty poster posts nothing";
  });
}

// The two process-wide helpers that worker threads may reach: the parsed-layout cache and the ANSI
// byte count (one code-page converter behind a lock). Four threads build rows of one layout file
// and count bytes at once; every row comes out whole, every count is right, and the file is parsed
// no more than once per thread that missed the cache together.
TEST(UiThread, LayoutCacheAndAnsiCountServeSeveralThreadsAtOnce) {
  // A file of its own for each run: the cache keeps an earlier run's file (same name, same text).
  static int run = 0;
  const std::string path = testing::TempDir() + "threads_row_" + std::to_string(getpid()) + "_" + std::to_string(++run) + ".xml";
  { std::ofstream(path) << R"(<HBox name="row" height="30"><Label name="cell" text="一二 ab"/><Control width="10"/></HBox>)"; }
  const std::wstring wpath = kit_test::W(path);
  const size_t before = Builder::GetParseCount();
  std::atomic<int> bad_rows{0}, bad_counts{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 100; ++i) {
        Builder builder;
        std::unique_ptr<Control> row(builder.Create(wpath));
        auto* box = dynamic_cast<Box*>(row.get());
        auto* cell = box ? dynamic_cast<Label*>(box->FindSubControl(L"cell")) : nullptr;
        if (!cell || cell->GetText() != L"一二 ab" || box->GetFixedHeight() != 30) ++bad_rows;
        // 中 and 文 take two bytes each in the ANSI code page, an emoji four, ASCII one.
        if (AnsiByteLength(L"中文" + std::wstring(1, static_cast<wchar_t>(0x1F600)) + std::to_wstring(t)) != 9) ++bad_counts;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad_rows.load(), 0);
  EXPECT_EQ(bad_counts.load(), 0);
  EXPECT_GE(Builder::GetParseCount() - before, 1u);
  EXPECT_LE(Builder::GetParseCount() - before, 4u);
  std::filesystem::remove(path);
}
