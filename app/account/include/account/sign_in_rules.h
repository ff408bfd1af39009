// The sign-in window's rules without a window: the input checks in their order, the messages they
// show, and when a remembered account may sign in by itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace account {

// How long a sign-in is remembered for signing in automatically: 30 days.
constexpr int64_t kRememberSeconds = 2592000;

enum class SignInCheck {
  kOk,
  kBadNumber,    // "请输入正确的手机号"
  kBadCode,      // "请输入正确的验证码"
  kBadPassword,  // "请输入正确的密码"
  kAccountBusy,  // "该账号已经在本机登录！": another running copy holds the account
};

struct CheckMessage {
  std::wstring text;
  std::wstring title;
};
// The message box of a failed check (empty text for kOk).
CheckMessage check_message(SignInCheck check);

// Requesting an SMS code: the number has 11 characters (it does not check the account lock).
SignInCheck check_code_request(const std::wstring& number);
// The checks of the two ways in order; the first failure wins. accountFree is asked last, only
// when the texts pass.
SignInCheck check_code_sign_in(const std::wstring& number, const std::wstring& code,
                               const std::function<bool()>& accountFree);
SignInCheck check_password_sign_in(const std::wstring& number, const std::wstring& password,
                                   const std::function<bool()>& accountFree);

// Whether a sign-in at loginTime ("YYYY-MM-DD hh:mm:ss", local) is more than 30 days before now.
// A missing or unreadable time counts as expired.
bool sign_in_expired(const std::string& loginTime, time_t now);

// The automatic sign-in of the start-up window: asked for, not expired, with a stored token, and
// never in the add-account mode.
bool may_sign_in_automatically(bool autoLogin, bool expired, int openMode, const std::string& savedToken);

// Whether a password may be sent to the service at baseUrl: only over HTTPS with certificate
// checking on.
bool password_transport_safe(const std::string& baseUrl, bool verifyTls);

}  // namespace account
