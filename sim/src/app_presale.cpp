/*
 * Answers the pre-sale, phone-expiry and group-renew routes of the simulated service and checks
 * pre-sale orders. The setters fill a reserve list, a paid-deposit list and one renew offer; Serve
 * turns them into replies, and CheckOrder measures an order against the same two lists, so the
 * offer and the amount due stay in step. One mutex guards this state, and the getters return
 * copies. SetGroupRenewOffer must run before SetGroupRenewWithoutSalePrice, because it clears what
 * the latter sets.
 */
#include "sim/app_presale.h"

#include <algorithm>
#include <cmath>

#include "api_util.h"
#include "sim/app_face.h"

namespace sim {

namespace {

// The package name is derived from the tier name, and orderNo stays empty for packages on which no
// deposit was paid. Fields not set here keep the defaults of PresalePackage.
PresalePackage Make(int64_t id, const char* vip, const char* name, const char* version, const char* channel,
                    double origin, double sale, double deposit, const char* orderNo = "") {
  PresalePackage p;
  p.id = id;
  p.vipCode = vip;
  p.vipName = name;
  p.packageName = std::string(name) + "月卡";
  p.deviceVersionCode = version;
  p.channelCode = channel;
  p.originPrice = origin;
  p.salePrice = sale;
  p.deposit = deposit;
  p.orderNo = orderNo;
  return p;
}

// Writes the full package first and then applies its leftOut and nulled keys, which lets a caller
// of the setters produce incomplete replies.
Json::Value ToJson(const PresalePackage& p, bool withOrderNo) {
  Json::Value v(Json::objectValue);
  v["id"] = Json::Int64(p.id);
  v["buyDay"] = p.buyDay;
  v["promotionType"] = p.promotionType;
  v["originPrice"] = p.originPrice;
  v["salePrice"] = p.salePrice;
  v["deposit"] = p.deposit;
  v["vipCode"] = p.vipCode;
  v["vipName"] = p.vipName;
  v["packageName"] = p.packageName;
  v["deviceVersionCode"] = p.deviceVersionCode;
  v["channelCode"] = p.channelCode;
  if (withOrderNo) v["orderNo"] = p.orderNo;
  for (const auto& key : p.leftOut) v.removeMember(key);
  // Runs after the removal, so a key in both lists ends up present with a null value. It can also
  // add a key that was not written, such as orderNo.
  for (const auto& key : p.nulled) v[key] = Json::Value();
  return v;
}

// Rounds to the nearest whole fen, so that amounts are compared as integers: 15.9 becomes 1590
// whatever the binary fraction of the double.
int64_t Fen(double yuan) { return std::llround(yuan * 100.0); }

}  // namespace

AppPresale::AppPresale() {
  // Tiers 3, 1, 2 and 4 in that order, with the custom packages between them.
  reserve_ = {
      Make(9103, kTierCodes[2], "旗舰型", "V12", "baidu", 36, 30, 20),
      Make(9201, "CUSB", "定制B", "V10", "baidu", 99, 88, 30),
      Make(9101, kTierCodes[0], "标准型", "V10", "baidu", 19.9, 15.9, 5),
      Make(9102, kTierCodes[1], "高级型", "V10", "intelligent", 29.9, 25.5, 10),
      Make(9104, kTierCodes[3], "至尊型", "V11", "huawei", 59.9, 49.9, 20),
      Make(9202, "CUSZ", "定制Z", "V12", "intelligent", 129, 118, 40),
  };
  // Both entries repeat a reserve package by id and price and add the order number of the deposit,
  // which CheckOrder wants back for the final payment.
  paid_ = {
      Make(9101, kTierCodes[0], "标准型", "V10", "baidu", 19.9, 15.9, 5, "DEP-77001"),
      Make(9103, kTierCodes[2], "旗舰型", "V12", "baidu", 36, 30, 20, "DEP-77002"),
  };
}

void AppPresale::SetCanReserve(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  canReserve_ = open;
}

void AppPresale::SetReserveList(std::vector<PresalePackage> packages) {
  std::lock_guard<std::mutex> lock(mutex_);
  reserve_ = std::move(packages);
}

void AppPresale::SetPaidDepositList(std::vector<PresalePackage> packages) {
  std::lock_guard<std::mutex> lock(mutex_);
  paid_ = std::move(packages);
}

std::vector<PresalePackage> AppPresale::ReserveList() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reserve_;
}

std::vector<PresalePackage> AppPresale::PaidDepositList() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paid_;
}

// A negative package count switches the offer off, 0 sends an offer with an empty list, and Serve
// stops at five. The missing-price marks are reset, so they have to be set again after this call.
void AppPresale::SetGroupRenewOffer(int seconds, int packages, const std::string& vipCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  renewSeconds_ = seconds;
  renewPackages_ = packages;
  renewVipCode_ = vipCode;
  renewUnpriced_.clear();
  renewUnpricedNull_ = false;
}

// Entries are zero-based positions in the offer's package list, not package ids. asNull picks
// between a null salePrice and no such key.
void AppPresale::SetGroupRenewWithoutSalePrice(std::vector<int> entries, bool asNull) {
  std::lock_guard<std::mutex> lock(mutex_);
  renewUnpriced_ = std::move(entries);
  renewUnpricedNull_ = asNull;
}

// Holds the lock for the whole request and returns true once a reply is set. The phones come in as
// an argument, so no state of the caller is touched from here.
bool AppPresale::Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones) {
  const std::string& path = req.path;
  auto send = [&](const std::string& body) {
    res.set_content(body, "application/json");
    return true;
  };
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/api/app/reserve/getAllReserveSetMenu") {
    Json::Value data(Json::objectValue);
    data["isCanReserve"] = canReserve_;
    data["appProductVipPackageList"] = Json::Value(Json::arrayValue);
    for (const auto& p : reserve_) data["appProductVipPackageList"].append(ToJson(p, false));
    return send(api::Envelope(200, "", data));
  }
  if (path == "/api/app/reserve/getUserPaidDepositSetMenu") {
    Json::Value data(Json::objectValue);
    data["appProductVipPackageList"] = Json::Value(Json::arrayValue);
    for (const auto& p : paid_) data["appProductVipPackageList"].append(ToJson(p, true));
    return send(api::Envelope(200, "", data));
  }
  if (path == "/api/app/vip/instance") {
    Json::Value data(Json::arrayValue);
    for (const auto& phone : phones) {
      Json::Value v(Json::objectValue);
      v["id"] = Json::Int64(phone.id);
      v["groupId"] = Json::Int64(phone.groupId);
      // The id goes out as a number here, whereas the phone list sends it as text; atoll turns
      // text without leading digits into 0.
      v["instanceId"] = Json::Int64(std::atoll(phone.instanceId.c_str()));
      v["instanceName"] = phone.instanceName;
      v["instanceCode"] = phone.instanceCode;
      v["startTime"] = "2026-11-01 00:00:00";
      v["endTime"] = "2026-12-31 23:59:59";
      v["expireTime"] = "2026-12-31 23:59:59";
      data.append(v);
    }
    return send(api::Envelope(200, "", data));
  }
  if (path == "/api/app/vip/package/versionList") {
    Json::Value data(Json::arrayValue);
    if (renewPackages_ >= 0) {
      Json::Value offer(Json::objectValue);
      offer["groupRenewActivityTime"] = renewSeconds_;
      offer["vipCode"] = renewVipCode_;
      offer["vipName"] = "高级型";
      offer["deviceVersionCode"] = "V10";
      offer["deviceVersionName"] = "安卓10";
      offer["packageList"] = Json::Value(Json::arrayValue);
      static const char* kNames[] = {"特权月卡", "特权季卡", "特权半年卡", "特权年卡", "特权两年卡"};
      // The limit of 5 matches the length of kNames and keeps the index inside it. For i = 1 the
      // entry has id 9302, a sale price of 59.8 and 60 days.
      for (int i = 0; i < renewPackages_ && i < 5; ++i) {
        Json::Value p(Json::objectValue);
        p["id"] = 9301 + i;
        p["packageName"] = kNames[i];
        p["originPrice"] = 39.9 * (i + 1);
        p["salePrice"] = 29.9 * (i + 1);
        p["avgPrice"] = 0.99;
        p["buyDay"] = 30 * (i + 1);
        p["promotionType"] = 0;
        p["promotionName"] = "";
        p["promotionDescription"] = "";
        p["limitCount"] = 1;
        if (std::find(renewUnpriced_.begin(), renewUnpriced_.end(), i) != renewUnpriced_.end()) {
          if (renewUnpricedNull_)
            p["salePrice"] = Json::Value();
          else
            p.removeMember("salePrice");
        }
        offer["packageList"].append(p);
      }
      data.append(offer);
    }
    return send(api::Envelope(200, "", data));
  }
  if (path == "/api/app/report/page") return send(api::Envelope(200, ""));
  return false;
}

// Accepts an order whose package, type and total agree with the lists. On refusal it writes the
// reason to why, which must not be null, and returns false through the comma expression; on
// success why is left alone.
bool AppPresale::CheckOrder(const Json::Value& body, std::string* why) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!body.isObject()) return *why = "订单参数错误", false;
  // A missing or wrongly typed member becomes 0, or -1 for the package id, so the checks below
  // deal with it without a separate error path.
  const int source = body["orderSource"].isInt() ? body["orderSource"].asInt() : 0;
  const int count = body["count"].isInt() ? body["count"].asInt() : 0;
  const int reserveType = body["reserveType"].isInt() ? body["reserveType"].asInt() : 0;
  const int64_t packageId = body["packageId"].isIntegral() ? body["packageId"].asInt64() : -1;
  if ((source != 6 && source != 7) || count < 1) return *why = "订单来源或数量错误", false;
  // Source 6 pays the deposit and needs reserveType 1; source 7 pays the remainder and needs 2.
  if (reserveType != (source == 6 ? 1 : 2)) return *why = "预定类型错误", false;
  const std::vector<PresalePackage>& list = source == 6 ? reserve_ : paid_;
  const PresalePackage* found = nullptr;
  // A remainder order must also name the deposit's order number, since a user may have several
  // deposits on the same package.
  for (const auto& p : list)
    if (p.id == packageId &&
        (source == 6 || (body["orderNo"].isString() && p.orderNo == body["orderNo"].asString())))
      found = &p;
  if (!found) return *why = "套餐不存在", false;
  if (!body["totalAmount"].isNumeric()) return *why = "金额错误", false;
  // Package 9101 costs 15.9 with a deposit of 5. For count 2, source 6 owes 500 x 2 = 1000 fen and
  // source 7 owes (1590 - 500) x 2 = 2180 fen.
  const int64_t due = (source == 6 ? Fen(found->deposit) : Fen(found->salePrice) - Fen(found->deposit)) * count;
  if (Fen(body["totalAmount"].asDouble()) != due) return *why = "订单金额不符", false;
  return true;
}

}  // namespace sim
