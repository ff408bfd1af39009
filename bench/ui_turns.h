// The UI thread's turns: from one return of the main context's poll to its next call, the time the
// loop spent dispatching (one turn of the loop, all that a person waits for before the window can
// answer again). Installed on the default main context while the object lives.
#pragma once

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

namespace bench_turns {

class TurnClock {
 public:
  TurnClock() {
    previous_ = g_main_context_get_poll_func(nullptr);
    current_ = this;
    g_main_context_set_poll_func(nullptr, &TurnClock::Poll);
  }
  ~TurnClock() {
    g_main_context_set_poll_func(nullptr, previous_);
    current_ = nullptr;
  }
  TurnClock(const TurnClock&) = delete;
  TurnClock& operator=(const TurnClock&) = delete;

  // Forgets the turns so far (the one under way counts from now).
  void Reset() {
    longestUs_ = 0;
    turns_ = 0;
    over16_ = 0;
    longestCpuUs_ = 0;
    turnStart_ = g_get_monotonic_time();
    cpuStart_ = ThreadCpuUs();
  }
  // The longest turn ended since Reset(), and the one under way, in milliseconds.
  double LongestMs() const {
    const int64_t now = turnStart_ ? g_get_monotonic_time() - turnStart_ : 0;
    return static_cast<double>(std::max(longestUs_, now)) / 1000.0;
  }
  int64_t Turns() const { return turns_; }
  // The most processor time the UI thread spent in one turn (a long turn of little processor time
  // waited for the processor: the machine's load, not the turn's work).
  double LongestCpuMs() const { return static_cast<double>(longestCpuUs_) / 1000.0; }
  // Turns over 16 ms since Reset().
  int64_t Over16Ms() const { return over16_; }

 private:
  static gint Poll(GPollFD* fds, guint n, gint timeout) {
    TurnClock* self = current_;
    const int64_t before = g_get_monotonic_time();
    const int64_t cpu = ThreadCpuUs();
    if (self->turnStart_) {
      self->longestCpuUs_ = std::max(self->longestCpuUs_, cpu - self->cpuStart_);
      self->longestUs_ = std::max(self->longestUs_, before - self->turnStart_);
      self->over16_ += before - self->turnStart_ > 16000;
      ++self->turns_;
    }
    const gint r = self->previous_(fds, n, timeout);
    self->turnStart_ = g_get_monotonic_time();
    self->cpuStart_ = ThreadCpuUs();
    return r;
  }
  static int64_t ThreadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }

  static inline TurnClock* current_ = nullptr;
  GPollFunc previous_ = nullptr;
  int64_t turnStart_ = 0;
  int64_t longestUs_ = 0;
  int64_t turns_ = 0;
  int64_t over16_ = 0;
  int64_t cpuStart_ = 0;
  int64_t longestCpuUs_ = 0;
};

// Runs the default main context (each iteration one turn) until done() or ms have passed; true
// when done() came.
template <class Done>
bool RunUntil(Done done, int ms) {
  const int64_t end = g_get_monotonic_time() + static_cast<int64_t>(ms) * 1000;
  // A tick every 10 ms keeps the deadline while nothing else happens.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, nullptr);
  bool ok = true;
  while (!done()) {
    if (g_get_monotonic_time() >= end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return ok;
}

}  // namespace bench_turns
