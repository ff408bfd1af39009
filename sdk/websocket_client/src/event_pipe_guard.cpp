#include "event_pipe_guard.h"

#include <fcntl.h>
#include <libwebsockets.h>
#include <unistd.h>

#include <cerrno>

#include "ws_log.h"

namespace websocket_client {

namespace {

// The double close belongs to this major and minor version of the library.
constexpr bool kLibraryClosesPipeTwice =
    LWS_LIBRARY_VERSION_MAJOR == 4 && LWS_LIBRARY_VERSION_MINOR == 1;

// The guard whose pipe is closing on this thread (each frame has a thread of its own).
thread_local CEventPipeGuard* t_closingGuard = nullptr;

bool NumberFree(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Puts a descriptor of ours under the number fd when it is free; fd, or -1 when it is not.
int TakeNumber(int fd) {
  int devNull = OpenStandInDescriptor();
  if (devNull < 0) return -1;
  if (devNull == fd) return fd;
  int taken = fcntl(devNull, F_DUPFD_CLOEXEC, fd);
  close(devNull);
  if (taken == fd) return fd;
  if (taken >= 0) close(taken);
  return -1;
}

}  // namespace

int OpenStandInDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

CEventPipeGuard::CEventPipeGuard() = default;

CEventPipeGuard::~CEventPipeGuard() {
  if (t_closingGuard == this) t_closingGuard = nullptr;
  CloseSpares();
}

void CEventPipeGuard::CloseSpares() {
  for (int& fd : spares_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void CEventPipeGuard::Reserve() {
  CloseSpares();
  if (!kLibraryClosesPipeTwice) return;
  for (int& fd : spares_) fd = OpenStandInDescriptor();
}

void CEventPipeGuard::BeforeDestroy() { CloseSpares(); }

void CEventPipeGuard::Clear() {
  poll_ = nullptr;
  fd_ = -1;
  libraryCb_ = nullptr;
  placeholder_ = -1;
  kept_ = -1;
  keptFlags_ = 0;
}

void CEventPipeGuard::Note(uv_loop_t* loop) {
  Clear();
  if (!kLibraryClosesPipeTwice || !loop) {
    CloseSpares();
    return;
  }
  struct Found {
    uv_poll_t* poll = nullptr;
    int count = 0;
  } found;
  uv_walk(
      loop,
      [](uv_handle_t* h, void* arg) {
        if (h->type != UV_POLL || uv_is_closing(h)) return;
        auto* f = static_cast<Found*>(arg);
        ++f->count;
        f->poll = reinterpret_cast<uv_poll_t*>(h);
      },
      &found);
  uv_os_fd_t fd = -1;
  if (found.count != 1 ||
      uv_fileno(reinterpret_cast<uv_handle_t*>(found.poll), &fd) != 0 || fd < 0) {
    WS_LOG(kLogWarn, "event pipe of the library not found (%d socket polls)", found.count);
    CloseSpares();
    return;
  }
  poll_ = found.poll;
  fd_ = fd;
  // Only numbers below the pipe's are of use.
  for (int& spare : spares_) {
    if (spare > fd_) {
      close(spare);
      spare = -1;
    }
  }
}

void CEventPipeGuard::AfterDestroy() {
  if (!poll_) return;
  auto* handle = reinterpret_cast<uv_handle_t*>(poll_);
  // The handle is not freed before its close callback has run, so it can still be looked at.
  if (!uv_is_closing(handle) || !handle->close_cb) {
    Clear();
    return;
  }
  // Taken back at once: from here on, nobody else can be given the number.
  if (NumberFree(fd_)) placeholder_ = TakeNumber(fd_);
  libraryCb_ = handle->close_cb;
  handle->close_cb = &CEventPipeGuard::OnPipeClosed;
  t_closingGuard = this;
}

void CEventPipeGuard::OnPipeClosed(uv_handle_t* handle) {
  CEventPipeGuard* guard = t_closingGuard;
  t_closingGuard = nullptr;
  if (!guard || handle != reinterpret_cast<uv_handle_t*>(guard->poll_)) {
    WS_LOG(kLogError, "event pipe closed without its guard");
    return;
  }
  const int fd = guard->fd_;
  const uv_close_cb libraryCb = guard->libraryCb_;
  if (guard->placeholder_ < 0) {
    // The number was given to somebody else before the guard could take it back.
    if (NumberFree(fd)) guard->placeholder_ = TakeNumber(fd);
    if (guard->placeholder_ < 0) {
      guard->keptFlags_ = fcntl(fd, F_GETFD);
      guard->kept_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
  }
  libraryCb(handle);  // closes fd (again); frees the handle
  if (guard->kept_ >= 0) {
    const int flags = guard->keptFlags_ > 0 && (guard->keptFlags_ & FD_CLOEXEC) ? O_CLOEXEC : 0;
    if (dup3(guard->kept_, fd, flags) != fd) {
      WS_LOG(kLogError, "descriptor %d could not be put back after the library closed it", fd);
    } else {
      WS_LOG(kLogWarn, "descriptor %d kept open across the library's second close of it", fd);
    }
    close(guard->kept_);
  }
  guard->Clear();
}

}  // namespace websocket_client
