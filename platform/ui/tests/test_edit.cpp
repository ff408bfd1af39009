// The text field: a table of field settings against typed and pasted input, what a password field
// gives away, the prompt, growth of a multi-line field, selection and the clipboard, events, the
// input method's pre-edit and commit, and runs appended in a theme colour; the text layout kept per
// paragraph measuring as a fresh one after edits.

#include <gtest/gtest.h>

#include <functional>

#include "kit_test_util.h"
#include "ui/clipboard.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/text_layout.h"

using namespace ui;
using kit_test::W;

namespace {

// Drives text fields in a real but headless window and reads back their text, pixels, caret and
// events. Most tests go through Run, which builds a new form on the UI loop, hands it to the test
// body and tears it down before the loop's task ends. Bodies act as a user would, with clicks,
// keys and the clipboard, and flush pending layout and painting before they measure positions or
// pixels. The last test needs no window: it edits one string and compares a long-lived layout with
// one built from nothing.
struct EditForm {
  kit_test::TestForm* form = nullptr;
  HWND hwnd = nullptr;
  RichEdit* e = nullptr;

  EditForm() {
    form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    hwnd = form->Create(nullptr, L"edit", 0, 0);
    form->ShowWindow();
    headless::Flush(hwnd);
    e = Find(L"e");
  }
  // A body may have closed the window itself, so the form pointer is used here only while the
  // window still exists.
  ~EditForm() {
    if (IsWindow(hwnd)) form->Destroy();
  }
  // Gives null when the name belongs to a control of another class, which is why callers assert on
  // the result before using it.
  RichEdit* Find(const std::wstring& name) { return dynamic_cast<RichEdit*>(form->FindControl(name)); }
  // Focuses by a real click, so the caret moves as well. The point lies two pixels inside the
  // right edge, past the end of a short text: after SetText(L"from code"), typing "ab" gives "from
  // codeab". The flush comes first because the position is valid only after layout.
  void Focus(Control* c) {
    headless::Flush(hwnd);
    UiRect rc = c->GetPos();
    headless::Click(hwnd, rc.right - 2, (rc.top + rc.bottom) / 2);
  }
  // Pixels of the field's rect that are not the background.
  int InkIn(Control* c) {
    headless::Flush(hwnd);
    UiRect rc = c->GetPos();
    // Any pixel that is not pure white counts, with alpha masked off, so whatever else is drawn
    // inside the rect is included. Callers therefore compare two counts and do not expect zero.
    int ink = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x)
        if ((headless::GetPixel(hwnd, x, y) & 0xFFFFFF) != 0xFFFFFF) ++ink;
    return ink;
  }
};

// The limits leave room for smoothed glyph edges: pure red blended half with white is about (255,
// 128, 128) and still passes, while white fails on green and blue.
bool Reddish(uint32_t argb) {
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return r > 200 && g < 140 && b < 140;
}

class RichEditTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from the innermost lambda only, so a missing field skips the body and
  // the form is still destroyed, on the UI loop where it was made.
  void Run(const std::function<void(EditForm&)>& body) {
    kit_test::RunOnUi([&] {
      EditForm f;
      ASSERT_TRUE(f.e);
      body(f);
    });
  }
};

}  // namespace

TEST_F(RichEditTest, SettingsAgainstTypedAndPastedInput) {
  // The columns are applied in the order attrs, before, typed, pasted; the last two columns are
  // what the field must then hold and show.
  struct Case {
    const char* what;
    const wchar_t* attrs;
    const wchar_t* before;  // text set from code first
    const wchar_t* typed;
    const wchar_t* pasted;
    const wchar_t* text;     // GetText afterwards
    const wchar_t* display;  // GetDisplayText afterwards
  };
  // Filtering comes before the limit: "12 34-56x78" with six digits allowed gives 123456, whereas
  // cutting to six characters first would leave 1234. A character that does not fit is skipped
  // without ending the input: 19 Latin letters use 19 of 20 bytes, the Chinese character would
  // make 21 and is refused, and the x after it makes exactly 20. In the byte-limited paste, a, two
  // Chinese characters and 1 add up to 1 + 2 + 2 + 1 = 6, so the 2 is dropped.
  const Case cases[] = {
      {"limit cuts typing", L"limittext=\"11\"", L"", L"1380013800099", L"", L"13800138000", L"13800138000"},
      {"digits only", L"number=\"true\"", L"", L"a1b2-3 4", L"", L"1234", L"1234"},
      {"digits only paste", L"number=\"true\" limittext=\"6\"", L"", L"", L"12 34-56x78", L"123456", L"123456"},
      {"paste over limit", L"limittext=\"6\"", L"12", L"", L"abcdefgh", L"12abcd", L"12abcd"},
      {"paste into a full field", L"limittext=\"3\"", L"abc", L"", L"xyz", L"abc", L"abc"},
      {"limit applies to text set from code", L"limittext=\"4\"", L"123456", L"", L"", L"1234", L"1234"},
      {"password is masked", L"password=\"true\" limittext=\"12\"", L"", L"secret", L"", L"secret", L"●●●●●●"},
      {"single line drops line breaks", L"", L"", L"", L"one\r\ntwo\n", L"onetwo", L"onetwo"},
      {"multi line keeps them as \\n", L"multiline=\"true\"", L"", L"", L"one\r\ntwo\rthree", L"one\ntwo\nthree",
       L"one\ntwo\nthree"},
      {"read only takes nothing", L"readonly=\"true\"", L"fixed", L"abc", L"xyz", L"fixed", L"fixed"},
      {"backspace and typing", L"", L"abc", L"\bd", L"", L"abd", L"abd"},
      // A byte limit counts the ANSI code page (GB18030): 1 byte a Latin letter, 2 a Chinese one.
      {"20 bytes take 20 Latin letters", L"limitbytes=\"20\"", L"", L"abcdefghijklmnopqrstu", L"",
       L"abcdefghijklmnopqrst", L"abcdefghijklmnopqrst"},
      {"20 bytes take 10 Chinese characters", L"limitbytes=\"20\"", L"", L"一二三四五六七八九十百", L"",
       L"一二三四五六七八九十", L"一二三四五六七八九十"},
      {"no half character at the limit", L"limitbytes=\"20\"", L"abcdefghijklmnopqrs", L"中x", L"",
       L"abcdefghijklmnopqrsx", L"abcdefghijklmnopqrsx"},
      {"byte limit cuts a paste", L"limitbytes=\"6\"", L"a", L"", L"云机12", L"a云机1", L"a云机1"},
      {"byte limit applies to text set from code", L"limitbytes=\"5\"", L"一二三", L"", L"", L"一二", L"一二"},
      {"digits only with a character limit", L"number=\"true\" limittext=\"6\"", L"", L"12a34b5678", L"", L"123456",
       L"123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new form for each case keeps limits and modes of one row from reaching the next.
    Run([&](EditForm& f) {
      // Settings go in before the text, since some rows check that a limit also cuts what SetText
      // is given.
      f.e->SetAttributeList(c.attrs);
      f.e->SetText(c.before);
      f.Focus(f.e);
      // The first argument works out to the text length, 3 for "abc"; the backspace row needs the
      // caret there to turn "abc" into "abd".
      f.e->SetSel(-1 + f.e->GetTextLength() + 1, -1);  // caret at the end
      headless::TypeText(f.hwnd, c.typed);
      // An empty entry means no paste at all, so text left on the clipboard by an earlier row
      // cannot get in.
      if (*c.pasted) {
        Clipboard::SetText(c.pasted);
        headless::KeyChord(f.hwnd, VK_CONTROL, 'V');
      }
      EXPECT_EQ(f.e->GetText(), std::wstring(c.text));
      EXPECT_EQ(f.e->GetDisplayText(), std::wstring(c.display));
    });
  }
}

TEST_F(RichEditTest, PasswordNeverLeavesTheField) {
  Run([](EditForm& f) {
    f.e->SetPassword(true);
    f.Focus(f.e);
    headless::TypeText(f.hwnd, L"hunter2");
    // A known value on the clipboard makes a refused copy visible: it must still be there after
    // Ctrl+C and Ctrl+X.
    Clipboard::SetText(L"before");
    // Without a selection, copy and cut would have nothing to take and the checks below would
    // prove nothing.
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    headless::KeyChord(f.hwnd, VK_CONTROL, 'C');
    EXPECT_EQ(Clipboard::GetText(), L"before");
    headless::KeyChord(f.hwnd, VK_CONTROL, 'X');
    EXPECT_EQ(Clipboard::GetText(), L"before");
    EXPECT_EQ(f.e->GetText(), L"hunter2") << "a refused cut keeps the text";
    EXPECT_EQ(f.e->GetDisplayText(), std::wstring(7, L'●'));
    EXPECT_FALSE(f.e->WantsIme()) << "a password is never shown to the input method";
    // The picture of the field shows masks: the same as a field holding the mask characters.
    headless::KeyPress(f.hwnd, VK_END);
    // The End key has just dropped the Ctrl+A selection, so the count is taken with nothing
    // selected, to be matched by seven mask characters shown as ordinary text.
    int masked = f.InkIn(f.e);
    f.e->SetPassword(false);
    f.e->SetText(std::wstring(7, L'●'));
    EXPECT_EQ(f.InkIn(f.e), masked);
  });
}

TEST_F(RichEditTest, PromptShowsOnlyWhileEmpty) {
  Run([](EditForm& f) {
    // Measured before the prompt is set, as the baseline that the prompt's pixels must exceed.
    int blank = f.InkIn(f.e);
    f.e->SetAttributeList(L"prompttext=\"请输入手机号\" promptcolor=\"#FFFF0000\"");
    EXPECT_EQ(f.e->GetPromptText(), L"请输入手机号");
    EXPECT_EQ(f.e->GetText(), L"") << "the prompt is not the text";
    auto red = [&] {
      headless::Flush(f.hwnd);
      UiRect rc = f.e->GetPos();
      int n = 0;
      for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x)
          if (Reddish(headless::GetPixel(f.hwnd, x, y))) ++n;
      return n;
    };
    // A loose floor instead of an exact count, because the number of red pixels depends on how the
    // glyphs are rendered.
    EXPECT_GT(red(), 20);
    EXPECT_GT(f.InkIn(f.e), blank);
    f.Focus(f.e);
    headless::TypeText(f.hwnd, L"1");
    EXPECT_EQ(red(), 0);
    headless::KeyPress(f.hwnd, VK_BACK, L'\b');
    EXPECT_GT(red(), 20);
  });
}

TEST_F(RichEditTest, MultiLineFieldGrowsWithItsText) {
  Run([](EditForm& f) {
    RichEdit* grow = f.Find(L"grow");
    ASSERT_TRUE(grow);
    headless::Flush(f.hwnd);
    // The height of the empty field is the unit for the checks below; the floor of 8 rules out a
    // collapsed field, for which they would mean little.
    int one = grow->GetPos().GetHeight();
    EXPECT_GT(one, 8);
    EXPECT_EQ(grow->GetNaturalHeight(120), one);
    f.Focus(grow);
    headless::TypeText(f.hwnd, L"a long line of words that cannot fit in one hundred and twenty pixels");
    headless::Flush(f.hwnd);
    int wrapped = grow->GetPos().GetHeight();
    EXPECT_GE(grow->GetLineCount(), 3);
    // Three lines' height with two pixels of slack: if one line were 18 high, the field must be at
    // least 52.
    EXPECT_GE(wrapped, one * 3 - 2);
    EXPECT_EQ(grow->GetNaturalHeight(120), wrapped);
    EXPECT_LT(grow->GetNaturalHeight(1000), wrapped) << "natural height depends on the width";
    // Enter in a multi-line field breaks the line and reports nothing.
    int returns = 0;
    grow->AttachEvent(kEventReturn, [&](EventArgs*) { ++returns; return true; });
    headless::KeyPress(f.hwnd, VK_RETURN, L'\r');
    headless::TypeText(f.hwnd, L"x");
    EXPECT_EQ(returns, 0);
    // The last two characters are the break from Enter and the x typed after it.
    EXPECT_EQ(grow->GetText().substr(grow->GetTextLength() - 2), L"\nx");
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    headless::KeyPress(f.hwnd, VK_DELETE);
    headless::Flush(f.hwnd);
    // Emptied again, the field returns to the height of one line, not to zero.
    EXPECT_EQ(grow->GetPos().GetHeight(), one);
  });
}

TEST_F(RichEditTest, EventsOfFocusTextAndEnter) {
  Run([](EditForm& f) {
    std::vector<int> seen;
    // The type is copied into each handler because the loop variable changes, while the list is
    // shared by reference so that the four handlers record one common order.
    for (EventType t : {kEventSetFocus, kEventKillFocus, kEventTextChange, kEventReturn})
      f.e->AttachEvent(t, [&seen, t](EventArgs*) { seen.push_back(t); return true; });
    f.e->SetText(L"from code");
    EXPECT_TRUE(seen.empty()) << "text set from code raises nothing";
    f.Focus(f.e);
    headless::TypeText(f.hwnd, L"ab");
    headless::KeyPress(f.hwnd, VK_RETURN, L'\r');
    headless::KeyPress(f.hwnd, VK_LEFT);  // moves only
    f.Focus(f.form->FindControl(L"other"));
    // Typing "ab" reports two changes, one per character. The Left key and the SetText before it
    // add no entry.
    EXPECT_EQ(seen, (std::vector<int>{kEventSetFocus, kEventTextChange, kEventTextChange, kEventReturn, kEventKillFocus}));
    EXPECT_EQ(f.e->GetText(), L"from codeab") << "Enter in a single-line field types nothing";
  });
}

TEST_F(RichEditTest, SelectionCaretAndClipboard) {
  Run([](EditForm& f) {
    f.Focus(f.e);
    headless::TypeText(f.hwnd, L"hello world");
    // Shift+Left five times selects "world"; Ctrl+X moves it to the clipboard.
    for (int i = 0; i < 5; ++i) headless::KeyChord(f.hwnd, VK_SHIFT, VK_LEFT);
    EXPECT_EQ(f.e->GetSelText(), L"world");
    headless::KeyChord(f.hwnd, VK_CONTROL, 'X');
    EXPECT_EQ(Clipboard::GetText(), L"world");
    EXPECT_EQ(f.e->GetText(), L"hello ");
    headless::KeyPress(f.hwnd, VK_HOME);
    headless::KeyChord(f.hwnd, VK_CONTROL, 'V');
    EXPECT_EQ(f.e->GetText(), L"worldhello ");
    // The caret ends up behind the five pasted characters, so the Delete that follows removes the
    // h.
    EXPECT_EQ(f.e->GetCaretIndex(), 5);
    headless::KeyPress(f.hwnd, VK_DELETE);
    EXPECT_EQ(f.e->GetText(), L"worldello ");
    headless::KeyPress(f.hwnd, VK_END);
    // "worldhello " has 11 characters and Delete took one, so the end is at 10.
    EXPECT_EQ(f.e->GetCaretIndex(), 10);
    // A click places the caret: at the far left, before the first character.
    UiRect rc = f.e->GetPos();
    headless::Click(f.hwnd, rc.left + 1, (rc.top + rc.bottom) / 2);
    EXPECT_EQ(f.e->GetCaretIndex(), 0);
    // A drag selects.
    headless::ButtonDown(f.hwnd, rc.left + 1, (rc.top + rc.bottom) / 2);
    // The release point lies past the text, so the selection reaches the trailing space too.
    headless::MouseMove(f.hwnd, rc.right - 2, (rc.top + rc.bottom) / 2);
    headless::ButtonUp(f.hwnd, rc.right - 2, (rc.top + rc.bottom) / 2);
    EXPECT_EQ(f.e->GetSelText(), L"worldello ");
    // Read-only fields copy but do not cut or paste.
    f.e->SetReadOnly(true);
    headless::KeyChord(f.hwnd, VK_CONTROL, 'C');
    // The clipboard held "world" until now, so this match proves that the read-only field really
    // copied the dragged selection.
    EXPECT_EQ(Clipboard::GetText(), L"worldello ");
    headless::KeyChord(f.hwnd, VK_CONTROL, 'X');
    EXPECT_EQ(f.e->GetText(), L"worldello ");
  });
}

TEST_F(RichEditTest, InputMethodPreeditAndCommit) {
  Run([](EditForm& f) {
    int changes = 0;
    f.e->AttachTextChange([&](EventArgs*) { ++changes; return true; });
    f.Focus(f.e);
    EXPECT_TRUE(headless::IsImeEnabled(f.hwnd));
    headless::TypeText(f.hwnd, L"ab");
    // Puts the caret between a and b, so the commit must land in the middle: "a中文b".
    f.e->SetSel(1, 1);
    int bare = f.InkIn(f.e);
    headless::ImePreedit(f.hwnd, L"zhong", 5);
    EXPECT_EQ(f.e->GetPreedit(), L"zhong");
    EXPECT_EQ(f.e->GetText(), L"ab") << "the pre-edit is shown, not typed";
    EXPECT_GT(f.InkIn(f.e), bare) << "the pre-edit is drawn in place";
    headless::ImeCommit(f.hwnd, L"中文");
    EXPECT_EQ(f.e->GetText(), L"a中文b");
    EXPECT_EQ(f.e->GetPreedit(), L"");
    // Two changes for "ab" and two for the two committed characters; showing the pre-edit adds
    // none.
    EXPECT_EQ(changes, 4);
    // The switch detaches the method from the field; another field keeps its own.
    f.e->SetImeEnabled(false);
    // The switch acts at once on the field that has the focus, without waiting for the next focus
    // change.
    EXPECT_FALSE(headless::IsImeEnabled(f.hwnd));
    f.Focus(f.Find(L"grow"));
    EXPECT_TRUE(headless::IsImeEnabled(f.hwnd));
    f.Focus(f.e);
    EXPECT_FALSE(headless::IsImeEnabled(f.hwnd));
    // This attribute works the opposite way round: false turns the input method back on, again
    // while the field is focused.
    f.e->SetAttribute(L"noime", L"false");
    EXPECT_TRUE(headless::IsImeEnabled(f.hwnd));
    // Losing the focus ends a composition without typing it.
    headless::ImePreedit(f.hwnd, L"wen", 3);
    f.Focus(f.form->FindControl(L"other"));
    EXPECT_EQ(f.e->GetPreedit(), L"");
    EXPECT_EQ(f.e->GetText(), L"a中文b");
  });
}

TEST_F(RichEditTest, AppendedRunsAndAutoScroll) {
  Run([](EditForm& f) {
    RichEdit* log = f.Find(L"log");
    ASSERT_TRUE(log);
    headless::Flush(f.hwnd);
    // The break ends the plain run, which puts the coloured run on a line of its own.
    log->AppendText(L"plain line\n");
    log->AppendText(L"GREEN LINE GREEN LINE", L"#FF00C000");
    headless::Flush(f.hwnd);
    UiRect rc = log->GetPos();
    int green = 0, dark = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x) {
        uint32_t p = headless::GetPixel(f.hwnd, x, y) & 0xFFFFFF;
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // The two tests cannot both match a pixel, as one needs green above 120 and the other
        // below 90. The run's full colour is (0, 192, 0), which counts as green.
        if (g > 120 && r < 90 && b < 90) ++green;
        if (r < 90 && g < 90 && b < 90) ++dark;
      }
    EXPECT_GT(green, 20) << "the run has its colour";
    EXPECT_GT(dark, 20) << "the rest keeps the text colour";
    // Two lines still fit, so the range above zero seen later comes from the twenty appended
    // lines.
    EXPECT_EQ(log->GetScrollRange(), 0);
    for (int i = 0; i < 20; ++i) log->AppendText(L"\nline " + std::to_wstring(i));
    headless::Flush(f.hwnd);
    EXPECT_GT(log->GetScrollRange(), 0);
    EXPECT_EQ(log->GetScrollPos(), log->GetScrollRange()) << "auto-scroll follows the end";
    // The wheel scrolls back up; an append brings the end back.
    headless::Wheel(f.hwnd, rc.left + 10, rc.top + 10, WHEEL_DELTA);
    EXPECT_LT(log->GetScrollPos(), log->GetScrollRange());
    log->AppendText(L"\nlast");
    // Checked without a flush: the append itself must bring both position and range up to date.
    EXPECT_EQ(log->GetScrollPos(), log->GetScrollRange());
    // Without auto-scroll the view stays where it is.
    log->SetAutoVScroll(false);
    // The range is above zero by now, so the top is not the end and an unwanted jump would show.
    log->SetScrollPos(0);
    log->AppendText(L"\nmore");
    EXPECT_EQ(log->GetScrollPos(), 0);
  });
}

// A text laid out again paragraph by paragraph after each edit must measure exactly as the same
// text laid out afresh: sizes, line counts, caret places, hits and line moves everywhere.
TEST(TextLayoutTest, EditsInALongTextMeasureAsTheTextLaidOutAfresh) {
  kit_test::RunOnUi([] {
    std::wstring text;
    for (int i = 0; i < 40; ++i)
      text += L"第 " + std::to_wstring(i) + L" 行 words that wrap around the edge of the field\n";
    // This one object lives through all the steps and carries its kept paragraphs from edit to
    // edit; the lambda sees the edits because it captures the string by reference.
    TextLayout kept;
    auto check = [&](const std::string& step, int wrap, const std::wstring& font = std::wstring()) {
      SCOPED_TRACE(step);
      kept.SetText(text, font, wrap);
      TextLayout fresh;
      fresh.SetText(text, font, wrap);
      // A failed ASSERT ends only the current step, since it returns from the lambda; the later
      // steps still run.
      ASSERT_EQ(kept.GetSize(), fresh.GetSize());
      ASSERT_EQ(kept.GetLineCount(), fresh.GetLineCount());
      EXPECT_EQ(kept.GetLineHeight(), fresh.GetLineHeight());
      const int len = static_cast<int>(text.size());
      // Samples positions 0, 7, 14 and so on; for the empty text in the last step only position 0
      // is tried.
      for (int i = 0; i <= len; i += 7) {
        ASSERT_EQ(kept.GetCaretRect(i), fresh.GetCaretRect(i)) << i;
        ASSERT_EQ(kept.MoveLine(i, 1), fresh.MoveLine(i, 1)) << i;
        ASSERT_EQ(kept.MoveLine(i, -1), fresh.MoveLine(i, -1)) << i;
        ASSERT_EQ(kept.LineStart(i), fresh.LineStart(i)) << i;
        ASSERT_EQ(kept.LineEnd(i), fresh.LineEnd(i)) << i;
      }
      UiSize size = fresh.GetSize();
      // Starts above and left of the text and runs past its right and bottom edges, so points
      // outside it must hit the same place too.
      for (int y = -5; y < size.cy + 10; y += 9)
        for (int x = -3; x < size.cx + 10; x += 23) ASSERT_EQ(kept.HitTest({x, y}), fresh.HitTest({x, y})) << x << "," << y;
    };
    check("first layout", 240);
    text.insert(text.find(L"第 20"), L"中间插入 inserted ");
    check("a paragraph edited in the middle", 240);
    // The two breaks add a paragraph and an empty one after it, moving paragraph 5 and those
    // behind it down by two.
    text.insert(text.find(L"第 5 "), L"a new paragraph\n\n");
    check("paragraphs inserted", 240);
    // The match begins at the break before paragraph 30, so erasing one character joins it to
    // paragraph 29.
    text.erase(text.find(L"\n第 30"), 1);
    check("two paragraphs joined", 240);
    // Drops paragraphs 0 and 1, which shifts the start of each paragraph that remains.
    text.erase(0, text.find(L"第 2 "));
    check("the first paragraphs removed", 240);
    size_t at = text.find(L"words", text.find(L"第 33"));
    // Five characters replace five, so text length and paragraph count stay the same; reuse judged
    // by length alone would keep stale widths.
    text.replace(at, 5, L"宽字符替换");
    check("wider characters of the same count", 240);
    // The text ended in a break until now, so the tail fills the empty last paragraph.
    text += L"tail without a break";
    check("text at the end", 240);
    // From here to the font step the text is unchanged, so the new width or font alone must cause
    // a new layout.
    check("another wrap width", 170);
    check("no wrapping", 0);
    check("another font", 170, L"system_14");
    text.clear();
    check("no text", 170);
  });
}

// Google Test takes ownership of the environment object, so it is not deleted here. It has to be
// registered before RUN_ALL_TESTS, which sets it up ahead of the first test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv());
  return RUN_ALL_TESTS();
}
