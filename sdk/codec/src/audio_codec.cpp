/*
 * Turns PCM blocks into A-law, u-law, Opus, Speex or AAC packets and back, with FFmpeg's codecs,
 * resampler and sample FIFOs, and builds ADTS headers for AAC. Init picks the codec and direction,
 * and an instance then either encodes or decodes until it is closed. Decoding queues a packet,
 * feeds the decoder, converts blocks that differ from the requested format and copies them into
 * per-index frames; encoding converts first, cuts the samples to the encoder's frame size and
 * collects packets. Both directions stop when the out-parameter is full and keep the remainder for
 * the next call. Init, ReInit, Uninit, Decode and Encode share one mutex, and the helpers they
 * call rely on it being held.
 */
#include "audio_codec.h"

#include "codec_common.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace codec_interface {

namespace {

// The position of a rate in this table is the frequency index written into the ADTS header, so the
// order must stay as it is: 48000 is index 3, 44100 is index 4.
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// ADTS channel configuration for a channel count: 1-6 as they are, 8 (7.1) is configuration 7;
// other counts need a program config element, which an ADTS header without CRC cannot carry.
int AdtsChannelConfig(int channels) {
  if (channels >= 1 && channels <= 6) return channels;
  if (channels == 8) return 7;
  return -1;
}

} // namespace

// Returns 7, the header length, or 0 with the buffer untouched. |payloadSize| is the size of the
// AAC data without the header, at most 8184 bytes, because the 7 header bytes count towards the
// limit of 8191.
int WriteADTSHeader(uint8_t* buffer, int capacity, int sampleRate, int channels, int payloadSize) {
  if (buffer == nullptr || capacity < 7) {
    CodecLog(kLogError, "[CODE]ADTS Outbuf is full");
    return 0;
  }
  int index = -1;
  for (int i = 0; i < static_cast<int>(sizeof(kAdtsRates) / sizeof(kAdtsRates[0])); ++i) {
    if (kAdtsRates[i] == sampleRate) index = i;
  }
  const int config = AdtsChannelConfig(channels);
  // The frame length field has 13 bits and counts the header too: longer frames are refused rather
  // than written with a wrapped length.
  const int length = payloadSize + 7;
  if (index < 0 || config < 0 || payloadSize < 0 || length > 0x1FFF) {
    CodecLog(kLogError, "[CODE]WriteADTSHeader failed");
    return 0;
  }
  // Example for 44100 Hz, stereo and 200 payload bytes: index 4, config 2, length 207. Bytes 2 to
  // 5 become 0x50, 0x80, 0x19 and 0xFF.
  buffer[0] = 0xFF;
  buffer[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
  buffer[2] = static_cast<uint8_t>(0x40 | (index << 2) | (config >> 2));  // AAC LC
  // The channel configuration straddles two bytes: its top bit went into byte 2 and its low two
  // bits lead this one. Configuration 7 gives 1 there and 0xC0 here. The 13-bit length is split
  // over three bytes as 2, 8 and 3 bits.
  buffer[3] = static_cast<uint8_t>(((config << 6) & 0xFF) | (length >> 11));
  buffer[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  buffer[5] = static_cast<uint8_t>(((length << 5) & 0xFF) | 0x1F);
  buffer[6] = 0xFC;  // buffer fullness 0x7FF, one raw data block
  return 7;
}

CFFMpegAudioCodec::CFFMpegAudioCodec() = default;

// Closes the codec first, which empties the cached frames and packets, and only then frees the
// structures themselves.
CFFMpegAudioCodec::~CFFMpegAudioCodec() {
  Uninit();
  // The frames and packets that cached entries point at go only with the object (see
  // UninitLocked).
  for (auto& frame : m_vecDecodeFrames) av_frame_free(&frame);
  for (auto& packet : m_vecEncodePackets) av_packet_free(&packet);
}

// Reads the atomic without m_mutex, so it does not wait for a running Encode or Decode. The type
// survives Uninit, since only a successful init changes it.
CodecType CFFMpegAudioCodec::GetCodecType() {
  return static_cast<CodecType>(m_eCodecType.load());
}

void CFFMpegAudioCodec::ResetDecodeEasyParam(const DecodeEasyParam&) {}

// Only allocates the filter context. It cannot be initialised yet, because its input parameters
// come from the opened codec; InitLocked does that after avcodec_open2.
int CFFMpegAudioCodec::InitBsfc(const char* name) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
  if (filter == nullptr) {
    CodecLog(kLogError, "[CODE]av_bsf_get_by_name [%s] failed", name);
    CodecLog(kLogError, "[CODE]InitBsfc [%s] failed", name);
    return -1;
  }
  if (av_bsf_alloc(filter, &m_pBsfCtx) < 0) {
    CodecLog(kLogError, "[CODE]av_bsf_alloc [%s] failed", name);
    CodecLog(kLogError, "[CODE]InitBsfc [%s] failed", name);
    return -1;
  }
  return 0;
}

// Chooses the FFmpeg codec, the direction and the default sample formats, and allocates the
// context without opening it. An error can leave part of this done; InitLocked clears it through
// UninitLocked.
int CFFMpegAudioCodec::InitCodec(CodecType type) {
  AVCodecID id = AV_CODEC_ID_NONE;
  AVSampleFormat dstDefault = AV_SAMPLE_FMT_S16;
  AVSampleFormat srcDefault = AV_SAMPLE_FMT_S16;
  const char* byName = nullptr;
  switch (type) {
    case AV_CODEC_TYPE_ALAWENC:
      // FFmpeg's A-law encoder takes signed 16-bit samples only.
      id = AV_CODEC_ID_PCM_ALAW;
      break;
    case AV_CODEC_TYPE_ALAWDEC: id = AV_CODEC_ID_PCM_ALAW; break;
    case AV_CODEC_TYPE_MULAWENC:
    case AV_CODEC_TYPE_MULAWDEC: id = AV_CODEC_ID_PCM_MULAW; break;
    case AV_CODEC_TYPE_OPUSENC:
    case AV_CODEC_TYPE_OPUSDEC:
      id = AV_CODEC_ID_OPUS;
      byName = "libopus";
      break;
    case AV_CODEC_TYPE_SPEEXENC:
    case AV_CODEC_TYPE_SPEEXDEC: id = AV_CODEC_ID_SPEEX; break;
    case AV_CODEC_TYPE_AACENC:
      id = AV_CODEC_ID_AAC;
      dstDefault = AV_SAMPLE_FMT_FLTP;
      break;
    case AV_CODEC_TYPE_AACDEC: id = AV_CODEC_ID_AAC; break;
    default: CodecLog(kLogError, "[CODE]Do not support type[%d]", static_cast<int>(type)); return -1;
  }
  // Encoders have even numbers, decoders odd ones.
  m_bDecoder = (type % 2) == 1;
  // The caller has to name the format on the PCM side: the output of a decoder, the input of an
  // encoder. The codec side may be left open and gets a default further down.
  if (m_bDecoder && m_eDstSampleFmt == AV_SAMPLE_FMT_NONE) {
    CodecLog(kLogError, "[CODE]Audio decode must set eDstSampleFormat");
    return -1;
  }
  if (!m_bDecoder && m_eSrcSampleFmt == AV_SAMPLE_FMT_NONE) {
    CodecLog(kLogError, "[CODE]Audio encode must set eSrcSampleFormat");
    return -1;
  }
  // ADTS headers are not put into the packet data: this flag makes ReceivePackets write them into
  // a separate field of the out-parameter.
  if (type == AV_CODEC_TYPE_AACENC) {
    if (InitBsfc("aac_adtstoasc") != 0) return -1;
    m_bAdtsHeader = true;
  }
  // libopus is preferred for Opus. If this FFmpeg build lacks it, m_pCodec stays null and the
  // lookup by codec id below takes whatever Opus codec is registered.
  if (byName != nullptr) {
    m_pCodec = m_bDecoder ? avcodec_find_decoder_by_name(byName) : avcodec_find_encoder_by_name(byName);
  }
  if (m_pCodec == nullptr) {
    m_pCodec = m_bDecoder ? avcodec_find_decoder(id) : avcodec_find_encoder(id);
    if (type == AV_CODEC_TYPE_OPUSENC) srcDefault = AV_SAMPLE_FMT_FLT;
    if (type == AV_CODEC_TYPE_OPUSDEC) dstDefault = AV_SAMPLE_FMT_FLTP;
  }
  if (m_pCodec == nullptr) {
    CodecLog(kLogDebug, "[CODE]Codec not found");
    return -1;
  }
  // After the checks above, the destination format can be missing only for an encoder and the
  // source format only for a decoder. An AAC encoder without one gets planar float, an A-law
  // encoder signed 16-bit.
  if (m_eDstSampleFmt == AV_SAMPLE_FMT_NONE) m_eDstSampleFmt = dstDefault;
  if (m_eSrcSampleFmt == AV_SAMPLE_FMT_NONE) m_eSrcSampleFmt = srcDefault;
  m_pCodecCtx = avcodec_alloc_context3(m_pCodec);
  if (m_pCodecCtx == nullptr) {
    CodecLog(kLogDebug, "[CODE]avcodec_alloc_context3 failed");
    return -1;
  }
  return 0;
}

// On an open codec this returns 0 without looking at |type| or |param|; changing the settings
// takes ReInit, or Uninit followed by Init. |param| must point at a whole AudioCodecParam, which
// is copied.
int CFFMpegAudioCodec::Init(CodecType type, const void* param) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bInit) return 0;
  if (param == nullptr) {
    CodecLog(kLogError, "[CODE]Do not support type[%d]", static_cast<int>(type));
    return -1;
  }
  AudioCodecParam p;
  std::memcpy(&p, param, sizeof(p));
  return InitLocked(type, p);
}

// Needs m_mutex held and the codec closed. Whatever step fails, the codec ends up fully closed
// again, so a later Init starts from a clean state.
int CFFMpegAudioCodec::InitLocked(CodecType type, const AudioCodecParam& p) {
  auto fail = [this] {
    UninitLocked();
    return -1;
  };
  m_eSrcSampleFmt = ToAvSampleFormat(p.eSrcSampleFormat);
  m_eDstSampleFmt = ToAvSampleFormat(p.eDstSampleFormat);
  m_nSrcSampleRate = p.srcSampleRate;
  m_nDstSampleRate = p.dstSampleRate;
  m_nSrcChannels = p.srcChannels;
  m_nDstChannels = p.dstChannels;
  // The range is checked before InitCodec, which derives the direction from whether the number is
  // odd or even.
  if (type < AV_CODEC_TYPE_ALAWENC || type > AV_CODEC_TYPE_AACDEC) {
    CodecLog(kLogError, "[CODE]Do not support type[%d]", static_cast<int>(type));
    CodecLog(kLogError, "[CODE]InitCodec failed");
    return fail();
  }
  if (InitCodec(type) != 0) {
    CodecLog(kLogError, "[CODE]InitCodec failed");
    return fail();
  }
  av_channel_layout_uninit(&m_inLayout);
  av_channel_layout_uninit(&m_outLayout);
  av_channel_layout_default(&m_inLayout, m_nSrcChannels);
  av_channel_layout_default(&m_outLayout, m_nDstChannels);

  AVDictionary* opts = nullptr;
  if (m_bDecoder) {
    // For a decoder these values are only a starting point. ReceiveBlocks looks at the format,
    // rate and layout of each decoded block and does not rely on what is set here.
    m_pCodecCtx->sample_fmt = m_eDstSampleFmt;
    m_pCodecCtx->sample_rate = m_nSrcSampleRate;
    av_channel_layout_default(&m_pCodecCtx->ch_layout, m_nSrcChannels);
  } else {
    m_pCodecCtx->bit_rate = p.bitRate;
    m_pCodecCtx->sample_fmt = m_eDstSampleFmt;
    m_pCodecCtx->sample_rate = m_nDstSampleRate;
    av_channel_layout_default(&m_pCodecCtx->ch_layout, m_nDstChannels);
    // A frame duration of 0 means 20 ms. The option goes to the encoder as text; an encoder that
    // does not know it leaves it in the dictionary, which is no error.
    char duration[16];
    std::snprintf(duration, sizeof(duration), "%d", p.frameDuration != 0 ? p.frameDuration : 20);
    av_dict_set(&opts, "frame_duration", duration, 0);
  }
  int ret = avcodec_open2(m_pCodecCtx, m_pCodec, &opts);
  // avcodec_open2 hands back a dictionary of the options it did not use, so it has to be freed on
  // success and on failure alike.
  av_dict_free(&opts);
  if (ret < 0) {
    CodecLog(kLogDebug, "[CODE]Could not open codec");
    return fail();
  }
  // This has to follow avcodec_open2: opening the encoder is what settles the parameters and the
  // extradata that the filter copies here.
  if (m_pBsfCtx != nullptr) {
    ret = avcodec_parameters_from_context(m_pBsfCtx->par_in, m_pCodecCtx);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]avcodec_parameters_from_context failed");
    } else {
      m_pBsfCtx->time_base_in = m_pCodecCtx->time_base;
      ret = av_bsf_init(m_pBsfCtx);
      if (ret < 0) CodecLog(kLogError, "[CODE]av_bsf_init failed");
    }
    if (ret < 0) {
      CodecLog(kLogDebug, "[CODE]InitBsfc failed");
      return fail();
    }
  }
  m_pFrame = av_frame_alloc();
  if (m_pFrame == nullptr) {
    CodecLog(kLogDebug, "[CODE]Could not allocate audio frame");
    return fail();
  }
  // An encoder's frame is set up after opening, because frame_size is known only then. A decoder's
  // frame is filled by FFmpeg and needs no set-up.
  if (!m_bDecoder && InitEncodeFrame() != 0) return fail();
  m_pPacket = av_packet_alloc();
  if (m_pPacket == nullptr) return fail();
  // These two are set last, so a failed init leaves the previous type in place for ReInit and the
  // codec marked as closed.
  m_eCodecType = static_cast<int>(type);
  m_bInit = true;
  CodecLog(kLogInfo, "[CODE]audio codec init succ");
  return 0;
}

// Describes the encoder's input frame but gives it no buffers; Encode allocates those. The
// resampler is made only if format, channel count or rate differ, and a null m_pSwrCtx later tells
// Encode to pass the samples through unchanged.
int CFFMpegAudioCodec::InitEncodeFrame() {
  if (!(m_pCodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) m_pFrame->nb_samples = m_pCodecCtx->frame_size;
  m_pFrame->format = m_pCodecCtx->sample_fmt;
  m_pFrame->sample_rate = m_pCodecCtx->sample_rate;
  const int ret = av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodecCtx->ch_layout);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_channel_layout_copy failed:%d", ret);
    CodecLog(kLogError, "[CODE]InitEncodeFrame failed");
    return -1;
  }
  if (m_eSrcSampleFmt != m_eDstSampleFmt || m_nSrcChannels != m_nDstChannels || m_nSrcSampleRate != m_nDstSampleRate) {
    if (SwrResamplingInit(m_eSrcSampleFmt, m_inLayout, m_nSrcSampleRate) != 0) {
      CodecLog(kLogError, "[CODE]SwrEncResamplingInit failed");
      return -1;
    }
  }
  return 0;
}

// Replaces the resampler with one from the given input to the configured destination format,
// layout and rate. On failure m_pSwrCtx is null, so the next decoded block that needs converting
// tries again.
int CFFMpegAudioCodec::SwrResamplingInit(AVSampleFormat inFormat, const AVChannelLayout& inLayout, int inRate) {
  swr_free(&m_pSwrCtx);
  // This FFmpeg takes the layouts without const; they are only read.
  int ret = swr_alloc_set_opts2(&m_pSwrCtx, &m_outLayout, m_eDstSampleFmt, m_nDstSampleRate,
                                const_cast<AVChannelLayout*>(&inLayout), inFormat,
                                inRate, 0, nullptr);
  if (ret < 0 || m_pSwrCtx == nullptr) {
    CodecLog(kLogDebug, "[CODE]Could not allocate resampler context");
    swr_free(&m_pSwrCtx);
    return -1;
  }
  ret = swr_init(m_pSwrCtx);
  if (ret < 0) {
    CodecLog(kLogDebug, "[CODE]Failed to initialize the resampling context");
    swr_free(&m_pSwrCtx);
    return -1;
  }
  // The input side is remembered only after success. ReceiveBlocks compares it with each block it
  // has to convert to see whether the resampler still fits.
  av_channel_layout_uninit(&m_swrInLayout);
  av_channel_layout_copy(&m_swrInLayout, &inLayout);
  m_nSwrInRate = inRate;
  m_eSwrInFormat = inFormat;
  return 0;
}

void CFFMpegAudioCodec::Uninit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  UninitLocked();
}

// Needs m_mutex held. It copes with a half-finished init and with repeated calls, since the FFmpeg
// free functions accept null pointers and reset them. m_eCodecType is left alone because ReInit
// reads it after this call.
void CFFMpegAudioCodec::UninitLocked() {
  const bool wasOpen = m_bInit;
  avcodec_free_context(&m_pCodecCtx);
  m_pCodec = nullptr;
  av_frame_free(&m_pFrame);
  // The per-index frames and packets are what an out-parameter without OUTPARAM_FLAG_NOT_USE_CACHE
  // holds as its entries, and a host may clear or destroy that out-parameter after this: they let
  // go of what they hold here but stay allocated, are used again after the next Init and are freed
  // with the object.
  for (AVFrame* frame : m_vecDecodeFrames) av_frame_unref(frame);
  for (AVPacket* packet : m_vecEncodePackets) {
    if (packet != nullptr) av_packet_unref(packet);
  }
  av_frame_free(&m_pSwrFrame);
  swr_free(&m_pSwrCtx);
  av_bsf_free(&m_pBsfCtx);
  // Input that was accepted but not yet coded is dropped here, both queued packets and samples in
  // the FIFOs; nothing is flushed through the codec.
  m_heldPackets.clear();
  if (m_pEncodeFifo != nullptr) av_audio_fifo_free(m_pEncodeFifo);
  if (m_pInputFifo != nullptr) av_audio_fifo_free(m_pInputFifo);
  m_pEncodeFifo = nullptr;
  m_pInputFifo = nullptr;
  av_packet_free(&m_pPacket);
  av_channel_layout_uninit(&m_swrInLayout);
  av_channel_layout_uninit(&m_inLayout);
  av_channel_layout_uninit(&m_outLayout);
  m_nSwrInRate = 0;
  m_eSwrInFormat = -1;
  m_eSrcSampleFmt = m_eDstSampleFmt = AV_SAMPLE_FMT_NONE;
  m_nSwrOutSamples = 0;
  m_nSrcSampleRate = m_nDstSampleRate = m_nSrcChannels = m_nDstChannels = 0;
  m_bDecoder = false;
  m_bAdtsHeader = false;
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<uint8_t>().swap(m_input);
  std::vector<uint8_t>().swap(m_vecSwrBuffer);
  m_bInit = false;
  if (wasOpen) CodecLog(kLogInfo, "[CODE]audio codec uninit");
}

// Opens the codec again with new parameters and the type of the last successful init. The old
// codec is closed before |param| is checked, so a null |param| returns -1 and leaves it closed.
int CFFMpegAudioCodec::ReInit(const void* param) {
  std::lock_guard<std::mutex> lock(m_mutex);
  UninitLocked();
  const auto type = static_cast<CodecType>(m_eCodecType.load());
  if (param == nullptr) {
    CodecLog(kLogError, "[CODE]Do not support type[%d]", static_cast<int>(type));
    return -1;
  }
  AudioCodecParam p;
  std::memcpy(&p, param, sizeof(p));
  return InitLocked(type, p);
}

// Copies |src| into the cached frame for |index|, so that the block outlives m_pFrame and
// m_pSwrFrame, which the next block overwrites. On failure the slot keeps no buffer.
int CFFMpegAudioCodec::CopyFrameWithReuse(size_t index, const AVFrame* src) {
  // The vector holds pointers, so growing it moves no AVFrame and entries already handed out stay
  // valid.
  if (m_vecDecodeFrames.size() < index + 1) m_vecDecodeFrames.resize(index + 1, nullptr);
  AVFrame*& slot = m_vecDecodeFrames[index];
  if (slot == nullptr && (slot = av_frame_alloc()) == nullptr) return -1;
  // The old buffer is reused only if the shape matches and nobody else refers to it. A clone
  // handed out under OUTPARAM_FLAG_NOT_USE_CACHE makes the slot not writable; a new buffer is then
  // allocated and the clone keeps its samples.
  const bool same = slot->buf[0] != nullptr && slot->format == src->format && slot->nb_samples == src->nb_samples &&
                    slot->sample_rate == src->sample_rate &&
                    av_channel_layout_compare(&slot->ch_layout, &src->ch_layout) == 0 && av_frame_is_writable(slot);
  if (!same) {
    av_frame_unref(slot);
    slot->nb_samples = src->nb_samples;
    slot->format = src->format;
    slot->sample_rate = src->sample_rate;
    int ret = av_channel_layout_copy(&slot->ch_layout, &src->ch_layout);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]av_channel_layout_copy failed:%d", ret);
      av_frame_unref(slot);
      return -1;
    }
    // No alignment padding: the plane's line size is then exactly the block's bytes, which is
    // the size handed to the caller.
    ret = av_frame_get_buffer(slot, 1);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
      av_frame_unref(slot);
      return -1;
    }
  }
  if (av_frame_copy(slot, src) < 0) {
    av_frame_unref(slot);
    return -1;
  }
  // av_frame_copy copies the samples only, so the timestamp is carried over separately.
  slot->pts = src->pts;
  return 0;
}

// Returns the number of entries in |out|, which may be 0, or a negative value: -2 when the decoder
// reports an error, -1 for a wrong call, a failed conversion or a failed allocation. The count is
// not reset here, so new blocks are added behind entries already present.
int CFFMpegAudioCodec::Decode(const uint8_t* data, int size, COutParam* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto* aout = dynamic_cast<CAudioDecodeOutParam*>(out);
  if (!m_bInit || !m_bDecoder || aout == nullptr || data == nullptr || size <= 0) return -1;
  // Blocks held back by an earlier call that filled its out-parameter go first, then the packets
  // that call could not feed, then this one. A packet is fed only while the out-parameter has
  // room for what it gives: the decoder holds one block at most.
  int ret = ReceiveBlocks(aout);
  if (ret < 0) return ret;
  // The packet is copied into the queue even if the out-parameter is already full, so the caller
  // may reuse |data| after the call and packets reach the decoder in the order they came.
  m_heldPackets.emplace_back(data, data + size);
  while (aout->count < kMaxOutParamCount && !m_heldPackets.empty()) {
    const std::vector<uint8_t>& held = m_heldPackets.front();
    // FFmpeg's bitstream readers may read past the end of a packet, so the data is moved into a
    // buffer with the required padding, and the padding is zeroed.
    m_input.resize(held.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_input.data(), held.data(), held.size());
    std::memset(m_input.data() + held.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(m_pPacket);
    m_pPacket->data = m_input.data();
    m_pPacket->size = static_cast<int>(held.size());
    ret = avcodec_send_packet(m_pCodecCtx, m_pPacket);
    // The packet has not been taken, so it stays at the front of the queue for the next call.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return aout->count;
    // Removed before the error check: a packet the decoder rejects is not tried again with every
    // later call. |held| refers to the queue entry and must not be used from here on.
    m_heldPackets.pop_front();
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]audio avcodec_send_packet failed:%d", ret);
      avcodec_flush_buffers(m_pCodecCtx);
      return -2;
    }
    ret = ReceiveBlocks(aout);
    if (ret < 0) return ret;
  }
  return aout->count;
}

// Moves finished blocks from the decoder into |aout|, converting where needed, until the decoder
// wants more input or the entries are used up. Running out of blocks is not an error: the count so
// far is returned.
int CFFMpegAudioCodec::ReceiveBlocks(CAudioDecodeOutParam* aout) {
  // A block is taken from the decoder only when the out-parameter has room for it: the rest stay
  // inside the decoder and come out with the next call.
  while (aout->count < kMaxOutParamCount) {
    const int ret = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return aout->count;
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]audio avcodec_receive_frame failed:%d", ret);
      avcodec_flush_buffers(m_pCodecCtx);
      return -2;
    }
    const AVFrame* block = m_pFrame;
    const bool convert = m_pFrame->format != m_eDstSampleFmt ||
                         m_pFrame->ch_layout.nb_channels != m_nDstChannels || m_pFrame->sample_rate != m_nDstSampleRate;
    if (convert) {
      // The resampler takes the blocks as the decoder really gives them (an Opus decoder always
      // gives 48 kHz, an AAC decoder the stream's own channels), and is remade when they change.
      if (m_pSwrCtx == nullptr || m_eSwrInFormat != m_pFrame->format || m_nSwrInRate != m_pFrame->sample_rate ||
          av_channel_layout_compare(&m_swrInLayout, &m_pFrame->ch_layout) != 0) {
        if (SwrResamplingInit(static_cast<AVSampleFormat>(m_pFrame->format), m_pFrame->ch_layout,
                              m_pFrame->sample_rate) != 0) {
          CodecLog(kLogError, "[CODE]SwrResamplingInit failed");
          return -1;
        }
        av_frame_free(&m_pSwrFrame);
        m_nSwrOutSamples = 0;
      }
      // An upper bound that includes samples the resampler still holds from earlier blocks, so it
      // can exceed the plain rate ratio.
      const int64_t room = swr_get_out_samples(m_pSwrCtx, m_pFrame->nb_samples);
      // The conversion frame only grows while the resampler stays the same. For 1024 samples from
      // 44100 to 48000 Hz the plain ratio gives 1115, rounded up; the larger of that and the bound
      // above becomes the capacity.
      if (m_pSwrFrame == nullptr || room > m_nSwrOutSamples) {
        av_frame_free(&m_pSwrFrame);
        m_nSwrOutSamples = std::max<int64_t>(
            room, av_rescale_rnd(m_pFrame->nb_samples, m_nDstSampleRate, m_pFrame->sample_rate, AV_ROUND_UP));
        m_pSwrFrame = av_frame_alloc();
        if (m_pSwrFrame == nullptr) {
          CodecLog(kLogError, "[CODE]av_frame_alloc failed");
          return -1;
        }
        m_pSwrFrame->nb_samples = static_cast<int>(m_nSwrOutSamples);
        m_pSwrFrame->format = m_eDstSampleFmt;
        m_pSwrFrame->sample_rate = m_nDstSampleRate;
        int r = av_channel_layout_copy(&m_pSwrFrame->ch_layout, &m_outLayout);
        if (r < 0) CodecLog(kLogError, "[CODE]av_channel_layout_copy failed:%d", r);
        if (r >= 0 && (r = av_frame_get_buffer(m_pSwrFrame, 0)) < 0) {
          CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", r);
        }
        if (r < 0) {
          av_frame_free(&m_pSwrFrame);
          CodecLog(kLogError, "[CODE]m_pSwrFrame is null");
          return -1;
        }
      }
      // The previous block may have lowered nb_samples to what it produced, so the full capacity
      // is restored first.
      m_pSwrFrame->nb_samples = static_cast<int>(m_nSwrOutSamples);
      const int converted = swr_convert(m_pSwrCtx, m_pSwrFrame->extended_data, static_cast<int>(m_nSwrOutSamples),
                                        const_cast<const uint8_t**>(m_pFrame->extended_data), m_pFrame->nb_samples);
      if (converted < 0) {
        CodecLog(kLogError, "[CODE]swr_convert failed");
        return -1;
      }
      // The block holds what the resampler produced, not the room it was given.
      m_pSwrFrame->nb_samples = converted;
      // The resampler may keep a short block entirely to itself. No entry is made for it; its
      // samples come out with later blocks.
      if (converted == 0) continue;
      block = m_pSwrFrame;
    }
    const int index = aout->count;
    if (CopyFrameWithReuse(static_cast<size_t>(index), block) != 0) {
      CodecLog(kLogError, "[CODE]CopyFrameWithReuse failed");
      return -1;
    }
    AVFrame* entry = m_vecDecodeFrames[index];
    // Without the flag the entry is the cached frame itself, owned by this object and overwritten
    // when the index is used again. With it, the entry is a separate reference to the same buffer,
    // independent of the cache.
    if (aout->flags & OUTPARAM_FLAG_NOT_USE_CACHE) {
      entry = av_frame_clone(entry);
      if (entry == nullptr) {
        CodecLog(kLogError, "[CODE]av_frame_clone failed");
        return -1;
      }
    }
    aout->frames[index] = entry;
    // These describe the first plane. For 960 interleaved 16-bit stereo samples the size is 3840
    // bytes.
    aout->outData[index].data = entry->data[0];
    aout->outData[index].size = entry->linesize[0];
    aout->count = index + 1;
  }
  return aout->count;
}

// Appends |samples| samples to the FIFO, creating it on first use. |planes| needs one pointer per
// channel for planar formats and a single one for interleaved formats.
int CFFMpegAudioCodec::FillAVAudioFifo(AVAudioFifo** fifo, AVSampleFormat format, int channels, int samples,
                                       uint8_t** planes) {
  if (*fifo == nullptr) {
    *fifo = av_audio_fifo_alloc(format, channels, samples > 0 ? samples : 1);
    if (*fifo == nullptr) {
      CodecLog(kLogError, "[CODE]av_audio_fifo_alloc failed");
      return -1;
    }
  }
  // Growing keeps what is stored. With room for 960 and 100 samples waiting, another 960 do not
  // fit into the 860 left, so the FIFO is enlarged to 1060.
  if (av_audio_fifo_space(*fifo) < samples) {
    const int ret = av_audio_fifo_realloc(*fifo, av_audio_fifo_size(*fifo) + samples);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]av_audio_fifo_realloc failed[%d]", ret);
      return -1;
    }
  }
  const int written = av_audio_fifo_write(*fifo, reinterpret_cast<void**>(planes), samples);
  if (written != samples) {
    CodecLog(kLogError, "[CODE]av_audio_fifo_write failed[%d] samples_nums[%d]", written, samples);
    return -1;
  }
  return 0;
}

// Gives one frame to the encoder and collects the packets that are ready. Callers test only for a
// negative result and take the number of packets from out->count.
int CFFMpegAudioCodec::AvpktBsf(AVFrame* frame, CAudioEncodeOutParam* out) {
  int ret = avcodec_send_frame(m_pCodecCtx, frame);
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]audio avcodec_send_frame failed:%d", ret);
    return -1;
  }
  return ReceivePackets(out);
}

int CFFMpegAudioCodec::ReceivePackets(CAudioEncodeOutParam* out) {
  // A packet is taken from the encoder only when the out-parameter has room for it: the rest
  // stay inside the encoder and come out with the next call.
  while (out->count < kMaxOutParamCount) {
    // Packets are cached by entry index, as decoded frames are. Receiving into a slot first
    // releases what it held, so an entry made without OUTPARAM_FLAG_NOT_USE_CACHE lasts only until
    // its index is filled again or the codec is closed.
    const size_t slot = static_cast<size_t>(out->count);
    if (m_vecEncodePackets.size() < slot + 1) m_vecEncodePackets.resize(slot + 1, nullptr);
    if (m_vecEncodePackets[slot] == nullptr && (m_vecEncodePackets[slot] = av_packet_alloc()) == nullptr) return -1;
    AVPacket* packet = m_vecEncodePackets[slot];
    const int ret = avcodec_receive_packet(m_pCodecCtx, packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return out->count;
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]audio avcodec_receive_packet failed:%d", ret);
      return -1;
    }
    // The filter takes over the packet's data on send and leaves the packet empty, which is why
    // the same slot can receive the filtered result.
    if (m_pBsfCtx != nullptr) {
      if (av_bsf_send_packet(m_pBsfCtx, packet) < 0) {
        CodecLog(kLogError, "[CODE]av_bsf_send_packet failed");
        CodecLog(kLogError, "[CODE]AvpktBsf failed");
        return -1;
      }
      if (av_bsf_receive_packet(m_pBsfCtx, packet) < 0) {
        CodecLog(kLogError, "[CODE]av_bsf_receive_packet failed");
        CodecLog(kLogError, "[CODE]AvpktBsf failed");
        return -1;
      }
    }
    AVPacket* entry = packet;
    // The clone is a reference of its own to the same data, so reusing the slot does not disturb
    // it.
    if (out->flags & OUTPARAM_FLAG_NOT_USE_CACHE) {
      entry = av_packet_clone(packet);
      if (entry == nullptr) return -1;
    }
    const int i = out->count;
    out->packets[i] = entry;
    out->outData[i].data = entry->data;
    out->outData[i].size = entry->size;
    // The length is 0 for codecs without ADTS, and also when WriteADTSHeader refuses the rate, the
    // channel count or the size.
    out->outData[i].headerLen = 0;
    if (m_bAdtsHeader) {
      out->outData[i].headerLen =
          WriteADTSHeader(out->outData[i].header, sizeof(out->outData[i].header), m_pCodecCtx->sample_rate,
                          m_pCodecCtx->ch_layout.nb_channels, entry->size);
    }
    out->count = i + 1;
  }
  return out->count;
}

// |samples| must equal m_pFrame->nb_samples, because the encoder reads that many from the frame.
// Both callers in Encode make sure of it.
int CFFMpegAudioCodec::SendEncodeSamples(uint8_t** planes, int samples, CAudioEncodeOutParam* out) {
  // Copies |samples| samples of the encoder's format into m_pFrame and encodes it.
  const int ret = av_frame_make_writable(m_pFrame);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
    return -1;
  }
  av_samples_copy(m_pFrame->extended_data, planes, 0, 0, samples, m_pFrame->ch_layout.nb_channels,
                  static_cast<AVSampleFormat>(m_pFrame->format));
  return AvpktBsf(m_pFrame, out);
}

// Takes PCM in the source format, read through a single plane pointer, so several channels have to
// be interleaved. The result is the number of entries in |out| or -1; 0 is normal while samples
// are still being gathered.
int CFFMpegAudioCodec::Encode(const uint8_t* data, int size, COutParam* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto* aout = dynamic_cast<CAudioEncodeOutParam*>(out);
  if (!m_bInit || m_bDecoder || aout == nullptr || data == nullptr || size <= 0) return -1;
  const int srcBytes = av_get_bytes_per_sample(m_eSrcSampleFmt) * m_nSrcChannels;
  if (srcBytes <= 0) return -1;
  // Counts samples per channel: 3840 bytes of 16-bit stereo at 4 bytes each are 960. A remainder
  // smaller than one such unit is left out.
  int n = size / srcBytes;
  // Packets held back by an earlier call that filled its out-parameter go first.
  if (ReceivePackets(aout) < 0) return -1;
  if (n == 0) return aout->count;

  const uint8_t* input = data;
  std::vector<uint8_t> gathered;
  if (m_nSrcSampleRate != m_nDstSampleRate &&
      (static_cast<int64_t>(n) * m_nDstSampleRate) % m_nSrcSampleRate != 0) {
    // Odd block lengths are gathered until a whole number of output samples can be made.
    uint8_t* planes[1] = {const_cast<uint8_t*>(data)};
    if (FillAVAudioFifo(&m_pInputFifo, m_eSrcSampleFmt, m_nSrcChannels, n, planes) != 0) {
      CodecLog(kLogError, "[CODE]FillAVAudioFifo failed");
      return -1;
    }
    const int fifo = av_audio_fifo_size(m_pInputFifo);
    // With 100 samples gathered for 48000 to 16000 Hz, 33 whole output samples are possible. They
    // need 99 input samples, so 99 are read and one stays behind. Rounding down here and up below
    // means more samples are never requested than the FIFO holds.
    const int64_t whole = static_cast<int64_t>(fifo) * m_nDstSampleRate / m_nSrcSampleRate;
    const int m = static_cast<int>(av_rescale_rnd(whole, m_nSrcSampleRate, m_nDstSampleRate, AV_ROUND_UP));
    gathered.assign(static_cast<size_t>(m) * srcBytes, 0);
    uint8_t* dst[1] = {gathered.data()};
    const int got = av_audio_fifo_read(m_pInputFifo, reinterpret_cast<void**>(dst), m);
    if (got < m) {
      CodecLog(kLogError, "[CODE]av_audio_fifo_read failed[%d] get_samples_nums[%d]", got, m);
      return -1;
    }
    input = gathered.data();
    n = m;
    // Too little has been gathered for even one output sample, such as 2 samples at a ratio of 3
    // to 1.
    if (n == 0) return aout->count;
  }

  const int dstChannels = m_pCodecCtx->ch_layout.nb_channels;
  uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  int e = n;
  if (m_pSwrCtx != nullptr) {
    // Room for everything the resampler can give for these samples (its own delay included).
    const int k = std::max(static_cast<int>(av_rescale_rnd(n, m_nDstSampleRate, m_nSrcSampleRate, AV_ROUND_UP)),
                           swr_get_out_samples(m_pSwrCtx, n));
    const int bytes = av_samples_get_buffer_size(nullptr, dstChannels, k, m_eDstSampleFmt, 1);
    if (bytes < 0) return -1;
    m_vecSwrBuffer.assign(static_cast<size_t>(bytes), 0);
    const bool planar = av_sample_fmt_is_planar(m_eDstSampleFmt) != 0;
    // A planar format gets one equal part of the buffer per channel, an interleaved one uses the
    // whole buffer as a single plane. For 1024 stereo samples in planar float, 8192 bytes are
    // split at offset 4096.
    for (int c = 0; c < (planar ? dstChannels : 1) && c < AV_NUM_DATA_POINTERS; ++c) {
      planes[c] = m_vecSwrBuffer.data() + static_cast<size_t>(c) * (bytes / dstChannels);
    }
    const uint8_t* in[1] = {input};
    // From here on |e| counts samples at the destination rate. It can be less than |k|, and even
    // 0, because the resampler holds some back.
    e = swr_convert(m_pSwrCtx, planes, k, in, n);
    if (e < 0) {
      CodecLog(kLogError, "[CODE]swr_convert failed");
      return -1;
    }
  } else {
    // Without a resampler the input already has the encoder's format and is used in place. The
    // cast only satisfies the pointer type; the samples are read, not written.
    planes[0] = const_cast<uint8_t*>(input);
  }
  if (e == 0) return aout->count;

  // Encoders with this capability accept any number of samples, so one call's samples make one
  // frame and nothing is gathered for a full frame size.
  if (m_pCodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) {
    // Samples that found a full out-parameter wait in the FIFO and go out ahead of these.
    const bool waiting = m_pEncodeFifo != nullptr && av_audio_fifo_size(m_pEncodeFifo) > 0;
    if (waiting || aout->count >= kMaxOutParamCount) {
      if (FillAVAudioFifo(&m_pEncodeFifo, m_eDstSampleFmt, dstChannels, e, planes) != 0) return -1;
      if (aout->count >= kMaxOutParamCount) return aout->count;
      // The new samples were appended behind the waiting ones, so the frame now takes the whole
      // FIFO content and the order is kept.
      e = av_audio_fifo_size(m_pEncodeFifo);
    }
    // The frame length can differ from call to call, so the frame is rebuilt. Unreferencing also
    // wipes the format, rate and layout from InitEncodeFrame, hence they are set again.
    av_frame_unref(m_pFrame);
    m_pFrame->nb_samples = e;
    m_pFrame->format = m_pCodecCtx->sample_fmt;
    m_pFrame->sample_rate = m_pCodecCtx->sample_rate;
    av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodecCtx->ch_layout);
    const int ret = av_frame_get_buffer(m_pFrame, 0);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
      return -1;
    }
    int result = 0;
    if (m_pEncodeFifo != nullptr && av_audio_fifo_size(m_pEncodeFifo) > 0) {
      const int got = av_audio_fifo_read(m_pEncodeFifo, reinterpret_cast<void**>(m_pFrame->extended_data), e);
      if (got < e) {
        CodecLog(kLogError, "[CODE]av_audio_fifo_read failed[%d] frame_size[%d]", got, e);
        result = -1;
      } else {
        result = AvpktBsf(m_pFrame, aout);
      }
    } else {
      result = SendEncodeSamples(planes, e, aout);
    }
    av_frame_unref(m_pFrame);
    return result < 0 ? -1 : aout->count;
  }
  // The remaining encoders need exactly frame_size samples per frame. The buffer is allocated on
  // the first call that gets here and kept for later ones.
  const int frameSize = m_pCodecCtx->frame_size;
  if (m_pFrame->buf[0] == nullptr) {
    m_pFrame->nb_samples = frameSize;
    const int ret = av_frame_get_buffer(m_pFrame, 0);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
      return -1;
    }
  }
  // A whole frame goes straight to the encoder, unless older samples still wait in the FIFO.
  if (e == frameSize && aout->count < kMaxOutParamCount &&
      (m_pEncodeFifo == nullptr || av_audio_fifo_size(m_pEncodeFifo) == 0)) {
    return SendEncodeSamples(planes, e, aout) < 0 ? -1 : aout->count;
  }
  // With a frame size of 1024 and 960 samples per call, the first call gives no frame. The second
  // brings the FIFO to 1920, encodes one frame and leaves 896.
  if (FillAVAudioFifo(&m_pEncodeFifo, m_eDstSampleFmt, dstChannels, e, planes) != 0) return -1;
  // Frames are encoded while the out-parameter has room; the rest wait in the FIFO for the next call.
  while (aout->count < kMaxOutParamCount && av_audio_fifo_size(m_pEncodeFifo) >= frameSize) {
    const int ret = av_frame_make_writable(m_pFrame);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
      return -1;
    }
    const int got = av_audio_fifo_read(m_pEncodeFifo, reinterpret_cast<void**>(m_pFrame->extended_data), frameSize);
    if (got < frameSize) {
      CodecLog(kLogError, "[CODE]av_audio_fifo_read failed[%d] frame_size[%d]", got, frameSize);
      break;
    }
    if (AvpktBsf(m_pFrame, aout) < 0) return -1;
  }
  return aout->count;
}

} // namespace codec_interface
