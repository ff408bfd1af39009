// The phone window's recorder, quality and delay parts and key mapping without a window: the
// recording text against its fixture, the record bar's states, delay colours and the tip with a
// manual tick, the quality override, the key-mapping file, key lookups and slides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "core/data_manager.h"
#include "input_fakes.h"
#include "phone_window/pad_key_mapping.h"

namespace {

using Calls = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- recording ----

TEST(Recorder, RecordingTextMatchesTheFixtureByteForByte) {
  FakeRecordView view;
  PadRecorder rec(view);
  FakeInputHost host;
  host.own = std::make_shared<MirrorPad>(InputPad("M"));
  PadInput in(host, &rec);
  rec.OnRecordCommand(pad_record::kStart);
  int x[2] = {100, 2}, y[2] = {200, 4}, px[2] = {300, 6}, py[2] = {400, 8};
  view.now += 3000;
  in.OnTouchEvent(0, 1, x, y, px, py, nullptr);
  view.now += 120;
  in.OnTouchEvent(1, 1, x, y, px, py, nullptr);
  view.now += 880;
  in.SendKeyEvent(3, 158, 27);
  in.SendInputText("你好 \"quoted\"\n");
  view.now += 5;
  int x2[2] = {1, 2}, y2[2] = {3, 4}, px2[2] = {5, 6}, py2[2] = {7, 8};
  float p2[2] = {0.5f, 0.125f};
  in.OnTouchEvent(2, 2, x2, y2, px2, py2, p2);
  view.now += 10;
  Json::Value level(Json::arrayValue);
  level.append(2);
  rec.RecordStep(L"设置清晰度", level);
  view.now += 10;
  in.SendShake();
  EXPECT_TRUE(rec.HasSteps());
  view.now += 1000;
  rec.OnRecordCommand(pad_record::kStop);
  ASSERT_EQ(view.handed.size(), 1u);
  EXPECT_EQ(view.handed[0].recordData, ReadFile(std::string(PHONE_WINDOW_TEST_DATA) + "recording.json"));
  EXPECT_EQ(view.handed[0].id, -1);
  EXPECT_TRUE(view.handed[0].planName.empty());
  EXPECT_EQ(view.handed[0].runTime, 5);  // 5,035 ms
  EXPECT_FALSE(rec.HasSteps());
  EXPECT_EQ(rec.state(), pad_record::kIdle);
}

TEST(Recorder, PausedTimeIsNotCountedAndTheFirstStepAfterResumeMeasuresFromIt) {
  FakeRecordView view;
  PadRecorder rec(view);
  rec.OnRecordCommand(pad_record::kStart);
  EXPECT_TRUE(view.clockRunning);
  EXPECT_EQ(view.textOf[L"lablel_record_time"], L"00:00:00");
  EXPECT_FALSE(view.visibleOf[L"btn_start_record"]);
  EXPECT_TRUE(view.visibleOf[L"record_reddot"]);
  view.now += 2500;
  rec.OnRecordCommand(pad_record::kPause);
  EXPECT_EQ(rec.state(), pad_record::kPaused);
  EXPECT_FALSE(view.clockRunning);
  EXPECT_EQ(view.textOf[L"btn_pause_record"], L"继续录屏操作");
  EXPECT_FALSE(rec.IsRecording());
  view.now += 60000;
  rec.OnRecordCommand(pad_record::kPause);  // resume
  EXPECT_EQ(view.textOf[L"btn_pause_record"], L"暂停录屏操作");
  EXPECT_EQ(view.textOf[L"lablel_record_time"], L"00:00:02");
  view.now += 700;
  rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
  EXPECT_EQ(rec.steps()[0]["params"][0].asInt(), 700);
  view.now += 300;
  rec.OnRecordCommand(pad_record::kStop);
  ASSERT_EQ(view.handed.size(), 1u);
  EXPECT_EQ(view.handed[0].runTime, 3);
  EXPECT_FALSE(view.visibleOf[L"lablel_record_time"]);
  EXPECT_TRUE(view.visibleOf[L"btn_start_record"]);
}

TEST(Recorder, AnEmptyRecordingIsRefusedAndTheNextStartsAfresh) {
  FakeRecordView view;
  PadRecorder rec(view);
  rec.OnRecordCommand(pad_record::kStart);
  rec.OnRecordCommand(pad_record::kStop);
  EXPECT_EQ(view.emptyNotices, 1);
  EXPECT_TRUE(view.handed.empty());
  EXPECT_TRUE(view.visibleOf[L"btn_start_record"]);
  EXPECT_FALSE(view.visibleOf[L"btn_pause_record"]);
  rec.OnRecordCommand(pad_record::kStop);  // not offered while idle: nothing
  rec.OnRecordCommand(7);
  EXPECT_EQ(view.emptyNotices, 1);
  EXPECT_EQ(rec.state(), pad_record::kIdle);
}

// A recording stays within what a plan file carries: the step that would pass the command count or
// the file's size ends the recording before it, the person is told why, and the recording is handed
// on whole; a single step larger than any recording is left out and the recording goes on.
TEST(Recorder, ARecordingStopsAtWhatAPlanFileCarries) {
  auto fileBytes = [](const std::string& recording) {
    Json::StreamWriterBuilder w;
    w["emitUTF8"] = true;
    w["indentation"] = "";
    return Json::writeString(w, Json::Value(recording)).size();
  };
  auto text = [](size_t bytes) {
    Json::Value params(Json::arrayValue);
    params.append(std::string(bytes, 'a'));
    return params;
  };
  struct Case {
    const char* name;
    std::function<void(PadRecorder&, FakeRecordView&)> fill;  // records until the recorder stops
    size_t commands;                                          // of the recording handed on
  };
  const Case cases[] = {
      {"commands",
       [](PadRecorder& rec, FakeRecordView& view) {
         // Each tap is a delay and a touch: the limit is reached after half as many taps.
         for (int i = 0; i < kMacroRecordMaxCommands && rec.IsRecording(); ++i) {
           view.now += 16;
           rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
         }
       },
       static_cast<size_t>(kMacroRecordMaxCommands)},
      {"bytes",
       [&](PadRecorder& rec, FakeRecordView& view) {
         for (int i = 0; i < 100 && rec.IsRecording(); ++i) {
           view.now += 16;
           rec.RecordStep(L"发送文字", text(1 << 20));
         }
       },
       2 * (kMacroRecordMaxFileBytes / ((1 << 20) + 40))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRecordView view;
    PadRecorder rec(view);
    rec.OnRecordCommand(pad_record::kStart);
    c.fill(rec, view);
    EXPECT_EQ(rec.state(), pad_record::kIdle);
    EXPECT_FALSE(rec.HasSteps());
    EXPECT_EQ(view.fullNotices, 1) << "the recording ended without saying why";
    ASSERT_EQ(view.handed.size(), 1u);
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(view.handed[0].recordData, root));
    EXPECT_EQ(root["commands"].size(), c.commands);
    EXPECT_LE(fileBytes(view.handed[0].recordData), kMacroRecordMaxFileBytes);
    // The next recording starts empty.
    rec.OnRecordCommand(pad_record::kStart);
    view.now += 5;
    rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
    rec.OnRecordCommand(pad_record::kStop);
    ASSERT_EQ(view.handed.size(), 2u);
    EXPECT_EQ(view.handed[1].recordData, R"({"commands":[{"action":"延时","params":[5]},{"action":"摇一摇","params":[]}]})");
    EXPECT_EQ(view.fullNotices, 1) << "a stop of the person's own is not explained";
  }

  FakeRecordView view;
  PadRecorder rec(view);
  rec.OnRecordCommand(pad_record::kStart);
  view.now += 10;
  rec.RecordStep(L"发送剪切板", text(kMacroRecordMaxFileBytes));
  EXPECT_TRUE(rec.IsRecording());
  EXPECT_FALSE(rec.HasSteps());
  view.now += 10;
  rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
  rec.OnRecordCommand(pad_record::kStop);
  ASSERT_EQ(view.handed.size(), 1u);
  EXPECT_EQ(view.handed[0].recordData, R"({"commands":[{"action":"延时","params":[20]},{"action":"摇一摇","params":[]}]})");
  EXPECT_EQ(view.fullNotices, 0);
}

// A recording that fills up while a touch or a key is held ends before the press of what is held:
// replayed, it leaves no finger or key down. What was pressed and released before stays whole.
TEST(Recorder, AFullRecordingEndsBeforeThePressOfWhatIsStillHeld) {
  auto touch = [](int action) {
    Json::Value p(Json::arrayValue);
    for (int v : {action, 1, 10, 20, 11, 21}) p.append(v);
    p.append(0.0);
    return p;
  };
  auto key = [](int action, int vk) {
    Json::Value p(Json::arrayValue);
    for (int v : {action, vk + 100, vk}) p.append(v);
    return p;
  };
  constexpr size_t kTaps = 5;  // each: pause, press, pause, release
  struct Case {
    const char* what;
    std::function<void(PadRecorder&, FakeRecordView&)> hold;  // after the taps, before the fill
    bool trimmed;  // the recording ends after the taps (else it keeps what came after them)
  };
  const Case cases[] = {
      {"a touch held", [&](PadRecorder& r, FakeRecordView&) { r.RecordStep(L"触控事件", touch(0)); }, true},
      {"a key held, then a touch pressed and released",
       [&](PadRecorder& r, FakeRecordView& v) {
         r.RecordStep(L"按键事件", key(1, 'A'));
         v.now += 5;
         r.RecordStep(L"触控事件", touch(0));
         v.now += 5;
         r.RecordStep(L"触控事件", touch(1));
       },
       true},
      {"two keys, the first released", [&](PadRecorder& r, FakeRecordView& v) {
         r.RecordStep(L"按键事件", key(1, 'A'));
         v.now += 5;
         r.RecordStep(L"按键事件", key(1, 'B'));
         v.now += 5;
         r.RecordStep(L"按键事件", key(2, 'A'));
       },
       true},
      {"a key pressed and released", [&](PadRecorder& r, FakeRecordView& v) {
         r.RecordStep(L"按键事件", key(1, 'A'));
         v.now += 5;
         r.RecordStep(L"按键事件", key(2, 'A'));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRecordView view;
    PadRecorder rec(view);
    rec.OnRecordCommand(pad_record::kStart);
    for (size_t i = 0; i < kTaps; ++i) {
      view.now += 100;
      rec.RecordStep(L"触控事件", touch(0));
      view.now += 50;
      rec.RecordStep(L"触控事件", touch(1));
    }
    c.hold(rec, view);
    // Texts typed meanwhile fill the recording up to what a plan file carries.
    Json::Value text(Json::arrayValue);
    text.append(std::string(1 << 20, 'a'));
    for (int i = 0; i < 100 && rec.IsRecording(); ++i) {
      view.now += 16;
      rec.RecordStep(L"发送文字", text);
    }
    ASSERT_EQ(view.fullNotices, 1);
    ASSERT_EQ(view.handed.size(), 1u);
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(view.handed[0].recordData, root));
    const Json::Value& commands = root["commands"];
    if (c.trimmed) {
      EXPECT_EQ(commands.size(), kTaps * 4);
    } else {
      EXPECT_GT(commands.size(), kTaps * 4 + 4);
      EXPECT_EQ(commands[commands.size() - 1]["action"].asString(), "发送文字");
    }
    // Replayed, nothing stays down.
    bool touchDown = false;
    std::set<int> keysDown;
    for (const Json::Value& step : commands) {
      if (step["action"].asString() == "触控事件") {
        if (step["params"][0].asInt() == 0) touchDown = true;
        if (step["params"][0].asInt() == 1) touchDown = false;
      } else if (step["action"].asString() == "按键事件") {
        if (step["params"][0].asInt() == 1) keysDown.insert(step["params"][2].asInt());
        if (step["params"][0].asInt() == 2) keysDown.erase(step["params"][2].asInt());
      }
    }
    EXPECT_FALSE(touchDown);
    EXPECT_TRUE(keysDown.empty());
    // The next recording starts with nothing held.
    rec.OnRecordCommand(pad_record::kStart);
    view.now += 5;
    rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
    rec.OnRecordCommand(pad_record::kStop);
    ASSERT_EQ(view.handed.size(), 2u);
    EXPECT_EQ(view.handed[1].recordData, R"({"commands":[{"action":"延时","params":[5]},{"action":"摇一摇","params":[]}]})");
  }
}

// The clock set back while recording: a pause is never negative, nor is the recorded time.
TEST(Recorder, AClockSetBackGivesNoNegativePause) {
  FakeRecordView view;
  PadRecorder rec(view);
  rec.OnRecordCommand(pad_record::kStart);
  view.now += 1000;
  rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
  view.now -= 60000;
  rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
  EXPECT_EQ(rec.ElapsedMs(), 0);
  rec.OnRecordCommand(pad_record::kPause);
  view.now -= 60000;
  rec.OnRecordCommand(pad_record::kPause);  // resume
  view.now += 2000;
  rec.RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
  // The segment the clock was set back in counts as no time.
  EXPECT_EQ(rec.ElapsedMs(), 2000);
  rec.OnRecordCommand(pad_record::kStop);
  ASSERT_EQ(view.handed.size(), 1u);
  EXPECT_EQ(view.handed[0].recordData,
            R"({"commands":[{"action":"延时","params":[1000]},{"action":"摇一摇","params":[]},)"
            R"({"action":"延时","params":[0]},{"action":"摇一摇","params":[]},)"
            R"({"action":"延时","params":[2000]},{"action":"摇一摇","params":[]}]})");
  EXPECT_EQ(view.handed[0].runTime, 2);
}

// Steps reach the recorder with whatever numbers their sender put in them: one out of the range
// of an int is recorded as sent and neither counts as a press nor stops the recording.
TEST(Recorder, AStepWithANumberOutOfRangeIsRecordedAsSent) {
  FakeRecordView view;
  PadRecorder rec(view);
  rec.OnRecordCommand(pad_record::kStart);
  auto step = [](Json::Value what, Json::Value key) {
    Json::Value p(Json::arrayValue);
    p.append(what);
    p.append(0);
    p.append(key);
    return p;
  };
  const Json::Value huge(static_cast<Json::UInt64>(1) << 63);
  const Json::Value wide(static_cast<Json::Int64>(1) << 40);
  EXPECT_NO_THROW(rec.RecordStep(L"按键事件", step(1, wide)));
  EXPECT_NO_THROW(rec.RecordStep(L"按键事件", step(huge, 4)));
  EXPECT_NO_THROW(rec.RecordStep(L"触控事件", step(huge, 0)));
  rec.OnRecordCommand(pad_record::kStop);
  ASSERT_EQ(view.handed.size(), 1u);
  EXPECT_NE(view.handed[0].recordData.find("1099511627776"), std::string::npos);
  EXPECT_NE(view.handed[0].recordData.find("9223372036854775808"), std::string::npos);
}

TEST(Recorder, ClockTexts) {
  EXPECT_EQ(pad_record::clock_text(0), L"00:00:00");
  EXPECT_EQ(pad_record::clock_text(59999), L"00:00:59");
  EXPECT_EQ(pad_record::clock_text(90001001), L"25:00:01");
  EXPECT_EQ(pad_record::clock_text(-5), L"00:00:00");
}

// ---- quality, line and delay ----

class FakeQualityHost : public IPadQualityHost {
 public:
  std::shared_ptr<PadControl> qualitySession() override { return session; }
  std::string instanceId() override { return "42"; }
  int64_t GetSettingInt(const std::string& key, int64_t def) override {
    auto it = ints.find(key);
    return it == ints.end() ? def : it->second;
  }
  void SetSettingInt(const std::string& key, int64_t value) override { ints[key] = value; }
  void SetQualityText(const std::wstring& text) override { qualityText = text; }
  bool HasDelayControls() override {
    ++delayControlLookups;
    return delayControls;
  }
  void ShowDelay(const pad_quality::DelayLook& look, const std::wstring& line) override {
    shown.push_back(look.text + L" " + look.colour + L" " + look.icon + L" " + line);
  }
  void PostToUi(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  void ShowResetLineTip() override { ++tips; }
  uint32_t QualityTickMs() override { return tick; }
  int64_t QualityNowSeconds() override { return now; }

  std::shared_ptr<MirrorPad> session = std::make_shared<MirrorPad>(InputPad("Q"));
  std::map<std::string, int64_t> ints;
  std::wstring qualityText;
  bool delayControls = true;
  int delayControlLookups = 0;
  std::vector<std::wstring> shown;
  std::vector<std::function<void()>> posted;
  int tips = 0;
  uint32_t tick = 1000;
  int64_t now = 1700000000;
};

TEST(DelayDisplay, ColoursIconsAndTexts) {
  FakeQualityHost host;
  PadQuality q(host, nullptr);
  for (int d : {49, 50, 199, 200, 900, -3}) q.UpdateDelayDisplay(d);
  EXPECT_EQ(host.shown, (std::vector<std::wstring>{
                            L"49ms delay_green pad/green.png 默认", L"50ms delay_yellow pad/yellow.png 默认",
                            L"199ms delay_yellow pad/yellow.png 默认", L"200ms delay_red pad/red.png 默认",
                            L"500ms delay_red pad/red.png 默认", L"0ms delay_green pad/green.png 默认"}));
  // Before the controls were looked up (on the UI thread) reports are dropped.
  q.SetVideoDelayStatus(30);
  EXPECT_TRUE(host.posted.empty());
  q.FindDelayControls();
  // From another thread only a post, and no look into the window's controls; a window without the
  // delay controls gets nothing.
  const int lookups = host.delayControlLookups;
  q.SetVideoDelayStatus(120);
  EXPECT_EQ(host.delayControlLookups, lookups);
  ASSERT_EQ(host.posted.size(), 1u);
  host.posted[0]();
  EXPECT_EQ(host.shown.back(), L"120ms delay_yellow pad/yellow.png 默认");
  host.delayControls = false;
  q.FindDelayControls();
  q.SetVideoDelayStatus(10);
  EXPECT_EQ(host.posted.size(), 1u);
}

TEST(DelayDisplay, TheResetTipNeedsTwoHighReportsOnACarrierLineWithinTenSeconds) {
  struct Report {
    uint32_t at;
    int ms;
  };
  struct Case {
    const char* name;
    int line;
    std::vector<Report> reports;
    int tipsWanted;
  } cases[] = {
      {"0 s and 4 s", 1, {{1000, 160}, {5000, 160}}, 1},
      {"0 s and 11 s", 1, {{1000, 160}, {12000, 160}}, 0},
      {"160, 140, 160", 2, {{1000, 160}, {2000, 140}, {3000, 160}}, 1},
      {"default line", 0, {{1000, 900}, {1500, 900}, {2000, 900}}, 0},
      {"150 is not high", 3, {{1000, 150}, {1500, 150}}, 0},
      {"tick wraps", 1, {{0xFFFFFF00u, 300}, {0x00000F00u, 300}}, 1},
  };
  for (const Case& c : cases) {
    FakeQualityHost host;
    host.session->setLine(c.line);
    PadQuality q(host, nullptr);
    for (const Report& r : c.reports) {
      host.tick = r.at;
      q.UpdateDelayDisplay(r.ms);
    }
    EXPECT_EQ(host.tips, c.tipsWanted) << c.name;
  }
}

TEST(DelayDisplay, AClosedTipStaysAwaySevenDaysAlsoPast2038) {
  FakeQualityHost host;
  host.session->setLine(1);
  PadQuality q(host, nullptr);
  host.now = int64_t{1} << 32;  // in 2106: kept whole in 64 bits
  q.MuteResetIspTip();
  EXPECT_EQ(host.ints["reset_isp_tip_mute_time_42"], int64_t{1} << 32);
  q.UpdateDelayDisplay(300);
  q.UpdateDelayDisplay(300);
  EXPECT_EQ(host.tips, 0);
  host.now += pad_quality::kTipMuteSeconds;
  q.UpdateDelayDisplay(300);
  q.UpdateDelayDisplay(300);
  EXPECT_EQ(host.tips, 1);
}

TEST(Quality, TheProcessWideOverrideGivesWayToAPhonesChoice) {
  UserSettings s;
  s.quality_level = 2;
  set_user_settings(s);
  FakeQualityHost host;
  host.ints["quality_level_42"] = 3;
  PadQuality q(host, nullptr);
  EXPECT_EQ(q.GetQualityIndex(), 1);  // "高清"
  EXPECT_TRUE(q.SetQuality(4, true));
  EXPECT_EQ(host.qualityText, L"流畅");
  EXPECT_EQ(host.ints["quality_level_42"], 3);
  EXPECT_EQ(user_settings().quality_level, 0);
  EXPECT_EQ(q.GetQualityIndex(), 3);
  EXPECT_EQ(host.session->Take(), (Calls{"level 4"}));
  // A change that is not saved (many open windows at once) stores nothing.
  EXPECT_TRUE(q.SetQuality(2, false));
  EXPECT_EQ(host.ints["quality_level_42"], 3);
  set_user_settings(UserSettings());
}

TEST(Quality, LevelsOutsideTheMenuAreRefusedOrClamped) {
  EXPECT_EQ(pad_quality::quality_index(-4, 0), 0);  // a negative setting no longer indexes before the names
  EXPECT_EQ(pad_quality::quality_index(9, 0), 3);
  EXPECT_EQ(pad_quality::quality_index(0, 77), 3);
  EXPECT_EQ(pad_quality::quality_index(0, -1), 0);
  EXPECT_EQ(pad_quality::quality_name(0), L"");
  EXPECT_EQ(pad_quality::quality_name(6), L"");
  EXPECT_EQ(pad_quality::quality_name(1), L"超清");
  FakeQualityHost host;
  PadQuality q(host, nullptr);
  for (int bad : {0, 5, -1, 1 << 30}) EXPECT_FALSE(q.SetQuality(bad, true)) << bad;
  EXPECT_TRUE(host.session->Take().empty());
  EXPECT_TRUE(host.qualityText.empty());
  UserSettings s;
  s.quality_level = -7;
  set_user_settings(s);
  EXPECT_EQ(q.GetQualityIndex(), 0);
  set_user_settings(UserSettings());
}

TEST(Quality, RecordedWhileRecordingButNeverMirrored) {
  FakeRecordView view;
  PadRecorder rec(view);
  FakeQualityHost host;
  PadQuality q(host, &rec);
  q.SetQuality(3, true);
  EXPECT_FALSE(rec.HasSteps());
  rec.OnRecordCommand(pad_record::kStart);
  q.SetQuality(3, true);
  ASSERT_EQ(rec.steps().size(), 2u);
  EXPECT_EQ(rec.steps()[1]["action"].asString(), "设置清晰度");
  EXPECT_EQ(rec.steps()[1]["params"][0].asInt(), 3);
}

TEST(Line, TheSessionRestartsOnlyOnAnotherLineAndTheMenuNeedsACarrierLine) {
  FakeQualityHost host;
  PadQuality q(host, nullptr);
  EXPECT_FALSE(q.LineMenuOffered());
  host.session->lines = {{2, true}};
  EXPECT_TRUE(q.LineMenuOffered());
  EXPECT_TRUE(q.LineSelectable(0));
  EXPECT_TRUE(q.LineSelectable(2));
  EXPECT_FALSE(q.LineSelectable(1));
  q.SetLine(0);  // the current line: only stored
  EXPECT_TRUE(host.session->Take().empty());
  EXPECT_EQ(host.ints["server_line_42"], 0);
  q.SetLine(2);
  EXPECT_EQ(host.session->Take(), (Calls{"stop 1", "line 2", "start 1"}));
  EXPECT_EQ(host.ints["server_line_42"], 2);
  q.OnResetLineChosen();
  EXPECT_EQ(host.session->Take(), (Calls{"stop 1", "line 0", "start 1"}));
  EXPECT_EQ(pad_quality::line_name(3), L"移动");
  EXPECT_EQ(pad_quality::line_name(7), L"默认");
}

TEST(Line, SessionStartPlan) {
  FakeQualityHost host;
  host.ints["server_line_42"] = 2;
  host.ints["quality_level_42"] = 1;
  UserSettings s;
  s.quality_level = 0;
  s.pull_stream_mode = true;
  set_user_settings(s);
  PadQuality q(host, nullptr);
  auto plan = q.PlanStart(2);
  EXPECT_EQ(plan.index, 1);
  EXPECT_EQ(plan.line, 2);
  EXPECT_TRUE(plan.restart);  // the session runs on line 0
  host.session->setLine(2);
  EXPECT_FALSE(q.PlanStart(1).restart);
  s.pull_stream_mode = false;  // fleet mode: a type 1 phone's preview stream is reopened
  set_user_settings(s);
  EXPECT_TRUE(q.PlanStart(1).restart);
  EXPECT_FALSE(q.PlanStart(2).restart);
  set_user_settings(UserSettings());
}

// ---- key mapping file ----

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = ::testing::TempDir() + "keymap-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
    unlink(path.c_str());
    profile.SetPath(path);
  }
  void TearDown() override { unlink(path.c_str()); }
  std::string path;
  CProfile profile;
};

TEST_F(KeyFile, SavingRenumbersAndReloadsTheSameBoxes) {
  KeyMappingLayout layout;
  layout.keys = {{2, 0.25f, 0.5f, 70, 70, 81}, {5, 0.0f, 1.0f, 60, 64, 69}, {7, 0.125f, 0.875f, 0, 0, 0}};
  layout.cross.VALID = true;
  layout.cross.X = 0.2f;
  layout.cross.Y = 0.7f;
  layout.cross.WIDTH = 120;
  layout.cross.HEIGHT = 130;
  layout.cross.VKEY_TOP = 38;
  ASSERT_TRUE(save_key_mapping(profile, layout));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("TOTAL_KEY=3"), std::string::npos);
  EXPECT_NE(text.find("[KEYPRESS1]\nID=1\nX=0.250000\nY=0.500000\nWIDTH=70\nHEIGHT=70\nVKEY=81"), std::string::npos);
  EXPECT_NE(text.find("[KEYPRESS3]\nID=3\nX=0.125000\nY=0.875000"), std::string::npos);
  KeyMappingLayout back;
  load_key_mapping(profile, back);
  ASSERT_EQ(back.keys.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.keys[i].ID, static_cast<int>(i + 1));
    EXPECT_EQ(back.keys[i].VKEY, layout.keys[i].VKEY);
    EXPECT_FLOAT_EQ(back.keys[i].Y, layout.keys[i].Y);
    EXPECT_EQ(back.keys[i].WIDTH, layout.keys[i].WIDTH);  // sizes do not grow from save to save
  }
  EXPECT_TRUE(back.cross.VALID);
  EXPECT_EQ(back.cross.HEIGHT, 130);
  EXPECT_EQ(back.cross.VKEY_TOP, 38);

  // An invalid cross writes only VALID: the file keeps its other values.
  layout.cross.VALID = false;
  layout.cross.WIDTH = 5;
  layout.keys.resize(1);
  ASSERT_TRUE(save_key_mapping(profile, layout));
  load_key_mapping(profile, back);
  EXPECT_FALSE(back.cross.VALID);
  EXPECT_EQ(back.cross.WIDTH, 120);
  ASSERT_EQ(back.keys.size(), 1u);  // sections beyond the count stay in the file, unread
  EXPECT_NE(ReadFile(path).find("[KEYPRESS3]"), std::string::npos);
}

TEST_F(KeyFile, DefaultsAndPositionsThatAreNotPlaces) {
  KeyMappingLayout layout;
  load_key_mapping(profile, layout);
  EXPECT_FALSE(layout.enabled || layout.showToolbar || layout.showBoxes || layout.cross.VALID);
  EXPECT_TRUE(layout.keys.empty());
  EXPECT_EQ(layout.cross.VKEY_TOP, 87);
  EXPECT_EQ(layout.cross.VKEY_LEFT, 65);
  EXPECT_EQ(layout.cross.VKEY_RIGHT, 68);
  EXPECT_EQ(layout.cross.VKEY_BOTTOM, 83);
  struct Case {
    const char* text;
    float want;
  } cases[] = {{"nan", 0}, {"inf", 0}, {"-inf", 0}, {"1e39", 0}, {"-0.5", 0}, {"1.5", 0},  {"", 0},
               {"abc", 0}, {"0x1p-2", 0.25f}, {"1", 1}, {"0.999", 0.999f}, {"0", 0}};
  for (const Case& c : cases) {
    std::ofstream(path) << "[CONFIG]\nTOTAL_KEY=1\n[KEYPRESS1]\nID=1\nX=" << c.text << "\nY=" << c.text
                        << "\nWIDTH=-40\n[KEYCROSS]\nX=" << c.text << "\n";
    load_key_mapping(profile, layout);
    ASSERT_EQ(layout.keys.size(), 1u);
    EXPECT_FLOAT_EQ(layout.keys[0].X, c.want) << c.text;
    EXPECT_FLOAT_EQ(layout.keys[0].Y, c.want) << c.text;
    EXPECT_FLOAT_EQ(layout.cross.X, c.want) << c.text;
    EXPECT_EQ(layout.keys[0].WIDTH, 0);
  }
  std::ofstream(path) << "[CONFIG]\nTOTAL_KEY=99\n";
  load_key_mapping(profile, layout);
  EXPECT_EQ(layout.keys.size(), 30u);
}

TEST(KeyAssign, DuplicatesAndNewIds) {
  KeyMappingLayout layout;
  layout.keys = {{2, 0, 0, 0, 0, 81}, {9, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0x141}};
  EXPECT_TRUE(key_map::is_key_assigned(layout, 81));
  EXPECT_TRUE(key_map::is_key_assigned(layout, 0x141));
  EXPECT_FALSE(key_map::is_key_assigned(layout, 0x41 | 0x200));  // all 16 bits compared
  EXPECT_TRUE(key_map::is_key_assigned(layout, 65));  // a cross key, valid or not
  EXPECT_FALSE(key_map::is_key_assigned(layout, 0));  // clearing never reports a duplicate
  EXPECT_EQ(key_map::next_key_id(layout), 10);  // never an ID in use, also after a removal
  layout.keys.erase(layout.keys.begin() + 1);
  EXPECT_EQ(key_map::next_key_id(layout), 5);
  EXPECT_EQ(key_map::next_key_id(KeyMappingLayout()), 1);
  layout.removedId = 9;  // removed in this run: its box may still show in another window
  EXPECT_EQ(key_map::next_key_id(layout), 10);
}

// ---- key lookup and slides ----

TEST(KeyLookup, EntryAndCrossTargets) {
  KeyMappingLayout layout;
  layout.keys = {{1, 0.5f, 0.25f, 70, 70, 'Q'}, {2, 0.1f, 0.9f, 71, 69, 'E'}};
  layout.cross = {true, 0.25f, 0.75f, 120, 120, 'A', 'W', 'D', 'S'};
  const ui::UiRect view(10, 40, 370, 680);  // 360 x 640
  struct Case {
    std::vector<std::pair<bool, unsigned>> keys;  // earlier presses
    bool down;
    unsigned vk;
    int kind;
    ui::UiPoint target, start;
    bool changed;
  } cases[] = {
      {{}, true, 'Q', 1, {190, 200}, {190, 200}, true},
      {{}, true, 'E', 1, {46, 616}, {46, 616}, true},  // trunc(46 - 35) + 35, trunc(616 - 34) + 34 in floats
      {{{true, 'Q'}}, true, 'Q', 1, {190, 200}, {190, 200}, false},  // a repeat changes nothing
      {{}, false, 'Q', 1, {190, 200}, {190, 200}, false},          // released without being held
      {{}, true, 'W', 2, {100, 460}, {100, 520}, true},            // up: middle of the top edge
      {{{true, 'W'}}, true, 'S', 2, {100, 460}, {100, 520}, true},  // up and down: the top edge
      {{{true, 'A'}}, true, 'D', 2, {40, 520}, {100, 520}, true},   // left and right: the left edge
      {{{true, 'A'}}, true, 'W', 2, {40, 460}, {100, 520}, true},   // left and up: top-left corner
      {{{true, 'D'}}, true, 'S', 2, {160, 580}, {100, 520}, true},
      {{{true, 'W'}}, false, 'W', 2, {0, 0}, {100, 520}, true},     // none held: no target
      {{}, true, 'Z', -1, {0, 0}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    key_map::Held held;
    int kind = -1;
    ui::UiPoint t, s;
    for (auto [d, k] : c.keys) key_map::map_key_to_point(layout, held, d, k, view, &kind, &t, &s);
    kind = -1;
    t = s = ui::UiPoint();
    const bool changed = key_map::map_key_to_point(layout, held, c.down, c.vk, view, &kind, &t, &s);
    EXPECT_EQ(kind, c.kind) << char(c.vk);
    EXPECT_EQ(changed, c.changed) << char(c.vk);
    EXPECT_EQ(t.x, c.target.x) << char(c.vk);
    EXPECT_EQ(t.y, c.target.y) << char(c.vk);
    EXPECT_EQ(s.x, c.start.x) << char(c.vk);
    EXPECT_EQ(s.y, c.start.y) << char(c.vk);
  }
  // The cross's keys are not mapped while it is not placed.
  layout.cross.VALID = false;
  key_map::Held held;
  int kind = -1;
  ui::UiPoint t, s;
  EXPECT_FALSE(key_map::map_key_to_point(layout, held, true, 'W', view, &kind, &t, &s));
  EXPECT_EQ(kind, -1);
}

class FakeKeyHost : public IKeyMapHost {
 public:
  ui::UiRect KeyMapVideoRect() override { return ui::UiRect(0, 40, 360, 680); }
  void KeyMapMouse(int type, ui::UiPoint pt) override {
    static const char* names[] = {"down", "up", "move"};
    calls.push_back(std::string(names[type]) + " " + std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  void KeyMapLockMouse(bool locked) override { calls.push_back(locked ? "lock" : "unlock"); }
  void KeyMapStartSlide() override { calls.push_back("slide"); }
  void KeyMapCancelSlide() override { calls.push_back("cancel"); }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

TEST(KeySlide, UpThenLeftThenReleasingUpAndLeft) {
  KeyMappingLayout layout;
  layout.enabled = true;
  layout.cross = {true, 0.5f, 0.5f, 120, 120, 'A', 'W', 'D', 'S'};  // centre (180, 360), box 120..240 x 300..420
  FakeKeyHost host;
  KeyMapper m(host, layout);
  EXPECT_FALSE(m.KeyPositionEvent(true, 'W'));
  EXPECT_EQ(host.Take(), (Calls{"lock", "down 180,360", "cancel", "slide"}));
  for (int i = 0; i < 6; ++i) m.OnSlideStep();
  m.OnSlideStep();  // six steps only
  EXPECT_EQ(host.Take(), (Calls{"move 180,350", "move 180,340", "move 180,330", "move 180,320", "move 180,310",
                                "move 180,300"}));
  EXPECT_FALSE(m.KeyPositionEvent(true, 'W'));  // the keyboard's repeat is swallowed
  EXPECT_TRUE(host.Take().empty());
  EXPECT_FALSE(m.KeyPositionEvent(true, 'A'));  // toward the top-left corner
  EXPECT_EQ(host.Take(), (Calls{"cancel", "slide"}));
  m.OnSlideStep();
  EXPECT_EQ(host.Take(), (Calls{"move 170,300"}));
  EXPECT_FALSE(m.KeyPositionEvent(false, 'W'));  // toward the middle of the left edge
  EXPECT_EQ(host.Take(), (Calls{"cancel", "slide"}));
  m.OnSlideStep();
  EXPECT_EQ(host.Take(), (Calls{"move 162,310"}));  // (120-170)/6 = -8, (360-300)/6 = 10
  EXPECT_FALSE(m.KeyPositionEvent(false, 'A'));  // lifted at the centre, slide stopped
  EXPECT_EQ(host.Take(), (Calls{"up 180,360", "unlock", "cancel"}));
  EXPECT_FALSE(m.crossActive());
  EXPECT_TRUE(m.KeyPositionEvent(true, 'Z'));  // not mapped: to the phone
  layout.enabled = false;
  EXPECT_TRUE(m.KeyPositionEvent(true, 'W'));  // mapping off: every key to the phone
  EXPECT_TRUE(host.Take().empty());
}

TEST(KeySlide, AHeldTouchIsLiftedWhenMappingGoesAway) {
  KeyMappingLayout layout;
  layout.enabled = true;
  layout.keys = {{1, 0.5f, 0.5f, 70, 70, 'Q'}};
  layout.cross = {true, 0.25f, 0.25f, 120, 120, 'A', 'W', 'D', 'S'};
  FakeKeyHost host;
  KeyMapper m(host, layout);
  m.KeyPositionEvent(true, 'Q');
  EXPECT_EQ(host.Take(), (Calls{"lock", "down 180,360"}));
  m.ReleaseHeld();
  EXPECT_EQ(host.Take(), (Calls{"up 180,360", "unlock"}));
  EXPECT_FALSE(m.pointerDown());
  m.ReleaseHeld();  // nothing held: nothing sent
  EXPECT_TRUE(host.Take().empty());
  m.KeyPositionEvent(false, 'Q');  // the key's own release after that is swallowed, sends nothing
  EXPECT_TRUE(host.Take().empty());
  // A cross touch mid-slide: lifted where the slide has brought it.
  m.KeyPositionEvent(true, 'D');
  m.OnSlideStep();
  host.Take();
  m.ReleaseHeld();
  EXPECT_EQ(host.Take(), (Calls{"cancel", "up 100,200", "unlock"}));
  EXPECT_EQ(m.held().directions, 0);
}

TEST(KeySlide, StepsRoundTowardZero) {
  EXPECT_EQ(key_map::slide_step({0, 0}, {59, -59}), (ui::UiPoint{9, -9}));
  EXPECT_EQ(key_map::slide_step({10, 10}, {10, 15}), (ui::UiPoint{0, 0}));
}

// A slide's six steps on a fake clock: each step is run `late` ms after the time it was armed for
// (the UI thread busy); the gaps between the steps as they ran. A late step does not push the ones
// after it, and no two steps come closer than the video view lets a move through (40 ms).
TEST(KeySlide, StepsKeepTheSlidesRhythm) {
  struct Case {
    const char* what;
    std::vector<int> late;  // ms, steps 1-6
    std::vector<int> gaps;  // ms, steps 2-6 after the step before
  };
  const Case cases[] = {
      {"on time", {0, 0, 0, 0, 0, 0}, {50, 50, 50, 50, 50}},
      {"every step equally late: no drift", {1, 1, 1, 1, 1, 1}, {50, 50, 50, 50, 50}},
      {"one step 4 ms late: the next back on time", {0, 0, 4, 0, 0, 0}, {50, 54, 46, 50, 50}},
      {"one step 20 ms late: 45 ms apart until back on time", {0, 20, 0, 0, 0, 0}, {70, 45, 45, 45, 45}},
      {"a stall of 120 ms: the rest 45 ms apart until back on time", {0, 120, 0, 0, 0, 0}, {170, 45, 45, 45, 45}},
      {"the last step late", {0, 0, 0, 0, 0, 7}, {50, 50, 50, 50, 57}},
  };
  for (const Case& c : cases) {
    const int64_t start = 1'000'000'000;  // µs
    std::vector<int64_t> ran;
    int64_t last = start;
    for (int step = 1; step <= key_map::kSlideSteps; ++step) {
      last = key_map::slide_step_due(start, step, last) + c.late[step - 1] * 1000;
      ran.push_back(last);
    }
    std::vector<int> gaps;
    for (size_t k = 1; k < ran.size(); ++k) gaps.push_back(static_cast<int>((ran[k] - ran[k - 1]) / 1000));
    EXPECT_EQ(gaps, c.gaps) << c.what;
    EXPECT_EQ(ran.front(), start + 50'000 + c.late.front() * 1000) << c.what;
  }
}

}  // namespace
