// Registers the shop's windows and rows with the main window (main_window/shop_parts.h). Once, at
// start-up, on the UI thread, before a main window opens.
#pragma once

namespace shop {
void register_shop_parts();
}  // namespace shop
