// The main window's rules without a window: the ten-minute task, hot-key words, the grid's pages
// and what a layout does to each stream, previous and next, the quality prompt, the arrangement of
// phone windows, the search, the sync-target rule and the restart checks after a reboot.
#include <gtest/gtest.h>

#include <map>

#include "core/data_records.h"
#include "main_window/frame_rules.h"
#include "main_window/main_form.h"
#include "main_window/reply_readers.h"
#include "phone_window/pad_control.h"

using namespace main_window;

TEST(FrameRules, TimerTaskReloadsOnlyForAnActiveUserAndAStaleList) {
  const int64_t now = 1'000'000;
  struct Case {
    const char* name;
    int64_t lastInput, lastList;
    bool reload;
  } cases[] = {
      {"never refreshed, input now", now, 0, true},
      {"no input recorded counts as now", 0, 0, true},
      {"idle exactly 2400 s", now - 2400, 0, true},
      {"idle 2401 s", now - 2401, 0, false},
      {"list 899 s old", now, now - 899, false},
      {"list 900 s old", now, now - 900, true},
      {"idle and stale", now - 5000, now - 5000, false},
      // The clock set back a day after the last refresh: the list is not kept for a day.
      {"list refreshed before the clock went back", now, now + 86400, true},
      {"input noted before the clock went back", now + 86400, now - 900, true},
  };
  for (const auto& c : cases) {
    int64_t reminder = now;  // the reminder is not due
    EXPECT_EQ(timer_task_step(now, c.lastInput, c.lastList, reminder).reload, c.reload) << c.name;
  }
}

TEST(FrameRules, TheReminderFiresAtMostOnceIn1800Seconds) {
  int64_t reminder = 0;  // process start
  std::vector<bool> fired;
  // The task every 600 s from the start: 600, 1200, 1800, ..., 5400.
  for (int64_t t = 600; t <= 5400; t += 600) fired.push_back(timer_task_step(t, t, 0, reminder).remind);
  EXPECT_EQ(fired, (std::vector<bool>{false, false, true, false, false, true, false, false, true}));
  EXPECT_EQ(reminder, 5400);
  // The clock set back a day: the reminder fires at the next task, then again 1800 s later.
  fired.clear();
  for (int64_t t = 5400 - 86400 + 600; t <= 5400 - 86400 + 3000; t += 600) fired.push_back(timer_task_step(t, t, 0, reminder).remind);
  EXPECT_EQ(fired, (std::vector<bool>{true, false, false, true, false}));
}

TEST(FrameRules, HotKeyWords) {
  struct Case {
    uint16_t word;
    bool registers;
    UINT modifiers, vk;
  } cases[] = {
      {0x251, true, MOD_CONTROL | MOD_NOREPEAT, 'Q'},                               // Ctrl+Q, the default
      {0x253, true, MOD_CONTROL | MOD_NOREPEAT, 'S'},                               // Ctrl+S
      {0x141, true, MOD_SHIFT | MOD_NOREPEAT, 'A'},                                 // Shift+A
      {0x470, true, MOD_ALT | MOD_NOREPEAT, VK_F1},                                 // Alt+F1
      {0xF31, true, MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN | MOD_NOREPEAT, '1'},  // all four
      {0x0200, false, MOD_CONTROL | MOD_NOREPEAT, 0},                               // no key
      {0, false, MOD_NOREPEAT, 0},
  };
  for (const auto& c : cases) {
    UINT mods = 0, vk = 0;
    EXPECT_EQ(hot_key_parts(c.word, mods, vk), c.registers) << std::hex << c.word;
    EXPECT_EQ(mods, c.modifiers) << std::hex << c.word;
    EXPECT_EQ(vk, c.vk) << std::hex << c.word;
  }
}

TEST(FrameRules, PageArithmetic) {
  // 1000 x 800 at zoom 0 portrait: 4 columns, 1 row.
  const TileSize t = tile_size(0, 1);
  EXPECT_EQ(t.width, 214);
  EXPECT_EQ(t.height, 404);
  EXPECT_EQ(t.gap, 24);
  PageLayout l = page_layout(1000, 800, t, 9, 0);
  EXPECT_EQ(l.columns, 4);
  EXPECT_EQ(l.rows, 1);
  EXPECT_EQ(l.perPage, 4);
  EXPECT_EQ(l.pageCount, 3);
  EXPECT_EQ(l.page, 0);
  // Page 3 of 3 shown, then only one page left: page 1 of 1.
  EXPECT_EQ(page_layout(1000, 800, t, 3, 2).page, 0);
  // Nothing previewed: no pages, the page kept.
  l = page_layout(1000, 800, t, 0, 0);
  EXPECT_EQ(l.pageCount, 0);
  EXPECT_EQ(l.page, 0);
  // A negative page ends the layout.
  EXPECT_EQ(page_layout(1000, 800, t, 9, -5).page, -1);
  // A grid smaller than one tile still shows one tile a page (no division by zero).
  l = page_layout(100, 100, t, 9, 0);
  EXPECT_EQ(l.perPage, 1);
  EXPECT_EQ(l.pageCount, 9);
  // Landscape at zoom 5 and out-of-range zooms.
  EXPECT_EQ(tile_size(5, 0).width, 76);
  EXPECT_EQ(tile_size(9, 1).width, 42);
  EXPECT_EQ(tile_size(-1, 0).width, 380);
  EXPECT_EQ(page_of_index(8, 4), 2);
  EXPECT_EQ(page_of_index(3, 4), 0);
}

TEST(FrameRules, WhatALayoutDoesToEachStream) {
  struct Case {
    const char* name;
    bool onPage, visible, keep, syncPage, within, started;
    PreviewAction action;
    bool start, startHidden;
  } cases[] = {
      {"on the page: shown and started", true, false, false, false, true, false, PreviewAction::kShow, true, false},
      {"left the page: hidden, kept in the background", false, true, true, false, true, true, PreviewAction::kHide,
       false, true},
      {"left the page without keep: hidden (the worker stops it)", false, true, false, false, true, true,
       PreviewAction::kHide, false, true},
      {"hidden, kept, not started: connected in the background", false, false, true, false, true, false,
       PreviewAction::kHide, false, true},
      {"hidden, kept, started already: left alone", false, false, true, false, true, true, PreviewAction::kNone,
       false, false},
      {"hidden, kept, over the 200 limit: left alone", false, false, true, false, false, false, PreviewAction::kNone,
       false, false},
      {"hidden with sync_page_device: left alone", false, false, true, true, true, false, PreviewAction::kNone, false,
       false},
      {"hidden, not kept: left alone", false, false, false, false, true, false, PreviewAction::kNone, false, false},
  };
  for (const auto& c : cases) {
    PreviewQueue q = preview_action(c.onPage, c.visible, c.keep, c.syncPage, c.within, c.started);
    EXPECT_EQ(q.action, c.action) << c.name;
    EXPECT_EQ(q.start, c.start) << c.name;
    EXPECT_EQ(q.startHidden, c.startHidden) << c.name;
  }
}

TEST(FrameRules, PreviousAndNext) {
  struct Case {
    int size, pos;
    bool next;
    int want;
  } cases[] = {
      {5, 0, false, -1},  // previous of the first: nothing
      {5, 4, true, -1},   // next of the last: nothing
      {5, 2, false, 1},  {5, 2, true, 3},
      {5, -1, false, 0},  // not in the list: the first, both ways
      {5, -1, true, 0},  {0, -1, true, -1},  {0, -1, false, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(neighbour_index(c.size, c.pos, c.next), c.want) << c.size << " " << c.pos;
}

TEST(FrameRules, QualityPrompt) {
  EXPECT_EQ(quality_prompt_level(7), 0);
  EXPECT_EQ(quality_prompt_level(8), 3);
  for (int n = 9; n <= 15; ++n) EXPECT_EQ(quality_prompt_level(n), 0) << n;
  EXPECT_EQ(quality_prompt_level(16), 4);
  EXPECT_EQ(quality_prompt_level(40), 4);
  EXPECT_EQ(remembered_quality_answer(257), 1);
  EXPECT_EQ(remembered_quality_answer(256), 0);
  EXPECT_EQ(remembered_quality_answer(0), -1);
  EXPECT_EQ(remembered_quality_answer(1), -1);
}

TEST(FrameRules, ArrangingWindows) {
  // 2 portrait columns on 1920 pixels: 960 x 1675.
  AlignCell c = align_cell(1920, 2, true, false, 405, 720);
  EXPECT_EQ(c.width, 960);
  EXPECT_EQ(c.height, 1675);
  // By window size: the stored size.
  c = align_cell(1920, 2, true, true, 405, 720);
  EXPECT_EQ(c.width, 405);
  EXPECT_EQ(c.height, 720);
  // 4 landscape columns on 1366: 341 raised to 392, height 238.
  c = align_cell(1366, 4, false, false, 405, 720);
  EXPECT_EQ(c.width, 392);
  EXPECT_EQ(c.height, 238);
  c = align_cell(1366, 4, false, true, 405, 720);
  EXPECT_EQ(c.width, 720);
  EXPECT_EQ(c.height, 405);
  // Five windows in two columns: three rows, the last with one window.
  const AlignCell cell = align_cell(1920, 2, true, false, 405, 720);
  std::vector<AlignInput> five(5, AlignInput{30, false});
  std::vector<RECT> r = align_rects(0, 0, cell, 2, false, five);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].left, 0);
  EXPECT_EQ(r[1].left, 960);
  EXPECT_EQ(r[2].left, 0);
  EXPECT_EQ(r[2].top, 1705);
  EXPECT_EQ(r[4].top, 3410);
  EXPECT_EQ(r[0].right - r[0].left, 960);
  EXPECT_EQ(r[0].bottom - r[0].top, 30 + 1675);
  // A collapsed side box narrows the window by 40 and the next one moves in by 40; covered tool
  // bars overlap the rows by 40.
  std::vector<AlignInput> two{{30, true}, {30, false}, {30, false}};
  r = align_rects(10, 20, cell, 2, true, two);
  EXPECT_EQ(r[0].right - r[0].left, 920);
  EXPECT_EQ(r[1].left, 10 + 920);
  EXPECT_EQ(r[2].top, 20 + 30 + 1675 - 40);
  // Columns below 1 count as 1.
  EXPECT_EQ(align_cell(1000, 0, true, false, 0, 0).width, 1000);
}

TEST(FrameRules, SearchTermsAndMatches) {
  EXPECT_EQ(search_terms(""), std::vector<std::string>{});
  EXPECT_EQ(search_terms("a, b\r\nc\rd\ne  ,,f"), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  const std::vector<std::string> ab{"ab"};
  EXPECT_TRUE(search_matches("xAByz", "1", "C1", ab));
  EXPECT_TRUE(search_matches("ab1", "1", "C1", ab));
  EXPECT_FALSE(search_matches("a-b", "ab0", "C1", ab));
  const std::vector<std::string> n{"123"};
  EXPECT_TRUE(search_matches("phone", "123", "C1", n));
  EXPECT_FALSE(search_matches("phone", "1234", "C1", n));
  EXPECT_TRUE(search_matches("phone", "1234", "123", n));   // the instance code
  EXPECT_TRUE(search_matches("云手机123", "9", "C", n));     // within the name
  EXPECT_TRUE(search_matches("anything", "", "", {}));      // no terms: everything
}

TEST(FrameRules, SyncTargets) {
  struct Case {
    bool pull, pending;
    int backend;
    bool syncPage, visible, target;
  } cases[] = {
      {false, false, 1, false, true, false},  // the fleet manager drives it
      {true, false, 1, false, false, true},   // pull mode: every ticked phone
      {false, true, 1, false, false, true},   // delayed input pending
      {false, false, 2, false, false, true},  // another back end
      {false, false, 2, true, false, false},  // page only, off the page
      {false, false, 2, true, true, true},
      {false, true, 2, true, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_sync_target(c.pull, c.pending, c.backend, c.syncPage, c.visible), c.target)
        << c.pull << c.pending << c.backend << c.syncPage << c.visible;
}

// Restart checks on a fake clock: a kind-4 phone that comes back by itself, one that needs a
// start, and one whose start takes two passes.
TEST(FrameRules, RestartChecksEndWhenAPassStartsNothing) {
  struct Fake {
    bool text = true, started = false;
    int startsNeeded = 1;  // starts until it runs
    int starts = 0;
  };
  std::map<PadControl*, Fake> fakes;
  std::vector<std::shared_ptr<PadControl>> sessions;
  for (int i = 0; i < 3; ++i) {
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = "R" + std::to_string(i);
    sessions.push_back(std::make_shared<PadControl>(pad));
  }
  fakes[sessions[0].get()] = {true, true, 0, 0};
  fakes[sessions[1].get()] = {true, false, 1, 0};
  fakes[sessions[2].get()] = {true, false, 2, 0};
  RestartOps ops;
  ops.hasStatusText = [&](PadControl& p) { return fakes[&p].text; };
  ops.isStarted = [&](PadControl& p) { return fakes[&p].started; };
  ops.clearStatus = [&](PadControl& p) { fakes[&p].text = false; };
  ops.start = [&](PadControl& p) {
    Fake& f = fakes[&p];
    if (++f.starts >= f.startsNeeded) f.started = true;
  };
  // The checks every 10 s, at most 9 runs: passes until one starts nothing.
  std::vector<int> startedPerPass;
  for (int run = 0; run < kRestartCheckRuns; ++run) {
    const int n = restart_pass(sessions, ops);
    startedPerPass.push_back(n);
    if (n == 0) break;
  }
  EXPECT_EQ(startedPerPass, (std::vector<int>{2, 1, 0}));
  for (auto& s : sessions) EXPECT_FALSE(fakes[s.get()].text);
  EXPECT_EQ(fakes[sessions[2].get()].starts, 2);
  EXPECT_EQ(kRestartCheckMs, 10000);
}
