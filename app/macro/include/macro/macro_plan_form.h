// The macro plan window "宏方案管理": the plans, one row each; start on the phones ticked in the
// main window, stop, stop all, delete, export to and import from ".plan" files, and each row's
// running state from the scripts' status notifications. A run that failed ("failed") shows
// "运行失败" on its row, with the reason the scripts give as its tooltip, and a box over the window
// says which plan failed and why. Starting and stopping go to the main window's macro messages.
// UI thread, except the status listener (macro command thread), which only parses and posts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/user_db.h"
#include "ui/list_box.h"

class MacroPlanForm;

class MacroPlanListItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"MacroPlanListItem"; }
  void initControls(std::shared_ptr<MacroPlanInfo> plan, MacroPlanForm* form);
  void Refresh(std::shared_ptr<MacroPlanInfo> plan);
  // Only the run state: 运行 enabled while the plan does not run, 停止 while it does.
  void ShowRunning(bool running);
  // The mark of a failed run: "运行失败" with the reason as its tooltip; cleared by null, and by a
  // run that starts.
  void ShowFailure(const std::wstring* reason);
  bool failed() const { return failed_; }
  const std::shared_ptr<MacroPlanInfo>& plan() const { return plan_; }

 private:
  std::shared_ptr<MacroPlanInfo> plan_;
  ui::Control* start_ = nullptr;  // the row's 运行 and 停止, found once
  ui::Control* stop_ = nullptr;
  bool failed_ = false;
};

// One task of the scripts' status: the plan's id, its status text and, for a failed run, the reason.
struct MacroPlanStatus {
  int64_t id = 0;
  std::string status;
  std::wstring reason;
};

class MacroPlanForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"MacroPlanForm";

  // Brings the open window forward, or makes one owned by the main window, centred and fake-modal
  // to it. Null when it cannot be made.
  static MacroPlanForm* Open(HWND mainWindow);

  explicit MacroPlanForm(HWND mainWindow);
  ~MacroPlanForm() override;
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"macro_plan_form.xml"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;

  void InitPlanListItems();
  // Stores the plan (a new one gets its id), rebuilds its summary, and puts the same record into
  // the list and its row (a new row at the end for a new plan). False when it was not stored.
  bool SavePlan(std::shared_ptr<MacroPlanInfo>& plan);
  void UpdatePlanState(int64_t id, bool running);
  void DeletePlan(int64_t id);
  void OnExportPlan(std::shared_ptr<MacroPlanInfo> plan);
  void OnImportPlan();
  void StartPlan(MacroPlanListItem* row);
  void StopPlan(MacroPlanListItem* row);
  void StopAllPlans();
  void ShowMoreMenu(MacroPlanListItem* row);
  HWND mainWindow() const { return mainWindow_; }
  // The texts of the boxes this window showed (tests read them).
  const std::vector<std::wstring>& shownNotices() const { return shownNotices_; }
  ui::ListBox* list() const { return list_; }

  // What opens the editor and the recordings window (set by the area; null: nothing opens).
  static void SetEditorOpener(std::function<void(MacroPlanForm*, std::shared_ptr<MacroPlanInfo>)> open);
  static void SetRecordsOpener(std::function<void(MacroPlanForm*)> open);

 private:
  MacroPlanListItem* AddRow(const std::shared_ptr<MacroPlanInfo>& plan);
  MacroPlanListItem* RowOf(int64_t id);
  void Notice(const std::wstring& text);
  void ApplyStatus(const std::vector<MacroPlanStatus>& states);
  // Row i (of the listed plan i) as the status says; a plan this window had running that failed
  // is added to failures (its name and reason).
  void ShowRowState(int i, const MacroPlanStatus& status, std::vector<std::wstring>* failures);
  // One box for the failed runs; while one is open, later failures wait for it to be answered.
  void ShowFailures(std::vector<std::wstring> lines);

  HWND mainWindow_;
  ui::ListBox* list_ = nullptr;
  std::shared_ptr<bool> listening_;
  std::vector<std::wstring> shownNotices_;
  bool failureBoxOpen_ = false;
  std::vector<std::wstring> heldFailures_;  // for the box after the open one
};
