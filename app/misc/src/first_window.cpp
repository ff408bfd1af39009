#include "misc/first_window.h"

#include "account/login_form.h"
#include "controls/class_table.h"
#include "misc/customer_service.h"
#include "misc/setting_form.h"
#include "misc/update_form.h"

void open_first_window(FirstWindow window, std::shared_ptr<VersionInfo> info) {
  static const bool classes = (controls::InstallClientClassTable(), true);
  (void)classes;
  // The sign-in window's "客服咨询" opens the contact card over it.
  LoginForm::SetCustomerServiceOpener([](HWND owner) { CustomerServiceForm::Show(owner); });
  // The main window's "设置" and "消息".
  misc::register_main_window_forms();
  if (window == FirstWindow::Update && info && UpdateForm::Open(info, 1)) return;
  LoginForm::Open(LOGIN_MODE_MAIN, "");
}
