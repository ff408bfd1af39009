// The play-quality cache: the 5000-sample limit over all URLs, requeue order and partial drops.
#include <gtest/gtest.h>

#include "qos_cache.h"

using telemetry::CQosCache;

namespace {

// The report time doubles as the sample's tag, so the tests can tell from it which samples
// survived and in what order.
passport::PlayQosReportData Sample(int64_t t) {
  passport::PlayQosReportData s;
  s.reportTime = t;
  return s;
}

// Each Add must return 0, meaning nothing was dropped, so a fill may bring the cache to 5000
// samples but not past it. A failed ASSERT here only leaves this helper; the calling test goes on.
void Fill(CQosCache& cache, const std::string& url, size_t n, int64_t first = 0) {
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(cache.Add(url, Sample(first + static_cast<int64_t>(i))), 0u);
}

std::vector<passport::PlayQosReportData> Batch(size_t n, int64_t first) {
  std::vector<passport::PlayQosReportData> b;
  for (size_t i = 0; i < n; ++i) b.push_back(Sample(first + static_cast<int64_t>(i)));
  return b;
}

}  // namespace

TEST(QosCache, LimitCountsAllUrlsAndEmptiesEverythingAtTheLimit) {
  CQosCache cache;
  Fill(cache, "https://a/r", 2500);
  Fill(cache, "https://b/r", 2499);
  EXPECT_EQ(cache.Add("https://b/r", Sample(9)), 0u);  // 4999 cached: accepted normally
  EXPECT_EQ(cache.Size(), 5000u);
  // The return value counts the dropped samples. The new one is stored after the drop, so it is
  // the only one TakeAll finds.
  EXPECT_EQ(cache.Add("https://c/r", Sample(10)), 5000u);  // at the limit: all dropped first
  auto all = cache.TakeAll();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all["https://c/r"].size(), 1u);
  EXPECT_EQ(all["https://c/r"][0].reportTime, 10);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(QosCache, TakeAllGivesUrlsInAscendingOrderAndSamplesOldestFirst) {
  CQosCache cache;
  cache.Add("https://z/r", Sample(1));
  cache.Add("https://a/r", Sample(2));
  cache.Add("https://z/r", Sample(3));
  auto all = cache.TakeAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin()->first, "https://a/r");
  ASSERT_EQ(all["https://z/r"].size(), 2u);
  EXPECT_EQ(all["https://z/r"][0].reportTime, 1);
  EXPECT_EQ(all["https://z/r"][1].reportTime, 3);
  // The first TakeAll handed everything over and left the cache empty.
  EXPECT_TRUE(cache.TakeAll().empty());
}

TEST(QosCache, RequeueTable) {
  struct Case {
    const char* name;
    size_t cachedSince;  // samples cached for the URL after the batch was taken
    size_t batch;
    // The smaller of the batch size and the room left: with 4995 cached, 5000 - 4995 = 5 of 10
    // fit.
    size_t wantKept;
  };
  const Case cases[] = {
      {"fits", 10, 10, 10},
      {"partly", 4995, 10, 5},  // 5 back in front, 5 dropped
      {"exactly full", 4990, 10, 10},
      {"full", 5000, 10, 0},
      {"empty batch", 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQosCache cache;
    // Newer samples are numbered from 100000 and the batch from 0, so a time shows which group a
    // sample came from.
    Fill(cache, "https://a/r", c.cachedSince, 100000);
    auto r = cache.Requeue("https://a/r", Batch(c.batch, 0));
    EXPECT_EQ(r.kept, c.wantKept);
    if (c.batch > 0) {
      EXPECT_EQ(r.cached, c.cachedSince);
    }
    auto all = cache.TakeAll();
    auto& list = all["https://a/r"];
    ASSERT_EQ(list.size(), c.cachedSince + c.wantKept);
    // The first samples of the batch, in their order, ahead of the newer ones.
    for (size_t i = 0; i < c.wantKept; ++i) EXPECT_EQ(list[i].reportTime, static_cast<int64_t>(i));
    // Index wantKept is the first sample behind the requeued ones; it exists only if something was
    // cached before.
    if (c.cachedSince > 0) {
      EXPECT_EQ(list[c.wantKept].reportTime, 100000);
    }
  }
}

TEST(QosCache, RequeueWithoutUrlKeepsNothing) {
  CQosCache cache;
  // An empty URL is refused even though the cache has room for all three samples.
  auto r = cache.Requeue("", Batch(3, 0));
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(cache.Size(), 0u);
}
