/*
 * Brings the in-process service up in a fixed order and sees to it that the folders it makes go
 * away. Start has the HTTP client trust the test CA, starts both servers, picks the log folder and
 * only then prepares the library; the first failing step sets error_ and returns false. A folder
 * made here is listed in a mutex-guarded, process-wide registry, which either the stack's
 * destructor or a single exit handler empties.
 */
#include "sim_fixture.h"

#include <http_client/http_client.h>
#include <phone_data/phone_data_interface.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace pd_test {

namespace {

struct ExitFolders {
  std::mutex mutex;
  std::vector<std::string> dirs;  // guarded by mutex
  pid_t owner = 0;                // the process that registered them; guarded by mutex
};

ExitFolders& Folders() {
  static ExitFolders* folders = new ExitFolders;  // never freed: used from the exit handler
  return *folders;
}

// Gives up silently after three tries; the error_code overloads keep file system errors from
// throwing.
void RemoveFolder(const std::string& dir) {
  // A thread of a stack still running (a logger) may add a file while the folder goes.
  for (int i = 0; i < 3; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!std::filesystem::exists(dir, ec)) return;
  }
}

void RemoveFoldersAtExit() {
  ExitFolders& f = Folders();
  std::lock_guard<std::mutex> lock(f.mutex);
  // A forked child inherits both the list and the handler, but its pid differs, so the parent's
  // folders stay.
  if (f.owner != getpid()) return;
  for (const auto& dir : f.dirs) RemoveFolder(dir);
  f.dirs.clear();
}

void ForgetAtExit(const std::string& dir) {
  ExitFolders& f = Folders();
  std::lock_guard<std::mutex> lock(f.mutex);
  std::erase(f.dirs, dir);
}

}  // namespace

void RemoveAtExit(const std::string& path) {
  ExitFolders& f = Folders();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Zero means nothing is registered yet, so the handler is installed once however many paths
  // follow.
  if (f.owner == 0) {
    f.owner = getpid();
    std::atexit(RemoveFoldersAtExit);
  }
  f.dirs.push_back(path);
}

SimStack::~SimStack() {
  // Empty when the caller named the folder or Start failed before making one; a caller's folder is
  // never deleted here.
  if (made_.empty()) return;
  ForgetAtExit(made_);
  RemoveFolder(made_);
}

bool SimStack::Start(const char* tmpPrefix, int logLevel, bool useWebRtc, const std::string& folder) {
  auto ca = sim::TestCa::Shared();
  if (!ca || ca->CaFile().empty() || http_client::SetTlsCaFile(ca->CaFile().c_str()) != 0) {
    error_ = "cannot trust the test CA";
    return false;
  }
  api.Attach(http);
  if (!http.Start()) {
    error_ = "the HTTP face did not start";
    return false;
  }
  if (!node.Start()) {
    error_ = "the stream node did not start: " + node.LastError();
    return false;
  }
  sim::ApiStreamNode n;
  n.webSocketPort = node.WsPort();
  n.udpPort = node.MediaPort();  // the WebRTC media address the client is told
  api.SetStreamNode(n);

  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      error_ = "cannot make the folder " + folder;
      return false;
    }
    dir = folder;
  } else {
    const char* tmp = getenv("TMPDIR");
    // With TMPDIR unset or empty and prefix "e2e" this gives /tmp/e2e_XXXXXX; mkdtemp overwrites
    // the X's in place, hence the writable, terminated copy.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tmpPrefix + "_XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) {
      error_ = "cannot make a temporary folder";
      return false;
    }
    dir = tmpl.data();
    made_ = dir;
    RemoveAtExit(made_);
  }
  // Set ahead of Prepare, since telemetry and logging are settled once per process.
  setenv("CLOUDPHONE_TELEMETRY_API_URL", http.BaseUrl().c_str(), 1);
  setenv("CLOUDPHONE_TELEMETRY_STAT_URL", http.BaseUrl().c_str(), 1);
  phone_data::ZrLogParam log;
  std::snprintf(log.logPath, sizeof(log.logPath), "%s", dir.c_str());
  std::snprintf(log.logName, sizeof(log.logName), "%s", tmpPrefix);
  log.level = logLevel;
  phone_data::IPhoneData::SetLogParam(&log);
  phone_data::IPhoneData::Prepare(useWebRtc);
  return true;
}

}  // namespace pd_test
