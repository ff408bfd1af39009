// The preview start and stop workers with fake session operations: which call each entry gets,
// generation bumps while batches run, and a batch thread that cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "main_window/preview_jobs.h"
#include "phone_window/pad_control.h"

namespace {

using namespace std::chrono_literals;

struct FakeSessions {
  std::mutex mutex;
  std::map<const PadControl*, std::vector<std::string>> calls;  // guarded by mutex
  std::map<const PadControl*, bool> paused, inWindow;            // read-only while a job runs
  std::function<void()> onCall;                                  // runs after each call is noted

  void Note(PadControl& p, const char* what) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls[&p].push_back(what);
    }
    if (onCall) onCall();
  }
  std::vector<std::string> Of(const std::shared_ptr<PadControl>& p) {
    std::lock_guard<std::mutex> lock(mutex);
    return calls[p.get()];
  }
  size_t Total() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (auto& [k, v] : calls) n += v.size();
    return n;
  }
  static bool Flag(const std::map<const PadControl*, bool>& flags, PadControl& p) {
    auto it = flags.find(&p);
    return it != flags.end() && it->second;
  }
  PreviewSessionOps Ops() {
    PreviewSessionOps ops;
    // Looked up without inserting: batches on several threads read the maps at once.
    ops.isPaused = [this](PadControl& p) { return Flag(paused, p); };
    ops.isOpenInWindow = [this](PadControl& p) { return Flag(inWindow, p); };
    ops.resume = [this](PadControl& p) { Note(p, "resume"); };
    ops.start = [this](PadControl& p) { Note(p, "start"); };
    ops.pause = [this](PadControl& p) { Note(p, "pause"); };
    ops.stop = [this](PadControl& p) { Note(p, "stop"); };
    return ops;
  }
};

std::shared_ptr<PadControl> Pad() { return std::make_shared<PadControl>(std::make_shared<PadInfo>()); }

struct PreviewJobs : testing::Test {
  PreviewJob Job(std::vector<std::vector<PreviewSwitchEntry>> batches) {
    PreviewJob job;
    job.batches = std::move(batches);
    job.generationCounter = counter;
    job.generation = counter->load();
    job.ops = fakes.Ops();
    job.done = [this] { ++done; };
    return job;
  }
  FakeSessions fakes;
  std::shared_ptr<std::atomic<uint64_t>> counter = std::make_shared<std::atomic<uint64_t>>(3);
  std::atomic<int> done{0};
};

// One row per kind of entry: what the batch does to its session object.
TEST_F(PreviewJobs, WhatEachEntryGets) {
  struct Case {
    const char* name;
    bool show, start, keep, paused, inWindow, syncPage;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"shown, running", true, false, false, false, false, false, {"start"}},
      {"shown, paused: resumed, not a second stream", true, false, false, true, false, false, {"resume"}},
      {"shown, open in a window", true, false, false, false, true, false, {"start"}},
      {"kept off the page", false, false, true, false, false, false, {"pause"}},
      {"kept, started first", false, true, true, false, false, false, {"start", "pause"}},
      {"kept, open in a window", false, true, true, false, true, false, {"start"}},
      {"kept with sync_page_device: stopped", false, true, true, false, false, true, {"stop"}},
      {"leaving the page", false, false, false, false, false, false, {"stop"}},
      {"leaving, open in a window", false, false, false, false, true, false, {}},
      {"sync_page_device, open in a window", false, false, true, false, true, true, {}},
  };
  std::vector<std::shared_ptr<PadControl>> alive;  // calls are noted by address: none may be reused
  for (const auto& c : cases) {
    auto pad = Pad();
    alive.push_back(pad);
    fakes.paused[pad.get()] = c.paused;
    fakes.inWindow[pad.get()] = c.inWindow;
    PreviewSwitchEntry e{pad, c.show, c.start, c.keep};
    auto job = Job({{e}});
    job.syncPageDevice = c.syncPage;
    done = 0;
    run_preview_job(job);
    EXPECT_EQ(fakes.Of(pad), c.want) << c.name;
    EXPECT_EQ(done.load(), 1) << c.name;
  }
}

TEST_F(PreviewJobs, EveryBatchDoneBeforeTheCompletion) {
  std::vector<std::vector<PreviewSwitchEntry>> batches;
  std::vector<std::shared_ptr<PadControl>> pads;
  for (int b = 0; b < 4; ++b) {
    batches.emplace_back();
    for (int i = 0; i < 5; ++i) {
      pads.push_back(Pad());
      batches.back().push_back({pads.back(), true, false, false});
    }
    batches.back().push_back({nullptr, true, false, false});  // no control: skipped
  }
  fakes.onCall = [] { std::this_thread::sleep_for(1ms); };
  auto job = Job(batches);
  job.done = [this] {
    EXPECT_EQ(fakes.Total(), 20u);
    ++done;
  };
  run_preview_job(job);
  EXPECT_EQ(done.load(), 1);
  for (auto& p : pads) EXPECT_EQ(fakes.Of(p), std::vector<std::string>{"start"});
}

TEST_F(PreviewJobs, NoBatchesCompleteAtOnce) {
  run_preview_job(Job({}));
  EXPECT_EQ(done.load(), 1);
  auto stale = Job({});
  ++*counter;
  run_preview_job(stale);
  EXPECT_EQ(done.load(), 1);
}

// A new layout while batches run: they stop at their next entry and the old job sends nothing.
// The abandoned batches are over when the job returns: nothing of theirs touches the fakes, the
// counter or the phones afterwards.
TEST_F(PreviewJobs, NewerLayoutStopsOldBatches) {
  std::vector<std::vector<PreviewSwitchEntry>> batches(2);
  std::vector<std::weak_ptr<PadControl>> handed;
  for (auto& b : batches)
    for (int i = 0; i < 50; ++i) {
      b.push_back({Pad(), true, false, false});
      handed.push_back(b.back().control);
    }
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto gen = counter;
  fakes.onCall = [calls, gen] {
    if (++*calls == 3) ++*gen;  // the grid is laid out anew
    std::this_thread::sleep_for(2ms);
  };
  run_preview_job(Job(std::move(batches)));
  EXPECT_EQ(done.load(), 0);
  EXPECT_LE(fakes.Total(), 4u);  // each batch finished at most the entry it was on
  for (auto& w : handed) EXPECT_TRUE(w.expired());  // no batch still holds a phone
}

// A batch thread that lives on after its batch (as a detached thread does while it unwinds) holds
// nothing of the job by the time the job returns: the phones and the operations' captures are let
// go before the batch counts itself done.
TEST_F(PreviewJobs, BatchesLetGoBeforeTheJobReturns) {
  auto pad = Pad();
  auto witness = std::make_shared<int>(0);  // captured by the operations
  std::vector<std::thread> lingering;
  std::mutex lingeringMutex;
  auto job = Job({{{pad, true, false, false}}, {{pad, false, false, false}}});
  auto start = job.ops.start;
  job.ops.start = [start, witness](PadControl& p) { start(p); };
  job.startThread = [&](std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(lingeringMutex);
    lingering.emplace_back([fn = std::move(fn)]() mutable {
      fn();
      std::this_thread::sleep_for(100ms);  // fn and its captures still exist here
    });
    return true;
  };
  std::weak_ptr<int> watched = witness;
  witness.reset();
  run_preview_job(std::move(job));
  EXPECT_EQ(pad.use_count(), 1);
  EXPECT_TRUE(watched.expired());
  for (auto& t : lingering) t.join();
  EXPECT_EQ(done.load(), 1);
}

// A thread that cannot start: the batches without a thread count as done, the job still ends.
TEST_F(PreviewJobs, FailedThreadStartDoesNotHang) {
  std::vector<std::vector<PreviewSwitchEntry>> batches(3);
  std::vector<std::shared_ptr<PadControl>> pads;
  for (auto& b : batches) {
    pads.push_back(Pad());
    b.push_back({pads.back(), true, false, false});
  }
  auto job = Job(batches);
  int starts = 0;
  job.startThread = [&](std::function<void()> fn) {
    if (++starts == 2) return false;
    return start_detached_thread(std::move(fn));
  };
  std::thread coordinator([job] { run_preview_job(job); });
  auto t0 = std::chrono::steady_clock::now();
  while (done.load() == 0 && std::chrono::steady_clock::now() - t0 < 10s) std::this_thread::sleep_for(5ms);
  coordinator.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(fakes.Of(pads[0]), std::vector<std::string>{"start"});
  EXPECT_TRUE(fakes.Of(pads[1]).empty());
  EXPECT_TRUE(fakes.Of(pads[2]).empty());
}

// Batch threads outlive the main window: they read only the shared counter.
TEST_F(PreviewJobs, BatchesOutliveTheirWindow) {
  std::vector<std::vector<PreviewSwitchEntry>> batches(2);
  for (auto& b : batches)
    for (int i = 0; i < 10; ++i) b.push_back({Pad(), false, false, false});
  std::atomic<bool> windowGone{false};
  auto job = Job(batches);
  job.done = [&] { EXPECT_FALSE(windowGone.load()); };
  fakes.onCall = [] { std::this_thread::sleep_for(1ms); };
  std::thread coordinator([job] { run_preview_job(job); });
  std::this_thread::sleep_for(3ms);
  ++*counter;  // the window lays out anew and closes; its counter lives on in the job
  windowGone = true;
  counter.reset();
  coordinator.join();
  EXPECT_LE(fakes.Total(), 20u);
}

}  // namespace
