#pragma once

#include <uv.h>

namespace websocket_client {

// A descriptor of our own that stands for nothing (/dev/null, close-on-exec); -1 on failure.
int OpenStandInDescriptor();

// Keeps the library's event pipe from closing somebody else's descriptor.
//
// On a libuv loop, this libwebsockets closes the descriptor of its event pipe twice when the
// context is destroyed: once inside the destroy call, and once more from the close callback of
// the pipe's socket poll, a loop turn later. In between, any thread of the process may be given
// the same number (a socket, a file), and the second close would close that. So:
// - a few spare descriptors are opened before the context, below the pipe's number, and closed
//   just before its destroy: the kernel hands out the lowest free number, so other threads are
//   given these numbers, not the pipe's, while the destroy runs;
// - right after the destroy call the guard takes the pipe's number back with a placeholder of
//   its own, which the second close then closes;
// - should another thread have been given the number all the same, its file is kept open across
//   the second close and put back under its number.
//
// Service thread only; one guard per frame.
class CEventPipeGuard {
 public:
  CEventPipeGuard();
  ~CEventPipeGuard();
  CEventPipeGuard(const CEventPipeGuard&) = delete;
  CEventPipeGuard& operator=(const CEventPipeGuard&) = delete;

  // Right before the context is created: open the spare descriptors.
  void Reserve();
  // Right after the context was created on the loop (null when that failed): note the pipe,
  // the loop's one socket poll.
  void Note(uv_loop_t* loop);
  // Right before and right after the context's destroy call.
  void BeforeDestroy();
  void AfterDestroy();
  // The pipe's descriptor number (-1 when none was noted).
  int Fd() const { return fd_; }

 private:
  static constexpr int kSpares = 4;

  static void OnPipeClosed(uv_handle_t* handle);
  void Clear();
  void CloseSpares();

  uv_poll_t* poll_ = nullptr;
  int fd_ = -1;
  uv_close_cb libraryCb_ = nullptr;
  int placeholder_ = -1;  // our descriptor under the pipe's number, for the library to close
  int kept_ = -1;         // another thread's file under the pipe's number, kept across the close
  int keptFlags_ = 0;
  int spares_[kSpares] = {-1, -1, -1, -1};
};

}  // namespace websocket_client
