// Session objects of both kinds against the sim on loopback, into headless video views: numbered
// pictures advance in every turn of the view, input reaches that phone's record at the node, a
// refused AUTH reaches the phone window once, a failed first connect plays on the retry over one new
// link, a link the node ends starts again for the kind's restart codes only, and delayed batches
// reach their nodes with their gaps until removed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "fakes.h"
#include "pad_form.h"
#include "phone_window/pad_form.h"
#include "pad_sim_env.h"
#include "sim/refusing_port.h"

namespace {

pad_sim::Stack* g_stack = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new pad_sim::HeadlessStackEnv("test_pad_sim", g_stack));

// Runs body with a session object of the kind playing into a 180x320 view.
void WithPlaying(bool sdk, const std::string& code,
                 const std::function<void(std::shared_ptr<PadControl>, ui::DuiVideoView*, HWND)>& body) {
  pad_sim::RunOnUi([&] {
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND hwnd = form->Create(nullptr, L"pads", 0, 0);
    form->ShowWindow();
    ui::DuiVideoView* view = form->AddView(180, 320);
    std::shared_ptr<PadControl> pad = sdk ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(g_stack->SdkPad(code)))
                                          : std::make_shared<PadControl>(g_stack->PlayerPad(code));
    view->SetPadControl(pad);
    pad_sim::Tile tile(view);
    pad->setItem(&tile);
    pad->start(false);
    body(pad, view, hwnd);
    pad->stop(0x21);
    pad->setItem(nullptr);
    view->SetPadControl(nullptr);
    PadControl::WaitTeardown();
    DestroyWindow(hwnd);
  });
}

class PadSim : public ::testing::TestWithParam<bool> {};

TEST_P(PadSim, PicturesAdvanceInEveryTurnAndInputReachesThePhone) {
  const bool sdk = GetParam();
  const std::string code = sdk ? "SIM-SDK-1" : "SIM-PL-1";
  WithPlaying(sdk, code, [&](std::shared_ptr<PadControl> pad, ui::DuiVideoView* view, HWND hwnd) {
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return view->FramesTaken() > 0; }, 15000)) << "no picture";
    struct Turn {
      int orientation, rotation;
    } turns[] = {{1, 0}, {1, 3}, {0, 0}, {0, 3}};
    for (const auto& t : turns) {
      SCOPED_TRACE("orientation " + std::to_string(t.orientation) + " rotation " + std::to_string(t.rotation));
      view->SetRotation(t.orientation);
      pad->setScreenRotation(t.rotation);
      const uint64_t before = view->FramesTaken();
      ASSERT_TRUE(pad_sim::WaitPumping([&] { return view->FramesTaken() > before + 3; }, 5000));
      int w = 0, h = 0;
      view->GetFrameSize(&w, &h);
      EXPECT_GT(w, 0);
      EXPECT_GT(h, 0);
    }
    view->SetRotation(1);
    pad->setScreenRotation(0);
    // In the plain turn the picture's own numbers are read back and advance.
    int first = -1, later = -1;
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return (first = pad_sim::FrameNumber(*view)) >= 0; }, 5000));
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return (later = pad_sim::FrameNumber(*view)) >= 0 && later != first; },
                                     5000))
        << first;
    ui::headless::Flush(hwnd);
    ui::headless::SavePng(hwnd, std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/pad_sim_" +
                                    (sdk ? "sdk" : "player") + ".png");

    int x[1] = {100}, y[1] = {200};
    float p[1] = {0};
    pad->sendTouchEvent(0, 1, x, y, p);
    pad->sendTouchEvent(2, 1, x, y, p);
    pad->sendTouchEvent(1, 1, x, y, p);
    pad->sendKeyEvent(3, 29, 'A');
    pad->sendInputString("hi");
    pad->copyToRemote("clip");
    pad->sendShakeEvent();
    ASSERT_TRUE(pad_sim::WaitPumping(
        [&] {
          return g_stack->Inputs(code, sim::kInTouch) >= 3 && g_stack->Inputs(code, sim::kInKey) >= 2 &&
                 g_stack->Inputs(code, sim::kInString) >= 1 && g_stack->Inputs(code, sim::kInCopy) >= 1 &&
                 g_stack->Inputs(code, sim::kInSensor) >= 6;
        },
        5000))
        << "touch " << g_stack->Inputs(code, sim::kInTouch) << " key " << g_stack->Inputs(code, sim::kInKey)
        << " text " << g_stack->Inputs(code, sim::kInString) << " copy " << g_stack->Inputs(code, sim::kInCopy)
        << " sensor " << g_stack->Inputs(code, sim::kInSensor);
    for (const auto& in : g_stack->node.Inputs(code)) {
      if (in.type == sim::kInString) { EXPECT_EQ(in.text, "hi"); }
      if (in.type == sim::kInCopy) { EXPECT_EQ(in.text, "clip"); }
    }
  });
}

TEST_P(PadSim, ARefusedAuthReachesTheWindowOnce) {
  const bool sdk = GetParam();
  const std::string code = sdk ? "SIM-SDK-REFUSED" : "SIM-PL-REFUSED";
  sim::StreamNodeBehavior b = g_stack->node.Behavior();
  b.authCodeByInstance[code] = 60309009;
  g_stack->node.SetBehavior(b);
  auto log = std::make_shared<CallLog>();
  FakeWindow win(log);
  pad_sim::RunOnUi([&] {
    std::shared_ptr<PadControl> pad = sdk ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(g_stack->SdkPad(code)))
                                          : std::make_shared<PadControl>(g_stack->PlayerPad(code));
    pad->attachWindow(&win);
    pad->start(false);
    EXPECT_TRUE(pad_sim::WaitPumping([&] { return log->Count("win error") > 0; }, 15000));
    pad_sim::WaitPumping([] { return false; }, 1500);
    EXPECT_EQ(log->Count("win error"), 1u) << ::testing::PrintToString(log->Peek()) << " state " << pad->state();
    pad->stop(0x21);
    pad->attachWindow(nullptr);
    PadControl::WaitTeardown();
  });
}

// A phone already playing in its tile is opened in a window without a new start (a phone of a kind
// other than 1, or pulled per window), as the window opens it: the window's view becomes the
// display and the window's quality is set. The window's view learns the phone's size, so a point of
// it maps to the phone's screen, not to the view's own pixels.
class WindowView : public IPadWindow {
 public:
  explicit WindowView(ui::DuiVideoViewEx* view) : view_(view) {}
  void onConnected() override {}
  void onErrorCb(int) override {}
  void onScreenRotation(int) override {}
  void SetVideoDelayStatus(int) override {}
  VideoFrameRender* videoDisplay() override { return view_; }
  HWND windowHandle() override { return nullptr; }
  int getOrientation() override { return view_->GetRotation(); }

 private:
  ui::DuiVideoViewEx* view_;
};

TEST_P(PadSim, AWindowOpenedOnAPlayingPhoneMapsToItsScreenAndTheTileGetsItsOwnSizeBack) {
  const bool sdk = GetParam();
  WithPlaying(sdk, sdk ? "SIM-SDK-1" : "SIM-PL-1", [&](std::shared_ptr<PadControl> pad, ui::DuiVideoView* tileView, HWND hwnd) {
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return tileView->FramesTaken() > 0 && (pad->state() & 4); }, 15000));
    const int phoneW = tileView->phoneWidth(), phoneH = tileView->phoneHeight();
    ASSERT_GT(phoneW, 180);
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND windowHwnd = form->Create(nullptr, L"window", 0, 0);
    form->ShowWindow();
    auto* view = new ui::DuiVideoViewEx();
    view->SetFixedWidth(270);
    view->SetFixedHeight(480);
    form->GetRoot()->Add(view);
    ui::headless::Flush(windowHwnd);
    view->SetPadControl(pad);
    WindowView win(view);
    pad->attachWindow(&win);
    pad->setOpenInWindow(true);
    pad->setVideoLevel(1);
    pad->resumeScreenCast(false);
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return view->FramesTaken() > 3; }, 10000)) << "no picture in the window";
    const ui::UiRect rc = view->GetPos();
    int rx = 0, ry = 0, px = 0, py = 0;
    EXPECT_TRUE(pad_sim::WaitPumping(
        [&] {
          return view->MapToPhone({rc.left + 135, rc.top + 240}, &rx, &ry, &px, &py) && rx == phoneW / 2 &&
                 ry == phoneH / 2;
        },
        5000))
        << "the middle of the window's view maps to " << rx << "," << ry << " of a " << phoneW << "x" << phoneH
        << " phone";
    // Closed: the tile's view is the display again and gets pictures of its own size, not the
    // window's.
    pad->setOpenInWindow(false);
    pad->attachWindow(nullptr);
    pad->setVideoLevel(5);
    const uint64_t before = tileView->FramesTaken();
    int w = 0, h = 0;
    EXPECT_TRUE(pad_sim::WaitPumping(
        [&] {
          tileView->GetFrameSize(&w, &h);
          return tileView->FramesTaken() > before + 3 && w == 180 && h == 320;
        },
        10000))
        << "the tile shows a picture of " << w << "x" << h;
    view->SetPadControl(nullptr);
    DestroyWindow(windowHwnd);
    (void)hwnd;
  });
}

// The first connect of a phone in its window fails (the service refuses the phone-connect, or the
// node refuses the AUTH); the window hears of it once. The user then tries again (the window
// starts the object as on opening): the phone plays, over one new link only, and no other session
// of the failed start comes back.
TEST_P(PadSim, AFailedFirstConnectStartsAgainOnRetryWithOneSession) {
  const bool sdk = GetParam();
  struct Case {
    const char* name;
    bool serviceRefuses;  // SDK kind only: the service's phone-connect answer
    int error;            // what the window hears
  };
  std::vector<Case> cases = {{"node refuses the AUTH", false, 60309009}};
  if (sdk) cases.push_back({"service refuses the connect", true, 100403});
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = (sdk ? "SIM-SDK-RETRY-" : "SIM-PL-RETRY-") + std::to_string(++row);
    std::shared_ptr<PadInfo> info = sdk ? g_stack->SdkPad(code) : g_stack->PlayerPad(code);
    if (c.serviceRefuses) {
      info->uuid = "user-unknown";  // not the key's user: the phone-connect answer refuses
    } else {
      sim::StreamNodeBehavior b = g_stack->node.Behavior();
      b.authCodeByInstance[code] = 60309009;
      g_stack->node.SetBehavior(b);
    }
    auto log = std::make_shared<CallLog>();
    FakeWindow win(log);
    pad_sim::RunOnUi([&] {
      auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
      HWND hwnd = form->Create(nullptr, L"pads", 0, 0);
      form->ShowWindow();
      ui::DuiVideoView* view = form->AddView(180, 320);
      win.display = view;
      std::shared_ptr<PadControl> pad = sdk ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(info))
                                            : std::make_shared<PadControl>(info);
      view->SetPadControl(pad);
      pad->attachWindow(&win);
      const size_t linksBefore = g_stack->node.Connections();
      pad->start(false);
      EXPECT_TRUE(pad_sim::WaitPumping([&] { return log->Count("win error") > 0; }, 15000))
          << "state " << pad->state();
      PadControl::WaitTeardown();
      pad_sim::WaitPumping([] { return false; }, 1000);
      EXPECT_EQ(log->Count("win error"), 1u) << ::testing::PrintToString(log->Peek());
      EXPECT_EQ(log->Count("win error " + std::to_string(c.error)), 1u) << ::testing::PrintToString(log->Peek());
      EXPECT_TRUE(pad->state() & pad_state::kIdle) << pad->state();
      EXPECT_FALSE(pad->isStarted()) << pad->state();
      const size_t linksFailed = g_stack->node.Connections();
      EXPECT_LE(linksFailed - linksBefore, 1u);

      // Put right, then the retry.
      if (c.serviceRefuses) {
        info->uuid = "user-1";
      } else {
        sim::StreamNodeBehavior b = g_stack->node.Behavior();
        b.authCodeByInstance.erase(code);
        g_stack->node.SetBehavior(b);
      }
      log->Take();
      if (pad->isStarted()) {
        pad->resumeScreenCast(false);
      } else {
        pad->start(false);
      }
      EXPECT_TRUE(pad_sim::WaitPumping([&] { return view->FramesTaken() > 3; }, 30000))
          << "no pictures after the retry; state " << pad->state() << " " << ::testing::PrintToString(log->Peek());
      EXPECT_EQ(log->Count("win connected"), 1u) << ::testing::PrintToString(log->Peek());
      // Long enough for a second start of either run to have reached the node.
      pad_sim::WaitPumping([] { return false; }, 2500);
      EXPECT_EQ(g_stack->node.Connections(), linksFailed + 1) << "links opened by the retry";
      EXPECT_EQ(log->Count("win error"), 0u) << ::testing::PrintToString(log->Peek());
      pad->stop(0x21);
      pad->attachWindow(nullptr);
      view->SetPadControl(nullptr);
      PadControl::WaitTeardown();
      DestroyWindow(hwnd);
    });
  }
}

// A phone whose stream node refuses the link (nothing listens on its port) never played: the window
// hears of a connection failure, and its box says so, not that the phone went idle.
TEST(PadSimRefused, ARefusingNodeReachesTheWindowAsAConnectionFailure) {
  sim::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  auto log = std::make_shared<CallLog>();
  FakeWindow win(log);
  pad_sim::RunOnUi([&] {
    std::shared_ptr<PadInfo> info = g_stack->PlayerPad("SIM-PL-NODE-REFUSES");
    info->controlPort = info->screenPort = refusing.port();
    auto pad = std::make_shared<PadControl>(info);
    pad->attachWindow(&win);
    pad->start(false);
    EXPECT_TRUE(pad_sim::WaitPumping([&] { return log->Count("win error") > 0; }, 15000)) << "state " << pad->state();
    const std::vector<std::string> calls = log->Peek();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "win error " + std::to_string(0x30026)), calls.end())
        << ::testing::PrintToString(calls);
    EXPECT_EQ(PadForm::ErrorText(0x30026), L"云手机被其它客户端控制或连接失败，请稍候再重新连接！");
    pad->stop(0x21);
    pad->attachWindow(nullptr);
    PadControl::WaitTeardown();
  });
}

// The node ends the link with a code (a FATAL message, after which the client closes the link). A
// session object shown in a tile (no window) starts again on a new link, and pictures come again,
// for its kind's restart codes only; for any other code it stays stopped.
TEST_P(PadSim, ADroppedLinkRestartsForRestartCodesOnly) {
  const bool sdk = GetParam();
  struct Case {
    int code;
    bool restarts;
  };
  const std::vector<Case> cases = sdk ? std::vector<Case>{{60309014, true}, {60701002, true}, {60702001, true},
                                                          {60102029, false}, {60309012, false}}
                                      : std::vector<Case>{{0x30006, true}, {0x30012, false}, {5, false}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    const std::string code = (sdk ? "SIM-SDK-DROP-" : "SIM-PL-DROP-") + std::to_string(++row);
    WithPlaying(sdk, code, [&](std::shared_ptr<PadControl> pad, ui::DuiVideoView* view, HWND) {
      ASSERT_TRUE(pad_sim::WaitPumping([&] { return view->FramesTaken() > 0; }, 30000)) << "no picture";
      ASSERT_TRUE(pad_sim::WaitPumping([&] { return g_stack->node.SentFrames().size() > 0; }, 5000));
      const size_t links = g_stack->node.Connections();
      g_stack->node.SendFatal(c.code, "sim drop");
      // The object marks itself idle once the link ends (a restart clears the mark again).
      if (c.restarts) {
        EXPECT_TRUE(pad_sim::WaitPumping([&] { return g_stack->node.Connections() > links; }, 30000))
            << "no new link; state " << pad->state();
        uint64_t after = 0;
        EXPECT_TRUE(pad_sim::WaitPumping(
            [&] {
              // Pictures of the new link: counted from the first one the view takes after it.
              if (g_stack->node.Connections() <= links) return false;
              if (after == 0) after = view->FramesTaken() + 1;
              return view->FramesTaken() > after + 3;
            },
            30000))
            << "no pictures after the restart; state " << pad->state();
        EXPECT_FALSE(pad->state() & pad_state::kIdle) << pad->state();
      } else {
        EXPECT_TRUE(pad_sim::WaitPumping([&] { return (pad->state() & pad_state::kIdle) != 0; }, 30000))
            << "state " << pad->state();
        // Long enough for a restart to have reached the node (one arrives within a second here).
        pad_sim::WaitPumping([] { return false; }, 2500);
        EXPECT_EQ(g_stack->node.Connections(), links) << "a link was opened again";
        EXPECT_TRUE(pad->state() & pad_state::kIdle) << pad->state();
        EXPECT_FALSE(pad->startLatched());
      }
    });
  }
}

// A phone whose node refuses every session at once with a restart code (the AUTH answered with
// it), shown in its tile: the object starts again, the first time at once, then after pauses that
// grow (1 s, 2 s, 4 s ...), so a few seconds see a few links, not a new one every few milliseconds.
TEST(PadSimRefused, ANodeThatRefusesEverySessionIsTriedAgainAfterGrowingPauses) {
  const std::string code = "SIM-SDK-REFUSES-AT-ONCE";
  sim::StreamNodeBehavior b = g_stack->node.Behavior();
  b.authCodeByInstance[code] = 60702001;
  g_stack->node.SetBehavior(b);
  const size_t before = g_stack->node.Connections();
  WithPlaying(true, code, [&](std::shared_ptr<PadControl> pad, ui::DuiVideoView*, HWND) {
    // The first link and the one of the restart at once.
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return g_stack->node.Connections() >= before + 2; }, 30000))
        << "links " << g_stack->node.Connections() - before << ", state " << pad->state();
    // The next restarts wait 1 s and 2 s at least: three seconds see two of them at most, however
    // slow the machine (a restart at once would open a link every few milliseconds here).
    const size_t at = g_stack->node.Connections();
    pad_sim::WaitPumping([] { return false; }, 3000);
    const size_t during = g_stack->node.Connections() - at;
    EXPECT_LE(during, 3u) << "links opened in three seconds";
    // And it keeps trying.
    EXPECT_TRUE(pad_sim::WaitPumping([&] { return g_stack->node.Connections() > at + during; }, 30000))
        << "no restart after the pause; state " << pad->state();
  });
  b = g_stack->node.Behavior();
  b.authCodeByInstance.erase(code);
  g_stack->node.SetBehavior(b);
}

// A delayed batch on two session objects (one of each kind, each phone on a node of its own): each
// node gets its batch in order with the gaps between the steps; the second object's removal from
// the scheduler stops its batch where it stands while the first plays to its end.
TEST(PadSimDelaySync, BatchesReplayWithTheirGapsAndStopAtRemoval) {
  auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
  for (auto& p : phones) p.instanceCode = "DELAY-" + p.instanceCode;
  ASSERT_EQ(phones[0].kind, 1);
  ASSERT_EQ(phones[1].kind, 2);
  sim::PhoneNodes nodes(true);
  ASSERT_TRUE(nodes.Start(phones, {}, &g_stack->sim.api)) << nodes.LastError();
  auto touch = [](uint32_t delay, int action, int x, int y) {
    SyncEvent e;
    e.type = sync_event::kTouch;
    e.delay = delay;
    e.touchAction = action;
    e.pointCount = 1;
    e.x[0] = e.plainX[0] = x;
    e.y[0] = e.plainY[0] = y;
    return e;
  };
  // The first phone: a press, two moves and a release 250 ms apart. The second: a press and nine
  // moves 400 ms apart, then a release that never comes.
  constexpr int kGapA = 250, kGapB = 400;
  std::vector<SyncEvent> batchA{touch(0, 0, 100, 200), touch(kGapA, 2, 120, 260), touch(kGapA, 2, 140, 320),
                                touch(kGapA, 1, 140, 320)};
  std::vector<SyncEvent> batchB{touch(0, 0, 500, 600)};
  for (int i = 1; i <= 9; ++i) batchB.push_back(touch(kGapB, 2, 500 + 10 * i, 600 + 20 * i));
  batchB.push_back(touch(kGapB, 1, 590, 780));
  // A node's touches with their arrival times.
  struct Arrived {
    int64_t ms;
    sim::StreamInput in;
  };
  auto touches = [&](const sim::AppPhone& phone) {
    std::vector<Arrived> out;
    for (const auto& r : nodes.Node(phone.instanceCode)->Received(sim::kInTouch))
      out.push_back({r.timeMs, sim::DecodeStreamInput(r.type, r.body)});
    return out;
  };
  pad_sim::RunOnUi([&] {
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND hwnd = form->Create(nullptr, L"pads", 0, 0);
    form->ShowWindow();
    std::vector<std::shared_ptr<PadControl>> pads;
    std::vector<ui::DuiVideoView*> views;
    std::vector<std::unique_ptr<pad_sim::Tile>> tiles;
    for (const auto& phone : phones) {
      auto info = g_stack->PadOf(phone);
      pads.push_back(phone.kind == 2 ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(info))
                                     : std::make_shared<PadControl>(info));
      views.push_back(form->AddView(90, 160));
      views.back()->SetPadControl(pads.back());
      tiles.push_back(std::make_unique<pad_sim::Tile>(views.back()));
      pads.back()->setItem(tiles.back().get());
      pads.back()->start(false);
    }
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return views[0]->FramesTaken() > 0 && views[1]->FramesTaken() > 0; },
                                     30000))
        << "no pictures";
    // On the clock the node stamps arrivals with: no step may arrive before its due time.
    const int64_t scheduledMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    for (size_t i = 0; i < pads.size(); ++i) {
      pads[i]->registerDelaySync();
      pads[i]->addDelaySyncEvents(i == 0 ? batchA : batchB);
      pads[i]->startDelaySync(200);
      EXPECT_TRUE(pads[i]->hasDelaySync());
    }
    // The second object is taken off the scheduler once its third step has arrived.
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return touches(phones[1]).size() >= 3; }, 30000));
    pads[1]->removeDelaySync();
    const size_t atRemoval = touches(phones[1]).size();
    EXPECT_FALSE(pads[1]->hasDelaySync());
    EXPECT_TRUE(pad_sim::WaitPumping([&] { return touches(phones[0]).size() >= batchA.size(); }, 30000));
    // Long enough for several more of the second batch's steps had it gone on.
    pad_sim::WaitPumping([] { return false; }, 3 * kGapB);
    EXPECT_TRUE(pad_sim::WaitPumping([&] { return !pads[0]->hasDelaySync(); }, 5000));

    const auto a = touches(phones[0]);
    ASSERT_EQ(a.size(), batchA.size());
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE("first phone, step " + std::to_string(i));
      EXPECT_EQ(a[i].in.action, batchA[i].touchAction);
      if (batchA[i].touchAction != 1) {
        ASSERT_EQ(a[i].in.points.size(), 1u);
        EXPECT_EQ(a[i].in.points[0], std::make_pair(batchA[i].x[0], batchA[i].y[0]));
      }
      // The gap as the node saw it: links on a busy machine may bunch two steps a little, never
      // into a burst.
      if (i > 0) { EXPECT_GE(a[i].ms - a[i - 1].ms, kGapA / 2) << "steps arrived in a burst"; }
      // The gaps add up: each step is due 200 ms plus its gaps after the start (a few ms allowed
      // for the two clocks). A late first step on a loaded machine shortens the span, not this.
      EXPECT_GE(a[i].ms, scheduledMs + 200 + static_cast<int64_t>(i) * kGapA - 5) << "a step arrived early";
    }

    const auto b = touches(phones[1]);
    // At most the step the worker was playing as the removal came; never the release.
    EXPECT_LE(b.size(), atRemoval + 1);
    EXPECT_LT(b.size(), batchB.size());
    for (size_t i = 0; i < b.size(); ++i) {
      SCOPED_TRACE("second phone, step " + std::to_string(i));
      EXPECT_NE(b[i].in.action, 1) << "the release was played";
      if (i > 0) { EXPECT_GE(b[i].ms - b[i - 1].ms, kGapB / 2) << "steps arrived in a burst"; }
    }

    for (size_t i = 0; i < pads.size(); ++i) {
      pads[i]->stop(0x21);
      pads[i]->setItem(nullptr);
      views[i]->SetPadControl(nullptr);
    }
    PadControl::WaitTeardown();
    DestroyWindow(hwnd);
  });
  nodes.Stop();
}

// Generated phones each have a stream node of their own: two phones of each kind play at once,
// each node sees only its own phone's AUTH, pictures and input.
// A tile taken from a session object takes the player's display with it: the window holding the
// view can then go first and the session object after it (the player lets go of no freed view).
TEST(PadSimTiles, ATileTakenAwayMayGoBeforeItsSessionObject) {
  pad_sim::RunOnUi([&] {
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND hwnd = form->Create(nullptr, L"pads", 0, 0);
    form->ShowWindow();
    ui::DuiVideoView* view = form->AddView(180, 320);
    auto pad = std::make_shared<PadControl>(g_stack->PlayerPad("SIM-PL-1"));
    view->SetPadControl(pad);
    auto tile = std::make_unique<pad_sim::Tile>(view);
    pad->setItem(tile.get());
    pad->start(false);
    EXPECT_TRUE(pad_sim::WaitPumping([&] { return view->FramesTaken() > 0; }, 15000)) << "no picture";
    pad->setItem(nullptr);
    view->SetPadControl(nullptr);
    tile.reset();
    DestroyWindow(hwnd);  // the view goes with its window
    pad->stop(0x21);
    PadControl::WaitTeardown();
    pad.reset();  // the player goes last
  });
}

TEST(PadSimNodes, EachGeneratedPhoneHasANodeOfItsOwn) {
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  for (auto& p : phones) p.instanceCode = "NODE-" + p.instanceCode;
  sim::PhoneNodes nodes(true);
  ASSERT_TRUE(nodes.Start(phones, {}, &g_stack->sim.api)) << nodes.LastError();
  ASSERT_EQ(nodes.Size(), 4u);
  for (size_t i = 1; i < phones.size(); ++i) EXPECT_NE(phones[i].streamPort, phones[0].streamPort);
  pad_sim::RunOnUi([&] {
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND hwnd = form->Create(nullptr, L"pads", 0, 0);
    form->ShowWindow();
    struct Playing {
      std::shared_ptr<PadControl> pad;
      ui::DuiVideoView* view;
      std::unique_ptr<pad_sim::Tile> tile;
    };
    std::vector<Playing> playing;
    for (const auto& phone : phones) {
      Playing p;
      p.view = form->AddView(90, 160);
      auto info = g_stack->PadOf(phone);
      p.pad = phone.kind == 2 ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(info))
                              : std::make_shared<PadControl>(info);
      p.view->SetPadControl(p.pad);
      p.tile = std::make_unique<pad_sim::Tile>(p.view);
      p.pad->setItem(p.tile.get());
      p.pad->start(false);
      playing.push_back(std::move(p));
    }
    EXPECT_TRUE(pad_sim::WaitPumping(
        [&] {
          for (auto& p : playing)
            if (p.view->FramesTaken() < 3) return false;
          return true;
        },
        20000));
    for (size_t i = 0; i < phones.size(); ++i) playing[i].pad->sendInputString("text of " + phones[i].instanceCode);
    EXPECT_TRUE(pad_sim::WaitPumping(
        [&] {
          for (const auto& phone : phones) {
            bool text = false;
            for (const auto& in : nodes.Node(phone.instanceCode)->Inputs()) text = text || in.type == sim::kInString;
            if (!text) return false;
          }
          return true;
        },
        10000));
    for (const auto& phone : phones) {
      SCOPED_TRACE(phone.instanceCode);
      sim::StreamNode* node = nodes.Node(phone.instanceCode);
      // Every input the node recorded, of every connection, is this phone's: its own text only.
      const auto all = node->Inputs();
      EXPECT_EQ(all.size(), node->Inputs(phone.instanceCode).size());
      std::vector<std::string> texts;
      for (const auto& in : all)
        if (in.type == sim::kInString) texts.push_back(in.text);
      EXPECT_EQ(texts, std::vector<std::string>{"text of " + phone.instanceCode});
      EXPECT_GE(node->Count(1000), 1u);
      EXPECT_FALSE(node->SentFrames().empty());
    }
    for (auto& p : playing) {
      p.pad->stop(0x21);
      p.pad->setItem(nullptr);
      p.view->SetPadControl(nullptr);
    }
    PadControl::WaitTeardown();
    DestroyWindow(hwnd);
  });
  nodes.Stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PadSim, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Sdk") : std::string("Player"); });

}  // namespace
