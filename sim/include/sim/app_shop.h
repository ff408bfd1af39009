// The shop, activation, activity and batch-change routes of the client-API face (AppFace::Shop()).
//
//   POST /api/app/vip/v2/pc/package/versionList   the package catalogue (SetCatalogue)
//   POST /api/app/order/list                      the orders made so far, newest first
// The pre-sale and group-renewal routes are Presale()'s (sim/app_presale.h).
//
//   POST /api/app/order/create, .../order/setMenuReserveCreateOrder
//                                                 a new order "SIMORD<n>" ("WAIT_PAY") with its code
//                                                 url; refused when "totalAmount" is not the price
//                                                 the catalogue gives the package, count and renewed
//                                                 phones (pre-sale sources 6 and 7 are not priced)
//   GET  /api/app/order/info/<orderNo>            the order's state: "orderStatus" "WAIT_PAY",
//                                                 "SUCCESS" once paid, or a state set by SetOrderState
//   GET  /api/app/activation/applyRedemptionCode?redemptionCode=<code>
//                                                 data true once for each code of SetRedemptionCodes
//   POST /api/app/activation/add/activationVerifySku   the system choices: those of the asked codes
//                                                 set by SetActivationCode, else SetSkuOptions
//   POST /api/app/activation/use/add, .../use/extend   one result per code: a code of
//                                                 SetActivationCode by its state (valid ones become
//                                                 used), any other fails when it starts "BAD"; an
//                                                 extension's phones are recorded (RenewedPhones)
//   GET  /api/app/activity/reminder               the reminder (SetReminder)
//   GET  /api/common/getSysConfigByConfigKey?configKey=<key>   data: the key's text (SetSysConfig)
//   POST /api/app/activity/receive                claims the free phone (the receive handler adds it)
//   GET  /api/app/activity/regWelfare             {type, isSuccess} (SetWelfare)
//   GET  /api/app/remoteLoginReminder             data: the remote sign-in text (SetRemoteLogin)
//   POST /api/app/instance/user/batchChange       body: ids; each listed phone changes, or fails
//                                                 when its id is in the failing set
//
// Slow answers and error codes of one path come from AppFace::SetBodyFault; SetShape makes the
// "data" of these routes lose its keys or carry every value as the wrong JSON kind.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/app_presale.h"
#include "sim/http_server.h"

namespace sim {

struct AppPhone;

class AppShop {
 public:
  enum class Shape { kFull, kKeysMissing, kWrongKinds };

  struct Reminder {
    bool show = false;
    std::string title, content, pcImageUrl, url, vipCode;
    int64_t activityType = 0;
  };

  AppShop();

  // Families as the catalogue reply's "data" (a JSON array text).
  void SetCatalogue(const std::string& dataJson);
  // The order becomes paid (also on its next state request when it was made later).
  void PayOrder(const std::string& orderNo);
  // Every order becomes paid at its n-th state request (0: only PayOrder pays).
  void PayAfterPolls(int n);
  // The order's state text from now on ("WAIT_PAY", "SUCCESS" or any other).
  void SetOrderState(const std::string& orderNo, const std::string& state);
  // The instanceStatus the order's state reply carries.
  void SetOrderInstanceStatus(const std::string& orderNo, int status);
  // Orders refused because their total was not the catalogue's price, and the last price checked.
  uint64_t RefusedOrders() const;
  // The orderNo of the last order made; empty when none.
  std::string LastOrderNo() const;
  uint64_t OrderPolls(const std::string& orderNo) const;

  void SetRedemptionCodes(std::set<std::string> codes);
  // Redemption codes as the service received them (decoded), in order.
  std::vector<std::string> RedemptionAsked() const;
  void SetSkuOptions(const std::string& dataJson);
  // An activation code: valid (used up by a use), used, or unknown to the service, with the
  // system choices (a JSON array text) it may be used for.
  enum class CodeState { kValid, kUsed, kUnknown };
  void SetActivationCode(const std::string& code, CodeState state, const std::string& skusJson = "[]");
  // The phones renewed with activation codes (".../use/extend"'s "userInstanceIds"), in order.
  std::vector<int64_t> RenewedPhones() const;
  // Runs (outside the shop's lock) when the free phone is claimed; the face adds a phone.
  void SetReceiveHandler(std::function<void()> onReceive);
  void SetReminder(const Reminder& reminder);
  void SetSysConfig(const std::string& key, const std::string& value);
  void SetWelfare(int type, bool isSuccess);
  void SetRemoteLogin(const std::string& text);
  // Phone ids whose batch change fails; failAll: every phone fails.
  void SetChangeFailures(std::set<int64_t> ids, bool failAll = false);
  void SetShape(Shape shape);

  // The pre-sale lists, the group renewal's offer and the pre-sale orders' check.
  AppPresale& Presale() { return *presale_; }

  // Serves the routes above; false for any other path. phones: the face's phone list.
  bool Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones);

 private:
  struct Order {
    std::string orderNo;
    int payType = 4;
    int64_t packageId = 0;
    int buyCount = 1;
    double totalAmount = 0;
    int orderSource = 0;
    bool paid = false;
    std::string state = "WAIT_PAY";
    int instanceStatus = 0;
    uint64_t polls = 0;
    std::string createTime;
  };

  std::string Reply(const Json::Value& data) const;  // mutex_ held
  // The catalogue's price of an order body; false when its package is not in the catalogue.
  bool PriceOf(const Json::Value& body, double& total) const;  // mutex_ held

  struct Code {
    CodeState state = CodeState::kValid;
    Json::Value skus{Json::arrayValue};
  };

  mutable std::mutex mutex_;
  Json::Value catalogue_;                 // guarded by mutex_
  std::vector<Order> orders_;             // guarded by mutex_
  int payAfterPolls_ = 0;                 // guarded by mutex_
  uint64_t orderSerial_ = 0;              // guarded by mutex_
  std::set<std::string> redemption_;      // guarded by mutex_
  std::vector<std::string> redeemAsked_;  // guarded by mutex_
  std::vector<int64_t> renewedPhones_;    // guarded by mutex_
  Json::Value skuOptions_;                // guarded by mutex_
  Reminder reminder_;                     // guarded by mutex_
  std::map<std::string, std::string> sysConfig_;  // guarded by mutex_
  int welfareType_ = 0;                   // guarded by mutex_
  bool welfareSuccess_ = false;           // guarded by mutex_
  std::string remoteLogin_;               // guarded by mutex_
  std::set<int64_t> changeFailures_;      // guarded by mutex_
  bool changeFailAll_ = false;            // guarded by mutex_
  Shape shape_ = Shape::kFull;            // guarded by mutex_
  std::unique_ptr<AppPresale> presale_ = std::make_unique<AppPresale>();
  std::map<std::string, Code> codes_;     // guarded by mutex_
  uint64_t refusedOrders_ = 0;            // guarded by mutex_
  std::function<void()> onReceive_;       // guarded by mutex_
};

}  // namespace sim
