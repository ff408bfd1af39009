// The grant page ("设备授权") of the main window's device-management tab, made by the control factory
// for the layout element "AuthPage": the grant form (account, hours, password or SMS code, the
// phone tree, the agreement), the grants in force in both directions with cancelling, and the
// grant records. Replies arrive on the network thread and are posted to the UI thread bound to the
// page's weak flag. UI thread.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "account/sms_countdown.h"
#include "admin/admin_rules.h"
#include "admin/selection_tree_view.h"
#include "main_window/admin_openers.h"
#include "ui/box.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"

class AuthPage;

// One grant in force ("testApp2/page_auth_list_item.xml"); its tag is the grant's 64-bit id.
class AuthListItem : public ui::ListContainerElement {
 public:
  explicit AuthListItem(AuthPage* page) : page_(page) {}
  // Finds the row's controls (once, after its layout built it), binds them and shows the grant.
  void initControls(const admin::PadAuthInfo& info);
  const admin::PadAuthInfo& info() const { return info_; }
  int64_t tag() const { return info_.id; }
  // The tick, its box and the row's selection in the list (no event).
  void setChecked(bool value);
  // With the synchronise flag the state becomes the row's tick.
  void Select(bool select, bool trigger, bool from_list) override;

 private:
  AuthPage* page_;
  admin::PadAuthInfo info_;
  ui::CheckBox* box_ = nullptr;  // found once when the row is made
};

class AuthPage : public admin::TreePage, public main_window::IAuthPage {
 public:
  AuthPage();

  void InitWindow();
  // The tree (built when force is set or never built).
  void updateDeviceTree(bool force) override;
  void showAuthDevice(const std::string& instanceCode) override;

  // "发送验证码" and "确认授权".
  void sendCode();
  void grant();
  void reqSendCode(const std::string& mobile, const std::string& businessType);
  void reqAuthorize(const admin::GrantForm& form);

  // The management and record tabs.
  void reqAuthManagerList();
  void reqAuthRecordList();
  // handedCode: the phone handed in by showAuthDevice, ticked (empty for the other reloads).
  void onAuthManagerList(const Json::Value& data, const std::string& handedCode = std::string());
  void onAuthRecordList(const Json::Value& data);
  void refreshCancelCount();
  void showCancelCount(int count);
  void setAllGrantsChecked(bool value);
  void cancelGrants();
  void reqBatchCancel(const std::vector<int64_t>& ids);

  const std::string& authDeviceCode() const { return authDeviceCode_; }

 private:
  void showManagerTab();
  // The management list asked for; its reply ticks the row of handedCode when not empty.
  void requestManagerList(const std::string& handedCode);
  ui::Control* find(const wchar_t* name) { return FindSubControl(name); }

  account::SmsCountdown countdown_;
  std::string authDeviceCode_;
  // A grant, or a cancel, is out: a second one would be refused for the phones granted (the code
  // used up) or the grants ended by the first, and that refusal said after what was done.
  bool grantOut_ = false;
  bool cancelOut_ = false;
  // The management tab's controls, found once when the page is made (null when missing).
  ui::ListBox* authList_ = nullptr;
  ui::Label* cancelCount_ = nullptr;
  ui::CheckBox* cancelAll_ = nullptr;
  ui::Control* cancelButton_ = nullptr;
};
