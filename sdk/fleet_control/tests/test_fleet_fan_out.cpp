// Fan-out to every IDC, calls routed by phone, and the queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_bridge.h"

using namespace fleet_test;

namespace {

// Two IDCs with phones ("a": A1, A2; "b": B1) and one IDC without phones (id 5).
struct TwoIdcs {
  // Must stay above fc: members are initialised in declaration order, and the factory handed to fc
  // copies this pointer.
  std::shared_ptr<BridgeLog> log = std::make_shared<BridgeLog>();
  FleetControl fc{fakeFactory(log)};
  int a = 0;
  int b = 0;

  TwoIdcs() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(fc.syncState({idc("a", "x", {phone("A1"), phone("A2")}), idc("b", "y", {phone("B1")})}, nullptr), 0);
    EXPECT_EQ(fc.addIdc(5), 0);
    // syncState was given names, not ids, so the ids are looked up through a phone of each IDC.
    a = idOf("A1");
    b = idOf("B1");
    // Drops the calls made during setup, so tests can count from zero or expect an empty log.
    log->clear();
  }
  int idOf(const std::string& key) {
    for (int id : fc.idcIds()) {
      for (auto& d : fc.getDevices(id)) {
        if (d.padCode == key) return id;
      }
    }
    return -1;
  }
  // IDC id -> keys of every call of op.
  std::map<int, std::vector<std::string>> keysByIdc(const std::string& op) {
    std::map<int, std::vector<std::string>> out;
    for (auto& c : log->ops(op)) {
      // operator[] makes an entry even for a call without keys, so the size of the map is the
      // number of IDCs called.
      auto& v = out[c.idcId];
      std::vector<std::string> keys = c.keys;
      // Sorts within one call only; the keys of several calls follow each other in log order.
      std::sort(keys.begin(), keys.end());
      v.insert(v.end(), keys.begin(), keys.end());
    }
    return out;
  }
};

}  // namespace

// Each case pairs a call with the summary the fake bridge should log for it. Void setDelayControl
// is wrapped to return 0 so that it fits the same table.
TEST(FleetFanOut, EveryIdcIsCalledAlsoOneWithoutPhones) {
  TwoIdcs t;
  const char data[3] = {1, 2, 3};
  struct Case {
    std::string op;
    std::function<int()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"sendTouchEvent", [&] { return t.fc.sendTouchEvent(TouchAction::Move, {{1, 2, 1.0f}, {3, 4, 1.0f}}, 720, 1280, 1); },
       "2|2|720x1280|1"},
      {"sendKeyEvent", [&] { return t.fc.sendKeyEvent(3, 4); }, "3,4"},
      {"sendInputString", [&] { return t.fc.sendInputString("hello"); }, "hello"},
      {"sendClipperEvent", [&] { return t.fc.sendClipperEvent("clip", true); }, "clip|1"},
      {"sendInputLocation", [&] { return t.fc.sendInputLocation(1, 2, 3, 4, 5, 6, 7, 8, "gps"); }, "gps"},
      {"sendAccelerometer", [&] { return t.fc.sendAccelerometer(1, 2, 3); }, ""},
      {"sendPicture", [&] { return t.fc.sendPicture(data, 3); }, "3"},
      {"sendVideo", [&] { return t.fc.sendVideo(3, data, 2); }, "3,2"},
      {"queryDevices", [&] { return t.fc.queryDevices(); }, ""},
      {"setDelayControl", [&] { t.fc.setDelayControl(40); return 0; }, "40"},
  };
  for (const auto& c : cases) {
    t.log->clear();
    EXPECT_EQ(c.call(), 0) << c.op;
    auto calls = t.log->ops(c.op);
    std::set<int> ids;
    for (auto& call : calls) {
      ids.insert(call.idcId);
      EXPECT_EQ(call.text, c.text) << c.op;
    }
    // Compares the ids reached, not their order, so the test does not fix the sequence in which
    // IDCs are called.
    EXPECT_EQ(ids, (std::set<int>{t.a, t.b, 5})) << c.op;
  }
}

// Each call has one thing wrong, such as a null pointer with a good length or a good pointer with
// length 0. The fake would answer 0, so -1 together with an empty log shows the refusal came
// before any bridge.
TEST(FleetFanOut, RefusedArgumentsReachNoBridge) {
  TwoIdcs t;
  const char byte = 0;
  EXPECT_EQ(t.fc.sendTouchEvent(TouchAction::Down, {}, 720, 1280, 0), -1);
  EXPECT_EQ(t.fc.sendPicture(nullptr, 4), -1);
  EXPECT_EQ(t.fc.sendPicture(&byte, 0), -1);
  EXPECT_EQ(t.fc.sendVideo(-1, &byte, 1), -1);
  EXPECT_EQ(t.fc.sendVideo(0, nullptr, 1), -1);
  EXPECT_EQ(t.fc.sendVideo(0, &byte, -3), -1);
  EXPECT_EQ(t.fc.sendClipperSequence({"A1", "B1"}, {"one"}), -1);
  EXPECT_EQ(t.fc.sendClipperSequence({}, {}), -1);
  EXPECT_TRUE(t.log->ops("").empty());
}

TEST(FleetFanOut, FirstFailureIsReturnedAndEverySessionStillCalled) {
  TwoIdcs t;
  // The result applies to all three bridges, so a count of 3 shows that the loop goes on after the
  // first 7.
  t.log->results["sendKeyEvent"] = 7;
  EXPECT_EQ(t.fc.sendKeyEvent(1, 2), 7);
  EXPECT_EQ(t.log->count("sendKeyEvent"), 3u);
}

TEST(FleetFanOut, RoutedCallsGoToTheIdcsThatHoldThePhones) {
  TwoIdcs t;
  // Named phones, unknown ones dropped, duplicates kept.
  EXPECT_EQ(t.fc.controlPlay({"A1", "zz", "B1", "A1"}, PlayType::Play), 0);
  auto byIdc = t.keysByIdc("controlPlay");
  EXPECT_EQ(byIdc.size(), 2u);
  // A1 was named twice and is passed on twice; zz, held by no IDC, is dropped without turning the
  // result into a failure.
  EXPECT_EQ(byIdc[t.a], (std::vector<std::string>{"A1", "A1"}));
  EXPECT_EQ(byIdc[t.b], (std::vector<std::string>{"B1"}));
  // "1" is the numeric value of PlayType::Play as the fake writes it.
  EXPECT_EQ(t.log->ops("controlPlay")[0].text, "1");

  // No key: every IDC holding phones, with all of its keys (the empty IDC 5 is not called).
  t.log->clear();
  EXPECT_EQ(t.fc.setDevicesVideoLevel({}, 4), 0);
  byIdc = t.keysByIdc("setDevicesVideoLevel");
  EXPECT_EQ(byIdc.size(), 2u);
  EXPECT_EQ(byIdc[t.a], (std::vector<std::string>{"A1", "A2"}));

  // None managed: -1 without a call.
  t.log->clear();
  EXPECT_EQ(t.fc.controlPlay({"nope"}, PlayType::Stop), -1);
  EXPECT_TRUE(t.log->ops("").empty());

  // A failing IDC gives its result.
  t.log->results["setDevicesVideoLevel"] = 3;
  EXPECT_EQ(t.fc.setDevicesVideoLevel({"B1"}, 2), 3);
}

// An empty key list means every IDC that holds phones. Here the only IDC has none, so nothing is
// left to call.
TEST(FleetFanOut, ControlPlayWithoutAnyPhoneIsMinusOne) {
  auto log = std::make_shared<BridgeLog>();
  FleetControl fc(fakeFactory(log));
  ASSERT_EQ(fc.addIdc(1), 0);
  EXPECT_EQ(fc.controlPlay({}, PlayType::Play), -1);
  EXPECT_EQ(log->count("controlPlay"), 0u);
}

// Keys and texts are paired by position, so dropping zz must drop tz too. IDC a gets A2 with t2,
// then A1 with t1, in the caller's order. The raw calls are checked because keysByIdc would sort
// the keys and hide that order.
TEST(FleetFanOut, ClipboardSequenceIsGroupedPerIdcInOrder) {
  TwoIdcs t;
  EXPECT_EQ(t.fc.sendClipperSequence({"A2", "B1", "zz", "A1"}, {"t2", "tb", "tz", "t1"}), 0);
  auto calls = t.log->ops("sendClipperSequence");
  ASSERT_EQ(calls.size(), 2u);
  // Either IDC may come first; only the order inside each call is fixed.
  for (auto& c : calls) {
    if (c.idcId == t.a) {
      EXPECT_EQ(c.keys, (std::vector<std::string>{"A2", "A1"}));
      EXPECT_EQ(c.text, "t2;t1;");
    } else {
      EXPECT_EQ(c.idcId, t.b);
      EXPECT_EQ(c.keys, (std::vector<std::string>{"B1"}));
      EXPECT_EQ(c.text, "tb;");
    }
  }
  EXPECT_EQ(t.fc.sendClipperSequence({"zz"}, {"t"}), -1);
}

TEST(FleetFanOut, ConfigureKeyboardPerIdcOrAll) {
  TwoIdcs t;
  EXPECT_EQ(t.fc.configureKeyboard(t.b, 4, 0), 0);
  auto calls = t.log->ops("configureKeyboard");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].keys, std::vector<std::string>{"B1"});
  EXPECT_EQ(calls[0].text, "4,0");
  t.log->clear();
  t.log->results["configureKeyboard"] = -1;
  // The first argument -1 selects all IDCs, while the expected -1 is the result set for the fake.
  // Both IDCs with phones are still called after the first failure.
  EXPECT_EQ(t.fc.configureKeyboard(-1, 4, 1), -1);
  EXPECT_EQ(t.log->count("configureKeyboard"), 2u);  // not the IDC without phones
}

TEST(FleetFanOut, SessionDroppedDuringAFanOutIsStillCalledAndGoesAfterIt) {
  TwoIdcs t;
  bool dropped = false;
  // Runs inside the fan-out, on the first bridge reached. The flag limits the removal to once, and
  // the op check lets through the calls that the removal itself records.
  t.log->hook = [&](const Call& c) {
    if (c.op == "sendInputString" && !dropped) {
      dropped = true;
      // Picks an IDC other than the one being called: if the first call is on IDC 5, that is a.
      const int other = c.idcId == t.a ? t.b : t.a;
      EXPECT_EQ(t.fc.removeIdc(other), 0);
      EXPECT_EQ(t.log->destroyed, 0);  // the loan still holds it
    }
  };
  EXPECT_EQ(t.fc.sendInputString("x"), 0);
  // t is destroyed after the local flag and its teardown records more calls, so the hook that
  // refers to the flag is taken out first.
  t.log->hook = nullptr;
  EXPECT_EQ(t.log->count("sendInputString"), 3u);
  // The removed session goes once the fan-out has let go of it, leaving two of the three IDCs.
  EXPECT_EQ(t.log->destroyed, 1);
  EXPECT_EQ(t.fc.idcIds().size(), 2u);
}

TEST(FleetFanOut, QueriesSeeWhatIsManaged) {
  TwoIdcs t;
  EXPECT_EQ(t.fc.getDevices().size(), 3u);
  EXPECT_EQ(t.fc.getDevices(t.a).size(), 2u);
  EXPECT_TRUE(t.fc.getDevices(5).empty());
  EXPECT_EQ(t.fc.getDevice("B1")->sessionId, "s-B1");

  std::vector<std::string> seen;
  t.fc.forEachDevice(t.a, [&](std::string_view k) { seen.emplace_back(k); });
  // Sorted before comparing, so the test does not depend on the order in which phones are visited.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"A1", "A2"}));
  seen.clear();
  t.fc.forEachDevice(-1, [&](std::string_view k) { seen.emplace_back(k); });
  EXPECT_EQ(seen.size(), 3u);
  // An empty callback must be tolerated; calling an empty std::function would throw.
  t.fc.forEachDevice(-1, nullptr);

  std::set<int> ids;
  t.fc.forEachIdc([&](int id) { ids.insert(id); });
  EXPECT_EQ(ids, (std::set<int>{t.a, t.b, 5}));

  // The bridge pointer keeps the session alive after the IDC is dropped.
  auto bridge = t.fc.sdkBridge(t.b);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(t.fc.removeIdc(t.b), 0);
  // The IDC is gone from FleetControl, but the pointer held here still owns the bridge, so the
  // next call works.
  EXPECT_EQ(t.log->destroyed, 0);
  EXPECT_EQ(bridge->sendKeyEvent(1, 1), 0);
  // Releases the last owner, which runs the destructor at once and raises destroyed to 1.
  bridge.reset();
  EXPECT_EQ(t.log->destroyed, 1);
}
