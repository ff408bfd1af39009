/*
 * Lists the accounts kept on this computer and signs in to the chosen one with its saved
 * credential instead of a typed password. Rows write the choice into selected, and the switch
 * button hands it to quickLogin, which checks it locally and sends the request. The answer is
 * handled on the network thread by onReply, which stores the account and announces the sign-in;
 * what concerns the window is posted back to the UI thread. The list is rebuilt after a deletion,
 * which also resets the choice.
 */
#include "account/account_switch_form.h"

#include "account/account_rules.h"
#include "account/login_form.h"
#include "account_common.h"
#include "controls/http_image.h"
#include "controls/msg_box.h"
#include "core/event_manager.h"
#include "core/json_fields.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/list_box.h"

namespace account {

bool quick_login_reply_matches(const UserInfo& chosen, const Json::Value& reply) {
  const Json::Value& data = json_fields::Field(reply, "data");
  if (!data.isObject()) return false;
  // strtoll gives 0 for an id without digits, which cannot match, since quickLogin sends only for
  // ids above 0. Both number and id must agree.
  return json_fields::ToText(json_fields::Field(data, "phoneNumber")) == chosen.phoneNumber &&
         strtoll(json_fields::ToText(json_fields::Field(data, "id")).c_str(), nullptr, 10) == chosen.id;
}

AccountSwitchForm* AccountSwitchForm::Show(HWND parent) {
  return dynamic_cast<AccountSwitchForm*>(show_child_form(new AccountSwitchForm(), parent, L"切换账号"));
}

ui::Control* AccountSwitchForm::CreateControl(const std::wstring& class_name) {
  return create_account_control(class_name);
}

void AccountSwitchForm::InitWindow() {
  // current is read once as the window opens and is what the switch button compares with;
  // updateAccountList reads the signed-in account afresh for its marks.
  ConfigManager::GetInstance().getUserInfo(current);
  list = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_account_list"));
  if (ui::Control* add = FindControl(L"btn_add"))
    add->AttachClick([this](ui::EventArgs*) {
      LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "", GetHWND());
      return true;
    });
  if (ui::Control* cancel = FindControl(L"btn_cancel"))
    cancel->AttachClick([this](ui::EventArgs*) {
      Close(1);
      return true;
    });
  if (ui::Control* sw = FindControl(L"btn_switch"))
    sw->AttachClick([this](ui::EventArgs*) {
      quickLogin(current);
      return true;
    });
  updateAccountList();
}

void AccountSwitchForm::updateAccountList() {
  if (!list) return;
  UserInfo now;
  ConfigManager::GetInstance().getUserInfo(now);
  std::vector<UserInfo> users;
  UserDB::GetInstance().loadRecentUsers(users);
  list->RemoveAll();
  // The choice is made again from the rows shown: an account deleted meanwhile cannot stay chosen.
  selected = UserInfo();
  for (const UserInfo& u : users) {
    ui::Builder builder;
    auto* row = dynamic_cast<ui::Box*>(builder.Create(
        L"testApp2/account_switch_item.xml", [this](const std::wstring& c) { return CreateControl(c); }, this, list));
    // A row whose layout cannot be built is left out, and the rest of the list still appears.
    if (!row) continue;
    list->Add(row);
    if (auto* avatar = dynamic_cast<ui::HttpImage*>(row->FindSubControl(L"control_avatar")))
      avatar->SetImageUrl(get_avatar_image_path(u));
    if (auto* nick = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_nickname"))) nick->SetUTF8Text(u.nickName);
    if (auto* id = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_id")))
      id->SetText(L"ID: " + std::to_wstring(u.id));
    bool isCurrent = u.id == now.id;
    if (ui::Control* flag = row->FindSubControl(L"control_flag")) flag->SetVisible(isCurrent);
    if (ui::Control* del = row->FindSubControl(L"btn_account_delete")) {
      // The signed-in account has no delete button, so it cannot be removed from this list.
      del->SetVisible(!isCurrent);
      // The handlers outlive this pass of the loop, so they hold their own copy of the number
      // rather than a reference to u.
      std::string phone = u.phoneNumber;
      del->AttachClick([this, phone](ui::EventArgs*) {
        nim_comp::ShowMsgBox(
            GetHWND(),
            ToWeakCallback([this, phone](int ret) {
              if (ret != nim_comp::MB_YES) return;
              UserDB::GetInstance().deleteUser(phone);
              updateAccountList();
            }),
            L"是否确认删除此账号？", false, L"系统提示", false, L"确定", false, L"取消", false);
        return false;  // the row is not chosen by its delete button
      });
    }
    auto* option = dynamic_cast<ui::OptionBox*>(row);
    if (isCurrent) {
      // Set directly, because the row's select handler is attached only further down. Pressing the
      // switch button without another choice therefore ends in the "already this account" notice.
      selected = u;
      if (option) option->Selected(true, false);
    }
    row->AttachSelect([this, u](ui::EventArgs*) {
      selected = u;
      return true;
    });
  }
}

void AccountSwitchForm::quickLogin(const UserInfo& currentUser) {
  // An id that is not positive means that no row is chosen, and the click does nothing.
  if (selected.id <= 0) return;
  UserInfo saved;
  // The row may have been deleted since the list was drawn; the stale choice is then dropped and
  // nothing is sent.
  if (!UserDB::GetInstance().getUserByPhone(selected.phoneNumber, saved)) {
    selected = UserInfo();
    return;
  }
  if (selected.id == currentUser.id) return show_notice(GetHWND(), "当前已是该账号");
  if (!ConfigManager::GetInstance().isAccountFree(selected.phoneNumber))
    return show_notice(GetHWND(), "该账号已经在本机登录！");
  ShowLoading(true);
  // The request works on a copy, since another row may be selected while it is out.
  UserInfo chosen = selected;
  Json::Value body(Json::objectValue);
  body["userId"] = Json::Int64(chosen.id);
  body["uuid"] = chosen.uuid;
  body["password"] = chosen.md5Password;
  ui::UiPoster ui(this);
  AccountSwitchForm* self = this;
  // This sign-in uses up no SMS code, so it goes by the call that retries once.
  send_account_request(
      "/app/third/quick/login", "POST", body,
      while_open(ui, [ui, self, chosen](const Json::Value& reply) { onReply(ui, self, chosen, reply); }),
      while_open(ui, [ui, self](bool ok) {
        // Only a request without a successful reply ends the loading state here. When onReply ran,
        // ok is true even if it refused the account, so its refusals end the loading state
        // themselves.
        if (!ok) ui.Post([self] { self->ShowLoading(false); });
      }),
      chosen.phoneNumber);
}

// The network thread: the form is reached only through tasks posted back to the UI thread.
void AccountSwitchForm::onReply(const ui::UiPoster& ui, AccountSwitchForm* self, const UserInfo& chosen,
                                const Json::Value& reply) {
  // The saved credential was sent for the chosen account: a reply for any other account is not
  // stored under it, nor made current.
  if (!quick_login_reply_matches(chosen, reply)) {
    ui.Post([self] {
      self->ShowLoading(false);
      show_notice(self->GetHWND(), "账号信息不一致，请重新登录");
    });
    return;
  }
  // The row is read again so that the reply is applied to what is saved now, not to the copy taken
  // at the click; the chosen row is the starting value.
  UserInfo user = chosen;
  UserDB::GetInstance().getUserByPhone(chosen.phoneNumber, user);
  ConfigManager::GetInstance().parseUserInfo(user, reply["data"]);
  if (!store_signed_in_account(user)) {
    // Another running copy took the account after the check before the request.
    ui.Post([self] {
      self->ShowLoading(false);
      show_notice(self->GetHWND(), "该账号已经在本机登录！");
    });
    return;
  }
  // Announced only after the account is stored, so listeners find it as the current one. This runs
  // on the network thread and does not touch the form.
  EventManager::GetInstance().notifyEvent(EVENT_LOGIN_SUCCESS, nullptr);
}

}  // namespace account
