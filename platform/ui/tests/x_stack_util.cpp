/*
 * Asks the X server, over a connection opened and closed within the call, for the root's children
 * and collects the names of the viewable ones.
 */
#include "x_stack_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x_test {

std::vector<std::string> ShownTopLevelTitles() {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False), name_atom = XInternAtom(d, "_NET_WM_NAME", False);
    // With n = 3 the body sees 2, 1, 0; with n = 0 it never runs.
    for (unsigned i = n; i-- > 0;) {  // XQueryTree lists the bottom first
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* name = nullptr;
      // The length 256 counts 32-bit units, so at most 1024 bytes of a title are read.
      if (XGetWindowProperty(d, children[i], name_atom, 0, 256, False, utf8, &type, &format, &items, &left, &name) ==
              Success &&
          name) {
        out.emplace_back(reinterpret_cast<char*>(name), items);
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace x_test
