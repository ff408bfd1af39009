// Client-API face of the stand-in service: the desktop client's routes under "/api/".
//
// Serves GET, POST, PUT and DELETE for every path under /api/app/, /api/admin/app/,
// /api/appUserProxyIp/ and /api/common/ on each HttpServer it is attached to. Answers are
// {"code","msg","data"} envelopes. Every request must carry the client's header lines
// "appVersion", "appSource", "channelCode", "appDeviceId" and "Content-Type: application/json"
// (else {"code":400,"msg":"missing header: <name>"}); when a session token is required, a request
// whose "Authorization" differs from it is answered {"code":401,...} (the version check and the
// sign-in paths are exempt). Everything the face receives is recorded with its headers.
//
// Built-in routes: /api/app/version/check (the latest release, settable), /api/app/upload/getSts
// and /api/app/upload/getTokenAcquisitionViolent (temporary storage credentials, settable),
// /api/app/message/list (the message centre's rows under "data", settable), and
// the sign-in routes /api/app/sendCode, /api/app/mobileLogin and /api/app/account/login over the
// face's accounts (see AppAccount). Any other path answers with the reply a test set for it, else
// {"code":404,...}; a reply set for a built-in path wins over it.
//
// SMS codes: /api/app/sendCode makes a six-digit code for the number and answers without it; the
// code is read only on the face's side: LastSmsCode(), or GET /sim/sms/<mobile> on the server
// (plain text, 404 when none was sent). A code signs in once, within 300 s of being sent; an SMS
// sign-in of an unknown number opens an account for it (no password yet).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/app_batch.h"
#include "sim/app_proxy.h"
#include "sim/app_shop.h"
#include "sim/http_server.h"

namespace sim {

struct AppRelease {
  int64_t id = 7;
  std::string version = "1.0.46";
  int versionCode = 46;
  std::string channelCode = "ombrel";
  std::string fileUrl;
  std::string content;
  int forceUpdate = 0;
};

struct AppStorageCredentials {
  std::string accessKeyId = "sts-ak";
  std::string accessKeySecret = "sts-secret";
  std::string securityToken = "sts-token";
  std::string expiration = "2099-01-01T00:00:00Z";
  std::string bucket = "bucket";  // "bucket" of the write set, "readBucket" of the read set
  std::string host;               // storage endpoint, e.g. "http://127.0.0.1:port"
};

// A body fault of one path (transport faults: HttpServer::SetFault).
struct AppBodyFault {
  bool active = false;
  int code = 0;               // with replaceEnvelope: the envelope's code
  std::string msg;            // ... and its msg
  bool replaceEnvelope = false;
  bool emptyBody = false;     // HTTP 200 with an empty body
  bool nonJson = false;       // HTTP 200 with a body that is not JSON
  std::string rawBody;        // non-empty: sent as it stands
  int delayMs = 0;            // wait before answering (cut short only by the client giving up)
};

// An account of the face. passwordHash is the service's own value of the password, sent back in
// sign-in replies as "password" (empty: the account has no password yet).
struct AppAccount {
  int64_t id = 0;
  std::string phone;
  std::string password;  // what the user types
  std::string passwordHash;
  std::string nickName;
  std::string avatar;
  bool frozen = false;  // sign-in refused with kFrozenMsg
};

// Switches of the sign-in routes.
struct AppSignInSwitches {
  bool wrongCode = false;      // every SMS code is refused (kWrongCodeMsg)
  bool wrongPassword = false;  // every password is refused (kWrongPasswordMsg)
  bool frozen = false;         // every account counts as frozen
  int delayMs = 0;             // wait before answering a sign-in or code request
};

// One message of the user's message centre ("/api/app/message/list" answers all that are set,
// whatever page size was asked for).
struct AppMessage {
  std::string title, content, createTime;
};

// One rented phone of the signed-in account, as the phone list shows it. kind 1 plays through the
// player library (channel "baidu"), kind 2 through the phone-session SDK (channel "intelligent",
// with an SDK account's uuid, ak and sk); kinds 4 and 8 (channels "huoshan" and "huawei") play
// like kind 1 and show the status texts of a reboot.
struct AppPhone {
  int64_t id = 0;
  std::string instanceCode;  // also the AUTH's instance number at the stream node
  std::string instanceId;    // decimal device number
  std::string instanceName;
  int kind = 1;
  std::string sessionId;
  std::string streamHost;    // the stream node (control and screen address)
  int streamPort = 0;
  std::string ctLine, cuLine, cmccLine;  // line hosts of the control and screen lists (empty: none)
  std::string uuid, ak, sk;  // kind 2
  int64_t expireSeconds = 30 * 86400;
  int64_t groupId = 0;
  // State the list shows: maintenance with its window, a failed phone, grants, a change.
  int maintenanceStatus = 0;
  std::string maintenanceStartTime, maintenanceEndTime;
  bool overSoldDevice = false;
  int isAuthorized = 0;
  int replaceFlag = 0;         // a change under way
  std::string replaceResult;   // empty: absent; "1": the last change failed
  std::string strSort;
  // The group-renewal offer the list names for it ("isGroupRenew", "isDisplay",
  // "groupRenewActivityTime"; written only when isGroupRenew is set).
  bool isGroupRenew = false;
  int isDisplay = 0;
  int groupRenewActivityTime = 0;
  // Its model: the system package (skuId) and the product and version it belongs to.
  int64_t skuId = 1;
  std::string vipCode = "VIP", deviceVersionCode = "A10", deviceVersionName = "Android 10", alias = "标准型";
  // The account that owns the phone (its phone number); empty: the phone belongs to whichever
  // account asks (every account lists it). A transfer sets it to the receiving account.
  std::string owner;
  // The account the phone is granted to (empty: none): that account lists it with isAuthorized 1,
  // its owner with 2.
  std::string grantedTo;
};

// One grant of the administration routes: a phone lent by one account to another for some hours.
struct AppGrant {
  int64_t id = 0;  // above 2^31 from the first one on
  int64_t phoneId = 0;
  std::string instanceCode, instanceName;
  std::string from, to;  // the granting and the receiving account's phone numbers
  int64_t hours = 0;
  std::string startTime, endTime;
  std::string way;       // "密码验证" or "短信验证"
  bool active = true;    // false once cancelled
};

// One model of "/api/admin/app/instance/phoneModelList".
struct AppPhoneModel {
  std::string brand, model, label;
};

// Switches of the administration routes.
struct AppAdminSwitches {
  // Phones a transfer refuses: they stay and come back in "data" as their ids.
  std::vector<int64_t> transferRefused;
  // A transfer answers "data" with elements that are no 32-bit integer (a 64-bit id, a text, a
  // fraction, an object) besides the refused ids.
  bool transferOddElements = false;
};

// A group of the phone list ("/api/app/group/list").
struct AppGroup {
  int64_t id = 0;
  std::string groupName;
};

// How a change ("/api/app/instance/change/<id>") ends once FinishChanges() is called.
enum class AppChangeOutcome { kOk, kFailed };

// Switches of "/api/app/instance/serverToken".
struct AppServerTokenSwitches {
  int64_t otherId = 0;      // nonzero: the reply names this id instead of the phone's
  bool isReplace = false;   // the phone was replaced: a new instanceId (and keys for kind 2)
  int delayMs = 0;          // slow answer
  int errorCode = 0;        // nonzero: {"code":errorCode,"msg":"..."} and no data
};

// Switches of the screenshot routes.
struct AppScreenshotSwitches {
  enum class Url { kAtOnce, kAfter, kNever };
  Url url = Url::kAtOnce;   // when the url is known: in the first reply, in "-info" after afterMs, never
  int afterMs = 0;
  bool missing = false;     // the url names a picture that answers 404
};

struct AppReceived {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // as httplib keeps them
  std::string body;
  std::string target;  // the request line's target as sent (path and query, still encoded)
};

class AppFace {
 public:
  static constexpr char kWrongCodeMsg[] = "验证码错误";
  static constexpr char kWrongPasswordMsg[] = "账号或密码错误";
  static constexpr char kFrozenMsg[] = "账号已被冻结，请联系客服";
  static constexpr char kPasswordRuleMsg[] = "密码需为6-12位数字和字母组合";
  static constexpr char kQuickLoginMsg[] = "登录已过期，请重新登录";
  // The test accounts every face starts with: a password account, one without a password, and
  // a frozen one (their passwords: "pass1234", none, "pass1234").
  static constexpr char kPasswordPhone[] = "13800000001";
  static constexpr char kNoPasswordPhone[] = "13800000002";
  static constexpr char kFrozenPhone[] = "13800000003";
  static constexpr char kTestPassword[] = "pass1234";

  AppFace();
  AppFace(const AppFace&) = delete;
  AppFace& operator=(const AppFace&) = delete;

  // Registers the routes on server (before its Start()). The face must outlive its serving.
  void Attach(HttpServer& server);

  void SetRelease(const AppRelease& release);
  void SetStorageCredentials(const AppStorageCredentials& creds);
  void SetMessages(std::vector<AppMessage> messages);
  // Empty: no token is checked.
  void RequireToken(const std::string& token);
  // The reply of one path: {"code":code,"msg":msg,"data":<dataJson>} (dataJson empty: no data).
  void SetReply(const std::string& path, int code, const std::string& msg, const std::string& dataJson = {});
  // The path answers as it did before SetReply.
  void ClearReply(const std::string& path);
  void SetBodyFault(const std::string& path, const AppBodyFault& fault);
  void ClearFaults();

  // Adds or replaces an account (by phone; id 0 takes the next free one).
  void AddAccount(AppAccount account);
  // The accounts as a new face has them (the test accounts, with their ids), and no SMS code,
  // sign-in token or phone-change ticket left: for the cases of one program that change them.
  void ResetAccounts();
  // Forgets what was received: Received and Count start again from nothing.
  void ClearReceived();
  bool GetAccount(const std::string& phone, AppAccount& out) const;
  void SetSignInSwitches(const AppSignInSwitches& switches);
  // The last code sent to the number; empty when none.
  std::string LastSmsCode(const std::string& mobile) const;
  // The token of the last sign-in of the number; empty when none.
  std::string LastToken(const std::string& phone) const;

  // The phone list: these phones (SetPhones), or n made up by MakePhones.
  void SetPhones(std::vector<AppPhone> phones);
  std::vector<AppPhone> Phones() const;
  // One more phone, as a claimed free trial adds it ("TR00001"..., on the first phone's node).
  void AddTrialPhone();
  // n phones on one stream node, kinds alternating 1, 2 from the first; the kind-2 phones carry the
  // given SDK account. Codes "AC00001"...; ids 50001...
  static std::vector<AppPhone> MakePhones(int n, const std::string& streamHost, int streamPort,
                                          const std::string& uuid = "user-1", const std::string& ak = "ak-user-1",
                                          const std::string& sk = "sk-user-1");
  void SetServerTokenSwitches(const AppServerTokenSwitches& switches);
  // Groups: listed in this order; moving phones and deleting groups change them. Until a test sets
  // its own, the account has only the service's default group (id 0), which gathers every phone
  // whose group is not listed.
  void SetGroups(std::vector<AppGroup> groups);
  std::vector<AppGroup> Groups() const;
  // A change marks the phone as changing (replaceFlag 1, no longer failed); FinishChanges ends every
  // change under way with the outcome set here (failed: "replaceResult" "1").
  void SetChangeOutcome(AppChangeOutcome outcome);
  void FinishChanges();
  void SetScreenshotSwitches(const AppScreenshotSwitches& switches);

  // Administration (grants, transfers, renames, new groups, models): the grants made so far, in
  // order (cancelled ones too); the model list; the switches.
  std::vector<AppGrant> Grants() const;
  void SetGrants(std::vector<AppGrant> grants);
  void SetPhoneModels(std::vector<AppPhoneModel> models);
  void SetAdminSwitches(const AppAdminSwitches& switches);
  // The account a request acts for: the one whose token it carries, else kPasswordPhone.
  std::string RequesterOf(const httplib::Request& req) const;

  // The shop, activation, activity and batch-change routes and their switches.
  AppShop& Shop() { return *shop_; }
  // The batch app-command routes (app lists, start, stop, uninstall).
  AppBatch& Batch() { return *batch_; }
  // The proxy routes (proxies, bindings, the binding command).
  AppProxy& Proxy() { return *proxy_; }

  std::vector<AppReceived> Received(const std::string& path) const;
  uint64_t Count(const std::string& path) const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);
  // The sign-in routes; false for any other path.
  bool ServeSignIn(const httplib::Request& req, httplib::Response& res);
  // The account routes (profile, password, phone number, quick sign-in); false for any other path.
  bool ServeAccount(const httplib::Request& req, httplib::Response& res);
  // The phone routes (list, server token, screenshots); false for any other path.
  bool ServePhones(const httplib::Request& req, httplib::Response& res);
  // The group and phone-command routes (groups, move, delete, change, change-flag reset, reboot,
  // reset, new phone); false for any other path.
  bool ServeGroups(const httplib::Request& req, httplib::Response& res);
  // The administration routes (group add/update, rename, grants, transfer, model list); false for
  // any other path.
  bool ServeAdmin(const httplib::Request& req, httplib::Response& res);
  // The phones the account lists, with isAuthorized as that account sees it; mutex_ held.
  std::vector<AppPhone> PhonesOfLocked(const std::string& account) const;
  void ServeShot(const httplib::Request& req, httplib::Response& res);
  // The test accounts every face starts with; mutex_ not held.
  void AddStartingAccounts();
  // Uses up the code sent to mobile when code is it and is still valid; mutex_ held.
  bool TakeSmsCode(const std::string& mobile, const std::string& code);
  // The same for a code sent for that business type only.
  bool TakeSmsCode(const std::string& mobile, const std::string& code, const std::string& businessType);

  struct SmsCode {
    std::string code;
    int64_t sentMs = 0;
    bool used = false;
    std::string businessType;
  };

  mutable std::mutex mutex_;
  AppRelease release_;                                   // guarded by mutex_
  AppStorageCredentials creds_;                          // guarded by mutex_
  std::vector<AppMessage> messages_;                     // guarded by mutex_
  std::string token_;                                    // guarded by mutex_
  std::map<std::string, std::string> replies_;          // guarded by mutex_
  std::map<std::string, AppBodyFault> faults_;          // guarded by mutex_
  std::map<std::string, std::vector<AppReceived>> received_;  // guarded by mutex_
  std::map<std::string, AppAccount> accounts_;           // guarded by mutex_
  std::map<std::string, SmsCode> sms_;                   // guarded by mutex_
  std::map<std::string, std::string> tokens_;            // guarded by mutex_
  AppSignInSwitches switches_;                           // guarded by mutex_
  std::map<std::string, std::string> tickets_;           // phone-change ticket -> phone; guarded by mutex_
  int64_t nextId_ = 1001;                                // guarded by mutex_
  std::vector<AppPhone> phones_;                         // guarded by mutex_
  AppServerTokenSwitches tokenSwitches_;                 // guarded by mutex_
  std::vector<AppGroup> groups_{{0, "默认分组"}};          // guarded by mutex_
  AppChangeOutcome changeOutcome_ = AppChangeOutcome::kOk;  // guarded by mutex_
  AppScreenshotSwitches shotSwitches_;                   // guarded by mutex_
  std::vector<AppGrant> grants_;                         // guarded by mutex_
  int64_t nextGrantId_ = (int64_t{1} << 31) + 7;         // guarded by mutex_
  int64_t nextGroupId_ = 9001;                           // guarded by mutex_
  std::vector<AppPhoneModel> models_;                    // guarded by mutex_
  AppAdminSwitches adminSwitches_;                       // guarded by mutex_
  std::map<std::string, int64_t> shotTasks_;             // task id -> steady ms when asked; guarded by mutex_
  uint64_t shotSerial_ = 0;                              // guarded by mutex_
  uint64_t tokenSerial_ = 0;                             // guarded by mutex_
  uint64_t trialSerial_ = 0;                             // guarded by mutex_
  std::unique_ptr<AppShop> shop_ = std::make_unique<AppShop>();
  std::unique_ptr<AppBatch> batch_ = std::make_unique<AppBatch>();
  std::unique_ptr<AppProxy> proxy_ = std::make_unique<AppProxy>();
};

}  // namespace sim
