/*
 * Works out what a purchase costs and what is sent for it: the price tier, the total, the order
 * body, the order's state and the texts and QR image files that go with them. Amounts are worked
 * out in whole fen and turned into yuan at the end. choose_tier picks a tier index, unit_fen turns
 * an index into a price, and calc_total_fen multiplies it and takes off the reduction.
 * order_request then names a tier's id beside the amount. Nothing is remembered between calls, so
 * callers pass in the package, the PriceState and the phones.
 */
#include "main_window/shop_rules.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/json_fields.h"
#include "core/money.h"
#include "core/utils.h"

namespace main_window {

namespace {

// pay_qr_file builds names from these two and remove_old_pay_qr_files recognises files by them, so
// files written under an earlier prefix or suffix are no longer cleaned up once either changes.
constexpr char kQrPrefix[] = "payqr_";
constexpr char kQrSuffix[] = ".bmp";

// For bodies that carry amounts. With the default 17 significant digits a double such as 0.1 would
// be written 0.10000000000000001; two decimal places keep it a plain amount of yuan and fen.
std::string CompactWithCents(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  w["precisionType"] = "decimal";
  w["precision"] = 2;
  return Json::writeString(w, v);
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

std::wstring Format(const wchar_t* format, double value) {
  wchar_t text[64];
  swprintf(text, 64, format, value);
  return text;
}

}  // namespace

double unit_price(const PayInfo& pkg, int tierIndex) { return fen_to_yuan(unit_fen(pkg, tierIndex)); }

// Without tiers the package's own price holds. An index outside the list, negative ones included,
// falls back to the first tier, so a stale tierIndex still gives a price.
int64_t unit_fen(const PayInfo& pkg, int tierIndex) {
  if (pkg.batchPackageList.empty()) return pkg.saleFen;
  const size_t i = tierIndex >= 0 && static_cast<size_t>(tierIndex) < pkg.batchPackageList.size()
                       ? static_cast<size_t>(tierIndex)
                       : 0;
  return pkg.batchPackageList[i].saleFen;
}

namespace {

// a x b and a + b for amounts that are never negative, held at INT64_MAX instead of wrapping.
int64_t Times(int64_t a, int64_t b) {
  // A zero or negative factor makes the whole amount 0, which keeps the "never negative" rule for
  // everything added to it later.
  if (a <= 0 || b <= 0) return 0;
  int64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
}

int64_t Plus(int64_t a, int64_t b) {
  int64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

}  // namespace

// In a non-zero payMode the quantity is bought for each phone, so phoneCount multiplies the total;
// in mode 0 phoneCount is ignored. Under promotionType 1 a single unit gets the sale price and the
// others the original one: 3 units at 1000 fen original and 600 sale cost 2 x 1000 + 600 = 2600
// fen.
int64_t calc_total_fen(const PayInfo& pkg, int phoneCount, const PriceState& state) {
  const int64_t unit = unit_fen(pkg, state.tierIndex);
  int64_t total = 0;
  if (state.payMode != 0) {
    // Widened before multiplying, so that a large quantity times many phones doesn't overflow an
    // int.
    const int64_t q = static_cast<int64_t>(state.buyCount) * phoneCount;
    if (pkg.promotionType == 1 && q > 1)
      total = Plus(Times(q - 1, pkg.originFen), unit);
    else
      total = Times(Times(state.buyCount, unit), phoneCount);
  } else if (pkg.promotionType == 1 && state.buyCount > 1) {
    total = Plus(Times(state.buyCount - 1, pkg.originFen), unit);
  } else {
    total = Times(state.buyCount, unit);
  }
  if (pkg.promotionType != 97 && state.fullReduction) {
    // The whole yuan of the total, cut from the fen (979.99... worked in doubles would lose one),
    // at most 2^32 - 1 as the promotion's rule counts them.
    const int64_t d = std::min<int64_t>(total / 100, 4294967295LL);
    // Every full 70 yuan takes off 20 yuan, and a remainder of 40 or more takes off another 10.
    // For 97999 fen d is 979: 13 full steps take 26000 fen, the remainder 69 takes 1000, and 70999
    // fen are left. Both tests read d, which stays at the amount before the reduction.
    if (d >= 70) total -= d / 70 * 2000;
    if (d % 70 >= 40) total -= 1000;
  }
  return total;
}

double calc_total_price(const PayInfo& pkg, int phoneCount, const PriceState& state) {
  return fen_to_yuan(calc_total_fen(pkg, phoneCount, state));
}

// Returns the last tier whose minCount is reached by the quantity alone or by the quantity times
// the renewed phones. With minimums 1, 10 and 50, buying 4 for 3 phones counts as 12 and gives
// index 1. The tiers must be sorted by rising minCount for this to be the highest one reached;
// maxCount isn't consulted.
int choose_tier(const PayInfo& pkg, int buyCount, int renewCount) {
  const auto& tiers = pkg.batchPackageList;
  const uint64_t count = static_cast<uint32_t>(buyCount);
  // Both factors are 32 bits wide, so the product fits in 64 bits.
  const uint64_t perPhones = count * static_cast<uint32_t>(renewCount);
  for (size_t i = tiers.size(); i-- > 0;) {
    const uint64_t min = static_cast<uint32_t>(tiers[i].minCount);
    if (min <= count || min <= perPhones) return static_cast<int>(i);
  }
  // Also the answer for an empty list, where unit_fen ignores the index.
  return 0;
}

// The smallest quantity the page may offer, from the chosen tier's minCount or, without tiers, the
// package's.
int minimum_quantity(const PayInfo& pkg, const PriceState& state, int phoneCount) {
  int m = pkg.minCount;
  if (!pkg.batchPackageList.empty()) {
    const size_t i = state.tierIndex >= 0 && static_cast<size_t>(state.tierIndex) < pkg.batchPackageList.size()
                         ? static_cast<size_t>(state.tierIndex)
                         : 0;
    m = pkg.batchPackageList[i].minCount;
  }
  if (state.payMode != 0) {
    // The minimum is shared among the phones and rounded up: 10 units over 3 phones gives (10 + 3
    // - 1) / 3 = 4 each, since 3 each would make only 9. More phones than the minimum already meet
    // it with one each.
    if (phoneCount > 0 && phoneCount <= m && m > 1) return (m + phoneCount - 1) / phoneCount;
    return 1;
  }
  // Here a minimum below 1 comes back as 0, unlike the per-phone case above, which gives at least
  // 1.
  return m < 1 ? 0 : m;
}

std::wstring yuan_text(double amount) { return Format(L"￥%.02f", amount); }

std::wstring tier_range_text(const BatchPackage& tier) {
  wchar_t text[64];
  swprintf(text, 64, L"%d≤台数<%d", tier.minCount, tier.maxCount);
  return text;
}

std::wstring tier_price_text(const BatchPackage& tier) { return L"￥" + fen_text(tier.saleFen) + L"/台"; }

std::wstring fen_yuan_text(int64_t fen) { return L"￥" + fen_text(fen); }

// Empty when the package came without a daily average, so that no made-up price is shown.
std::wstring per_day_text(const PayInfo& pkg) {
  return pkg.avgGiven ? fen_yuan_text(pkg.avgFen) + L"/天" : std::wstring();
}

// The branches differ in where quantity and amount come from: a group order, a presale order,
// another window's order, or the shop page itself when info is null. All of them share the package
// id, payment type and renewIds added at the end.
OrderRequest order_request(const PayInfo& pkg, const std::vector<int64_t>& renewIds, const ORDER_INFO* info,
                           const PriceState& state, double shopTotal, int payType) {
  OrderRequest out;
  // A null info reads as source 0, so the branches for 4, 6 and 7 can use info without checking it
  // again.
  const int source = info ? info->orderSource : 0;
  const bool presale = source == 6 || source == 7;
  int tierIndex = state.tierIndex;  // the tier whose id the order names (the package's own id without tiers)
  out.path = presale ? "/app/order/setMenuReserveCreateOrder" : "/app/order/create";
  Json::Value body(Json::objectValue);
  if (source == 4) {
    // An id of 0 means none and is left out of the body.
    if (info->groupId != 0) body["groupId"] = Json::Int64(info->groupId);
    if (info->inviterUserId != 0) body["inviterUserId"] = Json::Int64(info->inviterUserId);
    out.orderSource = 4;
    body["orderSource"] = 4;
    body["count"] = info->count;
    out.totalAmount = fen_to_yuan(static_cast<int64_t>(info->count) * pkg.saleFen);
  } else if (presale) {
    // Worked in whole fen: a deposit of 0.1 x 3 is 0.30, never 0.30000001 (single precision).
    out.totalAmount = static_cast<double>(pkg.presaleOrderFen(source, info->count)) / 100.0;
    out.orderSource = source;
    body["orderSource"] = source;
    body["count"] = info->count;
    body["reserveType"] = pkg.reserveType;
    body["orderNo"] = pkg.reserveOrderNo;
  } else if (info) {
    // Another window's order (the group renewal): its own quantity of its own package for each
    // renewed phone, never the quantity, tier or promotion the shop page was left showing.
    out.orderSource = 0;
    const int count = std::max(info->count, 0);
    // An order without renewIds is priced as one phone. The size is capped before the cast because
    // choose_tier takes an int.
    const int phones = renewIds.empty() ? 1 : static_cast<int>(std::min<size_t>(renewIds.size(), INT32_MAX));
    // The tier is chosen afresh from this order's own numbers and kept in tierIndex, so that the
    // packageId below belongs to the price used here. A count of 2 for 3 phones at 1500 fen gives
    // 9000 fen.
    tierIndex = choose_tier(pkg, count, phones);
    body["count"] = count;
    out.totalAmount = fen_to_yuan(Times(Times(count, unit_fen(pkg, tierIndex)), phones));
  } else {
    out.orderSource = 0;
    body["count"] = state.buyCount;
    // The caller's total goes out as given; it isn't worked out again from state.
    out.totalAmount = shopTotal;
  }
  if (!pkg.batchPackageList.empty()) {
    // The same fallback as in unit_fen: a bad index names the first tier, as it does for the
    // price.
    const size_t i = tierIndex >= 0 && static_cast<size_t>(tierIndex) < pkg.batchPackageList.size()
                         ? static_cast<size_t>(tierIndex)
                         : 0;
    body["packageId"] = Json::Int64(pkg.batchPackageList[i].id);
  } else {
    body["packageId"] = Json::Int64(pkg.id);
  }
  body["totalAmount"] = out.totalAmount;
  body["payType"] = payType;
  if (!renewIds.empty()) {
    Json::Value ids(Json::arrayValue);
    for (int64_t id : renewIds) ids.append(Json::Int64(id));
    body["renewIds"] = ids;
  }
  out.body = CompactWithCents(body);
  return out;
}

// Percent-encodes the number byte by byte so that it stays a single path segment: "A/1" ends as
// "A%2F1". An empty number gives an empty path, which callers can tell from a real one.
std::string order_state_path(const std::string& orderNo) {
  if (orderNo.empty()) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string segment;
  // Read as unsigned so that bytes from 0x80 up still give indexes 0 to 15 into kHex.
  for (unsigned char c : orderNo) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '~') {
      segment += static_cast<char>(c);
    } else {
      // "." too: a number "." or ".." would otherwise name the folder itself or its parent.
      segment += '%';
      segment += kHex[c >> 4];
      segment += kHex[c & 15];
    }
  }
  return "/app/order/info/" + segment;
}

// 0 is waiting, 1 is paid and 2 is closed, the codes order_state_text shows. An unknown status, or
// one that isn't a string, counts as closed.
int order_state(const Json::Value& data) {
  const Json::Value& v = json_fields::Field(data, "orderStatus");
  if (!v.isString()) return 2;
  const std::string s = v.asString();
  if (s == "WAIT_PAY") return 0;
  if (s == "SUCCESS") return 1;
  return 2;
}

const wchar_t* order_state_text(int state) {
  if (state == 0) return L"等待支付";
  if (state == 1) return L"支付成功";
  return L"订单关闭";
}

// Packs two results into one message parameter: the status in the upper bits and, in bit 0,
// whether the order was paid. A paid order of source 6 gives 99 x 65536 + 1 = 6488065.
long preorder_result_param(int orderSource, int instanceStatus, int state) {
  // The mask keeps the status to 16 bits, and being unsigned it can be shifted without signed
  // overflow.
  const unsigned v = orderSource == 6 ? 99u : static_cast<unsigned>(instanceStatus) & 0xFFFFu;
  return static_cast<long>((v << 16) | (state == 1 ? 1u : 0u));
}

OrderRowTexts order_row_texts(const OrderInfo& order) {
  OrderRowTexts t;
  t.time = utf8_to_wide(order.createTime);
  if (order.orderSource == 6)
    t.type = L"预定";
  else if (order.orderSource == 7)
    t.type = L"尾款_" + utf8_to_wide(order.orderTypeDesc);
  else
    t.type = utf8_to_wide(order.orderTypeDesc);
  t.orderNo = utf8_to_wide(order.orderNo);
  t.package = utf8_to_wide(order.packageName);
  t.count = std::to_wstring(order.buyCount);
  const bool ok = order.orderStatus == "SUCCESS";
  t.icon = ok ? L"icon/icon_success.png" : L"icon/icon_fail.png";
  t.status = ok ? L"成功" : L"失败";
  // An unknown total leaves the amount unset instead of showing a price of zero.
  if (order.totalKnown) t.amount = fen_yuan_text(order.totalFen);
  return t;
}

// The same order gives the same name each time, so its image is overwritten rather than piling up,
// and the result can be passed as keep to remove_old_pay_qr_files.
std::string pay_qr_file(const std::string& dir, const std::string& orderNo) {
  // FNV-1a, 64 bits: the name only has to differ between orders, not to be secret.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : orderNo) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[64];
  snprintf(name, sizeof name, "%s%016llx%s", kQrPrefix, static_cast<unsigned long long>(h), kQrSuffix);
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Returns how many files were deleted. keep is compared as text, so it must be spelled the way
// pay_qr_file builds it from the same dir; another spelling of the same path wouldn't match.
int remove_old_pay_qr_files(const std::string& dir, const std::string& keep) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  int removed = 0;
  const size_t prefix = strlen(kQrPrefix), suffix = strlen(kQrSuffix);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The length test comes first: it keeps the subtraction for the suffix from going below zero,
    // and it skips a bare "payqr_.bmp".
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kQrPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kQrSuffix) != 0)
      continue;
    const std::string path = base + name;
    if (path == keep) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

// A value that isn't an array is sent as an empty one, so the field keeps its type. A skuId of -1
// means none, and the instance ids go along only for a renewal.
std::string activation_body(const Json::Value& codes, const Json::Value& ids, int64_t skuId, bool renewing) {
  Json::Value body(Json::objectValue);
  body["activationCodes"] = codes.isArray() ? codes : Json::Value(Json::arrayValue);
  if (skuId != -1) body["skuId"] = Json::Int64(skuId);
  if (renewing) body["userInstanceIds"] = ids.isArray() ? ids : Json::Value(Json::arrayValue);
  return Compact(body);
}

// Centres a 260 x 120 tip by stepping back half its size from the middle: a rectangle from 0,0 to
// 1000,700 puts it at 370,290. A smaller rectangle lets it stick out.
TipPlace expire_tip_place(int left, int top, int right, int bottom) {
  return {left + (right - left) / 2 - 130, top + (bottom - top) / 2 - 60, 260, 120};
}

// Splits the codes in order into runs of at most size: 5 codes by 2 give groups of 2, 2 and 1.
std::vector<std::vector<std::string>> command_groups(const std::vector<std::string>& codes, size_t size) {
  std::vector<std::vector<std::string>> groups;
  // With a size of 0 each code would open a new group, so this returns none instead.
  if (size == 0) return groups;
  for (const auto& c : codes) {
    if (groups.empty() || groups.back().size() >= size) groups.emplace_back();
    groups.back().push_back(c);
  }
  return groups;
}

// Type 0 names the wanted brand and model, type 2 adds a flag and type 1 sends the ids alone. Any
// other type gives an empty string instead of a body.
std::string new_pad_body(int changeType, const std::vector<int64_t>& ids, const std::string& brand,
                         const std::string& model) {
  if (changeType < 0 || changeType > 2) return std::string();
  Json::Value body(Json::objectValue);
  Json::Value list(Json::arrayValue);
  for (int64_t id : ids) list.append(Json::Int64(id));
  body["ids"] = list;
  if (changeType == 0) {
    body["brand"] = brand;
    body["model"] = model;
    body["manufacturer"] = brand;
  } else if (changeType == 2) {
    body["flag"] = 1;
  }
  return Compact(body);
}

std::string device_ids_text(const std::vector<std::string>& instanceIds) {
  std::string text;
  for (const auto& id : instanceIds) text += id + "\n";
  return text;
}

// Null means the change may go ahead. The text spells out 10, so it has to change together with
// kMaxChangePhones.
const wchar_t* change_refusal(int tickedCount, int grantedCount) {
  if (tickedCount > kMaxChangePhones) return L"每次最多只能更换10台云手机";
  if (grantedCount > 0) return L"所选设备中有已授权的，请先取消授权后再更换！";
  return nullptr;
}

}  // namespace main_window
