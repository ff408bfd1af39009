#pragma once
// A page container that shows its pages one after another on a timer ("scrollelapse", in
// milliseconds, 10000 by default): after the last page the first. The timer runs while the control
// is shown with at least one page and stops while it is hidden, by itself or through a parent.

#include <memory>

#include "nbase/weak_callback.h"
#include "ui/tab_box.h"

namespace ui {

class ScrollView : public TabBox {
 public:
  ScrollView();
  std::wstring GetType() const override { return L"ScrollView"; }

  void DoInit() override;
  void SetVisible(bool visible) override;
  void SetInternVisible(bool visible) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  virtual void ShowNextPage();

  void StartTimer();
  void StopTimer();
  bool IsTimerStarted() const { return started_; }
  int GetInterval() const { return interval_ms_; }

 private:
  void FollowVisibility();

  int interval_ms_ = 10000;
  bool started_ = false;
  std::shared_ptr<nbase::WeakCallbackFlag> timer_flag_;
};

}  // namespace ui
