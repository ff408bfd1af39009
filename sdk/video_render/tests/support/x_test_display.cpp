/*
 * Gives a test its own X server and windows whose pixels it can read back. StartXvfb forks a
 * server, learns its display number through a pipe, sets $DISPLAY and records the pid, which
 * StopServers later ends. TestDisplay opens one connection that the TestWindow objects share. Read
 * turns a window into a Grab, which SaveShot can hand to WritePng.
 */
#include "support/x_test_display.h"

#include <X11/Xlib.h>

#include <X11/Xutil.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vr_test {
namespace {

std::mutex g_serversMutex;
std::vector<pid_t> g_servers;  // guarded by g_serversMutex

// Waiting after the signal reaps the child and returns only once it is gone; clearing the list
// makes a second run, as from atexit, do nothing.
void StopServers() {
  std::lock_guard<std::mutex> lock(g_serversMutex);
  for (pid_t pid : g_servers) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  g_servers.clear();
}

// Starts Xvfb on a display number of its own choosing and sets $DISPLAY to it. The server gets
// only the descriptor it writes the number to, and ends when the thread that started it does
// (a test killed by its time-out leaves no server behind).
bool StartXvfb(const std::vector<std::string>& extra) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1600x24", "-nolisten", "tcp"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Built before the fork, since allocating is not async-signal-safe in the child; the pointers
  // lead into args, which must not change from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl; a changed parent id reveals one
    // that died earlier.
    if (getppid() != parent) _exit(127);
    // dup2 gives descriptor 3 without close-on-exec, but changes nothing when the pipe end is
    // already 3, so there the flag is cleared by hand.
    if (fds[1] == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(fds[1], 3) != 3) _exit(127);
    close_range(4, ~0U, 0);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // With the parent's write end closed, a server that dies before reporting ends the read loop
  // below instead of leaving it blocked.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(StopServers); });
    std::lock_guard<std::mutex> lock(g_serversMutex);
    g_servers.push_back(pid);
  }
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace

Display* TestDisplay() {
  // Tried once per process: after a failure, later calls return null too.
  static std::once_flag once;
  static Display* display = nullptr;
  std::call_once(once, [] {
    // Always a server of our own, even when $DISPLAY names one: windows read back must not lie
    // under windows of other tests running at the same time. One started already (with
    // StartPrivateXvfb) serves.
    if (FirstServerPid() == 0 && !StartXvfb({})) return;
    XInitThreads();
    display = XOpenDisplay(nullptr);
  });
  return display;
}

bool StartPrivateXvfb(const std::vector<std::string>& extraArguments) { return StartXvfb(extraArguments); }

void StopPrivateServers() { StopServers(); }

int FirstServerPid() {
  std::lock_guard<std::mutex> lock(g_serversMutex);
  return g_servers.empty() ? 0 : g_servers.front();
}

TestWindow::TestWindow(int width, int height, uint32_t background, int x, int y) : display_(TestDisplay()) {
  if (!display_) return;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, background);
  XMapWindow(display_, window_);
  XSync(display_, False);
}

TestWindow::~TestWindow() { Destroy(); }

void TestWindow::Resize(int width, int height) {
  if (!window_) return;
  XResizeWindow(display_, window_, width, height);
  XSync(display_, False);
}

// Zeroing the id lets a test destroy the window early and the destructor call this again without
// effect; the sync makes other connections find it gone.
void TestWindow::Destroy() {
  if (!window_) return;
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  window_ = 0;
}

Grab TestWindow::Read() const {
  Grab grab;
  if (!window_) return grab;
  XSync(display_, False);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window_, &attributes)) return grab;
  // The size was just asked for, so a resize is picked up. X also demands that the window be
  // viewable and lie wholly on the screen.
  XImage* image = XGetImage(display_, window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return grab;
  grab.width = attributes.width;
  grab.height = attributes.height;
  grab.pixels.resize(static_cast<size_t>(grab.width) * grab.height);
  for (int y = 0; y < grab.height; ++y) {
    for (int x = 0; x < grab.width; ++x) {
      grab.pixels[static_cast<size_t>(y) * grab.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
  }
  XDestroyImage(image);
  return grab;
}

namespace {

void PutChunk(FILE* f, const char* type, const std::vector<uint8_t>& data) {
  uint8_t len[4] = {static_cast<uint8_t>(data.size() >> 24), static_cast<uint8_t>(data.size() >> 16),
                    static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  fwrite(len, 1, 4, f);
  fwrite(type, 1, 4, f);
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib's crc32 returns its start value for a null buffer, which would throw away the sum over
  // the type, so empty data, as in IEND, is skipped.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  uint8_t c[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                  static_cast<uint8_t>(crc)};
  fwrite(c, 1, 4, f);
}

}  // namespace

bool WritePng(const Grab& grab, const std::string& path) {
  if (grab.width <= 0 || grab.height <= 0) return false;
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(grab.height) * (grab.width * 3 + 1));
  for (int y = 0; y < grab.height; ++y) {
    // Each row starts with filter type 0, meaning none, so a row 2 pixels wide takes 7 bytes.
    raw.push_back(0);
    for (int x = 0; x < grab.width; ++x) {
      const uint32_t p = grab.At(x, y);
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(packedSize);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  fwrite(signature, 1, 8, f);
  // Big-endian width and height, then 8 bits per channel, colour type 2 (RGB), standard
  // compression and filtering, and no interlacing.
  std::vector<uint8_t> header = {
      static_cast<uint8_t>(grab.width >> 24),  static_cast<uint8_t>(grab.width >> 16),
      static_cast<uint8_t>(grab.width >> 8),   static_cast<uint8_t>(grab.width),
      static_cast<uint8_t>(grab.height >> 24), static_cast<uint8_t>(grab.height >> 16),
      static_cast<uint8_t>(grab.height >> 8),  static_cast<uint8_t>(grab.height),
      8, 2, 0, 0, 0};
  PutChunk(f, "IHDR", header);
  PutChunk(f, "IDAT", packed);
  PutChunk(f, "IEND", {});
  // fclose writes out what is still buffered, so a full disk may show up only here.
  return std::fclose(f) == 0;
}

void SaveShot(const Grab& grab, const std::string& name) {
  const char* folder = std::getenv("VR_TEST_SHOTS");
  if (folder && *folder) WritePng(grab, std::string(folder) + "/" + name);
}

}  // namespace vr_test
