/*
 * Writes log lines to a file on the calling thread and moves to a new file when the date period or
 * the line limit runs out. A log call checks the level, formats its prefix and hands over to
 * WriteLine, which takes mutex_, then a StreamClaim, and opens or rotates the file if needed. The
 * mutex keeps logging threads apart; the claim and fd_ are atomics because the crash path takes no
 * mutex. Folder, name and buffer size take effect when a file is next opened, while level, line
 * limit and console echo also act on an open one.
 */
#include "r5_log.h"

#include "base/path_util.h"
#include "base/process_util.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace base {
namespace {

constexpr int64_t kSecondsPerDate = 86400;
constexpr uint32_t kDefaultMaxLines = 1000000;
// Upper bound of the free-index search, so a folder full of files cannot stall a write forever.
constexpr int kMaxIndexProbes = 100000;

int64_t SystemWallClock() { return static_cast<int64_t>(time(nullptr)); }

// "%Y-%m-%d %H:%M:%S.mmm" of local time, or "time_error".
void LocalTimeText(char* out, size_t size) {
  // The calendar part changes once a second; each thread keeps its last one.
  thread_local time_t cachedSecs = -1;
  thread_local char cachedText[32];
  thread_local size_t cachedLen = 0;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  if (secs != cachedSecs) {
    tm local{};
    cachedLen = 0;
    if (localtime_r(&secs, &local) != nullptr)
      cachedLen = strftime(cachedText, sizeof(cachedText), "%Y-%m-%d %H:%M:%S", &local);
    // A failed conversion stores -1, so the next call tries again instead of reusing an empty
    // text.
    cachedSecs = cachedLen != 0 ? secs : -1;
  }
  // The 5 extra bytes are ".mmm" and the terminator: a 19-character date and time needs 24.
  if (cachedLen == 0 || size < cachedLen + 5) {
    snprintf(out, size, "time_error");
    return;
  }
  memcpy(out, cachedText, cachedLen);
  int ms = static_cast<int>(tv.tv_usec / 1000);
  char* p = out + cachedLen;
  p[0] = '.';
  p[1] = static_cast<char>('0' + ms / 100);
  p[2] = static_cast<char>('0' + ms / 10 % 10);
  p[3] = static_cast<char>('0' + ms % 10);
  p[4] = '\0';
}

void EpochMsText(char* out, size_t size) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  snprintf(out, size, "%lld", ms);
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

CR5Log::StreamClaim::StreamClaim(CR5Log& log) : log_(log) {
  long self = GetTid();
  long expected = 0;
  // Only a crash handler on another thread can hold the claim while we hold the mutex; it gives
  // it back once its line is written.
  while (!log_.streamOwner_.compare_exchange_weak(expected, self, std::memory_order_acquire)) {
    // A failed exchange puts the current owner's id into expected. Without this reset the next try
    // would match that owner and take the claim away from it.
    expected = 0;
    sched_yield();
  }
}

CR5Log::StreamClaim::~StreamClaim() { log_.streamOwner_.store(0, std::memory_order_release); }

CR5Log::CR5Log(WallClock clock) : clock_(clock ? clock : &SystemWallClock) {
  folder_ = GetDefaultLogPath();
}

// The stream is closed before buffer_ is freed, because closing still flushes out of that memory.
CR5Log::~CR5Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  StreamClaim claim(*this);
  CloseFileLocked();
  buffer_.reset();
}

int64_t CR5Log::Now() const { return clock_(); }

char CR5Log::LevelLetter(int level) {
  switch (level) {
    case LOG_LEVEL_DEBUG: return 'D';
    case LOG_LEVEL_INFO: return 'I';
    case LOG_LEVEL_WARNING: return 'W';
    case LOG_LEVEL_ERROR: return 'E';
    case LOG_LEVEL_FATAL: return 'F';
    default: return 'R';
  }
}

// Rounds down to a step of 20 and stops at 80, so 59 becomes 40 and 200 becomes 80.
uint32_t CR5Log::SnapLevel(uint32_t level) {
  if (level >= 80) return 80;
  if (level >= 60) return 60;
  if (level >= 40) return 40;
  if (level >= 20) return 20;
  return 0;
}

int CR5Log::SetLogPath(const char* folder) {
  if (folder == nullptr || strlen(folder) > kMaxSettingBytes) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  folder_ = folder;
  return 0;
}

int CR5Log::SetLogName(const char* prefix) {
  if (prefix == nullptr || strlen(prefix) > kMaxSettingBytes) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  prefix_ = prefix;
  return 0;
}

// Ignored while a file is open, since the stream may be using the old buffer. A size of 0 makes
// the next file unbuffered.
void CR5Log::SetBufferSize(const uint32_t& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) return;  // a stream's buffer can only be set before its first write
  buffer_.reset();
  bufferSize_.store(0);
  if (bytes != 0) {
    buffer_.reset(new char[bytes]);
    bufferSize_.store(bytes);
  }
}

void CR5Log::SetLevel(const uint32_t& level) { level_.exchange(SnapLevel(level)); }

// Zero restores the default limit; it does not mean unlimited.
void CR5Log::SetMaxLines(const uint32_t& lines) { maxLines_.exchange(lines == 0 ? kDefaultMaxLines : lines); }

void CR5Log::SetConsoleOutput(const bool& on) { console_.exchange(on); }

// Zero turns RemoveOldFiles off.
void CR5Log::SetMaxFileCount(const uint32_t& count) { maxFiles_.exchange(count); }

int CR5Log::LogWithTag(const int* level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = LogWithTagV(level, tag, format, args);
  va_end(args);
  return r;
}

int CR5Log::LogWithTagV(const int* level, const char* tag, const char* format, va_list args) {
  if (level == nullptr) return -1;
  // The threshold is cast to int to keep the comparison signed: level -1 is dropped at threshold 0
  // instead of turning into a huge unsigned number. A dropped line counts as success, even with a
  // null format.
  if (*level < static_cast<int>(level_.load(std::memory_order_relaxed))) return 0;
  if (format == nullptr) return -1;
  char timeText[32];
  EpochMsText(timeText, sizeof(timeText));
  char head[64];
  snprintf(head, sizeof(head), "[%12s][%c]", timeText, LevelLetter(*level));
  if (tag == nullptr) return WriteLine(head, format, args);
  std::string prefix = std::string(head) + "[" + tag + "]";  // a tag of any length stays whole
  return WriteLine(prefix.c_str(), format, args);
}

int CR5Log::Log(const int* level, const long* threadId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = LogV(level, threadId, format, args);
  va_end(args);
  return r;
}

int CR5Log::LogV(const int* level, const long* threadId, const char* format, va_list args) {
  if (level == nullptr) return -1;
  // A line below the threshold costs this one comparison.
  if (*level < static_cast<int>(level_.load(std::memory_order_relaxed))) return 0;
  if (format == nullptr) return -1;
  char timeText[48];
  LocalTimeText(timeText, sizeof(timeText));
  char prefix[96];
  snprintf(prefix, sizeof(prefix), "[%12s][%c][%ld]", timeText, LevelLetter(*level),
           threadId != nullptr ? *threadId : 0L);
  return WriteLine(prefix, format, args);
}

// Takes the mutex first and the claim second, as the other users of the stream do. Gives -1 when
// no file can be opened, and the line then does not reach the console either.
int CR5Log::WriteLine(const char* prefix, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(mutex_);
  StreamClaim claim(*this);
  if (EnsureFileLocked() != 0) return -1;
  bool echo = console_.load(std::memory_order_relaxed);
  va_list copy;
  // The first vfprintf uses up args, so the console echo needs its own copy, taken beforehand.
  if (echo) va_copy(copy, args);
  fputs(prefix, file_);
  vfprintf(file_, format, args);
  fputc('\n', file_);
  if (echo) {
    fputs(prefix, stdout);
    vfprintf(stdout, format, copy);
    fputc('\n', stdout);
    va_end(copy);
  }
  // Counts calls, not line breaks: a message with line breaks inside still adds one.
  lineCount_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// The check runs before the write, so with a limit of 3 the fourth line opens the next file. The
// folder is created here when no file is open.
int CR5Log::EnsureFileLocked() {
  if (file_ != nullptr) {
    if (Now() < dateDeadline_ && lineCount_.load(std::memory_order_relaxed) < maxLines_.load()) return 0;
    return OpenNextLocked();
  }
  if (CPathUtil::EnsureDirectory(folder_.c_str()) != 0) return -1;
  return OpenNextLocked();
}

void CR5Log::CloseFileLocked() {
  if (file_ == nullptr) return;
  // Withdrawn before the close, so a crash line goes to standard error rather than to a closed or
  // reused descriptor.
  fd_.store(-1);
  fflush(file_);
  fclose(file_);
  file_ = nullptr;
}

// Folder "/logs", prefix "app", process 42 and index 0 give "/logs/app_42_2024-05-01_0.log".
bool CR5Log::BuildPathLocked(int index, std::string& out) const {
  char suffix[128];
  snprintf(suffix, sizeof(suffix), "_%d_%s_%d.log", static_cast<int>(getpid()), dateText_.c_str(), index);
  std::string head = folder_ + "/";
  if (head.size() + strlen(suffix) > kMaxPathBytes) return false;
  // A name that does not fit loses the end of its prefix, never its index: the index must stay in
  // the name, or the free-index search would find the same taken name forever.
  size_t room = kMaxPathBytes - head.size() - strlen(suffix);
  // If room is 4 and the prefix is "ab" plus a three-byte character, the first byte cut off is a
  // continuation byte. The loop then drops two more bytes and leaves "ab".
  std::string prefix = prefix_.substr(0, std::min(room, prefix_.size()));
  while (!prefix.empty() && prefix.size() < prefix_.size() &&
         (static_cast<unsigned char>(prefix_[prefix.size()]) & 0xC0) == 0x80)
    prefix.pop_back();  // keep whole UTF-8 characters
  out = head + prefix + suffix;
  return true;
}

// The old file is closed first, so any failure below leaves file_ null and the next line tries to
// open one again.
int CR5Log::OpenNextLocked() {
  CloseFileLocked();
  int64_t now = Now();
  if (now < 0) return -1;
  // The deadline starts at 0, so the first open takes a date. It lies 24 hours ahead, not at
  // midnight: a date taken at 18:00 stays in the file names until 18:00 the next day.
  if (now >= dateDeadline_) {
    time_t t = static_cast<time_t>(now);
    tm local{};
    char date[32];
    if (localtime_r(&t, &local) == nullptr || strftime(date, sizeof(date), "%Y-%m-%d", &local) == 0)
      snprintf(date, sizeof(date), "time_error");
    dateText_ = date;
    dateDeadline_ = now + kSecondsPerDate;
    fileIndex_.store(0);
  }
  // Within one date the search resumes at the last index. That file normally still exists, so the
  // first probe moves past it.
  int index = fileIndex_.load();
  std::string path;
  CPathFileInfo info;
  for (int probes = 0;; ++probes, ++index) {
    if (probes >= kMaxIndexProbes || !BuildPathLocked(index, path)) return -1;
    if (CPathUtil::GetFileInfo(path.c_str(), info) != 0) break;
  }
  fileIndex_.store(index);
  // Mode "w" empties an existing file, which is why the loop above looks for a name that is not
  // taken.
  FILE* f = CPathUtil::OpenFile(path.c_str(), "w", 0x20);
  if (f == nullptr) return -1;
  // setvbuf has to come before any other operation on the stream, and buffer_ must then outlive
  // it.
  if (buffer_ && bufferSize_.load() > 0)
    setvbuf(f, buffer_.get(), _IOFBF, bufferSize_.load());
  else
    setvbuf(f, nullptr, _IONBF, 0);
  file_ = f;
  fd_.store(fileno(f));
  filePath_ = path;
  lineCount_.store(0);
  return 0;
}

int CR5Log::OpenNewFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  StreamClaim claim(*this);
  return OpenNextLocked();
}

void CR5Log::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  StreamClaim claim(*this);
  if (file_ != nullptr) fflush(file_);
}

// A later log call opens a new file, unbuffered unless SetBufferSize is called again first.
void CR5Log::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  StreamClaim claim(*this);
  CloseFileLocked();
  buffer_.reset();
  bufferSize_.store(0);
}

void CR5Log::RemoveOldFiles() {
  uint32_t keep = maxFiles_.load();
  if (keep == 0) return;
  std::string folder, prefix;
  {
    // Only the copying is done under the mutex, so scanning and deleting do not hold up threads
    // that log.
    std::lock_guard<std::mutex> lock(mutex_);
    folder = folder_;
    prefix = prefix_;
  }
  std::vector<CPathEntryInfo> entries;
  if (CPathUtil::ListDirectory(folder.c_str(), entries) != 0) return;
  struct Candidate {
    std::string path;
    int64_t lastWrite;
  };
  std::vector<Candidate> files;
  for (const auto& e : entries) {
    // ListDirectory gives an empty name to entries that are not UTF-8; the length test leaves
    // those alone.
    if (e.isDirectory || e.name.size() < 4 || !EndsWith(e.name, ".log")) continue;
    // The process id comes after the prefix, so files of earlier runs with the same prefix count
    // too.
    if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
    files.push_back({folder + "/" + e.name, e.lastWriteTime});
  }
  if (files.size() < keep) return;
  std::stable_sort(files.begin(), files.end(),
                   [](const Candidate& a, const Candidate& b) { return a.lastWrite > b.lastWrite; });
  // The newest files come first: with 5 files and keep at 3, those at positions 3 and 4 are
  // removed.
  for (size_t i = keep; i < files.size(); ++i) CPathUtil::RemoveFile(files[i].path.c_str());
}

void CR5Log::WriteCrashLine(const char* line, size_t len) {
  long self = static_cast<long>(syscall(SYS_gettid));
  long expected = 0;
  // One strong attempt and no waiting: if the interrupted thread holds the claim itself, it could
  // not give it back while this handler runs.
  bool claimed = streamOwner_.compare_exchange_strong(expected, self, std::memory_order_acquire);
  // With the claim no thread is inside the stream (the faulting thread was not writing either), so
  // pushing its buffer out cannot deadlock on the stream's own lock.
  if (claimed && file_ != nullptr) fflush(file_);
  int fd = fd_.load();
  if (fd < 0) fd = STDERR_FILENO;
  // write may take part of the line, so the loop goes on with the rest and gives up on an error.
  while (len > 0) {
    ssize_t n = write(fd, line, len);
    if (n <= 0) break;
    line += n;
    len -= static_cast<size_t>(n);
  }
  // Storing 0 without having the claim would release another thread's.
  if (claimed) streamOwner_.store(0, std::memory_order_release);
}

void CR5Log::GetLogFilePath(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = filePath_;
}

void CR5Log::GetLogPath(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = folder_;
}

} // namespace base
