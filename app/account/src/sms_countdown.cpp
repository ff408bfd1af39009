#include "account/sms_countdown.h"

#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "ui/button.h"

namespace account {

std::wstring SmsCountdown::CountText(int seconds) { return L"重新发送(" + std::to_wstring(seconds) + L"s)"; }

void SmsCountdown::Start(ui::Button* button, ui::Control* field) {
  Cancel(true);
  countdown_ = kSeconds;
  button_ = button;
  if (field) field->SetFocus();
  button->SetEnabled(false);
  button->SetText(CountText(countdown_));
  // The beat and the tick it posts are both bound to the flag: a cancelled count (or a closed
  // window, whose member this is) gets no further tick.
  auto tick = timerFlag_.ToWeakCallback([this] { Tick(); });
  nbase::ThreadManager::PostRepeatedTask(
      THREAD_TIMER, timerFlag_.ToWeakCallback([tick] { nbase::ThreadManager::PostTask(THREAD_UI, tick); }),
      nbase::TimeDelta::FromSeconds(1));
}

void SmsCountdown::Cancel(bool resetButton) {
  timerFlag_.Cancel();
  if (button_ && resetButton) {
    button_->SetEnabled(true);
    button_->SetText(L"发送验证码");
  }
  button_ = nullptr;
  countdown_ = 0;
}

void SmsCountdown::Tick() {
  if (!button_) return;
  if (--countdown_ < 1) {
    Cancel(true);
    return;
  }
  button_->SetText(CountText(countdown_));
}

}  // namespace account
