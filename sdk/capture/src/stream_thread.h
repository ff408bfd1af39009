#pragma once
// The reading thread shared by every kind of device stream. The device's own work is a job that the
// thread keeps alive while it runs, so a stream stopped or destroyed from inside one of its own
// deliveries (a receiver stopping its capture) lets the thread finish on its own instead of joining
// itself.

#include "device_source.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace capture::detail {

class StreamJob {
public:
  virtual ~StreamJob() = default;
  // See IDeviceStream::SetFormat; never called while the thread runs.
  virtual int SetFormat(int capsIndex, int samplesPerBuffer) = 0;
  // Starts the device before the thread starts; 0 or -1.
  virtual int StartDevice() = 0;
  // Stops the device; called by the thread as it ends.
  virtual void StopDevice() = 0;
  // One turn of the thread: waits a short while (at most about 50 ms) for the next buffer and hands
  // it to deliver unless paused. false ends the thread (the device failed).
  virtual bool Step(const DeliverFn& deliver, bool paused, const std::atomic<bool>& stop) = 0;
};

class ThreadedStream : public IDeviceStream {
public:
  explicit ThreadedStream(std::shared_ptr<StreamJob> job);
  ~ThreadedStream() override;

  int SetFormat(int capsIndex, int samplesPerBuffer) override;
  void SetDeliver(DeliverFn deliver) override;
  int Run() override;
  int Pause() override;
  int Stop() override;

private:
  struct Control {
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> finished{false};
  };
  int Start(bool paused); // caller holds mutex_

  std::shared_ptr<StreamJob> job_;
  std::mutex mutex_;
  DeliverFn deliver_;                // guarded by mutex_
  std::shared_ptr<Control> control_; // guarded by mutex_; of the newest thread
  std::thread thread_;               // guarded by mutex_
};

// Sleeps until due, in short steps so that a stop is seen; false when stopped first.
bool SleepUntil(std::chrono::steady_clock::time_point due, const std::atomic<bool>& stop);

} // namespace capture::detail
