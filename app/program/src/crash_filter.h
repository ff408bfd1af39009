#pragma once
// The process's crash filter: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on any
// thread writes "<UTC YYYYMMDDhhmmss>.dmp" in the current folder (the signal, the thread and a
// backtrace), then takes its default course.

namespace crash_filter {

// Installs the filter. The calling thread and every thread started after it, by the program or by
// a library, runs the filter on a stack of its own, so that a thread that overflowed its stack
// still leaves its file.
void Install();

}  // namespace crash_filter
