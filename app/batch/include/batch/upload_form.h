// The upload window "文件上传": files chosen with the file dialog or dropped on the window, handed to
// the upload queue (TaskManager), the queue's progress, and the service's record of earlier uploads.
// Opened for one phone (owned by its phone window and modal over it: every file goes to that
// phone) or for the phones ticked in the main window when the upload starts (one window, raised
// when open).
//
// A chosen file is listed at once and read aside (its size, MD5 and package dump on a worker
// thread): the row says so until the record is ready. Empty files, files over 2 GiB and files that
// cannot be read are refused with a message. "开始上传" hands the ready files to the queue; the
// queue goes on after the window closes.
//
// Threads: the window on the UI thread; the reading worker and the history reply hand their results
// to the UI thread bound to the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/static_tables.h"
#include "ui/list_box.h"
#include "ui/tab_box.h"

class UploadForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"UploadForm";
  static constexpr char kHistoryPath[] = "/app/instance/file/list";
  static constexpr char kBusyText[] = "文件读取中，请稍候再上传";

  // One phone's window: files go to that phone only.
  explicit UploadForm(std::string instanceCode);
  // The ticked phones' window.
  UploadForm();
  ~UploadForm() override;

  // One phone's window, owned by owner (its phone window) and modal over it.
  static UploadForm* OpenForPhone(HWND owner, const std::string& instanceCode);
  // The ticked phones' window: the open one raised, or a new one.
  static UploadForm* OpenForTicked();

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"upload_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

  // One chosen file (ok 1); any other ok only refreshes the file page.
  void addFile(BOOL ok, const std::wstring& path);
  void refreshFilePage();
  void refreshQueuePage();
  void fillHistoryList();
  void reqUploadHistory();
  void onUploadClicked();
  void onOpenClicked();

  // ---- state (tests) ----
  struct Chosen {
    std::wstring path;
    std::shared_ptr<UploadInfo> info;  // null while it is read
  };
  const std::vector<Chosen>& chosen() const { return chosen_; }
  size_t reading() const;
  const std::vector<UploadInfo>& history() const { return history_; }
  const std::string& deviceId() const { return deviceId_; }

 private:
  void onTabSelected(const std::wstring& name);
  void onRead(const std::wstring& path, std::shared_ptr<UploadInfo> info, const std::string& refusal);
  void onUploadState(std::shared_ptr<UploadInfo> task);
  void initItem(ui::Control* row, const UploadInfo& task);
  void showPage(int index);
  // Builds the queue rows of tasks from `from` on, a page's worth in this UI turn and the rest in
  // the turns after (a fill that a newer one replaced stops).
  void fillQueueRows(size_t from, uint64_t fill);

  std::string deviceId_;
  std::vector<Chosen> chosen_;
  std::vector<UploadInfo> history_;
  ui::TabBox* tabbox_ = nullptr;
  ui::TabBox* tabboxSubFile_ = nullptr;
  ui::ListBox* uploadList_ = nullptr;
  ui::Control* labelTotal_ = nullptr;
  uint64_t queueFill_ = 0;  // the latest fill of the queue's rows
  bool registered_ = false;
};
