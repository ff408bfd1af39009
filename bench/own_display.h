// An X display for a benchmark that needs real windows: the caller's DISPLAY when set, else an
// Xvfb of the program's own, stopped when the program ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench_x {

inline pid_t& XvfbPid() {
  static pid_t pid = 0;
  return pid;
}

inline void StopXvfb() {
  if (XvfbPid() > 0) {
    kill(XvfbPid(), SIGTERM);
    waitpid(XvfbPid(), nullptr, 0);
    XvfbPid() = 0;
  }
}

// DISPLAY names a running X server: an Xvfb of our own when it is unset.
inline bool EnsureDisplay() {
  if (const char* d = getenv("DISPLAY"); d && *d) return true;
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (child > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  XvfbPid() = child > 0 ? child : 0;
  if (number.empty()) {
    StopXvfb();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  std::atexit(StopXvfb);
  return true;
}

}  // namespace bench_x
