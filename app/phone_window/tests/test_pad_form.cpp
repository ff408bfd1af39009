// The phone window on the headless kit over a recording session object and a test main window:
// opening and its refusals, the title, the tool lists, the failure texts, the key paths, closing
// and the session handed back, the reboot question, the key-position bar and edge drags.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "controls/class_table.h"
#include "controls/hot_key.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/key_mapping.h"
#include "core/main_thread.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "input_fakes.h"
#include "kit_test_util.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/dui_video_view.h"
#include "nim_comp/menu.h"
#include "phone_window/delay_sync_scheduler.h"
#include "phone_window/pad_control_ic.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_key_mapping.h"
#include "phone_window/pad_quality.h"
#include "phone_window/pad_recorder.h"
#include "ui/global_manager.h"
#include "ui/headless.h"

using kit_test::W;

namespace {

// A session object that records what the window asks of it.
class RecordingPad : public PadControl {
 public:
  explicit RecordingPad(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}
  void start(bool keepPaused) override {
    Add("start " + std::to_string(keepPaused));
    state_ = pad_state::kConnected;
  }
  void stop(uint32_t state) override {
    Add("stop " + std::to_string(state));
    state_ = pad_state::kIdle;
  }
  void resumeScreenCast(bool keepPaused) override { Add("resume " + std::to_string(keepPaused)); }
  void sendKeyEvent(int action, int code, uint8_t key) override {
    Add("key " + std::to_string(action) + " " + std::to_string(code) + " " + std::to_string(key));
  }
  void sendInputString(const std::string& text) override { Add("text " + text); }
  void setVideoLevel(int level) override {
    PadControl::setVideoLevel(level);
    Add("level " + std::to_string(level));
  }
  void setAudioEnabled(bool on) override { Add("audio " + std::to_string(on)); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  bool Has(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : calls_)
      if (c == call) return true;
    return false;
  }

 private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(s);
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

// The main window as the phone window meets it: answers the settings and records the rest.
class HostForm : public kit_test::TestForm, public IPadFormHost {
 public:
  HostForm() : kit_test::TestForm(W(PHONE_WINDOW_TEST_DATA), L"video.xml") {}
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override { ++marked; }
  void UpdateSyncTargets() override { ++updated; }
  HWND GetBatchStartWindow() const override { return batchStart; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_MAINFORM_GET_SETTING_INT) {
      auto it = ints.find(reinterpret_cast<const char*>(wparam));
      return it == ints.end() ? lparam : it->second;
    }
    if (msg == WM_MAINFORM_SET_SETTING_INT) {
      ints[reinterpret_cast<const char*>(wparam)] = static_cast<int>(lparam);
      return 0;
    }
    if (msg == WM_MAINFORM_GET_SYNC_TARGETS) {
      auto* out = reinterpret_cast<std::vector<std::shared_ptr<PadControl>>*>(lparam);
      if (!out) return 0;
      out->insert(out->end(), syncTargets.begin(), syncTargets.end());
      return static_cast<LRESULT>(out->size());
    }
    if (msg > WM_USER + 2024 && msg < WM_USER + 2085) {
      const bool text = msg == WM_MAINFORM_REBOOT || msg == WM_MAINFORM_RESET || msg == WM_MAINFORM_CHANGE_DEVICE ||
                        msg == WM_MAINFORM_OPEN_PREV_PAD || msg == WM_MAINFORM_OPEN_NEXT_PAD;
      received.push_back(std::to_string(msg - WM_USER) + (text && wparam ? std::string(" ") + reinterpret_cast<const char*>(wparam) : std::string()) +
                         (text ? std::string() : " " + std::to_string(wparam)));
      return 0;
    }
    return kit_test::TestForm::HandleMessage(msg, wparam, lparam);
  }
  std::map<std::string, int> ints;
  std::vector<std::string> received;
  std::vector<std::shared_ptr<PadControl>> syncTargets;  // the answer to every sync-target question
  int marked = 0, updated = 0;
  HWND batchStart = nullptr;  // the batch-start form the main window keeps, if any
};

// The batch-start form as the phone window meets it: notes the messages it gets.
class BatchStartForm : public kit_test::TestForm {
 public:
  explicit BatchStartForm(std::shared_ptr<std::vector<std::pair<UINT, WPARAM>>> got)
      : kit_test::TestForm(W(PHONE_WINDOW_TEST_DATA), L"video.xml"), got_(std::move(got)) {}
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_BATCHSTART_PAD_ACTIVATED || msg == WM_CLOSE) got_->emplace_back(msg, wparam);
    return kit_test::TestForm::HandleMessage(msg, wparam, lparam);
  }

 private:
  std::shared_ptr<std::vector<std::pair<UINT, WPARAM>>> got_;
};

class PadFormEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // The client's folders under the run's temporary folder.
    std::string tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string root = tmp + "/test_pad_form_" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ConfigManager::GetInstance();
    register_video_views();
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new PadFormEnv);

struct Opened {
  HostForm* host = nullptr;
  PadForm* form = nullptr;
  std::shared_ptr<PadInfo> pad;
  std::shared_ptr<RecordingPad> session;
};

// Lists one phone (with a session object unless told otherwise) in the store.
std::shared_ptr<RecordingPad> ListPhone(const std::string& code, const std::string& name, const std::string& id,
                                        int supplier, bool withSession = true, int isAuthorized = 0) {
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = code;
  pad->instanceName = name;
  pad->instanceId = id;
  pad->supplierType = supplier;
  pad->isAuthorized = isAuthorized;
  DataManager& store = DataManager::GetInstance();
  std::shared_ptr<RecordingPad> session = withSession ? std::make_shared<RecordingPad>(pad) : nullptr;
  auto lock = store.lock();
  store.padMap(lock)[code] = pad;
  store.padCodeList(lock).push_back(code);
  if (session) store.sessionMap(lock)[code] = session;
  return session;
}

void ClearStore() {
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock).clear();
  store.padCodeList(lock).clear();
  store.sessionMap(lock).clear();
}

// Runs body with the kit started headless, a host window and the client's layout classes.
void WithKit(const std::function<void(HostForm*)>& body) {
  kit_test::RunOnUi([&] {
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(W(UI_TEST_RES), create_program_control, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
    ui::headless::SetWorkArea(ui::UiRect(0, 0, 1920, 1040));
    UserSettings s;
    set_user_settings(s);
    set_tool_lists(ToolLists());
    // Each case begins without key positions (a bar or boxes left by another case change the
    // window's size).
    key_mapping_layout() = KeyMappingLayout();
    auto* host = new HostForm();
    ASSERT_TRUE(host->Create(nullptr, L"host", 0, 0));
    body(host);
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    if (::IsWindow(host->GetHWND())) ::DestroyWindow(host->GetHWND());
    kit_test::Pump();
    ClearStore();
    ui::GlobalManager::Shutdown();
  });
}

PadForm* Open(HostForm* host, const std::string& code) {
  PadForm* form = open_pad_window(host, code);
  if (form) ui::headless::Flush(form->GetHWND());
  kit_test::Pump();
  return form;
}

RECT WindowRect(HWND hwnd) {
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(hwnd, &r);
  return r;
}

TEST(PadForm, OpensWithTitleSizeAndTheSessionInTheWindow) {
  WithKit([](HostForm* host) {
    auto session = ListPhone("AC1", "A", "12", 2);
    host->ints["quality_level_12"] = 3;
    UserSettings s = user_settings();
    s.quality_level = 0;
    s.setting_rotation = false;
    set_user_settings(s);
    PadForm* form = Open(host, "AC1");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->GetTitleText(), L"A12");
    EXPECT_EQ(form->GetWindowTitle(), L"A12");
    EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_device_id"))->GetText(), L"ID:12");
    EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_device_name"))->GetText(), L"A");
    EXPECT_EQ(dynamic_cast<ui::Button*>(form->FindControl(L"btn_quality"))->GetText(), L"流畅");
    RECT r = WindowRect(form->GetHWND());
    EXPECT_EQ(r.right - r.left, 405);
    EXPECT_EQ(r.bottom - r.top, 720);
    EXPECT_TRUE(session->isOpenInWindow());
    EXPECT_EQ(session->getWindow(), form);
    EXPECT_TRUE(session->Has("level 4"));
    EXPECT_TRUE(session->Has("start 0"));
    EXPECT_TRUE(session->isWindowStillOpen());
    {
      auto lock = DataManager::GetInstance().lock();
      EXPECT_EQ(form->GetPadInfo()->windowHandle, form->GetHWND());
    }
    // A second open brings the same window forward.
    EXPECT_EQ(open_pad_window(host, "AC1"), form);
    // The connected level is set on the UI thread, from any thread.
    session->Take();
    std::thread([form] { form->onConnected(); }).join();
    kit_test::Pump();
    EXPECT_TRUE(session->Has("level 4"));
  });
}

TEST(PadForm, RefusesAPhoneWithoutSessionObjectOrRecord) {
  WithKit([](HostForm* host) {
    ListPhone("AC2", "B", "13", 1, false);
    EXPECT_EQ(open_pad_window(host, "AC2"), nullptr);
    EXPECT_EQ(open_pad_window(host, "NOPE"), nullptr);
    EXPECT_TRUE(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName).empty());
  });
}

TEST(PadForm, ToolVisibilityByOrientationAndGrant) {
  struct Case {
    const char* what;
    std::vector<int32_t> right;
    int orientation, isAuthorized;
    std::vector<int> shown, more;
  } cases[] = {
      {"portrait", {32, 64, 128, 160, 192}, 1, 0, {32, 64, 160, 192}, {160, 192}},
      {"landscape", {32, 64, 128, 160, 192}, 0, 0, {32, 64, 128}, {160, 192}},
      {"landscape without more", {32, 64, 160}, 0, 0, {32, 64, 160}, {}},
      {"granted phone hides change", {32, 448, 128, 448}, 0, 1, {32, 128}, {}},
      {"unknown types skipped", {7, 32, 999}, 1, 0, {32}, {}},
      {"more named twice keeps its button", {32, 128, 160, 128}, 0, 0, {32, 128}, {160, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      ToolLists lists;
      lists.top.clear();
      lists.right = c.right;
      set_tool_lists(lists);
      UserSettings s = user_settings();
      s.screenDirection = c.orientation == 1 ? 2 : 1;
      s.setting_rotation = false;
      set_user_settings(s);
      ListPhone("AC3", "C", "14", 2, true, c.isAuthorized);
      PadForm* form = Open(host, "AC3");
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->GetOrientation(), c.orientation);
      EXPECT_EQ(form->VisibleRightTools(), c.shown);
      EXPECT_EQ(form->MoreMenuTools(), c.more);
      // With an empty top list the list is hidden and takes no width.
      EXPECT_FALSE(form->FindControl(L"tool_t_list")->IsVisible());
    });
  }
}

TEST(PadForm, FailureTexts) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {0x30005, L"云手机被其他客户端控制，若非本人操作，请及时联系客服"},
      {60309009, L"云手机被其他客户端控制，若非本人操作，请及时联系客服"},
      {0x30006, L"云手机长时间未操作，现已托管到云端"},
      {60309014, L"云手机长时间未操作，现已托管到云端"},
      {0x30012, L"云手机已到期，请尽快续费"},
      {60309012, L"云手机已到期，请尽快续费"},
      {0x30026, L"云手机被其它客户端控制或连接失败，请稍候再重新连接！"},
      {60309013, L"云手机被其它客户端控制或连接失败，请稍候再重新连接！"},
      {123, L"云手机网络发生故障(123)，请重新连接"},
      {-5, L"云手机网络发生故障(-5)，请重新连接"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadForm::ErrorText(c.code), c.text) << c.code;
}

TEST(PadForm, AFailureShowsItsBoxAndOkClosesTheWindow) {
  WithKit([](HostForm* host) {
    auto session = ListPhone("AC4", "D", "15", 1);
    PadForm* form = Open(host, "AC4");
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    std::thread([form] { form->onErrorCb(60309012); }).join();
    kit_test::Pump();
    HWND box = ::FindWindow(L"MsgBox", nullptr);
    ASSERT_NE(box, nullptr);
    ui::headless::KeyPress(box, VK_RETURN);
    kit_test::PumpFor(100);
    EXPECT_FALSE(::IsWindow(hwnd));
  });
}

struct KeyCase {
  const char* what;
  bool localIme, escBack;
  int supplier;
  std::vector<std::pair<UINT, WPARAM>> messages;
  std::vector<std::string> calls;
  bool staysOpen;
};

// What the phone's touch handler receives from the window's video view.
struct TouchLog : SWTouchEvent {
  void OnTouchEvent(int action, int count, int*, int*, float*) override {
    touches.push_back(std::to_string(action) + "x" + std::to_string(count));
  }
  std::vector<std::string> touches;
};

// A touch still down on the phone when the window loses the keyboard (a drag whose release went
// elsewhere) or closes (a drag, or a wheel pinch in its 400 ms) goes up then: the connection
// outlives the window.
TEST(PadForm, ATouchStillDownGoesUpWhenTheWindowLosesTheKeyboardOrCloses) {
  struct Case {
    const char* what;
    bool wheel, close;
  };
  const Case cases[] = {{"drag, focus lost", false, false}, {"drag, closed", false, true}, {"pinch, closed", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      ListPhone("AC27", "T", "37", 2);
      PadForm* form = Open(host, "AC27");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      ui::DuiVideoViewEx* view = form->GetVideoView();
      ASSERT_NE(view, nullptr);
      view->setPhoneSize(720, 1280);
      TouchLog phone;
      view->setTouchEvent(&phone);
      const ui::UiRect rc = view->GetPos();
      ui::EventArgs e;
      e.pSender = view;
      e.ptMouse = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
      e.Type = c.wheel ? ui::kEventMouseScrollWheel : ui::kEventMouseButtonDown;
      e.wParam = c.wheel ? static_cast<WPARAM>(120) << 16 : MK_LBUTTON;
      view->HandleMessageTemplate(e);
      ASSERT_EQ(phone.touches, std::vector<std::string>{c.wheel ? "0x2" : "0x1"});
      if (c.close) {
        ::DestroyWindow(hwnd);
      } else {
        ::SendMessage(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
      }
      kit_test::PumpFor(50);
      EXPECT_EQ(phone.touches, (std::vector<std::string>{c.wheel ? "0x2" : "0x1", c.wheel ? "1x2" : "1x1"}));
      if (::IsWindow(hwnd)) view->setTouchEvent(nullptr);
    });
  }
}

// The sync master's window closes while a key and a touch are held on its phone: their releases
// reach the follower as their presses did, directly or in the delayed batch, which the close hands
// on at once (the flush timer goes with the window), however the window closes. At sign-out the
// main window's close message comes first, then sync goes off and the phones stop: the window lets
// go at the message.
TEST(PadForm, WhatTheMasterHoldsGoesUpOnTheFollowersWhenItsWindowCloses) {
  enum class How { kEsc, kFailureBox, kCloseAll, kSignOut };
  struct Case {
    const char* what;
    How how;
    bool delayed;
  };
  const Case cases[] = {
      {"Esc", How::kEsc, false},
      {"Esc, delayed", How::kEsc, true},
      {"failure box, delayed", How::kFailureBox, true},
      {"close-all key, delayed", How::kCloseAll, true},
      {"sign-out", How::kSignOut, false},
  };
  const std::string back = std::to_string(Keyboard::GetInstance()->getKeyCode(VK_BACK));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.pull_stream_mode = true;
      s.enable_sync_delay = c.delayed;
      s.sync_delay_time = 1;
      s.local_ime = false;
      set_user_settings(s);
      ListPhone("AC40", "M", "50", 2);
      auto follower = std::make_shared<MirrorPad>(InputPad("AC41", 2));
      host->syncTargets = {follower};
      DataManager::GetInstance().setSyncMode(true);
      DataManager::GetInstance().setSyncMasterCode("AC40");
      PadForm* form = Open(host, "AC40");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      ui::DuiVideoViewEx* view = form->GetVideoView();
      view->setPhoneSize(720, 1280);
      ::SendMessage(hwnd, WM_KEYDOWN, VK_BACK, 0);
      const ui::UiRect rc = view->GetPos();
      ui::EventArgs e;
      e.pSender = view;
      e.ptMouse = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
      e.Type = ui::kEventMouseButtonDown;
      e.wParam = MK_LBUTTON;
      view->HandleMessageTemplate(e);
      switch (c.how) {
        case How::kEsc:
          ::SendMessage(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
          break;
        case How::kFailureBox: {
          std::thread([form] { form->onErrorCb(60309012); }).join();
          kit_test::Pump();
          HWND box = ::FindWindow(L"MsgBox", nullptr);
          ASSERT_NE(box, nullptr);
          ui::headless::KeyPress(box, VK_RETURN);
          break;
        }
        case How::kCloseAll:
          form->Close();
          break;
        case How::kSignOut:
          ::SendMessage(hwnd, WM_MAINFORM_REBOOT, 0, 0);
          DataManager::GetInstance().setSyncMode(false);
          follower->stop(0x21);
          break;
      }
      kit_test::PumpFor(100);
      EXPECT_FALSE(::IsWindow(hwnd));
      std::vector<std::string> got;
      auto collect = [&] {
        for (const auto& call : follower->Take()) {
          if (call.rfind("key 1 " + back, 0) == 0) got.push_back("back down");
          if (call.rfind("key 2 " + back, 0) == 0) got.push_back("back up");
          if (call.rfind("touch 0", 0) == 0) got.push_back("touch down");
          if (call.rfind("touch 1", 0) == 0) got.push_back("touch up");
          if (call == "stop 33") got.push_back("stopped");
        }
      };
      const std::vector<std::string> played = {"back down", "touch down", "back up", "touch up"};
      for (int i = 0; i < 300 && got.size() < played.size(); ++i) {
        collect();
        if (got.size() < played.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The presses come first; the releases in the order the window lets go (a failure box takes
      // the keyboard first, which lifts the touch before the key).
      if (c.how == How::kSignOut) {
        ASSERT_EQ(got.size(), played.size() + 1);
        EXPECT_EQ(got.back(), "stopped") << "a release came after sync was off and the phones stopped";
        got.pop_back();
      }
      ASSERT_EQ(got.size(), played.size());
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), (std::vector<std::string>{"back down", "touch down"}));
      std::sort(got.begin() + 2, got.end());
      EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), (std::vector<std::string>{"back up", "touch up"}));
      follower->removeDelaySync();
      DataManager::GetInstance().setSyncMode(false);
      DataManager::GetInstance().setSyncMasterCode(std::string());
    });
  }
}

// A key held when a hot-key box takes the focus (a click on a key box) goes up where it went down:
// a mapped key lifts its touch and unlocks the view, a phone key goes up on the phone, and neither
// its repeats nor its release set the box. A key pressed into the box stays the box's after the
// box has let the focus go: its release reaches no phone.
TEST(PadForm, AKeyGoesUpWhereItWentDownWhenAHotKeyBoxTakesTheFocus) {
  enum class Key { kMapped, kPhone, kIntoTheBox };
  for (Key key : {Key::kMapped, Key::kPhone, Key::kIntoTheBox}) {
    SCOPED_TRACE(key == Key::kMapped ? "mapped key" : key == Key::kPhone ? "phone key" : "key pressed into the box");
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.local_ime = false;
      set_user_settings(s);
      KeyMappingLayout& keys = key_mapping_layout();
      keys = KeyMappingLayout();
      keys.enabled = true;
      keys.showBoxes = true;
      keys.cross = {true, 0.25f, 0.75f, 150, 140, 'J', 'I', 'L', 'K'};
      keys.keys = {{1, 0.5f, 0.5f, 70, 70, 'Q'}};
      auto session = ListPhone("AC42", "K", "52", 2);
      PadForm* form = Open(host, "AC42");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      ui::DuiVideoViewEx* view = form->GetVideoView();
      view->setPhoneSize(720, 1280);
      TouchLog phone;
      view->setTouchEvent(&phone);
      auto* cross = dynamic_cast<ui::Box*>(view->FindSubControl(PadKeyMapping::kCrossName));
      ASSERT_NE(cross, nullptr);
      auto* left = dynamic_cast<ui::HotKey*>(cross->FindSubControl(L"hotkey_left"));
      ASSERT_NE(left, nullptr);
      session->Take();
      const WPARAM vk = key == Key::kMapped ? 'Q' : VK_BACK;
      if (key == Key::kIntoTheBox) left->SetFocus();
      ::SendMessage(hwnd, WM_KEYDOWN, vk, 0);
      if (key == Key::kIntoTheBox) {
        form->SetFocus(nullptr);  // the box lets the focus go (Enter, a click elsewhere)
      } else {
        left->SetFocus();
        ASSERT_EQ(form->GetFocus(), left);
        ::SendMessage(hwnd, WM_KEYDOWN, vk, 0x40000000);  // the held key repeats
      }
      ::SendMessage(hwnd, WM_KEYUP, vk, 0xC0000000);
      kit_test::PumpFor(50);
      std::vector<std::string> keysSent;
      for (const auto& call : session->Take())
        if (call.rfind("key", 0) == 0) keysSent.push_back(call);
      const std::string code = std::to_string(Keyboard::GetInstance()->getKeyCode(VK_BACK));
      switch (key) {
        case Key::kMapped:
          EXPECT_EQ(phone.touches, (std::vector<std::string>{"0x1", "1x1"}));
          EXPECT_FALSE(view->IsMouseLocked()) << "the view still refuses the mouse";
          EXPECT_TRUE(keysSent.empty());
          EXPECT_EQ(left->GetHotKey(), 'J') << "the held key set the box";
          break;
        case Key::kPhone:
          EXPECT_EQ(keysSent, (std::vector<std::string>{"key 1 " + code + " 8", "key 1 " + code + " 8",
                                                        "key 2 " + code + " 8"}));
          EXPECT_EQ(left->GetHotKey(), 'J') << "the held key cleared the box";
          break;
        case Key::kIntoTheBox:
          EXPECT_TRUE(keysSent.empty());
          EXPECT_TRUE(phone.touches.empty());
          break;
      }
      view->setTouchEvent(nullptr);
      keys = KeyMappingLayout();
    });
  }
}

// A quality of the phone's own clears the shared "quality_level" in memory only: saving the
// settings (the main window's close) writes the value the user set, until the user sets another.
TEST(PadForm, APhonesQualityChoiceLeavesTheSavedQualitySettingAsTheUserSetIt) {
  WithKit([](HostForm* host) {
    auto& cfg = ConfigManager::GetInstance();
    cfg.loadUserSettings("13800000077");
    ASSERT_TRUE(StorageManager::GetInstance().setInt("quality_level", 2));
    load_user_settings();
    ASSERT_EQ(user_settings().quality_level, 2);
    ListPhone("AC43", "L", "53", 2);
    PadForm* form = Open(host, "AC43");
    ASSERT_NE(form, nullptr);
    form->SetQuality(4, true);  // the quality menu's "流畅"
    EXPECT_EQ(user_settings().quality_level, 0) << "every window now uses its phone's own quality";
    EXPECT_EQ(host->ints["quality_level_53"], 3);
    ASSERT_TRUE(save_user_settings());
    EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", -1), 2);
    // Another setting changed meanwhile is saved as it is.
    update_user_settings([](UserSettings& u) { u.paste_lines = 3; });
    ASSERT_TRUE(save_user_settings());
    EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", -1), 2);
    EXPECT_EQ(StorageManager::GetInstance().getInt("paste_lines", -1), 3);
    // The settings window sets a quality: that one is saved.
    update_user_settings([](UserSettings& u) { u.quality_level = 3; });
    ASSERT_TRUE(save_user_settings());
    EXPECT_EQ(StorageManager::GetInstance().getInt("quality_level", -1), 3);
    load_user_settings();
    EXPECT_EQ(user_settings().quality_level, 3);
  });
}

TEST(PadForm, KeyPaths) {
  const int back = Keyboard::GetInstance()->getKeyCode(VK_BACK);
  const int five = Keyboard::GetInstance()->getKeyCode('5');
  const int dot = Keyboard::GetInstance()->getKeyCode(VK_OEM_PERIOD);
  const int q = Keyboard::GetInstance()->getKeyCode('Q');
  const int esc = Keyboard::GetInstance()->getKeyCode(VK_ESCAPE);
  const int del = Keyboard::GetInstance()->getKeyCode(VK_DELETE);
  KeyCase cases[] = {
      {"local ime: A types text, sends no key", true, false, 1, {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}, {WM_KEYUP, 'A'}}, {"text A"}, true},
      {"local ime: backspace goes as a key", true, false, 1, {{WM_KEYDOWN, VK_BACK}, {WM_KEYUP, VK_BACK}},
       {"key 1 " + std::to_string(back) + " 8", "key 2 " + std::to_string(back) + " 8"}, true},
      {"numpad 5 and the numpad point", false, false, 1, {{WM_KEYDOWN, VK_NUMPAD0 + 5}, {WM_KEYDOWN, VK_DECIMAL}},
       {"key 1 " + std::to_string(five) + " 53", "key 1 " + std::to_string(dot) + " 190"}, true},
      {"Esc as Back keeps the window", true, true, 1, {{WM_KEYDOWN, VK_ESCAPE}, {WM_KEYUP, VK_ESCAPE}},
       {"key 1 158 27", "key 2 158 27"}, true},
      {"Esc goes to the phone and closes the window, its key up before", true, false, 1, {{WM_KEYDOWN, VK_ESCAPE}},
       {"key 1 " + std::to_string(esc) + " 27", "key 2 " + std::to_string(esc) + " 27"}, false},
      // A key whose release goes to another window goes up on the phone when this one loses the
      // keyboard, once (its late release, should it come, is not sent again).
      {"a key held while the window loses the keyboard", false, false, 1,
       {{WM_KEYDOWN, VK_BACK}, {WM_ACTIVATE, WA_INACTIVE}, {WM_ACTIVATE, WA_INACTIVE}},
       {"key 1 " + std::to_string(back) + " 8", "key 2 " + std::to_string(back) + " 8"}, true},
      {"... and its release comes after all", false, false, 1,
       {{WM_KEYDOWN, VK_BACK}, {WM_ACTIVATE, WA_INACTIVE}, {WM_KEYUP, VK_BACK}, {WM_KEYDOWN, VK_BACK},
        {WM_KEYUP, VK_BACK}},
       {"key 1 " + std::to_string(back) + " 8", "key 2 " + std::to_string(back) + " 8",
        "key 1 " + std::to_string(back) + " 8", "key 2 " + std::to_string(back) + " 8"}, true},
      {"type 2 without local ime: q is key and text", false, false, 2, {{WM_KEYDOWN, 'Q'}, {WM_CHAR, 'q'}},
       {"key 1 " + std::to_string(q) + " 81", "text q"}, true},
      {"type 4 keeps the android code", true, false, 4, {{WM_KEYDOWN, VK_BACK}}, {"key 1 67 8"}, true},
      {"Chinese text without local ime", false, false, 1, {{WM_CHAR, 0x4E2D}}, {"text 中"}, true},
      // Delete is a key only: a DEL character (as a desktop may make of it) is no text.
      {"local ime: Delete goes as a key and types nothing", true, false, 2,
       {{WM_KEYDOWN, VK_DELETE}, {WM_CHAR, 0x7F}, {WM_KEYUP, VK_DELETE}},
       {"key 1 " + std::to_string(del) + " 46", "key 2 " + std::to_string(del) + " 46"}, true},
      {"Delete without local ime", false, false, 1, {{WM_KEYDOWN, VK_DELETE}, {WM_CHAR, 0x7F}},
       {"key 1 " + std::to_string(del) + " 46"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.local_ime = c.localIme;
      s.key_esc_back = c.escBack;
      set_user_settings(s);
      auto session = ListPhone("AC5", "E", "16", c.supplier);
      PadForm* form = Open(host, "AC5");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      session->Take();
      for (const auto& m : c.messages) ::SendMessage(hwnd, m.first, m.second, 0);
      kit_test::PumpFor(50);
      std::vector<std::string> keys;
      for (const auto& call : session->Take())
        if (call.rfind("key", 0) == 0 || call.rfind("text", 0) == 0) keys.push_back(call);
      EXPECT_EQ(keys, c.calls);
      EXPECT_EQ(::IsWindow(hwnd) != 0, c.staysOpen);
    });
  }
}

// A key the mapping takes is a touch only: the characters the desktop makes of its press and of its
// repeats type nothing on the phone (with the local input method, and a type 2 phone's Q without it);
// the next key of no box types again.
TEST(PadForm, AMappedKeyTypesNoText) {
  struct Case {
    const char* what;
    bool localIme;
    int supplier;
    WPARAM vk;
    wchar_t ch;
  };
  const Case cases[] = {
      {"W of the direction pad, local input method", true, 1, 'W', L'w'},
      {"Q of a key box on a type 2 phone", false, 2, 'Q', L'q'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.local_ime = c.localIme;
      set_user_settings(s);
      KeyMappingLayout& keys = key_mapping_layout();
      keys = KeyMappingLayout();
      keys.enabled = true;
      keys.cross = {true, 0.25f, 0.75f, 150, 140, 'A', 'W', 'D', 'S'};
      keys.keys = {{1, 0.5f, 0.5f, 70, 70, 'Q'}};
      auto session = ListPhone("AC52", "K", "62", c.supplier);
      PadForm* form = Open(host, "AC52");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      ui::DuiVideoViewEx* view = form->GetVideoView();
      view->setPhoneSize(720, 1280);
      TouchLog phone;
      view->setTouchEvent(&phone);
      session->Take();
      ::SendMessage(hwnd, WM_KEYDOWN, c.vk, 0);
      ::SendMessage(hwnd, WM_CHAR, c.ch, 0);
      ::SendMessage(hwnd, WM_KEYDOWN, c.vk, 0x40000000);  // held: it repeats
      ::SendMessage(hwnd, WM_CHAR, c.ch, 0x40000000);
      ::SendMessage(hwnd, WM_KEYUP, c.vk, 0xC0000000);
      ::SendMessage(hwnd, WM_CHAR, 0x4E2D, 0);  // text of an input method, no key of a box
      kit_test::PumpFor(50);
      EXPECT_FALSE(phone.touches.empty()) << "the mapped key made no touch";
      std::vector<std::string> texts;
      for (const auto& call : session->Take())
        if (call.rfind("text", 0) == 0) texts.push_back(call);
      EXPECT_EQ(texts, (std::vector<std::string>{"text 中"}));
    });
  }
}

// Esc in a hot-key box is the box's: it brings back the box's key and the window stays open, its
// phone getting nothing (with Esc as Back too).
TEST(PadForm, EscInAHotKeyBoxIsTheBoxsAndKeepsTheWindow) {
  for (bool escBack : {false, true}) {
    SCOPED_TRACE(escBack ? "Esc as Back" : "Esc closes");
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.key_esc_back = escBack;
      set_user_settings(s);
      KeyMappingLayout& keys = key_mapping_layout();
      keys = KeyMappingLayout();
      keys.showBoxes = true;
      keys.cross = {true, 0.25f, 0.75f, 150, 140, 'J', 'I', 'L', 'K'};
      auto session = ListPhone("AC51", "E", "61", 2);
      PadForm* form = Open(host, "AC51");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      auto* cross = dynamic_cast<ui::Box*>(form->GetVideoView()->FindSubControl(PadKeyMapping::kCrossName));
      ASSERT_NE(cross, nullptr);
      auto* left = dynamic_cast<ui::HotKey*>(cross->FindSubControl(L"hotkey_left"));
      ASSERT_NE(left, nullptr);
      left->SetFocus();
      ASSERT_EQ(form->GetFocus(), left);
      session->Take();
      ::SendMessage(hwnd, WM_KEYDOWN, 'Q', 0);
      ::SendMessage(hwnd, WM_KEYUP, 'Q', 0);
      ASSERT_EQ(left->GetHotKey(), 'Q');
      ::SendMessage(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
      ::SendMessage(hwnd, WM_KEYUP, VK_ESCAPE, 0);
      kit_test::PumpFor(100);
      ASSERT_TRUE(::IsWindow(hwnd)) << "Esc in the key box closed the phone window";
      EXPECT_EQ(left->GetHotKey(), 'J') << "the box's own key is back";
      for (const auto& call : session->Take()) EXPECT_NE(call.rfind("key", 0), 0u) << call;
      keys = KeyMappingLayout();
    });
  }
}

// Esc closes the window as its close button does when a recording holds steps: it asks first, and
// the steps stay when the person keeps the window. Without steps it closes at once (KeyPaths).
TEST(PadForm, EscWithRecordedStepsAsksBeforeClosing) {
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    WithKit([&](HostForm* host) {
      ListPhone("AC52", "R", "62", 1);
      PadForm* form = Open(host, "AC52");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      form->Recorder()->OnRecordCommand(pad_record::kStart);
      form->Recorder()->RecordStep(L"touch", Json::Value(Json::objectValue));
      ::SendMessage(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
      kit_test::PumpFor(100);
      HWND box = ::FindWindow(L"MsgBox", nullptr);
      ASSERT_NE(box, nullptr) << "Esc dropped the recording without a word";
      EXPECT_TRUE(::IsWindow(hwnd));
      if (confirm) ui::headless::KeyPress(box, VK_RETURN);
      else ::PostMessage(box, WM_CLOSE, 0, 0);
      kit_test::PumpFor(100);
      EXPECT_EQ(!::IsWindow(hwnd), confirm);
      if (::IsWindow(hwnd)) {
        EXPECT_TRUE(form->Recorder()->HasSteps());
      }
    });
  }
}

TEST(PadForm, CtrlVWithAnEmptyHistorySendsNothing) {
  WithKit([](HostForm* host) {
    UserSettings s = user_settings();
    s.local_ime = false;
    set_user_settings(s);
    auto session = ListPhone("AC6", "F", "17", 1);
    PadForm* form = Open(host, "AC6");
    ASSERT_NE(form, nullptr);
    session->Take();
    ui::headless::KeyChord(form->GetHWND(), VK_CONTROL, 'V');
    kit_test::Pump();
    const std::string v = "key 1 " + std::to_string(Keyboard::GetInstance()->getKeyCode('V')) + " 86";
    for (const auto& call : session->Take()) {
      EXPECT_NE(call, v);
      EXPECT_NE(call.rfind("text", 0), 0u) << call;
    }
  });
}

TEST(PadForm, ClosingHandsTheSessionBackAtThePreviewLevel) {
  WithKit([](HostForm* host) {
    auto session = ListPhone("AC7", "G", "18", 2);
    PadForm* form = Open(host, "AC7");
    ASSERT_NE(form, nullptr);
    std::shared_ptr<WindowEvent> event;
    {
      auto lock = DataManager::GetInstance().lock();
      event = form->GetPadInfo()->windowEvent;
    }
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSignaled());
    session->Take();
    form->OnWindowClose();
    kit_test::PumpFor(50);
    EXPECT_TRUE(event->IsSignaled());
    EXPECT_FALSE(session->isOpenInWindow());
    EXPECT_EQ(session->getWindow(), nullptr);
    EXPECT_EQ(session->getVideoLevel(), 5);
    EXPECT_TRUE(session->Has("audio 0"));
    EXPECT_FALSE(session->isWindowStillOpen());
    EXPECT_EQ(host->marked, 1);
    EXPECT_EQ(host->updated, 1);
    auto lock = DataManager::GetInstance().lock();
    EXPECT_EQ(DataManager::GetInstance().padMap(lock)["AC7"]->windowHandle, nullptr);
  });
}

// The main window may go first (a test's teardown, a crash path): the phone window then neither
// calls the freed main window nor loses its own close.
TEST(PadForm, OutlivingItsMainWindowItClosesWithoutCallingIt) {
  WithKit([](HostForm*) {
    auto session = ListPhone("AC17", "Q", "28", 2);
    bool mainGone = false;
    auto* mainWindow = new HostForm();
    ASSERT_TRUE(mainWindow->Create(nullptr, L"main", 0, 0));
    mainWindow->final_flag = &mainGone;
    PadForm* form = Open(mainWindow, "AC17");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->GetHost(), mainWindow);
    HWND hwnd = form->GetHWND();
    ::DestroyWindow(mainWindow->GetHWND());
    kit_test::Pump();
    ASSERT_TRUE(mainGone) << "the main window's object goes with its window";
    EXPECT_EQ(form->GetHost(), nullptr);
    // Activation looks for the main window's batch-start window; closing tells it about the
    // sync targets and reads its settings.
    ::SendMessage(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    session->Take();
    form->OnWindowClose();
    kit_test::PumpFor(50);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_FALSE(session->isOpenInWindow());
    EXPECT_EQ(session->getVideoLevel(), 5);
  });
}

TEST(PadForm, TheMainWindowsRebootMessageStopsTheSession) {
  WithKit([](HostForm* host) {
    auto session = ListPhone("AC8", "H", "19", 1);
    PadForm* form = Open(host, "AC8");
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    session->Take();
    ::SendMessage(hwnd, WM_MAINFORM_REBOOT, 0, 0);
    kit_test::PumpFor(50);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_TRUE(session->Has("stop 33"));
    EXPECT_FALSE(session->Has("level 5"));
  });
}

// The main window's close message (sign-out, exit, a phone gone from the list) closes the window
// also while a box of its own is open over it: the box goes with it, unanswered, and the session
// is stopped. Otherwise the window would outlive the sign-out, showing the account's phone.
TEST(PadForm, TheMainWindowsCloseMessageClosesTheWindowUnderItsOwnBox) {
  enum class Box { kDeviceNumber, kRebootQuestion, kCloseQuestion, kFailure };
  struct Case {
    const char* what;
    Box box;
  } cases[] = {
      {"device number copied", Box::kDeviceNumber},
      {"reboot question", Box::kRebootQuestion},
      {"close question", Box::kCloseQuestion},
      {"failure box", Box::kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      auto session = ListPhone("AC50", "S", "60", 2);
      PadForm* form = Open(host, "AC50");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      switch (c.box) {
        case Box::kDeviceNumber: form->CopyDeviceNumber(); break;
        case Box::kRebootQuestion: form->RunTool(32); break;
        case Box::kCloseQuestion:
          form->Recorder()->OnRecordCommand(pad_record::kStart);
          form->Recorder()->RecordStep(L"touch", Json::Value(Json::objectValue));
          form->OnWindowClose();
          break;
        case Box::kFailure:
          std::thread([form] { form->onErrorCb(60309012); }).join();
          break;
      }
      kit_test::Pump();
      HWND box = ::FindWindow(L"MsgBox", nullptr);
      ASSERT_NE(box, nullptr);
      ASSERT_FALSE(::IsWindowEnabled(hwnd)) << "the box is modal over the window";
      host->received.clear();
      session->Take();
      ::SendMessage(hwnd, WM_MAINFORM_REBOOT, 0, 0);
      kit_test::PumpFor(100);
      EXPECT_FALSE(::IsWindow(hwnd)) << "the window outlived the main window's close message";
      EXPECT_FALSE(::IsWindow(box));
      EXPECT_TRUE(session->Has("stop 33"));
      EXPECT_FALSE(session->isOpenInWindow());
      EXPECT_EQ(session->getWindow(), nullptr);
      // The box went unanswered: the reboot question sent nothing.
      for (const auto& m : host->received) EXPECT_NE(m.rfind("2062", 0), 0u) << m;
    });
  }
}

TEST(PadForm, TheRebootQuestionReachesTheMainWindowOnlyOnYes) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "cancel");
    WithKit([&](HostForm* host) {
      ListPhone("AC9", "I", "20", 1);
      PadForm* form = Open(host, "AC9");
      ASSERT_NE(form, nullptr);
      // Opening tells the main window the sync state; only what the question sends counts here.
      EXPECT_EQ(host->received, std::vector<std::string>{std::to_string(2051) + " 0"});
      host->received.clear();
      form->RunTool(32);
      kit_test::Pump();
      HWND box = ::FindWindow(L"MsgBox", nullptr);
      ASSERT_NE(box, nullptr);
      if (yes) ui::headless::KeyPress(box, VK_RETURN);
      else ::PostMessage(box, WM_CLOSE, 0, 0);
      kit_test::PumpFor(100);
      std::vector<std::string> want;
      if (yes) want.push_back(std::to_string(2062) + " AC9");
      EXPECT_EQ(host->received, want);
    });
  }
}

// The close button while a recording holds steps asks first: cancelled, the window stays with its
// steps; confirmed, it closes. Without steps it closes at once.
TEST(PadForm, ClosingWithUnsavedRecordedStepsAsksFirst) {
  struct Case {
    const char* what;
    bool steps;
    int answer;  // -1 no question expected, 0 cancel, 1 confirm
    bool closes;
  };
  const Case cases[] = {
      {"no steps: closes at once", false, -1, true},
      {"steps, the question cancelled: stays", true, 0, false},
      {"steps, the question confirmed: closes", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      ListPhone("AC12", "L", "23", 1);
      PadForm* form = Open(host, "AC12");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      if (c.steps) {
        form->Recorder()->OnRecordCommand(pad_record::kStart);
        form->Recorder()->RecordStep(L"touch", Json::Value(Json::objectValue));
        ASSERT_TRUE(form->Recorder()->HasSteps());
      }
      ui::UiRect close = form->FindControl(L"closebtn")->GetPos();
      ui::headless::Click(hwnd, (close.left + close.right) / 2, (close.top + close.bottom) / 2);
      kit_test::PumpFor(100);
      HWND box = ::FindWindow(L"MsgBox", nullptr);
      EXPECT_EQ(box != nullptr, c.answer >= 0);
      if (box) {
        EXPECT_TRUE(::IsWindow(hwnd)) << "closed before the answer";
        if (c.answer == 1) ui::headless::KeyPress(box, VK_RETURN);
        else ::PostMessage(box, WM_CLOSE, 0, 0);
        kit_test::PumpFor(100);
      }
      EXPECT_EQ(!::IsWindow(hwnd), c.closes);
      if (::IsWindow(hwnd)) {
        EXPECT_TRUE(form->Recorder()->HasSteps());
      }
    });
  }
}

// A session failure while a recording holds steps: the box's answer closes the window as before,
// and the recording goes to the naming dialog, over the window that asked for it (the phone window
// goes), instead of going with the window. Without steps nothing is handed on and no other box
// comes.
TEST(PadForm, AFailureWhileRecordingHandsTheRecordingOnAsTheWindowCloses) {
  struct Handed {
    HWND owner, parent;
    RecordPlanInfo record;
  };
  std::vector<Handed> handed;
  pad_record::set_naming_dialog_opener(
      [&handed](HWND owner, HWND parent, const RecordPlanInfo& record) { handed.push_back({owner, parent, record}); });
  for (bool steps : {true, false}) {
    SCOPED_TRACE(steps ? "with steps" : "without steps");
    handed.clear();
    WithKit([&](HostForm* host) {
      ListPhone("AC14", "N", "25", 1);
      PadForm* form = Open(host, "AC14");
      ASSERT_NE(form, nullptr);
      form->ShowExtraBar(host->GetHWND());
      HWND hwnd = form->GetHWND();
      PadRecorder* rec = form->Recorder();
      rec->OnRecordCommand(pad_record::kStart);
      if (steps) rec->RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
      std::thread([form] { form->onErrorCb(60309012); }).join();
      kit_test::Pump();
      HWND box = ::FindWindow(L"MsgBox", nullptr);
      ASSERT_NE(box, nullptr);
      ui::headless::KeyPress(box, VK_RETURN);
      kit_test::PumpUntil([&] { return !::IsWindow(hwnd); });
      EXPECT_FALSE(::IsWindow(hwnd));
      EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr);
      if (!steps) {
        EXPECT_TRUE(handed.empty());
        return;
      }
      ASSERT_EQ(handed.size(), 1u) << "the recorded steps went with the window";
      EXPECT_EQ(handed[0].owner, host->GetHWND());
      EXPECT_EQ(handed[0].parent, host->GetHWND()) << "the naming dialog over the closing window";
      Json::Value recording;
      ASSERT_TRUE(Json::Reader().parse(handed[0].record.recordData, recording));
      ASSERT_EQ(recording["commands"].size(), 2u);
      EXPECT_EQ(recording["commands"][1]["action"].asString(), "摇一摇");
    });
  }
  pad_record::set_naming_dialog_opener(nullptr);
}

// A recording that fills what a plan file carries ends by itself: a box over the window says why,
// and the naming dialog opens once the box is answered, with the whole recording.
TEST(PadForm, AFullRecordingSaysWhyItStoppedBeforeTheNamingDialog) {
  std::vector<RecordPlanInfo> handed;
  pad_record::set_naming_dialog_opener(
      [&handed](HWND, HWND, const RecordPlanInfo& record) { handed.push_back(record); });
  WithKit([&](HostForm* host) {
    ListPhone("AC13", "M", "24", 1);
    PadForm* form = Open(host, "AC13");
    ASSERT_NE(form, nullptr);
    PadRecorder* rec = form->Recorder();
    rec->OnRecordCommand(pad_record::kStart);
    Json::Value text(Json::arrayValue);
    text.append(std::string(1 << 20, 'a'));
    for (int i = 0; i < 100 && rec->IsRecording(); ++i) rec->RecordStep(L"发送文字", text);
    ASSERT_EQ(rec->state(), pad_record::kIdle);
    kit_test::Pump();
    HWND box = ::FindWindow(L"MsgBox", nullptr);
    ASSERT_NE(box, nullptr) << "the recording ended without a word";
    ui::headless::Flush(box);
    ASSERT_TRUE(ui::headless::SavePng(box, kit_test::ShotPath("pad_form_recording_full.png")));
    EXPECT_TRUE(handed.empty()) << "the naming dialog came before the box was read";
    ui::headless::KeyPress(box, VK_RETURN);
    // The box's answer reaches the window as a task of its thread: on a busy machine, later.
    kit_test::PumpUntil([&] { return !handed.empty(); });
    EXPECT_FALSE(::IsWindow(box));
    ASSERT_EQ(handed.size(), 1u);
    Json::Value recording;
    ASSERT_TRUE(Json::Reader().parse(handed[0].recordData, recording));
    EXPECT_GT(recording["commands"].size(), 0u);
    // A stop of the person's own opens the dialog at once, with no box.
    rec->OnRecordCommand(pad_record::kStart);
    rec->RecordStep(L"摇一摇", Json::Value(Json::arrayValue));
    rec->OnRecordCommand(pad_record::kStop);
    kit_test::Pump();
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr);
    EXPECT_EQ(handed.size(), 2u);
  });
  pad_record::set_naming_dialog_opener(nullptr);
}

TEST(PadForm, TheKeyPositionBarResizesOnceAndTheSwitchIsStored) {
  WithKit([](HostForm* host) {
    key_mapping_layout().showToolbar = false;
    ListPhone("AC10", "J", "21", 2);
    PadForm* form = Open(host, "AC10");
    ASSERT_NE(form, nullptr);
    const RECT before = WindowRect(form->GetHWND());
    form->ShowKeyPositionBar(true);
    form->ShowKeyPositionBar(true);
    kit_test::Pump();
    RECT after = WindowRect(form->GetHWND());
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 40);
    EXPECT_EQ(form->GetToolBarHeight(), 40);
    EXPECT_TRUE(key_mapping_layout().showToolbar);
    EXPECT_EQ(ConfigManager::GetInstance().settingsProfile().GetInt("CONFIG", "SHOW_TOOLBAR", -1), 1);
    form->ShowKeyPositionBar(false);
    form->ShowKeyPositionBar(false);
    kit_test::Pump();
    after = WindowRect(form->GetHWND());
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    EXPECT_EQ(ConfigManager::GetInstance().settingsProfile().GetInt("CONFIG", "SHOW_TOOLBAR", -1), 0);
  });
}

TEST(PadForm, EdgeDragKeepsTheAspectAndRemembersTheSize) {
  WithKit([](HostForm* host) {
    ListPhone("AC11", "K", "22", 2);
    PadForm* form = Open(host, "AC11");
    ASSERT_NE(form, nullptr);
    RECT r = WindowRect(form->GetHWND());
    RECT proposed{r.left, r.top, r.left + 445, r.bottom + 3};
    ::SendMessage(form->GetHWND(), WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&proposed));
    EXPECT_EQ(proposed.right - proposed.left, 445);
    EXPECT_EQ(proposed.bottom - proposed.top, 760);
    EXPECT_EQ(user_settings().window_width, 445);
    EXPECT_EQ(user_settings().window_height, 760);
    // Dragged past the window's fixed parts: the minimum, never a negative size.
    RECT tiny{r.left, r.top, r.left + 5, r.top + 5};
    ::SendMessage(form->GetHWND(), WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&tiny));
    EXPECT_EQ(tiny.right - tiny.left, 238);
    EXPECT_EQ(tiny.bottom - tiny.top, 392);
  });
}

// The video view is an opaque box of the video area's colour: the area's own fill is left out under
// it (a window resized step by step repaints the whole area at every step, and the picture covers
// it), yet the window looks the same: the area's colour before a picture comes, resized too, the
// picture once one does.
TEST(PadForm, TheVideoViewShowsTheAreasColourUntilAPictureAndCoversTheArea) {
  WithKit([](HostForm* host) {
    ListPhone("AC12", "V", "23", 2);
    PadForm* form = Open(host, "AC12");
    ASSERT_NE(form, nullptr);
    ui::DuiVideoViewEx* view = form->GetVideoView();
    ui::Control* area = form->FindControl(L"video_area");
    ASSERT_TRUE(view && area);
    EXPECT_EQ(view->GetBkColor() >> 24, 0xFFu) << "opaque";
    EXPECT_EQ(view->GetBkColor(), area->GetBkColor());
    const HWND hwnd = form->GetHWND();
    auto centre = [&] {
      const ui::UiRect v = view->GetPos();
      return ui::headless::GetPixel(hwnd, (v.left + v.right) / 2, (v.top + v.bottom) / 2) & 0xFFFFFF;
    };
    for (int width : {405, 470}) {
      SCOPED_TRACE(width);
      form->Resize(width, width * 16 / 9);
      ui::headless::Flush(hwnd);
      EXPECT_EQ(centre(), area->GetBkColor() & 0xFFFFFF);
    }
    const ui::UiRect v = view->GetPos();
    std::vector<uint32_t> pic(static_cast<size_t>(v.GetWidth()) * v.GetHeight(), 0xFF123456);
    view->SetFrameBitmap(pic.data(), v.GetWidth(), v.GetHeight(), 1);
    kit_test::Pump();
    ui::headless::Flush(hwnd);
    EXPECT_EQ(centre(), 0x123456u);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, v.left, v.top) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, v.right - 1, v.bottom - 1) & 0xFFFFFF, 0x123456u);
  });
}

TEST(PadForm, TurnFoldMaximiseAndRestore) {
  WithKit([](HostForm* host) {
    UserSettings s = user_settings();
    s.setting_rotation = false;
    set_user_settings(s);
    ListPhone("AC12", "L", "23", 2);
    PadForm* form = Open(host, "AC12");
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    form->RunTool(96);
    kit_test::Pump();
    RECT r = WindowRect(hwnd);
    EXPECT_EQ(form->GetOrientation(), 0);
    EXPECT_EQ(r.right - r.left, 720);
    EXPECT_EQ(r.bottom - r.top, 405);
    EXPECT_FALSE(user_settings().setting_screen);
    // Fold: 40 narrower; unfold: back.
    form->FoldToolBox(true);
    kit_test::Pump();
    r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 680);
    EXPECT_EQ(form->GetCollapsedToolWidth(), 40);
    // Turned while folded, the window stays without the box's width; unfolded, it gets it back.
    form->RunTool(96);
    kit_test::Pump();
    r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 365);
    EXPECT_EQ(r.bottom - r.top, 720);
    form->RunTool(96);
    kit_test::Pump();
    r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 680);
    EXPECT_EQ(r.bottom - r.top, 405);
    form->FoldToolBox(false);
    kit_test::Pump();
    r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 720);
    // Maximise by the caption's double click, then restore to the remembered size.
    ::SendMessage(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    kit_test::Pump();
    EXPECT_TRUE(::IsZoomed(hwnd));
    ui::headless::Flush(hwnd);
    EXPECT_EQ(form->GetVideoView()->GetFixedWidth(), ::GetSystemMetrics(SM_CXSCREEN) - 40);
    ::SendMessage(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    kit_test::Pump();
    EXPECT_FALSE(::IsZoomed(hwnd));
    r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 720);
    EXPECT_EQ(r.bottom - r.top, 405);
  });
}

// A preview tile of the main window's grid: a control that is hidden while its page is not shown.
class GridTile : public ui::Box, public IPadTile {
 public:
  VideoFrameRender* videoDisplay() override { return nullptr; }
  void setOrientation(int) override {}
  void resizeTile(int, int, int) override {}
  void updateDeviceInfo() override {}
  void updatePlayingStatus() override {}
};

// Clicks a control of the window where a person would, at its middle.
// The cross the key-mapping cases place: at (0.25, 0.75), 150 x 140, keys J I L K.
void ExpectPlacedCross(const TKEYCROSS& cross) {
  EXPECT_TRUE(cross.VALID);
  EXPECT_FLOAT_EQ(cross.X, 0.25f);
  EXPECT_FLOAT_EQ(cross.Y, 0.75f);
  EXPECT_EQ(cross.WIDTH, 150);
  EXPECT_EQ(cross.HEIGHT, 140);
  EXPECT_EQ(cross.VKEY_LEFT, 'J');
  EXPECT_EQ(cross.VKEY_TOP, 'I');
  EXPECT_EQ(cross.VKEY_RIGHT, 'L');
  EXPECT_EQ(cross.VKEY_BOTTOM, 'K');
}

// That cross as "保存" wrote it to the settings.
void ExpectPlacedCrossSaved() {
  const CProfile& ini = ConfigManager::GetInstance().settingsProfile();
  EXPECT_EQ(ini.GetInt("KEYCROSS", "VALID", -1), 1);
  EXPECT_EQ(ini.GetString("KEYCROSS", "X", ""), "0.250000");
  EXPECT_EQ(ini.GetString("KEYCROSS", "Y", ""), "0.750000");
  EXPECT_EQ(ini.GetInt("KEYCROSS", "WIDTH", -1), 150);
  EXPECT_EQ(ini.GetInt("KEYCROSS", "HEIGHT", -1), 140);
  EXPECT_EQ(ini.GetInt("KEYCROSS", "VKEY_LEFT", -1), 'J');
  EXPECT_EQ(ini.GetInt("KEYCROSS", "VKEY_TOP", -1), 'I');
  EXPECT_EQ(ini.GetInt("KEYCROSS", "VKEY_RIGHT", -1), 'L');
  EXPECT_EQ(ini.GetInt("KEYCROSS", "VKEY_BOTTOM", -1), 'K');
}

void ClickControl(ui::Window* window, const wchar_t* name) {
  ui::Control* c = window->FindControl(name);
  ASSERT_NE(c, nullptr) << "no " << wide_to_utf8(name);
  ASSERT_TRUE(c->IsVisible()) << wide_to_utf8(name);
  const ui::UiRect r = c->GetPos();
  ui::headless::Click(window->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  kit_test::Pump();
}

// Closing in fleet mode hands a player-library phone back to its preview only when its tile is on
// the grid's shown page; a tile of another page, or none, gets no preview started.
TEST(PadForm, ClosingRestartsThePreviewOnlyIntoATileOnTheShownPage) {
  struct Case {
    const char* what;
    bool tile, shown;
    bool restarts;
  } cases[] = {
      {"tile on the shown page", true, true, true},
      {"tile of another page", true, false, false},
      {"no tile", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.pull_stream_mode = false;
      set_user_settings(s);
      auto session = ListPhone("AC20", "T", "30", 1);
      auto* tile = new GridTile();
      host->GetRoot()->Add(tile);
      tile->SetVisible(c.shown);
      if (c.tile) session->setItem(tile);
      PadForm* form = Open(host, "AC20");
      ASSERT_NE(form, nullptr);
      ASSERT_TRUE(session->isStarted());
      session->Take();
      form->OnWindowClose();
      kit_test::PumpFor(50);
      const std::vector<std::string> calls = session->Take();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "stop 1"), calls.end());
      EXPECT_EQ(std::find(calls.begin(), calls.end(), "start 1") != calls.end(), c.restarts);
      session->setItem(nullptr);
    });
  }
}

// With "sync_page_device" on only the phones of the shown page are sync targets: a ticked phone of
// another page with delayed work pending does not hold the close up.
TEST(PadForm, OnlyPendingDelayedSyncOfTheShownPageAsksBeforeClosing) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "the other phone's tile is shown" : "the other phone's tile is on another page");
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.sync_page_device = true;
      set_user_settings(s);
      ListPhone("AC21", "U", "31", 2);
      auto other = ListPhone("AC22", "V", "32", 2);
      {
        auto lock = DataManager::GetInstance().lock();
        DataManager::GetInstance().padMap(lock)["AC22"]->listTicked = true;
      }
      auto* tile = new GridTile();
      host->GetRoot()->Add(tile);
      tile->SetVisible(shown);
      other->setItem(tile);
      SyncEvent key;
      key.type = 2;
      key.keyAction = 3;
      key.keyCode = 158;
      key.key = 27;
      other->registerDelaySync();
      other->addDelaySyncEvents({key});
      ASSERT_TRUE(other->hasDelaySync());
      PadForm* form = Open(host, "AC21");
      ASSERT_NE(form, nullptr);
      HWND hwnd = form->GetHWND();
      EXPECT_EQ(form->HasPendingDelaySync(), shown);
      form->OnWindowClose();
      kit_test::PumpFor(50);
      HWND box = ::FindWindow(L"MsgBox", nullptr);
      EXPECT_EQ(box != nullptr, shown);
      EXPECT_EQ(::IsWindow(hwnd) != 0, shown) << "closed at once only without the question";
      if (box) ::PostMessage(box, WM_CLOSE, 0, 0);
      kit_test::PumpFor(50);
      other->removeDelaySync();
      other->setItem(nullptr);
    });
  }
}

// An SDK-kind phone whose start fails on another thread (a preview or restart worker) writes its
// status text into the store while the UI thread, with "sync_page_device" on, walks the ticked
// phones' tiles to see whether closing must ask first: neither waits for the other for ever.
TEST(PadForm, AStartFailingElsewhereWhileTheCloseQuestionWalksTheTiles) {
  WithKit([](HostForm* host) {
    UserSettings s = user_settings();
    s.sync_page_device = true;
    set_user_settings(s);
    ListPhone("AC29", "N", "39", 2);
    // Ticked phones with shown tiles; the failing one last, so the walk holds the store for a while
    // before it comes to that phone.
    std::vector<std::shared_ptr<PadControl>> sessions;
    for (int i = 0; i < 40; ++i) sessions.push_back(ListPhone("AE" + std::to_string(i), "M", "40", 2));
    auto failingPad = std::make_shared<PadInfo>();
    failingPad->instanceCode = "AF01";
    failingPad->supplierType = 2;
    auto failing = std::make_shared<PadControlIC>(failingPad);
    sessions.push_back(failing);
    {
      DataManager& store = DataManager::GetInstance();
      auto lock = store.lock();
      store.padMap(lock)["AF01"] = failingPad;
      store.padCodeList(lock).push_back("AF01");
      store.sessionMap(lock)["AF01"] = failing;
      for (auto& [code, pad] : store.padMap(lock)) pad->listTicked = code != "AC29";
    }
    for (auto& session : sessions) {
      auto* tile = new GridTile();
      host->GetRoot()->Add(tile);
      session->setItem(tile);
    }
    // The SDK's set-up fails at once, every time.
    PadControlIC::SetSessionFactory([] { return std::shared_ptr<phone_session::IPhoneSession>(); });
    PadForm* form = Open(host, "AC29");
    ASSERT_NE(form, nullptr);

    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (finished) return;
      std::fprintf(stderr, "deadlock: the close question and a failing start wait for each other\n");
      std::abort();
    });
    std::atomic<int> starts{0};
    std::atomic<bool> stop{false};
    std::thread starter([&] {
      while (!stop && starts < 3000) {
        failing->start(false);
        ++starts;
      }
    });
    int asked = 0;
    while (starts < 3000) {
      EXPECT_FALSE(form->HasPendingDelaySync());
      ++asked;
    }
    stop = true;
    starter.join();
    finished = true;
    watchdog.join();
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(failing->hasStatusText()) << "the failure shows on the tile";
    EXPECT_FALSE(failing->isStarted()) << "a failed start leaves the phone idle";
    kit_test::PumpFor(50);
    PadControlIC::SetSessionFactory(nullptr);
    for (auto& session : sessions) session->setItem(nullptr);
  });
}

// The "more" menu's key-position entry toggles this window's bar, whatever another window shows.
TEST(PadForm, TheMoreMenusKeyPositionEntryTogglesThisWindowsBar) {
  WithKit([](HostForm* host) {
    key_mapping_layout() = KeyMappingLayout();
    ToolLists lists;
    lists.top.clear();
    lists.right = {128, 352};
    set_tool_lists(lists);
    ListPhone("AC23", "W", "33", 2);
    ListPhone("AC24", "X", "34", 2);
    PadForm* first = Open(host, "AC23");
    PadForm* second = Open(host, "AC24");
    ASSERT_TRUE(first && second);
    first->ShowKeyPositionBar(true);
    kit_test::Pump();
    ASSERT_TRUE(key_mapping_layout().showToolbar);
    ui::Control* bar = second->FindControl(L"box_keypos");
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->IsVisible());
    for (bool want : {true, false}) {
      SCOPED_TRACE(want ? "show" : "hide");
      const RECT before = WindowRect(second->GetHWND());
      second->RunTool(128);
      kit_test::Pump();
      auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
      ASSERT_EQ(menus.size(), 1u);
      auto* menu = dynamic_cast<nim_comp::CMenuWnd*>(menus[0]);
      ASSERT_NE(menu, nullptr);
      ui::headless::Flush(menu->GetHWND());
      ClickControl(menu, L"opt_fold_keypos");
      kit_test::PumpFor(50);
      EXPECT_EQ(bar->IsVisible(), want);
      const RECT after = WindowRect(second->GetHWND());
      EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + (want ? 40 : -40));
    }
    // The first window keeps its bar.
    EXPECT_TRUE(first->FindControl(L"box_keypos")->IsVisible());
  });
}

// The "more" menu's keys move its highlight and run no tool; Enter runs the highlighted one and
// closes the menu. (Three Downs sent volume up and volume down to the phone and opened the next
// phone.)
TEST(PadForm, TheMoreMenusKeysRunNoToolUntilEnter) {
  WithKit([](HostForm* host) {
    ToolLists lists;
    lists.top.clear();
    lists.right = {128, 160, 192, 512};
    set_tool_lists(lists);
    auto session = ListPhone("AC26", "Z", "36", 2);
    ListPhone("AC27", "Z2", "37", 2);
    PadForm* form = Open(host, "AC26");
    ASSERT_NE(form, nullptr);
    session->Take();
    host->received.clear();
    form->RunTool(128);
    kit_test::Pump();
    auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
    ASSERT_EQ(menus.size(), 1u);
    auto* menu = dynamic_cast<nim_comp::CMenuWnd*>(menus[0]);
    ASSERT_NE(menu, nullptr);
    HWND menuHwnd = menu->GetHWND();
    ui::headless::Flush(menuHwnd);
    ASSERT_EQ(menu->GetMenuList()->GetCount(), 3) << "volume up, volume down, next";
    for (int vk : {VK_DOWN, VK_DOWN, VK_DOWN, VK_UP, VK_HOME, VK_END}) ui::headless::KeyPress(menuHwnd, vk);
    kit_test::PumpFor(50);
    EXPECT_TRUE(session->Take().empty()) << "a key sent something to the phone";
    EXPECT_TRUE(host->received.empty()) << "a key asked the main window for another phone";
    ASSERT_TRUE(::IsWindow(menuHwnd)) << "the keys closed the menu";
    EXPECT_EQ(menu->FindControl(L"btn_next")->GetState(), ui::kControlStateHot);
    // Up to volume down; Enter sends it, once, and the menu closes.
    ui::headless::KeyPress(menuHwnd, VK_UP);
    ui::headless::KeyPress(menuHwnd, VK_RETURN);
    kit_test::PumpFor(50);
    EXPECT_EQ(session->Take(), std::vector<std::string>{"key 3 114 174"});
    EXPECT_TRUE(host->received.empty());
    EXPECT_FALSE(::IsWindow(menuHwnd));
  });
}

// "方向键" while a cross is laid out keeps that cross (place, size, keys) in the layout and on
// screen, and "保存" writes it as it is.
TEST(PadForm, AddingACrossWhileOneIsLaidOutKeepsItAndSaveWritesIt) {
  WithKit([](HostForm* host) {
    KeyMappingLayout& keys = key_mapping_layout();
    keys = KeyMappingLayout();
    keys.showToolbar = true;
    keys.showBoxes = true;
    keys.cross = {true, 0.25f, 0.75f, 150, 140, 'J', 'I', 'L', 'K'};
    ListPhone("AC25", "Y", "35", 2);
    PadForm* form = Open(host, "AC25");
    ASSERT_NE(form, nullptr);
    ui::DuiVideoViewEx* view = form->GetVideoView();
    ASSERT_TRUE(view->FindSubControl(PadKeyMapping::kCrossName));
    ClickControl(form, L"btn_keycross");
    ExpectPlacedCross(keys.cross);
    auto* cross = dynamic_cast<ui::Box*>(view->FindSubControl(PadKeyMapping::kCrossName));
    ASSERT_NE(cross, nullptr);
    auto* left = dynamic_cast<ui::HotKey*>(cross->FindSubControl(L"hotkey_left"));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->GetHotKey(), 'J');
    ClickControl(form, L"btn_save");
    ExpectPlacedCrossSaved();
    // Without a cross on screen the button makes one with the default keys.
    ui::Control* close = cross->FindSubControl(L"btn_clear_keycross");
    ASSERT_NE(close, nullptr);
    close->HandleMessageTemplate(ui::kEventClick);
    EXPECT_FALSE(keys.cross.VALID);
    ClickControl(form, L"btn_keycross");
    EXPECT_TRUE(keys.cross.VALID);
    EXPECT_EQ(keys.cross.VKEY_LEFT, 'A');
    EXPECT_EQ(keys.cross.VKEY_BOTTOM, 'S');
    EXPECT_TRUE(view->FindSubControl(PadKeyMapping::kCrossName));
  });
}

// A key typed into a focused hot-key box is the box's: neither its key nor its character reaches the
// phone, with the PC's input method on (the default) or off.
TEST(PadForm, AKeyTypedIntoAHotKeyBoxNeverReachesThePhone) {
  for (bool localIme : {true, false}) {
    SCOPED_TRACE(localIme ? "local ime" : "no local ime");
    WithKit([&](HostForm* host) {
      UserSettings s = user_settings();
      s.local_ime = localIme;
      set_user_settings(s);
      KeyMappingLayout& keys = key_mapping_layout();
      keys = KeyMappingLayout();
      keys.showToolbar = true;
      keys.showBoxes = true;
      keys.cross = {true, 0.25f, 0.75f, 150, 140, 'J', 'I', 'L', 'K'};
      auto session = ListPhone("AC26", "Z", "36", 2);
      PadForm* form = Open(host, "AC26");
      ASSERT_NE(form, nullptr);
      auto* cross = dynamic_cast<ui::Box*>(form->GetVideoView()->FindSubControl(PadKeyMapping::kCrossName));
      ASSERT_NE(cross, nullptr);
      auto* left = dynamic_cast<ui::HotKey*>(cross->FindSubControl(L"hotkey_left"));
      ASSERT_NE(left, nullptr);
      left->SetFocus();
      ASSERT_EQ(form->GetFocus(), left);
      session->Take();
      HWND hwnd = form->GetHWND();
      for (auto [msg, w] : std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'Q'}, {WM_CHAR, 'q'}, {WM_KEYUP, 'Q'}})
        ::SendMessage(hwnd, msg, w, 0);
      kit_test::PumpFor(50);
      for (const auto& call : session->Take()) {
        EXPECT_NE(call.rfind("key", 0), 0u) << call;
        EXPECT_NE(call.rfind("text", 0), 0u) << call;
      }
      EXPECT_EQ(left->GetHotKey(), 'Q') << "the box took the key";
      keys = KeyMappingLayout();
    });
  }
}

// A second window built its boxes before the first placed a cross: "方向键" there builds that cross
// from the shared record and resets none of it, so the first window's keys still make touches and
// "保存" writes the cross as it was placed.
TEST(PadForm, ACrossAddedInASecondWindowIsTheOnePlacedInTheFirst) {
  WithKit([](HostForm* host) {
    KeyMappingLayout& keys = key_mapping_layout();
    keys = KeyMappingLayout();
    keys.showToolbar = true;
    keys.showBoxes = true;
    ListPhone("AC30", "K", "40", 2);
    ListPhone("AC31", "J", "41", 2);
    PadForm* first = Open(host, "AC30");
    PadForm* second = Open(host, "AC31");
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(second->GetVideoView()->FindSubControl(PadKeyMapping::kCrossName));
    ClickControl(first, L"btn_keycross");
    ASSERT_TRUE(first->GetVideoView()->FindSubControl(PadKeyMapping::kCrossName));
    // Placed, sized and keyed in the first window.
    keys.cross = {true, 0.25f, 0.75f, 150, 140, 'J', 'I', 'L', 'K'};
    keys.enabled = true;
    ClickControl(second, L"btn_keycross");
    ExpectPlacedCross(keys.cross);
    auto* cross = dynamic_cast<ui::Box*>(second->GetVideoView()->FindSubControl(PadKeyMapping::kCrossName));
    ASSERT_NE(cross, nullptr) << "the second window shows the cross";
    const struct {
      const wchar_t* box;
      uint16_t key;
    } shown[] = {{L"hotkey_left", 'J'}, {L"hotkey_up", 'I'}, {L"hotkey_right", 'L'}, {L"hotkey_down", 'K'}};
    for (const auto& k : shown) {
      auto* hotkey = dynamic_cast<ui::HotKey*>(cross->FindSubControl(k.box));
      ASSERT_NE(hotkey, nullptr);
      EXPECT_EQ(hotkey->GetHotKey(), k.key) << wide_to_utf8(k.box);
    }
    ui::headless::Flush(second->GetHWND());
    ASSERT_TRUE(ui::headless::SavePng(second->GetHWND(), kit_test::ShotPath("pad_form_cross_in_second_window.png")));
    // The first window's cross key is a touch, not a key for the phone.
    EXPECT_FALSE(first->KeyPositionEvent(true, 'J')) << "J went to the phone as a plain key";
    EXPECT_FALSE(first->KeyPositionEvent(false, 'J'));
    keys.enabled = false;
    ClickControl(second, L"btn_save");
    ExpectPlacedCrossSaved();
  });
}

// The "more" menu shows the key-position bar in landscape; turned upright, the window's list shows
// its key-position tool selected, and the tool's first click hides the bar (and the next shows it).
TEST(PadForm, TheListsKeyPositionToolFollowsABarTheMoreMenuShowed) {
  WithKit([](HostForm* host) {
    key_mapping_layout() = KeyMappingLayout();
    ToolLists lists;
    lists.top.clear();
    lists.right = {128, 352};
    set_tool_lists(lists);
    UserSettings s = user_settings();
    s.screenDirection = 1;
    s.setting_rotation = false;
    set_user_settings(s);
    ListPhone("AC32", "H", "42", 2);
    PadForm* form = Open(host, "AC32");
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->GetOrientation(), 0);
    HWND hwnd = form->GetHWND();
    ui::Control* bar = form->FindControl(L"box_keypos");
    ui::Control* tool = form->FindControl(L"opt_fold_keypos");
    ASSERT_TRUE(bar && tool);
    ASSERT_FALSE(bar->IsVisible());
    ASSERT_FALSE(tool->IsVisible()) << "in landscape the tool is in the menu";
    form->RunTool(128);
    kit_test::Pump();
    auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
    ASSERT_EQ(menus.size(), 1u);
    auto* menu = dynamic_cast<nim_comp::CMenuWnd*>(menus[0]);
    ASSERT_NE(menu, nullptr);
    ui::headless::Flush(menu->GetHWND());
    ClickControl(menu, L"opt_fold_keypos");
    kit_test::PumpFor(50);
    ASSERT_TRUE(bar->IsVisible());
    form->RunTool(96);  // upright
    kit_test::PumpFor(50);
    ASSERT_EQ(form->GetOrientation(), 1);
    ASSERT_TRUE(tool->IsVisible());
    EXPECT_TRUE(tool->IsSelected()) << "the tool shows the bar as hidden";
    ui::headless::Flush(hwnd);
    ASSERT_TRUE(ui::headless::SavePng(hwnd, kit_test::ShotPath("pad_form_keypos_tool_upright.png")));
    for (bool want : {false, true}) {
      SCOPED_TRACE(want ? "second click" : "first click");
      const RECT before = WindowRect(hwnd);
      ui::headless::Flush(hwnd);
      ClickControl(form, L"opt_fold_keypos");
      kit_test::PumpFor(50);
      EXPECT_EQ(bar->IsVisible(), want);
      EXPECT_EQ(tool->IsSelected(), want);
      const RECT after = WindowRect(hwnd);
      EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + (want ? 40 : -40));
    }
  });
}

// After "清空" the show switch stays on; boxes added then are shown, and switching it off hides
// them at once.
TEST(PadForm, BoxesAddedAfterClearingHideWithTheSwitch) {
  WithKit([](HostForm* host) {
    KeyMappingLayout& keys = key_mapping_layout();
    keys = KeyMappingLayout();
    keys.showToolbar = true;
    keys.showBoxes = true;
    keys.keys = {{1, 0.5f, 0.5f, 70, 70, 'Q'}};
    ListPhone("AC26", "Z", "36", 2);
    PadForm* form = Open(host, "AC26");
    ASSERT_NE(form, nullptr);
    ui::DuiVideoViewEx* view = form->GetVideoView();
    auto* hide = dynamic_cast<ui::CheckBox*>(form->FindControl(L"opt_hide"));
    ASSERT_TRUE(hide && hide->IsSelected());
    ASSERT_TRUE(view->FindSubControl(L"dragbox_1"));
    ClickControl(form, L"btn_clear");
    EXPECT_FALSE(view->FindSubControl(L"dragbox_1"));
    ClickControl(form, L"btn_skillkey");
    ClickControl(form, L"btn_keycross");
    ASSERT_EQ(keys.keys.size(), 1u);
    const std::wstring added = L"dragbox_" + std::to_wstring(keys.keys[0].ID);
    EXPECT_TRUE(view->FindSubControl(added));
    EXPECT_TRUE(view->FindSubControl(PadKeyMapping::kCrossName));
    ClickControl(form, L"opt_hide");
    EXPECT_FALSE(hide->IsSelected());
    EXPECT_FALSE(view->FindSubControl(added)) << "the new key box stayed after hiding";
    EXPECT_FALSE(view->FindSubControl(PadKeyMapping::kCrossName)) << "the new cross stayed after hiding";
    ClickControl(form, L"opt_hide");
    EXPECT_TRUE(view->FindSubControl(added));
    EXPECT_TRUE(view->FindSubControl(PadKeyMapping::kCrossName));
  });
}

// Delay reports arrive on the session's threads while the UI thread adds and removes key boxes and
// the reset-line tip: the reports never walk the window's controls, and the last one shows.
TEST(PadForm, DelayReportsFromOtherThreadsWhileKeyBoxesComeAndGo) {
  WithKit([](HostForm* host) {
    key_mapping_layout() = KeyMappingLayout();
    auto session = ListPhone("AC27", "R", "37", 2);
    session->setLine(1);
    host->ints["server_line_37"] = 1;
    PadForm* form = Open(host, "AC27");
    ASSERT_NE(form, nullptr);
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      for (int i = 0; i < 20000; ++i) session->setDelayTime(160 + i % 50);
      done = true;
    });
    PadKeyMapping* keys = form->KeyMapping();
    ui::DuiVideoViewEx* view = form->GetVideoView();
    int rounds = 0;
    while (!done || rounds < 20) {
      for (int i = 0; i < 4; ++i) keys->AddKey();
      keys->AddCross();
      form->Quality()->UpdateDelayDisplay(300);
      form->Quality()->UpdateDelayDisplay(300);
      if (ui::Control* tip = view->FindSubControl(L"box_reset_isp_tip")) view->Remove(tip);
      keys->Clear();
      kit_test::Pump();
      ++rounds;
    }
    reporter.join();
    // One more report once the UI thread is quiet: it shows.
    std::thread([&] { session->setDelayTime(42); }).join();
    kit_test::PumpFor(50);
    auto* delay = dynamic_cast<ui::Label*>(form->FindControl(L"label_delay"));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->GetText(), L"42ms");
  });
}

// A new window opens where the last one closed, or in the middle of the main window's work area
// when that place is off it; a window closed partly above or left of the screen, or maximised
// (it covers the work area then), leaves the remembered place as it was.
TEST(PadForm, ANewWindowTakesTheRememberedPlaceAndClosingRemembersIt) {
  WithKit([](HostForm* host) {
    ListPhone("AC91", "P", "31", 2);
    auto openAt = [&](int x, int y) {
      UserSettings s = user_settings();
      s.pad_x = x;
      s.pad_y = y;
      set_user_settings(s);
      return Open(host, "AC91");
    };
    auto closeAt = [&](PadForm* form, int x, int y, bool maximise) {
      HWND hwnd = form->GetHWND();
      ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (maximise) ::SendMessage(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
      kit_test::Pump();
      form->OnWindowClose();
      kit_test::PumpFor(50);
      EXPECT_FALSE(::IsWindow(hwnd));
    };
    struct Case {
      const char* what;
      int padX, padY;          // remembered before the window opens
      int openX, openY;        // where it opens
      int movedX, movedY;      // where it is when it closes
      bool maximised;          // closed maximised
      int keptX, keptY;        // remembered afterwards
    } cases[] = {
        {"inside", 300, 200, 300, 200, 150, 100, false, 150, 100},
        {"right of the work area", 5000, 200, 960, 200, 160, 110, false, 160, 110},
        {"above the work area", 300, -900, 300, 520, 170, 120, false, 170, 120},
        {"closed above the screen", 300, 200, 300, 200, 180, -20, false, 300, 200},
        {"closed left of the screen", 300, 200, 300, 200, -30, 130, false, 300, 200},
        {"closed maximised", 300, 200, 300, 200, 190, 140, true, 300, 200},
    };
    for (const Case& c : cases) {
      PadForm* form = openAt(c.padX, c.padY);
      ASSERT_NE(form, nullptr) << c.what;
      const RECT r = WindowRect(form->GetHWND());
      EXPECT_EQ(r.left, c.openX) << c.what;
      EXPECT_EQ(r.top, c.openY) << c.what;
      // A place off the work area is rewritten at once.
      EXPECT_EQ(user_settings().pad_x, c.openX) << c.what;
      EXPECT_EQ(user_settings().pad_y, c.openY) << c.what;
      closeAt(form, c.movedX, c.movedY, c.maximised);
      EXPECT_EQ(user_settings().pad_x, c.keptX) << c.what;
      EXPECT_EQ(user_settings().pad_y, c.keptY) << c.what;
    }
  });
}

// The batch-start form goes along with its phone window: beside its right edge after a move or a
// resize (a change of Z order alone leaves it), told when the window is activated, closed with it.
TEST(PadForm, TheBatchStartFormFollowsItsPhoneWindowAndClosesWithIt) {
  WithKit([](HostForm* host) {
    ListPhone("AC92", "Q", "32", 2);
    auto got = std::make_shared<std::vector<std::pair<UINT, WPARAM>>>();
    auto* batch = new BatchStartForm(got);
    ASSERT_TRUE(batch->Create(nullptr, L"batch", 0, 0));
    HWND batchHwnd = batch->GetHWND();
    host->batchStart = batchHwnd;
    PadForm* form = Open(host, "AC92");
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    auto expectBeside = [&](const char* step) {
      const RECT phone = WindowRect(hwnd), b = WindowRect(batchHwnd);
      EXPECT_EQ(b.left, phone.right) << step;
      EXPECT_EQ(b.top, phone.top) << step;
    };
    ::SetWindowPos(hwnd, nullptr, 120, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    kit_test::Pump();
    expectBeside("moved");
    form->RunTool(96);  // turned: a new size
    kit_test::Pump();
    expectBeside("turned");
    // A change of Z order alone: the form stays where the user put it.
    ::SetWindowPos(batchHwnd, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    kit_test::Pump();
    EXPECT_EQ(WindowRect(batchHwnd).left, 5);
    EXPECT_EQ(WindowRect(batchHwnd).top, 6);
    got->clear();
    ::SendMessage(hwnd, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    ::SendMessage(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().first, static_cast<UINT>(WM_BATCHSTART_PAD_ACTIVATED));
    EXPECT_EQ(got->front().second, reinterpret_cast<WPARAM>(hwnd));
    got->clear();
    form->OnWindowClose();
    kit_test::PumpFor(50);
    EXPECT_FALSE(::IsWindow(hwnd));
    ASSERT_FALSE(got->empty());
    EXPECT_EQ(got->front().first, static_cast<UINT>(WM_CLOSE));
    EXPECT_FALSE(::IsWindow(batchHwnd));
    host->batchStart = nullptr;
  });
}

// The phone's screen rotation, told on the session's thread, turns the window when the setting
// allows: rotations 0 and 2 are portrait, 1 and 3 landscape; with the setting off it stays.
TEST(PadForm, ThePhonesRotationTurnsTheWindowWhenTheSettingAllows) {
  WithKit([](HostForm* host) {
    ListPhone("AC93", "R", "33", 2);
    PadForm* form = Open(host, "AC93");
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    struct Case {
      bool setting;
      int rotation, orientation, width, height;
    } cases[] = {{true, 3, 0, 720, 405}, {true, 2, 1, 405, 720}, {true, 1, 0, 720, 405},
                 {true, 0, 1, 405, 720}, {false, 1, 1, 405, 720}};
    for (const Case& c : cases) {
      UserSettings s = user_settings();
      s.setting_rotation = c.setting;
      set_user_settings(s);
      std::thread([form, r = c.rotation] { form->onScreenRotation(r); }).join();
      kit_test::Pump();
      const RECT w = WindowRect(hwnd);
      EXPECT_EQ(form->GetOrientation(), c.orientation) << c.rotation << " " << c.setting;
      EXPECT_EQ(w.right - w.left, c.width) << c.rotation << " " << c.setting;
      EXPECT_EQ(w.bottom - w.top, c.height) << c.rotation << " " << c.setting;
    }
  });
}

// A maximised window keeps the work area whatever bar shows or hides and whether the side box is
// folded: the video gives the bars their room, and the bars stay on the screen.
TEST(PadForm, AMaximisedWindowKeepsTheWorkAreaAsBarsShowAndTheSideBoxFolds) {
  WithKit([](HostForm* host) {
    key_mapping_layout().showToolbar = false;
    UserSettings s = user_settings();
    s.setting_rotation = false;
    set_user_settings(s);
    ListPhone("AC90", "L", "23", 2);
    PadForm* form = Open(host, "AC90");
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    RECT work{0, 0, 0, 0};
    ASSERT_TRUE(::SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    const int a = (work.bottom - work.top) - 40;  // the height under the title bar
    ::SendMessage(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    kit_test::Pump();
    ASSERT_TRUE(::IsZoomed(hwnd));
    auto expectOnWorkArea = [&](const char* step) {
      ui::headless::Flush(hwnd);
      const RECT r = WindowRect(hwnd);
      EXPECT_TRUE(::IsZoomed(hwnd)) << step;
      EXPECT_EQ(r.left, work.left) << step;
      EXPECT_EQ(r.top, work.top) << step;
      EXPECT_EQ(r.right, work.right) << step;
      EXPECT_EQ(r.bottom, work.bottom) << step;
      const int bars = form->GetToolBarHeight();
      EXPECT_EQ(form->GetVideoView()->GetFixedHeight(), a - bars) << step;
      EXPECT_EQ(form->GetVideoView()->GetFixedWidth(), static_cast<int>(static_cast<float>(a - bars) * 0.5625f))
          << step;
      for (const wchar_t* name : {L"box_keypos", L"box_record"}) {
        ui::Control* bar = form->FindControl(name);
        if (bar && bar->IsVisible()) {
          EXPECT_LE(bar->GetPos().bottom, work.bottom - work.top) << step;
        }
      }
    };
    expectOnWorkArea("maximised");
    form->ShowKeyPositionBar(true);
    kit_test::Pump();
    expectOnWorkArea("key-position bar shown");
    form->ShowExtraBar(host->GetHWND());
    kit_test::Pump();
    expectOnWorkArea("record bar shown");
    form->FoldToolBox(true);
    kit_test::Pump();
    expectOnWorkArea("side box folded");
    form->FoldToolBox(false);
    kit_test::Pump();
    expectOnWorkArea("side box unfolded");
    form->ShowExtraBar(nullptr);
    form->ShowKeyPositionBar(false);
    kit_test::Pump();
    expectOnWorkArea("bars hidden");
    // Restored, the window has its remembered size with the bars shown then.
    form->ShowKeyPositionBar(true);
    ::SendMessage(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    kit_test::Pump();
    EXPECT_FALSE(::IsZoomed(hwnd));
    const RECT r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 405);
    EXPECT_EQ(r.bottom - r.top, 760);
  });
}

}  // namespace
