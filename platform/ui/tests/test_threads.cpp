// Framework threads, the registry by number, posts, weak flags and timers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "nbase/weak_callback.h"
#include "ui/timer_manager.h"

using namespace std::chrono_literals;
using nbase::FrameworkThread;
using nbase::ThreadManager;
using nbase::TimeDelta;

namespace {

// A worker that registers itself under a number while its loop runs, like the program's workers.
class Worker : public FrameworkThread {
 public:
  Worker(int id, const char* name) : FrameworkThread(name), id_(id) {}
  ~Worker() override { Stop(); }
  bool registered = false;

 protected:
  void Init() override { registered = ThreadManager::RegisterThread(id_); }
  void Cleanup() override { ThreadManager::UnregisterThread(); }

 private:
  int id_;
};

// Waits on the calling thread until `pred` holds or two seconds pass.
template <class P>
bool WaitFor(P pred) {
  for (int i = 0; i < 400 && !pred(); ++i) std::this_thread::sleep_for(5ms);
  return pred();
}

// Runs `fn` on the worker's thread and waits for it.
void RunOn(int id, std::function<void()> fn) {
  std::promise<void> done;
  ASSERT_TRUE(ThreadManager::PostTask(id, [&] {
    fn();
    done.set_value();
  }));
  done.get_future().wait();
}

}  // namespace

TEST(FrameworkThread, StartRunsInitBeforeReturningAndNamesTheThread) {
  Worker w(11, "httpimage thread 1");
  ASSERT_TRUE(w.Start());
  EXPECT_TRUE(w.registered);
  EXPECT_TRUE(w.IsRunning());
  EXPECT_FALSE(w.Start()) << "a running thread cannot be started twice";
  char name[32] = {};
  RunOn(11, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_EQ(ThreadManager::CurrentThreadId(), 11);
    EXPECT_EQ(ThreadManager::CurrentThread(), &w);
  });
  EXPECT_STREQ(name, "httpimage threa");
  w.Stop();
  w.Stop();
  EXPECT_FALSE(w.IsRunning());
  EXPECT_EQ(ThreadManager::CurrentThreadId(), -1);
}

TEST(ThreadManager, TasksRunInPostingOrderOnTheRegisteredThread) {
  Worker w(12, "net thread");
  ASSERT_TRUE(w.Start());
  std::mutex m;
  std::vector<int> seen;
  std::thread::id worker_id;
  RunOn(12, [&] { worker_id = std::this_thread::get_id(); });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(ThreadManager::PostTask(12, [&, i] {
      std::lock_guard<std::mutex> l(m);
      EXPECT_EQ(std::this_thread::get_id(), worker_id);
      seen.push_back(i);
    }));
  }
  RunOn(12, [] {});
  std::lock_guard<std::mutex> l(m);
  ASSERT_EQ(seen.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(ThreadManager, DelayedTasksRunByDueTimeThenPostingOrder) {
  Worker w(13, "timer thread");
  ASSERT_TRUE(w.Start());
  std::mutex m;
  std::vector<int> seen;
  auto add = [&](int v) {
    return [&, v] {
      std::lock_guard<std::mutex> l(m);
      seen.push_back(v);
    };
  };
  ASSERT_TRUE(ThreadManager::PostDelayedTask(13, add(3), TimeDelta::FromMilliseconds(60)));
  ASSERT_TRUE(ThreadManager::PostDelayedTask(13, add(1), TimeDelta::FromMicroseconds(20000)));
  ASSERT_TRUE(ThreadManager::PostDelayedTask(13, add(2), TimeDelta::FromMicroseconds(20000)));
  ASSERT_TRUE(ThreadManager::PostTask(13, add(0)));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(m);
    return seen.size() == 4;
  }));
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ThreadManager, PostsToNumbersNoRunningThreadHoldsAreDropped) {
  std::atomic<int> ran{0};
  EXPECT_FALSE(ThreadManager::PostTask(99, [&] { ++ran; }));
  EXPECT_FALSE(ThreadManager::PostDelayedTask(99, [&] { ++ran; }, TimeDelta::FromMilliseconds(1)));
  EXPECT_FALSE(ThreadManager::PostRepeatedTask(99, [&] { ++ran; }, TimeDelta::FromMilliseconds(1), 3));
  {
    Worker w(14, "misc thread");
    ASSERT_TRUE(w.Start());
    RunOn(14, [&] { ++ran; });
    w.Stop();
    EXPECT_FALSE(ThreadManager::PostTask(14, [&] { ++ran; })) << "stopped thread is no longer registered";
  }
  EXPECT_EQ(ran.load(), 1);
  // A thread that is not a framework thread cannot register, and a taken number is refused.
  EXPECT_FALSE(ThreadManager::RegisterThread(15));
  Worker a(16, "a"), b(16, "b");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(a.registered);
  EXPECT_FALSE(b.registered);
}

TEST(ThreadManager, StoppingDropsQueuedTasksAndDestroysThemOnce) {
  auto token = std::make_shared<int>(0);
  {
    Worker w(17, "http thread");
    ASSERT_TRUE(w.Start());
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(ThreadManager::PostTask(17, [released] { released.wait(); }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ThreadManager::PostDelayedTask(17, [token] {}, TimeDelta::FromSeconds(60)));
    EXPECT_EQ(token.use_count(), 11);
    w.StopSoon();
    release.set_value();
    w.Stop();
  }
  EXPECT_EQ(token.use_count(), 1) << "queued closures are freed when the loop ends";
}

TEST(ThreadManager, RepeatedTaskRunsItsCountOrUntilItsFlagDies) {
  Worker w(18, "timer thread");
  ASSERT_TRUE(w.Start());
  std::atomic<int> three{0}, forever{0};
  nbase::WeakCallbackFlag flag;
  ASSERT_TRUE(ThreadManager::PostRepeatedTask(18, [&] { ++three; }, TimeDelta::FromMilliseconds(2), 3));
  ASSERT_TRUE(ThreadManager::PostRepeatedTask(18, flag.ToWeakCallback([&] { ++forever; }),
                                              TimeDelta::FromMilliseconds(2)));
  EXPECT_FALSE(ThreadManager::PostRepeatedTask(18, [&] { ++three; }, TimeDelta::FromMilliseconds(2), 0));
  ASSERT_TRUE(WaitFor([&] { return forever.load() >= 5; }));
  flag.Cancel();
  RunOn(18, [] {});  // a tick already under way ends before this returns
  int at_cancel = forever.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(forever.load(), at_cancel);
  EXPECT_EQ(three.load(), 3);
}

TEST(WeakCallback, DeadOwnerOrCancelledFlagDropsTheCall) {
  struct Owner : nbase::SupportWeakCallback {};
  auto owner = std::make_unique<Owner>();
  int calls = 0;
  auto cb = owner->ToWeakCallback([&calls](int add) {
    calls += add;
    return calls;
  });
  EXPECT_EQ(cb(2), 2);
  owner.reset();
  EXPECT_TRUE(cb.Expired());
  EXPECT_EQ(cb(5), 0) << "a dropped call yields the default value";
  EXPECT_EQ(calls, 2) << "and does not run";

  nbase::WeakCallbackFlag flag;
  EXPECT_FALSE(flag.HasUsed());
  int n = 0;
  auto first = flag.ToWeakCallback([&] { ++n; });
  EXPECT_TRUE(flag.HasUsed());
  flag.Cancel();
  EXPECT_FALSE(flag.HasUsed());
  auto second = flag.ToWeakCallback([&] { ++n; });
  first();
  second();
  EXPECT_EQ(n, 1) << "callbacks bound after a cancel use a fresh flag";
}

// A running callback does not keep its object's flag alive: an object freed during a call bound to
// it (by the call itself, or on another thread meanwhile) reads gone at once, there and to every
// other holder of its flag. Its own thread then never takes a freed object for a live one.
TEST(WeakCallback, AnOwnerFreedDuringACallReadsGoneAtOnce) {
  struct Owner : nbase::SupportWeakCallback {};
  auto* owner = new Owner();
  std::weak_ptr<nbase::WeakFlag> flag = owner->GetWeakFlag();
  bool goneInside = false;
  auto freesItsOwner = owner->ToWeakCallback([&] {
    delete owner;
    goneInside = flag.expired();
  });
  freesItsOwner();
  EXPECT_TRUE(goneInside) << "the call that freed its owner read it alive";

  auto shared = std::make_unique<Owner>();
  flag = shared->GetWeakFlag();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto waits = shared->ToWeakCallback([&entered, released] {
    entered.set_value();
    released.wait();
  });
  std::thread other([waits] { waits(); });
  entered.get_future().wait();
  shared.reset();  // freed on this thread while the other one is inside its call
  EXPECT_TRUE(flag.expired()) << "a call under way on another thread kept the freed owner alive";
  release.set_value();
  other.join();

  nbase::WeakCallbackFlag cancelled;
  flag = cancelled.GetWeakFlag();
  bool cancelledInside = false;
  auto cancels = cancelled.ToWeakCallback([&] {
    cancelled.Cancel();
    cancelledInside = flag.expired();
  });
  cancels();
  EXPECT_TRUE(cancelledInside);
}

TEST(ThreadManager, DelayedTaskBoundToCancelledFlagNeverRuns) {
  Worker w(19, "misc thread");
  ASSERT_TRUE(w.Start());
  std::atomic<int> ran{0};
  nbase::WeakCallbackFlag flag;
  ASSERT_TRUE(ThreadManager::PostDelayedTask(19, flag.ToWeakCallback([&] { ++ran; }), TimeDelta::FromMilliseconds(20)));
  flag.Cancel();
  std::this_thread::sleep_for(50ms);
  RunOn(19, [] {});
  EXPECT_EQ(ran.load(), 0);
}

namespace {
// The UI thread: runs on the calling thread with the default main context.
class UiThread : public FrameworkThread {
 public:
  UiThread() : FrameworkThread("MainThread") {}
  std::function<void()> on_init;

 protected:
  void Init() override {
    ThreadManager::RegisterThread(0);
    if (on_init) on_init();
  }
  void Cleanup() override { ThreadManager::UnregisterThread(); }
};
}  // namespace

TEST(UiLoop, WorkerRepliesReachTheUiThreadAndTimersEndWithTheirFlag) {
  UiThread ui_thread;
  Worker worker(20, "net thread");
  std::thread::id ui_id = std::this_thread::get_id();
  int replies = 0, ticks = 0;
  nbase::WeakCallbackFlag timer_flag;
  ui_thread.on_init = [&] {
    ASSERT_TRUE(worker.Start());
    // Ask the worker; its reply comes back to the UI thread as a posted task.
    for (int i = 0; i < 3; ++i) {
      ThreadManager::PostTask(20, [&, i] {
        ThreadManager::PostTask(0, [&, i] {
          EXPECT_EQ(std::this_thread::get_id(), ui_id);
          EXPECT_EQ(replies, i);
          ++replies;
        });
      });
    }
    ui::TimerManager::GetInstance()->AddCancelableTimer(timer_flag.GetWeakFlag(), [&] {
      EXPECT_EQ(std::this_thread::get_id(), ui_id);
      if (++ticks == 4) timer_flag.Cancel();
    }, 5, ui::TimerManager::REPEAT_FOREVER);
    // Quit once everything arrived (or after a long wait on a very busy machine), then give a
    // cancelled timer a few more periods in which it must stay silent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ThreadManager::PostRepeatedTask(0, [&, deadline] {
      if ((replies == 3 && ticks == 4) || std::chrono::steady_clock::now() > deadline)
        ThreadManager::PostDelayedTask(0, [&] { ui_thread.StopSoon(); }, TimeDelta::FromMilliseconds(30));
    }, TimeDelta::FromMilliseconds(5));
  };
  ui_thread.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  worker.Stop();
  EXPECT_EQ(replies, 3);
  EXPECT_EQ(ticks, 4);
  EXPECT_FALSE(ThreadManager::PostTask(0, [] {})) << "the UI thread left the registry when its loop ended";
}
