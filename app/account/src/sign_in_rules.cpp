/*
 * Checks sign-in input and the conditions for signing in automatically. The check functions return
 * the first rule that fails as a SignInCheck, which check_message turns into a text and title to
 * display. may_sign_in_automatically takes expiry as a flag, the kind of answer sign_in_expired
 * gives. Nothing here keeps state between calls.
 */
#include "account/sign_in_rules.h"

#include <cstdio>

#include "core/utils.h"

namespace account {

namespace {

constexpr size_t kNumberLength = 11;
constexpr size_t kCodeLength = 6;
constexpr size_t kPasswordMinLength = 6;

}  // namespace

CheckMessage check_message(SignInCheck check) {
  switch (check) {
    case SignInCheck::kOk: return {};
    case SignInCheck::kBadNumber: return {L"请输入正确的手机号", L"提示"};
    case SignInCheck::kBadCode: return {L"请输入正确的验证码", L"提示"};
    case SignInCheck::kBadPassword: return {L"请输入正确的密码", L"提示"};
    case SignInCheck::kAccountBusy: return {L"该账号已经在本机登录！", L"系统提示"};
  }
  return {};
}

SignInCheck check_code_request(const std::wstring& number) {
  return number.size() < kNumberLength ? SignInCheck::kBadNumber : SignInCheck::kOk;
}

SignInCheck check_code_sign_in(const std::wstring& number, const std::wstring& code,
                               const std::function<bool()>& accountFree) {
  if (number.size() < kNumberLength) return SignInCheck::kBadNumber;
  if (code.size() < kCodeLength) return SignInCheck::kBadCode;
  // Asked last, so accountFree runs only once both lengths pass; an empty function skips this
  // check.
  if (accountFree && !accountFree()) return SignInCheck::kAccountBusy;
  return SignInCheck::kOk;
}

SignInCheck check_password_sign_in(const std::wstring& number, const std::wstring& password,
                                   const std::function<bool()>& accountFree) {
  if (number.size() < kNumberLength) return SignInCheck::kBadNumber;
  if (password.size() < kPasswordMinLength) return SignInCheck::kBadPassword;
  if (accountFree && !accountFree()) return SignInCheck::kAccountBusy;
  return SignInCheck::kOk;
}

bool sign_in_expired(const std::string& loginTime, time_t now) {
  int y, mo, d, h, mi, s;
  // An empty or unparsable time counts as expired and never reaches seconds_since.
  if (loginTime.empty() || sscanf(loginTime.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return true;
  // An age of exactly kRememberSeconds is not yet expired.
  return seconds_since(loginTime, now) > kRememberSeconds;
}

bool may_sign_in_automatically(bool autoLogin, bool expired, int openMode, const std::string& savedToken) {
  return autoLogin && !expired && openMode == 0 && !savedToken.empty();
}

bool password_transport_safe(const std::string& baseUrl, bool verifyTls) {
  return verifyTls && baseUrl.size() > 8 && baseUrl.compare(0, 8, "https://") == 0;
}

}  // namespace account
