// The browser engine's life around the UI loop, and the loop's quit that waits for open browsers.

#include "nim_comp/cef_manager.h"

#include <sys/stat.h>

#include <cerrno>

#include "browser_view.h"
#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "ui/text_util.h"

namespace nim_comp {
namespace {

constexpr int kQuitRetryMs = 500;
constexpr int kShutdownWaitMs = 3000;

// mkdir -p; false when the folder cannot be made.
bool MakeFolders(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CefManager* CefManager::GetInstance() {
  static CefManager* manager = new CefManager();
  return manager;
}

bool CefManager::Initialize(const std::wstring& app_data_dir, const BrowserSettings& settings, bool) {
  if (initialized_) return false;
  initialized_ = true;
  std::string dir = ui::WideToUtf8(app_data_dir);
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A folder that cannot be made leaves the engine without disk storage rather than the program
  // without a browser.
  data_dir_ = !dir.empty() && MakeFolders(dir) ? dir : std::string();
  settings_ = settings;
  return true;
}

void CefManager::Shutdown() {
  initialized_ = false;
  browser::ReleaseEngine(kShutdownWaitMs);
}

int CefManager::GetEngineProcessCount() const { return browser::EngineProcessCount(); }

void CefManager::PostQuitMessage(int) { QuitWhenNoBrowser(); }

void CefManager::QuitWhenNoBrowser() {
  if (browser_count_ <= 0) {
    if (nbase::FrameworkThread* t = nbase::FrameworkThread::current()) t->StopSoon();
    return;
  }
  nbase::ThreadManager::PostDelayedTask([this] { QuitWhenNoBrowser(); },
                                        nbase::TimeDelta::FromMilliseconds(kQuitRetryMs));
}

}  // namespace nim_comp
