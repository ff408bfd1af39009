// Bounded random mutation of real input: access units to the video decoders, packets to the audio
// decoders and whole files to the reader. Nothing may crash or trip a sanitizer, every result is one
// of the documented ones, and a good key picture still decodes afterwards.

#include <codec/codec_interface.h>
#include <codec/media_file_interface.h>

#include "capture_log.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

using namespace codec_interface;

namespace {

// The library's lines go to memory instead of a log file.
const auto g_log = codec_test::CaptureLog::Install();

class Mutator {
public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  std::vector<uint8_t> Mutate(std::vector<uint8_t> data) {
    const int steps = 1 + static_cast<int>(rng_() % 4);
    for (int s = 0; s < steps && !data.empty(); ++s) {
      const size_t at = rng_() % data.size();
      switch (rng_() % 6) {
        case 0: data[at] ^= static_cast<uint8_t>(1u << (rng_() % 8)); break;
        case 1: data[at] = static_cast<uint8_t>(rng_()); break;
        case 2: data.resize(at + 1); break;  // truncated
        case 3: {                            // random bytes inserted
          std::vector<uint8_t> noise(1 + rng_() % 32);
          for (auto& b : noise) b = static_cast<uint8_t>(rng_());
          data.insert(data.begin() + static_cast<long>(at), noise.begin(), noise.end());
          break;
        }
        case 4: {  // a run overwritten with 0xFF or 0x00
          const size_t len = std::min<size_t>(data.size() - at, 1 + rng_() % 64);
          std::memset(data.data() + at, (rng_() & 1) ? 0xFF : 0x00, len);
          break;
        }
        default: {  // a slice of itself repeated
          const size_t len = std::min<size_t>(data.size() - at, 1 + rng_() % 128);
          std::vector<uint8_t> copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
          data.insert(data.begin() + static_cast<long>(rng_() % data.size()), copy.begin(), copy.end());
          break;
        }
      }
    }
    return data;
  }
  uint32_t Next() { return rng_(); }

private:
  std::mt19937 rng_;
};

std::shared_ptr<ICodecInterface> VideoDecoder(CodecType type, PixelFormat format, int w, int h, const char* filter) {
  auto codec = ICodecInterface::Create(type);
  VideoCodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.ePixelFormat = format;
  p.dstWidth = w;
  p.dstHeight = h;
  p.keepAspect = 1;
  std::snprintf(p.filter, sizeof(p.filter), "%s", filter);
  EXPECT_EQ(codec->Init(type, &p), 0);
  return codec;
}

} // namespace

TEST(Fuzz, MutatedAccessUnitsToTheVideoDecoders) {
  struct Case {
    const char* encoder;
    CodecType type;
  } cases[] = {{"libx264", AV_CODEC_TYPE_H264DEC}, {"libx265", AV_CODEC_TYPE_HEVCDEC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder);
    codec_test::VideoOptions options;
    options.gop = 4;
    const auto stream = codec_test::EncodeVideo(c.encoder, 96, 160, 8, options);
    ASSERT_EQ(stream.units.size(), 8u);
    // A passthrough decoder and one that scales, converts and filters every picture.
    auto plain = VideoDecoder(c.type, PIX_FMT_NONE, 0, 0, "");
    auto busy = VideoDecoder(c.type, PIX_FMT_BGRA, 48, 48, "transpose=1");
    Mutator mutator(c.type == AV_CODEC_TYPE_H264DEC ? 1234 : 4321);
    for (int i = 0; i < 2000; ++i) {
      const auto& unit = stream.units[mutator.Next() % stream.units.size()];
      const std::vector<uint8_t> bad = mutator.Mutate(unit);
      for (auto* decoder : {plain.get(), busy.get()}) {
        CVideoDecodeOutParam out;
        const int r = decoder->Decode(bad.data(), static_cast<int>(bad.size()), &out);
        ASSERT_TRUE(r >= -2 && r <= 1) << r;
        if (r == 1) {
          ASSERT_NE(out.outData[0].data[0], nullptr);
        }
      }
      if (i % 25 == 24) {
        // Good key pictures decode whatever came before them. Damaged units can leave the decoder
        // holding pictures back for reordering (FFmpeg keeps a reorder depth it has seen, up to 16),
        // so the pictures come out within that many calls and then one per call.
        for (auto* decoder : {plain.get(), busy.get()}) {
          int calls = 0, r = 0;
          do {
            CVideoDecodeOutParam out;
            r = decoder->Decode(stream.units[0].data(), static_cast<int>(stream.units[0].size()), &out);
            ASSERT_TRUE(r == 0 || r == 1) << r;
          } while (r == 0 && ++calls < 17);
          ASSERT_EQ(r, 1);
          CVideoDecodeOutParam out;
          ASSERT_EQ(decoder->Decode(stream.units[0].data(), static_cast<int>(stream.units[0].size()), &out), 1);
        }
      }
    }
  }
}

TEST(Fuzz, MutatedPacketsToTheAudioDecoders) {
  const auto opus = codec_test::EncodeAudio("libopus", 48000, 2, 300);
  const auto aac = codec_test::EncodeAudio("aac", 48000, 2, 300);
  const auto adts = codec_test::WithAdtsHeaders(aac);
  struct Case {
    CodecType type;
    const std::vector<std::vector<uint8_t>>* packets;
  } cases[] = {{AV_CODEC_TYPE_OPUSDEC, &opus.packets}, {AV_CODEC_TYPE_AACDEC, &adts}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto decoder = ICodecInterface::Create(c.type);
    AudioCodecParam p;
    std::memset(&p, 0, sizeof(p));
    p.srcSampleRate = 48000;
    p.dstSampleRate = 16000;  // every block goes through the resampler
    p.srcChannels = 2;
    p.dstChannels = 1;
    p.eDstSampleFormat = SAMPLE_FMT_S16;
    ASSERT_EQ(decoder->Init(c.type, &p), 0);
    Mutator mutator(77);
    for (int i = 0; i < 2000; ++i) {
      const auto bad = mutator.Mutate((*c.packets)[mutator.Next() % c.packets->size()]);
      CAudioDecodeOutParam out;
      const int r = decoder->Decode(bad.data(), static_cast<int>(bad.size()), &out);
      ASSERT_TRUE(r >= -2 && r <= kMaxOutParamCount) << r;
      for (int k = 0; k < r; ++k) ASSERT_GE(out.outData[k].size, 0);
    }
  }
}

TEST(Fuzz, MutatedFilesToTheReader) {
  codec_test::TempDir dir;
  const auto opus = codec_test::EncodeAudio("libopus", 48000, 2, 200);
  const auto aac = codec_test::EncodeAudio("aac", 44100, 2, 200);
  struct Source {
    AudioFilePackType type;
    const char* name;
    int rate, frame;
    const std::vector<std::vector<uint8_t>>* packets;
  } sources[] = {{AUDIO_FILE_PACK_OGG_OPUS, "a.ogg", 48000, 960, &opus.packets},
                 {AUDIO_FILE_PACK_MP4_AAC, "a.mp4", 44100, 1024, &aac.packets}};
  Mutator mutator(99);
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string path = dir.Path(s.name);
    auto packer = IPackAudio::Create(s.type);
    ASSERT_EQ(packer->Open(path.c_str(), s.rate, 2, s.frame), 0);
    for (const auto& p : *s.packets) packer->Write(p.data(), static_cast<int>(p.size()));
    packer->Close();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 100u);
    const std::string mutated = dir.Path(std::string("m_") + s.name);
    for (int i = 0; i < 500; ++i) {
      const auto bad = mutator.Mutate(good);
      {
        std::ofstream out(mutated, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
      }
      auto reader = IFileParseInterface::Create();
      if (reader->Open(mutated.c_str()) != 0) continue;
      uint8_t* data = nullptr;
      int size = 0, ms = 0;
      for (int n = 0; n < 10000 && reader->ReadAudioPacket(&data, &size, &ms) == 0; ++n) {
        ASSERT_GE(size, 0);
        if (size > 0) {
          volatile uint8_t last = data[size - 1];  // the packet's bytes are readable to its end
          (void)last;
        }
      }
    }
  }
}
