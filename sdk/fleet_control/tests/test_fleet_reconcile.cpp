// Desired-state reconciliation and device bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_bridge.h"

using namespace fleet_test;

namespace {

// Member order matters: fc's initializer hands log to fakeFactory, and members are built in
// declaration order, so log has to come first. Each test makes its own Fleet, so recorded calls
// and scripted results don't leak from one test to the next.
struct Fleet {
  std::shared_ptr<BridgeLog> log = std::make_shared<BridgeLog>();
  FleetControl fc{fakeFactory(log)};

  // Scans the live bridges under the log's mutex and returns null if none carries the id. The lock
  // ends with the call and the pointer owns nothing, so it must not be used once that IDC has been
  // removed.
  FakeBridge* bridgeOf(int idcId) {
    std::lock_guard<std::mutex> lock(log->mutex);
    for (auto& [serial, b] : log->live) {
      if (b->idcId() == idcId) return b;
    }
    return nullptr;
  }
  // getDevice answers from the key index but doesn't tell which IDC holds the phone, so the id is
  // found by searching each IDC's own list. Gives -1 for an unknown key; if two IDCs hold the key,
  // the first one in idcIds() order is returned.
  int idOf(const std::string& key) {
    auto d = fc.getDevice(key);
    if (!d) return -1;
    for (int id : fc.idcIds()) {
      for (auto& x : fc.getDevices(id)) {
        if (x.padCode == key) return id;
      }
    }
    return -1;
  }
};

// Takes a copy, so the caller's list keeps its order. Used where a batch of keys may arrive in any
// order and the order is not part of what is checked.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(FleetReconcile, BringsIdcsAndPhonesInLine) {
  Fleet f;
  // A null second argument means no filter: every phone in the list is wanted. An empty set means
  // the opposite, see the allowed-set test below.
  ASSERT_EQ(f.fc.syncState({idc("a", "addr-a", {phone("A1"), phone("A2")}), idc("b", "addr-b", {phone("B1")})},
                           nullptr),
            0);
  EXPECT_EQ(f.fc.idcIds().size(), 2u);
  EXPECT_EQ(f.log->count("setMultiServerAddr"), 2u);
  auto adds = f.log->ops("addDevices");
  // Phones are added in one batch per IDC: three phones in two IDCs make two calls, not three.
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_TRUE(f.fc.isServerAddrSet(f.idOf("A1")));

  // A2 leaves, A3 comes, B's address changes; A1 and B1 cause no call.
  f.log->clear();
  ASSERT_EQ(f.fc.syncState({idc("a", "addr-a", {phone("A1"), phone("A3")}), idc("b", "addr-b2", {phone("B1")})},
                           nullptr),
            0);
  auto calls = f.log->ops("");
  std::vector<std::string> ops;
  for (auto& c : calls) ops.push_back(c.op + ":" + c.text);
  ASSERT_EQ(f.log->count("removeDevices"), 1u);
  EXPECT_EQ(f.log->ops("removeDevices")[0].keys, std::vector<std::string>{"A2"});
  // The text of a removeDevices call is the numeric ConnCtrlType. Reconciliation removes with 0,
  // the type that also deletes the record, which is why A2 can't be found at the end.
  EXPECT_EQ(f.log->ops("removeDevices")[0].text, "0");
  ASSERT_EQ(f.log->count("addDevices"), 1u);
  EXPECT_EQ(f.log->ops("addDevices")[0].keys, std::vector<std::string>{"A3"});
  ASSERT_EQ(f.log->count("setMultiServerAddr"), 1u);
  EXPECT_EQ(f.log->ops("setMultiServerAddr")[0].text, "addr-b2");
  EXPECT_FALSE(f.fc.getDevice("A2").has_value());
}

TEST(FleetReconcile, EmptyDesiredListDropsKeyedIdcsOnly) {
  Fleet f;
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1")})}, nullptr), 0);
  ASSERT_EQ(f.fc.addIdc(1), 0);  // made directly: no key, never dropped by syncState
  // An empty list is a valid wish for no IDCs at all, not a request to leave things as they are.
  EXPECT_EQ(f.fc.syncState({}, nullptr), 0);
  EXPECT_EQ(f.fc.idcIds(), std::vector<int>{1});
  EXPECT_FALSE(f.fc.getDevice("A1").has_value());
  // Two bridges were made, one for key "a" and one for id 1; the single destruction is that of
  // "a".
  EXPECT_EQ(f.log->destroyed, 1);
}

TEST(FleetReconcile, EmptyAllowedSetRemovesEveryPhoneButKeepsIdcs) {
  Fleet f;
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1"), phone("A2")})}, nullptr), 0);
  f.log->clear();
  // Empty but not null: the set allows nobody, so it overrides the phones listed under the IDC.
  const std::unordered_set<std::string> none;
  EXPECT_EQ(f.fc.syncState({idc("a", "x", {phone("A1"), phone("A2"), phone("A3")})}, &none), 0);
  EXPECT_EQ(f.fc.idcIds().size(), 1u);
  ASSERT_EQ(f.log->count("removeDevices"), 1u);
  // A3 was never held, so it appears neither in the removal nor in an add; A1 and A2 leave
  // together in one call.
  EXPECT_EQ(sorted(f.log->ops("removeDevices")[0].keys), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(f.log->count("addDevices"), 0u);
  EXPECT_TRUE(f.fc.getDevices().empty());

  // A partial set keeps and adds only the allowed phones.
  f.log->clear();
  const std::unordered_set<std::string> some = {"A2"};
  EXPECT_EQ(f.fc.syncState({idc("a", "x", {phone("A1"), phone("A2")})}, &some), 0);
  // The step before left the IDC without phones, so A2 is a new add here. A1 is listed too but
  // stays out because the set lacks it.
  ASSERT_EQ(f.log->count("addDevices"), 1u);
  EXPECT_EQ(f.log->ops("addDevices")[0].keys, std::vector<std::string>{"A2"});
}

TEST(FleetReconcile, EmptyAddressIsNotSentAndAddingFails) {
  Fleet f;
  // The -1 comes from trying to add A1 while no address is set. The refusal happens before the
  // bridge is asked, so the log shows no addDevices call and no record is made.
  EXPECT_EQ(f.fc.syncState({idc("a", "", {phone("A1")})}, nullptr), -1);
  EXPECT_EQ(f.log->count("setMultiServerAddr"), 0u);
  EXPECT_EQ(f.log->count("addDevices"), 0u);
  EXPECT_TRUE(f.fc.getDevices().empty());

  Fleet g;
  // With no phones there is nothing to add, so the same empty address gives 0 and the session
  // still exists.
  EXPECT_EQ(g.fc.syncState({idc("a", "", {})}, nullptr), 0);
  EXPECT_EQ(g.fc.idcIds().size(), 1u);
}

TEST(FleetReconcile, FirstOfDuplicateIdcsAndDuplicatePhonesWins) {
  Fleet f;
  // Three entries give one IDC. The second "a" is skipped as a whole, so neither its address nor
  // A9 is used, and the entry with an empty key creates nothing.
  ASSERT_EQ(f.fc.syncState({idc("a", "first", {phone("A1", 100, 200), phone("A1", 300, 400)}),
                            idc("a", "second", {phone("A9")}), idc("", "ignored", {phone("Z")})},
                           nullptr),
            0);
  EXPECT_EQ(f.fc.idcIds().size(), 1u);
  ASSERT_EQ(f.log->count("setMultiServerAddr"), 1u);
  EXPECT_EQ(f.log->ops("setMultiServerAddr")[0].text, "first");
  ASSERT_EQ(f.log->count("addDevices"), 1u);
  // The logged text is key:width x height for each phone, so this shows 100x200 being sent and the
  // repeated A1 with 300x400 being left out.
  EXPECT_EQ(f.log->ops("addDevices")[0].text, "A1:100x200;");
  EXPECT_FALSE(f.fc.getDevice("A9").has_value());
  EXPECT_EQ(f.fc.getDevice("A1")->masterWidth, 100);
}

TEST(FleetReconcile, PresentWantedPhoneCausesNoCallEvenWithNewParameters) {
  Fleet f;
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1")})}, nullptr), 0);
  f.log->clear();
  // Presence is judged by key alone: A1 is already held, so the new size 1x2 is neither sent nor
  // stored and the width stays 720. New values for a held phone go in through addDevices, as a
  // later test shows.
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1", 1, 2)})}, nullptr), 0);
  EXPECT_TRUE(f.log->ops("").empty());
  EXPECT_EQ(f.fc.getDevice("A1")->masterWidth, 720);
}

TEST(FleetReconcile, PendingPhonesAreRemovedAndAddedAfreshOrDroppedWhenUnwanted) {
  Fleet f;
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1"), phone("A2")})}, nullptr), 0);
  const int id = f.idOf("A1");
  // The errors enter through the listener that FleetControl registered, so its bookkeeping runs as
  // it does for a real manager event. An error that names a held phone marks it as
  // reconnect-pending.
  auto* l = f.bridgeOf(id)->listener();
  l->onMultiServerError(id, "e", "A1", 1);
  l->onMultiServerError(id, "e", "A2", 1);
  ASSERT_TRUE(f.fc.hasReconnectPending());
  f.log->clear();

  // A1 still wanted: removed and added again. A2 no longer wanted: removed only.
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1")})}, nullptr), 0);
  ASSERT_EQ(f.log->count("removeDevices"), 1u);
  // A1 is in the removal although it is still wanted: a pending phone is not treated as present,
  // so its old entry has to leave before the add gives it a new one.
  EXPECT_EQ(sorted(f.log->ops("removeDevices")[0].keys), (std::vector<std::string>{"A1", "A2"}));
  ASSERT_EQ(f.log->count("addDevices"), 1u);
  EXPECT_EQ(f.log->ops("addDevices")[0].keys, std::vector<std::string>{"A1"});
  auto calls = f.log->ops("");
  EXPECT_EQ(calls.front().op, "removeDevices");  // removal before the fresh add
  // The new A1 record starts without the pending mark and A2's record is gone, so nothing pending
  // is left.
  EXPECT_FALSE(f.fc.hasReconnectPending());
  EXPECT_FALSE(f.fc.getDevice("A2").has_value());
}

TEST(FleetReconcile, FailedAddMarksPhonesPendingForTheNextRound) {
  Fleet f;
  // Scripts the fake's return value for this operation. syncState passes the bridge's code 5 on to
  // its caller.
  f.log->results["addDevices"] = 5;
  EXPECT_EQ(f.fc.syncState({idc("a", "x", {phone("A1")})}, nullptr), 5);
  // Unlike a refusal for a missing address, a failure reported by the bridge leaves the phone
  // recorded. The pending mark on that record is what makes the next round try again.
  ASSERT_TRUE(f.fc.getDevice("A1").has_value());
  EXPECT_TRUE(f.fc.getDevice("A1")->isReconnectPending());
  EXPECT_TRUE(f.fc.hasReconnectPending());

  f.log->results["addDevices"] = 0;
  f.log->clear();
  EXPECT_EQ(f.fc.syncState({idc("a", "x", {phone("A1")})}, nullptr), 0);
  // The retry takes the usual path for pending phones, a removal and then an add, even though the
  // first add never succeeded.
  EXPECT_EQ(f.log->count("removeDevices"), 1u);
  EXPECT_EQ(f.log->count("addDevices"), 1u);
  EXPECT_FALSE(f.fc.hasReconnectPending());
}

TEST(FleetReconcile, OneFailingIdcDoesNotStopTheOthers) {
  Fleet f;
  // The hook picks the result by address just as the call is logged, so one operation can fail for
  // "bad" with 8 and succeed for "good" within a single syncState.
  f.log->hook = [&](const Call& c) {
    if (c.op == "setMultiServerAddr") f.log->results["setMultiServerAddr"] = c.text == "bad" ? 8 : 0;
  };
  // The later success of "b" doesn't overwrite the 8. A1 goes unrecorded because its IDC never got
  // a working address.
  EXPECT_EQ(f.fc.syncState({idc("a", "bad", {phone("A1")}), idc("b", "good", {phone("B1")})}, nullptr), 8);
  f.log->hook = nullptr;
  EXPECT_TRUE(f.fc.getDevice("B1").has_value());
  EXPECT_FALSE(f.fc.getDevice("A1").has_value());
  EXPECT_EQ(f.fc.idcIds().size(), 2u);  // the failing IDC keeps its session and key
}

TEST(FleetReconcile, AddDevicesRecordsUpdatesAndHandsEverythingOn) {
  Fleet f;
  ASSERT_EQ(f.fc.addIdc(1), 0);
  EXPECT_EQ(f.fc.addDevices(1, {phone("A1")}), -1);  // address not set: nothing recorded
  EXPECT_FALSE(f.fc.getDevice("A1").has_value());
  EXPECT_EQ(f.log->count("addDevices"), 0u);

  ASSERT_EQ(f.fc.setMultiServerAddr(1, "x"), 0);
  EXPECT_EQ(f.fc.addDevices(1, {phone("A1")}), 0);
  auto dev = f.fc.getDevice("A1");
  ASSERT_TRUE(dev.has_value());
  // Connects A1 first, so that the update below can show that the connection state survives it.
  f.bridgeOf(1)->listener()->onMultiServerControlSuccess(1, "", 0, std::vector<std::string>{"A1"});

  DeviceParams changed = phone("A1", 11, 22);
  changed.sessionId = "other";
  changed.connCtrlType = static_cast<ConnCtrlType>(2);
  f.log->clear();
  // Updating a held phone copies width, height and connCtrlType but not sessionId. The bridge gets
  // the vector as given, empty key included, while no record is made for an empty key.
  EXPECT_EQ(f.fc.addDevices(1, {changed, phone("")}), 0);
  ASSERT_EQ(f.log->count("addDevices"), 1u);
  EXPECT_EQ(f.log->ops("addDevices")[0].keys, (std::vector<std::string>{"A1", ""}));  // unchanged vector
  dev = f.fc.getDevice("A1");
  EXPECT_EQ(dev->masterWidth, 11);
  EXPECT_EQ(dev->masterHeight, 22);
  EXPECT_EQ(static_cast<int>(dev->connCtrlType), 2);
  EXPECT_EQ(dev->sessionId, "s-A1");  // other fields and the state stay
  EXPECT_TRUE(dev->isConnected());
  EXPECT_FALSE(f.fc.getDevice("").has_value());

  // A key already held by another IDC: the index follows the IDC that took it last, and goes
  // back to the first one when the last lets it go.
  ASSERT_EQ(f.fc.addIdc(2), 0);
  ASSERT_EQ(f.fc.setMultiServerAddr(2, "y"), 0);
  // IDC 2 gets a record of its own for A1 and IDC 1 keeps its connected one, so two records now
  // share the key and the index points to the newer.
  EXPECT_EQ(f.fc.addDevices(2, {phone("A1")}), 0);
  EXPECT_FALSE(f.fc.getDevice("A1")->isConnected());  // the new device of IDC 2
  f.log->clear();
  // Removal by key follows the index, so the call goes to IDC 2 alone; IDC 1's record becomes
  // reachable again.
  EXPECT_EQ(f.fc.removeDevices({"A1"}, ConnCtrlType::Forget), 0);
  ASSERT_EQ(f.log->count("removeDevices"), 1u);
  EXPECT_EQ(f.log->ops("removeDevices")[0].idcId, 2);
  ASSERT_TRUE(f.fc.getDevice("A1").has_value());
  EXPECT_TRUE(f.fc.getDevice("A1")->isConnected());  // IDC 1's again
  // Dropping the IDC takes its phones out of the index too, and no other holder of A1 is left to
  // fall back to.
  EXPECT_EQ(f.fc.removeIdc(1), 0);
  EXPECT_FALSE(f.fc.getDevice("A1").has_value());
}

// A phone moving between IDCs in one reconciliation stays indexed under the IDC it moved to,
// whichever of the two comes first in the desired state: routed calls reach it there, and a later
// reconciliation without it takes it out of that IDC's manager.
TEST(FleetReconcile, PhoneMovedToAnotherIdcFollowsItInEitherOrder) {
  struct Case {
    const char* name;
    bool newIdcFirst;
  };
  for (const Case& c : {Case{"new IDC first", true}, Case{"new IDC last", false}}) {
    SCOPED_TRACE(c.name);
    Fleet f;
    ASSERT_EQ(f.fc.syncState({idc("a", "addr-a", {phone("P1"), phone("A1")}), idc("b", "addr-b", {phone("B1")})},
                             nullptr),
              0);
    // The ids are looked up through A1 and B1, the two phones that stay put during the move.
    const int a = f.idOf("A1");
    const int b = f.idOf("B1");
    ASSERT_EQ(f.idOf("P1"), a);

    f.log->clear();
    auto wantA = idc("a", "addr-a", {phone("A1")});
    auto wantB = idc("b", "addr-b", {phone("B1"), phone("P1")});
    // With b listed first, a may let P1 go after b has taken it. That release must not wipe the
    // index entry that by then belongs to b.
    ASSERT_EQ(f.fc.syncState(c.newIdcFirst ? std::vector{wantB, wantA} : std::vector{wantA, wantB}, nullptr), 0);
    ASSERT_EQ(f.log->count("removeDevices"), 1u);
    EXPECT_EQ(f.log->ops("removeDevices")[0].idcId, a);
    EXPECT_EQ(f.log->ops("removeDevices")[0].keys, std::vector<std::string>{"P1"});
    ASSERT_EQ(f.log->count("addDevices"), 1u);
    EXPECT_EQ(f.log->ops("addDevices")[0].idcId, b);
    ASSERT_TRUE(f.fc.getDevice("P1").has_value());
    EXPECT_EQ(f.idOf("P1"), b);
    // idOf stops at the first IDC holding the key, so this checks separately that a has no
    // leftover record of P1.
    EXPECT_TRUE(f.fc.getDevices(a).size() == 1u && f.fc.getDevices(a)[0].padCode == "A1");

    f.log->clear();
    // Routed calls find their IDC through the key index, so a stale entry would send them to a or
    // fail with an error.
    EXPECT_EQ(f.fc.controlPlay({"P1"}, PlayType::Play), 0);
    ASSERT_EQ(f.log->count("controlPlay"), 1u);
    EXPECT_EQ(f.log->ops("controlPlay")[0].idcId, b);
    EXPECT_EQ(f.fc.sendClipperSequence({"P1"}, {"t"}), 0);
    ASSERT_EQ(f.log->count("sendClipperSequence"), 1u);
    EXPECT_EQ(f.log->ops("sendClipperSequence")[0].idcId, b);

    f.log->clear();
    ASSERT_EQ(f.fc.syncState({wantA, idc("b", "addr-b", {phone("B1")})}, nullptr), 0);
    ASSERT_EQ(f.log->count("removeDevices"), 1u);
    EXPECT_EQ(f.log->ops("removeDevices")[0].idcId, b);
    EXPECT_EQ(f.log->ops("removeDevices")[0].keys, std::vector<std::string>{"P1"});
    EXPECT_FALSE(f.fc.getDevice("P1").has_value());
    EXPECT_EQ(f.fc.getDevices().size(), 2u);
  }
}

TEST(FleetReconcile, RemoveDevicesForgetsOnlyWithTypeZero) {
  Fleet f;
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {phone("A1"), phone("A2")})}, nullptr), 0);
  const int id = f.idOf("A1");
  // Connects both phones, so the loss of the connection after the type 2 removal can be seen.
  f.bridgeOf(id)->listener()->onMultiServerControlSuccess(id, "", 0, std::vector<std::string>{"A1", "A2"});
  f.log->clear();

  // Removal cleans its key list: the empty key and the repeated A2 are dropped and {"A2"} remains.
  // addDevices, by contrast, hands its vector on unchanged.
  EXPECT_EQ(f.fc.removeDevices({"A2", "", "A2"}, static_cast<ConnCtrlType>(2)), 0);
  ASSERT_EQ(f.log->count("removeDevices"), 1u);
  EXPECT_EQ(f.log->ops("removeDevices")[0].keys, std::vector<std::string>{"A2"});
  EXPECT_EQ(f.log->ops("removeDevices")[0].text, "2");
  ASSERT_TRUE(f.fc.getDevice("A2").has_value());  // kept, disconnected, still indexed
  EXPECT_FALSE(f.fc.getDevice("A2")->isConnected());

  EXPECT_EQ(f.fc.removeDevices({"A1"}, ConnCtrlType::Forget), 0);
  EXPECT_FALSE(f.fc.getDevice("A1").has_value());

  f.log->clear();
  // Keys no IDC holds, and an empty list, count as done: the result is 0 and the bridge isn't
  // called.
  EXPECT_EQ(f.fc.removeDevices({"nobody"}, ConnCtrlType::Forget), 0);
  EXPECT_EQ(f.fc.removeDevices({}, ConnCtrlType::Forget), 0);
  EXPECT_TRUE(f.log->ops("").empty());

  f.log->results["removeDevices"] = 6;
  // A2 can still be routed because type 2 kept its record, so the call reaches the bridge and its
  // code 6 comes back.
  EXPECT_EQ(f.fc.removeDevices({"A2"}, ConnCtrlType::Forget), 6);
}
