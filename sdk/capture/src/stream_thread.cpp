/*
 * Runs a StreamJob on a thread of its own and steers it through atomic flags. Run and Pause both
 * go through Start, which either flips the paused flag of a live thread or starts the device and a
 * new thread; Stop raises the stop flag and joins. Each thread gets its own Control, so one that
 * ends late does not see a newer thread's flags.
 */
#include "stream_thread.h"

#include "base/mini_jump.h"

#include <chrono>

namespace capture::detail {

ThreadedStream::ThreadedStream(std::shared_ptr<StreamJob> job) : job_(std::move(job)) {}

ThreadedStream::~ThreadedStream() { Stop(); }

int ThreadedStream::SetFormat(int capsIndex, int samplesPerBuffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (control_ && !control_->finished) return -1;
  return job_->SetFormat(capsIndex, samplesPerBuffer);
}

void ThreadedStream::SetDeliver(DeliverFn deliver) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliver_ = std::move(deliver);
}

int ThreadedStream::Start(bool paused) {
  if (control_ && !control_->stop && !control_->finished) {
    control_->paused = paused;
    return 0;
  }
  // A thread stopped from inside its own delivery may still be finishing.
  if (control_ && !control_->finished) return -1;
  // The old thread has finished but is still joinable, and assigning over a joinable std::thread
  // would terminate the process.
  if (thread_.joinable()) thread_.join();
  if (job_->StartDevice() != 0) return -1;
  auto control = std::make_shared<Control>();
  control->paused = paused;
  control_ = control;
  thread_ = std::thread([job = job_, control, deliver = deliver_] {
    base::IMiniJump::PrepareThread(); // a stack overflow here still reaches the crash writer
    while (!control->stop && job->Step(deliver, control->paused, control->stop)) {
    }
    // Comes before finished is set, because Start and SetFormat use the job again once they see
    // that flag.
    job->StopDevice();
    control->finished = true;
  });
  return 0;
}

int ThreadedStream::Run() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Start(false);
}

int ThreadedStream::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Start(true);
}

int ThreadedStream::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (control_) control_->stop = true;
    // Taken out under the lock but joined outside it: a delivery that calls Run or Pause during
    // the join would otherwise deadlock.
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return 0;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach(); // ends after the delivery that called us returns
  else
    thread.join();
  return 0;
}

bool SleepUntil(std::chrono::steady_clock::time_point due, const std::atomic<bool>& stop) {
  using namespace std::chrono;
  for (;;) {
    if (stop) return false;
    auto now = steady_clock::now();
    if (now >= due) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(due - now, milliseconds(20)));
  }
}

} // namespace capture::detail
