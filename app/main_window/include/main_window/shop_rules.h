// The shop page's arithmetic and texts apart from any window: prices, quantity tiers and minimums,
// the order request's path and body, order states, the order list's row texts, the payment code's
// file, the activation request's body and the batch commands' bodies. Plain functions over copied
// values; any thread may call them.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_records.h"

namespace main_window {

// ---- page state as the price rules read it ----

struct PriceState {
  int payMode = 0;        // 0 buying; anything else renews (the renewal rules apply)
  int buyCount = 1;       // the quantity box (periods per phone when renewing)
  int tierIndex = 0;      // the chosen quantity tier of the package
  bool fullReduction = false;  // the full-reduction promotion is on
};

// The unit price: the chosen tier's when the package has tiers (a tier index out of range reads
// the first tier), else the package's own sale price; in fen, and in yuan.
int64_t unit_fen(const PayInfo& pkg, int tierIndex);
double unit_price(const PayInfo& pkg, int tierIndex);

// The amount to pay for the package, in fen: buying, buyCount units; renewing, buyCount periods
// for each of phoneCount phones. Promotion 1 sells only the first unit at the sale price (the rest
// at the original price). Full reduction, unless promotion 97: 20 yuan off per whole 70 yuan of the
// total and 10 more when the rest is 40 or above, the whole yuan cut from the fen (at most
// 2^32 - 1). Products too large for 64 bits stay at the largest amount instead of wrapping.
int64_t calc_total_fen(const PayInfo& pkg, int phoneCount, const PriceState& state);
// The same in yuan (exact to the fen when written with two decimals).
double calc_total_price(const PayInfo& pkg, int phoneCount, const PriceState& state);

// The tier that fits the quantity (the plus, minus and quantity box's recompute): the last tier
// whose minCount is at most buyCount, or at most buyCount x renewCount; 0 when none fits or the
// package has no tiers.
int choose_tier(const PayInfo& pkg, int buyCount, int renewCount);

// The least quantity for the package: buying, the chosen tier's (or the package's) minCount, 0
// when below 1 (no minimum then); renewing, that minimum shared out over phoneCount phones
// (rounded up) when 0 < phoneCount <= minimum and the minimum is above 1, else 1.
int minimum_quantity(const PayInfo& pkg, const PriceState& state, int phoneCount);

// "￥%.02f" and friends (UTF-16, as the labels take them).
std::wstring yuan_text(double amount);
// "￥" and the amount in fen with two decimals, exactly.
std::wstring fen_yuan_text(int64_t fen);
// A catalogue row's price per day: "￥%.02f/天" of avgPrice; empty when the catalogue did not give
// one (PayInfo::avgGiven).
std::wstring per_day_text(const PayInfo& pkg);
std::wstring tier_range_text(const BatchPackage& tier);
std::wstring tier_price_text(const BatchPackage& tier);

// ---- orders ----

struct OrderRequest {
  std::string path;  // after the base address
  std::string body;  // compact JSON, amounts with at most two decimals
  int orderSource = 0;
  double totalAmount = 0;
};

// The order request for the package, the renewed phones' ids and, from another window, its info
// (null for the shop page's own "购买" button, whose total is shopTotal: calc_total_price). A
// pre-sale deposit is count x deposit, a balance (sale price - deposit) x count, both worked in
// fen so the amount is exact. Another window's order of any other source (the group renewal)
// takes nothing of the page's state: its count of the package, at the tier that count reaches,
// for each renewed phone (one when none is named).
OrderRequest order_request(const PayInfo& pkg, const std::vector<int64_t>& renewIds, const ORDER_INFO* info,
                           const PriceState& state, double shopTotal, int payType);

// The order-state request's path: the order number as one path segment (every byte outside
// A-Z a-z 0-9 - . _ ~ percent-encoded, so "/", "?" or ".." cannot leave it); empty for an empty
// number (nothing is polled then).
std::string order_state_path(const std::string& orderNo);

// An order-state reply's "orderStatus": 0 exactly "WAIT_PAY", 1 exactly "SUCCESS", else 2 (a
// missing state included).
int order_state(const Json::Value& data);
const wchar_t* order_state_text(int state);  // 等待支付 / 支付成功 / 订单关闭

// WM_MAINFORM_SHOW_PREORDER's lParam once a pre-sale order left WAIT_PAY: high word 99 for a
// deposit (source 6), else the reply's instanceStatus; low word 1 when paid, else 0.
long preorder_result_param(int orderSource, int instanceStatus, int state);
inline bool is_other_window_order(int orderSource) { return orderSource == 4 || orderSource == 6 || orderSource == 7; }

// One row of the order list.
struct OrderRowTexts {
  std::wstring type, time, orderNo, package, count, status;
  std::wstring amount;  // "￥" and the total; empty when the reply gave no total (OrderInfo::totalKnown)
  const wchar_t* icon = L"";
};
OrderRowTexts order_row_texts(const OrderInfo& order);

// The payment code's picture: one file per order in dir, named from a hash of the order number,
// so a picture shown earlier is never taken for a newer order's.
std::string pay_qr_file(const std::string& dir, const std::string& orderNo);
// Removes the payment-code pictures of dir other than keep; returns how many went.
int remove_old_pay_qr_files(const std::string& dir, const std::string& keep);

// ---- activation codes ----

// The body of a use of activation codes: "activationCodes", "skuId" unless -1, "userInstanceIds"
// only when renewing.
std::string activation_body(const Json::Value& codes, const Json::Value& ids, int64_t skuId, bool renewing);
// The system-choice panel: whether skuIndex chooses one of count offered versions.
inline bool sku_index_valid(int skuIndex, size_t count) {
  return skuIndex >= 0 && static_cast<size_t>(skuIndex) < count;
}

// ---- promotions and tips ----

// Where the expiry tip goes over a tile (260 x 120, centred on the tile, 130 left and 60 up).
struct TipPlace {
  int left, top, width, height;
};
TipPlace expire_tip_place(int left, int top, int right, int bottom);
// The tip is drawn (not left transparent) at zoom indexes 0 and 1 only.
inline bool expire_tip_drawn(int zoomIndex) { return zoomIndex == 0 || zoomIndex == 1; }

// ---- batch commands ----

// Instance codes in groups of at most size, in order.
std::vector<std::vector<std::string>> command_groups(const std::vector<std::string>& codes, size_t size);
// The one-key new-phone body by change type: 0 brand and model (the brand also as
// "manufacturer"), 1 ids only, 2 with "flag" 1; empty (nothing sent) for any other type.
std::string new_pad_body(int changeType, const std::vector<int64_t>& ids, const std::string& brand,
                         const std::string& model);
// The device ids of the ticked phones, each followed by a line feed.
std::string device_ids_text(const std::vector<std::string>& instanceIds);
// Why a batch change is refused: more than 10 phones, or phones granted to another account;
// null when it may go on.
const wchar_t* change_refusal(int tickedCount, int grantedCount);
constexpr int kMaxChangePhones = 10;

}  // namespace main_window
