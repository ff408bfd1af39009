// The main window's shop replies (catalogue, order list, a new order with its payment code and
// the poll of its state) and its activation and redemption codes.
//
// An order: reqCreateOrder -> order creation reply (network thread, copies only) -> UI step: the
// order's number and code url become the window's, the payment code is shown, a poll bound to
// orderPollFlag asks for the order's state every orderPollMs -> state replies go to the UI step,
// which ends the poll once the order is paid; a failed state request ends it too; a newer order
// replaces the poll's token.
#include <cstdio>

#include "core/data_manager.h"
#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "main_form_steps.h"
#include "main_window/main_form.h"
#include "main_window/shop_rules.h"
#include "main_window/tile_menu.h"
#include "controls/msg_box.h"
#include "ui/clipboard.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"
#include "ui/timer_manager.h"

using namespace main_window;

namespace {

const wchar_t kNoticeTitle[] = L"系统提示";
const wchar_t kCatalogueFailed[] = L"商品列表加载失败，请稍后重试";

}  // namespace

// ---- shop ----

void MainForm::reqVipPackageList() {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  SendToService("/app/vip/v2/pc/package/versionList", "POST", "{}",
                Bound(alive, [self = this, alive](const Json::Value& root) { onVipPackageListReply(self, root, alive); }),
                // The overlay goes however the request ended; a reply the client did not report (not
                // JSON, not an envelope) is reported here, once.
                Bound(alive, [self = this, alive](bool ok) {
                  if (ok) return;
                  const bool shown = HttpManager::failureShown();
                  PostToUi(alive, [self] { self->ShowLoading(false); });
                  if (!shown) self->onEventShowMessage(kCatalogueFailed, alive);
                }));
}

void MainForm::reqOrderList() {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  Json::Value body(Json::objectValue);
  body["pageNum"] = 1;
  body["pageSize"] = 20;
  SendToService("/app/order/list", "POST", Compact(body),
                Bound(alive, [self = this, alive](const Json::Value& root) { onOrderListReply(self, root, alive); }));
}

// Network thread: the store takes the catalogue whole under its lock.
void MainForm::onVipPackageListReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive) {
  DataManager::GetInstance().readVipPackageList(DataOf(root));
  PostToUi(alive, [self] { self->refreshPackagePage(); });
}

void MainForm::onOrderListReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive) {
  DataManager::GetInstance().readOrderList(json_fields::Field(DataOf(root), "rows"));
  PostToUi(alive, [self] { self->refreshOrderListPage(); });
}

// The order's path and body (main_window::order_request): the page's own total, or another
// window's pre-sale amounts in fen; nothing without a package and a list of renewed phones.
void MainForm::reqCreateOrder(const PayInfo* pay, const std::vector<int64_t>* phoneIds, const ORDER_INFO* info) {
  if (!pay || !phoneIds) return;
  const PriceState state{payMode, buyCount, tierIndex, fullReductionFlag};
  const OrderRequest order =
      order_request(*pay, *phoneIds, info, state, calcTotalPrice(*pay, static_cast<int>(phoneIds->size())), payType);
  // The order's source becomes the window's when the service has made the order (its reply), so
  // that a refused order leaves the source of the order still shown and polled.
  const int source = order.orderSource;
  lastOrderBody = order.body;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  ++orderRequestsUnderWay;
  SendOnceToService(order.path, "POST", order.body,
                Bound(alive, [self = this, alive, source](const Json::Value& root) {
                  onCreateOrderReply(self, root, alive, source);
                }),
                // The overlay another window's payment opened goes with a failed order too; the
                // page's 购买 works again once the request is answered either way.
                Bound(alive, [self = this, alive](bool ok) {
                  PostToUi(alive, [self, ok] {
                    --self->orderRequestsUnderWay;
                    if (!ok) self->ShowLoading(false);
                  });
                }));
}

// Network thread: reads into a copy; the window's order texts are written by the UI step.
void MainForm::onCreateOrderReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive,
                                  int source) {
  CreatedOrder order = read_created_order(DataOf(root));
  PostToUi(alive, [self, order, source] {
    self->createdOrderStep(order.orderNo, order.codeUrl, order.payType, order.payUrl, source);
  });
}

void MainForm::createdOrderStep(const std::string& no, const std::string& codeUrl, int type, const std::string& payUrl,
                                int source) {
  // The overlay another window's payment opened (kind 3) goes with its order.
  ShowLoading(false);
  if (no.empty()) {
    // No order to pay or poll (a reply without its number).
    debug_print("order reply without an order number");
    return;
  }
  orderNo = no;
  orderSource = source;
  payCodeUrl = codeUrl;
  if (auto* tabs = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_sub_pay"))) tabs->SelectItem(2);
  showPayQrCode(type, payUrl);
  // Only the newest order is polled, one state request at a time.
  orderPollFlag.Cancel();
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      orderPollFlag.GetWeakFlag(),
      [this] {
        if (orderChecksUnderWay == 0) reqCheckOrder();
      },
      orderPollMs, ui::TimerManager::REPEAT_FOREVER);
}

void MainForm::reqCheckOrder() {
  // The order number as one path segment: "/", "?" or ".." in it cannot change the path.
  const std::string path = order_state_path(orderNo);
  if (path.empty()) return;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  // The poll's token when the request went out: a failure ends that poll, not a newer order's.
  std::weak_ptr<nbase::WeakFlag> poll = orderPollFlag.GetWeakFlag();
  ++orderChecksUnderWay;
  SendToService(path, "GET", "",
                Bound(alive, [self = this, alive, poll](const Json::Value& root) {
                  onOrderStateReply(self, root, alive, poll);
                }),
                [this, alive, poll](bool ok) {
                  PostToUi(alive, [this, poll, ok] {
                    --orderChecksUnderWay;
                    if (!ok && !poll.expired()) orderPollFlag.Cancel();
                  });
                });
}

void MainForm::onOrderStateReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive,
                                 std::weak_ptr<nbase::WeakFlag> poll) {
  Json::Value copy = root;
  PostToUi(alive, [self, copy, poll] {
    if (!poll.expired()) self->orderStateStep(copy);
  });
}

void MainForm::orderStateStep(const Json::Value& reply) { updateOrderDetail(reply); }

void MainForm::onBuyCountText(ui::Control* box, bool packageSelected) {
  auto* edit = dynamic_cast<ui::RichEdit*>(box);
  if (!edit || !packageSelected) return;
  const int count = clamp_buy_count(edit->GetUTF8Text());
  const std::wstring shown = std::to_wstring(count);
  if (edit->GetText() != shown) edit->SetText(shown);
  if (count == buyCount) return;
  buyCount = count;
  recomputePrice();
}

// UI thread: the request's texts were copied when the notice was raised.
void MainForm::openPayStep(const OpenPayRequest& r) {
  if (!r.extraText.empty()) payExtraText = r.extraText;
  payInstanceCode = r.instanceCode;
  payVipCode = r.vipCode;
  payDeviceVersionCode = r.deviceVersionCode;
  openPayPage(r.extraFlag, r.customizeFlag);
}

// ---- redemption ----

void MainForm::onRedeemClicked() {
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_redemption_code"));
  if (!edit) return;
  std::string code = edit->GetUTF8Text();
  const size_t b = code.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return;  // nothing typed: nothing asked
  code = code.substr(b, code.find_last_not_of(" \t\r\n") - b + 1);
  reqUseRedemptionCode(code);
}

void MainForm::reqUseRedemptionCode(const std::string& code) {
  // Clicked again before the service answered: the code under way is the one.
  if (redemptionUnderWay) return;
  redemptionUnderWay = true;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  SendOnceToService(redemption_path(code), "GET", "",
                    Bound(alive,
                          [this, alive](const Json::Value& root) {
                            const bool ok = json_fields::ToBool(DataOf(root));
                            PostToUi(alive, [this, ok] {
                              redemptionUnderWay = false;
                              redemptionResultStep(ok);
                            });
                          }),
                    // A failure has no reply step.
                    [this, alive](bool ok) {
                      if (!ok) PostToUi(alive, [this] { redemptionUnderWay = false; });
                    });
}

void MainForm::redemptionResultStep(bool ok) {
  showMessageBox(ok ? L"兑换成功!" : L"兑换失败!", kNoticeTitle, L"确定", false, L"", [this, ok](int) {
    if (!ok) return;
    showDeviceListPage();
    reqDeviceList(0, false);
  });
}

// ---- activation ----

void MainForm::setActiveMode(int mode) {
  activeMode = mode == 1 ? 1 : 0;
  const bool renew = activeMode == 1;
  if (ui::Control* c = FindControl(L"box_active_tree")) c->SetVisible(renew);
  if (ui::Control* c = FindControl(L"label_renew_rule")) c->SetVisible(renew);
  if (auto* c = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_active_list"))) c->SetText(L"");
  if (!renew) return;
  if (activeReloadMark)
    reqDeviceList(1, false);
  else
    sortActiveTree();
}

void MainForm::submitActiveCodes() {
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_active_list"));
  if (!edit) return;
  // The codes under way (checked or being used) are the ones until the service answered.
  if (activeCheckUnderWay || activeSubmitUnderWay) return;
  const std::vector<std::string> lines = activation_lines(edit->GetUTF8Text());
  if (lines.empty()) return;
  if (lines.size() > kMaxActivationCodes) {
    showMessageBox(L"每次最多可添加200个激活码！", kNoticeTitle, L"STRING_OK", true, L"", nullptr);
    return;
  }
  Json::Value codes(Json::arrayValue);
  for (const auto& l : lines) codes.append(l);
  if (activeMode == 0) {
    reqActiveVerifySku(codes);
    return;
  }
  const std::vector<std::pair<int64_t, int64_t>> ticked = activeTreeTicks();
  RenewalChoice choice = choose_renewal(lines.size(), ticked);
  Json::Value ids(Json::arrayValue);
  for (int64_t id : choice.ids) ids.append(Json::Int64(id));
  switch (choice.kind) {
    case RenewalChoice::kNoPhone:
      showMessageBox(L"请勾选需要续费的云手机", kNoticeTitle, L"STRING_OK", true, L"", nullptr);
      return;
    case RenewalChoice::kMixedSku:
      showMessageBox(L"只能选择一种系统套餐", kNoticeTitle, L"STRING_OK", true, L"", nullptr);
      return;
    case RenewalChoice::kSubmit:
      submitActiveAs(codes, ids, choice.skuId, true);
      return;
    case RenewalChoice::kAskMoreCodes:
    case RenewalChoice::kAskFewerCodes: {
      const int64_t sku = choice.skuId;
      showMessageBox(choice.question, kNoticeTitle, L"是", false, L"否", [this, codes, ids, sku](int result) {
        if ((result & 0x0F) == nim_comp::MB_YES) submitActiveAs(codes, ids, sku, true);
      });
      return;
    }
  }
}

void MainForm::reqActiveVerifySku(const Json::Value& codes) {
  if (activeCheckUnderWay) return;
  activeCheckUnderWay = true;
  skuChoices.clear();
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  SendToService("/app/activation/add/activationVerifySku", "POST", Compact(codes),
                Bound(alive, [self = this, codes, alive](const Json::Value& root) { onVerifySkuReply(self, root, codes, alive); }),
                // A failure has no reply step.
                [self = this, alive](bool ok) {
                  if (!ok) PostToUi(alive, [self] { self->activeCheckUnderWay = false; });
                });
}

// Network thread: the choices are read into a copy and become the window's on the UI thread.
void MainForm::onVerifySkuReply(MainForm* self, const Json::Value& root, const Json::Value& codes,
                                std::weak_ptr<nbase::WeakFlag> alive) {
  std::vector<ActiveSkuOption> options = read_sku_options(DataOf(root));
  PostToUi(alive, [self, options, codes] {
    self->activeCheckUnderWay = false;
    // The choices of this check alone. Codes are checked for new phones only: they are used for
    // new phones whatever mode the page shows by now.
    self->skuChoices = options;
    if (!options.empty())
      self->ShowActiveSelectSystem(true, codes);
    else
      self->submitActiveAs(codes, Json::Value(Json::arrayValue), -1, false);
  });
}

void MainForm::submitActive(const Json::Value& codes, const Json::Value& ids, int64_t skuId) {
  submitActiveAs(codes, ids, skuId, activeMode == 1);
}

void MainForm::submitActiveAs(const Json::Value& codes, const Json::Value& ids, int64_t skuId, bool renewing) {
  // A second confirmation before the service answered the first would use the codes again.
  if (activeSubmitUnderWay) return;
  activeSubmitUnderWay = true;
  // The codes stay in the box and the result page stays closed until the service answered: a
  // failed request (its message shown by the service client) loses nothing typed.
  ShowLoading(true);
  activeResults.clear();
  // "skuId" only for a chosen system, the phones' ids only when renewing.
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  SendOnceToService(renewing ? "/app/activation/use/extend" : "/app/activation/use/add", "POST",
                activation_body(codes, ids, skuId, renewing),
                Bound(alive,
                      [this, alive, renewing](const Json::Value& root) {
                        Json::Value copy = root;
                        PostToUi(alive, [this, copy, renewing] {
                          activeSubmitUnderWay = false;
                          activationResultStep(copy, renewing);
                        });
                      }),
                [this, alive](bool ok) {
                  if (!ok) PostToUi(alive, [this] {
                    activeSubmitUnderWay = false;
                    ShowLoading(false);
                  });
                });
}

void MainForm::activationResultStep(const Json::Value& reply, bool renewing) {
  ShowLoading(false);
  int ok = 0, failed = 0;
  activeResults.clear();
  read_activation_results(DataOf(reply), ok, failed, activeResults);
  // New phones: the renewal tree reads the list again before it shows them.
  if (!renewing) activeReloadMark = true;
  if (auto* c = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_active_list"))) c->SetText(L"");
  if (activeResultList) activeResultList->RemoveAll();
  ShowActiveDetail(ok, failed, true);
}

void MainForm::copyFailedCodes() {
  int count = 0;
  const std::string text = failed_activation_codes(activeResults, count);
  if (count == 0) return;
  ui::Clipboard::SetUTF8Text(text);
  wchar_t notice[64];
  swprintf(notice, 64, L"已复制%d条内容到剪切板", count);
  showMessageBox(notice, kNoticeTitle, L"STRING_OK", true, L"", nullptr);
}
