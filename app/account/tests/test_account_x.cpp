// The account windows against the stand-in service over HTTPS, in real windows (GTK on X11; an Xvfb
// of the test's own when DISPLAY is unset) driven with xdotool as a person would, or, built with
// ACCOUNT_HEADLESS, on the kit's headless backend driven through its input calls (that build runs
// under ThreadSanitizer as well): the account page
// changes the nickname (and shows the old one again when the service refuses it) and uploads an
// avatar chosen in the file dialog to the stand-in's object storage; the password reset window
// resets a password with the SMS code read from the stand-in's test route; the switcher lists the
// saved accounts, deletes one and switches to another. Each window's screenshot is written to the
// test folder and checked at a few pixels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

#include "account/account_rules.h"
#include "account/account_switch_form.h"
#include "account/forgot_form.h"
#include "account/info_form.h"
#include "account/login_form.h"
#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/main_thread.h"
#include "core/static_tables.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"
#include "ui/button.h"
#include "ui/clipboard.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "x_test_util.h"

using namespace x_test;
using account::AccountSwitchForm;
using account::ForgotForm;
using account::InfoForm;

namespace {

#ifdef ACCOUNT_HEADLESS
constexpr bool kRealWindows = false;
#else
constexpr bool kRealWindows = true;
#endif

constexpr char kOtherPhone[] = "13800000004";
constexpr char kOtherPassword[] = "pass5678";

// Private folders, the stand-in's client API and object storage over HTTPS, and the workers the
// windows' requests run on.
class AccountEnv : public ::testing::Environment {
 public:
  static AccountEnv* Get() { return instance_; }
  AccountEnv() { instance_ = this; }

  void SetUp() override {
    if (kRealWindows) {
      ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
      setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
      setenv("GIO_USE_VFS", "local", 1);
      setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    std::string tmpl = ::testing::TempDir() + "account-x-XXXXXX";
    root_ = mkdtemp(tmpl.data());
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      std::string dir = root_ + "/" + v;
      mkdir(dir.c_str(), 0700);
      setenv(v, dir.c_str(), 1);
    }
    api_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true});
    face_.Attach(*api_);
    ASSERT_TRUE(api_->Start());
    auto creds = sim::TestCa::Shared()->Issue("storage", {"bucket.localhost", "localhost"}, {"127.0.0.1"});
    storage_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
    storageFace_.Attach(*storage_);
    ASSERT_TRUE(storage_->Start());
    sim::AppStorageCredentials w;
    w.host = "https://localhost:" + std::to_string(storage_->Port());
    face_.SetStorageCredentials(w);

    std::string ini = root_ + "/config.ini";
    std::ofstream(ini) << "[CONFIG]\nCHANNEL=test-channel\nBASE_URL=" << api_->LocalhostUrl()
                       << "/api\nCA_FILE=" << sim::TestCa::Shared()->CaFile() << "\n";
    setenv("PHONEDESK_CONFIG_INI", ini.c_str(), 1);
    ConfigManager::GetInstance();
    for (auto* t : {&net_, &timer_, &http_}) t->Start();
    HttpManager::GetInstance().reqOssConfig();
    kit_test::StartKit(kRealWindows ? ui::BackendType::kNative : ui::BackendType::kHeadless);
  }

  void TearDown() override {
    ui::GlobalManager::Shutdown();
    for (auto* t : {&net_, &timer_, &http_}) t->Stop();
    storage_->Stop();
    api_->Stop();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }

  sim::AppFace& face() { return face_; }
  sim::StorageFace& storage() { return storageFace_; }
  const std::string& root() const { return root_; }
  std::string apiUrl() const { return api_->LocalhostUrl(); }
  sim::HttpServer& api() { return *api_; }

 private:
  static inline AccountEnv* instance_ = nullptr;
  std::string root_;
  sim::AppFace face_;
  sim::StorageFace storageFace_{"sts-ak", "sts-secret", "sts-token"};
  std::unique_ptr<sim::HttpServer> api_, storage_;
  MiscThread net_{THREAD_NET, "net thread"}, timer_{THREAD_TIMER, "timer thread"}, http_{THREAD_HTTP, "http thread"};
};

auto* const g_env = ::testing::AddGlobalTestEnvironment(new AccountEnv);

// The stand-in lives as long as the program, and its cases change the accounts (a nickname, a
// password, a number): each case starts with the accounts and the logs a new service has.
class FreshService : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    AccountEnv* env = AccountEnv::Get();
    if (!env) return;
    env->face().ResetAccounts();
    env->face().AddAccount({.phone = kOtherPhone, .password = kOtherPassword,
                            .passwordHash = "5d41402abc4b2a76b9719d911017c592", .nickName = "测试用户4"});
    env->face().ClearFaults();
    env->face().ClearReceived();
    env->storage().ClearReceived();
  }
};
[[maybe_unused]] const bool g_fresh = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshService);
  return true;
}();

sim::AppFace& Face() { return AccountEnv::Get()->face(); }

// A sign-in through the service's API (no window), as the sign-in window makes it; with save the
// account becomes the signed-in one, as after a sign-in in the window.
bool SignIn(const std::string& phone, const std::string& password, bool save, UserInfo* out = nullptr) {
  Json::Value body(Json::objectValue);
  body["phoneNumber"] = phone;
  body["password"] = password;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  auto got = std::make_shared<std::promise<Json::Value>>();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/account/login",
      [got](const Json::Value& reply) { got->set_value(reply); }, "POST", Json::writeString(w, body), THREAD_NET,
      false, nullptr, SOURCE_PC,
      [got](bool ok) {
        if (!ok) got->set_value(Json::Value());
      },
      "", 1);
  Json::Value reply = got->get_future().get();
  if (!reply.isObject()) return false;
  UserInfo user;
  ConfigManager::GetInstance().parseUserInfo(user, reply["data"]);
  if (save && ConfigManager::GetInstance().saveLoginUser(user)) {
    // The account's storage credentials, as the main window asks for them at sign-in (those asked
    // for before belong to another session).
    HttpManager::GetInstance().reqOssConfig();
    auto fetched = std::make_shared<std::promise<void>>();
    nbase::ThreadManager::PostTask(THREAD_NET, [fetched] { fetched->set_value(); });
    fetched->get_future().wait();
  }
  if (out) *out = user;
  return true;
}

// The last SMS code the stand-in sent to a number, read from its test route as a person reads it
// on the phone; empty when none came.
std::string SmsCode(const std::string& phone) {
  std::unique_ptr<HTTPRequest> req(
      HTTPRequest::create(nullptr, AccountEnv::Get()->apiUrl() + "/sim/sms/" + phone, "GET"));
  req->perform();
  return req->getStatusCode() == 200 ? req->getResponseBody() : std::string();
}

// A sign-in by SMS code through the service's API, saved as the signed-in account.
bool SignInByCode(const std::string& phone) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  auto post = [&](const std::string& path, const Json::Value& body) {
    auto got = std::make_shared<std::promise<Json::Value>>();
    HttpManager::GetInstance().createRequest(
        ConfigManager::GetInstance().getBaseUrl() + path, [got](const Json::Value& reply) { got->set_value(reply); },
        "POST", Json::writeString(w, body), THREAD_NET, false, nullptr, SOURCE_PC,
        [got](bool ok) {
          if (!ok) got->set_value(Json::Value());
        },
        "", 1);
    return got->get_future().get();
  };
  Json::Value ask(Json::objectValue);
  ask["mobile"] = phone;
  ask["businessType"] = "login";
  post("/app/sendCode", ask);
  Json::Value body(Json::objectValue);
  body["mobile"] = phone;
  body["code"] = SmsCode(phone);
  Json::Value reply = post("/app/mobileLogin", body);
  if (!reply.isObject()) return false;
  UserInfo user;
  ConfigManager::GetInstance().parseUserInfo(user, reply["data"]);
  ConfigManager::GetInstance().saveLoginUser(user);
  return true;
}

// A window placed at (x0, y0) on the screen, and a person's pointer and keys on it.
struct Placed {
  HWND hwnd;
  int x0, y0;
  std::pair<int, int> Centre(ui::Control* c) const {
    ui::UiRect r = c->GetPos();
    return {x0 + (r.left + r.right) / 2, y0 + (r.top + r.bottom) / 2};
  }
  // A point of a rounded button's fill beside its text.
  std::pair<int, int> Fill(ui::Control* c) const {
    ui::UiRect r = c->GetPos();
    return {x0 + r.left + 18, y0 + (r.top + r.bottom) / 2};
  }
  void Click(ui::Control* c) const {
    ASSERT_TRUE(c);
    auto [x, y] = Centre(c);
    if (kRealWindows)
      ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    else
      ui::headless::Click(hwnd, x - x0, y - y0);
    kit_test::PumpFor(100);
  }
  // Types into the focused field.
  void TypeHere(const std::string& text) const {
    if (kRealWindows) ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "20", text}), 0);
    else ui::headless::TypeText(hwnd, utf8_to_wide(text));
    kit_test::PumpFor(100);
  }
  // Clicks a text field, empties it and types text.
  void Type(ui::Control* field, const std::string& text) const {
    Click(field);
    if (kRealWindows) {
      ASSERT_EQ(RunTool({"xdotool", "key", "ctrl+a", "BackSpace"}), 0);
    } else {
      ui::headless::KeyChord(hwnd, VK_CONTROL, 'A');
      ui::headless::KeyPress(hwnd, VK_BACK);
    }
    TypeHere(text);
  }
};

// The picture of a placed window: the screen under X, the window's own pixels headless. At() takes
// screen points.
struct Picture {
  const Placed& at;
  Shot shot;
  // Takes the picture once the pixel at (x, y) has the colour (the window may still be mapping).
  bool WaitFor(const std::string& path, int x, int y, uint32_t rgb) {
    if (kRealWindows) return shot.WaitFor(path, x, y, rgb);
    ui::headless::Flush(at.hwnd);
    return ui::headless::SavePng(at.hwnd, path) && At(x, y) == rgb;
  }
  bool Take(const std::string& path) {
    if (kRealWindows) return shot.Take(path);
    ui::headless::Flush(at.hwnd);
    return ui::headless::SavePng(at.hwnd, path);
  }
  uint32_t At(int x, int y) const {
    if (kRealWindows) return shot.At(x, y);
    return ui::headless::GetPixel(at.hwnd, x - at.x0, y - at.y0) & 0xFFFFFFu;
  }
};

Placed Place(ui::Window* form, int x0, int y0) {
  SetWindowPos(form->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(form->GetHWND()) != FALSE; }));
  kit_test::PumpFor(300);
  return {form->GetHWND(), x0, y0};
}

// A notice over a window disables it until the notice is answered (Return presses its button); the
// window may close on the answer.
bool AnswerNotice(HWND over) {
  if (!PumpUntil([&] { return !IsWindowEnabled(over) && FindWindow(L"MsgBox", nullptr); })) return false;
  HWND box = FindWindow(L"MsgBox", nullptr);
  kit_test::PumpFor(300);
  if (kRealWindows) {
    if (RunTool({"xdotool", "key", "Return"}) != 0) return false;
  } else {
    ui::headless::KeyPress(box, VK_RETURN);
  }
  return PumpUntil([&] { return !IsWindow(box) && (!IsWindow(over) || IsWindowEnabled(over) != FALSE); });
}

std::string ShotPath(const char* name) { return kit_test::ShotPath(std::string(kRealWindows ? "" : "headless_") + name); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Owner : account::AccountPageOwner {
  void Logout(bool clearToken, const std::wstring&) override { logouts.push_back(clearToken); }
  void updateUserInfo(const UserInfo& user) override { shown.push_back(user); }
  std::vector<bool> logouts;
  std::vector<UserInfo> shown;
};

UserInfo Current() {
  UserInfo u;
  ConfigManager::GetInstance().getUserInfo(u);
  return u;
}

// Holds the net thread with a task of its own until released: requests sent meanwhile wait behind
// it, in order, and so do their replies.
class NetHold {
 public:
  NetHold() {
    std::shared_future<void> released = release_.get_future().share();
    auto entered = entered_;
    nbase::ThreadManager::PostTask(THREAD_NET, [released, entered] {
      *entered = true;
      released.wait();
    });
  }
  ~NetHold() { Release(); }
  NetHold(const NetHold&) = delete;
  NetHold& operator=(const NetHold&) = delete;
  void Release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }
  // The net thread has done what was queued before the hold.
  bool Entered() const { return *entered_; }

 private:
  std::promise<void> release_;
  std::shared_ptr<std::atomic<bool>> entered_ = std::make_shared<std::atomic<bool>>(false);
  bool released_ = false;
};

}  // namespace

TEST(AccountPageWindow, NicknameSavedOrShownAgainAndAvatarUploaded) {
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  Owner owner;
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    auto* nick = dynamic_cast<ui::RichEdit*>(page->FindControl(L"rich_nickname"));
    ASSERT_TRUE(nick);
    EXPECT_EQ(nick->GetUTF8Text(), "测试用户1");
    auto [sx, sy] = at.Fill(page->FindControl(L"btn_save"));
    Picture shot{at};
    ASSERT_TRUE(shot.WaitFor(ShotPath("account_info_page.png"), sx, sy, 0x2E6FFAu)) << "the save button never showed";
    EXPECT_EQ(shot.At(at.x0 + 20, at.y0 + 200), 0xF5F6FAu) << "the left column";
    EXPECT_EQ(shot.At(at.x0 + 600, at.y0 + 300), 0xFFFFFFu) << "the page";
    printf("screenshot: %s\n", ShotPath("account_info_page.png").c_str());

    // A new nickname goes to the service, the saved account and the main window.
    at.Type(nick, "Nick42");
    at.Click(page->FindControl(L"btn_save"));
    ASSERT_TRUE(PumpUntil([&] { return Current().nickName == "Nick42"; }));
    sim::AppAccount account;
    ASSERT_TRUE(Face().GetAccount(sim::AppFace::kPasswordPhone, account));
    EXPECT_EQ(account.nickName, "Nick42");
    ASSERT_TRUE(PumpUntil([&] { return owner.shown.size() == 1; }));
    EXPECT_EQ(owner.shown[0].nickName, "Nick42");
    UserInfo saved;
    ASSERT_TRUE(UserDB::GetInstance().getUserByPhone(sim::AppFace::kPasswordPhone, saved));
    EXPECT_EQ(saved.nickName, "Nick42");

    // Refused by the service: the field and the page show the saved name again.
    sim::AppBodyFault refuse;
    refuse.replaceEnvelope = true;
    refuse.code = 500;
    refuse.msg = "昵称包含敏感词";
    Face().SetBodyFault("/api/app/user/update", refuse);
    uint64_t updates = Face().Count("/api/app/user/update");
    at.Type(nick, "Bad1");
    EXPECT_EQ(nick->GetUTF8Text(), "Bad1");
    at.Click(page->FindControl(L"btn_save"));
    ASSERT_TRUE(PumpUntil([&] { return Face().Count("/api/app/user/update") == updates + 1; }));
    ASSERT_TRUE(PumpUntil([&] { return nick->GetUTF8Text() == "Nick42"; })) << nick->GetUTF8Text();
    EXPECT_EQ(page->pageUserCopy().nickName, "Nick42");
    EXPECT_EQ(Current().nickName, "Nick42");
    EXPECT_EQ(owner.shown.size(), 1u);
    Face().ClearFaults();

    // A picture that is not PNG or JPEG, or too large, is refused with a notice before any upload.
    std::string dir = AccountEnv::Get()->root();
    std::string gif = dir + "/anim.png", big = dir + "/big.png";
    std::ofstream(gif, std::ios::binary) << "GIF89a" << std::string(64, 'x');
    std::string png = ReadFile(std::string(UI_TEST_RES) + "themes/default/common/avatar.png");
    ASSERT_GT(png.size(), 100u);
    std::ofstream(big, std::ios::binary) << png << std::string(account::kAvatarMaxBytes, 'x');
    for (const std::string& refused : {gif, big}) {
      page->OnSelectPathCallback(1, utf8_to_wide(refused));
      ASSERT_TRUE(AnswerNotice(h)) << refused;
    }
    EXPECT_TRUE(AccountEnv::Get()->storage().Received().empty());

    // The avatar chosen in the file dialog lands in object storage under its digest and the
    // extension of its name, and the profile takes its address.
    mkdir((dir + "/pics.v2").c_str(), 0700);
    std::string head = dir + "/pics.v2/head.PNG";
    std::ofstream(head, std::ios::binary) << png;
    if (!kRealWindows) ui::headless::SetFileDialogAnswer({utf8_to_wide(head)});
    at.Click(page->FindControl(L"ctl_avatar"));
    if (kRealWindows) {
      ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "打开"}), 0);
      kit_test::PumpFor(300);
      RunTool({"xdotool", "search", "--onlyvisible", "--name", "打开", "windowfocus"});
      kit_test::PumpFor(200);
      ASSERT_EQ(RunTool({"xdotool", "key", "ctrl+l"}), 0);
      kit_test::PumpFor(200);
      ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "10", head}), 0);
      // The chooser checks the typed path in the background before it takes Return.
      for (int i = 0; i < 10 && AccountEnv::Get()->storage().Received().empty(); ++i) {
        kit_test::PumpFor(500);
        RunTool({"xdotool", "key", "Return"});
        PumpUntil([&] { return !AccountEnv::Get()->storage().Received().empty(); }, 1000);
      }
    }
    ASSERT_TRUE(PumpUntil([&] { return !AccountEnv::Get()->storage().Received().empty(); }));
    auto puts = AccountEnv::Get()->storage().Received();
    ASSERT_EQ(puts.size(), 1u);
    std::string key = "files/image/" + account::local_date_text(time(nullptr)) + "/" + md5_hex(png) + ".PNG";
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].bucket, "bucket");
    EXPECT_EQ(puts[0].key, key);
    std::string stored;
    ASSERT_TRUE(AccountEnv::Get()->storage().GetObject("bucket", key, &stored));
    EXPECT_TRUE(stored == png) << "the file's bytes unchanged";
    ASSERT_TRUE(PumpUntil([&] { return !Current().avatar.empty(); }));
    EXPECT_EQ(Current().avatar.rfind("https://bucket.localhost:", 0), 0u) << Current().avatar;
    EXPECT_NE(Current().avatar.find("/" + key), std::string::npos) << Current().avatar;
    ASSERT_TRUE(Face().GetAccount(sim::AppFace::kPasswordPhone, account));
    EXPECT_EQ(account.avatar, Current().avatar);
    EXPECT_EQ(page->pageUserCopy().avatar, Current().avatar);
    EXPECT_EQ(Current().nickName, "Nick42") << "the nickname goes along unchanged";
    page->Close(1);
    PumpUntil([&] { return !IsWindow(h); });
  });
}

// A profile update made before an account switch that is answered first (both wait on the net
// thread): the update goes with the session of the account it was made for and changes that one at
// the service, not the account switched to; its answer leaves the account switched to current,
// with its own token, and the main window is not told of the other account's name; the account
// the update was for keeps the new name in its saved row.
// A nickname longer than the 12 characters the page lets one type (set through another client):
// the page shows it whole, and saving it unchanged sends nothing instead of a shortened one.
TEST(AccountPageWindow, ALongerNicknameIsShownWholeAndKept) {
  const std::string longName = "一个比十二个字更长的昵称来自别处";  // 16 characters
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  UserInfo user = Current();
  user.nickName = longName;
  ConfigManager::GetInstance().setUserInfo(user);
  Owner owner;
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    auto* nick = dynamic_cast<ui::RichEdit*>(page->FindControl(L"rich_nickname"));
    ASSERT_TRUE(nick);
    EXPECT_EQ(nick->GetUTF8Text(), longName);
    const uint64_t updates = Face().Count("/api/app/user/update");
    at.Click(page->FindControl(L"btn_save"));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); })) << "an unchanged nickname closes the page";
    EXPECT_EQ(Face().Count("/api/app/user/update"), updates);
    EXPECT_EQ(Current().nickName, longName);
  });
}

TEST(AccountPageWindow, AProfileUpdateAnsweredAfterASwitchLeavesTheAccountSwitchedTo) {
  UserInfo other;
  ASSERT_TRUE(SignIn(kOtherPhone, kOtherPassword, false, &other));
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  const UserInfo before = Current();
  const std::string path = "/api/app/user/update";
  const uint64_t updates = Face().Count(path);
  const std::string name = "Sw" + std::to_string(updates);
  Owner owner;
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    {
      NetHold hold;
      at.Type(page->FindControl(L"rich_nickname"), name);
      at.Click(page->FindControl(L"btn_save"));
      // The switch is stored as the switcher's reply stores it, before the update is answered.
      ASSERT_TRUE(ConfigManager::GetInstance().saveLoginUser(other));
    }
    ASSERT_TRUE(PumpUntil([&] { return Face().Count(path) == updates + 1; }));
    ASSERT_TRUE(PumpUntil([&] {
      UserInfo row;
      return UserDB::GetInstance().getUserByPhone(before.phoneNumber, row) && row.nickName == name;
    })) << "the account the update was for keeps its new name";
    kit_test::PumpFor(300);
    EXPECT_EQ(Current().phoneNumber, other.phoneNumber) << "the update's answer made the old account current";
    EXPECT_EQ(Current().token, other.token);
    EXPECT_EQ(Current().nickName, other.nickName);
    EXPECT_TRUE(owner.shown.empty()) << "the main window was given the other account's name";
    UserInfo row;
    ASSERT_TRUE(UserDB::GetInstance().getUserByPhone(other.phoneNumber, row));
    EXPECT_EQ(row.nickName, other.nickName);
    EXPECT_EQ(page->pageUserCopy().nickName, name) << "the page shows what it saved";
    sim::AppAccount changed, switchedTo;
    ASSERT_TRUE(Face().GetAccount(before.phoneNumber, changed));
    ASSERT_TRUE(Face().GetAccount(other.phoneNumber, switchedTo));
    EXPECT_EQ(changed.nickName, name) << "the service changed another account";
    EXPECT_EQ(switchedTo.nickName, other.nickName);
    page->Close(1);
    PumpUntil([&] { return !IsWindow(h); });
  });
}

// Two profile updates out at once (a new name, then a new picture while the name is out), the
// first refused: the second, sent with the new name the page showed, is what the service holds, and
// the page, the current user and the main window show that name (the refusal once put the old name
// back on the page, over what the second saved).
TEST(AccountPageWindow, TwoUpdatesOutTheFirstRefusedShowWhatTheSecondSaved) {
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  const std::string path = "/api/app/user/update";
  const uint64_t updates = Face().Count(path);
  const std::string name = "Two" + std::to_string(updates);
  const std::string oldName = Current().nickName;
  const std::string dir = AccountEnv::Get()->root();
  mkdir((dir + "/two").c_str(), 0700);
  const std::string head = dir + "/two/head.png";
  std::ofstream(head, std::ios::binary) << ReadFile(std::string(UI_TEST_RES) + "themes/default/common/avatar.png");
  const size_t puts = AccountEnv::Get()->storage().Received().size();
  Owner owner;
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    auto* nick = dynamic_cast<ui::RichEdit*>(page->FindControl(L"rich_nickname"));
    ASSERT_TRUE(nick);
    {
      NetHold first;
      sim::AppBodyFault refuse;
      refuse.replaceEnvelope = true;
      refuse.code = 500;
      refuse.msg = "昵称包含敏感词";
      Face().SetBodyFault(path, refuse);
      at.Type(nick, name);
      at.Click(page->FindControl(L"btn_save"));  // the first update waits behind the hold
      NetHold second;                            // ... and the second behind this one
      page->OnSelectPathCallback(1, utf8_to_wide(head));
      // The picture is stored and the second update sent from what the page shows.
      ASSERT_TRUE(PumpUntil([&] { return page->pageUserCopy().avatar.rfind("https://", 0) == 0; }));
      first.Release();
      ASSERT_TRUE(PumpUntil([&] { return second.Entered(); })) << "the first update answered";
      EXPECT_EQ(Face().Count(path), updates + 1);
      Face().ClearFaults();
      kit_test::PumpFor(200);  // the refusal reaches the page
    }
    ASSERT_TRUE(PumpUntil([&] { return Face().Count(path) == updates + 2; }));
    ASSERT_TRUE(PumpUntil([&] { return owner.shown.size() == 1; }));
    kit_test::PumpFor(200);
    sim::AppAccount account;
    ASSERT_TRUE(Face().GetAccount(sim::AppFace::kPasswordPhone, account));
    EXPECT_EQ(account.nickName, name);
    EXPECT_EQ(AccountEnv::Get()->storage().Received().size(), puts + 1);
    EXPECT_EQ(Current().nickName, name);
    EXPECT_EQ(Current().avatar, account.avatar);
    EXPECT_EQ(owner.shown[0].nickName, name) << "the main window";
    EXPECT_EQ(nick->GetUTF8Text(), name) << "the page's field";
    EXPECT_EQ(page->pageUserCopy().nickName, name);
    EXPECT_EQ(page->pageUserCopy().avatar, account.avatar);
    // Saved as shown: an unchanged name closes the page.
    at.Click(page->FindControl(L"btn_save"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
  });
  EXPECT_NE(name, oldName);
}

TEST(AccountPageWindow, IdCopiedSignOutAskedAndALateReplyIgnored) {
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  const UserInfo user = Current();
  Owner owner;
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    // The ID goes to the clipboard, with one notice.
    ui::Clipboard::SetText(L"before");
    at.Click(page->FindControl(L"btn_userID"));
    ASSERT_TRUE(AnswerNotice(h));
    EXPECT_EQ(ui::Clipboard::GetText(), std::to_wstring(user.id));

    // Sign-out asks first; closing the question keeps the user signed in, "确定" signs out.
    at.Click(page->FindControl(L"btn_logout"));
    ASSERT_TRUE(PumpUntil([&] { return FindWindow(L"MsgBox", nullptr) != nullptr; }));
    kit_test::PumpFor(300);
    HWND box = FindWindow(L"MsgBox", nullptr);
    PostMessage(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(box) && IsWindowEnabled(h); }));
    kit_test::PumpFor(100);
    EXPECT_TRUE(owner.logouts.empty());
    at.Click(page->FindControl(L"btn_logout"));
    ASSERT_TRUE(AnswerNotice(h));
    ASSERT_TRUE(PumpUntil([&] { return owner.logouts.size() == 1; }));
    EXPECT_TRUE(owner.logouts[0]);

    // A reply that comes after the page closed touches nothing of it.
    sim::AppBodyFault slow;
    slow.delayMs = 800;
    Face().SetBodyFault("/api/app/user/update", slow);
    uint64_t updates = Face().Count("/api/app/user/update");
    // A name the account does not have yet (an unchanged one closes the page without a request),
    // whatever an earlier run of this case left.
    at.Type(page->FindControl(L"rich_nickname"), "Late" + std::to_string(updates));
    at.Click(page->FindControl(L"btn_save"));
    page->Close(1);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
    ASSERT_TRUE(PumpUntil([&] { return Face().Count("/api/app/user/update") == updates + 1; }));
    kit_test::PumpFor(1500);
    EXPECT_TRUE(owner.shown.empty());
    Face().ClearFaults();
  });
}

// Gets a code on the page's button for number and types it into the field the click focused.
void GetAndTypeCode(const Placed& at, ui::Control* button, const std::string& number) {
  std::string before = SmsCode(number), code;
  at.Click(button);
  EXPECT_EQ(dynamic_cast<ui::Button*>(button)->GetText(), L"重新发送(60s)");
  ASSERT_TRUE(PumpUntil([&] { return (code = SmsCode(number)) != before && !code.empty(); }));
  at.TypeHere(code);
}

TEST(AccountPageWindow, PasswordSetThenChangedAndNumberChanged) {
  const std::string phone = sim::AppFace::kNoPasswordPhone, newPhone = "13900000009";
  ASSERT_TRUE(SignInByCode(phone));
  Owner owner;
  kit_test::RunOnUi([&] {
    // Opened on the password tab: the check goes out at once; the account has no password yet.
    uint64_t checks = Face().Count("/api/app/user/check/password");
    InfoForm* page = InfoForm::Show(&owner, nullptr, true);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    EXPECT_EQ(dynamic_cast<ui::TabBox*>(page->FindControl(L"tabbox"))->GetCurSel(), 2);
    ASSERT_TRUE(PumpUntil([&] { return Face().Count("/api/app/user/check/password") == checks + 1; }));
    kit_test::PumpFor(200);
    EXPECT_FALSE(page->passwordKnown());
    auto [sx, sy] = at.Fill(page->FindControl(L"btn_save_password"));
    Picture shot{at};
    ASSERT_TRUE(shot.WaitFor(ShotPath("account_info_password.png"), sx, sy, 0x2E6FFAu));
    printf("screenshot: %s\n", ShotPath("account_info_password.png").c_str());

    // A first password: the service takes it, the page says so and closes.
    at.Click(page->FindControl(L"btn_save_password"));
    ASSERT_TRUE(AnswerNotice(h)) << "nothing typed: a notice";
    GetAndTypeCode(at, page->FindControl(L"btn_sms_code"), phone);
    at.Type(page->FindControl(L"rich_new_password"), "abc12345");
    at.Click(page->FindControl(L"btn_save_password"));
    ASSERT_TRUE(AnswerNotice(h));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); })) << "the page closes after the first password";
    EXPECT_TRUE(owner.logouts.empty());
    sim::AppAccount account;
    ASSERT_TRUE(Face().GetAccount(phone, account));
    EXPECT_EQ(account.password, "abc12345");
    auto sent = Face().Received("/api/app/modify/password");
    ASSERT_EQ(sent.size(), 1u);
    Json::Value body;
    Json::Reader().parse(sent[0].body, body);
    EXPECT_EQ(body["type"].asInt(), 1);
    EXPECT_EQ(body["phoneNumber"].asString(), phone);

    // Changing it: type 2, and the user is signed out.
    page = InfoForm::Show(&owner, nullptr, true);
    h = page->GetHWND();
    at = Place(page, 100, 60);
    ASSERT_TRUE(PumpUntil([&] { return page->passwordKnown(); }));
    GetAndTypeCode(at, page->FindControl(L"btn_sms_code"), phone);
    at.Type(page->FindControl(L"rich_new_password"), "xyz98765");
    at.Click(page->FindControl(L"btn_save_password"));
    ASSERT_TRUE(PumpUntil([&] { return owner.logouts.size() == 1; }));
    EXPECT_TRUE(owner.logouts[0]) << "the stored token is cleared";
    ASSERT_TRUE(Face().GetAccount(phone, account));
    EXPECT_EQ(account.password, "xyz98765");
    page->Close(1);
    PumpUntil([&] { return !IsWindow(h); });
  });

  // The number, changed in two steps (the tab is hidden in the layout, so it is chosen from code).
  ASSERT_TRUE(SignIn(phone, "xyz98765", true));
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    dynamic_cast<ui::OptionBox*>(page->FindControl(L"option_phone"))->Selected(true, true);
    kit_test::PumpFor(300);
    auto* sub = dynamic_cast<ui::TabBox*>(page->FindControl(L"tabbox_sub"));
    EXPECT_EQ(sub->GetCurSel(), 0);
    at.Click(page->FindControl(L"btn_next"));
    ASSERT_TRUE(AnswerNotice(h)) << "no code: a notice";
    GetAndTypeCode(at, page->FindControl(L"btn_old_code"), phone);
    at.Click(page->FindControl(L"btn_next"));
    ASSERT_TRUE(PumpUntil([&] { return !page->changeTicket().empty() && sub->GetCurSel() == 1; }));
    kit_test::PumpFor(300);
    EXPECT_EQ(dynamic_cast<ui::Button*>(page->FindControl(L"btn_new_code"))->GetText(), L"发送验证码");
    at.Type(page->FindControl(L"rich_new_phone"), "1390000000");
    at.Click(page->FindControl(L"btn_new_code"));
    ASSERT_TRUE(AnswerNotice(h)) << "ten digits: a notice and no code";
    EXPECT_TRUE(SmsCode("1390000000").empty());
    at.Type(page->FindControl(L"rich_new_phone"), newPhone);
    GetAndTypeCode(at, page->FindControl(L"btn_new_code"), newPhone);
    at.Click(page->FindControl(L"btn_bind"));
    ASSERT_TRUE(PumpUntil([&] { return owner.logouts.size() == 2; }));
    page->Close(1);
    PumpUntil([&] { return !IsWindow(h); });
  });
  sim::AppAccount moved;
  EXPECT_TRUE(Face().GetAccount(newPhone, moved));
  EXPECT_FALSE(Face().GetAccount(phone, moved));
  EXPECT_TRUE(SignIn(newPhone, "xyz98765", false));
}

// The password check's answer read leniently: a boolean or its text says whether the account has a
// password; any other kind of data (an object, a list) reads as none instead of ending the program.
TEST(AccountPageWindow, PasswordCheckAnswerOfAnyKind) {
  ASSERT_TRUE(SignInByCode(sim::AppFace::kPasswordPhone));
  struct Case {
    const char* data;
    bool known;
  };
  const Case cases[] = {{"true", true}, {"\"true\"", true}, {"false", false}, {"{\"has\":true}", false}, {"[1]", false}};
  Owner owner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Face().SetReply("/api/app/user/check/password", 200, "", c.data);
    kit_test::RunOnUi([&] {
      uint64_t checks = Face().Count("/api/app/user/check/password");
      InfoForm* page = InfoForm::Show(&owner, nullptr, true);
      ASSERT_TRUE(page);
      HWND h = page->GetHWND();
      ASSERT_TRUE(PumpUntil([&] { return Face().Count("/api/app/user/check/password") == checks + 1; }));
      kit_test::PumpFor(200);
      EXPECT_EQ(page->passwordKnown(), c.known);
      page->Close();
      ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
    });
  }
  Face().ClearFaults();
  Face().ClearReply("/api/app/user/check/password");
}

TEST(PasswordResetWindow, ResetWithTheCodeSentByTheService) {
  const std::string phone = kOtherPhone;
  kit_test::RunOnUi([&] {
    ForgotForm* form = ForgotForm::Show(nullptr);
    ASSERT_TRUE(form);
    HWND h = form->GetHWND();
    Placed at = Place(form, 200, 120);
    auto [sx, sy] = at.Fill(form->FindControl(L"btn_save_password"));
    Picture shot{at};
    ASSERT_TRUE(shot.WaitFor(ShotPath("account_forgot.png"), sx, sy, 0x2E6FFAu)) << "the confirm button never showed";
    EXPECT_EQ(shot.At(at.x0 + 140, at.y0 + 200), 0xFFFFFFu);
    printf("screenshot: %s\n", ShotPath("account_forgot.png").c_str());

    // Nothing typed: a notice (the number is asked for first) and no request.
    at.Click(form->FindControl(L"btn_save_password"));
    ASSERT_TRUE(AnswerNotice(h));
    EXPECT_EQ(Face().Count("/api/app/reset/password"), 0u);

    auto* account = form->FindControl(L"rich_account");
    auto* button = dynamic_cast<ui::Button*>(form->FindControl(L"btn_sms_code"));
    at.Type(account, phone);
    at.Click(button);
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(button->GetText(), L"重新发送(60s)");
    // The code, as the user reads it on the phone: from the stand-in's test route.
    std::string code;
    ASSERT_TRUE(PumpUntil([&] { return !(code = SmsCode(phone)).empty(); }));
    ASSERT_EQ(code.size(), 6u);
    // The code field has the focus after the click.
    at.TypeHere(code);
    at.Type(form->FindControl(L"rich_new_password"), "newpass99");
    ASSERT_TRUE(PumpUntil([&] { return button->GetText() != L"重新发送(60s)"; }, 3000)) << "the countdown ticks";
    EXPECT_FALSE(button->IsEnabled());
    Picture counting{at};
    ASSERT_TRUE(counting.Take(ShotPath("account_forgot_counting.png")));
    printf("screenshot: %s\n", ShotPath("account_forgot_counting.png").c_str());
    at.Click(form->FindControl(L"btn_save_password"));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); })) << "closes after the reset";
  });
  sim::AppAccount account;
  ASSERT_TRUE(Face().GetAccount(phone, account));
  EXPECT_EQ(account.password, "newpass99");
  EXPECT_FALSE(SignIn(phone, kOtherPassword, false));
  EXPECT_TRUE(SignIn(phone, "newpass99", false));
  auto sent = Face().Received("/api/app/reset/password");
  ASSERT_EQ(sent.size(), 1u);
  Json::Value body;
  Json::Reader().parse(sent[0].body, body);
  EXPECT_EQ(body["phoneNumber"].asString(), phone);
  EXPECT_EQ(body["code"].asString().size(), 6u);
}

// A window closed (and freed) while its request is on the network thread: the reply's work is
// dropped, and nothing of the freed window is read there or on the UI thread (AddressSanitizer
// would stop the test at a read of freed memory; the kit's thread checks at a weak flag taken off
// the UI thread).
TEST(AccountWindows, ClosedWhileTheirReplyIsInFlight) {
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  struct Case {
    const char* what;
    const char* path;
    std::function<nim_comp::WindowEx*()> open;
    std::function<void(nim_comp::WindowEx*, const Placed&)> send;
  };
  Owner owner;
  const std::vector<Case> cases = {
      {"account page: the password check", "/api/app/user/check/password",
       [&] { return InfoForm::Show(&owner, nullptr, false); },
       [](nim_comp::WindowEx* w, const Placed&) {
         dynamic_cast<ui::OptionBox*>(w->FindControl(L"option_password"))->Selected(true, true);
       }},
      {"account page: the nickname", "/api/app/user/update", [&] { return InfoForm::Show(&owner, nullptr, false); },
       [](nim_comp::WindowEx* w, const Placed& at) {
         at.Type(w->FindControl(L"rich_nickname"), "Late2");
         at.Click(w->FindControl(L"btn_save"));
       }},
      {"password reset", "/api/app/reset/password", [] { return ForgotForm::Show(nullptr); },
       [](nim_comp::WindowEx* w, const Placed& at) {
         at.Type(w->FindControl(L"rich_account"), kOtherPhone);
         at.Type(w->FindControl(L"rich_sms_code"), "123456");
         at.Type(w->FindControl(L"rich_new_password"), "late5678");
         at.Click(w->FindControl(L"btn_save_password"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::AppBodyFault slow;
    slow.delayMs = 600;
    Face().SetBodyFault(c.path, slow);
    uint64_t before = Face().Count(c.path);
    kit_test::RunOnUi([&] {
      nim_comp::WindowEx* form = c.open();
      ASSERT_TRUE(form);
      HWND h = form->GetHWND();
      Placed at = Place(form, 120, 80);
      c.send(form, at);
      form->Close(1);
      ASSERT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
      ASSERT_TRUE(PumpUntil([&] { return Face().Count(c.path) == before + 1; })) << "the request went";
      kit_test::PumpFor(1200);  // its reply comes and is dropped
    });
    Face().ClearFaults();
  }
  EXPECT_TRUE(owner.shown.empty());
  EXPECT_TRUE(owner.logouts.empty());
}

// "保存" pressed again while the nickname's update is out sends nothing and leaves the page open: the
// page already holds the name sent, and a second press used to close it, dropping the reply that
// saves the name into the current user, the account table and the main window.
TEST(AccountPageWindow, ASecondSaveWhileTheNicknameIsOutKeepsThePageAndItsReply) {
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  Owner owner;
  const std::string path = "/api/app/user/update";
  const uint64_t before = Face().Count(path);
  const std::string name = "Twice" + std::to_string(before);
  sim::AppBodyFault slow;
  slow.delayMs = 800;
  Face().SetBodyFault(path, slow);
  kit_test::RunOnUi([&] {
    InfoForm* page = InfoForm::Show(&owner, nullptr, false);
    ASSERT_TRUE(page);
    HWND h = page->GetHWND();
    Placed at = Place(page, 100, 60);
    at.Type(page->FindControl(L"rich_nickname"), name);
    at.Click(page->FindControl(L"btn_save"));
    at.Click(page->FindControl(L"btn_save"));
    EXPECT_TRUE(PumpUntil([&] { return Current().nickName == name; })) << "the reply's save was dropped";
    EXPECT_TRUE(IsWindow(h)) << "the page stays open";
    ASSERT_TRUE(PumpUntil([&] { return owner.shown.size() == 1; }));
    EXPECT_EQ(owner.shown[0].nickName, name);
    UserInfo saved;
    ASSERT_TRUE(UserDB::GetInstance().getUserByPhone(sim::AppFace::kPasswordPhone, saved));
    EXPECT_EQ(saved.nickName, name);
    EXPECT_EQ(Face().Count(path), before + 1);
    // Once the update is in, an unchanged name closes the page as before.
    if (IsWindow(h)) at.Click(page->FindControl(L"btn_save"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
  });
  Face().ClearFaults();
}

// Failure texts the service client publishes (from any thread), in order.
class ShownTexts {
 public:
  ShownTexts() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void* data) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(wide_to_utf8(*static_cast<std::wstring*>(data)));
    };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, reg);
  }
  ~ShownTexts() { EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this); }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The requests of the account windows that use up their SMS code: how to open each window, make
// it ready and press the button that sends the request, and what the service then holds.
struct CodeCase {
  const char* what;
  std::string path;
  bool signedIn;  // the request acts on the signed-in account
  std::function<nim_comp::WindowEx*(Owner*)> open;
  // Steps before the request (answered as usual), then the press that sends it, for an account.
  std::function<void(nim_comp::WindowEx*, const Placed&, const std::string&)> ready, press;
  // What the service holds once it carried the request out.
  std::function<bool(const std::string&)> carriedOut;
};
std::vector<CodeCase> CodeCases() {
  auto newNumber = [](const std::string& phone) { return "139" + phone.substr(3); };
  return {
      {"a password change", "/api/app/modify/password", true,
       [](Owner* o) { return InfoForm::Show(o, nullptr, true); },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string& phone) {
         auto* page = dynamic_cast<InfoForm*>(w);
         ASSERT_TRUE(PumpUntil([&] { return page->passwordKnown(); }));
         GetAndTypeCode(at, w->FindControl(L"btn_sms_code"), phone);
         at.Type(w->FindControl(L"rich_new_password"), "abc12345");
       },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string&) {
         at.Click(w->FindControl(L"btn_save_password"));
       },
       [](const std::string& phone) {
         sim::AppAccount a;
         return Face().GetAccount(phone, a) && a.password == "abc12345";
       }},
      {"a password reset", "/api/app/reset/password", false, [](Owner*) { return ForgotForm::Show(nullptr); },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string& phone) {
         at.Type(w->FindControl(L"rich_account"), phone);
         GetAndTypeCode(at, w->FindControl(L"btn_sms_code"), phone);
         at.Type(w->FindControl(L"rich_new_password"), "abc12345");
       },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string&) {
         at.Click(w->FindControl(L"btn_save_password"));
       },
       [](const std::string& phone) {
         sim::AppAccount a;
         return Face().GetAccount(phone, a) && a.password == "abc12345";
       }},
      {"the check of the old number", "/api/app/user/checkChangePhone", true,
       [](Owner* o) { return InfoForm::Show(o, nullptr, false); },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string& phone) {
         dynamic_cast<ui::OptionBox*>(w->FindControl(L"option_phone"))->Selected(true, true);
         kit_test::PumpFor(300);
         GetAndTypeCode(at, w->FindControl(L"btn_old_code"), phone);
       },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string&) { at.Click(w->FindControl(L"btn_next")); },
       nullptr},
      {"the change of the number", "/api/app/user/changePhone", true,
       [](Owner* o) { return InfoForm::Show(o, nullptr, false); },
       [newNumber](nim_comp::WindowEx* w, const Placed& at, const std::string& phone) {
         auto* page = dynamic_cast<InfoForm*>(w);
         dynamic_cast<ui::OptionBox*>(w->FindControl(L"option_phone"))->Selected(true, true);
         kit_test::PumpFor(300);
         GetAndTypeCode(at, w->FindControl(L"btn_old_code"), phone);
         at.Click(w->FindControl(L"btn_next"));
         ASSERT_TRUE(PumpUntil([&] { return !page->changeTicket().empty(); }));
         kit_test::PumpFor(300);
         at.Type(w->FindControl(L"rich_new_phone"), newNumber(phone));
         GetAndTypeCode(at, w->FindControl(L"btn_new_code"), newNumber(phone));
       },
       [](nim_comp::WindowEx* w, const Placed& at, const std::string&) { at.Click(w->FindControl(L"btn_bind")); },
       [newNumber](const std::string& phone) {
         sim::AppAccount a;
         return Face().GetAccount(newNumber(phone), a) && !Face().GetAccount(phone, a);
       }},
  };
}

// Runs body on the UI thread with the case's window, opened for a new account of its own (the
// service's state of it changes for good; signed in first when the case acts on the signed-in
// account) and made ready. The window is closed however body ends, and is gone before the next
// case opens its own (an open one would be raised instead).
void WithReadyWindow(const CodeCase& c, int serial, Owner& owner,
                     const std::function<void(nim_comp::WindowEx*, const Placed&, const std::string&)>& body) {
  char phone[16];
  snprintf(phone, sizeof phone, "137%08d", 4100 + serial);
  Face().AddAccount({.phone = phone, .password = "pass1234", .passwordHash = "0123456789abcdef0123456789abcdef"});
  if (c.signedIn) {
    ASSERT_TRUE(SignIn(phone, "pass1234", true));
  }
  kit_test::RunOnUi([&] {
    nim_comp::WindowEx* form = c.open(&owner);
    ASSERT_TRUE(form);
    struct Closer {
      nim_comp::WindowEx* form;
      HWND h;
      ~Closer() {
        if (IsWindow(h)) form->Close(1);
        PumpUntil([this] { return !IsWindow(h); });
        kit_test::PumpFor(300);
      }
    } closer{form, form->GetHWND()};
    Placed at = Place(form, 120, 80);
    c.ready(form, at, phone);
    if (::testing::Test::HasFatalFailure()) return;
    body(form, at, phone);
  });
}

// A request that uses up its SMS code and whose transfer failed (a connection dropped before the
// reply, or a reply slower than the client waits, where the service carries the request out
// after the client gave up) is not sent again: a second attempt would be refused for the code the
// first one used, and that refusal shown for what was done. One request, the network error said
// once, the window left open.
TEST(AccountWindows, ARequestThatUsesUpItsCodeIsSentOnceAfterAFailedTransfer) {
  struct Fault {
    const char* name;
    sim::HttpFault fault;
    long totalSeconds;  // the client's time-out while the case runs
  };
  const Fault faults[] = {{"a dropped connection", sim::HttpFault{.drop = true}, 50},
                          {"a time-out", sim::HttpFault{.delay_ms = 2500}, 1}};
  sim::HttpServer& server = AccountEnv::Get()->api();
  int serial = 0;
  for (const CodeCase& c : CodeCases()) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(c.what) + " after " + f.name);
      Owner owner;
      WithReadyWindow(c, ++serial, owner, [&](nim_comp::WindowEx* form, const Placed& at, const std::string& phone) {
        HWND h = form->GetHWND();
        ShownTexts shown;
        server.SetFault(c.path, f.fault);
        const uint64_t sent = server.RequestCount(c.path);
        const uint64_t served = Face().Count(c.path);
        HTTPRequest::setTimeouts(15, f.totalSeconds);
        c.press(form, at, phone);
        ASSERT_TRUE(PumpUntil([&] { return server.RequestCount(c.path) > sent; }));
        ASSERT_TRUE(PumpUntil([&] { return !shown.texts().empty(); }, 10000));
        if (f.totalSeconds < 50) {
          // The service carries out the request the client gave up on (a second attempt would
          // have been sent a second before, and refused for the used code).
          ASSERT_TRUE(PumpUntil([&] { return Face().Count(c.path) > served; }, 10000));
          if (c.carriedOut) {
            EXPECT_TRUE(PumpUntil([&] { return c.carriedOut(phone); }));
          }
        }
        // Time for a second attempt to be sent and to fail, were one made.
        kit_test::PumpFor(1500);
        HTTPRequest::setTimeouts(15, 50);
        server.ClearFaults();
        EXPECT_EQ(server.RequestCount(c.path) - sent, 1u) << "sent again";
        EXPECT_EQ(shown.texts(), std::vector<std::string>{HttpManager::kNetworkError}) << "the failure said once";
        EXPECT_TRUE(IsWindow(h)) << "the window stays for another try";
        EXPECT_TRUE(owner.logouts.empty());
      });
      HTTPRequest::setTimeouts(15, 50);
      server.ClearFaults();
    }
  }
}

// A second press of the button while its request is out (a slow reply) sends nothing: the service
// carries out the one request, and no refusal of the used code is said after what was done.
TEST(AccountWindows, ASecondPressWhileARequestThatUsesUpItsCodeIsOutSendsNothing) {
  sim::HttpServer& server = AccountEnv::Get()->api();
  int serial = 0;
  for (const CodeCase& c : CodeCases()) {
    SCOPED_TRACE(c.what);
    Owner owner;
    WithReadyWindow(c, 100 + ++serial, owner, [&](nim_comp::WindowEx* form, const Placed& at, const std::string& phone) {
      ShownTexts shown;
      server.SetFault(c.path, sim::HttpFault{.delay_ms = 800});
      const uint64_t sent = server.RequestCount(c.path);
      const uint64_t served = Face().Count(c.path);
      c.press(form, at, phone);
      c.press(form, at, phone);
      ASSERT_TRUE(PumpUntil([&] { return Face().Count(c.path) > served; }, 10000));
      // Time for a second request to be answered, were one sent.
      kit_test::PumpFor(2000);
      server.ClearFaults();
      EXPECT_EQ(server.RequestCount(c.path) - sent, 1u) << "sent again";
      if (c.carriedOut) {
        EXPECT_TRUE(c.carriedOut(phone));
      }
      EXPECT_TRUE(shown.texts().empty()) << shown.texts().front();
    });
    server.ClearFaults();
  }
}

TEST(AccountSwitcherWindow, ListsDeletesAndSwitches) {
  // Three saved accounts (and no other); the password one is current. The earlier cases' accounts
  // go ten at a time (the most the list reads).
  std::vector<UserInfo> earlier;
  for (int round = 0; round < 100 && UserDB::GetInstance().loadRecentUsers(earlier) && !earlier.empty(); ++round)
    for (const UserInfo& u : earlier) UserDB::GetInstance().deleteUser(u.phoneNumber);
  const std::string kSwitchPhone = "13800000005";
  Face().AddAccount({.phone = kSwitchPhone, .password = "pass7777", .passwordHash = "0cc175b9c0f1b6a831c399e269772661",
                     .nickName = "测试用户5"});
  UserInfo other, third;
  ASSERT_TRUE(SignIn(kSwitchPhone, "pass7777", true, &other));
  // Signed in a minute before the current account (within the 30 days its credential is kept).
  other.loginTime = format_local_time(time(nullptr) - 60);
  UserDB::GetInstance().saveUser(other);
  ASSERT_TRUE(SignIn(sim::AppFace::kPasswordPhone, sim::AppFace::kTestPassword, true));
  third = other;
  third.id = 99;
  third.phoneNumber = "13800000099";
  third.nickName = "旧账号";
  third.loginTime = "2026-01-01 00:00:00";
  UserDB::GetInstance().saveUser(third);
  const UserInfo current = Current();
  const int turned = user_settings().view_direction == 0 ? 1 : 0;

  std::atomic<int> switched{0};  // counted on the net thread
  auto listener = std::make_shared<Event>();
  listener->window = &switched;
  listener->callback = [&switched](void*) { ++switched; };
  EventManager::GetInstance().registerEvent(EVENT_LOGIN_SUCCESS, listener);

  kit_test::RunOnUi([&] {
    AccountSwitchForm* form = AccountSwitchForm::Show(nullptr);
    ASSERT_TRUE(form);
    HWND h = form->GetHWND();
    Placed at = Place(form, 300, 80);
    auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"listbox_account_list"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 3);
    auto row = [&](int i) { return dynamic_cast<ui::Box*>(list->GetItemAt(i)); };
    // Newest sign-in first: the current account, the other, the old one.
    EXPECT_EQ(dynamic_cast<ui::Label*>(row(0)->FindSubControl(L"label_id"))->GetText(),
              L"ID: " + std::to_wstring(current.id));
    EXPECT_TRUE(row(0)->FindSubControl(L"control_flag")->IsVisible());
    EXPECT_FALSE(row(0)->FindSubControl(L"btn_account_delete")->IsVisible());
    EXPECT_FALSE(row(1)->FindSubControl(L"control_flag")->IsVisible());
    EXPECT_TRUE(row(1)->FindSubControl(L"btn_account_delete")->IsVisible());
    EXPECT_EQ(form->selectedUser().id, current.id);

    auto [sx, sy] = at.Fill(form->FindControl(L"btn_switch"));
    Picture shot{at};
    ASSERT_TRUE(shot.WaitFor(ShotPath("account_switch.png"), sx, sy, 0x2E6FFAu)) << "the switch button never showed";
    auto [fx, fy] = at.Centre(row(0)->FindSubControl(L"control_flag"));
    EXPECT_EQ(shot.At(fx - 26, fy), 0x2E6FFAu) << "the current account's marker";
    EXPECT_EQ(shot.At(at.x0 + 170, at.y0 + 300), 0xFFFFFFu);
    printf("screenshot: %s\n", ShotPath("account_switch.png").c_str());

    // The current account: a notice, no request.
    at.Click(form->FindControl(L"btn_switch"));
    ASSERT_TRUE(AnswerNotice(h));
    EXPECT_EQ(Face().Count("/api/app/third/quick/login"), 0u);

    // Deleting the old account asks first, then removes its row and its saved row. It was chosen
    // first: once deleted it is no longer the choice (it once stayed chosen and could be switched to).
    at.Click(row(2));
    ASSERT_TRUE(PumpUntil([&] { return form->selectedUser().phoneNumber == "13800000099"; }));
    at.Click(row(2)->FindSubControl(L"btn_account_delete"));
    ASSERT_TRUE(AnswerNotice(h));
    ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 2; }));
    kit_test::PumpFor(300);  // the rebuilt rows laid out
    UserInfo gone;
    EXPECT_FALSE(UserDB::GetInstance().getUserByPhone("13800000099", gone));
    EXPECT_TRUE(row(0)->FindSubControl(L"control_flag")->IsVisible());
    EXPECT_EQ(form->selectedUser().id, current.id) << "the deleted account is no longer chosen";
    form->quickLogin(current);
    ASSERT_TRUE(AnswerNotice(h)) << "the current account: a notice, no request";
    EXPECT_EQ(Face().Count("/api/app/third/quick/login"), 0u);

    // "添加账号" opens the sign-in window over the switcher in its add-account mode.
    at.Click(form->FindControl(L"btn_add"));
    auto* login = dynamic_cast<LoginForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"LoginForm", L"LoginForm"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->openMode(), LOGIN_MODE_ADD_ACCOUNT);
    EXPECT_FALSE(IsWindowEnabled(h)) << "the switcher waits under it";
    HWND lh = login->GetHWND();
    login->Close(1);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(lh) && IsWindowEnabled(h); }));
    kit_test::PumpFor(200);

    // A reply for another account than the chosen one is not taken.
    at.Click(row(1));
    EXPECT_EQ(form->selectedUser().phoneNumber, kSwitchPhone);
    sim::AppBodyFault wrong;
    Json::Value data(Json::objectValue);
    data["id"] = Json::Int64(current.id);
    data["phoneNumber"] = current.phoneNumber;
    data["token"] = "tok-stolen";
    Json::Value envelope(Json::objectValue);
    envelope["code"] = 200;
    envelope["msg"] = "";
    envelope["data"] = data;
    Json::StreamWriterBuilder w;
    wrong.rawBody = Json::writeString(w, envelope);
    Face().SetBodyFault("/api/app/third/quick/login", wrong);
    at.Click(form->FindControl(L"btn_switch"));
    ASSERT_TRUE(AnswerNotice(h));
    EXPECT_FALSE(form->IsLoadingVisible());
    EXPECT_EQ(switched, 0);
    EXPECT_EQ(Current().phoneNumber, current.phoneNumber);
    EXPECT_NE(Current().token, "tok-stolen");
    Face().ClearFaults();

    // The chosen account signs in with its saved credential and becomes current; what the account
    // before changed in this session (kept in memory until its settings are saved) stays its own.
    update_user_settings([&turned](UserSettings& s) { s.view_direction = turned; });
    at.Click(form->FindControl(L"btn_switch"));
    ASSERT_TRUE(PumpUntil([&] { return switched == 1; }));
    EXPECT_TRUE(form->IsLoadingVisible()) << "the switcher waits for the main window";
    form->Close(1);
    PumpUntil([&] { return !IsWindow(h); });
  });
  EventManager::GetInstance().unregisterEvent(EVENT_LOGIN_SUCCESS, &switched);
  EXPECT_EQ(Current().phoneNumber, kSwitchPhone);
  EXPECT_EQ(Current().token, Face().LastToken(kSwitchPhone));
  auto sent = Face().Received("/api/app/third/quick/login");
  ASSERT_EQ(sent.size(), 2u);
  Json::Value body;
  Json::Reader().parse(sent[1].body, body);
  EXPECT_EQ(body["userId"].asInt64(), other.id);
  EXPECT_EQ(body["uuid"].asString(), other.uuid);
  EXPECT_EQ(body["password"].asString(), other.md5Password);
  EXPECT_FALSE(ConfigManager::GetInstance().isAccountFree(kSwitchPhone)) << "the switched-to account is held";
  StorageManager before;
  ASSERT_TRUE(before.open(ConfigManager::GetInstance().userFilePath(current.phoneNumber)));
  EXPECT_EQ(before.getInt("view_direction", -1), turned) << "the switch dropped what the account before changed";
}
