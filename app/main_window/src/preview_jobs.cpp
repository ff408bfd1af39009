#include "main_window/preview_jobs.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/static_tables.h"
#include "phone_window/pad_control.h"

namespace {

// Batches still running, and the wake of the coordinator when the last one ends.
class DoneCounter {
 public:
  explicit DoneCounter(size_t count) : count_(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0 && --count_ == 0) cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  size_t count_;  // guarded by mutex_
};

bool Current(const std::optional<uint64_t>& generation, const std::shared_ptr<std::atomic<uint64_t>>& counter) {
  return !generation || !counter || counter->load() == *generation;
}

void RunBatch(const std::vector<PreviewSwitchEntry>& entries, const PreviewJob& job) {
  for (const auto& e : entries) {
    if (!Current(job.generation, job.generationCounter)) return;
    if (!e.control) continue;
    PadControl& pad = *e.control;
    if (e.show) {
      if (job.ops.isPaused(pad))
        job.ops.resume(pad);
      else
        job.ops.start(pad);
    } else if (!job.syncPageDevice && e.keep) {
      if (e.start) job.ops.start(pad);
      if (!job.ops.isOpenInWindow(pad)) job.ops.pause(pad);
    } else if (!job.ops.isOpenInWindow(pad)) {
      job.ops.stop(pad);
    }
  }
}

}  // namespace

PreviewSessionOps PreviewSessionOps::Default() {
  PreviewSessionOps ops;
  ops.isPaused = [](PadControl& p) { return p.isScreenCastPaused(); };
  ops.resume = [](PadControl& p) { p.resumeScreenCast(true); };
  ops.start = [](PadControl& p) { p.start(true); };
  ops.pause = [](PadControl& p) { p.pauseScreenCast(); };
  ops.stop = [](PadControl& p) { p.stop(1); };
  ops.isOpenInWindow = [](PadControl& p) { return p.hasWindow(); };
  return ops;
}

bool start_detached_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void run_preview_job(PreviewJob job) {
  if (!job.startThread) job.startThread = start_detached_thread;
  auto shared = std::make_shared<PreviewJob>(job);
  shared->batches.clear();
  shared->done = nullptr;
  auto counter = std::make_shared<DoneCounter>(job.batches.size());
  size_t started = 0;
  for (const auto& batch : job.batches) {
    auto entries = std::make_shared<std::vector<PreviewSwitchEntry>>(batch);
    // A batch lets go of its phones and of the job's operations before it counts itself done:
    // once the coordinator returns, no batch thread touches a session object or whatever the
    // operations reach (a closed window's layout, a test's fakes).
    bool ok = job.startThread([shared, counter, entries]() mutable {
      RunBatch(*entries, *shared);
      entries.reset();
      shared.reset();
      counter->CountDown();
    });
    if (!ok) {
      debug_print("preview batch thread not started (%zu of %zu)", started + 1, job.batches.size());
      break;
    }
    ++started;
  }
  // Batches that never got a thread will not count themselves down.
  for (size_t i = started; i < job.batches.size(); ++i) counter->CountDown();
  counter->Wait();
  if (job.done && Current(job.generation, job.generationCounter)) job.done();
}
