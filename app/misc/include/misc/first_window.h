// The program's first window after the version check: the update window for an offered update
// (start-up flag 1), else the sign-in window (open mode 0). Also hands the sign-in window its
// customer-service card. UI thread.
#pragma once

#include <memory>

#include "core/main_thread.h"

void open_first_window(FirstWindow window, std::shared_ptr<VersionInfo> info);
