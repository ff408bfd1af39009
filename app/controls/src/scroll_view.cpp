#include "controls/scroll_view.h"

#include <cerrno>
#include <cwchar>

#include "ui/timer_manager.h"

namespace ui {

ScrollView::ScrollView() : timer_flag_(std::make_shared<nbase::WeakCallbackFlag>()) {}

void ScrollView::DoInit() {
  TabBox::DoInit();
  if (IsVisible() && GetCount() > 0) StartTimer();
}

// Shown means shown on the screen: its own flag and its parents'. A scroller shown while its page
// is hidden, or whose page comes back while it is hidden itself, keeps its timer stopped, so no
// page turns (nor repaints) while nobody sees it.
void ScrollView::SetVisible(bool visible) {
  TabBox::SetVisible(visible);
  FollowVisibility();
}

void ScrollView::SetInternVisible(bool visible) {
  TabBox::SetInternVisible(visible);
  FollowVisibility();
}

void ScrollView::FollowVisibility() {
  if (IsVisible() && GetCount() > 0) StartTimer();
  else StopTimer();
}

void ScrollView::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name != L"scrollelapse") {
    TabBox::SetAttribute(name, value);
    return;
  }
  // Only a positive whole number of milliseconds is taken: anything else would make a timer that
  // fires without pause.
  errno = 0;
  wchar_t* end = nullptr;
  long v = std::wcstol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != L'\0' || errno == ERANGE || v <= 0 || v > 24L * 3600 * 1000) return;
  interval_ms_ = static_cast<int>(v);
}

void ScrollView::StartTimer() {
  if (started_) return;
  started_ = true;
  TimerManager::GetInstance()->AddCancelableTimer(timer_flag_->GetWeakFlag(), [this] { ShowNextPage(); },
                                                  static_cast<uint32_t>(interval_ms_), TimerManager::REPEAT_FOREVER);
}

void ScrollView::StopTimer() {
  timer_flag_->Cancel();
  started_ = false;
}

void ScrollView::ShowNextPage() {
  if (GetCount() == 0) return;
  int next = GetCurSel() + 1;
  if (next >= GetCount()) next = 0;
  SelectItem(next);
}

}  // namespace ui
