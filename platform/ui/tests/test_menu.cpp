// Pop-up menus from menu layout files: placement at a point and inside the work area, a height
// capped at the work area, a choice, a press elsewhere and Escape closing it with its closed
// callback, finding it by class and title and through the window manager, sub-menus whose entries
// go back to their entry, keys that move a highlight and Enter that chooses, a menu whose window
// cannot be made; the file dialog's answers (one call per chosen file, a cancel) as the program
// sees them.

#include <gtest/gtest.h>

#include <map>

#include "kit_test_util.h"
#include "nim_comp/file_dialog.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "ui/headless.h"
#include "ui/text_util.h"

using namespace ui;
using kit_test::W;
using nim_comp::CMenuElementUI;
using nim_comp::CMenuWnd;

namespace {

const std::wstring kMenus = W(UI_TEST_DATA) + L"menu/";

struct Opened {
  CMenuWnd* menu = nullptr;
  HWND hwnd = nullptr;
  int closed = 0;
};

// Opens a menu; `o.closed` counts its closed callback.
void Open(Opened& o, const std::wstring& file, POINT at, HWND owner = nullptr) {
  o.menu = new CMenuWnd(owner);
  o.menu->SetClosedCallback([&o] { ++o.closed; });
  o.menu->Init(file, kMenus, at);
  o.hwnd = o.menu->GetHWND();
  o.menu->Show();
  headless::Flush(o.hwnd);
}

CMenuElementUI* Entry(CMenuWnd* m, const std::wstring& name) { return dynamic_cast<CMenuElementUI*>(m->FindControl(name)); }

// The names of the entries shown highlighted (in their hot state), in order.
std::wstring Highlighted(CMenuWnd* m) {
  std::wstring names;
  ListBox* list = m->GetMenuList();
  for (int i = 0; list && i < list->GetCount(); ++i) {
    Control* c = list->GetItemAt(static_cast<size_t>(i));
    if (c->GetState() == kControlStateHot) names += (names.empty() ? L"" : L" ") + c->GetName();
  }
  return names;
}

void ClickEntry(HWND hwnd, Control* c) {
  headless::Flush(hwnd);
  UiRect r = c->GetPosWithScrollOffset();
  headless::Click(hwnd, r.left + 5, r.top + 5);
}

}  // namespace

TEST(MenuTest, OpensAtThePointAndStaysInsideTheWorkArea) {
  kit_test::RunOnUi([] {
    headless::SetWorkArea(UiRect(0, 0, 1000, 700));
    struct Case {
      POINT at;
      UiRect expect;
    };
    // The menu is 124 x 76: three entries of 120 x 24 and a padding of 2.
    const Case cases[] = {
        {{300, 200}, UiRect(300, 200, 424, 276)},
        {{950, 200}, UiRect(876, 200, 1000, 276)},  // past the right edge: moved left
        {{300, 680}, UiRect(300, 624, 424, 700)},   // past the bottom: moved up
        {{-20, -5}, UiRect(0, 0, 124, 76)},
    };
    for (const Case& c : cases) {
      Opened o;
      Open(o, L"menu.xml", c.at);
      ASSERT_TRUE(o.hwnd);
      UiRect r = o.menu->GetPos();
      EXPECT_EQ(r.left, c.expect.left) << c.at.x << "," << c.at.y;
      EXPECT_EQ(r.top, c.expect.top) << c.at.x << "," << c.at.y;
      EXPECT_EQ(r.GetWidth(), c.expect.GetWidth());
      EXPECT_EQ(r.GetHeight(), c.expect.GetHeight());
      EXPECT_EQ(o.menu->GetWindowClassName(), L"MenuWnd");
      DestroyWindow(o.hwnd);
      EXPECT_EQ(o.closed, 1);
    }
    // A menu taller than the work area is cut to it, and its list scrolls.
    Opened o;
    Open(o, L"long.xml", POINT{10, 10});
    EXPECT_EQ(o.menu->GetPos().GetHeight(), 700);
    EXPECT_EQ(o.menu->GetPos().top, 0);
    headless::Flush(o.hwnd);
    EXPECT_GT(o.menu->GetMenuList()->GetScrollRange().cy, 0);
    DestroyWindow(o.hwnd);
    headless::SetWorkArea(UiRect(0, 0, 1920, 1040));
  });
}

TEST(MenuTest, AChoiceAPressElsewhereAndEscapeCloseIt) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    HWND main = form->Create(nullptr, L"main", 0, 0);
    form->ShowWindow();
    {
      Opened o;
      Open(o, L"menu.xml", POINT{100, 100}, main);
      int chosen = 0;
      Entry(o.menu, L"m_copy")->AttachSelect([&](EventArgs*) { ++chosen; return true; });
      // Found again by class and title.
      SetWindowText(o.hwnd, L"MenuWnd");
      EXPECT_EQ(FindWindow(L"MenuWnd", L"MenuWnd"), o.hwnd);
      EXPECT_EQ(FindWindow(L"MenuWnd", L"other"), nullptr);
      // Listed by the window manager while it is open, like the program's other windows.
      auto* windows = nim_comp::WindowsManager::GetInstance();
      ASSERT_EQ(windows->GetWindowsByClassName(CMenuWnd::kClassName).size(), 1u);
      EXPECT_EQ(windows->GetWindowsByClassName(CMenuWnd::kClassName)[0], o.menu);
      EXPECT_EQ(windows->GetWindow(CMenuWnd::kClassName, o.menu->GetWindowId()), o.menu);
      ClickEntry(o.hwnd, Entry(o.menu, L"m_copy"));
      EXPECT_EQ(chosen, 1);
      kit_test::Pump();
      EXPECT_FALSE(IsWindow(o.hwnd));
      EXPECT_EQ(o.closed, 1);
      EXPECT_EQ(FindWindow(L"MenuWnd", L"MenuWnd"), nullptr);
      EXPECT_TRUE(windows->GetWindowsByClassName(CMenuWnd::kClassName).empty());
    }
    {
      Opened o;
      Open(o, L"menu.xml", POINT{100, 100}, main);
      int chosen = 0;
      Entry(o.menu, L"m_copy")->AttachSelect([&](EventArgs*) { ++chosen; return true; });
      headless::Click(main, 390, 300);  // a press in the main window
      kit_test::Pump();
      EXPECT_FALSE(IsWindow(o.hwnd));
      EXPECT_EQ(o.closed, 1);
      EXPECT_EQ(chosen, 0);
    }
    {
      Opened o;
      Open(o, L"menu.xml", POINT{100, 100}, main);
      headless::Click(o.hwnd, 1, 1);  // a press on the menu's padding keeps it
      kit_test::Pump();
      EXPECT_TRUE(IsWindow(o.hwnd));
      headless::KeyPress(o.hwnd, VK_ESCAPE);
      kit_test::Pump();
      EXPECT_FALSE(IsWindow(o.hwnd));
      EXPECT_EQ(o.closed, 1);
    }
    {
      // Closing every window the program has (its exit) closes an open menu too.
      Opened o;
      Open(o, L"menu.xml", POINT{100, 100}, main);
      nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
      kit_test::Pump();
      EXPECT_FALSE(IsWindow(o.hwnd));
      EXPECT_EQ(o.closed, 1);
    }
    form->Destroy();
  });
}

TEST(MenuTest, SubMenusOpenBesideTheirEntryAndGiveTheEntriesBack) {
  kit_test::RunOnUi([] {
    Opened o;
    Open(o, L"menu.xml", POINT{100, 100});
    CMenuElementUI* more = Entry(o.menu, L"m_more");
    ASSERT_TRUE(more);
    EXPECT_EQ(more->GetSubMenuItemCount(), 2);
    EXPECT_EQ(o.menu->GetMenuList()->GetCount(), 3) << "sub-entries are not entries of the menu";
    UiRect r = more->GetPos();
    headless::MouseMove(o.hwnd, r.left + 5, r.top + 5);
    CMenuWnd* sub = more->GetSubMenu();
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->GetPos().left, o.menu->GetPos().left + r.right);
    EXPECT_EQ(sub->GetPos().top, o.menu->GetPos().top + r.top);
    EXPECT_EQ(sub->GetMenuList()->GetCount(), 2);
    EXPECT_EQ(more->GetSubMenuItemCount(), 0);
    // Hovering another entry closes the sub-menu; its entries return.
    UiRect q = Entry(o.menu, L"m_quit")->GetPos();
    HWND sub_hwnd = sub->GetHWND();
    headless::MouseMove(o.hwnd, q.left + 5, q.top + 5);
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(sub_hwnd));
    EXPECT_EQ(more->GetSubMenu(), nullptr);
    EXPECT_EQ(more->GetSubMenuItemCount(), 2);
    EXPECT_TRUE(IsWindow(o.hwnd));
    // Again; a choice in the sub-menu closes both.
    headless::MouseMove(o.hwnd, r.left + 5, r.top + 5);
    sub = more->GetSubMenu();
    ASSERT_TRUE(sub);
    sub_hwnd = sub->GetHWND();
    int chosen = 0;
    Entry(sub, L"m_sub2")->AttachSelect([&](EventArgs*) { ++chosen; return true; });
    ClickEntry(sub_hwnd, Entry(sub, L"m_sub2"));
    EXPECT_EQ(chosen, 1);
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(sub_hwnd));
    EXPECT_FALSE(IsWindow(o.hwnd));
    EXPECT_EQ(o.closed, 1);
  });
}

// Entries paint their state colours over the menu's background: the hovered entry its hot colour,
// the pressed one its pushed colour, a selected one its selected colour; an entry without them
// stays on the background, and leaving an entry takes its colour away.
TEST(MenuTest, EntriesShowTheirHotPushedAndSelectedColours) {
  kit_test::RunOnUi([] {
    Opened o;
    Open(o, L"colours.xml", POINT{100, 100});
    auto at = [&](const wchar_t* name) {
      headless::Flush(o.hwnd);
      UiRect r = Entry(o.menu, name)->GetPos();
      return headless::GetPixel(o.hwnd, r.left + 60, r.top + 12);
    };
    const uint32_t white = 0xFFFFFFFF, hot = 0xFFE1E6EB, pushed = 0xFFCED4DB, selected = 0xFF804020;
    EXPECT_EQ(at(L"c0"), white);
    EXPECT_EQ(at(L"c1"), white);
    UiRect r0 = Entry(o.menu, L"c0")->GetPos();
    UiRect r2 = Entry(o.menu, L"c2")->GetPos();
    headless::MouseMove(o.hwnd, r0.left + 5, r0.top + 5);
    EXPECT_EQ(at(L"c0"), hot);
    EXPECT_EQ(at(L"c1"), white);
    headless::ButtonDown(o.hwnd, r0.left + 5, r0.top + 5);
    EXPECT_EQ(at(L"c0"), pushed);
    // The press ends outside the entry: no choice, the menu stays.
    headless::MouseMove(o.hwnd, r2.left + 5, r2.top + 5);
    headless::ButtonUp(o.hwnd, r2.left + 5, r2.top + 5);
    EXPECT_TRUE(IsWindow(o.hwnd));
    EXPECT_EQ(at(L"c0"), white);
    EXPECT_EQ(at(L"c2"), white) << "no hot colour: the background";
    Entry(o.menu, L"c1")->Selected(true, false);
    EXPECT_EQ(at(L"c1"), selected);
    UiRect r1 = Entry(o.menu, L"c1")->GetPos();
    headless::MouseMove(o.hwnd, r1.left + 5, r1.top + 5);
    EXPECT_EQ(at(L"c1"), hot) << "hover shows over the selection";
    headless::MouseMove(o.hwnd, r2.left + 5, r2.top + 5);
    EXPECT_EQ(at(L"c1"), selected);
    o.menu->Close(0);
    kit_test::Pump();
  });
}

// The keys move a highlight over the entries and choose nothing: the entries' "select" (what the
// program's menus bind their actions to), their click and the list's select stay silent and the
// menu stays open, whatever Up, Down, Home and End do. The highlight skips what is not an entry, a
// disabled and a hidden entry, stops at either end, is one entry with the pointer's hover, and
// Enter chooses the entry it is on. (Moving once ran each entry it landed on: one Down in a group's
// menu deleted the group.)
TEST(MenuTest, KeysMoveTheHighlightAndOnlyEnterChooses) {
  struct Case {
    std::vector<int> keys;
    const wchar_t* highlighted;  // null: none
  };
  const Case cases[] = {
      {{VK_DOWN}, L"k0"},
      {{VK_DOWN, VK_DOWN}, L"k1"},                    // past the line
      {{VK_DOWN, VK_DOWN, VK_DOWN}, L"k4"},           // past the disabled and the hidden entry
      {{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN}, L"k4"},  // the last stays
      {{VK_UP}, L"k0"},
      {{VK_DOWN, VK_UP}, L"k0"},                      // the first stays
      {{VK_END}, L"k4"},
      {{VK_END, VK_UP}, L"k1"},
      {{VK_END, VK_HOME}, L"k0"},
      {{VK_RETURN}, nullptr},                         // nothing highlighted: nothing chosen
  };
  const wchar_t* names[] = {L"k0", L"k1", L"k2", L"k3", L"k4"};
  kit_test::RunOnUi([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.keys));
      Opened o;
      Open(o, L"keys.xml", POINT{100, 100});
      ASSERT_TRUE(o.hwnd);
      std::map<std::wstring, int> events;
      for (const wchar_t* name : names) {
        Entry(o.menu, name)->AttachSelect([&events, name](EventArgs*) { ++events[std::wstring(name) + L" select"]; return true; });
        Entry(o.menu, name)->AttachClick([&events, name](EventArgs*) { ++events[std::wstring(name) + L" click"]; return true; });
      }
      o.menu->GetMenuList()->AttachSelect([&events](EventArgs*) { ++events[L"list select"]; return true; });
      for (int vk : c.keys) headless::KeyPress(o.hwnd, vk);
      kit_test::Pump();
      EXPECT_TRUE(events.empty()) << "a key that moves ran " << WideToUtf8(events.begin()->first);
      ASSERT_TRUE(IsWindow(o.hwnd)) << "the menu closed";
      EXPECT_EQ(o.closed, 0);
      EXPECT_EQ(Highlighted(o.menu), c.highlighted ? c.highlighted : L"");
      for (const wchar_t* name : names) EXPECT_FALSE(Entry(o.menu, name)->IsSelected()) << "a key selected an entry";
      if (c.highlighted) {
        // The highlight shows: the entry's hot colour.
        headless::Flush(o.hwnd);
        UiRect r = Entry(o.menu, c.highlighted)->GetPos();
        EXPECT_EQ(headless::GetPixel(o.hwnd, r.right - 5, r.top + 12), 0xFFE1E6EBu);
      }
      DestroyWindow(o.hwnd);
      kit_test::Pump();
    }

    // The pointer and the keys move one highlight; Enter chooses where it is, once, and closes.
    Opened o;
    Open(o, L"keys.xml", POINT{100, 100});
    std::map<std::wstring, int> events;
    for (const wchar_t* name : names) {
      Entry(o.menu, name)->AttachSelect([&events, name](EventArgs*) { ++events[std::wstring(name) + L" select"]; return true; });
      Entry(o.menu, name)->AttachClick([&events, name](EventArgs*) { ++events[std::wstring(name) + L" click"]; return true; });
    }
    UiRect r1 = Entry(o.menu, L"k1")->GetPos(), r0 = Entry(o.menu, L"k0")->GetPos();
    headless::MouseMove(o.hwnd, r1.left + 5, r1.top + 5);
    EXPECT_EQ(Highlighted(o.menu), L"k1") << "the hovered entry";
    headless::KeyPress(o.hwnd, VK_DOWN);
    EXPECT_EQ(Highlighted(o.menu), L"k4");
    headless::MouseMove(o.hwnd, r0.left + 5, r0.top + 5);
    EXPECT_EQ(Highlighted(o.menu), L"k0");
    headless::KeyPress(o.hwnd, VK_DOWN);
    EXPECT_EQ(Highlighted(o.menu), L"k1");
    headless::MouseMove(o.hwnd, r0.left + 8, r0.top + 6);  // the pointer moves on the entry it is over
    EXPECT_EQ(Highlighted(o.menu), L"k0");
    EXPECT_TRUE(events.empty());
    headless::KeyPress(o.hwnd, VK_DOWN);
    headless::KeyPress(o.hwnd, VK_RETURN);
    EXPECT_EQ(events, (std::map<std::wstring, int>{{L"k1 select", 1}, {L"k1 click", 1}}));
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(o.hwnd));
    EXPECT_EQ(o.closed, 1);
  });
}

// A menu whose window cannot be made stays usable for the rest of its caller's task (no entries,
// nothing shown) and goes afterwards, as a closed menu. (It freed itself inside Init, under the
// caller that goes on to fill and show it.)
TEST(MenuTest, AMenuWhoseWindowCannotBeMadeGoesAfterItsCaller) {
  kit_test::RunOnUi([] {
    headless::RefuseNewWindows(true);
    int closed = 0;
    auto* menu = new CMenuWnd(nullptr);
    menu->Init(L"menu.xml", kMenus, POINT{100, 100});
    headless::RefuseNewWindows(false);
    menu->SetClosedCallback([&closed] { ++closed; });
    EXPECT_EQ(menu->GetHWND(), nullptr);
    EXPECT_EQ(menu->FindControl(L"m_copy"), nullptr);
    EXPECT_EQ(menu->GetMenuList(), nullptr);
    menu->ResizeMenu();
    menu->Show();
    EXPECT_EQ(closed, 0);
    kit_test::Pump();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(CMenuWnd::kClassName).empty());
    // A sub-menu that cannot be made: its entry keeps its entries, and opens them later.
    Opened o;
    Open(o, L"menu.xml", POINT{100, 100});
    CMenuElementUI* more = Entry(o.menu, L"m_more");
    UiRect r = more->GetPos();
    headless::RefuseNewWindows(true);
    headless::MouseMove(o.hwnd, r.left + 5, r.top + 5);
    headless::RefuseNewWindows(false);
    EXPECT_EQ(more->GetSubMenu(), nullptr);
    EXPECT_EQ(more->GetSubMenuItemCount(), 2);
    kit_test::Pump();
    headless::MouseMove(o.hwnd, r.left + 5, r.bottom + 5);
    headless::MouseMove(o.hwnd, r.left + 5, r.top + 5);
    ASSERT_NE(more->GetSubMenu(), nullptr);
    EXPECT_EQ(more->GetSubMenu()->GetMenuList()->GetCount(), 2);
    DestroyWindow(o.hwnd);
    kit_test::Pump();
  });
}

TEST(FileDialogTest, OneCallPerChosenFileAndACancel) {
  kit_test::RunOnUi([] {
    std::vector<std::pair<BOOL, std::wstring>> got;
    auto collect = [&](BOOL ok, std::wstring path) { got.push_back({ok, path}); };
    headless::SetFileDialogAnswer({L"/data/a.apk", L"/data/b.apk"});
    auto* dlg = new nim_comp::CFileDialogEx();
    dlg->SetMultiSel(true);
    dlg->SetTitle(L"上传");
    dlg->SetFilter({{L"所有文件(*.*)", L"*.*"}, {L"安卓(*.apk)", L"*.apk"}});
    dlg->AyncShowOpenFileDlg(collect);
    EXPECT_TRUE(got.empty()) << "the answer comes later, from the loop";
    kit_test::Pump();
    EXPECT_EQ(headless::LastFileDialogTitle(), L"上传");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(BOOL(TRUE), std::wstring(L"/data/a.apk")));
    EXPECT_EQ(got[1], std::make_pair(BOOL(TRUE), std::wstring(L"/data/b.apk")));
    got.clear();
    headless::SetFileDialogAnswer({});
    (new nim_comp::CFileDialogEx())->AyncShowSaveFileDlg(collect);
    kit_test::Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(BOOL(FALSE), std::wstring()));
  });
}

// A save dialog's default extension goes on a chosen name that has none, whichever backend answered;
// an open dialog's paths stay as chosen.
TEST(FileDialogTest, ASaveDialogsDefaultExtensionGoesOnANameWithoutOne) {
  kit_test::RunOnUi([] {
    struct Case {
      bool save;
      const wchar_t* ext;
      const wchar_t* chosen;
      const wchar_t* given;
    };
    const Case cases[] = {
        {true, L"xlsx", L"/data/代理IP列表", L"/data/代理IP列表.xlsx"},
        {true, L".txt", L"/data/list", L"/data/list.txt"},
        {true, L"xlsx", L"/data/list.txt", L"/data/list.txt"},      // an extension of its own
        {true, L"plan", L"/data.d/plan", L"/data.d/plan.plan"},     // a dot in a folder is none
        {true, L"", L"/data/list", L"/data/list"},
        {false, L"xlsx", L"/data/list", L"/data/list"},
    };
    for (const Case& c : cases) {
      std::wstring got;
      headless::SetFileDialogAnswer({c.chosen});
      auto* dlg = new nim_comp::CFileDialogEx();
      dlg->SetDefExt(c.ext);
      auto done = [&got](BOOL, std::wstring path) { got = path; };
      if (c.save) dlg->AyncShowSaveFileDlg(done);
      else dlg->AyncShowOpenFileDlg(done);
      kit_test::Pump();
      EXPECT_EQ(got, c.given) << (c.save ? "save " : "open ") << ui::WideToUtf8(c.chosen);
    }
    headless::SetFileDialogAnswer({});
  });
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv());
  return RUN_ALL_TESTS();
}
