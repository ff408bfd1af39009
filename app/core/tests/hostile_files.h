// Paths a user may choose in a file dialog that name no regular file: a FIFO with nobody at its
// other end (a plain open() of it, to read or to write, waits for one for good), a link to such a
// FIFO, a folder and a character device. Every reader and every writer of a chosen file is fed each and must refuse it at once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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
  return {{"a FIFO with nobody at its other end", fifo},
          {"a link to that FIFO", link},
          {"a folder", folder},
          {"a character device", device}};
}

// Once waitMs have passed, and until it is destroyed, opens the FIFOs among files at both ends, so
// that a call stuck in the open, read or write of one returns instead of hanging the test: a write
// end is opened and closed again (a reader waiting on it sees its end), a read end is held open and
// drained (a writer waiting on it goes on, never into a closed pipe). fired() tells whether it had
// to. For a call that must run on the test's own thread (a window's callback).
class Unblocker {
 public:
  explicit Unblocker(std::vector<SpecialFile> files, int waitMs = 5000)
      : files_(std::move(files)), thread_([this, waitMs] { Run(waitMs); }) {}
  ~Unblocker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Unblocker(const Unblocker&) = delete;
  Unblocker& operator=(const Unblocker&) = delete;
  bool fired() const { return fired_.load(); }

 private:
  void Run(int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_; })) return;
    fired_ = true;
    std::vector<int> readEnds;
    do {
      for (const auto& f : files_) {
        struct stat st {};
        if (stat(f.path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
        const int w = open(f.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO while no reader waits
        if (w >= 0) close(w);
        const int r = open(f.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (r >= 0) readEnds.push_back(r);
      }
      char buf[65536];
      for (int r : readEnds)
        while (read(r, buf, sizeof buf) > 0) {
        }
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; }));
    for (int r : readEnds) close(r);
  }

  const std::vector<SpecialFile> files_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// Runs call on another thread and gives back whether it returned within waitMs. When it did not
// (stuck in the open, read or write of a FIFO), the FIFOs among files are opened as Unblocker
// opens them until it returns, so that the test ends and reports the fault instead of hanging.
template <class F>
bool AnswersAtOnce(F call, const std::vector<SpecialFile>& files, int waitMs = 5000) {
  Unblocker unblocker(files, waitMs);
  std::async(std::launch::async, std::move(call)).get();
  return !unblocker.fired();
}

}  // namespace hostile
