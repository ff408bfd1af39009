// The clipboard board on the kit's headless backend, with a main window that answers the
// synchronised-control targets and a phone window that records what it is asked to paste: the
// history's order, pins and clearing; pasting a history entry, the editor whole or line by line;
// the lines-per-phone box; the device counts; the receiving page with its copies and menu.
#include <gtest/gtest.h>

#include "batch/board_form.h"
#include "batch_test_env.h"
#include "board_fakes.h"
#include "core/config_manager.h"
#include "core/window_messages.h"
#include "main_window/reply_readers.h"
#include "nim_comp/menu.h"
#include "phone_window/pad_control.h"
#include "ui/clipboard.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

using namespace batch_test;

namespace {

// Drives the real board form by clicks and keys, and reads the outcome from its labels and rows
// and from what the fake main window and phone recorded. Helpers fill the shared history, open a
// board on the fakes and look rows up by position. The clipboard history, the sync mode and the
// user settings belong to the process, not to a window, so a test sets those it depends on before
// it opens its board. The form does its work inside RunClient, and messages have to be pumped
// before results are read.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

// An empty clip leaves the session's clipboard text unset, which is the state the receiving page
// counts as 未收到.
std::shared_ptr<PadControl> Session(const std::string& code, const std::string& id, const std::string& name,
                                    const std::string& clip) {
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = code;
  pad->instanceId = id;
  pad->instanceName = name;
  auto s = std::make_shared<PadControl>(pad);
  if (!clip.empty()) s->setClipboardText(clip);
  return s;
}

// What one test holds on to. managed is read through a callback when the form asks for it, so a
// test can set it before opening.
struct Board {
  FakeMain* main = nullptr;
  std::shared_ptr<FakePhone> phone = std::make_shared<FakePhone>();
  BoardForm* form = nullptr;
  int managed = 0;
};

// Returns void because the ASSERT macros leave the function they stand in with a plain return.
void OpenBoard(Board& b, const std::string& code = "AC00001") {
  b.main = new FakeMain();
  ASSERT_TRUE(b.main->Create(nullptr, L"main", 0xCE0000, 0));
  BoardContext context;
  context.mainWindow = b.main->GetHWND();
  context.phone = b.phone;
  context.phoneCode = code;
  // Captures b by reference: the Board must stay alive and in place for as long as the form may
  // ask for the count.
  context.managedDevices = [&b] { return b.managed; };
  b.form = BoardForm::Open(nullptr, context);
  ASSERT_NE(b.form, nullptr);
  kit_test::Pump();
}

// Texts are added oldest first, so the last one given becomes the top row: {一, 二, 三, 四} is shown
// as 四, 三, 二, 一.
void ResetHistory(const std::vector<std::wstring>& texts) {
  auto& store = DataManager::GetInstance();
  {
    // The history is reached only with the hold. The block ends it before the entries are added,
    // as addClipboardEntry is called without one.
    auto hold = store.lock();
    store.clipboardHistory(hold).clear();
  }
  for (const auto& t : texts) store.addClipboardEntry(t);
}

ui::ListBox* List(BoardForm* f, const wchar_t* name) { return dynamic_cast<ui::ListBox*>(f->FindControl(name)); }
// i is the position on screen. Locking or clearing moves entries, so a row has to be looked up
// again after such a click.
BoardItem* Row(BoardForm* f, int i) { return dynamic_cast<BoardItem*>(List(f, L"history_list")->GetItemAt(i)); }

std::vector<std::wstring> RowTexts(BoardForm* f) {
  std::vector<std::wstring> out;
  for (int i = 0; i < List(f, L"history_list")->GetCount(); ++i) out.push_back(Row(f, i)->GetText());
  return out;
}

TEST(Board, HistoryPinsNewestFirstAndClearKeepsPins) {
  ResetHistory({L"一", L"二", L"三", L"四"});
  DataManager::GetInstance().setSyncMode(false);
  RunClient([] {
    Board b;
    OpenBoard(b);
    BoardForm* f = b.form;
    EXPECT_EQ(RowTexts(f), (std::vector<std::wstring>{L"四", L"三", L"二", L"一"}));
    EXPECT_EQ(f->selectedHistoryText(), L"四") << "row 0 chosen";
    EXPECT_TRUE(Row(f, 0)->IsMarked());
    EXPECT_EQ(TextOf(f, L"label_device_count"), L"设备数量：1") << "sync mode off";

    // Locking "二" moves it to the top, chosen.
    BoardItem* two = Row(f, 2);
    Click(f, two->FindSubControl(L"cb_lock"));
    // The pinned entry goes first and the others keep their order among themselves: 四, 三, 一.
    EXPECT_EQ(RowTexts(f), (std::vector<std::wstring>{L"二", L"四", L"三", L"一"}));
    EXPECT_EQ(f->selectedHistoryText(), L"二");
    EXPECT_TRUE(Row(f, 0)->IsMarked());
    EXPECT_FALSE(Row(f, 1)->IsMarked());
    EXPECT_EQ(Row(f, 0)->lockedText, L"1");

    Click(f, Row(f, 2));  // "三"
    EXPECT_EQ(f->selectedHistoryText(), L"三");
    Click(f, L"btn_paste");
    // Comparing the whole record also shows that locking and choosing rows sent nothing by
    // themselves.
    EXPECT_EQ(b.phone->sent, (std::vector<std::string>{"三"}));

    Click(f, L"btn_clear");
    EXPECT_EQ(RowTexts(f), (std::vector<std::wstring>{L"二"})) << "only the pinned entry stays";
    // The chosen entry 三 was cleared away, so the choice falls to the row that is left.
    EXPECT_EQ(f->selectedHistoryText(), L"二");
    {
      auto& store = DataManager::GetInstance();
      // Checks the store as well as the list. The hold ends with this block, before the next click
      // sets the form's handlers to work.
      auto hold = store.lock();
      ASSERT_EQ(store.clipboardHistory(hold).size(), 1u);
      EXPECT_EQ(store.clipboardHistory(hold)[0].pinned, 1);
    }
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("board_history")));

    // Unlocking it puts it back among the unpinned ones.
    Click(f, Row(f, 0)->FindSubControl(L"cb_lock"));
    EXPECT_EQ(Row(f, 0)->lockedText, L"0");
  });
}

TEST(Board, EditorPastesWholeOrDealsItsLines) {
  // With no history there is no chosen row to fall back on, so the three paste buttons have
  // neither text nor entry to use.
  ResetHistory({});
  RunClient([] {
    Board b;
    OpenBoard(b);
    BoardForm* f = b.form;
    Click(f, L"btn_paste");
    Click(f, L"btn_paste_batch");
    Click(f, L"btn_paste_batch_order");
    EXPECT_TRUE(b.phone->sent.empty()) << "nothing chosen, nothing typed";
    EXPECT_TRUE(b.phone->dealt.empty());

    // Splits into "a", "", "b" and "". Empty lines are neither counted nor dealt, which leaves 2.
    TypeInto(f, L"richedit_paste", L"a\n\nb\n");
    EXPECT_EQ(TextOf(f, L"label_total_line"), L"当前行数：2");
    Click(f, L"btn_paste_batch_order");
    // One click hands all the lines over in one call, so dealt grows by one list, not by one entry
    // per line.
    ASSERT_EQ(b.phone->dealt.size(), 1u);
    EXPECT_EQ(b.phone->dealt[0], (std::vector<std::string>{"a", "b"}));
    auto* editor = dynamic_cast<ui::RichEdit*>(f->FindControl(L"richedit_paste"));
    EXPECT_EQ(editor->GetText(), L"a\n\nb\n") << "nothing selected: the clear removes nothing";

    editor->SetSelAll();
    Click(f, L"btn_paste_batch");
    ASSERT_EQ(b.phone->sent.size(), 1u);
    // Unlike the dealt lines, the whole text keeps its empty line and its final line break.
    EXPECT_EQ(b.phone->sent[0], "a\n\nb\n");
  });
}

TEST(Board, LinesPerPhoneAreClampedAndKept) {
  RunClient([] {
    // 3 differs from the lower limit 1, so a box showing 3 must have read the setting.
    update_user_settings([](UserSettings& s) { s.paste_lines = 3; });
    Board b;
    OpenBoard(b);
    BoardForm* f = b.form;
    auto* box = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_paste_lines"));
    EXPECT_EQ(box->GetText(), L"3");
    struct Case {
      const wchar_t* typed;
      const wchar_t* shown;
      int kept;
    };
    // The range is 1 to 9999. "abc" follows 9999 and still gives 1, so text without a number does
    // not keep the old value. 99999999999 is beyond a 32-bit int and must end at the upper limit,
    // not wrap round.
    const Case cases[] = {{L"0", L"1", 1}, {L"12345", L"9999", 9999}, {L"abc", L"1", 1},
                          {L"99999999999", L"9999", 9999}, {L"25", L"25", 25}};
    for (const auto& c : cases) {
      TypeOver(f, L"rich_paste_lines", c.typed);
      EXPECT_EQ(box->GetText(), c.shown) << c.typed;
      EXPECT_EQ(user_settings().paste_lines, c.kept) << c.typed;
    }
  });
}

// A number typed after the old one was taken away with Backspace or Delete is the number typed:
// the emptied box is not filled with 1 under the cursor (which made 5 typed after it read 15). The
// box's value is 1 while it is empty, and it shows 1 once it is left empty.
TEST(Board, AnEmptiedLinesBoxTakesTheNumberTypedNext) {
  RunClient([] {
    update_user_settings([](UserSettings& s) { s.paste_lines = 3; });
    Board b;
    OpenBoard(b);
    BoardForm* f = b.form;
    auto* box = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_paste_lines"));
    ASSERT_NE(box, nullptr);
    struct Case {
      int key;  // the key that empties the box
      const wchar_t* typed;
      const wchar_t* shown;
      int kept;
    };
    // The last case shows that the lower limit still holds for a number typed into an emptied box:
    // 0 becomes 1.
    const Case cases[] = {{VK_BACK, L"5", L"5", 5}, {VK_DELETE, L"12", L"12", 12}, {VK_BACK, L"0", L"1", 1}};
    for (const auto& c : cases) {
      Click(f, L"rich_paste_lines");
      ui::headless::KeyChord(f->GetHWND(), VK_CONTROL, 'A');
      // Backspace also arrives as the character '\b', while Delete has no character, hence the 0.
      ui::headless::KeyPress(f->GetHWND(), c.key, c.key == VK_BACK ? L'\b' : 0);
      kit_test::Pump();
      EXPECT_EQ(box->GetText(), L"") << "emptied with key " << c.key;
      EXPECT_EQ(user_settings().paste_lines, 1) << "an empty box counts as 1";
      ui::headless::TypeText(f->GetHWND(), c.typed);
      kit_test::Pump();
      EXPECT_EQ(box->GetText(), c.shown) << c.typed;
      EXPECT_EQ(user_settings().paste_lines, c.kept) << c.typed;
    }
    // Left empty, it shows the 1 it counts as.
    Click(f, L"rich_paste_lines");
    ui::headless::KeyChord(f->GetHWND(), VK_CONTROL, 'A');
    ui::headless::KeyPress(f->GetHWND(), VK_BACK, L'\b');
    kit_test::Pump();
    EXPECT_EQ(box->GetText(), L"");
    // Clicking the editor takes the focus from the box, and only then is the 1 filled in.
    Click(f, L"richedit_paste");
    EXPECT_EQ(box->GetText(), L"1");
    EXPECT_EQ(user_settings().paste_lines, 1);
  });
}

TEST(Board, CountsAndReceivingPage) {
  ResetHistory({L"x"});
  DataManager::GetInstance().setSyncMode(true);
  update_user_settings([](UserSettings& s) { s.pull_stream_mode = false; });
  RunClient([] {
    Board b;
    b.managed = 3;
    b.main = nullptr;
    auto main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    // Set before the form opens, because the first count is checked without a refresh. The first
    // session has the board's own phoneCode, so it counts as this phone and not as another target.
    main->targets = {Session("AC00001", "50001", "主控机", "master text"), Session("AC00002", "50002", "二号", "hello"),
                     Session("AC00003", "50003", "三号", ""), Session("AC00004", "50004", "四号", "world")};
    BoardContext context;
    context.mainWindow = main->GetHWND();
    context.phone = b.phone;
    context.phoneCode = "AC00001";
    context.managedDevices = [] { return 3; };
    BoardForm* f = BoardForm::Open(nullptr, context);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(TextOf(f, L"label_device_count"), L"设备数量：7") << "3 other targets + this phone + 3 managed";

    Click(f, L"opt_copy_from_cloud");
    auto* pages = dynamic_cast<ui::TabBox*>(f->FindControl(L"tab_box"));
    EXPECT_EQ(pages->GetCurSel(), 1);
    ui::ListBox* rows = List(f, L"receiving_list");
    ASSERT_EQ(rows->GetCount(), 4) << "every target, the master included";
    EXPECT_EQ(TextOf(f, L"label_device_num"), L"设备数量：7");
    EXPECT_EQ(TextOf(f, L"label_success"), L"成功：3");
    // 3 received and 1 not make the 4 rows; the 3 managed devices are in the total of 7 but have
    // no row.
    EXPECT_EQ(TextOf(f, L"label_not_trigger"), L"未收到：1");
    auto status = [&](int i) {
      return dynamic_cast<ui::Label*>(dynamic_cast<ui::Box*>(rows->GetItemAt(i))->FindSubControl(L"label_status"))->GetText();
    };
    EXPECT_EQ(status(1), L"成功");
    EXPECT_EQ(status(2), L"未收到");
    EXPECT_EQ(rows->GetItemAt(1)->GetBkColor(), 0x80C0DCC0u);
    // Row 0 received a text and row 2 did not, yet they share a colour: the shade does not follow
    // the status.
    EXPECT_EQ(rows->GetItemAt(0)->GetBkColor(), dynamic_cast<ui::Control*>(rows->GetItemAt(2))->GetBkColor());
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("board_receiving")));

    Click(f, L"btn_copy_id_content");
    // One line per phone that has a text; 50003 has none and is left out instead of giving an
    // empty line.
    EXPECT_EQ(ui::Clipboard::GetUTF8Text(), "50001 master text\n50002 hello\n50004 world\n");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("board_copied")));
    // The message has to be answered before the next copy button is clicked.
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Click(f, L"btn_copy_name_content");
    EXPECT_EQ(ui::Clipboard::GetUTF8Text(), "主控机 master text\n二号 hello\n四号 world\n");
    AnswerMsgBox(true, true);
    Click(f, L"btn_copy_content");
    EXPECT_EQ(ui::Clipboard::GetUTF8Text(), "master text\nhello\nworld\n");
    AnswerMsgBox(true, true);

    // The row menu opens the phone's window through the main window.
    ui::headless::Flush(f->GetHWND());
    const ui::UiRect r = rows->GetItemAt(3)->GetPos();
    ui::headless::RightClick(f->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    kit_test::Pump();
    HWND menuHwnd = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (menuHwnd = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr)) != nullptr; }, 3000));
    // Its entries are 30 high below a padding of 4: "打开设备" is the third.
    ASSERT_TRUE(ui::headless::SavePng(menuHwnd, ShotPath("board_menu")));
    ui::headless::Flush(menuHwnd);
    // The third entry spans 64 to 94, so y = 4 + 60 + 15 = 79 is its middle. The menu is a window
    // of its own, and the point is relative to it.
    ui::headless::Click(menuHwnd, 70, 4 + 2 * 30 + 15);
    kit_test::Pump();
    ASSERT_TRUE(WaitUntil([main] { return !main->opened.empty(); }, 3000));
    EXPECT_EQ(main->opened, (std::vector<std::string>{"AC00004"}));

    // Sync mode off, no targets: count 1 on the paste page, nothing received.
    DataManager::GetInstance().setSyncMode(false);
    main->targets.clear();
    // The form does not watch the targets here; the refresh makes it read the emptied list and the
    // new mode.
    Click(f, L"btn_refresh");
    EXPECT_EQ(rows->GetCount(), 0);
    EXPECT_EQ(TextOf(f, L"label_device_count"), L"设备数量：1");
    EXPECT_EQ(TextOf(f, L"label_device_num"), L"设备数量：0");
    Click(f, L"btn_copy_content");
    // That no message comes can only be seen by giving one time to appear.
    kit_test::PumpFor(200);
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr) << "nothing to copy, no message";
  });
  // The mode outlives the window, so it is put back for tests that do not set it.
  DataManager::GetInstance().setSyncMode(false);
}

}  // namespace
