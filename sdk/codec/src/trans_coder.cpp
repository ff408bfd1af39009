// The transcoder: a decoded picture to another size and format, or a decoded PCM block to another
// rate, channel count and sample format.

#include <codec/media_file_interface.h>

#include "codec_common.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace codec_interface {

// Converts one decoded picture through libswscale, or one decoded PCM block through libswresample,
// as chosen by the type given to Init. Init drops the earlier contexts, keeps a copy of the
// parameters and builds the one context that type needs; TransCode then dispatches on the stored
// type. Both paths check the source frame against the stored parameters, fill a newly allocated
// AVFrame and hand it to the out-parameter as its single entry. Init must have succeeded first,
// since a missing context makes TransCode return -1.
class CTransCoder final : public ITransCoder {
public:
  CTransCoder() = default;
  ~CTransCoder() {
    sws_freeContext(m_pSwsCtx);
    swr_free(&m_pSwrCtx);
    av_channel_layout_uninit(&m_outLayout);
  }
  // The object owns raw FFmpeg contexts that the destructor frees, so a copy would free them
  // twice.
  CTransCoder(const CTransCoder&) = delete;
  CTransCoder& operator=(const CTransCoder&) = delete;

  int Init(int type, const TransCodeParam* param) override;
  int TransCode(const COutParam* src, int index, COutParam* dst) override;

private:
  int TranscodeVideo(const COutParam* src, int index, COutParam* dst);
  int TranscodeAudio(const COutParam* src, int index, COutParam* dst);

  // Stays -1 until Init, and TransCode refuses any value other than 0 (picture) and 1 (PCM).
  int m_nType = -1;
  // For PCM the width fields carry sample rates and the height fields carry channel counts:
  // srcWidth 44100 with srcHeight 2 is 44.1 kHz stereo.
  TransCodeParam m_param{};
  SwsContext* m_pSwsCtx = nullptr;
  SwrContext* m_pSwrCtx = nullptr;
  AVPixelFormat m_eDstPixFmt = AV_PIX_FMT_NONE;
  AVPixelFormat m_eSrcPixFmt = AV_PIX_FMT_NONE;
  AVSampleFormat m_eDstSampleFmt = AV_SAMPLE_FMT_NONE;
  // Built once in Init and copied into each output block, so it lives as long as the object.
  AVChannelLayout m_outLayout{};
};

std::shared_ptr<ITransCoder> ITransCoder::Create() {
  return std::make_shared<CTransCoder>();
}

// Can be called again to change the conversion. The old contexts go before anything is checked, so
// after a failure no context is left and TransCode returns -1 instead of converting with outdated
// settings.
int CTransCoder::Init(int type, const TransCodeParam* param) {
  if (param == nullptr) return -1;
  m_nType = type;
  m_param = *param;
  sws_freeContext(m_pSwsCtx);
  m_pSwsCtx = nullptr;
  swr_free(&m_pSwrCtx);
  if (type == 0) {
    // The range test relies on the enum keeping the convertible formats contiguous from
    // PIX_FMT_BGRA to PIX_FMT_YUYV422. TranscodeVideo later casts dstFormat straight back to
    // PixelFormat on the strength of it.
    const bool srcOk = param->srcFormat >= PIX_FMT_BGRA && param->srcFormat <= PIX_FMT_YUYV422;
    const bool dstOk = param->dstFormat >= PIX_FMT_BGRA && param->dstFormat <= PIX_FMT_YUYV422;
    if (!srcOk || !dstOk) {
      CodecLog(kLogError, "[CODE]GetPixelFormat failed:%d->%d", param->srcFormat, param->dstFormat);
      return -1;
    }
    m_eSrcPixFmt = ToAvPixelFormat(param->srcFormat);
    m_eDstPixFmt = ToAvPixelFormat(param->dstFormat);
    m_pSwsCtx = sws_getContext(param->srcWidth, param->srcHeight, m_eSrcPixFmt, param->dstWidth, param->dstHeight,
                               m_eDstPixFmt, SWS_LANCZOS, nullptr, nullptr, nullptr);
    if (m_pSwsCtx == nullptr) {
      CodecLog(kLogError, "[CODE]sws_getContext failed:%d-%d %d  %d-%d %d", param->srcWidth, param->srcHeight,
               static_cast<int>(m_eSrcPixFmt), param->dstWidth, param->dstHeight, static_cast<int>(m_eDstPixFmt));
      return -1;
    }
    return 0;
  }
  if (type == 1) {
    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, param->srcHeight);
    // A repeated Init would otherwise overwrite a layout that may own memory.
    av_channel_layout_uninit(&m_outLayout);
    av_channel_layout_default(&m_outLayout, param->dstHeight);
    m_eDstSampleFmt = ToAvSampleFormat(param->dstFormat);
    const int ret = swr_alloc_set_opts2(&m_pSwrCtx, &m_outLayout, m_eDstSampleFmt, param->dstWidth, &inLayout,
                                        ToAvSampleFormat(param->srcFormat), param->srcWidth, 0, nullptr);
    // The resampler has taken its own copy of the layout by now, so the local one is released on
    // the success and failure paths alike.
    av_channel_layout_uninit(&inLayout);
    if (ret < 0 || m_pSwrCtx == nullptr) {
      CodecLog(kLogError, "[CODE]Could not allocate resampler context");
      swr_free(&m_pSwrCtx);
      return -1;
    }
    if (swr_init(m_pSwrCtx) < 0) {
      CodecLog(kLogDebug, "[CODE]Failed to initialize the resampling context");
      swr_free(&m_pSwrCtx);
      return -1;
    }
    return 0;
  }
  return -1;
}

int CTransCoder::TransCode(const COutParam* src, int index, COutParam* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (m_nType == 0) return TranscodeVideo(src, index, dst);
  if (m_nType == 1) return TranscodeAudio(src, index, dst);
  return -1;
}

int CTransCoder::TranscodeVideo(const COutParam* src, int index, COutParam* dst) {
  if (m_pSwsCtx == nullptr) return -1;
  // The flag has to be set on dst: this class keeps no cached frame of its own, and the frame
  // allocated below is given away to the out-parameter.
  if ((dst->flags & OUTPARAM_FLAG_NOT_USE_CACHE) == 0) {
    CodecLog(kLogError, "[CODE]TranscodeVideo Out Param Can not set OUTPARAM_FLAG_NOT_USE_CACHE flag");
    return -1;
  }
  auto* out = dynamic_cast<CVideoDecodeOutParam*>(dst);
  // The index must lie within both the filled entries and the fixed array, so a count larger than
  // the array cannot lead past its end.
  if (out == nullptr || index < 0 || index >= src->count || index >= kMaxOutParamCount) return -1;
  const AVFrame* in = src->frames[index];
  // The scaler reads the picture as the size and format it was set up for; anything else is refused
  // rather than read out of bounds.
  if (in == nullptr || in->width != m_param.srcWidth || in->height != m_param.srcHeight || in->format != m_eSrcPixFmt) {
    return -1;
  }
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    CodecLog(kLogError, "[CODE]av_frame_alloc failed");
    return -1;
  }
  frame->format = m_eDstPixFmt;
  frame->width = m_param.dstWidth;
  frame->height = m_param.dstHeight;
  // Alignment 1 gives rows without padding: a BGRA picture 100 pixels wide gets a linesize of 400.
  int ret = av_frame_get_buffer(frame, 1);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
    av_frame_free(&frame);
    return -1;
  }
  ret = sws_scale(m_pSwsCtx, in->data, in->linesize, 0, in->height, frame->data, frame->linesize);
  if (ret != m_param.dstHeight) {
    CodecLog(kLogError, "[CODE]sws_scale get height[%d] is diff with [%d]", ret, m_param.dstHeight);
    av_frame_free(&frame);
    return -1;
  }
  // Cleared only once the conversion has succeeded, so a failed call leaves the earlier contents
  // of dst in place. From here the frame belongs to out, and the plane pointers below merely point
  // into it.
  out->Clear();
  out->count = 1;
  out->frames[0] = frame;
  for (int plane = 0; plane < 4; ++plane) {
    out->outData[0].data[plane] = frame->data[plane];
    out->outData[0].linesize[plane] = frame->linesize[plane];
  }
  out->pixelFormat = static_cast<PixelFormat>(m_param.dstFormat);
  out->width = frame->width;
  out->height = frame->height;
  return 0;
}

int CTransCoder::TranscodeAudio(const COutParam* src, int index, COutParam* dst) {
  if (m_pSwrCtx == nullptr) return -1;
  if ((dst->flags & OUTPARAM_FLAG_NOT_USE_CACHE) == 0) {
    CodecLog(kLogError, "[CODE]TranscodeAudio Out Param Can not set OUTPARAM_FLAG_NOT_USE_CACHE flag");
    return -1;
  }
  auto* out = dynamic_cast<CAudioDecodeOutParam*>(dst);
  if (out == nullptr || index < 0 || index >= src->count || index >= kMaxOutParamCount) return -1;
  const AVFrame* in = src->frames[index];
  // The resampler reads the planes by the channel count and sample format it was configured with,
  // so a block that differs in either is refused.
  if (in == nullptr || in->ch_layout.nb_channels != m_param.srcHeight || in->format != ToAvSampleFormat(m_param.srcFormat)) {
    return -1;
  }
  // Output capacity in samples per channel, rounded up so that a fraction still gets a slot: 1024
  // samples from 44100 to 48000 Hz give 1114.56, hence room for 1115. Input that does not fit
  // stays buffered in the resampler for a later call.
  const int room = static_cast<int>(
      av_rescale_rnd(in->nb_samples, m_param.dstWidth, m_param.srcWidth, AV_ROUND_UP));
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    CodecLog(kLogError, "[CODE]av_frame_alloc failed");
    return -1;
  }
  frame->format = m_eDstSampleFmt;
  frame->sample_rate = m_param.dstWidth;
  frame->nb_samples = room;
  int ret = av_channel_layout_copy(&frame->ch_layout, &m_outLayout);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_channel_layout_copy failed:%d", ret);
    av_frame_free(&frame);
    return -1;
  }
  ret = av_frame_get_buffer(frame, 1);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_frame_get_buffer failed:%d", ret);
    av_frame_free(&frame);
    return -1;
  }
  ret = swr_convert(m_pSwrCtx, frame->extended_data, room, const_cast<const uint8_t**>(in->extended_data),
                    in->nb_samples);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]swr_convert failed");
    av_frame_free(&frame);
    return -1;
  }
  // The block holds what the resampler produced.
  frame->nb_samples = ret;
  // Size of the first plane, the one published in outData. Interleaved data holds all channels
  // there, planar data just one: 1000 stereo 16-bit samples give 4000 bytes interleaved and 2000
  // planar.
  const int bytes = av_get_bytes_per_sample(m_eDstSampleFmt) * ret *
                    (av_sample_fmt_is_planar(m_eDstSampleFmt) ? 1 : frame->ch_layout.nb_channels);
  out->Clear();
  out->count = 1;
  out->frames[0] = frame;
  out->outData[0].data = frame->data[0];
  out->outData[0].size = bytes;
  return 0;
}

} // namespace codec_interface
