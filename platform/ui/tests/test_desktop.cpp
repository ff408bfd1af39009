// The kit's desktop services on the headless backend: dropped files as the window's handler reads
// them through the drop handle, and the notification-area icon's menu and commands.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit_test_util.h"
#include "ui/headless.h"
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
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM, bool& handled) override {
    if (msg == WM_COMMAND) ids.push_back(LOWORD(wparam));
    handled = msg == WM_COMMAND;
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
        if (c.with_buf) EXPECT_EQ(std::wstring(buf), c.text) << "index " << c.index << " size " << c.size;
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

    // No files, or no longer accepted: nothing arrives.
    headless::DropFiles(hwnd, 10, 10, {});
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
