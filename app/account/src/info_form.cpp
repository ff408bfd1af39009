/*
 * Shows the signed-in person's own page, with tabs for the profile, the phone number and the
 * password. pageUser holds what the page shows, while savedNickName and savedAvatar hold what the
 * service last accepted, so a failed update can be undone. Replies arrive on the network thread
 * and are posted to the UI thread, where the form's fields are read and written. A changed number,
 * or a changed existing password, ends in a sign-out through the owner. Changing the number takes
 * two steps joined by ticket: the old number is verified first, then the new one is bound.
 */
#include "account/info_form.h"

#include <algorithm>

#include "account/account_rules.h"
#include "account/account_switch_form.h"
#include "account_common.h"
#include "controls/http_image.h"
#include "controls/msg_box.h"
#include "core/http_manager.h"
#include "core/json_fields.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "nim_comp/file_dialog.h"
#include "nim_comp/windows_manager.h"
#include "ui/button.h"
#include "ui/clipboard.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

namespace account {

namespace {

// A profile update the service took (net thread): the account's saved row and, while it is still
// the signed-in one, the current user take the new nickname and avatar; whether it is. An answer
// that comes after an account switch leaves the account switched to as it is (its token, its
// lock), and the account it was sent for keeps its other saved fields (its last sign-in).
bool save_profile(const UserInfo& sent) {
  // Only these two fields are copied, because sent is a snapshot from when the request was made
  // and its other fields may be out of date by now.
  auto apply = [&sent](UserInfo& u) {
    u.nickName = sent.nickName;
    u.avatar = sent.avatar;
  };
  UserInfo row;
  // The row is copied inside the callback, so it is the same state of the current user that was
  // just changed.
  const bool current = ConfigManager::GetInstance().updateUserInfoOf(sent.id, [&](UserInfo& u) {
    apply(u);
    row = u;
  });
  // For an account no longer signed in, the saved row is used. The id is compared too, since the
  // row found under that number may belong to a different account; nothing is then written.
  if (!current && (!UserDB::GetInstance().getUserByPhone(sent.phoneNumber, row) || row.id != sent.id)) return false;
  // Needed for the row read from the database; for the current user it repeats the same values.
  apply(row);
  UserDB::GetInstance().saveUser(row);
  return current;
}

}  // namespace

InfoForm::InfoForm(AccountPageOwner* owner, bool openPasswordTab) : owner(owner), openPasswordTab(openPasswordTab) {}

InfoForm* InfoForm::Show(AccountPageOwner* owner, HWND parent, bool openPasswordTab) {
  // For a window already open, owner and openPasswordTab are ignored: it keeps its owner and the
  // tab it shows.
  if (auto* open = raise_open_form(form_class::kInfoForm)) return dynamic_cast<InfoForm*>(open);
  return dynamic_cast<InfoForm*>(show_child_form(new InfoForm(owner, openPasswordTab), parent, L"个人中心"));
}

ui::Control* InfoForm::CreateControl(const std::wstring& class_name) { return create_account_control(class_name); }

void InfoForm::InitWindow() {
  tabbox = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox"));
  tabbox_sub = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_sub"));
  rich_old_code = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_old_code"));
  rich_new_phone = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_new_phone"));
  rich_new_code = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_new_code"));
  rich_sms_code = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_sms_code"));
  rich_new_password = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_new_password"));
  rich_nickname = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_nickname"));
  btn_old_code = dynamic_cast<ui::Button*>(FindControl(L"btn_old_code"));
  btn_new_code = dynamic_cast<ui::Button*>(FindControl(L"btn_new_code"));
  btn_sms_code = dynamic_cast<ui::Button*>(FindControl(L"btn_sms_code"));
  ctl_avatar = dynamic_cast<ui::HttpImage*>(FindControl(L"ctl_avatar"));
  // The rest of the class uses these controls without null tests, so no handler is attached unless
  // all are there.
  if (!tabbox || !tabbox_sub || !rich_old_code || !rich_new_phone || !rich_new_code || !rich_sms_code ||
      !rich_new_password || !rich_nickname || !btn_old_code || !btn_new_code || !btn_sms_code || !ctl_avatar)
    return;
  rich_new_phone->SetLimitText(11);

  // The action is copied into the handler, which runs long after this function has returned. A
  // control missing from the layout is skipped.
  auto bind = [this](const wchar_t* name, ui::EventType type, std::function<void()> action) {
    if (ui::Control* c = FindControl(name))
      c->AttachEvent(type, [action](ui::EventArgs*) {
        action();
        return true;
      });
  };
  bind(L"option_user", ui::kEventSelect, [this] { tabbox->SelectItem(0); });
  bind(L"option_phone", ui::kEventSelect, [this] { enterPhoneTab(); });
  // Each selection of the tab asks again whether the account has a password, as reqModifyPassword
  // depends on the answer.
  bind(L"option_password", ui::kEventSelect, [this] {
    tabbox->SelectItem(2);
    reqCheckPassword();
  });
  // This comes after the option handlers are bound, so that a select event raised here reaches the
  // one that opens the tab and asks about the password.
  if (openPasswordTab) {
    openPasswordTab = false;
    if (auto* option = dynamic_cast<ui::OptionBox*>(FindControl(L"option_password"))) option->Selected(true, true);
  }

  // pageUser stays the account the page was opened for, even if another signs in later;
  // reqModifyInfo compares the two before it sends.
  ConfigManager::GetInstance().getUserInfo(pageUser);
  savedNickName = pageUser.nickName;
  savedAvatar = pageUser.avatar;
  rich_nickname->SetLimitText(12);
  updateUserInfo();
  bind(L"btn_userID", ui::kEventClick, [this] {
    ui::Clipboard::SetText(std::to_wstring(pageUser.id));
    notice("用户ID已复制到剪切板");
  });
  if (auto* old_phone = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_old_phone")))
    old_phone->SetUTF8Text(pageUser.phoneNumber);
  ctl_avatar->AttachButtonUp([this](ui::EventArgs*) {
    onChooseAvatar();
    return true;
  });

  bind(L"btn_switch", ui::kEventClick, [this] { onSwitchAccount(); });
  bind(L"btn_logout", ui::kEventClick, [this] { onLogout(); });
  bind(L"btn_save", ui::kEventClick, [this] { onSaveNickname(); });
  for (const wchar_t* name : {L"btn_cancel", L"btn_cancel_1", L"btn_cancel_2", L"btn_cancel_3"})
    bind(name, ui::kEventClick, [this] { Close(1); });
  bind(L"btn_next", ui::kEventClick, [this] { onNext(); });
  bind(L"btn_bind", ui::kEventClick, [this] { onBind(); });
  // The three code buttons share one handler, which tells them apart by pointer.
  for (ui::Button* b : {btn_old_code, btn_new_code, btn_sms_code})
    bind(b->GetName().c_str(), ui::kEventClick, [this, b] { onGetCode(b); });
  bind(L"btn_save_password", ui::kEventClick, [this] { onSavePassword(); });
  rich_new_password->SetLimitText(12);
  rich_sms_code->SetLimitText(6);
}

void InfoForm::notice(const std::string& text) { show_notice(GetHWND(), text); }

void InfoForm::updateUserInfo() {
  // Up to 12 characters are typed here; a longer nickname the service holds (set elsewhere) is
  // shown whole rather than cut, so that saving the page unchanged does not shorten it.
  const int held = static_cast<int>(utf8_to_wide(pageUser.nickName).size());
  // A nickname of 20 characters raises the limit to 20, one of 5 leaves it at 12. The limit is set
  // before the text so that it already applies when the text goes in.
  rich_nickname->SetLimitText(std::max(12, held));
  rich_nickname->SetUTF8Text(pageUser.nickName);
  if (auto* id = dynamic_cast<ui::Button*>(FindControl(L"btn_userID"))) id->SetText(std::to_wstring(pageUser.id));
  ctl_avatar->SetImageUrl(get_avatar_image_path(pageUser));
}

void InfoForm::enterPhoneTab() {
  tabbox->SelectItem(1);
  tabbox_sub->SelectItem(0);
  // Entering the tab starts the number change from its first step, so a ticket from an earlier
  // visit is not sent again.
  ticket.clear();
  countdown.Cancel(true);
  btn_old_code->SetEnabled(true);
  btn_old_code->SetText(L"发送验证码");
  rich_old_code->SetText(L"");
}

// The button decides three things together: the number the code goes to, the field it is typed in
// and its purpose. The password button is the default case; only the new number's button sends to
// a typed number, the others use the account's own.
void InfoForm::onGetCode(ui::Button* button) {
  std::string mobile = pageUser.phoneNumber;
  ui::Control* field = rich_sms_code;
  const char* businessType = "passwordLogin";
  if (button == btn_new_code) {
    mobile = rich_new_phone->GetUTF8Text();
    // A rejected number returns before the countdown, so the button can be pressed again at once.
    if (std::string m = check_new_number(mobile); !m.empty()) return notice(m);
    field = rich_new_code;
    businessType = "changePhone";
  } else if (button == btn_old_code) {
    field = rich_old_code;
    businessType = "checkChangePhone";
  }
  countdown.Start(button, field);
  reqSendCode(mobile, businessType);
}

void InfoForm::onSaveNickname() {
  // While an update is out, pageUser may hold values the service has not accepted yet, so the name
  // is neither compared nor sent.
  if (profileUpdatesOut > 0) return;
  std::string name = rich_nickname->GetUTF8Text();
  if (name == pageUser.nickName) {
    Close(1);
    return;
  }
  // The page takes the name before the service has agreed; reqModifyInfo puts the old one back if
  // the update fails.
  pageUser.nickName = name;
  reqModifyInfo();
}

void InfoForm::onSavePassword() {
  std::string password = rich_new_password->GetUTF8Text(), code = rich_sms_code->GetUTF8Text();
  if (std::string m = check_password_input(password, code); !m.empty()) return notice(m);
  reqModifyPassword(pageUser.phoneNumber, password, code);
}

void InfoForm::onNext() {
  std::string code = rich_old_code->GetUTF8Text();
  if (code.empty()) return notice("请输入验证码");
  reqVerifyPhone(code);
}

void InfoForm::onBind() {
  std::string number = rich_new_phone->GetUTF8Text(), code = rich_new_code->GetUTF8Text();
  if (std::string m = check_bind_input(number, code); !m.empty()) return notice(m);
  reqModifyPhone(number, code);
}

void InfoForm::onChooseAvatar() {
  auto* dlg = new nim_comp::CFileDialogEx();
  dlg->SetParentWnd(GetHWND());
  dlg->SetFilter({{L"图像文件(*.png)", L"*.png"}});
  // The dialog answers later; the weak callback drops the answer if this window has been closed by
  // then.
  dlg->AyncShowOpenFileDlg(ToWeakCallback([this](BOOL ok, std::wstring path) { OnSelectPathCallback(ok, path); }));
}

void InfoForm::OnSelectPathCallback(BOOL result, std::wstring path) {
  if (result != 1) return;
  std::string file = wide_to_utf8(path);
  AvatarFile checked = check_avatar_file(file);
  if (!checked.message.empty()) return notice(checked.message);
  // The name comes from the file's content, so the same picture chosen twice on one day, with the
  // same extension, gets the same key, such as "files/image/20240305/", the digest and ".png".
  std::string key = avatar_object_key(local_date_text(time(nullptr)), file_md5_hex(file),
                                      avatar_extension(file, checked.kind));
  ui::UiPoster ui(this);
  auto done = while_open(ui, [ui, this](bool ok, const std::string& url) {
    ui.Post([this, ok, url] {
      if (!ok) return notice("头像上传失败，请重试");
      // The upload alone changes no profile: the address it returns becomes the avatar only
      // through the update sent next.
      pageUser.avatar = url;
      reqModifyInfo();
    });
  });
  HttpManager::GetInstance().createUploadOssFile(key, file, done, nullptr);
}

void InfoForm::reqCheckPassword() {
  ui::UiPoster ui(this);
  send_account_request("/app/user/check/password", "GET", Json::Value(), while_open(ui, [ui, this](const Json::Value& reply) {
    const Json::Value& data = json_fields::Field(reply, "data");
    // The answer may be a JSON boolean or the text "true"; anything else counts as no password.
    bool has = data.isBool() ? data.asBool() : json_fields::ToText(data) == "true";
    ui.Post([this, has] { hasPassword = has; });
  }));
}

void InfoForm::reqModifyInfo() {
  // The update is this page's account's: made only while that account is the signed-in one, and
  // sent with its session as it is now, also when an account switch queued before it on the net
  // thread is answered first (it would otherwise change the account switched to).
  UserInfo signedIn;
  ConfigManager::GetInstance().getUserInfo(signedIn);
  if (signedIn.id != pageUser.id || signedIn.phoneNumber.empty()) {
    // With another update still out the page is left alone, because the end of that one decides
    // what is shown.
    if (profileUpdatesOut == 0) {
      pageUser.nickName = savedNickName;
      pageUser.avatar = savedAvatar;
      updateUserInfo();
    }
    return;
  }
  std::vector<std::string> headers = HttpManager::GetInstance().commonHeaders(SOURCE_PC);
  Json::Value body(Json::objectValue);
  // The body carries the whole set of profile fields, not only the changed one.
  body["nickName"] = pageUser.nickName;
  body["avatar"] = pageUser.avatar;
  body["sex"] = pageUser.sex;
  body["isVoice"] = pageUser.isVoice;
  body["isMic"] = pageUser.isMic;
  body["isCamera"] = pageUser.isCamera;
  body["isFull"] = pageUser.isFull;
  // The reply handlers need the values that were sent, and pageUser may change again while the
  // request is out.
  UserInfo sent = pageUser;
  ui::UiPoster ui(this);
  // A count and not a flag, as an avatar upload can finish while a nickname update is out. With
  // both out it is 2: the first reply updates only the saved values and its end lowers the count
  // to 1. The second reply finds 1, its own request, so the page takes its values, and its end
  // makes the count 0.
  ++profileUpdatesOut;
  send_account_request(
      "/app/user/update", "POST", body,
      while_open(ui, [ui, this, sent](const Json::Value&) {
        // The saving is done here on the network thread and uses only the copy in sent; the form
        // is touched in the posted task alone.
        const bool current = save_profile(sent);
        ui.Post([this, sent, current] {
          savedNickName = sent.nickName;
          savedAvatar = sent.avatar;
          // The page shows what the service now holds, unless a later update (made from what the
          // page shows) is still out.
          if (profileUpdatesOut <= 1) {
            pageUser.nickName = sent.nickName;
            pageUser.avatar = sent.avatar;
          }
          updateUserInfo();
          // The main window shows the signed-in account: not this one after a switch.
          if (owner && current) owner->updateUserInfo(pageUser);
        });
      }),
      // A refused or failed update shows again what the service holds, once no other update is out
      // (one sent meanwhile carries what the page shows, and its answer decides).
      while_open(ui, [ui, this](bool ok) {
        ui.Post([this, ok] {
          // Lowered on success and failure alike, and before the test, so that 0 means this was
          // the last update out.
          --profileUpdatesOut;
          if (ok || profileUpdatesOut > 0) return;
          pageUser.nickName = savedNickName;
          pageUser.avatar = savedAvatar;
          updateUserInfo();
        });
      }),
      std::string(), std::move(headers));
}

void InfoForm::reqModifyPassword(const std::string& phoneNumber, const std::string& password, const std::string& code) {
  // Kept for the whole request: the type sent and the step after the reply must agree, even if a
  // new answer to reqCheckPassword changes hasPassword meanwhile.
  bool had = hasPassword;
  Json::Value body(Json::objectValue);
  body["password"] = password;
  body["phoneNumber"] = phoneNumber;
  body["code"] = code;
  // 2 is sent when the account already had a password, 1 when this is its first.
  body["type"] = had ? 2 : 1;
  ui::UiPoster ui(this);
  send_gated_request_once(passwordGate, ui, "/app/modify/password", body, while_open(ui, [ui, this, had](const Json::Value&) {
    ui.Post([this, had] {
      // A changed password signs the account out; a first one keeps it signed in, and the page
      // closes once the notice is dismissed.
      if (had) {
        if (owner) owner->Logout(true, L"");
        return;
      }
      show_notice(GetHWND(), "设置密码成功！", L"提示", ToWeakCallback([this](int) { Close(1); }));
    });
  }));
}

void InfoForm::reqModifyPhone(const std::string& mobile, const std::string& code) {
  Json::Value body(Json::objectValue);
  body["code"] = code;
  body["mobile"] = mobile;
  // The ticket is the one reqVerifyPhone stored when the old number's code was accepted.
  body["ticket"] = ticket;
  ui::UiPoster ui(this);
  send_gated_request_once(bindGate, ui, "/app/user/changePhone", body, while_open(ui, [ui, this](const Json::Value&) {
    ui.Post([this] {
      if (owner) owner->Logout(true, L"");
    });
  }));
}

void InfoForm::reqSendCode(const std::string& mobile, const std::string& businessType) {
  send_sms_code(mobile, businessType);
}

void InfoForm::reqVerifyPhone(const std::string& code) {
  Json::Value body(Json::objectValue);
  body["code"] = code;
  ui::UiPoster ui(this);
  auto onReply = while_open(ui, [ui, this](const Json::Value& reply) {
    std::string got = json_fields::ToText(json_fields::Field(json_fields::Field(reply, "data"), "ticket"));
    ui.Post([this, got] {
      // Stored before the second step is shown, so it is in place by the time the bind button can
      // be pressed.
      ticket = got;
      tabbox_sub->SelectItem(1);
      // One countdown serves all the code buttons, so the run started for the old number is ended
      // before the new number's button is enabled and labelled afresh.
      countdown.Cancel(true);
      btn_new_code->SetEnabled(true);
      btn_new_code->SetText(L"发送验证码");
      rich_new_code->SetText(L"");
      rich_new_phone->SetText(L"");
    });
  });
  // Verifying, binding and the password each have their own gate, so a request out for one does
  // not hold up the others.
  send_gated_request_once(verifyGate, ui, "/app/user/checkChangePhone", body, onReply);
}

void InfoForm::onSwitchAccount() {
  // Open windows of the pad class are closed before the account list appears, whether or not a
  // switch follows.
  for (ui::WindowImplBase* pad : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(form_class::kPadForm))
    pad->Close(1);
  AccountSwitchForm::Show(GetHWND());
}

void InfoForm::onLogout() {
  nim_comp::ShowMsgBox(
      GetHWND(),
      ToWeakCallback([this](int ret) {
        // Only a clear yes signs out, and the weak callback ignores an answer given after this
        // window has gone.
        if (ret == nim_comp::MB_YES && owner) owner->Logout(true, L"");
      }),
      L"是否需要退出当前账号", false, L"系统提示", false, L"确定", false, L"取消", false);
}

}  // namespace account
