// The recordings window "录屏方案管理" and its naming dialog. The window lists the recordings (ticks
// in its own rows, at most one row ticked: another window's ticks are that window's), renames and
// deletes them, opens the device picker for a new recording, stores a new recording when its naming
// dialog reports it, and turns its ticked recording into a step of its linked plan editor (opening
// one when none is linked). When it closes, the phone windows that show their recording bar for it
// give the bar back. The naming dialog serves a listed recording (its row index) and a new one from
// a phone window (index -1); it works on its own copy and reports WM_RECORD_PLAN_NAMED to its
// window; a new recording whose window has closed meanwhile it stores itself. UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/user_db.h"
#include "macro/plan_create_form.h"
#include "ui/list_box.h"

class MacroPlanForm;

class RecordPlanListItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"RecordPlanListItem"; }
  void initControls(std::shared_ptr<RecordPlanInfo> record, class MacroPlanRecordForm* form);
  void updateItem(std::shared_ptr<RecordPlanInfo> record);
  const std::shared_ptr<RecordPlanInfo>& record() const { return record_; }
  // Whether the row is ticked in its window.
  bool ticked() const { return ticked_; }

 private:
  std::shared_ptr<RecordPlanInfo> record_;
  bool ticked_ = false;
};

// "%02d:%02d:%02d" of a recording's seconds (hours not limited to two digits).
std::wstring record_run_time_text(int seconds);

class MacroPlanRecordForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"MacroPlanRecordForm";
  // Centred over owner and fake-modal to it; link: its link with the plan editor that opened it,
  // if any.
  static MacroPlanRecordForm* Open(HWND owner, MacroPlanForm* planForm, HWND mainWindow,
                                   std::shared_ptr<PlanRecordsLink> link = nullptr);

  MacroPlanRecordForm(MacroPlanForm* planForm, HWND mainWindow, std::shared_ptr<PlanRecordsLink> link = nullptr);
  ~MacroPlanRecordForm() override;
  std::wstring GetWindowClassName() const override { return kClassName; }
  // One per opening: the plan window's and an editor's can be open at once.
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"macro_plan_record_form.xml"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // The open recordings window of that handle, if any.
  static MacroPlanRecordForm* Find(HWND hwnd);
  // Stores a new recording (id -1) and lists it at the end of the shared list and of every open
  // recordings window; false, and nothing listed, when it was not stored.
  static bool StoreNewRecording(std::shared_ptr<RecordPlanInfo> record);

  void InitRecordListItems();
  // Stores a new recording (index -1) or a new name of one still listed (by its id); every other
  // recordings window follows. Says how it went; true once stored.
  bool SaveRecordPlan(std::shared_ptr<RecordPlanInfo> record, int index);
  // Deletes the recording that this window's row at index shows; every other recordings window
  // follows.
  void DeleteRecordPlan(int index);
  void DeleteRecordById(int64_t id);
  void Rename(RecordPlanListItem* row);
  void AskDelete(RecordPlanListItem* row);
  // "生成宏方案": the ticked recording as a recording step of the linked editor.
  void OnGeneratePlan();
  // The plan editor linked to this window, if any.
  MacroPlanCreateForm* linkedEditor() const { return link_ ? link_->editor : nullptr; }
  ui::ListBox* list() const { return list_; }
  const std::vector<std::wstring>& shownNotices() const { return shownNotices_; }

 private:
  void Notice(const std::wstring& text);
  // Appends a row for the record.
  void AddRow(const std::shared_ptr<RecordPlanInfo>& record);
  // Refills the rows of every other recordings window from the shared list.
  void RefreshOtherWindows();
  // The phone windows showing their recording bar for this window give it back.
  void TakeBackRecordBars();
  // Takes link as this window's, letting go of the one it had.
  void TakeLink(std::shared_ptr<PlanRecordsLink> link);
  MacroPlanForm* planForm_;
  std::weak_ptr<nbase::WeakFlag> planFormAlive_;
  HWND mainWindow_;
  std::shared_ptr<PlanRecordsLink> link_;
  std::wstring windowId_;
  ui::ListBox* list_ = nullptr;
  std::vector<std::wstring> shownNotices_;
  bool closing_ = false;  // 生成宏方案 made its step and closes this window
};

class RenameRecordPlanForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"RenameRecordPlanForm";
  // Centred over owner and fake-modal to it; reports to reportTo.
  static RenameRecordPlanForm* Open(HWND owner, HWND reportTo, const RecordPlanInfo& record, int index);

  RenameRecordPlanForm(HWND reportTo, const RecordPlanInfo& record, int index);
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"macro_plan_rename_form.xml"; }
  void InitWindow() override;
  void OnOk();
  const std::vector<std::wstring>& shownNotices() const { return shownNotices_; }

 private:
  // A box over the dialog; closeAfter: the dialog closes once it is answered.
  void Notice(const std::wstring& text, bool closeAfter = false);
  HWND reportTo_;
  int index_;
  RecordPlanInfo record_;
  bool done_ = false;  // the name was taken: the dialog closes, further presses do nothing
  std::wstring windowId_;
  std::vector<std::wstring> shownNotices_;
};
