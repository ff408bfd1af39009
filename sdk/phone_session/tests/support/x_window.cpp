/*
 * Gives tests an X display, windows on it and a way to hold the server. EnsureDisplay() comes
 * first, because the windows and the grab connect to whatever DISPLAY names at that moment. Each
 * XWindow and XServerGrab has its own connection, which its destructor closes, while
 * CreateUnmapped() shares one that stays open. XCB only queues requests, so the code flushes or
 * waits for a reply wherever the server must have acted before it goes on.
 */
#include "x_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace ps_test {
namespace {

pid_t g_xvfb = 0;

// Waits for the server after the signal, so no zombie is left, and clears the pid so that a second
// call does nothing.
void StopXvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = 0;
  }
}

bool StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // None of the test's output stays open in the server: a test that dies must not leave it holding
  // ctest's pipe.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child inherits the pipe's write end under the same number, and Xvfb writes its chosen
  // display number there once it is ready.
  std::string fd = std::to_string(fds[1]);
  char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), fd.data(),
                  const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1280x1024x24"),
                  const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end: only then does the read below see the end of the
  // pipe if Xvfb dies without writing a number, instead of waiting forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // No digits came before the pipe closed, so the child is ended and collected here; g_xvfb is
  // still 0 and StopXvfb would not know about it.
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return false;
  }
  g_xvfb = pid;
  std::atexit(StopXvfb);
  // "7" from the pipe becomes ":7". Later xcb_connect calls with a null name read this variable.
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace

bool EnsureDisplay(bool own) {
  static std::once_flag once;
  static bool ok = false;
  // Runs once for the process: the first call's own decides, and later calls return the same
  // result whatever they pass.
  std::call_once(once, [own] {
    const char* d = std::getenv("DISPLAY");
    if (own || d == nullptr || *d == '\0') {
      ok = StartXvfb();
      return;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ok = !xcb_connection_has_error(c);
    // XCB returns a connection object even when connecting failed, and that object has to be
    // released as well.
    xcb_disconnect(c);
    // DISPLAY was set but nothing usable answered there, so a server of our own takes its place.
    if (!ok) ok = StartXvfb();
  });
  return ok;
}

XWindow::XWindow(int width, int height, bool input) {
  auto* c = xcb_connect(nullptr, nullptr);
  // On failure conn_ and window_ keep their null values: Ok() is false, and the other methods
  // return early.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  conn_ = c;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t events = input ? (XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE)
                                 : 0;
  // XCB takes the values in the order of their mask bits, so the background pixel has to stand
  // before the event mask.
  const uint32_t values[] = {screen->black_pixel, events};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, w);
  xcb_flush(c);
  // Until the server shows it.
  for (int i = 0; i < 200; ++i) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (viewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  window_ = w;
}

XWindow::~XWindow() {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (c == nullptr) return;
  if (window_ != 0) xcb_destroy_window(c, static_cast<xcb_window_t>(window_));
  xcb_flush(c);
  xcb_disconnect(c);
}

std::vector<uint8_t> XWindow::Grab(int x, int y, int width, int height) {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (c == nullptr || width <= 0 || height <= 0) return {};
  xcb_generic_error_t* error = nullptr;
  auto* img = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window_), static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
      &error);
  std::free(error);
  std::vector<uint8_t> out;
  if (img != nullptr) {
    const int len = xcb_get_image_data_length(img);
    // Expects four bytes per pixel. Shorter image data gives an empty result, so a caller does not
    // read past the end of a row.
    if (len >= width * height * 4) {
      const uint8_t* p = xcb_get_image_data(img);
      out.assign(p, p + static_cast<size_t>(width) * height * 4);
    }
    std::free(img);
  }
  return out;
}

bool XWindow::NextInput(XInput* out, int timeoutMs) {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (c == nullptr) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Empties the queue before the deadline is checked, so a timeout of 0 still finds input that
    // has already arrived. Events other than buttons and keys are freed and dropped.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      // The top bit marks an event that another client sent with SendEvent; without it both sorts
      // compare alike.
      const uint8_t type = e->response_type & 0x7f;
      bool got = false;
      if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        // Press and release events have the same layout, so one cast serves both; the key events
        // below work the same way.
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        out->kind = type == XCB_BUTTON_PRESS ? XInput::kButtonDown : XInput::kButtonUp;
        out->x = b->event_x;
        out->y = b->event_y;
        got = true;
      } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
        out->kind = type == XCB_KEY_PRESS ? XInput::kKeyDown : XInput::kKeyUp;
        // Asks for the mapping of this one key code and takes its first keysym, so modifiers do
        // not count: Shift with the a key still gives 0x61.
        auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, k->detail, 1), nullptr);
        out->keysym = map != nullptr && map->keysyms_per_keycode > 0 ? xcb_get_keyboard_mapping_keysyms(map)[0] : 0;
        std::free(map);
        got = true;
      }
      std::free(e);
      if (got) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void XWindow::Clear() {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (c == nullptr) return;
  // A width and height of 0 reach to the window's right and bottom edges.
  xcb_clear_area(c, 0, static_cast<xcb_window_t>(window_), 0, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // until the server did it
}

phone_session::HWND XWindow::CreateUnmapped(int width, int height) {
  // Made on a connection that stays open for the process, so the window lives on.
  static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 0;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);

  // The round trip sends the queued request and waits until the server has handled it, so another
  // connection can use the window as soon as the handle is returned.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return w;
}

XServerGrab::XServerGrab() {
  auto* c = xcb_connect(nullptr, nullptr);
  // Stored before the error check, so the destructor also releases a connection that failed.
  conn_ = c;
  if (xcb_connection_has_error(c)) return;
  xcb_grab_server(c);
  // A round trip: the grab is in force once the answer is back.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ok_ = true;
}

XServerGrab::~XServerGrab() {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (ok_) {
    xcb_ungrab_server(c);
    xcb_flush(c);
  }
  xcb_disconnect(c);
}

}  // namespace ps_test
