// The settings window: its rules without a window (the slider's sizes, the number edits, the
// restart question, the tool-list operations), then the window driven as a person would over an
// owner that records what the window asks of the main window: each control writes its key, Save
// writes the file once (49 keys in order) and asks for a restart only when "hide_keyboard" or
// "pull_stream_mode" changed, Cancel writes nothing, Esc never closes it, the edits keep their
// limits, the slider sizes the phone windows, a hot key is stored and registered, the tool-bar
// editor moves, adds, removes and resets tools (written to basicCfg.ini), and the about page's
// check against the stand-in service (47 current, 48 one update window) and its https links. On
// the kit's headless backend (MISC_HEADLESS) or in real windows under X driven with xdotool.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "account/main_window_opener.h"
#include "controls/class_table.h"
#include "controls/hot_key.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/static_tables.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#ifndef MISC_HEADLESS
#include "main_window/main_form.h"
#include "phone_window/pad_form.h"
#endif
#include "misc/customer_service.h"
#include "misc/message_form.h"
#include "misc/service_links.h"
#include "misc/setting_form.h"
#include "misc/setting_rules.h"
#include "misc/update_form.h"
#include "misc_test_env.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "ui/list_box.h"
#include "ui/progress.h"
#include "ui/rich_edit.h"

using namespace misc_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Rules without a window

TEST(SettingRules, SliderSizes) {
  struct Case {
    double percent;
    int width, height;
  };
  const Case cases[] = {
      {24, 238, 392},      // the left end: the height's floor of 392
      {100, 760, 1320},    // the right end
      {56.25, 445, 760},   // the default
      {25, 238, 392},      // 25 % of 1280 + 40 = 360, raised to 392
      {0, 238, 392},       // out of range: the slider's ends
      {250, 760, 1320},
      {NAN, 445, 760},     // not a number: the default
  };
  for (const auto& c : cases) {
    misc::PadWindowSize s = misc::window_size_for_percent(c.percent);
    EXPECT_EQ(s.width, c.width) << c.percent;
    EXPECT_EQ(s.height, c.height) << c.percent;
  }
  // A phone window takes the numbers turned for landscape, plus its bars, less a hidden tool box.
  struct Outer {
    bool portrait;
    int bars;
    bool hidden;
    int width, height;
  };
  const Outer outers[] = {{true, 0, false, 238, 392},  {false, 0, false, 392, 238}, {true, 40, false, 238, 432},
                          {true, 0, true, 198, 392},   {false, 40, true, 392, 238}};
  for (const auto& o : outers) {
    misc::PadWindowSize s = misc::pad_window_outer_size(238, 392, o.portrait, o.bars, o.hidden);
    EXPECT_EQ(s.width, o.width);
    EXPECT_EQ(s.height, o.height);
  }
}

TEST(SettingRules, NumberEdits) {
  using misc::NumberEdit;
  struct Case {
    NumberEdit kind;
    const wchar_t* typed;
    bool store;
    int value;
    const wchar_t* shown;  // null: left as typed
  };
  const Case cases[] = {
      {NumberEdit::kDelaySeconds, L"12345", true, 9999, L"9999"},
      {NumberEdit::kDelaySeconds, L"", true, 0, L"0"},
      {NumberEdit::kDelaySeconds, L"0042", true, 42, L"42"},
      {NumberEdit::kDelaySeconds, L"99999999999999999999", true, 9999, L"9999"},  // saturates
      {NumberEdit::kWindowSize, L"10000", true, 9999, L"9999"},
      {NumberEdit::kWindowSize, L"405", true, 405, nullptr},
      {NumberEdit::kWindowSize, L"", true, 0, nullptr},   // kept in memory; Save repairs it
      {NumberEdit::kWindowSize, L"0", true, 0, nullptr},
      {NumberEdit::kColumns, L"150", true, 99, L"99"},
      {NumberEdit::kColumns, L"0", true, 1, L"1"},         // never below 1: it divides the screen
      {NumberEdit::kColumns, L"00", true, 1, L"1"},
      {NumberEdit::kColumns, L"", false, 0, nullptr},     // nothing stored while the user types
      {NumberEdit::kColumns, L"4294967296", true, 99, L"99"},
  };
  for (const auto& c : cases) {
    misc::EditOutcome out = misc::apply_number_edit(c.kind, c.typed);
    SCOPED_TRACE(std::string(c.typed, c.typed + wcslen(c.typed)));
    EXPECT_EQ(out.store, c.store);
    if (c.store) { EXPECT_EQ(out.value, c.value); }
    EXPECT_EQ(out.rewrite, c.shown != nullptr);
    if (c.shown) { EXPECT_EQ(out.text, c.shown); }
  }
}

TEST(SettingRules, RestartOnlyForTheTwoStartUpSettings) {
  UserSettings opening;
  struct Case {
    const char* name;
    void (*change)(UserSettings&);
    bool restart;
  };
  const Case cases[] = {
      {"nothing", [](UserSettings&) {}, false},
      {"hide_keyboard", [](UserSettings& s) { s.hide_keyboard = !s.hide_keyboard; }, true},
      {"pull_stream_mode", [](UserSettings& s) { s.pull_stream_mode = !s.pull_stream_mode; }, true},
      {"changed and changed back",
       [](UserSettings& s) {
         s.pull_stream_mode = !s.pull_stream_mode;
         s.pull_stream_mode = !s.pull_stream_mode;
       },
       false},
      {"any other key", [](UserSettings& s) {
         s.setting_exit = !s.setting_exit;
         s.align_columns = 7;
         s.key_boss = 0x0251;
       },
       false},
  };
  for (const auto& c : cases) {
    UserSettings now = opening;
    c.change(now);
    EXPECT_EQ(misc::restart_needed(opening, now), c.restart) << c.name;
  }
}

TEST(SettingRules, ToolListOperationsKeepEveryToolInOneList) {
  ToolLists l;
  l.top = {480, 512};
  l.right = {32, 64, 96};
  l.retain = {128};
  auto total = [&] { return l.top.size() + l.right.size() + l.retain.size(); };
  // Moving the first up or the last down does nothing; others swap with their neighbour.
  EXPECT_EQ(misc::move_tool(l, false, 0, -1), -1);
  EXPECT_EQ(misc::move_tool(l, false, 2, +1), -1);
  EXPECT_EQ(misc::move_tool(l, false, 5, -1), -1);
  EXPECT_EQ(misc::move_tool(l, false, -1, +1), -1);
  EXPECT_EQ(misc::move_tool(l, false, 1, -1), 0);
  EXPECT_EQ(l.right, (std::vector<int32_t>{64, 32, 96}));
  EXPECT_EQ(misc::move_tool(l, true, 0, +1), 1);
  EXPECT_EQ(l.top, (std::vector<int32_t>{512, 480}));
  // Removing puts the tool at the end of the retained list; adding takes it out again.
  EXPECT_TRUE(misc::remove_tool(l, false, 1));
  EXPECT_EQ(l.retain, (std::vector<int32_t>{128, 32}));
  EXPECT_FALSE(misc::remove_tool(l, false, 9));
  EXPECT_TRUE(misc::add_retained_tool(l, true, 1));
  EXPECT_EQ(l.top, (std::vector<int32_t>{512, 480, 32}));
  EXPECT_EQ(l.retain, (std::vector<int32_t>{128}));
  EXPECT_FALSE(misc::add_retained_tool(l, true, 1));
  EXPECT_FALSE(misc::add_retained_tool(l, true, -1));
  EXPECT_EQ(total(), 6u);
}

// ---------------------------------------------------------------------------------------------
// The window

// The main window as the settings window sees it: a form of its own that records what is asked.
class OwnerForm : public nim_comp::WindowEx {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"notice_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"OwnerForm"; }
};

struct Asked {
  int markSync = 0, align = 0, restart = 0;
  std::vector<std::pair<int, int>> hotKeys;  // word, id
};

// Counts the times a file in a folder is replaced (written and renamed into place, or written).
class FileWrites {
 public:
  FileWrites(const std::string& folder, const std::string& name) : name_(name) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FileWrites() { close(fd_); }
  int Count() {
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && name_ == e->name) ++count_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
};

// The keys of a settings file in their order, with their texts: every "<name>text</name>" whose
// text holds no further tag. (Read by hand: GCC 12 warns inside std::regex's headers.)
std::vector<std::pair<std::string, std::string>> FileKeys(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = ReadFile(path);
  const auto nameStart = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto nameChar = [&](char c) { return nameStart(c) || (c >= '0' && c <= '9'); };
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    size_t end = at + 1;
    if (end < text.size() && nameStart(text[end])) {
      while (end < text.size() && nameChar(text[end])) ++end;
    }
    const size_t close = end < text.size() && end > at + 1 && text[end] == '>' ? text.find('<', end) : std::string::npos;
    const std::string name = text.substr(at + 1, end - at - 1);
    if (close == std::string::npos || text.compare(close, name.size() + 3, "</" + name + ">") != 0) {
      ++at;
      continue;
    }
    out.emplace_back(name, text.substr(end + 1, close - end - 1));
    at = close + name.size() + 3;
  }
  return out;
}

// The answer a person gives a message box: its yes or no button (yes is the right-hand one when
// the box has only one).
void AnswerMsgBox(bool yes, bool twoButtons = true) {
  HWND box = OpenMsgBox();
  ASSERT_TRUE(box);
  // Laid out and on the screen before the pointer comes.
  ASSERT_TRUE(x_test::PumpUntil([box] { return IsWindowVisible(box) != FALSE; }));
  if (kReal) kit_test::PumpFor(300);
  else ui::headless::Flush(box);
  RECT rc{};
  GetWindowRect(box, &rc);
  const int h = rc.bottom - rc.top;
  const int x = !twoButtons || !yes ? 280 : 190, y = h - 35;
  if (kReal)
    x_test::RunTool({"xdotool", "mousemove", std::to_string(rc.left + x), std::to_string(rc.top + y), "click", "1"});
  else
    ui::headless::Click(box, x, y);
  EXPECT_TRUE(x_test::PumpUntil([box] { return !::IsWindow(box); }));
  // The answer is posted to the asking window once the box is gone.
  kit_test::PumpFor(100);
}

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string config = ConfigManager::GetInstance().getConfigDir();
    userFile_ = config + "/user_settings_test.xml";
    unlink(userFile_.c_str());
    unlink((config + "/basicCfg.ini").c_str());
    ASSERT_TRUE(StorageManager::GetInstance().open(userFile_));
    set_user_settings(UserSettings{});
    set_tool_lists(ToolLists{});
    account::MainWindowHooks hooks;
    hooks.markSyncTargetsChanged = [this](HWND) { ++asked_.markSync; };
    hooks.alignPadWindows = [this](HWND) { ++asked_.align; };
    hooks.restartClient = [this](HWND) { ++asked_.restart; };
    hooks.registerHotKey = [this](HWND, uint16_t word, int id) {
      asked_.hotKeys.emplace_back(word, id);
      return true;
    };
    account::set_main_window_hooks(hooks);
    misc::set_service_link_opener([this](const std::string& address) {
      opened_.push_back(address);
      return true;
    });
  }
  void TearDown() override {
    account::set_main_window_hooks({});
    misc::set_service_link_opener(nullptr);
  }

  // Runs body over an owner window and a settings window placed on the screen; everything is
  // closed afterwards.
  void WithForm(const std::function<void(SettingForm*, Placed&)>& body) {
    kit_test::RunOnUi([&] {
      controls::InstallClientClassTable();
      auto* owner = new OwnerForm();
      ASSERT_TRUE(owner->Create(nullptr, L"owner", 0xCE0000, 0));
      owner->ShowWindow(true, false);
      owner_ = owner->GetHWND();
      SettingForm* form = SettingForm::Show(owner_);
      ASSERT_TRUE(form);
      Placed at = Placed::At(form, 60, 40, kReal);
      body(form, at);
      CloseMsgBoxes();
      nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
      kit_test::Pump();
    });
  }

  // Selects the page of the option box, then clicks the control.
  static void ClickOn(SettingForm* form, Placed& at, const wchar_t* page, const wchar_t* control) {
    at.Click(form->FindControl(page));
    at.Click(form->FindControl(control));
  }

  static void Retype(SettingForm* form, Placed& at, const wchar_t* edit, const std::string& text) {
    at.Click(form->FindControl(edit));
    if (kReal) {
      x_test::RunTool({"xdotool", "key", "ctrl+a", "BackSpace"});
      if (!text.empty()) x_test::RunTool({"xdotool", "type", "--delay", "30", text});
    } else {
      ui::headless::KeyChord(at.hwnd, VK_CONTROL, 'A');
      ui::headless::KeyPress(at.hwnd, VK_BACK, L'\b');
      if (!text.empty()) ui::headless::TypeText(at.hwnd, kit_test::W(text));
    }
    kit_test::PumpFor(150);
  }

  static std::wstring EditText(SettingForm* form, const wchar_t* name) {
    return dynamic_cast<ui::RichEdit*>(form->FindControl(name))->GetText();
  }

  std::string userFile_;
  HWND owner_ = nullptr;
  Asked asked_;
  std::vector<std::string> opened_;
};

TEST_F(SettingsWindow, OpeningAndSavingAtOnceChangesNothingAndWritesTheFileOnce) {
  UserSettings before;
  before.align_columns = 4;
  before.key_boss = 0x0442;
  before.pad_percent_size = 30.5f;
  set_user_settings(before);
  FileWrites writes(ConfigManager::GetInstance().getConfigDir(), "user_settings_test.xml");
  WithForm([&](SettingForm* form, Placed& at) {
    HWND h = form->GetHWND();
    EXPECT_FALSE(IsWindowEnabled(owner_)) << "shown fake-modal over the main window";
    // Every control shows its value without raising its own event: nothing changed.
    EXPECT_EQ(user_settings_texts(user_settings()), user_settings_texts(before));
    EXPECT_EQ(EditText(form, L"rich_window_col"), L"4");
    EXPECT_EQ(EditText(form, L"rich_window_w"), L"405");
    EXPECT_EQ(dynamic_cast<ui::HotKey*>(form->FindControl(L"hk_boss_key"))->GetHotKey(), 0x0442);
    EXPECT_NEAR(dynamic_cast<ui::Slider*>(form->FindControl(L"pad_window_adjust"))->GetValue(), 30.5, 0.01);
    EXPECT_TRUE(form->FindControl(L"option_exit")->IsSelected());
    EXPECT_TRUE(form->FindControl(L"option_port")->IsSelected());
    EXPECT_FALSE(form->FindControl(L"cb_sync_task_hint")->IsEnabled()) << "offered only with the delay on";
    EXPECT_TRUE(asked_.hotKeys.empty());
    ASSERT_TRUE(at.ShotWhen(ShotPath("settings_common"), 705, 563, 0x2E6FFAu)) << "保存 never drawn";
    // Esc, also inside a hot-key box, never closes it.
    at.Key("Escape", VK_ESCAPE);
    at.Click(form->FindControl(L"opt_hotkey"));
    at.Click(form->FindControl(L"hk_close_pad"));
    at.Key("Escape", VK_ESCAPE);
    kit_test::PumpFor(200);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(writes.Count(), 0);

    at.Click(form->FindControl(L"btn_save"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    EXPECT_EQ(OpenMsgBox(), nullptr) << "no restart asked";
    EXPECT_TRUE(IsWindowEnabled(owner_));
  });
  EXPECT_EQ(writes.Count(), 1) << "Save replaces the settings file once";
  EXPECT_EQ(asked_.markSync, 1);
  EXPECT_EQ(FileKeys(userFile_), user_settings_texts(before)) << "the 49 keys in their order";
}

TEST_F(SettingsWindow, EachControlWritesItsKey) {
  struct Case {
    const wchar_t* page;
    const wchar_t* control;
    std::function<void(UserSettings&)> expect;  // what the click changes
  };
  const Case cases[] = {
      {L"option_common", L"option_not_exit", [](UserSettings& s) { s.setting_exit = false; }},
      {L"option_common", L"option_land", [](UserSettings& s) { s.screenDirection = 1; }},
      {L"option_common", L"cb_auto_rotation", [](UserSettings& s) { s.setting_rotation = false; }},
      {L"option_common", L"option_center", [](UserSettings& s) { s.setting_position = false; }},
      {L"option_common", L"checkbox_center", [](UserSettings& s) { s.setting_center = true; }},
      {L"option_common", L"opt_quality_4", [](UserSettings& s) { s.quality_level = 4; }},
      {L"option_common", L"opt_preview_quality_2", [](UserSettings& s) { s.preview_quality = 2; }},
      {L"option_common", L"opt_sound_off", [](UserSettings& s) { s.setting_sound = false; }},
      {L"option_common", L"option_no", [](UserSettings& s) { s.setting_scale = false; }},
      {L"option_common", L"opt_custom_size", [](UserSettings& s) { s.last_window_size = false; }},
      {L"option_common", L"cb_arrange_by_window_size", [](UserSettings& s) { s.arrange_by_window_size = false; }},
      {L"option_common", L"cb_cover_toolbar", [](UserSettings& s) { s.cover_toolbar = true; }},
      {L"option_common", L"opt_open_one_yes", [](UserSettings& s) { s.only_open_one = true; }},
      {L"option_common", L"opt_auto_align_yes", [](UserSettings& s) { s.auto_align = true; }},
      {L"option_common", L"opt_ime_off", [](UserSettings& s) { s.local_ime = false; }},
      {L"option_ui", L"opt_flashing_yes", [](UserSettings& s) { s.expire_flashing = true; }},
      {L"option_ui", L"opt_show_model_no", [](UserSettings& s) { s.show_version_model = false; }},
      {L"option_ui", L"opt_device_id_no", [](UserSettings& s) { s.show_device_id = false; }},
      {L"option_ui", L"cb_mouse_rbtn_back", [](UserSettings& s) { s.mouse_rbtn_back = true; }},
      {L"option_ui", L"cb_key_esc_back", [](UserSettings& s) { s.key_esc_back = true; }},
      {L"option_sync", L"cb_sync_page_device", [](UserSettings& s) { s.sync_page_device = true; }},
      {L"option_sync", L"cb_sync_close", [](UserSettings& s) { s.enable_sync_close = true; }},
      {L"option_sync", L"cb_sync_delay", [](UserSettings& s) { s.enable_sync_delay = true; }},
      {L"option_sync", L"cb_sync_task_hint", [](UserSettings& s) { s.enable_sync_task_hint = true; }},
      {L"opt_hotkey", L"cb_conflict_hint", [](UserSettings& s) { s.key_conflict_hint = false; }},
      // Back again: the second option of a pair writes the other value.
      {L"option_common", L"option_exit", [](UserSettings& s) { s.setting_exit = true; }},
      {L"option_common", L"cb_cover_toolbar", [](UserSettings& s) { s.cover_toolbar = false; }},
  };
  UserSettings expected;
  WithForm([&](SettingForm* form, Placed& at) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.control, c.control + wcslen(c.control)));
      ClickOn(form, at, c.page, c.control);
      c.expect(expected);
      // At once, before any Save.
      EXPECT_EQ(user_settings_texts(user_settings()), user_settings_texts(expected));
    }
    EXPECT_TRUE(form->FindControl(L"cb_sync_task_hint")->IsEnabled());
    at.Click(form->FindControl(L"option_sync"));
    at.Shot(ShotPath("settings_sync"));
    at.Click(form->FindControl(L"option_ui"));
    at.Shot(ShotPath("settings_other"));
    // The delay off again greys the hint out; its own value stays.
    at.Click(form->FindControl(L"option_sync"));
    at.Click(form->FindControl(L"cb_sync_delay"));
    expected.enable_sync_delay = false;
    EXPECT_FALSE(form->FindControl(L"cb_sync_task_hint")->IsEnabled());
    EXPECT_TRUE(user_settings().enable_sync_task_hint);
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_save"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
  EXPECT_EQ(FileKeys(userFile_), user_settings_texts(expected));
  EXPECT_EQ(StorageManager::GetInstance().getBool("setting_exit", false), true);
  EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", 0), 4);
}

// A phone window's own quality choice leaves 自动 in memory and the stored quality as it was: Save
// keeps that stored value, but 自动 chosen in the window is the user's choice, and Save writes it.
TEST_F(SettingsWindow, AutomaticQualityChosenAfterAPhonesOwnChoiceIsSaved) {
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "自动 chosen" : "nothing chosen");
    UserSettings before;
    before.quality_level = 1;
    set_user_settings(before);
    clear_quality_override();  // what a phone window's own choice does
    ASSERT_EQ(user_settings().quality_level, 0);
    WithForm([&](SettingForm* form, Placed& at) {
      EXPECT_TRUE(form->FindControl(L"opt_quality_0")->IsSelected());
      if (choose) ClickOn(form, at, L"option_common", L"opt_quality_0");
      HWND h = form->GetHWND();
      at.Click(form->FindControl(L"btn_save"));
      EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    });
    EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", -1), choose ? 0 : 1);
  }
}

TEST_F(SettingsWindow, CancelWritesNothingAndKeepsTheChanges) {
  std::ofstream(userFile_) << "<?xml version=\"1.0\"?>\n<userDefaultRoot><paste_lines>3</paste_lines></userDefaultRoot>\n";
  const std::string before = ReadFile(userFile_);
  FileWrites writes(ConfigManager::GetInstance().getConfigDir(), "user_settings_test.xml");
  // 取消, the close button, and the desktop's close (a window manager's, Alt+F4) leave alike.
  for (const wchar_t* leave : {L"btn_cancel", L"closebtn", L""}) {
    WithForm([&](SettingForm* form, Placed& at) {
      ClickOn(form, at, L"option_common", L"opt_quality_3");
      ClickOn(form, at, L"option_ui", L"cb_hide_keyboard");
      HWND h = form->GetHWND();
      if (*leave) at.Click(form->FindControl(leave));
      else ASSERT_TRUE(CloseAsTheDesktopDoes(h, "设置"));
      EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
      EXPECT_EQ(OpenMsgBox(), nullptr);
    });
    EXPECT_EQ(user_settings().quality_level, 3) << "in effect for the rest of the session";
    set_user_settings(UserSettings{});
  }
  EXPECT_EQ(writes.Count(), 0);
  EXPECT_EQ(ReadFile(userFile_), before);
  EXPECT_EQ(asked_.markSync, 3) << "the sync targets are marked changed however the window is left";
  EXPECT_EQ(asked_.restart, 0);
}

TEST_F(SettingsWindow, RestartAskedOnlyForTheStartUpSettings) {
  // Ticking 屏蔽云手机键盘 asks; in screenshot mode fleet control is told first. "立即重启" restarts
  // through the main window and leaves this window open until the process ends.
  FleetControlManager& fleet = FleetControlManager::GetInstance();
  fleet.setShowKeyboard(true);
  WithForm([&](SettingForm* form, Placed& at) {
    ClickOn(form, at, L"option_ui", L"cb_hide_keyboard");
    at.Click(form->FindControl(L"btn_save"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
    ASSERT_FALSE(form->shownMessages().empty());
    EXPECT_EQ(form->shownMessages().back(), L"保存成功！需要重启客户端！");
    EXPECT_FALSE(fleet.showKeyboard()) << "fleet control told before the question";
    EXPECT_EQ(StorageManager::GetInstance().getBool("hide_keyboard", false), true) << "saved before the question";
    AnswerMsgBox(true);
    EXPECT_TRUE(x_test::PumpUntil([&] { return asked_.restart == 1; })) << "the answer reaches the window after the box";
    EXPECT_TRUE(IsWindow(form->GetHWND()));
  });
  // "稍后重启" closes the window; in pull-stream mode fleet control is not told.
  set_user_settings(UserSettings{});
  asked_ = {};
  fleet.setShowKeyboard(true);
  WithForm([&](SettingForm* form, Placed& at) {
    ClickOn(form, at, L"option_ui", L"cb_hide_keyboard");
    ClickOn(form, at, L"option_ui", L"opt_pull_stream_mode");
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_save"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
    at.Shot(ShotPath("settings_restart_question"));
    EXPECT_TRUE(fleet.showKeyboard()) << "not told in pull-stream mode";
    AnswerMsgBox(false);
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    EXPECT_EQ(asked_.restart, 0);
    EXPECT_EQ(asked_.markSync, 1);
  });
  // Switching the preview mode and back asks nothing.
  asked_ = {};
  const UserSettings now = user_settings();
  WithForm([&](SettingForm* form, Placed& at) {
    ClickOn(form, at, L"option_ui", now.pull_stream_mode ? L"opt_screenshot_mode" : L"opt_pull_stream_mode");
    ClickOn(form, at, L"option_ui", now.pull_stream_mode ? L"opt_pull_stream_mode" : L"opt_screenshot_mode");
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_save"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    EXPECT_EQ(OpenMsgBox(), nullptr);
  });
}

TEST_F(SettingsWindow, NumberEditsKeepTheirLimitsAndSaveRepairsSizes) {
  WithForm([&](SettingForm* form, Placed& at) {
    at.Click(form->FindControl(L"option_sync"));
    Retype(form, at, L"rich_delay_time", "12345");
    EXPECT_EQ(EditText(form, L"rich_delay_time"), L"9999");
    EXPECT_EQ(user_settings().sync_delay_time, 9999);
    Retype(form, at, L"rich_delay_time", "");
    EXPECT_EQ(user_settings().sync_delay_time, 0);
    EXPECT_EQ(EditText(form, L"rich_delay_time"), L"0");

    at.Click(form->FindControl(L"option_common"));
    Retype(form, at, L"rich_window_col", "150");
    EXPECT_EQ(EditText(form, L"rich_window_col"), L"99");
    EXPECT_EQ(user_settings().align_columns, 99);
    Retype(form, at, L"rich_window_col", "0");
    EXPECT_EQ(EditText(form, L"rich_window_col"), L"1");
    EXPECT_EQ(user_settings().align_columns, 1);
    Retype(form, at, L"rich_window_col", "");
    EXPECT_EQ(user_settings().align_columns, 1) << "an empty edit stores nothing";

    Retype(form, at, L"rich_window_w", "");
    EXPECT_EQ(user_settings().window_width, 0) << "kept in memory until Save";
    Retype(form, at, L"rich_window_h", "12000");
    EXPECT_EQ(EditText(form, L"rich_window_h"), L"9999");
    at.Shot(ShotPath("settings_edits"));
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_save"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
  EXPECT_EQ(StorageManager::GetInstance().getInt("window_width", 0), 405);
  EXPECT_EQ(StorageManager::GetInstance().getInt("window_height", 0), 9999);
  EXPECT_EQ(StorageManager::GetInstance().getInt("align_columns", 0), 1);
  EXPECT_EQ(user_settings().window_width, 405);
}

TEST_F(SettingsWindow, SliderSizesPhoneWindowsAndHotKeysAreRegistered) {
  WithForm([&](SettingForm* form, Placed& at) {
    auto* slider = dynamic_cast<ui::Slider*>(form->FindControl(L"pad_window_adjust"));
    ASSERT_TRUE(slider);
    ui::UiRect r = slider->GetPos();
    // Dragged to its left end, then to its right end.
    at.ClickPoint(r.left + 1, (r.top + r.bottom) / 2);
    EXPECT_NEAR(slider->GetValue(), 24, 0.5);
    EXPECT_EQ(EditText(form, L"rich_window_w"), L"238");
    EXPECT_EQ(EditText(form, L"rich_window_h"), L"392");
    EXPECT_EQ(user_settings().window_width, 238);
    at.ClickPoint(r.right - 1, (r.top + r.bottom) / 2);
    EXPECT_NEAR(slider->GetValue(), 100, 0.5);
    EXPECT_EQ(user_settings().window_height, 1320);
    EXPECT_NEAR(user_settings().pad_percent_size, 100, 0.5);
    EXPECT_GE(asked_.align, 2) << "the phone windows are aligned after each step";
    // At its middle the thumb shows on the fill, which has the theme's colour too: a white face
    // ringed in that colour.
    at.ClickPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const ui::UiRect thumb = slider->GetThumbRect();
    const int cx = (thumb.left + thumb.right) / 2, cy = (thumb.top + thumb.bottom) / 2;
    EXPECT_TRUE(at.ShotWhen(ShotPath("settings_slider"), cx, cy, 0xFFFFFFu)) << "no thumb face";
    EXPECT_EQ(at.Pixel(r.left + 10, cy), 0x2E6FFAu) << "the fill";
    EXPECT_EQ(at.Pixel(cx, thumb.top + 1), 0x2E6FFAu) << "the thumb's ring";

    // A hot key pressed in its box is stored and registered under its id when the box lets go.
    at.Click(form->FindControl(L"opt_hotkey"));
    at.Click(form->FindControl(L"hk_boss_key"));
    if (kReal) x_test::RunTool({"xdotool", "key", "ctrl+b"});
    else ui::headless::KeyChord(at.hwnd, VK_CONTROL, 'B');
    kit_test::PumpFor(150);
    at.Click(form->FindControl(L"hk_prev"));  // the focus moves on
    at.Shot(ShotPath("settings_hotkeys"));
    EXPECT_EQ(dynamic_cast<ui::HotKey*>(form->FindControl(L"hk_boss_key"))->GetHotKey(), 0x0242);
  });
  // Ctrl (2) with "B" (0x42), under the boss key's id.
  EXPECT_EQ(asked_.hotKeys, (std::vector<std::pair<int, int>>{{0x0242, 1003}}));
  EXPECT_EQ(user_settings().key_boss, 0x0242);
}

TEST_F(SettingsWindow, ToolBarEditor) {
  WithForm([&](SettingForm* form, Placed& at) {
    at.Click(form->FindControl(L"opt_toolbar"));
    auto* top = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_top_toolbar"));
    auto* right = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_right_toolbar"));
    ASSERT_TRUE(top && right);
    ASSERT_EQ(top->GetCount(), 2);
    ASSERT_EQ(right->GetCount(), 14);
    EXPECT_EQ(right->GetItemAt(13)->GetDataID(), L"448");
    at.Shot(ShotPath("settings_toolbar"));

    // Two on top: the limit's message, no pop-up.
    at.Click(form->FindControl(L"btn_top_add"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
    EXPECT_FALSE(form->isToolListShown());
    AnswerMsgBox(true, false);

    // The first top tool removed: at the end of what the pop-up offers.
    top->SelectItem(0, false, false);
    at.Click(form->FindControl(L"btn_top_sub"));
    EXPECT_EQ(tool_lists().top, std::vector<int32_t>{512});
    EXPECT_EQ(tool_lists().retain, std::vector<int32_t>{480});
    // Removing with nothing selected does nothing.
    at.Click(form->FindControl(L"btn_right_sub"));
    EXPECT_EQ(tool_lists().right.size(), 14u);

    // Moving: the first up and the last down do nothing; the second up swaps.
    right->SelectItem(0, false, false);
    at.Click(form->FindControl(L"btn_right_up"));
    EXPECT_EQ(tool_lists().right.front(), 32);
    right->SelectItem(13, false, false);
    at.Click(form->FindControl(L"btn_right_down"));
    EXPECT_EQ(tool_lists().right.back(), 448);
    right->SelectItem(1, false, false);
    at.Click(form->FindControl(L"btn_right_up"));
    EXPECT_EQ(tool_lists().right[0], 64);
    EXPECT_EQ(tool_lists().right[1], 32);
    EXPECT_EQ(right->GetCurSel(), 0) << "the moved item stays chosen";
    EXPECT_EQ(right->GetItemAt(0)->GetDataID(), L"64");

    // The right bar's add: the pop-up offers the retained tool; OK with nothing chosen does
    // nothing; choosing it moves it to the end of the right bar.
    at.Click(form->FindControl(L"btn_right_add"));
    ASSERT_TRUE(form->isToolListShown());
    auto* offered = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_function_list"));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->GetCount(), 1);
    at.Shot(ShotPath("settings_tool_popup"));
    at.Click(form->FindControl(L"btn_tool_ok"));
    EXPECT_TRUE(form->isToolListShown());
    at.Click(offered->GetItemAt(0));
    at.Click(form->FindControl(L"btn_tool_ok"));
    EXPECT_FALSE(form->isToolListShown());
    EXPECT_EQ(tool_lists().right.back(), 480);
    EXPECT_TRUE(tool_lists().retain.empty());
    EXPECT_EQ(right->GetCount(), 15);
    // A moment later the added tool, at the end of the bar, has been scrolled into view.
    const auto atEnd = [right] { return right->GetScrollPos().cy == right->GetScrollRange().cy; };
    EXPECT_TRUE(x_test::PumpUntil([&] { return right->GetScrollRange().cy > 0 && atEnd(); }))
        << right->GetScrollPos().cy << " of " << right->GetScrollRange().cy;
    kit_test::PumpFor(200);

    // Cancel closes the pop-up without adding; a click beside the panel too.
    right->SelectItem(0, false, false);
    at.Click(form->FindControl(L"btn_right_sub"));
    at.Click(form->FindControl(L"btn_top_add"));
    ASSERT_TRUE(form->isToolListShown());
    at.Click(form->FindControl(L"btn_tool_cancel"));
    EXPECT_FALSE(form->isToolListShown());
    at.Click(form->FindControl(L"btn_top_add"));
    ASSERT_TRUE(form->isToolListShown());
    at.ClickPoint(30, 300);
    EXPECT_FALSE(form->isToolListShown());
    EXPECT_EQ(tool_lists().retain, std::vector<int32_t>{64});

    // Reset: "取消" changes nothing; "确定" gives the defaults, written at once.
    const ToolLists edited = tool_lists();
    at.Click(form->FindControl(L"btn_reset_tool"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
    AnswerMsgBox(false);
    EXPECT_EQ(tool_lists().right, edited.right);
    at.Click(form->FindControl(L"btn_reset_tool"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
    AnswerMsgBox(true);
    EXPECT_EQ(tool_lists().top, (std::vector<int32_t>{480, 512}));
    EXPECT_EQ(top->GetCount(), 2);
    EXPECT_EQ(right->GetCount(), 14);
    // Cancelling the window afterwards keeps the reset, which was written at once.
    at.Click(form->FindControl(L"btn_cancel"));
  });
  const std::string ini = ReadFile(ConfigManager::GetInstance().getConfigDir() + "/basicCfg.ini");
  EXPECT_NE(ini.find("TOTAL_R_TOOL=14"), std::string::npos) << ini;
  EXPECT_NE(ini.find("TOTAL_RETAIN_TOOL=0"), std::string::npos) << ini;
}

TEST_F(SettingsWindow, EditedToolListsAreWrittenBySave) {
  WithForm([&](SettingForm* form, Placed& at) {
    at.Click(form->FindControl(L"opt_toolbar"));
    auto* top = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_top_toolbar"));
    auto* right = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_right_toolbar"));
    right->SelectItem(2, false, false);
    at.Click(form->FindControl(L"btn_right_sub"));
    top->SelectItem(0, false, false);
    at.Click(form->FindControl(L"btn_top_sub"));
    EXPECT_EQ(tool_lists().retain, (std::vector<int32_t>{96, 480}));
    at.Click(form->FindControl(L"btn_top_add"));
    auto* offered = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_function_list"));
    ASSERT_TRUE(offered && offered->GetCount() == 2);
    at.Click(offered->GetItemAt(0));
    at.Click(form->FindControl(L"btn_tool_ok"));
    EXPECT_EQ(tool_lists().top, (std::vector<int32_t>{512, 96}));
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_save"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
  set_tool_lists(ToolLists{});
  load_tool_lists();
  EXPECT_EQ(tool_lists().top, (std::vector<int32_t>{512, 96}));
  EXPECT_EQ(tool_lists().right.size(), 13u);
  EXPECT_EQ(tool_lists().retain, std::vector<int32_t>{480});
}

TEST_F(SettingsWindow, SaveThatFailsKeepsTheWindowAndWhatWasChanged) {
  // The settings file's folder turns out to be a plain file: nothing can be written there.
  const std::string blocked = MiscEnv::Get()->root() + "/not-a-folder";
  std::ofstream(blocked) << "x";
  WithForm([&](SettingForm* form, Placed& at) {
    ClickOn(form, at, L"option_common", L"opt_quality_3");
    ASSERT_TRUE(StorageManager::GetInstance().open(blocked + "/user_settings_test.xml") == false);
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_save"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; })) << "the failure is said";
    ASSERT_FALSE(form->shownMessages().empty());
    EXPECT_EQ(form->shownMessages().back(), L"设置保存失败，请检查磁盘空间或文件权限");
    at.Shot(ShotPath("settings_save_failed"));
    AnswerMsgBox(true, false);
    EXPECT_TRUE(IsWindow(h)) << "the window stays, so the changes can be saved again";
    EXPECT_EQ(user_settings().quality_level, 3);
    EXPECT_EQ(asked_.markSync, 0);
    // Once the file can be written, the same Save keeps what was chosen.
    ASSERT_TRUE(StorageManager::GetInstance().open(userFile_));
    at.Click(form->FindControl(L"btn_save"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
  EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", 0), 3);
  EXPECT_EQ(asked_.markSync, 1);
}

// A session object that records the video levels it is asked for.
class LevelRecordingPad : public PadControl {
 public:
  explicit LevelRecordingPad(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}
  void setVideoLevel(int level) override { levels.push_back(level); }
  std::vector<int> levels;
};

TEST_F(SettingsWindow, PreviewQualitySwitchesTheTilesAtOnceAndNotTheOpenWindows) {
  std::vector<std::shared_ptr<LevelRecordingPad>> sessions;
  {
    DataManager& store = DataManager::GetInstance();
    auto hold = store.lock();
    for (const char* code : {"AC00001", "AC00002", "AC00003"}) {
      auto pad = std::make_shared<PadInfo>();
      pad->instanceCode = code;
      auto session = std::make_shared<LevelRecordingPad>(pad);
      store.padMap(hold)[code] = pad;
      store.padCodeList(hold).push_back(code);
      store.sessionMap(hold)[code] = session;
      sessions.push_back(session);
    }
  }
  sessions[1]->setOpenInWindow(true);
  WithForm([&](SettingForm* form, Placed& at) {
    ClickOn(form, at, L"option_common", L"opt_preview_quality_2");
    EXPECT_EQ(video_level_preset_copy(5).maxKbps, 1024) << "the tiles' level, row 5 of the presets";
    EXPECT_EQ(sessions[0]->levels, std::vector<int>{5});
    EXPECT_EQ(sessions[2]->levels, std::vector<int>{5});
    EXPECT_TRUE(sessions[1]->levels.empty()) << "a phone in its own window keeps its level";
    ClickOn(form, at, L"option_common", L"opt_preview_quality_0");
    EXPECT_EQ(video_level_preset_copy(5).maxKbps, 64);
    EXPECT_EQ(sessions[0]->levels, (std::vector<int>{5, 5}));
    at.Click(form->FindControl(L"btn_cancel"));
  });
  DataManager& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.sessionMap(hold).clear();
}

TEST_F(SettingsWindow, AboutPageChecksTheVersionAndOpensHttpsLinks) {
  auto* env = MiscEnv::Get();
  sim::AppRelease release;
  release.versionCode = 47;
  release.version = "1.0.47";
  env->face().SetRelease(release);
  WithForm([&](SettingForm* form, Placed& at) {
    at.Click(form->FindControl(L"opt_about"));
    EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_version"))->GetText(), L"当前版本号：v1.0.46");
    EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"btn_web_url"))->GetText(), L"www.ombrel.com");
    at.Shot(ShotPath("settings_about"));
    // 47 is still current.
    const uint64_t asked = env->face().Count("/api/app/version/check");
    at.Click(form->FindControl(L"btn_check"));
    ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }, 10000));
    ASSERT_FALSE(form->shownMessages().empty());
    EXPECT_EQ(form->shownMessages().back(), L"当前已是最新版本");
    EXPECT_EQ(env->face().Count("/api/app/version/check"), asked + 1);
    ASSERT_TRUE(form->lastVersion());
    EXPECT_EQ(form->lastVersion()->versionCode, 47);
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"UpdateForm", L"UpdateForm"), nullptr);
    AnswerMsgBox(true, false);

    // 48: the update window; a second click raises the same one; the settings window stays.
    release.versionCode = 48;
    release.version = "1.0.48";
    env->face().SetRelease(release);
    at.Click(form->FindControl(L"btn_check"));
    auto* wm = nim_comp::WindowsManager::GetInstance();
    ASSERT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"UpdateForm", L"UpdateForm") != nullptr; }, 10000));
    ui::WindowImplBase* update = wm->GetWindow(L"UpdateForm", L"UpdateForm");
    // Moved aside, as a person would, so that the settings window can be clicked again.
    SetWindowPos(update->GetHWND(), nullptr, 820, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    kit_test::PumpFor(300);
    at.Click(form->FindControl(L"btn_check"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return env->face().Count("/api/app/version/check") == asked + 3; }, 10000));
    kit_test::PumpFor(300);
    EXPECT_EQ(wm->GetWindowsByClassName(L"UpdateForm").size(), 1u);
    EXPECT_EQ(wm->GetWindow(L"UpdateForm", L"UpdateForm"), update);
    EXPECT_EQ(OpenMsgBox(), nullptr);
    EXPECT_TRUE(IsWindow(form->GetHWND()));
    // Opened from the settings page, not at start-up: "下次再说" only closes it, no sign-in window.
    Placed aside = Placed::At(update, 820, 40, kReal);
    const HWND updateHwnd = update->GetHWND();
    aside.Click(update->FindControl(L"btn_next_time"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(updateHwnd); }));
    kit_test::PumpFor(200);
    EXPECT_EQ(wm->GetWindow(L"LoginForm", L"LoginForm"), nullptr);
    EXPECT_TRUE(IsWindow(form->GetHWND()));

    // The legal pages and the site: https addresses only.
    for (const wchar_t* link : {L"btn_disclaimer", L"btn_agreement", L"btn_privacy", L"btn_web_url"})
      at.Click(form->FindControl(link));
  });
  const std::string host = "https://localhost:" + std::to_string(env->api().Port());
  EXPECT_EQ(opened_, (std::vector<std::string>{host + "/app/disclaimer.html", host + "/app/user_agreement.html",
                                                host + "/app/privacy_policy.html", "https://www.ombrel.com/"}));
  env->face().SetRelease(sim::AppRelease{});
}

TEST_F(SettingsWindow, VersionReplyAfterTheWindowClosedIsDropped) {
  auto* env = MiscEnv::Get();
  sim::AppRelease release;
  release.versionCode = 48;
  env->face().SetRelease(release);
  env->api().SetFault("/api/app/version/check", {.delay_ms = 800});
  WithForm([&](SettingForm* form, Placed& at) {
    at.Click(form->FindControl(L"opt_about"));
    const uint64_t asked = env->face().Count("/api/app/version/check");
    form->reqVersionInfo();  // the check goes out, then the window closes before the reply
    at.Click(form->FindControl(L"btn_cancel"));
    x_test::PumpUntil([&] { return env->face().Count("/api/app/version/check") > asked; }, 5000);
    kit_test::PumpFor(1500);
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"UpdateForm", L"UpdateForm"), nullptr);
    EXPECT_EQ(OpenMsgBox(), nullptr);
  });
  env->api().ClearFaults();
  env->face().SetRelease(sim::AppRelease{});
}

}  // namespace

#ifndef MISC_HEADLESS
namespace {

// The main window without its phone list.
class QuietMainForm : public MainForm {
 public:
  QuietMainForm() : MainForm(false) { loadListOnInit_ = false; }
};

// The main window shown as the settings area meets it: the client's control kinds, the main
// window's forms registered, the program's exit ignored.
QuietMainForm* OpenQuietMain() {
  controls::InstallClientClassTable();
  main_window::register_main_window_opener();
  misc::register_main_window_forms();
  account::set_exit_handler([](HWND) {});
  auto* main = new QuietMainForm();
  if (!main->Create(nullptr, MainForm::kClassName, 0xCE0000, 0)) return nullptr;
  main->ShowWindow(true, false);
  return main;
}

// As a person meets it: the main window's caption "设置" opens the settings window over it; values
// changed and saved are there when it is opened again, and in the file. A hot key captured there
// is grabbed by the main window: pressed anywhere, it hides every window (the boss key), pressed
// again it shows them.
TEST_F(SettingsWindow, OpenedFromTheMainWindowsCaptionKeepsWhatWasSaved) {
  kit_test::RunOnUi([&] {
    QuietMainForm* main = OpenQuietMain();
    ASSERT_NE(main, nullptr);
    Placed m = Placed::At(main, 0, 0, kReal);
    auto* wm = nim_comp::WindowsManager::GetInstance();
    auto openFromCaption = [&]() -> SettingForm* {
      m.Click(main->FindControl(L"btn_setting"));
      EXPECT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"SettingForm", L"SettingForm") != nullptr; }));
      return dynamic_cast<SettingForm*>(wm->GetWindow(L"SettingForm", L"SettingForm"));
    };
    SettingForm* form = openFromCaption();
    ASSERT_TRUE(form);
    EXPECT_FALSE(IsWindowEnabled(main->GetHWND())) << "fake-modal over the main window";
    {
      Placed at = Placed::At(form, 120, 80, kReal);
      ClickOn(form, at, L"option_common", L"opt_quality_1");
      Retype(form, at, L"rich_window_col", "3");
      ClickOn(form, at, L"option_ui", L"opt_flashing_yes");
      at.Click(form->FindControl(L"opt_hotkey"));
      at.Click(form->FindControl(L"hk_boss_key"));
      x_test::RunTool({"xdotool", "key", "ctrl+b"});
      kit_test::PumpFor(150);
      at.Click(form->FindControl(L"hk_prev"));  // the focus moves on: the key is taken
      ASSERT_TRUE(at.ShotWhen(ShotPath("settings_from_main"), 705, 563, 0x2E6FFAu));
      HWND h = form->GetHWND();
      at.Click(form->FindControl(L"btn_save"));
      ASSERT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    }
    EXPECT_TRUE(IsWindowEnabled(main->GetHWND()));
    // The boss key reaches the main window wherever the focus is.
    x_test::RunTool({"xdotool", "key", "ctrl+b"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindowVisible(main->GetHWND()); })) << "the boss key hides";
    x_test::RunTool({"xdotool", "key", "ctrl+b"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return IsWindowVisible(main->GetHWND()) != FALSE; })) << "and shows again";
    kit_test::PumpFor(300);
    // Opened again: the controls show what was saved.
    form = openFromCaption();
    ASSERT_TRUE(form);
    Placed again = Placed::At(form, 120, 80, kReal);
    EXPECT_TRUE(form->FindControl(L"opt_quality_1")->IsSelected());
    EXPECT_EQ(EditText(form, L"rich_window_col"), L"3");
    again.Click(form->FindControl(L"option_ui"));
    EXPECT_TRUE(form->FindControl(L"opt_flashing_yes")->IsSelected());
    again.Shot(ShotPath("settings_reopened"));
    again.Click(form->FindControl(L"btn_cancel"));
    kit_test::PumpFor(200);
    m.Shot(ShotPath("settings_main_after"));
    wm->DestroyAllWindows();
    kit_test::Pump();
    account::set_exit_handler(nullptr);
    account::set_form_opener(SettingForm::kClassName, nullptr);
  });
  EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", 0), 1);
  EXPECT_EQ(StorageManager::GetInstance().getInt("align_columns", 0), 3);
  EXPECT_TRUE(StorageManager::GetInstance().getBool("expire_flashing", false));
  EXPECT_EQ(StorageManager::GetInstance().getInt("key_boss", 0), 0x0242);
}

// What a tool prints (the X tools asked about the screen).
std::string ToolText(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The visible X windows of this process titled exactly title (a title without regular-expression
// characters). xdotool matches any one of its conditions unless told --all.
std::vector<unsigned long> XWindowsTitled(const std::string& title) {
  std::vector<unsigned long> ids;
  std::istringstream in(ToolText("xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) +
                                 " --name '^" + title + "$' 2>/dev/null"));
  for (unsigned long id; in >> id;) ids.push_back(id);
  return ids;
}

// The place of an X window among the screen's top-level windows, 0 the topmost (xwininfo lists the
// root's children top first; no window manager reparents them); -1 when it is not there.
int StackPlace(unsigned long id) {
  std::istringstream in(ToolText("xwininfo -root -children 2>/dev/null"));
  char hex[32];
  snprintf(hex, sizeof hex, "0x%lx", id);
  int place = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.compare(0, 2, "0x") != 0) continue;
    if (first == hex) return place;
    ++place;
  }
  return -1;
}

// Whether both windows are on the screen with a above b.
bool Above(unsigned long a, unsigned long b) {
  const int pa = StackPlace(a), pb = StackPlace(b);
  return pa >= 0 && pb >= 0 && pa < pb;
}

// Whether the X server shows the window (mapped, its parents too).
bool XViewable(unsigned long id) {
  return ToolText("xwininfo -id " + std::to_string(id) + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

// Runs the UI loop until pred, which asks the X tools, holds or ms milliseconds of wall time pass (a
// tool's run counts: the kit's wait counts only its own pumping); whether it held.
template <class P>
bool ScreenUntil(P pred, int ms = 10000) {
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  for (;;) {
    if (pred()) return true;
    if (g_get_monotonic_time() >= end) return false;
    kit_test::PumpFor(20);
  }
}

// What zbarimg reads on a picture.
std::string ReadCode(const std::string& png) { return ToolText("zbarimg --quiet --raw '" + png + "' 2>/dev/null"); }

// The area's windows as a person meets them over the main window on the X server, one step after
// another: each step acts with the pointer and the keyboard (xdotool) and checks what the X server
// shows: which windows are mapped, which lies above which, screenshots read back.
//  - a hot key captured in the settings window and saved; pressed anywhere it reaches the main
//    window, which the X server then unmaps and, pressed again, maps;
//  - the top bar's limit of two (a message, no pop-up) and a reset of the bars;
//  - the about page's check with 48 on offer: one update window; with the settings window raised
//    over it, a second click brings the same update window above it;
//  - a notice, the main window raised over it, a later notice: the same window, above again, with
//    the later title;
//  - the contact card from the main window's 客服: its code, read off the screen, is the desk link.
TEST_F(SettingsWindow, AsAPersonMeetsThemOnTheScreen) {
  auto* env = MiscEnv::Get();
  kit_test::RunOnUi([&] {
    QuietMainForm* main = OpenQuietMain();
    ASSERT_NE(main, nullptr);
    Placed m = Placed::At(main, 0, 0, kReal);
    auto* wm = nim_comp::WindowsManager::GetInstance();
    const std::string mainTitle = wide_to_utf8(main->GetWindowTitle());
    ASSERT_TRUE(ScreenUntil([&] { return XWindowsTitled(mainTitle).size() == 1; }));
    const unsigned long mainX = XWindowsTitled(mainTitle)[0];
    // The settings window from the caption's 设置, placed at (120, 80).
    auto openSettings = [&](std::unique_ptr<Placed>& at) -> SettingForm* {
      m.Click(main->FindControl(L"btn_setting"));
      EXPECT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"SettingForm", L"SettingForm") != nullptr; }));
      auto* form = dynamic_cast<SettingForm*>(wm->GetWindow(L"SettingForm", L"SettingForm"));
      if (form) at = std::make_unique<Placed>(Placed::At(form, 120, 80, kReal));
      return form;
    };
    auto closeSettings = [&](SettingForm* form, Placed& at) {
      HWND h = form->GetHWND();
      at.Click(form->FindControl(L"btn_cancel"));
      EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
      kit_test::PumpFor(200);
    };
    struct Step {
      const char* name;
      std::function<void()> run;
    };
    const Step steps[] = {
        {"a hot key captured, saved and pressed",
         [&] {
           std::unique_ptr<Placed> at;
           SettingForm* form = openSettings(at);
           ASSERT_TRUE(form);
           at->Click(form->FindControl(L"opt_hotkey"));
           at->Click(form->FindControl(L"hk_boss_key"));
           x_test::RunTool({"xdotool", "key", "ctrl+b"});
           kit_test::PumpFor(150);
           at->Click(form->FindControl(L"hk_prev"));
           at->Shot(ShotPath("screen_hot_key"));
           HWND h = form->GetHWND();
           at->Click(form->FindControl(L"btn_save"));
           ASSERT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
           x_test::RunTool({"xdotool", "key", "ctrl+b"});
           EXPECT_TRUE(ScreenUntil([&] { return !XViewable(mainX); })) << "the boss key hides the main window";
           x_test::RunTool({"xdotool", "key", "ctrl+b"});
           EXPECT_TRUE(ScreenUntil([&] { return XViewable(mainX); })) << "and shows it again";
           kit_test::PumpFor(300);
         }},
        {"the top bar's limit and a reset",
         [&] {
           std::unique_ptr<Placed> at;
           SettingForm* form = openSettings(at);
           ASSERT_TRUE(form);
           at->Click(form->FindControl(L"opt_toolbar"));
           auto* top = dynamic_cast<ui::ListBox*>(form->FindControl(L"tile_top_toolbar"));
           ASSERT_TRUE(top);
           ASSERT_EQ(top->GetCount(), 2);
           at->Click(form->FindControl(L"btn_top_add"));
           ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
           HWND box = OpenMsgBox();
           ASSERT_TRUE(x_test::PumpUntil([box] { return IsWindowVisible(box) != FALSE; }));
           kit_test::PumpFor(300);
           RECT rc{};
           GetWindowRect(box, &rc);
           Placed shown(box, rc.left, rc.top, true);
           ASSERT_TRUE(shown.Shot(ShotPath("screen_top_bar_limit")));
           EXPECT_EQ(shown.Pixel(rc.right - rc.left - 60, rc.bottom - rc.top - 35), 0x2E6FFAu)
               << "the box on the screen with its 确定";
           EXPECT_FALSE(form->isToolListShown()) << "no pop-up of tools";
           AnswerMsgBox(true, false);
           // One tool off the top bar, then the bars reset: two on top again.
           top->SelectItem(0, false, false);
           at->Click(form->FindControl(L"btn_top_sub"));
           EXPECT_EQ(top->GetCount(), 1);
           at->Click(form->FindControl(L"btn_reset_tool"));
           ASSERT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
           AnswerMsgBox(true);
           EXPECT_EQ(top->GetCount(), 2);
           EXPECT_EQ(tool_lists().top, (std::vector<int32_t>{480, 512}));
           at->Shot(ShotPath("screen_toolbar_reset"));
           closeSettings(form, *at);
         }},
        {"the about check raises the open update window",
         [&] {
           sim::AppRelease release;
           release.versionCode = 48;
           release.version = "1.0.48";
           env->face().SetRelease(release);
           std::unique_ptr<Placed> at;
           SettingForm* form = openSettings(at);
           ASSERT_TRUE(form);
           at->Click(form->FindControl(L"opt_about"));
           const uint64_t asked = env->face().Count("/api/app/version/check");
           at->Click(form->FindControl(L"btn_check"));
           ASSERT_TRUE(ScreenUntil([] { return XWindowsTitled("检查更新").size() == 1; }, 15000));
           const unsigned long updateX = XWindowsTitled("检查更新")[0];
           const std::vector<unsigned long> settings = XWindowsTitled("设置");
           ASSERT_EQ(settings.size(), 1u);
           // The person brings the settings window forward over it (as a click on it would with a
           // window manager) and clicks 检查更新 again.
           x_test::RunTool({"xdotool", "windowraise", std::to_string(settings[0])});
           ASSERT_TRUE(ScreenUntil([&] { return Above(settings[0], updateX); }));
           at->Click(form->FindControl(L"btn_check"));
           ASSERT_TRUE(x_test::PumpUntil([&] { return env->face().Count("/api/app/version/check") == asked + 2; }, 15000));
           EXPECT_TRUE(ScreenUntil([&] { return Above(updateX, settings[0]); }))
               << "the update window is brought above the settings window";
           EXPECT_EQ(XWindowsTitled("检查更新"), std::vector<unsigned long>{updateX}) << "the same, and only one";
           EXPECT_EQ(wm->GetWindowsByClassName(L"UpdateForm").size(), 1u);
           x_test::Shot screen;
           screen.Take(ShotPath("screen_update_raised"));
           wm->GetWindow(L"UpdateForm", L"UpdateForm")->Close(1);
           EXPECT_TRUE(ScreenUntil([] { return XWindowsTitled("检查更新").empty(); }));
           closeSettings(form, *at);
           env->face().SetRelease(sim::AppRelease{});
         }},
        {"a later notice replaces the open one and comes forward",
         [&] {
           NoticeForm* first = NoticeForm::ShowNotice(main->GetHWND(), "系统维护通知", "今晚 23:00 至 24:00 系统维护。");
           ASSERT_TRUE(first);
           ASSERT_TRUE(ScreenUntil([] { return XWindowsTitled("公告").size() == 1; }));
           const unsigned long noticeX = XWindowsTitled("公告")[0];
           x_test::RunTool({"xdotool", "windowraise", std::to_string(mainX)});
           ASSERT_TRUE(ScreenUntil([&] { return Above(mainX, noticeX); }));
           const std::string later = "服务器升级公告：本周六凌晨两点至四点暂停服务，请提前保存数据并退出";
           EXPECT_EQ(NoticeForm::ShowNotice(main->GetHWND(), later, "升级期间无法连接云手机。"), first);
           EXPECT_TRUE(ScreenUntil([&] { return Above(noticeX, mainX); }))
               << "the notice window is brought above the main window";
           EXPECT_EQ(XWindowsTitled("公告"), std::vector<unsigned long>{noticeX}) << "no second notice window";
           EXPECT_EQ(dynamic_cast<ui::Label*>(first->FindControl(L"label_title"))->GetText(), utf8_to_wide(later));
           kit_test::PumpFor(300);
           RECT rc{};
           GetWindowRect(first->GetHWND(), &rc);
           Placed shown(first->GetHWND(), rc.left, rc.top, true);
           EXPECT_TRUE(shown.Shot(ShotPath("screen_notice_replaced")));
           HWND h = first->GetHWND();
           first->Close(1);
           EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
         }},
        {"the contact card's code read off the screen",
         [&] {
           m.Click(main->FindControl(L"option_chat"));
           ASSERT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"CustomerServiceForm", L"CustomerServiceForm"); }));
           auto* card = wm->GetWindow(L"CustomerServiceForm", L"CustomerServiceForm");
           Placed at = Placed::At(card, 700, 60, kReal);
           ASSERT_EQ(XWindowsTitled("客服信息").size(), 1u);
           std::string read;
           for (int i = 0; i < 20 && read.empty(); ++i) {
             kit_test::PumpFor(200);
             if (at.Shot(ShotPath("screen_contact_card"))) read = ReadCode(ShotPath("screen_contact_card"));
           }
           EXPECT_EQ(read, std::string(MiscEnv::kDeskLink) + "\n");
           HWND h = card->GetHWND();
           at.Click(card->FindControl(L"btn_close"));
           EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
         }},
    };
    // Whatever a step leaves open, passed or failed, is closed before the next: the next one meets
    // the main window alone, with nothing on offer.
    auto clearScreen = [&] {
      CloseMsgBoxes();
      std::vector<HWND> left;
      for (auto* w : wm->GetAllWindows())
        if (w != main) {
          left.push_back(w->GetHWND());
          w->Close(1);
        }
      EXPECT_TRUE(x_test::PumpUntil([&] {
        for (HWND h : left)
          if (IsWindow(h)) return false;
        return true;
      }));
      env->face().SetRelease(sim::AppRelease{});
      kit_test::PumpFor(200);
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      step.run();
      clearScreen();
      printf("%s: done\n", step.name);
      fflush(stdout);
    }
    wm->DestroyAllWindows();
    kit_test::Pump();
    account::set_exit_handler(nullptr);
    account::set_form_opener(SettingForm::kClassName, nullptr);
  });
  EXPECT_EQ(user_settings().key_boss, 0x0242);
}

// A forced update offered to the settings page's check and closed with its close button: the client
// ends as closing the main window ends it, once, so that what the main window keeps for the account
// until it closes (here the preview grid's direction, turned on it) is saved.
TEST_F(SettingsWindow, AForcedUpdateClosedEndsTheClientAsTheMainWindowsCloseDoes) {
  auto* env = MiscEnv::Get();
  sim::AppRelease release;
  release.versionCode = 48;
  release.version = "1.0.48";
  release.forceUpdate = 1;
  env->face().SetRelease(release);
  const int turned = 1 - user_settings().view_direction;
  std::vector<HWND> exits;
  kit_test::RunOnUi([&] {
    QuietMainForm* main = OpenQuietMain();
    ASSERT_NE(main, nullptr);
    account::set_exit_handler([&exits](HWND last) { exits.push_back(last); });
    Placed m = Placed::At(main, 0, 0, kReal);
    auto* wm = nim_comp::WindowsManager::GetInstance();
    m.Click(main->FindControl(L"btn_direction"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return user_settings().view_direction == turned; }));
    m.Click(main->FindControl(L"btn_setting"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"SettingForm", L"SettingForm") != nullptr; }));
    auto* form = dynamic_cast<SettingForm*>(wm->GetWindow(L"SettingForm", L"SettingForm"));
    ASSERT_TRUE(form);
    Placed at = Placed::At(form, 120, 80, kReal);
    at.Click(form->FindControl(L"opt_about"));
    at.Click(form->FindControl(L"btn_check"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"UpdateForm", L"UpdateForm") != nullptr; }, 10000));
    ui::WindowImplBase* update = wm->GetWindow(L"UpdateForm", L"UpdateForm");
    EXPECT_FALSE(update->FindControl(L"btn_next_time")->IsVisible()) << "a forced update is not put off";
    Placed aside = Placed::At(update, 820, 40, kReal);
    aside.Click(update->FindControl(L"btn_wnd_close"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !exits.empty(); }));
    kit_test::PumpFor(300);
    EXPECT_EQ(exits, std::vector<HWND>{main->GetHWND()}) << "ended once, by the main window's close";
    EXPECT_FALSE(main->teardownSteps().empty()) << "the main window closed as its close button closes it";
    wm->DestroyAllWindows();
    kit_test::Pump();
    account::set_exit_handler(nullptr);
    account::set_form_opener(SettingForm::kClassName, nullptr);
  });
  env->face().SetRelease(sim::AppRelease{});
  EXPECT_EQ(StorageManager::GetInstance().getInt("view_direction", -1), turned) << "what the main window kept is saved";
}

// A phone that plays nothing: its window opens over it as over a connected phone.
class QuietPad : public PadControl {
 public:
  explicit QuietPad(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}
  void start(bool) override { state_ = pad_state::kConnected; }
  void stop(uint32_t) override { state_ = pad_state::kIdle; }
};

// A window's size as the X server has it, found by its title; false when there is no such window.
bool XWindowSize(const std::string& title, int& width, int& height) {
  std::string cmd = "xdotool search --name '^" + title + "$' getwindowgeometry --shell 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  width = height = -1;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    if (!strncmp(line, "WIDTH=", 6)) width = atoi(line + 6);
    if (!strncmp(line, "HEIGHT=", 7)) height = atoi(line + 7);
  }
  pclose(f);
  return width > 0 && height > 0;
}

// The slider of the settings window opened from the main window's caption, moved with the mouse
// while a phone window is open: the phone window takes the slider's size at each step (its video
// area the slider's width and height, with its tool bar and frame around it), on the X server.
TEST_F(SettingsWindow, TheSliderResizesAnOpenPhoneWindow) {
  {
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = "AC00009";
    pad->instanceName = "滑块";
    pad->instanceId = "77";
    DataManager& store = DataManager::GetInstance();
    auto hold = store.lock();
    store.padMap(hold)[pad->instanceCode] = pad;
    store.padCodeList(hold).push_back(pad->instanceCode);
    store.sessionMap(hold)[pad->instanceCode] = std::make_shared<QuietPad>(pad);
  }
  kit_test::RunOnUi([&] {
    QuietMainForm* main = OpenQuietMain();
    ASSERT_NE(main, nullptr);
    Placed m = Placed::At(main, 0, 0, kReal);
    PadForm* phone = open_pad_window(main, "AC00009");
    ASSERT_TRUE(phone);
    ASSERT_TRUE(x_test::PumpUntil([&] { return IsWindowVisible(phone->GetHWND()) != FALSE; }));
    m.Click(main->FindControl(L"btn_setting"));
    auto* wm = nim_comp::WindowsManager::GetInstance();
    ASSERT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"SettingForm", L"SettingForm") != nullptr; }));
    auto* form = dynamic_cast<SettingForm*>(wm->GetWindow(L"SettingForm", L"SettingForm"));
    ASSERT_TRUE(form);
    // Right of the phone window's narrowest place, above it (windows are not raised by a resize).
    Placed at = Placed::At(form, 1280 - 750, 60, kReal);
    auto* slider = dynamic_cast<ui::Slider*>(form->FindControl(L"pad_window_adjust"));
    ASSERT_TRUE(slider);
    const ui::UiRect r = slider->GetPos();
    const int y = (r.top + r.bottom) / 2;
    // What the phone window's outer size is for a slider value.
    auto expected = [&](double percent) {
      const misc::PadWindowSize inner = misc::window_size_for_percent(percent);
      return misc::pad_window_outer_size(inner.width, inner.height, phone->GetOrientation() == 1,
                                         phone->GetToolBarHeight(), phone->GetCollapsedToolWidth() > 0);
    };
    int w = 0, h = 0;
    auto followed = [&](const misc::PadWindowSize& want) {
      return x_test::PumpUntil([&] { return XWindowSize("滑块77", w, h) && w == want.width && h == want.height; }, 10000);
    };

    // A click at the left end: the smallest size.
    at.ClickPoint(r.left + 1, y);
    EXPECT_NEAR(slider->GetValue(), 24, 0.5);
    const misc::PadWindowSize smallest = expected(24);
    EXPECT_TRUE(followed(smallest)) << w << "x" << h << ", wanted " << smallest.width << "x" << smallest.height;
    // Dragged from there to the right end, as a person drags the knob.
    x_test::RunTool({"xdotool", "mousemove", std::to_string(at.x0 + r.left + 1), std::to_string(at.y0 + y), "mousedown",
                     "1", "sleep", "0.1", "mousemove", std::to_string(at.x0 + (r.left + r.right) / 2),
                     std::to_string(at.y0 + y), "sleep", "0.1", "mousemove", std::to_string(at.x0 + r.right + 20),
                     std::to_string(at.y0 + y), "sleep", "0.1", "mouseup", "1"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return std::abs(slider->GetValue() - 100) < 0.5; }));
    const misc::PadWindowSize largest = expected(100);
    EXPECT_TRUE(followed(largest)) << w << "x" << h << ", wanted " << largest.width << "x" << largest.height;
    EXPECT_GT(largest.height, smallest.height + 900);
    EXPECT_EQ(user_settings().window_width, 760);
    at.Shot(ShotPath("settings_slider_with_phone"));
    x_test::Shot screen;
    screen.Take(ShotPath("settings_slider_phone_screen"));
    // Phone windows held in landscape now: the next step turns the portrait window first and gives
    // it the numbers swapped.
    ASSERT_EQ(phone->GetOrientation(), 1);
    update_user_settings([](UserSettings& s) { s.setting_screen = false; });
    at.ClickPoint(r.left + 1, y);
    EXPECT_EQ(phone->GetOrientation(), 0) << "turned to the phone windows' orientation";
    const misc::PadWindowSize turned = expected(24);
    EXPECT_GT(turned.width, turned.height);
    EXPECT_TRUE(followed(turned)) << w << "x" << h << ", wanted " << turned.width << "x" << turned.height;
    screen.Take(ShotPath("settings_slider_phone_turned"));
    at.Click(form->FindControl(L"btn_cancel"));
    // The phone window asks its host as it goes: the main window goes last.
    wm->DestroyAllWindows(main->GetHWND());
    kit_test::Pump();
    account::set_exit_handler(nullptr);
    account::set_form_opener(SettingForm::kClassName, nullptr);
  });
  DataManager& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.sessionMap(hold).clear();
}

}  // namespace
#endif
