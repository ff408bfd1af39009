// Crash notes: what the crash callback leaves for the next start.
//
// The crash callback runs while a thread of the process has faulted, so it may not take locks,
// allocate or call into the store. Instead it appends one line to a note file prepared at
// start-up ("collect_crash_<pid>.rec" beside the store), using only open/write/close. The next
// start reads every note file of the folder, turns each line into a crash record of the store
// and deletes the file.
//
// Line layout (text, one crash per line; lengths are decimal byte counts):
//
//   CR <startRecodeId> <createTimeMs> <dumpLen>:<dump path> <logLen>:<log path>\n
//
// A line cut short by the crash (no "\n", lengths that do not fit) is skipped by the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telemetry {

struct CrashNoteRecord {
  int32_t startRecodeId = 0;
  int64_t createTime = 0;  // ms since 1970 UTC
  std::string dumpPath;
  std::string logPath;
};

// Writes one line into out (capacity cap) without allocating: the line's length, or 0 when it
// does not fit or a text is null. Async-signal-safe.
size_t FormatCrashNote(char* out, size_t cap, int32_t startRecodeId, int64_t createTimeMs, const char* dumpPath,
                       const char* logPath);
// Reads every complete line of a note; malformed lines are skipped.
std::vector<CrashNoteRecord> ParseCrashNote(const std::string& text);

// Name of this process's note file in folder ("" means the current folder).
std::string CrashNotePath(const std::string& folder, long pid);
// True for names of note files ("collect_crash_<digits>.rec").
bool IsCrashNoteName(const std::string& name);

// Process-wide note state. Prepare and UpdateLogPath run on ordinary threads (Prepare once at
// start-up, UpdateLogPath on the collector's loop thread); Write may run at any time.
void PrepareCrashNote(const std::string& notePath, int32_t startRecodeId);
void UpdateCrashNoteLogPath(const std::string& logPath);
bool CrashNotePrepared();
// Appends one line for dumpPath; false when nothing was prepared or the write failed.
// Async-signal-safe.
bool WriteCrashNote(const char* dumpPath);

}  // namespace telemetry
