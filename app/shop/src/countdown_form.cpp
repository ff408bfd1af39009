/*
 * Counts down the seconds handed to ShowFor in a small window owned by the main window. ShowFor
 * sets the deadline before Start, which shows the remaining time and begins the ticks. Each step
 * updates the label until nothing is left, then stops the ticks and hides the window, which the
 * next ShowFor can use again.
 */
#include "shop/countdown_form.h"

#include "core/window_messages.h"
#include "nim_comp/windows_manager.h"
#include "shop/shop_ticks.h"

namespace shop {

namespace {
constexpr DWORD kFormStyle = 0xCE0000;  // caption, system menu, sizing frame, minimise box
}

CountDownForm* CountDownForm::Find(HWND mainWindow) {
  return dynamic_cast<CountDownForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName));
}

CountDownForm* CountDownForm::ShowFor(HWND mainWindow, int seconds) {
  CountDownForm* form = Find(mainWindow);
  if (!form) {
    form = new CountDownForm(mainWindow);
    if (!form->Create(mainWindow, L"续费倒计时", kFormStyle, 0)) {
      delete form;
      return nullptr;
    }
    form->ShowWindow(true, false);
    RECT r{};
    ::GetWindowRect(mainWindow, &r);
    form->SetPos(countdown_rect(ui::UiRect(r.left, r.top, r.right, r.bottom)), false, SWP_NOACTIVATE | SWP_NOZORDER);
  } else {
    form->ShowWindow(true, false);
  }
  form->setRemainSeconds(seconds);
  form->Start();
  return form;
}

void CountDownForm::InitWindow() {
  remain_ = dynamic_cast<ui::Label*>(FindControl(L"label_remain_time"));
  fun_ = dynamic_cast<ui::Button*>(FindControl(L"btn_fun"));
  if (fun_)
    fun_->AttachClick([this](ui::EventArgs*) {
      // The window stays open and keeps counting.
      ::SendMessage(owner_, WM_MAINFORM_SHOW_GROUP_RENEW, 0, 0);
      return true;
    });
}

void CountDownForm::setRemainSeconds(int seconds) { countdown_.set(seconds, shop_now()); }

void CountDownForm::Start() {
  // While the ticks run, a new deadline needs no restart: the next step reads it.
  if (running_) return;
  running_ = true;
  if (remain_) remain_->SetText(clock_text(countdown_.remaining()));
  start_second_ticks(tickFlag_, [this] { step(); });
}

void CountDownForm::step() {
  ++steps_;
  // With 10 seconds set, a step 3.2 seconds later gives 7, the nearest to 6.8.
  const int left = countdown_.step(shop_now());
  if (left > 0) {
    if (remain_) remain_->SetText(clock_text(left));
    return;
  }
  countdown_.set(0, shop_now());
  tickFlag_.Cancel();
  ShowWindow(false, false);
  // If this stayed true, the next Start would return at once and the reopened window would stand
  // still.
  running_ = false;
}

}  // namespace shop
