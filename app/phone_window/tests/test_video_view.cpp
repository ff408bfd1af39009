// The video views on the headless kit: picture turns, output size, painting, point mapping,
// mouse to touch with the move throttle, the wheel pinch and the mouse lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/data_manager.h"
#include "fakes.h"
#include "kit_test_util.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "ui/headless.h"

using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

std::atomic<int64_t> g_now{100000};

// A session object that records the output sizes the view asks for.
class SizePad : public PadControl {
 public:
  explicit SizePad(int supplier = 2) : PadControl(Info(supplier)) {}
  static std::shared_ptr<PadInfo> Info(int supplier) {
    auto p = std::make_shared<PadInfo>();
    p->supplierType = supplier;
    return p;
  }
  void setDecodeOutSize(int, int w, int h) override {
    std::lock_guard<std::mutex> lock(m);
    sizes.emplace_back(w, h);
  }
  std::mutex m;
  std::vector<std::pair<int, int>> sizes;
};

struct TouchRecord : ui::TouchEventListener, SWTouchEvent {
  void OnTouchEvent(int action, int count, int* x, int* y, int* px, int* py, float*) override {
    std::string s = "L" + std::to_string(action);
    for (int i = 0; i < count; ++i)
      s += " " + std::to_string(x[i]) + "," + std::to_string(y[i]) + "/" + std::to_string(px[i]) + "," +
           std::to_string(py[i]);
    listener.push_back(s);
  }
  void OnTouchEvent(int action, int count, int* x, int* y, float*) override {
    std::string s = "D" + std::to_string(action);
    for (int i = 0; i < count; ++i) s += " " + std::to_string(x[i]) + "," + std::to_string(y[i]);
    display.push_back(s);
  }
  std::vector<std::string> listener, display;
};

// A window with one view of w x h at (0, 0), on the UI loop; body gets the view.
void WithView(int w, int h, const std::function<void(HWND, ui::DuiVideoViewEx*)>& body) {
  kit_test::RunOnUi([&] {
    auto* form = new kit_test::TestForm(W(PHONE_WINDOW_TEST_DATA), L"video.xml");
    HWND hwnd = form->Create(nullptr, L"video", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    auto* view = new ui::DuiVideoViewEx();
    view->SetFixedWidth(w);
    view->SetFixedHeight(h);
    form->GetRoot()->Add(view);
    ui::headless::Flush(hwnd);
    body(hwnd, view);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  });
}

// A picture whose pixel (x, y) is 0xFF000000 | (x << 12) | y.
std::vector<uint32_t> Numbered(int w, int h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = 0xFF000000u | (x << 12) | y;
  return p;
}

}  // namespace

TEST(VideoViewTurn, TableOfTurns) {
  struct Case {
    int view, rotation, picture, turn;
  } cases[] = {
      {1, 0, 1, 0}, {1, 2, 1, 0}, {1, 1, 0, 90}, {1, 3, 1, 180}, {1, 3, 0, 180},
      {0, 0, 1, 270}, {0, 1, 0, 270}, {0, 3, 1, 90}, {0, 3, 0, 90},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::DuiVideoView::TurnFor(c.view, c.rotation, c.picture), c.turn)
        << "view " << c.view << " R " << c.rotation << " C " << c.picture;
}

TEST(VideoView, PicturesAreTurnedIntoTheViewAndPaintedOneToOne) {
  WithView(180, 320, [](HWND hwnd, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>();
    view->SetPadControl(pad);
    // A portrait picture of the control's size: copied, painted 1:1.
    auto pic = Numbered(180, 320);
    view->onFrame(180, 320, reinterpret_cast<const uint8_t*>(pic.data()), 180 * 320 * 4, 1);
    int w = 0, h = 0;
    view->GetFrameSize(&w, &h);
    EXPECT_EQ(w, 180);
    EXPECT_EQ(h, 320);
    EXPECT_EQ(pad->sizes, (std::vector<std::pair<int, int>>{{180, 320}}));
    kit_test::Pump();
    ui::headless::Flush(hwnd);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, 5, 7) & 0xFFFFFF, pic[7 * 180 + 5] & 0xFFFFFF);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, 179, 319) & 0xFFFFFF, pic[319 * 180 + 179] & 0xFFFFFF);

    // Each turn, read back through the picture's own numbers.
    struct Turn {
      int orientation, rotation, picture;
      std::function<std::pair<int, int>(int, int, int, int)> source;  // turned (x, y) -> source (x, y)
    };
    const int sw = 8, sh = 4;
    auto src = Numbered(sw, sh);
    const Turn turns[] = {
        {1, 0, 0, [](int x, int y, int, int h) { return std::make_pair(y, h - 1 - x); }},        // 90
        {1, 3, 1, [](int x, int y, int w, int h) { return std::make_pair(w - 1 - x, h - 1 - y); }},  // 180
        {0, 0, 1, [](int x, int y, int w, int) { return std::make_pair(w - 1 - y, x); }},        // 270
    };
    for (const auto& t : turns) {
      view->SetRotation(t.orientation);
      pad->setScreenRotation(t.rotation);
      view->onFrame(sw, sh, reinterpret_cast<const uint8_t*>(src.data()), sw * sh * 4, t.picture);
      int tw = 0, th = 0;
      view->GetFrameSize(&tw, &th);
      const int turn = ui::DuiVideoView::TurnFor(t.orientation, t.rotation, t.picture);
      SCOPED_TRACE(turn);
      const bool swapped = turn == 90 || turn == 270;
      EXPECT_EQ(tw, swapped ? sh : sw);
      EXPECT_EQ(th, swapped ? sw : sh);
      for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
          auto [sx, sy] = t.source(x, y, sw, sh);
          ASSERT_EQ(view->FramePixel(x, y), src[static_cast<size_t>(sy) * sw + sx]) << x << "," << y;
        }
    }
    EXPECT_EQ(pad->sizes.size(), 1u) << "the output size follows the control, not the picture";
    pad->setScreenRotation(0);
    view->SetRotation(1);
    view->SetPadControl(nullptr);
  });
}

// A view just resized still holds a picture of its old size until the next one comes at the new
// size: it is stretched over the whole view (nearest pixels), nothing of the background showing,
// and a picture of the view's size is again painted 1:1.
TEST(VideoView, APictureOfTheOldSizeIsStretchedOverTheResizedView) {
  WithView(180, 320, [](HWND hwnd, ui::DuiVideoViewEx* view) {
    struct Case {
      int w, h;
      std::vector<std::pair<int, int>> points;  // view points whose source pixel is (x * w / 180, y * h / 320)
    };
    const Case cases[] = {
        {90, 160, {{0, 0}, {100, 200}, {178, 318}, {50, 6}}},
        {180, 320, {{0, 0}, {5, 7}, {179, 319}, {91, 203}}},
        {60, 80, {{0, 0}, {3, 4}, {177, 316}, {90, 160}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      auto pic = Numbered(c.w, c.h);
      view->SetFrameBitmap(pic.data(), c.w, c.h, 1);
      kit_test::Pump();
      ui::headless::Flush(hwnd);
      for (auto [x, y] : c.points) {
        const int sx = x * c.w / 180, sy = y * c.h / 320;
        EXPECT_EQ(ui::headless::GetPixel(hwnd, x, y) & 0xFFFFFF, pic[static_cast<size_t>(sy) * c.w + sx] & 0xFFFFFF)
            << "at " << x << "," << y;
      }
      int background = 0;
      for (int y = 0; y < 320; y += 7)
        for (int x = 0; x < 180; x += 7) {
          const uint32_t p = ui::headless::GetPixel(hwnd, x, y) & 0xFFFFFF;
          background += (p >> 12) >= static_cast<uint32_t>(c.w) || (p & 0xFFF) >= static_cast<uint32_t>(c.h);
        }
      EXPECT_EQ(background, 0) << "pixels not from the picture";
    }
  });
}

// A view filling its window, which is made smaller and then larger than its back buffer had
// room for (the buffer grows with longer rows and everything is painted again): at each size the
// last picture, of the first size, covers the whole view, its corners at the view's corners.
TEST(VideoView, AfterAShrinkAndAGrowThePictureFillsTheView) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(PHONE_WINDOW_TEST_DATA), L"video.xml");
    HWND hwnd = form->Create(nullptr, L"video", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    auto* view = new ui::DuiVideoViewEx();
    form->GetRoot()->Add(view);
    form->Resize(180, 320);
    ui::headless::Flush(hwnd);
    auto pic = Numbered(180, 320);
    view->SetFrameBitmap(pic.data(), 180, 320, 1);
    kit_test::Pump();
    const std::pair<int, int> sizes[] = {{180, 320}, {90, 160}, {120, 210}, {420, 740}, {560, 990}, {300, 530}};
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      form->Resize(w, h);
      ui::headless::Flush(hwnd);
      ASSERT_EQ(view->GetPos(), ui::UiRect(0, 0, w, h));
      EXPECT_EQ(ui::headless::GetPixel(hwnd, 0, 0) & 0xFFFFFF, pic[0] & 0xFFFFFF);
      // The nearest pixel of a half-way point may be either neighbour.
      const uint32_t last = ui::headless::GetPixel(hwnd, w - 1, h - 1);
      EXPECT_GE((last >> 12) & 0xFFF, 178u);
      EXPECT_GE(last & 0xFFF, 318u);
      int outside = 0;
      for (int y = 0; y < h; y += 5)
        for (int x = 0; x < w; x += 5) {
          const uint32_t p = ui::headless::GetPixel(hwnd, x, y);
          outside += (p >> 24) != 0xFF || ((p >> 12) & 0xFFF) >= 180u || (p & 0xFFF) >= 320u;
        }
      EXPECT_EQ(outside, 0) << "pixels not from the picture";
    }
    DestroyWindow(hwnd);
  });
}

// Controls laid on the view (key boxes, the reset-line tip) show over the live picture, which
// itself covers the view's background.
TEST(VideoView, ControlsOnTheViewShowOverThePicture) {
  WithView(180, 320, [](HWND hwnd, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>();
    view->SetPadControl(pad);
    view->SetBkColor(0xFF0000FFu);
    auto* box = new ui::Control();
    box->SetFloat(true);
    box->SetFixedWidth(40);
    box->SetFixedHeight(30);
    box->SetMargin(ui::UiRect(20, 50, 0, 0));
    box->SetBkColor(0xFF00FF00u);
    view->Add(box);
    auto pic = Numbered(180, 320);
    view->onFrame(180, 320, reinterpret_cast<const uint8_t*>(pic.data()), 180 * 320 * 4, 1);
    kit_test::Pump();
    ui::headless::Flush(hwnd);
    const ui::UiRect b = box->GetPos();
    ASSERT_GT(b.GetWidth(), 0);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, b.left + 5, b.top + 5) & 0xFFFFFF, 0x00FF00u) << "the box over the picture";
    EXPECT_EQ(ui::headless::GetPixel(hwnd, 150, 300) & 0xFFFFFF, pic[300 * 180 + 150] & 0xFFFFFF)
        << "the picture over the background";
    // The next picture keeps the box on top.
    view->onFrame(180, 320, reinterpret_cast<const uint8_t*>(pic.data()), 180 * 320 * 4, 1);
    kit_test::Pump();
    ui::headless::Flush(hwnd);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, b.left + 5, b.top + 5) & 0xFFFFFF, 0x00FF00u);
    view->SetPadControl(nullptr);
  });
}

TEST(VideoView, ShortPicturesZeroSizeAndSwappedSides) {
  WithView(0, 0, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>();
    view->SetPadControl(pad);
    auto pic = Numbered(4, 4);
    view->onFrame(4, 4, reinterpret_cast<const uint8_t*>(pic.data()), 64, 1);
    EXPECT_EQ(view->FramesTaken(), 0u) << "a control of no size drops every picture";
    EXPECT_TRUE(pad->sizes.empty());
    int rx, ry, px, py;
    EXPECT_FALSE(view->MapToPhone({0, 0}, &rx, &ry, &px, &py)) << "and maps no touch";
    view->SetFixedWidth(100);
    view->SetFixedHeight(200);
    ui::headless::Flush(view->GetWindow()->GetHWND());
    view->onFrame(4, 4, reinterpret_cast<const uint8_t*>(pic.data()), 63, 1);
    EXPECT_EQ(view->FramesTaken(), 0u) << "a picture shorter than width x height x 4 is dropped";
    view->onFrame(4, 4, reinterpret_cast<const uint8_t*>(pic.data()), 64, 1);
    EXPECT_EQ(view->FramesTaken(), 1u);
    view->SetFixedWidth(200);
    view->SetFixedHeight(100);
    ui::headless::Flush(view->GetWindow()->GetHWND());
    view->onFrame(4, 4, reinterpret_cast<const uint8_t*>(pic.data()), 64, 1);
    EXPECT_EQ(pad->sizes, (std::vector<std::pair<int, int>>{{100, 200}})) << "only the orientation changed";
    view->SetPadControl(nullptr);
  });
}

// The turn tool takes the shown picture again (copyFrameBitmap) on the UI thread while the decode
// thread hands over pictures. Each thread took the view's two locks in the other's order (the
// turn held the frame lock across the taking), and both stopped for good: the phone window's
// turn-and-drag test under load hung so. A watchdog ends the program if they stop.
TEST(VideoView, TakingThePictureAgainBesideADecodeThreadNeverStops) {
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    const auto pic = Numbered(180, 320);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pic.data());
    view->onFrame(180, 320, bytes, 180 * 320 * 4, 1);
    ASSERT_EQ(view->FramesTaken(), 1u);
    const int turns = 500;
    std::atomic<int> handed{0};
    std::atomic<bool> done{false};
    std::atomic<int> turned{0};
    std::thread watchdog([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        std::fprintf(stderr, "the UI thread and the decode thread stopped for good after %d of %d turns\n",
                     turned.load(), turns);
        std::_Exit(1);
      }
    });
    std::atomic<bool> decoding{true};
    std::thread decoder([&] {
      // Both sides of the picture, as a turned phone sends them.
      for (int i = 0; decoding; ++i) {
        view->onFrame(i % 2 ? 320 : 180, i % 2 ? 180 : 320, bytes, 180 * 320 * 4, i % 2 ? 0 : 1);
        ++handed;
      }
    });
    // The turns begin once pictures flow, and go on until both sides did their share.
    while (handed == 0) std::this_thread::yield();
    const uint64_t before = view->FramesTaken();
    for (int i = 0; i < turns || handed < turns; ++i) {
      view->SetRotation(i % 2);
      view->copyFrameBitmap();
      ++turned;
    }
    decoding = false;
    decoder.join();
    done = true;
    watchdog.join();
    EXPECT_GE(view->FramesTaken(), before + turns);
    int w = 0, h = 0;
    view->GetFrameSize(&w, &h);
    EXPECT_EQ(w * h, 180 * 320);
  });
}

// A thread makes pictures as fast as it can while the UI thread paints and reads them: the
// threads hand pictures over without a lock between them, so each paint must still show one whole
// picture (every one is a single colour, its number), never one older than the last painted, and
// once the thread stops, the last picture it made.
TEST(VideoView, PaintsShowWholePicturesInOrderWhileAThreadMakesThem) {
  WithView(180, 320, [](HWND hwnd, ui::DuiVideoViewEx* view) {
    constexpr int w = 180, h = 320;
    std::atomic<bool> making{true};
    std::atomic<uint32_t> made{0};
    std::thread maker([&] {
      std::vector<uint32_t> pic(static_cast<size_t>(w) * h);
      for (uint32_t n = 1; making; ++n) {
        std::fill(pic.begin(), pic.end(), 0xFF000000u | n);
        view->SetFrameBitmap(pic.data(), w, h, 1);
        made = n;
      }
    });
    while (made < 3) std::this_thread::yield();
    // Where a torn picture would show: its first and last rows, its middle.
    const std::pair<int, int> spots[] = {{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {0, h - 1}, {w - 1, h - 1}};
    uint32_t last = 0;
    int newer = 0;
    for (int i = 0; i < 300; ++i) {
      // A new picture is made before each paint, however little of the processor the thread gets.
      const uint32_t next = made + 1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (made < next && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      ASSERT_GE(made.load(), next) << "the thread stopped making pictures";
      view->Invalidate();
      ui::headless::Flush(hwnd);
      const uint32_t shown = ui::headless::GetPixel(hwnd, 0, 0) & 0xFFFFFF;
      for (auto [x, y] : spots) ASSERT_EQ(ui::headless::GetPixel(hwnd, x, y) & 0xFFFFFF, shown) << x << "," << y;
      ASSERT_GE(shown, last);
      newer += shown > last;
      last = shown;
      // A read from any thread takes the newest as well, whole.
      std::vector<uint32_t> copy;
      int cw = 0, ch = 0;
      ASSERT_TRUE(view->CopyFrame(copy, &cw, &ch));
      ASSERT_EQ(cw * ch, w * h);
      ASSERT_EQ(copy.front(), copy.back());
      ASSERT_EQ(copy[copy.size() / 2], copy.front());
      ASSERT_GE(copy.front() & 0xFFFFFF, last);
    }
    making = false;
    maker.join();
    EXPECT_GT(newer, 10) << "the paints took new pictures";
    view->Invalidate();
    ui::headless::Flush(hwnd);
    EXPECT_EQ(ui::headless::GetPixel(hwnd, w / 2, h / 2) & 0xFFFFFF, made.load());
    EXPECT_EQ(view->FramePixel(0, h - 1) & 0xFFFFFF, made.load());
  });
}

// A 4:2:0 picture of w x h whose levels change along both sides (every scaled pixel differs from
// its neighbours), shifted by `seed` so that two pictures differ everywhere.
struct Planes {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Planes(int w, int h, int seed) : w(w), h(h), y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size()) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(16 + (x * 3 + r * 5 + seed) % 220);
    for (int r = 0; r < h / 2; ++r)
      for (int x = 0; x < w / 2; ++x) {
        u[static_cast<size_t>(r) * (w / 2) + x] = static_cast<uint8_t>(64 + (x + seed) % 128);
        v[static_cast<size_t>(r) * (w / 2) + x] = static_cast<uint8_t>(64 + (r + seed) % 128);
      }
  }
  void Into(VideoDisplay& d, bool fullRange) const {
    d.renderI420(y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h, fullRange);
  }
};

// What the player library's display makes of a picture at the view's size: the picture the view
// must show for it.
std::vector<uint32_t> DisplayPicture(const Planes& p, bool fullRange, int w, int h) {
  VideoDisplayWinBase display;
  EXPECT_EQ(display.setDstFormat(-1, w, h, 0), 0);
  p.Into(display, fullRange);
  uint8_t* pixels = nullptr;
  int fw = 0, fh = 0;
  if (!display.lockFrameBuffer(&pixels, &fw, &fh)) return {};
  std::vector<uint32_t> out(reinterpret_cast<uint32_t*>(pixels), reinterpret_cast<uint32_t*>(pixels) + fw * fh);
  display.unlockFrameBuffer();
  EXPECT_EQ(fw * fh, w * h);
  return out;
}

// The player's pictures in the view's own turn go straight into the view, the same pixels the
// display would have made, and the display keeps no copy of them; the turn tool (onRenderer) on a
// still screen then takes the shown picture again in each turn, back and forth, and never a
// picture the display kept from before.
TEST(VideoView, PlayerPicturesGoStraightIntoTheViewAndTurnAgainOnAStillScreen) {
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>();
    view->SetPadControl(pad);
    auto shown = [&] {
      std::vector<uint32_t> out;
      int w = 0, h = 0;
      view->CopyFrame(out, &w, &h);
      return std::make_pair(out, std::make_pair(w, h));
    };
    auto displayHolds = [&] {
      uint8_t* pixels = nullptr;
      int w = 0, h = 0;
      if (!view->lockFrameBuffer(&pixels, &w, &h)) return false;
      view->unlockFrameBuffer();
      return true;
    };
    // Turned 270 degrees (a landscape view): pixel (x, y) is the picture's (179 - y, x).
    auto turned = [](const std::vector<uint32_t>& pic) {
      std::vector<uint32_t> out(pic.size());
      for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) out[static_cast<size_t>(y) * 320 + x] = pic[static_cast<size_t>(x) * 180 + 179 - y];
      return out;
    };
    const std::pair<int, int> portrait{180, 320}, landscape{320, 180};
    struct Case {
      int w, h;
      bool fullRange;
    } cases[] = {{720, 1280, false}, {720, 1280, true}, {180, 320, false}, {360, 640, true}};
    int seed = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.fullRange ? " full range" : ""));
      // A turned picture first: the display keeps it (onRenderer turns it into the view).
      const Planes before(c.w, c.h, ++seed);
      view->SetRotation(0);
      before.Into(*view, c.fullRange);
      EXPECT_TRUE(displayHolds());
      EXPECT_EQ(shown(), std::make_pair(turned(DisplayPicture(before, c.fullRange, 180, 320)), landscape));

      // Unturned: the same pixels as the display's, and the display's old picture let go.
      const Planes still(c.w, c.h, ++seed);
      const auto want = DisplayPicture(still, c.fullRange, 180, 320);
      view->SetRotation(1);
      const uint64_t taken = view->FramesTaken();
      still.Into(*view, c.fullRange);
      EXPECT_EQ(view->FramesTaken(), taken + 1);
      EXPECT_EQ(shown(), std::make_pair(want, portrait));
      EXPECT_FALSE(displayHolds()) << "the display keeps a copy of a picture the view took itself";

      // The turn tool with no new picture: this picture, never the one before, in each turn.
      for (int turn = 0; turn < 2; ++turn) {
        view->SetRotation(0);
        view->onRenderer();
        EXPECT_EQ(shown(), std::make_pair(turned(want), landscape)) << "turn " << turn;
        view->SetRotation(1);
        view->onRenderer();
        EXPECT_EQ(shown(), std::make_pair(want, portrait)) << "turn " << turn;
      }
    }
    view->SetPadControl(nullptr);
  });
}

TEST(VideoView, MapToPhoneTable) {
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>();
    view->SetPadControl(pad);
    view->setPhoneSize(720, 1280);
    const ui::UiRect rc = view->GetPos();
    struct Case {
      int orientation, rotation;
      int x, y;  // relative to the control
      int rx, ry, px, py;
    } cases[] = {
        {1, 0, 45, 80, 180, 320, 180, 320},   {1, 3, 45, 80, 540, 960, 180, 320},
        {0, 0, 45, 80, 540, 320, 180, 320},   {0, 3, 45, 80, 180, 960, 180, 320},
        {0, 3, 0, 0, 0, 1280, 0, 0},          {1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
      view->SetRotation(c.orientation);
      pad->setScreenRotation(c.rotation);
      int rx, ry, px, py;
      ASSERT_TRUE(view->MapToPhone({rc.left + c.x, rc.top + c.y}, &rx, &ry, &px, &py));
      EXPECT_EQ(std::vector<int>({rx, ry, px, py}), std::vector<int>({c.rx, c.ry, c.px, c.py}))
          << "O " << c.orientation << " R " << c.rotation << " at " << c.x << "," << c.y;
    }
    view->SetPadControl(nullptr);
  });
}

TEST(VideoView, MouseToTouchWithTheMoveThrottleAndTheLock) {
  ui::DuiVideoViewEx::SetClock([] { return g_now.load(); });
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>(2);
    view->SetPadControl(pad);
    view->setPhoneSize(720, 1280);
    TouchRecord rec;
    view->setTouchEvent(&rec);
    ASSERT_TRUE(view->AttachTouch(&rec));
    const ui::UiRect rc = view->GetPos();
    auto send = [&](ui::EventType type, int x, int y, bool synthetic = false) {
      ui::EventArgs e;
      e.Type = type;
      e.pSender = view;
      e.ptMouse = {rc.left + x, rc.top + y};
      e.synthetic = synthetic;
      view->HandleMessageTemplate(e);
    };
    send(ui::kEventMouseMove, 10, 10);  // before any press: never sent
    EXPECT_TRUE(rec.display.empty());
    g_now += 100;
    send(ui::kEventMouseButtonDown, 45, 80);
    for (bool sync : {false, true}) {
      DataManager::GetInstance().setSyncMode(sync);
      g_now += 100;
      send(ui::kEventMouseMove, 50, 80);  // accepted
      g_now += 39;
      send(ui::kEventMouseMove, 55, 80);  // 39 ms later: swallowed outside sync mode, sent in it
    }
    DataManager::GetInstance().setSyncMode(false);
    send(ui::kEventMouseButtonUp, 60, 80);
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 180,320", "D2 200,320", "D2 200,320", "D2 220,320",
                                                     "D1 240,320"}));
    EXPECT_EQ(rec.listener.size(), rec.display.size());

    // The last moves of a drag close together: the latest swallowed one still goes before the
    // release (the drag ends where the pointer stopped); one swallowed without the button held
    // never does.
    rec.display.clear();
    g_now += 100;
    send(ui::kEventMouseButtonDown, 45, 80);
    g_now += 100;
    send(ui::kEventMouseMove, 50, 80);  // accepted
    g_now += 10;
    send(ui::kEventMouseMove, 55, 80);  // swallowed
    g_now += 10;
    send(ui::kEventMouseMove, 58, 80);  // swallowed: the latest
    send(ui::kEventMouseButtonUp, 60, 80);
    g_now += 10;
    send(ui::kEventMouseMove, 70, 80);  // swallowed, button up
    g_now += 100;
    send(ui::kEventMouseButtonDown, 45, 80);
    send(ui::kEventMouseButtonUp, 45, 80);
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 180,320", "D2 200,320", "D2 232,320", "D1 240,320",
                                                     "D0 180,320", "D1 180,320"}));

    // Locked: real input is refused, synthetic input passes.
    rec.display.clear();
    view->SetMouseLocked(true);
    send(ui::kEventMouseButtonDown, 45, 80);
    EXPECT_TRUE(rec.display.empty());
    send(ui::kEventMouseButtonDown, 45, 80, true);
    EXPECT_EQ(rec.display, std::vector<std::string>{"D0 180,320"});
    view->SetMouseLocked(false);

    // Platform type 1 (or no session): the release reaches the display as -1, -1.
    auto pad1 = std::make_shared<SizePad>(1);
    view->SetPadControl(pad1);
    rec.display.clear();
    send(ui::kEventMouseButtonUp, 45, 80);
    EXPECT_EQ(rec.display, std::vector<std::string>{"D1 -1,-1"});
    EXPECT_EQ(rec.listener.back(), "L1 180,320/180,320");
    view->setTouchEvent(nullptr);
    view->SetPadControl(nullptr);
  });
  ui::DuiVideoViewEx::SetClock(nullptr);
}

// The clock set back during a drag (the time setting changed): the moves after it still reach
// the phone, instead of being swallowed until the clock is back where it was.
TEST(VideoView, MovesGoOnAfterTheClockIsSetBack) {
  ui::DuiVideoViewEx::SetClock([] { return g_now.load(); });
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>(2);
    view->SetPadControl(pad);
    view->setPhoneSize(720, 1280);
    TouchRecord rec;
    view->setTouchEvent(&rec);
    ASSERT_TRUE(view->AttachTouch(&rec));
    const ui::UiRect rc = view->GetPos();
    auto send = [&](ui::EventType type, int x, int y) {
      ui::EventArgs e;
      e.Type = type;
      e.pSender = view;
      e.ptMouse = {rc.left + x, rc.top + y};
      view->HandleMessageTemplate(e);
    };
    DataManager::GetInstance().setSyncMode(false);
    g_now += 100;
    send(ui::kEventMouseButtonDown, 45, 80);
    g_now += 100;
    send(ui::kEventMouseMove, 50, 80);  // accepted
    g_now -= 3600 * 1000;               // the clock goes back an hour
    send(ui::kEventMouseMove, 55, 80);  // taken: the throttle starts again from here
    g_now += 10;
    send(ui::kEventMouseMove, 56, 80);  // 10 ms later: swallowed (held for the release)
    g_now += 40;
    send(ui::kEventMouseMove, 60, 80);  // 40 ms later: sent
    g_now += 45;
    send(ui::kEventMouseMove, 65, 80);  // sent
    send(ui::kEventMouseButtonUp, 65, 80);
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 180,320", "D2 200,320", "D2 220,320", "D2 240,320",
                                                     "D2 260,320", "D1 260,320"}));
    view->setTouchEvent(nullptr);
    view->SetPadControl(nullptr);
  });
  ui::DuiVideoViewEx::SetClock(nullptr);
}

TEST(VideoView, WheelPinchStepsOnAKitTimerAndNeverOverlaps) {
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>(2);
    view->SetPadControl(pad);
    view->setPhoneSize(180, 320);  // phone points equal control points
    TouchRecord rec;
    view->setTouchEvent(&rec);
    view->AttachTouch(&rec);
    const ui::UiRect rc = view->GetPos();
    auto wheel = [&](int delta) {
      ui::EventArgs e;
      e.Type = ui::kEventMouseScrollWheel;
      e.pSender = view;
      e.ptMouse = {rc.left + 90, rc.top + 160};
      e.wParam = static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
      view->HandleMessageTemplate(e);
    };
    wheel(120);
    EXPECT_TRUE(view->IsPinching());
    wheel(120);  // swallowed while the pinch runs
    kit_test::PumpFor(700);
    EXPECT_FALSE(view->IsPinching());
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 90,60 90,260", "D2 90,85 90,235", "D2 90,110 90,210",
                                                     "D2 90,135 90,185", "D2 90,160 90,160", "D1 90,160 90,160"}));
    rec.display.clear();
    wheel(-120);
    kit_test::PumpFor(700);
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 90,110 90,210", "D2 90,98 90,222", "D2 90,86 90,234",
                                                     "D2 90,74 90,246", "D2 90,62 90,258", "D1 90,62 90,258"}));
    view->setTouchEvent(nullptr);
    view->SetPadControl(nullptr);
  });
}

// A press whose release never comes (the window lost the keyboard during a drag) and a pinch cut
// short (the window closes): the view lifts the phone's touch itself, once, where it was last sent.
TEST(VideoView, APressOrAPinchWhoseEndNeverComesIsLiftedByTheView) {
  ui::DuiVideoViewEx::SetClock([] { return g_now.load(); });
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>(2);
    view->SetPadControl(pad);
    view->setPhoneSize(180, 320);  // phone points equal control points
    TouchRecord rec;
    view->setTouchEvent(&rec);
    ASSERT_TRUE(view->AttachTouch(&rec));
    const ui::UiRect rc = view->GetPos();
    auto send = [&](ui::EventType type, int x, int y, int wheel = 0) {
      ui::EventArgs e;
      e.Type = type;
      e.pSender = view;
      e.ptMouse = {rc.left + x, rc.top + y};
      e.wParam = static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(wheel))) << 16;
      view->HandleMessageTemplate(e);
    };
    view->EndTouches();  // nothing down: nothing sent
    EXPECT_TRUE(rec.display.empty());

    g_now += 100;
    send(ui::kEventMouseButtonDown, 40, 50);
    g_now += 100;
    send(ui::kEventMouseMove, 60, 70);
    g_now += 10;
    send(ui::kEventMouseMove, 65, 75);  // swallowed by the throttle: still goes before the lift
    view->EndPress();
    view->EndPress();  // once
    g_now += 100;
    send(ui::kEventMouseMove, 90, 90);  // a hover again, not a drag
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 40,50", "D2 60,70", "D2 65,75", "D1 65,75"}));
    EXPECT_EQ(rec.listener.size(), rec.display.size());

    rec.display.clear();
    send(ui::kEventMouseScrollWheel, 90, 160, 120);
    ASSERT_TRUE(view->IsPinching());
    view->EndTouches();
    EXPECT_FALSE(view->IsPinching());
    EXPECT_EQ(rec.display, (std::vector<std::string>{"D0 90,60 90,260", "D1 90,60 90,260"}));
    kit_test::PumpFor(500);  // the pinch's timer was let go: no step follows
    EXPECT_EQ(rec.display.size(), 2u);
    // The next wheel turn pinches in full.
    rec.display.clear();
    send(ui::kEventMouseScrollWheel, 90, 160, 120);
    kit_test::PumpFor(700);
    EXPECT_EQ(rec.display.size(), 6u);
    EXPECT_FALSE(view->IsPinching());
    view->setTouchEvent(nullptr);
    view->SetPadControl(nullptr);
  });
  ui::DuiVideoViewEx::SetClock(nullptr);
}

// The turn tool on a still screen (the SDK kind): the picture shown is taken again for the view's
// new orientation and ends up as a new picture arriving in that orientation would, whatever the
// turns before it and the phone's rotation.
TEST(VideoView, TheTurnToolOnAStillScreenShowsThePictureAsANewOneWouldBe) {
  WithView(180, 320, [](HWND, ui::DuiVideoViewEx* view) {
    auto pad = std::make_shared<SizePad>();
    view->SetPadControl(pad);
    const std::vector<uint32_t> raw = Numbered(180, 320);
    const int size = static_cast<int>(raw.size() * 4);
    auto shown = [&] {
      std::vector<uint32_t> out;
      int w = 0, h = 0;
      view->CopyFrame(out, &w, &h);
      return std::make_pair(out, std::make_pair(w, h));
    };
    auto fresh = [&](int o) {
      view->SetRotation(o);
      view->onFrame(180, 320, reinterpret_cast<const uint8_t*>(raw.data()), size, o);
      return shown();
    };
    for (int rotation : {0, 3}) {
      pad->setScreenRotation(rotation);
      const auto portrait = fresh(1), landscape = fresh(0);
      for (int start : {1, 0}) {
        SCOPED_TRACE("R " + std::to_string(rotation) + ", first picture in " + (start ? "portrait" : "landscape"));
        fresh(start);
        int o = start;
        for (int turn = 1; turn <= 3; ++turn) {
          o = o == 0 ? 1 : 0;
          view->SetRotation(o);
          view->copyFrameBitmap();
          EXPECT_EQ(shown(), o == 1 ? portrait : landscape) << "after turn " << turn;
        }
      }
    }
    view->SetPadControl(nullptr);
  });
}
