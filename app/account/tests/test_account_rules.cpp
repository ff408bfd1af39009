// Rules of the account windows without a window: the avatar's checks and object key, the picture
// shown for an account, the input checks of the password windows in their order, the quick
// sign-in's reply check and the resend countdown of a get-code button.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "account/account_rules.h"
#include "account/account_switch_form.h"
#include "account/program_controls.h"
#include "account/sms_countdown.h"
#include "core/config_manager.h"
#include "controls/http_image.h"
#include "core/main_thread.h"
#include "ui/button.h"
#include "ui/text_util.h"

#include "../../core/tests/hostile_files.h"

using namespace account;

namespace {

std::string TempDir() {
  static const std::string* dir = [] {
    std::string tmpl = ::testing::TempDir() + "account-rules-XXXXXX";
    auto* made = new std::string(mkdtemp(tmpl.data()));
    std::atexit([] {
      std::string cmd = "rm -rf '" + TempDir() + "'";
      if (system(cmd.c_str()) != 0) {
      }
    });
    return made;
  }();
  return *dir;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  std::string path = TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpegHead("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);

}  // namespace

TEST(AvatarKey, ExtensionComesFromTheFileNameOnly) {
  struct Case {
    const char* path;
    ImageKind kind;
    const char* ext;
  };
  const Case cases[] = {
      {"/home/u/head.PNG", ImageKind::kPng, "PNG"},          // case kept
      {"/home/u/photo.jpeg", ImageKind::kJpeg, "jpeg"},
      {"/home/u/archive.tar.png", ImageKind::kPng, "png"},   // after the last dot
      {"/home/u.name/avatar", ImageKind::kPng, "png"},       // a dotted folder gives nothing
      {"/home/u.name/avatar", ImageKind::kJpeg, "jpg"},
      {"/srv/a.b.c/d", ImageKind::kJpeg, "jpg"},
      {"/home/u/trailing.", ImageKind::kPng, "png"},         // an empty extension
      {"/home/u/odd.p?g", ImageKind::kPng, "png"},           // not a plain extension
      {"/home/u/x.png#frag", ImageKind::kPng, "png"},
      {"plain.jpg", ImageKind::kJpeg, "jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(avatar_extension(c.path, c.kind), c.ext) << c.path;
}

TEST(AvatarKey, KeyIsFolderDateDigestAndExtension) {
  EXPECT_EQ(avatar_object_key("20261214", "0123456789abcdef0123456789abcdef", "PNG"),
            "files/image/20261214/0123456789abcdef0123456789abcdef.PNG");
  // The date is the local one, eight digits.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_date_text(0), "19700101");
  EXPECT_EQ(local_date_text(1797206400), "20261214");  // 2026-12-14 00:00:00 UTC
  EXPECT_EQ(local_date_text(1797206399), "20261213");
}

TEST(AvatarFile, OnlyPngOrJpegWithinTheLimitIsTaken) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t limit;
    const char* message;
    ImageKind kind;
  };
  const Case cases[] = {
      {"ok.png", kPngHead + std::string(100, 'x'), kAvatarMaxBytes, "", ImageKind::kPng},
      {"ok.jpg", kJpegHead + std::string(100, 'x'), kAvatarMaxBytes, "", ImageKind::kJpeg},
      // the kind is the content's, whatever the name says
      {"renamed.png", "GIF89a" + std::string(100, 'x'), kAvatarMaxBytes, kAvatarNotImage, ImageKind::kNone},
      {"text.png", "hello, world", kAvatarMaxBytes, kAvatarNotImage, ImageKind::kNone},
      {"empty.png", "", kAvatarMaxBytes, kAvatarNotImage, ImageKind::kNone},
      {"short.png", std::string("\x89PN", 3), kAvatarMaxBytes, kAvatarNotImage, ImageKind::kNone},
      // at the limit it passes, one byte over it is refused
      {"edge.png", kPngHead + std::string(84, 'x'), 100, "", ImageKind::kPng},
      {"over.png", kPngHead + std::string(85, 'x'), 100, kAvatarTooLarge, ImageKind::kPng},
  };
  for (const auto& c : cases) {
    AvatarFile f = check_avatar_file(WriteFile(c.name, c.bytes), c.limit);
    EXPECT_EQ(f.message, c.message) << c.name;
    EXPECT_EQ(f.kind, c.kind) << c.name;
  }
  EXPECT_EQ(check_avatar_file(TempDir() + "/missing.png").message, kAvatarUnreadable);
  EXPECT_EQ(check_avatar_file(TempDir()).message, kAvatarUnreadable) << "a folder";
  // The service's own limit: 5 MiB.
  std::string big = kPngHead + std::string(kAvatarMaxBytes, 'x');
  EXPECT_EQ(check_avatar_file(WriteFile("big.png", big)).message, kAvatarTooLarge);
  // A picture chosen on the UI thread that is a FIFO, a device or a folder: refused at once.
  const auto files = hostile::SpecialFiles(TempDir(), ".png");
  for (const auto& f : files) {
    AvatarFile got;
    EXPECT_TRUE(hostile::AnswersAtOnce([&] { got = check_avatar_file(f.path); }, files)) << f.name;
    EXPECT_EQ(got.message, kAvatarUnreadable) << f.name;
  }
}

TEST(AvatarPath, WebAddressOrTheDefaultPicture) {
  struct Case {
    const char* avatar;
    const wchar_t* shown;
  };
  const Case cases[] = {
      {"https://bucket.example/files/image/1.png", L"https://bucket.example/files/image/1.png"},
      {"http", L"http"},  // four characters holding "http"
      {"htt", L"common/avatar.png"},
      {"", L"common/avatar.png"},
      {"/home/u/local.png", L"common/avatar.png"},
      {"ftp://x/y.png", L"common/avatar.png"},
  };
  for (const auto& c : cases) {
    UserInfo u;
    u.avatar = c.avatar;
    EXPECT_EQ(get_avatar_image_path(u), c.shown) << c.avatar;
  }
}

TEST(PasswordWindowChecks, ResetChecksNumberThenPasswordThenCode) {
  struct Case {
    const char *number, *password, *code, *message;
  };
  const Case cases[] = {
      {"", "", "", "请输入您的账号"},
      {"", "abc123", "123456", "请输入您的账号"},
      {"138", "", "", "请输入您的密码"},  // a short number is the service's to judge
      {"138", "", "123456", "请输入您的密码"},
      {"13800000001", "abc123", "", "请输入手机验证码"},
      {"13800000001", "abc123", "123456", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_reset_input(c.number, c.password, c.code), c.message) << c.number << "/" << c.password;
}

TEST(PasswordWindowChecks, AccountPagePasswordThenCode) {
  EXPECT_EQ(check_password_input("", ""), "请输入您的密码");
  EXPECT_EQ(check_password_input("", "123456"), "请输入您的密码");
  EXPECT_EQ(check_password_input("abc123", ""), "请输入验证码");
  EXPECT_EQ(check_password_input("abc123", "123456"), "");
}

TEST(PasswordWindowChecks, NewNumberIsElevenCharactersThenCode) {
  struct Case {
    const char *number, *code, *message;
  };
  const Case cases[] = {
      {"", "", "请输入新的手机号码"},
      {"1380000000", "123456", "请输入新的手机号码"},    // 10
      {"138000000011", "123456", "请输入新的手机号码"},  // 12
      {"13800000001", "", "请输入手机验证码"},
      {"13800000001", "123456", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_bind_input(c.number, c.code), c.message) << c.number;
  EXPECT_EQ(check_new_number("13800000001"), "");
  EXPECT_EQ(check_new_number("1380000000"), "请输入新的手机号码");
}

TEST(QuickLogin, ReplyMustBeForTheChosenAccount) {
  UserInfo chosen;
  chosen.id = 1002;
  chosen.phoneNumber = "13800000002";
  auto reply = [](const char* json) {
    Json::Value v;
    Json::Reader().parse(json, v);
    return v;
  };
  EXPECT_TRUE(quick_login_reply_matches(chosen, reply(R"({"data":{"id":1002,"phoneNumber":"13800000002"}})")));
  EXPECT_TRUE(quick_login_reply_matches(chosen, reply(R"({"data":{"id":"1002","phoneNumber":"13800000002"}})")));
  EXPECT_FALSE(quick_login_reply_matches(chosen, reply(R"({"data":{"id":1001,"phoneNumber":"13800000002"}})")));
  EXPECT_FALSE(quick_login_reply_matches(chosen, reply(R"({"data":{"id":1002,"phoneNumber":"13800000001"}})")));
  EXPECT_FALSE(quick_login_reply_matches(chosen, reply(R"({"data":{}})")));
  EXPECT_FALSE(quick_login_reply_matches(chosen, reply(R"({"code":200})")));
}

TEST(SmsCountdown, SixtySecondsThenIdleAgain) {
  ui::Button a, b;
  SmsCountdown countdown;
  countdown.Start(&a, nullptr);
  EXPECT_FALSE(a.IsEnabled());
  EXPECT_EQ(a.GetText(), L"重新发送(60s)");
  countdown.Tick();
  EXPECT_EQ(a.GetText(), L"重新发送(59s)");
  for (int i = 0; i < 58; ++i) countdown.Tick();
  EXPECT_EQ(a.GetText(), L"重新发送(1s)");
  EXPECT_FALSE(a.IsEnabled());
  countdown.Tick();
  EXPECT_TRUE(a.IsEnabled());
  EXPECT_EQ(a.GetText(), L"发送验证码");
  EXPECT_FALSE(countdown.Running());

  // Starting on another button ends the count on the first one, which is usable again.
  countdown.Start(&a, nullptr);
  countdown.Tick();
  countdown.Start(&b, nullptr);
  EXPECT_TRUE(a.IsEnabled());
  EXPECT_EQ(a.GetText(), L"发送验证码");
  EXPECT_EQ(b.GetText(), L"重新发送(60s)");
  EXPECT_EQ(countdown.Remaining(), 60);
  countdown.Tick();
  EXPECT_EQ(a.GetText(), L"发送验证码") << "a tick touches only the counting button";
  EXPECT_EQ(b.GetText(), L"重新发送(59s)");
  countdown.Cancel(true);
  EXPECT_TRUE(b.IsEnabled());
}

// The control factory of the program knows its fixed kinds once start-up registered them; names
// compare whole and with case. The network images it makes keep their downloads in the client's
// cache folder, not in whatever folder the program was started from.
TEST(ProgramControls, FixedKindsByExactName) {
  register_program_control_kinds();
  EXPECT_EQ(ui::HttpImage::GetCacheDir(), ConfigManager::GetInstance().getCacheDir());
  struct Case {
    const wchar_t* name;
    bool made;
  };
  const Case cases[] = {{L"HttpImage", true}, {L"httpimage", false}, {L"HTTPIMAGE", false},
                        {L"HttpImage ", false}, {L"Http", false},     {L"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ui::WideToUtf8(c.name));
    std::unique_ptr<ui::Control> control(create_program_control(c.name));
    EXPECT_EQ(control != nullptr, c.made);
    if (control) {
      EXPECT_NE(dynamic_cast<ui::HttpImage*>(control.get()), nullptr);
    }
  }
}
