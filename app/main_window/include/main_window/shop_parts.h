// The shop's windows and rows as the main window reaches them: the shop area (app/shop) fills
// these once at start-up, before any main window opens; until then each one does nothing. The
// main window never links the shop area. UI thread.
#pragma once

#include <functional>
#include <memory>

#include "core/data_records.h"
#include "main_window/main_records.h"
#include "main_window/reply_readers.h"
#include "ui/win32_shim.h"

namespace ui {
class ListBox;
class ListContainerElement;
}  // namespace ui

class MainForm;

namespace main_window {

struct ShopParts {
  // WM_MAINFORM_SHOW_PREORDER, WM_MAINFORM_SHOW_PREORDER_ENTRY, WM_MAINFORM_SHOW_COUNTDOWN and
  // WM_MAINFORM_SHOW_GROUP_RENEW sent to the main window.
  std::function<LRESULT(MainForm* main, UINT msg, WPARAM wparam, LPARAM lparam)> onMessage;
  // The reminder's promotion with a picture: the promotion box over the main window, filled and
  // shown.
  std::function<void(MainForm* main, const ActivityInfo& info)> showPromotion;
  // One row of the renewal list: made from "testApp2/renew_list_item.xml", added at the end of
  // list and filled from the phone (its tick from pad->renewTicked). Null when it cannot be made.
  std::function<ui::ListContainerElement*(ui::ListBox* list, const std::shared_ptr<PadInfo>& pad)> addRenewRow;
  // One row of the voucher-code results, likewise ("testApp2/page_active_code_list_item.xml"); the
  // caller shades odd rows.
  std::function<ui::ListContainerElement*(ui::ListBox* list, const std::shared_ptr<ActiveInfo>& info)> addActiveRow;
};

void set_shop_parts(ShopParts parts);
const ShopParts& shop_parts();

// The four shop messages through ShopParts::onMessage; 0 while no shop is registered.
LRESULT shop_message(MainForm* main, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace main_window
