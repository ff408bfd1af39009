// The phone window's sizes on the screen: the rules of pad_sizes applied to the kit window.
#include <algorithm>

#include "core/config_manager.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_sizes.h"

namespace {

// Works on a fresh copy of all settings and writes the whole copy back, so fields the callback
// leaves alone keep the values just read.
void StoreSettings(const std::function<void(UserSettings&)>& change) {
  UserSettings s = user_settings();
  change(s);
  set_user_settings(s);
}

}  // namespace

// A hidden bar counts 0, so the result changes as soon as a bar is shown or hidden; size
// calculations must come after that change.
int PadForm::GetToolBarHeight() const {
  int b = 0;
  if (boxKeypos_ && boxKeypos_->IsVisible()) b += boxKeypos_->GetFixedHeight();
  if (boxRecord_ && boxRecord_->IsVisible()) b += boxRecord_->GetFixedHeight();
  return b;
}

int PadForm::GetCollapsedToolWidth() const { return boxTool_ && !boxTool_->IsVisible() ? 40 : 0; }

// Call this after the tool box or a bar changes visibility and before the window is resized for
// it, as FoldToolBox does. A missing tool box counts as shown.
void PadForm::UpdateMinSize() {
  const bool toolBox = !boxTool_ || boxTool_->IsVisible();
  const pad_sizes::Size m = pad_sizes::MinSize(orientation_, toolBox, GetToolBarHeight());
  SetMinInfo(m.cx, m.cy);
}

// The forced flag runs the whole layout again for an unchanged orientation, which OnWindowRestored
// relies on. An orientation of 1 is portrait.
void PadForm::SetOrientation(int orientation, bool forced) {
  if (!forced && orientation == orientation_) return;
  // Stored before the videoView_ check, so the choice is remembered even when there is no view to
  // lay out.
  StoreSettings([&](UserSettings& s) { s.setting_screen = orientation == 1; });
  orientation_ = orientation;
  if (!videoView_) return;
  videoView_->SetRotation(orientation);
  // Reads orientation_, so it must follow the assignment above.
  RefreshRightTools();
  const UserSettings s = user_settings();
  const bool toolBox = !boxTool_ || boxTool_->IsVisible();
  const int bars = GetToolBarHeight();
  const int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
  // A maximised window keeps its own size. Only the minimum and the fixed size of the video area
  // follow the new orientation.
  if (::IsZoomed(GetHWND())) {
    const pad_sizes::Size video = pad_sizes::MaximizedVideo(orientation, screenW, screenH, taskbarHeight_, bars);
    const pad_sizes::Size m = pad_sizes::MinSize(orientation, toolBox, bars);
    SetMinInfo(m.cx, m.cy);
    videoView_->SetFixedWidth(video.cx);
    videoView_->SetFixedHeight(video.cy);
  } else {
    const pad_sizes::Restored r = pad_sizes::RestoredSizes(orientation, toolBox, bars, s.setting_scale, screenW, screenH,
                                                           taskbarHeight_, s.window_width, s.window_height);
    // The limits go in before Resize, so the new size is not held to those of the previous
    // orientation.
    SetMinInfo(r.minSize.cx, r.minSize.cy);
    if (r.hasMax) SetMaxInfo(r.maxSize.cx, r.maxSize.cy);
    Resize(r.size.cx, r.size.cy);
  }
  if (s.setting_center) CenterWindow();
}

void PadForm::OnWindowMaximized() {
  nim_comp::WindowEx::OnWindowMaximized();
  // The restored state's maximum must not limit a maximised window; SetOrientation sets one again
  // on restore when the sizes call for it.
  SetMaxInfo(0, 0);
  FitMaximizedVideo();
}

void PadForm::FitMaximizedVideo() {
  if (!videoView_) return;
  const pad_sizes::Size video = pad_sizes::MaximizedVideo(orientation_, ::GetSystemMetrics(SM_CXSCREEN),
                                                          ::GetSystemMetrics(SM_CYSCREEN), taskbarHeight_,
                                                          GetToolBarHeight());
  videoView_->SetFixedWidth(video.cx);
  videoView_->SetFixedHeight(video.cy);
}

void PadForm::OnWindowRestored() {
  nim_comp::WindowEx::OnWindowRestored();
  if (videoView_) {
    // Undoes the pixel sizes set by FitMaximizedVideo; with them the view would keep its maximised
    // size inside the smaller window.
    videoView_->SetFixedWidth(ui::DUI_LENGTH_STRETCH);
    videoView_->SetFixedHeight(ui::DUI_LENGTH_STRETCH);
  }
  // The restored window takes the remembered size again (and its maximum size).
  SetOrientation(orientation_, true);
}

LRESULT PadForm::OnCaptionDoubleClick(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Marks the message as dealt with, since the maximise or restore is sent from here.
  handled = TRUE;
  if (::IsZoomed(GetHWND())) {
    ::SendMessage(GetHWND(), WM_SYSCOMMAND, SC_RESTORE, 0);
  } else {
    // OnWindowMaximized clears the maximum too, but only after the change, so it is lifted here
    // beforehand.
    SetMaxInfo(0, 0);
    ::SendMessage(GetHWND(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  }
  return 0;
}

void PadForm::FoldToolBox(bool fold) {
  if (!boxTool_) return;
  // The amount the window loses or gains: with a 40 wide box, a 300 wide window folds to 260.
  const int w = boxTool_->GetPos().GetWidth();
  boxTool_->SetVisible(!fold);
  // Comes before the resize, as the minimum for the shown box would still apply while the window
  // shrinks.
  UpdateMinSize();
  // A maximised window keeps the work area: the video area takes the box's room or gives it back.
  if (::IsZoomed(GetHWND())) return;
  RECT r{0, 0, 0, 0};
  if (!::GetWindowRect(GetHWND(), &r)) return;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (fold) {
    ::SetWindowPos(GetHWND(), nullptr, 0, 0, width - w, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    // A window already as wide as the primary screen is not widened; the box then takes its room
    // from inside the window.
    if (width >= ::GetSystemMetrics(SM_CXSCREEN)) return;
    ::SetWindowPos(GetHWND(), nullptr, 0, 0, width + w, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void PadForm::PlaceWindow() {
  // Places the window once. While setting_position is off placed_ stays false, so a later call can
  // still do it.
  if (placed_ || !user_settings().setting_position) return;
  placed_ = true;
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(GetHWND(), &r);
  const bool portrait = orientation_ == 1;
  // Raises a too small window to a floor: a portrait one of 200 by 300 is placed as 238 by 392.
  const int width = std::max<int>(r.right - r.left, portrait ? 238 : 392);
  const int height = std::max<int>(r.bottom - r.top, portrait ? 392 : 238);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // The host window's monitor decides while the host is alive, else the one nearest to this
  // window.
  HMONITOR monitor = ::MonitorFromWindow(HostAlive() ? host_->GetHostHwnd() : GetHWND(), MONITOR_DEFAULTTONEAREST);
  if (!monitor || !::GetMonitorInfo(monitor, &info)) return;
  UserSettings s = user_settings();
  int x = s.pad_x, y = s.pad_y;
  bool changed = pad_sizes::KeepInside(&x, info.rcWork.left, info.rcWork.right);
  // The |= runs KeepInside for y even when x has already been changed; a short-circuiting || would
  // skip it.
  changed |= pad_sizes::KeepInside(&y, info.rcWork.top, info.rcWork.bottom);
  if (changed) {
    s.pad_x = x;
    s.pad_y = y;
    set_user_settings(s);
  }
  SetPos(ui::UiRect(x, y, x + width, y + height), false, 0, HWND_TOP);
}

void PadForm::SaveWindowPosition() {
  // A maximised window covers the work area: its corner is no place of the user's.
  if (::IsZoomed(GetHWND())) return;
  RECT r{0, 0, 0, 0};
  if (!::GetWindowRect(GetHWND(), &r)) return;
  // A corner with a negative coordinate is not stored, and the last saved place stays.
  if (r.left < 0 || r.top < 0) return;
  StoreSettings([&](UserSettings& s) {
    s.pad_x = r.left;
    s.pad_y = r.top;
  });
}

void PadForm::PlaceBatchStartWindow(HWND phone) {
  if (!HostAlive()) return;
  HWND batch = host_->GetBatchStartWindow();
  if (!batch || !::IsWindow(batch)) return;
  RECT r{0, 0, 0, 0};
  if (!::GetWindowRect(phone, &r)) return;
  const POINT pt = pad_sizes::BatchStartPlace(r, ::IsZoomed(phone), boxTool_ && !boxTool_->IsVisible(), shadowCorner_);
  ::SetWindowPos(batch, nullptr, pt.x, pt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void PadForm::OnSizing(WPARAM edge, RECT* rc) {
  if (!rc) return;
  RECT now{0, 0, 0, 0};
  ::GetWindowRect(GetHWND(), &now);
  // An unchanged rectangle is left alone, so nothing is recalculated or stored for it.
  if (now.left == rc->left && now.top == rc->top && now.right == rc->right && now.bottom == rc->bottom) return;
  const UserSettings s = user_settings();
  pad_sizes::SizingIn in;
  in.edge = static_cast<int>(edge);
  in.orientation = orientation_;
  in.toolBoxHidden = boxTool_ && !boxTool_->IsVisible();
  in.bars = GetToolBarHeight();
  in.shadow = shadowCorner_;
  in.scale = s.setting_scale;
  pad_sizes::Size remembered;
  // Adjusts rc in place and fills the size to remember, which SetOrientation later hands to
  // RestoredSizes.
  pad_sizes::Sizing(in, rc, &remembered);
  if (s.last_window_size)
    StoreSettings([&](UserSettings& u) {
      u.window_width = remembered.cx;
      u.window_height = remembered.cy;
    });
}
