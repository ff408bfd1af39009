// The small reminder of a renewal offer the user has not taken up: a picture, the time left as
// hours, minutes and seconds, and a button that asks the main window to open the group renewal
// again. It counts down once a second and hides itself when the time is over. The main window
// keeps one for its life. UI thread.
#pragma once

#include <cstdint>

#include "controls/window_ex.h"
#include "nbase/weak_callback.h"
#include "shop/shop_rules.h"
#include "ui/button.h"
#include "ui/label.h"

namespace shop {

class CountDownForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"CountDownForm";

  // WM_MAINFORM_SHOW_COUNTDOWN: the first time makes the window owned by the main window, shows
  // it and places it beside the main window's middle (countdown_rect), neither activating it nor
  // changing the z-order; later shows the one there is. Then the seconds, and Start.
  static CountDownForm* ShowFor(HWND mainWindow, int seconds);
  // The main window's open countdown window, or null.
  static CountDownForm* Find(HWND mainWindow);

  explicit CountDownForm(HWND owner) : owner_(owner) {}
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"countdown_form.xml"; }
  void InitWindow() override;
  // Esc leaves the window open.
  void OnEsc(BOOL& handled) override { handled = TRUE; }

  // A running countdown goes on from these seconds at its next tick.
  void setRemainSeconds(int seconds);
  // Starts the count unless it runs already.
  void Start();
  // One second's step (the tick's UI-thread half).
  void step();

  int remainSeconds() const { return countdown_.remaining(); }
  // Steps run since the window was made (tests and benches count the ticks).
  uint64_t stepCount() const { return steps_; }
  bool running() const { return running_; }
  std::wstring shownText() const { return remain_ ? remain_->GetText() : std::wstring(); }

 private:
  HWND owner_ = nullptr;
  ui::Label* remain_ = nullptr;
  ui::Button* fun_ = nullptr;
  nbase::WeakCallbackFlag tickFlag_;
  Countdown countdown_;
  uint64_t steps_ = 0;
  bool running_ = false;
};

}  // namespace shop
