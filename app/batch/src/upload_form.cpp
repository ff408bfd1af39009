/*
 * Runs the upload window, with one page for chosen files, one for the queue and one for past
 * uploads. A chosen or dropped path becomes a row at once, is read on a worker thread and comes
 * back to the UI thread as an UploadInfo or a refusal. The upload button is refused until the rows
 * have been read; then they go to TaskManager, whose tasks the queue page lists. State events and
 * the history reply are posted to the UI thread before a control is touched, through weak
 * callbacks that lapse with the window.
 */
#include "batch/upload_form.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/task_manager.h"
#include "batch/upload_rules.h"
#include "controls/form_opener.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "nim_comp/file_dialog.h"
#include "nim_comp/windows_manager.h"
#include "ui/builder.h"
#include "ui/label.h"
#include "ui/button.h"
#include "ui/progress.h"

namespace {

constexpr DWORD kFormStyle = 0xCE0000;  // caption, system menu, sizing frame, minimise box

// Workers that read chosen files (size, MD5, package dump), so that a large file never holds the
// UI thread, the network thread or the transfers. Up to one per four processors (at least one, at
// most four) read at once: a file's package dump is a child process beside its hashing, and more
// readers than that would only take processors from each other. Started on first use; they end
// with the process, after the files they are reading.
class FileReader {
 public:
  static FileReader& Get() {
    static FileReader reader;
    return reader;
  }
  // A thread is added only when no worker waits and the limit leaves room. From a fresh start on 8
  // processors (limit 2), three long jobs posted in a row start two threads, and the third job
  // stays queued until one of them is free.
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < Workers()) threads_.emplace_back([this] { Loop(); });
    cond_.notify_one();
  }
  ~FileReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      jobs_.clear();
      cond_.notify_all();
    }
    // Joined with mutex_ released, since a worker has to take it to see stop_; joining under the
    // lock would never return.
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  static size_t Workers() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0 for unknown, which the lower bound turns into 1. 6
    // processors give 1, 8 give 2 and 32 give 4.
    return std::clamp<size_t>(n / 4, 1, 4);
  }
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        cond_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        --idle_;
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run without the lock, so that a long read does not hold up Post on the UI thread or the
      // other workers.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  size_t idle_ = 0;                         // workers waiting for a job; guarded by mutex_
  bool stop_ = false;                       // guarded by mutex_
  std::vector<std::thread> threads_;        // guarded by mutex_ (joined by the destructor)
};

void Message(HWND owner, const std::string& text) {
  nim_comp::ShowMsgBox(owner, nullptr, utf8_to_wide(text), false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

ui::Control* BuildRow(ui::Window* window, ui::ListBox* list, const wchar_t* layout) {
  ui::Builder builder;
  ui::Control* row = builder.Create(layout, nullptr, window, list);
  if (row) list->Add(row);
  return row;
}

}  // namespace

UploadForm::UploadForm(std::string instanceCode) : deviceId_(std::move(instanceCode)) {}

// deviceId_ stays empty, the mark by which OpenForTicked finds this window and reqUploadHistory
// asks for the ticked phones.
UploadForm::UploadForm() = default;

UploadForm::~UploadForm() {
  // The registration holds a raw pointer to this window, so it must not outlive it. After WM_CLOSE
  // registered_ is already false and nothing is left to do.
  if (registered_) EventManager::GetInstance().unregisterEvent(EVENT_UPLOAD_STATE, this);
}

UploadForm* UploadForm::OpenForPhone(HWND owner, const std::string& instanceCode) {
  return nim_comp::ShowOwnedForm(new UploadForm(instanceCode), owner, L"文件上传");
}

UploadForm* UploadForm::OpenForTicked() {
  // The ticked phones' window is the one without a phone of its own.
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName)) {
    auto* open = dynamic_cast<UploadForm*>(w);
    if (open && open->deviceId_.empty()) {
      if (::IsIconic(open->GetHWND())) ::ShowWindow(open->GetHWND(), SW_RESTORE);
      open->ShowWindow(true, true);
      open->ActiveWindow();
      return open;
    }
  }
  auto* form = new UploadForm();
  if (!form->Create(nullptr, L"文件上传", kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowWindow(true, true);
  return form;
}

void UploadForm::InitWindow() {
  ::DragAcceptFiles(GetHWND(), TRUE);
  tabbox_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox"));
  tabboxSubFile_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_sub_file"));
  uploadList_ = dynamic_cast<ui::ListBox*>(FindControl(L"upload_list"));
  labelTotal_ = FindControl(L"label_total");
  for (const wchar_t* name : {L"tabitem_0", L"tabitem_1", L"tabitem_2"})
    if (ui::Control* tab = FindControl(name)) tab->AttachSelect(ToWeakCallback([this, name](ui::EventArgs*) {
        onTabSelected(name);
        return true;
      }));
  if (ui::Control* open = FindControl(L"btn_open")) open->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onOpenClicked();
      return true;
    }));
  if (ui::Control* upload = FindControl(L"btn_upload")) upload->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onUploadClicked();
      return true;
    }));
  if (auto* first = dynamic_cast<ui::Option*>(FindControl(L"tabitem_0"))) first->Selected(true, false);
  showPage(0);
  refreshFilePage();

  auto registration = std::make_shared<Event>();
  registration->window = this;
  // Taken here, so that the callback can post without touching a window that may be gone by then.
  auto flag = GetWeakFlag();
  registration->callback = [this, flag](void* data) {
    if (!data) return;
    // The shared_ptr is copied out, so the posted call holds its own share of the task and does
    // not read data after the callback has returned.
    auto task = *static_cast<std::shared_ptr<UploadInfo>*>(data);
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, task] { onUploadState(task); }));
  };
  EventManager::GetInstance().registerEvent(EVENT_UPLOAD_STATE, registration);
  registered_ = true;
}

LRESULT UploadForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_DROPFILES) {
    auto drop = reinterpret_cast<HDROP>(wparam);
    const UINT count = ::DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      const UINT length = ::DragQueryFile(drop, i, nullptr, 0);
      if (length == 0) continue;
      std::wstring path(length + 1, L'\0');
      ::DragQueryFile(drop, i, path.data(), length + 1);
      path.resize(length);
      if (batch::is_shortcut_path(path)) continue;
      addFile(1, path);
    }
    ::DragFinish(drop);
    return 0;
  }
  // Events stop as soon as the window begins to close. Clearing registered_ keeps the destructor
  // from unregistering a second time, and the message still goes on to the base class.
  if (msg == WM_CLOSE && registered_) {
    EventManager::GetInstance().unregisterEvent(EVENT_UPLOAD_STATE, this);
    registered_ = false;
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

// A null info marks a row whose read is still under way: addFile adds it so, and onRead fills it
// or removes the row.
size_t UploadForm::reading() const {
  size_t n = 0;
  for (const auto& c : chosen_)
    if (!c.info) ++n;
  return n;
}

void UploadForm::showPage(int index) {
  if (tabbox_) tabbox_->SelectItem(index);
}

void UploadForm::onTabSelected(const std::wstring& name) {
  if (name == L"tabitem_0") {
    showPage(0);
    refreshFilePage();
  } else if (name == L"tabitem_1") {
    showPage(1);
    refreshQueuePage();
  } else {
    showPage(2);
    reqUploadHistory();
  }
}

void UploadForm::onOpenClicked() {
  auto* dialog = new nim_comp::CFileDialogEx();
  dialog->SetParentWnd(GetHWND());
  dialog->SetTitle(L"选择文件");
  dialog->SetMultiSel(true);
  dialog->SetFilter({{L"所有文件(*.*)", L"*.*"}, {L"安卓(*.apk)", L"*.apk"}});
  dialog->AyncShowOpenFileDlg(ToWeakCallback([this](BOOL ok, std::wstring path) { addFile(ok, path); }));
}

void UploadForm::addFile(BOOL ok, const std::wstring& path) {
  if (ok != 1 || path.empty()) return refreshFilePage();
  if (tabboxSubFile_) tabboxSubFile_->SelectItem(0);
  // The row goes in with a null info before the job is posted, so that reading() counts it and
  // onRead finds it however fast the read ends.
  chosen_.push_back({path, nullptr});
  refreshFilePage();
  // Read aside; the row waits for it. The path is used as chosen (only the name is lower-cased).
  auto flag = GetWeakFlag();
  const std::string code = deviceId_;
  FileReader::Get().Post([this, flag, path, code] {
    std::string refusal;
    std::shared_ptr<UploadInfo> info = batch::read_upload_file(path, code, &refusal);
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, path, info, refusal] {
                                     onRead(path, info, refusal);
                                   }));
  });
}

// Settles the first unread row with this path. When the same file is chosen twice, the first
// result takes the first row; the second passes over it, since its info is set, and takes the
// next.
void UploadForm::onRead(const std::wstring& path, std::shared_ptr<UploadInfo> info, const std::string& refusal) {
  for (auto it = chosen_.begin(); it != chosen_.end(); ++it) {
    if (it->info || it->path != path) continue;
    if (info) {
      it->info = std::move(info);
    } else {
      // Erasing invalidates the iterator, so the loop must end after this. The row is also gone
      // before the message box appears.
      chosen_.erase(it);
      Message(GetHWND(), refusal + "：" + wide_to_utf8(path.substr(path.find_last_of(L"/\\") + 1)));
    }
    break;
  }
  refreshFilePage();
}

// Rebuilt from chosen_ each time. A row still being read shows the path's last part, and once read
// the name upload_name gave it, so "My App.APK" becomes "my_app.apk".
void UploadForm::refreshFilePage() {
  if (auto* total = dynamic_cast<ui::Label*>(labelTotal_)) total->SetText(L"已选择：" + std::to_wstring(chosen_.size()));
  auto* list = dynamic_cast<ui::ListBox*>(FindControl(L"file_list"));
  if (!list) return;
  list->RemoveAll();
  for (const auto& c : chosen_) {
    if (c.info) {
      list->AddTextItem(utf8_to_wide(c.info->fileName));
    } else {
      const std::wstring name = c.path.substr(c.path.find_last_of(L"/\\") + 1);
      list->AddTextItem(name + L"（读取中…）");
    }
  }
}

void UploadForm::onUploadClicked() {
  // Unread rows have a null info, which must not reach the queue, so the whole batch waits.
  if (reading() > 0) return Message(GetHWND(), kBusyText);
  std::vector<std::shared_ptr<UploadInfo>> files;
  for (const auto& c : chosen_) files.push_back(c.info);
  // With no targets the choice is kept for another try. An empty choice skips addTasks and simply
  // leads to the queue page.
  if (!files.empty() && TaskManager::GetInstance().addTasks(files) == TaskManager::kNoTargets) return;
  chosen_.clear();
  if (tabboxSubFile_) tabboxSubFile_->SelectItem(1);
  if (auto* queue = dynamic_cast<ui::Option*>(FindControl(L"tabitem_1"))) queue->Selected(true, false);
  showPage(1);
  refreshQueuePage();
}

void UploadForm::initItem(ui::Control* row, const UploadInfo& task) {
  auto* box = dynamic_cast<ui::Box*>(row);
  if (!box) return;
  if (auto* name = dynamic_cast<ui::Label*>(box->FindSubControl(L"label_name"))) name->SetText(utf8_to_wide(task.fileName));
  if (auto* bar = dynamic_cast<ui::Progress*>(box->FindSubControl(L"progress"))) bar->SetValue(task.progress);
  if (auto* state = dynamic_cast<ui::Label*>(box->FindSubControl(L"label_progress")))
    state->SetText(batch::queue_state_text(task.state));
  // A waiting or running task counts as unfinished here, just like a failed one; label_progress is
  // what tells them apart.
  const bool done = task.state == kUploadDone;
  if (ui::Control* mark = box->FindSubControl(L"ctl_img"))
    mark->SetBkImage(done ? L"icon/upload_success.png" : L"icon/upload_fail.png");
  if (auto* again = dynamic_cast<ui::Label*>(box->FindSubControl(L"btn_again"))) again->SetText(done ? L"上传完成" : L"未完成");
}

void UploadForm::refreshQueuePage() {
  if (!uploadList_) return;
  uploadList_->RemoveAll();
  // The new number makes a fill still under way stop at its next turn; it would otherwise add its
  // rows to the list just emptied.
  fillQueueRows(0, ++queueFill_);
}

// Builds rows for up to 12 tasks, starting at index from, then posts itself for the rest, so that
// a long queue does not hold the UI thread. 30 tasks take three turns: 0 to 11, 12 to 23 and 24 to
// 29.
void UploadForm::fillQueueRows(size_t from, uint64_t fill) {
  // The rows the page shows at once (30 high each) are built in the turn that shows the page.
  constexpr size_t kRowsPerTurn = 12;
  if (!uploadList_ || fill != queueFill_) return;
  const auto& tasks = TaskManager::GetInstance().getTasks();
  size_t i = from;
  for (; i < tasks.size() && i < from + kRowsPerTurn; ++i) {
    if (!tasks[i]) continue;
    ui::Control* row = BuildRow(this, uploadList_, L"testApp2/upload_item1.xml");
    if (!row) continue;
    initItem(row, *tasks[i]);
    row->SetUserDataID(tasks[i]->sequence);
  }
  if (i < tasks.size())
    nbase::ThreadManager::PostTask(THREAD_UI,
                                   nbase::WeakCallback(GetWeakFlag(), [this, i, fill] { fillQueueRows(i, fill); }));
}

// A task whose row is not built yet finds no match and needs none: fillQueueRows reads the task's
// state when it builds the row.
void UploadForm::onUploadState(std::shared_ptr<UploadInfo> task) {
  if (!uploadList_ || !task) return;
  for (int i = 0; i < uploadList_->GetCount(); ++i) {
    ui::Control* row = uploadList_->GetItemAt(static_cast<size_t>(i));
    if (row && row->GetUserDataID() == task->sequence) {
      initItem(row, *task);
      return;
    }
  }
}

void UploadForm::reqUploadHistory() {
  Json::Value codes(Json::arrayValue);
  if (!deviceId_.empty()) {
    codes.append(deviceId_);
  } else {
    DataManager& store = DataManager::GetInstance();
    // Guards the phone map and the code list until the end of this block, and is let go before the
    // request is made.
    auto lock = store.lock();
    auto& pads = store.padMap(lock);
    for (const std::string& code : store.padCodeList(lock)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->listTicked) codes.append(code);
    }
  }
  Json::Value body(Json::objectValue);
  body["instanceCodes"] = codes.empty() ? Json::Value() : codes;
  body["pageNum"] = 1;
  body["pageSize"] = static_cast<int>(batch::kHistoryPageSize);
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  auto flag = GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + kHistoryPath,
      [this, flag](const Json::Value& reply) {
        // Network thread: the rows are read here and handed over whole.
        auto rows = std::make_shared<std::vector<UploadInfo>>(batch::read_upload_history(reply));
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, rows] {
                                         history_ = std::move(*rows);
                                         fillHistoryList();
                                       }));
      },
      "POST", Json::writeString(w, body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
}

void UploadForm::fillHistoryList() {
  auto* list = dynamic_cast<ui::ListBox*>(FindControl(L"history_list"));
  if (!list) return;
  list->RemoveAll();
  for (const auto& h : history_) {
    auto* row = dynamic_cast<ui::Box*>(BuildRow(this, list, L"testApp2/upload_history_item.xml"));
    if (!row) continue;
    if (auto* device = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_device")))
      device->SetText(utf8_to_wide(h.instanceName));
    if (auto* name = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_name"))) name->SetText(utf8_to_wide(h.fileName));
    const batch::HistoryLook look = batch::history_look(h.status, h.appPackage);
    // An empty image text means no picture for this status, and the row keeps what its layout
    // gives it.
    if (ui::Control* mark = row->FindSubControl(L"ctl_img_1"))
      if (*look.image) mark->SetBkImage(look.image);
    if (auto* again = dynamic_cast<ui::Label*>(row->FindSubControl(L"btn_again"))) again->SetText(look.text);
  }
}
