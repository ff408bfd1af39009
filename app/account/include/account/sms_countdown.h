// The resend countdown of a get-code button: the button is disabled and reads "重新发送(60s)" at
// once, then the seconds left once a second (the beat comes from the timer thread, the text is set
// on the UI thread), and is enabled again reading "发送验证码" after 60 seconds. One countdown may
// serve several buttons, one at a time: starting it on a button ends the count on the other. UI thread;
// a member of its window, so the beat dies with the window.
#pragma once

#include <string>

#include "nbase/weak_callback.h"
#include "ui/button.h"


namespace account {

class SmsCountdown {
 public:
  static constexpr int kSeconds = 60;

  // Starts counting on button and moves the keyboard focus into field (may be null).
  void Start(ui::Button* button, ui::Control* field);
  // Ends a running count; its button becomes idle again when resetButton is set.
  void Cancel(bool resetButton);
  bool Running() const { return button_ != nullptr; }
  int Remaining() const { return countdown_; }
  // One second passed (the timer thread's beat; tests call it directly).
  void Tick();

  static std::wstring CountText(int seconds);

 private:
  int countdown_ = 0;
  ui::Button* button_ = nullptr;  // counting, or null when idle
  nbase::WeakCallbackFlag timerFlag_;
};

}  // namespace account
