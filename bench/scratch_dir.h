// A benchmark's scratch folder: made under the temporary folder, removed when the program ends
// (by the process that made it, never by a forked child).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace bench_util {

namespace detail {
struct Scratch {
  std::mutex lock;
  std::vector<std::string> dirs;
  pid_t owner = getpid();
};
inline Scratch& Folders() {
  static Scratch* s = new Scratch;  // outlives every static that may still use a folder
  return *s;
}
inline void RemoveAll() {
  Scratch& s = Folders();
  if (getpid() != s.owner) return;
  std::lock_guard<std::mutex> g(s.lock);
  for (const std::string& d : s.dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  s.dirs.clear();
}
}  // namespace detail

// A fresh folder "<tmp>/<prefix>XXXXXX"; empty when it cannot be made.
inline std::string ScratchDir(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  detail::Scratch& s = detail::Folders();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.dirs.empty()) std::atexit(detail::RemoveAll);
  s.dirs.push_back(tmpl);
  return tmpl;
}

}  // namespace bench_util
