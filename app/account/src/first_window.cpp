/*
 * Starts the program's first window: the sign-in form, once the control class table is installed.
 */
#include "account/first_window.h"

#include "account/login_form.h"
#include "controls/class_table.h"

void open_first_window(FirstWindow /*window*/, std::shared_ptr<VersionInfo> /*info*/) {
  static const bool classes = (controls::InstallClientClassTable(), true);
  (void)classes;
  LoginForm::Open(LOGIN_MODE_MAIN, "");
}
