#pragma once
// Animations: a player moves a value from a start to an end over time on the UI thread's timer,
// calling back at each step. Its speed profile: it speeds up with a constant acceleration
// ("speed-up factor", pixels per ms²) over the first "speed-up ratio" of the distance, keeps that
// speed, and slows down evenly over the last "speed-down ratio" of it; with both ratios 0 it runs at
// the factor's speed (pixels per ms) throughout. A looping player swaps start and end at each end
// and plays back, until stopped. A control keeps at most one player per kind.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "nbase/weak_callback.h"
#include "ui/ui_export.h"

namespace ui {

enum AnimationType { kAnimationNone = 0, kAnimationAlpha = 1, kAnimationLoopRoll = 9 };

class UI_EXPORT AnimationPlayer : public nbase::SupportWeakCallback {
 public:
  using StepCallback = std::function<void(int64_t value)>;
  static constexpr int kStepMs = 16;

  void SetStartValue(int64_t v) { start_ = v; }
  void SetEndValue(int64_t v) { end_ = v; }
  void SetSpeedUpRatio(double r) { up_ratio_ = r; }
  void SetSpeedUpfactorA(double a) { factor_ = a; }
  void SetSpeedDownRatio(double r) { down_ratio_ = r; }
  void SetLoop(bool loop) { loop_ = loop; }
  void SetCallback(StepCallback cb) { step_ = std::move(cb); }
  void SetCompleteCallback(std::function<void()> cb) { complete_ = std::move(cb); }

  // The time one pass from start to end takes, in milliseconds.
  double GetTotalMillSeconds() const;
  // The value `ms` milliseconds into a pass.
  int64_t ValueAt(double ms) const;
  int64_t GetCurrentValue() const { return current_; }
  bool IsPlaying() const { return playing_; }

  // UI thread. Starts a pass from the start value (the callback gets it at once).
  void Start();
  void Stop();
  // One timer step; exposed so a test can drive time.
  void Step(double elapsed_ms);

 private:
  int64_t start_ = 0, end_ = 0, current_ = 0;
  double up_ratio_ = 0, down_ratio_ = 0, factor_ = 1;
  double elapsed_ = 0;
  bool loop_ = false, playing_ = false;
  StepCallback step_;
  std::function<void()> complete_;
  std::unique_ptr<nbase::WeakCallbackFlag> timer_;
};

class UI_EXPORT AnimationManager {
 public:
  // Replaces (and stops) the player of the same kind.
  AnimationPlayer* SetAnimationPlayer(int kind, std::unique_ptr<AnimationPlayer> player);
  AnimationPlayer* GetAnimationPlayer(int kind) const;
  void RemoveAnimationPlayer(int kind);
  void Clear() { players_.clear(); }

 private:
  std::map<int, std::unique_ptr<AnimationPlayer>> players_;
};

}  // namespace ui
