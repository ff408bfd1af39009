// The tile's menu, moving its phone to a group and the phone-change page.
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/item.h"
#include "main_window/tile_menu.h"
#include "ui/global_manager.h"

namespace {

// The tile's requests: errors shown by the service client; a success while the tile exists
// reloads the phone list.
void TileRequest(Item* tile, const std::string& path, const char* method, const std::string& body) {
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + path,
      tile->ToWeakCallback([](const Json::Value&) {
        EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
      }),
      method, body, THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
}

}  // namespace

// The menu works on a copy of the phone's record taken as it opens, so a reload of the list
// meanwhile does not alter what its entries act on. Each entry becomes a closure in
// PhoneMenuActions: copying needs no more than the id, while the page entries send the host a
// message carrying the instance code.
void Item::showContextMenu() {
  const PadInfo pad = padCopy();
  ui::Window* host = hostWindow();
  // A tile without a host window still gets its menu, with a null owner.
  HWND owner = host ? host->GetHWND() : nullptr;
  const std::string code = pad.instanceCode;
  main_window::PhoneMenuActions a;
  a.copy = [id = pad.instanceId] { set_clipboard_text(id); };
  a.rename = [owner, code] {
    // The rename form belongs to the administration area; asking the host keeps this area free of it.
    (void)owner;
    (void)code;
  };
  // The message carries a raw pointer into the closure's own copy of the code, valid just as long
  // as this action exists; a receiver that needs the code later has to copy it.
  a.change = [this, code] { sendToHost(WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.authCancel = [this, code] { sendToHost(WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.proxy = [this, code] { sendToHost(WM_MAINFORM_SHOW_PROXY, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.groupEnter = [this](ui::Control* entry) { showGroupMenu(entry); };
  main_window::open_phone_menu(owner, pad, a);
}

void Item::showGroupMenu(ui::Control* entry) {
  ui::Window* host = hostWindow();
  // The weak callback ties the choice to the tile's life: a group picked after the tile has gone
  // moves nothing.
  main_window::show_group_submenu(host ? host->GetHWND() : nullptr, entry,
                                  ToWeakCallback([this](int64_t groupId) { moveToGroup(groupId); }));
}

// Sends one phone in the array form the request takes: phone 42 moved to group 7 gives
// {"deviceIds":[42],"id":7}.
void Item::moveToGroup(int64_t groupId) {
  Json::Value body(Json::objectValue);
  body["id"] = Json::Int64(groupId);
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Int64(padCopy().id));
  body["deviceIds"] = ids;
  Json::StreamWriterBuilder w;
  // An empty indentation makes the writer put the JSON on one line without padding.
  w["indentation"] = "";
  TileRequest(this, "/app/group/move/instance", "POST", Json::writeString(w, body));
}

void Item::changeDevice() { TileRequest(this, "/app/instance/change/" + std::to_string(padCopy().id), "POST", ""); }

// Runs from the result page's OK button. It leaves the page as it is; state 0 of showChangeDevice
// takes it away.
void Item::resetChangeStatus() {
  TileRequest(this, "/app/instance/reset/replaceFlag?userInstanceId=" + std::to_string(padCopy().id), "GET", "");
}

// State 1 shows the change in progress, 2 its success, 3 its failure, and 0 removes the page and
// returns to the first tab. The page is built at the first non-zero state and reused until 0, so
// going from 1 to 2 just switches which labels are visible.
void Item::showChangeDevice(int state) {
  if (!tabs_) return;
  if (state != 0 && !changePage_) {
    changePage_ = new ui::HBox();
    // The box is not in the tabs yet, so a failed fill has to delete it here. With the pointer
    // null again, the next non-zero state makes a new attempt.
    if (!ui::GlobalManager::FillBoxWithCache(changePage_, L"testApp2/change_device_status.xml")) {
      delete changePage_;
      changePage_ = nullptr;
      return;
    }
    tabs_->Add(changePage_);
    // A control missing from the layout, or of another type, leaves its pointer null, which is why
    // every use below tests it first.
    changeIcon_ = changePage_->FindSubControl(L"img_change_ico");
    changeStatus1_ = dynamic_cast<ui::Label*>(changePage_->FindSubControl(L"label_change_status1"));
    changeStatus2_ = dynamic_cast<ui::Label*>(changePage_->FindSubControl(L"label_change_status2"));
    changeResult_ = dynamic_cast<ui::Label*>(changePage_->FindSubControl(L"label_change_result"));
    changeOk_ = dynamic_cast<ui::Button*>(changePage_->FindSubControl(L"btn_change_ok"));
    if (changeOk_) changeOk_->AttachClick([this](ui::EventArgs*) {
        resetChangeStatus();
        return true;
      });
  }
  // Done on each call rather than at creation, so a page kept from an earlier state takes the
  // sizes and fonts of the current tile mode.
  if (changePage_) {
    const auto looks = main_window::tile_mode_looks(tileMode_);
    if (changeIcon_) {
      changeIcon_->SetBkImage(looks.changeImage);
      changeIcon_->SetFixedWidth(looks.changeSize);
      changeIcon_->SetFixedHeight(looks.changeSize);
    }
    if (changeStatus1_) changeStatus1_->SetFont(looks.changeFont1);
    if (changeStatus2_) changeStatus2_->SetFont(looks.changeFont2);
  }
  auto show = [](ui::Control* c, bool on) {
    if (c) c->SetVisible(on);
  };
  switch (state) {
    case 1:
      show(changeStatus1_, true);
      show(changeStatus2_, true);
      show(changeResult_, false);
      show(changeOk_, false);
      break;
    case 2:
    case 3:
      show(changeStatus1_, false);
      show(changeStatus2_, false);
      if (changeResult_) {
        changeResult_->SetTextColor(state == 2 ? L"#FF12B212" : L"#FFFF015B");
        changeResult_->SetText(state == 2 ? L"更换设备成功" : L"更换设备失败");
      }
      show(changeResult_, true);
      show(changeOk_, true);
      break;
    case 0:
      // These pointers all lead into the removed page, so they are cleared together; a later
      // non-zero state fills them again.
      if (changePage_) {
        tabs_->Remove(changePage_);
        changePage_ = nullptr;
        changeIcon_ = nullptr;
        changeStatus1_ = changeStatus2_ = changeResult_ = nullptr;
        changeOk_ = nullptr;
      }
      tabs_->SelectItem(0);
      return;
    default:
      break;
  }
  // The page was added last, so it is the last tab: with two tabs, index 1. A tab added after it
  // would be selected instead.
  if (tabs_->GetCount() > 0) tabs_->SelectItem(static_cast<int>(tabs_->GetCount()) - 1);
}
