#include "message_loop.h"

#include <algorithm>

namespace nbase {
namespace {

struct LoopSource {
  GSource base;
  MessageLoop* loop;
};

GSourceFuncs g_loop_source_funcs = {nullptr, nullptr,
                                    [](GSource* s, GSourceFunc f, gpointer d) -> gboolean {
                                      return f ? f(d) : G_SOURCE_CONTINUE;
                                    },
                                    nullptr, nullptr, nullptr};

}  // namespace

MessageLoop::MessageLoop(GMainContext* ctx)
    : ctx_(ctx ? g_main_context_ref(ctx) : g_main_context_new()) {
  loop_ = g_main_loop_new(ctx_, FALSE);
  source_ = g_source_new(&g_loop_source_funcs, sizeof(LoopSource));
  reinterpret_cast<LoopSource*>(source_)->loop = this;
  g_source_set_callback(
      source_,
      [](gpointer self) -> gboolean {
        static_cast<MessageLoop*>(self)->RunReady();
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  g_source_set_name(source_, "nbase tasks");
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, ctx_);
}

MessageLoop::~MessageLoop() {
  Close();
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

bool MessageLoop::Post(ThreadManager::Task task, int64_t delay_us, int times) {
  std::lock_guard<std::mutex> lock(lock_);
  if (closed_ || quit_) return false;
  int64_t delay = std::max<int64_t>(delay_us, 0);
  heap_.push_back(Entry{g_get_monotonic_time() + delay, next_seq_++, delay, times, std::move(task)});
  std::push_heap(heap_.begin(), heap_.end(), Later());
  ArmLocked();
  return true;
}

// The ready time is set under lock_ by both posters and the dispatcher, so a post that lands while
// the dispatcher re-arms can never be overwritten by a later "nothing due" time.
void MessageLoop::ArmLocked() {
  if (quit_) {
    g_source_set_ready_time(source_, 0);
  } else if (heap_.empty()) {
    g_source_set_ready_time(source_, -1);
  } else {
    g_source_set_ready_time(source_, heap_.front().due);
  }
}

void MessageLoop::RunReady() {
  uint64_t limit;
  int64_t now = g_get_monotonic_time();
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (quit_) {
      g_source_set_ready_time(source_, -1);
      g_main_loop_quit(loop_);
      return;
    }
    // Tasks posted while these run wait for the next dispatch, so native events interleave.
    limit = next_seq_;
  }
  for (;;) {
    Entry e;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (quit_ || heap_.empty() || heap_.front().due > now || heap_.front().seq >= limit) {
        if (quit_) g_main_loop_quit(loop_);
        ArmLocked();
        return;
      }
      std::pop_heap(heap_.begin(), heap_.end(), Later());
      e = std::move(heap_.back());
      heap_.pop_back();
    }
    if (e.task.bound && e.task.flag.expired()) continue;
    e.task.run();
    if (e.remaining == -1 || --e.remaining > 0) {
      if (e.task.bound && e.task.flag.expired()) continue;
      std::lock_guard<std::mutex> lock(lock_);
      if (closed_ || quit_) continue;
      e.due = g_get_monotonic_time() + e.delay;
      e.seq = next_seq_++;
      heap_.push_back(std::move(e));
      std::push_heap(heap_.begin(), heap_.end(), Later());
    }
  }
}

void MessageLoop::Run() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (quit_) return;
  }
  g_main_loop_run(loop_);
  // Tasks left at quit die now, before the thread's clean-up runs: a closure may hold a thread
  // that waits for its answer (a cross-thread send), and clean-up may be waiting for that thread.
  std::vector<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(lock_);
    dropped.swap(heap_);
  }
}

void MessageLoop::Quit() {
  std::lock_guard<std::mutex> lock(lock_);
  quit_ = true;
  g_source_set_ready_time(source_, 0);
  g_main_loop_quit(loop_);
}

bool MessageLoop::quitting() const {
  std::lock_guard<std::mutex> lock(lock_);
  return quit_;
}

void MessageLoop::Close() {
  std::vector<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    dropped.swap(heap_);
    g_source_set_ready_time(source_, -1);
  }
  // Closures die here, outside the lock, on the loop's thread.
}

}  // namespace nbase
