// The pre-sale and group-renewal routes of the client-API face's shop (AppShop::Presale()).
//
//   GET  /api/app/reserve/getAllReserveSetMenu        data: {isCanReserve, appProductVipPackageList}
//                                                     (the reserve list: deposits to pay)
//   GET  /api/app/reserve/getUserPaidDepositSetMenu   data: {appProductVipPackageList} (the paid
//                                                     deposits: balances to pay, each with orderNo)
//   POST /api/app/vip/instance                        data: the face's phones a balance may renew
//   POST /api/app/vip/package/versionList             data: [{groupRenewActivityTime, vipCode, vipName,
//                                                     deviceVersionCode, deviceVersionName,
//                                                     packageList}] (the group renewal's offer;
//                                                     empty data when no offer is set)
//   POST /api/app/report/page                         answered; the face keeps what was sent
//
// Pre-sale orders (AppShop's "/api/app/order/setMenuReserveCreateOrder") are checked here: the
// package must be in the list of its kind ("reserveType" 1 reserve, 2 paid deposit, the latter
// with its "orderNo"), and "totalAmount" must be, to the fen, count x deposit (source 6) or
// count x (sale price - deposit) (source 7).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

struct AppPhone;

struct PresalePackage {
  int64_t id = 0;
  std::string vipCode, vipName, packageName, deviceVersionCode, channelCode;
  int buyDay = 30;
  int promotionType = 0;
  double originPrice = 0, salePrice = 0, deposit = 0;
  std::string orderNo;  // paid-deposit list
  // Amounts the element is served without ("salePrice", "deposit", "originPrice"), and amounts it
  // carries as null, as a faulty service might send them.
  std::vector<std::string> leftOut, nulled;
};

class AppPresale {
 public:
  // The service's four tier codes the default lists use (made up; the client reads its own from
  // config.ini), in rank order.
  static constexpr const char* kTierCodes[4] = {"TIR1", "TIR2", "TIR3", "TIR4"};

  // Defaults: the reserve period open; four tier packages and two custom ones to reserve; two paid
  // deposits; no group-renewal offer.
  AppPresale();

  void SetCanReserve(bool open);
  void SetReserveList(std::vector<PresalePackage> packages);
  void SetPaidDepositList(std::vector<PresalePackage> packages);
  std::vector<PresalePackage> ReserveList() const;
  std::vector<PresalePackage> PaidDepositList() const;
  // The group renewal's offer: seconds left and how many packages (of five made up); packages < 0
  // answers an empty data array.
  void SetGroupRenewOffer(int seconds, int packages = 5, const std::string& vipCode = "TIR2");
  // Entries of the offer's packageList (by index) served without "salePrice", or with it null when
  // asNull; SetGroupRenewOffer serves every price again.
  void SetGroupRenewWithoutSalePrice(std::vector<int> entries, bool asNull = false);

  // Serves the routes above; false for any other path. phones: the face's phone list.
  bool Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones);
  // A pre-sale order's body; false with the reason when it is refused.
  bool CheckOrder(const Json::Value& body, std::string* why) const;

 private:
  mutable std::mutex mutex_;
  bool canReserve_ = true;                     // guarded by mutex_
  std::vector<PresalePackage> reserve_;        // guarded by mutex_
  std::vector<PresalePackage> paid_;           // guarded by mutex_
  int renewSeconds_ = 0;                       // guarded by mutex_
  int renewPackages_ = -1;                     // guarded by mutex_
  std::string renewVipCode_;                   // guarded by mutex_
  std::vector<int> renewUnpriced_;             // guarded by mutex_
  bool renewUnpricedNull_ = false;             // guarded by mutex_
};

}  // namespace sim
