// Records the global data store shares with every window: one rented phone (PadInfo), one group
// of phones (GroupInfo), the package catalogue, orders, clipboard entries and multi-control groups,
// with the readers that fill them from the service's replies.
//
// PadInfo and GroupInfo objects are shared (std::shared_ptr) between the store, the windows, the
// tiles and the session objects, and the phone-list reader rewrites them in place on the network
// thread: read or write their fields while holding the store's lock (DataManager::lock).
#pragma once

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/win32_shim.h"

// The session object of one phone (the phone window's area defines it and its subclasses); the
// store only keeps it.
class PadControl;

// Manual-reset event made unsignalled by the phone window that shows a phone; others test it
// without waiting.
class WindowEvent {
 public:
  void Set();
  void Reset();
  bool IsSignaled() const;
  // True when signalled within timeoutMs (0: test only).
  bool Wait(int timeoutMs) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool signaled_ = false;  // guarded by mutex_
};

// Supplier kinds of a phone's channel code ("tengxun" 16; anything unknown counts as 1).
int pad_supplier_type(const std::string& channelCode);
// Supplier kinds of the package catalogue (anything but the four known suppliers 32768).
int catalogue_supplier_type(const std::string& supplier);
// 4 under maintenance; 0 with less than three days left; else 2 (granted to another account),
// 3 (granted to this one) or 1.
int pad_device_state(int maintenanceStatus, int64_t expireSeconds, int isAuthorized);
// A phone's time left in seconds as a reply gives it (a number or its decimal text), the one reading
// every view shows: beyond 2^31-1 s (about 68 years) it reads as 2^31-1, below 0 as 0, anything
// that is not a number as 0.
int64_t read_seconds_left(const Json::Value& v);
// The short model label of tiles and rows: the device version code, its first letter taken from
// a premium tier name, or for customised models the tier name (or "定制") and the code's number.
std::string pad_version_label(const std::string& deviceVersionCode, const std::string& vipName, int customize);

struct PadInfo {
  int64_t id = 0;
  int64_t userId = 0;
  int64_t groupId = 0;
  int64_t skuId = 0;
  std::string uuid;
  std::string ak, sk;
  std::string token;
  int isAuthorized = 0;
  int customize = 0;
  int isTransferable = 0;
  int replaceFlag = 0;
  std::string instanceName;
  std::string instanceId;
  std::string instanceCode;
  std::string startTime, endTime, expireTime;
  std::string sessionId;
  std::string idcCode;
  std::string controlIp;
  int controlPort = 0;
  std::string loginAddress;
  int64_t loginPort = 0;
  std::string peerAddress;
  int64_t peerPort = 0;
  std::string controlCtLine, controlCuLine, controlCmccLine;
  std::string screenIp;
  int screenPort = 0;
  std::string screenCtLine, screenCuLine, screenCmccLine;
  std::string createAt;
  std::string connectJson;
  std::wstring iconUrl;
  std::string vipCode, vipName;
  std::string deviceVersionCode, deviceVersionName;
  std::string alias;
  std::string versionLabel;
  int64_t expireSeconds = 0;
  int maintenanceStatus = 0;
  std::string maintenanceStartTime, maintenanceEndTime, maintenanceText;
  bool listSelected = false, listTicked = false;
  bool renewSelected = false, renewTicked = false;
  bool vipSelected = false, vipTicked = false;
  bool overSoldDevice = false;
  bool transferTicked = false;
  bool authTicked = false;
  bool isGroupRenew = false;
  int groupRenewActivityTime = 0;
  int isDisplay = 0;
  std::string channelCode;
  int supplierType = 1;
  int64_t nameDigits = 0;
  int nameNumber = 0;
  int deviceState = 0;
  std::string strSort;
  // Shown on the phone's tile instead of its video (empty normally); the session object writes it.
  std::wstring statusText;
  std::shared_ptr<WindowEvent> windowEvent;
  HWND windowHandle = nullptr;
};

// Writes one element of the phone list into pad: every field the reply carries, the derived
// ones, and for supplier type 1 the control lines (and, unless pullStreamMode, the screen lines)
// from "connectJson". View flags, the phone window's fields and the peer fields stay; createAt,
// connectJson and the line fields become empty when the element does not fill them.
void read_pad_info(PadInfo& pad, const Json::Value& item, bool pullStreamMode);

struct GroupInfo {
  int64_t id = -1;  // -1: not created yet
  std::string groupName;
  std::string extra1, extra2;
  bool folded = false;
  bool listTicked = false;
  bool allTicked = false;
  bool transferSelected = false, transferTicked = false;
  bool authSelected = false, authTicked = false;
};

struct VIPTypeDevice {
  int64_t id = 0;
  std::string instanceCode;
  std::string deviceVersionCode;
  std::string deviceVersionName;
  std::string channelCode;
};

// The multi-control servers of one group (from its first phone's "connectJson") and the
// (instanceCode, sessionId) of every listed phone in it.
struct MultiControlGroup {
  Json::Value multiControlList{Json::arrayValue};
  std::vector<std::pair<std::string, std::string>> pads;
};

struct ClipboardEntry {
  int64_t id = 0;
  int64_t pinned = 0;
  std::wstring text;
};

struct BatchPackage {
  int64_t id = 0;
  int minCount = 0;
  int maxCount = 0;
  double salePrice = 0;
  int64_t saleFen = 0;  // salePrice in fen (core/money.h)
};

// One package of the catalogue.
struct PayInfo {
  std::string vipCode, vipName, vipDescription;
  std::string deviceVersionCode, deviceVersionName;
  int64_t id = 0;
  int packageType = 0;  // 1 for purchase, 2 for renewal, other values both
  std::string packageName;
  double originPrice = 0, salePrice = 0, avgPrice = 0;
  int buyDay = 0;
  int promotionType = 0;
  std::string promotionName, promotionDescription;
  int limitCount = 0, minCount = 0;
  std::vector<BatchPackage> batchPackageList;
  // The amounts above in fen (core/money.h); 0 where the reply had no usable number.
  int64_t originFen = 0, saleFen = 0, avgFen = 0;
  // False when the reply left originPrice or avgPrice out or sent it as null (0 fen above then):
  // such a price, which is only shown, is shown as none rather than as 0.00.
  bool originGiven = true, avgGiven = true;
  // Pre-sale packages (the pre-sale box fills these; the catalogue leaves them as they are).
  std::string channelCode;
  bool isCustom = false;        // vipCode is none of the device-tier codes
  bool isReserve = false;       // true: the deposit is due; false: the balance
  int64_t depositFen = 0;       // the deposit of one unit
  int reserveType = 0;          // 1 reserve list, 2 paid-deposit list; sent as "reserveType"
  std::string reserveOrderNo;   // the deposit's order (paid-deposit list); sent as "orderNo"

  // What one unit of a pre-sale package costs now: the deposit while it is reserved, else the
  // balance (sale price less the deposit).
  int64_t presaleDueFen() const { return isReserve ? depositFen : saleFen - depositFen; }
  // "totalAmount" of a pre-sale order in fen: source 6 count x deposit, source 7 count x balance;
  // 0 for any other source.
  int64_t presaleOrderFen(int orderSource, int count) const;

  // True exactly when vipCode is one of the service's device-tier codes (device_tier_codes()),
  // byte for byte.
  bool isDeviceTierCode() const;
};

// An order asked for by another purchase window (WM_MAINFORM_CREATE_ORDER's wParam, valid during
// the call). orderSource 4 a group order with an inviter, 6 a pre-sale deposit, 7 a pre-sale
// balance; any other value is an ordinary order of the shop page. groupId and inviterUserId are
// sent for source 4 only, each when not 0. payKind: the shop page's kind opened first.
struct ORDER_INFO {
  int orderSource = 0;
  int count = 0;
  int64_t groupId = 0;
  int64_t inviterUserId = 0;
  int payKind = 0;
  const PayInfo* payInfo = nullptr;
  const std::vector<int64_t>* renewIds = nullptr;
};

struct VIPSystemVersion {
  int saleStatus = 0;
  std::string deviceVersionCode;
  std::string deviceVersionName;
  std::vector<PayInfo> packages;
};

struct VIPProductVersion {
  int supplierType = 32768;
  std::string supplier;
  std::string alias;
  std::vector<VIPSystemVersion> systemVersions;
};

struct VIPInfo {
  std::string vipCode, vipName, vipDescription;
  std::vector<VIPProductVersion> productVersions;  // ascending by supplierType
};

// One element of the catalogue reply's "data".
void read_vip_info(VIPInfo& out, const Json::Value& item);

struct OrderInfo {
  int64_t id = 0;
  std::string orderNo;
  std::string vipName;
  int packageId = 0;
  std::string packageName;
  std::string orderStatus;
  std::string orderDesc;
  std::string orderTypeDesc;
  int orderSource = 0;
  int orderType = 0;
  int buyCount = 0;
  double salePrice = 0;
  double totalAmount = 0;
  // totalAmount in fen (core/money.h); totalKnown is false when the reply gives no amount the shop
  // reads (missing, null, negative, not a number): the order is then shown without one, not at 0.00.
  int64_t totalFen = 0;
  bool totalKnown = false;
  std::string createTime;
};

// One element of "rows" of the order-list reply.
void read_order_info(OrderInfo& out, const Json::Value& item);
