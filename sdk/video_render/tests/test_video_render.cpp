// Both renderers drawing into real X11 windows of an Xvfb of the test's own, read back with
// XGetImage.
#include <video_render/video_play_interface.h>

#include "support/test_frame.h"
#include "support/x_test_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using video_play_interface::ENUM_VIDEO_RENDER_TYPE;
using video_play_interface::IVideoPlayInterface;
using video_play_interface::RECT;
using vr_test::CheckPicture;
using vr_test::Grab;
using vr_test::Rgb;
using vr_test::TestFrame;
using vr_test::TestWindow;

namespace {

constexpr int kW = 720;
constexpr int kH = 1280;

const char* TypeName(int type) { return type == 0 ? "gl" : "sdl"; }

class RendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!vr_test::TestDisplay()) GTEST_SKIP() << "no X server could be started";
  }
};

// Whether OpenGL renderers can run here (Mesa's llvmpipe under Xvfb will do, although the probe
// does not choose it).
bool GlAvailable() {
  static const bool available = [] {
    TestWindow window(16, 16);
    auto r = IVideoPlayInterface::CreateVideoRender(video_play_interface::VIDEO_RENDER_TYPE_GL);
    const bool ok = r->Start(video_play_interface::VIDEO_PLAY_FORMAT_BGRA, window.Id(), 16, 16) == 0;
    r->Stop();
    return ok;
  }();
  return available;
}

std::shared_ptr<IVideoPlayInterface> Make(int type) {
  return IVideoPlayInterface::CreateVideoRender(static_cast<ENUM_VIDEO_RENDER_TYPE>(type));
}

int RenderFrame(IVideoPlayInterface& r, const TestFrame& frame, int format, const RECT& dest, int rotation,
                int planeCount = 4) {
  TestFrame::Layout layout = frame.Make(format, format >= 3 ? (frame.Width() + 63) / 64 * 64 : 0);
  return r.Render(layout.planes, layout.lineSizes, planeCount, frame.Width(), frame.Height(), &dest, rotation);
}

RECT Dest(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

}  // namespace

TEST_F(RendererTest, FactoryAndProbe) {
  EXPECT_EQ(IVideoPlayInterface::CreateVideoRender(static_cast<ENUM_VIDEO_RENDER_TYPE>(2)), nullptr);
  EXPECT_EQ(IVideoPlayInterface::CreateVideoRender(static_cast<ENUM_VIDEO_RENDER_TYPE>(-1)), nullptr);
  EXPECT_NE(Make(0), nullptr);
  EXPECT_NE(Make(1), nullptr);
  // The first answer holds for the process, whatever window is passed later.
  TestWindow window(64, 64);
  const auto first = IVideoPlayInterface::GetPlayerType(window.Id());
  EXPECT_EQ(IVideoPlayInterface::GetPlayerType(0), first);
  EXPECT_EQ(IVideoPlayInterface::GetPlayerType(0x7FFFFFF), first);
  // An Xvfb of our own has OpenGL only on the processor: the SDL renderer is the choice there.
  if (vr_test::FirstServerPid() != 0) {
    EXPECT_EQ(first, video_play_interface::VIDEO_RENDER_TYPE_SDL);
  }
  IVideoPlayInterface::ReleasePlatformHandle(window.Id());
}

// The first probe of a process may pass no window: it makes a hidden one of its own.
TEST_F(RendererTest, ProbeWithoutAWindow) {
  const auto answer = IVideoPlayInterface::GetPlayerType(0);
  EXPECT_TRUE(answer == video_play_interface::VIDEO_RENDER_TYPE_GL || answer == video_play_interface::VIDEO_RENDER_TYPE_SDL);
  // An Xvfb has OpenGL only on the processor.
  if (vr_test::FirstServerPid() != 0) {
    EXPECT_EQ(answer, video_play_interface::VIDEO_RENDER_TYPE_SDL);
  }
  // Renderers of both types still start after it.
  TestWindow window(64, 64);
  for (int type : {0, 1}) {
    if (type == 0 && !GlAvailable()) continue;
    auto r = Make(type);
    EXPECT_EQ(r->Start(2, window.Id(), 64, 64), 0) << TypeName(type);
    r->Stop();
  }
}

// The state machine, shared by both renderer types.
class StateTest : public RendererTest, public ::testing::WithParamInterface<int> {};

TEST_P(StateTest, StartStopRenderOrder) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(kW, kH);
  TestFrame frame(kW, kH, 7);
  const RECT dest = Dest(0, 0, kW, kH);
  auto r = Make(type);

  // Before Start and after Stop nothing is drawn; Stop on an idle renderer does nothing.
  EXPECT_EQ(RenderFrame(*r, frame, 3, dest, 0), -1);
  r->Stop();
  // A window id that names no window fails and leaves the renderer idle.
  EXPECT_EQ(r->Start(3, 0x7FFFFFF, kW, kH), -1);
  EXPECT_EQ(r->Start(3, 0, kW, kH), -1);
  // No renderer here takes hardware surfaces.
  EXPECT_EQ(r->Start(6, window.Id(), kW, kH), -1);

  ASSERT_EQ(r->Start(3, window.Id(), kW, kH), 0);
  EXPECT_EQ(r->Start(3, window.Id(), kW, kH), -1) << "second Start while running";
  EXPECT_EQ(RenderFrame(*r, frame, 3, dest, 0), 0);
  EXPECT_EQ(CheckPicture(window.Read(), frame, dest, 0, type == 1), "");
  r->Stop();
  EXPECT_EQ(RenderFrame(*r, frame, 3, dest, 0), -1);
  r->Stop();

  // A stopped renderer starts again, here in another layout.
  ASSERT_EQ(r->Start(2, window.Id(), kW, kH), 0);
  TestFrame next(kW, kH, 8);
  EXPECT_EQ(RenderFrame(*r, next, 2, dest, 0), 0);
  EXPECT_EQ(CheckPicture(window.Read(), next, dest, 0, type == 1), "");
  r->Stop();
}

TEST_P(StateTest, WindowDestroyedUnderRenderer) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestFrame frame(kW, kH, 1);
  const RECT dest = Dest(0, 0, kW, kH);
  auto r = Make(type);
  {
    TestWindow window(kW, kH);
    ASSERT_EQ(r->Start(3, window.Id(), kW, kH), 0);
    ASSERT_EQ(RenderFrame(*r, frame, 3, dest, 0), 0);
    window.Destroy();
    // The process lives on; every picture after the window went fails.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RenderFrame(*r, frame, 3, dest, 0), -1);
    r->Stop();
  }
  // Nothing is left in a bad state: a renderer on a new window draws.
  TestWindow window(kW, kH);
  ASSERT_EQ(r->Start(3, window.Id(), kW, kH), 0);
  EXPECT_EQ(RenderFrame(*r, frame, 3, dest, 0), 0);
  EXPECT_EQ(CheckPicture(window.Read(), frame, dest, 0, type == 1), "");
  r->Stop();
}

// The host resizes its window: the picture follows the new size, growing as well as shrinking.
TEST_P(StateTest, WindowResizeIsFollowed) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(396, 704);
  auto r = Make(type);
  ASSERT_EQ(r->Start(3, window.Id(), kW, kH), 0);
  uint16_t number = 1;
  for (auto size : {std::pair{396, 704}, std::pair{kW, kH}, std::pair{360, 640}, std::pair{kW + 40, kH + 20}}) {
    window.Resize(size.first, size.second);
    TestFrame frame(kW, kH, number++);
    const RECT dest = Dest(0, 0, size.first, size.second);
    ASSERT_EQ(RenderFrame(*r, frame, 3, dest, 0), 0);
    const Grab grab = window.Read();
    ASSERT_EQ(grab.width, size.first);
    EXPECT_EQ(CheckPicture(grab, frame, dest, 0, type == 1), "") << size.first << "x" << size.second;
  }
  vr_test::SaveShot(window.Read(), std::string("vr_resize_") + TypeName(type) + ".png");
  r->Stop();
}

// A picture of another size than the one given to Start is drawn whole, at its own size, by
// both types; neither reads past its planes (AddressSanitizer watches the copies).
TEST_P(StateTest, PictureSizeChangeIsFollowed) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(kW, kH);
  const RECT dest = Dest(0, 0, kW, kH);
  auto r = Make(type);
  ASSERT_EQ(r->Start(3, window.Id(), kW, kH), 0);
  uint16_t number = 40;
  for (auto size : {std::pair{360, 640}, std::pair{kW, kH}, std::pair{1280, 720}}) {
    TestFrame frame(size.first, size.second, number++);
    ASSERT_EQ(RenderFrame(*r, frame, 3, dest, 0), 0) << size.first << "x" << size.second;
    EXPECT_EQ(CheckPicture(window.Read(), frame, dest, 0, type == 1), "") << size.first << "x" << size.second;
  }
  r->Stop();
}

// The OpenGL renderer refuses a picture whose layout's planes are missing; the SDL renderer
// does not look at the plane count.
TEST_P(StateTest, MissingPlanes) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(kW, kH);
  const RECT dest = Dest(0, 0, kW, kH);
  TestFrame frame(kW, kH, 3);
  struct Case {
    int format;
    int planeCount;
    int nullPlane;  // plane set to null, -1 for none
  };
  const Case cases[] = {{3, 2, -1}, {3, 3, 2}, {4, 1, -1}, {4, 2, 1}, {0, 0, -1}, {2, 1, 0}};
  for (const Case& c : cases) {
    auto r = Make(type);
    ASSERT_EQ(r->Start(c.format, window.Id(), kW, kH), 0);
    TestFrame::Layout layout = frame.Make(c.format, c.format >= 3 ? 768 : 0);
    if (c.nullPlane >= 0) layout.planes[c.nullPlane] = nullptr;
    const bool countOnly = c.nullPlane < 0;
    const int rc = r->Render(layout.planes, layout.lineSizes, c.planeCount, kW, kH, &dest, 0);
    if (type == 0) {
      EXPECT_EQ(rc, -1) << "format " << c.format << " planes " << c.planeCount;
    } else if (countOnly) {
      EXPECT_EQ(rc, 0) << "format " << c.format << " planes " << c.planeCount;
    }
    r->Stop();
  }
  // A null plane array is refused by both.
  auto r = Make(type);
  ASSERT_EQ(r->Start(3, window.Id(), kW, kH), 0);
  int lineSizes[4] = {kW, kW / 2, kW / 2, 0};
  EXPECT_EQ(r->Render(nullptr, lineSizes, 4, kW, kH, &dest, 0), -1);
  r->Stop();
}

// Odd picture sizes in the planar layouts. The buffers hold exactly what their layout defines and
// nothing after it (an I420 buffer (w / 2) x (h / 2) chroma, the decoder's planes ((w + 1) / 2) x
// ((h + 1) / 2)), so AddressSanitizer sees any read past them; a picture large enough to check
// must also look right up to its last column and row.
TEST_P(StateTest, OddPictureSizes) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  struct Size {
    int w, h;
    bool check;  // large enough for the bars and the number
  };
  const Size sizes[] = {{640, 481, true}, {641, 480, true}, {641, 481, true}, {1, 1, false},
                        {1, 64, false},   {64, 1, false},   {3, 3, false},    {2, 5, false}};
  // One window and one renderer per layout: started at the first size, each later picture brings
  // its own size (the renderers follow it).
  TestWindow window(641, 481);
  for (int format : {0, 3, 4}) {
    auto r = Make(type);
    ASSERT_EQ(r->Start(format, window.Id(), sizes[0].w, sizes[0].h), 0);
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(TypeName(type)) + " format " + std::to_string(format) + " " + std::to_string(s.w) +
                   "x" + std::to_string(s.h));
      const RECT dest = Dest(0, 0, s.w, s.h);
      TestFrame frame(s.w, s.h, static_cast<uint16_t>(s.w * 3 + s.h));
      TestFrame::Layout layout = frame.Make(format, 0);
      ASSERT_EQ(r->Render(layout.planes, layout.lineSizes, 4, s.w, s.h, &dest, 0), 0);
      if (s.check) {
        const Grab grab = window.Read();
        const std::string failures = CheckPicture(grab, frame, dest, 0, type == 1);
        EXPECT_EQ(failures, "");
        if (!failures.empty() || (format == 0 && s.w == 641 && s.h == 481)) {
          vr_test::SaveShot(grab, std::string("vr_odd_") + TypeName(type) + "_f" + std::to_string(format) + "_" +
                                      std::to_string(s.w) + "x" + std::to_string(s.h) + ".png");
        }
      }
    }
    r->Stop();
  }
}

// The decoder's layouts need line sizes: without them both types refuse the picture; the other
// layouts do not read them.
TEST_P(StateTest, NullLineSizes) {
  const int type = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(kW / 2, kH / 2);
  const RECT dest = Dest(0, 0, kW / 2, kH / 2);
  TestFrame frame(kW / 2, kH / 2, 9);
  const struct {
    int format;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, -1}, {4, -1}};
  for (const auto& c : cases) {
    auto r = Make(type);
    ASSERT_EQ(r->Start(c.format, window.Id(), frame.Width(), frame.Height()), 0);
    TestFrame::Layout layout = frame.Make(c.format, 0);
    EXPECT_EQ(r->Render(layout.planes, nullptr, 4, frame.Width(), frame.Height(), &dest, 0), c.result)
        << TypeName(type) << " format " << c.format;
    // The renderer goes on with the next picture that has them.
    EXPECT_EQ(r->Render(layout.planes, layout.lineSizes, 4, frame.Width(), frame.Height(), &dest, 0), 0)
        << TypeName(type) << " format " << c.format;
    r->Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Types, StateTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(TypeName(info.param)); });

// Every layout, at 1:1 and scaled to 396x704, in every rotation; the frame number advances.
class PixelTest : public RendererTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(PixelTest, KnownFrameEveryRotationAndScale) {
  const auto [type, format] = GetParam();
  if (type == 0 && !GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(kH + 40, kH + 40);
  auto r = Make(type);
  ASSERT_EQ(r->Start(format, window.Id(), kW, kH), 0);
  uint16_t number = 0x1234;
  for (bool scaled : {false, true}) {
    for (int rotation = 0; rotation < 4; ++rotation) {
      const int w = scaled ? 396 : kW, h = scaled ? 704 : kH;
      const bool turned = rotation % 2 == 1;
      const RECT dest = Dest(scaled ? 30 : 10, scaled ? 50 : 20, turned ? h : w, turned ? w : h);
      TestFrame frame(kW, kH, number++);
      ASSERT_EQ(RenderFrame(*r, frame, format, dest, rotation), 0);
      const Grab grab = window.Read();
      const std::string failures = CheckPicture(grab, frame, dest, rotation, type == 1);
      EXPECT_EQ(failures, "") << TypeName(type) << " format " << format << (scaled ? " scaled" : " 1:1")
                              << " rotation " << rotation;
      if (!failures.empty() || format == 3) {
        vr_test::SaveShot(grab, "vr_" + std::string(TypeName(type)) + "_f" + std::to_string(format) +
                                    (scaled ? "_scaled" : "_1to1") + "_r" + std::to_string(rotation) + ".png");
      }
    }
  }
  r->Stop();
}

INSTANTIATE_TEST_SUITE_P(TypesAndLayouts, PixelTest,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2, 3, 4)),
                         [](const auto& info) {
                           return std::string(TypeName(std::get<0>(info.param))) + "_format" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The OpenGL renderer presents its destination rectangle only: what the host painted around the
// picture (a patch of its own colour, the window's background) is still there after each picture;
// when the destination moves, the area the picture left is repainted by the window.
TEST_F(RendererTest, GlPresentsOnlyTheDestination) {
  if (!GlAvailable()) GTEST_SKIP() << "no OpenGL here";
  TestWindow window(400, 300, 0x404040);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto r = Make(0);
  ASSERT_EQ(r->Start(video_play_interface::VIDEO_PLAY_FORMAT_BGRA, window.Id(), 64, 64), 0);
  // The first picture at a window size is swapped whole; the host paints after it, as it would
  // on the repaint that follows.
  TestFrame first(64, 64, 100);
  ASSERT_EQ(RenderFrame(*r, first, video_play_interface::VIDEO_PLAY_FORMAT_BGRA, Dest(10, 10, 200, 200), 0), 0);
  GC gc = XCreateGC(display, window.Id(), 0, nullptr);
  XSetForeground(display, gc, 0x00C000);
  XFillRectangle(display, window.Id(), gc, 300, 10, 80, 40);  // the host's own painting
  XSync(display, 0);
  uint16_t number = 1;
  for (const RECT& dest : {Dest(10, 10, 200, 200), Dest(20, 30, 150, 150)}) {
    TestFrame frame(64, 64, number++);
    ASSERT_EQ(RenderFrame(*r, frame, video_play_interface::VIDEO_PLAY_FORMAT_BGRA, dest, 0), 0);
    const Grab grab = window.Read();
    EXPECT_EQ(grab.At(340, 30), 0x00C000u) << "the host's patch was painted over";
    EXPECT_EQ(grab.At(380, 280), 0x404040u) << "the window's background was painted over";
    EXPECT_EQ(grab.At(250, 250), 0x404040u);
    if (number == 3) {
      EXPECT_EQ(grab.At(200, 200), 0x404040u) << "the area the picture left was not repainted";
    }
    vr_test::SaveShot(grab, "vr_gl_destination_only_" + std::to_string(number - 1) + ".png");
  }
  r->Stop();
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

// Renderers of both types on threads of their own, each into its own window, at once.
TEST_F(RendererTest, SeveralRenderersOnTheirOwnThreads) {
  std::vector<int> types = {1, 1, 1};
  if (GlAvailable()) types.insert(types.end(), {0, 0, 0});
  constexpr int kFrames = 12;
  constexpr int kSmallW = 360, kSmallH = 640;
  std::vector<std::unique_ptr<TestWindow>> windows;
  // Side by side: a window read back must not lie under another.
  for (size_t i = 0; i < types.size(); ++i) {
    windows.push_back(std::make_unique<TestWindow>(kSmallW, kSmallH, 0x404040, static_cast<int>(i % 5) * (kSmallW + 10),
                                                   static_cast<int>(i / 5) * (kSmallH + 10)));
  }
  std::vector<int> failures(types.size(), 0);
  std::vector<std::string> pictures(types.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < types.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = Make(types[i]);
      if (r->Start(3, windows[i]->Id(), kW, kH) != 0) {
        failures[i] = -1;
        return;
      }
      const RECT dest = Dest(0, 0, kSmallW, kSmallH);
      for (int n = 1; n <= kFrames; ++n) {
        TestFrame frame(kW, kH, static_cast<uint16_t>(i * 100 + n));
        if (RenderFrame(*r, frame, 3, dest, 0) != 0) ++failures[i];
        if (n == kFrames) pictures[i] = CheckPicture(windows[i]->Read(), frame, dest, 0, types[i] == 1);
      }
      r->Stop();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(failures[i], 0) << "renderer " << i << " (" << TypeName(types[i]) << ")";
    EXPECT_EQ(pictures[i], "") << "renderer " << i << " (" << TypeName(types[i]) << ")";
  }
}

// Where no OpenGL context can be made (an X server without GLX), the probe answers 1, the OpenGL
// renderer fails to start and the SDL renderer draws.
// (No fixture: the test's own display connection must be opened on that server.)
TEST(RendererWithoutGl, TheProbeAnswersSdl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!vr_test::StartPrivateXvfb({"-extension", "GLX"})) std::_Exit(10);
        TestWindow window(kW, kH);
        if (IVideoPlayInterface::GetPlayerType(window.Id()) != video_play_interface::VIDEO_RENDER_TYPE_SDL) std::_Exit(11);
        if (Make(0)->Start(3, window.Id(), kW, kH) != -1) std::_Exit(12);
        auto sdl = Make(1);
        if (sdl->Start(3, window.Id(), kW, kH) != 0) std::_Exit(13);
        TestFrame frame(kW, kH, 99);
        const RECT dest = Dest(0, 0, kW, kH);
        if (RenderFrame(*sdl, frame, 3, dest, 0) != 0) std::_Exit(14);
        if (!CheckPicture(window.Read(), frame, dest, 0, true).empty()) std::_Exit(15);
        sdl->Stop();
        vr_test::StopPrivateServers();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {
std::atomic<int> g_hostErrors{0};
int HostHandler(Display*, XErrorEvent*) {
  ++g_hostErrors;
  return 0;
}
}  // namespace

// The library's X error handler takes only errors about its renderers' windows: the host's own
// errors still reach the handler the host installed before, also while renderers run. (In a
// process of its own, so that the host's handler is in place before SDL starts.)
TEST(RendererHostHandler, HostXErrorsReachTheHostHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        XSetErrorHandler(HostHandler);
        TestWindow window(kW, kH);
        auto r = Make(1);
        if (r->Start(3, window.Id(), kW, kH) != 0) std::_Exit(10);
        TestFrame frame(kW, kH, 5);
        if (RenderFrame(*r, frame, 3, Dest(0, 0, kW, kH), 0) != 0) std::_Exit(11);
        Display* display = vr_test::TestDisplay();
        XMapWindow(display, 0x7FFFFF0);  // no such window
        XSync(display, 0);
        if (g_hostErrors.load() != 1) std::_Exit(12);
        // The renderer's own window going away is not the host's error.
        window.Destroy();
        if (RenderFrame(*r, frame, 3, Dest(0, 0, kW, kH), 0) != -1) std::_Exit(13);
        r->Stop();
        if (g_hostErrors.load() != 1) std::_Exit(14);
        vr_test::StopPrivateServers();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
