/*
 * Holds the rules of the administration windows apart from any control: which phones may be
 * picked, how typed numbers are read, which message refuses a form, and how request bodies are
 * written and replies read. The check functions return the text of the first rule that fails, or
 * null when the form may be sent. The body builders do not check again, so a form's check must
 * have passed before its body is built.
 */
#include "admin/admin_rules.h"

#include <algorithm>
#include <cwctype>
#include <optional>

#include "account/sign_in_rules.h"
#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/text_reader.h"
#include "core/utils.h"

namespace admin {

namespace {

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// Accepts ASCII digits only: a sign, a space or an empty text makes the answer false.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// All the conditions must hold together. The time limit is strict, so a phone with exactly
// kMinSecondsLeft seconds left is not eligible.
bool tree_eligible(const PadInfo& pad) {
  return pad.isAuthorized == 0 && !pad.overSoldDevice && pad.expireSeconds > kMinSecondsLeft &&
         pad.maintenanceStatus == 0 && pad.replaceFlag != 1;
}

// Normalises what was typed: "007" gives "7", "12a7" stops at the letter and gives "12", while "0"
// and "abc" give an empty text. A number above the limit becomes the limit itself.
std::wstring start_number_text(const std::wstring& typed) {
  // Leading digits only; the value saturates well above the largest number kept.
  int64_t value = 0;
  for (wchar_t c : typed) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + (c - L'0');
    if (value > kMaxStartNumber) {
      // Resetting to one above the limit on each further digit keeps a long input from
      // overflowing, while the value still tests as too large after the loop.
      value = kMaxStartNumber + 1;
    }
  }
  if (value > kMaxStartNumber) return std::to_wstring(kMaxStartNumber);
  if (value < 1) return std::wstring();
  return std::to_wstring(value);
}

// A field without a usable number counts from 1. Otherwise the text is already reduced to plain
// digits within the limit, which is what std::stoi needs here.
int start_number(const std::wstring& field) {
  const std::wstring text = start_number_text(field);
  return text.empty() ? 1 : std::stoi(text);
}

size_t ansi_name_bytes(const std::wstring& name) { return wide_to_multibyte(name, CP_ACP).size(); }

std::string single_rename_body(int64_t id, const std::string& name) {
  Json::Value body(Json::objectValue);
  body["id"] = Json::UInt64(static_cast<uint64_t>(id));
  body["instanceName"] = name;
  return Compact(body);
}

// The order of ids decides the numbers: base "云机", start 5 and ids 70, 71 name phone 70 "云机5" and
// phone 71 "云机6".
std::string batch_rename_body(const std::wstring& base, int start, const std::vector<int64_t>& ids) {
  Json::Value list(Json::arrayValue);
  // Counting in 64 bits lets the numbers run on past the range of start's int.
  int64_t number = start;
  for (int64_t id : ids) {
    Json::Value row(Json::objectValue);
    row["id"] = Json::UInt64(static_cast<uint64_t>(id));
    row["instanceName"] = wide_to_utf8(base) + std::to_string(number++);
    list.append(row);
  }
  Json::Value body(Json::objectValue);
  body["type"] = 1;
  body["appUserInstanceList"] = list;
  return Compact(body);
}

// The order of the tests decides which message the user sees when several fields are wrong. Only
// the secret of the chosen mode is looked at, so an empty password does not matter in SMS mode.
const wchar_t* grant_check(const GrantForm& f) {
  if (!f.agreed) return L"请阅读并同意协议后操作";
  if (f.account.empty()) return L"请输入授权账号";
  // The field takes digits only; a pasted text that is not a number is no duration either.
  if (!AllDigits(f.hours) || f.hours.size() > 18) return L"请输入授权时长";
  if (f.smsMode) {
    if (f.code.empty()) return L"请输入验证码";
  } else if (f.password.empty()) {
    return L"请输入密码";
  }
  return nullptr;
}

std::string grant_body(const std::vector<int64_t>& ids, const GrantForm& f) {
  Json::Value body(Json::objectValue);
  // With no ids the field is sent as JSON null, not as an empty array.
  if (ids.empty()) {
    body["ids"] = Json::Value();
  } else {
    Json::Value list(Json::arrayValue);
    for (int64_t id : ids) list.append(Json::Int64(id));
    body["ids"] = list;
  }
  body["accountNumber"] = f.account;
  if (f.smsMode) body["code"] = f.code;
  else body["password"] = f.password;
  // std::stoll throws on text that is no number or too large. grant_check rules both out: it lets
  // through digits only and at most 18 of them, and 999999999999999999 still fits in 64 bits.
  body["time"] = Json::Int64(std::stoll(f.hours));
  return Compact(body);
}

// The account is tested before the upper limit, so 11 ticked phones sent to the owner's own number
// get "不能转移给自己！". The limit's message spells out its number, so a change of kMaxTransfer needs the
// text changed too.
const wchar_t* transfer_check(const TransferForm& f) {
  if (f.ticked < 1) return L"请勾选需要转移的设备！";
  if (f.account.empty()) return L"请输入转移到账号";
  if (f.account == f.ownPhone) return L"不能转移给自己！";
  if (f.ticked > kMaxTransfer) return L"单次最多只支持转移10台云手机！";
  if (!f.agreed) return L"需要同意转移协议！";
  if (f.smsMode) {
    if (f.code.empty()) return L"请输入验证码";
  } else if (f.password.empty()) {
    return L"请输入密码";
  }
  return nullptr;
}

std::string transfer_body(const std::vector<int64_t>& ids, const TransferForm& f) {
  Json::Value body(Json::objectValue);
  // The type and the secret sent below must agree: 2 goes with "code", 1 with "password". Both
  // follow smsMode.
  body["transferType"] = f.smsMode ? 2 : 1;
  body["phoneNumber"] = f.account;
  Json::Value list(Json::arrayValue);
  for (int64_t id : ids) list.append(Json::Int64(id));
  body["userInstanceIds"] = list;
  if (f.smsMode) body["code"] = f.code;
  else body["password"] = f.password;
  return Compact(body);
}

// Counts each refused phone once, and only if it was among those sent. With 11 and 12 sent, a
// reply of [12, "12", 99, true] gives count 1 and the text "12" with a line break. Data that is
// not an array gives count 0 and no text.
TransferFailures read_transfer_failures(const Json::Value& data, const std::vector<int64_t>& sent) {
  TransferFailures out;
  if (!data.isArray()) return out;
  std::vector<int64_t> named;
  for (const auto& v : data) {
    std::optional<int64_t> id;
    // An id as an integer or as its whole decimal text; fractions, booleans and the rest name none.
    if (v.type() == Json::intValue || v.type() == Json::uintValue || v.isString()) id = json_fields::Int<int64_t>(v);
    if (!id || std::find(sent.begin(), sent.end(), *id) == sent.end()) continue;
    if (std::find(named.begin(), named.end(), *id) != named.end()) continue;
    named.push_back(*id);
    out.text += std::to_wstring(*id) + L"\n";
  }
  out.count = static_cast<int>(named.size());
  return out;
}

bool password_transport_ok() {
  auto& cfg = ConfigManager::GetInstance();
  return account::password_transport_safe(cfg.getBaseUrl(), cfg.programProfile().GetInt("CONFIG", "VERIFY_TLS", 1) != 0);
}

// 0 stands for "no id", so callers must not use it as one. A text with a sign or a space also
// gives 0.
int64_t read_grant_id(const Json::Value& v) {
  // A text of digits is read whole: any 64-bit id (19 digits from 10^18 up), none beyond.
  if (v.isString()) return AllDigits(v.asString()) ? json_fields::Int<int64_t>(v).value_or(0) : 0;
  if (v.type() != Json::intValue && v.type() != Json::uintValue) return 0;
  return json_fields::Int<int64_t>(v).value_or(0);
}

// The body is a bare array such as [5,6], without an object around it.
std::string cancel_body(const std::vector<int64_t>& ids) {
  Json::Value list(Json::arrayValue);
  for (int64_t id : ids) list.append(Json::Int64(id));
  return Compact(list);
}

// The status may come as the text "1" or the number 1; another value labels the account as the
// receiving side. A phone number that is not a string leaves the label with nothing after it.
std::wstring record_account_text(const Json::Value& entry) {
  const Json::Value& status = json_fields::Field(entry, "authorizeWayStatus");
  const bool granter = status.isString() ? status.asString() == "1" : json_fields::Int<int64_t>(status) == 1;
  const Json::Value& phone = json_fields::Field(entry, "phoneNumber");
  return std::wstring(granter ? L"授权人：" : L"被授权人：") + utf8_to_wide(phone.isString() ? phone.asString() : "");
}

// The pointer leads into the catalogue's own map, so it must not outlive the catalogue or a
// replacement of its contents.
const BrandModels* ModelCatalogue::Find(const std::wstring& brand) const {
  auto it = byBrand.find(brand);
  return it == byBrand.end() ? nullptr : &it->second;
}

ModelCatalogue read_model_list(const Json::Value& data) {
  ModelCatalogue out;
  // Looking up a key in a value that is neither object nor null is an error in JsonCpp, so other
  // data is replaced by the null value, which then fails the array test.
  const Json::Value& list = data.isObject() ? data["modelList"] : Json::Value::nullSingleton();
  if (!list.isArray()) return out;
  auto text = [](const Json::Value& e, const char* key) {
    const Json::Value& v = e[key];
    return v.isString() ? utf8_to_wide(v.asString()) : std::wstring();
  };
  for (const auto& e : list) {
    if (!e.isObject()) continue;
    const std::wstring brand = text(e, "brand"), model = text(e, "model"), label = text(e, "label");
    // brands keeps the order of first appearance, which the map is not relied on for.
    auto [it, fresh] = out.byBrand.try_emplace(brand);
    if (fresh) out.brands.push_back(brand);
    // The first entry wins for a repeated label: after (A, m1, X) a later (A, m2, X) changes
    // nothing, so X still means m1 and is listed once.
    if (it->second.codeOf.emplace(label, model).second) it->second.labels.push_back(label);
  }
  return out;
}

// Folds only A to Z; other characters must match exactly. "MAX" is found in "Pro Max" at index 4.
bool contains_ignoring_case(const std::wstring& text, const std::wstring& part) {
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  // An empty part matches everything, so filter_names with an empty filter returns the full list
  // in its order.
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && lower(text[i + k]) == lower(part[k])) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

std::vector<std::wstring> filter_names(const std::vector<std::wstring>& names, const std::wstring& part) {
  std::vector<std::wstring> out;
  for (const auto& n : names)
    if (contains_ignoring_case(n, part)) out.push_back(n);
  return out;
}

// The code must be the one the catalogue holds for this label under this brand, so a code left
// over from another choice is refused even when brand and label are both known.
const wchar_t* model_check(const ModelCatalogue& catalogue, const std::wstring& brand, bool modelSelected,
                           const std::wstring& label, const std::wstring& modelCode) {
  if (brand.empty()) return L"请先选择手机品牌";
  if (!modelSelected || label.empty()) return L"请先选择手机型号";
  const BrandModels* models = catalogue.Find(brand);
  if (!models) return L"请选择正确的手机品牌";
  auto it = models->codeOf.find(label);
  if (it == models->codeOf.end() || it->second != modelCode) return L"请选择正确的手机型号";
  return nullptr;
}

// Checks the recorded choice against the catalogue and then against the shown texts. With brand
// "A" recorded and "AB" shown, model_check can pass, but the comparison after it refuses the
// brand.
const wchar_t* model_choice_check(const ModelCatalogue& catalogue, const ModelChoice& c) {
  if (c.shownBrand.empty()) return L"请先选择手机品牌";
  // An empty shown label counts as no model selected, so model_check asks for a model even if a
  // label and code are still recorded.
  const bool modelShown = c.modelSelected && !c.shownLabel.empty();
  if (const wchar_t* refused = model_check(catalogue, c.brand, modelShown, c.label, c.code)) return refused;
  if (c.shownBrand != c.brand) return L"请选择正确的手机品牌";
  if (c.shownLabel != c.label) return L"请选择正确的手机型号";
  return nullptr;
}

}  // namespace admin
