// The sign-in window's rules without a window: the input checks in their order, the 30-day rule
// against a chosen clock, automatic sign-in, the password's transport, and pop-up placement.
#include <gtest/gtest.h>

#include <ctime>

#include "account/menu_box.h"
#include "account/sign_in_rules.h"
#include "core/utils.h"

using account::SignInCheck;

namespace {

// Eleven characters, the length the number check accepts, so a table row using it can only be
// refused for its other input or the lock.
const std::wstring kNumber = L"13800000001";

// Rows with several faults at once pin the order number, code, lock: "138" with code "1" and the
// account held must report the number, the first check to fail.
TEST(SignInChecks, CodeWayInOrder) {
  struct Case {
    const char* name;
    std::wstring number, code;
    bool free;
    SignInCheck want;
    // True just for rows whose number and code both pass, since a bad input must be refused before
    // the lock callback runs.
    bool asksLock;  // whether the account lock is looked at
  };
  const Case cases[] = {
      {"all good", kNumber, L"123456", true, SignInCheck::kOk, true},
      {"ten digits", L"1380000000", L"123456", true, SignInCheck::kBadNumber, false},
      {"empty number", L"", L"", false, SignInCheck::kBadNumber, false},
      {"number before code", L"138", L"1", false, SignInCheck::kBadNumber, false},
      {"eleven of anything pass the length", L"abcdefghijk", L"123456", true, SignInCheck::kOk, true},
      {"five-digit code", kNumber, L"12345", true, SignInCheck::kBadCode, false},
      {"code before the lock", kNumber, L"12345", false, SignInCheck::kBadCode, false},
      {"held by another copy", kNumber, L"123456", false, SignInCheck::kAccountBusy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // The callback stands in for the account lock: it records that it was called and answers with
    // the row's free value, so no real lock is taken.
    EXPECT_EQ(account::check_code_sign_in(c.number, c.code, [&] { asked = true; return c.free; }), c.want);
    EXPECT_EQ(asked, c.asksLock);
  }
}

// Same order as the code way, with a password in place of the code. Six and twelve characters pass
// and five fail; no row tries a longer password, so an upper limit is not covered here.
TEST(SignInChecks, PasswordWayInOrder) {
  struct Case {
    const char* name;
    std::wstring number, password;
    bool free;
    SignInCheck want;
  };
  const Case cases[] = {
      {"six characters", kNumber, L"abc123", true, SignInCheck::kOk},
      {"twelve characters", kNumber, L"abcdef123456", true, SignInCheck::kOk},
      {"ten-digit number", L"1380000000", L"abc123", true, SignInCheck::kBadNumber},
      {"number first", L"1", L"a", false, SignInCheck::kBadNumber},
      {"five characters", kNumber, L"abc12", true, SignInCheck::kBadPassword},
      {"password before the lock", kNumber, L"", false, SignInCheck::kBadPassword},
      {"held by another copy", kNumber, L"abc123", false, SignInCheck::kAccountBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account::check_password_sign_in(c.number, c.password, [&] { return c.free; }), c.want);
  }
  // The code request checks the number only (an account held elsewhere may still get a code).
  EXPECT_EQ(account::check_code_request(kNumber), SignInCheck::kOk);
  // One digit short, ten instead of eleven, is refused here just as in the two sign-in checks.
  EXPECT_EQ(account::check_code_request(L"1380000000"), SignInCheck::kBadNumber);
}

TEST(SignInChecks, MessagesAndTitles) {
  struct Case {
    SignInCheck check;
    const wchar_t* text;
    const wchar_t* title;
  };
  const Case cases[] = {
      {SignInCheck::kBadNumber, L"请输入正确的手机号", L"提示"},
      {SignInCheck::kBadCode, L"请输入正确的验证码", L"提示"},
      {SignInCheck::kBadPassword, L"请输入正确的密码", L"提示"},
      {SignInCheck::kAccountBusy, L"该账号已经在本机登录！", L"系统提示"},
  };
  for (const auto& c : cases) {
    auto m = account::check_message(c.check);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.title, c.title);
  }
  // A passed check has no message, so an empty text means there is nothing to show.
  EXPECT_TRUE(account::check_message(SignInCheck::kOk).text.empty());
}

TEST(AutomaticSignIn, ThirtyDayRuleAgainstTheClock) {
  const time_t signedIn = 1780000000;  // a local time well inside the calendar
  // The stored time is text in local time, made here by the program's own formatter so that the
  // rule has to read back the same form and zone.
  const std::string when = format_local_time(signedIn);
  struct Case {
    const char* name;
    std::string loginTime;
    // Seconds from the sign-in to the chosen present.
    int64_t later;
    bool expired;
  };
  // 30 days are 30 * 86400 = 2592000 s. Exactly that much still counts as fresh and one second
  // more expires. The two unusable times are tried at 0 s, so they expire because of the text, not
  // the clock.
  const Case cases[] = {
      {"just now", when, 0, false},
      {"exactly 30 days", when, 2592000, false},
      {"30 days and a second", when, 2592001, true},
      {"a year", when, 31536000, true},
      {"no sign-in time (row deleted)", "", 0, true},
      {"unreadable time", "yesterday", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account::sign_in_expired(c.loginTime, signedIn + c.later), c.expired);
  }
}

// Each refused row changes one condition of the first row, so a failure points to the condition
// that was ignored.
TEST(AutomaticSignIn, OnlyAskedForFreshWithTokenInStartUpMode) {
  struct Case {
    const char* name;
    bool autoLogin, expired;
    int mode;
    const char* token;
    bool signsIn;
  };
  const Case cases[] = {
      {"all hold", true, false, 0, "tok", true},
      {"not asked for", false, false, 0, "tok", false},
      {"expired", true, true, 0, "tok", false},
      {"adding an account", true, false, 1, "tok", false},
      {"no stored token", true, false, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account::may_sign_in_automatically(c.autoLogin, c.expired, c.mode, c.token), c.signsIn);
  }
}

// Both conditions are needed: an https address and certificate checking on. Upper-case HTTP and an
// empty address are refused even with checking on.
TEST(PasswordTransport, OnlyVerifiedHttps) {
  EXPECT_TRUE(account::password_transport_safe("https://api.example.com/api", true));
  EXPECT_FALSE(account::password_transport_safe("https://api.example.com/api", false));
  EXPECT_FALSE(account::password_transport_safe("http://api.example.com/api", true));
  EXPECT_FALSE(account::password_transport_safe("HTTP://x/api", true));
  EXPECT_FALSE(account::password_transport_safe("", true));
}

TEST(PopupPlacement, StaysOnTheMonitor) {
  const RECT monitor{0, 0, 1280, 800};
  const ui::UiSize size(296, 128);
  struct Case {
    const char* name;
    POINT point;
    int placement;
    ui::UiRect want;
  };
  // With a height of 128, a point at y 750 would end at 878, below 800, so the top becomes 750 -
  // 128 = 622. Placement 1 at y 50 would start at -78, so it opens below instead. At x 1200 the
  // right edge would be 1496, so left becomes 1280 - 296 = 984. Placement 2 is not moved
  // vertically, even though 790 + 128 = 918 passes the bottom.
  const Case cases[] = {
      {"room below", {100, 200}, 0, {100, 200, 396, 328}},
      {"bottom edge: opens upwards", {100, 750}, 0, {100, 622, 396, 750}},
      {"above when there is room", {100, 400}, 1, {100, 272, 396, 400}},
      {"above without room: below", {100, 50}, 1, {100, 50, 396, 178}},
      {"right edge: pulled left", {1200, 200}, 0, {984, 200, 1280, 328}},
      {"never left of the monitor", {-40, 200}, 0, {0, 200, 296, 328}},
      {"other placement keeps y", {100, 790}, 2, {100, 790, 396, 918}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::UiRect got = account::fit_popup_rect(c.point, size, c.placement, monitor);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.right, c.want.right);
    EXPECT_EQ(got.bottom, c.want.bottom);
  }
  // Opened upwards past the top of a short monitor: pushed down to its top.
  {
    // Below, it would end at 228, past 150; above, it would start at -28. The top is then held at
    // 0 and the full height of 128 kept.
    ui::UiRect got = account::fit_popup_rect(POINT{100, 100}, size, 0, RECT{0, 0, 1280, 150});
    EXPECT_EQ(got.top, 0);
    EXPECT_EQ(got.bottom, 128);
  }
  // A monitor that does not start at 0.
  const RECT second{1280, 100, 2560, 900};
  // The point lies left of and above this monitor, so both coordinates must be held to its own
  // origin (1280, 100), not to 0.
  ui::UiRect got = account::fit_popup_rect(POINT{1200, 40}, size, 0, second);
  EXPECT_EQ(got.left, 1280);
  EXPECT_EQ(got.top, 100);
}

}  // namespace
