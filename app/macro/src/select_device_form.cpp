/*
 * Shows the phones in a virtual list, narrows them by a search text and asks the main window to
 * open the one clicked. The list pulls its rows from the form: CreateElement builds a row,
 * FillElement binds it to the phone at an index of shown_. RefreshList fills shown_ from the
 * search result or from the store, depending on searching_, so a change to either must be followed
 * by RefreshList. Only instance codes are kept between calls; phone data is looked up again for
 * each fill and each click.
 */
#include "macro/select_device_form.h"

#include <cctype>
#include <climits>

#include "controls/form_opener.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/reply_readers.h"
#include "ui/builder.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/rich_edit.h"

namespace {

constexpr int kMaxRowControls = 20;

// Reads leading whitespace, an optional sign and then digits up to the first other character, so "
// -12ab" gives -12. Without a digit, or beyond 64 bits, it returns false and leaves out unchanged.
bool ReadInt64(const std::string& text, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  unsigned long long value = 0;
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tested before multiplying, so value cannot wrap. With the positive limit and value
    // 922337203685477580, a next digit 7 passes and 8 is refused.
    if (value > (limit - digit) / 10) return false;  // beyond 64 bits
    value = value * 10 + digit;
  }
  // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be cast and negated like the
  // others.
  out = negative ? (value == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(value))
                 : static_cast<int64_t>(value);
  return true;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and stay as they are.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The name matches on any part, ignoring ASCII case; the id must be equal as a number, so "007"
// finds id 7; the code must be identical. Empty text is part of every name and so matches every
// phone.
bool record_device_matches(const PadInfo& pad, const std::string& text) {
  if (LowerAscii(pad.instanceName).find(LowerAscii(text)) != std::string::npos) return true;
  int64_t id = 0;
  if (ReadInt64(text, id) && id == pad.id) return true;
  return pad.instanceCode == text;
}

void RecordDeviceListItem::initControls(std::shared_ptr<PadInfo> pad, SelectRecordDeviceForm* form) {
  pad_ = std::move(pad);
  // A row can be filled repeatedly, but its handler is attached once. The handler reads pad_ at
  // the click, so it follows the latest fill.
  if (!bound_) {
    bound_ = true;
    // The row raises its click when the button is released over it.
    AttachClick([this, form](ui::EventArgs*) {
      if (pad_) form->ChoosePhone(pad_->instanceCode);
      return true;
    });
  }
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_device_id")))
    l->SetText(pad_ ? std::to_wstring(pad_->id) : std::wstring());
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_device_name")))
    l->SetText(pad_ ? utf8_to_wide(pad_->instanceName) : std::wstring());
}

SelectRecordDeviceForm* SelectRecordDeviceForm::Open(HWND owner, HWND mainWindow) {
  return nim_comp::ShowOwnedForm(new SelectRecordDeviceForm(mainWindow, owner), owner, L"选择录制设备");
}

SelectRecordDeviceForm::SelectRecordDeviceForm(HWND mainWindow, HWND recordsWindow)
    : mainWindow_(mainWindow), recordsWindow_(recordsWindow) {}

ui::Control* SelectRecordDeviceForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"RecordDeviceListItem") return new RecordDeviceListItem();
  return nullptr;
}

void SelectRecordDeviceForm::InitWindow() {
  list_ = dynamic_cast<ui::VirtualListBox*>(FindControl(L"record_device_list"));
  if (list_) {
    list_->SetElementHeight(32);
    list_->SetDataProvider(this);
  }
  if (auto* search = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_search_device"))) {
    search->AttachEvent(ui::kEventReturn, [this](ui::EventArgs*) {
      SearchDevice();
      return true;
    });
    search->AttachEvent(ui::kEventTextChange, [this, search](ui::EventArgs*) {
      // Emptied: every phone again; other changes wait for Return or the button.
      if (search->GetText().empty() && searching_) {
        searching_ = false;
        matched_.clear();
        RefreshList();
      }
      return true;
    });
  }
  if (ui::Control* b = FindControl(L"btn_search_device")) b->AttachClick([this](ui::EventArgs*) {
      SearchDevice();
      return true;
    });
  if (ui::Control* c = FindControl(L"closebtn")) c->AttachClick([this](ui::EventArgs*) {
      Close();
      return true;
    });
  RefreshList();
}

ui::Control* SelectRecordDeviceForm::CreateElement() {
  // The layout's top element is the row itself (a row filled with the layout would hold a second,
  // inner row that takes the clicks).
  ui::Builder builder;
  ui::Control* row = builder.Create(L"testApp2/macro_record_device_list_item.xml",
                                    [this](const std::wstring& c) { return CreateControl(c); }, this, list_);
  // If the layout yields no control, a bare row still takes clicks; initControls skips the labels
  // it lacks.
  return row ? row : new RecordDeviceListItem();
}

void SelectRecordDeviceForm::RefreshList() {
  if (searching_) {
    shown_ = matched_;
  } else {
    auto& store = DataManager::GetInstance();
    // The lock is released at the end of this block, before Refresh.
    auto hold = store.lock();
    shown_ = store.padCodeList(hold);
  }
  if (list_) list_->Refresh();
}

void SelectRecordDeviceForm::FillElement(ui::Control* control, int index) {
  auto* row = dynamic_cast<RecordDeviceListItem*>(control);
  // Guards against an index outside the current shown_, which shrinks when a search narrows it.
  if (!row || index < 0 || index >= static_cast<int>(shown_.size())) return;
  // A phone that left the store since the list was refilled shows an empty row, which opens nothing.
  row->initControls(DataManager::GetInstance().findPad(shown_[static_cast<size_t>(index)]), this);
}

int SelectRecordDeviceForm::GetElementCount() { return static_cast<int>(shown_.size()); }

void SelectRecordDeviceForm::SearchDevice() {
  searching_ = true;
  matched_.clear();
  auto* search = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_search_device"));
  const std::string text = search ? wide_to_utf8(search->GetText()) : std::string();
  auto& store = DataManager::GetInstance();
  {
    // One lock covers both the code list and the map, so they are read in the same state. Codes
    // without a phone in the map are skipped.
    auto hold = store.lock();
    for (const auto& code : store.padCodeList(hold)) {
      auto it = store.padMap(hold).find(code);
      if (it != store.padMap(hold).end() && it->second && record_device_matches(*it->second, text))
        matched_.push_back(code);
    }
  }
  RefreshList();
}

void SelectRecordDeviceForm::ChoosePhone(const std::string& instanceCode) {
  // A row not refilled since its phone left the account still shows it: it opens nothing.
  if (!mainWindow_ || instanceCode.empty() || !DataManager::GetInstance().findPad(instanceCode)) return;
  // The request can live on the stack because SendMessage returns only after the main window has
  // handled it; a posted message would leave a dangling pointer.
  OPEN_PAD_PARAM request;
  request.instanceCode = instanceCode;
  request.autoAlign = false;
  request.recordOwner = recordsWindow_;
  ::SendMessage(mainWindow_, WM_MAINFORM_OPEN_PAD, reinterpret_cast<WPARAM>(&request), 0);
}
