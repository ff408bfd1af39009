#pragma once
// Crash-dump writer. When a thread of the process receives SIGSEGV, SIGBUS, SIGFPE, SIGILL or
// SIGABRT, the handler logs "core dump:0x%X" at level 80 with the matching exception code
// (0xC0000005 access violation, 0xC0000006 in-page error for SIGBUS, 0xC0000094/0xC0000095/
// 0xC000008E/0xC0000092 for the kinds of SIGFPE, 0xC000001D illegal instruction, 0x40000015 for
// SIGABRT), writes a dump file "DumpFile-<pid>-YYYYMMDD-HHMMSS.dmp" (local time; a second dump in
// the same second gets "-1", "-2", ... before ".dmp") into the folder given here, hands its path to
// the callback, and then lets the signal go on to the handler that was installed before. Nothing
// is written while a debugger is attached.
//
// Dump file: text, in this order: a header line, the signal, its code and fault address, the
// exception code, process and thread id, the registers, the backtrace and /proc/self/maps.

#include <base/base_export.h>

#include <functional>

namespace base {

class BASE_EXPORT IMiniJump {
public:
  // Sets the dump folder (UTF-8, not null) and, when |callback| is non-empty, the callback; the first
  // call of the process installs the handler. Call during start-up, before the SDK's threads run.
  // The callback runs on a thread of base's own (not inside the signal handler) while the faulting
  // thread waits for it for up to 5 seconds; it receives the dump's full path.
  static void GenerateMiniDump(const char* folder, std::function<void(const char*)> callback);

  // Gives the calling thread an alternate signal stack, so that a stack overflow on it still
  // reaches the handler and writes a dump; the stack is released when the thread ends. The SDK's
  // own threads call it when they start, the thread that installs the handler gets one then, and a
  // host calls it at the start of each of its threads. 0, or -1 when no stack could be made; a
  // thread that already has an alternate stack keeps it (0).
  static int PrepareThread();
};

} // namespace base
