/*
 * Connects the administration windows and pages to the parts of the program that open them.
 * register_admin_openers hands the main window a set of callbacks, gives the phone window its
 * model-change opener and registers the two tree pages as control kinds. It has to run before a
 * layout naming AuthPage or TransferPage is built, because those names mean nothing to the factory
 * until then.
 */
#include "admin/admin_openers.h"

#include "admin/auth_page.h"
#include "admin/change_detail_form.h"
#include "admin/group_form.h"
#include "admin/model_change_form.h"
#include "admin/rename_form.h"
#include "admin/transfer_page.h"
#include "core/main_thread.h"
#include "main_window/admin_openers.h"
#include "misc/customer_service.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_form.h"

namespace admin {

void register_admin_openers() {
  main_window::AdminOpeners openers;
  openers.rename = [](std::shared_ptr<PadInfo> pad) { RenameForm::OpenSingle(std::move(pad)); };
  openers.batchRename = [](HWND owner) { RenameForm::OpenBatch(owner); };
  openers.groupName = [](HWND owner, std::shared_ptr<GroupInfo> group) { GroupForm::Open(owner, std::move(group)); };
  openers.modelChange = [](HWND opener, const std::string& code) {
    oneKeyNewPadForm::Show(oneKeyNewPadForm::kClassName, opener, code);
  };
  openers.changeResults = [](const std::vector<main_window::ChangeDeviceResult>& rows, int ok, int failed) {
    ChangeDeviceDetailForm::Show(rows, ok, failed);
  };
  openers.closeAccountWindows = [] {
    // Destroyed at once, a question open over one among them (its answer: closed, not a yes).
    std::vector<std::pair<ui::WindowImplBase*, std::weak_ptr<nbase::WeakFlag>>> open;
    // The windows are collected with their weak flags before the first is destroyed, since a
    // Destroy can change the manager's list and take other windows with it. RenameForm's class
    // name covers both its single and its batch windows, although their ids differ.
    for (const wchar_t* cls : {RenameForm::kClassName, oneKeyNewPadForm::kClassName, ChangeDeviceDetailForm::kClassName,
                               ChatForm::kClassName})
      for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(cls))
        open.emplace_back(w, w->GetWeakFlag());
    // An expired flag means an earlier Destroy already took this window, so its pointer must not
    // be touched.
    for (auto& [w, alive] : open)
      if (!alive.expired()) w->Destroy();
  };
  main_window::set_admin_openers(std::move(openers));
  // The phone window's model-change tool: its main window is the opener (message 3072).
  PadForm::SetOpener(PadForm::Opener::kModelChange, [](PadForm* form) {
    // A phone window that has no host yet opens the form with a null opener.
    HWND main = form->GetHost() ? form->GetHost()->GetHostHwnd() : nullptr;
    oneKeyNewPadForm::Show(oneKeyNewPadForm::kClassName, main, form->InstanceCode());
  });
  register_control_kind(L"AuthPage", [] { return static_cast<ui::Control*>(new AuthPage()); });
  register_control_kind(L"TransferPage", [] { return static_cast<ui::Control*>(new TransferPage()); });
}

}  // namespace admin
