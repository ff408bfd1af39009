// Input forwarding and mirroring of a phone window without a window: what the own phone, the sync
// targets, the fleet and the recorder get, the clipboard shares, and the delayed batch played by
// the real scheduler.
#include <gtest/gtest.h>

#include "core/data_manager.h"
#include "input_fakes.h"
#include "phone_window/delay_sync_scheduler.h"

namespace {

using Calls = std::vector<std::string>;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_user_settings(UserSettings());
    host.own = std::make_shared<MirrorPad>(InputPad("M"));
    a = std::make_shared<MirrorPad>(InputPad("A"));
    b = std::make_shared<MirrorPad>(InputPad("B", 4));
    host.targets = {a, b};
    host.allTargets = {a, b, host.own};
    DataManager::GetInstance().setSyncMode(false);
    DataManager::GetInstance().setSyncMasterCode("");
  }
  void TearDown() override {
    DataManager::GetInstance().setSyncMode(false);
    DataManager::GetInstance().setSyncMasterCode("");
    for (auto& p : {a, b, host.own}) p->removeDelaySync();
    set_user_settings(UserSettings());
  }
  void MakeMaster(bool fleetMode) {
    DataManager::GetInstance().setSyncMode(true);
    DataManager::GetInstance().setSyncMasterCode("M");
    UserSettings s = user_settings();
    s.pull_stream_mode = !fleetMode;
    set_user_settings(s);
  }
  void Touch(PadInput& in, int action, int x, int y) {
    int xs[1] = {x}, ys[1] = {y}, px[1] = {x + 1000}, py[1] = {y + 1000};
    in.OnTouchEvent(action, 1, xs, ys, px, py, nullptr);
  }

  FakeInputHost host;
  FakeRecordView view;
  PadRecorder recorder{view};
  std::shared_ptr<MirrorPad> a, b;
};

TEST_F(InputTest, NotTheMasterRecordsAndReachesOnlyItsOwnPhone) {
  PadInput in(host, &recorder);
  recorder.OnRecordCommand(pad_record::kStart);
  Touch(in, 0, 10, 20);
  in.SendKeyEvent(3, 158, 27);
  in.SendInputText("hi");
  in.SendTextToPhone("clip");
  in.SendShake();
  in.OnCopyToRemote({"L1", "L2"});
  EXPECT_EQ(host.own->Take(), (Calls{"key 3 158 27", "text hi", "copy clip", "copy L1"}));
  EXPECT_TRUE(a->Take().empty());
  EXPECT_TRUE(host.fleetObj.calls.empty());
  EXPECT_TRUE(host.asked.empty());
  // Six steps, each after its pause.
  ASSERT_EQ(recorder.steps().size(), 12u);
  EXPECT_EQ(recorder.steps()[1]["action"].asString(), "触控事件");
  EXPECT_EQ(recorder.steps()[11]["action"].asString(), "发送剪切板");
  EXPECT_EQ(DataManager::GetInstance().getLastOperationTime(), 1700000000);
}

TEST_F(InputTest, MasterInFleetModeWithNoTargetsStillFeedsTheFleetButNotShake) {
  MakeMaster(true);
  host.targets.clear();
  host.own->rotation = 3;
  PadInput in(host, nullptr);
  Touch(in, 0, 10, 20);
  Touch(in, 2, 11, 21);
  Touch(in, 1, 12, 22);  // a release goes to the fleet as (-1, -1)
  in.SendKeyEvent(3, 172, 36);
  in.SendInputText("abc");
  in.SendTextToPhone("t");
  in.SendShake();
  EXPECT_EQ(host.fleetObj.calls, (Calls{"fleet touch 0 10,20@1.0 720x1280 r3", "fleet touch 2 11,21@1.0 720x1280 r3",
                                        "fleet touch 1 -1,-1@1.0 720x1280 r3", "fleet key 3 172", "fleet text abc",
                                        "fleet clip t 1"}));
}

TEST_F(InputTest, MasterMirrorsToTargetsWithThePlainPairForType4) {
  MakeMaster(false);
  PadInput in(host, nullptr);
  int x[3] = {1, 2, 3}, y[3] = {4, 5, 6}, px[3] = {7, 8, 9}, py[3] = {10, 11, 12};
  float p[3] = {0.5f, 0.25f, 0.0f};
  in.OnTouchEvent(0, 3, x, y, px, py, p);  // two points at most are mirrored
  in.SendKeyEvent(1, 115, 0xAF);
  in.SendShake();
  EXPECT_EQ(a->Take(), (Calls{"touch 0 2 1,4 2,5 p", "key 1 115 175"}));
  EXPECT_EQ(b->Take(), (Calls{"touch 0 2 7,10 8,11 p", "key 1 115 175"}));
  EXPECT_TRUE(host.fleetObj.calls.empty());  // per-window mode
  EXPECT_EQ(host.asked, (Calls{"M", "M", "M"}));
}

TEST_F(InputTest, TouchParamsAreFlatForOnePointAndArraysForTwo) {
  int x[2] = {1, 2}, y[2] = {3, 4}, px[2] = {5, 6}, py[2] = {7, 8};
  float p[2] = {0.5f, 0.0f};
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  EXPECT_EQ(Json::writeString(w, pad_input::touch_params(0, 1, x, y, px, py, nullptr)), "[0,1,1,3,5,7,0.0]");
  EXPECT_EQ(Json::writeString(w, pad_input::touch_params(2, 2, x, y, px, py, p)),
            "[2,2,[1,2],[3,4],[5,6],[7,8],[0.5,0.0]]");
  const SyncEvent e = pad_input::touch_sync_event(2, 2, x, y, px, py, p);
  EXPECT_EQ(e.type, 1);
  EXPECT_EQ(e.pointCount, 2);
  EXPECT_EQ(e.x[1], 2);
  EXPECT_EQ(e.plainY[1], 8);
  EXPECT_FLOAT_EQ(e.pressure[0], 0.5f);
}

TEST(ClipboardSlices, SharesOfPasteLines) {
  const std::vector<std::string> lines = {"L1", "L2", "L3", "L4", "L5"};
  struct Case {
    int per;
    size_t k;
    const char* want;
  } cases[] = {{2, 0, "L1\nL2"}, {2, 1, "L3\nL4"}, {2, 2, "L5"}, {2, 3, ""}, {1, 4, "L5"}, {1, 5, ""},
               {0, 0, "L1"},     {-3, 1, "L2"},   {9, 0, "L1\nL2\nL3\nL4\nL5"}, {2, SIZE_MAX, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(pad_input::clipboard_slice(lines, c.per, c.k), c.want) << c.per << " " << c.k;
  }
}

TEST_F(InputTest, PerWindowSharesStopAtTheFirstEmptySlice) {
  MakeMaster(false);
  UserSettings s = user_settings();
  s.paste_lines = 2;
  set_user_settings(s);
  auto c = std::make_shared<MirrorPad>(InputPad("C"));
  auto d = std::make_shared<MirrorPad>(InputPad("D"));
  host.allTargets = {a, b, c, d};
  PadInput in(host, nullptr);
  in.OnCopyToRemote({"L1", "L2", "L3", "L4", "L5"});
  EXPECT_EQ(a->Take(), (Calls{"copy L1\nL2"}));
  EXPECT_EQ(b->Take(), (Calls{"copy L3\nL4"}));
  EXPECT_EQ(c->Take(), (Calls{"copy L5"}));
  EXPECT_TRUE(d->Take().empty());
  EXPECT_EQ(host.asked, (Calls{""}));
}

// The main window appends an unticked master to its answer only while the master has delayed work
// waiting; the master's own phone takes its share of the lines all the same, at its place in the
// phone list (fleet mode) or after the listed phones (per-window mode).
TEST_F(InputTest, AMasterLeftOutOfTheAnswerStillTakesItsShareOfTheLines) {
  struct Case {
    const char* what;
    bool fleetMode;
    std::vector<std::string> padCodes;
    const char *own, *a, *fleet;
  };
  const Case cases[] = {
      {"per-window mode", false, {}, "copy L3", "copy L1", nullptr},
      {"fleet mode, the master last", true, {"A", "B", "C", "M"}, "copy L3", "copy L1", "fleet sequence C=L2"},
      {"fleet mode, the master first", true, {"M", "A", "B", "C"}, "copy L1", "copy L2", "fleet sequence C=L3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeMaster(c.fleetMode);
    host.allTargets = {a, b};  // the master is not ticked and has nothing waiting
    host.fleetObj.keys = {"C"};
    host.fleetObj.calls.clear();
    {
      auto& data = DataManager::GetInstance();
      auto lock = data.lock();
      data.padCodeList(lock) = c.padCodes;
    }
    if (c.fleetMode) host.allTargets = {a};  // B is neither ticked nor a fleet device
    PadInput in(host, nullptr);
    in.OnCopyToRemote({"L1", "L2", "L3"});
    EXPECT_EQ(host.own->Take(), (Calls{c.own}));
    EXPECT_EQ(a->Take(), (Calls{c.a}));
    if (c.fleet) {
      EXPECT_EQ(host.fleetObj.calls, (Calls{c.fleet}));
    } else {
      EXPECT_EQ(b->Take(), (Calls{"copy L2"}));
    }
    b->Take();
    auto& data = DataManager::GetInstance();
    auto lock = data.lock();
    data.padCodeList(lock).clear();
  }
}

TEST(FleetShares, WalkOfThePhoneList) {
  // A target, B neither, C a fleet device, D the master appended by the main window.
  auto s1 = pad_input::fleet_shares({"A", "B", "C", "D"}, {"A", "D"}, {"C"}, "D");
  EXPECT_EQ(s1.targets, (std::vector<std::pair<std::string, size_t>>{{"A", 0}, {"D", 2}}));
  EXPECT_EQ(s1.fleet, (std::vector<std::pair<std::string, size_t>>{{"C", 1}}));
  EXPECT_FALSE(s1.ownExtra);
  auto s2 = pad_input::fleet_shares({"D", "A", "B", "C"}, {"A", "D"}, {"C"}, "D");
  EXPECT_EQ(s2.targets, (std::vector<std::pair<std::string, size_t>>{{"D", 0}, {"A", 1}}));
  EXPECT_EQ(s2.fleet, (std::vector<std::pair<std::string, size_t>>{{"C", 2}}));
  // The own phone missing from the list takes the share after every counted phone.
  auto s3 = pad_input::fleet_shares({"A", "C"}, {"A"}, {"C"}, "M");
  EXPECT_TRUE(s3.ownExtra);
  EXPECT_EQ(s3.ownShare, 2u);
  // So does the own phone in the answer whose code the list lacks.
  auto s4 = pad_input::fleet_shares({"A", "C"}, {"A", "M"}, {"C"}, "M");
  EXPECT_EQ(s4.targets, (std::vector<std::pair<std::string, size_t>>{{"A", 0}}));
  EXPECT_TRUE(s4.ownExtra);
  EXPECT_EQ(s4.ownShare, 2u);
}

TEST_F(InputTest, FleetModeSharesReachTargetsFleetAndTheOwnPhone) {
  MakeMaster(true);
  auto master = std::make_shared<MirrorPad>(InputPad("D"));
  host.own = master;
  DataManager::GetInstance().setSyncMasterCode("D");
  host.allTargets = {a, master};
  host.fleetObj.keys = {"C"};
  {
    auto& data = DataManager::GetInstance();
    auto lock = data.lock();
    data.padCodeList(lock) = {"A", "B", "C", "D"};
  }
  PadInput in(host, nullptr);
  in.OnCopyToRemote({"L1", "L2", "L3"});
  EXPECT_EQ(a->Take(), (Calls{"copy L1"}));
  EXPECT_EQ(master->Take(), (Calls{"copy L3"}));
  EXPECT_EQ(host.fleetObj.calls, (Calls{"fleet sequence C=L2"}));
  auto& data = DataManager::GetInstance();
  auto lock = data.lock();
  data.padCodeList(lock).clear();
}

TEST(DelayDraw, UniformOverTheWholeSettingIn64Bits) {
  // The old draw capped every start at 32,767 ms; the range is the whole setting now.
  uint64_t seenBound = 0;
  auto last = [&](uint64_t n) {
    seenBound = n;
    return n - 1;
  };
  EXPECT_EQ(pad_input::draw_start_delay(100, last), 99999u);
  EXPECT_EQ(seenBound, 100000u);
  EXPECT_EQ(pad_input::draw_start_delay(5, [](uint64_t) { return 0; }), 0u);
  EXPECT_EQ(pad_input::draw_start_delay(0, last), 0u);   // below 1: at once, no division
  EXPECT_EQ(pad_input::draw_start_delay(-7, last), 0u);
  // A setting beyond 32-bit milliseconds draws within them.
  EXPECT_EQ(pad_input::draw_start_delay(int64_t{1} << 40, last), 0xFFFFFFFEu);
  uint64_t maxSeen = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = pad_input::draw_start_delay(100, {});
    ASSERT_LT(v, 100000u);
    maxSeen = std::max<uint64_t>(maxSeen, v);
  }
  EXPECT_GT(maxSeen, 32767u);
}

TEST(DelayDraw, FlushNeedsASecondOfQuietAcrossTheTickWrap) {
  EXPECT_FALSE(pad_input::flush_due(5000, 0, false));
  EXPECT_FALSE(pad_input::flush_due(5999, 5000, false));
  EXPECT_TRUE(pad_input::flush_due(6000, 5000, false));
  EXPECT_FALSE(pad_input::flush_due(6000, 5000, true));
  EXPECT_TRUE(pad_input::flush_due(500, 0xFFFFFE00u, false));
}

TEST_F(InputTest, DelayedBatchKeepsGapsAndEachTargetGetsItsOwnStart) {
  MakeMaster(true);
  UserSettings s = user_settings();
  s.enable_sync_delay = true;
  s.sync_delay_time = 5;
  set_user_settings(s);
  std::vector<uint64_t> bounds;
  PadInput in(host, nullptr, [&](uint64_t n) {
    bounds.push_back(n);
    return 0;
  });
  host.tick = 10000;
  Touch(in, 0, 1, 2);
  host.tick = 10400;
  Touch(in, 2, 3, 4);
  host.tick = 10900;
  in.SendKeyEvent(3, 158, 27);
  EXPECT_EQ(host.timerStarts, 1);
  ASSERT_EQ(in.batch().size(), 3u);
  EXPECT_EQ(in.batch()[0].delay, 0u);
  EXPECT_EQ(in.batch()[1].delay, 400u);
  EXPECT_EQ(in.batch()[2].delay, 500u);
  EXPECT_TRUE(host.fleetObj.calls.empty());  // the fleet never gets delayed input
  EXPECT_EQ(host.own->Take(), (Calls{"key 3 158 27"}));
  host.tick = 11899;
  in.OnSyncFlushTimer();
  EXPECT_TRUE(a->Take().empty());
  host.tick = 11900;
  in.OnSyncFlushTimer();
  EXPECT_FALSE(in.HasPendingBatch());
  EXPECT_EQ(bounds, (std::vector<uint64_t>{5000, 5000}));
  ASSERT_TRUE(a->WaitFor(3));
  ASSERT_TRUE(b->WaitFor(3));
  EXPECT_EQ(a->Take(), (Calls{"touch 0 1 1,2 p", "touch 2 1 3,4 p", "key 3 158 27"}));
  EXPECT_EQ(b->Take(), (Calls{"touch 0 1 1001,1002 p", "touch 2 1 1003,1004 p", "key 3 158 27"}));
}

TEST_F(InputTest, ASettingLoweredBelowOneAfterQueueingReplaysAtOnce) {
  MakeMaster(false);
  UserSettings s = user_settings();
  s.enable_sync_delay = true;
  s.sync_delay_time = 3;
  set_user_settings(s);
  PadInput in(host, nullptr, [](uint64_t) -> uint64_t { ADD_FAILURE() << "no draw below 1"; return 0; });
  Touch(in, 0, 5, 6);
  s.sync_delay_time = 0;  // changed in the settings while the batch waits
  set_user_settings(s);
  host.tick += 1000;
  in.OnSyncFlushTimer();
  ASSERT_TRUE(a->WaitFor(1));
  EXPECT_EQ(a->Take(), (Calls{"touch 0 1 5,6 p"}));
}

// A touch or key the followers got pressed gets its release there too, also when the window is no
// longer the master by then (sync switched off by its hot key, another phone made the master):
// directly, or in the delayed batch. What comes after the role has gone is not mirrored.
TEST_F(InputTest, AReleaseFollowsAMirroredPressAfterTheMasterRoleHasGone) {
  struct Case {
    const char* what;
    bool delayed;
    std::function<void()> loseRole;
  };
  const Case cases[] = {
      {"sync switched off", false, [] { DataManager::GetInstance().setSyncMode(false); }},
      {"another master", false, [] { DataManager::GetInstance().setSyncMasterCode("A"); }},
      {"sync switched off, delayed", true, [] { DataManager::GetInstance().setSyncMode(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeMaster(false);
    UserSettings s = user_settings();
    s.enable_sync_delay = c.delayed;
    s.sync_delay_time = 1;
    set_user_settings(s);
    PadInput in(host, nullptr, [](uint64_t) { return 0; });
    Touch(in, 0, 1, 2);
    in.SendKeyEvent(1, 30, 'A');
    c.loseRole();
    Touch(in, 2, 3, 4);           // a move after the role has gone stays here
    in.SendKeyEvent(1, 30, 'A');  // as does a repeat
    Touch(in, 1, 5, 6);
    in.SendKeyEvent(2, 30, 'A');
    in.SendKeyEvent(1, 48, 'B');  // a press of its own afterwards
    in.SendKeyEvent(2, 48, 'B');
    if (c.delayed) {
      host.tick += 1000;
      in.OnSyncFlushTimer();
      ASSERT_TRUE(a->WaitFor(4));
    }
    const std::string p = c.delayed ? " p" : " -";  // the scheduler plays a pressure of 0
    EXPECT_EQ(a->Take(), (Calls{"touch 0 1 1,2" + p, "key 1 30 65", "touch 1 1 5,6" + p, "key 2 30 65"}));
    b->Take();
    host.own->Take();
    TearDown();
  }
}

// The window hands a waiting batch on when it stops mirroring, without waiting for the quiet
// second; each target still gets its own start. Nothing waiting: nothing asked.
TEST_F(InputTest, FlushBatchHandsAWaitingBatchOnAtOnce) {
  MakeMaster(false);
  UserSettings s = user_settings();
  s.enable_sync_delay = true;
  s.sync_delay_time = 2;
  set_user_settings(s);
  std::vector<uint64_t> bounds;
  PadInput in(host, nullptr, [&](uint64_t n) {
    bounds.push_back(n);
    return 0;
  });
  in.FlushBatch();
  EXPECT_TRUE(host.asked.empty());
  in.SendKeyEvent(1, 158, 27);
  host.tick += 10;
  in.SendKeyEvent(2, 158, 27);
  in.FlushBatch();
  EXPECT_FALSE(in.HasPendingBatch());
  EXPECT_EQ(bounds, (std::vector<uint64_t>{2000, 2000}));
  ASSERT_TRUE(a->WaitFor(2));
  ASSERT_TRUE(b->WaitFor(2));
  EXPECT_EQ(a->Take(), (Calls{"key 1 158 27", "key 2 158 27"}));
  EXPECT_EQ(b->Take(), (Calls{"key 1 158 27", "key 2 158 27"}));
}

TEST_F(InputTest, MasterClaimAtSessionStart) {
  PadInput in(host, nullptr);
  std::string fleetMaster;
  auto setFleet = [&](const std::string& code) { fleetMaster = code; };
  EXPECT_FALSE(in.ClaimMasterAtStart(setFleet));  // sync off
  DataManager::GetInstance().setSyncMode(true);
  EXPECT_TRUE(in.ClaimMasterAtStart(setFleet));  // fleet mode: through the fleet manager
  EXPECT_EQ(fleetMaster, "M");
  DataManager::GetInstance().setSyncMasterCode("X");
  EXPECT_FALSE(in.ClaimMasterAtStart(setFleet));
  UserSettings s = user_settings();
  s.only_open_one = true;
  s.pull_stream_mode = true;
  set_user_settings(s);
  EXPECT_TRUE(in.ClaimMasterAtStart(setFleet));
  EXPECT_EQ(DataManager::GetInstance().getSyncMasterCode(), "M");
  EXPECT_TRUE(in.IsMaster());
}

TEST_F(InputTest, BecomingMasterUnderDelayedSyncStartsTheFlushTimerOnce) {
  PadInput in(host, nullptr);
  in.OnBecameMaster();
  EXPECT_EQ(host.timerStarts, 0);
  UserSettings s = user_settings();
  s.enable_sync_delay = true;
  s.sync_delay_time = 1;
  set_user_settings(s);
  in.OnBecameMaster();
  in.OnBecameMaster();
  EXPECT_EQ(host.timerStarts, 1);
  EXPECT_TRUE(in.syncTimerStarted());
}

}  // namespace
