// The main window's tiles playing phones of the sim's stream node (wss://) on the headless kit:
// a main window destroyed without being closed (its tiles freed with it, no sign-out teardown)
// while the node ends every link with the kind's restart code. The sessions outlive the window
// (other holders keep them) and start again on their teardown thread; none may reach a freed
// tile or draw into its view.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main_test_env.h"
#include "main_window/item.h"
#include "pad_sim_run.h"
#include "phone_window/dui_video_view.h"

using namespace account_test;
using namespace main_test;

namespace {

pad_sim::Stack* g_stack = nullptr;

// The client API (CoreEnv) and a stream node with the service that hands out its sessions.
class StreamEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    g_stack = new pad_sim::Stack();
    ASSERT_TRUE(g_stack->Start("test_main_streams")) << g_stack->error;
  }
  void TearDown() override {
    PadControl::WaitTeardown();
    g_stack->Stop();
  }
};
auto* const g_core = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
auto* const g_env = ::testing::AddGlobalTestEnvironment(new StreamEnv);

struct Kind {
  const char* name;
  bool sdk;
  int restartCode;
};

class MainStreams : public ::testing::TestWithParam<Kind> {};

TEST_P(MainStreams, AMainWindowDestroyedWhileItsTilesReconnectLetsGoOfThem) {
  const Kind kind = GetParam();
  const int phones = 4;
  std::vector<std::shared_ptr<PadControl>> sessions;  // the other holders
  WithFrame([&](FrameForm* f) {
    ASSERT_NE(f->tileContainer(), nullptr);
    auto& store = DataManager::GetInstance();
    for (int i = 0; i < phones; ++i) {
      const std::string code = std::string("STREAM-") + kind.name + "-" + std::to_string(i);
      std::shared_ptr<PadInfo> pad = kind.sdk ? g_stack->SdkPad(code) : g_stack->PlayerPad(code);
      pad->instanceName = "云手机" + std::to_string(i);
      pad->instanceId = std::to_string(100 + i);
      pad->expireSeconds = 30 * 86400;
      auto hold = store.lock();
      store.padMap(hold)[code] = pad;
      store.padCodeList(hold).push_back(code);
      store.padCodeSet(hold).insert(code);
    }
    // The grid makes a tile and a session object per phone, as after a list load.
    f->rebuildPreviewGrid(false);
    std::vector<Item*> tiles;
    for (const auto& code : store.currentPadCodes()) {
      auto s = store.findSession(code);
      ASSERT_TRUE(s) << code;
      auto* tile = dynamic_cast<Item*>(s->getItem());
      ASSERT_NE(tile, nullptr) << code;
      ASSERT_NE(tile->getVideoView(), nullptr) << code;
      sessions.push_back(s);
      tiles.push_back(tile);
      s->start(false);
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (auto& s : sessions)
            if (!(s->state() & pad_state::kConnected)) return false;
          return true;
        },
        30000))
        << "not every phone is connected";
    const size_t links = g_stack->node.Connections();
    g_stack->node.SendFatal(kind.restartCode, "sim drop");
    // Every session has taken the report (marked idle until its restart on the teardown thread
    // starts it again; a quick one may be past that already)...
    std::vector<bool> reported(sessions.size(), false);
    ASSERT_TRUE(WaitUntil(
        [&] {
          bool all = true;
          for (size_t i = 0; i < sessions.size(); ++i) {
            reported[i] = reported[i] || (sessions[i]->state() & pad_state::kIdle) != 0 ||
                          g_stack->node.Connections() >= links + phones;
            all = all && reported[i];
          }
          return all;
        },
        30000));
    // ...when the window goes with its tiles, without the teardown of a close.
    ::DestroyWindow(f->GetHWND());
    tiles.clear();
    // The sessions start again without their tiles.
    EXPECT_TRUE(WaitUntil([&] { return g_stack->node.Connections() >= links + phones; }, 30000))
        << "links " << g_stack->node.Connections() << ", before the drop " << links;
    PadControl::WaitTeardown();
    for (auto& s : sessions) {
      EXPECT_EQ(s->getItem(), nullptr) << s->getPadInfo()->instanceCode;
      EXPECT_EQ(s->getDisplay(), nullptr) << s->getPadInfo()->instanceCode;
    }
    // A while of pictures arriving with nowhere to go.
    kit_test::PumpFor(500);
  });
  for (auto& s : sessions) s->stop(0x21);
  PadControl::WaitTeardown();
  sessions.clear();
}

INSTANTIATE_TEST_SUITE_P(Kinds, MainStreams,
                         ::testing::Values(Kind{"Player", false, 0x30006}, Kind{"Sdk", true, 60309014}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
