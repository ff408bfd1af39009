#pragma once
// Small process helpers used by every SDK library. All may be called from any thread.

#include <base/base_export.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace base {

// Id of the calling thread (the kernel's thread id); cached per thread after the first call.
BASE_EXPORT long GetTid();
// Number of logical processors online.
BASE_EXPORT int GetCpuCount();
// Milliseconds since the system started; monotonic.
BASE_EXPORT int64_t GetClockTimeMs();
// Number of threads of this process; 0 when it cannot be counted.
BASE_EXPORT uint32_t GetThreadCount();
// Names the calling thread (UTF-8; a leading byte-order mark is dropped; the system keeps at most
// 15 bytes). false for a null or empty name or when the system refuses it.
BASE_EXPORT bool SetThreadName(const char* name);
// A new unique identifier: a random UUID "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case, or,
// when the system's random source fails, "<ms since start>-<pid>-<counter>-<32 hex random digits>".
BASE_EXPORT std::string MakeUniqueSeq();
// The CA file (PEM) that every TLS client of the process trusts beside the system's CAs; empty when
// none. http_client::SetTlsCaFile sets it; the WebSocket clients of the SDK read it.
BASE_EXPORT void SetProcessCaFile(const std::string& path);
BASE_EXPORT std::string GetProcessCaFile();
// Held by an SDK library while it starts a subsystem of a process-wide media library (SDL's video,
// audio and timer parts), so that two libraries starting on different threads never do it at once.
BASE_EXPORT std::mutex& MediaLibraryStartLock();

namespace detail {
// Fills |len| bytes with random data; 0 on success.
using RandomFill = int (*)(uint8_t* out, size_t len);
// The fallback form of MakeUniqueSeq with the given random source (the last part becomes
// "random-unavailable" when it fails). Each call takes the next value of the process-wide counter.
BASE_EXPORT std::string MakeFallbackSeq(RandomFill fill);
// Random UUID text from 16 random bytes (version and variant bits are set here).
BASE_EXPORT std::string FormatUuidV4(const uint8_t bytes[16]);
} // namespace detail

} // namespace base
