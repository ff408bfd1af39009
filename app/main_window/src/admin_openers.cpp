/*
 * Keeps one table of callbacks through which the main window opens forms and result lists, so that
 * callers here need only the functions and no form classes. set_admin_openers replaces the whole
 * table; each opening function hands its arguments to its entry and does nothing while that entry
 * is empty.
 */
#include "main_window/admin_openers.h"

namespace main_window {

namespace {
AdminOpeners& Openers() {  // UI thread
  static AdminOpeners openers;
  return openers;
}
}  // namespace

void set_admin_openers(AdminOpeners openers) { Openers() = std::move(openers); }

const AdminOpeners& admin_openers() { return Openers(); }

void open_rename_form(std::shared_ptr<PadInfo> pad) {
  // A null phone opens nothing, so the callback is never called with one.
  if (Openers().rename && pad) Openers().rename(std::move(pad));
}

void open_batch_rename(HWND owner) {
  if (Openers().batchRename) Openers().batchRename(owner);
}

void open_group_form(HWND owner, std::shared_ptr<GroupInfo> group) {
  if (Openers().groupName) Openers().groupName(owner, std::move(group));
}

void open_model_change(HWND opener, const std::string& instanceCode) {
  if (Openers().modelChange) Openers().modelChange(opener, instanceCode);
}

void show_change_results(const std::vector<ChangeDeviceResult>& rows, int okCount, int failCount) {
  if (Openers().changeResults) Openers().changeResults(rows, okCount, failCount);
}

void close_account_windows() {
  if (Openers().closeAccountWindows) Openers().closeAccountWindows();
}

}  // namespace main_window
