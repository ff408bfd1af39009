// Session objects of both kinds against the sim on loopback, into headless video views: numbered
// pictures advance in every turn of the view, input reaches that phone's record at the node, and a
// refused AUTH reaches the phone window once.
#include <gtest/gtest.h>

#include <atomic>

#include "fakes.h"
#include "pad_form.h"
#include "pad_sim_run.h"

namespace {

pad_sim::Stack* g_stack = nullptr;

class SimEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_stack = new pad_sim::Stack();
    ASSERT_TRUE(g_stack->Start("test_pad_sim")) << g_stack->error;
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(L"" UI_TEST_RES, nullptr, false);
  }
  void TearDown() override {
    PadControl::WaitTeardown();
    ui::GlobalManager::Shutdown();
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SimEnv);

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
      if (in.type == sim::kInString) EXPECT_EQ(in.text, "hi");
      if (in.type == sim::kInCopy) EXPECT_EQ(in.text, "clip");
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
