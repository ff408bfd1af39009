/*
 * Turns names such as "proc/cpuinfo" into paths below a root folder and reads what is there with
 * POSIX calls. ReadLine rests on ReadText and that on ReadBytes, so opening, retrying and the size
 * limit live in one place. Nothing is cached: each call goes to the file system again.
 */
#include "inventory_sys_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace telemetry {

// "/" and "///" both shrink to an empty root, while "/tmp/tree/" becomes "/tmp/tree". The live
// flag must be set after this stripping.
CSysTree::CSysTree(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
  live_ = root_.empty();
}

std::string CSysTree::Path(const std::string& rel) const {
  std::string r = rel;
  while (!r.empty() && r.front() == '/') r.erase(r.begin());
  return root_ + "/" + r;
}

bool CSysTree::ReadBytes(const std::string& rel, std::vector<uint8_t>& out, size_t maxBytes) const {
  out.clear();
  int fd = ::open(Path(rel).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buf[4096];
  bool ok = true;
  // Reads until end of file because files in /proc commonly report size 0. Reaching maxBytes
  // counts as success with a cut-off result: a limit of 5000 allows 4096 bytes, then 904.
  while (out.size() < maxBytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof(buf), maxBytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  // An error midway drops the bytes already read, so callers don't get half a file.
  if (!ok) out.clear();
  return ok;
}

bool CSysTree::ReadText(const std::string& rel, std::string& out, size_t maxBytes) const {
  std::vector<uint8_t> bytes;
  if (!ReadBytes(rel, bytes, maxBytes)) {
    out.clear();
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool CSysTree::ReadLine(const std::string& rel, std::string& out) const {
  std::string text;
  if (!ReadText(rel, text, 64 * 1024)) {
    out.clear();
    return false;
  }
  size_t nl = text.find('\n');
  // An empty file gives true with an empty text, which differs from an unreadable one.
  out = TrimText(nl == std::string::npos ? text : text.substr(0, nl));
  return true;
}

bool CSysTree::Exists(const std::string& rel) const {
  struct stat st {};
  return ::stat(Path(rel).c_str(), &st) == 0;
}

bool CSysTree::IsDirectory(const std::string& rel) const {
  struct stat st {};
  return ::stat(Path(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> CSysTree::List(const std::string& rel) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(Path(rel).c_str());
  if (!dir) return names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir promises no order. Sorting is by bytes, so "card10" comes before "card2".
  std::sort(names.begin(), names.end());
  return names;
}

std::string CSysTree::LinkName(const std::string& rel) const {
  char buf[4096];
  // readlink adds no terminating zero, so the text is built from the returned length.
  ssize_t n = ::readlink(Path(rel).c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<size_t>(n));
  while (!target.empty() && target.back() == '/') target.pop_back();
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string TrimText(const std::string& text) {
  const char* ws = " \t\n\r";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

}  // namespace telemetry
