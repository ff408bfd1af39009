// The administration rules and the selection tree, without windows.
#include <gtest/gtest.h>

#include <functional>

#include "admin/admin_rules.h"
#include "admin/selection_tree.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "../../core/tests/hostile_numbers.h"

namespace {

// A parse failure is recorded with the offending text but doesn't stop the test, so the caller
// goes on with whatever value came out. Bare numbers and quoted texts are accepted as whole
// documents too, which the grant id tests rely on.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
  return v;
}

// The baseline sits one second above the bound of 86400 and leaves the other fields at PadInfo's
// defaults, so a case that changes one field shows the effect of that field alone.
PadInfo Eligible() {
  PadInfo p;
  p.expireSeconds = 86401;
  return p;
}

}  // namespace

TEST(TreeEligibility, EachConditionLeavesAPhoneOut) {
  struct Case {
    const char* what;
    std::function<void(PadInfo&)> change;
    bool listed;
  };
  // The day bound is strict: 86401 seconds is listed, 86400 is not. A replaceFlag of 1 blocks a
  // phone while 3 does not, so the rule can't be reduced to "non-zero". For isAuthorized both 1
  // and 2 block.
  const Case cases[] = {
      {"one day and a second left", [](PadInfo&) {}, true},
      {"exactly one day left", [](PadInfo& p) { p.expireSeconds = 86400; }, false},
      {"replacement pending", [](PadInfo& p) { p.replaceFlag = 1; }, false},
      {"replacement done", [](PadInfo& p) { p.replaceFlag = 3; }, true},
      {"received from another account", [](PadInfo& p) { p.isAuthorized = 1; }, false},
      {"granted to another account", [](PadInfo& p) { p.isAuthorized = 2; }, false},
      {"under maintenance", [](PadInfo& p) { p.maintenanceStatus = 1; }, false},
      {"over-sold", [](PadInfo& p) { p.overSoldDevice = true; }, false},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh phone, otherwise one case's blocking flag would carry over into
    // the next and hide its result.
    PadInfo p = Eligible();
    c.change(p);
    EXPECT_EQ(admin::tree_eligible(p), c.listed) << c.what;
  }
}

// Two results are pinned for each typed text: what the field keeps and the number the batch starts
// from. Leading zeros go, reading stops at the first character that is no digit, and larger values
// are held at 16777215. When nothing is kept the start is 1, so "0" and "ab12" both leave an empty
// field and start at 1.
TEST(RenameRules, StartNumberFieldKeepsNothingOrOneTo16777215) {
  // The 23-digit text is more than 64 bits can hold, so the cap has to work on input that a plain
  // integer conversion can't represent.
  const struct {
    const wchar_t* typed;
    const wchar_t* kept;
    int start;
  } cases[] = {
      {L"", L"", 1},          {L"0", L"", 1},       {L"00", L"", 1},
      {L"007", L"7", 7},      {L"5", L"5", 5},      {L"16777215", L"16777215", 16777215},
      {L"16777216", L"16777215", 16777215},        {L"99999999", L"16777215", 16777215},
      {L"99999999999999999999999", L"16777215", 16777215},
      {L"12ab", L"12", 12},   {L"ab12", L"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admin::start_number_text(c.typed), c.kept) << c.typed;
    EXPECT_EQ(admin::start_number(c.typed), c.start) << c.typed;
  }
}

// Length is counted in encoded bytes, not characters. The expected values need a code page that
// takes two bytes for each of these Chinese characters: ten of them make 20 and pass, eleven make
// 22. Mixed names add up the same way: 2 * 2 + 16 = 20 passes, 2 * 2 + 17 = 21 is too long.
TEST(RenameRules, NamesAreLimitedTo20BytesOfTheAnsiCodePage) {
  const struct {
    std::wstring name;
    bool tooLong;
  } cases[] = {
      {std::wstring(20, L'a'), false},
      {std::wstring(21, L'a'), true},
      {std::wstring(10, L'云'), false},
      {std::wstring(11, L'云'), true},
      {L"云机" + std::wstring(16, L'x'), false},
      {L"云机" + std::wstring(17, L'x'), true},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admin::name_too_long(c.name), c.tooLong) << wide_to_utf8(c.name);
}

TEST(RenameRules, BatchNamesFollowTheListFromTheStartNumber) {
  // Names are numbered by position in the id list, not by id: start 5 gives 5, 6 and 7 for the ids
  // 11, 12 and 2^40. The last id doesn't fit in 32 bits, so any narrowing on the way into the body
  // would show.
  Json::Value body = Parse(admin::batch_rename_body(L"云机", 5, {11, 12, int64_t{1} << 40}));
  EXPECT_EQ(body["type"].asInt(), 1);
  ASSERT_EQ(body["appUserInstanceList"].size(), 3u);
  const char* names[] = {"云机5", "云机6", "云机7"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body["appUserInstanceList"][i]["instanceName"].asString(), names[i]);
  EXPECT_EQ(body["appUserInstanceList"][2]["id"].asUInt64(), uint64_t{1} << 40);
  // An empty prefix is allowed and leaves the number alone as the name.
  Json::Value bare = Parse(admin::batch_rename_body(L"", 1, {1, 2}));
  EXPECT_EQ(bare["appUserInstanceList"][0]["instanceName"].asString(), "1");
  EXPECT_EQ(bare["appUserInstanceList"][1]["instanceName"].asString(), "2");
  // The size of a JSON null is 0 as well, so only the isArray check proves that an empty list is
  // still sent as an array.
  EXPECT_TRUE(Parse(admin::batch_rename_body(L"x", 1, {}))["appUserInstanceList"].isArray());
  EXPECT_EQ(Parse(admin::batch_rename_body(L"x", 1, {}))["appUserInstanceList"].size(), 0u);
}

// The order is agreement, account, hours, then the code or the password depending on smsMode. The
// first failing check decides the message, so reordering the checks changes what the user is told
// even though the same forms are refused.
TEST(GrantRules, ChecksRunInThePagesOrder) {
  // The form doesn't set agreed or smsMode, so the cases build on the defaults: agreement ticked,
  // password mode.
  auto form = [] {
    admin::GrantForm f;
    f.account = "13800000002";
    f.hours = "24";
    f.password = "pass1234";
    return f;
  };
  const struct {
    const char* what;
    std::function<void(admin::GrantForm&)> change;
    // Null means the form passes.
    const wchar_t* message;
  } cases[] = {
      {"complete, password", [](admin::GrantForm&) {}, nullptr},
      {"agreement unticked wins over everything",
       [](admin::GrantForm& f) { f.agreed = false, f.account.clear(), f.hours.clear(); }, L"请阅读并同意协议后操作"},
      {"no account", [](admin::GrantForm& f) { f.account.clear(); }, L"请输入授权账号"},
      {"no hours", [](admin::GrantForm& f) { f.hours.clear(); }, L"请输入授权时长"},
      {"pasted hours that are no number", [](admin::GrantForm& f) { f.hours = "1e3"; }, L"请输入授权时长"},
      {"hours past 64 bits", [](admin::GrantForm& f) { f.hours = "9999999999999999999"; }, L"请输入授权时长"},
      {"SMS mode, no code, a password typed", [](admin::GrantForm& f) { f.smsMode = true; }, L"请输入验证码"},
      {"SMS mode with a code, no password", [](admin::GrantForm& f) { f.smsMode = true, f.code = "1234", f.password.clear(); }, nullptr},
      {"password mode, no password, a code typed", [](admin::GrantForm& f) { f.password.clear(), f.code = "12"; }, L"请输入密码"},
  };
  // Hours must be a whole number that fits a signed 64-bit integer: "1e3" is refused rather than
  // read as 1 or 1000, and 9999999999999999999 lies above the maximum of 9223372036854775807. Both
  // get the same message as an empty field.
  for (const auto& c : cases) {
    admin::GrantForm f = form();
    c.change(f);
    const wchar_t* got = admin::grant_check(f);
    // A std::wstring must not be built from a null pointer, so a pass is turned into a marker text
    // on both sides before comparing.
    EXPECT_EQ(std::wstring(got ? got : L"(passes)"), std::wstring(c.message ? c.message : L"(passes)")) << c.what;
  }
}

TEST(GrantRules, BodyCarriesNullIdsAndSixtyFourBitIds) {
  admin::GrantForm f;
  f.account = "13800000002";
  f.hours = "000024";
  f.password = "pass1234";
  Json::Value none = Parse(admin::grant_body({}, f));
  EXPECT_TRUE(none["ids"].isNull());
  EXPECT_TRUE(none.isMember("ids"));
  // The hours text "000024" goes out as the number 24, without its leading zeros.
  EXPECT_EQ(none["time"].asInt64(), 24);
  EXPECT_EQ(none["password"].asString(), "pass1234");
  EXPECT_FALSE(none.isMember("code"));
  // The password stays filled in when the mode changes, so its absence from the second body shows
  // that smsMode picks the field, not whether the field is empty.
  f.smsMode = true;
  f.code = "654321";
  // The second id is 2^31 + 7, just past the signed 32-bit range, and would turn negative if it
  // were narrowed.
  Json::Value two = Parse(admin::grant_body({7, (int64_t{1} << 31) + 7}, f));
  ASSERT_EQ(two["ids"].size(), 2u);
  EXPECT_EQ(two["ids"][1].asInt64(), (int64_t{1} << 31) + 7);
  EXPECT_EQ(two["code"].asString(), "654321");
  EXPECT_FALSE(two.isMember("password"));
}

TEST(GrantLists, GrantIdsKeepAllTheirBitsAndCancelIsABareArray) {
  EXPECT_EQ(admin::read_grant_id(Parse("3000000001")), 3000000001);
  // This is 2^53 + 1, the first whole number a double can't hold. Read through a double it would
  // come back as 9007199254740992.
  EXPECT_EQ(admin::read_grant_id(Parse("[9007199254740993]")[0]), 9007199254740993);
  // An id sent as text is accepted like a number. This one is 2^32 + 1, which a 32-bit read would
  // cut down to 1.
  EXPECT_EQ(admin::read_grant_id(Parse("\"4294967297\"")), 4294967297);
  // Ids as texts of 19 digits, up to the largest 64-bit number; one past it, or signed, is none.
  EXPECT_EQ(admin::read_grant_id(Parse("\"1800000000000000001\"")), 1800000000000000001);
  EXPECT_EQ(admin::read_grant_id(Parse("\"9223372036854775807\"")), INT64_MAX);
  EXPECT_EQ(admin::read_grant_id(Parse("\"9223372036854775808\"")), 0);
  EXPECT_EQ(admin::read_grant_id(Parse("\"-5\"")), 0);
  // A result of 0 stands for "no id". A fraction is refused outright instead of being rounded to a
  // neighbouring id.
  EXPECT_EQ(admin::read_grant_id(Parse("2.5")), 0);
  Json::Value body = Parse(admin::cancel_body({3000000001, 3000000002}));
  ASSERT_TRUE(body.isArray());
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0].asInt64(), 3000000001);
  EXPECT_EQ(body[1].asInt64(), 3000000002);
  // Only a status of 1 selects the first label. Status 2 and a missing status both give the second
  // one, so the second label is the fallback.
  EXPECT_EQ(admin::record_account_text(Parse(R"({"authorizeWayStatus":1,"phoneNumber":"138"})")), L"授权人：138");
  EXPECT_EQ(admin::record_account_text(Parse(R"({"authorizeWayStatus":2,"phoneNumber":"139"})")), L"被授权人：139");
  EXPECT_EQ(admin::record_account_text(Parse(R"({"phoneNumber":"139"})")), L"被授权人：139");
}

// Every number field of the grant replies fed values out of range and of other kinds: the record
// reads as having no such value, never as the JSON library's exception.
TEST(GrantLists, HostileNumbersReadAsAbsent) {
  for (const std::string& value : hostile::Numbers()) {
    SCOPED_TRACE(value);
    const Json::Value status = Parse(hostile::With(R"({"authorizeWayStatus":@,"phoneNumber":"138"})", value));
    // No hostile value may count as status 1, so the fallback label appears each time, and the
    // phone number beside it must still be read.
    EXPECT_EQ(admin::record_account_text(status), L"被授权人：138");
    const Json::Value id = Parse(hostile::With("[@]", value))[0];
    // 4294967296 is the one exception, because 2^32 is a valid 64-bit id. Cut to 32 bits it would
    // become 0 and look like a missing id.
    EXPECT_EQ(admin::read_grant_id(id), value == "4294967296" ? 4294967296 : 0);
    // A record that is not an object at all.
    EXPECT_EQ(admin::record_account_text(id), L"被授权人：");
    // The list of sent phones holds only 2^32, so that value alone can match and be counted.
    const admin::TransferFailures f =
        admin::read_transfer_failures(Parse(hostile::With("[@]", value)), {int64_t{4294967296}});
    EXPECT_EQ(f.count, value == "4294967296" ? 1 : 0);
  }
}

// The order is ticked phones, account, own number, the limit of ten, agreement, then code or
// password. Several cases break more than one rule at once, and the message shows which check runs
// first: with 11 phones, no agreement and no password, the limit is reported.
TEST(TransferRules, ChecksRunInThePagesOrder) {
  auto form = [] {
    admin::TransferForm f;
    f.ticked = 3;
    f.account = "13800000002";
    f.ownPhone = "13800000001";
    f.password = "pass1234";
    return f;
  };
  const struct {
    const char* what;
    std::function<void(admin::TransferForm&)> change;
    const wchar_t* message;
  } cases[] = {
      {"complete", [](admin::TransferForm&) {}, nullptr},
      {"nothing ticked comes first", [](admin::TransferForm& f) { f.ticked = 0, f.account = f.ownPhone; }, L"请勾选需要转移的设备！"},
      {"no account", [](admin::TransferForm& f) { f.account.clear(); }, L"请输入转移到账号"},
      {"own number before the limit and the agreement",
       [](admin::TransferForm& f) { f.account = f.ownPhone, f.ticked = 11, f.agreed = false; }, L"不能转移给自己！"},
      {"ten pass", [](admin::TransferForm& f) { f.ticked = 10; }, nullptr},
      {"eleven before the agreement and the password",
       [](admin::TransferForm& f) { f.ticked = 11, f.agreed = false, f.password.clear(); }, L"单次最多只支持转移10台云手机！"},
      {"agreement", [](admin::TransferForm& f) { f.agreed = false; }, L"需要同意转移协议！"},
      {"SMS mode, password typed, no code", [](admin::TransferForm& f) { f.smsMode = true; }, L"请输入验证码"},
      {"password mode, code typed, no password", [](admin::TransferForm& f) { f.code = "1", f.password.clear(); }, L"请输入密码"},
  };
  for (const auto& c : cases) {
    admin::TransferForm f = form();
    c.change(f);
    const wchar_t* got = admin::transfer_check(f);
    EXPECT_EQ(std::wstring(got ? got : L"(passes)"), std::wstring(c.message ? c.message : L"(passes)")) << c.what;
  }
}

// Only the sent phones the reply names were refused: an element naming no sent phone (another id,
// a text, a fraction, anything else) neither counts nor goes to the clipboard, and a phone named
// twice counts once.
TEST(TransferRules, OnlySentPhonesTheReplyNamesCountAsRefused) {
  const std::vector<int64_t> sent = {12, 13, int64_t{1} << 40};
  // The text has one id per line in the order of the reply, not of the sent list, so [13, 12, 13]
  // gives 13 and then 12. Texts such as "12" and "+13" can name a phone and are written out as
  // plain numbers. The real number 12.0 is not taken as an id, although 12 was sent.
  const struct {
    const char* data;
    int count;
    const wchar_t* text;
  } cases[] = {
      {"null", 0, L""},
      {"{}", 0, L""},
      {"[]", 0, L""},
      {"[12, 13]", 2, L"12\n13\n"},
      {"[13, 12, 13]", 2, L"13\n12\n"},
      {"[1099511627776]", 1, L"1099511627776\n"},
      {R"(["12", "+13", " 12", "12a"])", 2, L"12\n13\n"},
      {"[99, -12, 18446744073709551615, 12.0, 12.5, true, null, {}, []]", 0, L""},
      {R"(["AC-odd", 2.5, {}, [], true, null, 7, 13])", 1, L"13\n"},
  };
  for (const auto& c : cases) {
    admin::TransferFailures f = admin::read_transfer_failures(Parse(c.data), sent);
    EXPECT_EQ(f.count, c.count) << c.data;
    EXPECT_EQ(f.text, c.text) << c.data;
  }
  EXPECT_EQ(admin::read_transfer_failures(Parse("[12, 13]"), {}).count, 0) << "nothing sent, nothing refused";
  // The form is filled by position, so reordering its fields would shift these values. It carries
  // both "x" and "123456", and in SMS mode only the code reaches the body.
  Json::Value body = Parse(admin::transfer_body({50001, int64_t{1} << 33}, admin::TransferForm{1, "13800000002", "", true, true, "x", "123456"}));
  EXPECT_EQ(body["transferType"].asInt(), 2);
  EXPECT_EQ(body["userInstanceIds"][1].asInt64(), int64_t{1} << 33);
  EXPECT_EQ(body["code"].asString(), "123456");
  EXPECT_FALSE(body.isMember("password"));
}

TEST(ModelRules, FirstLabelWinsAndBrandsKeepTheListsOrder) {
  // Xenon lists the label X2 twice with different codes. The first code, XN-X2, is kept and the
  // repeat adds no second label. Brands appear once each, in order of first appearance and
  // unsorted.
  admin::ModelCatalogue c = admin::read_model_list(Parse(R"({"modelList":[
      {"brand":"Xenon","model":"XN-X2","label":"X2"},
      {"brand":"Orbita","model":"OB-5","label":"O5"},
      {"brand":"Xenon","model":"XN-X2B","label":"X2"},
      {"brand":"Xenon","model":"XN-X3","label":"X3"}]})"));
  ASSERT_EQ(c.brands, (std::vector<std::wstring>{L"Xenon", L"Orbita"}));
  const admin::BrandModels* x = c.Find(L"Xenon");
  // This has to stop the test, because the next lines read through the pointer.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->labels, (std::vector<std::wstring>{L"X2", L"X3"}));
  EXPECT_EQ(x->codeOf.at(L"X2"), L"XN-X2");
  // Brand lookup is case-sensitive, unlike the filter further down.
  EXPECT_EQ(c.Find(L"xenon"), nullptr);
  // A reply with no modelList, or with one that is not an array, gives an empty catalogue instead
  // of an error.
  EXPECT_TRUE(admin::read_model_list(Parse("{}")).brands.empty());
  EXPECT_TRUE(admin::read_model_list(Parse(R"({"modelList":"x"})")).brands.empty());

  // The filter finds the typed text anywhere in a name, ignoring case, and keeps the order: "or"
  // is in Orbita, Nordic and CORE but not in Xenon.
  EXPECT_EQ(admin::filter_names({L"Orbita", L"Nordic", L"Xenon", L"CORE"}, L"or"),
            (std::vector<std::wstring>{L"Orbita", L"Nordic", L"CORE"}));
  EXPECT_EQ(admin::filter_names({L"Orbita", L"Xenon"}, L"").size(), 2u);

  // Empty choices are reported before wrong ones, and the brand before the model within each kind.
  // The code must be the one the catalogue holds for the label: XN-X2B was in the reply, but X2
  // stands for XN-X2, so that pair is refused.
  const struct {
    const wchar_t *brand, *label, *code;
    bool selected;
    const wchar_t* message;
  } checks[] = {
      {L"Xenon", L"X2", L"XN-X2", true, nullptr},
      {L"", L"X2", L"XN-X2", true, L"请先选择手机品牌"},
      {L"Xenon", L"X2", L"XN-X2", false, L"请先选择手机型号"},
      {L"Xenon", L"", L"", true, L"请先选择手机型号"},
      {L"Quark", L"X2", L"XN-X2", true, L"请选择正确的手机品牌"},
      {L"Xenon", L"X9", L"XN-X9", true, L"请选择正确的手机型号"},
      {L"Xenon", L"X2", L"XN-X2B", true, L"请选择正确的手机型号"},
  };
  for (const auto& k : checks) {
    const wchar_t* got = admin::model_check(c, k.brand, k.selected, k.label, k.code);
    EXPECT_EQ(std::wstring(got ? got : L"(passes)"), std::wstring(k.message ? k.message : L"(passes)"))
        << wide_to_utf8(k.brand) << "/" << wide_to_utf8(k.label);
  }

  // The edits over the combos: what they show must be the combos' choice.
  const struct {
    // Orbita with O5 is a valid pair in the catalogue and is still refused while the combos hold
    // Xenon and X2: the shown texts are compared with the combos' choice, not looked up on their
    // own. The comparison is case-sensitive, so "xenon" fails too.
    const wchar_t *shownBrand, *shownLabel, *brand, *label, *code;
    const wchar_t* message;
  } shown[] = {
      {L"Xenon", L"X2", L"Xenon", L"X2", L"XN-X2", nullptr},
      {L"Orbita", L"X2", L"Xenon", L"X2", L"XN-X2", L"请选择正确的手机品牌"},
      {L"Orbita", L"O5", L"Xenon", L"X2", L"XN-X2", L"请选择正确的手机品牌"},
      {L"xenon", L"X2", L"Xenon", L"X2", L"XN-X2", L"请选择正确的手机品牌"},
      {L"Xenon", L"X3", L"Xenon", L"X2", L"XN-X2", L"请选择正确的手机型号"},
      {L"", L"X2", L"Xenon", L"X2", L"XN-X2", L"请先选择手机品牌"},
      {L"Xenon", L"", L"Xenon", L"X2", L"XN-X2", L"请先选择手机型号"},
      // Nothing in the combos (no list came): a typed brand is no choice.
      {L"Xenon", L"X2", L"", L"", L"", L"请先选择手机品牌"},
      // The combos' own checks come first.
      {L"Xenon", L"X2", L"Xenon", L"X2", L"XN-X2B", L"请选择正确的手机型号"},
  };
  for (const auto& k : shown) {
    admin::ModelChoice choice;
    choice.brand = k.brand;
    choice.label = k.label;
    choice.code = k.code;
    // An empty label stands for a combo with nothing selected, so the row with empty combos tests
    // that state as well.
    choice.modelSelected = *k.label != 0;
    choice.shownBrand = k.shownBrand;
    choice.shownLabel = k.shownLabel;
    const wchar_t* got = admin::model_choice_check(c, choice);
    EXPECT_EQ(std::wstring(got ? got : L"(passes)"), std::wstring(k.message ? k.message : L"(passes)"))
        << wide_to_utf8(k.shownBrand) << "/" << wide_to_utf8(k.shownLabel);
  }
}

// ---- the selection tree over the store ----

class SelectionTreeTest : public ::testing::Test {
 protected:
  // Groups 0 "默认分组", 1 "A", 2 "B" (listed in that order) and phones of the given groups.
  void SetUp() override { Store({0, 0, 1, 1, 1, 2}); }
  // DataManager is one instance shared by the whole test program, so the phones are removed again
  // to keep them out of later tests.
  void TearDown() override { Store({}); }

  // Replaces the store's whole content. The position in the argument numbers the phone: entry i
  // becomes code "AC<i>" with id 50001 + i. The standard set therefore puts AC0 and AC1 in group
  // 0, AC2 to AC4 in group 1 and AC5 in group 2. All three groups exist even when no phone belongs
  // to them.
  void Store(const std::vector<int64_t>& groupOfPhone) {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    // Maps and order lists are separate, so both are cleared and refilled together. A code left in
    // only one of them would describe a phone the other doesn't know.
    store.padMap(hold).clear();
    store.padCodeList(hold).clear();
    store.groupMap(hold).clear();
    store.groupList(hold).clear();
    const char* names[] = {"默认分组", "A", "B"};
    for (int64_t g = 0; g < 3; ++g) {
      auto info = std::make_shared<GroupInfo>();
      info->id = g;
      info->groupName = names[g];
      info->authSelected = true;
      store.groupMap(hold)[g] = info;
      store.groupList(hold).push_back(g);
    }
    for (size_t i = 0; i < groupOfPhone.size(); ++i) {
      auto p = std::make_shared<PadInfo>();
      p->id = 50001 + static_cast<int64_t>(i);
      p->instanceCode = "AC" + std::to_string(i);
      p->instanceName = "云机" + std::to_string(i);
      p->groupId = groupOfPhone[i];
      // Thirty days is well above the one-day bound, so each stored phone is eligible until a test
      // changes it.
      p->expireSeconds = 30 * 86400;
      store.padMap(hold)[p->instanceCode] = p;
      store.padCodeList(hold).push_back(p->instanceCode);
    }
  }
  // Some tests call this while they already hold the store's lock, so the lock must be one that
  // the same thread can take again.
  std::shared_ptr<PadInfo> Pad(int i) {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    // Looking up an unknown code this way inserts an empty entry into the map, so ask only for
    // phones that are in the store.
    return store.padMap(hold)["AC" + std::to_string(i)];
  }
};

TEST_F(SelectionTreeTest, GroupsCountTheirTicksWithThreeStateBoxes) {
  admin::SelectionTree tree(admin::grant_tree_flags());
  tree.Build();
  ASSERT_EQ(tree.groups().size(), 3u);
  EXPECT_EQ(tree.deviceCount(), 6);
  const admin::TreeGroup& a = tree.groups()[1];
  EXPECT_EQ(a.Title(), L"A (0/3)");
  EXPECT_FALSE(a.BoxSelected());
  EXPECT_STREQ(a.BoxImage(), L"../public/checkbox/check_no.png");

  tree.SetGroupTicked(1, true);
  EXPECT_EQ(tree.groups()[1].Title(), L"A (3/3)");
  EXPECT_TRUE(tree.groups()[1].BoxSelected());
  EXPECT_EQ(tree.total(), 3);
  tree.SetGroupTicked(1, false);
  EXPECT_EQ(tree.groups()[1].Title(), L"A (0/3)");
  // Row 0 of group 1 is AC2, the phone whose flags are read below through Pad(2).
  tree.SetRowTicked(1, 0, true);
  EXPECT_EQ(tree.groups()[1].Title(), L"A (1/3)");
  EXPECT_FALSE(tree.groups()[1].BoxSelected());
  EXPECT_STREQ(tree.groups()[1].BoxImage(), L"../public/checkbox/part_check.png");
  EXPECT_TRUE(Pad(2)->authTicked);
  EXPECT_FALSE(Pad(2)->transferTicked);  // the transfer tree's flag is its own

  admin::CheckRequest all{1, true};
  // The request is applied to the rows as part of the recount: one tick becomes six, across all
  // groups.
  tree.Recount(&all);
  EXPECT_EQ(tree.total(), 6);
  EXPECT_TRUE(tree.AllTicked());
  tree.SetRowTicked(0, 0, false);
  EXPECT_FALSE(tree.AllTicked());
  EXPECT_EQ(tree.total(), 5);
}

TEST_F(SelectionTreeTest, UnknownGroupsGoToGroupZeroAndIneligibleOnlyGroupsHaveNoNode) {
  // AC1 names group 77, which has no record, so it joins AC0 in group 0. AC3 is alone in group B.
  Store({0, 77, 1, 2});
  {
    auto hold = DataManager::GetInstance().lock();
    Pad(3)->isAuthorized = 2;  // group B's only phone
  }
  admin::SelectionTree tree(admin::grant_tree_flags());
  tree.Build();
  ASSERT_EQ(tree.groups().size(), 2u);
  EXPECT_EQ(tree.groups()[0].rows.size(), 2u);
  EXPECT_EQ(tree.groups()[0].rows[1].code, "AC1");
  EXPECT_EQ(tree.groups()[0].dataId, L"0");
  EXPECT_EQ(tree.groups()[1].name, "A");

  // The three groups are still in the store, so the empty tree shows that nodes come from eligible
  // phones, not from group records.
  Store({});
  admin::SelectionTree empty(admin::transfer_tree_flags());
  empty.Build();
  EXPECT_TRUE(empty.groups().empty());
  EXPECT_EQ(empty.deviceCount(), 0);
  // With no rows at all the answer is false, so an empty tree doesn't show as fully ticked.
  EXPECT_FALSE(empty.AllTicked());
}

TEST_F(SelectionTreeTest, DoubleClickClearsOnlyRowsInUnfoldedGroups) {
  admin::SelectionTree tree(admin::transfer_tree_flags());
  {
    auto hold = DataManager::GetInstance().lock();
    // The transfer tree has its own unfolded flag in the group record. It is set before Build so
    // that the groups start unfolded, since ClearVisible passes over folded ones.
    for (auto& [id, g] : DataManager::GetInstance().groupMap(hold)) g->transferSelected = true;
  }
  tree.Build();
  admin::CheckRequest all{1, true};
  tree.Recount(&all);
  tree.SetExpanded(1, false);  // group A folded
  // Of six ticks, AC0, AC1 and AC5 are cleared and the three in folded group A remain.
  tree.ClearVisible();
  EXPECT_EQ(tree.total(), 3);
  EXPECT_EQ(tree.groups()[1].Title(), L"A (3/3)");
  EXPECT_EQ(tree.groups()[0].tickedRows, 0);
  EXPECT_TRUE(Pad(2)->transferTicked);
  EXPECT_FALSE(Pad(0)->transferTicked);
  // Unfolding is kept in the group record: a rebuild keeps it and the ticks.
  admin::SelectionTree again(admin::transfer_tree_flags());
  again.Build();
  EXPECT_FALSE(again.groups()[1].expanded);
  EXPECT_EQ(again.total(), 3);
}

TEST_F(SelectionTreeTest, RebuildKeepsTicksOfPhonesStillEligibleAndDropsTheOthers) {
  admin::SelectionTree tree(admin::transfer_tree_flags());
  EXPECT_FALSE(tree.ShowsTheStore()) << "never built";
  tree.Build();
  EXPECT_TRUE(tree.ShowsTheStore());
  admin::CheckRequest all{1, true};
  tree.Recount(&all);
  {
    auto hold = DataManager::GetInstance().lock();
    Pad(4)->maintenanceStatus = 1;
  }
  // The comparison follows the store's current state: nothing was done to the tree, yet the answer
  // changes once AC4 goes under maintenance.
  EXPECT_FALSE(tree.ShowsTheStore()) << "a phone the tree shows may no longer be taken";
  tree.Build();
  EXPECT_TRUE(tree.ShowsTheStore());
  // Ticks live in the phone records, not in the tree, so the rebuilt tree finds them again: six
  // less AC4 is five.
  EXPECT_EQ(tree.total(), 5);
  EXPECT_EQ(tree.deviceCount(), 5);
  // The phone that lost its row keeps its tick but is not sent.
  EXPECT_TRUE(Pad(4)->transferTicked);
  auto sent = tree.TickedRowsInListOrder();
  // This has to stop the test on a wrong size, because front() on an empty list is undefined.
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& p : sent) EXPECT_NE(p->instanceCode, "AC4");
  EXPECT_EQ(sent.front()->instanceCode, "AC0");
}

TEST_F(SelectionTreeTest, AGroupTickPassesOverPhonesThatLeftTheStore) {
  admin::SelectionTree tree(admin::grant_tree_flags());
  tree.Build();
  // The record is fetched before the phone is erased, and the shared pointer keeps it alive so its
  // tick can be checked afterwards.
  std::shared_ptr<PadInfo> gone = Pad(2);
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    store.padMap(hold).erase("AC2");
  }
  // The tree isn't rebuilt, so AC2 still has its row. The group tick skips it, but the row stays
  // in the total, which gives 2 of 3.
  tree.SetGroupTicked(1, true);
  EXPECT_FALSE(gone->authTicked);
  EXPECT_TRUE(Pad(3)->authTicked);
  EXPECT_EQ(tree.groups()[1].Title(), L"A (2/3)");
}

// What the tree shows against the store: a phone that may be taken again, one moved to another
// group, a group renamed (the recount shows the name: no rebuild needed) and a phone that left.
TEST_F(SelectionTreeTest, TheTreeKnowsWhenTheStoreListsOtherPhones) {
  // Each change receives the lock already held by the loop, because the store's accessors ask for
  // it.
  struct Change {
    const char* what;
    std::function<void(DataManager&, const DataManager::Lock&)> change;
    bool stillShown;
  };
  const Change changes[] = {
      {"a grant given back", [](DataManager& s, const DataManager::Lock& h) { s.padMap(h)["AC5"]->isAuthorized = 0; }, false},
      {"a phone moved to group B", [](DataManager& s, const DataManager::Lock& h) { s.padMap(h)["AC2"]->groupId = 2; }, false},
      {"a phone that left", [](DataManager& s, const DataManager::Lock& h) {
         // The phone is taken out of both the map and the order list. AC0 was stored first, so it
         // is the list's first entry.
         s.padMap(h).erase("AC0");
         s.padCodeList(h).erase(s.padCodeList(h).begin());
       }, false},
      {"a group renamed", [](DataManager& s, const DataManager::Lock& h) { s.groupMap(h)[1]->groupName = "A2"; }, true},
      {"a phone renamed", [](DataManager& s, const DataManager::Lock& h) { s.padMap(h)["AC1"]->instanceName = "新名"; }, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // The changes alter the shared store, so each case starts by filling it again.
    Store({0, 0, 1, 1, 1, 2});
    {
      auto hold = DataManager::GetInstance().lock();
      // With its only phone granted away, group B has no node. Giving the grant back in the first
      // case must then count as a difference, although the tree never had a row for that phone.
      Pad(5)->isAuthorized = 2;  // granted away: group B has no node
    }
    admin::SelectionTree tree(admin::grant_tree_flags());
    tree.Build();
    ASSERT_EQ(tree.groups().size(), 2u);
    // The tree must match before the change, otherwise a false result afterwards would prove
    // nothing.
    ASSERT_TRUE(tree.ShowsTheStore());
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      c.change(store, hold);
    }
    EXPECT_EQ(tree.ShowsTheStore(), c.stillShown);
  }
}
