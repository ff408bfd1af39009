// The shop's panels: the payment code, the order detail and the order list; the activation result
// and system-choice panels; the free-trial card at the end of the grid and the expiry tip over a
// tile. UI thread only.
#include <sys/stat.h>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/json_fields.h"
#include "core/money.h"
#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/config_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/item.h"
#include "main_window/main_form.h"
#include "main_window/reply_readers.h"
#include "main_window/shop_parts.h"
#include "main_window/shop_rules.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_control.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/clipboard.h"
#include "ui/global_manager.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/tab_box.h"
#include "ui/timer_manager.h"

namespace {

template <class T>
T* Find(ui::Window* w, const wchar_t* name) {
  return dynamic_cast<T*>(w->FindControl(name));
}

template <class T>
T* Sub(ui::Box* box, const wchar_t* name) {
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

// Builds a layout as the box's last child and returns it.
ui::Box* AddLayout(ui::Box* box, const wchar_t* layout) {
  if (!box || !ui::GlobalManager::FillBox(box, layout)) return nullptr;
  return dynamic_cast<ui::Box*>(box->GetItemAt(static_cast<size_t>(box->GetCount() - 1)));
}

void SetLabel(ui::Box* box, const wchar_t* name, const std::wstring& text) {
  if (auto* l = Sub<ui::Label>(box, name)) l->SetText(text);
}

const Json::Value& DataOf(const Json::Value& root) { return json_fields::Field(root, "data"); }

void MakeDirs(const std::string& dir) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!part.empty()) mkdir(part.c_str(), 0700);
    }
    if (i < dir.size()) part += dir[i];
  }
}

}  // namespace

// ---- payment code ----

void MainForm::showPayQrCode(int type, const std::string&) {
  const main_window::PayQr qr = main_window::pay_qr_for(type);
  ui::Control* image = FindControl(L"ctl_qrcode");
  if (image) {
    image->SetFixedWidth(qr.size);
    image->SetFixedHeight(qr.size);
  }
  // One picture per order: a file named by the day alone showed the day's earlier code while a
  // cached image of that name was kept.
  const std::string dir = ConfigManager::GetInstance().getCacheDir();
  MakeDirs(dir);
  const std::string path = main_window::pay_qr_file(dir, orderNo);
  // The earlier order's code goes first: a new order whose code cannot be drawn (no code url in
  // the reply, a picture that cannot be written) must not leave the old one there to be paid.
  if (image) image->SetBkImage(L"");
  payQrPath.clear();
  if (!payCodeUrl.empty() && save_qrcode_bmp(payCodeUrl, path, type == 4)) {
    const std::wstring wide = utf8_to_wide(path);
    ui::ImageCache::Remove(wide);  // read the file anew even if this order's code was drawn before
    if (image) {
      image->SetBkImage(L"");
      image->SetBkImage(wide);
    }
    payQrPath = path;
    main_window::remove_old_pay_qr_files(dir, path);
  } else {
    debug_print("payment code of order %s not written", orderNo.c_str());
  }
  if (auto* hint = Find<ui::Label>(this, L"pay_qr_desc")) hint->SetText(qr.hint);
}

// ---- order detail and list ----

void MainForm::updateOrderDetail(const Json::Value& reply) {
  const Json::Value& data = DataOf(reply);
  const std::string no = json_fields::ToText(json_fields::Field(data, "orderNo"));
  // A late answer about an order made before the current one must not end the current poll.
  if (!no.empty() && !orderNo.empty() && no != orderNo) return;
  const int state = main_window::order_state(data);
  if (state != 0) orderPollFlag.Cancel();
  if (main_window::is_other_window_order(orderSource)) {
    if (state == 0) return;
    const int instanceStatus = json_fields::ToInt32(json_fields::Field(data, "instanceStatus"));
    selectNavOption(0);
    switchPage(0, 0);
    ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1,
                  main_window::preorder_result_param(orderSource, instanceStatus, state));
    return;
  }
  if (state != 0)
    if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_sub_pay")) tabs->SelectItem(1);
  auto set = [this](const wchar_t* name, const std::wstring& text) {
    if (auto* l = Find<ui::Label>(this, name)) l->SetText(text);
  };
  set(L"label_detail_status", main_window::order_state_text(state));
  set(L"label_detail_no", utf8_to_wide(no));
  set(L"label_detail_name", utf8_to_wide(json_fields::ToText(json_fields::Field(data, "packageName"))));
  set(L"label_detail_total", std::to_wstring(json_fields::ToInt64(json_fields::Field(data, "buyCount"))));
  // An amount the reply does not give (or gives as no amount) is shown as none, never as 0.00.
  int64_t amount = 0;
  set(L"label_detail_amount",
      charged_price_fen(json_fields::Field(data, "totalAmount"), &amount) ? fen_text(amount) : std::wstring());
  set(L"label_detail_time", utf8_to_wide(json_fields::ToText(json_fields::Field(data, "createTime"))));
}

void MainForm::updateOrderList() {
  const std::vector<OrderInfo> orders = DataManager::GetInstance().orders();
  if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_order_list")) tabs->SelectItem(orders.empty() ? 1 : 0);
  auto* list = Find<ui::ListBox>(this, L"order_list");
  if (!list) return;
  list->RemoveAll();
  for (const OrderInfo& order : orders) {
    ui::Box* row = AddLayout(list, L"testApp2/page_order_list_item.xml");
    if (!row) continue;
    const main_window::OrderRowTexts t = main_window::order_row_texts(order);
    SetLabel(row, L"label_order_time", t.time);
    SetLabel(row, L"label_order_type", t.type);
    SetLabel(row, L"label_order_id", t.orderNo);
    SetLabel(row, L"label_order_vip", t.package);
    SetLabel(row, L"label_order_total", t.count);
    if (ui::Control* icon = row->FindSubControl(L"icon_order_status")) icon->SetBkImage(t.icon);
    SetLabel(row, L"label_order_status", t.status);
    SetLabel(row, L"label_order_prcie", t.amount);
  }
}

// ---- activation panels ----

void MainForm::ShowActiveDetail(bool show) {
  if (activeDetailBox) {
    activeDetailBox->SetVisible(show);
    return;
  }
  activeDetailBox = AddLayout(GetRoot(), L"testApp2/page_active_code_detail.xml");
  if (!activeDetailBox) return;
  activeDetailBox->SetVisible(show);
  for (const wchar_t* close : {L"btn_close_active_detail", L"btn_close_active_detail2"})
    if (ui::Control* c = activeDetailBox->FindSubControl(close)) c->AttachClick([this](ui::EventArgs*) {
        if (activeDetailBox) activeDetailBox->SetVisible(false);
        return true;
      });
  activeResultList = Sub<ui::ListBox>(activeDetailBox, L"listbox_active_list");
  activeSuccessLabel = Sub<ui::Label>(activeDetailBox, L"lable_success_num");
  activeFailLabel = Sub<ui::Label>(activeDetailBox, L"lable_fail_num");
  if (ui::Control* copy = FindControl(L"btn_copy_fail_code")) copy->AttachClick([this](ui::EventArgs*) {
      copyFailedCodes();
      return true;
    });
}

void MainForm::fillActiveResultList(int okCount, int failCount) {
  if (activeResultList) {
    for (size_t i = 0; i < activeResults.size(); ++i) {
      // The shop area's row when it is there; else a plain one of the same layout.
      ui::Box* row = nullptr;
      if (const auto& addRow = main_window::shop_parts().addActiveRow) {
        row = addRow(activeResultList, activeResults[i]);
      } else if ((row = AddLayout(activeResultList, L"testApp2/page_active_code_list_item.xml"))) {
        const ActiveInfo& r = *activeResults[i];
        SetLabel(row, L"label_device", utf8_to_wide(r.instancesName));
        SetLabel(row, L"label_active", utf8_to_wide(r.activationCode));
        SetLabel(row, L"label_status_detail", r.activateStatus == 0 ? L"激活成功" : L"激活失败");
      }
      if (row && i % 2 == 1) row->SetBkColor(L"#80C0DCC0");
    }
  }
  wchar_t text[64];
  swprintf(text, 64, L"成功：%d", okCount);
  if (activeSuccessLabel) activeSuccessLabel->SetText(text);
  swprintf(text, 64, L"失败：%d", failCount);
  if (activeFailLabel) activeFailLabel->SetText(text);
}

void MainForm::ShowActiveDetail(int okCount, int failCount, bool show) {
  ShowActiveDetail(show);
  fillActiveResultList(okCount, failCount);
}

void MainForm::ShowActiveSelectSystem(bool show, const Json::Value& request) {
  if (activeSelectBox) {
    if (ui::Box* root = GetRoot()) root->Remove(activeSelectBox);
    activeSelectBox = nullptr;
  }
  activeSelectBox = AddLayout(GetRoot(), L"testApp2/page_active_code_select_system.xml");
  if (!activeSelectBox) return;
  activeSelectBox->SetVisible(show);
  for (const wchar_t* close : {L"btn_close_active_select_sys", L"btn_cancel_select_sys"})
    if (ui::Control* c = activeSelectBox->FindSubControl(close)) c->AttachClick([this](ui::EventArgs*) {
        if (activeSelectBox) activeSelectBox->SetVisible(false);
        return true;
      });
  if (auto* tile = Sub<ui::Box>(activeSelectBox, L"tile_system_list")) {
    tile->RemoveAll();
    for (size_t i = 0; i < skuChoices.size(); ++i) {
      ui::Box* made = AddLayout(tile, L"testApp2/page_pay_systemlist_item.xml");
      auto* option = dynamic_cast<ui::OptionBox*>(made);
      if (!option) continue;
      option->SetGroup(L"active_system_group");
      option->SetUTF8Text(skuChoices[i].deviceVersionName);
      const int index = static_cast<int>(i);
      option->AttachSelect([this, index](ui::EventArgs*) {
        skuIndex = index;
        return true;
      });
      option->Selected(index == skuIndex, false);
    }
  }
  if (ui::Control* ok = activeSelectBox->FindSubControl(L"btn_ok_select_system")) {
    ok->AttachClick([this, request](ui::EventArgs*) {
      if (!main_window::sku_index_valid(skuIndex, skuChoices.size())) return true;  // nothing chosen yet
      if (activeSelectBox) activeSelectBox->SetVisible(false);
      // The choice follows a check of codes for new phones.
      submitActiveAs(request, Json::Value(), skuChoices[static_cast<size_t>(skuIndex)].id, false);
      return true;
    });
  }
}

// ---- free-trial card ----

void MainForm::ShowFreeReceive(bool show) {
  if (!show) {
    if (freeReceiveBox && tileList) tileList->Remove(freeReceiveBox);
    freeReceiveBox = nullptr;
    return;
  }
  if (freeReceiveBox || !tileList) return;
  update_user_settings([](UserSettings& st) { st.view_scale = 0; });
  freeReceiveBox = AddLayout(tileList, L"testApp2/item_free_receive.xml");
  if (!freeReceiveBox) return;
  if (ui::Control* card = freeReceiveBox->FindSubControl(L"box_free_receive"))
    card->AttachEvent(ui::kEventMouseButtonUp, [this](ui::EventArgs*) {
      claimFreePhone();
      return true;
    });
}

// ---- expiry tip ----

namespace {

// The tip drawn (alpha 255, taking the mouse) or transparent (alpha 0, letting every click through).
void SetExpireTipsDrawn(ui::Control* tips, bool drawn) {
  tips->SetAlpha(drawn ? 255 : 0);
  tips->SetMouseEnabled(drawn);
  if (auto* box = dynamic_cast<ui::Box*>(tips)) box->SetMouseChildEnabled(drawn);
}

}  // namespace

void MainForm::ShowExpireTips(bool show) {
  ui::Control* tips = FindControl(L"expire_tips");
  if (!tips) return;
  if (!show) {
    tips->SetVisible(false);
    return;
  }
  // Transparent until placed (and for good at the zoom rows that do not draw it): it then takes
  // no click, which goes to the tile under it instead of to a button nobody sees.
  SetExpireTipsDrawn(tips, false);
  tips->SetVisible(true);
  if (!main_window::expire_tip_drawn(user_settings().view_scale)) return;
  ui::TimerManager::GetInstance()->AddCancelableTimer(GetWeakFlag(), [this] { placeExpireTips(); }, 100, 1);
}

void MainForm::placeExpireTips() {
  // Armed before a change of zoom row or of the offer: the tip then stays as the grid left it.
  if (groupRenewReminder.reminderKind != 1 || !main_window::expire_tip_drawn(user_settings().view_scale)) return;
  ui::Control* tips = FindControl(L"expire_tips");
  auto session = DataManager::GetInstance().findSession(groupRenewReminder.instanceCode);
  auto* tile = session ? dynamic_cast<ui::Control*>(session->getItem()) : nullptr;
  if (!tips || !tile) return;
  const ui::UiRect r = tile->GetPos();
  const main_window::TipPlace p = main_window::expire_tip_place(r.left, r.top, r.right, r.bottom);
  tips->SetFixedWidth(p.width);
  tips->SetFixedHeight(p.height);
  tips->SetMargin(ui::UiRect(p.left, p.top, 0, 0));
  SetExpireTipsDrawn(tips, true);
}
