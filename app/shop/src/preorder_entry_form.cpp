/*
 * Keeps a small popup next to the main window, whose button asks that window by message to open
 * the pre-sale box. The form is looked up by its window class, so a repeated request shows the
 * existing one instead of building a second. Its close button hides it, which is what lets that
 * lookup find it again.
 */
#include "shop/preorder_entry_form.h"

#include "core/window_messages.h"
#include "nim_comp/windows_manager.h"
#include "shop/shop_rules.h"

namespace shop {

namespace {
constexpr DWORD kFormStyle = 0xCE0000;  // caption, system menu, sizing frame, minimise box
}

PreorderEntryForm* PreorderEntryForm::Find() {
  return dynamic_cast<PreorderEntryForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName));
}

PreorderEntryForm* PreorderEntryForm::ShowFor(HWND mainWindow) {
  if (PreorderEntryForm* form = Find()) {
    form->ShowWindow(true, true);
    return form;
  }
  auto* form = new PreorderEntryForm(mainWindow);
  if (!form->Create(mainWindow, L"预售", kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->ShowWindow(true, true);
  // Placed once, at creation; a form that is shown again is not moved back beside the main window.
  RECT r{};
  ::GetWindowRect(mainWindow, &r);
  form->SetPos(entry_popup_rect(ui::UiRect(r.left, r.top, r.right, r.bottom)), false, SWP_NOACTIVATE | SWP_NOZORDER);
  return form;
}

void PreorderEntryForm::InitWindow() {
  fun_ = dynamic_cast<ui::Button*>(FindControl(L"btn_fun"));
  close_ = dynamic_cast<ui::Button*>(FindControl(L"po_btn_close_entry"));
  if (fun_)
    fun_->AttachClick([this](ui::EventArgs*) {
      ::SendMessage(main_, WM_MAINFORM_SHOW_PREORDER, 1, 0);
      return true;
    });
  if (close_)
    close_->AttachClick([this](ui::EventArgs*) {
      ShowWindow(false, false);  // hidden, not destroyed
      return true;
    });
}

}  // namespace shop
