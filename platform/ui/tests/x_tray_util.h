#pragma once
// A system tray of the XEmbed protocol for tests in real windows. Include it after the kit's headers
// (Xlib's macros, None and KeyPress among them, would spoil them).

#include <X11/Xlib.h>

#include <string>

namespace x_test {

// A system tray of the XEmbed protocol on the test's own X connection, for programs that find no
// panel on the session bus: it owns the tray selection, takes the icon window that asks to dock into
// a box of its own on the screen and tells it so.
class XEmbedTray {
 public:
  explicit XEmbedTray(Display* dpy) : dpy_(dpy) {}
  bool Start(int x, int y) {
    int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attrs = {};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x303030;
    box_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, kSize, kSize, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy_, box_);
    manager_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -1, -1, 1, 1, 0, 0, 0);
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Atom selection = XInternAtom(dpy_, name.c_str(), False);
    opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
    xembed_ = XInternAtom(dpy_, "_XEMBED", False);
    XSetSelectionOwner(dpy_, selection, manager_, CurrentTime);
    if (XGetSelectionOwner(dpy_, selection) != manager_) return false;
    XClientMessageEvent ev = {};
    ev.type = ClientMessage;
    ev.window = DefaultRootWindow(dpy_);
    ev.message_type = XInternAtom(dpy_, "MANAGER", False);
    ev.format = 32;
    ev.data.l[0] = CurrentTime;
    ev.data.l[1] = static_cast<long>(selection);
    ev.data.l[2] = static_cast<long>(manager_);
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&ev));
    XSync(dpy_, False);
    return true;
  }
  // Reads what arrived; true once an icon window has asked to dock.
  bool Poll() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      // A program may ask again with a new icon window (the old one gone): the latest one counts.
      if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0)
        requested_ = static_cast<::Window>(e.xclient.data.l[2]);
    }
    return requested_ != 0;
  }
  // Forgets the icon window that asked last, so that Poll waits for a new one (an icon added again).
  void Forget() { requested_ = 0; }
  // Takes the latest icon window into the box and tells it so. The UI loop does not run meanwhile,
  // so the test's own error handler can stand in for the toolkit's.
  void Dock() {
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ::Window icon = requested_;
    // As a panel's tray does: the icon window outlives the box if the tray goes first.
    XAddToSaveSet(dpy_, icon);
    XReparentWindow(dpy_, icon, box_, 0, 0);
    docked_ = icon;
    XResizeWindow(dpy_, icon, kSize, kSize);
    XMapWindow(dpy_, icon);
    XClientMessageEvent n = {};
    n.type = ClientMessage;
    n.window = icon;
    n.message_type = xembed_;
    n.format = 32;
    n.data.l[0] = CurrentTime;
    n.data.l[1] = 0;  // embedded notify
    n.data.l[3] = static_cast<long>(box_);
    XSendEvent(dpy_, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
    XSync(dpy_, False);
    XSetErrorHandler(old);
  }
  // The tray goes away as a panel's does: the docked icon window goes back to the root window
  // first (destroying the box would destroy it with it, and the program that owns it would then
  // meet a window it never destroyed gone).
  ~XEmbedTray() {
    if (docked_) {
      XSync(dpy_, False);
      XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      XUnmapWindow(dpy_, docked_);
      XReparentWindow(dpy_, docked_, DefaultRootWindow(dpy_), 0, 0);
      XSync(dpy_, False);
      XSetErrorHandler(old);
    }
    if (box_) XDestroyWindow(dpy_, box_);
    if (manager_) XDestroyWindow(dpy_, manager_);
    XSync(dpy_, False);
  }
  static constexpr int kSize = 24;

 private:
  Display* dpy_;
  ::Window box_ = 0, manager_ = 0, requested_ = 0, docked_ = 0;
  Atom opcode_ = 0, xembed_ = 0;
};

}  // namespace x_test
