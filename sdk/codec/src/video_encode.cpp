// The encoding side of the video codec object: one packed picture in, at most one packet out.

#include "codec_common.h"
#include "video_codec.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace codec_interface {

// Fills the existing m_pCodecCtx from |p| and puts the encoder's private options in |opts|.
// m_pCodec, m_pCodecCtx and m_ePixFmt must be set beforehand. The size and format settled here
// decide whether pictures need a scaler, so that step comes after them.
int CFFMpegVideoCodec::InitEncode(const VideoCodecParam& p, AVDictionary** opts) {
  if (m_ePixFmt == AV_PIX_FMT_NONE) {
    CodecLog(kLogError, "[CODE]Encode can not set PIX_FMT_NONE");
    return -1;
  }
  AVCodecContext* ctx = m_pCodecCtx;
  ctx->bit_rate = static_cast<int64_t>(p.bitRate);
  // A destination side of 0 takes the source's, each side on its own: a 1280x720 source with 640x0
  // asked gives 640x720.
  ctx->width = p.dstWidth != 0 ? p.dstWidth : p.srcWidth;
  ctx->height = p.dstHeight != 0 ? p.dstHeight : p.srcHeight;
  ctx->time_base = AVRational{2, p.frameRate};
  ctx->framerate = AVRational{p.frameRate, 1};
  ctx->gop_size = p.gopSize;
  // Without B-frames no picture waits for a later one, so packets leave in input order.
  ctx->max_b_frames = 0;
  ctx->refs = 6;

  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  if (m_pCodec->pix_fmts != nullptr) {
    // The list ends with AV_PIX_FMT_NONE. The input format is used only if listed; otherwise, or
    // without a list, the encoder gets YUV420P.
    for (const AVPixelFormat* f = m_pCodec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
      if (*f == m_ePixFmt) ctx->pix_fmt = m_ePixFmt;
    }
  }
  if (m_pFrame != nullptr) {
    av_frame_unref(m_pFrame);
    m_pFrame->pict_type = AV_PICTURE_TYPE_NONE;
    m_pFrame->format = ctx->pix_fmt;
    m_pFrame->width = ctx->width;
    m_pFrame->height = ctx->height;
    m_pFrame->pts = 0;
    m_pFrame->pkt_dts = 0;
  }

  if (m_pCodec->id == AV_CODEC_ID_H264) {
    av_dict_set(opts, "preset", "slow", 0);
    av_dict_set(opts, "tune", "zerolatency", 0);
    av_dict_set(opts, "profile", "baseline", 0);
  } else if (m_pCodec->id == AV_CODEC_ID_HEVC) {
    av_dict_set(opts, "preset", "ultrafast", 0);
    av_dict_set(opts, "tune", "zerolatency", 0);
  }

  // The scaler comes after the filter, so it starts from the filter's output size if both sides
  // are given.
  const bool filterSize = p.filterOutWidth != 0 && p.filterOutHeight != 0;
  const int sourceW = filterSize ? p.filterOutWidth : p.srcWidth;
  const int sourceH = filterSize ? p.filterOutHeight : p.srcHeight;
  // Encode takes a null m_pSwsCtx to mean that no conversion is set up, so an old scaler must not
  // stay.
  FreeSws();
  if (sourceW != ctx->width || sourceH != ctx->height || m_ePixFmt != ctx->pix_fmt) {
    if (SwsCtxInit(sourceW, sourceH, m_ePixFmt, ctx->width, ctx->height, ctx->pix_fmt) != 0) {
      CodecLog(kLogError, "[CODE]SwsCtxInit failed");
      return -1;
    }
  }
  // The caller's own size, not the filter's: Encode lays out its input bytes by it.
  m_nSrcWidth = p.srcWidth;
  m_nSrcHeight = p.srcHeight;
  m_nOutWidth = ctx->width;
  m_nOutHeight = ctx->height;
  return 0;
}

// Passes the picture through filter and scaler as needed, sends it and asks for one packet.
// Returns 1 with a packet, 0 when the encoder has none to give, -1 on refused input or failure.
// Without OUTPARAM_FLAG_NOT_USE_CACHE the entry is m_pPacket itself, whose data lasts until a
// later call unreferences it.
int CFFMpegVideoCodec::Encode(const uint8_t* data, int size, COutParam* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bInit || m_bDecoder || size <= 0 || data == nullptr || out == nullptr || m_pCodecCtx == nullptr) return -1;
  out->count = 0;
  auto* vout = dynamic_cast<CVideoEncodeOutParam*>(out);

  // Wrap the caller's packed picture; nothing is copied here.
  av_frame_unref(m_pOutFrame);
  m_pOutFrame->pict_type = AV_PICTURE_TYPE_NONE;
  m_pOutFrame->format = m_ePixFmt;
  m_pOutFrame->width = m_nSrcWidth;
  m_pOutFrame->height = m_nSrcHeight;
  m_pOutFrame->pts = 0;
  // With alignment 1 rows have no padding: 1280x720 in YUV420P needs 1280 * 720 * 3 / 2 = 1382400
  // bytes. A longer buffer is accepted, a shorter one refused below.
  const int need = av_image_fill_arrays(m_pOutFrame->data, m_pOutFrame->linesize, data, m_ePixFmt, m_nSrcWidth,
                                        m_nSrcHeight, 1);
  if (need < 0) {
    CodecLog(kLogError, "[CODE]av_image_fill_arrays for frame failed");
    CodecLog(kLogError, "[CODE]FillAVFrame failed");
    av_frame_unref(m_pOutFrame);
    return -1;
  }
  if (need > size) {
    CodecLog(kLogError, "[CODE]av_image_fill_arrays  need buf len[%d], but get [%d]", need, size);
    CodecLog(kLogError, "[CODE]FillAVFrame failed");
    av_frame_unref(m_pOutFrame);
    return -1;
  }

  AVFrame* picture = m_pOutFrame;
  if (m_pFilterGraph != nullptr) {
    picture = RunFilter(m_pOutFrame, false);
    if (picture == nullptr) {
      av_frame_unref(m_pOutFrame);
      return -1;
    }
  }
  // The scaler converts only the size and format it was made for: a picture that comes out of the
  // filter otherwise gets a scaler of its own.
  if (m_pSwsCtx != nullptr && (m_nSwsSrcWidth != picture->width || m_nSwsSrcHeight != picture->height ||
                               m_eSwsSrcFormat != picture->format)) {
    FreeSws();
  }
  if (m_pSwsCtx == nullptr && (picture->width != m_pCodecCtx->width || picture->height != m_pCodecCtx->height ||
                               picture->format != m_pCodecCtx->pix_fmt)) {
    if (SwsCtxInit(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                   m_pCodecCtx->width, m_pCodecCtx->height, m_pCodecCtx->pix_fmt) != 0) {
      CodecLog(kLogError, "[CODE]SwsCtxInit failed");
      if (m_pFilterFrame != nullptr) av_frame_unref(m_pFilterFrame);
      av_frame_unref(m_pOutFrame);
      return -1;
    }
  }
  if (m_pSwsCtx != nullptr) {
    const int ret = ScaleInto(picture);
    // The scaled pixels are in m_pSwsFrame now, so the source frames are let go, also when scaling
    // failed.
    if (m_pFilterFrame != nullptr) av_frame_unref(m_pFilterFrame);
    av_frame_unref(m_pOutFrame);
    if (ret != 0) return -1;
    picture = m_pSwsFrame;
  }

  picture->pict_type = AV_PICTURE_TYPE_NONE;
  // Counts up by one for each picture that gets this far; one that failed in the filter or scaler
  // uses no number.
  picture->pts = m_nPts.fetch_add(1);
  int ret = avcodec_send_frame(m_pCodecCtx, picture);
  if (picture != m_pSwsFrame) {
    if (m_pFilterFrame != nullptr) av_frame_unref(m_pFilterFrame);
    av_frame_unref(m_pOutFrame);
  }
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]Video avcodec_send_frame failed:%d", ret);
    return -1;
  }
  if (m_pPacket == nullptr && (m_pPacket = av_packet_alloc()) == nullptr) return -1;
  av_packet_unref(m_pPacket);
  ret = avcodec_receive_packet(m_pCodecCtx, m_pPacket);
  if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    CodecLog(kLogError, "[CODE]Video avcodec_receive_packet failed:%d", ret);
    return -1;
  }
  if (ret == 0 && out->count < kMaxOutParamCount) {
    AVPacket* entry = m_pPacket;
    if (out->flags & OUTPARAM_FLAG_NOT_USE_CACHE) {
      // A second packet referencing the same data, which the next call's unref of m_pPacket leaves
      // valid.
      entry = av_packet_clone(m_pPacket);
      if (entry == nullptr) return -1;
    }
    out->packets[0] = entry;
    out->count = 1;
    if (vout != nullptr) {
      vout->outData[0].data = entry->data;
      vout->outData[0].size = entry->size;
    }
  }
  if (vout != nullptr) {
    vout->width = m_nOutWidth;
    vout->height = m_nOutHeight;
  }
  return out->count;
}

} // namespace codec_interface
