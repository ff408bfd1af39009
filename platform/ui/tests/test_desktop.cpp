// The kit's desktop services on the headless backend: dropped files as the window's handler reads
// them through the drop handle, the notification-area icon's menu and commands, tool tips and
// animated GIF frames.

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/headless.h"
#include "ui/image.h"
#include "ui/text_util.h"
#include "ui/tray_icon.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

// Runs `read` on each WM_DROPFILES the window gets.
struct DropHandler : IUIMessageFilter {
  std::function<void(HDROP)> read;
  int drops = 0;
  HDROP last = nullptr;
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM, bool& handled) override {
    if (msg != WM_DROPFILES) return 0;
    ++drops;
    last = reinterpret_cast<HDROP>(wparam);
    if (read) read(last);
    handled = true;
    return 0;
  }
};

struct Commands : IUIMessageFilter {
  std::vector<UINT> ids;
  std::vector<LPARAM>* clicks = nullptr;  // lParams of WM_APP + 7, the tray's callback message
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override {
    if (msg == WM_COMMAND) ids.push_back(LOWORD(wparam));
    if (msg == WM_APP + 7 && clicks && wparam == 0) clicks->push_back(lparam);
    handled = msg == WM_COMMAND || msg == WM_APP + 7;
    return 0;
  }
};

}  // namespace

TEST(FileDrop, TheHandleAnswersDuringItsMessageOnly) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"desktop/", L"desktop.xml");
    HWND hwnd = form->Create(nullptr, L"drop", 0, 0);
    ASSERT_TRUE(hwnd);
    DropHandler h;
    form->AddMessageFilter(&h);
    const std::vector<std::wstring> files = {L"/tmp/安装包.apk", L"/home/u/a b.txt"};

    // Not accepted: nothing arrives.
    headless::DropFiles(hwnd, 10, 10, files);
    EXPECT_EQ(h.drops, 0);

    DragAcceptFiles(hwnd, TRUE);
    struct Case {
      UINT index;
      bool with_buf;
      UINT size;
      UINT result;
      std::wstring text;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, false, 0, 2, L""},              // the number of files
        {0, false, 0, 12, L""},                       // a length without the NUL
        {1, true, 260, 15, L"/home/u/a b.txt"},       // a whole path
        {1, true, 6, 5, L"/home"},                    // cut to the buffer, NUL-terminated
        {1, true, 0, 0, L"?"},                        // no room at all: the buffer is left alone
        {2, true, 260, 0, L"?"},                      // past the last file
    };
    POINT pt{0, 0};
    BOOL inside = FALSE;
    h.read = [&](HDROP drop) {
      for (const Case& c : cases) {
        wchar_t buf[260] = L"?";
        UINT r = DragQueryFile(drop, c.index, c.with_buf ? buf : nullptr, c.size);
        EXPECT_EQ(r, c.result) << "index " << c.index << " size " << c.size;
        if (c.with_buf) { EXPECT_EQ(std::wstring(buf), c.text) << "index " << c.index << " size " << c.size; }
      }
      inside = DragQueryPoint(drop, &pt);
    };
    headless::DropFiles(hwnd, 30, 40, files);
    ASSERT_EQ(h.drops, 1);
    EXPECT_TRUE(inside);
    EXPECT_EQ(pt.x, 30);
    EXPECT_EQ(pt.y, 40);
    // The handle is gone once its message has been handled, even without DragFinish.
    EXPECT_EQ(DragQueryFile(h.last, 0xFFFFFFFFu, nullptr, 0), 0u);

    // A handle finished during its message answers nothing more; a drop outside the client area
    // says so.
    UINT after = 1;
    h.read = [&](HDROP drop) {
      DragFinish(drop);
      after = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
      inside = DragQueryPoint(drop, &pt);
      DragFinish(drop);  // twice does no harm
    };
    headless::DropFiles(hwnd, -5, 10, files);
    EXPECT_EQ(h.drops, 2);
    EXPECT_EQ(after, 0u);
    EXPECT_FALSE(inside);
    h.read = [&](HDROP drop) { inside = DragQueryPoint(drop, &pt); };
    headless::DropFiles(hwnd, -5, 10, files);
    EXPECT_FALSE(inside);
    EXPECT_EQ(pt.x, -5);

    // No files, a disabled window, or no longer accepted: nothing arrives.
    headless::DropFiles(hwnd, 10, 10, {});
    EnableWindow(hwnd, FALSE);
    headless::DropFiles(hwnd, 10, 10, files);
    EnableWindow(hwnd, TRUE);
    DragAcceptFiles(hwnd, FALSE);
    headless::DropFiles(hwnd, 10, 10, files);
    EXPECT_EQ(h.drops, 3);
    form->RemoveMessageFilter(&h);
    form->Destroy();
  });
}

TEST(TrayIcon, ShowsItsMenuAndPostsTheChosenEntryToTheOwner) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"desktop/", L"desktop.xml");
    HWND hwnd = form->Create(nullptr, L"tray", 0, 0);
    ASSERT_TRUE(hwnd);
    Commands log;
    std::vector<LPARAM> clicks;
    log.clicks = &clicks;
    form->AddMessageFilter(&log);
    const std::wstring icon = W(UI_TEST_DATA) + L"desktop/frames.gif";
    {
      TrayIcon tray;
      EXPECT_FALSE(tray.Add(hwnd, W(UI_TEST_DATA) + L"desktop/missing.png", L"tip"));
      EXPECT_FALSE(tray.Add(nullptr, icon, L"tip"));
      EXPECT_TRUE(headless::TrayIcons().empty());
      tray.SetMenu({{3051, L"显示主面板"}, {0, L""}, {3050, L"退出"}}, 3051);
      ASSERT_TRUE(tray.Add(hwnd, icon, L"Ombrel云手机"));
      EXPECT_FALSE(tray.Add(hwnd, icon, L"twice"));
      auto shown = headless::TrayIcons();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].tip, "Ombrel云手机");
      EXPECT_EQ(shown[0].icon, WideToUtf8(icon));
      ASSERT_EQ(shown[0].menu.size(), 3u);
      EXPECT_EQ(shown[0].menu[0], std::make_pair(3051u, std::string("显示主面板")));
      EXPECT_EQ(shown[0].menu[1].first, 0u);
      EXPECT_EQ(shown[0].default_id, 3051u);

      // A choice is posted: the owner sees it on its next turn, never inside the desktop's call.
      headless::ChooseTrayEntry(3050);
      EXPECT_TRUE(log.ids.empty());
      kit_test::Pump();
      EXPECT_EQ(log.ids, std::vector<UINT>{3050});
      // The icon's activation chooses the default entry.
      headless::ChooseTrayEntry(0);
      kit_test::Pump();
      EXPECT_EQ(log.ids, (std::vector<UINT>{3050, 3051}));

      // Clicks on the icon reach the owner as its callback message, posted, once one is set.
      headless::ClickTray();
      kit_test::Pump();
      EXPECT_TRUE(clicks.empty()) << "no callback message yet";
      tray.SetCallbackMessage(WM_APP + 7);
      headless::ClickTray();
      EXPECT_TRUE(clicks.empty());
      kit_test::Pump();
      headless::ClickTray(true);
      kit_test::Pump();
      EXPECT_EQ(clicks, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
      EXPECT_EQ(log.ids, (std::vector<UINT>{3050, 3051})) << "clicks choose no entry";

      EXPECT_TRUE(tray.Modify(L"", L"新的提示"));
      EXPECT_EQ(headless::TrayIcons()[0].tip, "新的提示");
      EXPECT_EQ(headless::TrayIcons()[0].icon, WideToUtf8(icon));
      EXPECT_FALSE(tray.Modify(W(UI_TEST_DATA) + L"desktop/missing.png", L""));

      // Removed and added again: the same menu, no second icon.
      tray.Remove();
      EXPECT_TRUE(headless::TrayIcons().empty());
      EXPECT_FALSE(tray.Modify(L"", L"x"));
      ASSERT_TRUE(tray.Add(hwnd, icon, L"again"));
      ASSERT_EQ(headless::TrayIcons().size(), 1u);
      EXPECT_EQ(headless::TrayIcons()[0].menu.size(), 3u);
    }
    EXPECT_TRUE(headless::TrayIcons().empty()) << "the icon outlived its object";

    // An owner destroyed while its icon is shown: a choice goes nowhere.
    TrayIcon tray;
    tray.SetMenu({{7, L"a"}});
    ASSERT_TRUE(tray.Add(hwnd, icon, L"tip"));
    form->RemoveMessageFilter(&log);
    form->Destroy();
    headless::ChooseTrayEntry(7);
    kit_test::Pump();
    EXPECT_EQ(log.ids.size(), 2u);
  });
}

namespace {

HWND TipWindow() { return FindWindow(L"ToolTip", nullptr); }

// Runs the UI loop until `pred` holds or `ms` pass; the milliseconds it took (-1: never).
template <class P>
int MsUntil(P pred, int ms = 3000) {
  gint64 start = g_get_monotonic_time();
  while (!pred()) {
    if (g_get_monotonic_time() - start > ms * 1000) return -1;
    kit_test::PumpFor(2);
  }
  return static_cast<int>((g_get_monotonic_time() - start) / 1000);
}

// A control that notes, on the kit's clock, when it first paints each frame of its animated
// background. The time is taken before the frame is drawn: drawing is what schedules the step to the
// next frame, so the gap between two first paints is never shorter than the frame's delay, however
// late the loop gets round to painting or the test to looking.
class FrameClock : public Control {
 public:
  struct Shown {
    size_t frame;
    gint64 at_us;
  };
  void PaintBkImage(RenderContext* render) override {
    gint64 now = g_get_monotonic_time();
    Control::PaintBkImage(render);
    if (!extras() || extras()->gif_image.expired()) return;
    const size_t frame = extras()->gif_frame;
    if (shown.empty() || shown.back().frame != frame) shown.push_back({frame, now});
  }
  std::vector<Shown> shown;
};

}  // namespace

// The tip of a control shows after the pointer rests on it, with the control's text, under the
// pointer; it goes when the pointer moves to another control, and a press keeps it away until the
// pointer has left the control.
TEST(ToolTip, ShowsAfterHoverAndGoesOnLeaveOrPress) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"desktop/", L"desktop.xml");
    HWND hwnd = form->Create(nullptr, L"tips", 0, 0);
    ASSERT_TRUE(hwnd);
    SetWindowPos(hwnd, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    headless::Flush(hwnd);
    UiRect tip_rc = form->FindControl(L"tip")->GetPos();
    UiRect plain = form->FindControl(L"c0")->GetPos();
    const int tx = tip_rc.left + 10, ty = tip_rc.top + 10;

    headless::MouseMove(hwnd, tx, ty);
    int waited = MsUntil([] { return TipWindow() != nullptr; });
    ASSERT_GE(waited, 0) << "no tip";
    EXPECT_GE(waited, 400) << "the tip came before the pointer rested";
    HWND tip = FindWindow(L"ToolTip", L"点击复制设备号");
    ASSERT_TRUE(tip) << "the tip has another text";
    RECT wr{};
    GetWindowRect(tip, &wr);
    EXPECT_EQ(wr.left, 100 + tx);
    EXPECT_EQ(wr.top, 100 + ty + 20);
    EXPECT_GT(wr.right - wr.left, 60);
    headless::Flush(tip);
    std::string png = kit_test::ShotPath("ui_tooltip.png");
    EXPECT_TRUE(headless::SavePng(tip, png));
    EXPECT_EQ(headless::GetPixel(tip, 0, 0), 0xFF767676u) << "no border";
    EXPECT_EQ(headless::GetPixel(tip, 3, 3), 0xFFFFFFFFu) << "no white ground";
    EXPECT_FALSE(IsWindowEnabled(tip) && GetFocus() == tip) << "the tip took the focus";

    // Moving within the control keeps it, with the control's new text if it has changed; onto a
    // control without a tip removes it.
    headless::MouseMove(hwnd, tx + 5, ty + 2);
    EXPECT_TRUE(IsWindow(tip));
    form->FindControl(L"tip")->SetToolTipText(L"剩余 3 天");
    headless::MouseMove(hwnd, tx + 4, ty + 2);
    EXPECT_TRUE(FindWindow(L"ToolTip", L"剩余 3 天"));
    form->FindControl(L"tip")->SetToolTipText(L"点击复制设备号");
    headless::MouseMove(hwnd, tx + 5, ty + 2);
    tip = FindWindow(L"ToolTip", L"点击复制设备号");
    ASSERT_TRUE(tip);
    headless::MouseMove(hwnd, plain.left + 5, plain.top + 5);
    EXPECT_FALSE(IsWindow(tip));
    kit_test::PumpFor(700);
    EXPECT_FALSE(TipWindow());

    // Back on it, then a press: gone, and not back while the pointer stays.
    headless::MouseMove(hwnd, tx, ty);
    ASSERT_GE(MsUntil([] { return TipWindow() != nullptr; }), 0);
    headless::ButtonDown(hwnd, tx, ty);
    headless::ButtonUp(hwnd, tx, ty);
    EXPECT_FALSE(TipWindow());
    headless::MouseMove(hwnd, tx + 1, ty);
    kit_test::PumpFor(700);
    EXPECT_FALSE(TipWindow());
    // Leaving the window ends it too; a tip pending when the window goes never shows.
    headless::MouseMove(hwnd, plain.left + 5, plain.top + 5);
    headless::MouseMove(hwnd, tx, ty);
    ASSERT_GE(MsUntil([] { return TipWindow() != nullptr; }), 0);
    form->WndProc(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(TipWindow());
    headless::MouseMove(hwnd, tx, ty);
    form->Destroy();
    kit_test::PumpFor(700);
    EXPECT_FALSE(TipWindow());
  });
}

// An animated GIF: every frame decoded as it shows, with its delay; a control with it as its
// background cycles the frames, each staying at least its delay.
TEST(AnimatedImage, GifFramesPlayWithTheirDelays) {
  kit_test::RunOnUi([] {
    auto image = ImageCache::GetImage(W(UI_TEST_DATA) + L"desktop/frames.gif");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetFrameCount(), 3u);
    const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    const int delays[] = {100, 200, 300};
    for (size_t i = 0; i < 3; ++i) {
      cairo_surface_t* s = image->GetFrame(i);
      cairo_surface_flush(s);
      auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + 5 * cairo_image_surface_get_stride(s));
      EXPECT_EQ(px[5], colours[i]) << "frame " << i;
      EXPECT_EQ(image->GetFrameDelay(i), delays[i]) << "frame " << i;
    }
    auto still = ImageCache::GetImage(W(UI_TEST_DATA) + L"sample/ck.png");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->GetFrameCount(), 1u);
    EXPECT_EQ(still->GetFrameDelay(0), 0);

    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"desktop/", L"desktop.xml");
    HWND hwnd = form->Create(nullptr, L"gif", 0, 0);
    ASSERT_TRUE(hwnd);
    // The same control as the form's, but one that notes when each frame is painted.
    Control* from_xml = form->FindControl(L"gif");
    ASSERT_TRUE(from_xml);
    Box* box = from_xml->GetParent();
    ASSERT_TRUE(box);
    auto* clock = new FrameClock();
    for (auto [key, value] : {std::pair{L"float", L"true"}, {L"margin", L"180,120,0,0"}, {L"width", L"30"},
                              {L"height", L"30"}, {L"bkimage", L"frames.gif"}}) {
      clock->SetAttribute(key, value);
    }
    ASSERT_TRUE(box->Remove(from_xml));
    ASSERT_TRUE(box->Add(clock));
    form->ShowWindow();
    UiRect rc = clock->GetPos();
    auto shows = [&](uint32_t colour) {
      return [&, colour] {
        headless::Flush(hwnd);
        return headless::GetPixel(hwnd, rc.left + 10, rc.top + 10) == colour;
      };
    };
    ASSERT_TRUE(shows(colours[0])());
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3; ++i) {
        ASSERT_GE(MsUntil(shows(colours[(i + 1) % 3]), 5000), 0) << "frame " << (i + 1) % 3 << " never came";
      }
    }
    // Each frame stays for its own delay, timed from when the kit painted it to when it painted the next.
    const auto& shown = clock->shown;
    ASSERT_GE(shown.size(), 7u);
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(shown[k].frame, k % 3) << "paint " << k;
    for (size_t k = 0; k + 1 < 7; ++k) {
      EXPECT_GE(shown[k + 1].at_us - shown[k].at_us, delays[k % 3] * 1000LL)
          << "frame " << k % 3 << " left before its delay";
    }
    // A control showing another image starts that one afresh and stops stepping the old one.
    clock->SetBkImage(L"../sample/ck.png");
    headless::Flush(hwnd);
    uint32_t still_px = headless::GetPixel(hwnd, rc.left + 10, rc.top + 10);
    kit_test::PumpFor(400);
    headless::Flush(hwnd);
    EXPECT_EQ(headless::GetPixel(hwnd, rc.left + 10, rc.top + 10), still_px);
    form->Destroy();
  });
}
