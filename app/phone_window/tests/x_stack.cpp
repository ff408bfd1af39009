/*
 * Takes single looks at the root window's children, from the top of the stack down. ScreenStack
 * and WindowGeometry each open an X connection, read and close it, so a result can be out of date
 * on return. Place and Describe work on a stack already read and need no server.
 */
#include "x_stack.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x_stack {
namespace {

std::string Title(Display* d, Window w) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False), netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* name = nullptr;
  std::string title;
  // The length is in 32-bit units, so at most 1024 bytes are read; a missing property or one of
  // another type gives an empty title.
  if (XGetWindowProperty(d, w, netName, 0, 256, False, utf8, &type, &format, &items, &left, &name) == Success &&
      name) {
    title.assign(reinterpret_cast<char*>(name), items);
    XFree(name);
  }
  return title;
}

}  // namespace

std::vector<Stacked> ScreenStack() {
  std::vector<Stacked> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = n; i-- > 0;) {  // XQueryTree lists the bottom first
      Stacked w;
      w.title = Title(d, children[i]);
      XWindowAttributes a{};
      w.viewable = XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
      if (!w.title.empty()) out.push_back(w);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

// The topmost window of that title decides, so one that is not viewable gives -1. Such windows
// still count as places: a shown window just below one at the top is at 1.
int Place(const std::vector<Stacked>& stack, const std::string& title) {
  for (size_t i = 0; i < stack.size(); ++i)
    if (stack[i].title == title) return stack[i].viewable ? static_cast<int>(i) : -1;
  return -1;
}

bool WindowGeometry(const std::string& title, Geometry* out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool found = false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = n; i-- > 0 && !found;) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || Title(d, children[i]) != title)
        continue;
      Window child = 0;
      int x = 0, y = 0;
      // The window's own origin is translated, so x and y give the corner inside any border: with
      // a.x 10 and a border of 2, x is 12.
      XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
      *out = Geometry{x, y, a.width, a.height};
      found = true;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return found;
}

std::string Describe(const std::vector<Stacked>& stack) {
  std::string s;
  for (const auto& w : stack) s += "\"" + w.title + (w.viewable ? "\" " : "\" (not shown) ");
  return s;
}

}  // namespace x_stack
