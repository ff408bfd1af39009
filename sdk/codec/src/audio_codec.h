#pragma once
// The audio codec object: PCM A-law/u-law, Opus, Speex and AAC encoders and decoders with sample
// format, rate and channel conversion, and regrouping of PCM into the encoder's frame size.

#include <codec/codec_interface.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace codec_interface {

// Writes the 7-byte ADTS header (AAC LC, no CRC) for a raw AAC packet of |payloadSize| bytes.
// Returns 7, or 0 after logging when |capacity| is below 7, the rate has no ADTS index, the
// channel count has no ADTS channel configuration, or the frame exceeds the 13-bit length.
int WriteADTSHeader(uint8_t* buffer, int capacity, int sampleRate, int channels, int payloadSize);

class CFFMpegAudioCodec : public ICodecInterface {
public:
  CFFMpegAudioCodec();
  ~CFFMpegAudioCodec() override;
  CFFMpegAudioCodec(const CFFMpegAudioCodec&) = delete;
  CFFMpegAudioCodec& operator=(const CFFMpegAudioCodec&) = delete;

  int Init(CodecType type, const void* param) override;
  void Uninit() override;
  int Decode(const uint8_t* data, int size, COutParam* out) override;
  int Encode(const uint8_t* data, int size, COutParam* out) override;
  int ReInit(const void* param) override;
  void ResetDecodeEasyParam(const DecodeEasyParam& param) override;
  CodecType GetCodecType() override;

private:
  // All private steps run with m_mutex held.
  int InitLocked(CodecType type, const AudioCodecParam& p);
  void UninitLocked();
  int InitCodec(CodecType type);
  int InitBsfc(const char* name);
  int InitEncodeFrame();
  // Encoder: caller's PCM -> encoder format. |inLayout|/|inRate| describe the input.
  int SwrResamplingInit(AVSampleFormat inFormat, const AVChannelLayout& inLayout, int inRate);
  int FillAVAudioFifo(AVAudioFifo** fifo, AVSampleFormat format, int channels, int samples, uint8_t** planes);
  int CopyFrameWithReuse(size_t index, const AVFrame* src);
  // Moves the blocks the decoder holds into |out| while it has room; its count, -1 or -2.
  int ReceiveBlocks(CAudioDecodeOutParam* out);
  int AvpktBsf(AVFrame* frame, CAudioEncodeOutParam* out);
  // Moves the packets the encoder holds into |out| while it has room; its count, or -1.
  int ReceivePackets(CAudioEncodeOutParam* out);
  int SendEncodeSamples(uint8_t** planes, int samples, CAudioEncodeOutParam* out);

  const AVCodec* m_pCodec = nullptr;
  AVCodecContext* m_pCodecCtx = nullptr;
  AVBSFContext* m_pBsfCtx = nullptr;
  bool m_bAdtsHeader = false;
  AVPacket* m_pPacket = nullptr;
  AVFrame* m_pFrame = nullptr;
  std::vector<AVFrame*> m_vecDecodeFrames;
  std::vector<AVPacket*> m_vecEncodePackets;
  AVFrame* m_pSwrFrame = nullptr;
  std::vector<uint8_t> m_vecSwrBuffer;
  SwrContext* m_pSwrCtx = nullptr;
  // What the decoder's resampler was made for (the decoded blocks' real layout, rate and format).
  AVChannelLayout m_swrInLayout{};
  int m_nSwrInRate = 0;
  int m_eSwrInFormat = -1;
  AVAudioFifo* m_pEncodeFifo = nullptr;
  AVAudioFifo* m_pInputFifo = nullptr;
  int64_t m_nSwrOutSamples = 0;
  int m_nSrcSampleRate = 0, m_nDstSampleRate = 0, m_nSrcChannels = 0, m_nDstChannels = 0;
  AVChannelLayout m_inLayout{};
  AVChannelLayout m_outLayout{};
  AVSampleFormat m_eSrcSampleFmt = AV_SAMPLE_FMT_NONE;
  AVSampleFormat m_eDstSampleFmt = AV_SAMPLE_FMT_NONE;
  std::atomic<int> m_eCodecType{-1};
  bool m_bDecoder = false;
  // The caller's packet copied in front of FFmpeg's zeroed input padding.
  std::vector<uint8_t> m_input;
  // Packets a full out-parameter kept from the decoder, fed first by the next call.
  std::deque<std::vector<uint8_t>> m_heldPackets;
  std::mutex m_mutex;
  bool m_bInit = false;
};

} // namespace codec_interface
