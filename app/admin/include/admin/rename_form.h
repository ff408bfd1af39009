// The rename window: in single mode one phone's new name (shown on its current one); in batch mode
// a base name and a start number that name every ticked phone of the main window's list in list
// order ("云机5", "云机6", ...). A success announces the change (the main window reloads its list)
// and closes the window. UI thread, but for the reply (network thread), which only announces and
// posts the close.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/data_records.h"
#include "ui/rich_edit.h"

class RenameForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"RenameForm";

  // Single mode for the phone; batch mode for the ticked phones.
  explicit RenameForm(std::shared_ptr<PadInfo> pad);
  RenameForm();

  // A phone row's rename: the open rename window raised (nothing else) when it is for this phone
  // (or the ticked phones); one open for another phone is closed. Else a new single-mode window
  // without parent. Returns the window shown.
  static RenameForm* OpenSingle(std::shared_ptr<PadInfo> pad);
  // The main window's batch rename: a batch-mode window modal over owner.
  static RenameForm* OpenBatch(HWND owner);

  std::wstring GetWindowClassName() const override { return kClassName; }
  // A batch window registers apart from a phone's, so the one that goes first does not take the
  // other's entry with it (a phone's window left unknown would outlive the sign-out).
  std::wstring GetWindowId() const override { return singleMode() ? L"RenameForm" : L"RenameForm.batch"; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  void InitWindow() override;

  bool singleMode() const { return padInfo != nullptr; }
  // "确认".
  void onOk();
  void reqRename(const std::string& name);
  void reqCustomRename(const std::wstring& name, int start);
  // The texts of the boxes this window showed, in order (tests read them).
  const std::vector<std::wstring>& shownMessages() const { return shown_; }

 private:
  void onSeqNumberChanged();
  void send(const std::string& path, const std::string& body);
  void message(const std::wstring& text);

  std::shared_ptr<PadInfo> padInfo;
  ui::RichEdit* editRename_ = nullptr;
  ui::RichEdit* richSeq_ = nullptr;
  std::vector<std::wstring> shown_;
};
