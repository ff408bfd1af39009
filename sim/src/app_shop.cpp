/*
 * Simulates the shop: catalogue, orders, activation and redemption codes, welfare and reminder
 * replies, and phone replacement. Serve first offers a request to the pre-sale part, then handles
 * the receive route without its lock, and runs the rest with mutex_ held. Order creation
 * recomputes the price through PriceOf from the same catalogue the client is sent, then stores an
 * order that the list and info routes report and the setters can move to paid. Replies built by
 * Reply pass through the chosen shape, which can deform the data on purpose.
 */
#include "sim/app_shop.h"

#include <algorithm>
#include <cmath>

#include "api_util.h"
#include "sim/app_face.h"

namespace sim {

namespace {

// The nesting is family, supplier, system version, package, and then quantity tiers; PriceOf walks
// exactly these levels, so a catalogue given to SetCatalogue needs the same keys. The default also
// covers empty cases: one version without packages and one family without suppliers.
const char kDefaultCatalogue[] = R"([
 {"vipCode":"VIPA","vipName":"高级型","vipDescription":"8核 8G",
  "productVersionVos":[
   {"supplier":"huawei","alias":"H","systemVersion":[
     {"deviceVersionCode":"A12","deviceVersionName":"Android 12","saleStatus":"1","packageList":[
       {"id":31,"packageType":1,"packageName":"月卡","originPrice":99.0,"salePrice":79.0,"avgPrice":2.6,
        "buyDay":30,"promotionType":0,"promotionName":"","promotionDescription":"","limitCount":0,"minCount":1,
        "batchPackageList":[{"id":1,"minCount":10,"maxCount":49,"salePrice":75.0}]}]}]},
   {"supplier":"baidu","alias":"B","systemVersion":[
     {"deviceVersionCode":"A10","deviceVersionName":"Android 10","saleStatus":"1","packageList":[
       {"id":11,"packageType":1,"packageName":"天卡","originPrice":9.9,"salePrice":5.9,"avgPrice":5.9,
        "buyDay":1,"promotionType":0,"promotionName":"","promotionDescription":"","limitCount":0,"minCount":1,
        "batchPackageList":[]}]}]},
   {"supplier":"huoshan","alias":"V","systemVersion":[
     {"deviceVersionCode":"A11","deviceVersionName":"Android 11","saleStatus":"1","packageList":[]}]}]},
 {"vipCode":"VIPS","vipName":"标准型","vipDescription":"4核 4G","productVersionVos":[]}
])";

const char kDefaultSkus[] = R"([
 {"id":7,"vipId":2,"skuName":"标准型 安卓10","deviceVersionCode":"A10","deviceVersionName":"Android 10"}])";

// Every value of v as another JSON kind: texts become arrays, numbers and bools texts, objects and
// arrays keep their shape with their members changed.
Json::Value WrongKinds(const Json::Value& v) {
  switch (v.type()) {
    case Json::stringValue: {
      Json::Value a(Json::arrayValue);
      a.append(v);
      return a;
    }
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      // A number or bool turns into an empty object, so a reader expecting a number finds a kind
      // that cannot be converted.
      return Json::Value(Json::objectValue);
    case Json::arrayValue: {
      Json::Value a(Json::arrayValue);
      for (const auto& e : v) a.append(WrongKinds(e));
      return a;
    }
    case Json::objectValue: {
      Json::Value o(Json::objectValue);
      for (const auto& name : v.getMemberNames()) o[name] = WrongKinds(v[name]);
      return o;
    }
    default:
      // A null has no kind to swap, so it becomes the text "null".
      return "null";
  }
}

// Objects without members; arrays keep their length.
Json::Value KeysMissing(const Json::Value& v) {
  // An object is emptied without looking inside, so the nested parts go with it. An array of three
  // objects becomes three empty objects, which makes the reader meet entries lacking all their
  // keys.
  if (v.isArray()) {
    Json::Value a(Json::arrayValue);
    for (const auto& e : v) a.append(KeysMissing(e));
    return a;
  }
  if (v.isObject()) return Json::Value(Json::objectValue);
  // A plain value has no keys to lose and becomes null, which covers replies whose data is a
  // single text or bool.
  return Json::Value();
}

// The success flag of the parser is dropped, so unreadable text is not reported to the caller of a
// setter.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  api::ParseJson(text, v);
  return v;
}

}  // namespace

AppShop::AppShop() : catalogue_(Parse(kDefaultCatalogue)), skuOptions_(Parse(kDefaultSkus)) {}

// Parses before locking to keep the locked part short. Both the catalogue reply and the price
// check use the new data from the next request on.
void AppShop::SetCatalogue(const std::string& dataJson) {
  Json::Value v = Parse(dataJson);
  std::lock_guard<std::mutex> lock(mutex_);
  catalogue_ = v;
}

// Does nothing for an unknown order number. State and paid flag change together because the
// replies read both, one for orderStatus and the other for orderDesc.
void AppShop::PayOrder(const std::string& orderNo) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& o : orders_)
    if (o.orderNo == orderNo) {
      o.paid = true;
      o.state = "SUCCESS";
    }
}

// The paid flag follows the state: "SUCCESS" sets it and any other text clears it, so a paid order
// can also be taken back.
void AppShop::SetOrderState(const std::string& orderNo, const std::string& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& o : orders_)
    if (o.orderNo == orderNo) {
      o.state = state;
      o.paid = state == "SUCCESS";
    }
}

void AppShop::SetOrderInstanceStatus(const std::string& orderNo, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& o : orders_)
    if (o.orderNo == orderNo) o.instanceStatus = status;
}

uint64_t AppShop::RefusedOrders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusedOrders_;
}

// Adds the code or overwrites its state and SKUs, which also makes a used code valid again.
// Anything other than an array is stored as an empty list, so the verify route can loop over it.
void AppShop::SetActivationCode(const std::string& code, CodeState state, const std::string& skusJson) {
  Json::Value skus = Parse(skusJson);
  std::lock_guard<std::mutex> lock(mutex_);
  Code& c = codes_[code];
  c.state = state;
  c.skus = skus.isArray() ? skus : Json::Value(Json::arrayValue);
}

// The handler runs on the thread that serves the request, without mutex_ held; an empty function
// switches it off.
void AppShop::SetReceiveHandler(std::function<void()> onReceive) {
  std::lock_guard<std::mutex> lock(mutex_);
  onReceive_ = std::move(onReceive);
}

// With n = 3 the third info request for an order already reports it as paid. Zero or less turns
// this off. The count is kept per order, so earlier polls are included.
void AppShop::PayAfterPolls(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  payAfterPolls_ = n;
}

std::string AppShop::LastOrderNo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return orders_.empty() ? std::string() : orders_.back().orderNo;
}

uint64_t AppShop::OrderPolls(const std::string& orderNo) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& o : orders_)
    if (o.orderNo == orderNo) return o.polls;
  return 0;
}

// Replaces the set of codes that can be redeemed; each is removed on its first successful use.
void AppShop::SetRedemptionCodes(std::set<std::string> codes) {
  std::lock_guard<std::mutex> lock(mutex_);
  redemption_ = std::move(codes);
}

std::vector<std::string> AppShop::RedemptionAsked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return redeemAsked_;
}

// Phone ids from extend requests in order of arrival, repeats included, whether or not the codes
// sent along were good.
std::vector<int64_t> AppShop::RenewedPhones() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renewedPhones_;
}

void AppShop::SetSkuOptions(const std::string& dataJson) {
  Json::Value v = Parse(dataJson);
  std::lock_guard<std::mutex> lock(mutex_);
  skuOptions_ = v;
}

void AppShop::SetReminder(const Reminder& reminder) {
  std::lock_guard<std::mutex> lock(mutex_);
  reminder_ = reminder;
}

// Besides answering the config route, the key "full.reduction.activity" changes the prices that
// PriceOf expects, so set it before the order is placed.
void AppShop::SetSysConfig(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  sysConfig_[key] = value;
}

void AppShop::SetWelfare(int type, bool isSuccess) {
  std::lock_guard<std::mutex> lock(mutex_);
  welfareType_ = type;
  welfareSuccess_ = isSuccess;
}

void AppShop::SetRemoteLogin(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  remoteLogin_ = text;
}

// failAll fails each phone regardless of ids; otherwise just the listed phone ids fail.
void AppShop::SetChangeFailures(std::set<int64_t> ids, bool failAll) {
  std::lock_guard<std::mutex> lock(mutex_);
  changeFailures_ = std::move(ids);
  changeFailAll_ = failAll;
}

// Affects replies that go through Reply. Refusals, the receive route and the pre-sale routes build
// their envelopes directly and keep their form.
void AppShop::SetShape(Shape shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  shape_ = shape;
}

// Reads shape_ without locking, so the caller must hold mutex_. Just the data is deformed; the
// code stays 200, so the client takes the reply for a success.
std::string AppShop::Reply(const Json::Value& data) const {
  if (shape_ == Shape::kKeysMissing) return api::Envelope(200, "", KeysMissing(data));
  if (shape_ == Shape::kWrongKinds) return api::Envelope(200, "", WrongKinds(data));
  return api::Envelope(200, "", data);
}

// The service's own price of an order, as the shop page computes it: the package's (or the chosen
// tier's) sale price for count units, or count periods for each renewed phone; promotion 1 sells
// only the first unit at the sale price; the full reduction (setting "full.reduction.activity"
// "0") takes 20 off each whole 70 and 10 more for a rest of 40 or above, except for promotion 97.
bool AppShop::PriceOf(const Json::Value& body, double& total) const {
  if (!body.isObject() || !body["packageId"].isIntegral()) return false;
  const int64_t id = body["packageId"].asInt64();
  const Json::Value* pkg = nullptr;
  double unit = 0;
  for (const auto& family : catalogue_)
    for (const auto& vendor : family["productVersionVos"])
      for (const auto& version : vendor["systemVersion"])
        for (const auto& p : version["packageList"]) {
          // Leaves just the innermost loop; the outer ones run on, but this test makes them do
          // nothing, so the first match in catalogue order wins.
          if (pkg) break;
          if (p["id"].isIntegral() && p["id"].asInt64() == id) {
            pkg = &p;
            unit = p["salePrice"].asDouble();
          }
          // A tier can be ordered by its own id: id 1 in the default catalogue yields unit price
          // 75.0, while pkg points at package 31, whose origin price and promotion still apply.
          for (const auto& tier : p["batchPackageList"])
            if (!pkg && tier["id"].isIntegral() && tier["id"].asInt64() == id) {
              pkg = &p;
              unit = tier["salePrice"].asDouble();
            }
        }
  if (!pkg) return false;
  const int64_t count = body["count"].isIntegral() ? body["count"].asInt64() : 0;
  const int64_t phones = body["renewIds"].isArray() ? body["renewIds"].size() : 0;
  const int promotion = (*pkg)["promotionType"].asInt();
  // Worked in fen, as a till would: 175 x 5.60 is 980.00, never 979.99...
  auto fen = [](double yuan) { return std::llround(yuan * 100.0); };
  const int64_t unitFen = fen(unit);
  const int64_t originFen = fen((*pkg)["originPrice"].asDouble());
  const int source = body["orderSource"].isIntegral() ? body["orderSource"].asInt() : 0;
  int64_t totalFen = 0;
  // Source 4 is priced at the package's own sale price times count, even if a tier id was sent,
  // and skips both promotion 1 and the full reduction.
  if (source == 4) {
    total = static_cast<double>(count * fen((*pkg)["salePrice"].asDouble())) / 100.0;
    return true;
  }
  if (phones > 0) {
    // Renewing 3 phones for 2 periods makes q = 6. At 99 origin and 79 sale, promotion 1 gives 5 x
    // 9900 + 7900 = 57400 fen; without it the price is 6 x 7900 = 47400.
    const int64_t q = count * phones;
    totalFen = promotion == 1 && q > 1 ? (q - 1) * originFen + unitFen : count * unitFen * phones;
  } else {
    totalFen = promotion == 1 && count > 1 ? (count - 1) * originFen + unitFen : count * unitFen;
  }
  auto setting = sysConfig_.find("full.reduction.activity");
  // An absent setting means no reduction, in line with the config route, which answers "1" for
  // keys that are not set.
  if (promotion != 97 && setting != sysConfig_.end() && setting->second == "0") {
    // d is the whole yuan before any reduction, and both lines below use it, so the first does not
    // disturb the second. For 250.00, d / 70 = 3 takes off 60 and the rest of 40 another 10,
    // leaving 180.00. For 45.00 just the second applies, leaving 35.00.
    const int64_t d = std::min<int64_t>(std::max<int64_t>(totalFen, 0) / 100, 4294967295LL);
    if (d >= 70) totalFen -= d / 70 * 2000;
    if (d % 70 >= 40) totalFen -= 1000;
  }
  total = static_cast<double>(totalFen) / 100.0;
  return true;
}

// Returns false with no reply set when the path belongs to none of the routes. The order of the
// first steps matters: two of them have to run before mutex_ is taken.
bool AppShop::Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones) {
  const std::string& path = req.path;
  auto send = [&](const std::string& body) {
    res.set_content(body, "application/json");
    return true;
  };
  if (presale_->Serve(req, res, phones)) return true;
  if (path == "/api/app/activity/receive") {
    std::function<void()> onReceive;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The handler is copied under the lock and called after it is released, so it may use this
      // class's setters; with the lock held they would deadlock.
      onReceive = onReceive_;
    }
    if (onReceive) onReceive();
    return send(api::Envelope(200, ""));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/api/app/vip/v2/pc/package/versionList") return send(Reply(catalogue_));
  if (path == "/api/app/order/list") {
    Json::Value rows(Json::arrayValue);
    // Walks backwards so that the newest order comes first.
    for (auto it = orders_.rbegin(); it != orders_.rend(); ++it) {
      Json::Value r(Json::objectValue);
      // Skips the six letters of "SIMORD" to get the serial: "SIMORD12" gives 12. The prefix given
      // in order creation must keep that length, here and in the info route.
      r["id"] = Json::Int64(std::stoll(it->orderNo.substr(6)));
      r["orderNo"] = it->orderNo;
      r["vipName"] = "高级型";
      r["packageId"] = Json::Int64(it->packageId);
      r["packageName"] = "月卡";
      r["orderStatus"] = it->state;
      r["orderDesc"] = it->paid ? "已支付" : "待支付";
      r["orderTypeDesc"] = "新购";
      r["orderSource"] = std::to_string(it->orderSource);
      r["orderType"] = 1;
      r["buyCount"] = it->buyCount;
      r["salePrice"] = 79.0;
      r["totalAmount"] = it->totalAmount;
      r["createTime"] = it->createTime;
      rows.append(r);
    }
    Json::Value data(Json::objectValue);
    data["rows"] = rows;
    data["total"] = Json::UInt64(rows.size());
    return send(Reply(data));
  }
  if (path == "/api/app/order/create" || path == "/api/app/order/setMenuReserveCreateOrder") {
    Json::Value body;
    api::ParseJson(req.body, body);
    std::string refused;
    // Pre-sale orders are checked against the reservation lists first; a refusal here is not
    // counted in refusedOrders_. CheckOrder takes the pre-sale mutex while this one is held, so
    // the pre-sale part must not call back into the shop.
    if (path == "/api/app/order/setMenuReserveCreateOrder" && !presale_->CheckOrder(body, &refused))
      return send(api::Envelope(500, refused));
    Order o;
    // Has to be read before the lines below: indexing a non-const Json::Value inserts a missing
    // key as null, after which isMember would report a total that was not sent.
    const bool priced = body.isObject() && body.isMember("totalAmount");
    if (body.isObject()) {
      if (body["payType"].isInt()) o.payType = body["payType"].asInt();
      if (body["packageId"].isIntegral()) o.packageId = body["packageId"].asInt64();
      if (body["count"].isInt()) o.buyCount = body["count"].asInt();
      // buyCount overrides count in the stored order, while PriceOf works from count.
      if (body["buyCount"].isInt()) o.buyCount = body["buyCount"].asInt();
      if (body["orderSource"].isInt()) o.orderSource = body["orderSource"].asInt();
      if (body["totalAmount"].isNumeric()) o.totalAmount = body["totalAmount"].asDouble();
    }
    // The service prices the order itself: a total that is not its price is refused (compared in
    // fen). Pre-sale orders (6, 7) carry their reservation's amounts and are not priced here.
    if (priced && o.orderSource != 6 && o.orderSource != 7) {
      double price = 0;
      if (!PriceOf(body, price)) {
        ++refusedOrders_;
        return send(api::Envelope(500, "套餐不存在"));
      }
      if (std::llround(price * 100) != std::llround(o.totalAmount * 100)) {
        ++refusedOrders_;
        return send(api::Envelope(500, "订单金额有误，请刷新后重试"));
      }
    }
    o.orderNo = "SIMORD" + std::to_string(++orderSerial_);
    o.createTime = "2026-12-15 00:00:00";
    orders_.push_back(o);
    Json::Value data(Json::objectValue);
    data["orderNo"] = o.orderNo;
    data["codeUrl"] = "weixin://wxpay/bizpayurl?pr=" + o.orderNo;
    data["payType"] = o.payType;
    data["payUrl"] = "https://pay.invalid/" + o.orderNo;
    // These payment fields are sent as empty texts so that a client reading them finds the keys.
    for (const char* k : {"appId", "partnerId", "prepayId", "nonce", "timeStamp", "sign", "packageValue"}) data[k] = "";
    data["totalAmount"] = o.totalAmount;
    data["expire"] = 900;
    return send(Reply(data));
  }
  const std::string infoPrefix = "/api/app/order/info/";
  if (path.rfind(infoPrefix, 0) == 0) {
    const std::string no = path.substr(infoPrefix.size());
    for (auto& o : orders_) {
      if (o.orderNo != no) continue;
      // Counted before the test below, so that the poll which reaches the limit already returns
      // the paid state. An order paid by other means is left as it is.
      ++o.polls;
      if (payAfterPolls_ > 0 && o.polls >= static_cast<uint64_t>(payAfterPolls_) && !o.paid) {
        o.paid = true;
        o.state = "SUCCESS";
      }
      Json::Value data(Json::objectValue);
      data["id"] = Json::Int64(std::stoll(o.orderNo.substr(6)));
      data["orderNo"] = o.orderNo;
      data["orderStatus"] = o.state;
      data["orderDesc"] = o.paid ? "已支付" : "待支付";
      data["totalAmount"] = o.totalAmount;
      data["packageName"] = "月卡";
      data["buyCount"] = o.buyCount;
      data["createTime"] = o.createTime;
      data["instanceStatus"] = o.instanceStatus;
      return send(Reply(data));
    }
    return send(api::Envelope(500, "订单不存在"));
  }
  if (path == "/api/app/activation/applyRedemptionCode") {
    const std::string code = req.get_param_value("redemptionCode");
    // Every request is noted, also for wrong codes. The erase below both tests and uses up the
    // code, so asking twice gives true and then false.
    redeemAsked_.push_back(code);
    bool ok = redemption_.erase(code) > 0;
    return send(Reply(Json::Value(ok)));
  }
  if (path == "/api/app/activation/add/activationVerifySku") {
    Json::Value codes;
    api::ParseJson(req.body, codes);
    Json::Value skus(Json::arrayValue);
    std::set<int64_t> seen;
    bool known = false;
    for (const auto& c : codes) {
      auto it = c.isString() ? codes_.find(c.asString()) : codes_.end();
      if (it == codes_.end()) continue;
      // Set for used and other invalid codes too: asking with just those gives an empty list,
      // whereas codes that are all unknown give the default SKU options.
      known = true;
      if (it->second.state != CodeState::kValid) continue;
      for (const auto& sku : it->second.skus)
        if (seen.insert(sku["id"].asInt64()).second) skus.append(sku);
    }
    return send(Reply(known ? skus : skuOptions_));
  }
  if (path == "/api/app/activation/use/add" || path == "/api/app/activation/use/extend") {
    Json::Value body;
    api::ParseJson(req.body, body);
    Json::Value list(Json::arrayValue);
    int ok = 0, failed = 0;
    const Json::Value codes = body.isObject() ? body["activationCodes"] : Json::Value();
    // Done before the codes are looked at, so the phones are recorded even when all codes fail.
    if (path == "/api/app/activation/use/extend" && body.isObject())
      for (const auto& id : body["userInstanceIds"])
        if (id.isIntegral()) renewedPhones_.push_back(id.asInt64());
    int n = 0;
    for (const auto& c : codes) {
      const std::string code = c.isString() ? c.asString() : "";
      // Codes that were not set up succeed unless they start with "BAD". For known codes the
      // stored state decides: 0 for valid, 2 for used, 3 for the rest.
      int status = code.rfind("BAD", 0) == 0 ? 2 : 0;
      if (auto it = codes_.find(code); it != codes_.end()) {
        status = it->second.state == CodeState::kValid ? 0 : it->second.state == CodeState::kUsed ? 2 : 3;
        // Marked at once, so the same code given twice in one request succeeds the first time and
        // returns 2 the second time.
        if (status == 0) it->second.state = CodeState::kUsed;
      }
      const bool bad = status != 0;
      Json::Value r(Json::objectValue);
      r["activationCode"] = code;
      // n also counts failed codes, so the number in the name is the position in the request.
      r["instancesName"] = "云手机" + std::to_string(++n);
      r["activateStatus"] = status;
      (bad ? failed : ok)++;
      list.append(r);
    }
    Json::Value data(Json::objectValue);
    data["successNum"] = ok;
    data["failNum"] = failed;
    data["useActivationCodes"] = list;
    return send(Reply(data));
  }
  if (path == "/api/app/activity/reminder") {
    Json::Value data(Json::objectValue);
    data["id"] = 1;
    data["title"] = reminder_.title;
    data["content"] = reminder_.content;
    data["pcImageUrl"] = reminder_.pcImageUrl;
    data["imageUrl"] = reminder_.pcImageUrl;
    data["url"] = reminder_.url;
    data["show"] = reminder_.show;
    data["activityType"] = Json::Int64(reminder_.activityType);
    data["vipCode"] = reminder_.vipCode;
    return send(Reply(data));
  }
  if (path == "/api/common/getSysConfigByConfigKey") {
    auto it = sysConfig_.find(req.get_param_value("configKey"));
    return send(Reply(Json::Value(it == sysConfig_.end() ? std::string("1") : it->second)));
  }
  if (path == "/api/app/activity/regWelfare") {
    Json::Value data(Json::objectValue);
    data["type"] = welfareType_;
    data["isSuccess"] = welfareSuccess_;
    return send(Reply(data));
  }
  if (path == "/api/app/remoteLoginReminder") return send(Reply(Json::Value(remoteLogin_)));
  if (path == "/api/app/instance/user/batchChange") {
    Json::Value body;
    api::ParseJson(req.body, body);
    Json::Value okList(Json::arrayValue), errList(Json::arrayValue);
    for (const auto& idValue : body) {
      // Entries that are not whole numbers are skipped and appear in neither result list.
      if (!idValue.isIntegral()) continue;
      const int64_t id = idValue.asInt64();
      const AppPhone* phone = nullptr;
      for (const auto& p : phones)
        if (p.id == id) phone = &p;
      Json::Value r(Json::objectValue);
      r["userInstanceId"] = Json::Int64(id);
      r["instanceId"] = Json::Int64(phone ? std::stoll(phone->instanceId) : 0);
      // An unknown phone fails regardless of the switches, and the message below tells the two
      // cases apart.
      if (!phone || changeFailAll_ || changeFailures_.count(id)) {
        r["msg"] = phone ? "库存不足，更换失败" : "云手机不存在";
        errList.append(r);
      } else {
        // The new id exists in the reply alone: 900001 is answered with 1000001, while the phone
        // list passed in stays unchanged.
        r["newInstanceId"] = Json::Int64(std::stoll(phone->instanceId) + 100000);
        okList.append(r);
      }
    }
    Json::Value data(Json::objectValue);
    data["successList"] = okList;
    data["errorList"] = errList;
    return send(Reply(data));
  }
  return false;
}

}  // namespace sim
