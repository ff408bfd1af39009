// Out-parameter entries without OUTPARAM_FLAG_NOT_USE_CACHE across a restart of the codec object
// that filled them: a host may clear or destroy the out-parameter after Uninit, after Uninit and a
// new Init, or after ReInit, for every kind of codec object.
//
// The frame or packet such an entry points at belongs to the codec object. If Uninit freed it, the
// out-parameter's Clear would run av_frame_unref or av_packet_unref on freed memory: a write made
// inside libavutil, which the sanitizers do not see. So this program watches what FFmpeg frees:
// it defines av_frame_free and av_packet_free itself, notes each pointer and hands it on to
// libavutil's own. A restart that frees the entry is reported before anything touches it.

#include <codec/codec_interface.h>

#include "capture_log.h"
#include "test_media.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace codec_interface;
using codec_test::CaptureLog;

namespace {

const auto g_log = CaptureLog::Install();

// Frames and packets freed since the last Watch(), by address.
std::mutex g_freedMutex;
std::set<const void*> g_freed;  // guarded by g_freedMutex

void NoteFreed(const void* p) {
  std::lock_guard<std::mutex> lock(g_freedMutex);
  g_freed.insert(p);
}

// Starts noting afresh. An address noted from here on was freed after this call: for an object
// that was alive at this call, it was that object.
void Watch() {
  std::lock_guard<std::mutex> lock(g_freedMutex);
  g_freed.clear();
}

bool FreedSinceWatch(const void* p) {
  std::lock_guard<std::mutex> lock(g_freedMutex);
  return g_freed.count(p) != 0;
}

template <typename Fn>
Fn Next(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) std::abort();  // libavutil must come after this program
  return reinterpret_cast<Fn>(fn);
}

} // namespace

// Seen by the codec library in place of libavutil's (this program comes first in the lookup).
extern "C" __attribute__((visibility("default"))) void av_frame_free(AVFrame** frame) {
  static const auto next = Next<void (*)(AVFrame**)>("av_frame_free");
  if (frame != nullptr && *frame != nullptr) NoteFreed(*frame);
  next(frame);
}

extern "C" __attribute__((visibility("default"))) void av_packet_free(AVPacket** packet) {
  static const auto next = Next<void (*)(AVPacket**)>("av_packet_free");
  if (packet != nullptr && *packet != nullptr) NoteFreed(*packet);
  next(packet);
}

namespace {

// One kind of codec object, its parameter block and inputs for it.
struct Subject {
  std::string name;
  CodecType type = AV_CODEC_TYPE_H264DEC;
  CodecParam param{};
  bool decoder = true;
  bool video = true;
  std::vector<std::vector<uint8_t>> inputs;  // access units, packets, pictures or PCM blocks

  std::unique_ptr<COutParam> NewOut() const {
    if (video) {
      if (decoder) return std::make_unique<CVideoDecodeOutParam>(0);
      return std::make_unique<CVideoEncodeOutParam>(0);
    }
    if (decoder) return std::make_unique<CAudioDecodeOutParam>(0);
    return std::make_unique<CAudioEncodeOutParam>(0);
  }

  // Feeds inputs until |out| holds an entry; false when none comes.
  bool Fill(ICodecInterface& codec, COutParam& out) const {
    for (const auto& input : inputs) {
      const int size = static_cast<int>(input.size());
      const int n = decoder ? codec.Decode(input.data(), size, &out) : codec.Encode(input.data(), size, &out);
      if (n < 0) return false;
      if (out.count > 0) return true;
    }
    return false;
  }

  // The frame or packet entry 0 points at.
  const void* Entry(const COutParam& out) const {
    return decoder ? static_cast<const void*>(out.frames[0]) : static_cast<const void*>(out.packets[0]);
  }

  // Whether entry 0 still holds a picture, PCM block or packet.
  bool HoldsData(const COutParam& out) const {
    if (decoder) return out.frames[0]->buf[0] != nullptr && out.frames[0]->data[0] != nullptr;
    return out.packets[0]->buf != nullptr && out.packets[0]->size > 0;
  }
};

enum Kind { kVideoDecoder, kVideoEncoder, kAudioDecoder, kAudioEncoder };

Subject MakeSubject(Kind kind) {
  Subject s;
  switch (kind) {
    case kVideoDecoder: {
      s.name = "H264Decoder";
      s.type = AV_CODEC_TYPE_H264DEC;
      s.param.video.ePixelFormat = PIX_FMT_NONE;
      s.inputs = codec_test::EncodeVideo("libx264", 64, 128, 3).units;
      break;
    }
    case kVideoEncoder: {
      s.name = "H264Encoder";
      s.type = AV_CODEC_TYPE_H264ENC;
      s.decoder = false;
      VideoCodecParam& p = s.param.video;
      p.ePixelFormat = PIX_FMT_YUV420P;
      p.srcWidth = 64;
      p.srcHeight = 64;
      p.bitRate = 400000;
      p.frameRate = 25;
      p.gopSize = 25;
      for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> picture;
        codec_test::FillTestPicture(64, 64, i, picture);
        s.inputs.push_back(std::move(picture));
      }
      break;
    }
    case kAudioDecoder: {
      s.name = "OpusDecoder";
      s.type = AV_CODEC_TYPE_OPUSDEC;
      s.video = false;
      AudioCodecParam& p = s.param.audio;
      p.srcSampleRate = p.dstSampleRate = 48000;
      p.srcChannels = p.dstChannels = 2;
      p.eSrcSampleFormat = SAMPLE_FMT_NONE;
      p.eDstSampleFormat = SAMPLE_FMT_S16;
      s.inputs = codec_test::EncodeAudio("libopus", 48000, 2, 200).packets;
      break;
    }
    case kAudioEncoder: {
      s.name = "OpusEncoder";
      s.type = AV_CODEC_TYPE_OPUSENC;
      s.decoder = false;
      s.video = false;
      AudioCodecParam& p = s.param.audio;
      p.srcSampleRate = p.dstSampleRate = 48000;
      p.srcChannels = p.dstChannels = 2;
      p.bitRate = 64000;
      p.eSrcSampleFormat = SAMPLE_FMT_S16;
      p.eDstSampleFormat = SAMPLE_FMT_NONE;
      p.frameDuration = 20;
      const std::vector<int16_t> pcm = codec_test::Tone(48000, 2, 48000 / 5);
      const size_t block = 960 * 2;  // 20 ms of stereo samples
      for (size_t at = 0; at + block <= pcm.size(); at += block) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data() + at);
        s.inputs.emplace_back(bytes, bytes + block * sizeof(int16_t));
      }
      break;
    }
  }
  return s;
}

enum Restart { kUninit, kUninitThenInit, kReInit };
enum Release { kClear, kDestroy };

struct RestartCase {
  Kind kind;
  Restart restart;
  Release release;
};

std::string CaseName(const ::testing::TestParamInfo<RestartCase>& info) {
  static const char* kinds[] = {"H264Decoder", "H264Encoder", "OpusDecoder", "OpusEncoder"};
  static const char* restarts[] = {"AfterUninit", "AfterUninitAndInit", "AfterReInit"};
  static const char* releases[] = {"Cleared", "Destroyed"};
  return std::string(kinds[info.param.kind]) + "_" + releases[info.param.release] + restarts[info.param.restart];
}

class CachedEntryAcrossRestart : public ::testing::TestWithParam<RestartCase> {};

} // namespace

TEST_P(CachedEntryAcrossRestart, IsReleasedWithoutTouchingFreedMemory) {
  const RestartCase c = GetParam();
  const Subject s = MakeSubject(c.kind);
  ASSERT_FALSE(s.inputs.empty()) << "the test inputs could not be made";
  auto codec = ICodecInterface::Create(s.type);
  ASSERT_EQ(codec->Init(s.type, &s.param), 0);
  std::unique_ptr<COutParam> out = s.NewOut();
  ASSERT_TRUE(s.Fill(*codec, *out));
  const void* entry = s.Entry(*out);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(s.HoldsData(*out));

  Watch();
  switch (c.restart) {
    case kUninit:
      codec->Uninit();
      break;
    case kUninitThenInit:
      codec->Uninit();
      ASSERT_EQ(codec->Init(s.type, &s.param), 0);
      break;
    case kReInit:
      ASSERT_EQ(codec->ReInit(&s.param), 0);
      break;
  }
  const bool freed = FreedSinceWatch(entry);
  EXPECT_FALSE(freed) << "the restart freed the codec object's own frame or packet that the out-parameter "
                         "holds; releasing the out-parameter would write into freed memory";
  if (freed) {
    out->count = 0;  // what it points at is gone: leave it alone
    return;
  }
  // Uninit let go of the picture, block or packet; only the empty holder remains. (A video object's
  // ReInit keeps it until the next call.)
  if (c.restart != kReInit || !s.video) {
    EXPECT_FALSE(s.HoldsData(*out));
  }
  if (c.release == kClear) {
    out->Clear();
    EXPECT_EQ(out->count, 0);
    EXPECT_EQ(s.Entry(*out), nullptr);
  } else {
    out.reset();
  }

  // The object works on: reopened where the restart left it closed, its holder reused.
  if (c.restart == kUninit) {
    ASSERT_EQ(codec->Init(s.type, &s.param), 0);
  }
  std::unique_ptr<COutParam> next = s.NewOut();
  ASSERT_TRUE(s.Fill(*codec, *next));
  EXPECT_TRUE(s.HoldsData(*next));
  // Released here as a host would: before the object goes.
  next.reset();
  codec.reset();
}

std::vector<RestartCase> EveryCase() {
  std::vector<RestartCase> cases;
  for (Kind kind : {kVideoDecoder, kVideoEncoder, kAudioDecoder, kAudioEncoder}) {
    for (Restart restart : {kUninit, kUninitThenInit, kReInit}) {
      for (Release release : {kClear, kDestroy}) cases.push_back({kind, restart, release});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCodecObject, CachedEntryAcrossRestart, ::testing::ValuesIn(EveryCase()), CaseName);

// An entry made with OUTPARAM_FLAG_NOT_USE_CACHE is the out-parameter's own: Uninit and the end of
// the codec object leave it whole, and its Clear frees it.
TEST(OwnedEntry, OutlivesTheRestartAndTheObject) {
  for (Kind kind : {kVideoDecoder, kVideoEncoder, kAudioDecoder, kAudioEncoder}) {
    const Subject s = MakeSubject(kind);
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.inputs.empty());
    auto codec = ICodecInterface::Create(s.type);
    ASSERT_EQ(codec->Init(s.type, &s.param), 0);
    std::unique_ptr<COutParam> out = s.NewOut();
    out->flags = OUTPARAM_FLAG_NOT_USE_CACHE;
    ASSERT_TRUE(s.Fill(*codec, *out));
    const void* entry = s.Entry(*out);
    Watch();
    codec->Uninit();
    codec.reset();
    EXPECT_FALSE(FreedSinceWatch(entry));
    EXPECT_TRUE(s.HoldsData(*out));
    out->Clear();
    EXPECT_TRUE(FreedSinceWatch(entry));
  }
}
