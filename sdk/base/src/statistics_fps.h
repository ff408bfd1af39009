#pragma once

#include "base/statistics_fps.h"

#include <deque>
#include <mutex>
#include <optional>

namespace base {

class BASE_EXPORT CStatisticsFps : public IStatisticsFps, public std::enable_shared_from_this<CStatisticsFps> {
public:
  // Nanoseconds of a monotonic clock.
  using SteadyClock = int64_t (*)();

  CStatisticsFps(uint64_t windowSize, uint64_t historySize, SteadyClock clock = nullptr);
  virtual ~CStatisticsFps() = default;

  void AddFrame() override;
  double GetCurrentFps() override;
  double GetAverageFps() override;
  double GetMinFps() override;
  double GetMaxFps() override;
  uint64_t GetFrameCount() override;
  double GetFrameIntervalJitter() override;
  double GetFpsPercentile(double percent) override;
  void Reset() override;
  void SetWindowSize(uint64_t size) override;

private:
  SteadyClock clock_;
  std::mutex mutex_;
  uint64_t windowSize_;               // guarded by mutex_
  uint64_t historySize_;              // guarded by mutex_
  std::deque<double> intervals_;      // guarded by mutex_, seconds, oldest first
  std::deque<double> history_;        // guarded by mutex_, frames per second, oldest first
  double current_ = 0;                // guarded by mutex_
  double min_ = 0;                    // guarded by mutex_ (0: none yet)
  double max_ = 0;                    // guarded by mutex_
  uint64_t frames_ = 0;               // guarded by mutex_
  std::optional<int64_t> previous_;   // guarded by mutex_, ns
};

} // namespace base
