#pragma once
// The process-wide logger of the SDK. Every library fetches it with GetLogInstance() and writes
// through Log()/LogV() with a level, the thread id from base::GetTid() and a format that starts
// with the library's bracketed tag. Any thread may log; lines never interleave.

#include <base/base_export.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

namespace base {

// Levels passed to the write operations. Any other value is written with the letter "R".
enum emLogLevel : int {
  LOG_LEVEL_DEBUG = 0,    // "D"
  LOG_LEVEL_INFO = 20,    // "I"
  LOG_LEVEL_WARNING = 40, // "W"
  LOG_LEVEL_ERROR = 60,   // "E"
  LOG_LEVEL_FATAL = 80,   // "F"
};

class BASE_EXPORT IBaseLogInterface {
public:
  // Makes no logger: always returns an empty pointer.
  static std::shared_ptr<IBaseLogInterface> Create();
  // Folder of the running executable with a trailing "/", or "./" when it cannot be read.
  static std::string GetDefaultLogPath();
  // The process logger. The first call of the process adopts a non-empty candidate, otherwise
  // makes the built-in logger; later calls ignore the candidate. Never returns an empty pointer.
  static std::shared_ptr<IBaseLogInterface> GetLogInstance(std::shared_ptr<IBaseLogInterface> candidate);

  // Folder of the log files (at most 260 bytes); 0, or -1 for null/too long. Applies to the next file.
  virtual int SetLogPath(const char* folder) = 0;
  // Prefix of the log file names (at most 260 bytes); same rules as SetLogPath.
  virtual int SetLogName(const char* prefix) = 0;
  // stdio buffer of the next file in bytes (0: unbuffered); ignored while a file is open.
  virtual void SetBufferSize(const uint32_t& bytes) = 0;
  // Threshold, snapped down to 0, 20, 40, 60 or 80.
  virtual void SetLevel(const uint32_t& level) = 0;
  // Lines per file before the next file is opened; 0 means 1,000,000.
  virtual void SetMaxLines(const uint32_t& lines) = 0;
  // Echo of every written line to standard output.
  virtual void SetConsoleOutput(const bool& on) = 0;
  // Number of files RemoveOldFiles() keeps; 0 turns the clean-up off.
  virtual void SetMaxFileCount(const uint32_t& count) = 0;

  // Tagged write: "[epoch ms][letter][tag]message". 0 when written or below the threshold,
  // -1 for a null format or when no file could be opened.
  virtual int LogWithTag(const int* level, const char* tag, const char* format, ...)
      __attribute__((format(printf, 4, 5))) = 0;
  virtual int LogWithTagV(const int* level, const char* tag, const char* format, va_list args) = 0;
  // Ordinary write: "[local time.ms][letter][thread id]message". Results as LogWithTag.
  virtual int Log(const int* level, const long* threadId, const char* format, ...)
      __attribute__((format(printf, 4, 5))) = 0;
  virtual int LogV(const int* level, const long* threadId, const char* format, va_list args) = 0;

  // Closes the current file and opens the next one now; 0 or -1.
  virtual int OpenNewFile() = 0;
  // Pushes buffered lines to the file.
  virtual void Flush() = 0;
  // Flushes and closes the file and frees the buffer; the next line opens a new file.
  virtual void Close() = 0;
  // Deletes the oldest log files of this folder and prefix beyond the keep count.
  virtual void RemoveOldFiles() = 0;
  // Path of the file being written (empty before the first file).
  virtual void GetLogFilePath(std::string& out) = 0;
  // Folder of the log files.
  virtual void GetLogPath(std::string& out) = 0;

  virtual ~IBaseLogInterface() = default;
};

} // namespace base
