/*
 * Orders the writers of a file and swaps in its new contents whole. For a read-modify-write the
 * caller takes a WriteLock, checks locked(), then calls Read and Replace while the lock still
 * lives; neither function takes the lock itself.
 */
#include "shared_file.h"

#include <base/path_util.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace shared_file {

namespace {

std::shared_ptr<std::mutex> PathMutex(const std::string& path) {
  static std::mutex tableMutex;
  // Never freed, so it stays usable during static destruction; entries are not removed, and equal
  // path strings share one mutex.
  static auto* table = new std::map<std::string, std::shared_ptr<std::mutex>>;
  std::lock_guard<std::mutex> lock(tableMutex);
  auto& slot = (*table)[path];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

WriteLock::WriteLock(const std::string& path) : threads_(PathMutex(path)), threadLock_(*threads_) {
  // The lock sits on a separate file because Replace puts a new inode at path, and a lock held on
  // the old one would not cover it.
  int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

WriteLock::~WriteLock() {
  if (fd_ >= 0) close(fd_);  // drops the lock
}

bool Replace(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  std::string tmp;
  int fd = base::CPathUtil::CreatePrivateFile(path.c_str(), tmp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  // close stands first so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool Read(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace shared_file
