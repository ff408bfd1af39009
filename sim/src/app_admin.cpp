// The administration routes of the client-API face: new and renamed groups, renamed phones,
// grants of phones to other accounts with their lists and cancelling, transfers of phones to
// other accounts, and the list of phone models.
//
// Accounts: a request acts for the account whose token it carries, else for kPasswordPhone.
// Phones without an owner belong to whichever account asks; a transfer gives a phone an owner.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "api_util.h"
#include "sim/app_face.h"

namespace sim {

namespace {

// A missing key, a value that is not a string and a body that is not an object all give an empty
// string, so callers need no type check of their own. {"accountNumber": 5} reads as "", which then
// fails the account lookup like an unknown number.
std::string Text(const Json::Value& body, const char* key) {
  const Json::Value& v = body.isObject() ? body[key] : Json::Value::nullSingleton();
  return v.isString() ? v.asString() : std::string();
}

// The text is in the machine's local time zone. The format fills 19 characters, so the 32-byte
// buffer leaves room for the terminator.
std::string TimeText(time_t t) {
  struct tm parts {};
  localtime_r(&t, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
  return out;
}

// These stand in for models_ as long as that list is empty; see the end of ServeAdmin.
std::vector<AppPhoneModel> DefaultModels() {
  // "Xenon" lists the label "X2" twice: the first model code is the one a client keeps.
  return {{"Xenon", "XN-X1P", "X1 Pro"}, {"Xenon", "XN-X2", "X2"},     {"Xenon", "XN-X2B", "X2"},
          {"Xenon", "XN-X3", "X3"},      {"Orbita", "OB-5", "O5"},     {"Orbita", "OB-6", "O6"},
          {"Orbita", "OB-7L", "O7 Lite"}, {"Orbita", "OB-8", "O8"},    {"Orbita", "OB-9", "O9"},
          {"Nordic", "ND-A", "Nord A"},  {"Nordic", "ND-B", "Nord B"}, {"Quark", "QK-1", "Q1"},
          {"Quark", "QK-2", "Q2"},       {"Quark", "QK-3", "Q3"}};
}

}  // namespace

std::vector<AppGrant> AppFace::Grants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return grants_;
}

// Each active grant also marks its phone, because PhonesOfLocked reads grantedTo and not the grant
// list. The phones must be in place first: a grant whose phoneId matches none marks nothing. With
// two active grants for one phone, the later in the list wins.
void AppFace::SetGrants(std::vector<AppGrant> grants) {
  std::lock_guard<std::mutex> lock(mutex_);
  grants_ = std::move(grants);
  for (const auto& g : grants_)
    for (auto& p : phones_)
      if (g.active && p.id == g.phoneId) p.grantedTo = g.to;
}

void AppFace::SetPhoneModels(std::vector<AppPhoneModel> models) {
  std::lock_guard<std::mutex> lock(mutex_);
  models_ = std::move(models);
}

void AppFace::SetAdminSwitches(const AppAdminSwitches& switches) {
  std::lock_guard<std::mutex> lock(mutex_);
  adminSwitches_ = switches;
}

// The whole Authorization value is compared with the tokens in tokens_, with no scheme prefix
// taken off. An absent or unknown token falls back to kPasswordPhone. This takes mutex_ itself, so
// a caller must not hold it.
std::string AppFace::RequesterOf(const httplib::Request& req) const {
  const std::string token = req.get_header_value("Authorization");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!token.empty())
    for (const auto& [phone, t] : tokens_)
      if (t == token) return phone;
  return kPasswordPhone;
}

// Expects the caller to hold mutex_. The result holds copies, and isAuthorized is set on the
// copies only: 1 for a phone granted to this account, 2 for one it could use but has granted away.
// The grant is tested before the owner, so a phone owned by A and granted to B is listed for A
// with 2, for B with 1 and for C not at all.
std::vector<AppPhone> AppFace::PhonesOfLocked(const std::string& account) const {
  std::vector<AppPhone> out;
  for (const auto& p : phones_) {
    if (p.grantedTo == account) {
      out.push_back(p);
      out.back().isAuthorized = 1;
    } else if (p.owner.empty() || p.owner == account) {
      out.push_back(p);
      if (!p.grantedTo.empty()) out.back().isAuthorized = 2;
    }
  }
  return out;
}

// Returns false only for a path outside kPaths, which lets AppFace::Serve try the next group of
// routes. A refusal is still an answer, hence the "return fail(...), true" form throughout.
bool AppFace::ServeAdmin(const httplib::Request& req, httplib::Response& res) {
  static const char* const kPaths[] = {"/api/app/group/add",
                                       "/api/app/group/update",
                                       "/api/app/instance/update",
                                       "/api/app/instance/rename",
                                       "/api/app/authorize",
                                       "/api/app/authorize/list",
                                       "/api/app/authorize/record/list",
                                       "/api/app/authorize/batchCancelAuthorization",
                                       "/api/app/instance/userEquipmentTransfer",
                                       "/api/admin/app/instance/phoneModelList"};
  const std::string& path = req.path;
  if (std::none_of(std::begin(kPaths), std::end(kPaths), [&](const char* p) { return path == p; })) return false;
  auto send = [&](const std::string& body) { res.set_content(body, "application/json"); };
  auto fail = [&](const std::string& msg) { send(api::Envelope(500, msg)); };
  // Has to come before the lock below: RequesterOf locks the same non-recursive mutex_.
  const std::string me = RequesterOf(req);
  Json::Value body;
  const bool parsed = api::ParseJson(req.body, body);

  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/api/app/group/add" || path == "/api/app/group/update") {
    // isObject is tested before any member is read, since looking up a key in a JSON array or
    // string is an error in jsoncpp.
    if (!parsed || !body.isObject() || !body["groupName"].isString()) return fail("参数错误"), true;
    const std::string name = body["groupName"].asString();
    if (name.empty()) return fail("分组名称不能为空"), true;
    if (path == "/api/app/group/add") {
      // Names are not compared, so adding the same name twice gives two groups with different ids.
      groups_.push_back(AppGroup{nextGroupId_++, name});
      return send(api::Envelope(200, "")), true;
    }
    if (!body["id"].isIntegral()) return fail("参数错误"), true;
    for (auto& g : groups_)
      if (g.id == body["id"].asInt64()) return g.groupName = name, send(api::Envelope(200, "")), true;
    return fail("分组不存在"), true;
  }

  // Only the owner, or anyone when the phone has no owner, may rename. Holding a grant for an
  // owned phone is not enough. An id or name of the wrong type is answered like an unknown phone.
  auto renamePhone = [&](const Json::Value& id, const Json::Value& name) {
    if (!id.isIntegral() || !name.isString()) return false;
    for (auto& p : phones_)
      if (p.id == id.asInt64() && (p.owner.empty() || p.owner == me)) return p.instanceName = name.asString(), true;
    return false;
  };
  if (path == "/api/app/instance/update") {
    if (!parsed || !body.isObject() || body["instanceName"].asString().empty()) return fail("参数错误"), true;
    return renamePhone(body["id"], body["instanceName"]) ? send(api::Envelope(200, "")) : fail("云手机不存在"), true;
  }
  if (path == "/api/app/instance/rename") {
    if (!parsed || !body.isObject() || !body["type"].isIntegral() || body["type"].asInt64() != 1 || !body["appUserInstanceList"].isArray())
      return fail("参数错误"), true;
    // Rows take effect one by one. With an unknown id in the second of three rows, the first stays
    // renamed and the third is not reached. An empty list succeeds.
    for (const auto& row : body["appUserInstanceList"])
      if (!row.isObject() || !renamePhone(row["id"], row["instanceName"])) return fail("云手机不存在"), true;
    return send(api::Envelope(200, "")), true;
  }

  // Proof of the asking account: its password, or the SMS code sent to it for that business type.
  auto proven = [&](const Json::Value& password, const Json::Value& code, const char* businessType) {
    // A password given as a string decides alone; the SMS code is not tried after a wrong one. An
    // account with no password stored cannot be proven this way.
    if (password.isString()) {
      auto it = accounts_.find(me);
      return it != accounts_.end() && !it->second.password.empty() && it->second.password == password.asString();
    }
    return code.isString() && TakeSmsCode(me, code.asString(), businessType);
  };
  const std::vector<AppPhone> mine = PhonesOfLocked(me);
  // Looks the id up in the copies, where isAuthorized tells whether a grant is in force, but
  // returns the live entry of phones_ so that the caller can change it. Phones received by grant
  // or granted away give null. The pointer holds while mutex_ is held and phones_ is not resized.
  auto ownPhone = [&](int64_t id) -> AppPhone* {
    for (const auto& m : mine)
      if (m.id == id && m.isAuthorized == 0)
        for (auto& p : phones_)
          if (p.id == id) return &p;
    return nullptr;
  };

  if (path == "/api/app/authorize") {
    if (!parsed || !body.isObject()) return fail("参数错误"), true;
    if (!body["ids"].isArray() || body["ids"].empty()) return fail("请选择需要授权的云手机"), true;
    const std::string to = Text(body, "accountNumber");
    if (accounts_.find(to) == accounts_.end()) return fail("被授权账号不存在"), true;
    if (to == me) return fail("不能授权给自己"), true;
    if (!body["time"].isIntegral() || body["time"].asInt64() <= 0) return fail("请输入正确的授权时长"), true;
    // Must be read before the next statement. body is not const, so body["password"] adds a null
    // member when there is none, and isMember would then report a password for an SMS request.
    const bool byPassword = body.isMember("password");
    if (!proven(body["password"], body["code"], "authorize"))
      return fail(byPassword ? kWrongPasswordMsg : kWrongCodeMsg), true;
    // All phones are resolved before one is changed, so a single unfit id refuses the request with
    // nothing granted.
    std::vector<AppPhone*> chosen;
    for (const auto& id : body["ids"]) {
      AppPhone* p = id.isIntegral() ? ownPhone(id.asInt64()) : nullptr;
      if (!p) return fail("所选云手机不可授权"), true;
      chosen.push_back(p);
    }
    const time_t now = time(nullptr);
    const int64_t hours = body["time"].asInt64();
    for (AppPhone* p : chosen) {
      // This mark is what shows the phone to the recipient and stops the owner from granting or
      // transferring it again until the grant is cancelled.
      p->grantedTo = to;
      // The end is the start plus hours times 3600: a time of 24 ends 86400 seconds later.
      // Instance code and name are copied, so a later rename does not alter the record.
      grants_.push_back(AppGrant{nextGrantId_++, p->id, p->instanceCode, p->instanceName, me, to, hours,
                                 TimeText(now), TimeText(now + static_cast<time_t>(hours) * 3600),
                                 byPassword ? "密码验证" : "短信验证", true});
    }
    return send(api::Envelope(200, "")), true;
  }
  if (path == "/api/app/authorize/list") {
    Json::Value data(Json::objectValue), owner(Json::arrayValue), granted(Json::arrayValue);
    for (const auto& g : grants_) {
      if (!g.active || (g.from != me && g.to != me)) continue;
      Json::Value v(Json::objectValue);
      v["id"] = Json::Int64(g.id);
      v["instanceCode"] = g.instanceCode;
      v["instanceName"] = g.instanceName;
      v["vipCode"] = "VIP";
      v["deviceVersionCode"] = "A10";
      // Carries the end as date text, not a span of time.
      v["timeRemaining"] = g.endTime;
      (g.from == me ? owner : granted).append(v);
    }
    data["ownerAuthorizes"] = owner;
    data["grantAuthorizes"] = granted;
    return send(api::Envelope(200, "", data)), true;
  }
  if (path == "/api/app/authorize/record/list") {
    Json::Value data(Json::arrayValue);
    // Unlike the list route above, cancelled grants are kept here and told apart by
    // authorizeStatusShow.
    for (const auto& g : grants_) {
      if (g.from != me && g.to != me) continue;
      Json::Value v(Json::objectValue);
      v["instanceName"] = g.instanceName;
      v["authorizeWay"] = g.way;
      // 1: this account received the grant (the granter's number follows); 2: it granted.
      v["authorizeWayStatus"] = g.to == me ? 1 : 2;
      v["phoneNumber"] = g.to == me ? g.from : g.to;
      v["startTime"] = g.startTime;
      v["endTime"] = g.endTime;
      v["authorizeStatusShow"] = g.active ? "授权中" : "已取消";
      data.append(v);
    }
    return send(api::Envelope(200, "", data)), true;
  }
  // The body is the array of grant ids itself, not an object around it.
  if (path == "/api/app/authorize/batchCancelAuthorization") {
    if (!parsed || !body.isArray() || body.empty()) return fail("参数错误"), true;
    for (const auto& id : body) {
      if (!id.isIntegral()) return fail("参数错误"), true;
      for (auto& g : grants_) {
        // Either side of a grant may cancel it. Ids that are unknown, already cancelled or between
        // other accounts are passed over, and the reply is still a success.
        if (g.id != id.asInt64() || !g.active || (g.from != me && g.to != me)) continue;
        g.active = false;
        for (auto& p : phones_)
          if (p.id == g.phoneId) p.grantedTo.clear();
      }
    }
    return send(api::Envelope(200, "")), true;
  }
  if (path == "/api/app/instance/userEquipmentTransfer") {
    if (!parsed || !body.isObject() || !body["userInstanceIds"].isArray() || body["userInstanceIds"].empty())
      return fail("请选择需要转移的云手机"), true;
    const std::string to = Text(body, "phoneNumber");
    if (accounts_.find(to) == accounts_.end()) return fail("接收方账号不存在"), true;
    if (to == me) return fail("不能转移给自己"), true;
    if (body["userInstanceIds"].size() > 10) return fail("单次最多转移10台云手机"), true;
    // A missing or non-integer type becomes 0 and is refused just below.
    const int type = body["transferType"].isInt() ? body["transferType"].asInt() : 0;
    if (type != 1 && type != 2) return fail("参数错误"), true;
    // For type 2 a null goes in place of the password, so proven goes straight to the code even if
    // the body also has a password.
    if (!proven(type == 1 ? body["password"] : Json::Value(), body["code"], "equipmentTransfer"))
      return fail(type == 1 ? kWrongPasswordMsg : kWrongCodeMsg), true;
    Json::Value data(Json::arrayValue);
    const auto& refused = adminSwitches_.transferRefused;
    // Phones that cannot be moved do not fail the request; their ids come back in data. For [5, 9]
    // with 9 refused, 5 changes owner and the reply is 200 with [9].
    for (const auto& id : body["userInstanceIds"]) {
      AppPhone* p = id.isIntegral() ? ownPhone(id.asInt64()) : nullptr;
      if (!p || std::find(refused.begin(), refused.end(), p->id) != refused.end()) {
        data.append(id);
        continue;
      }
      // With the new owner set, the phone drops out of the sender's PhonesOfLocked. Group 0 means
      // no group, so it does not carry the sender's group along.
      p->owner = to;
      p->groupId = 0;
      p->grantedTo.clear();
    }
    // Adds elements of other kinds after the refused ids: 1099511627776, which does not fit 32
    // bits, a string, a fraction and an empty object.
    if (adminSwitches_.transferOddElements) {
      data.append(Json::Int64(int64_t{1} << 40));
      data.append("AC-odd");
      data.append(2.5);
      data.append(Json::Value(Json::objectValue));
    }
    return send(api::Envelope(200, "", data)), true;
  }
  // "/api/admin/app/instance/phoneModelList"
  Json::Value data(Json::objectValue), list(Json::arrayValue);
  // The conditional yields a temporary copy in both cases, and the loop keeps it alive until it
  // ends.
  for (const auto& m : models_.empty() ? DefaultModels() : models_) {
    Json::Value v(Json::objectValue);
    v["brand"] = m.brand;
    v["model"] = m.model;
    v["label"] = m.label;
    list.append(v);
  }
  data["modelList"] = list;
  send(api::Envelope(200, "", data));
  return true;
}

}  // namespace sim
