#pragma once
// The receivers of one initialised capture object and the delivery of each captured buffer to
// them. Made by Init, dropped by UnInit.

#include "capture/capture_interface.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace capture::detail {

class CSampleSink {
public:
  // owner: the capture object handed to receivers; the sink keeps it alive until Detach.
  CSampleSink(int captureType, std::shared_ptr<ICacpInterface> owner);

  // Registers a receiver once (the same object again is ignored); null is ignored.
  void Add(std::shared_ptr<ICaptureNotify> receiver);
  // Removes every registration of the receiver. No call to it begins after this returns.
  void Remove(const std::shared_ptr<ICaptureNotify>& receiver);
  // Forgets the receivers and the capture object.
  void Detach();

  // One captured buffer, on the delivery thread: through the H.264 gate, then to every receiver in
  // registration order, with no lock held during the calls.
  void OnBuffer(const uint8_t* data, int length);

  // True when the buffer begins with an H.264 sequence parameter set.
  static bool BeginsWithSps(const uint8_t* data, int length);

private:
  struct Registration {
    std::shared_ptr<ICaptureNotify> receiver;
    bool active = true; // guarded by mutex_
  };

  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_; // guarded by mutex_
  std::shared_ptr<ICacpInterface> owner_;                    // guarded by mutex_
  const int captureType_;
  bool spsGate_ = true; // delivery thread only
  bool spsSeen_ = false;
};

} // namespace capture::detail
