/*
 * Connects the main window to the shop through callbacks, so that window needs no knowledge of the
 * shop's own forms and rows. register_shop_parts gathers them in one ShopParts value and hands it
 * over, and has to run before the main window can use them. One callback turns window messages
 * into calls that show the matching box or form.
 */
#include "shop/shop_openers.h"

#include "core/window_messages.h"
#include "main_window/main_form.h"
#include "main_window/shop_parts.h"
#include "shop/active_code_item.h"
#include "shop/activity_box.h"
#include "shop/countdown_form.h"
#include "shop/group_renew_form.h"
#include "shop/preorder_box.h"
#include "shop/preorder_entry_form.h"
#include "shop/renew_list_item.h"

namespace shop {

namespace {

LRESULT OnShopMessage(MainForm* main, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!main) return 0;
  switch (msg) {
    case WM_MAINFORM_SHOW_PREORDER:
      // Without a box the message is dropped; otherwise the box interprets both parameters itself.
      if (PreorderBox* box = PreorderBox::Ensure(main->GetRoot(), main->GetHWND())) box->onShowMessage(wparam, lparam);
      return 0;
    case WM_MAINFORM_SHOW_PREORDER_ENTRY:
      PreorderEntryForm::ShowFor(main->GetHWND());
      return 0;
    // WPARAM is unsigned, so a sender's -5 arrives as a huge number; the two casts turn it back
    // into -5.
    case WM_MAINFORM_SHOW_COUNTDOWN:
      // The seconds as the sender's int (negative: the offer's time has passed).
      CountDownForm::ShowFor(main->GetHWND(), static_cast<int>(static_cast<int64_t>(wparam)));
      return 0;
    case WM_MAINFORM_SHOW_GROUP_RENEW: {
      // Only with exactly one phone on offer.
      const GroupRenewReminder& offer = main->groupRenewReminderState();
      if (offer.count == 1 && !offer.instanceCode.empty()) GroupRenewForm::ShowFor(main->GetHWND(), offer.instanceCode);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

void register_shop_parts() {
  main_window::ShopParts parts;
  parts.onMessage = OnShopMessage;
  parts.showPromotion = [](MainForm* main, const main_window::ActivityInfo& info) {
    if (!main) return;
    if (ActivityBox* box = ActivityBox::Ensure(main->GetRoot())) {
      // Filled before it is made visible, so a reused box does not appear with the previous
      // activity.
      box->initControls(info);
      box->SetVisible(true);
    }
  };
  parts.addRenewRow = [](ui::ListBox* list, const std::shared_ptr<PadInfo>& pad) -> ui::ListContainerElement* {
    return RenewListItem::AddTo(list, pad);
  };
  parts.addActiveRow = [](ui::ListBox* list, const std::shared_ptr<ActiveInfo>& info) -> ui::ListContainerElement* {
    return ActiveCodeItem::AddTo(list, info);
  };
  main_window::set_shop_parts(std::move(parts));
}

}  // namespace shop
