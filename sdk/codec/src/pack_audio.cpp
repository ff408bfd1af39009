// The audio-file packer: encoded audio packets into an Ogg, MP4, raw AAC or MP3 file.

#include "pack_audio.h"

#include "codec_common.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>
#include <string>
#include <vector>

namespace codec_interface {

namespace {

// The empty name for an unknown type is what Open tests to refuse it.
const char* MuxerOf(AudioFilePackType type) {
  switch (type) {
    case AUDIO_FILE_PACK_OGG_OPUS: return "ogg";
    case AUDIO_FILE_PACK_MP4_OPUS:
    case AUDIO_FILE_PACK_MP4_AAC: return "mp4";
    case AUDIO_FILE_PACK_AAC: return "adts";  // FFmpeg's raw AAC muxer; none is named "aac"
    case AUDIO_FILE_PACK_MP3: return "mp3";
    default: return "";
  }
}

// Low byte first: 312, which is 0x0138, is written as 38 01.
void PutLe16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Low half first, so 48000 (0xBB80) comes out as 80 BB 00 00.
void PutLe32(std::vector<uint8_t>& out, unsigned v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

int AacRateIndex(int rate) {
  switch (rate) {
    case 96000: return 0;
    case 88200: return 1;
    case 64000: return 2;
    case 44100: return 4;
    case 32000: return 5;
    case 24000: return 6;
    case 22050: return 7;
    case 16000: return 8;
    case 12000: return 9;
    case 11025: return 10;
    case 8000: return 11;
    case 7350: return 12;
    default: return 3;  // 48000 and any rate without an index of its own
  }
}

} // namespace

std::vector<uint8_t> PackExtradata(AudioFilePackType type, int sampleRate, int channels) {
  std::vector<uint8_t> out;
  out.reserve(64);  // every header below fits
  const unsigned preSkip = static_cast<unsigned>(sampleRate) * 3840u / 48000u;
  switch (type) {
    case AUDIO_FILE_PACK_OGG_OPUS:
    case AUDIO_FILE_PACK_MP4_OPUS: {
      // Ogg: the OpusHead packet (RFC 7845, 5.1). MP4: the "dOps" box with its header; its fields
      // stand at the same offsets as OpusHead's, which is where FFmpeg's MP4 muxer reads them.
      //   OpusHead: "OpusHead" version=1 | channels | pre-skip LE16 | rate LE32 | gain LE16 | family
      //   dOps:     size=29 "dOps" version=0 | channels | ...the same...      | family [| mapping]
      if (type == AUDIO_FILE_PACK_OGG_OPUS) {
        const char magic[] = "OpusHead";
        // Copies 8 characters and leaves out the string's closing zero. With the version byte the
        // prefix is 9 bytes, as long as the box prefix below, so the fields that follow share
        // their offsets.
        out.insert(out.end(), magic, magic + 8);
        out.push_back(1);
      } else {
        const uint8_t box[] = {0x00, 0x00, 0x00, 0x1D, 'd', 'O', 'p', 's', 0x00};
        out.insert(out.end(), box, box + sizeof(box));
      }
      out.push_back(static_cast<uint8_t>(channels));
      PutLe16(out, preSkip);
      PutLe32(out, static_cast<unsigned>(sampleRate));
      PutLe16(out, 0);  // output gain
      if (type == AUDIO_FILE_PACK_MP4_OPUS && channels > 2) {
        out.push_back(1);  // channel mapping family 1: stream count, coupled count, mapping
        out.push_back(static_cast<uint8_t>(channels));
        out.push_back(0);
        out.insert(out.end(), static_cast<size_t>(channels), 0);
      } else {
        out.push_back(0);  // channel mapping family 0
      }
      break;
    }
    case AUDIO_FILE_PACK_MP4_AAC: {
      // AudioSpecificConfig: AAC LC (object type 2), frequency index, channel configuration.
      const int index = AacRateIndex(sampleRate);
      // The 4-bit index straddles two bytes: its upper three bits end the first and its lowest bit
      // starts the second. For 44100 Hz stereo the index is 4 and the bytes are 12 10 in hex; for
      // 48000 Hz stereo, 11 90.
      out.push_back(static_cast<uint8_t>(0x10 | (index >> 1)));
      out.push_back(static_cast<uint8_t>(((index & 1) << 7) | ((channels & 0x0F) << 3)));
      out.push_back(0);
      break;
    }
    // The other types get an empty result, and FillStreamParams then sets no extradata.
    default: break;
  }
  return out;
}

// Writes one file at a time: Open, any number of Write calls, then Close, after which Open may be
// called again. Between calls a non-null m_pFormatCtx means the header has been written, which is
// what Write and Close rely on. Nothing here locks, so calls from several threads must be kept
// apart by the caller.
class CPackAudio final : public IPackAudio {
public:
  explicit CPackAudio(AudioFilePackType type) : m_eType(type) {}
  // A packer released while open still finishes its file.
  ~CPackAudio() { Close(); }
  CPackAudio(const CPackAudio&) = delete;
  CPackAudio& operator=(const CPackAudio&) = delete;

  int Open(const char* path, int sampleRate, int channels, int frameSamples) override;
  int Write(const uint8_t* data, int size) override;
  void Close() override;

private:
  int FillStreamParams(AVCodecParameters* par);
  void FreeAll();

  AVFormatContext* m_pFormatCtx = nullptr;
  // Owned by m_pFormatCtx and freed with it, so FreeAll only clears the pointer.
  AVStream* m_pStream = nullptr;
  AVPacket* m_pPacket = nullptr;
  // Start of the next packet, counted in samples at m_nSampleRate rather than in the stream's time
  // base.
  int64_t m_nPts = 0;
  int m_nFrameSamples = 1920;
  int m_nSampleRate = 48000;
  int m_nChannels = 2;
  std::string m_strPath = "output.ogg";
  AudioFilePackType m_eType;
};

std::shared_ptr<IPackAudio> IPackAudio::Create(AudioFilePackType type) {
  return std::make_shared<CPackAudio>(type);
}

// Describes the encoded stream to the muxer from the values Open has stored; an unsupported
// channel count or type gives -1. Whatever was set by then belongs to the stream and goes with the
// context in FreeAll.
int CPackAudio::FillStreamParams(AVCodecParameters* par) {
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->sample_rate = m_nSampleRate;
  uint64_t mask = 0;
  switch (m_nChannels) {
    case 1: mask = AV_CH_FRONT_CENTER; break;
    case 2: mask = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT; break;
    // The bits are front left, right and centre, LFE (0x00F) and the two side channels (0x600);
    // the 8-channel mask adds the two back channels (0x030).
    case 6: mask = 0x60F; break;  // 5.1 with side channels
    case 8: mask = 0x63F; break;  // 7.1
    default: CodecLog(kLogError, "[CODE]unsupport Channels: %d", m_nChannels); return -1;
  }
  av_channel_layout_uninit(&par->ch_layout);
  if (av_channel_layout_from_mask(&par->ch_layout, mask) < 0) return -1;
  par->format = AV_SAMPLE_FMT_FLTP;
  switch (m_eType) {
    case AUDIO_FILE_PACK_OGG_OPUS:
    case AUDIO_FILE_PACK_MP4_OPUS: par->codec_id = AV_CODEC_ID_OPUS; break;
    case AUDIO_FILE_PACK_MP4_AAC:
    case AUDIO_FILE_PACK_AAC: par->codec_id = AV_CODEC_ID_AAC; break;
    case AUDIO_FILE_PACK_MP3: par->codec_id = AV_CODEC_ID_MP3; break;
    default: CodecLog(kLogError, "[CODE]unsupport AudioFilePackType: %d", static_cast<int>(m_eType)); return -1;
  }
  const std::vector<uint8_t> extra = PackExtradata(m_eType, m_nSampleRate, m_nChannels);
  if (!extra.empty()) {
    // FFmpeg frees this block itself, so it must come from its allocator. It also expects zeroed
    // padding behind the data, which extradata_size does not count.
    par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return -1;
    std::memcpy(par->extradata, extra.data(), extra.size());
    par->extradata_size = static_cast<int>(extra.size());
  }
  return 0;
}

// Works from any stage of Open, since each pointer may still be null. The file is closed before
// the context, because pb is reached through it.
void CPackAudio::FreeAll() {
  if (m_pFormatCtx != nullptr) {
    if (m_pFormatCtx->oformat != nullptr && !(m_pFormatCtx->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&m_pFormatCtx->pb);
    }
    avformat_free_context(m_pFormatCtx);
    m_pFormatCtx = nullptr;
  }
  m_pStream = nullptr;
  av_packet_free(&m_pPacket);
}

int CPackAudio::Open(const char* path, int sampleRate, int channels, int frameSamples) {
  // A packer that is already open refuses a second Open and leaves the current file as it is.
  if (path == nullptr || m_pFormatCtx != nullptr) return -1;
  m_strPath = path;
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
  m_nFrameSamples = frameSamples;
  // Every file's timestamps start at 0.
  m_nPts = 0;
  CodecLog(kLogDebug, "[CODE]初始化Ogg复用器: %s", path);
  const char* muxer = MuxerOf(m_eType);
  if (muxer[0] == '\0' || avformat_alloc_output_context2(&m_pFormatCtx, nullptr, muxer, path) < 0 ||
      m_pFormatCtx == nullptr) {
    CodecLog(kLogError, "[CODE]avformat_alloc_output_context2 failed");
    FreeAll();
    return -1;
  }
  m_pStream = avformat_new_stream(m_pFormatCtx, nullptr);
  if (m_pStream == nullptr) {
    CodecLog(kLogError, "[CODE]avformat_new_stream failed");
    FreeAll();
    return -1;
  }
  // Only a request: avformat_write_header may replace it, so Write reads the stream's time base
  // afresh.
  m_pStream->time_base = AVRational{1, sampleRate};
  // The rate is tested first so that PackExtradata never converts a negative one to unsigned.
  if (sampleRate <= 0 || FillStreamParams(m_pStream->codecpar) != 0) {
    CodecLog(kLogError, "[CODE]FillStreamParams failed");
    FreeAll();
    return -1;
  }
  m_pPacket = av_packet_alloc();
  if (m_pPacket == nullptr) {
    CodecLog(kLogError, "[CODE]av_packet_alloc failed");
    FreeAll();
    return -1;
  }
  // The file is opened only after the parameters have passed, so an unsupported channel count does
  // not create or empty a file at path.
  if (!(m_pFormatCtx->oformat->flags & AVFMT_NOFILE) && avio_open(&m_pFormatCtx->pb, path, AVIO_FLAG_WRITE) < 0) {
    CodecLog(kLogError, "[CODE]open file[%s] failed", path);
    FreeAll();
    return -1;
  }
  AVDictionary* opts = nullptr;
  const int ret = avformat_write_header(m_pFormatCtx, &opts);
  av_dict_free(&opts);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]avformat_write_header failed[%d]: %s", ret, AvErrorText(ret).c_str());
    // Clearing the context here also keeps Close from writing a trailer to a file that has no
    // header.
    FreeAll();
    return -1;
  }
  CodecLog(kLogDebug, "[CODE]Ogg文件初始化成功");
  return 0;
}

int CPackAudio::Write(const uint8_t* data, int size) {
  if (m_pFormatCtx == nullptr || m_pPacket == nullptr || data == nullptr || size <= 0) return -1;
  // The packet is reused, so fields left from the last call are reset before new ones are set.
  av_packet_unref(m_pPacket);
  // The bytes stay the caller's: the packet carries no buffer reference, so FFmpeg copies them if
  // it has to hold the packet back, and freeing the packet leaves them alone.
  m_pPacket->data = const_cast<uint8_t*>(data);
  m_pPacket->size = size;
  m_pPacket->stream_index = m_pStream->index;
  m_pPacket->pts = m_nPts;
  m_pPacket->dts = m_nPts;
  m_pPacket->duration = m_nFrameSamples;
  m_pPacket->flags |= AV_PKT_FLAG_KEY;
  // Timestamps count samples; the muxer may have chosen another time base for the stream.
  av_packet_rescale_ts(m_pPacket, AVRational{1, m_nSampleRate}, m_pStream->time_base);
  m_pPacket->time_base = m_pStream->time_base;
  const int ret = av_interleaved_write_frame(m_pFormatCtx, m_pPacket);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_interleaved_write_frame failed[%d]:%s", ret, AvErrorText(ret).c_str());
    return -1;
  }
  // Moves on only after a successful write, so a failed packet leaves no gap. With 960 samples a
  // frame the starts are 0, 960, 1920.
  m_nPts += m_nFrameSamples;
  return 0;
}

void CPackAudio::Close() {
  if (m_pFormatCtx != nullptr) {
    // Must run before FreeAll closes the file: the trailer flushes packets still held for
    // interleaving, and MP4 writes its index here. A second Close finds no context and only logs.
    const int ret = av_write_trailer(m_pFormatCtx);
    if (ret < 0) CodecLog(kLogError, "[CODE]av_write_trailer failed[%d]: %s", ret, AvErrorText(ret).c_str());
    FreeAll();
  }
  CodecLog(kLogDebug, "[CODE]Ogg文件已关闭");
}

} // namespace codec_interface
