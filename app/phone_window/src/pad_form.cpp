// The phone window's life cycle, its layout binding and its window messages.
#include "phone_window/pad_form.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <cstdlib>
#include <ctime>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/key_mapping.h"
#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_form_parts.h"
#include "phone_window/pad_input.h"
#include "phone_window/pad_key_mapping.h"
#include "phone_window/pad_log.h"
#include "phone_window/pad_quality.h"
#include "phone_window/pad_recorder.h"
#include "phone_window/pad_screenshot.h"

PadForm::PadForm(IPadFormHost* host, std::shared_ptr<PadInfo> pad, int orientation, HWND recordOwner)
    : host_(host), pad_(std::move(pad)), recordOwner_(recordOwner) {
  if (host_) hostLife_ = host_->Lifetime();
  orientation_ = orientation;
  auto lock = DataManager::GetInstance().lock();
  code_ = pad_->instanceCode;
  instanceId_ = pad_->instanceId;
  platformType_ = pad_->supplierType;
  isAuthorized_ = pad_->isAuthorized;
  overSold_ = pad_->overSoldDevice;
  windowId_ = utf8_to_wide(code_);
  event_ = std::make_shared<WindowEvent>();
  pad_->windowEvent = event_;
}

PadForm::~PadForm() {
  // The fields are this window's only while no later window of the phone took them over.
  auto lock = DataManager::GetInstance().lock();
  if (pad_->windowHandle == hwndAtInit_) pad_->windowHandle = nullptr;
  if (pad_->windowEvent == event_) pad_->windowEvent.reset();
}

std::wstring PadForm::GetDeviceName() const {
  auto lock = DataManager::GetInstance().lock();
  return utf8_to_wide(pad_->instanceName);
}

int PadForm::GetDeviceNumber() const { return static_cast<int>(std::strtol(instanceId_.c_str(), nullptr, 10)); }

namespace {

// The phone's preview tile is on the grid's page now (tiles of other pages are hidden).
bool TileShown(IPadTile* tile) {
  auto* control = dynamic_cast<ui::Control*>(tile);
  return control && control->IsVisible();
}

}  // namespace

bool PadForm::HostAlive() const { return GetHost() && ::IsWindow(host_->GetHostHwnd()); }

LRESULT PadForm::SendToHost(UINT msg, WPARAM wparam, LPARAM lparam) const {
  if (!HostAlive()) return 0;
  return ::SendMessage(host_->GetHostHwnd(), msg, wparam, lparam);
}

int PadForm::GetHostSettingInt(const std::string& key, int def) const {
  if (!HostAlive()) return def;
  return static_cast<int>(
      ::SendMessage(host_->GetHostHwnd(), WM_MAINFORM_GET_SETTING_INT, reinterpret_cast<WPARAM>(key.c_str()), def));
}

void PadForm::SetHostSettingInt(const std::string& key, int value) const {
  SendToHost(WM_MAINFORM_SET_SETTING_INT, reinterpret_cast<WPARAM>(key.c_str()), value);
}

// ---- layout ----

void PadForm::InitWindow() {
  weak_ = GetWeakFlag();
  hwndAtInit_ = GetHWND();
  parts_ = std::make_unique<PadFormParts>(*this);
  recorder_ = std::make_unique<PadRecorder>(*parts_);
  input_ = std::make_unique<PadInput>(*parts_, recorder_.get());
  quality_ = std::make_unique<PadQuality>(*parts_, recorder_.get());
  screenshot_ = std::make_shared<PadScreenshot>(pad_, PadScreenshot::DefaultServices());
  keyMapping_ = std::make_unique<PadKeyMapping>(*parts_);

  // 1-2: the phone's session object and this window in the phone's record.
  session_ = DataManager::GetInstance().findSession(code_);
  {
    auto lock = DataManager::GetInstance().lock();
    pad_->windowHandle = GetHWND();
  }
  // 3: no shadow here; the task bar is the screen below the work area.
  shadowCorner_ = RECT{0, 0, 0, 0};
  RECT work{0, 0, 0, 0};
  if (::SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0))
    taskbarHeight_ = std::max(0, ::GetSystemMetrics(SM_CYSCREEN) - static_cast<int>(work.bottom));
  // 5: the window's icon.
  SetIcon(L"pad/pad_icon.png");
  // 6-7: the title bar.
  labelName_ = Find<ui::Label>(L"label_device_name");
  labelId_ = Find<ui::Label>(L"label_device_id");
  btnQuality_ = Find<ui::Button>(L"btn_quality");
  optMaster_ = Find<ui::CheckBox>(L"opt_set_master");
  SetDeviceTitle(GetDeviceName(), GetDeviceNumber());
  if (!session_) {
    // The main window makes a session object for every listed phone before it opens a window;
    // without one there is nothing to show or control.
    pad_log::Line("phone window %s: no session object, closing", code_.c_str());
    Close(1);
    return;
  }
  // 8: key mapping takes the keys away from the input method.
  const KeyMappingLayout& keys = key_mapping_layout();
  if (keys.enabled) EnableIme(false);
  // 9-10: tool lists and bars.
  toolTop_ = Find<ui::ListBox>(L"tool_t_list");
  toolRight_ = Find<ui::ListBox>(L"tool_r_list");
  FillTopTools();
  RefreshRightTools();
  boxTool_ = FindControl(L"box_tool");
  boxKeypos_ = FindControl(L"box_keypos");
  boxRecord_ = FindControl(L"box_record");
  if (boxKeypos_) boxKeypos_->SetVisible(keys.showToolbar);
  // 11-12: the video view.
  videoView_ = Find<ui::DuiVideoViewEx>(L"video_view");
  if (videoView_) {
    videoView_->SetPadControl(session_);
    videoView_->AttachTouch(this);
    videoView_->AttachEvent(ui::kEventMouseRightButtonUp, [this](ui::EventArgs*) {
      if (user_settings().mouse_rbtn_back) SendKeyEvent(3, 158, 27);
      return true;
    });
  }
  // 13-14: the delay box, then the stream in this window (sizes are set there).
  quality_->FindDelayControls();
  quality_->UpdateDelayDisplay(0);
  parts_->StartPadControl();
  // 15.
  BindControls();
}

void PadForm::BindControls() {
  if (auto* c = FindControl(L"btn_copy_id")) c->AttachClick([this](ui::EventArgs*) {
      CopyDeviceNumber();
      return true;
    });
  if (optMaster_) {
    optMaster_->AttachSelect([this](ui::EventArgs*) {
      SetSyncMaster(true);
      return true;
    });
    optMaster_->AttachUnSelect([this](ui::EventArgs*) {
      SetSyncMaster(false);
      return true;
    });
  }
  if (auto* c = FindControl(L"maxbtn")) c->AttachClick([this](ui::EventArgs*) {
      SetMaxInfo(0, 0);
      ::SendMessage(GetHWND(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      return false;
    });
  if (auto* c = FindControl(L"minbtn")) c->AttachClick([this](ui::EventArgs*) {
      ::SendMessage(GetHWND(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return false;
    });
  if (auto* c = FindControl(L"restorebtn")) c->AttachClick([this](ui::EventArgs*) {
      ::SendMessage(GetHWND(), WM_SYSCOMMAND, SC_RESTORE, 0);
      return false;
    });
  if (auto* c = FindControl(L"closebtn")) c->AttachClick([this](ui::EventArgs*) {
      OnWindowClose();
      return false;
    });
  if (auto* c = FindControl(L"btn_control_line")) c->AttachClick([this](ui::EventArgs*) {
      RECT w{0, 0, 0, 0};
      ::GetWindowRect(GetHWND(), &w);
      quality_->ShowLineMenu(GetHWND(), POINT{w.right - shadowCorner_.right - 110, w.top + 54});
      return true;
    });
  if (btnQuality_) {
    btnQuality_->SetText(videoLevelName(GetQualityIndex() + 1));
    btnQuality_->AttachClick([this](ui::EventArgs*) {
      RECT w{0, 0, 0, 0};
      ::GetWindowRect(GetHWND(), &w);
      const ui::UiRect b = btnQuality_->GetPos();
      quality_->ShowQualityMenu(GetHWND(), POINT{w.left + b.left, w.top + b.bottom + 8});
      return true;
    });
  }
  // The three phone keys may be clicked while the window goes away: bound weakly.
  struct SideKey {
    const wchar_t* name;
    int code, vk;
  } sideKeys[] = {{L"btn_back", 158, 27}, {L"btn_home", 172, 36}, {L"btn_menu", 139, 18}};
  for (const auto& k : sideKeys) {
    if (auto* c = FindControl(k.name)) {
      const int code = k.code, vk = k.vk;
      c->AttachClick(ToWeakCallback([this, code, vk](ui::EventArgs*) {
        SendKeyEvent(3, code, vk);
        return true;
      }));
    }
  }
  if (btnTop_ = Find<ui::CheckBox>(L"btn_top"); btnTop_) {
    btnTop_->AttachSelect([this](ui::EventArgs*) {
      ::SetWindowPos(GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return true;
    });
    btnTop_->AttachUnSelect([this](ui::EventArgs*) {
      ::SetWindowPos(GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      ::SetWindowPos(GetHWND(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return true;
    });
  }
  if (auto* c = Find<ui::CheckBox>(L"btn_fold")) {
    c->AttachSelect([this](ui::EventArgs*) {
      FoldToolBox(true);
      return true;
    });
    c->AttachUnSelect([this](ui::EventArgs*) {
      FoldToolBox(false);
      return true;
    });
  }
  auto click = [this](const wchar_t* name, std::function<void()> fn) {
    if (auto* c = FindControl(name)) c->AttachClick([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  click(L"btn_keycross", [this] { keyMapping_->AddCross(); });
  click(L"btn_skillkey", [this] { keyMapping_->AddKey(); });
  click(L"btn_clear", [this] { keyMapping_->Clear(); });
  click(L"btn_save", [this] { keyMapping_->Save(); });
  const KeyMappingLayout& keys = key_mapping_layout();
  if (auto* c = Find<ui::CheckBox>(L"opt_hide")) {
    c->AttachSelect([this](ui::EventArgs*) {
      keyMapping_->OnShowBoxesToggled(true);
      return true;
    });
    c->AttachUnSelect([this](ui::EventArgs*) {
      keyMapping_->OnShowBoxesToggled(false);
      return true;
    });
    c->Selected(keys.showBoxes, true);
  }
  if (auto* c = Find<ui::CheckBox>(L"opt_enable_keypos")) {
    c->Selected(keys.enabled, false);
    c->AttachSelect([this](ui::EventArgs*) {
      keyMapping_->SetEnabled(true);
      return true;
    });
    c->AttachUnSelect([this](ui::EventArgs*) {
      keyMapping_->SetEnabled(false);
      return true;
    });
  }
  click(L"btn_start_record", [this] { recorder_->OnRecordCommand(2); });
  click(L"btn_pause_record", [this] { recorder_->OnRecordCommand(4); });
  click(L"btn_stop_record", [this] { recorder_->OnRecordCommand(1); });
}

void PadForm::SetDeviceTitle(const std::wstring& name, int number) {
  const std::wstring digits = std::to_wstring(number);
  titleText_ = name + digits;
  SetWindowTitle(titleText_);
  if (labelName_) {
    labelName_->SetText(name);
    labelName_->SetToolTipText(name);
  }
  if (labelId_) {
    labelId_->SetText(L"ID:" + digits);
    labelId_->SetToolTipText(L"ID:" + digits);
  }
}

void PadForm::EnableIme(bool on) {
  if (!GetHWND()) return;
  if (on) {
    if (savedIme_) {
      ::ImmAssociateContext(GetHWND(), savedIme_);
      savedIme_ = nullptr;
    }
  } else if (!savedIme_) {
    savedIme_ = ::ImmAssociateContext(GetHWND(), nullptr);
  }
}

void PadForm::ShowExtraBar(HWND owner) {
  recordOwner_ = owner;
  if (!boxRecord_) return;
  // Its stop button stays while it records; the recording then names and stores itself.
  if (!owner && recorder_ && recorder_->state() != pad_record::kIdle) return;
  const int h = boxRecord_->GetFixedHeight();
  if (owner && !boxRecord_->IsVisible()) {
    boxRecord_->SetVisible(true);
    if (btnTop_) btnTop_->Selected(true, true);
    ResizeHeightBy(h);
  } else if (!owner && boxRecord_->IsVisible()) {
    boxRecord_->SetVisible(false);
    ResizeHeightBy(-h);
  }
}

void PadForm::OnRecordingEnded() {
  if (!recordOwner_) ShowExtraBar(nullptr);
}

void PadForm::ResizeHeightBy(int delta) {
  // A maximised window stays on the work area: a taller one would put the bar below the screen.
  if (::IsZoomed(GetHWND())) {
    FitMaximizedVideo();
    return;
  }
  RECT r{0, 0, 0, 0};
  if (!::GetWindowRect(GetHWND(), &r)) return;
  ::SetWindowPos(GetHWND(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top + delta,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- session notices ----

VideoFrameRender* PadForm::videoDisplay() { return videoView_; }

HWND PadForm::windowHandle() { return hwndAtInit_; }

void PadForm::onConnected() {
  // The quality menu sets the level on the UI thread too: the connected level is set there.
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(weak_, [this] {
                                   if (session_) session_->setVideoLevel(GetQualityIndex() + 1);
                                 }));
}

void PadForm::onErrorCb(int code) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(weak_, [this, code] { ShowErrorBox(code); }));
}

void PadForm::onScreenRotation(int rotation) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(weak_, [this, rotation] {
                                   if (user_settings().setting_rotation) SetOrientation((~rotation) & 1, false);
                                 }));
}

void PadForm::SetVideoDelayStatus(int ms) {
  if (quality_) quality_->SetVideoDelayStatus(ms);
}

void PadForm::OnTouchEvent(int action, int count, int* x, int* y, int* plainX, int* plainY, float* pressure) {
  if (input_) input_->OnTouchEvent(action, count, x, y, plainX, plainY, pressure);
}

// ---- forwarding to the concerns ----

void PadForm::SendKeyEvent(int action, int keyCode, int virtualKey) {
  if (input_) input_->SendKeyEvent(action, keyCode, virtualKey);
}
void PadForm::SendInputText(const std::string& text) {
  if (input_) input_->SendInputText(text);
}
void PadForm::SendTextToPhone(const std::string& text) {
  if (input_) input_->SendTextToPhone(text);
}
void PadForm::OnCopyToRemote(const std::vector<std::string>& lines) {
  if (input_) input_->OnCopyToRemote(lines);
}
int PadForm::GetQualityIndex() { return quality_ ? quality_->GetQualityIndex() : 0; }
void PadForm::SetQuality(int level, bool save) {
  if (quality_) quality_->SetQuality(level, save);
}
bool PadForm::KeyPositionEvent(bool down, int virtualKey) {
  return keyMapping_ ? keyMapping_->KeyPositionEvent(down, static_cast<unsigned>(virtualKey)) : true;
}

std::wstring PadForm::videoLevelName(int level) {
  if (level < 1 || level > 5) return std::wstring();
  return videoLevelNames[level - 1];
}

// ---- failure box and closing ----

std::wstring PadForm::ErrorText(int code) {
  switch (code) {
    case 0x30005:
    case 60309009:
      return L"云手机被其他客户端控制，若非本人操作，请及时联系客服";
    case 0x30006:
    case 60309014:
      return L"云手机长时间未操作，现已托管到云端";
    case 0x30012:
    case 60309012:
      return L"云手机已到期，请尽快续费";
    case 0x30026:
    case 60309013:
      return L"云手机被其它客户端控制或连接失败，请稍候再重新连接！";
    default:
      return L"云手机网络发生故障(" + std::to_wstring(code) + L")，请重新连接";
  }
}

void PadForm::ShowErrorBox(int code) {
  std::fprintf(stdout, "phone window %s: failure %d\n", code_.c_str(), code);
  std::fflush(stdout);
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int) {
        // Recorded steps are not dropped with the window: the recording ends as its stop button
        // ends it and goes to the naming dialog, which opens over the window that asked for it.
        if (recorder_ && recorder_->HasSteps()) {
          closingOnFailure_ = true;
          recorder_->OnRecordCommand(pad_record::kStop);
          closingOnFailure_ = false;
        }
        Close(1);
      }),
      ErrorText(code), false, L"提示", false, L"STRING_OK", true, L"", false);
}

HWND PadForm::NamingDialogParent() const {
  if (!closingOnFailure_) return GetHWND();
  return recordOwner_ && ::IsWindow(recordOwner_) ? recordOwner_ : nullptr;
}

bool PadForm::HasPendingDelaySync() {
  if (input_ && input_->HasPendingBatch()) return true;
  const bool pageOnly = user_settings().sync_page_device;
  std::vector<std::shared_ptr<PadControl>> ticked;
  {
    // Only copies under the store's lock: the session objects take their own locks, which come
    // before the store's (app/core's README).
    DataManager& store = DataManager::GetInstance();
    auto lock = store.lock();
    auto& sessions = store.sessionMap(lock);
    auto& pads = store.padMap(lock);
    for (const std::string& code : store.padCodeList(lock)) {
      if (code == code_) continue;
      auto s = sessions.find(code);
      if (s == sessions.end() || !s->second) continue;
      auto p = pads.find(code);
      if (p != pads.end() && p->second && p->second->listTicked) ticked.push_back(s->second);
    }
  }
  for (const auto& s : ticked) {
    if (pageOnly && !TileShown(s->getItem())) continue;
    if (s->hasDelaySync()) return true;
  }
  return false;
}

void PadForm::OnWindowClose() {
  const bool pending = HasPendingDelaySync();
  const bool steps = recorder_ && recorder_->HasSteps();
  if (!pending && !steps) {
    Close(1);
    return;
  }
  std::wstring text;
  if (pending && steps) text = L"有延时同步任务未完成，且录制的操作尚未保存，确定关闭？";
  else if (pending) text = L"有延时同步任务未完成，确定关闭？";
  else text = L"录制的操作尚未保存，关闭后将丢失，确定关闭？";
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int ret) {
        if (ret == nim_comp::MB_YES) Close(1);
      }),
      text, false, L"系统提示", false, L"确定", false, L"取消", false);
}

void PadForm::OnEsc(BOOL& handled) {
  // Esc in a hot-key box brings back the box's key: it is no close of the window.
  ui::Control* focus = GetFocus();
  if (focus && focus->GetType() == L"HotKey") {
    handled = TRUE;
    return;
  }
  // The recorded steps would go with the window without a word: asked as the close button asks.
  if (recorder_ && recorder_->HasSteps()) {
    handled = TRUE;
    OnWindowClose();
    return;
  }
  handled = FALSE;
}

LRESULT PadForm::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (HostAlive())
    if (HWND batch = host_->GetBatchStartWindow()) ::PostMessage(batch, WM_CLOSE, 0, 0);
  SaveWindowPosition();
  return nim_comp::WindowEx::OnClose(msg, wparam, lparam, handled);
}

LRESULT PadForm::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // The kit frees the controls right after WM_DESTROY: the session stops drawing into the video
  // view here, while the view still exists.
  if (savedIme_) EnableIme(true);
  ReleaseSession();
  videoView_ = nullptr;
  return nim_comp::WindowEx::OnDestroy(msg, wparam, lparam, handled);
}

void PadForm::OnFinalMessage(HWND hwnd) {
  if (HostAlive()) host_->MarkSyncTargetsChanged();
  if (!user_settings().pull_stream_mode && event_) {
    event_->Set();
    if (HostAlive()) host_->UpdateSyncTargets();
  }
  std::fprintf(stdout, "phone window %s: closed\n", code_.c_str());
  std::fflush(stdout);
  nim_comp::WindowEx::OnFinalMessage(hwnd);
}

void PadForm::LetGoOfInput() {
  // A key still down on the phone (Esc closes the window on its key-down), a key-mapped touch and
  // a touch of the view (a drag, a wheel pinch's 400 ms) go up while the session is still the
  // view's: the connection outlives the window.
  ReleasePhoneKeys();
  if (keyMapping_) keyMapping_->Release();
  if (videoView_) videoView_->EndTouches();
  // Their releases, mirrored under delayed sync, wait in the batch with whatever else the master
  // did in its last second: the batch goes now, as the flush timer stops with the window.
  if (input_) input_->FlushBatch();
}

void PadForm::ReleaseSession() {
  if (!session_ || released_) return;
  LetGoOfInput();
  if (!session_->isOpenInWindow()) {
    // Never leave the session drawing into a window that goes away.
    if (session_->getWindow() == this) session_->attachWindow(nullptr);
    return;
  }
  released_ = true;
  if (videoView_) videoView_->SetPadControl(nullptr);
  session_->setOpenInWindow(false);
  session_->attachWindow(nullptr);
  const UserSettings settings = user_settings();
  if (closedByMainWindow_) {
    session_->stop(0x21);
  } else {
    // A tile of another page of the grid is hidden: the preview goes back only to a shown one.
    const bool tileShown = TileShown(session_->getItem());
    session_->setAudioEnabled(false);
    session_->setVideoLevel(5);
    session_->setOrientation(session_->getOrientation());
    if (session_->isStarted()) {
      if (platformType_ == 1 && (settings.sync_page_device || !settings.pull_stream_mode)) {
        session_->stop(1);
        if (tileShown) session_->start(true);
      }
    } else if (tileShown || platformType_ != 1) {
      session_->resumeScreenCast(true);
    }
  }
  if (code_ == DataManager::GetInstance().getSyncMasterCode()) {
    if (settings.pull_stream_mode) DataManager::GetInstance().setSyncMasterCode(std::string());
    else FleetControlManager::GetInstance().clearSyncMaster();
    if (settings.enable_sync_close) SendToHost(WM_MAINFORM_PADFORM_CHANGED, 0, 0);
    ::KillTimer(GetHWND(), TIMER_SYNC_FLUSH);
    if (input_) input_->OnSyncFlushTimerStopped();
    SendToHost(WM_MAINFORM_SYNC_STATE, 0, 0);
  }
  session_->updateTileStatus();
}

// ---- messages ----

bool PadForm::OnKey(UINT msg, WPARAM wparam) {
  const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
  const int k = static_cast<int>(wparam);
  if (down) DataManager::GetInstance().setLastOperationTime(static_cast<int64_t>(std::time(nullptr)));
  ui::Control* focus = GetFocus();
  const bool boxFocused = focus && focus->GetType() == L"HotKey";
  // A key goes where its press went, to its release: one held while a hot-key box takes the focus
  // still lifts its mapped touch or goes up on the phone (and its repeats are no key for the box),
  // and one pressed into a box is the box's (the kit hands it to the focused box; a box that has
  // lost the focus gets no more of it).
  bool toBox = boxFocused;
  auto held = keyRoutes_.find(k);
  if (held != keyRoutes_.end()) {
    toBox = held->second;
    if (!down) keyRoutes_.erase(held);
  } else if (down) {
    keyRoutes_.emplace(k, boxFocused);
  }
  if (toBox) return !boxFocused;
  // The phone's key: the focused box must not see it as well.
  return ForwardKey(down, k) || boxFocused;
}

bool PadForm::ForwardKey(bool down, int k) {
  if (!KeyPositionEvent(down, k)) {
    // The mapping took the key as a touch: the characters of its press and of its repeats are no
    // text for the phone.
    if (down) mappedKeyHeld_ = k;
    else if (mappedKeyHeld_ == k) mappedKeyHeld_ = 0;
    return false;
  }
  if (down || mappedKeyHeld_ == k) mappedKeyHeld_ = 0;
  if (down && k == 'V' && ::GetKeyState(VK_CONTROL) < 0) {
    std::wstring last;
    {
      DataManager& store = DataManager::GetInstance();
      auto lock = store.lock();
      const auto& history = store.clipboardHistory(lock);
      if (!history.empty()) last = history.back().text;
    }
    if (!last.empty()) SendTextToPhone(wide_to_utf8(last));
    return false;
  }
  if (k >= VK_NUMPAD0 && k <= VK_NUMPAD0 + 9) k = '0' + (k - VK_NUMPAD0);
  else if (k == VK_DECIMAL) k = VK_OEM_PERIOD;
  const UserSettings settings = user_settings();
  if (k == VK_ESCAPE && settings.key_esc_back) {
    SendPhoneKey(down, 158, 27);
    return true;
  }
  int code = -1;
  if (settings.local_ime) {
    code = android_key_code(k);
    if (code == -1) return false;
  }
  if (platformType_ != 4 && platformType_ != 8) code = Keyboard::GetInstance()->getKeyCode(k);
  SendPhoneKey(down, code, k);
  return false;
}

void PadForm::SendPhoneKey(bool down, int code, int virtualKey) {
  if (down) {
    phoneKeysDown_[virtualKey] = code;
    phoneKeysLifted_.erase(virtualKey);
  } else {
    phoneKeysDown_.erase(virtualKey);
    if (phoneKeysLifted_.erase(virtualKey)) return;  // went up already
  }
  SendKeyEvent(down ? 1 : 2, code, virtualKey);
}

void PadForm::ReleasePhoneKeys() {
  std::map<int, int> down;
  down.swap(phoneKeysDown_);
  for (const auto& [vk, code] : down) {
    phoneKeysLifted_.insert(vk);
    SendKeyEvent(2, code, vk);
  }
}

LRESULT PadForm::OnChar(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  handled = FALSE;
  const wchar_t ch = static_cast<wchar_t>(wparam);
  // A key typed into a hot-key box is the box's, as its key-down is (OnKey); DEL is no text.
  ui::Control* focus = GetFocus();
  if ((focus && focus->GetType() == L"HotKey") || ch == 0x7F || mappedKeyHeld_ != 0) return 0;
  if (ch >= 32 && (user_settings().local_ime || ch > 126 || (platformType_ == 2 && std::towupper(ch) == L'Q'))) {
    SendInputText(wide_to_utf8(std::wstring(1, ch)));
    handled = TRUE;
  }
  return 0;
}

LRESULT PadForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_TIMER:
      if (wparam == TIMER_SYNC_FLUSH && input_) input_->OnSyncFlushTimer();
      if (wparam == TIMER_RECORD && recorder_) recorder_->OnClockTimer();
      if (wparam == TIMER_SYNC_FLUSH || wparam == TIMER_RECORD) return 0;
      break;
    case WM_ACTIVATE:
      // A key-mapped touch held while the window loses the keyboard would never see its key up.
      if (LOWORD(wparam) == WA_INACTIVE && keyMapping_) keyMapping_->Release();
      // So would a touch of a drag on the picture (the focus change ends the drag unseen).
      if (LOWORD(wparam) == WA_INACTIVE && videoView_) videoView_->EndPress();
      if (LOWORD(wparam) == WA_INACTIVE) {
        ReleasePhoneKeys();
        // Keys released elsewhere send this window no key-up: none is held here any more.
        keyRoutes_.clear();
      }
      if (LOWORD(wparam) == WA_ACTIVE || LOWORD(wparam) == WA_CLICKACTIVE) {
        if (HostAlive())
          if (HWND batch = host_->GetBatchStartWindow())
            ::SendMessage(batch, WM_BATCHSTART_PAD_ACTIVATED, reinterpret_cast<WPARAM>(GetHWND()), 0);
      }
      break;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (pos && (pos->flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) PlaceBatchStartWindow(GetHWND());
      break;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (session_ && OnKey(msg, wparam)) return 0;
      break;
    case WM_CHAR: {
      BOOL handled = FALSE;
      OnChar(msg, wparam, lparam, handled);
      break;
    }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_MOVE && ::IsZoomed(GetHWND())) std::printf("窗口从最大化状态退出\n");
      else if ((wparam & 0xFFF0) == SC_MAXIMIZE) std::printf("窗口最大化\n");
      std::fflush(stdout);
      break;
    case WM_SIZING:
      OnSizing(wparam, reinterpret_cast<RECT*>(lparam));
      return 0;
    case WM_MAINFORM_OPEN_BATCH_START:
      SendToHost(WM_MAINFORM_OPEN_BATCH_START, reinterpret_cast<WPARAM>(code_.c_str()), 0);
      PlaceBatchStartWindow(GetHWND());
      ActiveWindow();
      break;
    case WM_CLOSE:
      // The main window's close (sign-out, exit, the phone gone from the list) is no request: a box
      // of the window's own goes with it, unanswered. The form base would keep a window under a box
      // open, acting for an account that has ended.
      if (closedByMainWindow_ && !::IsWindowEnabled(GetHWND())) return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
      break;
    case WM_MAINFORM_REBOOT:
      closedByMainWindow_ = true;
      // The main window goes on at once (at sign-out it switches sync off and stops every phone
      // before this window's close runs): what this window holds goes up on the followers now.
      LetGoOfInput();
      Close(1);
      break;
    case WM_PADFORM_PREV_PAD:
    case WM_PADFORM_NEXT_PAD: {
      const std::string code = code_;
      SaveWindowPosition();
      const UINT ask = msg == WM_PADFORM_PREV_PAD ? WM_MAINFORM_OPEN_PREV_PAD : WM_MAINFORM_OPEN_NEXT_PAD;
      if (SendToHost(ask, reinterpret_cast<WPARAM>(code.c_str()), 0) != 0) OnWindowClose();
      break;
    }
    case WM_PADFORM_CALLBACK:
      // Only the four levels the menu offers; anything else is refused.
      if (wparam >= 1 && wparam <= 4) SetQuality(static_cast<int>(wparam), lparam != 0);
      break;
    default:
      break;
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

// ---- opening ----

namespace {
std::map<PadForm::Opener, PadForm::OpenerFn>& Openers() {
  static auto* openers = new std::map<PadForm::Opener, PadForm::OpenerFn>();
  return *openers;
}
}  // namespace

void PadForm::SetOpener(Opener which, OpenerFn fn) {
  if (fn) Openers()[which] = std::move(fn);
  else Openers().erase(which);
}

bool PadForm::HasOpener(Opener which) { return Openers().count(which) != 0; }

void PadForm::RunOpener(Opener which) {
  auto it = Openers().find(which);
  if (it != Openers().end()) it->second(this);
}

int pad_orientation_for_new_window() {
  const UserSettings s = user_settings();
  if (s.screenDirection == 0) return s.setting_screen ? 1 : 0;
  return s.screenDirection == 1 ? 0 : 1;
}

PadForm* open_pad_window(IPadFormHost* host, const std::string& instanceCode, HWND recordOwner) {
  const std::wstring id = utf8_to_wide(instanceCode);
  if (auto* open = dynamic_cast<PadForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(PadForm::kClassName, id))) {
    open->ActiveWindow();
    return open;
  }
  std::shared_ptr<PadInfo> pad = DataManager::GetInstance().findPad(instanceCode);
  if (!pad || !DataManager::GetInstance().findSession(instanceCode)) {
    pad_log::Line("phone window %s: not opened, the phone has no %s", instanceCode.c_str(),
            pad ? "session object" : "record");
    return nullptr;
  }
  auto* form = new PadForm(host, pad, pad_orientation_for_new_window(), nullptr);
  if (!form->Create(nullptr, PadForm::kClassName, PadForm::kStyle, 0)) {
    delete form;
    return nullptr;
  }
  if (form->IsClosing()) return nullptr;
  form->CenterWindow();
  form->ShowWindow(true, true);
  form->PlaceWindow();
  form->ShowExtraBar(recordOwner);
  return form;
}
