// Another X client of the test's display, holding a key grab.

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

// The grab lives only as long as this connection, so the caller keeps the returned pointer for
// CloseOtherClient; null means no display opened.
void* GrabKeyAsOtherClient(const char* key_name, bool control, bool alt) {
  Display* other = XOpenDisplay(getenv("DISPLAY"));
  if (!other) return nullptr;
  KeyCode code = XKeysymToKeycode(other, XStringToKeysym(key_name));
  unsigned mods = (control ? ControlMask : 0) | (alt ? Mod1Mask : 0);
  XGrabKey(other, code, mods, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  // The round trip makes the server handle the buffered grab before returning.
  XSync(other, False);
  return other;
}

void CloseOtherClient(void* client) {
  if (client) XCloseDisplay(static_cast<Display*>(client));
}
