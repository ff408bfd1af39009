// The desktop client's UI thread and its six workers: start-up and shutdown in a fixed order.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/thread_ids.h"
#include "nbase/framework_thread.h"

namespace ui {
class Control;
}

// One reply of the version check.
struct VersionInfo {
  int64_t id = 0;
  std::string version;
  int32_t versionCode = 0;
  std::string channelCode;
  std::string fileUrl;
  std::string content;
  int32_t forceUpdate = 0;
  // The reply came over a connection whose peer's certificate and name were checked (not with
  // VERIFY_TLS=0); only such a record may name the installer that is run.
  bool verifiedPeer = false;
};

enum class FirstWindow { Update, SignIn };

// The version check of start-up and of the settings page's "检查更新", one code path: POST
// base + "/app/version/check" with {"versionCode": 46} on the net thread; for a successful reply,
// `answered` gets, on the net thread, the record read from "data" (0 and empty texts where a field
// or "data" is missing). onDone, when given, follows each attempt with its outcome (see
// HttpManager::createRequest); verifiedPeerOnly asks over a verified connection whatever
// VERIFY_TLS says.
void request_version_check(std::function<void(std::shared_ptr<VersionInfo>)> answered,
                           std::function<void(bool)> onDone = nullptr, bool verifiedPeerOnly = false);

// A newer build than ours (46) is on offer when the reply's versionCode minus 1 is above 46:
// 48 and above; 47 counts as current.
FirstWindow decide_first_window(int32_t versionCode);

// Cache (and head) after 90 days, log after 7 days, by the folders' creation times; the data
// folder and the screenshot folder are made when missing.
struct DataFolders {
  std::string data, cache, head, log, screenshot;
};
void tidy_data_folders(const DataFolders& folders, time_t now);

// Controls of the program's own kinds, made for layout elements the kit does not know. The program
// registers its fixed kinds at start-up, before the UI kit starts; an unknown name (names compare
// exactly) gives none.
using ControlMaker = std::function<ui::Control*()>;
void register_control_kind(const std::wstring& name, ControlMaker maker);
ui::Control* create_program_control(const std::wstring& name);

class MiscThread : public nbase::FrameworkThread {
 public:
  MiscThread(ThreadId id, const char* name) : nbase::FrameworkThread(name), id_(id) {}
  ~MiscThread() override { Stop(); }

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  ThreadId id_;
};

class MainThread : public nbase::FrameworkThread {
 public:
  // Opens the first window on the UI thread: the update window with the release, or the sign-in
  // window. The sign-in and update windows register themselves here.
  using FirstWindowOpener = std::function<void(FirstWindow, std::shared_ptr<VersionInfo>)>;
  static void setFirstWindowOpener(FirstWindowOpener opener);

  MainThread();
  ~MainThread() override;

  void reqVersionInfo();
  std::shared_ptr<VersionInfo> latestVersion() const;

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  void startWorkerThreads();
  void stopWorkerThreads();
  void checkVersionUpdate(FirstWindow window);

  std::unique_ptr<MiscThread> misc_, net_, timer_, http_, image1_, image2_;
  mutable std::mutex mutex_;
  std::shared_ptr<VersionInfo> version_;  // guarded by mutex_
};
