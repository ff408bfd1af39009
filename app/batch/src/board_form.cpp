/*
 * Shows the clipboard window of one phone: the local clipboard history and a batch editor to paste
 * from, and a page listing the clipboard texts of the sync target phones. Pasting goes out through
 * context_.phone, while the target phones are asked for by a message to the main window. The
 * history rows mirror the DataManager's history, and a click on a row's lock box changes both. The
 * receiving page is rebuilt on each opening or refresh, and its rows run parallel to
 * receivingCodes_, which the row menu uses to find the phone.
 */
#include "batch/board_form.h"

#include <atomic>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/reply_readers.h"
#include "nim_comp/menu.h"
#include "phone_window/pad_control.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/clipboard.h"

namespace {

constexpr DWORD kFormStyle = 0xCE0000;  // caption, system menu, sizing frame, minimise box
constexpr uint32_t kOddRowColor = 0x80C0DCC0;
const wchar_t kSuccessImage[] = L"file='icon/success_icon_16.png' dest='0,2,16,18' ";
const wchar_t kWarningImage[] = L"file='icon/warning_16.png' dest='0,2,16,18' ";

// Numbers the windows, so that two opened for the same phone still get different window ids.
std::atomic<int> g_boardSerial{0};

// Takes a null box, so a row whose cast failed can be passed straight in.
template <class T>
T* Sub(ui::Box* box, const wchar_t* name) {
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

void SetCountLabel(ui::Label* label, const wchar_t* prefix, size_t n) {
  if (label) label->SetText(prefix + std::to_wstring(n));
}

}  // namespace

// ---- BoardItem ----

void BoardItem::SetText(const std::wstring& text) {
  // The row keeps its own copy, whether or not the layout has the label.
  text_ = text;
  if (auto* label = dynamic_cast<ui::Label*>(FindSubControl(L"label_content"))) label->SetText(text);
}

void BoardItem::SetMark(bool marked) {
  if (auto* mark = dynamic_cast<ui::Option*>(FindSubControl(L"option_flag"))) mark->Selected(marked, false);
}

bool BoardItem::IsMarked() const {
  auto* mark = dynamic_cast<ui::Option*>(const_cast<BoardItem*>(this)->FindSubControl(L"option_flag"));
  return mark && mark->IsSelected();
}

// lockedText is the sort key of setHistoryLocked and must agree with the check box, so both are
// set here.
void BoardItem::SetLocked(bool locked) {
  lockedText = locked ? L"1" : L"0";
  if (auto* box = dynamic_cast<ui::CheckBox*>(FindSubControl(L"cb_lock"))) box->Selected(locked, false);
}

// ---- BoardForm ----

BoardForm* BoardForm::Open(HWND owner, BoardContext context) {
  // Each call makes a new window; an open one for the same phone is not looked up. The object is
  // deleted here only when the window could not be created.
  auto* form = new BoardForm(std::move(context));
  if (!form->Create(owner, L"剪切板", kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowWindow(true, true);
  return form;
}

// The id is built from context_, as the parameter has been moved from by then; this needs context_
// declared before windowId_ in the class.
BoardForm::BoardForm(BoardContext context)
    : context_(std::move(context)),
      windowId_(std::wstring(kClassName) + L"-" + utf8_to_wide(context_.phoneCode) + L"-" +
                std::to_wstring(++g_boardSerial)) {}

// Lets the builder make the BoardItem rows of board_item.xml; without it the cast in
// InitClipBoardList would fail and the history would stay empty.
ui::Control* BoardForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"BoardItem") return new BoardItem();
  return nullptr;
}

void BoardForm::InitWindow() {
  pasteEditor_ = dynamic_cast<ui::RichEdit*>(FindControl(L"richedit_paste"));
  pasteLines_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_paste_lines"));
  historyList_ = dynamic_cast<ui::ListBox*>(FindControl(L"history_list"));
  receivingList_ = dynamic_cast<ui::ListBox*>(FindControl(L"receiving_list"));
  pages_ = dynamic_cast<ui::TabBox*>(FindControl(L"tab_box"));
  deviceCount_ = dynamic_cast<ui::Label*>(FindControl(L"label_device_count"));
  deviceNum_ = dynamic_cast<ui::Label*>(FindControl(L"label_device_num"));
  success_ = dynamic_cast<ui::Label*>(FindControl(L"label_success"));
  notTrigger_ = dynamic_cast<ui::Label*>(FindControl(L"label_not_trigger"));
  totalLine_ = dynamic_cast<ui::Label*>(FindControl(L"label_total_line"));

  // The first count: this phone, the other targets and, without pulled streams, the managed phones.
  size_t count = 1;
  if (DataManager::GetInstance().isSyncMode()) {
    // The targets are asked for without this phone, which the 1 adds back: 3 others give 4, and 5
    // managed devices without pulled streams make it 9.
    count = syncTargets(context_.phoneCode).size() + 1;
    if (!user_settings().pull_stream_mode) count += static_cast<size_t>(managedDeviceCount());
  }
  SetCountLabel(deviceCount_, L"设备数量：", count);
  // Set before the change handler is attached below, so showing the stored value does not write
  // the settings again.
  if (pasteLines_) pasteLines_->SetText(std::to_wstring(std::max(1, user_settings().paste_lines)));

  // Binds a handler to a named control; a name the layout lacks is passed over without a message.
  auto on = [this](const wchar_t* name, ui::EventType type, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachEvent(type, [fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  on(L"opt_paste_to_cloud", ui::kEventSelect, [this] {
    if (pages_) pages_->SelectItem(0);
  });
  on(L"opt_copy_from_cloud", ui::kEventSelect, [this] {
    if (pages_) pages_->SelectItem(1);
    // The receiving list is filled only now, when its page is chosen, so the texts are read afresh
    // each time.
    InitReceivingList();
  });
  if (historyList_) historyList_->AttachSelect([this](ui::EventArgs* e) {
      onHistorySelected(static_cast<int>(e->wParam));
      return true;
    });
  on(L"btn_clear", ui::kEventClick, [this] {
    batch::clear_unpinned_clipboard(DataManager::GetInstance());
    // Must come before the list is rebuilt: the rebuild selects the first remaining row, which
    // sets the text again. With no row left the text has to stay empty, or the paste button would
    // still send a removed entry.
    selectedText_.clear();
    InitClipBoardList();
  });
  on(L"btn_paste", ui::kEventClick, [this] {
    if (!selectedText_.empty() && context_.phone) context_.phone->SendTextToPhone(wide_to_utf8(selectedText_));
  });
  if (pasteEditor_) pasteEditor_->AttachTextChange([this](ui::EventArgs*) {
      updateLineCount();
      return true;
    });
  if (pasteLines_) {
    pasteLines_->AttachTextChange([this](ui::EventArgs*) {
      onPasteLinesChanged();
      return true;
    });
    // An emptied box stays empty while it is typed into (it counts as 1), so that the number typed
    // after Backspace is that number; it shows 1 once it is left empty.
    pasteLines_->AttachKillFocus([this](ui::EventArgs*) {
      if (pasteLines_->GetText().empty()) pasteLines_->SetText(L"1");
      return true;
    });
  }
  on(L"btn_paste_batch", ui::kEventClick, [this] {
    // With nothing typed, nothing is sent to the phone.
    if (!pasteEditor_ || pasteEditor_->GetText().empty()) return;
    if (context_.phone) context_.phone->SendTextToPhone(pasteEditor_->GetUTF8Text());
    pasteEditor_->ReplaceSel(L"", true);  // the edit control's clear: only the selection goes
  });
  on(L"btn_paste_batch_order", ui::kEventClick, [this] {
    if (!pasteEditor_ || pasteEditor_->GetText().empty()) return;
    // Sends the text as separate non-empty lines, where the button above sends it in one piece.
    if (context_.phone) context_.phone->OnCopyToRemote(batch::editor_lines(pasteEditor_->GetUTF8Text()));
    pasteEditor_->ReplaceSel(L"", true);
  });
  on(L"btn_refresh", ui::kEventClick, [this] { InitReceivingList(); });
  on(L"btn_copy_content", ui::kEventClick, [this] { copyReceivedContents(2); });
  on(L"btn_copy_id_content", ui::kEventClick, [this] { copyReceivedContents(0); });
  on(L"btn_copy_name_content", ui::kEventClick, [this] { copyReceivedContents(1); });

  // Comes last because it selects the first row, and only with the select handler attached above
  // does that set selectedText_.
  InitClipBoardList();
}

// A counter supplied in the context takes precedence; otherwise the fleet control's devices are
// counted one by one.
int BoardForm::managedDeviceCount() const {
  if (context_.managedDevices) return context_.managedDevices();
  int n = 0;
  FleetControlManager::GetInstance().fleetControl().forEachDevice(-1, [&n](std::string_view) { ++n; });
  return n;
}

// The main window fills the vector through the pointer in lparam. SendMessage returns only after
// the message is handled, so the local vector and the characters of except outlive their use; a
// posted message would leave both dangling. Without a main window the result is empty.
std::vector<std::shared_ptr<PadControl>> BoardForm::syncTargets(const std::string& except) const {
  std::vector<std::shared_ptr<PadControl>> targets;
  if (context_.mainWindow && ::IsWindow(context_.mainWindow))
    ::SendMessage(context_.mainWindow, WM_MAINFORM_GET_SYNC_TARGETS, reinterpret_cast<WPARAM>(except.c_str()),
                  reinterpret_cast<LPARAM>(&targets));
  return targets;
}

// Null for a negative index, which is what the list gives when nothing is selected, and for an
// item that is not a BoardItem.
BoardItem* BoardForm::historyRow(int index) const {
  if (!historyList_ || index < 0) return nullptr;
  return dynamic_cast<BoardItem*>(historyList_->GetItemAt(static_cast<size_t>(index)));
}

void BoardForm::InitClipBoardList() {
  if (!historyList_) return;
  historyList_->RemoveAll();
  DataManager& store = DataManager::GetInstance();
  batch::sort_clipboard_history(store);
  std::vector<ClipboardEntry> history;
  {
    auto lock = store.lock();
    // Copied under the lock so that the rows are built without holding it; the sort above has
    // already taken and released the lock on its own.
    history = store.clipboardHistory(lock);
  }
  // From the last entry to the first: pinned ones first, each group newest first.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    ui::Builder builder;
    auto* row = dynamic_cast<BoardItem*>(builder.Create(
        L"testApp2/board_item.xml", [this](const std::wstring& c) { return CreateControl(c); }, this, historyList_));
    if (!row) continue;
    historyList_->Add(row);
    row->entryId = it->id;
    row->SetText(it->text);
    // Done before the lock box handlers are attached, so filling the list is not taken for a click
    // that pins or unpins the entry.
    row->SetLocked(it->pinned != 0);
    if (auto* lockBox = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"cb_lock"))) {
      // The handler may hold the bare row pointer because the lock box is part of that row and
      // goes with it.
      lockBox->AttachSelect([this, row](ui::EventArgs*) {
        setHistoryLocked(true, row);
        return true;
      });
      lockBox->AttachUnSelect([this, row](ui::EventArgs*) {
        setHistoryLocked(false, row);
        return true;
      });
    }
  }
  // The last argument raises the select event, so onHistorySelected marks the first row and takes
  // its text as the one to paste.
  if (historyList_->GetCount() > 0) historyList_->SelectItem(0, false, true);
}

// selectedText_ is what the paste button sends; the button does not look at the list again.
void BoardForm::onHistorySelected(int index) {
  BoardItem* row = historyRow(index);
  if (!row) return;
  row->SetMark(true);
  selectedText_ = row->GetText();
}

// Changes the entry in the store, then reorders the existing rows instead of rebuilding them: row
// is still needed after the sort, and its lock box is in the middle of its own event.
void BoardForm::setHistoryLocked(bool locked, BoardItem* row) {
  if (!row || !historyList_) return;
  batch::pin_clipboard_entry(DataManager::GetInstance(), row->entryId, locked);
  row->lockedText = locked ? L"1" : L"0";
  if (BoardItem* current = historyRow(historyList_->GetCurSel())) current->SetMark(false);
  // Has to match the order InitClipBoardList produces: locked rows first, each group by falling
  // id. With 5 and 4 unlocked and 2 locked, locking 4 gives 4, 2, 5.
  historyList_->SortItems([](ui::Control* a, ui::Control* b) {
    auto* x = static_cast<BoardItem*>(a);
    auto* y = static_cast<BoardItem*>(b);
    if (x->lockedText != y->lockedText) return x->lockedText == L"1";
    return x->entryId > y->entryId;
  });
  // The index is read after the sort, as the row has usually moved.
  historyList_->SelectItem(row->GetIndex(), false, true);
}

std::vector<std::shared_ptr<PadControl>> BoardForm::updateDeviceCount() {
  // An empty code excludes no phone, so unlike in InitWindow nothing is added for this one.
  std::vector<std::shared_ptr<PadControl>> targets = syncTargets(std::string());
  size_t count = targets.size();
  // In sync mode both labels show the same number: 3 targets and 5 managed devices without pulled
  // streams give 8. Outside it the first label shows 1 and the second the number of targets.
  if (DataManager::GetInstance().isSyncMode()) {
    if (!user_settings().pull_stream_mode) count += static_cast<size_t>(managedDeviceCount());
    SetCountLabel(deviceCount_, L"设备数量：", count);
  } else {
    SetCountLabel(deviceCount_, L"设备数量：", 1);
  }
  SetCountLabel(deviceNum_, L"设备数量：", count);
  return targets;
}

void BoardForm::InitReceivingList() {
  if (!receivingList_) return;
  receivingList_->RemoveAll();
  // Cleared together with the rows: entry i must remain the code of row i, or the row menu would
  // open another phone.
  receivingCodes_.clear();
  std::vector<std::shared_ptr<PadControl>> targets = updateDeviceCount();
  size_t withText = 0, without = 0;
  DataManager& store = DataManager::GetInstance();
  for (const auto& session : targets) {
    if (!session) continue;
    const std::string text = session->getClipboardText();
    std::shared_ptr<PadInfo> pad = session->getPadInfo();
    std::string id, name, code;
    if (pad) {
      // The phone's record is shared, so its fields are copied under the store's lock, which is
      // released before the row is built.
      auto lock = store.lock();
      id = pad->instanceId;
      name = pad->instanceName;
      code = pad->instanceCode;
    }
    ui::Builder builder;
    auto* row = dynamic_cast<ui::ListContainerElement*>(
        builder.Create(L"testApp2/board_receiving_list_item.xml", nullptr, this, receivingList_));
    // A row that could not be built gets no code and is not counted, which keeps rows and codes in
    // step.
    if (!row) continue;
    receivingList_->Add(row);
    // The size is taken before this row's code is added, so the second, fourth and further even
    // rows are coloured.
    if (receivingCodes_.size() % 2 == 1) row->SetBkColor(kOddRowColor);
    receivingCodes_.push_back(code);
    if (auto* l = Sub<ui::Label>(row, L"label_device_id")) l->SetUTF8Text(id);
    if (auto* l = Sub<ui::Label>(row, L"label_device_name")) l->SetUTF8Text(name);
    if (auto* l = Sub<ui::Label>(row, L"label_content")) l->SetUTF8Text(text);
    if (auto* status = Sub<ui::Label>(row, L"label_status")) {
      status->SetText(text.empty() ? L"未收到" : L"成功");
      status->SetAttribute(L"normalimage", text.empty() ? kWarningImage : kSuccessImage);
    }
    (text.empty() ? without : withText)++;
    row->AttachMenu([this, row](ui::EventArgs*) {
      showReceivingMenu(row);
      return true;
    });
  }
  SetCountLabel(success_, L"成功：", withText);
  SetCountLabel(notTrigger_, L"未收到：", without);
}

// Reads the texts back from the labels, so a copy holds what the list shows, not what the phones
// have received since.
std::vector<batch::ReceivedRow> BoardForm::receivedRows() const {
  std::vector<batch::ReceivedRow> rows;
  if (!receivingList_) return rows;
  for (int i = 0; i < receivingList_->GetCount(); ++i) {
    auto* row = dynamic_cast<ui::Box*>(receivingList_->GetItemAt(static_cast<size_t>(i)));
    auto text = [row](const wchar_t* name) {
      auto* l = Sub<ui::Label>(row, name);
      return l ? wide_to_utf8(l->GetText()) : std::string();
    };
    rows.push_back({text(L"label_device_id"), text(L"label_device_name"), text(L"label_content")});
  }
  return rows;
}

// Mode 0 copies id and text, 1 name and text, 2 the text alone.
void BoardForm::copyReceivedContents(int mode) {
  int count = 0;
  const std::string gathered = batch::gather_received(receivedRows(), mode, &count);
  // With no text received, the local clipboard keeps its content and no message appears.
  if (gathered.empty()) return;
  ui::Clipboard::SetUTF8Text(gathered);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, L"已复制" + std::to_wstring(count) + L"条内容到剪切板", false, L"系统提示",
                       false, L"STRING_OK", true, L"", false);
}

// Counts the lines as editor_lines splits them, so blank ones are left out: "a", an empty line and
// "b" show 2.
void BoardForm::updateLineCount() {
  if (!pasteEditor_ || !totalLine_) return;
  totalLine_->SetText(L"当前行数：" + std::to_wstring(batch::editor_lines(pasteEditor_->GetUTF8Text()).size()));
}

void BoardForm::onPasteLinesChanged() {
  if (!pasteLines_) return;
  const int n = batch::clamp_paste_lines(pasteLines_->GetUTF8Text());
  const std::wstring text = std::to_wstring(n);
  // An empty box is left as it is, though 1 is stored for it. Other text is replaced only when it
  // differs from the clamped number, as "007" does from "7"; a change event raised by the
  // replacement then finds them equal and goes no further.
  if (!pasteLines_->GetText().empty() && pasteLines_->GetText() != text) {
    pasteLines_->SetText(text);
    // Puts the caret behind the digits, so typing continues at the end of the number.
    pasteLines_->SetSel(static_cast<int>(text.size()), static_cast<int>(text.size()));
  }
  update_user_settings([n](UserSettings& s) { s.paste_lines = n; });
}

void BoardForm::showReceivingMenu(ui::ListContainerElement* row) {
  // A null row gives -1 and is turned away with an index that has no code.
  const int index = row ? row->GetIndex() : -1;
  if (index < 0 || index >= static_cast<int>(receivingCodes_.size())) return;
  // Code and text are copied because the menu's handlers run later, when a refresh may have
  // replaced both the rows and receivingCodes_.
  const std::string code = receivingCodes_[static_cast<size_t>(index)];
  std::wstring content;
  if (auto* l = Sub<ui::Label>(row, L"label_content")) content = l->GetText();
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"board_receiving_menu.xml", L"menu", pt);
  auto flag = GetWeakFlag();
  // Each menu handler first checks the window's flag, so a choice made after the window has gone
  // does nothing.
  auto bind = [&](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = menu->FindControl(name)) c->AttachSelect([flag, fn](ui::EventArgs*) {
        if (!flag.expired()) fn();
        return true;
      });
  };
  bind(L"menu_refresh", [this] { InitReceivingList(); });
  bind(L"menu_copy", [content] { ui::Clipboard::SetText(content); });
  HWND mainWindow = context_.mainWindow;
  bind(L"menu_open", [mainWindow, code] {
    // Tested when the item is chosen, as the main window may have closed while the menu was open.
    if (!mainWindow || !::IsWindow(mainWindow)) return;
    // A local request is enough, because SendMessage does not return before it has been handled.
    OPEN_PAD_PARAM request;
    request.instanceCode = code;
    ::SendMessage(mainWindow, WM_MAINFORM_OPEN_PAD, reinterpret_cast<WPARAM>(&request), 0);
  });
  menu->Show();
}
