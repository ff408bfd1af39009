// The phone window in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is unset)
// against the sim's wss:// stream node, a phone of each kind, driven with xdotool as a person would:
// the picture numbers read from the screen advance; the turn tool, an edge drag (9:16 within a
// pixel) and fold; Esc closes (the session back at the preview level, the open
// mark signalled) or, as Back, reaches the phone and keeps the window; an AUTH refusal shows its
// text and OK closes; the reboot question reaches the main window. Screenshots go to $TMPDIR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "core/window_messages.h"
#include "kit_test_util.h"
#include "nim_comp/windows_manager.h"
#include "pad_sim_run.h"
#include "phone_window/pad_form.h"
#include "sim/stream_frame_mark.h"
#include "x_test_util.h"

using kit_test::W;

namespace {

pad_sim::Stack* g_stack = nullptr;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(x_test::EnsureDisplay()) << "no X display and no Xvfb";
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string tmpl = ::testing::TempDir() + "pad-window-x-XXXXXX";
    root_ = mkdtemp(tmpl.data());
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      std::string dir = root_ + "/" + v;
      mkdir(dir.c_str(), 0700);
      setenv(v, dir.c_str(), 1);
    }
    ConfigManager::GetInstance();
    g_stack = new pad_sim::Stack();
    ASSERT_TRUE(g_stack->Start("test_pad_window_x")) << g_stack->error;
    register_video_views();
    ui::GlobalManager::SetBackend(ui::BackendType::kNative);
    ui::GlobalManager::Startup(W(UI_TEST_RES), create_program_control, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
  }
  void TearDown() override {
    PadControl::WaitTeardown();
    ui::GlobalManager::Shutdown();
  }

 private:
  std::string root_;
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Env);

std::string Tmp() { return getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp"; }

// The main window as the phone window meets it: settings answered, the rest recorded.
class HostForm : public ui::WindowImplBase, public IPadFormHost {
 public:
  std::wstring GetSkinFolder() override { return W(PHONE_WINDOW_TEST_DATA); }
  std::wstring GetSkinFile() override { return L"video.xml"; }
  std::wstring GetWindowClassName() const override { return L"HostForm"; }
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override {}
  void UpdateSyncTargets() override {}
  HWND GetBatchStartWindow() const override { return nullptr; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_MAINFORM_GET_SETTING_INT) return lparam;
    if (msg == WM_MAINFORM_REBOOT && wparam) reboots.push_back(reinterpret_cast<const char*>(wparam));
    if (msg > WM_USER + 2024 && msg < WM_USER + 2085) return 0;
    return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
  }
  std::vector<std::string> reboots;
};

struct Phone {
  std::string code;
  std::shared_ptr<PadControl> session;
};

Phone ListPhone(bool sdk, const std::string& code) {
  std::shared_ptr<PadInfo> pad = sdk ? g_stack->SdkPad(code) : g_stack->PlayerPad(code);
  pad->instanceName = sdk ? "云手机S" : "云手机P";
  pad->instanceId = "42";
  std::shared_ptr<PadControl> session =
      sdk ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(pad)) : std::make_shared<PadControl>(pad);
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock)[code] = pad;
  store.padCodeList(lock).push_back(code);
  store.sessionMap(lock)[code] = session;
  return {code, session};
}

void Unlist(const Phone& p) {
  p.session->stop(0x21);
  PadControl::WaitTeardown();
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock).clear();
  store.padCodeList(lock).clear();
  store.sessionMap(lock).clear();
}

// Runs body on the UI thread with a host window and default settings.
void WithHost(const std::function<void(HostForm*)>& body) {
  pad_sim::RunOnUi([&] {
    set_user_settings(UserSettings());
    set_tool_lists(ToolLists());
    auto* host = new HostForm();
    ASSERT_TRUE(host->Create(nullptr, L"host", 0, 0));
    body(host);
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    if (::IsWindow(host->GetHWND())) ::DestroyWindow(host->GetHWND());
    kit_test::PumpFor(100);
  });
}

RECT WindowRect(HWND hwnd) {
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(hwnd, &r);
  return r;
}

// A control's centre on the screen.
POINT ScreenCentre(PadForm* form, const wchar_t* name) {
  ui::Control* c = form->FindControl(name);
  RECT w = WindowRect(form->GetHWND());
  if (!c) return {-1, -1};
  ui::UiRect r = c->GetPos();
  return {w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2};
}

void ClickScreen(POINT p) {
  x_test::RunTool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "sleep", "0.05", "click", "1"});
  kit_test::PumpFor(150);
}

// The picture number the screen shows in the window's video view; -1 without one.
int ScreenFrameNumber(PadForm* form, x_test::Shot& shot, const std::string& path) {
  if (!shot.Take(path)) return -1;
  RECT w = WindowRect(form->GetHWND());
  ui::UiRect v = form->GetVideoView()->GetPos();
  sim::BgraImage image{cairo_image_surface_get_data(shot.s), cairo_image_surface_get_width(shot.s),
                       cairo_image_surface_get_height(shot.s), cairo_image_surface_get_stride(shot.s)};
  return sim::ReadFrameMark(image, w.left + v.left, w.top + v.top, v.GetWidth(), v.GetHeight(), 720, 1280);
}

// The video area's shape: window less the title bar, the bars and the side box.
double VideoAspect(PadForm* form) {
  RECT r = WindowRect(form->GetHWND());
  const int w = (r.right - r.left) - (form->GetCollapsedToolWidth() ? 0 : 40);
  const int h = (r.bottom - r.top) - 40 - form->GetToolBarHeight();
  return static_cast<double>(w) / h;
}

class PadWindowX : public ::testing::TestWithParam<bool> {};

TEST_P(PadWindowX, LiveVideoTurnDragFoldAndEscCloses) {
  const bool sdk = GetParam();
  const std::string kind = sdk ? "sdk" : "player";
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(sdk, sdk ? "X-SDK-1" : "X-PL-1");
    PadForm* form = open_pad_window(host, phone.code);
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    std::shared_ptr<WindowEvent> event;
    {
      auto lock = DataManager::GetInstance().lock();
      event = form->GetPadInfo()->windowEvent;
    }
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->GetVideoView()->FramesTaken() > 5; }, 20000)) << "no picture";
    // The numbers the node drew are read back from the screen and advance.
    x_test::Shot shot;
    int first = -1, later = -1;
    const std::string live = Tmp() + "/pad_window_x_" + kind + "_live.png";
    ASSERT_TRUE(x_test::PumpUntil([&] { return (first = ScreenFrameNumber(form, shot, live)) >= 0; }, 10000));
    ASSERT_TRUE(x_test::PumpUntil(
        [&] { return (later = ScreenFrameNumber(form, shot, live)) >= 0 && later != first; }, 10000))
        << first;
    RECT r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 405);
    EXPECT_EQ(r.bottom - r.top, 720);

    // An edge drag of 40 pixels to the right: the video area stays 9:16 within a pixel.
    const int midY = (r.top + r.bottom) / 2;
    x_test::RunTool({"xdotool", "mousemove", std::to_string(r.right - 2), std::to_string(midY), "sleep", "0.05",
                     "mousedown", "1", "sleep", "0.05", "mousemove", std::to_string(r.right + 18), std::to_string(midY),
                     "sleep", "0.05", "mousemove", std::to_string(r.right + 38), std::to_string(midY), "sleep", "0.1",
                     "mouseup", "1"});
    kit_test::PumpFor(300);
    RECT dragged = WindowRect(hwnd);
    EXPECT_GT(dragged.right - dragged.left, 405);
    EXPECT_NEAR(VideoAspect(form) * 16.0, 9.0, 16.0 / (dragged.bottom - dragged.top - 40));
    EXPECT_EQ(user_settings().window_width, dragged.right - dragged.left);
    shot.Take(Tmp() + "/pad_window_x_" + kind + "_dragged.png");

    // The turn tool: landscape at the remembered size, turned back.
    ClickScreen(ScreenCentre(form, L"btn_screen"));
    EXPECT_EQ(form->GetOrientation(), 0);
    RECT turned = WindowRect(hwnd);
    EXPECT_EQ(turned.right - turned.left, dragged.bottom - dragged.top);
    EXPECT_EQ(turned.bottom - turned.top, dragged.right - dragged.left);
    kit_test::PumpFor(500);
    shot.Take(Tmp() + "/pad_window_x_" + kind + "_turned.png");
    ClickScreen(ScreenCentre(form, L"btn_screen"));
    EXPECT_EQ(form->GetOrientation(), 1);

    // (Maximise and restore need a window manager to grant them; the headless test covers them.)
    RECT restored = WindowRect(hwnd);

    // Fold the side box: 40 narrower; unfold.
    ClickScreen(ScreenCentre(form, L"btn_fold"));
    RECT folded = WindowRect(hwnd);
    EXPECT_EQ(folded.right - folded.left, restored.right - restored.left - 40);
    kit_test::PumpFor(200);
    shot.Take(Tmp() + "/pad_window_x_" + kind + "_folded.png");
    ClickScreen(ScreenCentre(form, L"btn_fold"));
    EXPECT_EQ(WindowRect(hwnd).right - WindowRect(hwnd).left, restored.right - restored.left);

    // Esc closes: the session goes back to the preview level and the open mark is signalled.
    ClickScreen(ScreenCentre(form, L"label_device_name"));
    x_test::RunTool({"xdotool", "key", "Escape"});
    ASSERT_TRUE(x_test::PumpUntil([&] { return !::IsWindow(hwnd); }, 5000));
    EXPECT_EQ(phone.session->getVideoLevel(), 5);
    EXPECT_TRUE(event->IsSignaled());
    EXPECT_FALSE(phone.session->isOpenInWindow());
    Unlist(phone);
  });
}

TEST_P(PadWindowX, EscAsBackReachesThePhoneAndKeepsTheWindow) {
  const bool sdk = GetParam();
  WithHost([&](HostForm* host) {
    UserSettings s = user_settings();
    s.key_esc_back = true;
    set_user_settings(s);
    Phone phone = ListPhone(sdk, sdk ? "X-SDK-2" : "X-PL-2");
    PadForm* form = open_pad_window(host, phone.code);
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->GetVideoView()->FramesTaken() > 0; }, 20000));
    const size_t before = g_stack->Inputs(phone.code, sim::kInKey);
    ClickScreen(ScreenCentre(form, L"label_device_name"));
    x_test::RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return g_stack->Inputs(phone.code, sim::kInKey) > before; }, 5000));
    EXPECT_TRUE(::IsWindow(hwnd));
    Unlist(phone);
  });
}

TEST_P(PadWindowX, AnAuthRefusalShowsItsTextAndOkCloses) {
  const bool sdk = GetParam();
  const std::string code = sdk ? "X-SDK-REFUSED" : "X-PL-REFUSED";
  sim::StreamNodeBehavior b = g_stack->node.Behavior();
  b.authCodeByInstance[code] = 60309012;
  g_stack->node.SetBehavior(b);
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(sdk, code);
    PadForm* form = open_pad_window(host, phone.code);
    ASSERT_NE(form, nullptr);
    HWND hwnd = form->GetHWND();
    HWND box = nullptr;
    ASSERT_TRUE(x_test::PumpUntil([&] { return (box = ::FindWindow(L"MsgBox", nullptr)) != nullptr; }, 20000));
    kit_test::PumpFor(300);
    x_test::Shot shot;
    shot.Take(Tmp() + std::string("/pad_window_x_") + (sdk ? "sdk" : "player") + "_refused.png");
    // The box takes the keyboard when its caption is clicked; Return presses its OK button.
    RECT br = WindowRect(box);
    ClickScreen({br.left + 20, br.top + 15});
    x_test::RunTool({"xdotool", "key", "Return"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return !::IsWindow(hwnd); }, 5000));
    Unlist(phone);
  });
}

TEST(PadWindowXMain, TheRebootQuestionReachesTheMainWindow) {
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(false, "X-PL-REBOOT");
    PadForm* form = open_pad_window(host, phone.code);
    ASSERT_NE(form, nullptr);
    kit_test::PumpFor(300);
    ClickScreen(ScreenCentre(form, L"btn_reboot"));
    HWND box = nullptr;
    ASSERT_TRUE(x_test::PumpUntil([&] { return (box = ::FindWindow(L"MsgBox", nullptr)) != nullptr; }, 5000));
    kit_test::PumpFor(300);
    x_test::Shot shot;
    shot.Take(Tmp() + "/pad_window_x_reboot_question.png");
    RECT br = WindowRect(box);
    ClickScreen({br.left + 20, br.top + 15});
    x_test::RunTool({"xdotool", "key", "Return"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return !host->reboots.empty(); }, 5000));
    EXPECT_EQ(host->reboots, std::vector<std::string>{phone.code});
    Unlist(phone);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PadWindowX, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Sdk") : std::string("Player"); });

}  // namespace
