// IDC sessions: creation, dropping, addresses and what each manager event does.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_bridge.h"

using namespace fleet_test;

namespace {

struct Fleet {
  std::shared_ptr<BridgeLog> log = std::make_shared<BridgeLog>();
  FleetControl fc{fakeFactory(log)};
  std::shared_ptr<RecordingCallback> cb = std::make_shared<RecordingCallback>();

  Fleet() { fc.setCallback(cb); }

  FakeBridge* bridgeOf(int idcId) {
    std::lock_guard<std::mutex> lock(log->mutex);
    for (auto& [serial, b] : log->live) {
      if (b->idcId() == idcId) return b;
    }
    return nullptr;
  }
  // One IDC "dc" with the given phones under address "addr"; returns its id.
  int oneIdc(std::vector<std::string> keys) {
    std::vector<DeviceParams> ps;
    for (auto& k : keys) ps.push_back(phone(k));
    EXPECT_EQ(fc.syncState({idc("dc", "addr", ps)}, nullptr), 0);
    return fc.idcIds().at(0);
  }
};

}  // namespace

TEST(FleetSessions, DefaultObjectHasNothingToActOn) {
  Fleet f;
  EXPECT_TRUE(f.fc.idcIds().empty());
  const char byte = 1;
  const std::vector<int> results = {
      f.fc.sendTouchEvent(TouchAction::Down, {{1, 2, 1.0f}}, 720, 1280, 0),
      f.fc.sendKeyEvent(3, 4),
      f.fc.sendInputString("x"),
      f.fc.sendClipperEvent("x", true),
      f.fc.sendInputLocation(1, 2, 3, 4, 5, 6, 7, 8, "loc"),
      f.fc.sendAccelerometer(1, 2, 3),
      f.fc.sendPicture(&byte, 1),
      f.fc.sendVideo(0, &byte, 1),
      f.fc.queryDevices(),
      f.fc.controlPlay({}, PlayType::Play),
      f.fc.setDevicesVideoLevel({"P1"}, 4),
      f.fc.sendClipperSequence({"P1"}, {"t"}),
      f.fc.removeIdc(5),
      f.fc.resetManagedIdc(5),
      f.fc.setMultiServerAddr(5, "a"),
      f.fc.addDevices(5, {phone("P1")}),
  };
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], -1) << "case " << i;
  EXPECT_EQ(f.fc.configureKeyboard(-1, 4, 0), 0);
  EXPECT_EQ(f.fc.stopAllDevices(), 0);
  EXPECT_EQ(f.fc.removeDevices({"P1"}, ConnCtrlType::Forget), 0);
  EXPECT_TRUE(f.fc.getDevices().empty());
  EXPECT_TRUE(f.fc.getDevices(5).empty());
  EXPECT_FALSE(f.fc.getDevice("P1").has_value());
  EXPECT_FALSE(f.fc.isServerAddrSet(5));
  EXPECT_FALSE(f.fc.hasReconnectPending());
  EXPECT_EQ(f.fc.sdkBridge(5), nullptr);
  EXPECT_EQ(f.log->made, 0);  // nothing of the player library is touched before an IDC exists
}

TEST(FleetSessions, AddIdcWiresListenerThenIdAndRefusesATakenId) {
  Fleet f;
  ASSERT_EQ(f.fc.addIdc(7), 0);
  auto calls = f.log->ops("");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "setListener");
  EXPECT_EQ(calls[0].text, "set");
  EXPECT_EQ(calls[1].op, "setIdcId");
  EXPECT_EQ(calls[1].text, "7");

  EXPECT_EQ(f.fc.addIdc(7), -1);
  EXPECT_EQ(f.log->made, 2);      // the second bridge was made ...
  EXPECT_EQ(f.log->destroyed, 1);  // ... and destroyed again
  auto first = f.bridgeOf(7);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->listener(), nullptr);  // the first session is untouched
  EXPECT_TRUE(f.fc.hasIdc(7));

  f.log->failFactory = true;
  EXPECT_EQ(f.fc.addIdc(8), -2);
  EXPECT_FALSE(f.fc.hasIdc(8));
}

TEST(FleetSessions, RemovalDetachesBeforeTheBridgeGoes) {
  Fleet f;
  ASSERT_EQ(f.fc.addIdc(7), 0);
  f.log->clear();
  EXPECT_EQ(f.fc.removeIdc(7), 0);
  auto calls = f.log->ops("");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "setListener");
  EXPECT_EQ(calls[0].text, "null");
  EXPECT_EQ(calls[1].op, "destroy");
  EXPECT_FALSE(f.fc.hasIdc(7));
  EXPECT_EQ(f.fc.removeIdc(7), -1);
}

TEST(FleetSessions, IdsAreGivenInOrderAndResetGivesANewOne) {
  Fleet f;
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {}), idc("b", "y", {})}, nullptr), 0);
  auto ids = f.fc.idcIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{100000, 100001}));

  // removeIdc keeps the key: the IDC comes back under the same id.
  EXPECT_EQ(f.fc.removeIdc(100000), 0);
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {}), idc("b", "y", {})}, nullptr), 0);
  EXPECT_TRUE(f.fc.hasIdc(100000));

  // resetManagedIdc forgets it: a new id.
  EXPECT_EQ(f.fc.resetManagedIdc(100000), 0);
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {}), idc("b", "y", {})}, nullptr), 0);
  EXPECT_FALSE(f.fc.hasIdc(100000));
  EXPECT_TRUE(f.fc.hasIdc(100002));

  // A key dropped by syncState and wanted again later gets a new id too.
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {})}, nullptr), 0);
  EXPECT_FALSE(f.fc.hasIdc(100001));
  ASSERT_EQ(f.fc.syncState({idc("a", "x", {}), idc("b", "y", {})}, nullptr), 0);
  EXPECT_TRUE(f.fc.hasIdc(100003));
}

TEST(FleetSessions, AddressSetFollowsTheBridgeResult) {
  Fleet f;
  ASSERT_EQ(f.fc.addIdc(7), 0);
  EXPECT_FALSE(f.fc.isServerAddrSet(7));
  EXPECT_EQ(f.fc.setMultiServerAddr(7, "ws://a"), 0);
  EXPECT_TRUE(f.fc.isServerAddrSet(7));
  f.log->results["setMultiServerAddr"] = 9;
  EXPECT_EQ(f.fc.setMultiServerAddr(7, "ws://b"), 9);
  EXPECT_FALSE(f.fc.isServerAddrSet(7));
}

TEST(FleetSessions, EventsReachTheReceiverInItsSlotsWithStateChanges) {
  Fleet f;
  const int id = f.oneIdc({"P1", "P2"});
  ISdkListener* l = f.bridgeOf(id)->listener();
  ASSERT_NE(l, nullptr);

  const std::vector<std::string> keys = {"P1", "unknown"};
  l->onMultiServerControlSuccess(id, "ok", 3, keys);
  EXPECT_TRUE(f.fc.getDevice("P1")->isConnected());
  EXPECT_FALSE(f.fc.getDevice("P2")->isConnected());

  l->onMultiServerAllConnected(id, "all");
  l->onMultiServerReconnect(id, "rc", 1, 2, 3);
  l->onMultiServerReconnected(id, "rcd", 4);
  l->onMultiServerQueryResult(id, "q", 5, "{}");
  l->onMultiServerFallback(id, "fb", 6);
  l->onMultiServerInputResult(id, 7, "in", 8, 9, 10);

  // An error without a key is forwarded but changes nothing.
  l->onMultiServerError(id, "e", "", 11);
  EXPECT_FALSE(f.fc.hasReconnectPending());
  // With a held key: pending and disconnected.
  l->onMultiServerError(id, "e", "P1", 12);
  EXPECT_TRUE(f.fc.hasReconnectPending());
  EXPECT_FALSE(f.fc.getDevice("P1")->isConnected());
  // Control success for a pending phone connects it and leaves it pending.
  l->onMultiServerControlSuccess(id, "ok", 0, std::vector<std::string>{"P1"});
  EXPECT_TRUE(f.fc.getDevice("P1")->isConnected());
  EXPECT_TRUE(f.fc.getDevice("P1")->isReconnectPending());

  l->onMultiServerDisconnected(id, "down", 13, 14);
  EXPECT_FALSE(f.fc.getDevice("P1")->isConnected());
  EXPECT_FALSE(f.fc.isServerAddrSet(id));

  auto ev = f.cb->events();
  std::vector<int> slots;
  for (auto& e : ev) slots.push_back(e.slot);
  EXPECT_EQ(slots, (std::vector<int>{6, 4, 1, 2, 7, 8, 9, 5, 5, 6, 3}));
  EXPECT_EQ(ev[0].keys, keys);
  EXPECT_EQ(ev[0].ints, std::vector<int>{3});
  EXPECT_EQ(ev[2].ints, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ev[4].key, "{}");
  EXPECT_EQ(ev[6].ints, (std::vector<int>{7, 8, 9, 10}));
  EXPECT_EQ(ev[8].key, "P1");
  EXPECT_EQ(ev[8].ints, std::vector<int>{12});
  EXPECT_EQ(ev[10].ints, (std::vector<int>{13, 14}));
  for (auto& e : ev) EXPECT_EQ(e.idcId, id);
}

TEST(FleetSessions, EventsWithoutReceiverStillChangeState) {
  Fleet f;
  const int id = f.oneIdc({"P1"});
  f.fc.setCallback(nullptr);
  f.bridgeOf(id)->listener()->onMultiServerControlSuccess(id, "ok", 0, std::vector<std::string>{"P1"});
  EXPECT_TRUE(f.fc.getDevice("P1")->isConnected());
  EXPECT_TRUE(f.cb->events().empty());
}

TEST(FleetSessions, AfterDisconnectOnlyAResetBringsTheIdcBack) {
  Fleet f;
  const int id = f.oneIdc({"P1"});
  f.bridgeOf(id)->listener()->onMultiServerDisconnected(id, "down", 0, 0);
  f.log->clear();

  // Same address: not sent again; the re-add of a pending phone fails on the unset address.
  f.bridgeOf(id)->listener()->onMultiServerError(id, "e", "P1", 1);
  EXPECT_EQ(f.fc.syncState({idc("dc", "addr", {phone("P1")})}, nullptr), -1);
  EXPECT_EQ(f.log->count("setMultiServerAddr"), 0u);
  EXPECT_EQ(f.log->count("addDevices"), 0u);

  EXPECT_EQ(f.fc.resetManagedIdc(id), 0);
  f.log->clear();
  EXPECT_EQ(f.fc.syncState({idc("dc", "addr", {phone("P1")})}, nullptr), 0);
  EXPECT_EQ(f.log->count("setMultiServerAddr"), 1u);
  ASSERT_EQ(f.log->count("addDevices"), 1u);
  EXPECT_NE(f.fc.idcIds().at(0), id);
  EXPECT_FALSE(f.fc.hasReconnectPending());
}

TEST(FleetSessions, StopAllDevicesForgetsPhonesButKeepsSessions) {
  Fleet f;
  const int id = f.oneIdc({"P1", "P2"});
  f.log->results["stopAllDevices"] = 4;
  EXPECT_EQ(f.fc.stopAllDevices(), 4);
  EXPECT_EQ(f.log->count("stopAllDevices"), 1u);
  EXPECT_TRUE(f.fc.getDevices().empty());
  EXPECT_FALSE(f.fc.getDevice("P1").has_value());
  EXPECT_TRUE(f.fc.hasIdc(id));
  EXPECT_FALSE(f.fc.isServerAddrSet(id));
  // The stored address still matches, so it is not sent and the adds fail until a reset.
  f.log->clear();
  EXPECT_EQ(f.fc.syncState({idc("dc", "addr", {phone("P1")})}, nullptr), -1);
  EXPECT_EQ(f.log->count("setMultiServerAddr"), 0u);
}

TEST(FleetSessions, DestructionReleasesEverySession) {
  auto log = std::make_shared<BridgeLog>();
  {
    FleetControl fc(fakeFactory(log));
    ASSERT_EQ(fc.syncState({idc("a", "x", {phone("P1")}), idc("b", "y", {})}, nullptr), 0);
    ASSERT_EQ(fc.addIdc(1), 0);
    FleetControl moved(std::move(fc));
    EXPECT_EQ(moved.idcIds().size(), 3u);
  }
  EXPECT_EQ(log->made, 3);
  EXPECT_EQ(log->destroyed, 3);
  EXPECT_EQ(log->count("setListener"), 6u);  // set, then null before each destruction
}

// A host may keep an IDC's bridge pointer after the object is gone; the manager's events that
// still come in then reach nobody instead of the freed object.
TEST(FleetSessions, BridgePointerOutlivingTheObjectDeliversToNobody) {
  auto log = std::make_shared<BridgeLog>();
  auto cb = std::make_shared<RecordingCallback>();
  std::shared_ptr<ISdkBridge> kept;
  FakeBridge* fake = nullptr;
  {
    FleetControl fc{fakeFactory(log)};
    fc.setCallback(cb);
    ASSERT_EQ(fc.syncState({idc("dc", "addr", {phone("P1")})}, nullptr), 0);
    const int id = fc.idcIds().at(0);
    kept = fc.sdkBridge(id);
    ASSERT_NE(kept, nullptr);
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      fake = log->live.begin()->second;
    }
    fake->listener()->onMultiServerAllConnected(id, "before");
    ASSERT_EQ(cb->events().size(), 1u);
  }
  EXPECT_EQ(log->destroyed, 0);  // the session lives on in the pointer
  EXPECT_EQ(cb.use_count(), 1);  // the receiver was let go with the object
  ISdkListener* l = fake->listener();
  ASSERT_NE(l, nullptr);
  l->onMultiServerDisconnected(1, "after", 0, 0);
  l->onMultiServerError(1, "after", "P1", 3);
  l->onMultiServerControlSuccess(1, "after", 0, std::vector<std::string>{"P1"});
  l->onMultiServerAllConnected(1, "after");
  EXPECT_EQ(cb->events().size(), 1u);
  EXPECT_EQ(kept->sendKeyEvent(1, 1), 0);
  kept.reset();
  EXPECT_EQ(log->destroyed, 1);
}
