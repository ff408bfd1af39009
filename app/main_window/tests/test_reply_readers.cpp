// The reply readers and input decisions of the shop, batch, activity and activation handlers,
// over reply fixtures: full replies, replies with keys missing and with values of the wrong kind.
#include <gtest/gtest.h>

#include <thread>

#include "core/data_records.h"
#include "core/json_fields.h"
#include "main_window/reply_readers.h"
#include "../../core/tests/hostile_numbers.h"

namespace main_window {
namespace {

// These tests push literal JSON through J into the reply readers and compare the structs, counts
// and texts that come back. Readers that fill several results write through reference arguments,
// so tests often preload those with -1 or leave an earlier result in them to show that the call
// really overwrites them. Where a reader feeds a later decision, the two are chained:
// read_pad_refresh yields a value that apply_pad_refresh then merges into a PadInfo. J reports
// text that does not parse as a test failure but still returns a value, so the test runs on.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(json_fields::Parse(text, v)) << text;
  return v;
}

// Blank or non-numeric text counts as 1, and numbers are held to 1..2000. Surrounding blanks are
// skipped and leading digits are enough, so "12abc" gives 12. A number too long for any integer
// type goes to the bound on its own side: twenty nines give 2000, the same with a minus sign gives
// 1.
TEST(ShopReplies, BuyCountClamps) {
  const std::pair<const char*, int> cases[] = {
      {"", 1},   {"0", 1},       {"-5", 1},    {"1", 1},     {"7", 7},  {" 12 ", 12}, {"2000", 2000},
      {"2001", 2000}, {"2500", 2000}, {"abc", 1}, {"12abc", 12}, {"99999999999999999999", 2000},
      {"-99999999999999999999", 1},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clamp_buy_count(text), want) << text;
}

// The numeric fields of these replies fed values beyond 32 and 64 bits and of other kinds: each reads
// as absent (0; true as 1 where flags are sent), never wrapped into another number.
TEST(ShopReplies, HostileNumbersInEveryNumericField) {
  for (const std::string& value : hostile::Numbers()) {
    SCOPED_TRACE(value);
    // 4294967296 is 2^32: it fits an int64_t field and must arrive whole there, while a 32-bit
    // field has to read 0 instead of a truncated number. Hence two expectations for one input.
    const int64_t wide = value == "4294967296" ? 4294967296 : value == "true" ? 1 : 0;
    const int narrow = value == "true" ? 1 : 0;
    EXPECT_EQ(read_created_order(J(hostile::With(R"({"orderNo":"N","payType":@})", value))).payType, narrow);
    const auto options = read_sku_options(J(hostile::With(R"([{"id":@,"vipId":@}])", value)));
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].id, narrow);
    EXPECT_EQ(options[0].vipId, narrow);
    // Neither -1 is a possible expectation below, so a count the reader failed to write would
    // show.
    int ok = -1, failed = -1;
    std::vector<std::shared_ptr<ActiveInfo>> results;
    read_activation_results(J(hostile::With(R"({"successNum":@,"failNum":@,"useActivationCodes":[{"activateStatus":@}]})", value)),
                            ok, failed, results);
    EXPECT_EQ(ok, narrow);
    EXPECT_EQ(failed, narrow);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->activateStatus, narrow);
    const PadRefresh refresh = read_pad_refresh(J(hostile::With(R"({"id":@,"controlPort":@})", value)));
    EXPECT_EQ(refresh.id, wide);
    // The port stays 0 even for true, which the id of the same reply reads as 1.
    EXPECT_EQ(refresh.controlPort, 0);
    // Reading as 0 elsewhere is not enough here: an unusable number must not pass for the zero
    // that switches a promotion on.
    EXPECT_FALSE(promotion_on(J(hostile::With("[@]", value))[0])) << "only 0 turns the promotion on";
  }
}

TEST(ShopReplies, CreatedOrderQrAndState) {
  auto o = read_created_order(J(R"({"orderNo":"N1","codeUrl":"weixin://x","payType":4,"payUrl":"https://p",
                                  "appId":"a","sign":"s","expire":900})"));
  EXPECT_EQ(o.orderNo, "N1");
  EXPECT_EQ(o.codeUrl, "weixin://x");
  EXPECT_EQ(o.payType, 4);
  EXPECT_EQ(o.payUrl, "https://p");
  auto missing = read_created_order(J("{}"));
  EXPECT_EQ(missing.orderNo, "");
  EXPECT_EQ(missing.payType, 0);
  auto wrong = read_created_order(J(R"({"orderNo":["N1"],"payType":{},"codeUrl":null})"));
  EXPECT_EQ(wrong.orderNo, "");
  EXPECT_EQ(wrong.payType, 0);
  EXPECT_EQ(pay_qr_for(4).size, 200);
  EXPECT_STREQ(pay_qr_for(4).hint, L"请用微信扫描上方二维码进行支付");
  // Payment type 4 gets the 200 pixel WeChat code; the other types tried share the 400 size and
  // the Alipay hint.
  for (int t : {0, 6, 5}) {
    EXPECT_EQ(pay_qr_for(t).size, 400);
    EXPECT_STREQ(pay_qr_for(t).hint, L"请用支付宝扫描上方二维码进行支付");
  }
  EXPECT_TRUE(order_paid(J(R"({"orderStatus":"SUCCESS"})")));
  EXPECT_FALSE(order_paid(J(R"({"orderStatus":"WAIT_PAY"})")));
  // Only the exact text SUCCESS counts as paid, so a numeric-looking status or the word inside an
  // array does not.
  EXPECT_FALSE(order_paid(J(R"({"orderStatus":"1"})")));
  EXPECT_FALSE(order_paid(J(R"({"orderStatus":["SUCCESS"]})")));
  // jsoncpp raises an error when a member is looked up by name in an array, so the reader has to
  // cope with a root that is not an object.
  EXPECT_FALSE(order_paid(J("[]")));
}

// Rows from successList come first, then those from errorList. Names are looked up by instanceId,
// not userInstanceId: 900001 finds its name, while 777 has no entry and still yields a row, with
// an empty name.
TEST(BatchReplies, ChangeRowsInReplyOrder) {
  std::map<int64_t, std::string> names = {{900001, "云手机1"}, {900002, "云手机2"}};
  int ok = -1, failed = -1;
  auto rows = read_batch_change(J(R"({"successList":[{"userInstanceId":50001,"instanceId":900001,"newInstanceId":1000001}],
      "errorList":[{"userInstanceId":50002,"instanceId":900002,"msg":"库存不足"},
                   {"userInstanceId":50009,"instanceId":777,"msg":"不存在"}]})"),
                                names, ok, failed);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(failed, 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ok, 1);
  EXPECT_EQ(rows[0].newInstanceId, 1000001);
  EXPECT_EQ(rows[0].name, "云手机1");
  EXPECT_EQ(rows[1].ok, 0);
  EXPECT_EQ(rows[1].name, "云手机2");
  EXPECT_EQ(rows[1].message, "库存不足");
  EXPECT_EQ(rows[1].newInstanceId, 0);
  EXPECT_EQ(rows[2].name, "");  // not in the name map
  // The last reply holds one empty success entry, so up to one row is accepted. failed still holds
  // 2 from the call above, so the zero proves that each call resets it.
  for (const char* odd : {"{}", R"({"successList":{},"errorList":"x"})", "null", R"({"successList":[{}]})"}) {
    auto r = read_batch_change(J(odd), names, ok, failed);
    EXPECT_LE(r.size(), 1u) << odd;
    EXPECT_EQ(failed, 0) << odd;
  }
}

TEST(BatchReplies, ChangeBodyAndNameMap) {
  auto a = std::make_shared<PadInfo>();
  a->id = 50001;
  a->instanceId = "900001";
  a->instanceName = "甲";
  auto b = std::make_shared<PadInfo>();
  b->id = 50002;
  b->instanceId = "not a number";
  b->instanceName = "乙";
  std::map<int64_t, std::string> names;
  // The null entry is skipped. The body carries each phone's id, while the map is keyed by
  // instanceId turned into a number; text that is no number files the name under 0, so two such
  // phones would share one key.
  EXPECT_EQ(batch_change_body({a, nullptr, b}, names), "[50001,50002]");
  EXPECT_EQ(names, (std::map<int64_t, std::string>{{900001, "甲"}, {0, "乙"}}));
}

TEST(BatchReplies, ConnectionRefresh) {
  // serverToken is JSON packed into a string, with its ports as text too. Its port 7001 differs
  // from the outer 7000, so the assertions can tell which source was used.
  const std::string token =
      R"({"controlInfoList":[{"controlIp":"h","controlPort":"7001","ctLine":"ct","cuLine":"cu","cmccLine":"cm"}],)"
      R"("screenInfoList":[{"screenIp":"s","screenPort":"7002","ctLine":"sct","cuLine":"scu","cmccLine":"scm"}]})";
  Json::Value data(Json::objectValue);
  data["id"] = 5;
  data["instanceId"] = "901";
  data["instanceCode"] = "AC1";
  data["sessionId"] = "sess";
  data["controlIp"] = "10.0.0.1";
  data["controlPort"] = "7000";
  data["isReplace"] = true;
  data["serverToken"] = token;
  struct Case {
    const char* name;
    int64_t padId;
    int type;
    // replace becomes the reply's isReplace, pull is the last argument of apply_pad_refresh, and
    // keys decides whether the reply carries a new ak and sk.
    bool replace, pull, keys;
    bool applied;
  };
  const Case cases[] = {
      {"type 1 lines from the token", 5, 1, true, false, false, true},
      {"type 1 per-window mode: no screen lines", 5, 1, false, true, false, true},
      {"type 2 replaced: new keys", 5, 2, true, false, true, true},
      {"type 2 not replaced: keys kept", 5, 2, false, false, true, true},
      {"another phone: nothing written", 6, 1, true, false, false, false},
  };
  for (const auto& c : cases) {
    Json::Value d = data;
    d["isReplace"] = c.replace;
    if (c.keys) d["hsServerTokenVo"] = J(R"({"ak":"AK2","sk":"SK2"})");
    PadInfo pad;
    pad.id = c.padId;
    pad.supplierType = c.type;
    pad.instanceId = "900";
    pad.ak = "AK1";
    auto r = read_pad_refresh(d);
    // The return value tells whether the reply's id matched the pad's. On a mismatch the pad must
    // stay as it was, which the early branch checks.
    EXPECT_EQ(apply_pad_refresh(pad, r, c.pull), c.applied) << c.name;
    if (!c.applied) {
      EXPECT_EQ(pad.instanceId, "900") << c.name;
      EXPECT_EQ(pad.sessionId, "") << c.name;
      continue;
    }
    // The instance id moves from 900 to 901 only when the reply says the phone was replaced;
    // session and control address are refreshed either way.
    EXPECT_EQ(pad.instanceId, c.replace ? "901" : "900") << c.name;
    EXPECT_EQ(pad.sessionId, "sess") << c.name;
    EXPECT_EQ(pad.controlIp, "10.0.0.1") << c.name;
    if (c.type == 1) {
      EXPECT_EQ(pad.controlPort, 7001) << c.name;
      EXPECT_EQ(pad.controlCtLine, "ct") << c.name;
      // With the last argument true, the screen lines in the token are left unread while the
      // control lines still apply.
      EXPECT_EQ(pad.screenIp, c.pull ? "" : "s") << c.name;
      EXPECT_EQ(pad.screenCmccLine, c.pull ? "" : "scm") << c.name;
      EXPECT_EQ(pad.ak, "AK1") << c.name;
    } else {
      EXPECT_EQ(pad.controlPort, 7000) << c.name;
      // Being sent new keys is not enough: without isReplace the pad keeps AK1.
      EXPECT_EQ(pad.ak, c.replace ? "AK2" : "AK1") << c.name;
    }
  }
  // "hsServerTokenVo": null and a token that is not JSON change no keys or lines.
  Json::Value d = data;
  // isReplace is still true in this copy, so only the null object can be what keeps AK1 in place.
  d["hsServerTokenVo"] = Json::Value();
  d["serverToken"] = "{not json";
  PadInfo pad;
  pad.id = 5;
  pad.supplierType = 2;
  pad.ak = "AK1";
  EXPECT_TRUE(apply_pad_refresh(pad, read_pad_refresh(d), false));
  EXPECT_EQ(pad.ak, "AK1");
  // The same pad is switched to type 1, the type that takes its lines from the token. The broken
  // token leaves them empty, yet the refresh still counts as applied.
  pad.supplierType = 1;
  EXPECT_TRUE(apply_pad_refresh(pad, read_pad_refresh(d), false));
  EXPECT_EQ(pad.controlCtLine, "");
  // The phone keeps the code it is filed under whatever code the reply names, or none.
  for (const char* named : std::initializer_list<const char*>{"", "AC9", nullptr}) {
    Json::Value e = data;
    if (named) e["instanceCode"] = named;
    else e.removeMember("instanceCode");
    PadInfo filed;
    filed.id = 5;
    filed.supplierType = 2;
    filed.instanceCode = "AC1";
    EXPECT_TRUE(apply_pad_refresh(filed, read_pad_refresh(e), false));
    EXPECT_EQ(filed.instanceCode, "AC1") << (named ? named : "(none)");
    EXPECT_EQ(filed.sessionId, "sess");
  }
}

// pcImageUrl supplies the picture even though imageUrl is present as well. A show flag that is
// missing or an object reads as false, so nothing pops up by default.
TEST(ActivityReplies, ReminderKinds) {
  auto r = read_reminder(J(R"({"id":3,"title":"标题","content":"内容","pcImageUrl":"https://i/p.png","imageUrl":"x",
                              "url":"https://u","show":true,"activityType":2,"vipCode":"VIPA"})"));
  EXPECT_TRUE(r.show);
  EXPECT_EQ(r.title, "标题");
  EXPECT_EQ(r.content, "内容");
  EXPECT_EQ(r.info.image, "https://i/p.png");
  EXPECT_EQ(r.info.url, "https://u");
  EXPECT_EQ(r.info.activityType, 2);
  EXPECT_EQ(r.info.vipCode, "VIPA");
  EXPECT_FALSE(read_reminder(J("{}")).show);
  EXPECT_FALSE(read_reminder(J(R"({"show":{},"title":[]})")).show);
  EXPECT_EQ(read_reminder(J(R"({"show":"true","title":[]})")).title, "");
}

// Only an explicit zero switches a promotion on.
TEST(ActivityReplies, PromotionSettings) {
  // The whole text must be a number equal to zero. "0abc" fails on its tail, and "0x10" fails
  // because the hex prefix is understood; stopping at the x would have read 0. Empty text, null
  // and false are not zeros either.
  const std::pair<const char*, bool> cases[] = {
      {R"("0")", true},   {R"(" 0 ")", true},  {R"("00")", true},   {R"("0x0")", true}, {"0", true},
      {R"("1")", false},  {R"("0x10")", false}, {R"("010")", false}, {R"("")", false},  {R"("  ")", false},
      {R"("abc")", false}, {R"("0abc")", false}, {"null", false},    {"[]", false},     {"{}", false},
      {"1", false},       {"false", false},    {R"("99999999999999999999999")", false},
  };
  for (const auto& [text, want] : cases) {
    Json::Value v;
    // The brackets make each text the single element of an array, so v[0] keeps its own JSON kind,
    // quoted or bare.
    ASSERT_TRUE(json_fields::Parse(std::string("[") + text + "]", v)) << text;
    EXPECT_EQ(promotion_on(v[0]), want) << text;
  }
}

TEST(ActivityReplies, RemoteSignInTextAndMessageSlot) {
  EXPECT_EQ(remote_login_text(J(R"(["您的账号在别处登录"])")[0]), "您的账号在别处登录");
  // A number is not turned into text; the message stays empty.
  EXPECT_EQ(remote_login_text(J("[12]")[0]), "");
  EXPECT_EQ(remote_login_text(Json::Value()), "");
  std::atomic<bool> showing{false};
  EXPECT_TRUE(claim_message_slot(showing));
  EXPECT_FALSE(claim_message_slot(showing));
  // The slot has no release function: storing false in the flag frees it for the next claim.
  showing = false;
  EXPECT_TRUE(claim_message_slot(showing));
}

// Two threads raising a service message at once: exactly one box.
TEST(ActivityReplies, MessageSlotTakenOnceAcrossThreads) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> showing{false};
    std::atomic<int> winners{0};
    // The threads spin on this flag until all four exist, so that their claims overlap; started
    // one by one, the first could finish before the last begins. 200 rounds raise the chance of
    // meeting a race.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (claim_message_slot(showing)) ++winners;
      });
    go = true;
    // Every thread must be joined before winners is read, and before the atomics they hold by
    // reference go out of scope at the end of the round.
    for (auto& t : threads) t.join();
    ASSERT_EQ(winners.load(), 1) << round;
  }
}

// Letters, digits and - _ . ~ pass unchanged; everything else tried is percent-encoded byte by
// byte, so one UTF-8 character becomes three escapes. An unescaped & would let the typed text add
// a second query parameter.
TEST(ActivationReplies, RedemptionCodeIsOneQueryValue) {
  EXPECT_EQ(redemption_path("AB-12_x.~"), "/app/activation/applyRedemptionCode?redemptionCode=AB-12_x.~");
  EXPECT_EQ(redemption_path("a&redemptionCode=b #c+%"),
            "/app/activation/applyRedemptionCode?redemptionCode=a%26redemptionCode%3Db%20%23c%2B%25");
  EXPECT_EQ(redemption_path("码"), "/app/activation/applyRedemptionCode?redemptionCode=%E7%A0%81");
}

TEST(ActivationReplies, CodeLinesAndTheLimit) {
  // CRLF, a lone CR and a lone LF all end a line, and blank lines yield no entry.
  EXPECT_EQ(activation_lines("A\r\n\r\nB\rC\n\n"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(activation_lines("").empty());
  EXPECT_TRUE(activation_lines("\r\n\n").empty());
  std::string text;
  for (int i = 0; i < 200; ++i) text += "CODE" + std::to_string(i) + "\r\n\r\n";
  EXPECT_EQ(activation_lines(text).size(), kMaxActivationCodes);
  // The list is not cut at the limit: 201 codes come back as more than kMaxActivationCodes, which
  // lets a caller notice the excess. "ONE MORE" is one code, since a space does not split.
  EXPECT_GT(activation_lines(text + "ONE MORE").size(), kMaxActivationCodes);
}

TEST(ActivationReplies, RenewalQuestions) {
  using K = RenewalChoice;
  struct Case {
    const char* name;
    size_t codes;
    // Each pair is a ticked phone's id and its sku.
    std::vector<std::pair<int64_t, int64_t>> ticked;
    K::Kind kind;
    int64_t sku;
    std::wstring question;
  };
  // The sku returned is that of the first ticked phone, even when the skus differ, and -1 when
  // none is ticked. Matching counts do not rescue a mixed selection: 2 codes for skus 7 and 8 is
  // still kMixedSku. The questions quote the code count first, then the phone count, as in 5 and
  // 2.
  const Case cases[] = {
      {"no phone", 3, {}, K::kNoPhone, -1, L""},
      {"3 codes, 3 phones of one sku", 3, {{1, 7}, {2, 7}, {3, 7}}, K::kSubmit, 7, L""},
      {"two skus, counts matching", 2, {{1, 7}, {2, 8}}, K::kMixedSku, 7, L""},
      {"more codes", 5, {{1, 7}, {2, 7}}, K::kAskMoreCodes, 7,
       L"当前激活码5个, 勾选设备2个, 部分设备会使用多张激活码！是否继续？"},
      {"fewer codes", 1, {{1, 9}, {2, 9}, {3, 9}}, K::kAskFewerCodes, 9,
       L"当前激活码1个, 勾选设备3个, 多勾选的设备会无法续费！是否继续？"},
  };
  for (const auto& c : cases) {
    auto r = choose_renewal(c.codes, c.ticked);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.skuId, c.sku) << c.name;
    EXPECT_EQ(r.question, c.question) << c.name;
    if (c.kind != K::kNoPhone) {
      EXPECT_EQ(r.ids.size(), c.ticked.size()) << c.name;
    }
  }
}

TEST(ActivationReplies, ResultsSkusAndFailedCodes) {
  int ok = 0, failed = 0;
  std::vector<std::shared_ptr<ActiveInfo>> results;
  read_activation_results(J(R"({"successNum":2,"failNum":1,"useActivationCodes":[
      {"activationCode":"C1","instancesName":"甲","activateStatus":0},
      {"activationCode":"BAD2","instancesName":"乙","activateStatus":3},
      {"activationCode":"C3","instancesName":"丙","activateStatus":0}]})"),
                          ok, failed, results);
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1]->instancesName, "乙");
  int n = 0;
  // Of statuses 0, 3 and 0 only the 3 counts as failed, and its code is followed by a newline. The
  // second call, with that row erased, must set n back from 1 to 0.
  EXPECT_EQ(failed_activation_codes(results, n), "BAD2\n");
  EXPECT_EQ(n, 1);
  results.erase(results.begin() + 1);
  EXPECT_EQ(failed_activation_codes(results, n), "");
  EXPECT_EQ(n, 0);
  // Keys missing or of the wrong kind read as empty, 0.
  std::vector<std::shared_ptr<ActiveInfo>> odd;
  // ok still holds 2 from the first reply, so 0 shows that an unreadable successNum overwrites it.
  // The row with an unusable code is kept, with the code empty.
  read_activation_results(J(R"({"successNum":"x","useActivationCodes":[{"activationCode":[1]}]})"), ok, failed, odd);
  EXPECT_EQ(ok, 0);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0]->activationCode, "");
  auto skus = read_sku_options(J(R"([{"id":7,"vipId":2,"skuName":"标准","deviceVersionCode":"A10",
                                     "deviceVersionName":"Android 10"},{"skuName":{}}])"));
  // An entry with no id and a skuName of the wrong kind still takes its place in the list, so
  // positions match the reply.
  ASSERT_EQ(skus.size(), 2u);
  EXPECT_EQ(skus[0].id, 7);
  EXPECT_EQ(skus[0].deviceVersionName, "Android 10");
  EXPECT_EQ(skus[1].skuName, "");
  // An object where the array should be gives no options.
  EXPECT_TRUE(read_sku_options(J("{}")).empty());
}

}  // namespace
}  // namespace main_window
