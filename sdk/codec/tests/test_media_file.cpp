// The packer writes files that the reader (and FFmpeg) read back; the transcoder converts decoded
// pictures and PCM blocks.

#include <codec/codec_interface.h>
#include <codec/media_file_interface.h>

#include "capture_log.h"
#include "test_media.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>

using namespace codec_interface;
using codec_test::CaptureLog;
using codec_test::TempDir;

namespace {

const auto g_log = CaptureLog::Install();

// Copies each packet out before asking for the next. Any non-zero return ends the loop, so an
// error looks the same as the end of the file; callers therefore compare the result with the
// packets they wrote.
std::vector<std::vector<uint8_t>> ReadAllAudio(IFileParseInterface& reader, std::vector<int>* durations = nullptr) {
  std::vector<std::vector<uint8_t>> packets;
  uint8_t* data = nullptr;
  int size = 0, ms = 0;
  while (reader.ReadAudioPacket(&data, &size, &ms) == 0) {
    packets.emplace_back(data, data + size);
    if (durations != nullptr) durations->push_back(ms);
  }
  return packets;
}

// Presentation timestamps of the file's first stream, in its own time base.
std::vector<int64_t> Timestamps(const std::string& path) {
  // An unreadable file gives an empty list, which fails the caller's comparison. Packets are not
  // filtered by stream, so this suits files with a single stream.
  std::vector<int64_t> out;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) == 0) {
    out.push_back(pkt->pts);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return out;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators read raw characters and skip no whitespace, as binary data needs. A
  // file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

// A full round trip: encode, pack, check the header bytes on disk, then read back and compare byte
// for byte. It also fixes how the reader behaves with no video stream, when opened twice and after
// Close.
TEST(PackAudio, OggOpusReadsBackPacketForPacket) {
  TempDir dir;
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 500);
  ASSERT_FALSE(stream.packets.empty());
  const std::string path = dir.Path("tone.ogg");
  auto packer = IPackAudio::Create(AUDIO_FILE_PACK_OGG_OPUS);
  // The last argument is the number of samples per packet and channel: 960 at 48000 Hz is 20 ms,
  // the duration expected on reading.
  ASSERT_EQ(packer->Open(path.c_str(), 48000, 2, 960), 0);
  for (const auto& p : stream.packets) ASSERT_EQ(packer->Write(p.data(), static_cast<int>(p.size())), 0);
  packer->Close();

  // OpusHead: version 1, 2 channels, pre-skip 3840 (00 0F), input rate 48000 (80 BB 00 00).
  const std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x00, 0x0F, 0x80, 0xBB, 0x00, 0x00};
  EXPECT_TRUE(Contains(FileBytes(path), head));

  auto reader = IFileParseInterface::Create();
  ASSERT_EQ(reader->Open(path.c_str()), 0);
  EXPECT_EQ(reader->GetAudioCodec(), 3);
  EXPECT_EQ(reader->GetVideoCodec(), -1);
  uint8_t* data = nullptr;
  int size = 0;
  // An audio-only file has to refuse video reads, and the audio reads that follow must still
  // deliver the whole stream.
  EXPECT_EQ(reader->ReadVideoPacket(&data, &size), -1);
  std::vector<int> durations;
  const auto read = ReadAllAudio(*reader, &durations);
  EXPECT_EQ(read, stream.packets);
  // Starts at 1, so the first packet's duration is left unchecked.
  for (size_t i = 1; i < durations.size(); ++i) EXPECT_EQ(durations[i], 20);
  EXPECT_EQ(reader->Open(path.c_str()), -1);  // already open
  // After Close the codec query goes back to -1 and reads fail, as if no file had been opened.
  reader->Close();
  EXPECT_EQ(reader->GetAudioCodec(), -1);
  EXPECT_EQ(reader->ReadAudioPacket(&data, &size, nullptr), -1);
}

// The config bytes searched for below come from bit fields: object type 2 in five bits, rate index
// 4 in four and 2 channels in four, 00010 0100 0010, which padded with zeros is 0x12 0x10.
TEST(PackAudio, Mp4AacReadsBackWithItsDurationsAndConfig) {
  TempDir dir;
  const auto stream = codec_test::EncodeAudio("aac", 44100, 2, 500);
  ASSERT_FALSE(stream.packets.empty());
  const std::string path = dir.Path("tone.mp4");
  auto packer = IPackAudio::Create(AUDIO_FILE_PACK_MP4_AAC);
  ASSERT_EQ(packer->Open(path.c_str(), 44100, 2, 1024), 0);
  for (const auto& p : stream.packets) ASSERT_EQ(packer->Write(p.data(), static_cast<int>(p.size())), 0);
  packer->Close();
  // AudioSpecificConfig of AAC LC at 44100 Hz stereo, then the zero byte.
  EXPECT_TRUE(Contains(FileBytes(path), {0x12, 0x10, 0x00}));

  auto reader = IFileParseInterface::Create();
  ASSERT_EQ(reader->Open(path.c_str()), 0);
  EXPECT_EQ(reader->GetAudioCodec(), 0);
  std::vector<int> durations;
  EXPECT_EQ(ReadAllAudio(*reader, &durations), stream.packets);
  // Stops the test here when too few packets were read, so that durations[1] exists.
  ASSERT_GT(durations.size(), 3u);
  // 1024 * 1000 / 44100 is 23.2, reported as whole milliseconds.
  EXPECT_EQ(durations[1], 23);  // 1024 samples at 44100 Hz
}

TEST(PackAudio, EveryFileTypeReadsBack) {
  TempDir dir;
  const auto opus = codec_test::EncodeAudio("libopus", 48000, 2, 300);
  const auto aac = codec_test::EncodeAudio("aac", 48000, 2, 300);
  // The raw AAC file carries an ADTS header in front of every packet.
  const auto adts = codec_test::WithAdtsHeaders(aac);
  // Each case points at a packet list declared above, which has to outlive the loop. The last
  // field is the codec number expected from the reader: 3 for Opus, 0 for AAC.
  struct Case {
    AudioFilePackType type;
    const char* name;
    const std::vector<std::vector<uint8_t>>* packets;
    int frameSamples, codec;
  } cases[] = {{AUDIO_FILE_PACK_MP4_OPUS, "opus.mp4", &opus.packets, 960, 3},
               {AUDIO_FILE_PACK_AAC, "tone.aac", &adts, 1024, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    auto packer = IPackAudio::Create(c.type);
    ASSERT_EQ(packer->Open(path.c_str(), 48000, 2, c.frameSamples), 0);
    for (const auto& p : *c.packets) ASSERT_EQ(packer->Write(p.data(), static_cast<int>(p.size())), 0);
    packer->Close();
    auto reader = IFileParseInterface::Create();
    ASSERT_EQ(reader->Open(path.c_str()), 0);
    EXPECT_EQ(reader->GetAudioCodec(), c.codec);
    const auto read = ReadAllAudio(*reader);
    EXPECT_EQ(read.size(), c.packets->size());
    // Only the MP4 case compares bytes; for raw AAC the number of packets has to match.
    if (c.type == AUDIO_FILE_PACK_MP4_OPUS) {
      EXPECT_EQ(read, *c.packets);
    }
  }
}

// One packer writes two files in turn, and both must be stamped from zero. A sample counter
// carried over from the first file would begin the second at 3 * 960 = 2880.
TEST(PackAudio, TimestampsStartAtZeroOnEveryOpen) {
  TempDir dir;
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 100);
  // The loop below indexes packets 0 to 2 directly, so fewer than three must stop the test.
  ASSERT_GE(stream.packets.size(), 3u);
  auto packer = IPackAudio::Create(AUDIO_FILE_PACK_MP4_OPUS);
  for (const char* name : {"first.mp4", "second.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path(name);
    ASSERT_EQ(packer->Open(path.c_str(), 48000, 2, 960), 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(packer->Write(stream.packets[i].data(), static_cast<int>(stream.packets[i].size())), 0);
    }
    packer->Close();
    EXPECT_EQ(Timestamps(path), (std::vector<int64_t>{0, 960, 1920}));
  }
}

TEST(PackAudio, ReleasingAnOpenPackerFinishesItsFile) {
  TempDir dir;
  const auto stream = codec_test::EncodeAudio("aac", 44100, 2, 300);
  const std::string path = dir.Path("released.mp4");
  {
    // Close is deliberately not called: the packer is released at the end of this block, and that
    // alone has to complete the file before the reader opens it.
    auto packer = IPackAudio::Create(AUDIO_FILE_PACK_MP4_AAC);
    ASSERT_EQ(packer->Open(path.c_str(), 44100, 2, 1024), 0);
    for (const auto& p : stream.packets) ASSERT_EQ(packer->Write(p.data(), static_cast<int>(p.size())), 0);
  }
  // An MP4 file without its trailer has no index and cannot be opened.
  auto reader = IFileParseInterface::Create();
  ASSERT_EQ(reader->Open(path.c_str()), 0);
  EXPECT_EQ(ReadAllAudio(*reader).size(), stream.packets.size());
}

TEST(PackAudio, Refusals) {
  auto log = CaptureLog::Install();
  TempDir dir;
  const std::string path = dir.Path("x.ogg");
  struct Case {
    AudioFilePackType type;
    int channels;
    const char* message;
  } cases[] = {{AUDIO_FILE_PACK_OGG_OPUS, 3, "[CODE]unsupport Channels: 3"},
               {static_cast<AudioFilePackType>(7), 2, "[CODE]avformat_alloc_output_context2 failed"}};
  for (const auto& c : cases) {
    // Clears messages from the previous case, so a match can only come from this one.
    log->Reset();
    auto packer = IPackAudio::Create(c.type);
    EXPECT_EQ(packer->Open(path.c_str(), 48000, c.channels, 960), -1);
    EXPECT_TRUE(log->Has(c.message)) << c.message;
    const uint8_t byte = 1;
    // A packer whose Open failed must also refuse data.
    EXPECT_EQ(packer->Write(&byte, 1), -1);
  }
  auto packer = IPackAudio::Create(AUDIO_FILE_PACK_OGG_OPUS);
  EXPECT_EQ(packer->Open(nullptr, 48000, 2, 960), -1);
  // The parent folders do not exist, so the output file cannot be created.
  EXPECT_EQ(packer->Open(dir.Path("no/such/folder.ogg").c_str(), 48000, 2, 960), -1);
  packer->Close();  // nothing open: harmless
}

// Runs one reader through four kinds of failed Open and then a good one. An open reader refuses
// another Open, so a failure that left it half open would make the last Open fail.
TEST(FileParse, FailedOpensLeaveNothingBehindAndTheReaderStaysUsable) {
  auto log = CaptureLog::Install();
  TempDir dir;
  // A video-only file: raw H.264.
  const auto video = codec_test::EncodeVideo("libx264", 64, 64, 3);
  const std::string h264 = dir.Path("video.h264");
  {
    std::ofstream out(h264, std::ios::binary);
    // The units already carry Annex B start codes, so writing them back to back gives a valid raw
    // H.264 file.
    for (const auto& unit : video.units) out.write(reinterpret_cast<const char*>(unit.data()), unit.size());
  }
  const std::string garbage = dir.Path("garbage.bin");
  {
    std::ofstream out(garbage, std::ios::binary);
    // Fixed bytes that are the same on each run. The multiplier is odd, so each stretch of 256
    // bytes holds every byte value once.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
  }
  auto reader = IFileParseInterface::Create();
  log->Reset();
  // The container itself is readable here; the refusal comes from the lack of an audio stream, as
  // the logged message confirms.
  EXPECT_EQ(reader->Open(h264.c_str()), -1);
  EXPECT_TRUE(log->Has("[CODE]Didn't find a audio stream in[" + h264 + "]"));
  EXPECT_EQ(reader->Open(dir.Path("missing.ogg").c_str()), -1);
  EXPECT_EQ(reader->Open(garbage.c_str()), -1);
  EXPECT_EQ(reader->Open(nullptr), -1);
  EXPECT_EQ(reader->GetVideoCodec(), -1);

  // After the failures the same reader opens a good file.
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 1, 200);
  const std::string ogg = dir.Path("ok.ogg");
  auto packer = IPackAudio::Create(AUDIO_FILE_PACK_OGG_OPUS);
  ASSERT_EQ(packer->Open(ogg.c_str(), 48000, 1, 960), 0);
  for (const auto& p : stream.packets) packer->Write(p.data(), static_cast<int>(p.size()));
  packer->Close();
  ASSERT_EQ(reader->Open(ogg.c_str()), 0);
  EXPECT_EQ(ReadAllAudio(*reader).size(), stream.packets.size());
}

TEST(FileParse, AudioAndVideoOfOneFile) {
  TempDir dir;
  const std::string path = dir.Path("both.mkv");
  // Needs the ffmpeg command-line tool on the PATH, built with libx264 and libopus; without it the
  // assert on the exit status fails.
  const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=64x64:rate=10 -f lavfi -i sine=r=48000 -t 1 "
                          "-c:v libx264 -preset ultrafast -c:a libopus -y " + path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto reader = IFileParseInterface::Create();
  ASSERT_EQ(reader->Open(path.c_str()), 0);
  EXPECT_EQ(reader->GetAudioCodec(), 3);
  EXPECT_EQ(reader->GetVideoCodec(), 0);
  uint8_t* data = nullptr;
  int size = 0;
  int videoPackets = 0;
  // Only video is requested, so the reader has to get past the audio packets interleaved between
  // the pictures.
  while (reader->ReadVideoPacket(&data, &size) == 0) {
    EXPECT_GT(size, 0);
    ++videoPackets;
  }
  // One second at 10 pictures per second.
  EXPECT_EQ(videoPackets, 10);
}

// One transcoder object is configured again and again, for pictures, for refused settings and
// finally for PCM, so this also shows that a failed Init does not spoil a later one. The first
// argument of Init picks the kind: 0 for pictures, 1 for audio.
TEST(TransCoder, PicturesAndBlocks) {
  auto log = CaptureLog::Install();
  const auto video = codec_test::EncodeVideo("libx264", 64, 128, 1);
  auto decoder = ICodecInterface::Create(AV_CODEC_TYPE_H264DEC);
  VideoCodecParam vp;
  std::memset(&vp, 0, sizeof(vp));
  ASSERT_EQ(decoder->Init(AV_CODEC_TYPE_H264DEC, &vp), 0);
  CVideoDecodeOutParam picture;
  // The stream has one picture and was encoded without delay, so the first Decode call has to
  // deliver it.
  ASSERT_EQ(decoder->Decode(video.units[0].data(), static_cast<int>(video.units[0].size()), &picture), 1);

  auto tc = ITransCoder::Create();
  TransCodeParam p{PIX_FMT_YUV420P, 64, 128, PIX_FMT_BGRA, 32, 64};
  ASSERT_EQ(tc->Init(0, &p), 0);
  CVideoDecodeOutParam cached;
  log->Reset();
  // The result has to belong to the out-parameter: one built without OUTPARAM_FLAG_NOT_USE_CACHE
  // is refused.
  EXPECT_EQ(tc->TransCode(&picture, 0, &cached), -1);
  EXPECT_TRUE(log->Has("[CODE]TranscodeVideo Out Param Can not set OUTPARAM_FLAG_NOT_USE_CACHE flag"));
  CVideoDecodeOutParam owned(OUTPARAM_FLAG_NOT_USE_CACHE);
  // The same picture and output succeed on the next line with 0, so the refusal is down to the
  // second argument.
  EXPECT_EQ(tc->TransCode(&picture, 1, &owned), -1);
  ASSERT_EQ(tc->TransCode(&picture, 0, &owned), 0);
  EXPECT_EQ(owned.count, 1);
  EXPECT_EQ(owned.width, 32);
  EXPECT_EQ(owned.height, 64);
  EXPECT_EQ(owned.pixelFormat, PIX_FMT_BGRA);
  // Reads the blue byte at row 60, column 2, using linesize because rows may be padded. That spot
  // lies in the bright left half, away from the moving block. Its luma of 200 in limited range
  // becomes (200 - 16) * 255 / 219, about 214, and neutral chroma leaves blue at that value. The
  // margin of 10 allows for lossy coding and scaling.
  EXPECT_NEAR(owned.outData[0].data[0][60 * owned.outData[0].linesize[0] + 4 * 2], 214, 10);

  // A picture of another size than configured is refused, not read out of bounds.
  TransCodeParam other{PIX_FMT_YUV420P, 640, 1280, PIX_FMT_BGRA, 32, 64};
  // Init is called on an object that is already configured, and the new settings replace the old
  // ones.
  ASSERT_EQ(tc->Init(0, &other), 0);
  CVideoDecodeOutParam refused(OUTPARAM_FLAG_NOT_USE_CACHE);
  EXPECT_EQ(tc->TransCode(&picture, 0, &refused), -1);

  log->Reset();
  TransCodeParam hw{PIX_FMT_DXVA2, 64, 128, PIX_FMT_BGRA, 32, 64};
  EXPECT_EQ(tc->Init(0, &hw), -1);
  EXPECT_TRUE(log->Has("[CODE]GetPixelFormat failed:8->1"));
  // The parameters in p were accepted earlier, so the unknown kind 5 is what gets refused.
  EXPECT_EQ(tc->Init(5, &p), -1);

  // PCM: 48000 Hz stereo S16 blocks to 16000 Hz mono float.
  const auto opus = codec_test::EncodeAudio("libopus", 48000, 2, 100);
  auto adec = ICodecInterface::Create(AV_CODEC_TYPE_OPUSDEC);
  AudioCodecParam ap;
  std::memset(&ap, 0, sizeof(ap));
  ap.srcSampleRate = ap.dstSampleRate = 48000;
  ap.srcChannels = ap.dstChannels = 2;
  ap.eDstSampleFormat = SAMPLE_FMT_S16;
  ASSERT_EQ(adec->Init(AV_CODEC_TYPE_OPUSDEC, &ap), 0);
  CAudioDecodeOutParam block;
  ASSERT_EQ(adec->Decode(opus.packets[0].data(), static_cast<int>(opus.packets[0].size()), &block), 1);
  TransCodeParam a{SAMPLE_FMT_S16, 48000, 2, SAMPLE_FMT_FLT, 16000, 1};
  ASSERT_EQ(tc->Init(1, &a), 0);
  CAudioDecodeOutParam pcm(OUTPARAM_FLAG_NOT_USE_CACHE);
  ASSERT_EQ(tc->TransCode(&block, 0, &pcm), 0);
  EXPECT_EQ(pcm.count, 1);
  EXPECT_GT(pcm.outData[0].size, 0);
  // A block of 960 samples at 48000 Hz becomes at most 960 / 3 = 320 at 16000 Hz, each a 4-byte
  // float. This is an upper bound because a resampler may hold back some samples for its filter.
  EXPECT_LE(pcm.outData[0].size, 320 * 4);
  // One channel of floats, so the size must be a whole number of 4-byte samples.
  EXPECT_EQ(pcm.outData[0].size % 4, 0);
  CAudioDecodeOutParam cachedPcm;
  // PCM follows the same ownership rule as pictures, and a null source is refused as well.
  EXPECT_EQ(tc->TransCode(&block, 0, &cachedPcm), -1);
  EXPECT_EQ(tc->TransCode(nullptr, 0, &pcm), -1);
}
