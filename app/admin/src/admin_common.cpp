/*
 * Puts the administration forms on the screen, sends their service requests and shows their
 * message boxes. Both public send functions go through the one Send and differ only in the retry
 * count they give it. Replies arrive on the network thread, so a caller that wants to touch
 * controls from one hands that work to post_to_ui, which drops it once the weak flag has expired.
 */
#include "admin_common.h"

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"

namespace admin {

nim_comp::WindowEx* show_form(nim_comp::WindowEx* form, HWND owner, const wchar_t* title, bool modal) {
  // After a failed Create the form is gone, so a caller must go on with the returned pointer and
  // not with the one it passed in.
  if (!form->Create(owner, title, kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  // A modal request without an owner has no window to be modal over and falls back to the plain,
  // activated showing.
  if (modal && owner) form->ShowModalFake(owner);
  else form->ShowWindow(true, true);
  return form;
}

void raise_window(HWND h) {
  // SW_SHOW alone would leave a minimised window minimised, hence the restore first.
  if (::IsIconic(h)) ::ShowWindow(h, SW_RESTORE);
  ::ShowWindow(h, SW_SHOW);
  ::SetForegroundWindow(h);
}

namespace {

void Send(const std::string& path, const std::string& method, const std::string& body,
          std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone, int retries) {
  // onLastAttempt wraps onDone so that a failed attempt with a retry still to come is not reported
  // as the outcome.
  HttpManager::GetInstance().createRequest(ConfigManager::GetInstance().getBaseUrl() + path, onReply, method, body,
                                           THREAD_NET, true, nullptr, SOURCE_PC,
                                           HttpManager::onLastAttempt(std::move(onDone)), "", retries);
}

}  // namespace

void send_request(const std::string& path, const std::string& method, const std::string& body,
                  std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone) {
  Send(path, method, body, std::move(onReply), std::move(onDone), 1);
}

void send_request_once(const std::string& path, const std::string& method, const std::string& body,
                       std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone) {
  Send(path, method, body, std::move(onReply), std::move(onDone), 0);
}

void post_to_ui(std::weak_ptr<nbase::WeakFlag> alive, std::function<void()> fn) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, std::move(fn)));
}

void notice_box(HWND parent, const std::wstring& text, const wchar_t* title) {
  nim_comp::ShowMsgBox(parent, nullptr, text, false, title, false, L"STRING_OK", true, L"", false);
}

void question_box(HWND parent, const std::wstring& text, std::function<void(int)> answered) {
  nim_comp::ShowMsgBox(parent, std::move(answered), text, false, L"系统提示", false, L"确定", false, L"取消", false);
}

HWND main_window_handle() {
  auto windows = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"MainForm");
  return windows.empty() ? nullptr : windows.front()->GetHWND();
}

}  // namespace admin
