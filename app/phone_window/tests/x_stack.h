// The screen's top-level windows as the X server stacks them, read on a connection of its own as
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

}  // namespace x_stack
