// The program's first window after the version check: the sign-in window (open mode 0). The update
// window is not part of the program; while it is missing, an offered update opens the sign-in
// window as a postponed update would.
#pragma once

#include <memory>

#include "core/main_thread.h"

void open_first_window(FirstWindow window, std::shared_ptr<VersionInfo> info);
