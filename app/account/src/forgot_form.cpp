/*
 * Resets a forgotten password with an SMS code sent to the number typed in. The code button starts
 * a countdown and asks for the code; the save button checks the three fields and sends them in one
 * request. The window closes only on a successful reply, so after a refusal the input stays for
 * another try.
 */
#include "account/forgot_form.h"

#include "account/account_rules.h"
#include "account_common.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "ui/button.h"
#include "ui/rich_edit.h"

namespace account {

ForgotForm* ForgotForm::Show(HWND parent) {
  // One such window at a time: an open one is raised, with what was typed in it, instead of a
  // second being made.
  if (auto* open = raise_open_form(form_class::kForgotForm)) return dynamic_cast<ForgotForm*>(open);
  return dynamic_cast<ForgotForm*>(show_child_form(new ForgotForm(), parent, L"忘记密码"));
}

void ForgotForm::InitWindow() {
  rich_account = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_account"));
  rich_sms_code = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_sms_code"));
  rich_new_password = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_new_password"));
  btn_sms_code = dynamic_cast<ui::Button*>(FindControl(L"btn_sms_code"));
  // The handlers below use these four controls without testing them, so none is attached unless
  // all were found.
  if (!rich_account || !rich_sms_code || !rich_new_password || !btn_sms_code) return;
  rich_account->SetLimitText(11);
  rich_sms_code->SetLimitText(6);
  rich_new_password->SetLimitText(12);
  btn_sms_code->AttachClick([this](ui::EventArgs*) {
    onGetCode();
    return true;
  });
  if (ui::Control* cancel = FindControl(L"btn_cancel"))
    cancel->AttachClick([this](ui::EventArgs*) {
      Close(1);
      return true;
    });
  if (ui::Control* save = FindControl(L"btn_save_password"))
    save->AttachClick([this](ui::EventArgs*) {
      onSave();
      return true;
    });
}

void ForgotForm::onGetCode() {
  std::string number = rich_account->GetUTF8Text();
  if (number.empty()) return show_notice(GetHWND(), "请输入您的手机号");
  // The countdown starts before the request leaves and does not depend on its outcome, as the
  // reply to a code request is not read.
  countdown.Start(btn_sms_code, rich_sms_code);
  reqSendCode(number, "passwordLogin");
}

void ForgotForm::onSave() {
  std::string number = rich_account->GetUTF8Text(), password = rich_new_password->GetUTF8Text(),
              code = rich_sms_code->GetUTF8Text();
  if (std::string m = check_reset_input(number, password, code); !m.empty()) return show_notice(GetHWND(), m);
  reqModifyPassword(number, password, code);
}

void ForgotForm::reqSendCode(const std::string& mobile, const std::string& businessType) {
  send_sms_code(mobile, businessType);
}

void ForgotForm::reqModifyPassword(const std::string& phoneNumber, const std::string& password,
                                   const std::string& code) {
  Json::Value body(Json::objectValue);
  body["password"] = password;
  body["phoneNumber"] = phoneNumber;
  body["code"] = code;
  ui::UiPoster ui(this);
  // The code is used up by the first attempt, so resetGate drops further clicks until this request
  // has ended.
  send_gated_request_once(resetGate, ui, "/app/reset/password", body,
                          while_open(ui, [ui, this](const Json::Value&) { ui.Post([this] { Close(1); }); }));
}

}  // namespace account
