#pragma once
// File and folder helpers. Paths are UTF-8 texts. The conversions read invalid bytes as U+FFFD;
// the file operations refuse a path that is not valid UTF-8 (-1 or null), because the name its
// converted form gives is another file's. All members are static and may be called from any
// thread.

#include <base/base_export.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace base {

// Filled by CPathUtil::GetFileInfo.
struct CPathFileInfo {
  int64_t size = 0;        // bytes
  int64_t mtime = 0;       // modification time, seconds since 1970-01-01 UTC
  bool isDirectory = false;
  bool exists = false;     // true when the information was read
};

// One entry of CPathUtil::ListDirectory.
struct CPathEntryInfo {
  std::string name;            // entry name without folder, UTF-8; empty when the name is not UTF-8
  int64_t size = 0;            // bytes
  int64_t lastWriteTime = 0;   // 100-ns units since 1601-01-01 UTC
  bool isDirectory = false;
  bool exists = true;
};

class BASE_EXPORT CPathUtil {
public:
  // Wide form of a path: read as UTF-8 with invalid bytes replaced by U+FFFD (leading U+FEFF
  // dropped); the ANSI reading only when that gives an empty text; empty for null.
  static std::wstring PathToWString(const char* path);
  static std::wstring ToWidePath(const char* path);
  // Normalised UTF-8 form of a path; empty for null or when the wide form is empty.
  static std::string PathToUtf8(const char* path);
  static std::string ToUtf8Path(const char* path);
  // Creates the folder and its missing parents. 0 on success or for "", -1 for null, a path that
  // is not UTF-8, a folder that cannot be made, or a plain file in the folder's place.
  static int EnsureDirectory(const char* path);
  // Deletes a file; 0 or -1.
  static int RemoveFile(const char* path);
  // Clears |info| and fills it; 0, or -1 for null or a path that cannot be examined.
  static int GetFileInfo(const char* path, CPathFileInfo& info);
  // Clears |entries| and fills it with the folder's entries (never "." or ".."); 0 or -1.
  static int ListDirectory(const char* folder, std::vector<CPathEntryInfo>& entries);
  // Opens a stdio stream (mode as fopen; null or "" gives null). |shareFlag| names the sharing the
  // original platform enforced (0x20: others may read, not write; negative: default); files are
  // never locked against other processes here. Null on failure; the caller closes the stream.
  static FILE* OpenFile(const char* path, const char* mode, int shareFlag);
  // Makes a new file beside |path|, named |path| + "." + six random letters or digits, mode 0600,
  // open for writing (never through a symbolic link, closed on exec); its name goes to |made|.
  // The descriptor, or -1 (errno set) for null, a path that is not UTF-8 or no file made. Made
  // with open(O_EXCL) so that thread checkers see the descriptor made.
  static int CreatePrivateFile(const char* path, std::string& made);
};

} // namespace base
