// The transfer page ("设备转移") of the main window's device-management tab, made by the control
// factory for the layout element "TransferPage": whole phones handed to another account named by
// its phone number, after the owner's password or an SMS code sent to the owner. At most 10 phones
// at a time, chosen in the page's selection tree; the phones the service refuses come back in the
// reply, go to the clipboard and are reported in a coloured box that offers the customer-service
// chat. UI thread; replies are posted to it bound to the page's weak flag.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "account/sms_countdown.h"
#include "admin/admin_rules.h"
#include "admin/selection_tree_view.h"
#include "main_window/admin_openers.h"
#include "ui/box.h"

class TransferPage : public admin::TreePage, public main_window::IDeviceTreePage {
 public:
  TransferPage();

  void InitWindow();
  void updateDeviceTree(bool force) override;
  void showCheckedCount(int count) { tree_.showCheckedCount(count); }
  void reqSendCode(const std::string& mobile, const std::string& businessType);
  // "确认转移".
  void submit();
  // The reply's result for the phones sent (UI thread): overlay hidden, the refused ones (those of
  // the sent phones the reply names) to the clipboard, the list reloaded when any phone moved, the
  // result box.
  void onTransferResult(const Json::Value& data, const std::vector<int64_t>& sent);

  const std::string& ownPhone() const { return ownPhone_; }

 private:
  account::SmsCountdown countdown_;
  std::string ownPhone_;
  // A transfer is out (until its reply is shown or its failure said): "确认转移" does nothing.
  bool transferOut_ = false;
};
