// Pure helpers of the application core and the event hub.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <set>
#include <thread>
#include <unistd.h>

#include <lua.hpp>

#include "core/event_manager.h"
#include "core/key_mapping.h"
#include "core/script_support.h"
#include "core/static_tables.h"
#include "core/text_reader.h"
#include "core/utils.h"

#include <fstream>
#include <filesystem>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "ui/global_manager.h"

namespace {

// Exercises the core's text, time, hash, script, key layout, file and picture helpers, and the
// event hub, against fixed expected results. Where many inputs matter, a test holds a local table
// of cases and loops over it, printing the failing input or name. Some state outlives a test: the
// hub, the open theme archive, the preview quality row and the TZ variable. The hub, archive and
// time zone tests put their state back, because callbacks refer to locals and the disk file test
// requires that no archive is open. Picture and resource tests build their inputs in a fresh
// temporary folder and remove it at the end.
TEST(TextUtils, NumbersFromText) {
  struct Case {
    const char* text;
    int first;
    int64_t digits;
  };
  // The two parsers differ on purpose. For "abc-12x34" the first number keeps its sign and stops
  // at x, giving -12, while the digit reader drops everything else and joins 1234. A minus counts
  // only directly before a digit, so "a-b7" is 7 and "--5" is -5. Too large a number is held at
  // INT32_MAX by the first and reads as -1 in the second.
  const Case cases[] = {{"abc-12x34", -12, 1234}, {"a-b7", 7, 7},   {"--5", -5, 5},
                        {"7-3", 7, 73},           {"", 0, 0},       {"a1b2c3", 1, 123},
                        {"18446744073709551615", INT32_MAX, -1},  // 2^64-1 itself reads as -1 in 64 signed bits
                        {"999999999999999999999", INT32_MAX, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_first_int(c.text), c.first) << c.text;
    EXPECT_EQ(parse_digits(c.text), c.digits) << c.text;
  }
}

TEST(TextUtils, NetworkNames) {
  struct Case {
    const char* text;
    bool ipv4;
    bool host;
  };
  // No text passes both checks. A host name needs at least two labels, and its last label needs
  // more than one character and no digit at its end, so "alpha.b" and "alpha.beta2" fail. One
  // closing dot is accepted, an empty label inside is not.
  const Case cases[] = {
      {"1.2.3.4", true, false},       {"255.255.255.255", false, false}, {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},    {"alpha.beta.", false, true},      {"alpha.b", false, false},
      {"alpha.beta2", false, false},  {"a-.beta", false, false},         {"a..beta", false, false},
      {"beta", false, false},         {"xn--ab.beta", false, true},      {"", false, false},
      {"a_b.com", false, false},      {".", false, false},
      // Only strict dotted decimal: what the platform's parser also takes is refused.
      {"1.2.3.4 ;reboot", false, false}, {"1.2.3.4\n$(id)", false, false}, {"1.2.3.4 ", false, false},
      {" 1.2.3.4", false, false},     {"010.1.1.1", false, false},       {"0x7f.0.0.1", false, false},
      {"1.2.3.256", false, false},    {"1.2.3.-1", false, false},        {"1.2.3.4.", false, false},
      {"0.0.0.0", true, false},       {"10.0.0.255", true, false},       {"1.2.3.0400", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ipv4_address(c.text), c.ipv4) << c.text;
    EXPECT_EQ(is_valid_host_name(c.text), c.host) << c.text;
  }
  EXPECT_FALSE(is_ipv4_address(nullptr));
  // The 64 and 63 letter labels pin the longest label at 63 characters.
  EXPECT_FALSE(is_valid_host_name(std::string(64, 'a') + ".com"));
  EXPECT_TRUE(is_valid_host_name(std::string(63, 'a') + ".com"));
  // 25 rounds of ten characters make 250, and "comm" brings it to 254. Each label is short and
  // well formed, so only the total length can cause the refusal.
  std::string long254;
  while (long254.size() < 250) long254 += "abcdefghi.";
  long254 += "comm";
  ASSERT_EQ(long254.size(), 254u);
  EXPECT_FALSE(is_valid_host_name(long254));
}

TEST(TextUtils, UrlCoding) {
  // The separators & and = stay as they are, so a whole query can be passed in. The letter ä is
  // escaped as its two UTF-8 bytes, in upper-case hex.
  EXPECT_EQ(url_encode("a b&c=\xC3\xA4"), "a+b&c=%C3%A4");
  EXPECT_EQ(url_decode("a+b%26c%3d%C3%A4"), "a b&c=\xC3\xA4");
  // An escape that is cut short or has no hex digits is copied through unchanged instead of
  // failing the whole text.
  EXPECT_EQ(url_decode("50%"), "50%");
  EXPECT_EQ(url_decode("%zz1"), "%zz1");
  // An escaped slash counts as a path separator and only the part after the last one comes back. A
  // name without any separator gives empty text, not the name itself.
  EXPECT_EQ(url_decode_to_wide("img%2Fpad%2Fa%20b.png"), L"a b.png");
  EXPECT_EQ(url_decode_to_wide("plain%20name.png"), L"");
  EXPECT_EQ(url_decode_to_wide(""), L"");
}

TEST(TextUtils, HashesTimesAndSearch) {
  EXPECT_EQ(sha1_hex("abc", false), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abc", true), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(bytes_to_hex(nullptr, 0, true), "");
  EXPECT_EQ(md5_hex("phonedesk.exe").size(), 32u);
  // Only the start's date is shown. The end contributes its hour and minute, and seconds are
  // dropped on both sides.
  EXPECT_EQ(format_time_range("2024-01-02 03:04:05", "2024-01-02 06:07:08"), L"2024.01.02 03:04-06:07");
  // Fields that cannot be read count as zero, hence day 00 here and 00:00 for the empty end.
  EXPECT_EQ(format_time_range("2024-01", ""), L"2024.01.00 00:00-00:00");
  // Writing 1,700,000,000 as local time and reading it back must land on the same second, which
  // leaves exactly 100.
  EXPECT_EQ(seconds_since(format_local_time(1'700'000'000), 1'700'000'100), 100);
  // Text that is no date gives 0, the same answer as a date of this very second.
  EXPECT_EQ(seconds_since("garbage"), 0);
  const char* t = "Hello World";
  // The result points into the searched text, so t + 6 is the "World" inside it. An empty search
  // text matches at the start.
  EXPECT_EQ(stristr(t, "WORLD"), t + 6);
  EXPECT_EQ(stristr(t, ""), t);
  EXPECT_EQ(stristr(t, "xyz"), nullptr);
  const wchar_t* w = L"Ab Cd";
  EXPECT_EQ(wcsistr(w, L"cD"), w + 3);
  EXPECT_EQ(gbk_to_utf8(utf8_to_gbk("中文 text").c_str()), "中文 text");
  EXPECT_EQ(wide_to_utf8(utf8_to_wide("ä中😀")), "ä中😀");
}

// A time range from a reply whose numbers are as long as an int holds: the whole text, neither cut
// nor read past its end.
TEST(TextUtils, TimeRangeOfTheLongestNumbers) {
  // Each number takes 11 characters. The result holds seven of them and six separators, 83
  // characters in all, and the double minus is the range dash followed by the sign of the end
  // hour.
  const char* longest = "-2147483648--2147483648--2147483648 -2147483648:-2147483648:-2147483648";
  EXPECT_EQ(format_time_range(longest, longest),
            L"-2147483648.-2147483648.-2147483648 -2147483648:-2147483648--2147483648:-2147483648");
  EXPECT_EQ(format_time_range("2147483647-2147483647-2147483647 2147483647:2147483647:0", "2024-01-02 06:07:08"),
            L"2147483647.2147483647.2147483647 2147483647:2147483647-06:07");
}

// Stored sign-in dates from a damaged or crafted database: nothing overflows, and a date out of
// range counts as older than any limit (an expired remembered password), never as fresh.
TEST(TextUtils, SecondsSinceDatesOutOfRange) {
  // A fixed present moment is passed in, so the expected ages do not depend on when the test runs.
  constexpr time_t kNow = 1'700'000'000;
  struct Case {
    std::string text;
    int64_t want;  // -1: any value of at least 30 days
  };
  // A date that cannot be converted gives INT64_MAX, even year 2147483647, which lies ahead. Year
  // 9999 can be converted and gives a negative age. Text with too few fields gives 0.
  const Case cases[] = {
      {format_local_time(kNow - 5), 5},
      {"-2147483648-01-01 00:00:00", INT64_MAX},
      {"-2147481748-01-01 00:00:00", INT64_MAX},  // year - 1900 is INT_MIN
      {"2147483647-12-31 23:59:59", INT64_MAX},
      {"0-01-01 00:00:00", INT64_MAX},
      {"2024-13-01 00:00:00", INT64_MAX},
      {"2024-00-10 00:00:00", INT64_MAX},
      {"2024-01-01 -1:00:00", INT64_MAX},
      {"2024-01-01 00:2147483647:00", INT64_MAX},
      {"0001-01-01 00:00:00", -1},
      {"9999-12-31 23:59:59", INT64_MIN},  // far ahead: negative, not expired
      {"2024-01", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t got = seconds_since(c.text, kNow);
    // -1 and INT64_MIN are markers that select a comparison, not expected results. 2592000 is 30
    // days of 86400 seconds.
    if (c.want == -1)
      EXPECT_GT(got, 2592000);
    else if (c.want == INT64_MIN)
      EXPECT_LT(got, 0);
    else
      EXPECT_EQ(got, c.want);
  }
}

TEST(Identifiers, DifferWithinOneSecondAndCountersSkipZero) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // 36 characters and the closing zero. The dashes checked below sit at the first and last group
    // borders of the 8-4-4-4-12 form.
    char id[37];
    create_uuid_string(id, sizeof id);
    ASSERT_EQ(strlen(id), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 1000 proves that no two identifiers from the loop were
  // equal.
  EXPECT_EQ(seen.size(), 1000u);
  // The count passed to the generator is the number of digits, so the buffer needs one more place
  // for the closing zero.
  char hex[17];
  EXPECT_EQ(strlen(random_hex_string(hex, 16)), 16u);
  // Nonces come from the system's random source: reseeding the C library's generator with the
  // same value does not repeat them.
  char again[17];
  srand(1);
  random_hex_string(hex, 16);
  srand(1);
  random_hex_string(again, 16);
  EXPECT_STRNE(hex, again);
  EXPECT_EQ(strspn(hex, "0123456789ABCDEF"), 16u);
  // The two variables are initialised from left to right, so a is drawn first. A difference of
  // exactly one also relies on nothing else drawing a number in between.
  int a = next_sequence_id(), b = next_sequence_id();
  EXPECT_NE(a, 0);
  EXPECT_EQ(b, a + 1);
  int64_t c1 = next_clipboard_entry_id();
  int64_t c2 = next_clipboard_entry_id();
  EXPECT_EQ(c2, c1 + 1);
  // The two clocks are read one after the other, so they may differ by up to a second.
  EXPECT_LE(std::abs(current_time_ms() - epoch_time_ms()), 1000);
}

TEST(StaticTables, PresetsAndPreviewQuality) {
  // Levels are counted from 1, so 0 and 6 have no preset. The name table below is a plain array
  // counted from 0.
  ASSERT_TRUE(video_level_preset(1).has_value());
  EXPECT_EQ(video_level_preset(1)->maxKbps, 8192);
  EXPECT_EQ(video_level_preset(4)->code, 11801);
  EXPECT_FALSE(video_level_preset(0).has_value());
  EXPECT_FALSE(video_level_preset(6).has_value());
  EXPECT_STREQ(videoLevelNames[4], L"极速");
  struct Case {
    int quality, maxKbps, minKbps;
  };
  // The quality rewrites row 5 for the whole process. An unknown value such as 7 gets the same
  // rates as 0. Nothing puts the row back, so the last case stays in force after this test.
  for (auto c : {Case{2, 1024, 1024}, Case{1, 512, 512}, Case{0, 64, 32}, Case{7, 64, 32}}) {
    set_preview_quality(c.quality);
    VideoLevelPreset p = video_level_preset_copy(5);
    EXPECT_EQ(p.maxKbps, c.maxKbps) << c.quality;
    EXPECT_EQ(p.minKbps, c.minKbps) << c.quality;
    EXPECT_EQ(p.fps, 1);
  }
  EXPECT_EQ(video_level_preset_copy(1).fps, 25);  // the user's rows stay
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and it returns
  // that same buffer.
  std::string tmplText = ::testing::TempDir() + "md5-XXXXXX";
  char* tmpl = tmplText.data();
  std::string path = std::string(mkdtemp(tmpl)) + "/f";
  // The unnamed stream is closed at the end of this statement, so the 3000 bytes are on disk
  // before the hash reads them.
  std::ofstream(path) << std::string(3000, 'a');
  EXPECT_EQ(file_md5_hex(path), md5_hex(std::string(3000, 'a')));
  // A file that cannot be opened gives empty text, which no real hash can equal.
  EXPECT_EQ(file_md5_hex(path + "-none"), "");
  EXPECT_LE(app_start_time(), time(nullptr));
}

TEST(StaticTables, UploadRecordAndDebugOutput) {
  // The variable has no initialiser here, so the zero numbers checked below depend on the record
  // setting its own defaults.
  UploadInfo info;
  EXPECT_TRUE(info.instanceCode.empty() && info.fileUrl.empty() && info.hwFileUrl.empty() && info.filePath.empty() &&
              info.packageDump.empty() && info.msg.empty());
  EXPECT_TRUE(info.instanceCodes.isNull());
  EXPECT_EQ(info.id + info.userId + info.taskId, 0);
  EXPECT_EQ(info.fileSize + info.status + info.state + info.progress + info.sequence + info.uploadCount, 0);
  EXPECT_EQ(info.supplierBits, 0);
  EXPECT_FALSE(info.appPackage);

  // Everything printed up to the matching Get call is collected. A line break is added only where
  // the text lacks one, wide text arrives as UTF-8, and the 1000 character line must not be cut.
  testing::internal::CaptureStderr();
  debug_print("a %d", 1);
  debug_print("b\n");
  debug_print_w(L"宽 %ls %d", L"文字", 2);
  debug_print_w(L"%ls", std::wstring(1000, L'x').c_str());
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "a 1\nb\n宽 文字 2\n" + std::string(1000, 'x') + "\n");
}

// Integer-list arguments of script functions, read from a real script engine's stack.
TEST(ScriptSupport, IntegerListArguments) {
  lua_State* L = luaL_newstate();
  ASSERT_TRUE(L);
  // The script's seven results stay on the stack at indexes 1 to 7, the nil included.
  ASSERT_EQ(luaL_dostring(L, "return {5, '7', 'x', 2.9, -2.9}, {}, 3.99, 'abc', true, nil, 3e10"), 0);
  const int top = lua_gettop(L);
  ASSERT_EQ(top, 7);
  struct Case {
    int index;
    std::vector<int32_t> appended;
  };
  // In the first table '7' converts to 7, 'x' to 0, and fractions are cut toward zero, so 2.9
  // gives 2 and -2.9 gives -2. A single value acts as a list of one, and 3e10 does not fit 32 bits
  // and gives 0. An empty table adds nothing. With seven values on the stack, -7 is index 1.
  const Case cases[] = {
      {1, {5, 7, 0, 2, -2}}, {2, {}}, {3, {3}}, {4, {0}}, {5, {0}}, {6, {0}}, {7, {0}}, {8, {0}},  // 8: absent
      {-7, {5, 7, 0, 2, -2}},  // relative index of the first table
  };
  for (const auto& c : cases) {
    // The 42 already in the list must survive, because the reader appends and does not replace.
    std::vector<int32_t> list{42};
    lua_read_int_list(L, c.index, list);
    std::vector<int32_t> want{42};
    want.insert(want.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(list, want) << c.index;
    // Whatever the reader pushes while walking a table has to be popped again, or the caller's
    // relative indexes would shift.
    EXPECT_EQ(lua_gettop(L), top) << c.index;
  }
  lua_close(L);
}

TEST(ScriptSupport, PhoneObjectTakesTheReference) {
  // Only the reference count matters to this test. The deleter casts back to int because the
  // memory was allocated as an int.
  std::shared_ptr<PadControl> phone(reinterpret_cast<PadControl*>(new int(5)),
                                    [](PadControl* p) { delete reinterpret_cast<int*>(p); });
  // The weak pointer sees when the last owner lets go without being an owner itself.
  std::weak_ptr<PadControl> watch = phone;
  std::string name = "dev-1";
  alignas(LuaPhoneObj) unsigned char block[sizeof(LuaPhoneObj)];  // as a userdata block holds it
  auto* obj = new (block) LuaPhoneObj(name, phone);
  // The constructor empties the caller's pointer, so the object now holds the only reference and
  // withdraw() alone can end the phone's life.
  EXPECT_FALSE(phone);
  // Changing the caller's string afterwards shows that the object keeps its own copy of the name.
  name[0] = 'X';
  EXPECT_EQ(obj->name, "dev-1");
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(obj->phone());
  // This thread asks for the phone while the main thread withdraws it. Each call must return
  // either a usable reference or an empty one, and the first empty one ends the loop.
  std::thread script([obj] {
    for (int i = 0; i < 1000; ++i) {
      if (!obj->phone()) break;
    }
  });
  obj->withdraw();
  // The join has to come before the expiry check, since a reference just returned to the thread
  // would still keep the phone alive.
  script.join();
  EXPECT_FALSE(obj->phone());
  EXPECT_TRUE(watch.expired());
  // An object placed in a local block is destroyed by calling its destructor, as there is no
  // allocation to delete.
  obj->~LuaPhoneObj();
}

TEST(KeyMapping, LoadsTheLayoutWithItsDefaults) {
  std::string path = ::testing::TempDir() + "keymap-" + std::to_string(getpid()) + ".ini";
  CProfile profile;
  profile.SetPath(path);
  KeyMappingLayout layout;
  // Three entries are put in beforehand, so the empty list checked below shows that loading
  // discards what the layout held.
  layout.keys.resize(3);
  load_key_mapping(profile, layout);  // no file: every default
  EXPECT_FALSE(layout.enabled || layout.showToolbar || layout.showBoxes || layout.cross.VALID);
  EXPECT_TRUE(layout.keys.empty());
  EXPECT_EQ(layout.cross.VKEY_LEFT, 65);
  EXPECT_EQ(layout.cross.VKEY_BOTTOM, 83);

  // Keys absent from this file fall back to the same defaults as with no file, such as 68 for
  // VKEY_RIGHT and 0 for HEIGHT. SHOW_KEYPOSITION=2 shows that a value other than 1 also switches
  // a flag on. Section KEYPRESS1 becomes keys[0].
  std::ofstream(path) << "[CONFIG]\nENABLE_KEYPOSITION=1\nSHOW_TOOLBAR=0\nSHOW_KEYPOSITION=2\nTOTAL_KEY=2\n"
                         "[KEYCROSS]\nVALID=0\nX=0.25\nY=0.5\nWIDTH=120\nVKEY_TOP=38\n"
                         "[KEYPRESS1]\nID=1\nX=0.125\nY=0.75\nWIDTH=70\nHEIGHT=70\nVKEY=544\n"
                         "[KEYPRESS2]\nID=2\nVKEY=66\n[KEYPRESS3]\nID=3\nVKEY=67\n";
  load_key_mapping(profile, layout);
  EXPECT_TRUE(layout.enabled);
  EXPECT_FALSE(layout.showToolbar);
  EXPECT_TRUE(layout.showBoxes);
  EXPECT_FALSE(layout.cross.VALID);  // read whether or not the cross is placed
  EXPECT_FLOAT_EQ(layout.cross.X, 0.25f);
  EXPECT_EQ(layout.cross.WIDTH, 120);
  EXPECT_EQ(layout.cross.HEIGHT, 0);
  EXPECT_EQ(layout.cross.VKEY_TOP, 38);
  EXPECT_EQ(layout.cross.VKEY_RIGHT, 68);
  ASSERT_EQ(layout.keys.size(), 2u);  // only the sections up to TOTAL_KEY
  EXPECT_FLOAT_EQ(layout.keys[0].Y, 0.75f);
  EXPECT_EQ(layout.keys[0].VKEY, 544);
  EXPECT_FLOAT_EQ(layout.keys[1].X, 0.0f);
  EXPECT_EQ(layout.keys[1].VKEY, 66);

  // Opening the file for writing empties it, so no key section is left. The number of entries
  // therefore comes from TOTAL_KEY and its upper bound, not from the sections present.
  std::ofstream(path) << "[CONFIG]\nTOTAL_KEY=2000000000\n";
  load_key_mapping(profile, layout);  // a damaged count reads the most a window can track
  EXPECT_EQ(layout.keys.size(), static_cast<size_t>(kMaxKeyPositions));
  unlink(path.c_str());
}

TEST(EventHub, OrderRemovalAndEmptyCallbacks) {
  // There is one hub for the whole process, so whatever this test registers stays until it is
  // unregistered.
  auto& hub = EventManager::GetInstance();
  std::vector<int> calls;
  int windowA = 0, windowB = 0;
  // The window address serves only as the owner's identity and is never read through. Each call
  // records its tag, plus 100 if it was given data, and tag 0 leaves the callback empty.
  auto reg = [&](const void* w, int tag) {
    auto e = std::make_shared<Event>();
    e->window = w;
    if (tag) e->callback = [&calls, tag](void* data) { calls.push_back(tag + (data ? 100 : 0)); };
    return e;
  };
  hub.registerEvent(EVENT_GROUP_CHANGED, reg(&windowA, 1));
  hub.registerEvent(EVENT_GROUP_CHANGED, reg(&windowB, 2));
  hub.registerEvent(EVENT_GROUP_CHANGED, reg(&windowA, 3));
  hub.registerEvent(EVENT_GROUP_CHANGED, reg(&windowB, 0));  // no callback: skipped
  hub.registerEvent(EVENT_DEVICE_CHANGED, reg(&windowA, 4));
  hub.notifyEvent(EVENT_GROUP_CHANGED, nullptr);
  // Callbacks run in the order of registration, whoever owns them. Tag 4 is missing because it
  // belongs to another event.
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  calls.clear();
  hub.notifyEvent(EVENT_RENEW_SELECT, &windowA);  // nobody registered
  // One call removes both of this owner's entries for the event, tags 1 and 3, but leaves its
  // entry for the other event in place.
  hub.unregisterEvent(EVENT_GROUP_CHANGED, &windowA);
  hub.notifyEvent(EVENT_GROUP_CHANGED, &windowA);
  hub.notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
  // 102 is tag 2 called with data, and 4 is the remaining entry of windowA called without any.
  EXPECT_EQ(calls, (std::vector<int>{102, 4}));
  // The callbacks hold a reference to the local list, so they have to be gone before the test
  // returns.
  hub.unregisterEvent(EVENT_GROUP_CHANGED, &windowB);
  hub.unregisterEvent(EVENT_DEVICE_CHANGED, &windowA);
  // Unregistering from an event on which nothing was registered must simply do nothing.
  hub.unregisterEvent(EVENT_LOGIN_SUCCESS, &windowA);
}

TEST(EventHub, RegistrationWaitsForARunningNotification) {
  auto& hub = EventManager::GetInstance();
  // The first flag tells the main thread that the callback has been entered, the second lets the
  // callback finish. They are atomic because different threads set and poll them.
  std::atomic<bool> inside{false}, release{false};
  int owner = 0;
  auto slow = std::make_shared<Event>();
  slow->window = &owner;
  slow->callback = [&](void*) {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  hub.registerEvent(EVENT_SHOW_MESSAGE, slow);
  std::thread publisher([&] {
    std::wstring text = L"x";
    hub.notifyEvent(EVENT_SHOW_MESSAGE, &text);
  });
  while (!inside) std::this_thread::yield();
  std::atomic<bool> registered{false};
  // The flag is set only after registerEvent returns, so it stays false for as long as the call is
  // held up.
  std::thread registrar([&] {
    auto e = std::make_shared<Event>();
    e->window = &owner;
    hub.registerEvent(EVENT_SHOW_MESSAGE, e);
    registered = true;
  });
  // The pause gives the registrar time to reach the hub. If it starts late the flag is still
  // false, so a slow machine cannot fail this check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(registered);
  // This must come before the joins, because the callback spins until it is set and the publisher
  // would never end.
  release = true;
  publisher.join();
  registrar.join();
  EXPECT_TRUE(registered);
  // Both entries share one owner, so this single call removes them, including the callback that
  // refers to the local flags.
  hub.unregisterEvent(EVENT_SHOW_MESSAGE, &owner);
}

// Runs the body with the local time zone set to a POSIX rule (no zone files needed).
template <class F>
void InZone(const char* tz, F body) {
  // The value is copied because setenv may replace the storage that getenv points to. The flag
  // below keeps an empty variable apart from one that was not set.
  std::string old = getenv("TZ") ? getenv("TZ") : "";
  bool had = getenv("TZ") != nullptr;
  setenv("TZ", tz, 1);
  // The C library takes up the changed variable here, and again after it has been restored.
  tzset();
  // A fatal check inside the body returns only from the body, so the old zone is still restored.
  body();
  if (had) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(TimeText, ReadWithDaylightSavingOff) {
  // Central Europe: UTC+1, summer time UTC+2. Daylight saving off reads a summer text as UTC+1.
  InZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
    struct Case {
      const char* text;
      time_t expected;
    };
    // 0 is both the answer for unreadable text and the true value of 1970-01-01 01:00:00 in this
    // zone, so callers cannot tell the two apart.
    const Case cases[] = {
        {"2024-01-02 03:04:05", 1704161045},   // 2024-01-02 02:04:05 UTC
        {"2024-07-01 12:00:00", 1719831600},   // 11:00 UTC, not the summer time's 10:00
        {"2024-7-1 12:0:0", 1719831600},       // fields without leading zeros
        {"1970-01-01 01:00:00", 0},
        {"2024-01-02", 0},                     // not all six numbers
        {"", 0},
        {"garbage", 0},
        {"-2147483648-01-01 00:00:00", 0},     // a year no calendar of ours holds
        {"99999-01-01 00:00:00", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_time_text(c.text), c.expected) << c.text;
    EXPECT_EQ(parse_time_text(nullptr), 0);
  });
}

TEST(ResourceFile, DiskFilesOfOneByteToFourMiB) {
  // With a theme archive open the reader would look there and not on disk.
  ASSERT_FALSE(ui::GlobalManager::IsUseZip());
  std::string dir = ::testing::TempDir() + "resource-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  struct Case {
    const char* name;
    long size;  // -1: a folder
    bool read;
  };
  // 4194304 is 4 times 1024 times 1024, the largest size still read; one byte more is refused. An
  // empty file is refused as well.
  const Case cases[] = {{"empty.txt", 0, false},  {"one.txt", 1, true},        {"limit.bin", 4194304, true},
                        {"over.bin", 4194305, false}, {"folder", -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    if (c.size < 0) std::filesystem::create_directory(path);
    else std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(c.size), 'r');
    // The old content shows whether a refused read clears the output. The path is absolute, so the
    // folder argument must have no effect.
    std::string out = "old";
    EXPECT_EQ(read_resource_file(utf8_to_wide(path).c_str(), out, L"ignored/"), c.read);
    EXPECT_EQ(out.size(), c.read ? static_cast<size_t>(c.size) : 0u);
  }
  std::string out = "old";
  EXPECT_FALSE(read_resource_file(utf8_to_wide(dir + "/missing").c_str(), out, L""));
  EXPECT_TRUE(out.empty());

  // A relative name is read from the folder beside the program's folder ("../" + folder + name).
  char exe[4096];
  // readlink writes no closing zero, so the returned length is what bounds the text.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string programDir(exe, static_cast<size_t>(n));
  programDir = programDir.substr(0, programDir.rfind('/'));
  std::string beside = programDir + "/../resource-file-test-" + std::to_string(getpid());
  std::filesystem::create_directories(beside + "/script");
  std::ofstream(beside + "/script/a.lua") << "print(1)";
  // The folder is given with backslashes and must still find the path built with slashes above.
  std::wstring folder = utf8_to_wide("resource-file-test-" + std::to_string(getpid())) + L"\\script\\";
  EXPECT_TRUE(read_resource_file(L"a.lua", out, folder));
  EXPECT_EQ(out, "print(1)");
  EXPECT_FALSE(read_resource_file(L"b.lua", out, folder));
  std::filesystem::remove_all(beside);
  std::filesystem::remove_all(dir);
}

TEST(ResourceFile, ZippedThemeEntriesOnly) {
  std::string dir = ::testing::TempDir() + "resource-zip-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string zipPath = dir + "/theme.zip";
  zipFile z = zipOpen(zipPath.c_str(), APPEND_STATUS_CREATE);
  ASSERT_TRUE(z);
  for (auto [name, data] : {std::pair<const char*, std::string>{"script/a.lua", "zipped"}, {"script/empty.lua", ""}}) {
    ASSERT_EQ(zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION), ZIP_OK);
    // The second entry is opened and closed without data, which makes it present but empty.
    if (!data.empty()) zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(z);
  }
  // Closing writes the archive's directory, without which the file could not be opened as a theme
  // below.
  zipClose(z, nullptr);
  ASSERT_TRUE(ui::GlobalManager::OpenResZip(utf8_to_wide(zipPath), ""));
  ASSERT_TRUE(ui::GlobalManager::IsUseZip());
  std::string out;
  // Folder and name are joined and the backslash becomes a slash, which matches the entry
  // script/a.lua.
  EXPECT_TRUE(read_resource_file(L"a.lua", out, L"script\\"));
  EXPECT_EQ(out, "zipped");
  EXPECT_FALSE(read_resource_file(L"empty.lua", out, L"script\\"));  // an empty entry is none
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(read_resource_file(L"missing.lua", out, L"script\\"));
  // The archive is process-wide state, so it is closed here to let later reads go to disk again.
  ui::GlobalManager::Shutdown();
  EXPECT_FALSE(ui::GlobalManager::IsUseZip());
  std::filesystem::remove_all(dir);
}

// Reads a PNG back: width, height, channels and the pixel at (x, y) as RGBA.
struct Png {
  int width = 0, height = 0, channels = 0;
  // Rows may be padded, so they are stepped by stride and not by width times channels. Pictures
  // with three channels report alpha 255, so opaque red is 0xFF0000FF. The picture must have
  // loaded and the point must lie inside it, as neither is checked.
  uint32_t At(int x, int y) const {
    const guchar* p = pixels + y * stride + x * channels;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | (channels == 4 ? p[3] : 255u);
  }
  explicit Png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    // The signature is compared separately because the loader below also accepts other formats. A
    // file shorter than eight bytes leaves zeros and does not match.
    isPng = std::string(sig, 8) == "\x89PNG\r\n\x1a\n";
    pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    // After a failed load the sizes stay 0 and the pixel pointer stays null.
    if (!pixbuf) return;
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
    channels = gdk_pixbuf_get_n_channels(pixbuf);
    stride = gdk_pixbuf_get_rowstride(pixbuf);
    // These bytes belong to the pixbuf and remain valid only until the destructor releases it.
    pixels = gdk_pixbuf_get_pixels(pixbuf);
  }
  ~Png() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  bool isPng = false;
  GdkPixbuf* pixbuf = nullptr;
  int stride = 0;
  const guchar* pixels = nullptr;
};

TEST(PictureFiles, ConvertAndResizeToPng) {
  std::string dir = ::testing::TempDir() + "pictures-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // A 4 x 2 opaque picture without alpha: red left half, blue right half, as a JPEG-free BMP.
  GdkPixbuf* src = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 2);
  ASSERT_TRUE(src);
  gdk_pixbuf_fill(src, 0xFF0000FFu);
  // The part shares its pixels with the whole, so filling it paints the right half of the source.
  GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(src, 2, 0, 2, 2);
  gdk_pixbuf_fill(right, 0x0000FFFFu);
  g_object_unref(right);
  std::string bmp = dir + "/source.bmp";
  ASSERT_TRUE(gdk_pixbuf_save(src, bmp.c_str(), "bmp", nullptr, NULL));
  g_object_unref(src);

  std::string converted = dir + "/converted.png";
  ASSERT_TRUE(convert_image_to_png(utf8_to_wide(bmp), utf8_to_wide(converted)));
  {
    Png png(converted);
    EXPECT_TRUE(png.isPng);
    EXPECT_EQ(png.width, 4);
    EXPECT_EQ(png.height, 2);
    EXPECT_EQ(png.channels, 4);  // 32 bits a pixel
    EXPECT_EQ(png.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(png.At(3, 1), 0x0000FFFFu);
  }
  struct Case {
    const char* name;
    int width, height;
    int wantW, wantH;
  };
  // A width or height of zero or less selects the source's own size for both, so 0 by 5 gives 4 by
  // 2 and not 4 by 5.
  const Case cases[] = {{"own size for width 0", 0, 5, 4, 2}, {"own size for height -1", 9, -1, 4, 2},
                        {"scaled up", 8, 4, 8, 4},            {"scaled down", 2, 1, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir + "/resized.png";
    ASSERT_TRUE(resize_image_to_png(utf8_to_wide(bmp), utf8_to_wide(out), c.width, c.height));
    Png png(out);
    EXPECT_TRUE(png.isPng);
    EXPECT_EQ(png.width, c.wantW);
    EXPECT_EQ(png.height, c.wantH);
    EXPECT_EQ(png.channels, 4);
    EXPECT_EQ(png.At(0, 0) & 0xFF, 0xFFu);  // the opaque picture covers the transparent background
  }
  // Failures: no path, a source that is no picture or missing, a target that cannot be written.
  std::string text = dir + "/not-a-picture.png";
  std::ofstream(text) << "text";
  std::wstring wbmp = utf8_to_wide(bmp), wout = utf8_to_wide(dir + "/x.png");
  EXPECT_FALSE(resize_image_to_png(L"", wout, 1, 1));
  EXPECT_FALSE(resize_image_to_png(wbmp, L"", 1, 1));
  EXPECT_FALSE(resize_image_to_png(utf8_to_wide(text), wout, 1, 1));
  EXPECT_FALSE(resize_image_to_png(utf8_to_wide(dir + "/missing.bmp"), wout, 1, 1));
  // The source is valid here, so the failure can only come from the target's missing folder.
  EXPECT_FALSE(resize_image_to_png(wbmp, utf8_to_wide(dir + "/no/folder/x.png"), 1, 1));
  EXPECT_FALSE(convert_image_to_png(utf8_to_wide(text), wout));
  EXPECT_FALSE(convert_image_to_png(wbmp, L""));
  EXPECT_FALSE(convert_image_to_png(wbmp, utf8_to_wide(dir + "/no/folder/x.png")));
  std::filesystem::remove_all(dir);
}

// An 8-bit grey PNG file of w x h black pixels: a few bytes for many pixels.
void WriteGreyPng(const std::string& path, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A chunk is the data length, the type, the data and a checksum. The length counts the data
  // alone, while the checksum covers type and data.
  auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    // PNG stores numbers with the high byte first, so 300 becomes 0, 0, 1, 44.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  };
  std::vector<uint8_t> head;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) head.push_back(static_cast<uint8_t>(v >> s));
  head.insert(head.end(), {8, 0, 0, 0, 0});  // depth 8, grey, deflate, no filter, not interlaced
  chunk("IHDR", head);
  z_stream z = {};
  deflateInit(&z, 9);
  // A row is one filter byte followed by one byte a pixel. All zeros mean no filter and black.
  std::vector<uint8_t> row(size_t{w} + 1, 0), piece(1 << 16), packed;
  // The loop makes one round more than there are rows. The last one has no input and tells deflate
  // to finish the stream.
  for (uint32_t y = 0; y <= h; ++y) {
    z.next_in = row.data();
    z.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    // A completely filled output buffer may mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      packed.insert(packed.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", packed);
  chunk("IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST(PictureFiles, PicturesTooLargeToHoldAreNotConverted) {
  std::string dir = ::testing::TempDir() + "pictures-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // A screenshot the service names is downloaded and converted: one that declares more pixels
  // than a picture may hold is refused from its size, not decoded into gigabytes.
  struct Case {
    uint32_t w, h;
    bool converts;
  };
  // 8193 by 8193 is 67,125,249 pixels, one step beyond 8192 by 8192 in each direction. 300 by 200
  // is only 60,000.
  const Case cases[] = {{1, 1, true}, {300, 200, true}, {8193, 8193, false}, {40000, 40000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::string source = dir + "/shot.png", target = dir + "/shot-out.png";
    WriteGreyPng(source, c.w, c.h);
    EXPECT_EQ(convert_image_to_png(utf8_to_wide(source), utf8_to_wide(target)), c.converts);
    // The source's size decides here too: a target of only 10 by 10 does not make an oversized
    // source acceptable.
    EXPECT_EQ(resize_image_to_png(utf8_to_wide(source), utf8_to_wide(target), 10, 10), c.converts);
  }
  std::filesystem::remove_all(dir);
}

TEST(CodePages, ConversionsByNumber) {
  const char gbk[] = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
  struct ToWide {
    const char* name;
    const char* text;
    unsigned codePage;
    std::wstring expected;
  };
  // The literal "a\x80" "b" is split because \x80b would be read as a single hex escape. A byte
  // that cannot be converted becomes U+FFFD and the rest goes on, while an unknown code page gives
  // empty text. CP_ACP means 936 whatever the system's locale.
  const ToWide toWide[] = {
      {"936", gbk, 936, L"中文"},
      {"ANSI is 936", gbk, CP_ACP, L"中文"},
      {"UTF-8", "中文", CP_UTF8, L"中文"},
      {"stops at the first zero", "ab\0cd", CP_UTF8, L"ab"},
      {"a byte 936 does not know", "a\x80" "b", 936, L"a\uFFFDb"},
      {"broken UTF-8", "a\xC3", CP_UTF8, L"a\uFFFD"},
      {"Western European", "caf\xE9", 1252, L"café"},
      {"unknown code page", "abc", 4242424, L""},
  };
  for (const auto& c : toWide) EXPECT_EQ(multibyte_to_wide(c.text, c.codePage), c.expected) << c.name;
  EXPECT_EQ(multibyte_to_wide(nullptr, CP_UTF8), L"");

  struct ToNarrow {
    const char* name;
    std::wstring text;
    unsigned codePage;
    std::string expected;
  };
  // The explicit length 5 keeps the zero inside the string, so the conversion itself has to stop
  // there. A character missing from the code page becomes a question mark.
  const ToNarrow toNarrow[] = {
      {"936", L"中文", 936, gbk},
      {"ANSI is 936", L"中文", CP_ACP, gbk},
      {"UTF-8", L"中文", CP_UTF8, "中文"},
      {"stops at the first zero", std::wstring(L"ab\0cd", 5), CP_UTF8, "ab"},
      {"default character", L"a中b", 1252, "a?b"},
      {"Western European", L"café", 1252, "caf\xE9"},
      {"unknown code page", L"abc", 4242424, ""},
  };
  // The string and the pointer version must agree on every row, though only the string knows its
  // length.
  for (const auto& c : toNarrow) {
    EXPECT_EQ(wide_to_multibyte(c.text, c.codePage), c.expected) << c.name;
    EXPECT_EQ(wide_chars_to_multibyte(c.text.c_str(), c.codePage), c.expected) << c.name;
  }
  EXPECT_EQ(wide_chars_to_multibyte(nullptr, CP_UTF8), "");
}

}  // namespace
