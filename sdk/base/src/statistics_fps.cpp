/*
 * Measures a frame rate from the time between successive AddFrame calls. Each gap becomes an
 * interval in seconds and a rate; the intervals go to one bounded queue, from which the average
 * and the jitter are computed on demand, and the rates to another, which feeds the percentile. The
 * extremes and the latest rate are kept up to date as frames arrive. One mutex guards this state,
 * so frames and queries may come from different threads.
 */
#include "statistics_fps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace base {
namespace {

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

std::shared_ptr<IStatisticsFps> IStatisticsFps::Create(uint64_t windowSize, uint64_t historySize) {
  return std::make_shared<CStatisticsFps>(windowSize, historySize);
}

CStatisticsFps::CStatisticsFps(uint64_t windowSize, uint64_t historySize, SteadyClock clock)
    : clock_(clock ? clock : &SteadyNowNs), windowSize_(windowSize), historySize_(historySize) {}

void CStatisticsFps::AddFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = clock_();
  ++frames_;
  // The first frame is counted but has no predecessor to measure from, so n frames give at most n
  // - 1 intervals.
  if (!previous_) {
    previous_ = now;
    return;
  }
  double interval = static_cast<double>(now - *previous_) / 1e9;
  previous_ = now;
  // Without this, a clock that has not advanced would cause a division by zero. The frame stays
  // counted and previous_ has already moved on.
  if (interval <= 0) return;
  // A longer pause counts as one second, so a rate is at least 1 and one long stall cannot swamp
  // the average.
  if (interval > 1.0) interval = 1.0;
  double rate = 1.0 / interval;
  current_ = rate;

  intervals_.push_back(interval);
  while (intervals_.size() > windowSize_) intervals_.pop_front();
  // A history size of 0 keeps no rates.
  while (!history_.empty() && history_.size() >= historySize_) history_.pop_front();
  if (historySize_ > 0) history_.push_back(rate);

  // Gaps of a millisecond or less stay out of the extremes, though they have already entered both
  // queues.
  if (rate > 0 && rate < 1000) {
    if (min_ == 0 || rate < min_) min_ = rate;
    if (rate > max_) max_ = rate;
  }
}

double CStatisticsFps::GetCurrentFps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

double CStatisticsFps::GetAverageFps() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (intervals_.empty()) return 0;
  double sum = 0;
  for (double v : intervals_) sum += v;
  double n = static_cast<double>(intervals_.size());
  // This is frames over total time, not the mean of the rates: intervals of 0.01 s and 0.03 s give
  // 2 / 0.04 = 50, while averaging 100 and 33.3 would give 66.7.
  return sum / n > 0 ? n / sum : 0;
}

double CStatisticsFps::GetMinFps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return min_;
}

double CStatisticsFps::GetMaxFps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_;
}

uint64_t CStatisticsFps::GetFrameCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

double CStatisticsFps::GetFrameIntervalJitter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (intervals_.size() < 2) return 0;
  double n = static_cast<double>(intervals_.size());
  double mean = 0;
  for (double v : intervals_) mean += v;
  mean /= n;
  double sq = 0;
  for (double v : intervals_) sq += (v - mean) * (v - mean);
  // The population standard deviation in milliseconds: intervals of 0.01 s and 0.03 s have the
  // mean 0.02 s and give 10.
  return std::sqrt(sq / n) * 1000.0;
}

double CStatisticsFps::GetFpsPercentile(double percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (history_.empty()) return 0;
  // Out-of-range or NaN percents are clamped, so the index always lies inside the history.
  if (!(percent >= 0)) percent = 0;
  if (percent > 100) percent = 100;
  // Sorting works on a copy because history_ must keep its arrival order for dropping the oldest.
  // With 5 rates, percent 50 gives index 50 * 4 / 100 = 2, the median.
  std::vector<double> sorted(history_.begin(), history_.end());
  std::sort(sorted.begin(), sorted.end());
  // Multiplied first: percent / 100 is inexact (0.29 x 100 reads 28.999...), the product is not
  // for whole percents.
  size_t index = static_cast<size_t>(percent * static_cast<double>(sorted.size() - 1) / 100.0);
  if (index >= sorted.size()) index = sorted.size() - 1;
  return sorted[index];
}

void CStatisticsFps::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  intervals_.clear();
  history_.clear();
  current_ = min_ = max_ = 0;
  frames_ = 0;
  previous_.reset();
}

void CStatisticsFps::SetWindowSize(uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowSize_ = size;
  // previous_ stays set, so the very next frame can already fill the new window; the rate history
  // and the frame count also survive.
  intervals_.clear();
  min_ = max_ = 0;
}

} // namespace base
