/*
 * Provides a minimal titled window, one per class name: Show brings forward the window already
 * open under that name or creates one owned by the caller's window, and InitWindow writes the
 * title to the caption and label.
 */
#include "main_window/least_form.h"

#include "controls/form_opener.h"
#include "nim_comp/windows_manager.h"
#include "ui/label.h"

LeastForm::LeastForm(std::wstring className, std::wstring title)
    : className_(std::move(className)), title_(std::move(title)) {}

void LeastForm::InitWindow() {
  SetWindowTitle(title_);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_title"))) label->SetText(title_);
}

LeastForm* LeastForm::Show(HWND owner, const std::wstring& className, const std::wstring& title) {
  // The class name doubles as the window id; a window found this way keeps its first title.
  if (auto* open = dynamic_cast<LeastForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(className, className))) {
    open->ShowWindow(true, true);
    ::SetForegroundWindow(open->GetHWND());
    return open;
  }
  return nim_comp::ShowOwnedForm(new LeastForm(className, title), owner, title.c_str());
}
