#include "base/path_util.h"

#include "base/unicode.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace detail {
bool StrictUtf8ToWide(const char* text, size_t len, std::wstring& out);
}

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the offset of the file-time epoch.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

// The byte path handed to the system: the normalised UTF-8 form of the caller's text.
std::string SysPath(const char* path) { return CPathUtil::PathToUtf8(path); }

bool IsSeparator(wchar_t c) { return c == L'/'; }

} // namespace

std::wstring CPathUtil::PathToWString(const char* path) {
  if (path == nullptr) return {};
  size_t len = strlen(path);
  std::wstring w;
  if (detail::StrictUtf8ToWide(path, len, w)) {
    if (!w.empty() && w[0] == 0xFEFF) w.erase(0, 1);
    if (!w.empty()) return w;
  }
  // Not UTF-8 (or nothing left of it): read it in the ANSI code page.
  return CUnicode::Ansi2WChar(path, static_cast<int>(len));
}

std::wstring CPathUtil::ToWidePath(const char* path) { return PathToWString(path); }

std::string CPathUtil::PathToUtf8(const char* path) {
  if (path == nullptr) return {};
  std::wstring w = PathToWString(path);
  if (w.empty()) return {};
  return CUnicode::ws2utf8(w.c_str());
}

std::string CPathUtil::ToUtf8Path(const char* path) { return PathToUtf8(path); }

int CPathUtil::EnsureDirectory(const char* path) {
  if (path == nullptr) return -1;
  if (*path == '\0') return 0;
  std::wstring w = PathToWString(path);
  if (w.empty()) return -1;

  std::wstring prefix;
  for (size_t i = 0; i < w.size(); ++i) {
    wchar_t c = w[i];
    if (IsSeparator(c) && !prefix.empty() && IsSeparator(prefix.back())) continue;  // collapse runs
    prefix += c;
    bool last = (i + 1 == w.size());
    if (!IsSeparator(c) && !last) continue;
    std::wstring dir = prefix;
    while (!dir.empty() && IsSeparator(dir.back())) dir.pop_back();
    if (dir.empty()) continue;
    std::string sys = CUnicode::ws2utf8(dir.c_str());
    if (access(sys.c_str(), F_OK) == 0) continue;  // an existing file of the name counts as present
    if (mkdir(sys.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

int CPathUtil::RemoveFile(const char* path) {
  if (path == nullptr) return -1;
  std::string sys = SysPath(path);
  if (sys.empty()) return -1;
  return unlink(sys.c_str()) == 0 ? 0 : -1;
}

int CPathUtil::GetFileInfo(const char* path, CPathFileInfo& info) {
  info = CPathFileInfo{};
  if (path == nullptr) return -1;
  std::string sys = SysPath(path);
  if (sys.empty()) return -1;
  struct stat st {};
  if (stat(sys.c_str(), &st) != 0) return -1;
  info.size = static_cast<int64_t>(st.st_size);
  info.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.exists = true;
  return 0;
}

int CPathUtil::ListDirectory(const char* folder, std::vector<CPathEntryInfo>& entries) {
  entries.clear();
  if (folder == nullptr) return -1;
  std::string sys = SysPath(folder);
  if (sys.empty()) return -1;
  DIR* dir = opendir(sys.c_str());
  if (dir == nullptr) return -1;
  int fd = dirfd(dir);
  while (struct dirent* ent = readdir(dir)) {
    if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
    CPathEntryInfo e;
    e.name = PathToUtf8(ent->d_name);
    struct stat st {};
    if (fstatat(fd, ent->d_name, &st, 0) == 0) {
      e.size = static_cast<int64_t>(st.st_size);
      e.lastWriteTime = (static_cast<int64_t>(st.st_mtim.tv_sec) + kFileTimeEpochOffset) * 10000000LL +
                        st.st_mtim.tv_nsec / 100;
      e.isDirectory = S_ISDIR(st.st_mode);
    } else {
      e.isDirectory = (ent->d_type == DT_DIR);
    }
    entries.push_back(std::move(e));
  }
  closedir(dir);
  return 0;
}

FILE* CPathUtil::OpenFile(const char* path, const char* mode, int shareFlag) {
  if (path == nullptr || mode == nullptr || *mode == '\0') return nullptr;
  std::string sys = SysPath(path);
  if (sys.empty()) return nullptr;
  // Descriptors of log and dump files must not leak into child processes.
  std::string m = std::string(mode) + "e";
  return fopen(sys.c_str(), m.c_str());
}

} // namespace base
