#include "sample_sink.h"

#include <algorithm>

namespace capture::detail {

CSampleSink::CSampleSink(int captureType, std::shared_ptr<ICacpInterface> owner)
    : owner_(std::move(owner)), captureType_(captureType) {}

void CSampleSink::Add(std::shared_ptr<ICaptureNotify> receiver) {
  if (!receiver) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : registrations_)
    if (r->receiver == receiver) return;
  auto registration = std::make_shared<Registration>();
  registration->receiver = std::move(receiver);
  registrations_.push_back(std::move(registration));
}

void CSampleSink::Remove(const std::shared_ptr<ICaptureNotify>& receiver) {
  if (!receiver) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A delivery in progress holds a copy of the list: the flag tells it the receiver is gone.
  for (const auto& r : registrations_)
    if (r->receiver == receiver) r->active = false;
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [&](const auto& r) { return r->receiver == receiver; }),
                       registrations_.end());
}

void CSampleSink::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : registrations_) r->active = false;
  registrations_.clear();
  owner_.reset();
}

bool CSampleSink::BeginsWithSps(const uint8_t* data, int length) {
  if (length >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return (data[4] & 0x1F) == 7;
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) return (data[3] & 0x1F) == 7;
  return false;
}

void CSampleSink::OnBuffer(const uint8_t* data, int length) {
  // An H.264 stream is passed on from its first sequence parameter set: a decoder cannot start
  // from the slices before it.
  if (captureType_ == CAPTURE_TYPE_H264 && spsGate_ && !spsSeen_) {
    if (!BeginsWithSps(data, length)) return;
    spsSeen_ = true;
  }

  std::vector<std::shared_ptr<Registration>> registrations;
  std::shared_ptr<ICacpInterface> owner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registrations = registrations_;
    owner = owner_;
  }
  if (!owner) return;
  for (const auto& r : registrations) {
    {
      // The call begins here: a Remove that has returned before this point is seen.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!r->active) continue;
    }
    r->receiver->OnCaptureData(owner, reinterpret_cast<const char*>(data), length);
  }
}

} // namespace capture::detail
