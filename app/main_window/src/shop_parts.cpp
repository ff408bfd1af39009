/*
 * Keeps one shared ShopParts, built on first use, whose callbacks take messages and promotions
 * from MainForm to the shop. While a callback is unset, shop_message answers 0 and showPromotion
 * does nothing.
 */
#include "main_window/shop_parts.h"

#include "main_window/main_form.h"

namespace main_window {

namespace {
ShopParts& Parts() {
  static ShopParts parts;
  return parts;
}
}  // namespace

void set_shop_parts(ShopParts parts) { Parts() = std::move(parts); }

const ShopParts& shop_parts() { return Parts(); }

LRESULT shop_message(MainForm* main, UINT msg, WPARAM wparam, LPARAM lparam) {
  return Parts().onMessage ? Parts().onMessage(main, msg, wparam, lparam) : 0;
}

}  // namespace main_window

void MainForm::showPromotion(const main_window::ActivityInfo& info) {
  if (main_window::shop_parts().showPromotion) main_window::shop_parts().showPromotion(this, info);
}
