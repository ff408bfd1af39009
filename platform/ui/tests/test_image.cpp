// The image cache: a picture rewritten under its path shows its new content (the payment code that
// once showed an earlier order's), the same path set again is read anew, a paint looks at the disk
// at most once per file check interval unless an image is set, a name follows the theme in use,
// images made from bytes in memory, the cache's bounds, and pictures too large to decode.

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/image.h"
#include "ui/text_util.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

std::string TempDir() {
  const char* t = getenv("TMPDIR");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/ui_image_XXXXXX";
  return mkdtemp(dir.data()) ? dir : std::string();
}

// A solid w x h PNG of one colour (0xRRGGBB).
void WritePng(const std::string& path, int w, int h, uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An 8-bit grey PNG of w x h black pixels, in memory: a few bytes on the wire for many pixels.
std::vector<uint8_t> GreyPng(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  };
  std::vector<uint8_t> head;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) head.push_back(static_cast<uint8_t>(v >> s));
  head.insert(head.end(), {8, 0, 0, 0, 0});  // depth 8, grey, deflate, no filter, not interlaced
  chunk("IHDR", head);
  // Rows of a filter byte and w zeros, compressed a row at a time.
  z_stream z = {};
  deflateInit(&z, 9);
  std::vector<uint8_t> row(size_t{w} + 1, 0), idat(1 << 16);
  std::vector<uint8_t> packed;
  for (uint32_t y = 0; y <= h; ++y) {
    z.next_in = row.data();
    z.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = idat.data();
      z.avail_out = static_cast<uInt>(idat.size());
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      packed.insert(packed.end(), idat.data(), idat.data() + (idat.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

struct timespec MTime(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

void SetMTime(const std::string& path, struct timespec t) {
  struct timespec times[2] = {t, t};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The kit's file check interval for one test.
struct FileCheckInterval {
  explicit FileCheckInterval(int ms) : old(Builder::GetFileCheckInterval()) { Builder::SetFileCheckInterval(ms); }
  ~FileCheckInterval() { Builder::SetFileCheckInterval(old); }
  int old;
};

// A window of the life layout whose "video" control shows `image`; the pixel at its middle.
struct ShownImage {
  explicit ShownImage(const std::wstring& image) {
    form = new kit_test::TestForm(W(UI_TEST_DATA) + L"life/", L"life.xml");
    hwnd = form->Create(nullptr, L"image", 0, 0);
    form->ShowWindow();
    video = form->FindControl(L"video");
    video->SetBkImage(image);
  }
  ~ShownImage() { DestroyWindow(hwnd); }
  uint32_t Paint() {
    video->Invalidate();
    headless::Flush(hwnd);
    const UiRect rc = video->GetPos();
    return headless::GetPixel(hwnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2) & 0xFFFFFF;
  }
  kit_test::TestForm* form = nullptr;
  HWND hwnd = nullptr;
  Control* video = nullptr;
};

uint32_t PixelOf(const std::shared_ptr<ImageInfo>& image) {
  cairo_surface_t* s = image->GetSurface();
  cairo_surface_flush(s);
  return *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s)) & 0xFFFFFF;
}

}  // namespace

TEST(ImageCache, AFileRewrittenUnderItsPathIsReadAgain) {
  kit_test::RunOnUi([] {
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/pay_code.png";
    std::wstring key = Utf8ToWide(path);
    WritePng(path, 8, 8, 0xFF0000);
    auto first = ImageCache::GetImage(key);
    ASSERT_TRUE(first);
    EXPECT_EQ(PixelOf(first), 0xFF0000u);
    EXPECT_EQ(ImageCache::GetImage(key), first) << "unchanged: the cached picture";

    struct Case {
      const char* what;
      int size;
      uint32_t rgb;
      bool same_mtime;  // the rewrite keeps the time stamp (a coarse clock): only the size tells
    } cases[] = {
        {"same size, new time", 8, 0x0000FF, false},
        {"new size, same time", 12, 0x00FF00, true},
        {"back to the first size, new time", 8, 0xFFFF00, false},
    };
    for (const Case& c : cases) {
      struct timespec before = MTime(path);
      WritePng(path, c.size, c.size, c.rgb);
      if (c.same_mtime) SetMTime(path, before);
      else SetMTime(path, timespec{before.tv_sec + 1, before.tv_nsec});
      auto now = ImageCache::GetImage(key);
      ASSERT_TRUE(now) << c.what;
      EXPECT_EQ(now->GetWidth(), c.size) << c.what;
      EXPECT_EQ(PixelOf(now), c.rgb) << c.what;
    }
    EXPECT_EQ(PixelOf(first), 0xFF0000u) << "a holder of the old picture keeps it whole";

    // Gone, then back: the missing file is not an image; once written it is.
    std::remove(path.c_str());
    EXPECT_FALSE(ImageCache::GetImage(key));
    WritePng(path, 4, 4, 0x123456);
    auto back = ImageCache::GetImage(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(PixelOf(back), 0x123456u);
    std::remove(path.c_str());
    rmdir(dir.c_str());
  });
}

TEST(ImageCache, TheSamePathSetAgainShowsTheNewPictureAndMemoryImagesShow) {
  kit_test::RunOnUi([] {
    std::string dir = TempDir();
    std::string path = dir + "/code.png";
    WritePng(path, 40, 40, 0xFF0000);
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"life/", L"life.xml");
    HWND h = form->Create(nullptr, L"image", 0, 0);
    form->ShowWindow();
    Control* video = form->FindControl(L"video");
    ASSERT_TRUE(video);
    video->SetBkImage(Utf8ToWide(path));
    headless::Flush(h);
    UiRect rc = video->GetPos();
    int x = rc.left + 5, y = rc.top + 5;
    EXPECT_EQ(headless::GetPixel(h, x, y) & 0xFFFFFF, 0xFF0000u);

    // Rewritten within the time stamp's granularity at the same size: only setting it again tells.
    struct timespec t = MTime(path);
    WritePng(path, 40, 40, 0x0000FF);
    SetMTime(path, t);
    video->SetBkImage(Utf8ToWide(path));
    headless::Flush(h);
    EXPECT_EQ(headless::GetPixel(h, x, y) & 0xFFFFFF, 0x0000FFu);

    // From memory: the bytes of a picture, shown by name.
    WritePng(path, 40, 40, 0x00FF00);
    ASSERT_TRUE(ImageCache::AddMemoryImage(L"qr", ReadBytes(path)));
    EXPECT_FALSE(ImageCache::AddMemoryImage(L"broken", std::vector<uint8_t>{1, 2, 3}));
    video->SetBkImage(L"mem:qr");
    headless::Flush(h);
    EXPECT_EQ(headless::GetPixel(h, x, y) & 0xFFFFFF, 0x00FF00u);
    WritePng(path, 40, 40, 0xFFFFFF);
    ASSERT_TRUE(ImageCache::AddMemoryImage(L"qr", ReadBytes(path)));
    video->SetBkImage(L"mem:qr");
    headless::Flush(h);
    EXPECT_EQ(headless::GetPixel(h, x, y) & 0xFFFFFF, 0xFFFFFFu) << "a new picture under the same name";
    ImageCache::Remove(L"mem:qr");
    EXPECT_FALSE(ImageCache::GetImage(L"mem:qr"));
    DestroyWindow(h);
    std::remove(path.c_str());
    rmdir(dir.c_str());
  });
}

// A paint takes a file's picture and path as kept while the kit's file check interval runs: a file
// rewritten meanwhile shows once the interval is over, or at once when any control's image is set
// (the payment code shown again under its name after a new order).
TEST(ImageCache, APaintLooksAtAFileOncePerIntervalOrAfterAnImageIsSet) {
  kit_test::RunOnUi([] {
    std::string dir = TempDir();
    std::string path = dir + "/code.png";
    WritePng(path, 40, 40, 0xFF0000);
    FileCheckInterval interval(60000);
    ShownImage shown(Utf8ToWide(path));
    ASSERT_EQ(shown.Paint(), 0xFF0000u);
    auto rewrite = [&](uint32_t rgb) {
      struct timespec t = MTime(path);
      WritePng(path, 40, 40, rgb);
      SetMTime(path, timespec{t.tv_sec + 1, t.tv_nsec});
    };
    struct Step {
      const char* what;
      uint32_t written;
      int interval_ms;
      std::function<void()> then;
      uint32_t shows;
    } steps[] = {
        {"rewritten while the interval runs: the kept picture", 0x0000FF, 60000, [] {}, 0xFF0000},
        {"another control's image set: looked at again", 0x0000FF, 60000,
         [&] { shown.form->FindControl(L"title")->SetBkImage(L"none.png"); }, 0x0000FF},
        {"rewritten, the interval over: the new picture", 0x00FF00, 0, [] {}, 0x00FF00},
        {"cleared and set again under its name", 0xFFFF00, 60000,
         [&] {
           shown.video->SetBkImage(L"");
           shown.video->SetBkImage(Utf8ToWide(path));
         },
         0xFFFF00},
    };
    for (const Step& s : steps) {
      Builder::SetFileCheckInterval(s.interval_ms);
      rewrite(s.written);
      s.then();
      EXPECT_EQ(shown.Paint(), s.shows) << s.what;
    }
    std::remove(path.c_str());
    rmdir(dir.c_str());
  });
}

// An image named relative to the theme is the picture of the theme in use: started again with
// another theme folder, the same name shows that theme's picture while a kept path would still
// be fresh.
TEST(ImageCache, ANameShowsThePictureOfTheThemeInUse) {
  kit_test::RunOnUi([] {
    std::string root = TempDir();
    for (const char* theme : {"/themes", "/themes/one", "/themes/two"}) mkdir((root + theme).c_str(), 0700);
    WritePng(root + "/themes/one/pic.png", 8, 8, 0xFF0000);
    WritePng(root + "/themes/two/pic.png", 8, 8, 0x0000FF);
    FileCheckInterval interval(60000);
    GlobalManager::Startup(Utf8ToWide(root), nullptr, false, L"themes\\one");
    {
      ShownImage shown(L"pic.png");
      EXPECT_EQ(shown.Paint(), 0xFF0000u);
      GlobalManager::Startup(Utf8ToWide(root), nullptr, false, L"themes\\two");
      EXPECT_EQ(shown.Paint(), 0x0000FFu) << "the other theme";
    }
    GlobalManager::Startup(W(UI_TEST_RES), nullptr, false);
    for (const char* f : {"/themes/one/pic.png", "/themes/two/pic.png"}) std::remove((root + f).c_str());
    for (const char* d : {"/themes/one", "/themes/two", "/themes", ""}) rmdir((root + d).c_str());
  });
}

TEST(ImageCache, StaysWithinItsBoundsLeastRecentlyUsedFirst) {
  kit_test::RunOnUi([] {
    ImageCache::RemoveAll();
    std::string dir = TempDir();
    // 1500 x 1500 pixels: 9 MB each decoded; 30 of them pass the bound.
    std::string first = dir + "/big0.png";
    WritePng(first, 1500, 1500, 0x336699);
    std::vector<uint8_t> bytes = ReadBytes(first);
    std::vector<std::wstring> keys;
    const size_t each = size_t{1500} * 1500 * 4;
    const int n = static_cast<int>(ImageCache::kMaxBytes / each) + 8;
    for (int i = 0; i < n; ++i) {
      std::string p = dir + "/big" + std::to_string(i) + ".png";
      if (i) std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      keys.push_back(Utf8ToWide(p));
      auto held = ImageCache::GetImage(keys.back());
      ASSERT_TRUE(held);
      // The first one is used all along: it is never the least recently used.
      ASSERT_TRUE(ImageCache::GetImage(keys[0]));
      EXPECT_LE(ImageCache::Bytes(), ImageCache::kMaxBytes);
    }
    EXPECT_LT(ImageCache::Count(), static_cast<size_t>(n));
    auto kept = ImageCache::GetImage(keys[0]);
    EXPECT_EQ(ImageCache::GetImage(keys[0]), kept);
    // An evicted one is read again when asked for.
    EXPECT_TRUE(ImageCache::GetImage(keys[1]));
    ImageCache::RemoveAll();
    EXPECT_EQ(ImageCache::Bytes(), 0u);
    for (const auto& k : keys) std::remove(WideToUtf8(k).c_str());
    rmdir(dir.c_str());
  });
}

// A picture wider or taller than a surface can be, or of more pixels than the bound, is refused
// before its pixels are decoded (a small file can declare gigabytes of them); others decode.
TEST(ImageDecode, PicturesTooLargeToHoldAreRefused) {
  struct Case {
    uint32_t w, h;
    bool decodes;
  };
  const Case cases[] = {
      {1, 1, true},
      {4000, 3000, true},
      {1, 32767, true},
      {40000, 1, false},
      {1, 40000, false},
      {8193, 8193, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    auto image = ImageInfo::Decode(GreyPng(c.w, c.h), L"mem:big");
    ASSERT_EQ(image != nullptr, c.decodes);
    if (image) {
      EXPECT_EQ(image->GetWidth(), static_cast<int>(c.w));
      EXPECT_EQ(image->GetHeight(), static_cast<int>(c.h));
    }
  }
}
