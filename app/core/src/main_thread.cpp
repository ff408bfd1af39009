/*
 * Brings the program up and down around its UI thread: Init starts the worker threads, theme, data
 * folders, player and phone session SDK, then loads a recent user's settings and asks the service
 * for the current version. The answer is stored under mutex_ and posted to the UI thread, where
 * the registered opener receives the chosen window. If no answer comes, a second task posts the
 * sign-in window instead. The opener and the control makers sit in file-level state with their own
 * mutexes, and both are copied out before being called.
 */
#include "core/main_thread.h"

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/config_manager.h"
#include "core/fleet_control_manager.h"
#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/json_fields.h"
#include "core/key_mapping.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "http_client/http_client.h"
#include "phone_session/phone_session_interface.h"
#include "swplay/sw_player.h"
#include "ui/global_manager.h"

namespace {

constexpr int64_t kCacheMaxAge = 7776000;  // 90 days
constexpr int64_t kLogMaxAge = 604800;     // 7 days

std::mutex g_openerMutex;
MainThread::FirstWindowOpener g_opener;  // guarded by g_openerMutex

std::mutex g_controlsMutex;
std::map<std::wstring, ControlMaker>& Controls() {
  // A function-local static is built on first use, so a registration made during another file's
  // static initialisation still finds a constructed map.
  static std::map<std::wstring, ControlMaker> table;
  return table;
}

// The theme: res.zip beside the executable, else the res folder beside it.
std::wstring ThemeRoot(const std::string& programDir) {
  std::string zip = programDir + "/res.zip";
  if (FILE* f = fopen(zip.c_str(), "rb")) {
    fclose(f);
    // A res.zip that exists but cannot be opened as an archive falls through to the res folder
    // below.
    if (ui::GlobalManager::OpenResZip(utf8_to_wide(zip), "")) return L"res/";
  }
  return utf8_to_wide(programDir + "/res/");
}

}  // namespace

// The subtraction is done in 64 bits, so even INT32_MIN cannot overflow. If kVersionCode were 46,
// a reply of 48 gives 47 > 46 and picks Update, while 47 gives 46 > 46 and picks SignIn. A code
// that was missing or unreadable arrives as 0 and also leads to SignIn.
FirstWindow decide_first_window(int32_t versionCode) {
  // Offset by one: the service's code minus 1 must exceed ours, so 47 still counts as current.
  return int64_t{versionCode} - 1 > ConfigManager::kVersionCode ? FirstWindow::Update : FirstWindow::SignIn;
}

void tidy_data_folders(const DataFolders& f, time_t now) {
  create_directories(f.data);
  int64_t cacheTime = file_creation_time(f.cache);
  // A creation time of 0 counts as expired, so a folder with no readable time is rebuilt like an
  // old one.
  if (cacheTime == 0 || now - cacheTime >= kCacheMaxAge) {
    remove_tree(f.cache);
    create_directories(f.cache);
    // The head folder has no age check of its own; it is cleared whenever the cache is.
    remove_tree(f.head);
  }
  int64_t logTime = file_creation_time(f.log);
  // Reaching the limit exactly is enough. A folder made 8 days ago has an age of 691200, which is
  // past 604800, so the whole folder goes, not just its older files.
  if (logTime == 0 || now - logTime >= kLogMaxAge) {
    remove_tree(f.log);
    create_directories(f.log);
  }
  create_directories(f.screenshot);
}

void register_control_kind(const std::wstring& name, ControlMaker maker) {
  std::lock_guard<std::mutex> lock(g_controlsMutex);
  // Registering a name again replaces the earlier maker.
  Controls()[name] = std::move(maker);
}

// Startup receives this function as its callback for controls. An unregistered name or an empty
// maker gives nullptr, so a kind must be registered before a layout that uses it is built.
ui::Control* create_program_control(const std::wstring& name) {
  ControlMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_controlsMutex);
    auto it = Controls().find(name);
    if (it == Controls().end()) return nullptr;
    // The copy lets the maker run without g_controlsMutex, so it may itself register or create
    // controls without deadlocking.
    maker = it->second;
  }
  return maker ? maker() : nullptr;
}

// Registers the running thread under id_, the id that PostTask callers use to reach it.
void MiscThread::Init() { nbase::ThreadManager::RegisterThread(id_); }

void MiscThread::Cleanup() { nbase::ThreadManager::UnregisterThread(); }

void MainThread::setFirstWindowOpener(FirstWindowOpener opener) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  g_opener = std::move(opener);
}

MainThread::MainThread() : nbase::FrameworkThread("MainThread") {}

// Covers an exit where Cleanup did not run; after Cleanup the slots are empty and this does
// nothing.
MainThread::~MainThread() { stopWorkerThreads(); }

std::shared_ptr<VersionInfo> MainThread::latestVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

void MainThread::startWorkerThreads() {
  struct Slot {
    std::unique_ptr<MiscThread>* slot;
    ThreadId id;
    const char* name;
  };
  // The table holds the addresses of the member pointers, so the loop fills the members
  // themselves.
  const Slot slots[] = {{&net_, THREAD_NET, "net thread"},          {&misc_, THREAD_MISC, "misc thread"},
                        {&timer_, THREAD_TIMER, "timer thread"},    {&http_, THREAD_HTTP, "http thread"},
                        {&image1_, THREAD_HTTP_IMAGE1, "httpimage thread 1"},
                        {&image2_, THREAD_HTTP_IMAGE2, "httpimage thread 2"}};
  for (const auto& s : slots) {
    *s.slot = std::make_unique<MiscThread>(s.id, s.name);
    (*s.slot)->Start();
  }
}

void MainThread::stopWorkerThreads() {
  for (auto* slot : {&net_, &misc_, &timer_, &http_, &image1_, &image2_}) {
    if (!*slot) continue;
    (*slot)->Stop();
    // Moving the pointer out empties the member before the thread object is destroyed at the end
    // of this pass, which makes a second call harmless.
    std::unique_ptr<MiscThread> gone = std::move(*slot);
  }
}

void MainThread::Init() {
  srand(static_cast<unsigned>(time(nullptr)));
  nbase::ThreadManager::RegisterThread(THREAD_UI);
  // The workers must be running before reqVersionInfo below, which posts to THREAD_NET.
  startWorkerThreads();
  auto& cfg = ConfigManager::GetInstance();
  ui::GlobalManager::SetDisableTransparent(cfg.isTransparentDisabled());
  std::wstring root = ThemeRoot(cfg.getProgramDir());
  ui::GlobalManager::Startup(root, create_program_control, false, L"themes\\default", L"lang\\zh_CN");

  // Runs before the player and the phone SDK are given the log folder, since an expired one is
  // deleted and recreated here.
  tidy_data_folders({cfg.getDataDir(), cfg.getCacheDir(), cfg.getHeadDir(), cfg.getLogDir(), cfg.getScreenshotDir()},
                    time(nullptr));

  std::string logDir = cfg.getLogDir();
  SWRuntime::getInstance()->init(1, logDir.c_str());
  // Stream nodes are reached over wss:// checked against the system CAs and config.ini's CA file.
  SWRuntime::getInstance()->setPlainStreamAllowed(cfg.isPlainStreamAllowed());
  const std::string caFile = cfg.programProfile().GetString("CONFIG", "CA_FILE", "");
  if (!caFile.empty()) http_client::SetTlsCaFile(caFile.c_str());
  phone_session::ZrLogParam logParam;
  logParam.level = 0;
  // A folder too long for the SDK's field keeps the SDK's own default folder.
  if (logDir.size() < sizeof logParam.logPath) snprintf(logParam.logPath, sizeof logParam.logPath, "%s", logDir.c_str());
  snprintf(logParam.logName, sizeof logParam.logName, "%s", "ZR_PHONE");
  logParam.bufferSize = 1024;
  logParam.consoleOutput = 0;
  logParam.maxFileCount = 5;
  phone_session::IPhoneSession::SetLogParam(&logParam);
  phone_session::IPhoneSession::Prepare(false);

  std::vector<UserInfo> users;
  if (UserDB::GetInstance().loadRecentUsers(users) && !users.empty()) {
    // The most preferred user is the first in the list for whom isAccountFree holds. If the first
    // is not free and the second is, the second is chosen; if none is free, the front entry stays.
    const UserInfo* chosen = &users.front();
    for (const auto& u : users) {
      if (cfg.isAccountFree(u.phoneNumber)) {
        chosen = &u;
        break;
      }
    }
    cfg.loadUserSettings(chosen->phoneNumber);
  }
  HttpManager::GetInstance().reqOssConfig();
  reqVersionInfo();
  load_key_mapping();
}

// Undoes Init, with the worker threads stopped after the subsystems and this thread's own
// registration removed last.
void MainThread::Cleanup() {
  // Batch control's phones stop before the player runtime they play through.
  FleetControlManager::ShutdownInstance();
  SWRuntime::getInstance()->deinit();
  ui::GlobalManager::Shutdown();
  stopWorkerThreads();
  nbase::ThreadManager::UnregisterThread();
}

void request_version_check(std::function<void(std::shared_ptr<VersionInfo>)> answered,
                           std::function<void(bool)> onDone, bool verifiedPeerOnly) {
  auto& cfg = ConfigManager::GetInstance();
  Json::Value body(Json::objectValue);
  body["versionCode"] = cfg.getVersionCode();
  Json::StreamWriterBuilder w;
  // Empty indentation makes the writer emit a single line; a version code of 46 gives
  // {"versionCode":46} plus the newline.
  w["indentation"] = "";
  std::string text = Json::writeString(w, body) + "\n";
  const std::string url = cfg.getBaseUrl() + "/app/version/check";
  const bool verified = verifiedPeerOnly || (HTTPRequest::verifiesPeers() && url.compare(0, 8, "https://") == 0);
  HttpManager::GetInstance().createRequest(
      url,
      [answered = std::move(answered), verified](const Json::Value& reply) {
        const Json::Value& d = reply["data"];
        auto info = std::make_shared<VersionInfo>();
        info->verifiedPeer = verified;
        // When data is not an object, the callback still runs, with the remaining fields left at
        // their defaults.
        if (d.isObject()) {
          auto text = [&](const char* k) { return d[k].isString() ? d[k].asString() : std::string(); };
          // Numbers out of range (1e19, 2^63) read as 0, never as the JSON library's exception.
          auto num = [&](const char* k) { return d[k].isNumeric() ? json_fields::ToInt64(d[k]) : int64_t{0}; };
          auto num32 = [&](const char* k) {
            int64_t v = num(k);
            // A value outside 32 bits becomes 0 instead of wrapping: 3000000000 reads as 0, not as
            // a negative code.
            return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
          };
          info->id = num("id");
          info->version = text("version");
          info->versionCode = num32("versionCode");
          info->channelCode = text("channelCode");
          info->fileUrl = text("fileUrl");
          info->content = text("content");
          info->forceUpdate = num32("forceUpdate");
        }
        if (answered) answered(info);
      },
      "POST", text, THREAD_NET, true, nullptr, SOURCE_PC, onDone, "", 1, verifiedPeerOnly);
}

void MainThread::reqVersionInfo() {
  // Shared by both callbacks below, which outlive this call. The fallback task has to be posted
  // after the request, or it would find the flag still false and open sign-in early.
  auto answered = std::make_shared<bool>(false);
  request_version_check(ToWeakCallback([this, answered](std::shared_ptr<VersionInfo> info) {
    *answered = true;
    {
      // Stored before the UI task is posted, so checkVersionUpdate finds this answer through
      // latestVersion.
      std::lock_guard<std::mutex> lock(mutex_);
      version_ = info;
    }
    FirstWindow window = decide_first_window(info->versionCode);
    nbase::ThreadManager::PostTask(THREAD_UI, ToWeakCallback([this, window] { checkVersionUpdate(window); }));
  }));
  // The net thread runs its tasks in order: once the check has ended without an answer, the
  // sign-in window opens all the same.
  nbase::ThreadManager::PostTask(THREAD_NET, ToWeakCallback([this, answered] {
    if (*answered) return;
    nbase::ThreadManager::PostTask(THREAD_UI,
                                   ToWeakCallback([this] { checkVersionUpdate(FirstWindow::SignIn); }));
  }));
}

void MainThread::checkVersionUpdate(FirstWindow window) {
  FirstWindowOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    opener = g_opener;
  }
  // Null when sign-in opens without any answer having arrived, so the opener has to accept a null
  // info. With no opener registered by now, no window opens and the call is not repeated later.
  auto info = latestVersion();
  if (opener) opener(window, info);
}
