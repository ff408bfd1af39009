#pragma once
// Frame-rate meter: call AddFrame() once per frame and read current, average, lowest and highest
// rate, frame count, interval jitter and percentiles of recent rates. Every operation is
// thread-safe, so one thread may add frames while others read.

#include <base/base_export.h>

#include <cstdint>
#include <memory>

namespace base {

class BASE_EXPORT IStatisticsFps {
public:
  // |windowSize| frame intervals are kept for average and jitter, |historySize| instantaneous
  // rates for percentiles (0 keeps none).
  static std::shared_ptr<IStatisticsFps> Create(uint64_t windowSize, uint64_t historySize);

  // Records one frame now.
  virtual void AddFrame() = 0;
  // Last instantaneous rate (frames per second).
  virtual double GetCurrentFps() = 0;
  // 1 / mean interval of the window; 0 when the window is empty.
  virtual double GetAverageFps() = 0;
  // Lowest / highest rate below 1000 since the last reset or window change; 0 when none.
  virtual double GetMinFps() = 0;
  virtual double GetMaxFps() = 0;
  // Frames recorded since the last reset.
  virtual uint64_t GetFrameCount() = 0;
  // Population standard deviation of the window's intervals in milliseconds.
  virtual double GetFrameIntervalJitter() = 0;
  // Rate at |percent| (clamped to 0..100) of the sorted history; 0 when the history is empty.
  virtual double GetFpsPercentile(double percent) = 0;
  // Forgets everything; the next frame only starts the clock.
  virtual void Reset() = 0;
  // New window size; empties the window and clears lowest and highest.
  virtual void SetWindowSize(uint64_t size) = 0;

protected:
  // Destroyed only through the shared pointer that Create returns.
  ~IStatisticsFps() = default;
};

} // namespace base
