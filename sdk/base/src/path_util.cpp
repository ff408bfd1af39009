#include "base/path_util.h"

#include "base/unicode.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace detail {
bool StrictUtf8ToWide(const char* text, size_t len, std::wstring& out);
}

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the offset of the file-time epoch.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

// The byte name handed to the system: the caller's text with a leading byte-order mark dropped.
// A text that is not valid UTF-8 has no faithful name here: its wide form carries replacement
// characters, and the file they name is another one. Such a path gives false, so it is never
// opened, deleted or examined under another byte name.
bool SysPath(const char* path, std::string& out) {
  out.clear();
  if (path == nullptr) return false;
  std::wstring w;
  if (!detail::StrictUtf8ToWide(path, strlen(path), w)) return false;
  if (!w.empty() && w[0] == 0xFEFF) w.erase(0, 1);
  if (w.empty()) return false;
  out = CUnicode::ws2utf8(w.c_str());
  return !out.empty();
}

bool IsSeparator(char c) { return c == '/'; }

} // namespace

std::wstring CPathUtil::PathToWString(const char* path) {
  if (path == nullptr) return {};
  // UTF-8 with invalid bytes replaced (leading U+FEFF dropped); the ANSI reading only when that
  // leaves nothing.
  std::wstring w = CUnicode::UTF8ToWString(path);
  if (!w.empty()) return w;
  return CUnicode::Ansi2WChar(path, static_cast<int>(strlen(path)));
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
  std::string sys;
  if (!SysPath(path, sys)) return -1;

  // Walk the bytes: '/' never occurs inside a multi-byte UTF-8 character.
  std::string prefix;
  for (size_t i = 0; i < sys.size(); ++i) {
    char c = sys[i];
    if (IsSeparator(c) && !prefix.empty() && IsSeparator(prefix.back())) continue;  // collapse runs
    prefix += c;
    bool last = (i + 1 == sys.size());
    if (!IsSeparator(c) && !last) continue;
    std::string dir = prefix;
    while (!dir.empty() && IsSeparator(dir.back())) dir.pop_back();
    if (dir.empty()) continue;
    // A plain file of the name is no folder: nothing could be made in it, so that fails.
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return -1;
      continue;
    }
    if (mkdir(dir.c_str(), 0755) != 0) {
      // Made meanwhile by someone else: fine when it is a folder.
      if (errno != EEXIST || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    }
  }
  return 0;
}

int CPathUtil::RemoveFile(const char* path) {
  std::string sys;
  if (!SysPath(path, sys)) return -1;
  return unlink(sys.c_str()) == 0 ? 0 : -1;
}

int CPathUtil::GetFileInfo(const char* path, CPathFileInfo& info) {
  info = CPathFileInfo{};
  std::string sys;
  if (!SysPath(path, sys)) return -1;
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
  std::string sys;
  if (!SysPath(folder, sys)) return -1;
  DIR* dir = opendir(sys.c_str());
  if (dir == nullptr) return -1;
  int fd = dirfd(dir);
  while (struct dirent* ent = readdir(dir)) {
    if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
    CPathEntryInfo e;
    // A name that is not UTF-8 cannot be converted faithfully: it is listed with an empty name.
    std::string name;
    if (SysPath(ent->d_name, name) && name == ent->d_name) e.name = std::move(name);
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
  std::string sys;
  if (!SysPath(path, sys)) return nullptr;
  // Descriptors of log and dump files must not leak into child processes.
  std::string m = std::string(mode) + "e";
  return fopen(sys.c_str(), m.c_str());
}

int CPathUtil::CreatePrivateFile(const char* path, std::string& made) {
  made.clear();
  std::string base;
  if (!SysPath(path, base)) {
    errno = EINVAL;
    return -1;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -1;
    std::string name = base + ".";
    for (unsigned char c : r) name += kChars[c % 62];
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      made = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

} // namespace base
