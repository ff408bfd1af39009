// Files that several running clients read and rewrite (basicCfg.ini, the per-user XML files).
//
// A read-modify-write holds an exclusive lock across processes: flock on "<file>.lock" beside the
// file, after the in-process lock of that path (flock alone does not order the threads of one
// process that share a descriptor). The new text goes to a temporary file of a unique name in the
// same folder and replaces the file with rename, so a reader never sees half a file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace shared_file {

// Held for the life of the object; locked() is false when the lock file could not be opened or
// locked (the caller then reports its write as failed).
class WriteLock {
 public:
  explicit WriteLock(const std::string& path);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  std::shared_ptr<std::mutex> threads_;
  std::unique_lock<std::mutex> threadLock_;
  int fd_ = -1;
};

// Writes text to a unique temporary file beside path (owner-only) and renames it over path;
// false, with nothing left behind, when any step fails.
bool Replace(const std::string& path, const std::string& text);

// The whole file; false when it cannot be read (a missing file reads as empty and true).
bool Read(const std::string& path, std::string& out);

}  // namespace shared_file
