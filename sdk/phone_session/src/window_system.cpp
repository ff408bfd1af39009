// The window-system questions the session asks, over X11 through XCB (its errors come back as
// replies, so a window that has gone away cannot end the process): whether a window exists and
// the size of its client area, and the key-state source.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "phone_control.h"

namespace phone_session {
namespace {

// One connection to $DISPLAY for the process, made on first use; calls are serialised.
struct XConnection {
  std::mutex mu;
  xcb_connection_t* conn = nullptr;  // guarded by mu
  bool tried = false;                // guarded by mu

  xcb_connection_t* Get() {  // under mu
    if (conn != nullptr && xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      conn = nullptr;
      tried = false;
    }
    if (!tried) {
      tried = true;
      const char* display = std::getenv("DISPLAY");
      if (display != nullptr && *display != '\0') {
        conn = xcb_connect(display, nullptr);
        if (xcb_connection_has_error(conn)) {
          xcb_disconnect(conn);
          conn = nullptr;
          tried = false;  // try again next time (the display may come up later)
        }
      }
    }
    return conn;
  }
};

XConnection& X() {
  static XConnection* x = new XConnection;  // kept for the process: a connection outlives sessions
  return *x;
}

std::mutex g_keyStateMu;
KeyStateSource g_keyState;  // guarded by g_keyStateMu

// Keysyms of the keys the session asks about (Control).
constexpr uint32_t kControlL = 0xffe3;
constexpr uint32_t kControlR = 0xffe4;
constexpr uint32_t kShiftL = 0xffe1;
constexpr uint32_t kShiftR = 0xffe2;
constexpr uint32_t kAltL = 0xffe9;
constexpr uint32_t kAltR = 0xffea;

int16_t XServerKeyState(int virtualKey) {
  uint32_t a = 0, b = 0;
  switch (virtualKey) {
    case VK_CONTROL:
      a = kControlL;
      b = kControlR;
      break;
    case VK_SHIFT:
      a = kShiftL;
      b = kShiftR;
      break;
    case VK_MENU:
      a = kAltL;
      b = kAltR;
      break;
    default:
      return 0;
  }
  XConnection& x = X();
  std::lock_guard<std::mutex> lock(x.mu);
  xcb_connection_t* c = x.Get();
  if (c == nullptr) return 0;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  bool down = false;
  if (map != nullptr && keys != nullptr) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int per = map->keysyms_per_keycode;
    for (int k = 0; k < count && !down; ++k) {
      for (int j = 0; j < per; ++j) {
        const xcb_keysym_t s = syms[k * per + j];
        if (s == a || s == b) {
          const int code = first + k;
          if (keys->keys[code / 8] & (1 << (code % 8))) down = true;
          break;
        }
      }
    }
  }
  std::free(map);
  std::free(keys);
  return down ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace

void SetKeyStateSource(KeyStateSource source) {
  std::lock_guard<std::mutex> lock(g_keyStateMu);
  g_keyState = std::move(source);
}

int16_t AsyncKeyState(int virtualKey) {
  KeyStateSource source;
  {
    std::lock_guard<std::mutex> lock(g_keyStateMu);
    source = g_keyState;
  }
  return source ? source(virtualKey) : XServerKeyState(virtualKey);
}

int QueryClientRect(HWND window, RECT* client) {
  if (window == 0) return -1;
  XConnection& x = X();
  std::lock_guard<std::mutex> lock(x.mu);
  xcb_connection_t* c = x.Get();
  if (c == nullptr) return -1;
  const auto w = static_cast<xcb_window_t>(window);
  xcb_get_window_attributes_cookie_t ac = xcb_get_window_attributes(c, w);
  xcb_get_geometry_cookie_t gc = xcb_get_geometry(c, w);
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* attrs = xcb_get_window_attributes_reply(c, ac, &error);
  std::free(error);
  error = nullptr;
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, gc, &error);
  std::free(error);
  int result = -1;
  if (attrs != nullptr && geo != nullptr) {
    *client = RECT{0, 0, geo->width, geo->height};
    result = attrs->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0;
  }
  std::free(attrs);
  std::free(geo);
  return result;
}

}  // namespace phone_session
