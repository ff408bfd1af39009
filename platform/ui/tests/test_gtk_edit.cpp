// The text field, the clipboard and hot keys in a real window (GTK on X11; an Xvfb of the test's own
// when DISPLAY is unset): keys typed with xdotool, Chinese text composed through GTK's input-method
// context (its pre-edit shown in the field, its commit typed), the clipboard shared with another
// program (xclip) in both directions with the watch seeing the other program's copy, hot keys
// pressed with xdotool, refused when this program or another X client holds them, and the open-file
// dialog answered by typing a path.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kit_test_util.h"
#include "nim_comp/file_dialog.h"
#include "ui/clipboard.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/text_util.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

namespace {

class GtkEdit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
    // GTK's own input method: Ctrl+Shift+U, hex digits and a space compose a character, with the
    // pre-edit shown while it is typed. No input-method daemon is needed.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    // The file chooser would start a session bus and its helpers bound to the test's X server;
    // local files need neither.
    setenv("GIO_USE_VFS", "local", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    kit_test::StartKit(BackendType::kNative);
  }
  static void TearDownTestSuite() { GlobalManager::Shutdown(); }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(GtkEdit, TypingAndInputMethodCommitOfChinese) {
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    HWND hwnd = form->Create(nullptr, L"edit", 0, 0);
    ASSERT_TRUE(hwnd);
    const int x0 = 60, y0 = 60;
    SetWindowPos(hwnd, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    auto* e = dynamic_cast<RichEdit*>(form->FindControl(L"e"));
    ASSERT_TRUE(e);
    headless::Flush(hwnd);
    std::wstring preedit_seen;
    int changes = 0;
    e->AttachTextChange([&](EventArgs*) { ++changes; return true; });
    UiRect r = e->GetPos();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hwnd); }));
    kit_test::PumpFor(200);
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + r.left + 20), std::to_string(y0 + r.top + 10),
                       "click", "1", "type", "--delay", "20", "ab"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText() == L"ab"; })) << WideToUtf8(e->GetText());
    EXPECT_EQ(form->GetFocus(), e);

    // 中 is U+4E2D: while the hex digits are typed the field shows the pre-edit.
    ASSERT_EQ(RunTool({"xdotool", "key", "--delay", "30", "ctrl+shift+u", "4", "e", "2", "d"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetPreedit().size() >= 4; })) << WideToUtf8(e->GetPreedit());
    EXPECT_NE(e->GetPreedit().find(L"4e2d"), std::wstring::npos) << WideToUtf8(e->GetPreedit());
    EXPECT_EQ(e->GetText(), L"ab");
    ASSERT_EQ(RunTool({"xdotool", "key", "space"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText() == L"ab中"; })) << WideToUtf8(e->GetText());
    EXPECT_EQ(e->GetPreedit(), L"");
    // 文 is U+6587.
    ASSERT_EQ(RunTool({"xdotool", "key", "--delay", "30", "ctrl+shift+u", "6", "5", "8", "7", "space"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText() == L"ab中文"; })) << WideToUtf8(e->GetText());
    EXPECT_EQ(changes, 4);
    // Keys that the method does not take still edit.
    ASSERT_EQ(RunTool({"xdotool", "key", "BackSpace", "Home", "x"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText() == L"xab中"; })) << WideToUtf8(e->GetText());

    // With the method detached, the composing keys type nothing of their own.
    e->SetImeEnabled(false);
    ASSERT_EQ(RunTool({"xdotool", "key", "--delay", "30", "End", "ctrl+shift+u", "4", "e", "space"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText().size() >= 7; })) << WideToUtf8(e->GetText());
    EXPECT_EQ(e->GetText(), L"xab中4e ");
    EXPECT_EQ(e->GetPreedit(), L"");
    form->Destroy();
  });
}

// Another program's copy is served by xclip in the foreground for as long as the test wants it and
// ended by the test: xclip's usual way, a copy of itself left in the background to serve the
// selection until another program takes it, would outlive the test on a display that other
// programs share (holding the test's output open, so that the run never ends).
TEST_F(GtkEdit, ClipboardIsSharedWithOtherProgramsAndWatched) {
  ASSERT_FALSE(GlobalManager::IsHeadless());
  const std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  const std::string in = dir + "/ui_clip_in_" + std::to_string(getpid()) + ".txt";
  const std::string out = dir + "/ui_clip_" + std::to_string(getpid()) + ".txt";
  // Copies `text` as another program: xclip owns the clipboard until it is ended.
  auto copy_elsewhere = [&](const std::string& text) {
    std::ofstream(in, std::ios::binary) << text;
    return StartBackground({"xclip", "-quiet", "-selection", "clipboard", "-i", in});
  };
  kit_test::RunOnUi([&] {
    int changes = 0;
    int id = Clipboard::AddWatch([&] { ++changes; });
    ASSERT_NE(id, 0);
    // Another program copies: the watch sees it and the text reads back.
    pid_t xclip = copy_elsewhere("剪贴板 from xclip");
    ASSERT_NE(xclip, 0);
    // (A change may also come first from an earlier owner going away: a previous run's xclip.)
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1 && Clipboard::GetUTF8Text() == "剪贴板 from xclip"; }, 10000))
        << "the watch never saw xclip's copy: " << changes << " " << Clipboard::GetUTF8Text();
    // The kit copies (xclip, no longer the owner, is ended): another program reads it.
    int before = changes;
    ASSERT_TRUE(Clipboard::SetText(L"来自窗口"));
    EndBackground(xclip);
    ASSERT_EQ(RunTool({"sh", "-c", "xclip -selection clipboard -o > '" + out + "'"}), 0);
    EXPECT_EQ(ReadFile(out), "来自窗口");
    EXPECT_TRUE(PumpUntil([&] { return changes > before; }));
    // A removed watch hears nothing more.
    Clipboard::RemoveWatch(id);
    int last = changes;
    xclip = copy_elsewhere("again");
    EXPECT_TRUE(PumpUntil([&] { return Clipboard::GetUTF8Text() == "again"; }, 10000));
    EXPECT_EQ(changes, last);
    EndBackground(xclip);
  });
  unlink(in.c_str());
  unlink(out.c_str());
}

// tests/x_other_client.cpp
void* GrabKeyAsOtherClient(const char* key_name, bool control, bool alt);
void CloseOtherClient(void* client);

namespace {

class HotKeyCatcher : public IUIMessageFilter {
 public:
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override {
    handled = false;
    if (msg == WM_HOTKEY) got.push_back({static_cast<int>(wparam), lparam});
    return 0;
  }
  std::vector<std::pair<int, LPARAM>> got;
};

}  // namespace

TEST_F(GtkEdit, HotKeysReachTheWindowAndATakenKeyIsRefused) {
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    HWND hwnd = form->Create(nullptr, L"hot keys", 0, 0);
    ASSERT_TRUE(hwnd);
    HotKeyCatcher catcher;
    form->AddMessageFilter(&catcher);
    const UINT mods = MOD_CONTROL | MOD_ALT | MOD_NOREPEAT;
    EXPECT_TRUE(RegisterHotKey(hwnd, 1, mods, 'K'));
    EXPECT_FALSE(RegisterHotKey(hwnd, 2, mods, 'K')) << "the same key twice";
    EXPECT_FALSE(RegisterHotKey(hwnd, 1, mods, 'J')) << "an id the window holds";
    EXPECT_FALSE(RegisterHotKey(hwnd, 3, mods, 0)) << "no key";
    // The window need not have the focus: the key is grabbed on the whole display.
    ASSERT_EQ(RunTool({"xdotool", "key", "ctrl+alt+k"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !catcher.got.empty(); })) << "no WM_HOTKEY";
    EXPECT_EQ(catcher.got[0].first, 1);
    EXPECT_EQ(catcher.got[0].second, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'K'));

    // Another X client holds Ctrl+Alt+M: registering it fails until that client lets go.
    void* other = GrabKeyAsOtherClient("m", true, true);
    ASSERT_TRUE(other);
    EXPECT_FALSE(RegisterHotKey(hwnd, 4, mods, 'M'));
    CloseOtherClient(other);
    bool registered = false;
    EXPECT_TRUE(PumpUntil([&] { return registered || (registered = RegisterHotKey(hwnd, 4, mods, 'M') == TRUE); }));
    EXPECT_TRUE(UnregisterHotKey(hwnd, 4));

    // Released, the key no longer reaches the window.
    EXPECT_TRUE(UnregisterHotKey(hwnd, 1));
    EXPECT_FALSE(UnregisterHotKey(hwnd, 1));
    catcher.got.clear();
    ASSERT_EQ(RunTool({"xdotool", "key", "ctrl+alt+k"}), 0);
    kit_test::PumpFor(300);
    EXPECT_TRUE(catcher.got.empty());
    EXPECT_TRUE(RegisterHotKey(hwnd, 2, mods, 'K')) << "free again";
    UnregisterHotKey(hwnd, 2);
    form->RemoveMessageFilter(&catcher);
    form->Destroy();
  });
}

TEST_F(GtkEdit, OpenFileDialogReturnsTheChosenFileOnTheUiThread) {
  ASSERT_FALSE(GlobalManager::IsHeadless());
  std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ui_dialog_" + std::to_string(getpid());
  ASSERT_EQ(RunTool({"mkdir", "-p", dir}), 0);
  std::string file = dir + "/picked.txt";
  { std::ofstream(file) << "x"; }
  kit_test::RunOnUi([&] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    HWND hwnd = form->Create(nullptr, L"dialog owner", 0, 0);
    form->ShowWindow();
    std::vector<std::pair<BOOL, std::wstring>> results;
    bool on_ui_thread = false;
    auto* dlg = new nim_comp::CFileDialogEx();
    dlg->SetParentWnd(hwnd);
    dlg->SetTitle(L"Pick a file 选择");
    dlg->SetFilter({{L"Text File(*.txt)", L"*.txt"}, {L"所有文件(*.*)", L"*.*"}});
    dlg->AyncShowOpenFileDlg([&](BOOL ok, std::wstring path) {
      on_ui_thread = nbase::ThreadManager::CurrentThreadId() == 0;
      results.push_back({ok, path});
    });
    // GTK's complaints (a critical: an event given to a widget in the wrong state) are counted.
    int criticals = 0;
    guint handler = g_log_set_handler(
        "Gtk", G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
          fprintf(stderr, "GTK: %s\n", message);
          ++*static_cast<int*>(count);
        },
        &criticals);
    // The dialog is found by its title, the path typed into its location field.
    ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Pick a file"}), 0);
    kit_test::PumpFor(300);
    RunTool({"xdotool", "search", "--onlyvisible", "--name", "Pick a file", "windowfocus"});
    kit_test::PumpFor(200);
    // Held as a person holds it: GTK makes the location field on the key's press and lays it out
    // on its next frame; a release in the same instant would reach the field before it is realized.
    ASSERT_EQ(RunTool({"xdotool", "keydown", "ctrl+l", "sleep", "0.15", "keyup", "ctrl+l"}), 0);
    kit_test::PumpFor(200);
    ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "10", file}), 0);
    kit_test::PumpFor(200);
    // The chooser checks the typed path in the background before it takes Return.
    for (int i = 0; i < 10 && results.empty(); ++i) {
      kit_test::PumpFor(500);
      ASSERT_EQ(RunTool({"xdotool", "key", "Return"}), 0);
      PumpUntil([&] { return !results.empty(); }, 1000);
    }
    ASSERT_FALSE(results.empty()) << "no answer from the dialog";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].first);
    EXPECT_EQ(WideToUtf8(results[0].second), file);
    EXPECT_TRUE(on_ui_thread);
    // The Return that answered the dialog is handled to its end, and the dialog released after it.
    kit_test::PumpFor(300);
    g_log_remove_handler("Gtk", handler);
    EXPECT_EQ(criticals, 0);
    form->Destroy();
  });
  unlink(file.c_str());
  rmdir(dir.c_str());
}
