// The main window's records: the order of phones in each sort mode, the merge sort that stays
// safe with a comparator that is not a strict weak ordering, the ticked-phone summary and the
// group-renew reminder kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/data_manager.h"
#include "core/utils.h"
#include "main_window/main_form.h"
#include "main_window/merge_sort.h"
#include "main_window/tile_menu.h"

namespace {

PadInfo Pad(const std::string& name, const std::string& strSort = "") {
  PadInfo p;
  p.instanceName = name;
  p.strSort = strSort;
  p.nameDigits = parse_digits(name);
  p.nameNumber = parse_first_int(name);
  return p;
}

TEST(PadOrder, ModesPlaceTheRightPhoneFirst) {
  struct Case {
    const char* what;
    int mode;
    PadInfo a, b;
    bool aFirst;
  };
  PadInfo soon = Pad("x"), later = Pad("y");
  soon.expireSeconds = 10;
  later.expireSeconds = 20;
  PadInfo upkeep = Pad("m"), fine = Pad("n");
  upkeep.deviceState = 4;
  fine.deviceState = 1;
  const Case cases[] = {
      {"mode 2: no digits (0) before digits", 2, Pad("abc"), Pad("a1"), true},
      {"mode 2: overflowing digits (-1) last", 2, Pad("99999999999999999999"), Pad("a1"), false},
      {"mode 2: overflow after no digits", 2, Pad("abc"), Pad("99999999999999999999"), true},
      {"mode 0: short keys, greater key first", 0, Pad("a", "B"), Pad("b", "A"), true},
      {"mode 0: short keys, smaller key last", 0, Pad("a", "A"), Pad("b", "B"), false},
      {"mode 0: long keys, greater name first", 0, Pad("n1", "AA"), Pad("n2", "AB"), false},
      {"mode 0: long keys, greater name first (swapped)", 0, Pad("n2", "AA"), Pad("n1", "AB"), true},
      {"mode 0: equal keys by number", 0, Pad("p-3", "K"), Pad("p-12", "K"), true},
      {"mode 1: equal keys by number", 1, Pad("z2", "K"), Pad("a10", "K"), true},
      {"mode 1: other keys by name, smaller first", 1, Pad("b", "K1"), Pad("a", "K2"), false},
      {"mode 3: first number, signed", 3, Pad("phone-07"), Pad("phone1"), true},
      {"mode 4: less time left first", 4, soon, later, true},
      {"mode 5: lower status first", 5, fine, upkeep, true},
      {"unknown mode acts as 0", 9, Pad("a", "B"), Pad("b", "A"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainForm::comparePads(c.mode, c.a, c.b), c.aFirst) << c.what;
  }
}

// Modes 0 and 1 mix two rules and allow cycles a < b < c < a. A sort over such phones must still
// keep every code once and stay inside the list (ASan watches the latter).
TEST(PadOrder, CyclicTriplesSortSafely) {
  struct Triple {
    int mode;
    PadInfo x, y, z;
  };
  const Triple triples[] = {
      // mode 1: x < y by number (equal keys), y < z and z < x by name.
      {1, Pad("b9", "K"), Pad("a10", "K"), Pad("a5", "L")},
      // mode 0: x < y by number (equal keys), y < z and z < x by name, greater first (long keys).
      {0, Pad("l1", "AA"), Pad("n2", "AA"), Pad("m3", "AB")},
  };
  for (const auto& t : triples) {
    ASSERT_TRUE(MainForm::comparePads(t.mode, t.x, t.y));
    ASSERT_TRUE(MainForm::comparePads(t.mode, t.y, t.z));
    ASSERT_TRUE(MainForm::comparePads(t.mode, t.z, t.x));

    auto& store = DataManager::GetInstance();
    std::vector<std::string> codes;
    {
      auto hold = store.lock();
      auto& pads = store.padMap(hold);
      pads.clear();
      // Many copies of the cycle: enough for an introsort to leave its guarded insertion sort.
      for (int i = 0; i < 300; ++i) {
        const PadInfo* src[] = {&t.x, &t.y, &t.z};
        for (int k = 0; k < 3; ++k) {
          auto pad = std::make_shared<PadInfo>(*src[k]);
          pad->instanceCode = "C" + std::to_string(i * 3 + k);
          pads[pad->instanceCode] = pad;
          codes.push_back(pad->instanceCode);
        }
      }
    }
    std::vector<std::string> sorted = codes;
    MainForm::sortPadCodes(sorted, t.mode);
    ASSERT_EQ(sorted.size(), codes.size());
    std::vector<std::string> a = sorted, b = codes;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "mode " << t.mode << ": every code exactly once";
    auto hold = store.lock();
    store.padMap(hold).clear();
  }
}

TEST(PadOrder, SortsCodesByTheirRecords) {
  auto& store = DataManager::GetInstance();
  {
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    pads.clear();
    for (const char* name : {"p10", "p2", "p33", "p1"}) {
      auto pad = std::make_shared<PadInfo>(Pad(name));
      pad->instanceCode = std::string("code-") + name;
      pads[pad->instanceCode] = pad;
    }
  }
  std::vector<std::string> codes = {"code-p10", "code-p2", "unknown", "code-p33", "code-p1"};
  MainForm::sortPadCodes(codes, 2);
  // An unlisted code has an empty record (number key 0) and goes first.
  EXPECT_EQ(codes, (std::vector<std::string>{"unknown", "code-p1", "code-p2", "code-p10", "code-p33"}));
  auto hold = store.lock();
  store.padMap(hold).clear();
}

TEST(MergeSort, StaysInBoundsWhateverTheComparatorSays) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 7, 64, 1000}) {
    std::vector<int> items(n);
    for (int i = 0; i < n; ++i) items[i] = i;
    // A comparator that answers at random: not an ordering at all.
    main_window::merge_sort(items, [&rng](int, int) { return (rng() & 1) != 0; });
    std::vector<int> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i) << "n=" << n;
  }
}

TEST(MergeSort, IsStableForEqualKeys) {
  std::vector<std::pair<int, int>> items;
  for (int i = 0; i < 50; ++i) items.emplace_back(i % 3, i);
  main_window::merge_sort(items, [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1].first, items[i].first);
    if (items[i - 1].first == items[i].first) {
      ASSERT_LT(items[i - 1].second, items[i].second);
    }
  }
}

TEST(GroupRenewReminderKind, OneCandidateByDisplayAndTimeLeft) {
  struct Case {
    int count, isDisplay;
    int64_t expire;
    int kind;
  };
  const Case cases[] = {
      {0, 0, 3600, 0},      {2, 0, 3600, 0},      {1, 1, 3600, 0},      {1, 0, 3600, 2},
      {1, 0, 86400, 2},     {1, 0, 86401, 1},     {1, 0, 259200, 1},    {1, 0, 259201, 0},
      {1, 1, 86400, 0},     {1, 1, 86401, 2},     {1, 1, 259200, 2},    {1, 1, 259201, 0},
  };
  for (const auto& c : cases) {
    GroupRenewReminder r;
    r.count = c.count;
    r.isDisplay = c.isDisplay;
    r.expireSeconds = c.expire;
    EXPECT_EQ(group_renew_reminder_kind(r), c.kind) << c.count << "/" << c.isDisplay << "/" << c.expire;
  }
}

}  // namespace

#include "main_window/tile_rules.h"
#include "main_window/tree_items.h"

namespace {

using namespace main_window;

TEST(TilePage, ChosenFromThePhonesState) {
  struct Case {
    const char* what;
    bool overSold;
    std::wstring status;
    bool open;
    int maintenance;
    int replace;
    TilePage page;
  };
  const Case cases[] = {
      {"plain phone", false, L"", false, 0, 0, kPageVideo},
      {"failure wins over maintenance and a window", true, L"", true, 1, 1, kPageFailure},
      {"failure wins over a status text", true, L"更换型号中...", false, 0, 0, kPageFailure},
      {"status text without a window", false, L"更换型号中...", false, 1, 0, kPageStatus},
      {"open in a window", false, L"", true, 1, 1, kPageStatus},
      {"maintenance before a change", false, L"", false, 1, 1, kPageMaintenance},
      {"change under way", false, L"", false, 0, 1, kPageChange},
      {"change failed", false, L"", false, 0, 3, kPageChange},
      {"any other replace state", false, L"", false, 0, 7, kPageChange},
  };
  for (const auto& c : cases) {
    PadInfo p;
    p.overSoldDevice = c.overSold;
    p.statusText = c.status;
    p.maintenanceStatus = c.maintenance;
    p.replaceFlag = c.replace;
    EXPECT_EQ(tile_page_for(p, c.open), c.page) << c.what;
  }
}

TEST(TilePage, StatusTexts) {
  EXPECT_EQ(tile_status_text(L"", true, true, false), L"正在播放\n主控");
  EXPECT_EQ(tile_status_text(L"", true, false, false), L"正在播放\n非主控");
  EXPECT_EQ(tile_status_text(L"", false, false, false), L"正在播放");
  EXPECT_EQ(tile_status_text(L"", true, true, true), L"正在播放");  // first set-up ignores sync
  EXPECT_EQ(tile_status_text(L"维护中", true, true, false), L"维护中");
}

TEST(GrantFlag, SizeByOrientationAndWidth) {
  struct Case {
    int auth, orientation, width;
    bool visible;
    const wchar_t* image;
    int flagWidth;
  };
  const Case cases[] = {
      {0, 1, 368, false, L"", 0},
      {1, 1, 60, true, L"pad/authorized_me_flag_small.png", 20},
      {1, 1, 61, true, L"pad/authorized_me_flag.png", 60},
      {2, 1, 61, true, L"pad/authorized_other_flag.png", 60},
      {2, 0, 110, true, L"pad/authorized_other_flag_small.png", 20},
      {2, 0, 111, true, L"pad/authorized_other_flag.png", 60},
      {1, 2, 368, true, L"pad/authorized_me_flag_small.png", 20},  // only 0 and 1 are known
  };
  for (const auto& c : cases) {
    GrantFlag f = grant_flag_for(c.auth, c.orientation, c.width);
    EXPECT_EQ(f.visible, c.visible) << c.auth << "/" << c.orientation << "/" << c.width;
    if (!c.visible) continue;
    EXPECT_EQ(f.image, c.image) << c.auth << "/" << c.orientation << "/" << c.width;
    EXPECT_EQ(f.width, c.flagWidth);
  }
  GrantFlag other = grant_flag_for(5, 1, 368);
  EXPECT_TRUE(other.visible);
  EXPECT_TRUE(other.keep);  // an unknown grant keeps the picture it has
}

TEST(TileMode, LooksPerMode) {
  EXPECT_FALSE(tile_mode_looks(4).playingShown);
  EXPECT_EQ(tile_mode_looks(5).maintenanceSize, 20);
  EXPECT_EQ(tile_mode_looks(2).playingImage, L"pad/playing_32x36.png");
  EXPECT_EQ(tile_mode_looks(3).changeSize, 40);
  EXPECT_EQ(tile_mode_looks(0).changeFont1, L"system_bold_14");
  EXPECT_EQ(tile_mode_looks(9).statusFont, L"system_18");
}

// The countdown's rhythm, with a step every second on the clock: the border alternates every
// second; the text once a minute, and every second within the last 180 seconds; at 0 it reads
// "设备已到期".
using FlashClock = FlashCountdown::Clock;
const FlashClock::time_point kFlashStart = FlashClock::time_point(std::chrono::hours(1000));

FlashClock::time_point FlashAt(double seconds) {
  return kFlashStart + std::chrono::duration_cast<FlashClock::duration>(std::chrono::duration<double>(seconds));
}

TEST(FlashCountdownRhythm, MinuteThenEverySecond) {
  FlashCountdown c(181 + 120, kFlashStart);
  std::vector<int> textSteps;
  uint32_t lastBorder = 0;
  for (int i = 1; i <= 130; ++i) {
    auto s = c.tick(FlashAt(i));
    EXPECT_NE(s.borderColor, lastBorder) << "border alternates every second";
    lastBorder = s.borderColor;
    if (s.textChanged) textSteps.push_back(i);
  }
  // Ticks 1, 61 and 121 change the text (300, 240 and 180 seconds left), then every second.
  ASSERT_GE(textSteps.size(), 3u);
  EXPECT_EQ(textSteps[0], 1);
  EXPECT_EQ(textSteps[1], 61);
  EXPECT_EQ(textSteps[2], 121);
  for (size_t k = 3; k < textSteps.size(); ++k) EXPECT_EQ(textSteps[k], textSteps[k - 1] + 1);

  FlashCountdown end(2, kFlashStart);
  EXPECT_EQ(end.tick(FlashAt(1)).text, expiry_text(1));
  auto last = end.tick(FlashAt(2));
  EXPECT_TRUE(last.textChanged);
  EXPECT_EQ(last.text, L"设备已到期");
  // Below zero only the minute rhythm is left.
  int changed = 0;
  for (int i = 3; i < 62; ++i) changed += end.tick(FlashAt(i)).textChanged ? 1 : 0;
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(end.tick(FlashAt(62)).textChanged);
}

TEST(FlashCountdownRhythm, TextColourAlternatesWithEachChange) {
  FlashCountdown c(100, kFlashStart);
  auto a = c.tick(FlashAt(1));
  auto b = c.tick(FlashAt(2));
  EXPECT_TRUE(a.textChanged && b.textChanged);
  EXPECT_EQ(a.textColor, 0xFFFF3C00u);
  EXPECT_EQ(b.textColor, 0xFF0000FFu);
  EXPECT_EQ(a.borderColor, 0xFFFF3C00u);
  EXPECT_EQ(b.borderColor, 0xFF26CB78u);
}

// Steps of a busy UI thread come late, or bunched: the count follows the clock, not the number of
// steps, and a step that jumps past the end shows the end.
TEST(FlashCountdownRhythm, CountsTheClockNotTheSteps) {
  struct Case {
    const char* what;
    int64_t start;
    std::vector<double> at;  // seconds from the start of each step
    int64_t left;            // remaining after the last step
    std::wstring text;       // the last text shown
  };
  const Case cases[] = {
      {"steps 3 s apart", 100, {3, 6, 9}, 91, expiry_text(91)},
      {"a little early and late", 100, {0.98, 2.03, 2.97}, 97, expiry_text(97)},
      {"bunched in one second", 100, {1, 1.01, 1.02, 1.03}, 99, expiry_text(99)},
      {"a minute late, far from the end", 3600, {1, 61.4}, 3539, expiry_text(3539)},
      {"jumps past the end", 5, {1, 9}, -4, L"设备已到期"},
      {"a clock read that goes back", 100, {2, -5}, 98, expiry_text(98)},
  };
  for (const Case& c : cases) {
    FlashCountdown f(c.start, kFlashStart);
    std::wstring text;
    for (double t : c.at) {
      auto s = f.tick(FlashAt(t));
      if (s.textChanged) text = s.text;
    }
    EXPECT_EQ(f.remaining(), c.left) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(TreeTexts, TitlesTimesAndFlags) {
  EXPECT_EQ(group_title("工作组", 2, 5), L"工作组 (2/5)");
  EXPECT_EQ(group_title("", 0, 0), L" (0/0)");
  // Fitted to a room, as a fake measure of 10 pixels a wide character and 5 any other one gives
  // it: whole while it fits, however long the name; else the name cut before "…" and the counts,
  // which stay whole even when nothing of the name fits.
  auto width = [](const std::wstring& t) {
    int w = 0;
    for (wchar_t ch : t) w += ch < 0x2E80 ? 5 : 10;
    return w;
  };
  struct Fit {
    const char* name;
    int room;
    const wchar_t* shown;
  };
  const Fit fits[] = {
      {"另一渠道 Android 12", 200, L"另一渠道 Android 12 (1/3)"},  // 19 name units: fits, not cut
      {"一二三四五六七八九十", 130, L"一二三四五六七八九十 (1/3)"},  // exactly the room
      {"一二三四五六七八九十", 129, L"一二三四五六七八九\u2026 (1/3)"},
      {"一二三四五六七八九十", 100, L"一二三四五六\u2026 (1/3)"},
      {"abc", 44, L"a\u2026 (1/3)"},
      {"很长的分组名称", 40, L"\u2026 (1/3)"},
      {"很长的分组名称", 10, L"\u2026 (1/3)"},
      {"很长的分组名称", 0, L"很长的分组名称 (1/3)"},  // not laid out yet
  };
  for (const auto& c : fits) EXPECT_EQ(fitted_group_title(c.name, 1, 3, c.room, width), c.shown) << c.name << " in " << c.room;
  EXPECT_STREQ(remaining_color(259199), L"red");
  EXPECT_STREQ(remaining_color(259200), L"black");
  EXPECT_STREQ(row_grant_image(1), L"pad/authorized_me_flag_small.png");
  EXPECT_STREQ(row_grant_image(2), L"pad/authorized_other_flag_small.png");
  EXPECT_STREQ(row_grant_image(0), L"");
}

// The renewal a tile's or row's menu opens: the phone itself with nothing ticked, the one ticked
// phone (whichever phone the menu was opened on), or with two or more ticked the first ticked
// phone's product and vendor and no single phone.
TEST(TileMenu, RenewalTargetByTheTickedPhones) {
  auto& store = DataManager::GetInstance();
  struct Phone {
    const char* code;
    const char* vip;
    const char* version;
    int customize;
    const char* vendor;
  };
  const Phone phones[] = {{"T1", "VIPA", "A10", 0, "baidu"}, {"T2", "VIPB", "A12", 2, "huoshan"},
                          {"T3", "VIPC", "A14", 0, "huawei"}};
  {
    auto hold = store.lock();
    store.padMap(hold).clear();
    store.padCodeList(hold).clear();
    for (const auto& ph : phones) {
      auto pad = std::make_shared<PadInfo>();
      pad->instanceCode = ph.code;
      pad->vipCode = ph.vip;
      pad->deviceVersionCode = ph.version;
      pad->customize = ph.customize;
      pad->channelCode = ph.vendor;
      store.padMap(hold)[ph.code] = pad;
      store.padCodeList(hold).push_back(ph.code);
    }
  }
  struct Case {
    const char* what;
    std::vector<std::string> ticked;
    const char* code;
    const char* vip;
    const char* version;
    bool customize;
    const char* vendor;
  };
  const Case cases[] = {
      {"none ticked: the menu's own phone", {}, "T1", "VIPA", "A10", false, "baidu"},
      {"one ticked: that phone", {"T2"}, "T2", "VIPB", "A12", true, "huoshan"},
      {"two ticked: the first one's product, no single phone", {"T3", "T2"}, "", "VIPB", "A12", true, "huoshan"},
      {"three ticked", {"T1", "T2", "T3"}, "", "VIPA", "A10", false, "baidu"},
  };
  for (const auto& c : cases) {
    PadInfo own;
    {
      auto hold = store.lock();
      for (auto& [code, pad] : store.padMap(hold))
        pad->listTicked = std::find(c.ticked.begin(), c.ticked.end(), code) != c.ticked.end();
      own = *store.padMap(hold).at("T1");
    }
    const OpenPayRequest r = main_window::renewal_target(own);
    EXPECT_EQ(r.instanceCode, c.code) << c.what;
    EXPECT_EQ(r.vipCode, c.vip) << c.what;
    EXPECT_EQ(r.deviceVersionCode, c.version) << c.what;
    EXPECT_EQ(r.customizeFlag, c.customize) << c.what;
    EXPECT_EQ(r.extraText, c.vendor) << c.what;
  }
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
}

}  // namespace
