// The plan editor "创建宏方案": a plan's ordered steps (each with the pause after it), its execution
// mode with run count, interval and clock times, and its name. It edits one plan record and stores
// it through the plan window's SavePlan; the record changes only when a save succeeds (a failed
// save puts it back as it was). Steps come from the step menu or, as recording steps, from the
// recordings window, which may be linked to the editor while both are open. The recordings window
// knows the editor; the editor knows it only through their link and opens one through the opener
// set at start-up. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/user_db.h"
#include "macro/macro_records.h"
#include "ui/list_box.h"

class MacroPlanForm;
class MacroPlanCreateForm;
class MacroPlanRecordForm;

// A plan editor and a recordings window linked while both are open. Both windows hold the link;
// each clears its own side when it goes or when it is linked anew, so a window of an old link sees
// no partner there any more.
struct PlanRecordsLink {
  MacroPlanCreateForm* editor = nullptr;
  MacroPlanRecordForm* records = nullptr;
};

namespace macro {

// A number field's text read as a decimal integer (an empty text is 0; anything past the digits is
// ignored; a number too big for any field saturates), clamped to [lo, hi].
int clamp_field_number(const std::wstring& text, int lo, int hi);
// The upper bound of an interval field under a unit: 23 for hours, else 59.
inline int interval_field_max(int unit) { return unit == TUT_HOUR ? 23 : 59; }
// Two interval bounds packed as the plan stores them: smaller × 256 + larger.
inline int pack_interval(int a, int b) { return (a < b ? a : b) * 256 + (a < b ? b : a); }

}  // namespace macro

// One step row: its own copy of the step, which a save writes.
class MacroCreateListItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"MacroCreateListItem"; }
  void initControls(const macro::MacroCreateInfo& step, MacroPlanCreateForm* form);
  const macro::MacroCreateInfo& step() const { return step_; }

 private:
  void ShowNumber();
  void ApplyIntervalRule();
  macro::MacroCreateInfo step_;
};

class MacroPlanCreateForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"MacroPlanCreateForm";

  // Centred over owner and fake-modal to it. plan: the listed plan to edit (the same shared record
  // the plan list holds), or null for a new one. link: its link with the recordings window that
  // opened it.
  static MacroPlanCreateForm* Open(HWND owner, MacroPlanForm* planForm, HWND mainWindow,
                                   std::shared_ptr<MacroPlanInfo> plan,
                                   std::shared_ptr<PlanRecordsLink> link = nullptr);
  // How 运行录屏 opens a recordings window over the editor (owner) on the link given.
  using RecordingsOpener = std::function<void(HWND owner, MacroPlanForm* planForm, HWND mainWindow,
                                              std::shared_ptr<PlanRecordsLink> link)>;
  static void SetRecordingsOpener(RecordingsOpener open);

  MacroPlanCreateForm(MacroPlanForm* planForm, HWND mainWindow, std::shared_ptr<MacroPlanInfo> plan,
                      std::shared_ptr<PlanRecordsLink> link);
  ~MacroPlanCreateForm() override;
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"macro_plan_create_form.xml"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;

  void InitStepListItems();
  void InitPlanSettings();
  void AddStepItem(const macro::MacroCreateInfo& step);
  // Takes out the rows that play the recording (it was deleted, and its steps with it from the
  // stored plans): a save or a run must not refer to a recording that is gone.
  void DropRecordSteps(int64_t recordId);
  void ShowStepMenu();
  void OnSavePlan();
  // The step of a menu entry other than 运行录屏 appended (type 1-8).
  void AddMenuStep(int type);
  // 运行录屏: the recordings window over this one, linked to it.
  void OpenRecordings();

  // The recordings window linked to this editor, if any.
  MacroPlanRecordForm* linkedRecords() const { return link_ ? link_->records : nullptr; }

  const std::shared_ptr<MacroPlanInfo>& plan() const { return plan_; }
  int selectedMode() const { return mode_; }
  ui::ListBox* list() const { return list_; }
  // The steps the rows hold, in list order.
  std::vector<macro::MacroCreateInfo> Steps() const;
  // The texts of the boxes this window showed (tests read them).
  const std::vector<std::wstring>& shownNotices() const { return shownNotices_; }

 private:
  void BindNumberField(const wchar_t* name, int lo, int hi, std::function<void(int)> after = nullptr);
  void ApplyIntervalRule(int mode);
  void EnableIntervals(int mode, bool on);
  void Notice(const std::wstring& text);
  // Takes link as this editor's, letting go of the one it had.
  void TakeLink(std::shared_ptr<PlanRecordsLink> link);

  MacroPlanForm* planForm_;
  std::weak_ptr<nbase::WeakFlag> planFormAlive_;
  HWND mainWindow_;
  std::shared_ptr<PlanRecordsLink> link_;
  std::shared_ptr<MacroPlanInfo> plan_;
  int mode_ = macro::MTT_IMM;
  int units_[3] = {macro::TUT_SECOND, macro::TUT_SECOND, macro::TUT_SECOND};
  ui::ListBox* list_ = nullptr;
  std::wstring windowId_;
  std::vector<std::wstring> shownNotices_;
};
