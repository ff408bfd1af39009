// The upload queue: each file the upload window hands over becomes a task that is taken to the
// cloud phones, one task at a time in the order queued: the service is asked whether it already
// holds a file of that MD5; when not, the file is put into object storage; then one install
// request names every target phone (and installs the file when it is an APK). Every change of a
// task's state or progress is announced as EVENT_UPLOAD_STATE with a pointer to the task's shared
// pointer. The queue keeps every task of the run and outlives the upload window.
//
// Threads: every operation and every task field on the UI thread. Replies (network thread) and the
// storage client's callbacks (HTTP thread) only hand their values to the UI thread.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/static_tables.h"

// Task states.
enum UploadState { kUploadWaiting = 0, kUploadRunning = 1, kUploadDone = 4, kUploadFailed = 5 };

// The object key of an upload: "files/apk/<UTC date yyyymmdd>/pc_upload_<md5>.<text after the
// name's last '.'>" (nothing after the '.' when the name has none).
std::string upload_object_key(time_t now, const std::string& md5, const std::string& fileName);
// Whole percent of an upload: sent / total, 0 while the total is unknown (0), at most 100.
int upload_percent(uint64_t sent, uint64_t total);

class TaskManager {
 public:
  enum AddResult { kQueued = 0, kNothing = -1, kNoTargets = -2 };
  static constexpr char kNoTargetsText[] = "请先勾选要上传文件的云手机";
  static constexpr char kNoSecondStoreText[] = "文件暂不能上传到该类型的云手机，请稍后重试";
  // A batch that also holds other phones goes on without those of the second store: "%d" their
  // number, "%s" their codes.
  static constexpr char kSecondStoreSkippedText[] = "文件暂不能上传到该类型的云手机，已跳过%d台：%s；其余云手机继续上传";

  static TaskManager& GetInstance();
  // A queue of its own (tests); `clock` gives the time of object keys (null: the system's).
  explicit TaskManager(std::function<time_t()> clock = nullptr);
  ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // Queues the files for the phones (the first file's instanceCode, else the ticked phones of the
  // main list whose change is not under way) and starts the queue when idle. A batch without a
  // target phone is refused with a message, before anything is queued.
  AddResult addTasks(const std::vector<std::shared_ptr<UploadInfo>>& files);
  const std::vector<std::shared_ptr<UploadInfo>>& getTasks() const { return tasks_; }
  bool isRunning() const { return running_; }

  // The account signed out: its tasks are dropped (finished or not) and the transfer under way is
  // stopped; answers still on their way for them are ignored. The queue is then empty and idle.
  void endSession();

  void startNextTask();
  void reqFileExist();
  void reqUploadFile();
  void reqFileInstall(bool ok);

 private:
  std::shared_ptr<UploadInfo> current() const;
  void announce(const std::shared_ptr<UploadInfo>& task);
  void failWithMessage(const std::string& text);
  // Takes the second store's phones out of a mixed task, which goes on for the others as a task of
  // the main store, and tells the user which were left out.
  void leaveOutSecondStore(const std::shared_ptr<UploadInfo>& task);

  std::function<time_t()> clock_;
  std::vector<std::shared_ptr<UploadInfo>> tasks_;
  std::vector<std::shared_ptr<UploadInfo>> pending_;
  int currentIndex_ = -1;
  bool running_ = false;
  // The targets of the second store, by task sequence: left out of a mixed batch whose file the
  // second store does not hold.
  std::map<int32_t, std::vector<std::string>> secondStoreCodes_;
  // Each continuation is bound to this flag: false once the queue is gone (tests) or its session
  // ended, so neither is ever called back. A new session takes a new flag.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
