// Frame-rate meter: driven by a fake monotonic clock, plus one threaded run on the real clock.

#include "statistics_fps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

std::atomic<int64_t> g_nowNs{1'000'000'000};
int64_t FakeClock() { return g_nowNs.load(); }
constexpr int64_t kMs = 1'000'000;

class FpsTest : public testing::Test {
protected:
  std::shared_ptr<base::CStatisticsFps> Make(uint64_t window, uint64_t history) {
    g_nowNs = 1'000'000'000;
    return std::make_shared<base::CStatisticsFps>(window, history, &FakeClock);
  }
  // Adds one frame after |gaps| milliseconds each.
  static void Frames(base::IStatisticsFps& fps, std::initializer_list<double> gapsMs) {
    for (double gap : gapsMs) {
      g_nowNs += static_cast<int64_t>(gap * kMs);
      fps.AddFrame();
    }
  }
};

TEST_F(FpsTest, FirstFrameStartsClockSecondGivesRate) {
  auto fps = Make(10, 10);
  Frames(*fps, {0});
  EXPECT_EQ(fps->GetFrameCount(), 1u);
  EXPECT_EQ(fps->GetCurrentFps(), 0);
  EXPECT_EQ(fps->GetAverageFps(), 0);
  Frames(*fps, {50});
  EXPECT_DOUBLE_EQ(fps->GetCurrentFps(), 20);
  EXPECT_DOUBLE_EQ(fps->GetAverageFps(), 20);
  EXPECT_DOUBLE_EQ(fps->GetMinFps(), 20);
  EXPECT_DOUBLE_EQ(fps->GetMaxFps(), 20);
}

TEST_F(FpsTest, AverageJitterAndExtremes) {
  struct Case {
    const char* name;
    uint64_t window;
    std::vector<double> gapsMs;  // the first frame only starts the clock
    double average, jitterMs, minFps, maxFps, current;
  };
  const Case cases[] = {
      {"steady 40 ms, window 3", 3, {0, 40, 40, 40, 40}, 25, 0, 25, 25, 25},
      {"10, 10, 30 ms", 3, {0, 10, 10, 30}, 60, 9.428090, 100.0 / 3, 100, 100.0 / 3},
      {"window keeps the last 2", 2, {0, 100, 10, 10}, 100, 0, 10, 100, 100},
      {"gap above 1 s counts as 1 s", 5, {0, 2000}, 1, 0, 1, 1, 1},
      // 1 ms and faster enter window and current rate but not the extremes
      {"1 ms frames", 5, {0, 20, 1}, 1000.0 * 2 / 21, 9.5, 50, 50, 1000},
  };
  for (const Case& c : cases) {
    auto fps = Make(c.window, 10);
    for (double g : c.gapsMs) Frames(*fps, {g});
    EXPECT_NEAR(fps->GetAverageFps(), c.average, 1e-6) << c.name;
    EXPECT_NEAR(fps->GetFrameIntervalJitter(), c.jitterMs, 1e-5) << c.name;
    EXPECT_NEAR(fps->GetMinFps(), c.minFps, 1e-9) << c.name;
    EXPECT_NEAR(fps->GetMaxFps(), c.maxFps, 1e-9) << c.name;
    EXPECT_NEAR(fps->GetCurrentFps(), c.current, 1e-9) << c.name;
    EXPECT_EQ(fps->GetFrameCount(), c.gapsMs.size()) << c.name;
  }
}

TEST_F(FpsTest, SameClockReadingCountsFrameButChangesNoRate) {
  auto fps = Make(5, 5);
  Frames(*fps, {0, 40});
  Frames(*fps, {0});
  EXPECT_EQ(fps->GetFrameCount(), 3u);
  EXPECT_DOUBLE_EQ(fps->GetCurrentFps(), 25);
  EXPECT_DOUBLE_EQ(fps->GetFpsPercentile(100), 25);
  // the next interval counts from the repeated reading
  Frames(*fps, {20});
  EXPECT_DOUBLE_EQ(fps->GetCurrentFps(), 50);
}

TEST_F(FpsTest, Percentiles) {
  auto fps = Make(10, 4);
  // rates 5 (dropped from the history of 4), then 10, 20, 30, 40 in mixed order
  Frames(*fps, {0, 200, 25, 100, 50, 33.3333333333});
  struct Case {
    double percent, rate;
  };
  const Case cases[] = {{0, 10}, {50, 20}, {66, 20}, {67, 30}, {100, 40},
                        // outside 0..100 (and NaN) clamp to the ends instead of indexing out of range
                        {-5, 10}, {150, 40}, {1e300, 40}, {NAN, 10}};
  for (const Case& c : cases) EXPECT_NEAR(fps->GetFpsPercentile(c.percent), c.rate, 1e-6) << c.percent;
}

// The index is percent / 100 x (n - 1) truncated: a product that is a whole number is that index,
// not the one below it that a rounded 0.29 would give.
TEST_F(FpsTest, APercentileIndexThatIsAWholeNumberIsTakenAsIt) {
  auto fps = Make(1, 101);
  Frames(*fps, {0});
  for (int gap = 1; gap <= 101; ++gap) Frames(*fps, {static_cast<double>(gap)});
  // sorted rates: 1000/101, 1000/100, ... 1000/1; index i holds 1000 / (101 - i)
  for (int percent : {0, 7, 14, 28, 29, 56, 57, 58, 100}) {
    EXPECT_NEAR(fps->GetFpsPercentile(percent), 1000.0 / (101 - percent), 1e-9) << percent;
  }
}

TEST_F(FpsTest, HistorySizeZeroKeepsNoRates) {
  auto fps = Make(3, 0);
  Frames(*fps, {0, 40, 40, 40});
  EXPECT_EQ(fps->GetFpsPercentile(50), 0);
  EXPECT_DOUBLE_EQ(fps->GetAverageFps(), 25);
  auto noWindow = Make(0, 0);
  Frames(*noWindow, {0, 40, 40});
  EXPECT_EQ(noWindow->GetAverageFps(), 0);
  EXPECT_EQ(noWindow->GetFrameIntervalJitter(), 0);
  EXPECT_DOUBLE_EQ(noWindow->GetCurrentFps(), 25);
}

TEST_F(FpsTest, ResetAndSetWindowSize) {
  auto fps = Make(5, 5);
  Frames(*fps, {0, 40, 20});
  fps->SetWindowSize(2);
  EXPECT_EQ(fps->GetAverageFps(), 0);
  EXPECT_EQ(fps->GetMinFps(), 0);
  EXPECT_EQ(fps->GetMaxFps(), 0);
  EXPECT_EQ(fps->GetFrameCount(), 3u);       // kept
  EXPECT_DOUBLE_EQ(fps->GetCurrentFps(), 50);  // kept
  EXPECT_DOUBLE_EQ(fps->GetFpsPercentile(0), 25);  // history kept
  Frames(*fps, {100});  // previous time was kept: one interval of 100 ms
  EXPECT_DOUBLE_EQ(fps->GetAverageFps(), 10);

  fps->Reset();
  EXPECT_EQ(fps->GetFrameCount(), 0u);
  EXPECT_EQ(fps->GetCurrentFps(), 0);
  EXPECT_EQ(fps->GetFpsPercentile(50), 0);
  Frames(*fps, {500});  // only starts the clock again
  EXPECT_EQ(fps->GetCurrentFps(), 0);
  EXPECT_EQ(fps->GetFrameCount(), 1u);
}

TEST(FpsThreads, AddWhileReading) {
  auto fps = base::IStatisticsFps::Create(30, 100);
  std::atomic<bool> stop{false};
  std::thread adder([&] {
    for (int i = 0; i < 2000; ++i) {
      fps->AddFrame();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        double a = fps->GetAverageFps();
        EXPECT_GE(a, 0);
        // Two reads may see different histories while frames arrive: check each on its own.
        EXPECT_GE(fps->GetFpsPercentile(90), 0);
        EXPECT_GE(fps->GetFpsPercentile(10), 0);
        fps->GetFrameIntervalJitter();
        fps->GetMinFps();
        fps->GetMaxFps();
      }
    });
  adder.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(fps->GetFrameCount(), 2000u);
  EXPECT_GT(fps->GetCurrentFps(), 0);
}

} // namespace
