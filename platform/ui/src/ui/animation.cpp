/*
 * Moves a number from a start to an end value over time, speeding up, cruising and slowing down,
 * and hands each value to a callback. Start sets a repeating timer whose ticks reach Step with the
 * time that really passed; Step adds it up and asks ValueAt for the position. AnimationManager
 * owns the players, one per kind.
 */
#include "ui/animation.h"

#include <glib.h>

#include <cmath>

#include "ui/timer_manager.h"

namespace ui {
namespace {
struct Profile {
  double d, d1, d3, v;  // distance, speed-up and speed-down lengths, top speed (px/ms)
};
// Constant acceleration `factor` from rest over d1 ends at v = sqrt(2 * factor * d1): from 0 to
// 100 with both ratios 0.5 and factor 0.01, d1 is 50 and v is 1.
Profile ProfileOf(int64_t start, int64_t end, double up, double down, double factor) {
  Profile p;
  p.d = std::fabs(static_cast<double>(end - start));
  up = std::clamp(up, 0.0, 1.0);
  // Speeding down gets at most what speeding up leaves, so the cruising length is never negative.
  down = std::clamp(down, 0.0, 1.0 - up);
  p.d1 = p.d * up;
  p.d3 = p.d * down;
  factor = factor > 0 ? factor : 1.0;
  // Without a speed-up phase the factor is the speed itself.
  p.v = p.d1 > 0 ? std::sqrt(2.0 * factor * p.d1) : factor;
  return p;
}
}  // namespace

double AnimationPlayer::GetTotalMillSeconds() const {
  Profile p = ProfileOf(start_, end_, up_ratio_, down_ratio_, factor_);
  if (p.d == 0) return 0;
  // The mean speed of the outer phases is v / 2, hence the 2: d1 = d3 = 50 at v = 1 take 100 + 0 +
  // 100 ms.
  return 2 * p.d1 / p.v + (p.d - p.d1 - p.d3) / p.v + 2 * p.d3 / p.v;
}

int64_t AnimationPlayer::ValueAt(double ms) const {
  Profile p = ProfileOf(start_, end_, up_ratio_, down_ratio_, factor_);
  double total = GetTotalMillSeconds();
  if (ms <= 0 || total <= 0) return ms <= 0 ? start_ : end_;
  if (ms >= total) return end_;
  double t1 = 2 * p.d1 / p.v, t2 = (p.d - p.d1 - p.d3) / p.v;
  double s;
  if (ms < t1) {
    s = 0.5 * (p.v / t1) * ms * ms;
  } else if (ms < t1 + t2) {
    s = p.d1 + p.v * (ms - t1);
  } else {
    double t = ms - t1 - t2, t3 = 2 * p.d3 / p.v;
    s = p.d - p.d3 + p.v * t - 0.5 * (p.v / t3) * t * t;
  }
  double sign = end_ >= start_ ? 1.0 : -1.0;
  return start_ + static_cast<int64_t>(sign * s);
}

void AnimationPlayer::Start() {
  Stop();
  playing_ = true;
  elapsed_ = 0;
  current_ = start_;
  // step_ may stop or destroy the player, so both are checked before a timer is set.
  auto alive = GetWeakFlag();
  if (step_) step_(current_);
  if (alive.expired() || !playing_) return;
  timer_ = std::make_unique<nbase::WeakCallbackFlag>();
  gint64 last = g_get_monotonic_time();
  auto last_ptr = std::make_shared<gint64>(last);
  TimerManager::GetInstance()->AddCancelableTimer(
      timer_->GetWeakFlag(),
      [this, last_ptr] {
        gint64 now = g_get_monotonic_time();
        double ms = (now - *last_ptr) / 1000.0;
        *last_ptr = now;
        Step(ms);
      },
      kStepMs, TimerManager::REPEAT_FOREVER);
}

void AnimationPlayer::Stop() {
  timer_.reset();  // cancels the timer
  playing_ = false;
}

void AnimationPlayer::Step(double elapsed_ms) {
  if (!playing_) return;
  elapsed_ += elapsed_ms;
  double total = GetTotalMillSeconds();
  auto alive = GetWeakFlag();
  if (elapsed_ >= total) {
    current_ = end_;
    if (step_) step_(current_);
    if (alive.expired() || !playing_) return;
    if (loop_) {
      // A loop runs back the way it came.
      std::swap(start_, end_);
      elapsed_ = 0;
      return;
    }
    // Stopped first, so that complete_ may start the player again or destroy it.
    Stop();
    if (complete_) complete_();
    return;
  }
  current_ = ValueAt(elapsed_);
  if (step_) step_(current_);
}

AnimationPlayer* AnimationManager::SetAnimationPlayer(int kind, std::unique_ptr<AnimationPlayer> player) {
  auto& slot = players_[kind];
  if (slot) slot->Stop();
  slot = std::move(player);
  return slot.get();
}

AnimationPlayer* AnimationManager::GetAnimationPlayer(int kind) const {
  auto it = players_.find(kind);
  return it == players_.end() ? nullptr : it->second.get();
}

void AnimationManager::RemoveAnimationPlayer(int kind) { players_.erase(kind); }

}  // namespace ui
