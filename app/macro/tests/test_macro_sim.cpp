// A plan run by the shipped scripts on the macro command thread, as the main window runs it, on two
// phones played from the sim's stream node on loopback, one of each kind (the player library's and
// the SDK's): the taps of its recording reach each phone
// at the node at the recording's offsets (the node stamps each input with its arrival time).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "macro/macro_records.h"
#include "macro_test_env.h"
#include "pad_form.h"
#include "pad_sim_env.h"

namespace {

pad_sim::Stack* g_stack = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new pad_sim::HeadlessStackEnv("test_macro_sim", g_stack));

// Three taps, the second 500 ms after the first, the third 120 ms after the second.
const char kRecording[] =
    R"({"commands":[{"action":"延时","params":[0]},{"action":"触控事件","params":[0,1,100,200,100,200,0.0]},)"
    R"({"action":"延时","params":[0]},{"action":"触控事件","params":[1,1,100,200,100,200,0.0]},)"
    R"({"action":"延时","params":[500]},{"action":"触控事件","params":[0,1,300,400,300,400,0.0]},)"
    R"({"action":"延时","params":[0]},{"action":"触控事件","params":[1,1,300,400,300,400,0.0]},)"
    R"({"action":"延时","params":[120]},{"action":"触控事件","params":[0,1,500,600,500,600,0.0]},)"
    R"({"action":"延时","params":[0]},{"action":"触控事件","params":[1,1,500,600,500,600,0.0]}]})";
constexpr int64_t kRecordingId = 41;
const int64_t kOffsetsMs[] = {0, 500, 620};

// The node keeps what every run of the case sent: the inputs before this run's start are passed
// over.
std::map<std::string, size_t> g_from;
std::vector<sim::StreamInput> Inputs(const std::string& code) {
  auto all = g_stack->node.Inputs(code);
  const size_t from = std::min(g_from[code], all.size());
  return std::vector<sim::StreamInput>(all.begin() + static_cast<long>(from), all.end());
}

// The touch-downs a phone's node received, as arrival times in ms after the first.
std::vector<double> DownOffsets(const std::string& code, int64_t firstNs) {
  std::vector<double> out;
  for (const auto& in : Inputs(code))
    if (in.type == sim::kInTouch && in.action == 0) out.push_back((in.arrivalNs - firstNs) / 1e6);
  return out;
}
int64_t FirstDownNs(const std::string& code) {
  for (const auto& in : Inputs(code))
    if (in.type == sim::kInTouch && in.action == 0) return in.arrivalNs;
  return 0;
}

// A phone's touches at the node: action, first point and arrival (ms after its first input).
std::string DescribeTouches(const std::string& code) {
  std::string out;
  const auto inputs = Inputs(code);
  const int64_t first = inputs.empty() ? 0 : inputs.front().arrivalNs;
  for (const auto& in : inputs) {
    if (in.type != sim::kInTouch) continue;
    char part[96];
    std::snprintf(part, sizeof part, " [%d %d,%d at %.1f]", in.action, in.points.empty() ? -1 : in.points[0].first,
                  in.points.empty() ? -1 : in.points[0].second, (in.arrivalNs - first) / 1e6);
    out += part;
  }
  return out;
}

TEST(MacroPlanAtTheSim, ARecordingsTapsReachBothPhonesAtTheirOffsets) {
  const std::vector<std::string> codes = {"SIM-MACRO-1", "SIM-MACRO-SDK"};
  for (const auto& code : codes) g_from[code] = g_stack->node.Inputs(code).size();
  pad_sim::RunOnUi([&] {
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND hwnd = form->Create(nullptr, L"pads", 0, 0);
    form->ShowWindow();
    std::map<std::string, std::shared_ptr<PadControl>> pads;
    std::vector<std::unique_ptr<pad_sim::Tile>> tiles;
    std::vector<ui::DuiVideoView*> views;
    for (const auto& code : codes) {
      auto* view = form->AddView(90, 160);
      std::shared_ptr<PadControl> pad;
      if (code == codes[1])
        pad = std::make_shared<PadControlIC>(g_stack->SdkPad(code));
      else
        pad = std::make_shared<PadControl>(g_stack->PlayerPad(code));
      view->SetPadControl(pad);
      tiles.push_back(std::make_unique<pad_sim::Tile>(view));
      pad->setItem(tiles.back().get());
      pad->start(false);
      pads[code] = pad;
      views.push_back(view);
    }
    // The run and its checks; the phones are stopped after it however it ended.
    [&] {
    ASSERT_TRUE(pad_sim::WaitPumping([&] { return views[0]->FramesTaken() > 0 && views[1]->FramesTaken() > 0; }, 20000))
        << "the phones do not play";

    // The scripts and their bindings as the main window sets them up, over these two phones.
    {
      macro_test::ScriptHost host(
          [&pads](const std::string& id) -> std::shared_ptr<PadControl> {
            auto it = pads.find(id);
            return it == pads.end() ? nullptr : it->second;
          },
          [](int64_t id, std::string& out) {
            if (id != kRecordingId) return false;
            out = kRecording;
            return true;
          });
      auto& runner = host.runner;
      ASSERT_TRUE(runner.Start(MACRO_SCRIPT_DIR));
      const std::string plan = R"({"id":7,"planName":"三次点击","executeMode":0,"beginTime":0,"endTime":0,)"
                               R"("executeNum":1,"intervalTime":0,"unitType":2,"stepData":[{"stepName":"点击",)"
                               R"("intvTime":0,"unitType":2,"type":9,"record_id":41}]})";
      ASSERT_TRUE(runner.Push({MTC_ADD_PLAN, 7, plan, macro::ticked_device_list(codes)}));
      auto downs = [&](const std::string& code) { return DownOffsets(code, FirstDownNs(code)).size(); };
      ASSERT_TRUE(pad_sim::WaitPumping([&] { return downs(codes[0]) >= 3 && downs(codes[1]) >= 3; }, 20000))
          << downs(codes[0]) << " and " << downs(codes[1]) << " taps arrived";
      // The ups too, then no more.
      auto ups = [&](const std::string& code) {
        size_t n = 0;
        for (const auto& in : Inputs(code)) n += in.type == sim::kInTouch && in.action == 1;
        return n;
      };
      ASSERT_TRUE(pad_sim::WaitPumping([&] { return ups(codes[0]) >= 3 && ups(codes[1]) >= 3; }, 5000));
      pad_sim::WaitPumping([] { return false; }, 300);
    }

    // Each phone got its three taps at the recorded places, each at its offset after the first
    // (the bound allows for a loaded machine; a replay that ignored the delays would be ~0 apart).
    const int64_t start0 = FirstDownNs(codes[0]), start1 = FirstDownNs(codes[1]);
    for (const auto& code : codes) {
      SCOPED_TRACE(code);
      // Presses and releases (the SDK's session sends a touch of its own, action 3, as it starts).
      std::vector<std::pair<int, int>> points;
      for (const auto& in : Inputs(code))
        if (in.type == sim::kInTouch && (in.action == 0 || in.action == 1))
          points.push_back(in.points.empty() ? std::make_pair(-1, -1) : in.points[0]);
      ASSERT_EQ(points.size(), 6u) << DescribeTouches(code);
      EXPECT_EQ(points[0], std::make_pair(100, 200));
      EXPECT_EQ(points[2], std::make_pair(300, 400));
      EXPECT_EQ(points[4], std::make_pair(500, 600));
      const auto offsets = DownOffsets(code, FirstDownNs(code));
      ASSERT_EQ(offsets.size(), 3u);
      for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(offsets[i], kOffsetsMs[i], 100.0) << "tap " << i + 1 << ":" << DescribeTouches(code);
      EXPECT_GT(offsets[2] - offsets[1], 60.0) << "the third tap waited for its 120 ms";
    }
    EXPECT_NEAR((start1 - start0) / 1e6, 0.0, 100.0)
        << "both phones start together:" << DescribeTouches(codes[0]) << " /" << DescribeTouches(codes[1]);
    }();

    for (size_t i = 0; i < codes.size(); ++i) {
      auto& pad = pads[codes[i]];
      pad->stop(0x21);
      pad->setItem(nullptr);
      views[i]->SetPadControl(nullptr);
    }
    pads.clear();
    PadControl::WaitTeardown();
    DestroyWindow(hwnd);
  });
}

}  // namespace
