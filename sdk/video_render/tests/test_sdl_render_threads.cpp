// SDL renderers on threads of their own, each with its window, at once: the library's own state
// (SDL's objects and hints under its lock, the X error bookkeeping, the size queries) shared
// between renderer threads. No OpenGL here, so this runs under ThreadSanitizer too.
#include <video_render/video_play_interface.h>

#include "support/test_frame.h"
#include "support/x_test_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using video_play_interface::IVideoPlayInterface;
using video_play_interface::RECT;
using vr_test::TestFrame;
using vr_test::TestWindow;

TEST(SdlRenderThreads, RenderersResizeAndLoseWindowsAtOnce) {
  if (!vr_test::TestDisplay()) GTEST_SKIP() << "no X server could be started";
  constexpr int kRenderers = 4, kFrames = 10, kW = 360, kH = 640;
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (int i = 0; i < kRenderers; ++i) windows.push_back(std::make_unique<TestWindow>(kW, kH, 0x404040, i * (kW + 10), 0));
  std::vector<std::string> failures(kRenderers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRenderers; ++i) {
    threads.emplace_back([&, i] {
      auto r = IVideoPlayInterface::CreateVideoRender(video_play_interface::VIDEO_RENDER_TYPE_SDL);
      if (r->Start(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, windows[i]->Id(), 720, 1280) != 0) {
        failures[i] = "Start failed";
        return;
      }
      for (int n = 1; n <= kFrames; ++n) {
        // Half the renderers change their picture size on the way (a new texture each time).
        const int pw = (i % 2 == 1 && n % 2 == 0) ? 360 : 720, ph = pw == 360 ? 640 : 1280;
        TestFrame frame(pw, ph, static_cast<uint16_t>(i * 100 + n));
        auto layout = frame.Make(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, (pw + 63) / 64 * 64);
        const RECT dest{0, 0, kW, kH};
        if (r->Render(layout.planes, layout.lineSizes, 4, pw, ph, &dest, 0) != 0) {
          failures[i] += "frame " + std::to_string(n) + " not drawn\n";
        } else if (n == kFrames) {
          failures[i] += vr_test::CheckPicture(windows[i]->Read(), frame, dest, 0, true);
        }
      }
      r->Stop();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRenderers; ++i) EXPECT_EQ(failures[i], "") << "renderer " << i;
}
