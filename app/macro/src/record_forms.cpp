#include "macro/record_forms.h"

#include <algorithm>
#include <chrono>

#include "controls/form_opener.h"
#include "controls/msg_box.h"
#include "core/event_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "macro/macro_plan_form.h"
#include "macro/macro_records.h"
#include "macro/select_device_form.h"
#include "phone_window/pad_form.h"
#include "nim_comp/windows_manager.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/rich_edit.h"

namespace {

int g_renameSerial = 0;
int g_recordsSerial = 0;

}  // namespace

std::wstring record_run_time_text(int seconds) {
  if (seconds < 0) seconds = 0;
  wchar_t text[32];
  swprintf(text, 32, L"%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

// ---- rows ----

void RecordPlanListItem::initControls(std::shared_ptr<RecordPlanInfo> record, MacroPlanRecordForm* form) {
  if (auto* tick = dynamic_cast<ui::Option*>(FindSubControl(L"opt_checkbox"))) {
    tick->AttachSelect([this](ui::EventArgs*) {
      ticked_ = true;
      return true;
    });
    tick->AttachUnSelect([this](ui::EventArgs*) {
      ticked_ = false;
      return true;
    });
  }
  if (ui::Control* b = FindSubControl(L"btn_rename_record")) b->AttachClick([this, form](ui::EventArgs*) {
      form->Rename(this);
      return true;
    });
  if (ui::Control* b = FindSubControl(L"btn_delete_record")) b->AttachClick([this, form](ui::EventArgs*) {
      form->AskDelete(this);
      return true;
    });
  updateItem(std::move(record));
}

void RecordPlanListItem::updateItem(std::shared_ptr<RecordPlanInfo> record) {
  record_ = std::move(record);
  if (!record_) return;
  if (auto* tick = dynamic_cast<ui::Option*>(FindSubControl(L"opt_checkbox"))) {
    // The tick is the row's own: a new name keeps it.
    tick->Selected(ticked_, false);
    tick->SetText(record_->planName);
  }
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_run_time")))
    l->SetText(record_run_time_text(record_->runTime));
}

// ---- the recordings window ----

MacroPlanRecordForm* MacroPlanRecordForm::Open(HWND owner, MacroPlanForm* planForm, HWND mainWindow,
                                               std::shared_ptr<PlanRecordsLink> link) {
  return nim_comp::ShowOwnedForm(new MacroPlanRecordForm(planForm, mainWindow, std::move(link)), owner,
                                 L"录屏方案管理");
}

MacroPlanRecordForm::MacroPlanRecordForm(MacroPlanForm* planForm, HWND mainWindow, std::shared_ptr<PlanRecordsLink> link)
    : planForm_(planForm), mainWindow_(mainWindow),
      windowId_(std::wstring(kClassName) + L"-" + std::to_wstring(++g_recordsSerial)) {
  if (planForm_) planFormAlive_ = planForm_->GetWeakFlag();
  TakeLink(std::move(link));
}

MacroPlanRecordForm::~MacroPlanRecordForm() {
  EventManager::GetInstance().unregisterEvent(EVENT_RECORD_PLAN_CHANGED, this);
  TakeLink(nullptr);
}

ui::Control* MacroPlanRecordForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"RecordPlanListItem") return new RecordPlanListItem();
  return nullptr;
}

void MacroPlanRecordForm::InitWindow() {
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"record_plan_list"));
  if (ui::Control* c = FindControl(L"closebtn")) c->AttachClick([this](ui::EventArgs*) {
      Close();
      return true;
    });
  if (ui::Control* c = FindControl(L"btn_view_record_device")) c->AttachClick([this](ui::EventArgs*) {
      SelectRecordDeviceForm::Open(GetHWND(), mainWindow_);
      return true;
    });
  if (ui::Control* c = FindControl(L"btn_save_record_plan")) c->AttachClick([this](ui::EventArgs*) {
      OnGeneratePlan();
      return true;
    });
  InitRecordListItems();
  auto reg = std::make_shared<Event>();
  reg->window = this;
  ui::UiPoster ui(this);
  // Raised on the UI thread after an import; posted all the same, so a raise from elsewhere is safe.
  reg->callback = [ui, this](void*) { ui.Post([this] { InitRecordListItems(); }); };
  EventManager::GetInstance().registerEvent(EVENT_RECORD_PLAN_CHANGED, reg);
}

void MacroPlanRecordForm::InitRecordListItems() {
  if (!list_) return;
  list_->RemoveAll();
  // New rows come unticked: every tick of this window goes with the rows it was on.
  for (const auto& record : macro::record_plans()) {
    ui::Builder builder;
    auto* row = dynamic_cast<RecordPlanListItem*>(builder.Create(
        L"testApp2/macro_plan_record_list_item.xml", [this](const std::wstring& c) { return CreateControl(c); }, this,
        list_));
    if (!row) continue;
    list_->Add(row);
    row->initControls(record, this);
  }
}

LRESULT MacroPlanRecordForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_RECORD_PLAN_NAMED && wparam) {
    auto record = std::make_shared<RecordPlanInfo>(*reinterpret_cast<const RecordPlanInfo*>(wparam));
    // Nonzero once stored: the naming dialog of a new recording stays open when it was not.
    return SaveRecordPlan(record, static_cast<int>(static_cast<intptr_t>(lparam))) ? 1 : 0;
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

LRESULT MacroPlanRecordForm::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  TakeBackRecordBars();
  return nim_comp::WindowEx::OnDestroy(msg, wparam, lparam, handled);
}

MacroPlanRecordForm* MacroPlanRecordForm::Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (ui::Window* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName))
    if (auto* form = dynamic_cast<MacroPlanRecordForm*>(w); form && form->GetHWND() == hwnd) return form;
  return nullptr;
}

bool MacroPlanRecordForm::StoreNewRecording(std::shared_ptr<RecordPlanInfo> record) {
  if (!record || record->id != -1 || record->planName.size() > static_cast<size_t>(macro::kMaxNameChars) ||
      !UserDB::GetInstance().saveRecordPlan(record))
    return false;
  macro::record_plans().push_back(record);
  // Every recordings window lists it at the end, as the shared list does; their ticks stay.
  for (ui::Window* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName))
    if (auto* form = dynamic_cast<MacroPlanRecordForm*>(w)) form->AddRow(record);
  return true;
}

void MacroPlanRecordForm::AddRow(const std::shared_ptr<RecordPlanInfo>& record) {
  if (!list_) return;
  ui::Builder builder;
  if (auto* row = dynamic_cast<RecordPlanListItem*>(builder.Create(
          L"testApp2/macro_plan_record_list_item.xml", [this](const std::wstring& c) { return CreateControl(c); },
          this, list_))) {
    list_->Add(row);
    row->initControls(record, this);
  }
}

bool MacroPlanRecordForm::SaveRecordPlan(std::shared_ptr<RecordPlanInfo> record, int /*index*/) {
  const bool fresh = record->id == -1;
  bool ok = false;
  if (fresh) {
    ok = StoreNewRecording(record);
  } else {
    auto& records = macro::record_plans();
    // A listed recording is renamed only while it is listed: one deleted meanwhile (from another
    // recordings window) is not stored again.
    const bool listed =
        std::any_of(records.begin(), records.end(), [&](const auto& r) { return r && r->id == record->id; });
    ok = listed && record->planName.size() <= static_cast<size_t>(macro::kMaxNameChars) &&
         UserDB::GetInstance().saveRecordPlan(record);
    if (ok) {
      // By the record's id: the row index may be stale (the list was refilled while the dialog was open).
      auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r && r->id == record->id; });
      ok = it != records.end();
      if (ok) {
        const int at = static_cast<int>(it - records.begin());
        *it = record;
        if (list_ && at < list_->GetCount())
          if (auto* row = dynamic_cast<RecordPlanListItem*>(list_->GetItemAt(at))) row->updateItem(record);
      }
    }
    if (ok) RefreshOtherWindows();
  }
  Notice(std::wstring(fresh ? L"创建录屏方案" : L"保存录屏方案") + (ok ? L"成功" : L"失败") + L"！");
  return ok;
}

void MacroPlanRecordForm::TakeBackRecordBars() {
  // The phone windows that show their recording bar for this window: the bar goes with it (a
  // recording under way keeps it until it ends; its naming dialog then stores it on its own).
  HWND self = GetHWND();
  if (!self) return;
  for (ui::Window* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    if (auto* pad = dynamic_cast<PadForm*>(w); pad && pad->GetRecordOwner() == self) pad->ShowExtraBar(nullptr);
}

void MacroPlanRecordForm::RefreshOtherWindows() {
  for (ui::Window* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName))
    if (auto* other = dynamic_cast<MacroPlanRecordForm*>(w); other && other != this) other->InitRecordListItems();
}

void MacroPlanRecordForm::DeleteRecordPlan(int index) {
  // The recording this window's row shows: the shared list may be ordered otherwise by now.
  auto* row = list_ && index >= 0 && index < list_->GetCount()
                  ? dynamic_cast<RecordPlanListItem*>(list_->GetItemAt(index))
                  : nullptr;
  if (!row || !row->record()) return Notice(L"删除失败！");
  DeleteRecordById(row->record()->id);
}

void MacroPlanRecordForm::DeleteRecordById(int64_t id) {
  auto& records = macro::record_plans();
  auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r && r->id == id; });
  if (it == records.end()) return Notice(L"删除失败！");
  // The steps go from the plans and the recording goes in one transaction.
  std::vector<int64_t> changed;
  if (!UserDB::GetInstance().deleteRecordPlanFromPlans(id, changed)) return Notice(L"删除失败！");
  for (int64_t planId : changed)
    for (const auto& p : macro::macro_plans())
      if (p && p->id == planId && p->running && mainWindow_)
        ::SendMessage(mainWindow_, WM_MAINFORM_MACRO_STOP, static_cast<WPARAM>(planId), 0);
  records.erase(std::find_if(records.begin(), records.end(), [&](const auto& r) { return r && r->id == id; }));
  for (int i = 0; list_ && i < list_->GetCount(); ++i) {
    auto* row = dynamic_cast<RecordPlanListItem*>(list_->GetItemAt(i));
    if (row && row->record() && row->record()->id == id) {
      list_->RemoveAt(i);
      break;
    }
  }
  RefreshOtherWindows();
  // The open editors hold their steps in their rows until a save: those of this recording go
  // there too, as they went from the stored plans.
  for (ui::Window* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MacroPlanCreateForm::kClassName))
    if (auto* editor = dynamic_cast<MacroPlanCreateForm*>(w)) editor->DropRecordSteps(id);
  macro::reload_macro_data(true, false);
  if (planForm_ && !planFormAlive_.expired()) planForm_->InitPlanListItems();
}

void MacroPlanRecordForm::TakeLink(std::shared_ptr<PlanRecordsLink> link) {
  if (link_ && link_->records == this) link_->records = nullptr;
  link_ = std::move(link);
  if (link_) link_->records = this;
}

void MacroPlanRecordForm::OnGeneratePlan() {
  // The press that made the step closes this window; a second one before it has gone (a double
  // click, Return held) adds nothing.
  if (closing_) return;
  if (!linkedEditor()) {
    auto link = std::make_shared<PlanRecordsLink>();
    TakeLink(link);
    MacroPlanCreateForm::Open(GetHWND(), planFormAlive_.expired() ? nullptr : planForm_, mainWindow_, nullptr, link);
  }
  MacroPlanCreateForm* editor = linkedEditor();
  if (!editor) return;
  // The recording ticked in this window, as it shows it (another window's ticks are its own).
  std::shared_ptr<RecordPlanInfo> ticked;
  for (int i = 0; list_ && i < list_->GetCount() && !ticked; ++i)
    if (auto* row = dynamic_cast<RecordPlanListItem*>(list_->GetItemAt(i)); row && row->ticked()) ticked = row->record();
  if (!ticked) return;
  editor->AddStepItem({macro::MCT_RECORD, ticked->planName, 0, macro::TUT_SECOND, ticked->id});
  // Closes when the editor opened it; under an editor it just opened it is disabled and stays.
  if (::IsWindowEnabled(GetHWND())) closing_ = true;
  Close();
}

void MacroPlanRecordForm::Rename(RecordPlanListItem* row) {
  if (!row->record() || !list_) return;
  RenameRecordPlanForm::Open(GetHWND(), GetHWND(), *row->record(), list_->GetItemIndex(row));
}

void MacroPlanRecordForm::AskDelete(RecordPlanListItem* row) {
  if (!row->record()) return;
  wchar_t text[256];
  swprintf(text, 256, L"确认删除方案“%ls”?", row->record()->planName.c_str());
  const int64_t id = row->record()->id;
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this, id](int result) {
        if (result != nim_comp::MB_YES || !list_) return;
        // The recording asked about, if this window still shows it.
        for (int i = 0; i < list_->GetCount(); ++i) {
          auto* row = dynamic_cast<RecordPlanListItem*>(list_->GetItemAt(i));
          if (row && row->record() && row->record()->id == id) return DeleteRecordById(id);
        }
      }),
      text, false, L"系统提示", false, L"确定", false, L"取消", false);
}

void MacroPlanRecordForm::Notice(const std::wstring& text) {
  shownNotices_.push_back(text);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

// ---- the naming dialog ----

RenameRecordPlanForm* RenameRecordPlanForm::Open(HWND owner, HWND reportTo, const RecordPlanInfo& record, int index) {
  return nim_comp::ShowOwnedForm(new RenameRecordPlanForm(reportTo, record, index), owner, L"重命名录制方案");
}

RenameRecordPlanForm::RenameRecordPlanForm(HWND reportTo, const RecordPlanInfo& record, int index)
    : reportTo_(reportTo), index_(index), record_(record),
      windowId_(std::wstring(kClassName) + L"-" + std::to_wstring(++g_renameSerial)) {}

void RenameRecordPlanForm::InitWindow() {
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_plan_name"));
  if (index_ == -1) {
    if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"lable_title"))) title->SetText(L"录屏命名");
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    if (edit) edit->SetText(L"录屏_" + std::to_wstring(ms));
  } else if (edit) {
    edit->SetText(record_.planName);
  }
  if (ui::Control* b = FindControl(L"btn_ok")) b->AttachClick([this](ui::EventArgs*) {
      OnOk();
      return true;
    });
  if (ui::Control* c = FindControl(L"closebtn")) c->AttachClick([this](ui::EventArgs*) {
      Close();
      return true;
    });
}

void RenameRecordPlanForm::OnOk() {
  // Once the name went to its window the dialog is on its way out: a second press (a double click,
  // Return held) before it has gone would store the recording twice.
  if (done_) return;
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_plan_name"));
  const std::wstring name = edit ? edit->GetText() : std::wstring();
  if (name.empty()) return Notice(L"方案名称不能为空！");
  // A plan file carries names of at most this length; the field holds no more either.
  if (name.size() > static_cast<size_t>(macro::kMaxNameChars))
    return Notice(L"方案名称不能超过" + std::to_wstring(macro::kMaxNameChars) + L"个字！");
  record_.planName = name;
  if (index_ != -1) {
    done_ = true;
    if (reportTo_) ::SendMessage(reportTo_, WM_RECORD_PLAN_NAMED, reinterpret_cast<WPARAM>(&record_),
                                 static_cast<LPARAM>(index_));
    Close();
    return;
  }
  // A new recording is kept whatever became of the window that asked for it: that window stores it
  // and says how it went; once it is gone (closed while the phone recorded) the dialog stores it
  // and says so itself. One that could not be kept leaves the dialog open, to be tried again.
  if (MacroPlanRecordForm::Find(reportTo_)) {
    if (::SendMessage(reportTo_, WM_RECORD_PLAN_NAMED, reinterpret_cast<WPARAM>(&record_), -1) != 0) {
      done_ = true;
      Close();
    }
    return;
  }
  const bool kept = MacroPlanRecordForm::StoreNewRecording(std::make_shared<RecordPlanInfo>(record_));
  done_ = kept;
  Notice(kept ? L"创建录屏方案成功！" : L"创建录屏方案失败！", kept);
}

void RenameRecordPlanForm::Notice(const std::wstring& text, bool closeAfter) {
  shownNotices_.push_back(text);
  nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this, closeAfter](int) {
                         if (closeAfter) Close();
                       }),
                       text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}
