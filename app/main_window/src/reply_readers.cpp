/*
 * Turns the text typed into the window and the service's JSON replies into plain values, and
 * builds some of the request bodies and paths that go the other way. The functions hold no state
 * between calls and take no locks, so the caller answers for whatever record, map or list it
 * passes in to be filled. Reply steps read into copies here, on the network thread or the UI
 * thread, and the window then acts on the result. A batch change needs two calls in order: the
 * body builder fills a map of names, which the reply reader later uses to label its rows.
 */
#include "main_window/reply_readers.h"
#include "main_window/shop_rules.h"

#include <cerrno>
#include <cstdlib>
#include <set>

#include "core/data_records.h"
#include "core/json_fields.h"

using namespace json_fields;

namespace main_window {

namespace {

// Text of blanks alone gives an empty string. Both positions are inclusive, hence the + 1: " 12 "
// has b = 1 and e = 2, so two characters are taken.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

// Returns a copy, because the null fallback is a temporary. Callers test isObject() to tell a
// usable first element from an empty or malformed list.
Json::Value FirstOf(const Json::Value& list) {
  return list.isArray() && !list.empty() && list[0].isObject() ? list[0] : Json::Value();
}

}  // namespace

// The result lies between 1 and kMaxBuyCount whatever was typed. Leading digits are enough:
// "12abc" gives 12, while "abc", "-5" and blank text give 1. onBuyCountText writes the result back
// into the box.
int clamp_buy_count(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.empty()) return 1;
  // strtoll does not reset errno on success, so a stale ERANGE would make a good number look like
  // an overflow.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(t.c_str(), &end, 10);
  if (end == t.c_str()) return 1;  // not a number: reads 0
  // An overflowing negative becomes 0 here and is then raised to 1 by the lower bound; an
  // overflowing positive ends at the maximum.
  if (errno == ERANGE) v = v < 0 ? 0 : kMaxBuyCount;
  if (v < 1) return 1;
  if (v > kMaxBuyCount) return kMaxBuyCount;
  return static_cast<int>(v);
}

// Nothing is rejected here; createdOrderStep drops an order whose number is empty before it
// touches the window's current order.
CreatedOrder read_created_order(const Json::Value& data) {
  CreatedOrder o;
  o.orderNo = ToText(Field(data, "orderNo"));
  o.codeUrl = ToText(Field(data, "codeUrl"));
  o.payType = ToInt32(Field(data, "payType"));
  o.payUrl = ToText(Field(data, "payUrl"));
  return o;
}

// Only type 4 gets the WeChat text; every other value, 0 included, falls through to Alipay.
PayQr pay_qr_for(int payType) {
  if (payType == 4) return {200, L"请用微信扫描上方二维码进行支付"};
  return {400, L"请用支付宝扫描上方二维码进行支付"};
}

bool order_paid(const Json::Value& data) { return order_state(data) == 1; }

// Rows come out with the successes first, then the failures, each group in the service's order.
// The counts are the sizes of the two lists, and a list that is missing or not an array leaves its
// count at 0. The names map must be the one batch_change_body filled for this request, since it is
// looked up by the instance id held before the change.
std::vector<ChangeDeviceResult> read_batch_change(const Json::Value& data, const std::map<int64_t, std::string>& names,
                                                  int& okCount, int& failCount) {
  std::vector<ChangeDeviceResult> rows;
  okCount = failCount = 0;
  // A phone absent from the map gets an empty name and its row is still kept.
  auto nameOf = [&names](int64_t instanceId) {
    auto it = names.find(instanceId);
    return it == names.end() ? std::string() : it->second;
  };
  const Json::Value& ok = Field(data, "successList");
  if (ok.isArray()) {
    for (const auto& e : ok) {
      ChangeDeviceResult r;
      r.ok = 1;
      r.userInstanceId = ToInt64(Field(e, "userInstanceId"));
      r.instanceId = ToInt64(Field(e, "instanceId"));
      r.newInstanceId = ToInt64(Field(e, "newInstanceId"));
      r.name = nameOf(r.instanceId);
      rows.push_back(std::move(r));
    }
    okCount = static_cast<int>(ok.size());
  }
  const Json::Value& failed = Field(data, "errorList");
  if (failed.isArray()) {
    for (const auto& e : failed) {
      ChangeDeviceResult r;
      r.userInstanceId = ToInt64(Field(e, "userInstanceId"));
      r.instanceId = ToInt64(Field(e, "instanceId"));
      r.name = nameOf(r.instanceId);
      r.message = ToText(Field(e, "msg"));
      rows.push_back(std::move(r));
    }
    failCount = static_cast<int>(failed.size());
  }
  return rows;
}

// The body is a bare JSON array of record ids, such as [11,12], with null entries skipped. Names
// are keyed by instanceId instead of id, because that is what read_batch_change looks them up by.
// The map is added to, not cleared.
std::string batch_change_body(const std::vector<std::shared_ptr<PadInfo>>& ticked,
                              std::map<int64_t, std::string>& names) {
  Json::Value ids(Json::arrayValue);
  for (const auto& pad : ticked) {
    if (!pad) continue;
    ids.append(Json::Int64(pad->id));
    names[strtoll(pad->instanceId.c_str(), nullptr, 10)] = pad->instanceName;
  }
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, ids);
}

PadRefresh read_pad_refresh(const Json::Value& data) {
  PadRefresh r;
  r.id = ToInt64(Field(data, "id"));
  r.instanceId = ToText(Field(data, "instanceId"));
  r.instanceCode = ToText(Field(data, "instanceCode"));
  r.sessionId = ToText(Field(data, "sessionId"));
  r.controlIp = ToText(Field(data, "controlIp"));
  r.controlPort = ToStrtol(Field(data, "controlPort"));
  r.isReplace = ToBool(Field(data, "isReplace"));
  r.serverToken = ToText(Field(data, "serverToken"));
  const Json::Value& keys = Field(data, "hsServerTokenVo");
  // hasKeys records that the key object was present, so apply_pad_refresh can leave the phone's
  // own keys alone when the reply carried none.
  if (keys.isObject()) {
    r.hasKeys = true;
    r.ak = ToText(Field(keys, "ak"));
    r.sk = ToText(Field(keys, "sk"));
  }
  return r;
}

// A reply for another record returns false before anything is written. Otherwise the result is
// true even if the token could not be parsed, because the session and control address have been
// taken by then. Supplier type 1 gets its line addresses from the token; other types get a new key
// pair, and only when the phone was replaced.
bool apply_pad_refresh(PadInfo& pad, const PadRefresh& r, bool pullStreamMode) {
  if (r.id != pad.id) return false;
  if (r.isReplace) pad.instanceId = r.instanceId;
  // The instance code is not taken: the record is filed under it (the store's key, the phone
  // window's id, what the window is then asked to open), and a reply that names none, or another,
  // would leave the phone under a code that is no longer its own.
  pad.sessionId = r.sessionId;
  pad.controlIp = r.controlIp;
  pad.controlPort = r.controlPort;
  if (pad.supplierType == 1) {
    Json::Value token;
    // The token is JSON carried inside a string, so it needs its own parse. If it is empty or
    // malformed, the phone's line addresses stay as they were.
    if (!r.serverToken.empty() && Parse(r.serverToken, token)) {
      const Json::Value control = FirstOf(Field(token, "controlInfoList"));
      if (control.isObject()) {
        pad.controlCtLine = ToText(Field(control, "ctLine"));
        pad.controlCuLine = ToText(Field(control, "cuLine"));
        pad.controlCmccLine = ToText(Field(control, "cmccLine"));
        // Overrides the port copied from the reply above, so this step has to stay after that
        // assignment.
        pad.controlPort = ToStrtol(Field(control, "controlPort"));
      }
      const Json::Value screen = FirstOf(Field(token, "screenInfoList"));
      // In pull-stream mode the screen address and lines already in the record are kept.
      if (!pullStreamMode && screen.isObject()) {
        pad.screenIp = ToText(Field(screen, "screenIp"));
        pad.screenPort = ToStrtol(Field(screen, "screenPort"));
        pad.screenCtLine = ToText(Field(screen, "ctLine"));
        pad.screenCuLine = ToText(Field(screen, "cuLine"));
        pad.screenCmccLine = ToText(Field(screen, "cmccLine"));
      }
    }
  } else if (r.isReplace && r.hasKeys) {
    pad.ak = r.ak;
    pad.sk = r.sk;
  }
  return true;
}

Reminder read_reminder(const Json::Value& data) {
  Reminder r;
  r.title = ToText(Field(data, "title"));
  r.content = ToText(Field(data, "content"));
  r.info.image = ToText(Field(data, "pcImageUrl"));
  r.info.url = ToText(Field(data, "url"));
  r.show = ToBool(Field(data, "show"));
  r.info.activityType = ToInt64(Field(data, "activityType"));
  r.info.vipCode = ToText(Field(data, "vipCode"));
  return r;
}

// Zero means on, as a number or as text: 0 and " 0 " are on, while 1, blank text and any other
// JSON type such as null are off.
bool promotion_on(const Json::Value& data) {
  if (data.isIntegral()) return Int<int64_t>(data) == 0;  // out of range: absent, off
  if (!data.isString()) return false;
  const std::string t = Trimmed(data.asString());
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 also accepts octal and hexadecimal spellings, so "0x0" counts as zero. The whole text
  // must be consumed: "0abc" stops at 'a' and reads as off.
  long long v = strtoll(t.c_str(), &end, 0);
  if (end == t.c_str() || *end != '\0' || errno == ERANGE) return false;
  return v == 0;
}

std::string remote_login_text(const Json::Value& data) { return data.isString() ? data.asString() : std::string(); }

// Bytes outside the unreserved URL characters are percent-encoded, so a typed "&" or "#" stays
// part of the code and cannot end the parameter: "a&b" becomes "a%26b". Multi-byte UTF-8
// characters are encoded byte by byte.
std::string redemption_path(const std::string& code) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/app/activation/applyRedemptionCode?redemptionCode=";
  // The unsigned type matters: a byte above 127 held in a signed char would be negative and index
  // kHex out of bounds.
  for (unsigned char c : code) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Splits at either line-end character and drops empty pieces, so "A\r\nB" gives A, then nothing
// between the two characters, then B. Blanks within a line and repeated codes are kept, and both
// count towards the caller's limit.
std::vector<std::string> activation_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    // With end at the text's size, the next start is size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Each pair is a phone's id and its sku. The checks run in order: no phone, then mixed skus, then
// the comparison of counts. For one sku, 2 codes and 2 phones submit at once, 3 codes and 2 phones
// ask about the surplus codes, and 2 codes and 3 phones ask about the phones left over.
RenewalChoice choose_renewal(size_t codeCount, const std::vector<std::pair<int64_t, int64_t>>& ticked) {
  RenewalChoice c;
  std::set<int64_t> skus;
  for (const auto& [id, sku] : ticked) {
    // Tested before the push, so only the first phone sets the sku. It stands for the whole
    // selection only once the mixed case has been ruled out.
    if (c.ids.empty()) c.skuId = sku;
    c.ids.push_back(id);
    skus.insert(sku);
  }
  if (c.ids.empty()) {
    c.kind = RenewalChoice::kNoPhone;
    c.skuId = -1;
    return c;
  }
  if (skus.size() > 1) {
    c.kind = RenewalChoice::kMixedSku;
    return c;
  }
  const size_t phones = c.ids.size();
  wchar_t text[160];
  if (codeCount == phones) {
    c.kind = RenewalChoice::kSubmit;
  } else if (codeCount > phones) {
    c.kind = RenewalChoice::kAskMoreCodes;
    swprintf(text, 160, L"当前激活码%d个, 勾选设备%d个, 部分设备会使用多张激活码！是否继续？", static_cast<int>(codeCount),
             static_cast<int>(phones));
    c.question = text;
  } else {
    c.kind = RenewalChoice::kAskFewerCodes;
    swprintf(text, 160, L"当前激活码%d个, 勾选设备%d个, 多勾选的设备会无法续费！是否继续？", static_cast<int>(codeCount),
             static_cast<int>(phones));
    c.question = text;
  }
  return c;
}

// An empty result has a meaning for the caller: onVerifySkuReply then uses the codes at once
// without asking for a system. Data that is not an array reads the same way.
std::vector<ActiveSkuOption> read_sku_options(const Json::Value& data) {
  std::vector<ActiveSkuOption> out;
  if (!data.isArray()) return out;
  for (const auto& e : data) {
    ActiveSkuOption o;
    o.id = ToInt32(Field(e, "id"));
    o.vipId = ToInt32(Field(e, "vipId"));
    o.skuName = ToText(Field(e, "skuName"));
    o.deviceVersionCode = ToText(Field(e, "deviceVersionCode"));
    o.deviceVersionName = ToText(Field(e, "deviceVersionName"));
    out.push_back(std::move(o));
  }
  return out;
}

// The counts are the service's own figures, not the length of the list, and are set even when the
// list is missing. Rows are appended, so the caller clears the results first.
void read_activation_results(const Json::Value& data, int& okCount, int& failCount,
                             std::vector<std::shared_ptr<ActiveInfo>>& results) {
  okCount = ToInt32(Field(data, "successNum"));
  failCount = ToInt32(Field(data, "failNum"));
  const Json::Value& list = Field(data, "useActivationCodes");
  if (!list.isArray()) return;
  for (const auto& e : list) {
    auto info = std::make_shared<ActiveInfo>();
    info->activationCode = ToText(Field(e, "activationCode"));
    info->instancesName = ToText(Field(e, "instancesName"));
    info->activateStatus = ToInt32(Field(e, "activateStatus"));
    results.push_back(std::move(info));
  }
}

// Any status other than 0 counts as failed. Each code is followed by a newline, the last one too,
// and a count of 0 tells copyFailedCodes to leave the clipboard alone.
std::string failed_activation_codes(const std::vector<std::shared_ptr<ActiveInfo>>& results, int& count) {
  std::string text;
  count = 0;
  for (const auto& r : results) {
    if (!r || r->activateStatus == 0) continue;
    text += r->activationCode + "\n";
    ++count;
  }
  return text;
}

}  // namespace main_window
