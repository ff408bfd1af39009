// The phone window's tool lists, the "more" menu, the tools' actions, the device-number copy, the
// sync-master switch and the key-position bar.
#include <algorithm>
#include <unordered_set>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/key_mapping.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "nim_comp/menu.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_input.h"
#include "phone_window/pad_screenshot.h"
#include "ui/clipboard.h"

namespace {

// Types with rules of their own: the first splits the right list and opens the menu, the second is
// a check box tied to a bar, the third depends on authorisation.
constexpr int kToolMore = 128, kToolKeypos = 352, kToolChange = 448;

// The entries of a configured list that this phone shows, in order.
std::vector<const ToolBarTool*> ToolsOf(const std::vector<int32_t>& types, int isAuthorized) {
  std::vector<const ToolBarTool*> out;
  for (int32_t type : types) {
    const ToolBarTool* tool = find_tool_by_type(type);
    // A configured number without a known tool is skipped, so callers get no null entries. The
    // change tool is dropped when isAuthorized is 1.
    if (!tool || (type == kToolChange && isAuthorized == 1)) continue;
    out.push_back(tool);
  }
  return out;
}

// The key-position tools of a list (check boxes) show whether the window's bar is shown; set
// without their handlers.
void MarkKeyposTools(ui::Box* list, bool shown) {
  if (!list) return;
  const std::wstring name = utf8_to_wide(find_tool_by_type(kToolKeypos)->control);
  for (int i = 0; i < list->GetCount(); ++i) {
    ui::Control* item = list->GetItemAt(static_cast<size_t>(i));
    // Running the handlers here would call ShowKeyPositionBar again, which is what calls this
    // function.
    if (item && item->GetName() == name && item->IsSelected() != shown) item->Selected(shown, false);
  }
}

}  // namespace

ui::Control* PadForm::CreateToolControl(const ToolBarTool& tool, bool horizontal) {
  ui::Control* control;
  if (tool.type == kToolKeypos) {
    // A check box takes its selected images separately; both states get the same pictures, so
    // selection does not change the icon.
    auto* check = new ui::CheckBox();
    check->SetAttribute(L"selectednormalimage", utf8_to_wide(tool.normalImage));
    check->SetAttribute(L"selectedhotimage", utf8_to_wide(tool.hoverImage));
    control = check;
  } else {
    control = new ui::Button();
  }
  control->SetName(utf8_to_wide(tool.control));
  control->SetFixedWidth(40);
  control->SetFixedHeight(40);
  // Centres across the list's direction: vertically in the top row, horizontally in the right
  // column.
  if (horizontal) control->SetVerAlignType(ui::kVerAlignCenter);
  else control->SetHorAlignType(ui::kHorAlignCenter);
  control->SetStateImage(ui::kControlStateNormal, utf8_to_wide(tool.normalImage));
  control->SetStateImage(ui::kControlStateHot, utf8_to_wide(tool.hoverImage));
  control->SetAttribute(L"hotcolor", L"bk_listitem_selected");
  AttachToolEvent(control, tool.type);
  return control;
}

void PadForm::AttachToolEvent(ui::Control* control, int type) {
  if (!find_tool_by_type(type)) return;
  if (type == kToolKeypos) {
    // The handlers name the wanted state and do not toggle, so a repeated call finds the bar
    // already there and does not resize the window again.
    control->AttachSelect([this](ui::EventArgs*) {
      ShowKeyPositionBar(true);
      return true;
    });
    control->AttachUnSelect([this](ui::EventArgs*) {
      ShowKeyPositionBar(false);
      return true;
    });
    // Not in a window yet: the state only, no handler runs.
    control->Selected(key_mapping_layout().showToolbar, false);
    return;
  }
  control->AttachClick([this, type](ui::EventArgs*) {
    RunTool(type);
    return true;
  });
}

// Rebuilds the row from nothing on each call. Three tools give a width of 120, and an empty list
// hides the box.
void PadForm::FillTopTools() {
  if (!toolTop_) return;
  toolTop_->RemoveAll();
  for (const ToolBarTool* tool : ToolsOf(tool_lists().top, isAuthorized_)) toolTop_->Add(CreateToolControl(*tool, true));
  const int n = toolTop_->GetCount();
  toolTop_->SetFixedWidth(40 * n);
  toolTop_->SetVisible(n > 0);
}

// Controls are created once per type and kept in toolControls_; later calls, such as after a turn
// of the phone, only change their visibility.
void PadForm::RefreshRightTools() {
  if (!toolRight_) return;
  const bool landscape = orientation_ == 0;
  bool afterMore = false;
  std::unordered_set<int> seen;
  for (const ToolBarTool* tool : ToolsOf(tool_lists().right, isAuthorized_)) {
    // One control per type: a type named again later in the list is already placed (a second
    // "more" after the first would otherwise hide the one button that opens the menu).
    if (!seen.insert(tool->type).second) continue;
    // A reference into the map: a new type gets a null entry here, and the assignment below fills
    // it.
    ui::Control*& control = toolControls_[tool->type];
    if (!control) {
      control = CreateToolControl(*tool, false);
      toolRight_->Add(control);
    }
    // Portrait shows all but "more"; landscape shows the tools up to and including the first
    // "more". A list of 32, 128, 64 shows 32 and 64 in portrait, 32 and 128 in landscape.
    bool shown;
    if (!landscape) shown = tool->type != kToolMore;
    else shown = !afterMore;
    // Set after shown is worked out, or the "more" button would hide itself.
    if (tool->type == kToolMore) afterMore = true;
    control->SetVisible(shown);
  }
}

// Repeated types share one control, so each is reported once, at its first place in the list.
std::vector<int> PadForm::VisibleRightTools() const {
  std::vector<int> out;
  for (const ToolBarTool* tool : ToolsOf(tool_lists().right, isAuthorized_)) {
    auto it = toolControls_.find(tool->type);
    if (it != toolControls_.end() && it->second->IsVisible() &&
        std::find(out.begin(), out.end(), tool->type) == out.end())
      out.push_back(tool->type);
  }
  return out;
}

// Takes what follows the first "more", which is itself left out. A list of 32, 128, 64, 128 gives
// 64 and 128.
std::vector<int> PadForm::MoreMenuTools() const {
  std::vector<int> out;
  bool afterMore = false;
  for (const ToolBarTool* tool : ToolsOf(tool_lists().right, isAuthorized_)) {
    if (afterMore) out.push_back(tool->type);
    else if (tool->type == kToolMore) afterMore = true;
  }
  return out;
}

void PadForm::ShowMoreMenu() {
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(GetHWND(), &r);
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"tool_menu.xml", L"menu/", POINT{r.right - 98, r.top + 54});
  ui::ListBox* list = menu->GetMenuList();
  if (!list) return;
  list->RemoveAll();
  bool firstMore = true;
  for (int type : MoreMenuTools()) {
    // Not checked for null, as ToolsOf has already dropped the types without a tool.
    const ToolBarTool* tool = find_tool_by_type(type);
    auto* element = new nim_comp::CMenuElementUI();
    element->SetName(utf8_to_wide(tool->control));
    element->SetFixedWidth(40);
    element->SetFixedHeight(40);
    element->SetStateImage(ui::kControlStateNormal, L"../testApp2/" + utf8_to_wide(tool->normalImage));
    element->SetStateImage(ui::kControlStateHot, L"../testApp2/" + utf8_to_wide(tool->hoverImage));
    element->SetAttribute(L"hotcolor", L"bk_listitem_selected");
    list->Add(element);
    if (type == kToolMore && firstMore) {
      firstMore = false;  // a second "more" is an entry without an action
      continue;
    }
    // The weak callback does not run once this window is gone. The type is captured by value
    // because the loop moves on.
    element->AttachSelect(ToWeakCallback([this, type](ui::EventArgs*) {
      // The switch is shared by every phone window; whether this window shows its bar is its own.
      if (type == kToolKeypos) ShowKeyPositionBar(!(boxKeypos_ && boxKeypos_->IsVisible()));
      else RunTool(type);
      return true;
    }));
  }
  menu->ResizeMenu();
  menu->Show();
}

void PadForm::RunTool(int type) {
  switch (type) {
    case 32: onReboot(); break;
    case 64: RunOpener(Opener::kUpload); break;
    case 96: {
      // The turn comes first, so the view is asked for its picture with the new orientation
      // already set.
      SetOrientation(orientation_ == 0 ? 1 : 0, false);
      if (videoView_) {
        if (platformType_ == 1) videoView_->onRenderer();
        else videoView_->copyFrameBitmap();
      }
      break;
    }
    case kToolMore: ShowMoreMenu(); break;
    case 160: SendKeyEvent(3, 115, 175); break;
    case 192: SendKeyEvent(3, 114, 174); break;
    case 224:
      if (screenshot_) screenshot_->reqDeviceImg();
      break;
    case 256: OpenBoard(); break;
    case 288: onReset(); break;
    case 320:
      if (input_) input_->SendShake();
      break;
    case 384: ::SendMessage(GetHWND(), WM_MAINFORM_OPEN_BATCH_START, 0, 0); break;
    case 416:
      if (!overSold_) RunOpener(Opener::kModelChange);
      break;
    case kToolChange: SendToHost(WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>(code_.c_str()), 0); break;
    case 480:
    case 512: {
      // Saved before the host opens the other phone, since PlaceWindow starts from the stored
      // corner.
      SaveWindowPosition();
      // The message carries a bare pointer; the local copy keeps it valid for the whole call
      // whatever happens to code_.
      const std::string code = code_;
      const UINT ask = type == 480 ? WM_MAINFORM_OPEN_PREV_PAD : WM_MAINFORM_OPEN_NEXT_PAD;
      // The window closes only when the host answers with something other than 0; otherwise the
      // current phone stays open.
      if (SendToHost(ask, reinterpret_cast<WPARAM>(code.c_str()), 0) != 0) OnWindowClose();
      break;
    }
    default: break;
  }
}

void PadForm::onReboot() {
  // Nothing is sent until the user answers yes. The code is read at that moment, not when the box
  // opens.
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int ret) {
        if (ret == nim_comp::MB_YES) SendToHost(WM_MAINFORM_REBOOT, reinterpret_cast<WPARAM>(code_.c_str()), 0);
      }),
      L"重启云手机能够完全关闭后台进程，恢复云手机运行的速度。重启期间云手机将无法控制。", false, L"系统提示", false,
      L"确定", false, L"取消", false);
}

void PadForm::onReset() {
  // A reset erases the data on the phone, so the message to the host depends on a yes here as
  // well.
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int ret) {
        if (ret == nim_comp::MB_YES) SendToHost(WM_MAINFORM_RESET, reinterpret_cast<WPARAM>(code_.c_str()), 0);
      }),
      L"恢复出厂设置将清除云手机内所有数据，请谨慎使用，恢复出厂设置期间云手机将无法操作。", false, L"系统提示", false,
      L"确定", false, L"取消", false);
}

void PadForm::OpenBoard() { RunOpener(Opener::kBoard); }

void PadForm::CopyDeviceNumber() {
  // Copies instanceId_, not the code_ that the messages to the host carry.
  ui::Clipboard::SetUTF8Text(instanceId_);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, L"设备号已复制到剪切板", false, L"系统提示", false, L"STRING_OK", true, L"",
                       false);
}

// The role is kept in one of two places: DataManager when pull_stream_mode is on,
// FleetControlManager when it is off. Setting and clearing must pick the same one.
void PadForm::SetSyncMaster(bool master) {
  const bool perWindow = user_settings().pull_stream_mode;
  if (master) {
    if (perWindow) DataManager::GetInstance().setSyncMasterCode(code_);
    else FleetControlManager::GetInstance().setSyncMaster(code_);
  } else {
    if (perWindow) DataManager::GetInstance().setSyncMasterCode(std::string());
    else FleetControlManager::GetInstance().clearSyncMaster();
  }
  // The host is told after the role has changed, so whatever it reads in response is the new
  // state.
  SendToHost(WM_MAINFORM_PADFORM_CHANGED, master ? 1 : 0, 0);
  SendToHost(WM_MAINFORM_SYNC_STATE, 0, 0);
}

void PadForm::updateMasterStatus() {
  DataManager& store = DataManager::GetInstance();
  const bool master = store.isSyncMode() && store.getSyncMasterCode() == code_;
  if (optMaster_) {
    optMaster_->SetAttribute(L"normaltextcolor", master ? L"purple" : L"black");
    // Passing false shows the state without running the select handlers, so a display update does
    // not set the role again.
    optMaster_->Selected(master, false);
  }
  if (master) {
    const UserSettings s = user_settings();
    // May run on each status update: OnBecameMaster ignores the call once its timer is started.
    if (s.enable_sync_delay && s.sync_delay_time > 0 && input_) input_->OnBecameMaster();
  }
}

void PadForm::ShowKeyPositionBar(bool show) {
  if (!boxKeypos_) return;
  // The tool in either list follows the bar, also when the "more" menu's entry moved it while the
  // tool was hidden (its first click would otherwise only bring it back in step).
  MarkKeyposTools(toolTop_, show);
  MarkKeyposTools(toolRight_, show);
  // Already in that state: nothing more to do (resizing again would grow or shrink the window twice).
  if (boxKeypos_->IsVisible() == show) return;
  // The window changes by exactly the bar's height: a bar of 40 adds 40 when shown and takes 40
  // when hidden.
  const int h = boxKeypos_->GetFixedHeight();
  boxKeypos_->SetVisible(show);
  // Needs the bar's new visibility, and must come before the height change so that the new minimum
  // is in force.
  UpdateMinSize();
  ResizeHeightBy(show ? h : -h);
  KeyMappingLayout& keys = key_mapping_layout();
  // The switch is shared, so the profile is written only when it really changes, not again for the
  // next window that shows its bar.
  if (keys.showToolbar != show) {
    keys.showToolbar = show;
    ConfigManager::GetInstance().settingsProfile().WriteInt("CONFIG", "SHOW_TOOLBAR", show ? 1 : 0);
  }
}
