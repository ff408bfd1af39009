#include "main_window/tree_items.h"

#include <functional>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/main_form.h"
#include "main_window/tile_menu.h"
#include "nim_comp/menu.h"

namespace main_window {

std::wstring group_title(const std::string& name, int ticked, int rows) {
  return utf8_to_wide(name) + L" (" + std::to_wstring(ticked) + L"/" + std::to_wstring(rows) + L")";
}

std::wstring remaining_text(int64_t expireSeconds) {
  return duration_text(expireSeconds > INT32_MAX ? INT32_MAX : static_cast<int>(expireSeconds));
}

const wchar_t* remaining_color(int64_t expireSeconds) { return expireSeconds < 259200 ? L"red" : L"black"; }

const wchar_t* row_grant_image(int isAuthorized) {
  if (isAuthorized == 1) return L"pad/authorized_me_flag_small.png";
  if (isAuthorized == 2) return L"pad/authorized_other_flag_small.png";
  return L"";
}

}  // namespace main_window

namespace {

MainForm* HostOf(ui::Control* c) { return dynamic_cast<MainForm*>(c->GetWindow()); }

template <class T>
T* Sub(ui::Box* box, const wchar_t* name) {
  return dynamic_cast<T*>(box->FindSubControl(name));
}

void SetLabelText(ui::Box* box, const wchar_t* name, const std::wstring& text, const wchar_t* color = nullptr) {
  if (auto* l = Sub<ui::Label>(box, name)) {
    l->SetText(text);
    if (color) l->SetTextColor(color);
  }
}

// A phone row's tick box: ticked or unticked by the person, onTick gets the new state.
void BindRowTick(ui::CheckBox* box, bool ticked, std::function<void(bool)> onTick) {
  box->Selected(ticked, false);
  box->AttachSelect([onTick](ui::EventArgs*) {
    onTick(true);
    return true;
  });
  box->AttachUnSelect([onTick](ui::EventArgs*) {
    onTick(false);
    return true;
  });
}

// A phone row's model label, shown only while the setting asks for it.
void ShowVersionLabel(ui::Box* row, const PadInfo& p) {
  if (auto* vip = Sub<ui::Label>(row, L"control_vip")) {
    const bool shown = user_settings().show_version_model;
    vip->SetVisible(shown);
    if (shown) vip->SetUTF8Text(p.versionLabel);
  }
}

// What a group node (of the device tree or the renewal tree) shares: the tick of its group, the
// fold box that keeps the group's folding, and the select-all box that ticks the group's rows.
// Returns the select-all box.
template <class Node>
ui::CheckBox* BindGroupNode(Node* node, const std::shared_ptr<GroupInfo>& group) {
  ui::CheckBox* check = Sub<ui::CheckBox>(node, L"checkbox_select");
  bool selected = false, expanded = true;
  {
    auto hold = DataManager::GetInstance().lock();
    selected = group->listTicked;
    expanded = !group->folded;
  }
  if (selected) node->ListContainerElement::Selected(true, false);
  if (auto* fold = Sub<ui::CheckBox>(node, L"chk_fold")) {
    fold->Selected(expanded, false);
    node->SetExpand(expanded);
    auto setFolded = [node, group](bool folded) {
      {
        auto hold = DataManager::GetInstance().lock();
        group->folded = folded;
      }
      node->SetExpand(!folded);
      return true;
    };
    fold->AttachSelect([setFolded](ui::EventArgs*) { return setFolded(false); });
    fold->AttachUnSelect([setFolded](ui::EventArgs*) { return setFolded(true); });
  }
  if (check) {
    check->AttachSelect([node](ui::EventArgs*) {
      node->checkAll();
      return true;
    });
    check->AttachUnSelect([node](ui::EventArgs*) {
      node->uncheckAll();
      return true;
    });
  }
  return check;
}

}  // namespace

// ---- DeviceItem ----

void DeviceItem::initControls(std::shared_ptr<PadInfo> pad) {
  pad_ = std::move(pad);
  check_ = Sub<ui::CheckBox>(this, L"checkbox_select");
  PadInfo p;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    p = *pad_;
  }
  if (p.listSelected) ListContainerElement::Selected(true, false);
  AttachSelect([this](ui::EventArgs*) {
    {
      auto hold = DataManager::GetInstance().lock();
      pad_->listSelected = true;
    }
    if (MainForm* m = HostOf(this)) m->updateTickSummary(false);
    return true;
  });
  AttachUnSelect([this](ui::EventArgs*) {
    {
      auto hold = DataManager::GetInstance().lock();
      pad_->listSelected = false;
    }
    if (MainForm* m = HostOf(this)) m->updateTickSummary(false);
    return true;
  });
  AttachMenu([this](ui::EventArgs*) {
    showContextMenu();
    return true;
  });
  if (check_) {
    BindRowTick(check_, p.listTicked, [this](bool on) {
      {
        auto hold = DataManager::GetInstance().lock();
        pad_->listTicked = on;
      }
      if (MainForm* m = HostOf(this)) {
        m->updateTickSummary(false);
        m->refreshGroupTree(1);
      }
    });
  }
  ShowVersionLabel(this, p);
  showPhone();
}

void DeviceItem::updatePadInfo(std::shared_ptr<PadInfo> pad) {
  if (pad) pad_ = std::move(pad);
  bool selected = false, ticked = false;
  {
    auto hold = DataManager::GetInstance().lock();
    selected = pad_->listSelected;
    ticked = pad_->listTicked;
  }
  ListContainerElement::Selected(selected, false);
  if (check_) check_->Selected(ticked, false);
  showPhone();
}

void DeviceItem::showPhone() {
  PadInfo p;
  {
    auto hold = DataManager::GetInstance().lock();
    p = *pad_;
  }
  const std::wstring title = utf8_to_wide(p.instanceName);
  const std::wstring left = main_window::remaining_text(p.expireSeconds);
  SetLabelText(this, L"label_title", title);
  SetLabelText(this, L"label_desc", left, main_window::remaining_color(p.expireSeconds));
  SetToolTipText(title + L"  " + left);
  if (ui::Control* flag = FindSubControl(L"control_authorize_flag")) flag->SetBkImage(main_window::row_grant_image(p.isAuthorized));
}

void DeviceItem::hostMessage(UINT msg, WPARAM w, LPARAM l) {
  if (ui::Window* host = GetWindow()) ::SendMessage(host->GetHWND(), msg, w, l);
}

void DeviceItem::showContextMenu() {
  PadInfo p;
  int ticked = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    p = *pad_;
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->listTicked) ++ticked;
    }
  }
  const std::string code = p.instanceCode;
  main_window::PhoneMenuActions a;
  a.copy = [this, code] { hostMessage(WM_MAINFORM_DEVICE_MENU, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.rename = [pad = pad_] { main_window::open_rename_form(pad); };
  a.batchRename = [this] { hostMessage(WM_MAINFORM_DEVICE_MENU2, 0, 0); };
  a.batchRenameShown = true;
  a.batchRenameEnabled = ticked > 0;
  a.change = [this, code] { hostMessage(WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.authCancel = [this, code] { hostMessage(WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.proxy = [this, code] { hostMessage(WM_MAINFORM_SHOW_PROXY, reinterpret_cast<WPARAM>(code.c_str()), 0); };
  a.groupEnter = [this, code](ui::Control* entry) {
    hostMessage(WM_MAINFORM_MOVE_GROUP, reinterpret_cast<WPARAM>(code.c_str()), reinterpret_cast<LPARAM>(entry));
  };
  ui::Window* host = GetWindow();
  main_window::open_phone_menu(host ? host->GetHWND() : nullptr, p, a);
}

void DeviceItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    pad_->listSelected = select;
    if (applyToCheckBox) pad_->listTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  ListContainerElement::Selected(select, trigger);
}

// ---- DeviceVipItem ----

void DeviceVipItem::initControls(std::shared_ptr<PadInfo> pad) {
  pad_ = std::move(pad);
  check_ = Sub<ui::CheckBox>(this, L"checkbox_select");
  PadInfo p;
  {
    auto hold = DataManager::GetInstance().lock();
    p = *pad_;
  }
  if (p.renewSelected) ListContainerElement::Selected(true, false);
  if (check_) {
    BindRowTick(check_, p.renewTicked, [this](bool on) {
      {
        auto hold = DataManager::GetInstance().lock();
        pad_->renewTicked = on;
      }
      if (auto* node = dynamic_cast<GroupVipItem*>(GetParentNode())) node->updateCheckState();
    });
  }
  ShowVersionLabel(this, p);
  updatePadInfo();
}

void DeviceVipItem::updatePadInfo() {
  PadInfo p;
  {
    auto hold = DataManager::GetInstance().lock();
    p = *pad_;
  }
  if (check_) check_->Selected(p.renewTicked, false);
  SetLabelText(this, L"label_title", utf8_to_wide(p.instanceName));
  SetLabelText(this, L"label_desc", main_window::remaining_text(p.expireSeconds), main_window::remaining_color(p.expireSeconds));
  if (ui::Control* flag = FindSubControl(L"control_authorize_flag")) flag->SetBkImage(L"");
}

void DeviceVipItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    pad_->renewSelected = select;
    if (applyToCheckBox) pad_->renewTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  ListContainerElement::Selected(select, trigger);
}

// ---- GroupItem ----

int GroupItem::rowCount() const { return GetChildNodeCount(); }

void GroupItem::setTitle(int ticked) {
  std::string name;
  {
    auto hold = DataManager::GetInstance().lock();
    name = group_->groupName;
  }
  if (title_) title_->SetText(main_window::group_title(name, ticked, rowCount()));
}

void GroupItem::initControls() {
  check_ = BindGroupNode(this, group_);
  AttachSelect([this](ui::EventArgs*) {
    selectPhones(true);
    return true;
  });
  AttachUnSelect([this](ui::EventArgs*) {
    selectPhones(false);
    return true;
  });
  AttachMenu([this](ui::EventArgs*) {
    showGroupMenu();
    return true;
  });
  title_ = Sub<ui::Label>(this, L"label_title");
}

void GroupItem::selectPhones(bool on) {
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    group_->listTicked = on;
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->groupId == group_->id) it->second->listSelected = on;
    }
  }
  refreshDeviceRows();
}

void GroupItem::refreshDeviceRows() {
  for (int i = 0; i < GetChildNodeCount(); ++i) {
    auto* row = dynamic_cast<DeviceItem*>(GetChildNode(i));
    if (!row || !row->getPadInfo()) continue;
    row->updatePadInfo(DataManager::GetInstance().findPad(row->getPadInfo()->instanceCode));
  }
  if (MainForm* m = HostOf(this)) m->updateTickSummary(false);
}

void GroupItem::checkAll() {
  int count = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    group_->allTicked = true;
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->groupId == group_->id) {
        it->second->listTicked = true;
        ++count;
      }
    }
  }
  refreshDeviceRows();
  setTitle(count);
}

void GroupItem::uncheckAll() {
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    group_->allTicked = false;
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->groupId == group_->id) it->second->listTicked = false;
    }
  }
  if (check_) check_->SetStateImage(ui::kControlStateNormal, L"../public/checkbox/check_no.png");
  refreshDeviceRows();
  setTitle(0);
}

void GroupItem::showGroupMenu() {
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group_->id;
  }
  if (id <= 0) return;  // the default group has no menu
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  ui::Window* host = GetWindow();
  auto* menu = new nim_comp::CMenuWnd(host ? host->GetHWND() : nullptr);
  menu->Init(L"group_menu.xml", L"menu", pt);
  if (ui::Control* del = menu->FindControl(L"menu_del")) del->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      deleteGroup();
      return true;
    }));
  if (ui::Control* rename = menu->FindControl(L"menu_group"))
    rename->AttachSelect(ToWeakCallback([this, host](ui::EventArgs*) {
      main_window::open_group_form(host ? host->GetHWND() : nullptr, group_);
      return true;
    }));
  menu->Show();
}

void GroupItem::deleteGroup() {
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group_->id;
  }
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Int64(id));
  Json::Value body(Json::objectValue);
  body["ids"] = ids;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/group/delete",
      ToWeakCallback([](const Json::Value&) { EventManager::GetInstance().notifyEvent(EVENT_GROUP_CHANGED, nullptr); }),
      "POST", Json::writeString(w, body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
}

void GroupItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    group_->listTicked = select;
    if (applyToCheckBox) group_->allTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  for (int i = 0; i < GetChildNodeCount(); ++i)
    if (ui::TreeNode* child = GetChildNode(i)) child->Select(select, false, applyToCheckBox);
  ListContainerElement::Selected(select, trigger);
}

// ---- GroupVipItem ----

void GroupVipItem::setTitle(int ticked) {
  std::string name;
  {
    auto hold = DataManager::GetInstance().lock();
    name = group_->groupName;
  }
  if (auto* title = Sub<ui::Label>(this, L"label_title")) title->SetUTF8Text(wide_to_utf8(main_window::group_title(name, ticked, GetChildNodeCount())));
}

void GroupVipItem::initControls() {
  check_ = BindGroupNode(this, group_);
}

namespace {
// Ticks (or unticks) the renewal flag of every listed phone of the product; how many.
int TickProduct(const GroupInfo& g, bool on) {
  int count = 0;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  for (const auto& code : store.padCodeList(hold)) {
    auto it = pads.find(code);
    if (it == pads.end() || !it->second) continue;
    if (it->second->vipCode == g.extra1 && it->second->deviceVersionCode == g.extra2) {
      it->second->renewTicked = on;
      ++count;
    }
  }
  return count;
}
}  // namespace

void GroupVipItem::checkAll() {
  int count = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    group_->allTicked = true;
    count = TickProduct(*group_, true);
  }
  refreshDeviceRows();
  setTitle(count);
}

void GroupVipItem::uncheckAll() {
  {
    auto hold = DataManager::GetInstance().lock();
    group_->allTicked = false;
    TickProduct(*group_, false);
  }
  if (check_) check_->SetStateImage(ui::kControlStateNormal, L"../public/checkbox/check_no.png");
  refreshDeviceRows();
  setTitle(0);
}

void GroupVipItem::refreshDeviceRows() {
  for (int i = 0; i < GetChildNodeCount(); ++i)
    if (auto* row = dynamic_cast<DeviceVipItem*>(GetChildNode(i))) row->updatePadInfo();
}

void GroupVipItem::updateCheckState() {
  int ticked = 0;
  const int rows = GetChildNodeCount();
  for (int i = 0; i < rows; ++i) {
    ui::TreeNode* row = GetChildNode(i);
    if (!row) continue;
    auto pad = DataManager::GetInstance().findPad(wide_to_utf8(row->GetName()));
    if (!pad) continue;
    auto hold = DataManager::GetInstance().lock();
    if (pad->renewTicked) ++ticked;
  }
  setTitle(ticked);
  if (check_) {
    check_->SetStateImage(ui::kControlStateNormal,
                          ticked > 0 ? L"../public/checkbox/part_check.png" : L"../public/checkbox/check_no.png");
    check_->Selected(ticked == rows && rows > 0, false);
  }
}

void GroupVipItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    group_->listTicked = select;
    if (applyToCheckBox) group_->allTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  for (int i = 0; i < GetChildNodeCount(); ++i)
    if (ui::TreeNode* child = GetChildNode(i)) child->Select(select, false, applyToCheckBox);
  ListContainerElement::Selected(select, trigger);
}
