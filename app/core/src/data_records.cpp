/*
 * Turns the JSON elements of phone, catalogue and order replies into the records that the store in
 * data_manager.cpp keeps, and holds the small rules that derive values from them. Each reader
 * pulls fields out one by one through the json_fields helpers, then computes what depends on
 * several of them, such as a phone's state, its label or its connection lines. The readers take no
 * lock and touch only the record passed in, so the store can run them on copies and put the
 * results in afterwards. WindowEvent stands apart: a flag that one thread raises and others wait
 * for.
 */
#include "core/data_records.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "core/json_fields.h"
#include "core/money.h"
#include "core/static_tables.h"
#include "core/utils.h"

using json_fields::Field;
using json_fields::ToBool;
using json_fields::ToDouble;
using json_fields::ToInt32;
using json_fields::ToInt64;
using json_fields::ToStrtol;
using json_fields::ToText;

// The flag changes under the mutex, so a thread between its check in Wait and its sleep cannot
// miss it. Notifying after the block ends spares woken threads from running straight into a held
// mutex. The flag stays up until Reset, so later waiters pass at once too.
void WindowEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  cv_.notify_all();
}

void WindowEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool WindowEvent::IsSignaled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaled_;
}

// Returns the flag as it stands when the wait ends: true at once if already raised, false on
// timeout. The predicate is tested again after each wake-up, so a spurious one does not end the
// wait. A negative timeout counts as 0, a plain poll. Waiting does not lower the flag.
bool WindowEvent::Wait(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [this] { return signaled_; });
}

int pad_supplier_type(const std::string& channelCode) {
  if (channelCode == "intelligent") return 2;
  if (channelCode == "huoshan") return 4;
  if (channelCode == "huawei") return 8;
  if (channelCode == "tengxun") return 16;
  return 1;  // "baidu" and anything unknown
}

// Not interchangeable with pad_supplier_type: a name not listed gives 1 there but 32768 here,
// which puts it behind the listed suppliers when read_vip_info sorts by this value.
int catalogue_supplier_type(const std::string& supplier) {
  if (supplier == "baidu") return 1;
  if (supplier == "intelligent") return 2;
  if (supplier == "huoshan") return 4;
  if (supplier == "huawei") return 8;
  return 32768;
}

// Clamps the remaining time to 0..INT32_MAX: -5 gives 0, 3000000000 gives 2147483647, and 1.9 is
// cut to 1.
int64_t read_seconds_left(const Json::Value& v) {
  constexpr int64_t kTop = INT32_MAX;
  if (const auto n = json_fields::Int<int64_t>(v)) return std::clamp<int64_t>(*n, 0, kTop);
  // Whole numbers beyond 64 bits and fractions, compared as doubles before any conversion.
  const std::optional<double> d = json_fields::Real(v);
  // A value that is no number counts as no time left. The upper bound is tested before the cast
  // because converting a double outside the integer's range is undefined.
  if (!d || *d <= 0) return 0;
  return *d >= static_cast<double>(kTop) ? kTop : static_cast<int64_t>(*d);
}

// The order of the tests is the priority: maintenance hides everything else, and a near expiry
// hides the authorization. 259200 seconds are three days, so 259199 gives 0 while 259200 goes on
// to isAuthorized.
int pad_device_state(int maintenanceStatus, int64_t expireSeconds, int isAuthorized) {
  if (maintenanceStatus == 1) return 4;
  if (expireSeconds < 259200) return 0;
  if (isAuthorized == 2) return 2;
  if (isAuthorized == 1) return 3;
  return 1;
}

std::string pad_version_label(const std::string& deviceVersionCode, const std::string& vipName, int customize) {
  std::string label = deviceVersionCode;
  if (label.empty()) return label;
  // A premium tier is matched by its full name and wins over customize. Only the first byte of the
  // code is replaced: with a tier named "XVIP", the code "V10" becomes "X10".
  for (const auto& tier : premium_tier_names()) {
    if (!tier.empty() && tier == vipName) {
      label[0] = tier[0];
      return label;
    }
  }
  if (customize == 2)
    label = (vipName.empty() ? std::string("定制") : vipName) + std::to_string(parse_first_int(deviceVersionCode));
  return label;
}

namespace {

// The first object of the array that follows marker (which ends with "["), or null.
Json::Value FirstObjectAfter(const std::string& text, const std::string& marker) {
  // The marker is matched byte for byte, so a text with a space between the colon and the bracket
  // is not found and yields null.
  size_t pos = text.find(marker);
  if (pos == std::string::npos) return Json::Value();
  pos += marker.size();
  while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos >= text.size() || text[pos] != '{') return Json::Value();
  // Finds the closing brace by counting depth outside strings. In {"a":"}"} the first closing
  // brace lies within a string and is passed over, so the object ends at the second.
  int depth = 0;
  bool inString = false;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) {
      // Only the cut-out object goes to the parser; the text around it need not be valid JSON.
      Json::Value out;
      return json_fields::Parse(text.substr(pos, i + 1 - pos), out) && out.isObject() ? out : Json::Value();
    }
  }
  return Json::Value();
}

}  // namespace

// Overwrites the reply's fields in place and leaves the others as they were. That is why
// readPadList can pass a copy of the existing record, and then takes the window fields from the
// live one.
void read_pad_info(PadInfo& pad, const Json::Value& item, bool pullStreamMode) {
  pad.id = ToInt64(Field(item, "id"));
  pad.userId = ToInt64(Field(item, "userId"));
  pad.groupId = ToInt64(Field(item, "groupId"));
  pad.skuId = ToInt64(Field(item, "skuId"));
  pad.uuid = ToText(Field(item, "uuid"));
  pad.ak = ToText(Field(item, "ak"));
  pad.sk = ToText(Field(item, "sk"));
  pad.token = ToText(Field(item, "token"));
  pad.isAuthorized = ToInt32(Field(item, "isAuthorized"));
  pad.customize = ToStrtol(Field(item, "customize"));
  pad.isTransferable = ToInt32(Field(item, "isTransferable"));
  // When present, replaceResult decides alone: "1" gives 3 and anything else 0. Only without it
  // does replaceFlag count, reduced to 0 or 1.
  const Json::Value& replaceResult = Field(item, "replaceResult");
  if (replaceResult.isNull())
    pad.replaceFlag = ToStrtol(Field(item, "replaceFlag")) != 0 ? 1 : 0;
  else
    pad.replaceFlag = ToText(replaceResult) == "1" ? 3 : 0;
  pad.instanceName = ToText(Field(item, "instanceName"));
  pad.instanceId = ToText(Field(item, "instanceId"));
  pad.instanceCode = ToText(Field(item, "instanceCode"));
  pad.startTime = ToText(Field(item, "startTime"));
  pad.endTime = ToText(Field(item, "endTime"));
  pad.expireTime = ToText(Field(item, "expireTime"));
  pad.sessionId = ToText(Field(item, "sessionId"));
  pad.idcCode = ToText(Field(item, "idcCode"));
  pad.controlIp = ToText(Field(item, "controlIp"));
  pad.controlPort = ToStrtol(Field(item, "controlPort"));
  pad.screenIp = ToText(Field(item, "screenIp"));
  pad.screenPort = ToStrtol(Field(item, "screenPort"));
  pad.iconUrl = utf8_to_wide(ToText(Field(item, "iconUrl")));
  if (!wcsistr(pad.iconUrl.c_str(), L"http")) pad.iconUrl.clear();
  pad.vipCode = ToText(Field(item, "vipCode"));
  pad.vipName = ToText(Field(item, "vipName"));
  pad.deviceVersionCode = ToText(Field(item, "deviceVersionCode"));
  pad.deviceVersionName = ToText(Field(item, "deviceVersionName"));
  pad.alias = ToText(Field(item, "alias"));
  pad.expireSeconds = read_seconds_left(Field(item, "expireSeconds"));
  pad.maintenanceStatus = ToInt32(Field(item, "maintenanceStatus"));
  pad.maintenanceStartTime = ToText(Field(item, "maintenanceStartTime"));
  pad.maintenanceEndTime = ToText(Field(item, "maintenanceEndTime"));
  pad.maintenanceText = ToText(Field(item, "maintenanceText"));
  pad.overSoldDevice = ToBool(Field(item, "overSoldDevice"));
  pad.isGroupRenew = ToBool(Field(item, "isGroupRenew"));
  pad.groupRenewActivityTime = ToInt32(Field(item, "groupRenewActivityTime"));
  pad.isDisplay = ToInt32(Field(item, "isDisplay"));
  pad.channelCode = ToText(Field(item, "channelCode"));
  pad.strSort = ToText(Field(item, "strSort"));

  // These values are computed from fields read above, so they must stay below those reads; moved
  // up, they would use the previous reply's values.
  pad.supplierType = pad_supplier_type(pad.channelCode);
  pad.versionLabel = pad_version_label(pad.deviceVersionCode, pad.vipName, pad.customize);
  pad.nameDigits = parse_digits(pad.instanceName);
  pad.nameNumber = parse_first_int(pad.instanceName);
  pad.deviceState = pad_device_state(pad.maintenanceStatus, pad.expireSeconds, pad.isAuthorized);

  const std::string connectJson = ToText(Field(item, "connectJson"));
  // What this element does not fill is empty, not what an earlier list said: a phone moved to
  // another channel, or whose connection text no longer names lines, is not reached on an old line.
  pad.createAt = pad.supplierType == 8 ? ToText(Field(item, "createAt")) : std::string();
  pad.connectJson = pad.supplierType == 8 || pad.supplierType == 16 ? connectJson : std::string();
  for (std::string* line : {&pad.controlCtLine, &pad.controlCuLine, &pad.controlCmccLine, &pad.screenCtLine,
                            &pad.screenCuLine, &pad.screenCmccLine})
    line->clear();
  // The lines come from the connection text of the one channel that carries them.
  if (pad.channelCode == "baidu" && !connectJson.empty()) {
    // Only the first server of the list is used, and its port replaces the controlPort read from
    // the element itself.
    Json::Value control = FirstObjectAfter(connectJson, "\"controlInfoList\":[");
    if (control.isObject()) {
      pad.controlCtLine = ToText(Field(control, "ctLine"));
      pad.controlCuLine = ToText(Field(control, "cuLine"));
      pad.controlCmccLine = ToText(Field(control, "cmccLine"));
      pad.controlPort = ToStrtol(Field(control, "controlPort"));
    }
    // In pull-stream mode the screen lines stay empty, and the screen address and port remain
    // those of the element.
    if (!pullStreamMode) {
      Json::Value screen = FirstObjectAfter(connectJson, "\"screenInfoList\":[");
      if (screen.isObject()) {
        pad.screenIp = ToText(Field(screen, "screenIp"));
        pad.screenPort = ToStrtol(Field(screen, "screenPort"));
        pad.screenCtLine = ToText(Field(screen, "ctLine"));
        pad.screenCuLine = ToText(Field(screen, "cuLine"));
        pad.screenCmccLine = ToText(Field(screen, "cmccLine"));
      }
    }
  }
}

namespace {

// False when one of the package's prices (or a tier's) is one the shop refuses (price_fen), or a
// price the order is charged by is not given at all (no "salePrice"; no "originPrice" where the
// units after the first cost it): such a package is left out of the catalogue rather than sold at
// a price it does not have.
bool ReadPayInfo(PayInfo& pay, const Json::Value& item) {
  pay.id = ToInt64(Field(item, "id"));
  pay.packageType = ToInt32(Field(item, "packageType"));
  pay.packageName = ToText(Field(item, "packageName"));
  pay.originPrice = ToDouble(Field(item, "originPrice"));
  pay.salePrice = ToDouble(Field(item, "salePrice"));
  pay.avgPrice = ToDouble(Field(item, "avgPrice"));
  if (!price_fen(Field(item, "originPrice"), &pay.originFen) ||
      !charged_price_fen(Field(item, "salePrice"), &pay.saleFen) ||
      !price_fen(Field(item, "avgPrice"), &pay.avgFen))
    return false;
  // Records whether the price was present, which the amount alone cannot tell from a price of
  // zero.
  pay.originGiven = !Field(item, "originPrice").isNull();
  pay.avgGiven = !Field(item, "avgPrice").isNull();
  pay.buyDay = ToInt32(Field(item, "buyDay"));
  pay.promotionType = ToInt32(Field(item, "promotionType"));
  if (pay.promotionType == 1 && Field(item, "originPrice").isNull()) return false;
  pay.promotionName = ToText(Field(item, "promotionName"));
  pay.promotionDescription = ToText(Field(item, "promotionDescription"));
  pay.limitCount = ToInt32(Field(item, "limitCount"));
  pay.minCount = ToInt32(Field(item, "minCount"));
  const Json::Value& batches = Field(item, "batchPackageList");
  if (batches.isArray()) {
    for (const auto& b : batches) {
      BatchPackage batch;
      batch.id = ToInt64(Field(b, "id"));
      batch.minCount = ToInt32(Field(b, "minCount"));
      batch.maxCount = ToInt32(Field(b, "maxCount"));
      batch.salePrice = ToDouble(Field(b, "salePrice"));
      // One refused tier drops the whole package. The half-filled record is of no use after a
      // false return, and read_vip_info discards it.
      if (!charged_price_fen(Field(b, "salePrice"), &batch.saleFen)) return false;
      pay.batchPackageList.push_back(batch);
    }
  }
  return true;
}

}  // namespace

// The record is reset first, so nothing of an earlier tier survives in a reused one. Without a
// product list the tier keeps its names and has no products.
void read_vip_info(VIPInfo& out, const Json::Value& item) {
  out = VIPInfo();
  out.vipCode = ToText(Field(item, "vipCode"));
  out.vipName = ToText(Field(item, "vipName"));
  out.vipDescription = ToText(Field(item, "vipDescription"));
  const Json::Value& products = Field(item, "productVersionVos");
  if (!products.isArray()) return;
  for (const auto& p : products) {
    VIPProductVersion product;
    product.supplier = ToText(Field(p, "supplier"));
    product.supplierType = catalogue_supplier_type(product.supplier);
    product.alias = ToText(Field(p, "alias"));
    const Json::Value& systems = Field(p, "systemVersion");
    if (systems.isArray()) {
      for (const auto& s : systems) {
        VIPSystemVersion system;
        system.saleStatus = ToStrtol(Field(s, "saleStatus"));
        system.deviceVersionCode = ToText(Field(s, "deviceVersionCode"));
        system.deviceVersionName = ToText(Field(s, "deviceVersionName"));
        const Json::Value& packages = Field(s, "packageList");
        if (packages.isArray()) {
          for (const auto& k : packages) {
            PayInfo pay;
            // Each package carries its tier's and system version's names, because
            // collectVipPackages hands packages out without the records around them.
            pay.vipCode = out.vipCode;
            pay.vipName = out.vipName;
            pay.vipDescription = out.vipDescription;
            pay.deviceVersionCode = system.deviceVersionCode;
            pay.deviceVersionName = system.deviceVersionName;
            if (ReadPayInfo(pay, k)) system.packages.push_back(std::move(pay));
          }
        }
        // Added even when no package was kept; getVipVendorInfo leaves such empty versions out of
        // its answer.
        product.systemVersions.push_back(std::move(system));
      }
    }
    out.productVersions.push_back(std::move(product));
  }
  // Stable, so products with equal supplierType, such as several unlisted suppliers, keep the
  // reply's order.
  std::stable_sort(out.productVersions.begin(), out.productVersions.end(),
                   [](const VIPProductVersion& a, const VIPProductVersion& b) { return a.supplierType < b.supplierType; });
}

void read_order_info(OrderInfo& out, const Json::Value& item) {
  out.id = ToInt64(Field(item, "id"));
  out.orderNo = ToText(Field(item, "orderNo"));
  out.vipName = ToText(Field(item, "vipName"));
  out.packageId = ToInt32(Field(item, "packageId"));
  out.packageName = ToText(Field(item, "packageName"));
  out.orderStatus = ToText(Field(item, "orderStatus"));
  out.orderDesc = ToText(Field(item, "orderDesc"));
  out.orderTypeDesc = ToText(Field(item, "orderTypeDesc"));
  out.orderSource = ToStrtol(Field(item, "orderSource"));
  out.orderType = ToInt32(Field(item, "orderType"));
  out.buyCount = ToInt32(Field(item, "buyCount"));
  out.salePrice = ToDouble(Field(item, "salePrice"));
  out.totalAmount = ToDouble(Field(item, "totalAmount"));
  // totalKnown tells a real total of zero from an amount that was refused.
  out.totalFen = 0;
  out.totalKnown = charged_price_fen(Field(item, "totalAmount"), &out.totalFen);
  out.createTime = ToText(Field(item, "createTime"));
}

// The two sources split one price: with saleFen 5000, depositFen 1000 and count 2, source 6 gives
// 2000 and source 7 gives 8000, together the full 10000. Other sources give 0.
int64_t PayInfo::presaleOrderFen(int orderSource, int count) const {
  if (orderSource == 6) return depositFen * count;
  if (orderSource == 7) return (saleFen - depositFen) * count;
  return 0;
}

// The length test comes first, so a listed code that is not four bytes long would not match.
bool PayInfo::isDeviceTierCode() const {
  if (vipCode.size() != 4) return false;
  for (const auto& code : device_tier_codes())
    if (code == vipCode) return true;
  return false;
}
