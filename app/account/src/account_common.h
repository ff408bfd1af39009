// What the account windows share: their service calls and their notices.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/config_manager.h"
#include "nbase/weak_callback.h"
#include "ui/ui_thread.h"
#include "ui/win32_shim.h"

namespace account {

// A service call as every account window makes it: the service's base address followed by path,
// the body as compact JSON (none for GET), on the net thread, failures shown by the service
// client, one retry. onReply runs on the net thread for a successful reply only; onDone, when
// given, runs once per request after it (or after the retry failed) with whether it ran. The
// request carries the common headers of the user signed in when it leaves, or `headers` when given
// (those of the user signed in when it was made: see HttpManager::commonHeaders).
void send_account_request(const std::string& path, const std::string& method, const Json::Value& body,
                          std::function<void(const Json::Value&)> onReply,
                          std::function<void(bool)> onDone = nullptr, const std::string& loginAccount = {},
                          std::vector<std::string> headers = {});
// The same with one attempt only, for a request that uses up its SMS code (a password set or
// reset, a number checked or changed, a sign-in by code): after a time-out or a dropped connection
// the service may have acted on the first, and a second would be refused for the used code and
// shown as the failure of what was done. The network error is shown instead.
void send_account_request_once(const std::string& path, const std::string& method, const Json::Value& body,
                               std::function<void(const Json::Value&)> onReply,
                               std::function<void(bool)> onDone = nullptr);

// A reply handler for the network thread, bound to a form through its poster (taken on the UI
// thread before the request goes): it runs only while the form is open, and it must not read the
// form (which the UI thread may free meanwhile); it hands its work back with ui.Post.
template <class F>
nbase::WeakCallback<F> while_open(const ui::UiPoster& ui, F f) {
  return nbase::WeakCallback<F>(ui.GetFlag(), std::move(f));
}

// send_account_request_once for a form's button, one request at a time: while one sent through the
// same gate is out, a second click sends nothing (its reply would be the service's refusal of the
// used code, shown after what the first one did). The gate is the form's, read and written on the
// UI thread; it opens again once the request has ended, through ui, so only while the form is open.
void send_gated_request_once(bool& gate, const ui::UiPoster& ui, const std::string& path, const Json::Value& body,
                             std::function<void(const Json::Value&)> onReply);

// Stores an account that has just signed in (ConfigManager::saveLoginUser), which makes its
// settings the program's. When another account is held by this client (adding an account or
// switching to one), what that account changed in memory in its session is saved to its own file
// first: its settings are otherwise replaced unsaved. Any thread; false as saveLoginUser.
bool store_signed_in_account(const UserInfo& user);

// Asks the service to send an SMS code for a purpose ("businessType"); the reply is not read.
void send_sms_code(const std::string& mobile, const std::string& businessType);

// Creates form as a child of parent with the account windows' style, centred and shown modal to
// parent (shown alone without one); null, and the form freed, when the window cannot be made.
nim_comp::WindowEx* show_child_form(nim_comp::WindowEx* form, HWND parent, const wchar_t* title);
// The open form of a class (its window id is its class name), raised; null when none is open.
nim_comp::WindowEx* raise_open_form(const wchar_t* className);
// The controls of the account layouts the kit does not make itself ("HttpImage").
ui::Control* create_account_control(const std::wstring& className);

// A notice over parent with the single button "确定" of the language table.
void show_notice(HWND parent, const std::string& text, const std::wstring& title = L"系统提示",
                 std::function<void(int)> onClosed = nullptr);

}  // namespace account
