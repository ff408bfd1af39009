// The client API face's account routes: the profile, the password set, change and reset, the phone
// number change in two SMS-verified steps, and the quick sign-in of a saved account.
#include <cctype>
#include <mutex>
#include <random>

#include "api_util.h"
#include "app_accounts.h"
#include "sim/app_face.h"

namespace sim {

namespace {

constexpr int64_t kCodeLifetimeMs = 300000;

std::string Text(const Json::Value& body, const char* key) {
  const Json::Value& v = body[key];
  return v.isString() ? v.asString() : std::string();
}

// 6 to 12 characters with a letter and a digit, nothing else.
bool AcceptablePassword(const std::string& p) {
  if (p.size() < 6 || p.size() > 12) return false;
  bool letter = false, digit = false;
  for (unsigned char c : p) {
    if (std::isalpha(c)) letter = true;
    else if (std::isdigit(c)) digit = true;
    else return false;
  }
  return letter && digit;
}

// Unpredictable text for tickets and tokens.
std::string ticketSeed() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  return std::to_string(rng()) + std::to_string(rng());
}

// Characters of UTF-8 text.
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

bool AppFace::TakeSmsCode(const std::string& mobile, const std::string& code) {
  auto sent = sms_.find(mobile);
  bool ok = !switches_.wrongCode && sent != sms_.end() && !sent->second.used &&
            code.size() == sent->second.code.size() && api::SameText(code, sent->second.code) &&
            api::NowMs() - sent->second.sentMs <= kCodeLifetimeMs;
  if (ok) sent->second.used = true;
  return ok;
}

bool AppFace::TakeSmsCode(const std::string& mobile, const std::string& code, const std::string& businessType) {
  auto sent = sms_.find(mobile);
  if (sent == sms_.end() || sent->second.businessType != businessType) return false;
  return TakeSmsCode(mobile, code);
}

bool AppFace::ServeAccount(const httplib::Request& req, httplib::Response& res) {
  static const char* const kPaths[] = {"/api/app/user/check/password", "/api/app/user/update",
                                       "/api/app/modify/password",     "/api/app/user/checkChangePhone",
                                       "/api/app/user/changePhone",    "/api/app/reset/password",
                                       "/api/app/third/quick/login"};
  const std::string& path = req.path;
  bool mine = false;
  for (const char* p : kPaths) mine = mine || path == p;
  if (!mine) return false;
  auto send = [&](const std::string& body) { res.set_content(body, "application/json"); };
  Json::Value body(Json::objectValue);
  if (req.method == "POST" && (!api::ParseJson(req.body, body) || !body.isObject())) {
    send(api::Envelope(400, "请求参数错误"));
    return true;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/api/app/reset/password") {
    std::string phone = Text(body, "phoneNumber"), password = Text(body, "password");
    auto it = accounts_.find(phone);
    if (it == accounts_.end()) return send(api::Envelope(500, "账号不存在")), true;
    if (!TakeSmsCode(phone, Text(body, "code"))) return send(api::Envelope(500, kWrongCodeMsg)), true;
    if (!AcceptablePassword(password)) return send(api::Envelope(500, kPasswordRuleMsg)), true;
    it->second.password = password;
    it->second.passwordHash = api::Sha256Hex("ombrel-password:" + password).substr(0, 32);
    tokens_.erase(phone);  // every session of the account ends
    send(api::Envelope(200, "重置成功"));
    return true;
  }

  // The other routes act on the signed-in account of the request's token.
  std::string authorization = req.get_header_value("Authorization");
  auto signedIn = accounts_.end();
  for (const auto& [phone, token] : tokens_)
    if (!authorization.empty() && token == authorization) signedIn = accounts_.find(phone);
  if (signedIn == accounts_.end()) return send(api::Envelope(401, "登录已失效，请重新登录")), true;
  AppAccount& me = signedIn->second;

  if (path == "/api/app/user/check/password") {
    send(api::Envelope(200, "", Json::Value(!me.passwordHash.empty())));
  } else if (path == "/api/app/user/update") {
    std::string nick = Text(body, "nickName");
    if (Characters(nick) > 12) return send(api::Envelope(500, "昵称不能超过12个字符")), true;
    me.nickName = nick;
    me.avatar = Text(body, "avatar");
    send(api::Envelope(200, "修改成功"));
  } else if (path == "/api/app/modify/password") {
    std::string password = Text(body, "password");
    if (Text(body, "phoneNumber") != me.phone) return send(api::Envelope(500, "手机号与当前账号不符")), true;
    if (!TakeSmsCode(me.phone, Text(body, "code"))) return send(api::Envelope(500, kWrongCodeMsg)), true;
    if (!AcceptablePassword(password)) return send(api::Envelope(500, kPasswordRuleMsg)), true;
    me.password = password;
    me.passwordHash = api::Sha256Hex("ombrel-password:" + password).substr(0, 32);
    send(api::Envelope(200, "修改成功"));
  } else if (path == "/api/app/user/checkChangePhone") {
    if (!TakeSmsCode(me.phone, Text(body, "code"))) return send(api::Envelope(500, kWrongCodeMsg)), true;
    std::string ticket = "ticket-" + api::Sha256Hex(ticketSeed()).substr(0, 16);
    tickets_[ticket] = me.phone;
    Json::Value data(Json::objectValue);
    data["ticket"] = ticket;
    send(api::Envelope(200, "", data));
  } else if (path == "/api/app/user/changePhone") {
    std::string mobile = Text(body, "mobile"), ticket = Text(body, "ticket");
    auto t = tickets_.find(ticket);
    if (t == tickets_.end() || t->second != me.phone) return send(api::Envelope(500, "请先验证原手机号")), true;
    if (mobile.size() != 11) return send(api::Envelope(500, "请输入新的手机号码")), true;
    if (accounts_.count(mobile)) return send(api::Envelope(500, "该手机号已绑定其他账号")), true;
    if (!TakeSmsCode(mobile, Text(body, "code"))) return send(api::Envelope(500, kWrongCodeMsg)), true;
    tickets_.erase(t);
    AppAccount moved = me;
    std::string old = me.phone;
    moved.phone = mobile;
    accounts_.erase(signedIn);
    accounts_[mobile] = moved;
    tokens_.erase(old);
    send(api::Envelope(200, "换绑成功"));
  } else {  // quick sign-in of a saved account
    int64_t userId = body["userId"].isIntegral() ? body["userId"].asInt64() : 0;
    auto chosen = accounts_.end();
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it)
      if (it->second.id == userId) chosen = it;
    std::string password = Text(body, "password");
    if (chosen == accounts_.end() || Text(body, "uuid") != AccountUuid(chosen->second) ||
        chosen->second.passwordHash.empty() || password != chosen->second.passwordHash)
      return send(api::Envelope(500, kQuickLoginMsg)), true;
    if (chosen->second.frozen || switches_.frozen) return send(api::Envelope(500, kFrozenMsg)), true;
    std::string token = "tok-" + std::to_string(++tokenSerial_) + "-" + api::Sha256Hex(ticketSeed()).substr(0, 16);
    tokens_[chosen->second.phone] = token;
    send(api::Envelope(200, "", AccountData(chosen->second, token)));
  }
  return true;
}

}  // namespace sim
