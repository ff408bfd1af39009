// The screen's top-level windows as the X server stacks them and places them, read on a connection of its own as
// another program (a task bar, a screenshot) sees the screen. Kept apart from the tests' sources:
// Xlib's macros clash with GoogleTest's names.
#pragma once

#include <string>
#include <vector>

namespace x_stack {

struct Stacked {
  std::string title;  // _NET_WM_NAME
  bool viewable = false;
};

// The titled children of the root window, top first.
std::vector<Stacked> ScreenStack();
// Where the window of this title lies in the stack (0 top); -1 when it is not on the screen.
int Place(const std::vector<Stacked>& stack, const std::string& title);
// The stack as text, for failure messages.
std::string Describe(const std::vector<Stacked>& stack);

// Where the X server has the shown top-level window of this title: its left and top on the screen,
// width and height; false when no such window is shown.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
bool WindowGeometry(const std::string& title, Geometry* out);

}  // namespace x_stack
