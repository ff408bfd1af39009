#pragma once
// How the X screen stacks its windows, for the kit's tests in real windows (Xlib kept out of the
// tests' own files: its macros clash with the kit's names).

#include <string>
#include <vector>

namespace x_test {

// The titles (_NET_WM_NAME) of the shown windows that are children of the screen's root, topmost
// first; windows without a title are left out.
std::vector<std::string> ShownTopLevelTitles();

}  // namespace x_test
