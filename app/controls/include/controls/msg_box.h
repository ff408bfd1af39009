#pragma once
// The client's question and notice box: a title, a text, up to two buttons, a close button and an
// optional "do not ask again" check box. It does not block: the owner is disabled while the box is
// open, and the answer reaches the callback on the UI thread after the box is gone.
//
// Result codes: 2 yes, 4 no, 8 closed (the cross, or the window's close from the window manager or
// Alt+F4), plus 0x10 when the check box is shown and ticked at that moment.

#include <functional>
#include <string>

#include "ui/button.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/window_impl_base.h"

namespace nim_comp {

enum MsgBoxRet { MB_YES = 2, MB_NO = 4, MB_CLOSE = 8, MB_NO_PROMPT = 0x10 };

using MsgboxCallback = std::function<void(int)>;

class MsgBox : public ui::WindowImplBase {
 public:
  static constexpr DWORD kStyle = 0xCE0000;

  MsgBox() = default;
  std::wstring GetWindowClassName() const override { return L"MsgBox"; }
  std::wstring GetWindowId() const override { return L"MsgBox"; }
  std::wstring GetSkinFolder() override { return L"msgbox"; }
  std::wstring GetSkinFile() override { return L"msgbox.xml"; }
  std::wstring GetZIPFileName() const { return L"msgbox.zip"; }
  void InitWindow() override;
  void Close(UINT ret = 0) override;
  void OnFinalMessage(HWND hwnd) override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Keys held down since before the box opened (their repeats, characters and release) do not
  // reach it: only a press made while it is up answers it.
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

  void SetTitle(const std::wstring& text);
  void SetContent(const std::wstring& text);
  void SetButtons(const std::wstring& yes, const std::wstring& no);
  void SetNoPromptVisible(bool visible);
  // The content as a rich edit: a caller composing the text itself appends coloured runs
  // (AppendText), then calls FitContent.
  ui::RichEdit* GetContentControl() const { return content_; }
  // The content's height fitted to its text at its fixed width, and the window to its content,
  // so that every line shows (SetContent does this itself).
  void FitContent();
  void ShowModal(HWND parent, const MsgboxCallback& callback);
  // Ends the box with a code (the check box's bit is added here).
  void EndWithResult(int code);
  int GetResult() const { return result_; }

 private:
  bool OnButtonClicked(ui::EventArgs* msg);

  ui::Label* title_ = nullptr;
  ui::RichEdit* content_ = nullptr;
  ui::Button* btn_yes_ = nullptr;
  ui::Button* btn_no_ = nullptr;
  ui::Button* btn_close_ = nullptr;
  ui::CheckBox* ck_no_prompt_ = nullptr;
  int result_ = 0;
  bool ended_ = false;
  MsgboxCallback callback_;
};

// Texts marked as ids are looked up in the language table. When the window cannot be made nothing
// is shown, and the callback still runs later on the UI thread, with the close code (not a yes).
void ShowMsgBox(HWND parent, const MsgboxCallback& callback, const std::wstring& content, bool content_is_id,
                const std::wstring& title, bool title_is_id, const std::wstring& yes, bool yes_is_id,
                const std::wstring& no, bool no_is_id, bool show_check_box = false);

}  // namespace nim_comp
