#include "admin/auth_page.h"

#include "admin_common.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "misc/service_links.h"
#include "ui/builder.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/tab_box.h"

namespace {

void SelectPage(ui::Box* page, const wchar_t* tabs, int index) {
  if (auto* t = admin::find_in<ui::TabBox>(page, tabs)) t->SelectItem(index);
}

template <class T>
void OnSelect(ui::Box* page, const wchar_t* name, T fn) {
  if (auto* c = admin::find_in<ui::Control>(page, name)) c->AttachSelect([fn](ui::EventArgs*) {
      fn();
      return true;
    });
}

std::string Text(const Json::Value& v, const char* key) {
  const Json::Value& f = json_fields::Field(v, key);
  if (f.isString()) return f.asString();
  if (const auto n = json_fields::Int<int64_t>(f)) return std::to_string(*n);
  return std::string();
}

}  // namespace

// ---- AuthListItem ----

void AuthListItem::initControls(const admin::PadAuthInfo& info) {
  info_ = info;
  box_ = admin::find_in<ui::CheckBox>(this, L"checkbox_select");
  setChecked(info_.isChecked);
  if (box_) {
    box_->AttachSelect([this](ui::EventArgs*) {
      setChecked(true);
      page_->refreshCancelCount();
      return true;
    });
    box_->AttachUnSelect([this](ui::EventArgs*) {
      setChecked(false);
      page_->refreshCancelCount();
      return true;
    });
  }
  SetDataID(std::to_wstring(info_.id));
  if (auto* vip = admin::find_in<ui::Label>(this, L"control_vip")) vip->SetUTF8Text(info_.versionLabel);
  if (auto* name = admin::find_in<ui::Label>(this, L"label_device_name")) name->SetUTF8Text(info_.instanceName);
  if (auto* status = admin::find_in<ui::Label>(this, L"label_auth_status")) {
    status->SetTextColor(info_.isOwner ? L"purple" : L"black");
    status->SetText(info_.isOwner ? L"授权他人" : L"被授权");
  }
  if (auto* expire = admin::find_in<ui::Label>(this, L"label_device_expire")) expire->SetUTF8Text(info_.timeRemaining);
}

void AuthListItem::setChecked(bool value) {
  info_.isChecked = value;
  if (box_) box_->Selected(value, false);
  // The row's selection in the list is its tick, so that a drag or a key of the list that meets the
  // row takes it for what it shows.
  if (IsSelected() != value) OptionSelected(value, false);
}

void AuthListItem::Select(bool select, bool trigger, bool from_list) {
  if (!IsEnabled()) return;
  if (from_list) {
    info_.isChecked = select;
    if (box_) box_->Selected(select, trigger);
  }
  ui::ListContainerElement::Select(select, trigger, from_list);
}

// ---- AuthPage ----

AuthPage::AuthPage()
    : TreePage(admin::grant_tree_flags(), NodeKinds<AuthDeviceGroupItem, AuthDeviceListItem>{}) {
  InitWindow();
}

void AuthPage::InitWindow() {
  ui::GlobalManager::FillBoxWithCache(this, L"testApp2/page_auth.xml");
  if (auto* e = admin::find_in<ui::RichEdit>(this, L"rich_auth_account")) e->SetLimitText(11);
  if (auto* e = admin::find_in<ui::RichEdit>(this, L"rich_auth_code")) e->SetLimitText(6);
  if (auto* e = admin::find_in<ui::RichEdit>(this, L"rich_auth_time")) e->SetLimitText(6);
  authList_ = admin::find_in<ui::ListBox>(this, L"current_auth_list");
  cancelCount_ = admin::find_in<ui::Label>(this, L"label_auth_check_count");
  cancelAll_ = admin::find_in<ui::CheckBox>(this, L"opt_auth_cancel_all");
  cancelButton_ = find(L"btn_auth_cancel");

  OnSelect(this, L"option_auth_device", [this] {
    SelectPage(this, L"tabbox_auth", 0);
    // The tree as the phone list now is (rebuilt only when other phones are to be listed).
    tree_.updateDeviceTree(false);
  });
  OnSelect(this, L"option_auth_manager", [this] { showManagerTab(); });
  OnSelect(this, L"option_auth_list", [this] {
    SelectPage(this, L"tabbox_auth", 2);
    reqAuthRecordList();
  });
  OnSelect(this, L"opt_pwd_auth", [this] { SelectPage(this, L"tabbox_verify_mode", 0); });
  OnSelect(this, L"opt_code_auth", [this] { SelectPage(this, L"tabbox_verify_mode", 1); });
  if (ui::Control* link = find(L"btn_auth_agreement")) link->AttachClick([](ui::EventArgs*) {
      misc::open_service_link(misc::legal_page_url(misc::service_links(), "auth_agreement.html"));
      return true;
    });
  if (ui::Control* b = find(L"btn_auth_code")) b->AttachClick([this](ui::EventArgs*) {
      sendCode();
      return true;
    });
  if (ui::Control* b = find(L"btn_auth_save")) b->AttachClick([this](ui::EventArgs*) {
      grant();
      return true;
    });

  admin::SelectionTreeView::Controls c;
  c.tree = admin::find_in<ui::TreeView>(this, L"auth_device_tree");
  c.selectAll = admin::find_in<ui::CheckBox>(this, L"opt_auth_all");
  c.count = admin::find_in<ui::Label>(this, L"label_auth_selected_num");
  c.listTabs = admin::find_in<ui::TabBox>(this, L"tab_list_rc");
  tree_.Attach(c);

  if (authList_) {
    authList_->AttachSelect([this](ui::EventArgs*) {
      refreshCancelCount();
      return true;
    });
    // The list's clear-all: every row shown unticked (synchronise flag), then one select event.
    authList_->AttachEvent(ui::kEventMouseDoubleClick, [this](ui::EventArgs*) {
      authList_->SelectAll(false);
      refreshCancelCount();
      return true;
    });
  }
  if (cancelAll_) {
    cancelAll_->AttachSelect([this](ui::EventArgs*) {
      setAllGrantsChecked(true);
      return true;
    });
    cancelAll_->AttachUnSelect([this](ui::EventArgs*) {
      setAllGrantsChecked(false);
      return true;
    });
  }
  if (cancelButton_) cancelButton_->AttachClick([this](ui::EventArgs*) {
      cancelGrants();
      return true;
    });
}

void AuthPage::updateDeviceTree(bool force) { tree_.updateDeviceTree(force); }

void AuthPage::showManagerTab() {
  SelectPage(this, L"tabbox_auth", 1);
  reqAuthManagerList();
}

void AuthPage::showAuthDevice(const std::string& instanceCode) {
  authDeviceCode_ = instanceCode;
  // Shown and reloaded every time, also when the tab was shown already. The phone handed in is
  // ticked by this reload only: a later one (the tab chosen again, a cancel) keeps the user's
  // untick of it.
  if (auto* option = admin::find_in<ui::Option>(this, L"option_auth_manager")) option->Selected(true, false);
  SelectPage(this, L"tabbox_auth", 1);
  requestManagerList(instanceCode);
}

// ---- the grant ----

void AuthPage::sendCode() {
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  countdown_.Start(admin::find_in<ui::Button>(this, L"btn_auth_code"), find(L"rich_auth_code"));
  reqSendCode(user.phoneNumber, "authorize");
}

void AuthPage::reqSendCode(const std::string& mobile, const std::string& businessType) {
  Json::Value body(Json::objectValue);
  body["mobile"] = mobile;
  body["businessType"] = businessType;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  admin::send_request("/app/sendCode", "POST", Json::writeString(w, body), nullptr);
}

void AuthPage::grant() {
  auto text = [this](const wchar_t* name) {
    auto* e = admin::find_in<ui::RichEdit>(this, name);
    return e ? e->GetUTF8Text() : std::string();
  };
  admin::GrantForm form;
  auto* agreement = admin::find_in<ui::CheckBox>(this, L"chk_auth_agreement");
  form.agreed = agreement && agreement->IsSelected();
  form.account = text(L"rich_auth_account");
  form.hours = text(L"rich_auth_time");
  auto* mode = admin::find_in<ui::TabBox>(this, L"tabbox_verify_mode");
  form.smsMode = mode && mode->GetCurSel() == 1;
  if (form.smsMode) form.code = text(L"rich_auth_code");
  else form.password = text(L"rich_auth_pwd");
  if (grantOut_) return;
  if (const wchar_t* refused = admin::grant_check(form)) return message(refused);
  // The password goes only where the sign-in would send one.
  if (!form.smsMode && !admin::password_transport_ok()) return message(admin::kInsecurePasswordMsg);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  shown_.push_back(L"授权可能会影响您的信息安全,您确定授权吗?");
  admin::question_box(hostWindow(), L"授权可能会影响您的信息安全,您确定授权吗?",
                      nbase::WeakCallback(alive, [this, form](int result) {
                        if (result == nim_comp::MB_YES) reqAuthorize(form);
                      }));
}

void AuthPage::reqAuthorize(const admin::GrantForm& form) {
  if (grantOut_) return;
  // Only phones the tree shows are granted: a ticked phone that lost its row (gone into
  // maintenance, a day or less left, a change under way) keeps its tick, but the user can
  // neither see nor untick it any more.
  std::vector<int64_t> ids;
  {
    const auto ticked = tree_.model().TickedRowsInListOrder();
    auto hold = DataManager::GetInstance().lock();
    for (const auto& pad : ticked)
      if (pad->isAuthorized == 0) ids.push_back(pad->id);
  }
  grantOut_ = true;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  AuthPage* self = this;
  // Granted phones and a used code make a second attempt fail after a first that was carried out.
  admin::send_request_once(
      "/app/authorize", "POST", admin::grant_body(ids, form),
      [alive, self](const Json::Value&) {
        admin::post_to_ui(alive, [self] {
          if (HWND main = self->hostWindow()) ::SendMessage(main, WM_MAINFORM_RELOAD_DEVICES, 2, 0);
        });
      },
      [alive, self](bool) { admin::post_to_ui(alive, [self] { self->grantOut_ = false; }); });
}

// ---- the management and record lists ----

void AuthPage::reqAuthManagerList() { requestManagerList(std::string()); }

void AuthPage::requestManagerList(const std::string& handedCode) {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  AuthPage* self = this;
  admin::send_request("/app/authorize/list", "GET", "", [alive, self, handedCode](const Json::Value& reply) {
    Json::Value data = reply.isObject() ? reply["data"] : Json::Value();
    admin::post_to_ui(alive, [self, data, handedCode] { self->onAuthManagerList(data, handedCode); });
  });
}

void AuthPage::reqAuthRecordList() {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  AuthPage* self = this;
  admin::send_request("/app/authorize/record/list", "GET", "", [alive, self](const Json::Value& reply) {
    Json::Value data = reply.isObject() ? reply["data"] : Json::Value();
    admin::post_to_ui(alive, [self, data] { self->onAuthRecordList(data); });
  });
}

void AuthPage::onAuthManagerList(const Json::Value& data, const std::string& handedCode) {
  if (!authList_) return;
  authList_->RemoveAll();
  int rows = 0, ticked = 0;
  std::vector<admin::PadAuthInfo> infos;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    const auto& pads = store.padMap(hold);
    for (const char* key : {"ownerAuthorizes", "grantAuthorizes"}) {
      const Json::Value& list = data.isObject() ? data[key] : Json::Value::nullSingleton();
      if (!list.isArray()) continue;
      for (const auto& entry : list) {
        const std::string code = Text(entry, "instanceCode");
        auto it = pads.find(code);
        if (it == pads.end() || !it->second) continue;  // not a phone of this account
        admin::PadAuthInfo info;
        if (!handedCode.empty() && handedCode == code) info.isChecked = true;
        else if (!code.empty()) info.isChecked = it->second->listTicked;
        info.isOwner = std::string(key) == "ownerAuthorizes";
        info.id = admin::read_grant_id(json_fields::Field(entry, "id"));
        info.instanceCode = code;
        info.instanceName = Text(entry, "instanceName");
        info.vipCode = Text(entry, "vipCode");
        info.deviceVersionCode = Text(entry, "deviceVersionCode");
        info.timeRemaining = Text(entry, "timeRemaining");
        info.versionLabel = it->second->versionLabel;
        info.iconUrl = it->second->iconUrl;
        infos.push_back(std::move(info));
      }
    }
  }
  ui::Builder builder;
  const ui::CreateControlCallback make = [this](const std::wstring& cls) -> ui::Control* {
    return cls == L"AuthListItem" ? new AuthListItem(this) : nullptr;
  };
  for (const auto& info : infos) {
    auto* row = dynamic_cast<AuthListItem*>(builder.Create(L"testApp2/page_auth_list_item.xml", make, GetWindow(), authList_));
    if (!row) continue;
    authList_->Add(row);
    row->initControls(info);
    if (rows % 2 == 1) row->SetClass(L"bk_listheader");
    ++rows;
    if (info.isChecked) ++ticked;
  }
  showCancelCount(ticked);
}

void AuthPage::onAuthRecordList(const Json::Value& data) {
  auto* list = admin::find_in<ui::ListBox>(this, L"listbox_auth_record");
  if (!list) return;
  list->RemoveAll();
  if (!data.isArray()) return;
  int index = 0;
  for (const auto& entry : data) {
    ui::Builder builder;
    auto* row = dynamic_cast<ui::Box*>(builder.Create(L"testApp2/page_auth_record_list_item.xml", nullptr, GetWindow(), list));
    if (!row) continue;
    list->Add(row);
    if (index++ % 2 == 1) row->SetClass(L"bk_listheader");
    auto set = [row](const wchar_t* name, const std::wstring& text) {
      if (auto* l = admin::find_in<ui::Label>(row, name)) l->SetText(text);
    };
    set(L"label_auth_device", utf8_to_wide(Text(entry, "instanceName")));
    set(L"label_auth_type", utf8_to_wide(Text(entry, "authorizeWay")));
    set(L"label_auth_account", admin::record_account_text(entry));
    set(L"label_auth_start", utf8_to_wide(Text(entry, "startTime")));
    set(L"label_auth_status", utf8_to_wide(Text(entry, "authorizeStatusShow")));
    set(L"label_auth_end", utf8_to_wide(Text(entry, "endTime")));
  }
}

void AuthPage::refreshCancelCount() {
  int count = 0;
  if (authList_)
    for (int i = 0; i < authList_->GetCount(); ++i)
      if (auto* row = dynamic_cast<AuthListItem*>(authList_->GetItemAt(i)); row && row->info().isChecked) ++count;
  showCancelCount(count);
}

void AuthPage::showCancelCount(int count) {
  if (cancelCount_) cancelCount_->SetText(L"勾选：" + std::to_wstring(count) + L"台");
  const int rows = authList_ ? authList_->GetCount() : 0;
  if (cancelAll_) cancelAll_->Selected(count > 0 && count == rows, false);
  if (cancelButton_) cancelButton_->SetEnabled(count > 0);
}

void AuthPage::setAllGrantsChecked(bool value) {
  int rows = 0;
  if (authList_)
    for (int i = 0; i < authList_->GetCount(); ++i)
      if (auto* row = dynamic_cast<AuthListItem*>(authList_->GetItemAt(i))) {
        row->setChecked(value);
        ++rows;
      }
  showCancelCount(value ? rows : 0);
}

void AuthPage::cancelGrants() {
  std::vector<int64_t> ids;
  if (authList_)
    for (int i = 0; i < authList_->GetCount(); ++i)
      if (auto* row = dynamic_cast<AuthListItem*>(authList_->GetItemAt(i)); row && row->info().isChecked)
        ids.push_back(row->tag());
  if (ids.empty() || cancelOut_) return;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  const std::wstring question = L"确认取消授权" + std::to_wstring(ids.size()) + L"台设备？";
  shown_.push_back(question);
  admin::question_box(hostWindow(), question, nbase::WeakCallback(alive, [this, ids](int result) {
                        if (result == nim_comp::MB_YES) reqBatchCancel(ids);
                      }));
}

void AuthPage::reqBatchCancel(const std::vector<int64_t>& ids) {
  if (cancelOut_) return;
  cancelOut_ = true;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  AuthPage* self = this;
  admin::send_request(
      "/app/authorize/batchCancelAuthorization", "POST", admin::cancel_body(ids),
      [alive, self](const Json::Value&) {
        admin::post_to_ui(alive, [self] {
          if (HWND main = self->hostWindow()) ::SendMessage(main, WM_MAINFORM_RELOAD_DEVICES, 2, 0);
          self->reqAuthManagerList();
        });
      },
      [alive, self](bool) { admin::post_to_ui(alive, [self] { self->cancelOut_ = false; }); });
}
