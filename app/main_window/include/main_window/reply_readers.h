// What the main window reads from the service's shop, batch, activity and activation replies, and
// the decisions its handlers take on the user's input, apart from any window: each is a plain
// function over a reply's "data" or over copied values, so any thread may call it.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main_window/main_records.h"
#include "ui/win32_shim.h"

struct PadInfo;

// Asks the main window to open (or raise) a phone's window (WM_MAINFORM_OPEN_PAD's wParam).
struct OPEN_PAD_PARAM {
  std::string instanceCode;
  bool autoAlign = false;  // the "auto_align" setting
  int flag = 0;
  HWND recordOwner = nullptr;  // the recordings window a recording made there is reported to
};

namespace main_window {

// ---- shop ----

// The buy-count box's text as a count: a decimal integer clamped to 1..2000; empty text, or text
// that is not a number, gives 1.
int clamp_buy_count(const std::string& text);
constexpr int kMaxBuyCount = 2000;

struct CreatedOrder {
  std::string orderNo, codeUrl, payUrl;
  int payType = 0;
};
CreatedOrder read_created_order(const Json::Value& data);

// The payment QR code of a pay type: 4 a 200-pixel code for the one wallet, else 400 pixels.
struct PayQr {
  int size;
  const wchar_t* hint;
};
PayQr pay_qr_for(int payType);

// An order-state reply: paid when "orderStatus" is exactly "SUCCESS" (order_state 1).
bool order_paid(const Json::Value& data);

// The order poll's interval.
constexpr int kOrderPollMs = 6000;

// ---- batch commands ----

// One row of a batch change's result, in reply order.
struct ChangeDeviceResult {
  int ok = 0;  // 1 changed, 0 failed
  int64_t userInstanceId = 0;
  int64_t instanceId = 0;
  int64_t newInstanceId = 0;
  std::string name;  // looked up by instanceId; empty when not found
  std::string message;  // the failure's "msg"
};
// successList rows, then errorList rows; the counts are the two lists' sizes.
std::vector<ChangeDeviceResult> read_batch_change(const Json::Value& data, const std::map<int64_t, std::string>& names,
                                                  int& okCount, int& failCount);

// The body of a batch change over the ticked phones (ids in list order) and its name map
// (instanceId read as a decimal number -> name). Call with the store's lock held.
std::string batch_change_body(const std::vector<std::shared_ptr<PadInfo>>& ticked,
                              std::map<int64_t, std::string>& names);

// The connection refresh before a phone window opens.
struct PadRefresh {
  int64_t id = 0;
  std::string instanceId, instanceCode, sessionId, controlIp;
  int controlPort = 0;
  bool isReplace = false;
  std::string serverToken;  // platform type 1
  bool hasKeys = false;     // hsServerTokenVo present and not null
  std::string ak, sk;
};
PadRefresh read_pad_refresh(const Json::Value& data);
// Writes the refresh into the phone's record when it names that phone (call with the store's lock
// held); false, nothing written, for another phone. The record keeps its instance code (the one it
// is filed under). Type-1 phones take their lines from the token text (pullStreamMode: control
// lines only).
bool apply_pad_refresh(PadInfo& pad, const PadRefresh& refresh, bool pullStreamMode);

// The proxy entry takes at most this many ticked phones.
constexpr int kMaxProxyPhones = 500;
// Restart checks after a reboot or reset of kind-4 phones: every 10 s, at most 9 times.
constexpr int kRestartCheckMs = 10000;
constexpr int kRestartCheckRuns = 9;
// Status texts of kind-8 phones are cleared after five minutes.
constexpr int kRebootTextMs = 300000;

// ---- activities ----

struct ActivityInfo {
  int64_t activityType = 0;
  std::string image, url, vipCode;
};
struct Reminder {
  bool show = false;
  std::string title, content;
  ActivityInfo info;
};
Reminder read_reminder(const Json::Value& data);
// What a promotion setting's value switches: on only for an explicit number equal to 0 (decimal,
// "0x" hexadecimal or leading-zero octal, blanks around allowed); an empty, missing or malformed
// value leaves the promotion off.
bool promotion_on(const Json::Value& data);
// The remote sign-in text: "data" when it is a text, else empty.
std::string remote_login_text(const Json::Value& data);
// Takes the one service-message slot; false when a message is already shown.
inline bool claim_message_slot(std::atomic<bool>& showing) { return !showing.exchange(true); }

// ---- activation and redemption ----

// The redemption request's path and query, the code percent-encoded as a query value.
std::string redemption_path(const std::string& code);
// The non-empty lines of the activation box (split at CR and LF).
std::vector<std::string> activation_lines(const std::string& text);
constexpr size_t kMaxActivationCodes = 200;

// What the submit button does with the codes in renewal mode.
struct RenewalChoice {
  enum Kind { kNoPhone, kMixedSku, kSubmit, kAskMoreCodes, kAskFewerCodes } kind = kNoPhone;
  std::vector<int64_t> ids;  // ticked phones' ids in list order
  int64_t skuId = -1;
  std::wstring question;     // for the two asks
};
// ticked: (id, skuId) of the phones ticked in the renewal tree, in list order.
RenewalChoice choose_renewal(size_t codeCount, const std::vector<std::pair<int64_t, int64_t>>& ticked);

std::vector<ActiveSkuOption> read_sku_options(const Json::Value& data);
// data.successNum, data.failNum and one result per element of data.useActivationCodes.
void read_activation_results(const Json::Value& data, int& okCount, int& failCount,
                             std::vector<std::shared_ptr<ActiveInfo>>& results);
// The failed codes, each followed by a line feed; count gets their number.
std::string failed_activation_codes(const std::vector<std::shared_ptr<ActiveInfo>>& results, int& count);

}  // namespace main_window
