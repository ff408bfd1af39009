// Paths a user may choose in a file dialog that name no regular file: a FIFO without a writer (a
// plain open() of it waits for one for good), a link to such a FIFO, a folder and a character
// device. Every reader of a chosen file is fed each and must refuse it at once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hostile {

struct SpecialFile {
  const char* name;
  std::string path;
};

// Made in the existing folder dir, each name ending in ext (".txt", ".xlsx", ...).
inline std::vector<SpecialFile> SpecialFiles(const std::string& dir, const std::string& ext) {
  const std::string fifo = dir + "/fifo" + ext, link = dir + "/link-to-fifo" + ext, folder = dir + "/folder" + ext,
                    device = dir + "/device" + ext;
  mkfifo(fifo.c_str(), 0600);
  symlink(fifo.c_str(), link.c_str());
  mkdir(folder.c_str(), 0700);
  symlink("/dev/null", device.c_str());
  return {{"a FIFO without a writer", fifo},
          {"a link to that FIFO", link},
          {"a folder", folder},
          {"a character device", device}};
}

// Runs call on another thread and gives back whether it returned within waitMs. When it did not
// (stuck in the open or the read of a FIFO), the FIFOs among files are opened for writing and closed
// again until it returns, so that the test ends and reports the fault instead of hanging.
template <class F>
bool AnswersAtOnce(F call, const std::vector<SpecialFile>& files, int waitMs = 5000) {
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::milliseconds(waitMs)) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const auto& f : files) {
      struct stat st {};
      if (stat(f.path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
      const int fd = open(f.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO while no reader waits
      if (fd >= 0) close(fd);
    }
  }
  done.get();
  return false;
}

}  // namespace hostile
