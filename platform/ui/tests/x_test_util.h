#pragma once
// Helpers of the kit's tests in real windows: an Xvfb of the test's own when DISPLAY is unset, tools
// (xdotool, import, xclip) run while the UI loop keeps running, and screenshots read at pixels.

#include <cairo.h>
#include <glib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit_test_util.h"

extern char** environ;

namespace x_test {

inline pid_t g_xvfb = 0;

inline void StopXvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = 0;
  }
}

// Starts a program that writes one line to the descriptor its arguments name as "{fd}"; the line
// (empty when it fails or writes none). `pid` gets the program's id (0 when it did not start).
inline std::string SpawnForLine(std::vector<std::string> args, pid_t* pid) {
  *pid = 0;
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  for (auto& a : args) {
    size_t at = a.find("{fd}");
    if (at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program ends with the test, however the test ends, and keeps none of the test's output
  // open: a test that dies must not leave it holding ctest's pipe.
  // The death signal follows the thread that forks: only the main thread lives as long as the test.
  const pid_t parent = getpid();
  const bool mainThread = gettid() == parent;
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    if (mainThread) prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const int rc = child > 0 ? 0 : -1;
  *pid = child > 0 ? child : 0;
  close(fds[1]);
  std::string line;
  char c = 0;
  while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  return line;
}

// Starts a program in the background with its input and output on /dev/null (it never holds the
// test's pipes); it ends with the test at the latest. Its id, or 0 when it did not start.
inline pid_t StartBackground(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const bool mainThread = gettid() == parent;
  const pid_t child = fork();
  if (child == 0) {
    if (mainThread) prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child > 0 ? child : 0;
}

// Ends a program StartBackground started and waits for it.
inline void EndBackground(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a display number of its own choosing and points DISPLAY at it; its screen is
// `screen` (width x height x depth).
inline bool EnsureDisplay(const char* screen = "1280x800x24") {
  const char* env = getenv("DISPLAY");
  if (env && *env) return true;
  std::string number = SpawnForLine(
      {"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp"}, &g_xvfb);
  if (number.empty()) {
    StopXvfb();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  std::atexit(StopXvfb);
  return true;
}

// Runs a tool with an argument vector while the UI loop keeps running; its exit status.
inline int RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) kit_test::PumpFor(2);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the UI loop until `pred` holds or `ms` milliseconds of pumping pass (kit_test::PumpUntil).
using kit_test::PumpUntil;

// Screen pixel (0xRRGGBB) of a screenshot taken with ImageMagick's import.
struct Shot {
  cairo_surface_t* s = nullptr;
  ~Shot() {
    if (s) cairo_surface_destroy(s);
  }
  // A screenshot of the whole screen, kept at `path`; false when it cannot be taken. It is taken
  // into a file of this process's own and read from there before it replaces `path`: tests that
  // run at once share $TMPDIR and some of the names, and one must never read another's screen.
  bool Take(const std::string& path) {
    if (s) cairo_surface_destroy(s);
    s = nullptr;
    const std::string own = path + "." + std::to_string(getpid()) + ".png";
    if (RunTool({"import", "-window", "root", own}) != 0) {
      unlink(own.c_str());
      return false;
    }
    s = cairo_image_surface_create_from_png(own.c_str());
    if (rename(own.c_str(), path.c_str()) != 0) unlink(own.c_str());
    return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  }
  // Takes screenshots until the pixel has the colour (the window may still be mapping).
  bool WaitFor(const std::string& path, int x, int y, uint32_t rgb) {
    for (int i = 0; i < 20; ++i) {
      if (Take(path) && At(x, y) == rgb) return true;
      kit_test::PumpFor(100);
    }
    return false;
  }
  uint32_t At(int x, int y) const {
    const uint8_t* d = cairo_image_surface_get_data(s);
    return *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s) + x * 4) & 0xFFFFFF;
  }
};

}  // namespace x_test
