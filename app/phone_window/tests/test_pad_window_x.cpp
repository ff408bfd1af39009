// The phone window in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is unset)
// against the sim's wss:// stream node, a phone of each kind, driven with xdotool as a person would:
// the picture numbers read from the screen advance; the turn tool, an edge drag (9:16 within a
// pixel), maximise and restore (the X server's geometry read) and fold; Esc closes (the session
// back at the preview level, the open mark signalled) or, as Back, reaches the phone and keeps the
// window; an AUTH refusal shows its text and OK closes; the reboot question reaches the main window; a phone window opens over the
// main window, also as a box over it closes. Screenshots go to the build folder's screenshots.
#include "controls/form_opener.h"
#include "controls/msg_box.h"
#include "pad_window_x.h"
#include "ui/text_util.h"
#include "x_stack.h"

using namespace pad_x;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new Env("pad-window-x"));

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
    ASSERT_TRUE(WaitViewPictures(form, 5)) << "no picture in the view";
    // The numbers the node drew are read back from the screen and advance.
    x_test::Shot shot;
    const std::string live = ShotDir() + "/pad_window_x_" + kind + "_live.png";
    const int first = WaitScreenFrame(form, shot, live);
    ASSERT_GE(first, 0) << "no picture on the screen";
    ASSERT_GE(WaitScreenFrame(form, shot, live, 30000, first), 0) << "the picture on the screen stays at " << first;
    RECT r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, 405);
    EXPECT_EQ(r.bottom - r.top, 720);

    // An edge drag of 40 pixels to the right: the video area stays 9:16 within a pixel.
    const int midY = (r.top + r.bottom) / 2;
    x_test::RunTool({"xdotool", "mousemove", std::to_string(r.right - 2), std::to_string(midY), "sleep", "0.05",
                     "mousedown", "1", "sleep", "0.05", "mousemove", std::to_string(r.right + 18), std::to_string(midY),
                     "sleep", "0.05", "mousemove", std::to_string(r.right + 38), std::to_string(midY), "sleep", "0.1",
                     "mouseup", "1"});
    // The drag is done once the window has grown and the new width is remembered (on release).
    auto width = [&] { return WindowRect(hwnd).right - WindowRect(hwnd).left; };
    x_test::PumpUntil([&] { return width() >= 405 + 36 && user_settings().window_width == width(); }, 10000);
    RECT dragged = WindowRect(hwnd);
    EXPECT_GT(dragged.right - dragged.left, 405);
    EXPECT_NEAR(VideoAspect(form) * 16.0, 9.0, 16.0 / (dragged.bottom - dragged.top - 40));
    EXPECT_EQ(user_settings().window_width, dragged.right - dragged.left);
    shot.Take(ShotDir() + "/pad_window_x_" + kind + "_dragged.png");

    // The turn tool: landscape at the remembered size, turned back.
    ClickScreen(ScreenCentre(form, L"btn_screen"));
    x_test::PumpUntil(
        [&] { return form->GetOrientation() == 0 && width() == dragged.bottom - dragged.top; }, 10000);
    EXPECT_EQ(form->GetOrientation(), 0);
    RECT turned = WindowRect(hwnd);
    EXPECT_EQ(turned.right - turned.left, dragged.bottom - dragged.top);
    EXPECT_EQ(turned.bottom - turned.top, dragged.right - dragged.left);
    kit_test::PumpFor(500);
    shot.Take(ShotDir() + "/pad_window_x_" + kind + "_turned.png");
    ClickScreen(ScreenCentre(form, L"btn_screen"));
    x_test::PumpUntil([&] { return form->GetOrientation() == 1 && width() == dragged.right - dragged.left; }, 10000);
    EXPECT_EQ(form->GetOrientation(), 1);

    // Maximise with the title bar's button: with no window manager on this X server the window takes
    // the work area of its monitor itself, as the server's geometry shows, and its video the
    // maximised portrait size (9:16 under the title bar); restore gives back the place and size.
    RECT restored = WindowRect(hwnd);
    const std::string title = ui::WideToUtf8(form->GetWindowTitle());
    auto onScreen = [&](const RECT& want) {
      x_stack::Geometry g;
      return x_stack::WindowGeometry(title, &g) && g.x == want.left && g.y == want.top &&
             g.width == want.right - want.left && g.height == want.bottom - want.top;
    };
    auto describe = [&] {
      x_stack::Geometry g;
      if (!x_stack::WindowGeometry(title, &g)) return std::string("not shown");
      return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
             std::to_string(g.height);
    };
    ASSERT_TRUE(x_test::PumpUntil([&] { return onScreen(restored); }, 10000)) << describe();
    RECT work{0, 0, 0, 0};
    ASSERT_TRUE(::GetWorkAreaOfWindow(hwnd, &work));
    ClickScreen(ScreenCentre(form, L"maxbtn"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return ::IsZoomed(hwnd) && onScreen(work); }, 10000))
        << "maximised: " << ::IsZoomed(hwnd) << ", on the screen at " << describe() << ", the work area "
        << work.left << "," << work.top << " " << work.right - work.left << "x" << work.bottom - work.top;
    const int usable = work.bottom - form->GetToolBarHeight() - 40;  // under the title bar
    EXPECT_EQ(form->GetVideoView()->GetFixedHeight(), usable);
    EXPECT_EQ(form->GetVideoView()->GetFixedWidth(), static_cast<int>(usable * 0.5625f));
    EXPECT_FALSE(form->FindControl(L"maxbtn")->IsVisible());
    kit_test::PumpFor(300);
    shot.Take(ShotDir() + "/pad_window_x_" + kind + "_maximised.png");
    ClickScreen(ScreenCentre(form, L"restorebtn"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !::IsZoomed(hwnd) && onScreen(restored); }, 10000))
        << "maximised: " << ::IsZoomed(hwnd) << ", on the screen at " << describe();
    EXPECT_TRUE(form->FindControl(L"maxbtn")->IsVisible());
    EXPECT_NEAR(VideoAspect(form) * 16.0, 9.0, 16.0 / (restored.bottom - restored.top - 40));

    // Fold the side box: 40 narrower; unfold.
    ClickScreen(ScreenCentre(form, L"btn_fold"));
    x_test::PumpUntil([&] { return width() == restored.right - restored.left - 40; }, 10000);
    RECT folded = WindowRect(hwnd);
    EXPECT_EQ(folded.right - folded.left, restored.right - restored.left - 40);
    kit_test::PumpFor(200);
    shot.Take(ShotDir() + "/pad_window_x_" + kind + "_folded.png");
    ClickScreen(ScreenCentre(form, L"btn_fold"));
    x_test::PumpUntil([&] { return width() == restored.right - restored.left; }, 10000);
    EXPECT_EQ(width(), restored.right - restored.left);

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
    shot.Take(ShotDir() + std::string("/pad_window_x_") + (sdk ? "sdk" : "player") + "_refused.png");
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
    shot.Take(ShotDir() + "/pad_window_x_reboot_question.png");
    RECT br = WindowRect(box);
    ClickScreen({br.left + 20, br.top + 15});
    x_test::RunTool({"xdotool", "key", "Return"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return !host->reboots.empty(); }, 5000));
    EXPECT_EQ(host->reboots, std::vector<std::string>{phone.code});
    Unlist(phone);
  });
}

// A phone window opens over the main window the person just clicked, and is on the screen the
// moment the open call returns (others read the screen without waiting for the window's loop);
// asked for again while it lies under the main window, it comes back on top.
TEST(PadWindowXMain, APhoneWindowOpensOnTopOfTheMainWindow) {
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(false, "X-PL-TOP");
    ::SetWindowPos(host->GetHWND(), nullptr, 0, 0, 1280, 800, SWP_NOZORDER);
    host->ShowWindow(true, true);
    kit_test::PumpFor(300);
    ClickScreen({640, 400});
    // Whether `upper` is on the screen above `lower`, with the stack as seen.
    auto above = [](const std::string& upper, const std::string& lower, std::string* seen) {
      const auto stack = x_stack::ScreenStack();
      *seen = x_stack::Describe(stack);
      const int u = x_stack::Place(stack, upper), l = x_stack::Place(stack, lower);
      return u >= 0 && l >= 0 && u < l;
    };
    const std::string phoneTitle = "云手机P42";
    std::string seen;
    PadForm* form = open_pad_window(host, phone.code);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(above(phoneTitle, "host", &seen)) << "when the open returned: " << seen;
    kit_test::PumpFor(500);
    EXPECT_TRUE(above(phoneTitle, "host", &seen)) << seen;
    x_test::Shot shot;
    shot.Take(ShotDir() + "/pad_window_x_on_top.png");

    // The main window brought forward over it (as a click does under a window manager): asked
    // for again, the phone's window comes back on top.
    host->ActiveWindow();
    kit_test::PumpFor(300);
    ASSERT_TRUE(above("host", phoneTitle, &seen)) << seen;
    EXPECT_EQ(open_pad_window(host, phone.code), form);
    EXPECT_TRUE(above(phoneTitle, "host", &seen)) << "when the open returned: " << seen;
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
  });
}

// A dialog-like form of the main window's own, shown fake-modal over it.
class OwnedForm : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return W(PHONE_WINDOW_TEST_DATA); }
  std::wstring GetSkinFile() override { return L"video.xml"; }
  std::wstring GetWindowClassName() const override { return L"OwnedForm"; }
};

// A question box or a fake-modal form over the main window closes, which gives the main window
// the activation back, and a phone window opens at once: from the box's answer, or (a person's
// click on the main window taken in the same turn) before the box's window is gone. The phone's
// window lies over the main window when the open returns and after the box has gone.
TEST(PadWindowXMain, APhoneWindowOpenedAsABoxOverTheMainWindowClosesIsOnTop) {
  enum class When { kFromTheAnswer, kBeforeTheBoxIsGone, kAsAFormCloses };
  const struct Case {
    const char* name;
    When when;
  } cases[] = {{"opened from the box's answer", When::kFromTheAnswer},
               {"opened in the turn the box was answered", When::kBeforeTheBoxIsGone},
               {"opened in the turn a fake-modal form closed", When::kAsAFormCloses}};
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(false, "X-PL-BOX");
    ::SetWindowPos(host->GetHWND(), nullptr, 0, 0, 1280, 800, SWP_NOZORDER);
    host->ShowWindow(true, true);
    kit_test::PumpFor(300);
    const std::string phoneTitle = "云手机P42";
    auto above = [&phoneTitle](std::string* seen) {
      const auto stack = x_stack::ScreenStack();
      *seen = x_stack::Describe(stack);
      const int u = x_stack::Place(stack, phoneTitle), l = x_stack::Place(stack, "host");
      return u >= 0 && l >= 0 && u < l;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const HWND owner = host->GetHWND();
      PadForm* form = nullptr;
      std::string seen, whenOpened;
      bool openedAbove = false;
      auto open = [&] {
        form = open_pad_window(host, phone.code);
        openedAbove = above(&whenOpened);
      };
      auto* box = new nim_comp::MsgBox();
      OwnedForm* owned = nullptr;
      if (c.when == When::kAsAFormCloses) {
        delete box;
        box = nullptr;
        owned = nim_comp::ShowOwnedForm(new OwnedForm(), owner, L"owned");
        ASSERT_NE(owned, nullptr);
      } else {
        ASSERT_TRUE(box->Create(owner, L"", nim_comp::MsgBox::kStyle, 0, true, ui::UiRect()));
        box->SetContent(L"确认打开云手机？");
        box->SetButtons(L"确定", L"");
        box->ShowModal(owner, [&](int) {
          if (c.when == When::kFromTheAnswer) open();
        });
      }
      const HWND boxHwnd = box ? box->GetHWND() : owned->GetHWND();
      kit_test::PumpFor(300);
      ASSERT_FALSE(::IsWindowEnabled(owner)) << "the main window waits for the box";
      if (c.when == When::kFromTheAnswer) {
        // The person presses the box's button with the keyboard: its caption clicked, Return.
        RECT br = WindowRect(boxHwnd);
        ClickScreen({br.left + 20, br.top + 15});
        x_test::RunTool({"xdotool", "key", "Return"});
        ASSERT_TRUE(x_test::PumpUntil([&] { return form != nullptr; }, 5000)) << "the answer never came";
      } else {
        if (box) box->EndWithResult(nim_comp::MB_YES);
        else owned->Close();
        ASSERT_TRUE(::IsWindow(boxHwnd)) << "the box's window goes on a later turn";
        open();
      }
      ASSERT_NE(form, nullptr);
      EXPECT_TRUE(openedAbove) << "when the open returned: " << whenOpened;
      ASSERT_TRUE(x_test::PumpUntil([&] { return !::IsWindow(boxHwnd); }, 5000));
      kit_test::PumpFor(500);
      EXPECT_TRUE(above(&seen)) << "once the box had gone: " << seen;
      x_test::Shot shot;
      shot.Take(ShotDir() + "/pad_window_x_after_box_" + std::to_string(static_cast<int>(c.when)) + ".png");
      ::DestroyWindow(form->GetHWND());
      kit_test::PumpFor(200);
      host->ActiveWindow();
      kit_test::PumpFor(200);
    }
    Unlist(phone);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PadWindowX, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Sdk") : std::string("Player"); });

}  // namespace
