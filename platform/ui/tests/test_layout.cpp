// Layout rules, attribute parsing, the builder's class lookup and the resource path rules.

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <fstream>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/font_manager.h"
#include "ui/label.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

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

TEST(Builder, MalformedOrEmptyLayoutsFailWithAReason) {
  Builder b;
  EXPECT_EQ(b.CreateFromText("<VBox><Label></VBox>", L""), nullptr);
  EXPECT_NE(b.GetError().find("XML"), std::string::npos);
  EXPECT_EQ(b.CreateFromText("<Window size=\"10,10\"></Window>", L""), nullptr);
  EXPECT_EQ(b.Create(L"no/such/layout.xml"), nullptr);
  EXPECT_NE(b.GetError().find("cannot read"), std::string::npos);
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
  std::string zip_path = testing::TempDir() + "theme_test.zip";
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
  // Near an edge the box may stand half outside; either value 0 means no relative position.
  f->SetRelativePos(0.01f, 0.5f);
  box->SetPos({0, 0, 120, 221});
  EXPECT_EQ(f->GetPos().left, 1);
  f->SetRelativePos(0.0f, 0.5f);
  box->SetPos({0, 0, 120, 220});
  EXPECT_EQ(f->GetPos(), UiRect(85, 15, 105, 25)) << "margins and alignment again";
}

TEST(Resources, CachedLayoutIsReadOnce) {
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
