// Layout rules, attribute parsing, the builder's class lookup and the resource path rules.

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/font_manager.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/window.h"
#include "ui/list_box.h"
#include "ui/text_util.h"
#include "ui/progress.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

// A scratch file of a case, removed when the case ends, also when a check fails.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(std::string p) : path(std::move(p)) {}
  ~ScratchFile() { std::remove(path.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
};

struct LayoutCase {
  const char* what;
  const char* xml;       // one box with named children
  UiRect box;            // where the box is placed
  const char* child;     // name of the child to check
  UiRect expected;
};

// clang-format off
const LayoutCase kCases[] = {
  {"fixed then stretch then fixed", R"(<VBox><Control name="a" height="30"/><Control name="b"/><Control name="c" height="20"/></VBox>)",
   {0, 0, 100, 200}, "b", {0, 30, 100, 180}},
  {"last fixed child after the stretch", R"(<VBox><Control name="a" height="30"/><Control name="b"/><Control name="c" height="20"/></VBox>)",
   {0, 0, 100, 200}, "c", {0, 180, 100, 200}},
  {"padding and child margin", R"(<VBox padding="5,6,7,8" childmargin="10"><Control name="a" height="30"/><Control name="b" height="30"/></VBox>)",
   {0, 0, 100, 200}, "b", {5, 46, 93, 76}},
  {"margins around a child", R"(<HBox><Control name="a" width="50" margin="5,6,7,8"/></HBox>)",
   {0, 0, 200, 100}, "a", {5, 6, 55, 92}},
  {"cross-axis centring", R"(<HBox><Control name="a" width="10" height="20" valign="center"/></HBox>)",
   {0, 0, 200, 100}, "a", {0, 40, 10, 60}},
  {"cross-axis right", R"(<VBox><Control name="a" width="10" height="20" halign="right"/></VBox>)",
   {0, 0, 200, 100}, "a", {190, 0, 200, 20}},
  {"two stretch children share an odd width", R"(<HBox><Control name="a"/><Control name="b"/></HBox>)",
   {0, 0, 101, 10}, "b", {50, 0, 101, 10}},
  {"stretch limited by maxwidth", R"(<HBox><Control name="a" maxwidth="40"/><Control name="b" width="10"/></HBox>)",
   {0, 0, 200, 10}, "a", {0, 0, 40, 10}},
  {"stretch raised to minheight", R"(<VBox><Control name="a" minheight="50"/><Control name="b" height="100"/></VBox>)",
   {0, 0, 10, 120}, "a", {0, 0, 10, 50}},
  {"invisible child takes no room", R"(<HBox><Control name="a" width="30" visible="false"/><Control name="b" width="30"/></HBox>)",
   {0, 0, 200, 10}, "b", {0, 0, 30, 10}},
  {"float child placed by alignment and margins", R"(<VBox><Control name="x" height="50"/><Control name="f" float="true" width="20" height="10" halign="right" valign="bottom" margin="0,0,5,5"/></VBox>)",
   {0, 0, 100, 200}, "f", {75, 185, 95, 195}},
  {"float child leaves the flow alone", R"(<VBox><Control name="f" float="true" width="20" height="10"/><Control name="x" height="50"/></VBox>)",
   {0, 0, 100, 200}, "x", {0, 0, 100, 50}},
  {"float child stretched over the box", R"(<VBox><Control name="x" height="50"/><VBox name="f" float="true"/></VBox>)",
   {10, 20, 110, 220}, "f", {10, 20, 110, 220}},
  {"run centred along its axis when nothing stretches", R"(<VBox><Control name="a" height="20" valign="center"/><Control name="b" height="20"/></VBox>)",
   {0, 0, 10, 100}, "a", {0, 30, 10, 50}},
  {"run pushed to the far end", R"(<HBox><Control name="a" width="20" halign="right"/></HBox>)",
   {0, 0, 100, 10}, "a", {80, 0, 100, 10}},
  {"plain box centres its child", R"(<Box><Control name="a" width="20" height="20" halign="center" valign="center"/></Box>)",
   {0, 0, 100, 100}, "a", {40, 40, 60, 60}},
  {"tiles in fixed columns", R"(<TileBox itemsize="30,20" childmargin="5" columns="3"><Control/><Control/><Control/><Control name="d"/></TileBox>)",
   {0, 0, 200, 200}, "d", {0, 25, 30, 45}},
  {"tile columns from the width", R"(<TileBox itemsize="30,20" childmargin="5"><Control/><Control/><Control/><Control name="d"/></TileBox>)",
   {0, 0, 100, 200}, "d", {0, 25, 30, 45}},
  {"tile child keeps its margins inside the cell", R"(<TileBox itemsize="30,20" columns="2"><Control/><Control name="b" margin="2,2,2,2"/></TileBox>)",
   {0, 0, 100, 100}, "b", {32, 2, 58, 18}},
  {"auto-height box fits its children", R"(<VBox><VBox name="a" height="auto" padding="0,2,0,0" childmargin="4"><Control height="20"/><Control height="20"/></VBox><Control/></VBox>)",
   {0, 0, 50, 200}, "a", {0, 0, 50, 46}},
  {"auto-width box in a row", R"(<HBox><HBox name="a" width="auto"><Control width="15"/><Control width="25" margin="5,0,0,0"/></HBox><Control/></HBox>)",
   {0, 0, 200, 30}, "a", {0, 0, 45, 30}},
};
// clang-format on

}  // namespace

TEST(Layout, TableOfRules) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Builder builder;
    std::unique_ptr<Control> root(builder.CreateFromText(c.xml, L""));
    ASSERT_TRUE(root) << builder.GetError();
    Box* box = dynamic_cast<Box*>(root.get());
    ASSERT_TRUE(box);
    box->SetPos(c.box);
    Control* child = box->FindSubControl(W(c.child));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->GetPos(), c.expected) << "got " << child->GetPos().left << "," << child->GetPos().top << ","
                                           << child->GetPos().right << "," << child->GetPos().bottom;
  }
}

TEST(Layout, AutoSizedLabelFollowsItsTextAndVisibilityChangesRelayout) {
  Builder builder;
  std::unique_ptr<Control> root(builder.CreateFromText(
      R"(<HBox><Label name="l" width="auto" text="设备 Devices" font="system_14"/><Control name="r"/></HBox>)", L""));
  ASSERT_TRUE(root);
  auto* box = static_cast<Box*>(root.get());
  box->SetPos({0, 0, 300, 20});
  auto* label = static_cast<Label*>(box->FindSubControl(L"l"));
  int first = label->GetPos().GetWidth();
  EXPECT_GT(first, 40);
  EXPECT_LT(first, 140);
  label->SetText(L"设备 Devices 设备 Devices");
  box->SetPos({0, 0, 300, 21});  // a new pass
  EXPECT_GT(label->GetPos().GetWidth(), first + 40);
  EXPECT_EQ(box->FindSubControl(L"r")->GetPos().left, label->GetPos().right);
  label->SetVisible(false);
  box->SetPos({0, 0, 300, 20});
  EXPECT_EQ(box->FindSubControl(L"r")->GetPos().left, 0);
}

TEST(Attributes, ColoursSizesAndAlignment) {
  EXPECT_EQ(ParseColor(L"#FF112233"), 0xFF112233u);
  EXPECT_EQ(ParseColor(L"#112233"), 0xFF112233u) << "six digits are opaque";
  EXPECT_EQ(ParseColor(L"#00FFFFFF"), 0x00FFFFFFu);
  EXPECT_EQ(ParseColor(L"blue"), 0xFF2E6FFAu) << "a theme colour of global.xml";
  EXPECT_EQ(ParseColor(L"no_such_colour"), 0u);
  EXPECT_EQ(ParseLength(L"auto"), DUI_LENGTH_AUTO);
  EXPECT_EQ(ParseLength(L"stretch"), DUI_LENGTH_STRETCH);
  EXPECT_EQ(ParseRect(L"1,2,3,4"), UiRect(1, 2, 3, 4));
  EXPECT_EQ(ParseSize(L"48,36"), (UiSize{48, 36}));

  Label label;
  label.SetAttribute(L"align", L"right,bottom");
  EXPECT_EQ(label.GetTextStyle() & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM), DT_RIGHT | DT_BOTTOM);
  label.SetAttribute(L"align", L"center");
  EXPECT_EQ(label.GetTextStyle() & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM), DT_CENTER | DT_BOTTOM)
      << "the vertical part is kept when only the horizontal one is named";
  label.SetAttribute(L"singleline", L"false");
  EXPECT_TRUE(label.GetTextStyle() & DT_WORDBREAK);
  label.SetAttribute(L"textid", L"STRING_OK");
  EXPECT_EQ(label.GetText(), L"确定");
  label.SetAttribute(L"text", L"plain");
  EXPECT_EQ(label.GetText(), L"plain");

  Control c;
  c.SetAttribute(L"cursortype", L"hand");
  EXPECT_EQ(c.GetCursorType(), 1);
  c.SetAttribute(L"cursortype", L"Hand");
  EXPECT_EQ(c.GetCursorType(), 1) << "an unknown (case-different) name leaves the kind";
  c.SetAttribute(L"width", L"auto");
  EXPECT_EQ(c.GetFixedWidth(), DUI_LENGTH_AUTO);
  c.SetAttribute(L"width", L"-5");
  EXPECT_EQ(c.GetFixedWidth(), DUI_LENGTH_AUTO) << "a negative width is refused";
}

// What most controls never set (tips, data, images of states, offsets) is kept apart and made on
// first use: a control reads the defaults until then, keeps each value once set, and reads the
// default again once it is set back. A box with any of them is no longer a plain box.
TEST(Attributes, RarelySetOnesReadTheirDefaultsKeepWhatIsSetAndAreClearedAgain) {
  struct Case {
    const char* what;
    std::function<void(Control&)> set, clear;
    std::function<bool(Control&)> is_default;  // null: nothing to read back
    bool plain_box_after_set;
  };
  const std::vector<Case> cases = {
      {"tooltip", [](Control& c) { c.SetAttribute(L"tooltiptext", L"tip"); }, [](Control& c) { c.SetToolTipText(L""); },
       [](Control& c) { return c.GetToolTipText().empty(); }, true},
      {"data id", [](Control& c) { c.SetAttribute(L"dataid", L"row7"); }, [](Control& c) { c.SetDataID(L""); },
       [](Control& c) { return c.GetDataID().empty(); }, true},
      {"user data", [](Control& c) { c.SetUserDataID(7); c.SetUserDataBase(std::make_shared<int>(3)); },
       [](Control& c) { c.SetUserDataID(0); c.SetUserDataBase(nullptr); },
       [](Control& c) { return c.GetUserDataID() == 0 && !c.GetUserDataBase(); }, true},
      {"render offset", [](Control& c) { c.SetRenderOffset({0, 5}); }, [](Control& c) { c.SetRenderOffset({}); },
       [](Control& c) { return c.GetRenderOffset() == UiPoint(); }, false},
      {"relative position", [](Control& c) { c.SetRelativePos(0.5f, 0.5f); }, [](Control& c) { c.SetRelativePos(0, 0); },
       [](Control& c) { return !c.HasRelativePos(); }, true},
      {"hot image", [](Control& c) { c.SetAttribute(L"hotimage", L"hot.png"); },
       [](Control& c) { c.SetAttribute(L"hotimage", L""); },
       [](Control& c) {  // a hover shows the hot state only with a hot image
         c.HandleMessageTemplate(kEventMouseEnter);
         const bool normal = c.GetState() == kControlStateNormal;
         c.HandleMessageTemplate(kEventMouseLeave);
         return normal;
       },
       false},
      {"fore image", [](Control& c) { c.SetAttribute(L"foreimage", L"fore.png"); },
       [](Control& c) { c.SetAttribute(L"foreimage", L""); }, nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Box box;
    if (k.is_default) {
      ASSERT_TRUE(k.is_default(box));
    }
    ASSERT_TRUE(box.PaintsIndependentOfSize());
    k.set(box);
    if (k.is_default) {
      EXPECT_FALSE(k.is_default(box));
    }
    EXPECT_EQ(box.PaintsIndependentOfSize(), k.plain_box_after_set);
    k.clear(box);
    if (k.is_default) {
      EXPECT_TRUE(k.is_default(box));
    }
    EXPECT_TRUE(box.PaintsIndependentOfSize()) << "set back, the box is plain again";
  }
  Control c;
  c.SetAttribute(L"tooltiptext", L"tip");
  c.SetAttribute(L"dataid", L"row7");
  c.SetUserDataID(7);
  EXPECT_EQ(c.GetToolTipText(), L"tip");
  EXPECT_EQ(c.GetDataID(), L"row7");
  EXPECT_EQ(c.GetUserDataID(), 7) << "each value is kept beside the others";
}

TEST(Attributes, ClassListOfGlobalXmlComesFirstOwnAttributesWin) {
  Builder builder;
  std::unique_ptr<Control> root(builder.CreateFromText(
      R"(<VBox><Button name="b" class="btn_global_blue" normaltextcolor="#FF000001"/></VBox>)", L""));
  auto* b = static_cast<Button*>(static_cast<Box*>(root.get())->FindSubControl(L"b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetBkColor(), 0xFF2E6FFAu);
  EXPECT_EQ(b->GetTextColor(), 0xFF000001u);
  EXPECT_EQ(b->GetFont(), L"system_12");
}

TEST(Fonts, ThemeFontsAndFaceAliases) {
  EXPECT_TRUE(FontManager::HasFont(L"system_bold_14"));
  EXPECT_TRUE(FontManager::GetFont(L"system_bold_14").bold);
  EXPECT_EQ(FontManager::GetFont(L"system_16").size, 16);
  EXPECT_EQ(FontManager::GetFont(L"no such font").size, 12) << "unknown ids use the default font";
  EXPECT_EQ(FontManager::MapFamily(L"微软雅黑"), "Noto Sans CJK SC");
  EXPECT_EQ(FontManager::MapFamily(L"宋体"), "Noto Sans CJK SC");
  EXPECT_EQ(FontManager::MapFamily(L"DejaVu Sans"), "DejaVu Sans,Noto Sans CJK SC");
}

TEST(Builder, ClassTableThenWindowHookThenProgramFactoryUnknownSkipped) {
  std::vector<std::wstring> asked_hook, asked_program;
  GlobalManager::Shutdown();
  GlobalManager::Startup(W(UI_TEST_RES), [&](const std::wstring& name) -> Control* {
    asked_program.push_back(name);
    return name == L"VideoView" ? new Control() : nullptr;
  }, false);
  Builder builder;
  std::unique_ptr<Control> root(builder.CreateFromText(
      R"(<VBox><Label name="l"/><MyRow name="row"/><VideoView name="v"/><Mystery name="m"><Label name="inner"/></Mystery><Control name="last"/></VBox>)",
      L"", [&](const std::wstring& name) -> Control* {
        asked_hook.push_back(name);
        return name == L"MyRow" ? new Box() : nullptr;
      }));
  auto* box = static_cast<Box*>(root.get());
  EXPECT_EQ(asked_hook, (std::vector<std::wstring>{L"MyRow", L"VideoView", L"Mystery"}));
  EXPECT_EQ(asked_program, (std::vector<std::wstring>{L"VideoView", L"Mystery"}));
  EXPECT_TRUE(box->FindSubControl(L"row"));
  EXPECT_TRUE(box->FindSubControl(L"v"));
  EXPECT_FALSE(box->FindSubControl(L"m"));
  EXPECT_FALSE(box->FindSubControl(L"inner")) << "children of an unknown element are skipped with it";
  EXPECT_TRUE(box->FindSubControl(L"last"));

  // The program's table replaces the kit's: a class it leaves out reaches the factories.
  auto kit = Builder::KitClasses();
  auto table = kit;
  table.erase(L"Label");
  Builder::SetClassTable(table);
  asked_program.clear();
  std::unique_ptr<Control> again(Builder().CreateFromText(R"(<VBox><Label name="l"/></VBox>)", L""));
  EXPECT_EQ(asked_program, (std::vector<std::wstring>{L"Label"}));
  Builder::SetClassTable(kit);
  GlobalManager::Shutdown();
  kit_test::StartKit();
}

// The list classes of the table and their layouts: "ListBox" places its rows by the plain rule (each
// in the whole list), "VListBox" one under the other; the virtual tile box and the ring progress.
TEST(Builder, ListClassesOfTheTableAndTheirLayouts) {
  struct Case {
    const wchar_t* name;
    const wchar_t* type;
    bool vertical;
  };
  const Case cases[] = {
      {L"ListBox", L"ListBox", false},          {L"VListBox", L"ListBox", true},
      {L"VirtualListBox", L"VirtualListBox", false}, {L"VirtualTileBox", L"VirtualTileBox", false},
      {L"TileListBox", L"TileListBox", false},  {L"CircleProgress", L"CircleProgress", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Control> made(Builder::CreateByClass(c.name));
    ASSERT_TRUE(made) << WideToUtf8(c.name);
    EXPECT_EQ(made->GetType(), c.type);
    if (auto* box = dynamic_cast<Box*>(made.get())) {
      EXPECT_EQ(dynamic_cast<VLayout*>(box->GetLayout()) != nullptr, c.vertical) << WideToUtf8(c.name);
    }
  }
  std::unique_ptr<Control> root(Builder().CreateFromText(
      R"(<VBox><ListBox name="plain" height="60"><Control name="a" height="20"/><Control name="b" height="30" valign="bottom"/></ListBox>)"
      R"(<VListBox name="v" height="60"><Control name="c" height="20"/><Control name="d" height="30"/></VListBox></VBox>)",
      L""));
  ASSERT_TRUE(root);
  auto* box = static_cast<Box*>(root.get());
  box->SetPos(UiRect(0, 0, 100, 120));
  EXPECT_EQ(box->FindSubControl(L"a")->GetPos(), UiRect(0, 0, 100, 20));
  EXPECT_EQ(box->FindSubControl(L"b")->GetPos(), UiRect(0, 30, 100, 60)) << "aligned in the whole list";
  EXPECT_EQ(box->FindSubControl(L"c")->GetPos(), UiRect(0, 60, 100, 80));
  EXPECT_EQ(box->FindSubControl(L"d")->GetPos(), UiRect(0, 80, 100, 110)) << "under the row before";
}

TEST(Builder, MalformedOrEmptyLayoutsFailWithAReason) {
  Builder b;
  EXPECT_EQ(b.CreateFromText("<VBox><Label></VBox>", L""), nullptr);
  EXPECT_NE(b.GetError().find("XML"), std::string::npos);
  EXPECT_EQ(b.CreateFromText("<Window size=\"10,10\"></Window>", L""), nullptr);
  EXPECT_EQ(b.Create(L"no/such/layout.xml"), nullptr);
  EXPECT_NE(b.GetError().find("cannot read"), std::string::npos);
}

// A page kept in a file of its own stands in its parent's layout where an Include names it.
TEST(Builder, IncludeBuildsTheNamedFileInPlaceAndRefusesEndlessNesting) {
  const std::string dir = testing::TempDir();
  const std::string page = dir + "include_page.xml", loop = dir + "include_loop.xml";
  std::ofstream(page) << R"(<VBox name="page" height="40"><Label name="inner" text="x"/></VBox>)";
  std::ofstream(loop) << "<VBox><Include source=\"" << loop << "\"/></VBox>";
  Builder b;
  std::unique_ptr<Control> root(b.CreateFromText(
      "<HBox><Label name=\"before\"/><Include source=\"" + page + "\" name=\"renamed\"/><Label name=\"after\"/></HBox>", L""));
  ASSERT_NE(root, nullptr);
  auto* box = dynamic_cast<Box*>(root.get());
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetCount(), 3);
  EXPECT_EQ(box->GetItemAt(1)->GetName(), L"renamed");  // the Include's own attributes win
  EXPECT_EQ(box->GetItemAt(1)->GetFixedHeight(), 40);
  EXPECT_NE(dynamic_cast<Box*>(box->GetItemAt(1))->FindSubControl(L"inner"), nullptr);
  EXPECT_EQ(box->GetItemAt(2)->GetName(), L"after");
  // A file that includes itself stops at the depth limit instead of recursing for ever.
  Builder again;
  std::unique_ptr<Control> nested(again.CreateFromText("<VBox><Include source=\"" + loop + "\"/></VBox>", L""));
  EXPECT_NE(nested, nullptr);
  EXPECT_NE(again.GetError().find("too deep"), std::string::npos);
  Builder missing;
  std::unique_ptr<Control> none(missing.CreateFromText(R"(<VBox><Include/></VBox>)", L""));
  EXPECT_NE(missing.GetError().find("without a source"), std::string::npos);
  std::remove(page.c_str());
  std::remove(loop.c_str());
}

TEST(Resources, PathRulesLanguageTableAndZippedTheme) {
  std::wstring theme = GlobalManager::GetResourcePath();
  EXPECT_EQ(theme, W(UI_TEST_RES) + L"themes/default/");
  // Beside the layout first, then from the theme folder.
  EXPECT_EQ(GlobalManager::GetResFullPath(L"testApp2/", L"loading_tips.xml"), theme + L"testApp2/loading_tips.xml");
  EXPECT_EQ(GlobalManager::GetResFullPath(L"testApp2/", L"common/loading.gif"), theme + L"common/loading.gif");
  EXPECT_EQ(GlobalManager::GetResFullPath(L"testApp2\\", L"common\\loading.gif"), theme + L"common/loading.gif");
  EXPECT_EQ(GlobalManager::GetResFullPath(L"", L"../../../etc/passwd"), theme + L"etc/passwd")
      << "a layout's path never climbs out of the theme";
  EXPECT_EQ(GlobalManager::GetResFullPath(L"", L"/abs/x.png"), L"/abs/x.png");
  EXPECT_EQ(MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"), L"确定");
  EXPECT_EQ(MutiLanguage::GetInstance()->GetStringViaID(L"NO_SUCH_ID"), L"");

  MutiLanguage table;
  table.LoadStringTableText("\xEF\xBB\xBF; comment\n[S]\n KEY_A = 值 a \r\n#x=y\nbad line\nKEY_B=\n");
  EXPECT_EQ(table.GetStringViaID(L"KEY_A"), L"值 a");
  EXPECT_EQ(table.GetStringViaID(L"KEY_B"), L"");
  EXPECT_EQ(table.GetStringViaID(L"#x"), L"");

  // A zipped theme: entries relative to the resource root; files outside it still come from disk.
  const ScratchFile zip(testing::TempDir() + "theme_test.zip");
  const std::string& zip_path = zip.path;
  zipFile z = zipOpen(zip_path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_TRUE(z);
  const std::string global = R"(<Global><TextColor name="zipped" value="#FF010203"/></Global>)";
  ASSERT_EQ(zipOpenNewFileInZip(z, "themes/default/global.xml", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION), ZIP_OK);
  zipWriteInFileInZip(z, global.data(), static_cast<unsigned>(global.size()));
  zipCloseFileInZip(z);
  zipClose(z, nullptr);
  EXPECT_FALSE(GlobalManager::OpenResZip(W(zip_path), "secret")) << "encrypted themes are not supported";
  ASSERT_TRUE(GlobalManager::OpenResZip(W(zip_path), ""));
  ASSERT_TRUE(GlobalManager::LoadGlobalResource());
  EXPECT_EQ(GlobalManager::GetTextColor(L"zipped"), 0xFF010203u);
  std::string bytes;
  EXPECT_TRUE(GlobalManager::ReadResource(theme + L"testApp2/loading_tips.xml", &bytes));
  GlobalManager::Shutdown();
  kit_test::StartKit();
  EXPECT_EQ(GlobalManager::GetTextColor(L"zipped"), 0u);
}

// Peak resident memory of the process in KiB.
long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Sets the sizes an entry claims, in its local header and in the central directory.
void ClaimSizes(std::string& zip, const std::string& name, uint32_t compressed, uint32_t uncompressed) {
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, name.size(), name) == 0) {
      put(at + 18, compressed);
      put(at + 22, uncompressed);
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && zip.compare(at + 46, name.size(), name) == 0) {
      put(at + 20, compressed);
      put(at + 24, uncompressed);
    }
  }
}

// Found by fuzzing the resource reader: a name that is a folder, on disk or in a zipped theme, and
// an entry claiming sizes the archive cannot hold read as missing, without throwing or allocating
// what the entry claims.
TEST(ResourceReader, FoldersAndImpossibleEntrySizesReadAsMissing) {
  std::wstring theme = GlobalManager::GetResourcePath();
  for (const wchar_t* name : {L".", L"testApp2", L"testApp2/", L""}) {
    SCOPED_TRACE(WideToUtf8(name));
    std::wstring full = theme + name;
    std::string bytes = "x";
    EXPECT_FALSE(GlobalManager::ReadResource(full, &bytes));
    EXPECT_EQ(ImageCache::GetImage(full), nullptr);
  }
  // A control whose background image names the folder it stands in measures as without one.
  Builder builder;
  std::unique_ptr<Control> folderImage(builder.CreateFromText(R"(<Control bkimage="." width="auto" height="auto"/>)", L""));
  ASSERT_TRUE(folderImage);
  EXPECT_NO_THROW(folderImage->EstimateSize(UiSize{200, 200}));

  const ScratchFile zip(testing::TempDir() + "theme_damaged.zip");
  const std::string& zip_path = zip.path;
  zipFile z = zipOpen(zip_path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_TRUE(z);
  auto add = [&](const char* name, const std::string& data, int method) {
    ASSERT_EQ(zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, method, Z_DEFAULT_COMPRESSION), ZIP_OK);
    if (!data.empty()) zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(z);
  };
  add("themes/default/global.xml", R"(<Global><TextColor name="zipped" value="#FF010203"/></Global>)", Z_DEFLATED);
  add("themes/default/folder/", "", 0);
  add("themes/default/huge.png", "0123456789", 0);
  add("themes/default/long.png", "0123456789", 0);
  add("themes/default/ok.txt", "fine", 0);
  zipClose(z, nullptr);
  std::string bytes;
  {
    std::ifstream in(zip_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ClaimSizes(bytes, "themes/default/huge.png", 10, 0xFFFFFFF0u);              // 4 GiB once unpacked
  ClaimSizes(bytes, "themes/default/long.png", 0x7FFFFFF0u, 10);              // more than the archive holds
  std::ofstream(zip_path, std::ios::binary | std::ios::trunc) << bytes;

  ASSERT_TRUE(GlobalManager::OpenResZip(W(zip_path), ""));
  struct Case {
    const char* name;
    bool read;
  };
  const Case cases[] = {{"ok.txt", true},   {"huge.png", false}, {"long.png", false},
                        {"folder/", false}, {"folder", false},   {".", false}};
  long before = PeakKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::wstring full = theme + W(c.name);
    EXPECT_EQ(GlobalManager::ReadResource(full, &out), c.read);
    if (c.read) {
      EXPECT_EQ(out, "fine");
    } else {
      EXPECT_EQ(ImageCache::GetImage(full), nullptr);
    }
  }
  EXPECT_LT(PeakKiB() - before, 256 * 1024) << "an entry's claim was allocated";
  GlobalManager::Shutdown();
  kit_test::StartKit();
}

// Automatic size with a background image whose path begins with "http" (any case): without a
// source rectangle it is not loaded and counts as one pixel; with one it is looked up as any image.
TEST(Layout, AutoSizeOfWebImagesHonoursTheSourceRectangle) {
  std::string png;
  {
    std::ifstream in(std::string(UI_TEST_RES) + "themes/default/common/avatar.png", std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(png.empty());
  const ScratchFile zip(testing::TempDir() + "theme_http.zip");
  const std::string& zip_path = zip.path;
  zipFile z = zipOpen(zip_path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_TRUE(z);
  for (const char* name : {"themes/default/httpimg.png", "themes/default/plain.png"}) {
    ASSERT_EQ(zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
    zipWriteInFileInZip(z, png.data(), static_cast<unsigned>(png.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
  ASSERT_TRUE(GlobalManager::OpenResZip(W(zip_path), ""));
  auto image = ImageCache::GetImage(GlobalManager::GetResFullPath(L"", L"plain.png"));
  ASSERT_TRUE(image);
  const UiSize real{image->GetWidth(), image->GetHeight()};
  struct Case {
    const char* bkimage;
    UiSize expected;
  };
  const Case cases[] = {
      {"httpimg.png", {1, 1}},                                        // not loaded: one pixel
      {"file='httpimg.png' source='0,0,4,4'", real},                  // a source rectangle: loaded
      {"file='httpimg.png' source='0,0,0,0'", {1, 1}},                // an empty one is none
      {"HTTP://example.invalid/a.png", {1, 1}},
      {"file='HtTp://example.invalid/a.png' source='0,0,4,4'", {0, 0}},  // looked up, not found
      {"plain.png", real},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bkimage);
    Builder builder;
    std::string xml = std::string(R"(<Control width="auto" height="auto" bkimage=")") + c.bkimage + R"("/>)";
    for (size_t at = 0; (at = xml.find('\'', at)) != std::string::npos;) xml.replace(at, 1, "&apos;");
    std::unique_ptr<Control> control(builder.CreateFromText(xml, L""));
    ASSERT_TRUE(control);
    UiSize size = control->EstimateSize(UiSize{500, 500});
    EXPECT_EQ(size.cx, c.expected.cx);
    EXPECT_EQ(size.cy, c.expected.cy);
  }
  GlobalManager::Shutdown();
  kit_test::StartKit();
}

TEST(Layout, FloatChildWithRelativePositionIsCentredOnItsShareOfTheParent) {
  Builder builder;
  std::unique_ptr<Control> root(builder.CreateFromText(
      R"(<VBox padding="10,10,10,10"><Control name="a" height="30"/><Control name="f" float="true" width="20" height="10" margin="5,5,5,5" halign="right"/><Control name="n" width="20" height="10"/></VBox>)",
      L""));
  auto* box = static_cast<Box*>(root.get());
  Control* f = box->FindSubControl(L"f");
  Control* n = box->FindSubControl(L"n");
  f->SetRelativePos(0.25f, 0.5f);
  n->SetRelativePos(0.5f, 0.5f);  // not floating: laid out as ever
  box->SetPos({0, 0, 120, 220});
  // Layout rect (10,10,110,210): left = trunc(10 + 0.25 * 100 - 10), top = trunc(10 + 0.5 * 200 - 5).
  EXPECT_EQ(f->GetPos(), UiRect(25, 105, 45, 115));
  EXPECT_EQ(n->GetPos(), UiRect(10, 40, 30, 50));
  float x, y;
  f->GetRelativePos(&x, &y);
  EXPECT_FLOAT_EQ(x, 0.25f);
  // Near an edge the box may stand half outside; 0 on one axis is that edge itself, and only
  // (0, 0) means no relative position.
  f->SetRelativePos(0.01f, 0.5f);
  box->SetPos({0, 0, 120, 221});
  EXPECT_EQ(f->GetPos().left, 1);
  const struct {
    float x, y;
    UiRect at;
  } edges[] = {
      {0.0f, 0.5f, UiRect(0, 106, 20, 116)},   // centre on the left edge of the layout rect (height 222)
      {0.25f, 0.0f, UiRect(25, 5, 45, 15)},    // centre on its top edge
      {0.0f, 0.0f, UiRect(85, 15, 105, 25)},   // none: margins and alignment again
  };
  int height = 222;
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << e.x << "," << e.y);
    f->SetRelativePos(e.x, e.y);
    box->SetPos({0, 0, 120, height++});  // a new size lays the children out again
    EXPECT_EQ(f->GetPos(), e.at);
    EXPECT_EQ(f->HasRelativePos(), e.x != 0 || e.y != 0);
  }
}

// Sets the interval of the layout files' look at the disk for one test.
struct FileCheckInterval {
  explicit FileCheckInterval(int ms) : old(Builder::GetFileCheckInterval()) { Builder::SetFileCheckInterval(ms); }
  ~FileCheckInterval() { Builder::SetFileCheckInterval(old); }
  int old;
};

TEST(Resources, CachedLayoutIsReadOnce) {
  FileCheckInterval every_build(0);
  std::string path = testing::TempDir() + "cached_row.xml";
  { std::ofstream(path) << R"(<HBox name="row"><Label name="cell" text="行"/></HBox>)"; }
  Box first, second;
  ASSERT_TRUE(GlobalManager::FillBoxWithCache(&first, W(path)));
  std::filesystem::remove(path);
  ASSERT_TRUE(GlobalManager::FillBoxWithCache(&second, W(path))) << "built from the kept text";
  EXPECT_TRUE(second.FindSubControl(L"cell"));
  EXPECT_FALSE(GlobalManager::FillBox(&second, W(path))) << "the plain fill reads the file";
  EXPECT_FALSE(GlobalManager::FillBoxWithCache(&second, W(path + ".missing")));
}

TEST(Resources, ALayoutFileIsParsedOnceForAThousandRowsAndAgainWhenRewritten) {
  FileCheckInterval every_build(0);
  std::string path = testing::TempDir() + "parsed_row.xml";
  { std::ofstream(path) << R"(<HBox name="row" height="30"><Label name="cell" text="一"/><Control/></HBox>)"; }
  VBox list;
  const size_t before = Builder::GetParseCount();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(GlobalManager::FillBox(&list, W(path)));
  EXPECT_EQ(Builder::GetParseCount() - before, 1u);
  ASSERT_EQ(list.GetCount(), 1000);
  auto* last = dynamic_cast<Box*>(list.GetItemAt(999));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->GetFixedHeight(), 30);
  EXPECT_EQ(dynamic_cast<Label*>(last->FindSubControl(L"cell"))->GetText(), L"一");
  // Rewritten under the same path: parsed again, and the new content shows.
  { std::ofstream(path) << R"(<HBox name="row" height="40"><Label name="cell" text="二二"/></HBox>)"; }
  Builder builder;
  std::unique_ptr<Control> row(builder.Create(W(path)));
  ASSERT_TRUE(row);
  EXPECT_EQ(Builder::GetParseCount() - before, 2u);
  EXPECT_EQ(row->GetFixedHeight(), 40);
  EXPECT_EQ(dynamic_cast<Label*>(dynamic_cast<Box*>(row.get())->FindSubControl(L"cell"))->GetText(), L"二二");
  // A malformed file is refused each time with its reason, and never cached as a layout.
  { std::ofstream(path) << R"(<HBox name="row")"; }
  EXPECT_FALSE(builder.Create(W(path)));
  EXPECT_NE(builder.GetError().find("well-formed"), std::string::npos) << builder.GetError();
  std::filesystem::remove(path);
}

// Rows made one after another from one file do not look at the disk each: within the interval a
// rewritten or removed file is built as it was parsed; once the interval has passed, the next
// build looks again. Files built without the check never look.
TEST(Resources, ALayoutFileIsLookedAtAgainOnlyOnceItsIntervalHasPassed) {
  const std::string path = testing::TempDir() + "interval_row.xml";
  auto write = [&](const char* text) { std::ofstream(path) << R"(<HBox name="row"><Label name="cell" text=")" << text << R"("/></HBox>)"; };
  auto cell = [&](bool check) -> std::wstring {
    Box box;
    Builder builder;
    if (!builder.FillFromFile(&box, W(path), nullptr, check)) return L"(none)";
    auto* row = dynamic_cast<Box*>(box.GetItemAt(0));
    auto* label = row ? dynamic_cast<Label*>(row->FindSubControl(L"cell")) : nullptr;
    return label ? label->GetText() : L"(no cell)";
  };
  struct Step {
    const char* what;
    std::function<void()> change;  // done before the build
    int interval_ms;
    bool check;
    std::wstring shown;
  };
  const std::vector<Step> steps = {
      {"first build parses the file", [&] { write("one"); }, 60000, true, L"one"},
      {"rewritten within the interval: the parsed copy", [&] { write("two"); }, 60000, true, L"one"},
      {"removed within the interval: the parsed copy", [&] { std::filesystem::remove(path); }, 60000, true, L"one"},
      {"interval over, file back rewritten: parsed anew", [&] { write("three"); }, 0, true, L"three"},
      {"rewritten, built without the check: the parsed copy", [&] { write("four"); }, 0, false, L"three"},
      {"removed, interval over: refused", [&] { std::filesystem::remove(path); }, 0, true, L"(none)"},
      {"still missing, within an interval: refused again", [] {}, 60000, true, L"(none)"},
      {"still missing, built without the check: refused", [] {}, 60000, false, L"(none)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    FileCheckInterval interval(step.interval_ms);
    EXPECT_EQ(cell(step.check), step.shown);
  }
  // A short interval passes by itself: the rewrite shows without anything else done.
  write("five");
  FileCheckInterval short_interval(30);
  EXPECT_EQ(cell(true), L"five");
  write("sixsix");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cell(true) != L"sixsix" && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(cell(true), L"sixsix");
  std::filesystem::remove(path);
}

// A descendant by name: the first met going down (a child, then its children, then its next
// sibling), at any depth, under its present name only.
TEST(Builder, FindSubControlTakesTheFirstNameMetGoingDownAtAnyDepth) {
  Builder builder;
  std::unique_ptr<Control> top(builder.CreateFromText(R"(
<VBox name="top">
  <HBox name="a"><Control name="x" width="1"/><VBox name="b"><Control name="y" width="2"/></VBox></HBox>
  <Control name="y" width="3"/>
  <HBox width="8"><Control name="x" width="4"/><Control name="z" width="5"/><Control width="6"/></HBox>
  <Control name="longer_name_of_a_row_part" width="7"/>
</VBox>)", L""));
  auto* box = dynamic_cast<Box*>(top.get());
  ASSERT_TRUE(box) << builder.GetError();
  struct Case {
    const wchar_t* name;
    int width;  // of the control found; 0: none
  };
  const Case cases[] = {
      {L"x", 1}, {L"y", 2}, {L"z", 5}, {L"longer_name_of_a_row_part", 7}, {L"longer_name_of_a_row_par", 0},
      {L"top", 0}, {L"w", 0}, {L"", 8},
  };
  for (const Case& c : cases) {
    Control* found = box->FindSubControl(c.name);
    EXPECT_EQ(found ? found->GetFixedWidth() : 0, c.width) << "name '" << WideToUtf8(c.name) << "'";
  }
  EXPECT_EQ(box->FindSubControl(std::wstring(L"z")), box->FindSubControl(L"z")) << "a std::wstring finds the same";
  EXPECT_EQ(box->FindSubControl(L"a")->GetType(), L"HBox") << "a box is found by its own name too";

  // Renamed (by code or by attribute): found by the new name, no longer by the old.
  Control* z = box->FindSubControl(L"z");
  z->SetName(L"renamed");
  EXPECT_EQ(box->FindSubControl(L"renamed"), z);
  EXPECT_EQ(box->FindSubControl(L"z"), nullptr);
  z->SetAttribute(L"name", L"again");
  EXPECT_EQ(box->FindSubControl(L"again"), z);
  EXPECT_EQ(box->FindSubControl(L"renamed"), nullptr);

  // Far deeper than any layout: every level is searched, and the first match is still the one
  // nearest the top in that order.
  VBox chain;
  Box* at = &chain;
  for (int depth = 0; depth < 100; ++depth) {
    auto* next = new VBox();
    if (depth == 70) next->SetName(L"deep");
    at->Add(next);
    at = next;
  }
  auto* leaf = new Control();
  leaf->SetName(L"leaf");
  at->Add(leaf);
  auto* later = new Control();
  later->SetName(L"leaf");
  chain.Add(later);
  EXPECT_EQ(chain.FindSubControl(L"leaf"), leaf);
  ASSERT_TRUE(chain.FindSubControl(L"deep"));
  EXPECT_EQ(dynamic_cast<Box*>(chain.FindSubControl(L"deep"))->FindSubControl(L"leaf"), leaf);
}

namespace {

// A headless window holding a layout, laid out and painted once.
struct LaidOutWindow {
  explicit LaidOutWindow(const char* xml, UiSize size) {
    window.Create(nullptr, L"layout", 0, 0, false, UiRect(0, 0, size.cx, size.cy));
    Builder builder;
    Control* root = builder.CreateFromText(xml, L"");
    EXPECT_TRUE(root) << builder.GetError();
    window.AttachDialog(dynamic_cast<Box*>(root));
    window.Paint();
  }
  ~LaidOutWindow() { DestroyWindow(window.GetHWND()); }
  template <class T = Control>
  T* Find(const char* name) { return dynamic_cast<T*>(window.FindControl(W(name))); }
  // The names of the boxes the last paint laid out, in order.
  std::vector<std::wstring> Arranged() {
    std::vector<std::wstring> names;
    for (const Box* b : window.GetLastArrangedBoxes()) names.push_back(b->GetName());
    return names;
  }
  Window window;
};

// A header row, a list of rows beside a column, and an auto-sized column: the boxes a change may
// reach.
const char kScopeXml[] = R"(
<VBox name="root">
  <HBox name="header" height="40">
    <Label name="title" width="auto" text="Title" font="system_14"/>
    <Control name="icon" width="20"/>
  </HBox>
  <HBox name="body">
    <ListBox name="list" width="200">
      <HBox name="row0" height="20"><Label name="cell0" width="auto" text="row 0"/></HBox>
      <HBox name="row1" height="20"><Label name="cell1" width="auto" text="row 1"/></HBox>
      <HBox name="row2" height="20"><Label name="cell2" width="auto" text="row 2"/></HBox>
    </ListBox>
    <VBox name="right">
      <VBox name="column" height="auto"><HBox name="line" height="auto"><Label name="deep" width="auto" height="auto" text="deep"/></HBox></VBox>
      <Control name="rest"/>
    </VBox>
  </HBox>
</VBox>)";

}  // namespace

// A change lays out again the nearest box whose own size it cannot change, and the boxes inside it
// that moved or asked; nothing else.
TEST(Layout, ARelayoutReachesOnlyTheNearestBoxOfFixedSize) {
  struct Case {
    const char* what;
    std::function<void(LaidOutWindow&)> change;
    std::vector<std::wstring> laid_out;
  };
  const std::vector<Case> cases = {
      {"a label's new text in a row of fixed height", [](LaidOutWindow& w) { w.Find<Label>("title")->SetText(L"A longer title"); },
       {L"header"}},
      {"a hidden control", [](LaidOutWindow& w) { w.Find("icon")->SetVisible(false); }, {L"header"}},
      {"a label in a row of the list", [](LaidOutWindow& w) { w.Find<Label>("cell1")->SetText(L"row one"); }, {L"row1"}},
      {"a label in auto-sized boxes: up to the first fixed one", [](LaidOutWindow& w) { w.Find<Label>("deep")->SetText(L"deeper"); },
       {L"right", L"column", L"line"}},
      {"a row added to the list", [](LaidOutWindow& w) {
         auto* row = new HBox();
         row->SetName(L"row3");
         row->SetFixedHeight(20);
         w.Find<Box>("list")->Add(row);
       }, {L"list", L"row3"}},
      {"the list's width: the body and everything in the list", [](LaidOutWindow& w) { w.Find("list")->SetFixedWidth(220); },
       {L"body", L"list", L"row0", L"row1", L"row2", L"right", L"column", L"line"}},
      {"the whole window", [](LaidOutWindow& w) { w.window.NeedUpdate(); },
       {L"root", L"header", L"body", L"list", L"row0", L"row1", L"row2", L"right", L"column", L"line"}},
      {"rows added in two batches with a paint between: the list each time", [](LaidOutWindow& w) {
         for (const wchar_t* name : {L"row3", L"row4"}) {
           auto* row = new HBox();
           row->SetName(name);
           row->SetFixedHeight(20);
           w.Find<Box>("list")->Add(row);
         }
         w.window.Paint();
         auto* row = new HBox();
         row->SetName(L"row5");
         row->SetFixedHeight(20);
         w.Find<Box>("list")->Add(row);
       }, {L"list", L"row5"}},
      {"a box waiting when the whole window is laid out waits again after", [](LaidOutWindow& w) {
         w.Find<Label>("title")->SetText(L"first");
         w.window.NeedUpdate();
         w.window.Paint();
         w.Find<Label>("title")->SetText(L"second, longer");
       }, {L"header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaidOutWindow w(kScopeXml, UiSize{600, 400});
    c.change(w);
    w.window.Paint();
    EXPECT_EQ(w.Arranged(), c.laid_out);
  }

  // What a scoped layout places is where a whole layout places it.
  LaidOutWindow scoped(kScopeXml, UiSize{600, 400}), whole(kScopeXml, UiSize{600, 400});
  for (LaidOutWindow* w : {&scoped, &whole}) {
    w->Find<Label>("title")->SetText(L"A much longer title than before");
    w->Find<Label>("deep")->SetText(L"two\nlines");
    w->Find<Label>("deep")->SetAttribute(L"singleline", L"false");
    w->Find("icon")->SetFixedWidth(33);
  }
  scoped.window.Paint();
  whole.window.NeedUpdate();
  whole.window.Paint();
  for (const char* name : {"title", "icon", "deep", "line", "column", "rest", "list", "row2"})
    EXPECT_EQ(scoped.Find(name)->GetPos(), whole.Find(name)->GetPos()) << name;
}

// Invalidated rects stay apart unless merging them costs no more than painting both.
TEST(Repaint, DirtyRectsMergeOnlyWhenTheUnionIsNoLarger) {
  struct Case {
    const char* what;
    std::vector<UiRect> added;
    std::vector<UiRect> expected;
  };
  const std::vector<Case> cases = {
      {"distant rects stay apart", {{0, 0, 10, 10}, {100, 100, 110, 110}}, {{0, 0, 10, 10}, {100, 100, 110, 110}}},
      {"a covered rect adds nothing", {{0, 0, 50, 50}, {10, 10, 20, 20}}, {{0, 0, 50, 50}}},
      {"side by side they join", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
      {"a rect bridging two joins all three", {{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 0, 25, 10}}, {{0, 0, 30, 10}}},
      {"empty rects are ignored", {{5, 5, 5, 9}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UiRect> list;
    for (const UiRect& r : c.added) AddDirtyRect(&list, r);
    EXPECT_EQ(list, c.expected);
  }
  std::vector<UiRect> many;
  for (int i = 0; i < 49; ++i) AddDirtyRect(&many, UiRect(i * 20, 0, i * 20 + 10, 10));
  ASSERT_EQ(many.size(), 1u) << "past 48 rects: their bounding rect";
  EXPECT_EQ(many[0], UiRect(0, 0, 970, 10));
}

// Two distant tiles of a grid repaint two tiles' area, not the rows between them.
TEST(Repaint, TwoDistantTilesRepaintTwoTiles) {
  LaidOutWindow w(R"(<TileBox name="grid" itemsize="100,80" bkcolor="#FFFFFFFF">
      <Control name="t0" bkcolor="#FF2E6FFA"/><Control/><Control/><Control/><Control/><Control/>
      <Control/><Control/><Control/><Control/><Control/><Control/>
      <Control/><Control/><Control/><Control/><Control/><Control/>
      <Control/><Control/><Control/><Control/><Control/><Control name="t23" bkcolor="#FF8800FC"/></TileBox>)",
                  UiSize{600, 320});
  w.Find("t0")->SetBkColor(0xFF00AA00);
  w.Find("t23")->SetBkColor(0xFFAA0000);
  w.window.Paint();
  const auto& rects = w.window.GetLastPaintRects();
  int64_t area = 0;
  for (const UiRect& r : rects) area += static_cast<int64_t>(r.GetWidth()) * r.GetHeight();
  EXPECT_EQ(rects.size(), 2u);
  EXPECT_LE(area, 2 * 100 * 80);
  EXPECT_EQ(w.window.GetRenderContext()->GetPixel(50, 40), 0xFF00AA00u);
  EXPECT_EQ(w.window.GetRenderContext()->GetPixel(550, 280), 0xFFAA0000u);
  EXPECT_TRUE(w.window.GetLastArrangedBoxes().empty()) << "a colour lays nothing out";
}

// A window sized again and again (a size-box drag) keeps its back buffer and repaints only what
// moved or was uncovered, yet every step shows what a window made at that size paints: growing,
// shrinking, a grid that reflows into another column count, a label whose centred text moves, and
// a box with a border (whose whole rect must repaint).
TEST(Repaint, ASizeChangeRepaintsWhatChangedAndMatchesAFreshPaint) {
  const char* xml = R"(<VBox bkcolor="#FFFFFFFF">
      <Label name="title" height="30" text="标题 Title" align="center" bkcolor="#FF2E6FFA" normaltextcolor="#FFFFFFFF"/>
      <HBox height="40" bkcolor="#FFEEEEEE"><Control width="60" bkcolor="#FF8800FC"/><Control/>
        <Control width="60" bkcolor="#FF00AA00"/></HBox>
      <Box height="30" bordersize="2" bordercolor="#FFAA0000" bkcolor="#FFFFEEDD"/>
      <TileBox name="grid" itemsize="90,40" childmargin="4" padding="8,8,8,8">
        <Control bkcolor="#FF3C4147"/><Control bkcolor="#FF3C4147"/><Control bkcolor="#FF3C4147"/>
        <Control bkcolor="#FF3C4147"/><Control bkcolor="#FF3C4147"/><Control bkcolor="#FF3C4147"/>
        <Control bkcolor="#FF3C4147"/><Control bkcolor="#FF3C4147"/><Control bkcolor="#FF3C4147"/>
      </TileBox></VBox>)";
  LaidOutWindow w(xml, UiSize{300, 300});
  enum Repainted { kAny, kPart, kWhole };
  struct Step {
    UiSize size;
    bool kept;  // the back buffer (made with room to grow, growing in its own memory) is kept
    Repainted repainted;
  };
  const Step steps[] = {{{303, 300}, true, kPart}, {{306, 304}, true, kPart}, {{390, 310}, true, kAny},
                        {{395, 310}, true, kPart}, {{280, 290}, true, kAny},
                        {{200, 200}, false, kWhole},  // far smaller: the memory goes back (room 314 x 314)
                        {{200, 330}, true, kPart},    // rows past the room: the buffer gains rows, the picture stays
                        {{310, 331}, true, kAny},
                        {{316, 332}, true, kWhole},  // rows longer than the room: grown, all painted again
                        {{317, 333}, true, kPart}};
  for (const Step& step : steps) {
    const UiSize size = step.size;
    SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
    const RenderContext* before = w.window.GetRenderContext();
    w.window.Resize(size.cx, size.cy);
    w.window.Paint();
    EXPECT_EQ(w.window.GetRenderContext() == before, step.kept);
    int64_t painted = 0;
    for (const UiRect& r : w.window.GetLastPaintRects()) painted += static_cast<int64_t>(r.GetWidth()) * r.GetHeight();
    if (step.repainted != kAny) {
      EXPECT_EQ(painted >= static_cast<int64_t>(size.cx) * size.cy, step.repainted == kWhole) << painted << " painted";
    }
    if (size.cx == 303) { EXPECT_LT(painted, 303 * 300 / 2) << "a 3-pixel step repaints strips, the title and the border"; }
    LaidOutWindow fresh(xml, size);
    RenderContext* a = w.window.GetRenderContext();
    RenderContext* b = fresh.window.GetRenderContext();
    ASSERT_EQ(a->GetWidth(), size.cx);
    ASSERT_EQ(b->GetHeight(), size.cy);
    int differ = 0;
    UiPoint first{-1, -1};
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x)
        if (a->GetPixel(x, y) != b->GetPixel(x, y) && differ++ == 0) first = UiPoint{x, y};
    EXPECT_EQ(differ, 0) << "first at " << first.x << "," << first.y;
  }
}

// Pixels that differ between two pictures of one size, and where the first lies.
int DifferingPixels(RenderContext* a, RenderContext* b, UiSize size, UiPoint* first) {
  int differ = 0;
  for (int y = 0; y < size.cy; ++y)
    for (int x = 0; x < size.cx; ++x)
      if (a->GetPixel(x, y) != b->GetPixel(x, y) && differ++ == 0) *first = UiPoint{x, y};
  return differ;
}

// A window whose largest size is set (a phone window sized by a slider, up to the screen's height)
// takes rows of its largest width into its back buffer before its first paint, so that growing to
// any size up to it keeps the buffer and its rows' length: no step moves the picture to longer rows
// (painted again in full, on fresh pages). Every step shows what a window made at that size shows;
// shrinking within the largest size keeps the buffer too.
TEST(Repaint, AWindowWithALargestSizeGrowsWithoutEverMakingItsRowsLonger) {
  const char* xml = R"(<VBox bkcolor="#FFFFFFFF">
      <Label height="30" text="标题 Title" align="center" bkcolor="#FF2E6FFA" normaltextcolor="#FFFFFFFF"/>
      <HBox><Box bkcolor="#FF3C4147" bordersize="1" bordercolor="#FF888888"/>
        <VBox width="40" bordersize="1" bordercolor="#FF888888"><Control height="30" bkcolor="#FF00AA00"/></VBox>
      </HBox></VBox>)";
  Window window;
  window.Create(nullptr, L"bounded", 0, 0, false, UiRect(0, 0, 300, 300));
  Builder builder;
  ASSERT_TRUE(window.AttachDialog(dynamic_cast<Box*>(builder.CreateFromText(xml, L""))));
  window.SetMaxInfo(480, 900);
  window.Resize(200, 250);  // sized before its first paint, as a phone window is
  window.Paint();
  RenderContext* render = window.GetRenderContext();
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->GetStoreWidth(), 480);
  const int stride = render->GetStride();
  const UiSize steps[] = {{214, 273}, {260, 350}, {331, 452}, {402, 610},
                          {470, 790}, {480, 900}, {300, 500}, {480, 880}};
  for (const UiSize& size : steps) {
    SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
    window.Resize(size.cx, size.cy);
    window.Paint();
    EXPECT_EQ(window.GetRenderContext(), render) << "the buffer kept";
    EXPECT_EQ(render->GetStride(), stride) << "rows as long as before";
    LaidOutWindow fresh(xml, size);
    UiPoint first{-1, -1};
    EXPECT_EQ(DifferingPixels(render, fresh.window.GetRenderContext(), size, &first), 0)
        << "first at " << first.x << "," << first.y;
  }
  DestroyWindow(window.GetHWND());
}

// A window grown taller has the buffer's next rows backed after its paint, when the loop has
// nothing else to run, so that the next step's new rows draw into pages already there; a window
// that only paints backs nothing past what it drew. (The rows looked at lie past the
// first 4 MiB, which a buffer lent by a closed window may already hold.)
TEST(Repaint, AWindowGrownTallerHasItsNextRowsBackedOnceTheLoopIsIdle) {
  kit_test::RunOnUi([] {
    Window window;
    window.Create(nullptr, L"growing", 0, 0, false, UiRect(0, 0, 1200, 700));
    Builder builder;
    ASSERT_TRUE(window.AttachDialog(dynamic_cast<Box*>(builder.CreateFromText(R"(<VBox bkcolor="#FF3C4147"/>)", L""))));
    window.Paint();
    kit_test::Pump();
    RenderContext* render = window.GetRenderContext();
    ASSERT_NE(render, nullptr);
    ASSERT_LT(render->GetStoreHeight(), 800 + 800 / 8 + 64);
    auto resident = [&](int from, int to) {
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), stride = static_cast<size_t>(render->GetStride());
      auto* base = const_cast<uint8_t*>(render->GetBits());
      const size_t first = (static_cast<size_t>(from) * stride + page - 1) / page;
      const size_t last = static_cast<size_t>(to) * stride / page;
      std::vector<unsigned char> pages(last - first);
      if (pages.empty() || mincore(base + first * page, pages.size() * page, pages.data()) != 0) return -1;
      int n = 0;
      for (unsigned char p : pages) n += p & 1;
      return n == static_cast<int>(pages.size()) ? 1 : n == 0 ? 0 : 2;  // all, none, some
    };
    const int room = 800 + 800 / 8 + 64;  // past the buffer's rows: it gains them
    ASSERT_GT(static_cast<int64_t>(render->GetStride()) * 720, int64_t{4} << 20);
    EXPECT_EQ(resident(720, room), 0) << "painted at 700 rows: nothing past them";
    window.Resize(1200, 800);
    window.Paint();
    EXPECT_EQ(resident(810, room), 0) << "not in the paint itself";
    kit_test::Pump();
    EXPECT_EQ(resident(800, room), 1) << "backed once the loop was idle";
    EXPECT_GE(render->GetStoreHeight(), room);
    EXPECT_EQ(render->GetHeight(), 800);
    EXPECT_EQ(window.GetRenderContext(), render);
    DestroyWindow(window.GetHWND());
  });
}


// A grid of rounded text tiles that gains or loses a column as the window is sized: tiles that
// only move keep their pixels (copied, not painted again), so the step paints far less than the
// window, yet it shows what a window made at that size paints. A tile under a float badge, a tile
// whose colour changed before the step, a tile holding a control of a class that is not copied and
// a grid inside a scrolling list are painted instead, and show right too.
TEST(Repaint, TilesThatOnlyMoveKeepTheirPixelsAndMatchAFreshPaint) {
  std::string tiles;
  for (int i = 0; i < 40; ++i) {
    tiles += "<ButtonBox name=\"t" + std::to_string(i) + "\" borderround=\"6,6\" normaltextcolor=\"#FFFFFFFF\" bkcolor=\"" +
             (i % 7 ? "#FF3C4147" : "#FF8800FC") + "\" text=\"" + (i % 2 ? "设备 " : "Phone ") + std::to_string(i) + "\"";
    if (i == 12) tiles += "><Progress width=\"40\" height=\"6\" value=\"50\"/></ButtonBox>";
    else tiles += "/>";
  }
  const std::string grid = "<TileBox name=\"grid\" itemsize=\"94,36\" childmargin=\"4\" padding=\"8,8,8,8\">" + tiles;
  const std::string plain = "<VBox bkcolor=\"#FFFFFFFF\"><Label height=\"30\" text=\"标题 Title\" bkcolor=\"#FF2E6FFA\"/>" +
                            grid + "<Control float=\"true\" name=\"badge\" margin=\"300,40,0,0\" width=\"30\" height=\"30\" " +
                            "bkcolor=\"#C0FF0000\" borderround=\"15,15\"/></TileBox></VBox>";
  const std::string scrolling = "<VBox bkcolor=\"#FFFFFFFF\"><TileListBox name=\"grid\" itemsize=\"94,36\" childmargin=\"4\" " +
                                std::string("vscrollbar=\"true\">") + tiles + "</TileListBox></VBox>";
  struct Case {
    const char* what;
    std::string xml;
    std::vector<const char*> painted;  // tiles that must repaint rather than be copied
    bool copies;                       // whether any tile is copied
  };
  const Case cases[] = {
      {"plain grid with a badge and a busy tile", plain, {"t12", "t21"}, true},
      {"grid in a scrolling list", scrolling, {}, false},
  };
  // 500 wide: 4 columns, 503: 5, 610 and 607: 6; steps that change the column count both ways and a
  // plain one (607). At 4 columns the last row is cut by the window's bottom edge.
  const UiSize sizes[] = {{503, 430}, {610, 432}, {607, 432}, {500, 430}, {503, 431}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaidOutWindow w(c.xml.c_str(), UiSize{500, 430});
    for (const UiSize size : sizes) {
      SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
      // A tile that changed just before the step has no good pixels to copy.
      auto* busy = w.Find<ButtonBox>("t21");
      busy->SetBkColor(busy->GetBkColor() ^ 0x00303030);
      w.window.Resize(size.cx, size.cy);
      w.window.Paint();
      int64_t painted = 0;
      for (const UiRect& r : w.window.GetLastPaintRects()) painted += static_cast<int64_t>(r.GetWidth()) * r.GetHeight();
      const auto& moved = w.window.GetLastMovedRects();
      const bool reflowed = size.cx != 607;
      if (c.copies && reflowed) {
        EXPECT_GE(moved.size(), 10u);
        EXPECT_LT(painted, static_cast<int64_t>(size.cx) * size.cy / 2) << "the copied tiles are not painted";
      } else {
        EXPECT_TRUE(moved.empty());
      }
      for (const char* name : c.painted) {
        const UiRect place = w.Find(name)->GetPos();
        for (const UiRect& r : moved) EXPECT_FALSE(r == place) << name << " was copied";
      }
      if (Control* badge = w.Find("badge")) {
        UiRect under;
        for (const UiRect& r : moved) EXPECT_FALSE(under.Intersect(r, badge->GetPos())) << "a tile under the badge was copied";
      }
      LaidOutWindow fresh(c.xml.c_str(), size);
      auto* fresh_busy = fresh.Find<ButtonBox>("t21");
      fresh_busy->SetBkColor(busy->GetBkColor());
      fresh.window.Paint();
      UiPoint first{-1, -1};
      EXPECT_EQ(DifferingPixels(w.window.GetRenderContext(), fresh.window.GetRenderContext(), size, &first), 0)
          << "first at " << first.x << "," << first.y;
    }
  }
}

// A label with text effects keeps its composed picture between paints; after each change of what
// the picture depends on (text, colour, state, an effect setting, size) the window shows what a
// label made afresh with the same settings shows.
TEST(Repaint, AnEffectLabelsKeptPictureFollowsEveryChange) {
  const char* xml = R"(<VBox bkcolor="#FF808080"><Label name="fx" height="40" text="阴影 Shadow" font="system_bold_16"
      normaltextcolor="#FFFFFFFF" hottextcolor="#FF00FFFF" enabledeffect="true" enabledshadow="true"
      enabledstroke="true" strokecolor="#FFFF0000" textshadowcolor="#FF000000" align="center"/></VBox>)";
  struct Step {
    const char* what;
    std::function<void(Label*)> change;
  };
  const std::vector<Step> steps = {
      {"painted again unchanged", [](Label*) {}},
      {"text", [](Label* l) { l->SetText(L"新的 Text"); }},
      {"colour", [](Label* l) { l->SetTextColor(L"#FFFFFF00"); }},
      {"hot state", [](Label* l) { l->SetState(kControlStateHot); }},
      {"shadow colour", [](Label* l) { l->SetAttribute(L"textshadowcolor", L"#FF0000FF"); }},
      {"stroke off", [](Label* l) { l->SetAttribute(L"enabledstroke", L"false"); }},
      {"gradient", [](Label* l) { l->SetAttribute(L"gradientcolor", L"#FFFF0000"); }},
      {"width", [](Label* l) { l->SetFixedWidth(200); }},
  };
  const UiSize size{300, 100};
  LaidOutWindow kept(xml, size);
  std::vector<std::function<void(Label*)>> history;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(kept.Find<Label>("fx"));
    history.push_back(step.change);
    kept.window.Paint();
    LaidOutWindow fresh(xml, size);
    for (auto& change : history) change(fresh.Find<Label>("fx"));
    fresh.window.NeedUpdate();
    fresh.window.Paint();
    UiPoint first{-1, -1};
    EXPECT_EQ(DifferingPixels(kept.window.GetRenderContext(), fresh.window.GetRenderContext(), size, &first), 0)
        << "first at " << first.x << "," << first.y;
  }
}

// Huge sizes and margins (as a fuzzed layout holds them) saturate: nothing wraps round to negative
// places or sizes, and children after a huge one still follow it.
TEST(Layout, HugeLengthsSaturateInsteadOfOverflowing) {
  struct Case {
    const char* what;
    const char* xml;
  };
  const Case cases[] = {
      {"huge minwidth", R"(<HBox><Control name="a" minwidth="2147483647"/><Control name="b" minwidth="2147483647"/><Control name="c" width="10"/></HBox>)"},
      {"huge margins", R"(<HBox><Control name="a" width="10" margin="2147483647,2147483647,2147483647,2147483647"/><Control name="b" width="10" margin="2147483000,0,2147483000,0"/><Control name="c" width="10"/></HBox>)"},
      {"huge fixed sizes", R"(<VBox><Control name="a" height="2147483647"/><Control name="b" height="2147483647"/><Control name="c" height="10"/></VBox>)"},
      {"huge padding and child margin", R"(<VBox padding="2147483647,2147483647,0,0" childmargin="2147483647"><Control name="a" height="10"/><Control name="b" height="10"/><Control name="c" height="10"/></VBox>)"},
      {"huge tiles", R"(<TileBox itemsize="2147483647,2147483647" childmargin="2147483647" columns="2"><Control name="a"/><Control name="b"/><Control name="c"/></TileBox>)"},
      {"auto box of huge children", R"(<HBox><HBox name="a" width="auto"><Control minwidth="2147483647"/><Control minwidth="2147483647"/></HBox><Control name="b" width="auto" minwidth="2147483647"/><Control name="c" width="10"/></HBox>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder builder;
    std::unique_ptr<Control> root(builder.CreateFromText(c.xml, L""));
    ASSERT_TRUE(root) << builder.GetError();
    auto* box = static_cast<Box*>(root.get());
    box->EstimateSize(UiSize{800, 600});  // UndefinedBehaviorSanitizer watches the sums
    box->SetPos({0, 0, 800, 600});
    const Control* previous = nullptr;
    for (const char* name : {"a", "b", "c"}) {
      const Control* child = box->FindSubControl(W(name));
      ASSERT_TRUE(child) << name;
      UiRect r = child->GetPos();
      EXPECT_GE(r.GetWidth(), 0) << name;
      EXPECT_GE(r.GetHeight(), 0) << name;
      EXPECT_GE(r.left, 0) << name;
      EXPECT_GE(r.top, 0) << name;
      if (previous) {
        EXPECT_TRUE(r.left >= previous->GetPos().left || r.top > previous->GetPos().top) << name << " follows";
      }
      previous = child;
    }
  }
}
