#include "batch/task_manager.h"

#include <algorithm>

#include "batch/upload_rules.h"

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"

namespace {

constexpr uint16_t kMainStore = 1;
constexpr uint16_t kSecondStore = 8;
constexpr int kSecondStoreSupplier = 8;

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

// Runs fn on the UI thread while the queue lives and its session goes on.
void OnUi(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  std::weak_ptr<bool> weak = alive;
  nbase::ThreadManager::PostTask(THREAD_UI, [weak, fn = std::move(fn)] {
    std::shared_ptr<bool> live = weak.lock();
    if (live && *live) fn();
  });
}

}  // namespace

std::string upload_object_key(time_t now, const std::string& md5, const std::string& fileName) {
  struct tm utc {};
  gmtime_r(&now, &utc);
  char date[40];
  snprintf(date, sizeof date, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  const size_t dot = fileName.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
  return "files/apk/" + std::string(date) + "/pc_upload_" + md5 + "." + ext;
}

int upload_percent(uint64_t sent, uint64_t total) {
  if (total == 0) return 0;
  if (sent >= total) return 100;
  // sent < total: sent * 100 cannot overflow for any file the window accepts (under 2 GiB), and
  // the division keeps larger totals exact enough.
  return total > UINT64_MAX / 100 ? static_cast<int>(sent / (total / 100)) : static_cast<int>(sent * 100 / total);
}

TaskManager& TaskManager::GetInstance() {
  static auto* queue = new TaskManager();
  return *queue;
}

TaskManager::TaskManager(std::function<time_t()> clock) : clock_(std::move(clock)) {}

TaskManager::~TaskManager() { *alive_ = false; }

void TaskManager::endSession() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  const bool working = running_;
  tasks_.clear();
  pending_.clear();
  secondStoreCodes_.clear();
  currentIndex_ = -1;
  running_ = false;
  // The file under way (and anything queued behind it for the storage client) goes no further.
  if (working) HttpManager::GetInstance().disableOssRequests();
}

void TaskManager::failWithMessage(const std::string& text) {
  std::wstring wide = utf8_to_wide(text);
  EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &wide);
}

TaskManager::AddResult TaskManager::addTasks(const std::vector<std::shared_ptr<UploadInfo>>& files) {
  if (files.empty()) return kNothing;
  Json::Value targets(Json::arrayValue);
  std::vector<std::string> secondStore;
  uint16_t bits = 0;
  DataManager& store = DataManager::GetInstance();
  const std::string& one = files.front()->instanceCode;
  if (!one.empty()) {
    // One-phone mode: that phone, ticked or not, changing or not.
    std::shared_ptr<PadInfo> pad = store.findPad(one);
    int supplier = 1;
    if (pad) {
      auto lock = store.lock();
      supplier = pad->supplierType;
    }
    targets.append(one);
    bits = supplier == kSecondStoreSupplier ? kSecondStore : kMainStore;
  } else {
    auto lock = store.lock();
    auto& pads = store.padMap(lock);
    for (const std::string& code : store.padCodeList(lock)) {
      auto it = pads.find(code);
      if (it == pads.end() || !it->second) continue;
      const PadInfo& pad = *it->second;
      if (!pad.listTicked || pad.replaceFlag == 1) continue;
      targets.append(code);
      if (pad.supplierType == kSecondStoreSupplier) secondStore.push_back(code);
      bits |= pad.supplierType == kSecondStoreSupplier ? kSecondStore : kMainStore;
    }
  }
  // Without a phone the service could only refuse the install: nothing is queued.
  if (targets.empty()) {
    failWithMessage(kNoTargetsText);
    return kNoTargets;
  }
  for (const auto& file : files) {
    if (!file) continue;
    file->sequence = next_sequence_id();
    file->supplierBits = bits;
    file->instanceCodes = targets;
    if (bits == (kMainStore | kSecondStore)) secondStoreCodes_[file->sequence] = secondStore;
    file->state = kUploadWaiting;
    file->progress = 0;
    pending_.push_back(file);
  }
  if (!running_) {
    running_ = true;
    startNextTask();
  }
  return kQueued;
}

std::shared_ptr<UploadInfo> TaskManager::current() const {
  if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(tasks_.size())) return nullptr;
  return tasks_[static_cast<size_t>(currentIndex_)];
}

void TaskManager::announce(const std::shared_ptr<UploadInfo>& task) {
  std::shared_ptr<UploadInfo> copy = task;
  EventManager::GetInstance().notifyEvent(EVENT_UPLOAD_STATE, &copy);
}

void TaskManager::startNextTask() {
  tasks_.insert(tasks_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  if (currentIndex_ + 1 < static_cast<int>(tasks_.size())) {
    ++currentIndex_;
    std::shared_ptr<UploadInfo> task = current();
    task->state = kUploadRunning;
    announce(task);
    reqFileExist();
  } else {
    running_ = false;
  }
}

void TaskManager::reqFileExist() {
  std::shared_ptr<UploadInfo> task = current();
  if (!task) return;
  Json::Value body(Json::objectValue);
  body["fileMd5"] = task->fileMd5;
  auto alive = alive_;
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/upload/getFileMd5",
      [this, alive, task](const Json::Value& reply) {
        const Json::Value& data = reply["data"];
        auto text = [&data](const char* key) {
          return data.isObject() && data[key].isString() ? data[key].asString() : std::string();
        };
        std::string fileUrl = text("fileUrl"), hwFileUrl = text("hwFileUrl");
        OnUi(alive, [this, task, fileUrl, hwFileUrl] {
          if (task != current() || task->state != kUploadRunning) return;
          const uint16_t bits = task->supplierBits;
          const bool needMain = (bits & kMainStore) && fileUrl.empty();
          const bool needSecond = (bits & kSecondStore) && hwFileUrl.empty();
          if ((bits & kMainStore) && !fileUrl.empty()) task->fileUrl = fileUrl;
          if ((bits & kSecondStore) && !hwFileUrl.empty()) task->hwFileUrl = hwFileUrl;
          // Nothing here can put a file into the second store. A batch of those phones only ends
          // now, with a message, instead of uploading to the main store and never ending; a batch
          // that also holds other phones goes on for them, and says which phones were left out.
          if (needSecond && (bits & kMainStore)) {
            leaveOutSecondStore(task);
            if (needMain) reqUploadFile();
            else reqFileInstall(true);
          } else if (needSecond) {
            failWithMessage(kNoSecondStoreText);
            reqFileInstall(false);
          } else if (needMain) {
            reqUploadFile();
          } else {
            reqFileInstall(true);
          }
        });
      },
      "GET", Compact(body), THREAD_NET, true, nullptr, SOURCE_PC,
      // The check is asked twice when a transfer fails: only the last attempt's failure ends the
      // task, since the retry's answer would otherwise take up a task already shown as failed.
      HttpManager::onLastAttempt([this, alive, task](bool ok) {
        if (ok) return;
        OnUi(alive, [this, task] {
          if (task == current()) reqFileInstall(false);
        });
      }),
      "", 1);
}

void TaskManager::leaveOutSecondStore(const std::shared_ptr<UploadInfo>& task) {
  const std::vector<std::string> left = secondStoreCodes_[task->sequence];
  secondStoreCodes_.erase(task->sequence);
  Json::Value kept(Json::arrayValue);
  for (const auto& code : task->instanceCodes)
    if (std::find(left.begin(), left.end(), code.asString()) == left.end()) kept.append(code);
  task->instanceCodes = kept;
  task->supplierBits = kMainStore;
  std::string codes;
  for (size_t i = 0; i < left.size() && i < 10; ++i) codes += (i ? "、" : "") + left[i];
  if (left.size() > 10) codes += "等";
  char text[1024];
  snprintf(text, sizeof text, kSecondStoreSkippedText, static_cast<int>(left.size()), codes.c_str());
  failWithMessage(text);
}

void TaskManager::reqUploadFile() {
  std::shared_ptr<UploadInfo> task = current();
  if (!task) return;
  // The object is stored, and the file installed, under the MD5 read when the file was chosen: a
  // file changed since would be stored under an MD5 that is not its own, and a later file of that
  // MD5 would be answered with it.
  const std::wstring path = task->filePath;
  const int64_t size = task->fileSize;
  const std::optional<int64_t> modified = task->fileModifiedNs;
  if (!batch::upload_file_unchanged(path, size, modified)) {
    failWithMessage(std::string(batch::kChangedText) + "：" + task->fileName);
    reqFileInstall(false);
    return;
  }
  const time_t now = clock_ ? clock_() : time(nullptr);
  const std::string key = upload_object_key(now, task->fileMd5, task->fileName);
  auto alive = alive_;
  const bool half = (task->supplierBits & kSecondStore) && task->hwFileUrl.empty();
  HttpManager::GetInstance().createUploadOssFile(
      key, wide_to_utf8(task->filePath),
      [this, alive, task, path, size, modified](bool ok, const std::string& address) {
        // Changed while it was sent: what was stored is not the file of that MD5.
        const bool changed = ok && !batch::upload_file_unchanged(path, size, modified);
        OnUi(alive, [this, task, ok, changed, address] {
          if (task != current()) return;
          task->fileUrl = address;
          if (changed) failWithMessage(std::string(batch::kChangedText) + "：" + task->fileName);
          reqFileInstall(ok && !changed);
        });
      },
      // On the transfer's thread: only a new whole percent is handed to the UI thread (the storage
      // client reports every piece it sends).
      [this, alive, task, half, posted = -1](uint64_t sent, uint64_t total, void*) mutable {
        const int percent = upload_percent(sent, total) / (half ? 2 : 1);
        if (percent == posted) return;
        posted = percent;
        OnUi(alive, [this, task, percent] {
          if (task->state != kUploadRunning || percent == task->progress) return;
          task->progress = percent;
          announce(task);
        });
      });
}

void TaskManager::reqFileInstall(bool ok) {
  std::shared_ptr<UploadInfo> task = current();
  if (!task) return;
  secondStoreCodes_.erase(task->sequence);
  task->state = ok ? kUploadDone : kUploadFailed;
  task->progress = 100;
  announce(task);
  if (!ok) {
    startNextTask();
    return;
  }
  Json::Value body(Json::objectValue);
  body["autoInstall"] = task->appPackage ? 1 : 0;
  body["customizeFilePath"] = "";
  body["fileMd5"] = task->fileMd5;
  body["fileName"] = task->fileName;
  body["fileSize"] = Json::Int64(task->fileSize);
  body["fileType"] = task->appPackage ? 1 : 2;
  if (!task->fileUrl.empty()) body["fileUrl"] = task->fileUrl;
  if (!task->hwFileUrl.empty()) body["hwFileUrl"] = task->hwFileUrl;
  body["iconUrl"] = "";
  body["instanceCodes"] = task->instanceCodes;
  body["packageName"] = task->packageName;
  body["sysSource"] = "";
  body["uuid"] = "";
  body["versionName"] = task->versionName;
  auto alive = alive_;
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/instance/file",
      [this, alive, task](const Json::Value&) {
        OnUi(alive, [this, task] {
          if (task == current()) startNextTask();
        });
      },
      "POST", Compact(body), THREAD_NET, true, nullptr, SOURCE_PC,
      HttpManager::onLastAttempt([this, alive, task](bool ok) {
        if (ok) return;
        // The task was shown as done: it turns to failed, and the queue goes on.
        OnUi(alive, [this, task] {
          if (task == current()) reqFileInstall(false);
        });
      }),
      // One attempt: files a first attempt had put on the phones would be put there again.
      "", 0);
}
