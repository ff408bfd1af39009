/*
 * Shows the stored macro plans as rows and carries out their start, stop, edit, delete, import and
 * export. The rows stand in the same order as the shared plan list, and status updates pair the
 * two by index, so additions and removals must touch both. Commands go to the main window as
 * synchronous messages. Script status comes back as JSON through an event, is parsed off the UI
 * thread and posted to the window, where it updates the plan's running flag, its row and, for a
 * run that has just failed, a message box.
 */
#include "macro/macro_plan_form.h"

#include <json/json.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "controls/form_opener.h"
#include "controls/msg_box.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/json_fields.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "macro/macro_records.h"
#include "main_window/main_records.h"
#include "nim_comp/file_dialog.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "ui/box.h"
#include "ui/label.h"
#include "ui/builder.h"
#include "ui/tab_box.h"
#include "ui/ui_thread.h"

namespace {

// The function-local static is built on first use and stays an empty function until the setter
// fills it, so callers test it before calling.
std::function<void(MacroPlanForm*, std::shared_ptr<MacroPlanInfo>)>& EditorOpener() {
  static std::function<void(MacroPlanForm*, std::shared_ptr<MacroPlanInfo>)> open;
  return open;
}
std::function<void(MacroPlanForm*)>& RecordsOpener() {
  static std::function<void(MacroPlanForm*)> open;
  return open;
}

template <class T>
T* Find(ui::Control* root, const wchar_t* name) {
  if (auto* box = dynamic_cast<ui::Box*>(root)) return dynamic_cast<T*>(box->FindSubControl(name));
  return nullptr;
}

// The time is packed with the hour in the high byte and the minute in the low one: 0x091E is hour
// 9 and minute 30, shown as 09:30.
std::wstring Clock(uint16_t w) {
  wchar_t text[16];
  swprintf(text, 16, L"%02d:%02d", w >> 8, w & 0xFF);
  return text;
}

// The reason a failed run gives, as a line of a box and a tooltip: control characters as spaces,
// at most kReasonChars characters.
constexpr size_t kReasonChars = 200;
std::wstring ReasonText(const std::string& utf8) {
  std::wstring text = utf8_to_wide(utf8);
  for (wchar_t& c : text)
    if (c < 0x20 || c == 0x7F) c = L' ';
  // A text of 250 characters keeps its first 200 and gains the ellipsis, while one of exactly 200
  // stays as it is.
  if (text.size() > kReasonChars) text = text.substr(0, kReasonChars) + L"…";
  return text;
}

std::wstring FailureLine(const std::wstring& planName, const std::wstring& reason) {
  std::wstring line = L"宏方案“" + planName + L"”运行失败";
  if (!reason.empty()) line += L"：" + reason;
  return line;
}

}  // namespace

// ---- rows ----

void MacroPlanListItem::initControls(std::shared_ptr<MacroPlanInfo> plan, MacroPlanForm* form) {
  // A button missing from the skin is passed over. The click handler keeps raw pointers to the row
  // and the form, so both must outlive the button.
  auto bind = [this, form](const wchar_t* name, std::function<void(MacroPlanForm*, MacroPlanListItem*)> fn) {
    if (ui::Control* b = FindSubControl(name)) b->AttachClick([this, form, fn](ui::EventArgs*) {
        fn(form, this);
        return true;
      });
  };
  bind(L"btn_start", [](MacroPlanForm* f, MacroPlanListItem* row) { f->StartPlan(row); });
  bind(L"btn_stop", [](MacroPlanForm* f, MacroPlanListItem* row) { f->StopPlan(row); });
  bind(L"btn_edit", [](MacroPlanForm* f, MacroPlanListItem* row) {
    if (EditorOpener()) EditorOpener()(f, row->plan());
  });
  bind(L"btn_more", [](MacroPlanForm* f, MacroPlanListItem* row) { f->ShowMoreMenu(row); });
  Refresh(std::move(plan));
}

// Takes over the plan and redraws the whole row from it. A null plan is stored but leaves the
// labels as they were. The failure mark is cleared here only when the plan is running, through
// ShowRunning.
void MacroPlanListItem::Refresh(std::shared_ptr<MacroPlanInfo> plan) {
  plan_ = std::move(plan);
  if (!plan_) return;
  const MacroPlanInfo& p = *plan_;
  auto label = [this](const wchar_t* name) { return dynamic_cast<ui::Label*>(FindSubControl(name)); };
  if (auto* l = label(L"label_plan_name")) {
    l->SetText(p.planName);
    l->SetToolTipText(p.planName);
  }
  if (auto* l = label(L"label_step_name")) {
    l->SetText(p.stepSummary);
    l->SetToolTipText(p.stepSummary);
  }
  if (auto* l = label(L"label_execute_mode"))
    l->SetText(p.executeMode == macro::MTT_SCHEDULED ? L"统一定时任务"
               : p.executeMode == macro::MTT_RANDOM ? L"随机时间任务"
                                                     : L"立即执行");
  // A mode value that is neither scheduled nor random counts as immediate, in line with the label
  // text above.
  const bool imm = p.executeMode != macro::MTT_SCHEDULED && p.executeMode != macro::MTT_RANDOM;
  if (auto* l = label(L"label_begin_time")) {
    l->SetVisible(!imm);
    l->SetText(p.executeMode == macro::MTT_RANDOM ? L"开始时间：" + Clock(p.beginTime) + L"-" + Clock(p.endTime)
                                                  : L"开始时间：" + Clock(p.beginTime));
  }
  if (auto* l = label(L"label_execute_num")) {
    l->SetText(L"执行次数：" + std::to_wstring(p.executeNum) + L"次");
    // The separator image and the padding that makes room for it are needed only when the begin
    // time is visible to the left.
    l->SetAttribute(L"textpadding", imm ? L"0,0,0,0" : L"12,0,0,0");
    l->SetBkImage(imm ? L"" : L"file='macro_plan/icon_content_sep.png' dest='0,0,12,20' ");
  }
  if (auto* l = label(L"label_interval_time")) {
    // The two bounds are packed one per byte and may come in either order: 0x0A05 gives 10 and 5,
    // shown as 5~10. The label is hidden only when both are zero.
    const int hi = (p.intervalTime >> 8) & 0xFF, lo = p.intervalTime & 0xFF;
    l->SetVisible(hi != 0 || lo != 0);
    const wchar_t* unit = p.unitType == macro::TUT_HOUR ? L"小时" : p.unitType == macro::TUT_MINUTE ? L"分钟" : L"秒";
    l->SetText(L"间隔时间：" + std::to_wstring(std::min(hi, lo)) + L"~" + std::to_wstring(std::max(hi, lo)) + unit);
  }
  ShowRunning(p.running);
}

void MacroPlanListItem::ShowRunning(bool running) {
  if (!start_) start_ = FindSubControl(L"btn_start");
  if (!stop_) stop_ = FindSubControl(L"btn_stop");
  if (start_) start_->SetEnabled(!running);
  if (stop_) stop_->SetEnabled(running);
  // A new run wipes the mark of the earlier failure. ShowFailure does not call back here, so there
  // is no recursion.
  if (running && failed_) ShowFailure(nullptr);
}

void MacroPlanListItem::ShowFailure(const std::wstring* reason) {
  // The pointer tells failure from none: a reason that is present but empty still marks the row as
  // failed. The flag is set before the label is looked up, so it holds even when the skin has no
  // such label.
  failed_ = reason != nullptr;
  auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_plan_state"));
  if (!l) return;
  l->SetText(failed_ ? L"运行失败" : L"");
  l->SetToolTipText(failed_ ? *reason : L"");
  l->SetVisible(failed_);
}

// ---- the window ----

void MacroPlanForm::SetEditorOpener(std::function<void(MacroPlanForm*, std::shared_ptr<MacroPlanInfo>)> open) {
  EditorOpener() = std::move(open);
}
void MacroPlanForm::SetRecordsOpener(std::function<void(MacroPlanForm*)> open) { RecordsOpener() = std::move(open); }

// Keeps to one window: an open one is found by class name and id, restored if minimised and
// brought to the front, and mainWindow is then not used.
MacroPlanForm* MacroPlanForm::Open(HWND mainWindow) {
  if (auto* open = dynamic_cast<MacroPlanForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName))) {
    if (::IsIconic(open->GetHWND())) ::ShowWindow(open->GetHWND(), SW_RESTORE);
    ::SetForegroundWindow(open->GetHWND());
    return open;
  }
  return nim_comp::ShowOwnedForm(new MacroPlanForm(mainWindow), mainWindow, L"宏方案管理");
}

MacroPlanForm::MacroPlanForm(HWND mainWindow) : mainWindow_(mainWindow) {}

MacroPlanForm::~MacroPlanForm() {
  if (listening_) *listening_ = false;
  // The registered callback holds a raw pointer to this window, so the registration must not
  // outlive it.
  EventManager::GetInstance().unregisterEvent(EVENT_MACRO_STATUS, this);
}

ui::Control* MacroPlanForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"MacroPlanListItem") return new MacroPlanListItem();
  return nullptr;
}

void MacroPlanForm::InitWindow() {
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"macro_plan_list"));
  auto click = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachClick([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  if (ui::Control* c = FindControl(L"opt_macro_manager")) c->AttachSelect([this](ui::EventArgs*) {
      if (auto* tabs = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_macro_plan"))) tabs->SelectItem(0);
      return true;
    });
  click(L"btn_macro_record", [this] {
    if (RecordsOpener()) RecordsOpener()(this);
  });
  click(L"btn_stop_all_plan", [this] { StopAllPlans(); });
  click(L"btn_import_plan", [this] { OnImportPlan(); });
  click(L"btn_create_plan", [this] {
    if (EditorOpener()) EditorOpener()(this, nullptr);
  });
  click(L"closebtn", [this] { Close(); });
  InitPlanListItems();
}

// Builds a row from its skin file and appends it at the end of the list, which is where SavePlan
// appends the plan itself. Gives null when there is no list or the file's root is not a plan row.
MacroPlanListItem* MacroPlanForm::AddRow(const std::shared_ptr<MacroPlanInfo>& plan) {
  if (!list_) return nullptr;
  ui::Builder builder;
  auto* row = dynamic_cast<MacroPlanListItem*>(builder.Create(
      L"testApp2/macro_plan_list_item.xml", [this](const std::wstring& c) { return CreateControl(c); }, this, list_));
  if (!row) return nullptr;
  list_->Add(row);
  row->initControls(plan, this);
  return row;
}

// Searches by plan id rather than by position, and gives null when no row carries the id.
MacroPlanListItem* MacroPlanForm::RowOf(int64_t id) {
  if (!list_) return nullptr;
  for (int i = 0; i < list_->GetCount(); ++i) {
    auto* row = dynamic_cast<MacroPlanListItem*>(list_->GetItemAt(i));
    if (row && row->plan() && row->plan()->id == id) return row;
  }
  return nullptr;
}

// Rebuilds the rows in the order of the shared plan list, renews the status listener and then asks
// for the current status. The listener is registered before the request, so that an answer sent
// during the request already finds it.
void MacroPlanForm::InitPlanListItems() {
  if (list_) list_->RemoveAll();
  for (const auto& plan : macro::macro_plans()) AddRow(plan);
  // A new listener of the scripts' status: it parses on the macro command thread and posts here.
  EventManager::GetInstance().unregisterEvent(EVENT_MACRO_STATUS, this);
  if (listening_) *listening_ = false;
  listening_ = std::make_shared<bool>(true);
  auto reg = std::make_shared<Event>();
  reg->window = this;
  ui::UiPoster ui(this);
  // The callback works on local values only. The window and the plan list are touched solely in
  // the posted ApplyStatus call.
  reg->callback = [ui, this](void* data) {
    if (!data) return;
    Json::Value root;
    Json::CharReaderBuilder b;
    // The reader throws when nesting goes past this limit, and the catch below then drops the
    // message.
    b["stackLimit"] = 16;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    const char* text = static_cast<const char*>(data);
    try {
      if (!reader->parse(text, text + strlen(text), &root, nullptr)) return;
    } catch (...) {
      return;
    }
    if (!root.isArray() || root.empty()) return;
    std::vector<MacroPlanStatus> states;
    for (const auto& e : root) {
      const Json::Value& id = json_fields::Field(e, "id");
      // An entry without a usable whole-number id is skipped, and the other entries of the message
      // still count.
      const std::optional<int64_t> n = id.isIntegral() ? json_fields::Int<int64_t>(id) : std::nullopt;
      if (!n) continue;
      MacroPlanStatus state;
      state.id = *n;
      const Json::Value& status = json_fields::Field(e, "status");
      if (status.isString()) state.status = status.asString();
      const Json::Value& reason = json_fields::Field(e, "reason");
      if (state.status == "failed" && reason.isString()) state.reason = ReasonText(reason.asString());
      states.push_back(std::move(state));
    }
    // The states are captured by value, because the local vector is gone by the time the posted
    // task runs.
    ui.Post([this, states] { ApplyStatus(states); });
  };
  EventManager::GetInstance().registerEvent(EVENT_MACRO_STATUS, reg);
  if (mainWindow_) ::SendMessage(mainWindow_, WM_MAINFORM_MACRO_GET_STATUS, 0, 0);
}

void MacroPlanForm::ApplyStatus(const std::vector<MacroPlanStatus>& states) {
  auto& plans = macro::macro_plans();
  if (!list_) return;
  // Bounds the indexes by the shorter of the two lists, so a mismatch in length cannot read past
  // either end.
  const int rows = std::min(list_->GetCount(), static_cast<int>(plans.size()));
  std::vector<std::wstring> failures;
  const bool everyRow = std::any_of(states.begin(), states.end(), [](const auto& s) { return s.id == -1; });
  if (everyRow) {
    // An id of -1 stands for every row: the entries apply one by one, in order.
    for (const auto& s : states) {
      for (int i = 0; i < rows; ++i) {
        if (s.id != -1 && plans[i]->id != s.id) continue;
        ShowRowState(i, s, &failures);
        // An id names a single plan, so the search ends at its row, whereas -1 goes on to the last
        // one.
        if (s.id != -1) break;
      }
    }
  } else {
    // The scripts' answer lists every task: one pass over the rows. A later entry of an id wins
    // (a plan started again lists its earlier run first).
    std::unordered_map<int64_t, const MacroPlanStatus*> byId;
    // With the entries 7 failed and then 7 running, the map ends up holding the second. It stores
    // pointers into states, which outlives it.
    for (const auto& s : states) byId[s.id] = &s;
    for (int i = 0; i < rows; ++i) {
      auto it = byId.find(plans[i]->id);
      if (it != byId.end()) ShowRowState(i, *it->second, &failures);
    }
  }
  if (!failures.empty()) ShowFailures(std::move(failures));
}

// Applies one status to the plan and the row at index i, which the caller has checked against both
// lists. A status other than pending, running or failed, an empty one included, shows the plan as
// stopped and clears its failure mark.
void MacroPlanForm::ShowRowState(int i, const MacroPlanStatus& status, std::vector<std::wstring>* failures) {
  auto& plan = macro::macro_plans()[i];
  const bool running = status.status == "pending" || status.status == "running";
  const bool failed = status.status == "failed";
  // Said once: for a run this window started or saw running.
  if (failed && plan->running && failures) failures->push_back(FailureLine(plan->planName, status.reason));
  // Set only after the failure test above, which needs the former value. When the same failure is
  // reported again the flag is already false, so no second line is added.
  plan->running = running;
  auto* row = dynamic_cast<MacroPlanListItem*>(list_->GetItemAt(i));
  if (!row) return;
  // A row still on an older record of its plan takes the listed one whole.
  if (row->plan() != plan) row->Refresh(plan);
  else row->ShowRunning(running);
  // Comes after the row has been redrawn, because Refresh and ShowRunning keep an old failure mark
  // when the plan is not running. This call sets the mark or clears it.
  row->ShowFailure(failed ? &status.reason : nullptr);
}

// Keeps one failure box open at a time. Lines that arrive meanwhile are held and shown together
// when the box closes: three failures during an open box give one further box with three lines.
void MacroPlanForm::ShowFailures(std::vector<std::wstring> lines) {
  if (failureBoxOpen_) {
    heldFailures_.insert(heldFailures_.end(), lines.begin(), lines.end());
    return;
  }
  std::wstring text;
  for (const auto& line : lines) text += (text.empty() ? L"" : L"\n") + line;
  failureBoxOpen_ = true;
  shownNotices_.push_back(text);
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int) {
        // The flag has to drop before the call below, or the held lines would only be held again.
        // The exchange empties the store as it hands them over.
        failureBoxOpen_ = false;
        if (!heldFailures_.empty()) ShowFailures(std::exchange(heldFailures_, {}));
      }),
      text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

// Stores the plan, then brings the shared list and the rows into line: a known id is replaced in
// place, a new one is appended to both, which keeps their indexes equal. False means that the plan
// is null, was not stored or got no id, and then neither list nor rows have changed.
bool MacroPlanForm::SavePlan(std::shared_ptr<MacroPlanInfo>& plan) {
  if (!plan || !UserDB::GetInstance().saveMacroPlan(plan) || plan->id == -1) return false;
  plan->stepSummary = macro::macro_plan_step_summary(plan->stepData);
  auto& plans = macro::macro_plans();
  for (auto& p : plans) {
    if (p && p->id == plan->id) {
      p = plan;
      if (auto* row = RowOf(plan->id)) row->Refresh(plan);
      return true;
    }
  }
  plans.push_back(plan);
  AddRow(plan);
  return true;
}

void MacroPlanForm::UpdatePlanState(int64_t id, bool running) {
  // Goes through the same path as the scripts' status, so stopping this way also clears a failure
  // mark, and an id of -1 would reach every row.
  ApplyStatus({MacroPlanStatus{id, running ? "running" : "stopped", {}}});
}

void MacroPlanForm::StartPlan(MacroPlanListItem* row) {
  auto plan = row->plan();
  if (!plan) return;
  std::vector<std::string> ticked;
  {
    auto& store = DataManager::GetInstance();
    // The lock covers only the collection of the ticked phones. It is released at the end of the
    // block, before a notice is shown or the command is sent.
    auto hold = store.lock();
    for (const auto& code : store.padCodeList(hold)) {
      auto it = store.padMap(hold).find(code);
      if (it != store.padMap(hold).end() && it->second && it->second->listTicked) ticked.push_back(code);
    }
  }
  if (ticked.empty()) return Notice(L"请至少勾选1台设备!");
  MacroTaskCommand command;
  command.type = MTC_ADD_PLAN;
  command.planId = plan->id;
  command.planJson = macro::macro_plan_to_json(*plan, true, false);  // UTF-8, as every text to the scripts
  command.devices = macro::ticked_device_list(ticked);
  // The command lives on this stack frame. SendMessage returns only after the window has handled
  // it, so the pointer stays valid for that time. A non-zero result marks the plan as running;
  // otherwise its flag is left alone.
  if (mainWindow_ && ::SendMessage(mainWindow_, WM_MAINFORM_MACRO_COMMAND, reinterpret_cast<WPARAM>(&command), 0))
    plan->running = true;
  row->Refresh(plan);
}

void MacroPlanForm::StopPlan(MacroPlanListItem* row) {
  auto plan = row->plan();
  if (!plan) return;
  if (mainWindow_) ::SendMessage(mainWindow_, WM_MAINFORM_MACRO_STOP, static_cast<WPARAM>(plan->id), 0);
  // The flag drops without waiting for the scripts to confirm. If a failed status follows, it
  // marks the row but opens no box, because the plan no longer counts as running.
  plan->running = false;
  row->Refresh(plan);
}

void MacroPlanForm::StopAllPlans() {
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int result) {
        if (result != nim_comp::MB_YES) return;
        if (mainWindow_) ::SendMessage(mainWindow_, WM_MAINFORM_MACRO_STOP_ALL, 0, 0);
        auto& plans = macro::macro_plans();
        // Rows and plans are paired by index, so the loop ends with the shorter list.
        for (int i = 0; list_ && i < list_->GetCount() && i < static_cast<int>(plans.size()); ++i) {
          plans[i]->running = false;
          if (auto* row = dynamic_cast<MacroPlanListItem*>(list_->GetItemAt(i))) row->Refresh(plans[i]);
        }
      }),
      L"确认停止所有宏方案?", false, L"系统提示", false, L"确定", false, L"取消", false);
}

void MacroPlanForm::DeletePlan(int64_t id) {
  auto& plans = macro::macro_plans();
  auto it = std::find_if(plans.begin(), plans.end(), [id](const auto& p) { return p && p->id == id; });
  if (it == plans.end()) return Notice(L"删除失败！");
  if ((*it)->running && mainWindow_) ::SendMessage(mainWindow_, WM_MAINFORM_MACRO_STOP, static_cast<WPARAM>(id), 0);
  // The row and the list entry go only after the database has deleted the plan, so a failure
  // leaves both in place. They are removed together to keep the indexes paired.
  if (!UserDB::GetInstance().deleteMacroPlan(id)) return Notice(L"删除失败！");
  if (auto* row = RowOf(id)) list_->Remove(row);
  plans.erase(it);
}

void MacroPlanForm::ShowMoreMenu(MacroPlanListItem* row) {
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"macro_plan_more_menu.xml", L"menu", pt);
  // The menu handlers hold the plan itself rather than the row, so a choice still has its plan if
  // the row is refreshed or removed first.
  std::shared_ptr<MacroPlanInfo> plan = row->plan();
  if (ui::Control* c = menu->FindControl(L"menu_export")) c->AttachSelect(ToWeakCallback([this, plan](ui::EventArgs*) {
      OnExportPlan(plan);
      return true;
    }));
  if (ui::Control* c = menu->FindControl(L"menu_delete")) c->AttachSelect(ToWeakCallback([this, plan](ui::EventArgs*) {
      wchar_t text[256];
      swprintf(text, 256, L"确认删除宏方案“%ls”?", plan->planName.c_str());
      // Only the id is carried to the answer. DeletePlan looks it up again and shows a notice if
      // the plan has gone by then.
      const int64_t id = plan->id;
      nim_comp::ShowMsgBox(
          GetHWND(), ToWeakCallback([this, id](int result) {
            if (result == nim_comp::MB_YES) DeletePlan(id);
          }),
          text, false, L"系统提示", false, L"确定", false, L"取消", false);
      return true;
    }));
  menu->Show();
}

void MacroPlanForm::OnExportPlan(std::shared_ptr<MacroPlanInfo> plan) {
  if (!plan) return;
  // The text is complete before the save dialog opens, so the file holds the plan as it was at the
  // time of the export, and a refusal is shown without asking for a path.
  macro::PlanExport file = macro::export_plan(*plan, UserDB::GetInstance());
  if (!file.ok) return Notice(macro::export_result_text(file));
  std::string text = std::move(file.text);
  auto* dlg = new nim_comp::CFileDialogEx();
  dlg->SetParentWnd(GetHWND());
  dlg->SetTitle(L"保存方案");
  dlg->SetFilter({{L"Plan File(*.plan)", L"*.plan"}});
  dlg->SetFileName(plan->planName);
  dlg->SetDefExt(L"plan");
  // The file is written even when the window has closed meanwhile; only the failure needs it.
  auto flag = GetWeakFlag();
  dlg->AyncShowSaveFileDlg([this, flag, text = std::move(text)](BOOL ok, std::wstring path) {
    if (ok != 1 || path.empty()) return;
    if (!macro::write_plan_file(wide_to_utf8(path), text) && !flag.expired()) Notice(macro::kPlanWriteFailedText);
  });
}

void MacroPlanForm::OnImportPlan() {
  auto* dlg = new nim_comp::CFileDialogEx();
  dlg->SetParentWnd(GetHWND());
  dlg->SetFilter({{L"Plan File(*.plan)", L"*.plan"}});
  dlg->AyncShowOpenFileDlg(ToWeakCallback([this](BOOL ok, std::wstring path) {
    if (ok != 1 || path.empty()) return;
    // SavePlan is the last step of the import, so the new plan gets its row at once. When it
    // returns false, the import removes the recordings it has just stored.
    auto result = macro::import_plan_file(wide_to_utf8(path), UserDB::GetInstance(),
                                          [this](std::shared_ptr<MacroPlanInfo>& p) { return SavePlan(p); });
    if (!result.ok) debug_print("plan import failed: %s", result.error.c_str());
    if (result.ok && result.hadRecords) {
      // Only the recordings are read again. SavePlan has already listed the plan, and reloading
      // the plans would replace the objects that the rows hold.
      macro::reload_macro_data(false, true);
      EventManager::GetInstance().notifyEvent(EVENT_RECORD_PLAN_CHANGED, nullptr);
    }
    Notice(macro::import_result_text(result));
  }));
}

// Unlike ShowFailures, each call opens its own box at once. The text is also kept in
// shownNotices_.
void MacroPlanForm::Notice(const std::wstring& text) {
  shownNotices_.push_back(text);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}
