#include "controls/msg_box.h"

#include "nbase/thread_manager.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace nim_comp {

void MsgBox::InitWindow() {
  title_ = dynamic_cast<ui::Label*>(FindControl(L"title"));
  content_ = dynamic_cast<ui::RichEdit*>(FindControl(L"content"));
  btn_yes_ = dynamic_cast<ui::Button*>(FindControl(L"btn_yes"));
  btn_no_ = dynamic_cast<ui::Button*>(FindControl(L"btn_no"));
  btn_close_ = dynamic_cast<ui::Button*>(FindControl(L"closebtn"));
  ck_no_prompt_ = dynamic_cast<ui::CheckBox*>(FindControl(L"ck_no_prompt"));
  for (ui::Button* b : {btn_yes_, btn_no_, btn_close_})
    if (b) b->AttachClick([this](ui::EventArgs* e) { return OnButtonClicked(e); });
}

bool MsgBox::OnButtonClicked(ui::EventArgs* msg) {
  const std::wstring& name = msg->pSender->GetName();
  if (name == L"btn_yes") EndWithResult(MB_YES);
  else if (name == L"btn_no") EndWithResult(MB_NO);
  else if (name == L"closebtn") EndWithResult(MB_CLOSE);
  return false;  // handled: the window's own close-button handling does not run as well
}

void MsgBox::EndWithResult(int code) {
  if (ended_) return;
  ended_ = true;
  result_ = code;
  if (ck_no_prompt_ && ck_no_prompt_->IsVisible() && ck_no_prompt_->IsSelected()) result_ |= MB_NO_PROMPT;
  Close(0);
}

LRESULT MsgBox::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // Closed by the window manager (or Alt+F4) rather than by a button: the same answer as the cross.
  if (!ended_) {
    ended_ = true;
    result_ = MB_CLOSE;
    if (ck_no_prompt_ && ck_no_prompt_->IsVisible() && ck_no_prompt_->IsSelected()) result_ |= MB_NO_PROMPT;
  }
  return ui::WindowImplBase::OnClose(msg, wparam, lparam, handled);
}

// A Return or Space held on the button that ended one box (or opened this one) goes on repeating
// into the box that takes the keyboard next; it would answer that box unread.
LRESULT MsgBox::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (IsKeyFromElsewhere(msg, wparam, lparam)) return 0;
  return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
}

void MsgBox::Close(UINT ret) {
  HWND owner = GetOwner();
  // The owner is given back at the answer; one that another box still holds stays disabled.
  if (ReleaseModalOwner() && owner && ::IsWindow(owner)) ::SetFocus(owner);
  ui::WindowImplBase::Close(ret);
}

void MsgBox::OnFinalMessage(HWND hwnd) {
  if (!ended_) {
    ended_ = true;
    result_ = MB_CLOSE;  // destroyed without an answer (its owner went away): not a yes
  }
  if (callback_) {
    auto cb = callback_;
    int code = result_;
    nbase::ThreadManager::PostTask(0, [cb, code] { cb(code); });
  }
  ui::WindowImplBase::OnFinalMessage(hwnd);
}

void MsgBox::SetTitle(const std::wstring& text) {
  if (title_) title_->SetText(text);
}

void MsgBox::SetContent(const std::wstring& text) {
  if (!content_) return;
  content_->SetText(text);
  FitContent();
}

void MsgBox::FitContent() {
  if (!content_) return;
  // The content grows with its text at its fixed width; it never scrolls.
  int width = content_->GetFixedWidth() > 0 ? content_->GetFixedWidth() : 300;
  content_->SetFixedHeight(content_->GetNaturalHeight(width));
  // The window follows its root's height ("auto"), so a long text is shown whole.
  if (GetRoot()) {
    ui::UiSize want = GetRoot()->EstimateSize(ui::UiSize(GetClientSize().cx, 99999));
    if (want.cy > 0 && want.cy != GetClientSize().cy) Resize(GetClientSize().cx, want.cy);
  }
}

void MsgBox::SetButtons(const std::wstring& yes, const std::wstring& no) {
  if (btn_yes_) {
    btn_yes_->SetVisible(!yes.empty());
    if (!yes.empty()) {
      btn_yes_->SetText(yes);
      btn_yes_->SetFocus();
    }
  }
  if (btn_no_) {
    btn_no_->SetVisible(!no.empty());
    if (!no.empty()) {
      btn_no_->SetText(no);
      if (yes.empty()) btn_no_->SetFocus();
    }
  }
}

void MsgBox::SetNoPromptVisible(bool visible) {
  if (ck_no_prompt_) ck_no_prompt_->SetVisible(visible);
}

void MsgBox::ShowModal(HWND parent, const MsgboxCallback& callback) {
  callback_ = callback;
  CenterWindow();
  if (parent) ShowModalFake(parent);
  else ShowWindow(true, true);
}

void ShowMsgBox(HWND parent, const MsgboxCallback& callback, const std::wstring& content, bool content_is_id,
                const std::wstring& title, bool title_is_id, const std::wstring& yes, bool yes_is_id,
                const std::wstring& no, bool no_is_id, bool show_check_box) {
  auto* box = new MsgBox();
  if (!box->Create(parent, L"", MsgBox::kStyle, 0, true, ui::UiRect())) {
    delete box;
    // No box, no answer: the caller still hears that it is over, as from a box that went away
    // unanswered (not a yes), later on the UI thread as always, so that what it holds for the
    // box's time (a one-box-at-a-time slot, a busy mark) is given back.
    if (callback) nbase::ThreadManager::PostTask(0, [callback] { callback(MB_CLOSE); });
    return;
  }
  auto text = [](const std::wstring& s, bool is_id) { return is_id ? ui::LanguageText(s) : s; };
  box->SetTitle(text(title, title_is_id));
  box->SetContent(text(content, content_is_id));
  box->SetButtons(text(yes, yes_is_id), text(no, no_is_id));
  box->SetNoPromptVisible(show_check_box);
  box->ShowModal(parent, callback);
}

}  // namespace nim_comp
