// Drawing: the render context's primitives at pixel level, text with the pinned fonts, the image
// cache, and whole-window renders of the sample layout compared with golden PNGs.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <vector>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/font_manager.h"
#include "ui/headless.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/picture_cache.h"
#include "ui/progress.h"
#include "ui/render_context.h"
#include "ui/text_util.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

uint32_t Alpha(uint32_t p) { return p >> 24; }

// Compares a render with a golden PNG pixel by pixel. UI_UPDATE_GOLDEN=1 writes the golden instead.
// On a mismatch the render is kept beside the test binary for a look.
void ExpectGolden(RenderContext* render, const std::string& name) {
  std::string golden = std::string(UI_TEST_DATA) + "golden/" + name;
  if (getenv("UI_UPDATE_GOLDEN")) {
    ASSERT_TRUE(render->WritePng(golden));
    return;
  }
  cairo_surface_t* g = cairo_image_surface_create_from_png(golden.c_str());
  ASSERT_EQ(cairo_surface_status(g), CAIRO_STATUS_SUCCESS) << "no golden " << golden;
  cairo_surface_flush(g);
  ASSERT_EQ(cairo_image_surface_get_width(g), render->GetWidth());
  ASSERT_EQ(cairo_image_surface_get_height(g), render->GetHeight());
  int differing = 0;
  const uint8_t* a = render->GetBits();
  const uint8_t* b = cairo_image_surface_get_data(g);
  for (int y = 0; y < render->GetHeight(); ++y)
    for (int x = 0; x < render->GetWidth(); ++x)
      differing += *reinterpret_cast<const uint32_t*>(a + y * render->GetStride() + x * 4) !=
                   *reinterpret_cast<const uint32_t*>(b + y * cairo_image_surface_get_stride(g) + x * 4);
  cairo_surface_destroy(g);
  if (differing) render->WritePng(testing::TempDir() + "actual_" + name);
  EXPECT_EQ(differing, 0) << name << " differs; the render is in " << testing::TempDir() << "actual_" << name;
}

}  // namespace

// The ring progress: a grey track all round and, from twelve o'clock, a red arc of the value's
// share (a quarter here), clockwise or the other way.
TEST(RenderContext, CircleProgressDrawsItsShareFromTwelveOClock) {
  for (bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "anticlockwise");
    auto rc = RenderContext::CreateImage(40, 40);
    rc->Clear(0xFFFFFFFF);
    CircleProgress ring;
    ring.SetAttribute(L"circlewidth", L"4");
    ring.SetAttribute(L"bgcolor", L"#FF808080");
    ring.SetAttribute(L"fgcolor", L"#FFFF0000");
    ring.SetAttribute(L"clockwise", clockwise ? L"true" : L"false");
    ring.SetAttribute(L"value", L"25");
    ring.SetPos(UiRect(0, 0, 40, 40));
    ring.Paint(rc.get(), UiRect(0, 0, 40, 40));
    EXPECT_EQ(ring.GetSweepDegrees(), clockwise ? 90.0 : -90.0);
    // On the ring (radius 18 from the centre 20,20): 45 degrees right and left of the top.
    const uint32_t right = rc->GetPixel(33, 7), left = rc->GetPixel(7, 7);
    EXPECT_EQ(clockwise ? right : left, 0xFFFF0000u) << "the arc";
    EXPECT_EQ(clockwise ? left : right, 0xFF808080u) << "the track";
    EXPECT_EQ(rc->GetPixel(20, 38), 0xFF808080u) << "the bottom of the track";
    EXPECT_EQ(rc->GetPixel(20, 20), 0xFFFFFFFFu) << "the middle stays clear";
  }
}

// A slider without a thumb picture shows its thumb on the fill as on the track: a white face ringed
// in the progress colour (the fill is that colour too), or in "thumbcolor" when one is given.
TEST(RenderContext, ASliderWithoutAThumbPictureShowsAPlainRoundThumb) {
  struct Case {
    const char* what;
    const wchar_t* thumbColour;
    uint32_t ring;
  } cases[] = {
      {"the progress colour", nullptr, 0xFF2E6FFAu},
      {"its own colour", L"#FFFF0000", 0xFFFF0000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rc = RenderContext::CreateImage(120, 20);
    rc->Clear(0xFFFFFFFF);
    Slider slider;
    slider.SetAttribute(L"bkcolor", L"#FFD7D7DE");
    slider.SetAttribute(L"progresscolor", L"#FF2E6FFA");
    slider.SetAttribute(L"thumbsize", L"14,14");
    if (c.thumbColour) slider.SetAttribute(L"thumbcolor", c.thumbColour);
    slider.SetAttribute(L"value", L"50");
    slider.SetPos(UiRect(0, 0, 120, 20));
    slider.Paint(rc.get(), UiRect(0, 0, 120, 20));
    EXPECT_EQ(slider.GetThumbRect(), UiRect(53, 3, 67, 17));
    EXPECT_EQ(rc->GetPixel(20, 10), 0xFF2E6FFAu) << "the fill";
    EXPECT_EQ(rc->GetPixel(100, 10), 0xFFD7D7DEu) << "the track";
    EXPECT_EQ(rc->GetPixel(60, 10), 0xFFFFFFFFu) << "the thumb's face";
    EXPECT_EQ(rc->GetPixel(60, 4), c.ring) << "the thumb's ring at its top";
    EXPECT_EQ(rc->GetPixel(60, 15), c.ring) << "the thumb's ring at its bottom";
  }
}

TEST(RenderContext, FillsBordersRoundCornersLinesAndClip) {
  auto rc = RenderContext::CreateImage(40, 40);
  EXPECT_EQ(rc->GetPixel(0, 0), 0u) << "a new image is transparent";
  rc->FillRect({0, 0, 40, 40}, 0xFFFFFFFF);
  rc->DrawRect({10, 10, 30, 30}, 2, 0xFFFF0000);
  EXPECT_EQ(rc->GetPixel(10, 10), 0xFFFF0000u) << "the border lies inside the rect";
  EXPECT_EQ(rc->GetPixel(11, 20), 0xFFFF0000u);
  EXPECT_EQ(rc->GetPixel(12, 20), 0xFFFFFFFFu);
  EXPECT_EQ(rc->GetPixel(9, 20), 0xFFFFFFFFu);

  auto round = RenderContext::CreateImage(40, 40);
  round->FillRoundRect({0, 0, 40, 40}, 10, 10, 0xFF0000FF);
  EXPECT_EQ(round->GetPixel(0, 0), 0u) << "corners stay clear";
  EXPECT_EQ(round->GetPixel(20, 20), 0xFF0000FFu);
  EXPECT_EQ(round->GetPixel(20, 0), 0xFF0000FFu);

  auto lines = RenderContext::CreateImage(40, 4);
  lines->DrawLine({0, 1}, {40, 1}, 1, 0xFF000000);
  EXPECT_EQ(lines->GetPixel(5, 1), 0xFF000000u) << "a 1-pixel line covers one row";
  EXPECT_EQ(lines->GetPixel(5, 0), 0u);
  EXPECT_EQ(lines->GetPixel(5, 2), 0u);
  lines->DrawLine({0, 3}, {40, 3}, 1, 0xFF000000, LineStyle::kDash);
  int ink = 0;
  for (int x = 0; x < 40; ++x) ink += Alpha(lines->GetPixel(x, 3)) == 255;
  EXPECT_GT(ink, 10);
  EXPECT_LT(ink, 30) << "a dashed line has gaps";

  auto clip = RenderContext::CreateImage(20, 20);
  clip->PushClip({5, 5, 10, 10});
  clip->FillRect({0, 0, 20, 20}, 0xFF00FF00);
  clip->PopClip();
  clip->PopClip();  // one more pop than push is harmless
  EXPECT_EQ(clip->GetPixel(7, 7), 0xFF00FF00u);
  EXPECT_EQ(clip->GetPixel(4, 7), 0u);
  EXPECT_EQ(clip->GetPixel(10, 7), 0u);

  auto grad = RenderContext::CreateImage(1, 100);
  grad->FillGradientRect({0, 0, 1, 100}, 0xFF000000, 0xFFFFFFFF, true);
  EXPECT_LT(grad->GetPixel(0, 10) & 0xFF, grad->GetPixel(0, 50) & 0xFF);
  EXPECT_LT(grad->GetPixel(0, 50) & 0xFF, grad->GetPixel(0, 90) & 0xFF);
}

// A border is drawn as the four bands a stroke of its width inside the rect covers, each pixel once:
// the same pixels as cairo's stroke of that rect, for odd and even widths, a half-clear colour over
// a picture (a corner drawn twice would show darker) and rects too small for a hole.
TEST(RenderContext, BordersCoverWhatAStrokeInsideTheRectCovers) {
  struct Case {
    const char* what;
    UiRect rect;
    int width;
    uint32_t argb;
  } cases[] = {
      {"one pixel", UiRect(3, 4, 30, 25), 1, 0xFF0000FF},
      {"two pixels, half clear", UiRect(2, 2, 37, 31), 2, 0x80FF0000},
      {"three pixels, half clear", UiRect(5, 1, 26, 38), 3, 0x80336699},
      {"as wide as half the rect", UiRect(10, 10, 16, 30), 3, 0x80FF0000},
      {"wider than half the rect", UiRect(10, 10, 14, 30), 3, 0xFF00AA00},
      {"a row", UiRect(0, 20, 40, 21), 1, 0x80000000},
  };
  for (const Case& c : cases) {
    auto drawn = RenderContext::CreateImage(40, 40);
    auto stroked = RenderContext::CreateImage(40, 40);
    for (RenderContext* r : {drawn.get(), stroked.get()}) {
      r->FillRect({0, 0, 40, 40}, 0xFFFFFFFF);
      r->FillRect({0, 0, 20, 40}, 0x8000FF00);
    }
    drawn->DrawRect(c.rect, c.width, c.argb);
    cairo_t* cr = stroked->GetCairo();
    cairo_set_source_rgba(cr, (c.argb >> 16 & 0xFF) / 255.0, (c.argb >> 8 & 0xFF) / 255.0, (c.argb & 0xFF) / 255.0,
                          (c.argb >> 24) / 255.0);
    cairo_set_line_width(cr, c.width);
    const double h = c.width / 2.0;
    cairo_rectangle(cr, c.rect.left + h, c.rect.top + h, c.rect.GetWidth() - c.width, c.rect.GetHeight() - c.width);
    cairo_stroke(cr);
    int differing = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) differing += drawn->GetPixel(x, y) != stroked->GetPixel(x, y);
    EXPECT_EQ(differing, 0) << c.what;
  }
}

TEST(RenderContext, BitmapsScaleWithTheirColoursAndAlpha) {
  // 2x2 ARGB: red, green / blue, half-transparent white.
  uint32_t px[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF};
  auto rc = RenderContext::CreateImage(40, 40);
  rc->DrawBitmap(px, 2, 2, 8, {0, 0, 40, 40}, true);
  EXPECT_EQ(rc->GetPixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(rc->GetPixel(37, 2), 0xFF00FF00u);
  EXPECT_EQ(rc->GetPixel(2, 37), 0xFF0000FFu);
  EXPECT_EQ(Alpha(rc->GetPixel(37, 37)), 0x80u);
  auto opaque = RenderContext::CreateImage(4, 4);
  uint32_t dark[1] = {0x00123456};  // the top byte of an opaque bitmap is ignored
  opaque->DrawBitmap(dark, 1, 1, 4, {0, 0, 4, 4});
  EXPECT_EQ(opaque->GetPixel(2, 2), 0xFF123456u);
}

TEST(RenderContext, TextStaysInItsRectWithEllipsisAndMeasuresChineseWiderThanLatin) {
  auto rc = RenderContext::CreateImage(200, 40);
  UiRect cjk = rc->MeasureText(L"设备设备", L"system_14", DT_SINGLELINE);
  UiRect latin = rc->MeasureText(L"iiii", L"system_14", DT_SINGLELINE);
  EXPECT_EQ(cjk.GetWidth(), 56) << "four full-width glyphs of 14 pixels";
  EXPECT_LT(latin.GetWidth(), cjk.GetWidth() / 2);
  UiRect wrapped = rc->MeasureText(L"设备设备设备设备", L"system_14", DT_WORDBREAK, 60);
  EXPECT_LE(wrapped.GetWidth(), 60);
  EXPECT_GE(wrapped.GetHeight(), 2 * cjk.GetHeight() - 2);
  rc->DrawText({10, 10, 70, 30}, L"很长很长很长很长的名字 long name", 0xFF000000, L"system_14",
               DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  int outside = 0, inside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      bool in = x >= 10 && x < 70 && y >= 10 && y < 30;
      (in ? inside : outside) += Alpha(rc->GetPixel(x, y)) != 0;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 50);
}

TEST(ImageCache, DecodesEachFormatOnceAndRemembersFailures) {
  std::wstring dir = W(UI_TEST_DATA) + L"img/";
  auto png = ImageCache::GetImage(dir + L"a.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->GetWidth(), 4);
  EXPECT_EQ(png->GetHeight(), 2);
  EXPECT_EQ(ImageCache::GetImage(dir + L"a.png"), png) << "one decode per path";
  for (const wchar_t* f : {L"a.jpg", L"a.bmp", L"a.gif"}) {
    auto img = ImageCache::GetImage(dir + f);
    ASSERT_TRUE(img) << f;
    EXPECT_EQ(img->GetWidth(), 4);
  }
  EXPECT_EQ(ImageCache::GetImage(dir + L"bad.png"), nullptr);
  EXPECT_EQ(ImageCache::GetImage(dir + L"missing.png"), nullptr);
  auto rc = RenderContext::CreateImage(4, 2);
  rc->DrawImage(*png, {0, 0, 4, 2}, {0, 0, 4, 2});
  EXPECT_EQ(rc->GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(rc->GetPixel(3, 1), 0xFF0000FFu);
}

TEST(Golden, SampleLayoutWithChineseAndLatinText) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"sample/", L"sample.xml");
    HWND hwnd = form->Create(nullptr, L"sample", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    headless::Flush(hwnd);
    ExpectGolden(form->GetRenderContext(), "sample.png");
    // Hover and press states, a ticked box and the second option.
    headless::Click(hwnd, 245, 96);   // the check box
    headless::Click(hwnd, 110, 130);  // the second option
    headless::MouseMove(hwnd, 160, 96);  // hovering the cancel button
    headless::Flush(hwnd);
    ExpectGolden(form->GetRenderContext(), "sample_states.png");
    // The loading overlay of the forms over everything.
    auto* overlay = new Box();
    overlay->SetFloat(true);
    GlobalManager::FillBox(overlay, L"testApp2/loading_tips.xml");
    form->GetRoot()->Add(overlay);
    headless::Flush(hwnd);
    ExpectGolden(form->GetRenderContext(), "sample_overlay.png");
    DestroyWindow(hwnd);
  });
}

// A repaint of part of a window leaves out the clearing and the background colors that an opaque
// box covering the part paints over anyway; what shows is what a paint of the whole window shows.
// Before each repaint the window's pixels are spoilt with a colour no control has, so a fill that
// was left out where nothing covers shows. The rows of the list are scrolled, so a cover found at
// the row's unscrolled place would leave the gap between two rows unpainted.
TEST(Repaint, APartUnderAnOpaqueBoxShowsWhatAWholePaintShows) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"cover/", L"cover.xml");
    HWND hwnd = form->Create(nullptr, L"cover", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    headless::Flush(hwnd);
    auto* list = dynamic_cast<ScrollableBox*>(form->FindControl(L"list"));
    ASSERT_TRUE(list);
    list->SetScrollPos(UiSize{0, 50});
    form->GetRoot()->Invalidate();
    headless::Flush(hwnd);
    RenderContext* render = form->GetRenderContext();
    auto pixel = [&](int x, int y) {
      return *reinterpret_cast<const uint32_t*>(render->GetBits() + y * render->GetStride() + x * 4);
    };
    std::vector<uint32_t> whole;
    for (int y = 0; y < render->GetHeight(); ++y)
      for (int x = 0; x < render->GetWidth(); ++x) whole.push_back(pixel(x, y));

    const UiRect band = form->FindControl(L"band")->GetPos(), half = form->FindControl(L"half")->GetPos();
    const UiRect round = form->FindControl(L"round")->GetPos(), bare = form->FindControl(L"bare")->GetPos();
    const UiRect rows = list->GetPos();
    // Rows of 60 with gaps of 4 from the list's top + 4, scrolled by 50: the gap between rows 1
    // and 2 shows at 78-82 below the list's top (unscrolled, that place lies inside row 1).
    struct Case {
      const char* what;
      UiRect rect;
    } cases[] = {
        {"inside a scrolled row", UiRect(rows.left + 10, rows.top + 20, rows.right - 30, rows.top + 60)},
        {"the gap between two scrolled rows", UiRect(rows.left + 10, rows.top + 77, rows.right - 30, rows.top + 83)},
        {"inside a half-clear box on the white band", UiRect(half.left + 10, half.top + 10, half.right - 10, half.top + 50)},
        {"a round box's corner", UiRect(round.left, round.top, round.left + 12, round.top + 12)},
        {"the bare strip (nothing opaque there)", UiRect(bare.left + 5, bare.top + 5, bare.right - 5, bare.bottom - 5)},
        {"across the band and the bare strip", UiRect(band.left + 20, band.bottom - 10, band.left + 80, bare.top + 10)},
    };
    for (const Case& c : cases) {
      ASSERT_FALSE(c.rect.IsEmpty()) << c.what;
      render->Clear(0xFFFF00FF);
      form->Invalidate(c.rect);
      headless::Flush(hwnd);
      int differing = 0;
      for (int y = c.rect.top; y < c.rect.bottom; ++y)
        for (int x = c.rect.left; x < c.rect.right; ++x) differing += pixel(x, y) != whole[y * render->GetWidth() + x];
      EXPECT_EQ(differing, 0) << c.what;
    }
    DestroyWindow(hwnd);
  });
}

// What a box draws under opaque boxes inside it (its color, picture and border) is left out there,
// and only there: the window is spoilt with a colour no control has before each paint, so anything
// left out that nothing paints over shows. A child drawn moved by a render offset, a half-clear
// one, a plain box's opaque child and a child wider than its parent; a scrolled list's gaps.
TEST(Repaint, ABoxDrawsNothingUnderItsOpaqueChildrenAndAllElsewhere) {
  kit_test::RunOnUi([] {
    const std::string picture = testing::TempDir() + "under_picture.png";
    {
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
      cairo_t* cr = cairo_create(s);
      cairo_set_source_rgb(cr, 1.0, 0x88 / 255.0, 0.0);
      cairo_paint(cr);
      cairo_destroy(cr);
      ASSERT_EQ(cairo_surface_write_to_png(s, picture.c_str()), CAIRO_STATUS_SUCCESS);
      cairo_surface_destroy(s);
    }
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"cover/", L"under.xml");
    HWND hwnd = form->Create(nullptr, L"under", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    form->FindControl(L"framed")->SetBkImage(Utf8ToWide(picture));
    form->FindControl(L"moved")->SetRenderOffset(UiPoint{30, 0});
    auto* list = dynamic_cast<ScrollableBox*>(form->FindControl(L"list"));
    ASSERT_TRUE(list);
    headless::Flush(hwnd);
    list->SetScrollPos(UiSize{0, 30});
    RenderContext* render = form->GetRenderContext();
    render->Clear(0xFFFF00FF);
    form->GetRoot()->Invalidate();
    headless::Flush(hwnd);
    int spoilt = 0;
    for (int y = 0; y < render->GetHeight(); ++y)
      for (int x = 0; x < render->GetWidth(); ++x) spoilt += render->GetPixel(x, y) == 0xFFFF00FFu;
    EXPECT_EQ(spoilt, 0) << "pixels that nothing painted";

    const UiRect framed = form->FindControl(L"framed")->GetPos(), holder = form->FindControl(L"holder")->GetPos();
    const UiRect deep = form->FindControl(L"deep")->GetPos(), rows = list->GetPos();
    const int x = holder.left, y = holder.top;
    // The gap between the first two rows as it shows scrolled.
    const int gap = list->GetItemAt(0)->GetPos().bottom + 2 - list->GetScrollPos().cy;
    ASSERT_GT(gap, rows.top);
    struct Case {
      const char* what;
      int x, y;
      uint32_t argb;
    } cases[] = {
        {"the covering child", framed.left + 50, framed.top + 50, 0xFF00AA00},
        {"the covering child over the box's border", framed.left, framed.top + 50, 0xFF00AA00},
        {"the box's picture below the child", framed.left + 50, framed.bottom - 20, 0xFFFF8800},
        {"the box's border beside its picture", framed.left + 1, framed.bottom - 20, 0xFF0000FF},
        {"the box's bottom border", framed.left + 50, framed.bottom - 1, 0xFF0000FF},
        // Its content drawn 30 to the left: 100 - 30 of it shows at the box's left.
        {"the moved child where it was moved to", x + 20, y + 20, 0xFF00AA00},
        {"the moved child over the box's border", x + 1, y + 20, 0xFF00AA00},
        {"a moved child's place it left: the box's color", x + 85, y + 20, 0xFFFFFF00},
        {"a moved child's place it left: the box's border", x + 98, y + 20, 0xFFFF0000},
        {"around the plain box's opaque child", x + 5, y + 85, 0xFFFFFF00},
        {"the plain box's opaque child", deep.left + 5, deep.top + 5, 0xFF00FFFF},
        {"the border beside the plain box's child", x + 1, y + 100, 0xFFFF0000},
        {"a wider child inside its parent", x + 50, y + 140, 0xFF8000FF},
        {"the next column beside the wider child", rows.left + 2, y + 140, 0xFFF0F1F5},
        {"the gap between two scrolled rows", rows.left + 50, gap, 0xFFF0F1F5},
        {"a scrolled row", rows.left + 50, gap + 10, 0xFF993366},
    };
    for (const Case& c : cases) EXPECT_EQ(render->GetPixel(c.x, c.y), c.argb) << c.what;
    // The half-clear child shows the box's color through it.
    const uint32_t blend = render->GetPixel(x + 50, y + 60);
    EXPECT_EQ(blend >> 16 & 0xFF, 0xFFu) << std::hex << blend;
    EXPECT_NEAR(static_cast<int>(blend >> 8 & 0xFF), 0x7F, 2) << std::hex << blend;
    DestroyWindow(hwnd);
    std::remove(picture.c_str());
  });
}

// A label keeps its measure and its laid-out text: what it reports after each change is what a
// label made afresh with the same settings reports. Measures are shared by labels with the same
// text, so a font of the theme defined again under its id must be measured again (a measure kept
// by the font's name gave the old size).
TEST(TextCache, KeptMeasuresFollowEveryChange) {
  TFontInfo font = FontManager::GetFont(L"system_12");
  FontManager::AddFont(L"kit_test_measure", font);
  struct Step {
    const char* what;
    std::function<void(Label&)> change;
    UiSize available;
  };
  const std::vector<Step> steps = {
      {"first text", [](Label& l) { l.SetText(L"设备 Devices"); }, {300, 40}},
      {"the same again", [](Label&) {}, {300, 40}},
      {"another width, one line", [](Label&) {}, {120, 40}},
      {"a longer text", [](Label& l) { l.SetText(L"设备 Devices 设备 Devices 设备"); }, {120, 40}},
      {"wrapped", [](Label& l) { l.SetAttribute(L"singleline", L"false"); }, {120, 400}},
      {"wrapped narrower", [](Label&) {}, {80, 400}},
      {"another font", [](Label& l) { l.SetFont(L"system_bold_14"); }, {80, 400}},
      {"padding", [](Label& l) { l.SetTextPadding(UiRect(3, 4, 5, 6)); }, {80, 400}},
      {"a font of the test's", [](Label& l) { l.SetFont(L"kit_test_measure"); }, {80, 400}},
      {"that font made larger",
       [font](Label&) {
         TFontInfo larger = font;
         larger.size = 24;
         FontManager::AddFont(L"kit_test_measure", larger);
       },
       {80, 400}},
      {"empty", [](Label& l) { l.SetText(L""); }, {80, 400}},
  };
  Label kept;
  kept.SetFixedWidth(DUI_LENGTH_AUTO);
  kept.SetFixedHeight(DUI_LENGTH_AUTO);
  std::vector<std::function<void(Label&)>> history;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(kept);
    history.push_back(s.change);
    Label fresh;
    fresh.SetFixedWidth(DUI_LENGTH_AUTO);
    fresh.SetFixedHeight(DUI_LENGTH_AUTO);
    for (auto& h : history) h(fresh);
    EXPECT_EQ(kept.EstimateSize(s.available), fresh.EstimateSize(s.available));
  }
  // The larger font did make the text larger.
  Label small, large;
  for (Label* l : {&small, &large}) {
    l->SetFixedWidth(DUI_LENGTH_AUTO);
    l->SetFixedHeight(DUI_LENGTH_AUTO);
    l->SetText(L"设备 Devices");
  }
  small.SetFont(L"system_12");
  large.SetFont(L"kit_test_measure");
  EXPECT_GT(large.EstimateSize({300, 100}).cy, small.EstimateSize({300, 100}).cy);
}

namespace {

// The rows of `rc` with any ink in them, as the first and last such row (-1, -1 when blank).
struct InkRows {
  int first = -1, last = -1;
};
InkRows RowsWithInk(RenderContext* rc, int left = 0, int right = -1) {
  if (right < 0) right = rc->GetWidth();
  InkRows rows;
  for (int y = 0; y < rc->GetHeight(); ++y)
    for (int x = left; x < right; ++x)
      if (Alpha(rc->GetPixel(x, y)) != 0) {
        if (rows.first < 0) rows.first = y;
        rows.last = y;
        break;
      }
  return rows;
}

// The rightmost inked column of the rows top..bottom (-1 when blank).
int RightmostInk(RenderContext* rc, int top, int bottom) {
  int right = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = rc->GetWidth() - 1; x > right; --x)
      if (Alpha(rc->GetPixel(x, y)) != 0) right = x;
  return right;
}

std::unique_ptr<RenderContext> PaintLabel(Label& label, int w, int h) {
  auto rc = RenderContext::CreateImage(w, h);
  label.SetPos(UiRect(0, 0, w, h));
  label.PaintText(rc.get());
  return rc;
}

}  // namespace

// A label that is not single-line wraps at its width and breaks at each line break, written in the
// text or as backslash-n in a layout; its ellipsis cuts only what its box cannot hold. It used to
// end its first line in an ellipsis and show nothing below (the transfer page's notes).
TEST(LabelText, ManyLinesWrapAndBreakAtLineBreaks) {
  const std::wstring font = L"system_12";
  const int line = RenderContext::CreateImage(1, 1)->MeasureText(L"设", font, DT_SINGLELINE).GetHeight();
  struct Case {
    const char* what;
    std::wstring text;
    bool singleline;
    int lines;  // lines the label measures and shows in a box of three lines, 120 wide
    int first_line_right_below;  // the first line's ink ends left of this column (0: not checked)
  };
  const std::wstring long_text = L"转移为带数据转移，若需删除数据，请在转移前进行恢复出厂设置操作";
  const std::vector<Case> cases = {
      {"wrapped at the width", long_text.substr(0, 14), false, 2, 0},
      {"a line break", L"设备\n名称", false, 2, 40},
      {"backslash-n from a layout", L"设备" + std::wstring(L"\\n") + L"名称", false, 2, 40},
      {"two breaks in a row", L"设备\n\n名称", false, 3, 40},
      {"one line keeps a break as a space", L"设备" + std::wstring(L"\\n") + L"名称", true, 1, 0},
      {"one line cuts what is too long", long_text, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Label label;
    label.SetAttribute(L"font", font);
    label.SetAttribute(L"singleline", c.singleline ? L"true" : L"false");
    label.SetAttribute(L"align", L"left,top");
    label.SetText(c.text);
    label.SetFixedWidth(120);
    label.SetFixedHeight(DUI_LENGTH_AUTO);
    const int measured = label.EstimateSize({120, 400}).cy;
    EXPECT_GE(measured, c.lines * line - 1);
    EXPECT_LT(measured, (c.lines + 1) * line - 1);
    auto rc = PaintLabel(label, 120, 3 * line);
    InkRows rows = RowsWithInk(rc.get());
    ASSERT_GE(rows.first, 0) << "nothing painted";
    EXPECT_LT(rows.first, line);
    EXPECT_GE(rows.last, (c.lines - 1) * line) << "a line is missing";
    EXPECT_LT(rows.last, c.lines * line) << "a line too many";
    if (c.first_line_right_below) {
      EXPECT_LT(RightmostInk(rc.get(), 0, line), c.first_line_right_below) << "the break was not taken";
    }
  }

  // Wrapped text that fits is drawn whole: the same pixels as the text wrapped without an ellipsis.
  Label fits;
  fits.SetAttribute(L"font", font);
  fits.SetAttribute(L"singleline", L"false");
  fits.SetText(long_text);
  auto painted = PaintLabel(fits, 200, 36);
  auto plain = RenderContext::CreateImage(200, 36);
  plain->DrawText({0, 0, 200, 36}, long_text, 0xFF000000, font, DT_LEFT | DT_VCENTER | DT_WORDBREAK);
  int differing = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 200; ++x) differing += painted->GetPixel(x, y) != plain->GetPixel(x, y);
  EXPECT_EQ(differing, 0);
  EXPECT_GE(RowsWithInk(painted.get()).last - RowsWithInk(painted.get()).first, line) << "two lines";

  // Text taller than its box shows the lines that fit, the last one ending in the ellipsis, and
  // nothing cut in half below them.
  Label cut;
  cut.SetAttribute(L"font", font);
  cut.SetAttribute(L"singleline", L"false");
  cut.SetAttribute(L"align", L"left,top");
  cut.SetText(long_text + long_text);
  const int h = 2 * line + line / 2;
  auto two = PaintLabel(cut, 100, h);
  InkRows rows = RowsWithInk(two.get());
  EXPECT_GE(rows.last, line);
  EXPECT_LT(rows.last, 2 * line);
  auto uncut = RenderContext::CreateImage(100, h);
  uncut->DrawText({0, 0, 100, h}, long_text + long_text, 0xFF000000, font, DT_LEFT | DT_WORDBREAK);
  int first_differs = 0, second_differs = 0;
  for (int y = 0; y < 2 * line; ++y)
    for (int x = 0; x < 100; ++x) (y < line ? first_differs : second_differs) += two->GetPixel(x, y) != uncut->GetPixel(x, y);
  EXPECT_EQ(first_differs, 0) << "the first line is whole";
  EXPECT_GT(second_differs, 0) << "the second line ends in the ellipsis";
}

// A picture larger than its view is scaled once per picture and size; each later paint copies it.
TEST(RenderContext, PictureScaledOncePerFrameAndSize) {
  const int w = 400, h = 704;
  std::vector<uint32_t> pixels(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[y * w + x] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
  auto render = RenderContext::CreateImage(400, 704);
  PictureCache cache;
  UiRect view(10, 20, 208, 372);  // 198 x 352
  for (int paint = 0; paint < 3; ++paint) cache.Draw(render.get(), pixels.data(), w, h, w * 4, view, false, 1);
  EXPECT_EQ(cache.GetScaleCount(), 1) << "three paints of one picture";
  EXPECT_EQ(render->GetPixel(20, 100), 0xFFFF0000u);
  EXPECT_EQ(render->GetPixel(200, 300), 0xFF0000FFu);
  EXPECT_EQ(render->GetPixel(5, 100), 0u) << "nothing outside the view";
  cache.Draw(render.get(), pixels.data(), w, h, w * 4, view, false, 2);
  EXPECT_EQ(cache.GetScaleCount(), 2) << "a new picture";
  cache.Draw(render.get(), pixels.data(), w, h, w * 4, UiRect(0, 0, 100, 176), false, 2);
  EXPECT_EQ(cache.GetScaleCount(), 3) << "another size";
  cache.Draw(render.get(), pixels.data(), w, h, w * 4, UiRect(0, 0, w, h), false, 3);
  EXPECT_EQ(cache.GetScaleCount(), 3) << "at its own size nothing is kept";
  // A picture of fine stripes keeps its average colour when shrunk (no source row is skipped).
  std::vector<uint32_t> stripes(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) stripes[y * w + x] = (y % 2) ? 0xFFFFFFFFu : 0xFF000000u;
  PictureCache striped;
  striped.Draw(render.get(), stripes.data(), w, h, w * 4, UiRect(0, 0, 50, 88), false, 1);
  uint32_t grey = render->GetPixel(25, 44) & 0xFF;
  EXPECT_GT(grey, 0x60u);
  EXPECT_LT(grey, 0xA0u);
}

// Moving pixels within a picture: every destination shows its source as it was before any move,
// whatever order the moves would overwrite each other in (two rects swapping places, a chain, a
// short step onto its own source), a source may lie past the picture's edge in its store, and a
// pair that does not fit is skipped without touching anything.
TEST(RenderContext, CopyRectsReadsEverySourceBeforeItIsOverwritten) {
  struct Case {
    const char* what;
    std::vector<std::pair<UiRect, UiRect>> moves;
    size_t applied;  // the first this many pairs are expected to be copied; the rest are skipped
  };
  const Case cases[] = {
      {"two rects swap places", {{{0, 0, 10, 10}, {20, 0, 30, 10}}, {{20, 0, 30, 10}, {0, 0, 10, 10}}}, 2},
      {"a chain shifting right",
       {{{0, 0, 10, 10}, {10, 0, 20, 10}}, {{10, 0, 20, 10}, {20, 0, 30, 10}}, {{20, 0, 30, 10}, {30, 0, 40, 10}}}, 3},
      {"a ring of three", {{{0, 0, 10, 10}, {0, 20, 10, 30}}, {{0, 20, 10, 30}, {40, 20, 50, 30}}, {{40, 20, 50, 30}, {0, 0, 10, 10}}}, 3},
      {"a short step onto its own source", {{{5, 5, 25, 25}, {8, 9, 28, 29}}}, 1},
      {"a source past the picture's edge, in the store", {{{110, 65, 120, 75}, {0, 0, 10, 10}}}, 1},
      {"pairs that do not fit",
       {{{0, 0, 10, 10}, {0, 0, 11, 10}}, {{0, 0, 10, 10}, {95, 0, 105, 10}}, {{135, 0, 145, 10}, {0, 0, 10, 10}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 140 x 80 store holding a 100 x 60 picture; every pixel of the store is told apart.
    auto render = RenderContext::CreateImageWithRoom(140, 80, 140, 80);
    auto value = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y); };
    cairo_surface_t* s = render->GetSurface();
    cairo_surface_flush(s);
    uint8_t* bits = cairo_image_surface_get_data(s);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 140; ++x) *reinterpret_cast<uint32_t*>(bits + y * render->GetStride() + x * 4) = value(x, y);
    cairo_surface_mark_dirty(s);
    ASSERT_TRUE(render->ResizeInStore(100, 60));
    render->CopyRects(c.moves);
    std::vector<uint32_t> expected(100 * 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) expected[y * 100 + x] = value(x, y);
    for (size_t k = 0; k < c.applied; ++k) {
      const auto& [from, to] = c.moves[k];
      for (int y = to.top; y < to.bottom; ++y)
        for (int x = to.left; x < to.right; ++x) expected[y * 100 + x] = value(from.left + x - to.left, from.top + y - to.top);
    }
    int wrong = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) wrong += render->GetPixel(x, y) != expected[y * 100 + x];
    EXPECT_EQ(wrong, 0);
  }
}

// A store grown past its room in its own memory: more rows keep every pixel where it was; longer
// rows give a new stride (the picture to be painted again) and room past the size; a surface taken
// before the growth stays readable; a plain image has no store to grow.
TEST(RenderContext, AStoreGrowsInItsOwnMemory) {
  auto value = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x) << 12 | static_cast<uint32_t>(y); };
  struct Case {
    const char* what;
    UiSize size;
    bool same_stride;    // pixels kept
    int room_width = 0;  // the longest row the caller asks for
  };
  const Case cases[] = {
      {"more rows", {100, 500}, true},
      {"longer rows", {300, 60}, false},
      {"both", {700, 900}, false},
      {"longer rows, to the longest the caller knows", {300, 60}, false, 640},
      {"more rows, a longest row asked that the store already has", {110, 500}, true, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto render = RenderContext::CreateImageWithRoom(100, 60, 120, 80);
    ASSERT_EQ(render->GetStoreWidth(), 120);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) render->FillRect(UiRect(x, y, x + 1, y + 1), value(x, y));
    const int stride = render->GetStride();
    cairo_surface_t* old = cairo_surface_reference(render->GetSurface());
    ASSERT_FALSE(render->ResizeInStore(c.size.cx, c.size.cy)) << "past the room";
    ASSERT_TRUE(render->GrowStore(c.size.cx, c.size.cy, c.room_width));
    if (c.room_width > 0) {
      EXPECT_EQ(render->GetStoreWidth(), std::max(c.room_width, 120));
      // Once rows have the longest length, any width up to it fits without growing again.
      EXPECT_TRUE(render->ResizeInStore(c.room_width, c.size.cy));
      ASSERT_TRUE(render->ResizeInStore(c.size.cx, c.size.cy));
    }
    EXPECT_EQ(render->GetWidth(), c.size.cx);
    EXPECT_EQ(render->GetHeight(), c.size.cy);
    EXPECT_GT(render->GetStoreWidth() * int64_t{render->GetStoreHeight()}, int64_t{c.size.cx} * c.size.cy) << "room past it";
    EXPECT_EQ(render->GetStride() == stride, c.same_stride);
    if (c.same_stride) {
      int wrong = 0;
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) wrong += render->GetPixel(x, y) != value(x, y);
      EXPECT_EQ(wrong, 0);
    }
    // The whole grown image takes drawing, and a size inside the new room needs no growth.
    render->FillRect(UiRect(0, 0, c.size.cx, c.size.cy), 0xFF102030);
    EXPECT_EQ(render->GetPixel(c.size.cx - 1, c.size.cy - 1), 0xFF102030u);
    EXPECT_TRUE(render->ResizeInStore(c.size.cx + 1, c.size.cy + 1));
    EXPECT_EQ(cairo_image_surface_get_width(old), 100);
    cairo_surface_flush(old);
    EXPECT_NE(cairo_image_surface_get_data(old), nullptr);
    cairo_surface_destroy(old);
  }
  auto plain = RenderContext::CreateImage(50, 50);
  EXPECT_FALSE(plain->GrowStore(60, 60));
  EXPECT_EQ(plain->GetWidth(), 50);
}

// Pages of a store's rows in [from, to) that are backed (resident).
int ResidentPagesOfRows(RenderContext* render, int from, int to) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = const_cast<uint8_t*>(render->GetBits());
  const size_t stride = static_cast<size_t>(render->GetStride());
  const size_t first = static_cast<size_t>(from) * stride / page, last = (static_cast<size_t>(to) * stride - 1) / page;
  std::vector<unsigned char> resident(last - first + 1);
  if (mincore(base + first * page, (last - first + 1) * page, resident.data()) != 0) return -1;
  int n = 0;
  for (unsigned char r : resident) n += r & 1;
  return n;
}

// Rows of a store backed ahead of drawing: the pages are there afterwards (past the first 4 MiB,
// which a store lent by a closed one may already hold), nothing drawn changes (neither the
// picture nor what a smaller picture left past its edges), asking again costs nothing, and rows
// past the store's height are added to it. A plain image has no store to back.
TEST(RenderContext, AStoresRowsAreBackedAheadWithoutChangingAPixel) {
  auto render = RenderContext::CreateImageWithRoom(1000, 1100, 1000, 1500);
  ASSERT_EQ(render->GetStride(), 4000);
  render->FillRect(UiRect(0, 0, 1000, 1100), 0xFF102030);
  render->FillRect(UiRect(990, 1090, 1000, 1100), 0xFF405060);
  ASSERT_TRUE(render->ResizeInStore(900, 1000));  // the corner now lies past the picture
  EXPECT_EQ(ResidentPagesOfRows(render.get(), 1150, 1500), 0) << "rows never drawn";
  render->PrepareStoreRows(1400);
  const int pages = ResidentPagesOfRows(render.get(), 1150, 1400);
  EXPECT_EQ(pages, (1400 * 4000 - 1) / 4096 - 1150 * 4000 / 4096 + 1);
  EXPECT_EQ(ResidentPagesOfRows(render.get(), 1401, 1500), 0) << "not past the rows asked for";
  render->PrepareStoreRows(1300);  // backed already
  EXPECT_EQ(ResidentPagesOfRows(render.get(), 1150, 1400), pages);
  // Past the store's 1500 rows: the store gains them (in the memory it reserved), the image keeps
  // its size, and later grows into them without the store growing then.
  render->PrepareStoreRows(1800);
  EXPECT_EQ(render->GetStoreHeight(), 1800);
  EXPECT_EQ(render->GetHeight(), 1000);
  EXPECT_EQ(ResidentPagesOfRows(render.get(), 1150, 1800), (1800 * 4000 - 1) / 4096 - 1150 * 4000 / 4096 + 1);
  EXPECT_EQ(render->GetPixel(0, 0), 0xFF102030u);
  EXPECT_EQ(render->GetPixel(899, 999), 0xFF102030u);
  ASSERT_TRUE(render->ResizeInStore(1000, 1100));
  EXPECT_EQ(render->GetPixel(995, 1095), 0xFF405060u) << "what lay past the smaller picture";
  EXPECT_EQ(render->GetPixel(500, 1099), 0xFF102030u);
  ASSERT_TRUE(render->ResizeInStore(1000, 1800));
  render->FillRect(UiRect(0, 1700, 1000, 1800), 0xFF708090);
  EXPECT_EQ(render->GetPixel(999, 1799), 0xFF708090u);
  EXPECT_EQ(render->GetPixel(995, 1095), 0xFF405060u);
  auto plain = RenderContext::CreateImage(50, 50);
  plain->PrepareStoreRows(100);
  EXPECT_EQ(plain->GetHeight(), 50);
}

// A store given back (a window closed) lends its memory, pages already backed, to the next store
// made (a window opened), which takes drawing over all of it.
TEST(RenderContext, AReleasedStoresMemoryGoesToTheNextStore) {
  auto first = RenderContext::CreateImageWithRoom(400, 300, 500, 400);
  first->FillRect(UiRect(0, 0, 400, 300), 0xFF405060);
  const uint8_t* bits = first->GetBits();
  first.reset();
  auto next = RenderContext::CreateImageWithRoom(200, 100, 264, 189);
  EXPECT_EQ(next->GetBits(), bits);
  next->FillRect(UiRect(0, 0, 200, 100), 0xFF112233);
  EXPECT_EQ(next->GetPixel(0, 0), 0xFF112233u);
  EXPECT_EQ(next->GetPixel(199, 99), 0xFF112233u);
  ASSERT_TRUE(next->GrowStore(900, 700));
  next->FillRect(UiRect(0, 0, 900, 700), 0xFF445566);
  EXPECT_EQ(next->GetPixel(899, 699), 0xFF445566u);
}
