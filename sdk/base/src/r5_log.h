#pragma once
// The built-in process logger: synchronous writes on the caller's thread under one mutex, files
// rotated by date (24 hours after the date was taken) and by line count.

#include "base/base_log_interface.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace base {

class BASE_EXPORT CR5Log : public IBaseLogInterface, public std::enable_shared_from_this<CR5Log> {
public:
  // Seconds since 1970-01-01 UTC; the date of the file names and the rotation deadline use it.
  using WallClock = int64_t (*)();

  explicit CR5Log(WallClock clock = nullptr);
  ~CR5Log() override;

  int SetLogPath(const char* folder) override;
  int SetLogName(const char* prefix) override;
  void SetBufferSize(const uint32_t& bytes) override;
  void SetLevel(const uint32_t& level) override;
  void SetMaxLines(const uint32_t& lines) override;
  void SetConsoleOutput(const bool& on) override;
  void SetMaxFileCount(const uint32_t& count) override;
  int LogWithTag(const int* level, const char* tag, const char* format, ...) override
      __attribute__((format(printf, 4, 5)));
  int LogWithTagV(const int* level, const char* tag, const char* format, va_list args) override;
  int Log(const int* level, const long* threadId, const char* format, ...) override
      __attribute__((format(printf, 4, 5)));
  int LogV(const int* level, const long* threadId, const char* format, va_list args) override;
  int OpenNewFile() override;
  void Flush() override;
  void Close() override;
  void RemoveOldFiles() override;
  void GetLogFilePath(std::string& out) override;
  void GetLogPath(std::string& out) override;

  // Longest folder or prefix text accepted, and longest file path built.
  static constexpr size_t kMaxSettingBytes = 260;
  static constexpr size_t kMaxPathBytes = 259;

  // Writes one finished line ("...\n") from a signal handler, with async-signal-safe calls only.
  // When no thread is inside the logger, buffered lines are pushed out first so the line lands
  // behind them. Without an open file the line goes to standard error.
  void WriteCrashLine(const char* line, size_t len);

  static char LevelLetter(int level);
  static uint32_t SnapLevel(uint32_t level);

private:
  // Writes one line whose prefix is already formatted; shared by both write forms.
  int WriteLine(const char* prefix, const char* format, va_list args);
  int EnsureFileLocked();   // guarded by mutex_
  int OpenNextLocked();     // guarded by mutex_
  void CloseFileLocked();   // guarded by mutex_
  // Builds the path of |index| into |out|; false when folder and suffix cannot fit.
  bool BuildPathLocked(int index, std::string& out) const;
  int64_t Now() const;

  // Marks the stretch in which a thread (holding mutex_) touches the stream, so a crash handler
  // can tell whether the stream is idle. Only a crash handler competes with the holder.
  class StreamClaim {
  public:
    explicit StreamClaim(CR5Log& log);
    ~StreamClaim();
  private:
    CR5Log& log_;
  };
  friend class StreamClaim;

  WallClock clock_;
  std::atomic<uint32_t> level_{0};
  std::atomic<uint32_t> maxLines_{1000000};
  std::atomic<uint32_t> lineCount_{0};
  std::atomic<int32_t> fileIndex_{0};
  std::atomic<bool> console_{false};
  std::atomic<uint32_t> maxFiles_{0};
  std::atomic<uint32_t> bufferSize_{0};

  std::mutex mutex_;
  std::string folder_;      // guarded by mutex_ (RemoveOldFiles copies it under the mutex)
  std::string prefix_;      // guarded by mutex_
  std::string filePath_;    // guarded by mutex_
  std::string dateText_;    // guarded by mutex_
  int64_t dateDeadline_ = 0;             // guarded by mutex_
  std::unique_ptr<char[]> buffer_;       // guarded by mutex_
  FILE* file_ = nullptr;                 // guarded by mutex_
  std::atomic<int> fd_{-1};              // descriptor of file_, for the crash line
  std::atomic<long> streamOwner_{0};     // thread id inside a StreamClaim, or 0
};

} // namespace base
