// One mirrored input step (a touch or a key) with its delay after the step before it: what the
// master phone window hands the delayed-sync scheduler for each follower.
#pragma once

#include <cstdint>

struct SyncEvent {
  int32_t type = 0;         // 1 touch, 2 key; other values are not played
  uint32_t delay = 0;       // ms after the previous event of the batch (0 for the first)
  int32_t touchAction = 0;  // 0 down, 1 up, 2 move
  int32_t pointCount = 0;   // 1 or 2
  int32_t x[2] = {0, 0};    // phone coordinates, rotated pair
  int32_t y[2] = {0, 0};
  int32_t plainX[2] = {0, 0};  // phone coordinates, plain pair
  int32_t plainY[2] = {0, 0};
  float pressure[2] = {0.0f, 0.0f};
  int32_t keyAction = 0;  // 1 down, 2 up, 3 press and release
  int32_t keyCode = 0;    // phone key code
  int32_t key = 0;        // Windows virtual key
};

// Batches are copied as they stand between threads and recorded in plans: the layout is fixed.
static_assert(sizeof(SyncEvent) == 68, "SyncEvent is 68 bytes");

namespace sync_event {
inline constexpr int32_t kTouch = 1;
inline constexpr int32_t kKey = 2;
// Whether the scheduler may play the event: a touch with 1 or 2 points and an action of 0 to 2, or
// a key with an action of 1 to 3.
inline bool IsPlayable(const SyncEvent& e) {
  if (e.type == kTouch) return e.pointCount >= 1 && e.pointCount <= 2 && e.touchAction >= 0 && e.touchAction <= 2;
  if (e.type == kKey) return e.keyAction >= 1 && e.keyAction <= 3;
  return false;
}
}  // namespace sync_event
