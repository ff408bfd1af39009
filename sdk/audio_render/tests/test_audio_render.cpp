// Audio output: Init's checks, the queue's limits and drop rule, the callback's waiting, copying and
// dropping (driven directly while the device is paused, so SDL never calls it), and a tone played
// through SDL's disk driver and read back from its file.

#include "sdl_audio_play.h"

#include "base/base_log_interface.h"

#include <codec/codec_interface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using audio_play_interface::CSDLAudioPlay;
using audio_play_interface::IAudioPlayInterface;
using audio_play_interface::PcmSpan;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process runs on SDL's disk driver; each test names its own output file before Init.
class AudioEnv : public testing::Environment {
public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("audio_render_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(dir_.c_str());
    log->SetLevel(0);
  }
  void TearDown() override {
    base::IBaseLogInterface::GetLogInstance(nullptr)->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path dir_;
};
fs::path AudioEnv::dir_;
const auto* const g_env = testing::AddGlobalTestEnvironment(new AudioEnv);

// Reads what the logger wrote since the fixture started.
class LogWatch {
public:
  LogWatch() { offset_ = Text(0).size(); }
  std::string Since() const { return Text(offset_); }

private:
  static std::string Text(size_t from) {
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->Flush();
    std::string path;
    log->GetLogFilePath(path);
    std::string all = path.empty() ? "" : ReadAll(path);
    return from < all.size() ? all.substr(from) : "";
  }
  size_t offset_ = 0;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A block of |size| bytes, every byte |value|.
int PushBlock(CSDLAudioPlay& play, uint8_t value, int size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size), value);
  PcmSpan span{bytes.data(), size};
  return play.PushSpans(&span, 1);
}

std::vector<uint8_t> Fill(CSDLAudioPlay& play, int len) {
  std::vector<uint8_t> out(static_cast<size_t>(len), 0xEE);
  play.FillOutput(out.data(), len);
  return out;
}

// Byte values of out, run-length coded: {value, count}, ...
std::vector<std::pair<int, int>> Runs(const std::vector<uint8_t>& out) {
  std::vector<std::pair<int, int>> runs;
  for (uint8_t b : out) {
    if (!runs.empty() && runs.back().first == b)
      ++runs.back().second;
    else
      runs.push_back({b, 1});
  }
  return runs;
}

// A renderer opened on the disk driver (paused: SDL does not call the callback).
std::shared_ptr<CSDLAudioPlay> Opened(unsigned maxBlocks, unsigned minBlocks, int format = 3) {
  auto play = std::make_shared<CSDLAudioPlay>();
  EXPECT_EQ(play->Init(2, 1920, 48000, format, maxBlocks, minBlocks), 0);
  return play;
}

TEST(AudioRenderInit, RefusedArgumentsLeaveTheRendererIdle) {
  struct Case {
    const char* what;
    uint16_t samples;
    unsigned maxBlocks, minBlocks;
  } cases[] = {{"max below min", 1920, 4, 5}, {"no samples per callback", 0, 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log;
    CSDLAudioPlay play;
    EXPECT_EQ(play.Init(2, c.samples, 48000, 3, c.maxBlocks, c.minBlocks), -1);
    EXPECT_EQ(play.State(), 0);
    EXPECT_EQ(Count(log.Since(), "[AUDIORENDER]audio player init failed"), 1u);
    // Idle again: a good Init works.
    EXPECT_EQ(play.Init(2, 1920, 48000, 3, 4, 2), 0);
    EXPECT_EQ(play.State(), 2);
  }
}

TEST(AudioRenderInit, WaitTimeSecondInitAndRestartAfterStop) {
  LogWatch log;
  auto play = IAudioPlayInterface::CreateAudioRender();
  auto* impl = static_cast<CSDLAudioPlay*>(play.get());
  ASSERT_EQ(play->Init(2, 1920, 48000, 3, 4, 4), 0);
  EXPECT_EQ(impl->WaitTimeMs(), 100); // (48000 / 1920) x 4
  EXPECT_EQ(play->Init(2, 1920, 48000, 3, 4, 4), -1);
  EXPECT_EQ(Count(log.Since(), "[AUDIORENDER]audio player init succ"), 1u);

  ASSERT_EQ(PushBlock(*impl, 1, 64), 0);
  play->Stop();
  EXPECT_EQ(impl->State(), 0);
  EXPECT_EQ(impl->QueueLength(), 0);
  EXPECT_EQ(Count(log.Since(), "[AUDIORENDER]audio stop play"), 1u);
  play->Stop(); // twice is harmless
  EXPECT_EQ(Count(log.Since(), "[AUDIORENDER]audio stop play"), 1u);

  ASSERT_EQ(play->Init(1, 480, 16000, 3, 6, 2), 0);
  EXPECT_EQ(impl->WaitTimeMs(), 66); // (16000 / 480) x 2
}

TEST(AudioRenderPush, RefusedWhenNotRunningWithoutAMessage) {
  LogWatch log;
  auto play = IAudioPlayInterface::CreateAudioRender();
  codec_interface::CAudioDecodeOutParam pcm;
  EXPECT_EQ(play->PushData(&pcm), -1); // before Init
  play->Play();                        // nothing before Init
  play->Pause();
  ASSERT_EQ(play->Init(2, 1920, 48000, 3, 4, 2), 0);
  EXPECT_EQ(play->PushData(nullptr), -1);
  play->Stop();
  EXPECT_EQ(play->PushData(&pcm), -1); // after Stop
  EXPECT_EQ(Count(log.Since(), "audio buf is full"), 0u);
}

TEST(AudioRenderPush, DecoderOutputIsCopiedBufferByBuffer) {
  auto play = Opened(4, 1);
  std::vector<uint8_t> a(30, 0xA1), b(70, 0xB2);
  codec_interface::CAudioDecodeOutParam pcm;
  pcm.count = 3;
  pcm.outData[0].data = a.data();
  pcm.outData[0].size = 30;
  pcm.outData[1].data = nullptr; // an empty entry counts as no bytes
  pcm.outData[1].size = 12;
  pcm.outData[2].data = b.data();
  pcm.outData[2].size = 70;
  ASSERT_EQ(play->PushData(&pcm), 0);
  a.assign(30, 0); // the caller's buffers may change once PushData returned
  pcm.count = 0;

  // Played over two callbacks: the first stops inside the second buffer, the next resumes there.
  auto first = Fill(*play, 40);
  auto second = Fill(*play, 100);
  EXPECT_EQ(Runs(first), (std::vector<std::pair<int, int>>{{0xA1, 30}, {0xB2, 10}}));
  EXPECT_EQ(Runs(second), (std::vector<std::pair<int, int>>{{0xB2, 60}, {0, 40}}));
  EXPECT_EQ(play->QueueLength(), 0);
}

// The queue holds at most 2 x max - 1 blocks; the block that makes it max + 1 long sets the drop
// interval to max / 2.
TEST(AudioRenderQueue, LimitsAndDropIntervalFollowMaxBlocks) {
  for (unsigned max : {1u, 2u, 4u, 5u, 8u}) {
    SCOPED_TRACE("max " + std::to_string(max));
    LogWatch log;
    auto play = Opened(max, 1);
    const int capacity = static_cast<int>(2 * max - 1);
    for (int i = 1; i <= capacity; ++i) {
      ASSERT_EQ(PushBlock(*play, static_cast<uint8_t>(i), 16), 0) << "block " << i;
      if (i <= static_cast<int>(max))
        EXPECT_EQ(play->DropInterval(), 0);
      else
        EXPECT_EQ(play->DropInterval(), static_cast<int>(max / 2));
    }
    EXPECT_EQ(PushBlock(*play, 99, 16), -1);
    EXPECT_EQ(play->QueueLength(), capacity);
    EXPECT_EQ(Count(log.Since(), "[AUDIORENDER]audio buf is full"), 1u);
    // The refused block touched nothing: the oldest block still plays first.
    EXPECT_EQ(Fill(*play, 16), std::vector<uint8_t>(16, 1));
  }
}

TEST(AudioRenderCallback, WaitsForMinBlocksOrTheWaitTime) {
  auto play = Opened(8, 4); // wait time 100 ms
  ASSERT_EQ(PushBlock(*play, 7, 100), 0);
  ASSERT_EQ(PushBlock(*play, 8, 100), 0);
  EXPECT_EQ(Fill(*play, 100), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(play->QueueLength(), 2);
  EXPECT_TRUE(play->Waiting());

  // Enough blocks end the waiting at once.
  ASSERT_EQ(PushBlock(*play, 9, 100), 0);
  ASSERT_EQ(PushBlock(*play, 10, 100), 0);
  EXPECT_EQ(Fill(*play, 100), std::vector<uint8_t>(100, 7));
  EXPECT_FALSE(play->Waiting());

  // Playing on: fewer than min blocks no longer hold the sound back.
  EXPECT_EQ(Runs(Fill(*play, 200)), (std::vector<std::pair<int, int>>{{8, 100}, {9, 100}}));
}

TEST(AudioRenderCallback, AnOldBlockEndsTheWaitingAlone) {
  auto play = Opened(8, 4); // wait time 100 ms
  ASSERT_EQ(PushBlock(*play, 5, 64), 0);
  EXPECT_EQ(Fill(*play, 64), std::vector<uint8_t>(64, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(130));
  EXPECT_EQ(Fill(*play, 64), std::vector<uint8_t>(64, 5));
}

TEST(AudioRenderCallback, UnderrunWritesSilenceThenWaitsAgain) {
  auto play = Opened(4, 1);
  ASSERT_EQ(PushBlock(*play, 3, 50), 0);
  ASSERT_EQ(PushBlock(*play, 4, 30), 0);
  auto out = Fill(*play, 200);
  EXPECT_EQ(Runs(out), (std::vector<std::pair<int, int>>{{3, 50}, {4, 30}, {0, 120}}));
  EXPECT_EQ(play->QueueLength(), 0);
  EXPECT_FALSE(play->Waiting()); // set only by the next callback that finds nothing
  EXPECT_EQ(play->PoolLength(), 2);
  Fill(*play, 10);
  EXPECT_TRUE(play->Waiting());

  // Played blocks are reused.
  ASSERT_EQ(PushBlock(*play, 6, 40), 0);
  EXPECT_EQ(play->PoolLength(), 1);
}

TEST(AudioRenderCallback, DropsOneUnplayedBlockEveryIntervalPlayedBlocks) {
  auto play = Opened(4, 1);
  for (uint8_t v = 1; v <= 6; ++v) ASSERT_EQ(PushBlock(*play, v, 100), 0);
  ASSERT_EQ(play->DropInterval(), 2);

  // Two blocks played to their end...
  EXPECT_EQ(Runs(Fill(*play, 200)), (std::vector<std::pair<int, int>>{{1, 100}, {2, 100}}));
  EXPECT_EQ(play->PlayedSinceDrop(), 2);
  // ...so the next callback first drops block 3 unplayed; four are left, no longer above max.
  EXPECT_EQ(Fill(*play, 100), std::vector<uint8_t>(100, 4));
  EXPECT_EQ(play->DropInterval(), 0);
  EXPECT_EQ(play->QueueLength(), 2);
}

TEST(AudioRenderCallback, DropIntervalShrinksWithTheExcess) {
  auto play = Opened(4, 1);
  for (uint8_t v = 1; v <= 7; ++v) ASSERT_EQ(PushBlock(*play, v, 100), 0);
  EXPECT_EQ(Runs(Fill(*play, 250)), (std::vector<std::pair<int, int>>{{1, 100}, {2, 100}, {3, 50}}));
  // A partly played block is dropped too: 3 goes, four are left, no longer above max.
  EXPECT_EQ(Fill(*play, 100), std::vector<uint8_t>(100, 4));
  EXPECT_EQ(play->DropInterval(), 0);

  // Max 8 with 15 blocks: interval 4; after four played blocks the drop leaves 10, so the interval
  // becomes 8 / (10 - 8 + 1) = 2; two more played and the next drop leaves 7: interval 0.
  auto big = Opened(8, 1);
  for (uint8_t v = 1; v <= 15; ++v) ASSERT_EQ(PushBlock(*big, v, 10), 0);
  ASSERT_EQ(big->DropInterval(), 4);
  Fill(*big, 40); // 1-4
  EXPECT_EQ(Fill(*big, 10), std::vector<uint8_t>(10, 6)); // 5 dropped
  EXPECT_EQ(big->DropInterval(), 2);
  EXPECT_EQ(Fill(*big, 10), std::vector<uint8_t>(10, 7));
  EXPECT_EQ(Fill(*big, 10), std::vector<uint8_t>(10, 9)); // 8 dropped
  EXPECT_EQ(big->DropInterval(), 0);
  EXPECT_EQ(big->QueueLength(), 6);
}

// One callback may finish more blocks than the interval; the drop still comes at the next callback.
TEST(AudioRenderCallback, DropIsNotSkippedWhenOneCallbackPlaysPastTheInterval) {
  auto play = Opened(4, 1);
  for (uint8_t v = 1; v <= 7; ++v) ASSERT_EQ(PushBlock(*play, v, 10), 0);
  ASSERT_EQ(play->DropInterval(), 2);
  EXPECT_EQ(Runs(Fill(*play, 30)), (std::vector<std::pair<int, int>>{{1, 10}, {2, 10}, {3, 10}}));
  EXPECT_EQ(play->PlayedSinceDrop(), 3);
  EXPECT_EQ(Fill(*play, 10), std::vector<uint8_t>(10, 5)); // block 4 dropped
  EXPECT_EQ(play->PlayedSinceDrop(), 0);
}

TEST(AudioRenderCallback, SilenceOfEachSampleFormat) {
  struct Case {
    int code;
    std::vector<uint8_t> sample; // one sample of silence as bytes
  } cases[] = {{0, {0x80}}, {1, {0}}, {2, {0x00, 0x80}}, {3, {0, 0}}, {4, {0, 0, 0, 0}}, {5, {0, 0, 0, 0}}, {42, {0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto play = Opened(4, 1, c.code);
    auto out = Fill(*play, 16);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.sample[i % c.sample.size()]) << i;
  }
}

// Blocks pushed from one thread while SDL's audio thread plays them.
TEST(AudioRenderPlay, PushWhilePlayingAndStop) {
  auto path = AudioEnv::dir_ / "push_while_playing.raw";
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "2", 1);
  auto play = IAudioPlayInterface::CreateAudioRender();
  ASSERT_EQ(play->Init(2, 256, 48000, 3, 4, 2), 0);
  play->Play();
  std::vector<uint8_t> bytes(1024, 0x11);
  codec_interface::CAudioDecodeOutParam pcm;
  pcm.count = 1;
  pcm.outData[0].data = bytes.data();
  pcm.outData[0].size = 1024;
  // The queue holds seven blocks: more accepted means SDL's thread took some. On a loaded machine
  // its first call may come late, so push for at least 300 ms and until then (at most 10 s).
  int accepted = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(300) ||
         (accepted <= 7 && std::chrono::steady_clock::now() < start + std::chrono::seconds(10))) {
    if (play->PushData(&pcm) == 0) ++accepted;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  play->Pause();
  play->Play();
  play->Stop();
  unsetenv("SDL_DISKAUDIODELAY");
  EXPECT_GT(accepted, 7);
  EXPECT_NE(ReadAll(path).find(std::string(1024, '\x11')), std::string::npos);
}

// A 441 Hz stereo tone in 20 ms blocks, pushed at the pace of playing, comes out of the disk driver's
// file block for block in the order pushed. The driver asks four times faster than real time, so a
// loaded machine leaves gaps of silence (the queue runs dry and waits again) but never a long queue
// that would drop blocks.
TEST(AudioRenderPlay, ToneReachesTheDiskDriverFile) {
  auto path = AudioEnv::dir_ / "tone.raw";
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "10", 1);
  const int rate = 48000, frames = 960, blocks = 50;
  std::vector<std::vector<int16_t>> tone(blocks, std::vector<int16_t>(frames * 2));
  for (int b = 0; b < blocks; ++b)
    for (int i = 0; i < frames; ++i) {
      const double t = static_cast<double>(b * frames + i) / rate;
      tone[b][2 * i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 441 * t + 0.7)));
      tone[b][2 * i + 1] = static_cast<int16_t>(-tone[b][2 * i]);
    }

  auto play = IAudioPlayInterface::CreateAudioRender();
  // A queue of 16 blocks would have to fall 320 ms behind before anything is dropped.
  ASSERT_EQ(play->Init(2, 1920, rate, 3, 16, 2), 0);
  play->Play();
  codec_interface::CAudioDecodeOutParam pcm;
  pcm.count = 1;
  for (int b = 0; b < blocks; ++b) {
    pcm.outData[0].data = reinterpret_cast<uint8_t*>(tone[b].data());
    pcm.outData[0].size = frames * 4;
    while (play->PushData(&pcm) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // No catching up after a stall of this thread: a burst would lengthen the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400)); // let the queue run dry
  play->Stop();
  unsetenv("SDL_DISKAUDIODELAY");

  const std::string file = ReadAll(path);
  size_t pos = 0;
  int found = 0;
  for (int b = 0; b < blocks; ++b) {
    std::string want(reinterpret_cast<const char*>(tone[b].data()), frames * 4);
    size_t at = file.find(want, pos);
    if (at == std::string::npos) continue; // dropped to keep the delay bounded
    ++found;
    pos = at + want.size();
  }
  EXPECT_EQ(found, blocks) << "file bytes " << file.size();
}

} // namespace
