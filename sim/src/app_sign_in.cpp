// The client API face's accounts and its sign-in routes: SMS codes, sign-in by code and by
// password.
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "api_util.h"
#include "app_accounts.h"
#include "sim/app_face.h"

namespace sim {

namespace {

// Measured from the moment a code is stored: one sent at 1,000,000 ms still signs in at 1,300,000
// ms and is refused from 1,300,001 ms.
constexpr int64_t kCodeLifetimeMs = 300000;

// The generator is one static shared by all callers, so drawing from it needs its own lock.
// ServeSignIn calls this while holding mutex_; nothing here takes mutex_, so the two locks nest in
// one order only.
std::string RandomDigits(int n) {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

// Gives an empty string when the key is missing or its value is not a string, so callers only test
// for empty. The body must already be known to be a JSON object, which ServeSignIn checks first.
std::string Text(const Json::Value& body, const char* key) {
  const Json::Value& v = body[key];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

std::string AccountUuid(const AppAccount& a) { return "uuid-" + a.phone; }

Json::Value AccountData(const AppAccount& a, const std::string& token) {
  Json::Value d(Json::objectValue);
  d["id"] = Json::Int64(a.id);
  d["token"] = token;
  d["uuid"] = AccountUuid(a);
  d["phoneNumber"] = a.phone;
  d["nickName"] = a.nickName;
  d["avatar"] = a.avatar;
  d["loginIp"] = "127.0.0.1";
  d["status"] = 0;
  d["sex"] = 1;
  d["isVoice"] = 1;
  d["isMic"] = 1;
  d["isCamera"] = 1;
  d["isFull"] = 1;
  d["channelCode"] = "ombrel";
  d["password"] = a.passwordHash;
  return d;
}

AppFace::AppFace() {
  AddStartingAccounts();
  // The free phone claimed through the shop's route joins the list.
  shop_->SetReceiveHandler([this] { AddTrialPhone(); });
}

void AppFace::AddStartingAccounts() {
  AddAccount({.phone = kPasswordPhone, .password = kTestPassword,
              .passwordHash = "9f73c24afa65e41256335b0b3957c467", .nickName = "测试用户1"});
  AddAccount({.phone = kNoPasswordPhone, .nickName = "测试用户2"});
  AddAccount({.phone = kFrozenPhone, .password = kTestPassword,
              .passwordHash = "0e8e0d1c528ed9c3a5dd8bc3ebb72e27", .nickName = "测试用户3", .frozen = true});
}

// Leaves received_, switches_ and tokenSerial_ as they are, so token numbers go on rising across a
// reset.
void AppFace::ResetAccounts() {
  {
    // The inner scope releases mutex_ before AddStartingAccounts, because AddAccount locks it
    // again and a std::mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.clear();
    sms_.clear();
    tokens_.clear();
    tickets_.clear();
    // The starting accounts are added in a fixed order, so after a reset they get 1001, 1002 and
    // 1003 again.
    nextId_ = 1001;
  }
  AddStartingAccounts();
}

void AppFace::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

void AppFace::AddAccount(AppAccount account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Id 0 asks for one to be chosen: a phone already listed keeps its id while the rest of its
  // record is replaced, and a new phone takes the next number.
  if (account.id == 0) {
    auto it = accounts_.find(account.phone);
    account.id = it != accounts_.end() ? it->second.id : nextId_++;
  }
  accounts_[account.phone] = std::move(account);
}

bool AppFace::GetAccount(const std::string& phone, AppAccount& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(phone);
  if (it == accounts_.end()) return false;
  out = it->second;
  return true;
}

void AppFace::SetSignInSwitches(const AppSignInSwitches& switches) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_ = switches;
}

// Gives the stored code even when it is used or expired, and an empty string when none was sent to
// this number.
std::string AppFace::LastSmsCode(const std::string& mobile) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sms_.find(mobile);
  return it == sms_.end() ? std::string() : it->second.code;
}

std::string AppFace::LastToken(const std::string& phone) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(phone);
  return it == tokens_.end() ? std::string() : it->second;
}

// Returns false, with the response untouched, for a path that is not one of the three sign-in
// routes. Otherwise it answers and returns true, and refusals are told by the envelope's code, as
// res.status is not set here.
bool AppFace::ServeSignIn(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  if (path != "/api/app/sendCode" && path != "/api/app/mobileLogin" && path != "/api/app/account/login") return false;
  auto send = [&](const std::string& body) { res.set_content(body, "application/json"); };
  int delayMs;
  {
    // The delay is copied out so that the sleep runs without mutex_; other requests and calls go
    // on meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs = switches_.delayMs;
  }
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  Json::Value body;
  if (req.method != "POST" || !api::ParseJson(req.body, body) || !body.isObject()) {
    send(api::Envelope(400, "请求参数错误"));
    return true;
  }

  // Held to the end, so checking a code and marking it used are one step: of two requests with the
  // same code, only one can pass.
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/api/app/sendCode") {
    std::string mobile = Text(body, "mobile"), kind = Text(body, "businessType");
    if (mobile.size() != 11 || kind.empty()) {
      send(api::Envelope(400, "请求参数错误"));
      return true;
    }
    // A new code replaces the number's earlier one, which stops working at once, and starts a
    // fresh lifetime.
    sms_[mobile] = SmsCode{RandomDigits(6), api::NowMs(), false, kind};
    send(api::Envelope(200, "发送成功"));
    return true;
  }

  AppAccount account;
  std::string phone = Text(body, path == "/api/app/mobileLogin" ? "mobile" : "phoneNumber");
  auto known = accounts_.find(phone);
  if (path == "/api/app/mobileLogin") {
    std::string code = Text(body, "code");
    auto sent = sms_.find(phone);
    bool ok = !switches_.wrongCode && sent != sms_.end() && !sent->second.used &&
              code.size() == sent->second.code.size() && api::SameText(code, sent->second.code) &&
              api::NowMs() - sent->second.sentMs <= kCodeLifetimeMs;
    if (!ok) {
      send(api::Envelope(500, kWrongCodeMsg));
      return true;
    }
    // The code is spent before the frozen check below, so a refused frozen account needs a new
    // one.
    sent->second.used = true;
    if (known == accounts_.end()) {
      AppAccount fresh;
      fresh.id = nextId_++;
      fresh.phone = phone;
      // The last four digits are there to take because only an 11-character number can have a
      // stored code; a phone ending in 1234 becomes 用户1234.
      fresh.nickName = "用户" + phone.substr(phone.size() - 4);
      known = accounts_.emplace(phone, fresh).first;
    }
  } else {
    std::string password = Text(body, "password");
    // The empty test matters: Text gives an empty string for a missing password, which would
    // otherwise match an account that has none.
    if (switches_.wrongPassword || known == accounts_.end() || known->second.password.empty() ||
        password != known->second.password) {
      send(api::Envelope(500, kWrongPasswordMsg));
      return true;
    }
  }
  account = known->second;
  if (account.frozen || switches_.frozen) {
    send(api::Envelope(500, kFrozenMsg));
    return true;
  }
  // The rising serial keeps tokens distinct even if the random digits repeat.
  std::string token = "tok-" + std::to_string(++tokenSerial_) + "-" + RandomDigits(16);
  tokens_[phone] = token;
  send(api::Envelope(200, "", AccountData(account, token)));
  return true;
}

}  // namespace sim
