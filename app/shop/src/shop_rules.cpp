/*
 * Holds the shop's rules as functions without any window: they read service replies into packages,
 * phones and offers, decide which packages a page lists, and make the texts shown for amounts,
 * states and times. Amounts are compared and added as whole fen, which keeps them exact. Readers
 * that can refuse their input fill a local value first and leave the caller's object untouched on
 * failure. Row results are indexes into the packages vector passed in and lose their meaning when
 * it is reloaded. The one piece of changeable state is the clock hook behind shop_now.
 */
#include "shop/shop_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cwchar>

#include "core/json_fields.h"
#include "core/money.h"
#include "core/static_tables.h"
#include "core/utils.h"

using json_fields::Field;
using json_fields::ToInt64;

namespace shop {

namespace {

// A member that must be a JSON text; false when it is missing or of another kind.
bool TextField(const Json::Value& item, const char* key, std::string* out) {
  const Json::Value& v = Field(item, key);
  if (!v.isString()) return false;
  *out = v.asString();
  return true;
}

const Json::Value& PackageArray(const Json::Value& data) {
  return Field(data, "appProductVipPackageList");
}

// The finished text has to fit 160 wide characters including the terminator, and the format must
// hold a single %ls.
std::wstring Format(const wchar_t* format, const std::wstring& value) {
  wchar_t text[160];
  swprintf(text, 160, format, value.c_str());
  return text;
}

}  // namespace

// Accepts or refuses one package as a whole. Missing texts, unusable prices and an id beyond 32
// bits refuse it, whereas buyDay and promotionType are forced into range.
bool read_presale_package(const Json::Value& item, PresaleList list, PayInfo* out) {
  if (!item.isObject()) return false;
  PayInfo p;
  if (!TextField(item, "vipCode", &p.vipCode) || !TextField(item, "vipName", &p.vipName) ||
      !TextField(item, "packageName", &p.packageName) || !TextField(item, "deviceVersionCode", &p.deviceVersionCode) ||
      !TextField(item, "channelCode", &p.channelCode))
    return false;
  // An order number is demanded for a paid deposit alone; a package still open for reservation has
  // none to give.
  if (list == PresaleList::kPaidDeposit && !TextField(item, "orderNo", &p.reserveOrderNo)) return false;
  // The sale price and the deposit are what the orders charge (the deposit, or the balance between
  // them), so neither may be missing; the origin price is only shown.
  if (!price_fen(Field(item, "originPrice"), &p.originFen) ||
      !charged_price_fen(Field(item, "salePrice"), &p.saleFen) ||
      !charged_price_fen(Field(item, "deposit"), &p.depositFen))
    return false;
  // Kept apart from the amount so that the texts can leave out an origin price that was not sent,
  // instead of showing zero.
  p.originGiven = !Field(item, "originPrice").isNull();
  // Equal amounts pass and leave a balance of 0; a deposit of 6000 fen against a sale price of
  // 5000 would leave -1000 and is refused.
  if (p.depositFen > p.saleFen) return false;  // a balance below zero
  const int64_t id = ToInt64(Field(item, "id"));
  if (id < INT32_MIN || id > INT32_MAX) return false;
  p.id = id;
  // Clamped while still 64 bits wide, so the cast cannot wrap; a negative number of days becomes
  // 0.
  p.buyDay = static_cast<int>(std::clamp<int64_t>(ToInt64(Field(item, "buyDay")), 0, INT32_MAX));
  p.promotionType = static_cast<int>(std::clamp<int64_t>(ToInt64(Field(item, "promotionType")), INT32_MIN, INT32_MAX));
  p.originPrice = fen_to_yuan(p.originFen);
  p.salePrice = fen_to_yuan(p.saleFen);
  p.isCustom = !p.isDeviceTierCode();
  p.isReserve = list == PresaleList::kReserve;
  p.reserveType = p.isReserve ? 1 : 2;
  *out = std::move(p);
  return true;
}

bool reserve_open(const Json::Value& data) { return json_fields::ToBool(Field(data, "isCanReserve")); }

// Puts the tier packages first, sorted by vipCode, and the custom ones after them in the order
// received. Codes B, custom X, A become A, B, X with tierRows 2. A refused entry is counted in
// skipped and does not stop the rest.
PresaleLoad read_reserve_list(const Json::Value& data) {
  PresaleLoad load;
  std::vector<PayInfo> tiers, others;
  const Json::Value& list = PackageArray(data);
  if (list.isArray()) {
    for (const auto& item : list) {
      PayInfo p;
      if (!read_presale_package(item, PresaleList::kReserve, &p)) {
        ++load.skipped;
        continue;
      }
      (p.isCustom ? others : tiers).push_back(std::move(p));
    }
  }
  // The sort is stable, so packages of one tier keep the order in which the service listed them.
  std::stable_sort(tiers.begin(), tiers.end(), [](const PayInfo& a, const PayInfo& b) { return a.vipCode < b.vipCode; });
  // Taken before the move below, which leaves tiers without its elements.
  load.tierRows = tiers.size();
  load.packages = std::move(tiers);
  for (auto& p : others) load.packages.push_back(std::move(p));
  return load;
}

PresaleLoad read_paid_deposit_list(const Json::Value& data) {
  PresaleLoad load;
  const Json::Value& list = PackageArray(data);
  if (list.isArray()) {
    for (const auto& item : list) {
      PayInfo p;
      if (read_presale_package(item, PresaleList::kPaidDeposit, &p))
        load.packages.push_back(std::move(p));
      else
        ++load.skipped;
    }
  }
  // Here the reply's order is kept and every package counts as a tier row, custom ones included.
  load.tierRows = load.packages.size();
  return load;
}

// The first three tier codes give 1 to 3 and anything else gives 4, so tier_icon has a picture
// name for unknown codes too. The second code, for example, leads to vip2.png.
int tier_number(const std::string& vipCode) {
  const std::vector<std::string> codes = device_tier_codes();
  for (size_t i = 0; i < codes.size() && i < 3; ++i)
    if (codes[i] == vipCode) return static_cast<int>(i) + 1;
  return 4;
}

std::wstring tier_icon(const std::string& vipCode) {
  return L"preorder/image/vip" + std::to_wstring(tier_number(vipCode)) + L".png";
}

// An unknown code gives an empty text, so a package of that version is still listed, just without
// a system name.
std::wstring version_text(const std::string& code) {
  if (code == "V7") return L"7系统";
  if (code == "V8") return L"8系统";
  if (code == "V10") return L"10系统";
  if (code == "V11") return L"11系统";
  if (code == "V12") return L"12系统";
  return L"";
}

std::wstring channel_suffix(const std::string& channel) {
  if (channel == "baidu") return L"-B";
  if (channel == "intelligent") return L"-Z";
  if (channel == "huawei") return L"-W";
  return L"";
}

// A vipName of "A" with 30 days and version V10 reads "A（30天）10系统".
std::wstring package_text(const PayInfo& p) {
  return utf8_to_wide(p.vipName) + L"（" + std::to_wstring(p.buyDay) + L"天）" + version_text(p.deviceVersionCode);
}

PresaleRowTexts presale_row_texts(const PayInfo& p) {
  PresaleRowTexts t;
  // An origin price below the balance saves nothing: never a negative deduction. Without an origin
  // price neither is shown.
  if (p.originGiven) {
    // The saving is the origin price less the balance. With origin 10000, sale 8000 and deposit
    // 1000 fen the balance is 7000 and the saving 3000; with origin 6000 the result would be -1000
    // and is shown as 0.
    t.discount = Format(L"抵扣￥%ls", fen_text(std::max<int64_t>(0, p.originFen - (p.saleFen - p.depositFen))));
    t.original = Format(L"原价￥%ls", fen_text(p.originFen));
  }
  t.price = fen_text(p.saleFen);
  t.due = Format(L"￥%ls", fen_text(p.presaleDueFen()));
  t.name = utf8_to_wide(p.vipName) + channel_suffix(p.channelCode);
  t.days = std::to_wstring(p.buyDay) + L"天";
  t.system = version_text(p.deviceVersionCode);
  t.button = p.isReserve ? L"支付定金" : L"支付尾款";
  return t;
}

// Returns indexes in the order of packages, so callers can get back to the original entry. A
// vipCode in the filter demands that tier and version; an empty one lists the custom packages
// alone. The channel has to match in both cases.
std::vector<size_t> filter_packages(const std::vector<PayInfo>& packages, const PackageFilter& f,
                                    const VipTypeMap& vipTypes) {
  std::vector<size_t> rows;
  for (size_t i = 0; i < packages.size(); ++i) {
    const PayInfo& p = packages[i];
    if (p.channelCode != f.channel) continue;
    if (!f.vipCode.empty()) {
      if (p.vipCode != f.vipCode || p.deviceVersionCode != f.version) continue;
    } else if (!p.isCustom) {
      continue;
    }
    // A renewal needs an owned phone to apply to: one with the same vipCode, channel and version
    // must appear in vipTypes.
    if (f.renew) {
      auto it = vipTypes.find(p.vipCode);
      if (it == vipTypes.end()) continue;
      bool owned = false;
      for (const auto& d : it->second)
        if (d.channelCode == p.channelCode && d.deviceVersionCode == p.deviceVersionCode) owned = true;
      if (!owned) continue;
    }
    rows.push_back(i);
  }
  return rows;
}

// Returns a position in rows, not an index into packages. When a row is found both references are
// updated to it; with empty rows the result is -1 and they keep their values.
int pick_package_row(const std::vector<PayInfo>& packages, const std::vector<size_t>& rows, int64_t& selectedIndex,
                     std::string& selectedVipCode) {
  // With rows {2, 5, 7}, a selectedIndex of 5 gives position 1. With 9, which is not listed, and
  // the chosen family at 2 and 7, the backward search gives position 2, and selectedIndex becomes
  // 7.
  int picked = -1;
  // The chosen package itself when it is listed: a box row's 支付定金 chose it, and another package
  // of its tier (a longer one, listed after it) must not take its place.
  for (size_t r = 0; r < rows.size() && picked < 0; ++r)
    if (static_cast<int64_t>(rows[r]) == selectedIndex) picked = static_cast<int>(r);
  // Else the last package of the chosen family, else the first row.
  for (size_t r = 0; r < rows.size() && picked < 0; ++r)
    if (packages[rows[rows.size() - 1 - r]].vipCode == selectedVipCode) picked = static_cast<int>(rows.size() - 1 - r);
  if (picked < 0 && !rows.empty()) picked = 0;
  if (picked >= 0) {
    selectedIndex = static_cast<int64_t>(rows[static_cast<size_t>(picked)]);
    selectedVipCode = packages[rows[static_cast<size_t>(picked)]].vipCode;
  }
  return picked;
}

// An index outside packages is an expected state, meaning that nothing is chosen: the summary then
// holds the prompt and a zero origin price.
OrderSummary order_summary(const std::vector<PayInfo>& packages, int64_t selectedIndex, int count) {
  OrderSummary s;
  if (selectedIndex < 0 || selectedIndex >= static_cast<int64_t>(packages.size())) {
    s.packageText = L"点击选择套餐";
    s.original = L"原价￥" + fen_text(0);
    return s;
  }
  const PayInfo& p = packages[static_cast<size_t>(selectedIndex)];
  s.valid = true;
  s.packageText = package_text(p);
  if (p.originGiven) s.original = L"原价￥" + fen_text(p.originFen);
  s.originFen = p.originFen;
  s.saleFen = p.saleFen;
  // Only the total takes the count into account: 2000 fen due per unit and a count of 3 give 6000,
  // while originFen and saleFen remain prices of one unit.
  s.totalFen = p.presaleDueFen() * count;
  return s;
}

// Gathers the phones by instance code. Entries without a usable code are left out, as they could
// not be looked up later; anything but an array gives an empty map.
std::unordered_map<std::string, std::shared_ptr<RenewPadInfo>> read_renew_pads(const Json::Value& data) {
  std::unordered_map<std::string, std::shared_ptr<RenewPadInfo>> pads;
  if (!data.isArray()) return pads;
  for (const auto& e : data) {
    std::string code;
    if (!TextField(e, "instanceCode", &code) || code.empty()) continue;
    // A new code inserts a null pointer, filled just below. A repeated code finds the existing
    // phone, so the later entry overwrites its fields.
    auto& pad = pads[code];
    if (!pad) pad = std::make_shared<RenewPadInfo>();
    pad->instanceCode = code;
    pad->id = ToInt64(Field(e, "id"));
    pad->groupId = ToInt64(Field(e, "groupId"));
    pad->instanceId = ToInt64(Field(e, "instanceId"));
    pad->instanceName = json_fields::ToText(Field(e, "instanceName"));
    pad->startTime = json_fields::ToText(Field(e, "startTime"));
    pad->endTime = json_fields::ToText(Field(e, "endTime"));
    pad->expireTime = json_fields::ToText(Field(e, "expireTime"));
  }
  return pads;
}

// An unknown status returns false and leaves *text alone, so the caller can tell it from a known
// one.
bool delivery_status_text(int status, std::wstring* text) {
  switch (status) {
    case 0: *text = L"支付成功，交付中..."; return true;
    case 1: *text = L"支付成功，交付成功！"; return true;
    case 2: *text = L"支付成功，交付失败！\n请联系客服处理。"; return true;
    case 99: *text = L"支付成功！"; return true;
    default: return false;
  }
}

// The last member tells whether the status is known. An unknown one still gets the failure icon,
// but with empty text and colour.
ActivateLook activate_look(int status) {
  const wchar_t* kFail = L"icon/icon_fail.png";
  switch (status) {
    case 0: return {L"icon/icon_success.png", L"激活成功", L"green", true};
    case 1: return {kFail, L"激活码已过期", L"light_gray", true};
    case 2: return {kFail, L"激活码已使用", L"yellow_text", true};
    case 3: return {kFail, L"激活码不存在", L"red", true};
    case 4: return {kFail, L"设备分配异常", L"red", true};
    case 5: return {kFail, L"激活码不匹配", L"red", true};
    case 6: return {kFail, L"只能使用一次", L"light_gray", true};
    case 7: return {kFail, L"库存紧张,暂时无法新增", L"red", true};
    case 10: return {kFail, L"激活超时,请重新激活", L"yellow_text", true};
    case 11: return {kFail, L"激活码未购买，请购买后激活", L"red", true};
    default: return {kFail, L"", L"", false};
  }
}

// Reads the first element of the reply and ignores the others. True means that an offer was
// present, not that it has packages: a list whose entries were all refused still succeeds with an
// empty packages.
bool read_group_renew_offer(const Json::Value& data, GroupRenewOffer* out) {
  if (!data.isArray() || data.empty()) return false;
  const Json::Value& first = data[0];
  GroupRenewOffer o;
  const int64_t seconds = ToInt64(Field(first, "groupRenewActivityTime"));
  o.seconds = static_cast<int>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
  o.vipCode = json_fields::ToText(Field(first, "vipCode"));
  o.vipName = json_fields::ToText(Field(first, "vipName"));
  o.deviceVersionCode = json_fields::ToText(Field(first, "deviceVersionCode"));
  o.deviceVersionName = json_fields::ToText(Field(first, "deviceVersionName"));
  const Json::Value& list = Field(first, "packageList");
  if (list.isArray()) {
    // The offer is the reply's first three entries; an entry with a price the shop refuses
    // (negative, absurd, not a number), or without a price its order is charged by (the sale price;
    // the origin price where the units after the first cost it, as in the catalogue), is left out,
    // as the pre-sale lists do: it would otherwise be bought for nothing.
    for (Json::ArrayIndex i = 0; i < list.size() && i < 3; ++i) {
      // The limit of three counts entries read, not entries accepted. If the second of five is
      // refused, the offer holds the first and third with skipped at 1, and the fourth does not
      // move up.
      const Json::Value& e = list[i];
      PayInfo p;
      // Tier and version are given once for the whole offer, so they are copied into each package.
      p.vipCode = o.vipCode;
      p.vipName = o.vipName;
      p.deviceVersionCode = o.deviceVersionCode;
      p.deviceVersionName = o.deviceVersionName;
      p.promotionType = static_cast<int>(std::clamp<int64_t>(ToInt64(Field(e, "promotionType")), INT32_MIN, INT32_MAX));
      const Json::Value& origin = Field(e, "originPrice");
      if (!(p.promotionType == 1 ? charged_price_fen(origin, &p.originFen) : price_fen(origin, &p.originFen)) ||
          !charged_price_fen(Field(e, "salePrice"), &p.saleFen) || !price_fen(Field(e, "avgPrice"), &p.avgFen)) {
        ++o.skipped;
        continue;
      }
      p.originGiven = !origin.isNull();
      p.avgGiven = !Field(e, "avgPrice").isNull();
      p.originPrice = fen_to_yuan(p.originFen);
      p.salePrice = fen_to_yuan(p.saleFen);
      p.avgPrice = fen_to_yuan(p.avgFen);
      p.id = ToInt64(Field(e, "id"));
      p.packageName = json_fields::ToText(Field(e, "packageName"));
      p.buyDay = static_cast<int>(std::clamp<int64_t>(ToInt64(Field(e, "buyDay")), INT32_MIN, INT32_MAX));
      p.promotionName = json_fields::ToText(Field(e, "promotionName"));
      p.promotionDescription = json_fields::ToText(Field(e, "promotionDescription"));
      p.limitCount = static_cast<int>(std::clamp<int64_t>(ToInt64(Field(e, "limitCount")), INT32_MIN, INT32_MAX));
      o.packages.push_back(std::move(p));
    }
  }
  *out = std::move(o);
  return true;
}

std::wstring amount_text(int64_t fen) { return fen_text(fen); }

// A price that was not sent leaves its text unset rather than showing zero.
GroupRenewRowTexts group_renew_row_texts(const PayInfo& p) {
  GroupRenewRowTexts t;
  t.price = amount_text(p.saleFen);
  if (p.originGiven) t.origin = amount_text(p.originFen);
  if (p.avgGiven) t.avg = amount_text(p.avgFen);
  return t;
}

// Stores the end time besides the seconds, so that step can measure against the clock.
void Countdown::set(int seconds, Clock::time_point now) {
  deadline_ = now + std::chrono::seconds(seconds);
  remaining_ = seconds;
}

// Works from the deadline instead of subtracting one per call, so late or missed timer ticks do
// not add up. After set(10), a step 3.4 seconds later has 6.6 left and gives 7. Past the deadline
// the result turns negative.
int Countdown::step(Clock::time_point now) {
  const double left = std::chrono::duration<double>(deadline_ - now).count();
  const double rounded = std::round(left);
  // The range is checked while the value is still a double, because converting one that does not
  // fit an int is undefined.
  remaining_ = rounded > INT32_MAX ? INT32_MAX : rounded < INT32_MIN ? INT32_MIN : static_cast<int>(rounded);
  return remaining_;
}

namespace {
// The local static is created on first use, so the hook works even when called during the start-up
// of other static objects.
std::function<Countdown::Clock::time_point()>& ClockHook() {
  static std::function<Countdown::Clock::time_point()> hook;
  return hook;
}
}  // namespace

// An empty hook means the real clock, so passing an empty function to set_shop_clock restores
// normal time.
Countdown::Clock::time_point shop_now() { return ClockHook() ? ClockHook()() : Countdown::Clock::now(); }
void set_shop_clock(std::function<Countdown::Clock::time_point()> clock) { ClockHook() = std::move(clock); }

namespace {
// Negative time shows as zero. Hours do not wrap at 24: 90061 seconds give 25, 1 and 1. The format
// must take exactly three ints.
std::wstring ClockText(int seconds, const wchar_t* format) {
  if (seconds < 0) seconds = 0;
  wchar_t text[64];
  swprintf(text, 64, format, seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}
}  // namespace

std::wstring clock_text(int seconds) { return ClockText(seconds, L"%02d:%02d:%02d"); }
std::wstring clock_text_spaced(int seconds) { return ClockText(seconds, L"%02d  :  %02d  :  %02d"); }

// The popup is 78 by 80, starting 160 right of the main window's middle and 30 above its top. For
// left 100, right 1100 and top 200 that is x 760, y 170, right 838, bottom 250.
ui::UiRect entry_popup_rect(const ui::UiRect& m) {
  const int x = (m.left + m.right) / 2 + 160, y = m.top - 30;
  return ui::UiRect(x, y, x + 78, y + 80);
}

// Shares the horizontal offset of entry_popup_rect but starts level with the window's top and
// measures 80 by 94.
ui::UiRect countdown_rect(const ui::UiRect& m) {
  const int x = (m.left + m.right) / 2 + 160, y = m.top;
  return ui::UiRect(x, y, x + 80, y + 94);
}

// Judges the form of the address alone: the scheme in either letter case, no blanks or control
// characters, and something that can begin a host name.
bool is_https_address(const std::string& url) {
  static const char kScheme[] = "https://";
  if (url.size() <= sizeof(kScheme) - 1) return false;
  for (size_t i = 0; i < sizeof(kScheme) - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  // Goes by unsigned bytes, so those above 0x7F, as in UTF-8 text, pass.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  const char first = url[sizeof(kScheme) - 1];
  return first != '/' && first != '?' && first != '#' && first != '@' && first != ':';
}

}  // namespace shop
