/*
 * Binds characters to empty X key codes in the constructor, which records each code it takes, so
 * that the destructor can clear exactly those over the same connection.
 */
#include "x_keymap.h"

#include <X11/Xlib.h>

namespace pad_x {

BoundCharacters::BoundCharacters(const std::vector<uint32_t>& codePoints) {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (!d) return;
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
  if (!map) return;
  size_t next = 0;
  for (int code = high; code >= low && next < codePoints.size(); --code) {
    bool spare = true;
    // The map holds perCode symbols per key code, starting at low: with low 8 and perCode 7, code
    // 255 begins at index 1729. One symbol in that row rules the code out.
    for (int i = 0; i < perCode; ++i) spare = spare && map[(code - low) * perCode + i] == NoSymbol;
    if (!spare) continue;
    // Unicode keysyms are the code point with 0x01000000 added; the same symbol with and without Shift.
    KeySym both[2] = {static_cast<KeySym>(0x01000000u + codePoints[next]), static_cast<KeySym>(0x01000000u + codePoints[next])};
    XChangeKeyboardMapping(d, code, 2, both, 1);
    codes_.push_back(code);
    ++next;
  }
  XFree(map);
  XSync(d, False);
  ok_ = next == codePoints.size();
}

BoundCharacters::~BoundCharacters() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  for (int code : codes_) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, code, 2, none, 1);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace pad_x
