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

INSTANTIATE_TEST_SUITE_P(Kinds, PadSim, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Sdk") : std::string("Player"); });

}  // namespace
