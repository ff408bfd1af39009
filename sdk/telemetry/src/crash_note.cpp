/*
 * Keeps a process-wide note state that is filled ahead of time, so that a crash handler can append
 * one text line to a file without locks or allocation, and reads such files back into records.
 * PrepareCrashNote must have stored a path before WriteCrashNote does anything;
 * UpdateCrashNoteLogPath swaps in a new log path at run time. FormatCrashNote and ParseCrashNote
 * are the two halves of the same line format and have to change together.
 */
#include "crash_note.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace telemetry {

namespace {

constexpr size_t kPathCap = 4096;
constexpr char kNotePrefix[] = "collect_crash_";
constexpr char kNoteSuffix[] = ".rec";

// Static storage only: the writer must not allocate.
struct NoteState {
  // Guards notePath: it is set only after the path is completely copied, and WriteCrashNote gives
  // up while it is false.
  std::atomic<bool> prepared{false};
  char notePath[kPathCap] = {0};
  std::atomic<int32_t> startRecodeId{0};
  // Both buffers start empty, so a crash before the first log path update is written with the
  // field "0:".
  char logPath[2][kPathCap] = {{0}, {0}};
  std::atomic<int> logIndex{0};  // the buffer readers use; the loop thread fills the other one
};
NoteState g_note;
std::mutex g_prepareMutex;  // ordinary threads only; never taken by the writer

// Appends text; false when it does not fit.
bool Put(char* out, size_t cap, size_t& pos, const char* text, size_t len) {
  // On failure pos stays where it was and nothing is copied, so the && chains in the callers
  // simply stop at the first piece that does not fit.
  if (pos + len > cap) return false;
  memcpy(out + pos, text, len);
  pos += len;
  return true;
}

bool PutNumber(char* out, size_t cap, size_t& pos, int64_t value) {
  char digits[24];
  size_t n = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 has no int64_t
  // counterpart.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    // Digits come out lowest first, 305 as 5, 0, 3, and the loop further down emits them
    // backwards. Twenty digits are the longest case, so 24 places are enough.
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative && !Put(out, cap, pos, "-", 1)) return false;
  while (n > 0) {
    if (!Put(out, cap, pos, &digits[--n], 1)) return false;
  }
  return true;
}

// The byte count in front lets a path contain spaces or colons without escaping: "/d/a.dmp"
// becomes "8:/d/a.dmp".
bool PutField(char* out, size_t cap, size_t& pos, const char* text) {
  size_t len = strlen(text);
  return PutNumber(out, cap, pos, static_cast<int64_t>(len)) && Put(out, cap, pos, ":", 1) &&
         Put(out, cap, pos, text, len);
}

// Reads a decimal number at pos; false when there is none.
bool ReadNumber(const std::string& line, size_t& pos, int64_t& value) {
  size_t start = pos;
  bool negative = pos < line.size() && line[pos] == '-';
  if (negative) ++pos;
  uint64_t v = 0;
  size_t digits = 0;
  // Stopping at 19 digits keeps v below 10^19, which fits in 64 unsigned bits. A twentieth digit
  // stays unread and makes the caller's check for the next separator fail.
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < 19) {
    v = v * 10 + static_cast<uint64_t>(line[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0) {
    pos = start;
    return false;
  }
  // Nineteen digits reach past the int64 range: only -2^63 itself is representable there, and
  // nothing is negated that has no positive counterpart.
  constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (v > kMaxMagnitude + 1) {
      pos = start;
      return false;
    }
    value = v == kMaxMagnitude + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  } else {
    if (v > kMaxMagnitude) {
      pos = start;
      return false;
    }
    value = static_cast<int64_t>(v);
  }
  return true;
}

bool ReadField(const std::string& line, size_t& pos, std::string& out) {
  int64_t len = 0;
  if (!ReadNumber(line, pos, len) || len < 0 || pos >= line.size() || line[pos] != ':') return false;
  ++pos;
  // Compares with the bytes that remain instead of adding len to pos, so a huge length in a
  // damaged line cannot overflow the sum.
  if (static_cast<uint64_t>(len) > line.size() - pos) return false;
  out.assign(line, pos, static_cast<size_t>(len));
  pos += static_cast<size_t>(len);
  return true;
}

bool Expect(const std::string& line, size_t& pos, char c) {
  if (pos >= line.size() || line[pos] != c) return false;
  ++pos;
  return true;
}

// Parses one record from pos; on success pos is after its "\n".
bool ParseOne(const std::string& text, size_t& pos, CrashNoteRecord& rec) {
  // The caller guarantees pos < text.size(); compare throws when pos lies beyond the end. On a
  // false return pos may already have moved and rec may be half filled, so neither is to be used.
  if (text.compare(pos, 3, "CR ") != 0) return false;
  pos += 3;
  int64_t id = 0, time = 0;
  if (!ReadNumber(text, pos, id) || !Expect(text, pos, ' ')) return false;
  if (!ReadNumber(text, pos, time) || !Expect(text, pos, ' ')) return false;
  if (!ReadField(text, pos, rec.dumpPath) || !Expect(text, pos, ' ')) return false;
  if (!ReadField(text, pos, rec.logPath) || !Expect(text, pos, '\n')) return false;
  // ReadNumber accepts 64-bit values, so an id outside int32_t has to be refused here before the
  // cast would change it.
  if (id < INT32_MIN || id > INT32_MAX) return false;
  rec.startRecodeId = static_cast<int32_t>(id);
  rec.createTime = time;
  return true;
}

}  // namespace

size_t FormatCrashNote(char* out, size_t cap, int32_t startRecodeId, int64_t createTimeMs, const char* dumpPath,
                       const char* logPath) {
  if (!out || !dumpPath || !logPath) return 0;
  size_t pos = 0;
  bool ok = Put(out, cap, pos, "CR ", 3) && PutNumber(out, cap, pos, startRecodeId) && Put(out, cap, pos, " ", 1) &&
            PutNumber(out, cap, pos, createTimeMs) && Put(out, cap, pos, " ", 1) && PutField(out, cap, pos, dumpPath) &&
            Put(out, cap, pos, " ", 1) && PutField(out, cap, pos, logPath) && Put(out, cap, pos, "\n", 1);
  return ok ? pos : 0;
}

std::vector<CrashNoteRecord> ParseCrashNote(const std::string& text) {
  std::vector<CrashNoteRecord> out;
  size_t pos = 0;
  while (pos < text.size()) {
    CrashNoteRecord rec;
    // Kept because a failed ParseOne leaves pos somewhere inside the line; the search for the line
    // end must begin at the record's start.
    size_t start = pos;
    if (ParseOne(text, pos, rec)) {
      out.push_back(std::move(rec));
      continue;
    }
    // Skip to the line after the damaged one. A damaged record can only be the last one of a
    // writer, but a later run's line may follow it.
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string CrashNotePath(const std::string& folder, long pid) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kNotePrefix + std::to_string(pid) + kNoteSuffix;
}

bool IsCrashNoteName(const std::string& name) {
  const size_t pre = sizeof(kNotePrefix) - 1, suf = sizeof(kNoteSuffix) - 1;
  // Using <= demands at least one character between prefix and suffix, so "collect_crash_.rec" is
  // refused while "collect_crash_7.rec" passes.
  if (name.size() <= pre + suf || name.compare(0, pre, kNotePrefix) != 0 ||
      name.compare(name.size() - suf, suf, kNoteSuffix) != 0) {
    return false;
  }
  for (size_t i = pre; i < name.size() - suf; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void PrepareCrashNote(const std::string& notePath, int32_t startRecodeId) {
  std::lock_guard<std::mutex> lock(g_prepareMutex);
  // A path that does not fit with its terminator is ignored, and a note prepared earlier stays in
  // force.
  if (notePath.size() >= kPathCap) return;
  g_note.prepared.store(false);
  memcpy(g_note.notePath, notePath.c_str(), notePath.size() + 1);
  g_note.startRecodeId.store(startRecodeId);
  g_note.prepared.store(true);
}

void UpdateCrashNoteLogPath(const std::string& logPath) {
  std::lock_guard<std::mutex> lock(g_prepareMutex);
  int current = g_note.logIndex.load();
  if (logPath.size() >= kPathCap || strcmp(g_note.logPath[current], logPath.c_str()) == 0) return;
  // The new path goes into the buffer not in use, and the index moves only after the copy. A crash
  // during the copy therefore still reports the previous path in full.
  int next = 1 - current;
  memcpy(g_note.logPath[next], logPath.c_str(), logPath.size() + 1);
  g_note.logIndex.store(next);
}

bool CrashNotePrepared() { return g_note.prepared.load(); }

bool WriteCrashNote(const char* dumpPath) {
  if (!dumpPath || !g_note.prepared.load()) return false;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t nowMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // Sized for two paths of up to 4095 bytes plus the numbers and separators; being static, it
  // takes no room on the crashing thread's stack. A longer dumpPath makes FormatCrashNote return 0
  // and nothing is written.
  static char line[2 * kPathCap + 128];  // one crash callback at a time (base serialises them)
  size_t len = FormatCrashNote(line, sizeof line, g_note.startRecodeId.load(), nowMs, dumpPath,
                               g_note.logPath[g_note.logIndex.load()]);
  if (len == 0) return false;
  // O_APPEND puts each line after those already in the file, so several callbacks of one process
  // add up instead of overwriting each other.
  int fd = open(g_note.notePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < len) {
    // A write may take only part of the line, so the loop continues from done. If a later write
    // fails, the part already written stays in the file and the result is false.
    ssize_t n = write(fd, line + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == len;
}

}  // namespace telemetry
