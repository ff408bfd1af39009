// The administration windows the main window opens (rename, group name, model change, the change
// results) and the grant and transfer pages it holds. The administration area registers its
// openers at start-up and makes the pages through the control factory; until then the entries open
// nothing. UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data_records.h"
#include "main_window/reply_readers.h"
#include "ui/win32_shim.h"

// The record of message 3072 (WM_MAINFORM_NEW_PAD) from the model-change window to its opener:
// valid only during the synchronous send.
struct ONEKEY_NEWPAD_PARAM {
  int changeType = 0;        // 0 the chosen brand and model, 1 a random model, 2 tablet mode
  std::string instanceCode;  // empty: the ticked phones
  std::string brand;         // UTF-8; empty for types 1 and 2
  std::string model;         // the model code (not its label); empty for types 1 and 2
};

namespace main_window {

struct AdminOpeners {
  // A phone's rename window: the open one raised, else one made for the phone (no parent).
  std::function<void(std::shared_ptr<PadInfo> pad)> rename;
  // The batch rename of the ticked phones, modal over owner.
  std::function<void(HWND owner)> batchRename;
  // The group-name window over owner: a new group for null, else that group's new name.
  std::function<void(HWND owner, std::shared_ptr<GroupInfo> group)> groupName;
  // The model-change window: opener gets message 3072; empty code: the ticked phones.
  std::function<void(HWND opener, const std::string& instanceCode)> modelChange;
  // The results of a batch change: the open window raised and refilled, else a new one.
  std::function<void(const std::vector<ChangeDeviceResult>& rows, int okCount, int failCount)> changeResults;
  // The windows opened without an owner for the signed-in account (a phone's rename, the model
  // change, the change results, the customer-service chat) closed: they go with the account.
  std::function<void()> closeAccountWindows;
};
void set_admin_openers(AdminOpeners openers);
const AdminOpeners& admin_openers();
// The openers' calls; nothing happens while the opener is not registered.
void open_rename_form(std::shared_ptr<PadInfo> pad);
void open_batch_rename(HWND owner);
void open_group_form(HWND owner, std::shared_ptr<GroupInfo> group);
void open_model_change(HWND opener, const std::string& instanceCode);
void show_change_results(const std::vector<ChangeDeviceResult>& rows, int okCount, int failCount);
void close_account_windows();

// What the main window asks of its grant and transfer pages ("box_auth_page", "box_transfer_page").
class IDeviceTreePage {
 public:
  virtual ~IDeviceTreePage() = default;
  // Builds the page's phone tree when force is set or it was never built.
  virtual void updateDeviceTree(bool force) = 0;
};
class IAuthPage : public IDeviceTreePage {
 public:
  // The management tab shown and reloaded with the phone's grant ticked.
  virtual void showAuthDevice(const std::string& instanceCode) = 0;
};

}  // namespace main_window
