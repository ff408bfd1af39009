// The clipboard board "剪切板" of one phone window. Page 0 ("粘贴进云机"): the history of texts that
// passed through the computer's clipboard (pinned ones first, newest first in each group), whose
// chosen entry can be pasted into the phone, and an editor whose text is pasted whole or dealt out
// line by line over the phones under synchronised control. Page 1 ("云机复制出来"): what each
// synchronised phone last put on its own clipboard, gathered onto the computer's clipboard.
//
// The board does not talk to the service: it reads the store's clipboard history and phones, asks
// the main window for the synchronised-control targets (WM_MAINFORM_GET_SYNC_TARGETS), counts the
// phones batch control manages, and pastes through its phone window. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_rules.h"
#include "controls/window_ex.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

class PadControl;

// The phone window a board pastes through.
class IBoardPhone {
 public:
  virtual ~IBoardPhone() = default;
  // One text onto the phone's clipboard (mirrored to the targets when the phone is the master).
  virtual void SendTextToPhone(const std::string& utf8) = 0;
  // Lines dealt out over the phones (the first line alone unless the phone is the master).
  virtual void OnCopyToRemote(const std::vector<std::string>& lines) = 0;
};

struct BoardContext {
  HWND mainWindow = nullptr;  // answers the targets and opens phone windows
  std::shared_ptr<IBoardPhone> phone;
  std::string phoneCode;
  // Phones batch control manages; empty: counted on the program's synchronised-control manager.
  std::function<int()> managedDevices;
};

// One history row: a mark, the entry's text and a lock box; it keeps the entry's id and pin.
class BoardItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"BoardItem"; }
  void SetText(const std::wstring& text);
  std::wstring GetText() const { return text_; }
  void SetMark(bool marked);
  bool IsMarked() const;
  void SetLocked(bool locked);  // the lock box, without its events
  int64_t entryId = 0;
  std::wstring lockedText = L"0";  // "0" or "1"

 private:
  std::wstring text_;
};

class BoardForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"BoardForm";

  // A new board owned by `owner` (the phone window), centred and shown. Null when it cannot be made.
  static BoardForm* Open(HWND owner, BoardContext context);

  explicit BoardForm(BoardContext context);
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"board_form.xml"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;

  void InitClipBoardList();
  void InitReceivingList();
  // Asks the main window for every target, shows both device counts and returns the targets.
  std::vector<std::shared_ptr<PadControl>> updateDeviceCount();
  void setHistoryLocked(bool locked, BoardItem* row);
  void copyReceivedContents(int mode);
  void updateLineCount();

  // ---- state (tests) ----
  const std::wstring& selectedHistoryText() const { return selectedText_; }
  std::vector<batch::ReceivedRow> receivedRows() const;

 private:
  int managedDeviceCount() const;
  std::vector<std::shared_ptr<PadControl>> syncTargets(const std::string& except) const;
  void onHistorySelected(int index);
  void onPasteLinesChanged();
  void showReceivingMenu(ui::ListContainerElement* row);
  BoardItem* historyRow(int index) const;

  BoardContext context_;
  std::wstring windowId_;
  std::wstring selectedText_;
  ui::RichEdit* pasteEditor_ = nullptr;
  ui::RichEdit* pasteLines_ = nullptr;
  ui::ListBox* historyList_ = nullptr;
  ui::ListBox* receivingList_ = nullptr;
  ui::TabBox* pages_ = nullptr;
  ui::Label* deviceCount_ = nullptr;
  ui::Label* deviceNum_ = nullptr;
  ui::Label* success_ = nullptr;
  ui::Label* notTrigger_ = nullptr;
  ui::Label* totalLine_ = nullptr;
  std::vector<std::string> receivingCodes_;  // the phone of each receiving row
};
