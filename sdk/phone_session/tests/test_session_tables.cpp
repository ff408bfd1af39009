// The session's pure tables and rules, case by case.
#include "session_tables.h"

#include <phone_session/phone_session_interface.h>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace phone_session;

namespace {

// Checks each listed Windows key against the Linux input code it must give. The 0xF0 rows pin the
// result for keys that have none, including both ends of the byte range, 0x00 and 0xFF.
TEST(SessionKeyTable, WindowsKeysMapToLinuxInputCodes) {
  struct Case {
    int vk;
    int code;
  } cases[] = {
      {0x08, 14},  {0x09, 15},  {0x0D, 28},  {0x10, 42},  {0x11, 29},  {0x12, 56},  {0x14, 58},
      {0x1B, 1},   {0x20, 57},  {0x21, 104}, {0x22, 109}, {0x23, 107}, {0x24, 102}, {0x25, 105},
      {0x26, 103}, {0x27, 106}, {0x28, 108}, {0x2D, 110}, {0x2E, 111}, {0x30, 11},  {0x31, 2},
      {0x39, 10},  {0x41, 30},  {0x42, 48},  {0x4D, 50},  {0x51, 16},  {0x5A, 44},  {0x60, 11},
      {0x69, 10},  {0x6E, 52},  {0x70, 59},  {0x79, 68},  {0xBA, 39},  {0xBB, 13},  {0xBC, 51},
      {0xBD, 12},  {0xBE, 52},  {0xBF, 53},  {0xC0, 41},  {0xDB, 26},  {0xDC, 43},  {0xDD, 27},
      {0xDE, 40},
      // No code: F11, F12, the other pad keys, the Windows keys, unassigned values.
      {0x7A, 0xF0}, {0x7B, 0xF0}, {0x6A, 0xF0}, {0x6B, 0xF0}, {0x6D, 0xF0}, {0x6F, 0xF0}, {0x5B, 0xF0},
      {0x5C, 0xF0}, {0x00, 0xF0}, {0xFF, 0xF0}, {0x13, 0xF0}, {0xDF, 0xF0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IPhoneSession::GetAndroidKeyCodeWithWinKey(static_cast<uint8_t>(c.vk)), c.code) << std::hex << c.vk;
  }
  int withCode = 0;
  for (int vk = 0; vk < 256; ++vk) withCode += KeyCodeOfVirtualKey(static_cast<uint8_t>(vk)) != kNoKeyCode;
  // The total guards the entries not listed above: a key that gains or loses a code changes the
  // count even when no row names it. Change it together with the table.
  EXPECT_EQ(withCode, 87);
}

TEST(SessionKeyTable, CharacterKeysAreThoseTypedAsText) {
  // The values are mostly the first and last of each run, such as 0x30 and 0x39 or 0xBA and 0xC0,
  // so a bound that is off by one fails. Shift (0x10) counts as a character key although it types
  // nothing alone.
  for (int vk : {0x30, 0x39, 0x41, 0x5A, 0x60, 0x6F, 0xBA, 0xC0, 0xDB, 0xDF, 0x10}) EXPECT_TRUE(IsCharacterKey(vk)) << vk;
  // 0x2F, 0xC1 and 0xDA lie directly outside the accepted runs. Space (0x20) is not a character
  // key here, although it does produce text.
  for (int vk : {0x0D, 0x08, 0x11, 0x12, 0x20, 0x25, 0x70, 0xC1, 0xDA, 0x2F}) EXPECT_FALSE(IsCharacterKey(vk)) << vk;
}

TEST(SessionTouchMapping, WindowPointsLandOnThePhoneByRotation) {
  // The picture is twice the window in both directions, so results can be checked by hand: window
  // point (100, 100) is (90, 80) from the corner and lands on (180, 160).
  const RECT rect{10, 20, 370, 660};  // 360 x 640 showing a 720 x 1280 picture
  struct Case {
    int action, rotation, x, y;
    int wantCount, wantX, wantY;
  } cases[] = {
      {0, 0, 190, 340, 1, 360, 640},   // centre
      {0, 0, 10, 20, 1, 0, 0},         // corner, edges included
      {0, 0, 370, 660, 1, 720, 1280},
      {0, 0, 5, 340, 0, 0, 0},         // outside: dropped
      {2, 0, 100, 100, 1, 180, 160},
      {0, 2, 190, 340, 1, 360, 640},   // half turn: centre stays
      {0, 2, 10, 20, 1, 720, 1280},
      {0, 1, 10, 20, 1, 720, 0},
      {0, 1, 370, 660, 1, 0, 1280},
      {0, 3, 10, 20, 1, 0, 1280},
      {0, 3, 370, 660, 1, 720, 0},
      {0, 7, 190, 340, 1, 360, 640},   // an unknown rotation maps as none
      {1, 0, 5, 340, 1, -1, -1},       // an up writes every point as -1, -1
  };
  for (const auto& c : cases) {
    // The outputs start at 99, a value no row expects, so a point that is counted but never
    // written fails the comparison.
    int xs[1] = {c.x}, ys[1] = {c.y}, ox[1] = {99}, oy[1] = {99};
    const int n = MapWindowPoints(c.action, xs, ys, 1, rect, c.rotation, 720, 1280, ox, oy);
    // A wrong count ends the whole test, because the outputs mean something only when a point was
    // kept.
    ASSERT_EQ(n, c.wantCount) << c.x << "," << c.y << " r" << c.rotation;
    if (n == 1) {
      EXPECT_EQ(ox[0], c.wantX) << c.x << "," << c.y << " r" << c.rotation;
      EXPECT_EQ(oy[0], c.wantY) << c.x << "," << c.y << " r" << c.rotation;
    }
  }
}

TEST(SessionTouchMapping, EmptyRectangleOrPictureRefusesDownsButNotUps) {
  int xs[2] = {1, 2}, ys[2] = {1, 2}, ox[2], oy[2];
  // An empty rectangle or picture gives -1, which is distinct from 0, the count when all points
  // merely fall outside. An up still reports both points, so a press can end after the window has
  // collapsed.
  EXPECT_EQ(MapWindowPoints(0, xs, ys, 2, RECT{0, 0, 0, 100}, 0, 720, 1280, ox, oy), -1);
  EXPECT_EQ(MapWindowPoints(2, xs, ys, 2, RECT{0, 0, 100, 100}, 0, 0, 1280, ox, oy), -1);
  EXPECT_EQ(MapWindowPoints(1, xs, ys, 2, RECT{0, 0, 0, 0}, 0, 0, 0, ox, oy), 2);
  // Two points, one outside: a down keeps one, in order.
  int xs2[2] = {-5, 50}, ys2[2] = {5, 50};
  // Kept points are packed from slot 0: input 1 becomes output 0, and (50, 50) in a 100 x 100
  // window maps to (100, 200) on a 200 x 400 picture.
  ASSERT_EQ(MapWindowPoints(0, xs2, ys2, 2, RECT{0, 0, 100, 100}, 0, 200, 400, ox, oy), 1);
  EXPECT_EQ(ox[0], 100);
  EXPECT_EQ(oy[0], 200);
}

TEST(SessionMouse, MovesScaleByMouseDpi) {
  // The scale is dpi / 10, cut toward zero and then held to the signed 16-bit range: -7 at 15 is
  // -10.5 and gives -10. The row with 1431655766 needs a product wider than 32 bits: times 15 it
  // would wrap to 10 and come out as 1 instead of 32767.
  struct Case {
    int dpi, in, out;
  } cases[] = {{10, 7, 7},           {15, 7, 10},          {15, -7, -10},          {1, 9, 0},
               {20, -3, -6},         {5, 3, 1},            {20, 16383, 32766},     {20, 16384, 32767},
               {20, -16384, -32768}, {20, -16385, -32768}, {10, 40000, 32767},     {10, -40000, -32768},
               {20, INT_MAX, 32767}, {20, INT_MIN, -32768}, {1, INT_MAX, 32767},   {15, 1431655766, 32767}};
  for (const auto& c : cases) EXPECT_EQ(ScaleMouseMove(c.in, c.dpi), c.out) << c.dpi << " " << c.in;
}

TEST(SessionQueues, FrameLimitAndErrorThresholdFollowTheFrameRate) {
  // Zero or negative rates behave as 30. The limit follows the rate between 2 and 60, while the
  // threshold is half the rate, at least 2, and is not bound by that cap: 120 gives 60 and 60.
  struct Case {
    int fps;
    uint32_t limit;
    int threshold;
  } cases[] = {{0, 30, 15}, {-5, 30, 15}, {1, 2, 2}, {3, 3, 2}, {4, 4, 2}, {25, 25, 12}, {30, 30, 15},
               {60, 60, 30}, {90, 60, 45}, {120, 60, 60}};
  for (const auto& c : cases) {
    EXPECT_EQ(FrameLimitForFps(c.fps), c.limit) << c.fps;
    EXPECT_EQ(ErrorThresholdForFps(c.fps), c.threshold) << c.fps;
  }
  // The audio limit is the requested value held between 16 and 100, so 0 still leaves room for 16
  // entries.
  EXPECT_EQ(AudioQueueLimit(0), 16u);
  EXPECT_EQ(AudioQueueLimit(16), 16u);
  EXPECT_EQ(AudioQueueLimit(100), 100u);
  EXPECT_EQ(AudioQueueLimit(500), 100u);
}

TEST(SessionMicrophone, SampleCountsAndRingSizes) {
  EXPECT_EQ(IPhoneSession::GetMicCaptureSampleCount(8, 48000), 1024);
  // With a first argument of 6 the count is a fiftieth of the rate, or 20 ms: 44100 / 50 = 882.
  EXPECT_EQ(IPhoneSession::GetMicCaptureSampleCount(6, 48000), 960);
  EXPECT_EQ(IPhoneSession::GetMicCaptureSampleCount(6, 44100), 882);
  EXPECT_EQ(IPhoneSession::GetMicCaptureSampleCount(6, 16000), 320);
  // Each expected ring is a power of two. A zero rate or channel count still gives 1024, never an
  // empty ring, and an unlisted size code such as 7 must also give a usable size.
  struct Case {
    int rate, channels, sizeCode;
    uint32_t ring;
  } cases[] = {{48000, 2, 1, 65536}, {16000, 1, 1, 8192}, {48000, 0, 1, 1024}, {0, 2, 1, 1024},
               {48000, 2, 2, 131072}, {8000, 1, 0, 2048}, {44100, 2, 7, 65536}};
  for (const auto& c : cases) EXPECT_EQ(MicRingSize(c.rate, c.channels, c.sizeCode), c.ring) << c.rate << "/" << c.channels;
}

TEST(SessionCamera, FiltersTurnAndCropByScreenRotationAndFacing) {
  // The crop is the largest centred area with the wanted shape, taken after the turn. For 1280 x
  // 720 shown as 720:1280, the width is 720 * 720 / 1280 = 405 and the left edge (1280 - 405) / 2
  // = 437, rounded down. A quarter turn swaps the sides first, so 480:640 crops 720 x 1280 to 720
  // x 960. No crop is added when the shape already fits.
  struct Case {
    int rotation, type, cw, ch, dw, dh;
    const char* text;
    int outW, outH;
  } cases[] = {
      {0, 1, 1280, 720, 720, 1280, "transpose=3", 720, 1280},
      {0, 0, 1280, 720, 720, 1280, "transpose=2", 720, 1280},
      {2, 0, 1280, 720, 720, 1280, "transpose=2", 720, 1280},
      {1, 0, 1280, 720, 720, 1280, "transpose=0,transpose=0,crop=405:720:437:0", 405, 720},
      {3, 1, 1280, 720, 720, 1280, "crop=405:720:437:0", 405, 720},
      {1, 0, 1280, 720, 1280, 720, "transpose=0,transpose=0", 1280, 720},
      {1, 1, 1280, 720, 1280, 720, "", 1280, 720},
      {0, 0, 1280, 720, 480, 640, "transpose=2,crop=720:960:0:160", 720, 960},
      // Sizes no camera asks for, from a damaged or hostile notice: never an empty crop, and
      // products beyond 32 bits (which used to wrap into a negative size).
      {1, 1, 1280, 720, 1, 100000, "crop=1:720:639:0", 1, 720},
      {1, 1, 1280, 720, 100000, 1, "crop=1280:1:0:359", 1280, 1},
      {1, 1, 100000, 50000, 60000, 100000, "crop=30000:50000:35000:0", 30000, 50000},
  };
  for (const auto& c : cases) {
    const CameraFilter f = CameraFilterFor(c.rotation, c.type, c.cw, c.ch, c.dw, c.dh);
    EXPECT_EQ(f.text, c.text) << c.rotation << "/" << c.type;
    EXPECT_EQ(f.outWidth, c.outW) << c.text;
    EXPECT_EQ(f.outHeight, c.outH) << c.text;
  }
  // Values outside 0 to 3 turn nothing, and a half turn is written as two quarter turns.
  EXPECT_STREQ(RotationFilter(0), "");
  EXPECT_STREQ(RotationFilter(1), "transpose=2");
  EXPECT_STREQ(RotationFilter(2), "transpose=2,transpose=2");
  EXPECT_STREQ(RotationFilter(3), "transpose=1");
  EXPECT_STREQ(RotationFilter(4), "");
}

}  // namespace
