// The global data store and its records: reading the service's replies into the records, the
// store's rules (stable records, current lists, clipboard history, package filters) and its use
// by a writer on the network thread and readers on the UI thread at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/data_manager.h"
#include "core/static_tables.h"
#include "hostile_numbers.h"

// The phone window's session object, reduced to what these tests need.
class PadControl {
 public:
  explicit PadControl(int n) : n(n) {}
  int n;
};

namespace {

Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err << "\n" << text;
  return v;
}

PadInfo ReadPad(const std::string& json, bool pullStreamMode = false) {
  PadInfo pad;
  read_pad_info(pad, ParseJson(json), pullStreamMode);
  return pad;
}

TEST(PadRecord, IconDeviceStateAndSupplierTables) {
  struct Case {
    const char* json;
    const wchar_t* iconUrl;
    int deviceState;
    int supplierType;
  };
  const Case cases[] = {
      {R"({"iconUrl":"/img/a.png","expireSeconds":999999})", L"", 1, 1},
      {R"({"iconUrl":"HTTPS://CDN.EXAMPLE/A.PNG","expireSeconds":999999})", L"HTTPS://CDN.EXAMPLE/A.PNG", 1, 1},
      {R"({"iconUrl":"ftp://host/a.png"})", L"", 0, 1},
      {R"({"iconUrl":"img/hTtP-cache/a.png"})", L"img/hTtP-cache/a.png", 0, 1},
      {R"({"maintenanceStatus":1,"expireSeconds":99999999,"isAuthorized":2})", L"", 4, 1},
      {R"({"maintenanceStatus":1,"expireSeconds":10})", L"", 4, 1},
      {R"({"expireSeconds":259199,"isAuthorized":2})", L"", 0, 1},
      {R"({"expireSeconds":259200,"isAuthorized":0})", L"", 1, 1},
      {R"({"expireSeconds":259200,"isAuthorized":1})", L"", 3, 1},
      {R"({"expireSeconds":"259200","isAuthorized":2})", L"", 2, 1},
      {R"({"channelCode":"tengxun"})", L"", 0, 16},
      {R"({"channelCode":"huawei"})", L"", 0, 8},
      {R"({"channelCode":"huoshan"})", L"", 0, 4},
      {R"({"channelCode":"intelligent"})", L"", 0, 2},
      {R"({"channelCode":"baidu"})", L"", 0, 1},
      {R"({"channelCode":"Baidu"})", L"", 0, 1},
      {R"({"channelCode":"elsewhere"})", L"", 0, 1},
  };
  for (const auto& c : cases) {
    PadInfo pad = ReadPad(c.json);
    EXPECT_EQ(pad.iconUrl, c.iconUrl) << c.json;
    EXPECT_EQ(pad.deviceState, c.deviceState) << c.json;
    EXPECT_EQ(pad.supplierType, c.supplierType) << c.json;
  }
  // The catalogue knows only four suppliers: "tengxun" there is "another supplier".
  EXPECT_EQ(catalogue_supplier_type("tengxun"), 32768);
  EXPECT_EQ(catalogue_supplier_type("huawei"), 8);
}

TEST(PadRecord, ReplaceFlagVersionLabelAndNameKeys) {
  struct Case {
    const char* json;
    int replaceFlag;
    const char* versionLabel;
    int nameNumber;
    int64_t nameDigits;
  };
  const Case cases[] = {
      {R"({"replaceFlag":"5","instanceName":"phone-07"})", 1, "", -7, 7},
      {R"({"replaceFlag":"0","replaceResult":null,"instanceName":"A12B34"})", 0, "", 12, 1234},
      {R"({"replaceFlag":"5","replaceResult":"1"})", 3, "", 0, 0},
      {R"({"replaceFlag":"5","replaceResult":1})", 3, "", 0, 0},
      {R"({"replaceFlag":"5","replaceResult":"0"})", 0, "", 0, 0},
      {R"({"replaceFlag":"x","replaceResult":"01"})", 0, "", 0, 0},
      {R"({"instanceName":"99999999999999999999"})", 0, "", INT32_MAX, -1},
      // Premium tiers give the label their first letter; customised models their tier and number.
      {R"({"deviceVersionCode":"V12","vipName":"GOLD"})", 0, "G12", 0, 0},
      {R"({"deviceVersionCode":"V12","vipName":"GOLD","customize":"2"})", 0, "G12", 0, 0},
      {R"({"deviceVersionCode":"v12b3","customize":"2"})", 0, "定制12", 0, 0},
      {R"({"deviceVersionCode":"v12b3","customize":2,"vipName":"旗舰型"})", 0, "旗舰型12", 0, 0},
      {R"({"deviceVersionCode":"v12b3","customize":"1","vipName":"旗舰型"})", 0, "v12b3", 0, 0},
      {R"({"deviceVersionCode":"","customize":"2","vipName":"GOLD"})", 0, "", 0, 0},
      {R"({"deviceVersionCode":"V12","vipName":"GOLDEN"})", 0, "V12", 0, 0},
  };
  for (const auto& c : cases) {
    PadInfo pad = ReadPad(c.json);
    EXPECT_EQ(pad.replaceFlag, c.replaceFlag) << c.json;
    EXPECT_EQ(pad.versionLabel, c.versionLabel) << c.json;
    EXPECT_EQ(pad.nameNumber, c.nameNumber) << c.json;
    EXPECT_EQ(pad.nameDigits, c.nameDigits) << c.json;
  }
}

TEST(PadRecord, FieldsOfOneElementAndUnexpectedKinds) {
  PadInfo pad = ReadPad(R"({"id":9007199254740993,"userId":"42","groupId":7,"skuId":3,"uuid":"u","ak":"A","sk":"S",
      "token":"t","isAuthorized":1,"customize":"2","isTransferable":1,"instanceName":"云手机 1","instanceId":"100",
      "instanceCode":"AC01","startTime":"s","endTime":"e","expireTime":"x","sessionId":"sid","idcCode":"bj",
      "controlIp":"10.0.0.1","controlPort":"8001","screenIp":"10.0.0.2","screenPort":"8002","vipCode":"V",
      "vipName":"N","deviceVersionCode":"A10","deviceVersionName":"Android 10","alias":"al","expireSeconds":300000,
      "maintenanceStatus":0,"maintenanceText":"m","overSoldDevice":true,"isGroupRenew":true,
      "groupRenewActivityTime":5,"isDisplay":1,"channelCode":"huawei","strSort":"s9","createAt":"c",
      "connectJson":"{}"})");
  EXPECT_EQ(pad.id, 9007199254740993LL);
  EXPECT_EQ(pad.userId, 42);
  EXPECT_EQ(pad.groupId, 7);
  EXPECT_EQ(pad.customize, 2);
  EXPECT_EQ(pad.controlPort, 8001);
  EXPECT_EQ(pad.screenPort, 8002);
  EXPECT_EQ(pad.instanceName, "云手机 1");
  EXPECT_EQ(pad.instanceCode, "AC01");
  EXPECT_EQ(pad.deviceState, 3);
  EXPECT_TRUE(pad.overSoldDevice);
  EXPECT_TRUE(pad.isGroupRenew);
  EXPECT_EQ(pad.createAt, "c");  // kept for supplier type 8 only
  EXPECT_EQ(pad.connectJson, "{}");
  EXPECT_EQ(pad.versionLabel, "N10");

  // Kinds the service should not send read as empty or 0 instead of raising the JSON error.
  PadInfo odd = ReadPad(R"({"id":"abc","expireSeconds":[1],"instanceName":{"a":1},"customize":null,
      "controlPort":true,"overSoldDevice":"1","iconUrl":5})");
  EXPECT_EQ(odd.id, 0);
  EXPECT_EQ(odd.expireSeconds, 0);
  EXPECT_EQ(odd.instanceName, "");
  EXPECT_EQ(odd.customize, 0);
  EXPECT_TRUE(odd.overSoldDevice);
  PadInfo none;
  read_pad_info(none, Json::Value("not an object"), false);
  EXPECT_EQ(none.instanceCode, "");
}

// A phone's time left reads one way whatever the number: far beyond any lease it is the top value
// (the same text and colour in every view), below zero or not a number it is 0.
TEST(PadRecord, TimeLeftOfEveryNumberReadsOneWay) {
  constexpr int64_t kTop = 2147483647;
  const struct {
    const char* value;
    int64_t seconds;
  } cases[] = {
      {"259200", 259200},       {"\"259200\"", 259200},    {"2.5", 2},
      {"2147483647", kTop},     {"2147483648", kTop},      {"4294967296", kTop},
      {"9223372036854775807", kTop}, {"9223372036854775808", kTop}, {"18446744073709551615", kTop},
      {"1e19", kTop},           {"1.5e300", kTop},         {"1e300", kTop},
      {"\"1e300\"", kTop},      {"-1", 0},                 {"-9223372036854775808", 0},
      {"-1e300", 0},            {"\"x\"", 0},              {"[1]", 0},
      {"{\"a\":1}", 0},         {"null", 0},               {"true", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const PadInfo pad = ReadPad(std::string(R"({"expireSeconds":)") + c.value + "}");
    EXPECT_EQ(pad.expireSeconds, c.seconds);
  }
  const PadInfo big = ReadPad(R"({"expireSeconds":9223372036854775807})");
  const PadInfo huge = ReadPad(R"({"expireSeconds":1.5e300})");
  EXPECT_EQ(big.expireSeconds, huge.expireSeconds);
  EXPECT_EQ(big.deviceState, huge.deviceState);
  EXPECT_EQ(huge.deviceState, 1) << "not shown as about to end";
}

// Every numeric field of a phone, a package and an order record fed values beyond 32 and 64 bits
// and of other kinds: each reads as absent (0), never wrapped into another number; true reads as 1
// where the service sends flags.
TEST(PadRecord, HostileNumbersInEveryNumericField) {
  for (const std::string& value : hostile::Numbers()) {
    SCOPED_TRACE(value);
    const int64_t wide = value == "4294967296" ? 4294967296 : value == "true" ? 1 : 0;
    const int narrow = value == "true" ? 1 : 0;
    const PadInfo pad = ReadPad(hostile::With(
        R"({"id":@,"userId":@,"groupId":@,"skuId":@,"isAuthorized":@,"customize":@,"isTransferable":@,"replaceFlag":@,)"
        R"("controlPort":@,"screenPort":@,"expireSeconds":@,"maintenanceStatus":@,"groupRenewActivityTime":@,"isDisplay":@})",
        value));
    for (int64_t got : {pad.id, pad.userId, pad.groupId, pad.skuId}) EXPECT_EQ(got, wide);
    for (int got : {pad.isAuthorized, pad.isTransferable, pad.maintenanceStatus, pad.groupRenewActivityTime, pad.isDisplay})
      EXPECT_EQ(got, narrow);
    for (int got : {pad.customize, pad.controlPort, pad.screenPort, pad.replaceFlag}) EXPECT_EQ(got, 0);

    OrderInfo order;
    read_order_info(order, ParseJson(hostile::With(
                               R"({"id":@,"packageId":@,"orderSource":@,"orderType":@,"buyCount":@,"salePrice":@,"totalAmount":@})", value)));
    EXPECT_EQ(order.id, wide);
    for (int got : {order.packageId, order.orderType, order.buyCount}) EXPECT_EQ(got, narrow);
    EXPECT_EQ(order.orderSource, 0);
    EXPECT_TRUE(std::isfinite(order.salePrice) && std::isfinite(order.totalAmount));

    // The prices stay sound here: a package whose price the shop refuses is left out whole.
    VIPInfo vip;
    read_vip_info(vip, ParseJson(hostile::With(
                           R"({"vipCode":"V","productVersionVos":[{"supplier":"baidu","systemVersion":[{"saleStatus":@,)"
                           R"("packageList":[{"id":@,"packageType":@,"buyDay":@,"promotionType":@,"limitCount":@,"minCount":@,)"
                           R"("salePrice":5,"originPrice":6,"batchPackageList":[{"id":@,"minCount":@,"maxCount":@,"salePrice":5}]}]}]}]})",
                           value)));
    ASSERT_EQ(vip.productVersions.size(), 1u);
    ASSERT_EQ(vip.productVersions[0].systemVersions.size(), 1u);
    const VIPSystemVersion& system = vip.productVersions[0].systemVersions[0];
    EXPECT_EQ(system.saleStatus, 0);
    ASSERT_EQ(system.packages.size(), 1u);
    const PayInfo& pay = system.packages[0];
    EXPECT_EQ(pay.id, wide);
    for (int got : {pay.packageType, pay.buyDay, pay.promotionType, pay.limitCount, pay.minCount}) EXPECT_EQ(got, narrow);
    ASSERT_EQ(pay.batchPackageList.size(), 1u);
    EXPECT_EQ(pay.batchPackageList[0].id, wide);
    EXPECT_EQ(pay.batchPackageList[0].minCount, narrow);
    EXPECT_EQ(pay.batchPackageList[0].maxCount, narrow);
  }
}

TEST(PadRecord, ConnectionLinesOfSupplierOne) {
  const std::string connect =
      R"({"resultInfo":{"controlInfoList":[{"ctLine":"c1","cuLine":"c2","cmccLine":"c3","controlPort":"9001"},)"
      R"({"ctLine":"no"}],"screenInfoList":[ {"screenIp":"1.1.1.1","screenPort":9002,"ctLine":"s1","cuLine":"s}2",)"
      R"("cmccLine":"s3"}]}})";
  Json::Value item;
  item["channelCode"] = "baidu";
  item["connectJson"] = connect;
  item["screenIp"] = "9.9.9.9";
  PadInfo pad;
  read_pad_info(pad, item, false);
  EXPECT_EQ(pad.controlCtLine, "c1");
  EXPECT_EQ(pad.controlCuLine, "c2");
  EXPECT_EQ(pad.controlCmccLine, "c3");
  EXPECT_EQ(pad.controlPort, 9001);
  EXPECT_EQ(pad.screenIp, "1.1.1.1");
  EXPECT_EQ(pad.screenPort, 9002);
  EXPECT_EQ(pad.screenCuLine, "s}2");
  EXPECT_EQ(pad.connectJson, "");  // read for the lines, stored only for types 8 and 16

  PadInfo pulled;
  read_pad_info(pulled, item, true);  // pulled streams keep the element's own screen address
  EXPECT_EQ(pulled.controlCtLine, "c1");
  EXPECT_EQ(pulled.screenIp, "9.9.9.9");
  EXPECT_EQ(pulled.screenCtLine, "");

  item["channelCode"] = "tengxun";  // other suppliers: lines untouched, the text stored
  PadInfo other;
  read_pad_info(other, item, false);
  EXPECT_EQ(other.controlCtLine, "");
  EXPECT_EQ(other.connectJson, connect);
}

std::string PadJson(const std::string& code, const std::string& extra = "") {
  return R"({"instanceCode":")" + code + R"(","instanceName":"name-)" + code + "\"" + extra + "}";
}

// A refresh of the phone list rewrites the phone's record in place: lines, creation time and
// connection text that the new element does not give are emptied, never kept from the list before
// (the phone window would connect to an old line instead of the phone's new address).
TEST(DataStore, ARefreshWithoutLinesEmptiesThem) {
  const std::string connect =
      R"({"resultInfo":{"controlInfoList":[{"ctLine":"c1","cuLine":"c2","cmccLine":"c3","controlPort":"9001"}],)"
      R"("screenInfoList":[{"screenIp":"1.1.1.1","screenPort":9002,"ctLine":"s1","cuLine":"s2","cmccLine":"s3"}]}})";
  auto element = [](const std::string& channel, const std::string& connectJson, const char* createAt = nullptr) {
    Json::Value e;
    e["instanceCode"] = "P1";
    e["channelCode"] = channel;
    e["controlIp"] = "10.0.0.2";
    e["controlPort"] = "7000";
    if (!connectJson.empty()) e["connectJson"] = connectJson;
    if (createAt) e["createAt"] = createAt;
    Json::Value list(Json::arrayValue);
    list.append(e);
    return list;
  };
  struct Case {
    const char* what;
    Json::Value second;  // the refreshed list
    bool pullStreamMode;
    int controlPort;
  };
  const Case cases[] = {
      {"no connection text", element("baidu", ""), false, 7000},
      {"a connection text without lists", element("baidu", R"({"resultInfo":{}})"), false, 7000},
      {"moved to another channel", element("huoshan", connect), false, 7000},
      {"pulled streams: the screen lines are not read", element("baidu", R"({"resultInfo":{}})"), true, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataManager store;
    store.readPadList(element("baidu", connect), false, 1);
    std::shared_ptr<PadInfo> pad = store.findPad("P1");
    ASSERT_TRUE(pad);
    ASSERT_EQ(pad->controlCtLine, "c1");
    ASSERT_EQ(pad->screenCmccLine, "s3");
    store.readPadList(c.second, c.pullStreamMode, 2);
    ASSERT_EQ(store.findPad("P1"), pad) << "the same record";
    auto hold = store.lock();
    for (const std::string* line : {&pad->controlCtLine, &pad->controlCuLine, &pad->controlCmccLine,
                                    &pad->screenCtLine, &pad->screenCuLine, &pad->screenCmccLine})
      EXPECT_EQ(*line, "");
    EXPECT_EQ(pad->controlIp, "10.0.0.2");
    EXPECT_EQ(pad->controlPort, c.controlPort);
  }
  // Creation time and connection text belong to types 8 and 16: a phone that changed to another
  // type keeps neither.
  DataManager store;
  store.readPadList(element("huawei", connect, "2026-01-02 03:04:05"), false, 1);
  std::shared_ptr<PadInfo> pad = store.findPad("P1");
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->createAt, "2026-01-02 03:04:05");
  EXPECT_EQ(pad->connectJson, connect);
  store.readPadList(element("baidu", "", "2026-01-02 03:04:05"), false, 2);
  auto hold = store.lock();
  EXPECT_EQ(pad->createAt, "");
  EXPECT_EQ(pad->connectJson, "");
}

TEST(DataStore, PhoneListKeepsOneRecordPerPhone) {
  DataManager store;
  store.readPadList(ParseJson("[" + PadJson("A", R"(,"expireSeconds":400000,"channelCode":"huawei","createAt":"c1")") +
                              "," + PadJson("B") + "]"),
                    false, 1000);
  std::shared_ptr<PadInfo> a = store.findPad("A");
  ASSERT_TRUE(a);
  {
    auto lock = store.lock();
    a->listTicked = true;  // a view flag the next read leaves alone
  }
  store.readPadList(ParseJson("[" + PadJson("C") + "," + PadJson("A", R"(,"channelCode":"huawei","alias":"x")") + "]"),
                    false, 2000);
  EXPECT_EQ(store.findPad("A"), a);
  EXPECT_EQ(store.currentPadCodes(), (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(store.getDeviceListTime(), 2000);
  {
    auto lock = store.lock();
    EXPECT_TRUE(a->listTicked);
    EXPECT_EQ(a->alias, "x");
    EXPECT_EQ(a->expireSeconds, 0);  // a key the new reply lacks resets its field
    EXPECT_EQ(a->createAt, "");      // the huawei element without "createAt" reads it as empty
    EXPECT_EQ(store.padMap(lock).size(), 3u);
    EXPECT_EQ(store.padCodeSet(lock).count("B"), 0u);
  }
  // B left the list but keeps its record and last values.
  PadInfo b;
  ASSERT_TRUE(store.copyPad("B", b));
  EXPECT_EQ(b.instanceName, "name-B");
  EXPECT_FALSE(store.isPadListed("B"));
  EXPECT_FALSE(store.copyPad("Z", b));

  store.readPadList(Json::Value(), false, 3000);  // no "data": an empty current list
  EXPECT_TRUE(store.currentPadCodes().empty());
  EXPECT_EQ(store.findPad("C")->instanceName, "name-C");
}

TEST(DataStore, VipModelsAndMultiControlGroups) {
  auto multi = [](const char* code) {
    Json::Value connect;
    connect["resultInfo"]["multiControlList"][0]["multiControlCode"] = code;
    connect["resultInfo"]["multiControlList"][0]["ip"] = std::string("server-") + code;
    return Json::FastWriter().write(connect);
  };
  Json::Value data(Json::arrayValue);
  auto add = [&](const char* code, const char* vip, const char* model, const char* channel, const char* customize,
                 const char* idc, const std::string& connect) {
    Json::Value e;
    e["instanceCode"] = code;
    e["vipCode"] = vip;
    e["deviceVersionCode"] = model;
    e["channelCode"] = channel;
    e["customize"] = customize;
    e["idcCode"] = idc;
    e["sessionId"] = std::string("s-") + code;
    e["connectJson"] = connect;
    data.append(e);
  };
  add("P1", "V1", "A10", "baidu", "0", "bj", multi("M1"));
  add("P2", "V1", "A10", "baidu", "0", "bj", multi("M1"));   // same model: no second entry
  add("P3", "V1", "A10", "huawei", "0", "bj", multi("M1"));  // another channel; not of type 1
  add("P4", "V1", "A12", "baidu", "2", "sh", multi("M2"));   // customised: no model entry
  add("P5", "", "A12", "baidu", "0", "sh", "");              // no servers: no group
  add("P6", "V2", "A12", "xx", "0", "sh", multi(""));        // a server without a code: no group
  // A channel the service did not name for them: its connection text is neither filed under a
  // multi-control group nor read for lines.
  add("P7", "V2", "A12", "xx", "0", "sh",
      multi("M3").substr(0, multi("M3").rfind('}')) + R"(,"controlInfoList":[{"ctLine":"ct-x"}]})");

  DataManager store;
  store.readPadList(data, false, 1);
  {
    auto lock = store.lock();
    auto& models = store.vipTypeMap(lock);
    ASSERT_EQ(models.size(), 2u);
    ASSERT_EQ(models["V1"].size(), 2u);
    EXPECT_EQ(models["V1"][0].instanceCode, "P1");
    EXPECT_EQ(models["V1"][1].channelCode, "huawei");
    EXPECT_EQ(models["V2"].size(), 1u);
    auto& groups = store.multiControlMap(lock);
    ASSERT_EQ(groups.size(), 2u);
    const MultiControlGroup& m1 = groups["bj"]["M1"];
    EXPECT_EQ(m1.pads, (std::vector<std::pair<std::string, std::string>>{{"P1", "s-P1"}, {"P2", "s-P2"}}));
    EXPECT_EQ(m1.multiControlList[0]["ip"].asString(), "server-M1");
    EXPECT_EQ(groups["sh"].size(), 1u);
    EXPECT_EQ(groups["sh"]["M2"].pads.size(), 1u);
    EXPECT_EQ(store.padMap(lock).at("P7")->controlCtLine, "");
  }
  store.readPadList(data, true, 2);  // pulled streams: no multi-control groups
  auto lock = store.lock();
  EXPECT_TRUE(store.multiControlMap(lock).empty());
  EXPECT_EQ(store.vipTypeMap(lock).size(), 2u);
}

// Forgetting the account empties what belonged to it, records and ticks included: a phone listed
// again (for the next account) gets a fresh record with nothing ticked. The catalogue and the
// clipboard board stay.
TEST(DataStore, ForgettingTheAccountEmptiesItsPart) {
  DataManager store;
  store.readPadList(ParseJson("[" + PadJson("A", R"(,"groupId":5,"vipCode":"V1","deviceVersionCode":"M")") + "," +
                              PadJson("B", R"(,"groupId":5)") + "]"),
                    false, 7);
  store.readGroupList(ParseJson(R"([{"id":5,"groupName":"five"}])"));
  store.readOrderList(ParseJson(R"([{"id":1,"orderNo":"N1"}])"));
  store.readVipPackageList(ParseJson(R"([{"vipCode":"V1","vipName":"tier"}])"));
  store.addClipboardEntry(L"copied");
  std::shared_ptr<PadInfo> a = store.findPad("A");
  ASSERT_TRUE(a);
  {
    auto hold = store.lock();
    a->listTicked = true;
    a->renewTicked = true;
    store.findGroup(5)->allTicked = true;
  }
  store.rebuildCheckedPads();
  store.setSyncMode(true);
  store.setSyncMasterCode("A");
  ASSERT_EQ(store.checkedPads(), std::vector<std::string>{"A"});

  store.forgetAccount();
  EXPECT_TRUE(store.currentPadCodes().empty());
  EXPECT_TRUE(store.checkedPads().empty());
  EXPECT_FALSE(store.findPad("A"));
  EXPECT_FALSE(store.findGroup(5));
  EXPECT_TRUE(store.currentGroupIds().empty());
  EXPECT_TRUE(store.orders().empty());
  EXPECT_FALSE(store.isSyncMode());
  EXPECT_EQ(store.getSyncMasterCode(), "");
  EXPECT_EQ(store.getDeviceListTime(), 0);
  {
    auto hold = store.lock();
    EXPECT_TRUE(store.vipTypeMap(hold).empty());
    EXPECT_TRUE(store.checkedPadMap(hold).empty());
    EXPECT_EQ(store.vipPackageMap(hold).count("V1"), 1u);
  }
  EXPECT_EQ(store.clipboardForBoard().size(), 1u);

  // The next account lists phone A too: its record starts unticked.
  store.readPadList(ParseJson("[" + PadJson("A") + "]"), false, 8);
  std::shared_ptr<PadInfo> again = store.findPad("A");
  ASSERT_TRUE(again);
  store.rebuildCheckedPads();
  auto hold = store.lock();
  EXPECT_FALSE(again->listTicked);
  EXPECT_FALSE(again->renewTicked);
  EXPECT_TRUE(store.checkedPadList(hold).empty());
}

TEST(DataStore, GroupsTicksAndSessions) {
  DataManager store;
  store.readPadList(ParseJson("[" + PadJson("A", R"(,"groupId":5)") + "," + PadJson("B", R"(,"groupId":6)") + "," +
                              PadJson("C", R"(,"groupId":5)") + "]"),
                    false, 1);
  store.readGroupList(ParseJson(R"([{"id":5,"groupName":"five"},{"id":"6","groupName":"six"}])"));
  std::shared_ptr<GroupInfo> five = store.findGroup(5);
  ASSERT_TRUE(five);
  store.readGroupList(ParseJson(R"([{"id":5,"groupName":"FIVE"}])"));
  EXPECT_EQ(store.findGroup(5), five);
  EXPECT_EQ(store.currentGroupIds(), std::vector<int64_t>{5});
  // No longer listed (deleted): its record goes, so its phones count as phones of an unknown group.
  EXPECT_FALSE(store.findGroup(6));
  {
    auto lock = store.lock();
    EXPECT_EQ(five->groupName, "FIVE");
  }
  EXPECT_EQ(GroupInfo().id, -1);

  store.setGroupAllTicked(5, true);
  {
    auto lock = store.lock();
    EXPECT_TRUE(five->allTicked);
    store.findPad("B")->listSelected = true;
  }
  store.rebuildCheckedPads();
  EXPECT_EQ(store.checkedPads(), (std::vector<std::string>{"A", "B", "C"}));
  {
    auto lock = store.lock();
    EXPECT_EQ(store.checkedPadMap(lock).at("C"), 2);
  }
  store.setGroupAllTicked(5, false);
  store.rebuildCheckedPads();
  EXPECT_EQ(store.checkedPads(), std::vector<std::string>{"B"});

  std::weak_ptr<PadControl> watch;
  {
    auto session = std::make_shared<PadControl>(1);
    watch = session;
    store.setSession("A", session);
  }
  EXPECT_EQ(store.findSession("A")->n, 1);
  store.setSession("A", std::make_shared<PadControl>(2));
  EXPECT_TRUE(watch.expired());
  store.eraseSession("A");
  EXPECT_FALSE(store.findSession("A"));
  store.eraseSession("A");

  store.setSyncMasterCode("A");
  store.setSyncMasterCode(store.getSyncMasterCode());
  EXPECT_EQ(store.getSyncMasterCode(), "A");
}

// The walk over the listed phones: list order (not the map's), records that went away passed over,
// the lock held from the first phone to the last, and the records writable in place.
TEST(DataStore, WalkOverListedPhonesInListOrderUnderTheLock) {
  DataManager store;
  store.readPadList(ParseJson("[" + PadJson("A") + "," + PadJson("B") + "," + PadJson("C") + "," + PadJson("D") + "]"),
                    false, 1);
  {
    auto lock = store.lock();
    auto& codes = store.padCodeList(lock);
    codes = {"D", "B", "C", "A", "E"};  // E: listed, never recorded
    store.padMap(lock).erase("B");     // B: removed from the records meanwhile
    store.padMap(lock)["C"] = nullptr;
  }
  std::atomic<bool> walking{false}, otherHasLock{false};
  std::thread other([&] {
    while (!walking) std::this_thread::yield();
    auto lock = store.lock();
    otherHasLock = true;
  });
  std::vector<std::string> seen;
  bool heldThroughout = true;
  store.forEachListedPad([&](const std::shared_ptr<PadInfo>& pad) {
    seen.push_back(pad->instanceCode);
    pad->listTicked = true;
    auto again = store.lock();  // the caller's own lock may be taken again
    EXPECT_EQ(store.padCodeList(again).size(), 5u);
    walking = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (otherHasLock) heldThroughout = false;
  });
  other.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"D", "A"}));
  EXPECT_TRUE(heldThroughout);
  EXPECT_TRUE(otherHasLock);
  store.rebuildCheckedPads();
  EXPECT_EQ(store.checkedPads(), (std::vector<std::string>{"D", "A"}));

  // An empty list: nothing is called.
  DataManager empty;
  int calls = 0;
  empty.forEachListedPad([&](const std::shared_ptr<PadInfo>&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(DataStore, ClipboardHistoryDropsOldestUnpinned) {
  DataManager store;
  for (int i = 0; i < 200; ++i) store.addClipboardEntry(L"t" + std::to_wstring(i));
  {
    auto lock = store.lock();
    auto& history = store.clipboardHistory(lock);
    history[0].pinned = 1;  // t0 pinned: t1 is the oldest unpinned
    EXPECT_LT(history[0].id, history[1].id);
  }
  store.addClipboardEntry(L"t200");
  {
    auto lock = store.lock();
    auto& history = store.clipboardHistory(lock);
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(history[0].text, L"t0");
    EXPECT_EQ(history[1].text, L"t2");
    EXPECT_EQ(history.back().text, L"t200");
  }
  auto board = store.clipboardForBoard();
  EXPECT_EQ(board.front().text, L"t2");  // unpinned first, by id
  EXPECT_EQ(board.back().text, L"t0");

  DataManager pinned;
  for (int i = 0; i < 200; ++i) pinned.addClipboardEntry(L"p");
  {
    auto lock = pinned.lock();
    for (auto& e : pinned.clipboardHistory(lock)) e.pinned = 1;
  }
  pinned.addClipboardEntry(L"new");
  auto lock = pinned.lock();
  EXPECT_EQ(pinned.clipboardHistory(lock).size(), 201u);
}

const char kCatalogue[] = R"([
  {"vipCode":"U","vipName":"未知型","productVersionVos":[]},
  {"vipCode":"S","vipName":"至尊型","productVersionVos":[]},
  {"vipCode":"B","vipName":"标准型","vipDescription":"basic","productVersionVos":[
    {"supplier":"tengxun","alias":"t","systemVersion":[
      {"deviceVersionCode":"A10","saleStatus":"0","packageList":[{"id":9,"packageType":3,"salePrice":1}]}]},
    {"supplier":"baidu","alias":"b","systemVersion":[
      {"deviceVersionCode":"A10","deviceVersionName":"Android 10","saleStatus":"0","packageList":[
        {"id":1,"packageType":1,"packageName":"buy","salePrice":"9.5","batchPackageList":[{"id":11,"maxCount":5,"salePrice":9}]},
        {"id":2,"packageType":2,"packageName":"renew","salePrice":1},
        {"id":3,"packageType":0,"packageName":"both","salePrice":0}]},
      {"deviceVersionCode":"A10","saleStatus":"1","packageList":[{"id":4,"packageType":2,"salePrice":1},
                                                                   {"id":5,"packageType":1,"salePrice":1}]},
      {"deviceVersionCode":"A10","saleStatus":"2","packageList":[{"id":6,"packageType":0,"salePrice":1}]},
      {"deviceVersionCode":"A12","saleStatus":"0","packageList":[{"id":7,"packageType":1,"salePrice":1}]}]},
    {"supplier":"huoshan","systemVersion":[
      {"deviceVersionCode":"A12","saleStatus":"1","packageList":[{"id":8,"packageType":1,"salePrice":1}]}]}]},
  {"vipCode":"G","vipName":"高级型","productVersionVos":[]}
])";

std::vector<int64_t> Ids(const std::vector<PayInfo>& packages) {
  std::vector<int64_t> ids;
  for (const auto& p : packages) ids.push_back(p.id);
  return ids;
}

TEST(DataStore, PackageCatalogueAndFilters) {
  DataManager store;
  store.readVipPackageList(ParseJson(kCatalogue));
  auto tiers = store.vipTiers();
  ASSERT_EQ(tiers.size(), 4u);
  EXPECT_EQ(tiers[0].first, "B");
  EXPECT_EQ(tiers[1].first, "G");
  EXPECT_EQ(tiers[2].first, "S");
  EXPECT_EQ(tiers[3].first, "U");  // not a known tier: last
  EXPECT_EQ(tiers[0].second, L"标准型");

  std::vector<PayInfo> out;
  EXPECT_TRUE(store.collectVipPackages(out, true, "baidu", "B", "A10"));
  EXPECT_EQ(Ids(out), (std::vector<int64_t>{1, 3}));  // withdrawn versions are not sold
  EXPECT_EQ(out[0].salePrice, 9.5);
  EXPECT_EQ(out[0].deviceVersionName, "Android 10");
  ASSERT_EQ(out[0].batchPackageList.size(), 1u);
  EXPECT_EQ(out[0].batchPackageList[0].maxCount, 5);
  EXPECT_TRUE(store.collectVipPackages(out, false, "baidu", "B", "A10"));
  EXPECT_EQ(Ids(out), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_FALSE(store.collectVipPackages(out, false, "baidu", "B", "A12"));
  EXPECT_TRUE(out.empty());
  out.resize(3);
  EXPECT_FALSE(store.collectVipPackages(out, true, "baidu", "nope", "A10"));
  EXPECT_TRUE(out.empty());  // cleared even for an unknown tier

  VIPInfo vendor;
  EXPECT_TRUE(store.getVipVendorInfo(vendor, "B", true));
  EXPECT_EQ(vendor.vipDescription, "basic");
  ASSERT_EQ(vendor.productVersions.size(), 2u);  // ascending by supplier type; huoshan has nothing to buy
  EXPECT_EQ(vendor.productVersions[0].supplier, "baidu");
  EXPECT_EQ(vendor.productVersions[1].supplierType, 32768);
  ASSERT_EQ(vendor.productVersions[0].systemVersions.size(), 2u);
  EXPECT_EQ(Ids(vendor.productVersions[0].systemVersions[0].packages), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(Ids(vendor.productVersions[0].systemVersions[1].packages), std::vector<int64_t>{7});

  EXPECT_TRUE(store.getVipVendorInfo(vendor, "B", false));
  ASSERT_EQ(vendor.productVersions.size(), 2u);
  EXPECT_EQ(vendor.productVersions[0].systemVersions.size(), 2u);  // saleStatus 0 and 1
  EXPECT_EQ(Ids(vendor.productVersions[0].systemVersions[1].packages), std::vector<int64_t>{4});

  vendor.vipCode = "kept";
  EXPECT_FALSE(store.getVipVendorInfo(vendor, "nope", true));
  EXPECT_EQ(vendor.vipCode, "kept");
  EXPECT_FALSE(store.getVipVendorInfo(vendor, "S", true));  // known, but nothing on offer
}

TEST(DataStore, OrdersOfOnePage) {
  DataManager store;
  store.readOrderList(ParseJson(R"([{"id":3,"orderNo":"N1","vipName":"v","packageId":4,"packageName":"p",
      "orderStatus":"paid","orderDesc":"d","orderTypeDesc":"t","orderSource":"12","orderType":2,"buyCount":5,
      "salePrice":1.5,"totalAmount":"7.5","createTime":"2026-01-01 00:00:00"},{}])"));
  auto orders = store.orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].orderNo, "N1");
  EXPECT_EQ(orders[0].orderSource, 12);
  EXPECT_EQ(orders[0].buyCount, 5);
  EXPECT_EQ(orders[0].totalAmount, 7.5);
  EXPECT_EQ(orders[1].id, 0);
  store.readOrderList(ParseJson("[]"));
  EXPECT_TRUE(store.orders().empty());
}

TEST(DataStore, TierOrderTable) {
  auto order = vipTierOrder();
  ASSERT_EQ(order.size(), 4u);
  std::vector<int> ranks;
  for (const auto& [name, rank] : order) ranks.push_back(vip_tier_rank(name));
  std::sort(ranks.begin(), ranks.end());
  EXPECT_EQ(ranks, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(vip_tier_rank(L"标准型"), 1);
  EXPECT_EQ(vip_tier_rank(L"至尊型"), 4);
  EXPECT_EQ(vip_tier_rank(L""), 999);
  EXPECT_EQ(vip_tier_rank(L"STANDARD"), 999);
  EXPECT_EQ(premium_tier_names().size(), 6u);
}

// Device-tier codes come from the configuration; only exact four-byte matches count.
TEST(DataStore, DeviceTierCodes) {
  set_device_tier_codes({"T1AB", "T2CD", "T3EF", "T4GH", "TOOLONG", ""});
  EXPECT_EQ(device_tier_codes(), (std::vector<std::string>{"T1AB", "T2CD", "T3EF", "T4GH"}));
  const std::pair<const char*, bool> cases[] = {
      {"T1AB", true}, {"T2CD", true}, {"T3EF", true}, {"T4GH", true}, {"", false},     {"t1ab", false},
      {"T1A", false}, {"T1ABX", false}, {"T1AB ", false}, {"XXXX", false}, {"TOOLONG", false},
  };
  for (const auto& [code, want] : cases) {
    PayInfo p;
    p.vipCode = code;
    EXPECT_EQ(p.isDeviceTierCode(), want) << code;
  }
  set_device_tier_codes({});
  PayInfo p;
  p.vipCode = "T1AB";
  EXPECT_FALSE(p.isDeviceTierCode());
}

TEST(DataStoreDeathTest, ContainersNeedTheStoresOwnLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto otherStore = [] {
    DataManager a, b;
    auto lock = a.lock();
    b.padMap(lock);
  };
  EXPECT_DEATH(otherStore(), "without holding the store's lock");
  auto otherThread = [] {
    DataManager a;
    auto lock = a.lock();
    std::thread([&] { a.padCodeList(lock); }).join();
  };
  EXPECT_DEATH(otherThread(), "without holding the store's lock");
}

// The network thread rewrites the phone and group lists over and over while two UI-thread
// stand-ins read, tick and copy; every read under the lock sees one whole list.
TEST(DataStoreThreads, ReadersSeeWholeListsWhileTheNetworkThreadWrites) {
  DataManager store;
  auto list = [](int first, int count, int generation) {
    Json::Value data(Json::arrayValue);
    for (int i = first; i < first + count; ++i) {
      Json::Value e;
      std::string code = "P" + std::to_string(i);
      e["instanceCode"] = code;
      e["instanceName"] = code + "/" + std::to_string(generation);
      e["groupId"] = i % 3;
      e["vipCode"] = "V" + std::to_string(i % 4);
      e["deviceVersionCode"] = "A" + std::to_string(i % 5);
      e["expireSeconds"] = 300000 + generation;
      data.append(e);
    }
    return data;
  };
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  std::thread net([&] {
    for (int g = 0; g < kRounds; ++g) {
      store.readPadList(list(g % 2 ? 0 : 20, 40, g), false, g);
      Json::Value groups(Json::arrayValue);
      for (int k = 0; k < 3 + g % 2; ++k) {
        groups[k]["id"] = k;
        groups[k]["groupName"] = "g" + std::to_string(g);
      }
      store.readGroupList(groups);
      store.addClipboardEntry(L"clip");
    }
    done = true;
  });
  std::atomic<int> checks{0};
  std::map<std::string, int64_t> lastWrite;  // the first reader's alone
  int64_t windowWrites = 0;
  auto ui = [&](int which) {
    while (!done) {
      {
        auto lock = store.lock();
        auto& codes = store.padCodeList(lock);
        auto& set = store.padCodeSet(lock);
        auto& pads = store.padMap(lock);
        EXPECT_EQ(codes.size(), set.size());
        if (!codes.empty()) {
          EXPECT_EQ(codes.size(), 40u);
          // One whole generation: every listed phone carries the same one.
          std::string generation = pads.at(codes.front())->instanceName;
          generation = generation.substr(generation.find('/'));
          for (const auto& code : codes) {
            EXPECT_EQ(set.count(code), 1u);
            const auto& pad = pads.at(code);
            EXPECT_EQ(pad->instanceName, code + generation);
            pad->listTicked = (which == 0);
            if (which == 0) {
              // What a window writes while a reply is being read stays.
              pad->peerPort = ++windowWrites;
              lastWrite[code] = windowWrites;
            }
          }
        }
        for (int64_t id : store.groupList(lock)) EXPECT_TRUE(store.groupMap(lock).at(id));
      }
      store.rebuildCheckedPads();
      for (const auto& code : store.checkedPads()) EXPECT_TRUE(store.findPad(code));
      for (const auto& code : store.currentPadCodes()) {
        PadInfo copy;
        EXPECT_TRUE(store.copyPad(code, copy));
      }
      store.setGroupAllTicked(1, which == 1);
      EXPECT_LE(store.clipboardForBoard().size(), DataManager::kClipboardLimit);
      ++checks;
    }
  };
  std::thread ui0(ui, 0), ui1(ui, 1);
  net.join();
  ui0.join();
  ui1.join();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(store.getDeviceListTime(), kRounds - 1);
  auto lock = store.lock();
  EXPECT_EQ(store.padMap(lock).size(), 60u);
  EXPECT_FALSE(lastWrite.empty());
  for (const auto& [code, value] : lastWrite) EXPECT_EQ(store.padMap(lock).at(code)->peerPort, value) << code;
}

// A status text written over a tile (a reboot's, and the clearing one after it) while a long phone
// list is being read is what the tile shows afterwards. The UI side writes its texts over and over
// until the reply's values are in (the names the reply carries show it), so writes land after the
// reply took its copies of the records, wherever the reading thread happens to be.
TEST(DataStoreThreads, AStatusTextWrittenDuringAListReplyStays) {
  DataManager store;
  constexpr int kPhones = 1000, kRounds = 20;
  auto reply = [](int round) {
    Json::Value data(Json::arrayValue);
    for (int i = 0; i < kPhones; ++i) {
      Json::Value e;
      e["instanceCode"] = "S" + std::to_string(i);
      e["instanceName"] = "phone " + std::to_string(i) + " of reply " + std::to_string(round);
      e["connectJson"] = R"({"resultInfo":{"multiControlList":[]}})";
      data.append(e);
    }
    return data;
  };
  store.readPadList(reply(-1), false, 1);
  const std::string codes[] = {"S0", "S500", "S999"};
  std::vector<Json::Value> replies;
  for (int round = 0; round < kRounds; ++round) replies.push_back(reply(round));
  int lost = 0, writesInAll = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string replyName = "phone 0 of reply " + std::to_string(round);
    std::thread net([&] { store.readPadList(replies[round], false, 2 + round); });
    std::wstring last;
    for (int n = 0;; ++n) {
      std::shared_ptr<PadInfo> pads[3];
      for (int i = 0; i < 3; ++i) pads[i] = store.findPad(codes[i]);
      auto lock = store.lock();
      if (pads[0]->instanceName == replyName) break;  // the reply's values are in
      // The reboot's text and the clearing one, in turn.
      last = n % 2 ? L"" : L"云手机重启中... " + std::to_wstring(n);
      for (auto& pad : pads) pad->statusText = last;
      ++writesInAll;
    }
    net.join();
    auto lock = store.lock();
    for (const auto& code : codes)
      if (store.padMap(lock).at(code)->statusText != last) ++lost;
  }
  EXPECT_GT(writesInAll, kRounds) << "no text was written while a reply was read";
  EXPECT_EQ(lost, 0) << "status texts undone by the reply";
}

}  // namespace
