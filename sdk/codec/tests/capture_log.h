/*
 * Formats each log call into one text and appends it to a list under a mutex, whatever its level,
 * tag or thread. The variadic calls pass to their va_list twins, which both end in Add(). No file
 * stands behind it, so settings and file calls do nothing or give an empty path. The one logger is
 * shared by the whole process, so a test calls Reset() before the step it checks and then asks
 * Has() or Lines().
 */
#pragma once
// A process logger for the tests that keeps every line in memory, so that a test can check which
// messages a call wrote. Install() must run before anything else fetches the process logger.

#include <base/base_log_interface.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace codec_test {

class CaptureLog : public base::IBaseLogInterface {
public:
  static std::shared_ptr<CaptureLog> Install() {
    // The static is made once, even with several threads, and handed to the process on that first
    // call; later calls return the same logger.
    static std::shared_ptr<CaptureLog> log = [] {
      auto made = std::make_shared<CaptureLog>();
      base::IBaseLogInterface::GetLogInstance(made);
      return made;
    }();
    return log;
  }

  // Lines written since the last Reset().
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so the caller can read it while other threads go on logging.
    return lines_;
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  int SetLogPath(const char*) override { return 0; }
  int SetLogName(const char*) override { return 0; }
  void SetBufferSize(const uint32_t&) override {}
  void SetLevel(const uint32_t&) override {}
  void SetMaxLines(const uint32_t&) override {}
  void SetConsoleOutput(const bool&) override {}
  void SetMaxFileCount(const uint32_t&) override {}
  int LogWithTag(const int* level, const char* tag, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    const int r = LogWithTagV(level, tag, format, args);
    va_end(args);
    return r;
  }
  int LogWithTagV(const int*, const char*, const char* format, va_list args) override { return Add(format, args); }
  int Log(const int* level, const long* threadId, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    const int r = LogV(level, threadId, format, args);
    va_end(args);
    return r;
  }
  int LogV(const int*, const long*, const char* format, va_list args) override { return Add(format, args); }
  int OpenNewFile() override { return 0; }
  void Flush() override {}
  void Close() override {}
  void RemoveOldFiles() override {}
  void GetLogFilePath(std::string& out) override { out.clear(); }
  void GetLogPath(std::string& out) override { out.clear(); }

private:
  int Add(const char* format, va_list args) {
    if (format == nullptr) return -1;
    // A longer line is cut to 2047 characters and its terminating zero. Formatting needs no lock,
    // as the buffer is local.
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
    return 0;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

} // namespace codec_test
