/*
 * Runs the window in which a macro plan is put together: a list of steps, one group of fields per
 * execution mode, and a save. The window fills its rows and fields from a plan record, and while
 * the user edits, the step data lives in the rows and the settings in the fields, with the chosen
 * mode and units in members. Saving reads all of it back into the shared record and hands that to
 * the plan window. Number fields are clamped on each text change and again on saving. A link
 * object shared with a recordings window lets that window add steps here for as long as both
 * exist.
 */
#include "macro/plan_create_form.h"

#include <climits>

#include "controls/form_opener.h"
#include "controls/msg_box.h"
#include "core/utils.h"
#include "macro/macro_plan_form.h"
#include "nim_comp/menu.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/combo.h"
#include "ui/label.h"
#include "ui/rich_edit.h"

namespace macro {

// Reads leading digits and stops at the first other character, so "12a3" gives 12, while "" and
// "-5" give 0 before the bounds apply. The accumulator is wider than int, so the step that passes
// INT_MAX cannot overflow before it is caught.
int clamp_field_number(const std::wstring& text, int lo, int hi) {
  long long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    v = v * 10 + (c - L'0');
    if (v > INT_MAX) {  // saturates: every field's bound is far below
      v = INT_MAX;
      break;
    }
  }
  return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

}  // namespace macro

namespace {

// Raised once per editor constructed, which gives each open editor its own window id.
int g_editorSerial = 0;

// Holds the function that opens the recordings window. It is empty until SetRecordingsOpener runs,
// and OpenRecordings does nothing while it is empty.
MacroPlanCreateForm::RecordingsOpener& TheRecordingsOpener() {
  static MacroPlanCreateForm::RecordingsOpener open;
  return open;
}

// The controls of each execution mode, by mode (MTT_IMM, MTT_SCHEDULED, MTT_RANDOM).
struct ModeNames {
  const wchar_t* option;
  const wchar_t* runs;
  const wchar_t* time1;
  const wchar_t* time2;
  const wchar_t* unit;
  // This name and the three after it are null in a mode that has no such field, so they are tested
  // before any lookup.
  const wchar_t* beginHour;
  const wchar_t* beginMin;
  const wchar_t* endHour;
  const wchar_t* endMin;
};
// Indexed directly by mode number, so the order of the entries must follow the values of the MTT
// constants.
constexpr ModeNames kModes[3] = {
    {L"opt_imm_execute", L"rich_imm_execute_num", L"rich_imm_time1", L"rich_imm_time2", L"combo_imm_time_unit",
     nullptr, nullptr, nullptr, nullptr},
    {L"opt_scheduled_task", L"rich_execute_num", L"rich_task_time1", L"rich_task_time2", L"combo_time_unit",
     L"rich_begin_time_hour", L"rich_begin_time_min", nullptr, nullptr},
    {L"opt_random_task", L"rich_random_execute_num", L"rich_random_task_time1", L"rich_random_task_time2",
     L"combo_random_time_unit", L"rich_random_begin_hour", L"rich_random_begin_min", L"rich_random_end_hour",
     L"rich_random_end_min"},
};
constexpr int kMaxRuns = 9999;

// The items "时", "分", "秒" (indexes TUT_HOUR, TUT_MINUTE, TUT_SECOND) once; then the unit shown:
// 0 and 1 at their index, any other at 2 (settings) or none (rows).
void FillUnitBox(ui::Combo* box, int unit, bool otherAsSeconds) {
  if (!box) return;
  // Items are added only to an empty box, because InitWindow and InitPlanSettings both come
  // through here for the same box.
  if (box->GetEntryCount() == 0)
    for (const wchar_t* t : {L"时", L"分", L"秒"}) box->AddTextItem(t);
  if (unit >= macro::TUT_HOUR && unit <= macro::TUT_SECOND)
    box->SelectItem(unit, false);
  else if (otherAsSeconds)
    box->SelectItem(macro::TUT_SECOND, false);
  else
    box->GetListBox()->SelectItem(-1, false, false);
}

// Writes the clamped value back when the field shows anything else (an emptied field shows the
// lower bound at once); the value.
int ApplyFieldRule(ui::RichEdit* edit, int lo, int hi) {
  // A layout without the field yields the lower bound, so callers need no check of their own.
  if (!edit) return lo;
  const int v = macro::clamp_field_number(edit->GetText(), lo, hi);
  const std::wstring shown = std::to_wstring(v);
  // The comparison ends the loop that SetText could start by raising the text change again: "007"
  // becomes "7", and the next pass finds nothing to rewrite.
  if (edit->GetText() != shown) edit->SetText(shown);
  return v;
}

}  // namespace

// ---- a step row ----

void MacroCreateListItem::initControls(const macro::MacroCreateInfo& step, MacroPlanCreateForm* form) {
  // The row must already be in its list, since its number and its move buttons depend on the
  // parent list. From here on step_ is the row's working copy, which Steps() collects.
  step_ = step;
  ShowNumber();
  // Each row renumbers itself when its index changes, so moving or removing a row needs no pass
  // over the others.
  AttachEvent(ui::kEventItemIndexChanged, [this](ui::EventArgs*) {
    ShowNumber();
    return true;
  });
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_step_name"))) {
    l->SetText(step_.stepName);
    l->SetToolTipText(step_.stepName);
  }
  if (auto* e = dynamic_cast<ui::RichEdit*>(FindSubControl(L"rich_next_step_interval"))) {
    // Filled before the handler is attached, so showing the stored interval does not itself count
    // as an edit.
    e->SetText(std::to_wstring(step_.intvTime));
    e->AttachTextChange([this](ui::EventArgs*) {
      ApplyIntervalRule();
      return true;
    });
  }
  if (auto* box = dynamic_cast<ui::Combo*>(FindSubControl(L"combo_next_step_time_unit"))) {
    // A stored unit outside the three items shows no selection, and step_ keeps that value until
    // the user picks one.
    FillUnitBox(box, step_.unitType, false);
    box->AttachSelect([this, box](ui::EventArgs*) {
      step_.unitType = box->GetCurSel();
      // Only a switch to hours clamps the interval again at once; after a switch to another unit
      // the number stands until its next edit.
      if (step_.unitType == macro::TUT_HOUR) ApplyIntervalRule();
      return true;
    });
  }
  // The parent is looked up at each click rather than kept, and is null when the row is not in a
  // list box.
  auto list = [this] { return dynamic_cast<ui::ListBox*>(GetParent()); };
  if (ui::Control* b = FindSubControl(L"btn_move_up")) b->AttachClick([this, list](ui::EventArgs*) {
      ui::ListBox* l = list();
      const int at = l ? l->GetItemIndex(this) : -1;
      // Covers both the first row, which cannot go higher, and -1 for a row without a list.
      if (at <= 0) return true;
      // Taken before the move, because the target is worked out from the old place. A row at 100
      // to 140 gives a step of 44, so the list scrolls to show 56 to 96.
      ui::UiRect was = GetPos();
      const int step = was.bottom - was.top + 4;
      l->SetItemIndex(this, at - 1);
      l->EnsureVisible({was.left, was.top - step, was.right, was.bottom - step});
      return true;
    });
  if (ui::Control* b = FindSubControl(L"btn_move_down")) b->AttachClick([this, list](ui::EventArgs*) {
      ui::ListBox* l = list();
      const int at = l ? l->GetItemIndex(this) : -1;
      // The test for a negative index comes first and also shields the null list, for which the
      // index is -1.
      if (at < 0 || at + 1 >= l->GetCount()) return true;
      ui::UiRect was = GetPos();
      const int step = was.bottom - was.top + 4;
      l->SetItemIndex(this, at + 1);
      l->EnsureVisible({was.left, was.top + step, was.right, was.bottom + step});
      return true;
    });
  if (ui::Control* b = FindSubControl(L"btn_delete")) b->AttachClick([this, list](ui::EventArgs*) {
      if (ui::ListBox* l = list()) l->Remove(this);  // frees this row: nothing of it is touched after
      return true;
    });
}

// Shows the position counted from 1. Without a parent list box the row's own index is used
// instead.
void MacroCreateListItem::ShowNumber() {
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_list_no"))) {
    auto* list = dynamic_cast<ui::ListBox*>(GetParent());
    const int at = list ? list->GetItemIndex(this) : GetIndex();
    l->SetText(std::to_wstring(at + 1));
  }
}

// Stores the clamped number in step_ as well as in the field, so a save takes what the row shows.
void MacroCreateListItem::ApplyIntervalRule() {
  step_.intvTime = ApplyFieldRule(dynamic_cast<ui::RichEdit*>(FindSubControl(L"rich_next_step_interval")), 0,
                                  macro::interval_field_max(step_.unitType));
}

// ---- the editor ----

MacroPlanCreateForm* MacroPlanCreateForm::Open(HWND owner, MacroPlanForm* planForm, HWND mainWindow,
                                               std::shared_ptr<MacroPlanInfo> plan,
                                               std::shared_ptr<PlanRecordsLink> link) {
  return nim_comp::ShowOwnedForm(new MacroPlanCreateForm(planForm, mainWindow, std::move(plan), std::move(link)), owner,
                                 L"创建宏方案");
}

void MacroPlanCreateForm::SetRecordingsOpener(RecordingsOpener open) { TheRecordingsOpener() = std::move(open); }

MacroPlanCreateForm::MacroPlanCreateForm(MacroPlanForm* planForm, HWND mainWindow, std::shared_ptr<MacroPlanInfo> plan,
                                         std::shared_ptr<PlanRecordsLink> link)
    : planForm_(planForm), mainWindow_(mainWindow), plan_(std::move(plan)),
      windowId_(std::wstring(kClassName) + L"-" + std::to_wstring(++g_editorSerial)) {
  // The plan window may close before this editor does. The raw pointer is therefore used only
  // after this flag has been checked.
  if (planForm_) planFormAlive_ = planForm_->GetWeakFlag();
  if (!plan_) plan_ = std::make_shared<MacroPlanInfo>();  // id -1, immediate, once, seconds
  TakeLink(std::move(link));
}

// Detaches from the link, so a recordings window still holding it finds no editor instead of a
// dangling pointer.
MacroPlanCreateForm::~MacroPlanCreateForm() {
  TakeLink(nullptr);
}

// Leaves the old link before joining the new one; null just leaves. The old back pointer is
// cleared only if it still names this editor, so another editor that took the link over is not cut
// off.
void MacroPlanCreateForm::TakeLink(std::shared_ptr<PlanRecordsLink> link) {
  if (link_ && link_->editor == this) link_->editor = nullptr;
  link_ = std::move(link);
  if (link_) link_->editor = this;
}

// Called by the builder for class names from the layout; null means the name is not one of this
// window's own.
ui::Control* MacroPlanCreateForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"MacroCreateListItem") return new MacroCreateListItem();
  return nullptr;
}

// The bounds are fixed when the field is bound. The optional callback receives the number after
// clamping, not the raw text.
void MacroPlanCreateForm::BindNumberField(const wchar_t* name, int lo, int hi, std::function<void(int)> after) {
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name));
  if (!edit) return;
  edit->AttachTextChange([edit, lo, hi, after](ui::EventArgs*) {
    const int v = ApplyFieldRule(edit, lo, hi);
    if (after) after(v);
    return true;
  });
}

// Needed after a unit change, since the numbers already in both fields were checked against the
// previous unit's limit.
void MacroPlanCreateForm::ApplyIntervalRule(int mode) {
  const int hi = macro::interval_field_max(units_[mode]);
  ApplyFieldRule(dynamic_cast<ui::RichEdit*>(FindControl(kModes[mode].time1)), 0, hi);
  ApplyFieldRule(dynamic_cast<ui::RichEdit*>(FindControl(kModes[mode].time2)), 0, hi);
}

void MacroPlanCreateForm::EnableIntervals(int mode, bool on) {
  for (const wchar_t* name : {kModes[mode].time1, kModes[mode].time2, kModes[mode].unit})
    if (ui::Control* c = FindControl(name)) c->SetEnabled(on);
}

void MacroPlanCreateForm::InitWindow() {
  list_ = dynamic_cast<ui::ListBox*>(FindControl(L"macro_create_list"));
  for (int mode = 0; mode < 3; ++mode) {
    const ModeNames& n = kModes[mode];
    if (ui::Control* opt = FindControl(n.option)) opt->AttachSelect([this, mode](ui::EventArgs*) {
        mode_ = mode;  // only the mode: fields keep their state
        return true;
      });
    // Intervals lie between runs, so they are enabled from 2 runs up. Clearing the field writes 1
    // back and disables them.
    BindNumberField(n.runs, 1, kMaxRuns, [this, mode](int runs) { EnableIntervals(mode, runs > 1); });
    for (const wchar_t* name : {n.time1, n.time2}) {
      auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name));
      if (!edit) continue;
      // Not bound through BindNumberField because the upper bound depends on the unit selected at
      // the moment of typing.
      edit->AttachTextChange([this, edit, mode](ui::EventArgs*) {
        ApplyFieldRule(edit, 0, macro::interval_field_max(units_[mode]));
        return true;
      });
    }
    for (const wchar_t* name : {n.beginHour, n.endHour})
      if (name) BindNumberField(name, 0, 23);
    for (const wchar_t* name : {n.beginMin, n.endMin})
      if (name) BindNumberField(name, 0, 59);
    if (auto* box = dynamic_cast<ui::Combo*>(FindControl(n.unit))) {
      FillUnitBox(box, units_[mode], true);
      box->AttachSelect([this, box, mode](ui::EventArgs*) {
        units_[mode] = box->GetCurSel();
        if (units_[mode] == macro::TUT_HOUR) ApplyIntervalRule(mode);
        return true;
      });
    }
  }
  auto click = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachClick([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  click(L"btn_add_step_content", [this] { ShowStepMenu(); });
  click(L"btn_create", [this] { OnSavePlan(); });
  click(L"btn_cancel", [this] { Close(); });
  click(L"closebtn", [this] { Close(); });
  // An id of -1 marks a plan not yet stored, which gets the caption for creating rather than
  // saving.
  if (auto* b = dynamic_cast<ui::Button*>(FindControl(L"btn_create"))) b->SetText(plan_->id == -1 ? L"确认创建" : L"保存");
  InitStepListItems();
  InitPlanSettings();
}

void MacroPlanCreateForm::InitStepListItems() {
  if (!list_) return;
  list_->RemoveAll();
  // A plan not yet stored starts with an empty list, whatever its step data holds.
  if (plan_->id == -1) return;
  for (const auto& step : macro::read_steps(plan_->stepData)) AddStepItem(step);
}

// Fills the fields of the plan's own mode; those of the other two modes are not written here.
void MacroPlanCreateForm::InitPlanSettings() {
  const MacroPlanInfo& p = *plan_;
  const int mode = p.executeMode == macro::MTT_SCHEDULED ? macro::MTT_SCHEDULED
                   : p.executeMode == macro::MTT_RANDOM  ? macro::MTT_RANDOM
                                                         : macro::MTT_IMM;
  mode_ = mode;  // a mode out of range is shown, and saved, as immediate
  const ModeNames& n = kModes[mode];
  auto set = [this](const wchar_t* name, int value) {
    if (auto* e = dynamic_cast<ui::RichEdit*>(FindControl(name))) e->SetText(std::to_wstring(value));
  };
  // The two interval values share one number, the first in the high byte and the second in the
  // low: 0x0A1E shows as 10 and 30.
  if (auto* opt = dynamic_cast<ui::Option*>(FindControl(n.option))) opt->Selected(true, false);
  set(n.runs, p.executeNum);
  set(n.time1, (p.intervalTime >> 8) & 0xFF);
  set(n.time2, p.intervalTime & 0xFF);
  units_[mode] = p.unitType;
  FillUnitBox(dynamic_cast<ui::Combo*>(FindControl(n.unit)), p.unitType, true);
  // Times of day hold the hour in the high byte and the minute in the low: 2078 is 8 * 256 + 30,
  // shown as 8 and 30.
  if (n.beginHour) set(n.beginHour, p.beginTime >> 8);
  if (n.beginMin) set(n.beginMin, p.beginTime & 0xFF);
  if (n.endHour) set(n.endHour, p.endTime >> 8);
  if (n.endMin) set(n.endMin, p.endTime & 0xFF);
  // Done after the fields are filled, so it has the last word over the run count's own handler.
  for (int m = 0; m < 3; ++m) EnableIntervals(m, p.executeMode == m && p.executeNum >= 2);
  if (auto* e = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_plan_name"))) e->SetText(p.planName);
}

void MacroPlanCreateForm::AddStepItem(const macro::MacroCreateInfo& step) {
  if (!list_) return;
  ui::Builder builder;
  auto* row = dynamic_cast<MacroCreateListItem*>(builder.Create(
      L"testApp2/macro_create_list_item.xml", [this](const std::wstring& c) { return CreateControl(c); }, this, list_));
  if (!row) return;
  // Added before initControls, which asks the parent list for the row's index to show its number.
  list_->Add(row);
  row->initControls(step, this);
}

// Called when a recording is deleted, so that a later save from this editor does not bring its
// steps back.
void MacroPlanCreateForm::DropRecordSteps(int64_t recordId) {
  // Goes from the end, because a removal shifts the rows after it and a forward pass would skip
  // one. Without a list it starts at -1 and does nothing.
  for (int i = list_ ? list_->GetCount() - 1 : -1; i >= 0; --i) {
    auto* row = dynamic_cast<MacroCreateListItem*>(list_->GetItemAt(i));
    if (row && row->step().type == macro::MCT_RECORD && row->step().record_id == recordId)
      list_->RemoveAt(static_cast<size_t>(i));
  }
}

// Follows the order of the rows, so moving a row up or down is what changes the saved order.
std::vector<macro::MacroCreateInfo> MacroPlanCreateForm::Steps() const {
  std::vector<macro::MacroCreateInfo> steps;
  for (int i = 0; list_ && i < list_->GetCount(); ++i)
    if (auto* row = dynamic_cast<MacroCreateListItem*>(list_->GetItemAt(i))) steps.push_back(row->step());
  return steps;
}

void MacroPlanCreateForm::AddMenuStep(int type) {
  // Indexed by step type, with an empty entry at 0 to keep the positions in line; the names must
  // follow the order of the MCT constants.
  static const wchar_t* const kNames[] = {L"",         L"安装应用", L"卸载应用", L"启动应用", L"关闭应用",
                                          L"重启设备", L"恢复出厂", L"返回上步", L"回到桌面"};
  // Must precede the array access below, which has no check of its own.
  if (type < macro::MCT_INSTALL_APP || type > macro::MCT_HOME) return;
  AddStepItem({type, kNames[type], 0, macro::TUT_SECOND, 0});
}

void MacroPlanCreateForm::ShowStepMenu() {
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"macro_step_menu.xml", L"menu", pt);
  static const struct {
    const wchar_t* name;
    int type;
  } kEntries[] = {{L"menu_install_app", macro::MCT_INSTALL_APP}, {L"menu_uninstall_app", macro::MCT_UNINSTALL_APP},
                  {L"menu_start_app", macro::MCT_START_APP},     {L"menu_stop_app", macro::MCT_STOP_APP},
                  {L"menu_back", macro::MCT_BACK},               {L"menu_home", macro::MCT_HOME},
                  {L"menu_reboot", macro::MCT_REBOOT},           {L"menu_reset", macro::MCT_RESET}};
  for (const auto& e : kEntries) {
    const int type = e.type;
    // Wrapped so that a choice made in a menu that outlives the editor does not run on a destroyed
    // window.
    if (ui::Control* c = menu->FindControl(e.name)) c->AttachSelect(ToWeakCallback([this, type](ui::EventArgs*) {
        AddMenuStep(type);
        return true;
      }));
  }
  if (ui::Control* c = menu->FindControl(L"menu_record")) c->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      OpenRecordings();
      return true;
    }));
  menu->Show();
}

void MacroPlanCreateForm::OpenRecordings() {
  MacroPlanForm* planForm = planFormAlive_.expired() ? nullptr : planForm_;
  if (!TheRecordingsOpener()) return;
  // A recordings window linked before keeps its old link, on which this editor is gone.
  auto link = std::make_shared<PlanRecordsLink>();
  // Taken before the opener runs, so the recordings window finds this editor on the link as soon
  // as it receives it.
  TakeLink(link);
  TheRecordingsOpener()(GetHWND(), planForm, mainWindow_, link);
}

// Checks the input first and changes nothing if a check fails. After that the plan is edited in
// place, passed to the plan window, and put back as it was if the save fails.
void MacroPlanCreateForm::OnSavePlan() {
  if (!list_ || list_->GetCount() == 0) return Notice(L"请至少添加一个步骤");
  // No more than a plan file may carry, so that an export imports again.
  if (list_->GetCount() > macro::kMaxPlanSteps)
    return Notice(L"步骤不能超过" + std::to_wstring(macro::kMaxPlanSteps) + L"个");
  auto* nameField = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_plan_name"));
  const std::wstring name = nameField ? nameField->GetText() : std::wstring();
  if (name.empty()) return Notice(L"请输入宏方案名称");

  // A full copy for undoing a failed save, since plan_ is shared and other holders would otherwise
  // see edits that were not stored.
  const MacroPlanInfo before = *plan_;
  MacroPlanInfo& p = *plan_;
  p.planName = name;
  p.stepData = macro::write_steps(Steps());
  p.executeMode = mode_;
  // Each field read as the rules while typing leave it; what code put there is clamped too.
  auto read = [this](const wchar_t* name, int lo, int hi) {
    auto* e = dynamic_cast<ui::RichEdit*>(FindControl(name));
    return macro::clamp_field_number(e ? e->GetText() : std::wstring(), lo, hi);
  };
  // Chooses which group of fields to read; anything but scheduled or random reads the immediate
  // group.
  const int mode = mode_ == macro::MTT_SCHEDULED || mode_ == macro::MTT_RANDOM ? mode_ : macro::MTT_IMM;
  const ModeNames& n = kModes[mode];
  const int unitMax = macro::interval_field_max(units_[mode]);
  p.executeNum = read(n.runs, 1, kMaxRuns);
  p.intervalTime = macro::pack_interval(read(n.time1, 0, unitMax), read(n.time2, 0, unitMax));
  p.unitType = units_[mode];
  // An immediate plan enters neither branch and keeps the begin and end times it had.
  if (mode == macro::MTT_SCHEDULED) {
    p.beginTime = static_cast<uint16_t>(read(n.beginHour, 0, 23) * 256 + read(n.beginMin, 0, 59));
    // The scheduled mode shows no end time, and a kept one would still bound its rounds.
    p.endTime = 0;
  } else if (mode == macro::MTT_RANDOM) {
    // The largest value, 23:59, is 23 * 256 + 59 = 5947, which fits in 16 bits.
    p.beginTime = static_cast<uint16_t>(read(n.beginHour, 0, 23) * 256 + read(n.beginMin, 0, 59));
    p.endTime = static_cast<uint16_t>(read(n.endHour, 0, 23) * 256 + read(n.endMin, 0, 59));
  }
  // Read before the save, so the notice speaks of creating or saving according to what the plan
  // was when the button was pressed.
  const bool fresh = p.id == -1;
  MacroPlanForm* planForm = planFormAlive_.expired() ? nullptr : planForm_;
  // With the plan window gone there is nothing to store through, and that counts as a failed save.
  const bool ok = planForm && planForm->SavePlan(plan_);
  // Assigns through the pointer instead of replacing it, so everyone sharing the plan gets the old
  // values back.
  if (!ok) *plan_ = before;
  // The editor stays open on the same plan, so the next press is a plain save and the caption says
  // so.
  if (ok)
    if (auto* b = dynamic_cast<ui::Button*>(FindControl(L"btn_create"))) b->SetText(L"保存");
  Notice(std::wstring(fresh ? L"创建" : L"保存") + (ok ? L"成功" : L"失败") + L"！");
}

void MacroPlanCreateForm::Notice(const std::wstring& text) {
  // Keeps the text of each notice in the order shown, apart from the message box itself.
  shownNotices_.push_back(text);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, text, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}
