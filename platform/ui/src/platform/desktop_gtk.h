#pragma once
// Desktop services of the GTK backend: the notification-area icon (Ayatana AppIndicator) and files
// dropped onto a window (a GTK drag destination taking XDND drops of URI lists).

#include <functional>
#include <memory>

#include "native_window.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {

std::unique_ptr<INativeTray> MakeAppIndicatorTray(std::function<void(UINT)> command);
// Makes `widget` (the native window of `window`) a drop target of files or stops it being one.
// Signal handlers are connected with `owner` as their data (its destructor disconnects them).
void SetGtkFileDrop(GtkWidget* widget, Window* window, void* owner, bool on);

}  // namespace ui
