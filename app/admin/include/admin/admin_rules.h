// The rules of the administration windows that need no window: which phones the grant and transfer
// trees list, the rename window's start number and name limit, the checks and bodies of a grant, a
// transfer and a model change, and the readers of their replies. Any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_records.h"

namespace admin {

// ---- the selection trees ----

// A phone may be granted or transferred: neither granted away nor received, not over-sold, more
// than one day of rent left (86,400 s is not enough), not under maintenance, no replacement pending
// (replaceFlag 1; 3, a replacement done, is fine).
bool tree_eligible(const PadInfo& pad);
constexpr int64_t kMinSecondsLeft = 86400;

// ---- rename ----

constexpr int kMaxStartNumber = 16777215;
// What the start-number field holds after the user typed `typed`: its leading digits as a plain
// decimal number, "16777215" above that, empty below 1 (0, 00, nothing).
std::wstring start_number_text(const std::wstring& typed);
// The first number of a batch rename: the field's number, 1 when it is empty.
int start_number(const std::wstring& field);
// The longest name in bytes of the ANSI code page (GB18030 here): 20 Latin letters or 10 Chinese
// characters.
constexpr size_t kMaxNameBytes = 20;
// Bytes of the name in the ANSI code page, as iconv converts it.
size_t ansi_name_bytes(const std::wstring& name);
inline bool name_too_long(const std::wstring& name) { return ansi_name_bytes(name) > kMaxNameBytes; }
// {"id": id (unsigned 64-bit), "instanceName": name}.
std::string single_rename_body(int64_t id, const std::string& name);
// {"type": 1, "appUserInstanceList": [{"id", "instanceName": base + number}, ...]}: the phones in
// order, numbered from start.
std::string batch_rename_body(const std::wstring& base, int start, const std::vector<int64_t>& ids);

// ---- grant ----

struct GrantForm {
  bool agreed = true;
  std::string account, hours, password, code;
  bool smsMode = false;  // the SMS-code tab is shown
};
// The first check the form fails, in the page's order (agreement, account, hours, code or
// password); null when it passes. Hours that are not a plain decimal number of at most 18 digits
// (a pasted text) fail as missing hours.
const wchar_t* grant_check(const GrantForm& form);
// The grant's body: "ids" (null when empty), "accountNumber", "password" or "code", "time".
// Only for a form that passed grant_check.
std::string grant_body(const std::vector<int64_t>& ids, const GrantForm& form);

// ---- transfer ----

constexpr int kMaxTransfer = 10;
struct TransferForm {
  int ticked = 0;
  std::string account, ownPhone;
  bool agreed = true;
  bool smsMode = false;
  std::string password, code;
};
// The first check the form fails, in the page's order; null when it passes.
const wchar_t* transfer_check(const TransferForm& form);
std::string transfer_body(const std::vector<int64_t>& ids, const TransferForm& form);

// The phones a transfer refused ("data"): the sent ids the reply names, as an integer or as its
// decimal text, each counted and listed once in the reply's order, in decimal one a line. Elements
// that name no sent phone (other ids, texts, numbers that are not ids) are neither counted nor
// listed: those phones were not refused.
struct TransferFailures {
  int count = 0;
  std::wstring text;  // each refused id followed by "\n"
};
TransferFailures read_transfer_failures(const Json::Value& data, const std::vector<int64_t>& sent);

// Whether a password may go to the service as configured: as the sign-in decides, only over https
// with certificate checking on (config.ini CONFIG VERIFY_TLS, on by default).
bool password_transport_ok();
// What the pages answer when it may not.
constexpr wchar_t kInsecurePasswordMsg[] = L"当前网络连接不安全，无法使用密码验证";

// ---- grant lists ----

// One grant of the management list.
struct PadAuthInfo {
  bool isChecked = false;
  bool isOwner = false;
  int64_t id = 0;  // the grant's id, all 64 bits of it
  std::string instanceName;
  std::wstring iconUrl;
  std::string vipCode, deviceVersionCode, versionLabel, timeRemaining;
  std::string instanceCode;
};
// A grant id as the reply gives it: integers of any size; a text of digits; anything else 0.
int64_t read_grant_id(const Json::Value& v);
// The bare array of ids the cancel posts.
std::string cancel_body(const std::vector<int64_t>& ids);
// The record row's account text: "授权人：" + number when authorizeWayStatus is 1, else "被授权人：".
std::wstring record_account_text(const Json::Value& entry);

// ---- model change ----

// The service's models: brands in the order the list first names them, under each its labels in
// the same order with the model code of the first element that gave the label.
struct BrandModels {
  std::vector<std::wstring> labels;
  std::unordered_map<std::wstring, std::wstring> codeOf;  // label -> model code
};
struct ModelCatalogue {
  std::vector<std::wstring> brands;
  std::unordered_map<std::wstring, BrandModels> byBrand;
  const BrandModels* Find(const std::wstring& brand) const;
};
// data.modelList's elements {brand, model, label}; the first element with a brand and label wins.
ModelCatalogue read_model_list(const Json::Value& data);
// Whether text holds part, ASCII letters compared without case; an empty part is in every text.
bool contains_ignoring_case(const std::wstring& text, const std::wstring& part);
// The names that hold part, in order.
std::vector<std::wstring> filter_names(const std::vector<std::wstring>& names, const std::wstring& part);
// The first check a chosen brand and model fail (type 0), or null.
const wchar_t* model_check(const ModelCatalogue& catalogue, const std::wstring& brand, bool modelSelected,
                           const std::wstring& label, const std::wstring& modelCode);
// The window's choice: what its combos hold and what the edits over them show. The edits take
// typing without a pick from the suggestions, so they may show another brand or model than the
// combos hold; such a choice is refused as one not made from the list (what goes is what is shown).
struct ModelChoice {
  std::wstring brand;  // the brand combo's selected text
  bool modelSelected = false;
  std::wstring label, code;  // the model combo's selected entry: its text and its model code
  std::wstring shownBrand, shownLabel;  // the brand and model edits
};
// model_check of the combos' choice, the edits checked with it: an empty edit as nothing chosen,
// an edit that shows other than its combo's choice as a wrong brand or model.
const wchar_t* model_choice_check(const ModelCatalogue& catalogue, const ModelChoice& choice);

}  // namespace admin
