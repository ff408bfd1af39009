/*
 * Shared helpers of the account windows: requests to the service, storing a signed-in account, and
 * opening or raising their windows. Requests pass through one sender that adds the configured base
 * URL and asks for replies on the net thread, so a callback must post back before it touches a
 * window. The public senders differ in their retry count and in whether a gate blocks a second
 * press.
 */
#include "account_common.h"

#include "controls/http_image.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/utils.h"
#include "nim_comp/windows_manager.h"

namespace account {

namespace {

void Send(const std::string& path, const std::string& method, const Json::Value& body,
          std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone,
          const std::string& loginAccount, int retries, std::vector<std::string> headers = {}) {
  std::string text;
  // A GET goes out with an empty text, so its body argument is ignored; other methods send it as
  // compact JSON.
  if (method != "GET") {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    text = Json::writeString(w, body);
  }
  HttpManager::GetInstance().createRequest(ConfigManager::GetInstance().getBaseUrl() + path, onReply, method, text,
                                           THREAD_NET, true, headers.empty() ? nullptr : &headers, SOURCE_PC,
                                           HttpManager::onLastAttempt(std::move(onDone)), loginAccount.c_str(),
                                           retries);
}

}  // namespace

void send_account_request(const std::string& path, const std::string& method, const Json::Value& body,
                          std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone,
                          const std::string& loginAccount, std::vector<std::string> headers) {
  Send(path, method, body, std::move(onReply), std::move(onDone), loginAccount, 1, std::move(headers));
}

// Passes 0 retries where send_account_request passes 1, for requests that must not be repeated,
// such as those that use up an SMS code.
void send_account_request_once(const std::string& path, const std::string& method, const Json::Value& body,
                               std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone) {
  Send(path, method, body, std::move(onReply), std::move(onDone), std::string(), 0);
}

// Call on the UI thread: the gate is tested and set without a lock, and reopened by a post through
// ui whether or not the request succeeded. The gate is held by address, so it must outlive that
// post; keep it a member of the window ui is bound to.
void send_gated_request_once(bool& gate, const ui::UiPoster& ui, const std::string& path, const Json::Value& body,
                             std::function<void(const Json::Value&)> onReply) {
  if (gate) return;
  gate = true;
  bool* open = &gate;
  send_account_request_once(path, "POST", body, std::move(onReply), [ui, open](bool) {
    ui.Post([open] { *open = false; });
  });
}

bool store_signed_in_account(const UserInfo& user) {
  auto& cfg = ConfigManager::GetInstance();
  // Settings are saved before saveLoginUser runs, and only while an account lock is held.
  if (cfg.isAccountLocked()) save_user_settings();
  return cfg.saveLoginUser(user);
}

void send_sms_code(const std::string& mobile, const std::string& businessType) {
  Json::Value body(Json::objectValue);
  body["mobile"] = mobile;
  body["businessType"] = businessType;
  send_account_request("/app/sendCode", "POST", body, nullptr);
}

// Takes over form: when creation fails it is deleted here and null returned, so callers must use
// only the result.
nim_comp::WindowEx* show_child_form(nim_comp::WindowEx* form, HWND parent, const wchar_t* title) {
  if (!form->Create(parent, title, 0xCE0000, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  if (parent) form->ShowModalFake(parent);
  else form->ShowWindow();
  return form;
}

// The class name also serves as the window id, so a window registered under another id is not
// found.
nim_comp::WindowEx* raise_open_form(const wchar_t* className) {
  auto* open = nim_comp::WindowsManager::GetInstance()->GetWindow(className, className);
  if (!open) return nullptr;
  ::SetForegroundWindow(open->GetHWND());
  return dynamic_cast<nim_comp::WindowEx*>(open);
}

ui::Control* create_account_control(const std::wstring& className) {
  if (className == L"HttpImage") return new ui::HttpImage();
  return nullptr;
}

void show_notice(HWND parent, const std::string& text, const std::wstring& title, std::function<void(int)> onClosed) {
  nim_comp::ShowMsgBox(parent, onClosed, utf8_to_wide(text), false, title, false, L"STRING_OK", true, L"", false);
}

}  // namespace account
