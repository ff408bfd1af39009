// The shop's rules without windows: reading the pre-sale and group-renewal replies into packages,
// the order of the package rows, their texts, the order page's package filter and choice, the
// result and voucher status tables, the countdowns, the pop-ups' places and the addresses the
// promotion may open. Amounts are whole fen (core/money.h) throughout.
#pragma once

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_records.h"
#include "ui/ui_types.h"

namespace shop {

// ---- pre-sale packages ----

enum class PresaleList { kReserve, kPaidDeposit };

// One element of "appProductVipPackageList". False, with out unchanged, when a text field
// (vipCode, vipName, packageName, deviceVersionCode, channelCode; orderNo of the paid-deposit
// list) is missing or not a text, an amount is refused by price_fen, the sale price or the deposit
// is missing or null (charged_price_fen), or the deposit is above the sale price. A missing
// integer reads as 0; a missing or null origin price, which is only shown, as 0 fen with
// originGiven false.
bool read_presale_package(const Json::Value& item, PresaleList list, PayInfo* out);

struct PresaleLoad {
  std::vector<PayInfo> packages;  // the box's packages in row order
  size_t tierRows = 0;            // reserve list: the first tierRows packages have rows
  size_t skipped = 0;             // elements left out
};

// "isCanReserve" under the reply's data.
bool reserve_open(const Json::Value& data);
// The reserve list: tier packages first, ordered by vipCode byte for byte (equal codes keep the
// reply's order), then every other package in reply order.
PresaleLoad read_reserve_list(const Json::Value& data);
// The paid-deposit list in reply order.
PresaleLoad read_paid_deposit_list(const Json::Value& data);

// 1 to 3 for the first three configured device-tier codes, 4 for any other code.
int tier_number(const std::string& vipCode);
// "preorder/image/vip<n>.png" of tier_number.
std::wstring tier_icon(const std::string& vipCode);
// "7系统" ... "12系统" for V7, V8, V10, V11, V12; empty for other codes.
std::wstring version_text(const std::string& deviceVersionCode);
// "-B" baidu, "-Z" intelligent, "-W" huawei; empty for other channels.
std::wstring channel_suffix(const std::string& channelCode);
// vipName, "（", buyDay, "天）" and the version text.
std::wstring package_text(const PayInfo& p);

// The texts of one package row.
struct PresaleRowTexts {
  // Both empty without an origin price (PayInfo::originGiven).
  std::wstring discount;  // "抵扣￥%0.2f" of originPrice - (salePrice - deposit), 0 when below
  std::wstring original;  // "原价￥%0.2f"
  std::wstring price;     // "%0.2f" of salePrice
  std::wstring due;       // "￥%0.2f" of the deposit (reserve) or the balance
  std::wstring name;      // vipName and the channel's suffix
  std::wstring days;      // "%d天"
  std::wstring system;    // version_text
  std::wstring button;    // "支付定金" or "支付尾款"
};
PresaleRowTexts presale_row_texts(const PayInfo& p);

// ---- order page ----

// What the order page's package list is limited to.
struct PackageFilter {
  std::string channel;   // selectedChannel
  std::string vipCode;   // empty: custom packages
  std::string version;   // with vipCode
  bool renew = false;    // the user must have a phone of the package's kind
};
using VipTypeMap = std::unordered_map<std::string, std::vector<VIPTypeDevice>>;
// Indexes into packages of the rows the list shows, in packages order.
std::vector<size_t> filter_packages(const std::vector<PayInfo>& packages, const PackageFilter& filter,
                                    const VipTypeMap& vipTypes);

// The row the list ends with selected: the row of the chosen package (selectedIndex) when it is
// listed, else the last row whose package has the chosen vipCode, else row 0; -1 for no rows.
// selectedIndex and selectedVipCode follow the choice.
int pick_package_row(const std::vector<PayInfo>& packages, const std::vector<size_t>& rows, int64_t& selectedIndex,
                     std::string& selectedVipCode);

// The order page's package text and amounts; without a valid choice "点击选择套餐" and zeros.
struct OrderSummary {
  bool valid = false;
  std::wstring packageText;
  std::wstring original;  // "原价￥%0.2f" of originPrice; empty without one (PayInfo::originGiven)
  int64_t originFen = 0, saleFen = 0, totalFen = 0;
};
OrderSummary order_summary(const std::vector<PayInfo>& packages, int64_t selectedIndex, int count);

// One phone a balance can renew, texts exactly as the service sends them.
struct RenewPadInfo {
  int64_t id = 0, groupId = 0, instanceId = 0;
  std::string instanceName, instanceCode, startTime, endTime, expireTime;
};
// The renewable phones of "/app/vip/instance"'s data, by instance code; elements without a text
// instanceCode are left out.
std::unordered_map<std::string, std::shared_ptr<RenewPadInfo>> read_renew_pads(const Json::Value& data);

// ---- result and voucher tables ----

// The payment result's text for a delivery status; false (text kept) for statuses not listed.
bool delivery_status_text(int status, std::wstring* text);

// How a voucher-code row shows its outcome. known false: the layout's text and colour stay.
struct ActivateLook {
  std::wstring icon;
  std::wstring text;
  std::wstring color;  // a text colour of the theme
  bool known = false;
};
ActivateLook activate_look(int activateStatus);

// ---- group renewal ----

struct GroupRenewOffer {
  int seconds = 0;  // groupRenewActivityTime
  std::string vipCode, vipName, deviceVersionCode, deviceVersionName;
  // Of the first three entries, those whose prices price_fen accepts and that give the prices
  // their order is charged by: a sale price, and an origin price with promotionType 1 (the units
  // after the first cost it). A missing or null average or (other) origin price reads as 0 fen, with
  // avgGiven or originGiven false.
  std::vector<PayInfo> packages;
  size_t skipped = 0;  // entries of the first three left out for their prices
};
// The first entry of the package-list reply's data; false when data has no entries.
bool read_group_renew_offer(const Json::Value& data, GroupRenewOffer* out);
// "%0.2f" of an amount, no currency sign.
std::wstring amount_text(int64_t fen);
// The texts of one package row of the offer, each "%0.2f" without a currency sign; a price the entry
// did not give (PayInfo::originGiven, avgGiven) is empty.
struct GroupRenewRowTexts {
  std::wstring price;   // salePrice
  std::wstring origin;  // originPrice
  std::wstring avg;     // avgPrice
};
GroupRenewRowTexts group_renew_row_texts(const PayInfo& p);

// ---- countdowns ----

// A countdown kept as a deadline on the steady clock: a tick that comes late shows the time that
// is really left instead of slowing the count down.
class Countdown {
 public:
  using Clock = std::chrono::steady_clock;
  // seconds from now (zero or less: over at the first step).
  void set(int seconds, Clock::time_point now);
  // The seconds left at now, rounded to the nearest second (a tick a little early or late shows the
  // same second); stored as remaining().
  int step(Clock::time_point now);
  int remaining() const { return remaining_; }

 private:
  Clock::time_point deadline_{};
  int remaining_ = 0;
};

// The clock the shop's countdowns read (the steady clock; tests give their own, null restores it).
// UI thread.
Countdown::Clock::time_point shop_now();
void set_shop_clock(std::function<Countdown::Clock::time_point()> clock);

// "%02d:%02d:%02d" of hours (not wrapped at 24), minutes and seconds; a negative value shows as 0.
std::wstring clock_text(int seconds);
// The group renewal's form: "%02d  :  %02d  :  %02d".
std::wstring clock_text_spaced(int seconds);

// ---- places ----

// The entry pop-up: x = (left + right) / 2 + 160, y = top - 30 of the main window, 78 x 80.
ui::UiRect entry_popup_rect(const ui::UiRect& mainWindow);
// The countdown window: x = (left + right) / 2 + 160, y = top, 80 x 94.
ui::UiRect countdown_rect(const ui::UiRect& mainWindow);

// ---- addresses ----

// True for an "https://" address (scheme in any case) with a host and no blank or control
// character: the only kind of address from a reply that may be handed to the desktop's opener.
bool is_https_address(const std::string& url);

}  // namespace shop
