// The sign-in window against a service configured over plain HTTP: a password is never sent there
// (the window says why), while an SMS code may still be asked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "account/login_form.h"
#include "account_test_env.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "ui/rich_edit.h"

using namespace account_test;

namespace {

class PlainEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/phonedesk-plain-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      std::string dir = root_ + "/" + v;
      mkdir(dir.c_str(), 0700);
      setenv(v, dir.c_str(), 1);
    }
    face_.Attach(server_);
    ASSERT_TRUE(server_.Start());
    std::ofstream(root_ + "/config.ini") << "[CONFIG]\nBASE_URL=" << server_.BaseUrl() << "/api\n";
    setenv("PHONEDESK_CONFIG_INI", (root_ + "/config.ini").c_str(), 1);
  }
  void TearDown() override {
    server_.Stop();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string root_;
  sim::HttpServer server_;
  sim::AppFace face_;
};

PlainEnv* const g_env = static_cast<PlainEnv*>(::testing::AddGlobalTestEnvironment(new PlainEnv));

TEST(SignInOverPlainHttp, PasswordIsNeverSent) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    Click(f, L"opt_password_login");
    dynamic_cast<ui::RichEdit*>(f->FindControl(L"edit_account"))->SetText(L"13800000001");
    dynamic_cast<ui::RichEdit*>(f->FindControl(L"edit_password"))->SetText(L"pass1234");
    Click(f, L"btn_login_password");
    ASSERT_FALSE(f->shownMessages().empty());
    EXPECT_EQ(f->shownMessages().back(), LoginForm::kInsecureMsg);
    CloseMsgBoxes();
    kit_test::PumpFor(200);
    EXPECT_EQ(g_env->server_.RequestCount("/api/app/account/login"), 0u);
    // A code carries no password: it may still be asked for.
    Click(f, L"opt_code_login");
    dynamic_cast<ui::RichEdit*>(f->FindControl(L"edit_phone"))->SetText(L"13800000001");
    Click(f, L"btn_code");
    EXPECT_TRUE(WaitUntil([] { return g_env->face_.Count("/api/app/sendCode") == 1; }));
  });
}

}  // namespace
