// The frame mark: drawn into an I420 picture, converted to BGRA as a renderer would, shown 1:1 or
// scaled into a rectangle of a larger image, and read back. The node's video clip.
#include <sim/stream_frame_mark.h>
#include <sim/stream_node.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct I420 {
  int width, height;
  std::vector<uint8_t> y, u, v;
  I420(int w, int h) : width(w), height(h), y(w * h, 60), u((w / 2) * (h / 2), 90), v((w / 2) * (h / 2), 200) {}
};

uint8_t Clamp(double x) { return static_cast<uint8_t>(std::clamp(x, 0.0, 255.0)); }

// The picture scaled (nearest neighbour, BT.601 limited range) into rect of a BGRA image whose
// other pixels are grey.
std::vector<uint8_t> Show(const I420& p, int imageW, int imageH, int rx, int ry, int rw, int rh) {
  std::vector<uint8_t> img(static_cast<size_t>(imageW) * imageH * 4, 128);
  for (int iy = ry; iy < ry + rh; ++iy) {
    for (int ix = rx; ix < rx + rw; ++ix) {
      const int px = (ix - rx) * p.width / rw, py = (iy - ry) * p.height / rh;
      const double Y = 1.164 * (p.y[py * p.width + px] - 16);
      const double U = p.u[(py / 2) * (p.width / 2) + px / 2] - 128.0;
      const double V = p.v[(py / 2) * (p.width / 2) + px / 2] - 128.0;
      uint8_t* o = &img[(static_cast<size_t>(iy) * imageW + ix) * 4];
      o[0] = Clamp(Y + 2.018 * U);
      o[1] = Clamp(Y - 0.391 * U - 0.813 * V);
      o[2] = Clamp(Y + 1.596 * V);
      o[3] = 255;
    }
  }
  return img;
}

TEST(SimFrameMark, NumbersReadBackAtFullSizeAndScaled) {
  struct Case {
    int width, height;
    uint32_t number;
    int imageW, imageH, rx, ry, rw, rh;
  } cases[] = {
      {720, 1280, 0, 720, 1280, 0, 0, 720, 1280},
      {720, 1280, 119, 720, 1280, 0, 0, 720, 1280},
      {720, 1280, 0x8001, 400, 700, 20, 30, 360, 640},    // half size, offset
      {720, 1280, 65535, 300, 500, 10, 10, 198, 352},     // a preview tile
      {720, 1280, 70000, 720, 1280, 0, 0, 720, 1280},     // only the low 16 bits travel
      {1280, 720, 1234, 640, 360, 0, 0, 640, 360},        // landscape
  };
  for (const auto& c : cases) {
    I420 p(c.width, c.height);
    sim::DrawFrameMark(p.y.data(), c.width, p.u.data(), p.v.data(), c.width / 2, c.width, c.height, c.number);
    auto img = Show(p, c.imageW, c.imageH, c.rx, c.ry, c.rw, c.rh);
    sim::BgraImage image{img.data(), c.imageW, c.imageH, c.imageW * 4};
    EXPECT_EQ(sim::ReadFrameMark(image, c.rx, c.ry, c.rw, c.rh, c.width, c.height),
              static_cast<int>(c.number & 0xFFFF))
        << c.width << "x" << c.height << " number " << c.number << " in " << c.rw << "x" << c.rh;
  }
}

TEST(SimFrameMark, NoMarkReadsAsMinusOne) {
  I420 p(720, 1280);  // nothing drawn
  auto img = Show(p, 720, 1280, 0, 0, 720, 1280);
  sim::BgraImage image{img.data(), 720, 1280, 720 * 4};
  EXPECT_EQ(sim::ReadFrameMark(image, 0, 0, 720, 1280, 720, 1280), -1);
  // A rectangle partly outside the image.
  sim::DrawFrameMark(p.y.data(), 720, p.u.data(), p.v.data(), 360, 720, 1280, 5);
  img = Show(p, 720, 1280, 0, 0, 720, 1280);
  image.pixels = img.data();
  EXPECT_EQ(sim::ReadFrameMark(image, 0, 200, 720, 1280, 720, 1280), -1);
  EXPECT_EQ(sim::ReadFrameMark(image, 0, 0, 720, 1280, 720, 1280), 5);
  // Too small a picture carries no mark.
  EXPECT_EQ(sim::FrameMarkPlace(60, 100).cell, 0);
}

// A clip is encoded without a descriptor of the calling thread: a number is given out again as soon
// as it is closed, and a socket that another thread wrote to and that was closed where the thread
// checker does not look (in a library it is told to ignore, here by a bare system call) would make
// a file of this thread under the same number, closed here, look like a race with that write. The
// socket pair holds the lowest free numbers when the clip is encoded; nothing orders the other
// thread's work before the encoding for the checker (the flag is relaxed on purpose).
TEST(SimStreamMedia, AClipIsEncodedWithoutADescriptorOfTheCallingThread) {
  std::string error;
  // GStreamer set up, and what one encoding keeps open kept open, before the numbers are freed.
  ASSERT_FALSE(sim::EncodeStreamVideo(264, 320, 240, 10, 300, 10, 10, &error).empty()) << error;
  std::atomic<bool> freed{false};
  std::thread other([&] {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      const char byte = 1;
      (void)!write(fds[0], &byte, 1);
      (void)!write(fds[1], &byte, 1);
      syscall(SYS_close, fds[1]);
      syscall(SYS_close, fds[0]);
    }
    freed.store(true, std::memory_order_relaxed);
  });
  while (!freed.load(std::memory_order_relaxed)) std::this_thread::yield();
  const auto frames = sim::EncodeStreamVideo(264, 320, 240, 10, 300, 10, 11, &error);  // a new clip
  other.join();
  ASSERT_EQ(frames.size(), 11u) << error;
  EXPECT_TRUE(frames.front().keyFrame);
  EXPECT_EQ(frames.front().data.compare(0, 4, std::string("\0\0\0\1", 4)), 0);
}

}  // namespace
