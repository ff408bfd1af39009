/*
 * Opens, runs and closes an FFmpeg video codec, and turns decoded pictures into the size, format
 * and filtering the host asked for. Init selects the codec and opens its context; Decode feeds it
 * one unit and passes the resulting picture to OutPutFrame, which downloads it from the device if
 * needed, scales it, filters it and stores a reference in the out-parameter. The scaler and the
 * filter graph are built on demand and rebuilt when the picture no longer matches them. m_mutex
 * guards the codec state, while m_easyMutex guards just the pending output settings, so these can
 * be changed during a decode.
 */
#include "video_codec.h"

#include "codec_common.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace codec_interface {

// Computes the output size for a source and a requested box. A zero in either box dimension means
// the source size, and without keepAspect the box is used as given. Otherwise the picture is
// shrunk or enlarged to fit inside the box: 1920x1080 into 800x800 gives 800x450, and 1080x1920
// gives 450x800.
void FitOutputSize(int srcW, int srcH, int dstW, int dstH, bool keepAspect, int& outW, int& outH) {
  if (dstW == 0 || dstH == 0) {
    outW = srcW;
    outH = srcH;
    return;
  }
  if (!keepAspect) {
    outW = dstW;
    outH = dstH;
    return;
  }
  // Cross-multiplying compares the two aspect ratios without rounding, in 64 bits because the
  // products can exceed an int. For 1920x1080 into 800x800 it compares 1536000 with 864000, so the
  // width is the limit.
  const int64_t wide = static_cast<int64_t>(srcW) * dstH;
  const int64_t tall = static_cast<int64_t>(dstW) * srcH;
  // Testing for a zero source here keeps the divisions in the other branches from dividing by
  // zero.
  if (wide == tall || srcW == 0 || srcH == 0) {
    outW = dstW;
    outH = dstH;
  } else if (wide > tall) {
    outW = dstW;
    // The division truncates: 1366x768 into 640x480 gives a height of 359, not 360.
    outH = static_cast<int>(static_cast<int64_t>(srcH) * dstW / srcW);
  } else {
    outW = static_cast<int>(static_cast<int64_t>(srcW) * dstH / srcH);
    outH = dstH;
  }
}

namespace {

// FindCodec treats whatever is not listed here as a decoder, so a new encoder type has to be
// added.
bool IsEncoderType(int type) {
  return type == AV_CODEC_TYPE_H264ENC || type == AV_CODEC_TYPE_HEVCENC || type == AV_CODEC_TYPE_BMPENC;
}

// Hardware types map to the same id as the software ones, because FFmpeg attaches a device to its
// ordinary decoder; FindCodec looks for the matching device configuration afterwards.
// AV_CODEC_ID_NONE finds no codec and so ends in an error there.
AVCodecID CodecIdOf(int type) {
  switch (type) {
    case AV_CODEC_TYPE_H264ENC:
    case AV_CODEC_TYPE_H264DEC:
    case AV_CODEC_TYPE_H264DEC_DXVA2:
    case AV_CODEC_TYPE_H264DEC_D3D12VA:
    case AV_CODEC_TYPE_H264DEC_D3D11VA:
    case AV_CODEC_TYPE_H264DEC_MEDIACODEC:
    case AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX: return AV_CODEC_ID_H264;
    case AV_CODEC_TYPE_HEVCENC:
    case AV_CODEC_TYPE_HEVCDEC:
    case AV_CODEC_TYPE_HEVCDEC_DXVA2:
    case AV_CODEC_TYPE_HEVCDEC_D3D12VA:
    case AV_CODEC_TYPE_HEVCDEC_D3D11VA:
    case AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX: return AV_CODEC_ID_HEVC;
    case AV_CODEC_TYPE_MJPEGDEC: return AV_CODEC_ID_MJPEG;
    case AV_CODEC_TYPE_BMPENC: return AV_CODEC_ID_BMP;
    default: return AV_CODEC_ID_NONE;
  }
}

// Whether an Annex B unit holds at least one NAL unit with a well-formed header (forbidden bit 0;
// for H.265 also layer 0 and a temporal id). Bytes without one are not a stream of this codec.
bool HasWellFormedNal(const uint8_t* data, int size, bool hevc) {
  // Looking for the three-byte start code also finds the four-byte form, one position later. In 00
  // 00 00 01 67 the match is at i = 1, and 0x67 has a clear top bit and type 7, so an H.264 unit
  // passes.
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t first = data[i + 3];
    // A bad header does not condemn the unit; the search goes on to the next start code.
    if (first & 0x80) continue;
    if (!hevc) {
      if ((first & 0x1F) != 0) return true;
    } else if (i + 4 < size) {
      const uint8_t second = data[i + 4];
      // The six-bit layer id straddles both header bytes: its top bit is the lowest bit of the
      // first byte, the rest the upper five bits of the second. 40 01 gives layer 0 and temporal
      // field 1 and passes; 40 09 gives layer 1 and does not.
      const int layer = ((first & 0x01) << 5) | (second >> 3);
      if (layer == 0 && (second & 0x07) != 0) return true;
    }
  }
  return false;
}

// Types whose decoder is opened with one thread (the Direct3D devices).
bool SingleThreadType(int type) {
  // The range depends on the order of the enum: a type inserted between these two would be opened
  // with one thread as well.
  return type >= AV_CODEC_TYPE_HEVCDEC_DXVA2 && type <= AV_CODEC_TYPE_H264DEC_D3D11VA;
}

} // namespace

CFFMpegVideoCodec::~CFFMpegVideoCodec() {
  Uninit();
  // The frame and the packet that cached entries point at go only with the object (see
  // UninitLocked).
  av_frame_free(&m_pOutFrame);
  av_packet_free(&m_pPacket);
}

// Reads the atomic without taking m_mutex, so it does not wait for a running Decode. While Init is
// at work it can already show the type being opened.
CodecType CFFMpegVideoCodec::GetCodecType() {
  return static_cast<CodecType>(m_eCodecType.load());
}

// A device surface format is accepted only with one of the two decoder types that produce it, and
// only without an output size, because surfaces are handed out as they are and not scaled. Formats
// without a rule pass.
int CFFMpegVideoCodec::CheckHardwareFormat(CodecType type, const VideoCodecParam& p) {
  struct Rule {
    PixelFormat format;
    int typeA, typeB;
    const char* mustSet;
    const char* noResize;
  };
  static const Rule kRules[] = {
      {PIX_FMT_DXVA2, AV_CODEC_TYPE_H264DEC_DXVA2, AV_CODEC_TYPE_HEVCDEC_DXVA2,
       "[CODE]PIX_FMT_DXVA2 must set CodecType:AV_CODEC_TYPE_H264DEC_DXVA2/AV_CODEC_TYPE_HEVCDEC_DXVA2",
       "[CODE]PIX_FMT_DXVA2 can not change size"},
      {PIX_FMT_D3D12VA, AV_CODEC_TYPE_H264DEC_D3D12VA, AV_CODEC_TYPE_HEVCDEC_D3D12VA,
       "[CODE]PIX_FMT_D3D12VA must set CodecType:AV_CODEC_TYPE_H264DEC_D3D12VA/AV_CODEC_TYPE_HEVCDEC_D3D12VA",
       "[CODE]PIX_FMT_D3D12VA can not change size"},
      {PIX_FMT_D3D11VA, AV_CODEC_TYPE_H264DEC_D3D11VA, AV_CODEC_TYPE_HEVCDEC_D3D11VA,
       "[CODE]PIX_FMT_D3D11VA must set CodecType:AV_CODEC_TYPE_H264DEC_D3D11VA/AV_CODEC_TYPE_HEVCDEC_D3D11VA",
       "[CODE]PIX_FMT_D3D11VA can not change size"},
      {PIX_FMT_VIDEOTOOLBOX, AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX, AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX,
       "[CODE]PIX_FMT_VIDEOTOOLBOX must set "
       "CodecType:AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX/AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX",
       "[CODE]PIX_FMT_VIDEOTOOLBOX can not change size"},
  };
  for (const auto& rule : kRules) {
    if (p.ePixelFormat != rule.format) continue;
    if (type != rule.typeA && type != rule.typeB) {
      CodecLog(kLogError, "%s", rule.mustSet);
      return -1;
    }
    if (p.dstWidth != 0 || p.dstHeight != 0) {
      CodecLog(kLogError, "%s", rule.noResize);
      return -1;
    }
  }
  return 0;
}

// Sets m_bDecoder, m_pCodec and m_eHwPixFmt, on which the context setup and the output path rely.
// A hardware type succeeds only if the codec offers a configuration for its device kind that works
// through a device context.
int CFFMpegVideoCodec::FindCodec(CodecType type) {
  m_bDecoder = !IsEncoderType(type);
  m_eHwPixFmt = AV_PIX_FMT_NONE;
  if (type == AV_CODEC_TYPE_H264DEC_MEDIACODEC) {
    // Looked up by name, since a lookup by id would give FFmpeg's default H.264 decoder.
    m_pCodec = avcodec_find_decoder_by_name("h264_mediacodec");
  } else if (m_bDecoder) {
    m_pCodec = avcodec_find_decoder(CodecIdOf(type));
  } else {
    m_pCodec = avcodec_find_encoder(CodecIdOf(type));
  }
  if (m_pCodec == nullptr) {
    CodecLog(kLogError, "[CODE]Codec not found for AVCodecType:%d", static_cast<int>(type));
    return -1;
  }
  if (!IsHardwareCodecType(type)) return 0;
  const AVHWDeviceType kind = HwDeviceTypeOf(type);
  // The loop needs no upper bound: FFmpeg returns null past the last configuration.
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(m_pCodec, i);
    if (config == nullptr) break;
    CodecLog(kLogDebug, "[CODE]hw[%d]", static_cast<int>(config->device_type));
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && kind != AV_HWDEVICE_TYPE_NONE &&
        config->device_type == kind) {
      m_eHwPixFmt = config->pix_fmt;
      return 0;
    }
  }
  CodecLog(kLogError, "[CODE]avcodec_get_hw_config failed");
  return -1;
}

// Called by FFmpeg with the formats it can offer, ended by AV_PIX_FMT_NONE. Returning
// AV_PIX_FMT_NONE makes the decoder fail instead of silently falling back to software decoding.
AVPixelFormat CFFMpegVideoCodec::GetFormat(AVCodecContext* ctx, const AVPixelFormat* formats) {
  // Accepts the device's own surface format; the device kind decides which one that is.
  auto* self = static_cast<CFFMpegVideoCodec*>(ctx->opaque);
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (self != nullptr && *f == self->m_eHwPixFmt) return *f;
  }
  return AV_PIX_FMT_NONE;
}

// Called by FFmpeg, possibly from its decoding threads, whenever a software decoder needs a
// picture buffer. The object is recovered from the opaque pointer that NewContext stored, and its
// pool supplies the buffer.
int CFFMpegVideoCodec::GetPictureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* self = static_cast<CFFMpegVideoCodec*>(ctx->opaque);
  if (self == nullptr) return avcodec_default_get_buffer2(ctx, frame, flags);
  return self->m_pictures.Get(ctx, frame, flags);
}

// Allocates and prepares a context but does not open it; the caller does that and owns the result.
// It reads m_eCodecType, m_pCodec and m_eHwPixFmt, so these must be set first. A null p, as
// DecodeChangeSize passes, means that the device already held is used again.
AVCodecContext* CFFMpegVideoCodec::NewContext(const VideoCodecParam* p, const char* deviceFailure) {
  AVCodecContext* ctx = avcodec_alloc_context3(m_pCodec);
  if (ctx == nullptr) {
    CodecLog(kLogError, "[CODE]Could not allocate video codec context");
    return nullptr;
  }
  const int type = m_eCodecType.load();
  if (IsHardwareCodecType(type) && type != AV_CODEC_TYPE_H264DEC_MEDIACODEC) {
    ctx->pix_fmt = m_eHwPixFmt;
    if (p != nullptr && p->hwDeviceCtx != nullptr) {
      av_buffer_unref(&m_pHwDevice);
      // The codec takes its own reference, so the host may drop its own at any time.
      m_pHwDevice = av_buffer_ref(static_cast<AVBufferRef*>(p->hwDeviceCtx));
    }
    if (m_pHwDevice != nullptr) {
      // The context gets a second reference: freeing the context drops that one and leaves
      // m_pHwDevice usable for the next context.
      ctx->hw_device_ctx = av_buffer_ref(m_pHwDevice);
    } else {
      // A device created here is not kept in m_pHwDevice. It belongs to the context, and a later
      // context without a host device creates another with the same queue count and adapter index.
      ctx->hw_device_ctx = CreateHwDevice(type, m_nCommandQueueCount, m_nAdapterIndex,
                                          "codec_interface::CFFMpegVideoCodec::CreateVideoHwDeviceCtx");
    }
    if (ctx->hw_device_ctx == nullptr) {
      CodecLog(kLogError, "%s", deviceFailure);
      avcodec_free_context(&ctx);
      return nullptr;
    }
    if (type == AV_CODEC_TYPE_H264DEC_D3D11VA || type == AV_CODEC_TYPE_HEVCDEC_D3D11VA) {
      ctx->opaque = this;
      ctx->get_format = GetFormat;
    }
  } else if (m_bDecoder) {
    ctx->opaque = this;
    ctx->get_buffer2 = GetPictureBuffer;  // thread-safe: the pool takes its own lock
#if FF_API_THREAD_SAFE_CALLBACKS
    // This FFmpeg still asks for the mark before a decoder with frame threads calls it.
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
    ctx->thread_safe_callbacks = 1;
    _Pragma("GCC diagnostic pop")
#endif
  }
  return ctx;
}

// Takes the pointer by reference, so the caller's variable is null afterwards and a second call
// does nothing.
void CFFMpegVideoCodec::FreeContext(AVCodecContext*& ctx) {
  if (ctx == nullptr) return;
  if (ctx->hw_device_ctx != nullptr) {
    CodecLog(kLogDebug, "[CODE]hw_device_ctx [%d]", av_buffer_get_ref_count(ctx->hw_device_ctx));
  }
  // avcodec_free_context frees the extradata and drops the device reference itself.
  avcodec_free_context(&ctx);
}

int CFFMpegVideoCodec::Init(CodecType type, const void* param) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second Init on an open codec reports success and ignores its parameters; ReInit or Uninit is
  // the way to change them.
  if (m_bInit) return 0;
  if (param == nullptr || type < AV_CODEC_TYPE_H264ENC || type > AV_CODEC_TYPE_BMPENC) {
    CodecLog(kLogError, "[CODE]Do not support type[%d]", static_cast<int>(type));
    return -1;
  }
  VideoCodecParam p;
  std::memcpy(&p, param, sizeof(p));
  // The text comes from the caller's memory and is used as a C string below, so its end is forced.
  p.filter[sizeof(p.filter) - 1] = '\0';

  if (p.ePixelFormat == PIX_FMT_NONE) {
    m_ePixFmt = AV_PIX_FMT_NONE;
  } else if (p.ePixelFormat > PIX_FMT_NONE && p.ePixelFormat <= PIX_FMT_VIDEOTOOLBOX) {
    m_ePixFmt = ToAvPixelFormat(p.ePixelFormat);
  }
  if (CheckHardwareFormat(type, p) != 0) return -1;
  if (FindCodec(type) != 0) return -1;

  const int previousType = m_eCodecType.load();
  m_eCodecType = type;  // the context helpers read it; restored below on failure
  m_nCommandQueueCount = p.commandQueueCount;
  m_nAdapterIndex = p.adapterIndex;
  // Unwinds whatever has been built so far and puts the previous type back. The returns above do
  // not need it, since nothing has been allocated by then.
  auto fail = [&] {
    UninitLocked();
    m_eCodecType = previousType;
    return -1;
  };

  if (type == AV_CODEC_TYPE_H264DEC_MEDIACODEC) {
    // Opened at the first packet on platforms that carry the device; none does here.
    m_pCodecCtx = avcodec_alloc_context3(m_pCodec);
  } else {
    m_pCodecCtx = NewContext(&p, "[CODE]hw_decoder_init failed");
  }
  if (m_pCodecCtx == nullptr) return fail();
  if (m_pPacket == nullptr) m_pPacket = av_packet_alloc();
  m_pFrame = av_frame_alloc();
  if (m_pPacket == nullptr || m_pFrame == nullptr) {
    CodecLog(kLogDebug, "[CODE]Could not allocate video frame");
    return fail();
  }
  if (m_pOutFrame == nullptr) m_pOutFrame = av_frame_alloc();
  if (m_pOutFrame == nullptr) {
    CodecLog(kLogDebug, "[CODE]Could not allocate temp video frame");
    return fail();
  }

  AVDictionary* opts = nullptr;
  if (m_bDecoder) {
    m_nSrcWidth = p.srcWidth;
    m_nSrcHeight = p.srcHeight;
    // A size given by the host is binding: Decode refuses pictures that differ from it. With 0x0
    // the size is learned from the first picture and may change later.
    m_bFixedSize = p.srcWidth != 0 || p.srcHeight != 0;
    if (SingleThreadType(type)) av_dict_set(&opts, "threads", "1", 0);
  } else if (InitEncode(p, &opts) != 0) {
    CodecLog(kLogDebug, "[CODE]InitEncode failed");
    av_dict_free(&opts);
    return fail();
  }

  if (type != AV_CODEC_TYPE_H264DEC_MEDIACODEC) {
    const int ret = avcodec_open2(m_pCodecCtx, m_pCodec, &opts);
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed
    // whether or not the codec opened.
    av_dict_free(&opts);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]Could not open codec:[%d][%s]", ret, AvErrorText(ret).c_str());
      return fail();
    }
  } else {
    av_dict_free(&opts);
    if (p.hwDeviceCtx != nullptr) m_pHwDevice = av_buffer_ref(static_cast<AVBufferRef*>(p.hwDeviceCtx));
  }

  m_strFilter = p.filter;
  // An encoder's input size and format are known here, so its graph is built at once and a bad
  // filter text fails Init. A decoder's graph waits in RunFilter for the first picture.
  if (!m_bDecoder && p.filter[0] != '\0') {
    if (InitFilter(p.srcWidth, p.srcHeight, m_ePixFmt, m_pCodecCtx->time_base, m_pCodecCtx->sample_aspect_ratio) !=
        0) {
      CodecLog(kLogError, "[CODE]InitFilter failed");
      return fail();
    }
  }

  m_nDstWidth = p.dstWidth;
  m_nDstHeight = p.dstHeight;
  m_bKeepAspect = p.keepAspect == 1;
  m_bInit = true;
  InstallFfmpegLogOnce();
  CodecLog(kLogInfo, "[CODE]video codec init succ; Using codec: %s (ID: %d)", m_pCodec->name,
           static_cast<int>(m_pCodec->id));
  return 0;
}

void CFFMpegVideoCodec::Uninit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  UninitLocked();
}

// Drops both scalers, so the next ScaleTo chooses and builds one anew. The output frame is kept;
// KeepScaleSizes empties it when a new scaler is made.
void CFFMpegVideoCodec::FreeSws() {
  sws_freeContext(m_pSwsCtx);
  m_pSwsCtx = nullptr;
  m_pLanczos.reset();
}

// The source and sink contexts belong to the graph and go with it, so their pointers are only
// cleared. Resetting the recorded size and format keeps them from describing a graph that no
// longer exists.
void CFFMpegVideoCodec::FreeFilter() {
  avfilter_inout_free(&m_pFilterInputs);
  avfilter_inout_free(&m_pFilterOutputs);
  avfilter_graph_free(&m_pFilterGraph);
  m_pBufferSrcCtx = nullptr;
  m_pBufferSinkCtx = nullptr;
  m_nFilterWidth = m_nFilterHeight = 0;
  m_nFilterFormat = -1;
}

// Expects m_mutex to be held. Init and ReInit call this on failure with the lock already taken,
// and taking it again through Uninit would deadlock. It also copes with a half-built object, since
// members that were not reached are still null.
void CFFMpegVideoCodec::UninitLocked() {
  // The context goes before the picture pool, so that no decoding thread is left to ask the pool
  // for a buffer while it is reset.
  FreeContext(m_pCodecCtx);
  m_pictures.Reset();
  av_buffer_unref(&m_pHwDevice);
  av_frame_free(&m_pFrame);
  FreeSws();
  FreeFilter();
  av_frame_free(&m_pFilterFrame);
  av_frame_free(&m_pHwFrame);
  av_frame_free(&m_pSwsFrame);
  // m_pOutFrame (a decoder's picture) and m_pPacket (an encoder's packet) are what an out-parameter
  // without OUTPARAM_FLAG_NOT_USE_CACHE holds as its entry, and a host may clear or destroy that
  // out-parameter after this: they let go of what they hold here but stay allocated, are used again
  // by the next Init and are freed with the object.
  av_frame_unref(m_pOutFrame);
  // Unlike av_frame_unref, av_packet_unref does not accept null, hence the test.
  if (m_pPacket != nullptr) av_packet_unref(m_pPacket);
  m_pCodec = nullptr;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(m_input);
  if (m_bInit) CodecLog(kLogDebug, "[CODE]video codec uninit");
  m_bInit = false;
}

// Replaces the context of an open codec with one for new sizes and output format. The codec type
// and the filter text stay those already in use. Bad arguments leave the codec as it was, but once
// the new context is being made a failure closes it, and Init is needed again.
int CFFMpegVideoCodec::ReInit(const void* param) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pCodecCtx == nullptr || !m_bInit) {
    CodecLog(kLogError, "[CODE]AVCodecContext is null");
    return -1;
  }
  if (param == nullptr) return -1;
  VideoCodecParam p;
  std::memcpy(&p, param, sizeof(p));
  if (p.ePixelFormat == PIX_FMT_NONE) {
    m_ePixFmt = AV_PIX_FMT_NONE;
  } else if (p.ePixelFormat > PIX_FMT_NONE && p.ePixelFormat < PIX_FMT_DXVA2) {
    m_ePixFmt = ToAvPixelFormat(p.ePixelFormat);
  }
  m_nDstWidth = p.dstWidth;
  m_nDstHeight = p.dstHeight;
  m_bKeepAspect = p.keepAspect == 1;
  // ScaleTo does not compare the output size with the scaler's, so a scaler made for the old one
  // has to go here.
  FreeSws();
  // Dropping the held device makes NewContext take the one in the new parameters, or create one if
  // there is none.
  av_buffer_unref(&m_pHwDevice);

  // The new context is made and opened before the old one goes, and a failure closes the object:
  // it is never left open without a usable decoder.
  AVCodecContext* ctx = NewContext(&p, "[CODE]hw_decoder_init failed");
  if (ctx == nullptr) {
    UninitLocked();
    return -1;
  }
  AVCodecContext* old = m_pCodecCtx;
  m_pCodecCtx = ctx;
  AVDictionary* opts = nullptr;
  int ret = 0;
  if (m_bDecoder) {
    m_nSrcWidth = p.srcWidth;
    m_nSrcHeight = p.srcHeight;
    m_bFixedSize = p.srcWidth != 0 || p.srcHeight != 0;
  } else if (InitEncode(p, &opts) != 0) {
    CodecLog(kLogError, "[CODE]InitEncode failed");
    ret = -1;
  }
  if (ret == 0 && m_eCodecType.load() != AV_CODEC_TYPE_H264DEC_MEDIACODEC) {
    ret = avcodec_open2(m_pCodecCtx, m_pCodec, &opts);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]Could not open codec");
      ret = -1;
    }
  }
  av_dict_free(&opts);
  // The old context goes on both paths. After a failure m_pCodecCtx holds the new one, which
  // UninitLocked then frees.
  FreeContext(old);
  if (ret != 0) {
    UninitLocked();
    return -1;
  }
  return 0;
}

// Only records the request, under its own lock, so the caller does not wait for a running Decode.
// OutPutFrame applies it before the next picture is delivered; a second call before that replaces
// the first.
void CFFMpegVideoCodec::ResetDecodeEasyParam(const DecodeEasyParam& param) {
  std::lock_guard<std::mutex> lock(m_easyMutex);
  m_easyParam = param;
  m_easyParam.filter[sizeof(m_easyParam.filter) - 1] = '\0';
  m_bEasyPending = true;
}

// Reopens the decoder after the stream changed its picture size. Decode calls it with m_mutex
// held.
int CFFMpegVideoCodec::DecodeChangeSize() {
  if (!m_bDecoder) return -1;
  FreeSws();
  if (m_pCodecCtx == nullptr) return 0;
  // Made and opened beside the old context: when it cannot be made the old decoder stays in use.
  AVCodecContext* ctx =
      NewContext(nullptr, "[CODE]codec_interface::CFFMpegVideoCodec::DecodeChangeSize hw_decoder_init failed");
  if (ctx == nullptr) return -1;
  if (m_eCodecType.load() != AV_CODEC_TYPE_H264DEC_MEDIACODEC) {
    const int ret = avcodec_open2(ctx, m_pCodec, nullptr);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]%s Could not open codec", "codec_interface::CFFMpegVideoCodec::DecodeChangeSize");
      avcodec_free_context(&ctx);
      return -1;
    }
  }
  FreeContext(m_pCodecCtx);
  m_pCodecCtx = ctx;
  return 0;
}

// Decodes one unit and delivers at most one picture. Returns the number of pictures, 0 when the
// decoder needs more input first, -1 for bad arguments, a refused size or failed output, and -2
// when the data was rejected and the decoder flushed.
int CFFMpegVideoCodec::Decode(const uint8_t* data, int size, COutParam* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto* vout = dynamic_cast<CVideoDecodeOutParam*>(out);
  if (!m_bInit || !m_bDecoder || size <= 0 || data == nullptr || m_pCodecCtx == nullptr || vout == nullptr) return -1;
  // Reset before any decoding, so that a unit without a picture does not appear to return the
  // previous one.
  vout->count = 0;
  vout->decodeError = 0;

  // FFmpeg's parsers read a few bytes ahead; the unit is copied in front of zeroed padding.
  m_input.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(m_input.data(), data, static_cast<size_t>(size));
  std::memset(m_input.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_packet_unref(m_pPacket);
  // The packet points at m_input without a reference-counted buffer, so FFmpeg copies the data if
  // it has to keep it. That is why m_input can be overwritten by the next call.
  m_pPacket->data = m_input.data();
  m_pPacket->size = size;

  const AVCodecID id = m_pCodec->id;
  // Only H.264 and H.265 units are checked, since the other decoder type, MJPEG, has no NAL units.
  if ((id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) && !HasWellFormedNal(data, size, id == AV_CODEC_ID_HEVC)) {
    CodecLog(kLogError, "[CODE]video avcodec_send_packet failed:%d", AVERROR_INVALIDDATA);
    avcodec_flush_buffers(m_pCodecCtx);
    return -2;
  }

  // The second pass is there solely for a size change. If a 640x360 stream turns 1280x720, the
  // first pass notices it and reopens the decoder, and the second decodes the same unit with the
  // new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int ret = avcodec_send_packet(m_pCodecCtx, m_pPacket);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
      // Damaged or foreign bytes: the decoder starts clean and waits for the next key picture.
      CodecLog(kLogError, "[CODE]video avcodec_send_packet failed:%d", ret);
      avcodec_flush_buffers(m_pCodecCtx);
      return -2;
    }
    ret = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
    // Not an error: the decoder has taken the unit but has no picture ready yet.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return vout->count;
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]video avcodec_receive_frame failed:%d", ret);
      avcodec_flush_buffers(m_pCodecCtx);
      return -2;
    }
    // A damaged picture is still delivered; the flag lets the host decide what to do with it.
    if (m_pFrame->decode_error_flags != 0 || (m_pFrame->flags & AV_FRAME_FLAG_CORRUPT)) vout->decodeError = 1;

    const int w = m_pFrame->width, h = m_pFrame->height;
    if (m_nSrcWidth != 0 && m_nSrcHeight != 0 && (m_nSrcWidth != w || m_nSrcHeight != h)) {
      if (m_bFixedSize) {
        CodecLog(kLogError, "[CODE]Src pix changed [%d*%d]->[%d*%d]", m_nSrcWidth, m_nSrcHeight, w, h);
        return -1;
      }
      CodecLog(kLogInfo, "[CODE]Src pix changed[%d*%d]->[%d*%d] DecodeChangeSize", m_nSrcWidth, m_nSrcHeight, w, h);
      // Stored before reopening, so the second pass finds matching sizes and does not reopen
      // again. If reopening fails, later pictures of this size are delivered by the old decoder
      // without another attempt.
      m_nSrcWidth = w;
      m_nSrcHeight = h;
      if (DecodeChangeSize() != 0) {
        // The old decoder keeps running and the next unit decodes with it.
        CodecLog(kLogError, "[CODE]DecodeChangeSize failed");
        av_frame_unref(m_pFrame);
        return -1;
      }
      vout->count = 0;
      vout->decodeError = 0;
      av_frame_unref(m_pFrame);
      continue;  // the same unit again, into the new decoder
    }
    // The first picture of a stream whose size was not given: it is recorded, and the decoder need
    // not be reopened.
    if (m_nSrcWidth == 0 || m_nSrcHeight == 0) {
      CodecLog(kLogInfo, "[CODE]Src pix changed [%d*%d]->[%d*%d]", m_nSrcWidth, m_nSrcHeight, w, h);
      m_nSrcWidth = w;
      m_nSrcHeight = h;
    }
    if (vout->count >= kMaxOutParamCount) {
      CodecLog(kLogWarning, "[CODE]Get[%d] frame for one time", vout->count);
      return kMaxOutParamCount;
    }
    if (OutPutFrame(vout) != 0) {
      CodecLog(kLogError, "[CODE]OutPutFrame failed!");
      return -1;
    }
    return vout->count;
  }
  return vout->count;
}

// Does nothing when a context exists, whatever its sizes, so a caller that wants other ones must
// call FreeSws first.
int CFFMpegVideoCodec::SwsCtxInit(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH,
                                  AVPixelFormat dstFmt) {
  if (m_pSwsCtx != nullptr) return 0;
  m_pSwsCtx = sws_getContext(srcW, srcH, srcFmt, dstW, dstH, dstFmt, SWS_LANCZOS, nullptr, nullptr, nullptr);
  if (m_pSwsCtx == nullptr) {
    CodecLog(kLogError, "[CODE]sws_getContext failed:%d-%d %d  %d-%d %d", srcW, srcH, static_cast<int>(srcFmt), dstW,
             dstH, static_cast<int>(dstFmt));
    return -1;
  }
  if (KeepScaleSizes(srcW, srcH, srcFmt, dstW, dstH, dstFmt) != 0) {
    // A context without recorded sizes could not be matched against later pictures, so it is not
    // kept.
    FreeSws();
    return -1;
  }
  return 0;
}

// Records what the new scaler was made for, which ScaleTo compares with each picture. The output
// frame is emptied because its buffer may have the old scaler's size.
int CFFMpegVideoCodec::KeepScaleSizes(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH,
                                      AVPixelFormat dstFmt) {
  if (m_pSwsFrame != nullptr) {
    av_frame_unref(m_pSwsFrame);
  } else if ((m_pSwsFrame = av_frame_alloc()) == nullptr) {
    CodecLog(kLogError, "[CODE]av_frame_alloc failed");
    return -1;
  }
  m_nSwsSrcWidth = srcW;
  m_nSwsSrcHeight = srcH;
  m_eSwsSrcFormat = srcFmt;
  m_nSwsDstWidth = dstW;
  m_nSwsDstHeight = dstH;
  m_eSwsDstFormat = dstFmt;
  return 0;
}

// Returns true when the frame has been described but still needs a buffer. OutPutFrame drops the
// cached reference before scaling, so a host using the cache normally gets the same buffer again,
// while one still holding a cloned entry keeps its picture and a new buffer is made.
bool CFFMpegVideoCodec::ReadyScaledFrame() {
  // The scaled picture's buffer is reused unless a caller still holds a reference to it.
  if (m_pSwsFrame->buf[0] != nullptr && !av_frame_is_writable(m_pSwsFrame)) av_frame_unref(m_pSwsFrame);
  if (m_pSwsFrame->buf[0] != nullptr) return false;
  m_pSwsFrame->width = m_nSwsDstWidth;
  m_pSwsFrame->height = m_nSwsDstHeight;
  m_pSwsFrame->format = m_eSwsDstFormat;
  return true;
}

int CFFMpegVideoCodec::ScaleInto(const AVFrame* src) {
  if (ReadyScaledFrame()) {
    const int ret = MappedFrameBuffer(m_pSwsFrame);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]scaled picture buffer [%d*%d] failed:%d", m_pSwsFrame->width, m_pSwsFrame->height, ret);
      // Emptying the frame makes the next call start with a new buffer instead of a half-prepared
      // one.
      av_frame_unref(m_pSwsFrame);
      return -1;
    }
  }
  const int ret = sws_scale_frame(m_pSwsCtx, m_pSwsFrame, src);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]sws_scale_frame failed:%d", ret);
    av_frame_unref(m_pSwsFrame);
    return -1;
  }
  return 0;
}

// A -1 is not fatal: ScaleTo then tries the general scaler. Only 4:2:0 to BGRA is handled, and the
// last argument of the scaler's Init tells it whether the source is the YUVJ420P variant, which
// uses the full value range.
int CFFMpegVideoCodec::LanczosInit(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH,
                                   AVPixelFormat dstFmt) {
  if ((srcFmt != AV_PIX_FMT_YUV420P && srcFmt != AV_PIX_FMT_YUVJ420P) || dstFmt != AV_PIX_FMT_BGRA) return -1;
  auto scaler = std::make_unique<LanczosScaler>();
  if (!scaler->Init(srcW, srcH, dstW, dstH, srcFmt == AV_PIX_FMT_YUVJ420P)) return -1;
  if (KeepScaleSizes(srcW, srcH, srcFmt, dstW, dstH, dstFmt) != 0) return -1;
  // Stored only after every step has succeeded, so a set m_pLanczos comes with recorded sizes and
  // an allocated output frame.
  m_pLanczos = std::move(scaler);
  return 0;
}

int CFFMpegVideoCodec::LanczosInto(const AVFrame* src) {
  if (ReadyScaledFrame()) {
    // Packed rows (BGRA rows are whole pixels already): a host that takes a packed picture is
    // handed this one as it is, without a copy.
    const int ret = MappedFrameBuffer(m_pSwsFrame, 1);
    if (ret < 0) {
      CodecLog(kLogError, "[CODE]scaled picture buffer [%d*%d] failed:%d", m_pSwsFrame->width, m_pSwsFrame->height, ret);
      av_frame_unref(m_pSwsFrame);
      return -1;
    }
  }
  m_pLanczos->Scale(src->data, src->linesize, m_pSwsFrame->data[0], m_pSwsFrame->linesize[0]);
  return 0;
}

// Converts src to the target format and the configured output size. The result is m_pSwsFrame,
// which stays owned by the codec and may be overwritten by the next picture. The output size is
// not compared with the scaler's, so code that changes it must call FreeSws, as OutPutFrame and
// ReInit do.
int CFFMpegVideoCodec::ScaleTo(AVFrame* src, AVPixelFormat target, AVFrame** result) {
  // A scaler only converts what it was made for: another size or format makes a new one.
  if ((m_pSwsCtx != nullptr || m_pLanczos) &&
      (m_nSwsSrcWidth != src->width || m_nSwsSrcHeight != src->height || m_eSwsSrcFormat != src->format ||
       m_eSwsDstFormat != target)) {
    FreeSws();
  }
  if (m_pSwsCtx == nullptr && !m_pLanczos) {
    int outW = 0, outH = 0;
    FitOutputSize(src->width, src->height, m_nDstWidth, m_nDstHeight, m_bKeepAspect, outW, outH);
    CodecLog(kLogInfo, "[CODE]Get RelDst[%d*%d] format[%d->%d]", outW, outH, src->format, static_cast<int>(target));
    // Decoded 4:2:0 pictures shrunk for a BGRA host go through the decoder's own Lanczos scaler,
    // which agrees with the general one there and is faster; enlarged or same-size pictures and
    // any other pair of formats go through the general one.
    const bool shrunk = outW < src->width && outH < src->height;
    // The order of the conditions picks the scaler: a picture that is not shrunk skips
    // LanczosInit, and a successful LanczosInit skips SwsCtxInit. The error branch is reached only
    // when the general scaler fails as well.
    if ((!shrunk ||
         LanczosInit(src->width, src->height, static_cast<AVPixelFormat>(src->format), outW, outH, target) != 0) &&
        SwsCtxInit(src->width, src->height, static_cast<AVPixelFormat>(src->format), outW, outH, target) != 0) {
      CodecLog(kLogError, "[CODE]SwsCtxInit failed");
      return -1;
    }
  }
  if ((m_pLanczos ? LanczosInto(src) : ScaleInto(src)) != 0) return -1;
  if (m_pSwsFrame->height != m_nSwsDstHeight || m_pSwsFrame->width != m_nSwsDstWidth) {
    CodecLog(kLogError, "[CODE]sws_scale get height[%d] is diff with [%d]", m_pSwsFrame->height, m_pSwsFrame->width);
    av_frame_unref(m_pSwsFrame);
    return -1;
  }
  // The output frame is reused, so without this it could carry the timestamp of an earlier
  // picture.
  m_pSwsFrame->pts = src->pts;
  *result = m_pSwsFrame;
  return 0;
}

// Brings the picture in m_pFrame to its final form and appends it to out. Steps that are not
// needed are skipped, so a picture already in the wanted form is passed on by reference. Expects
// m_mutex to be held.
int CFFMpegVideoCodec::OutPutFrame(CVideoDecodeOutParam* out) {
  {
    // Held only while the pending settings are taken over, so ResetDecodeEasyParam is not blocked
    // during scaling and filtering.
    std::lock_guard<std::mutex> lock(m_easyMutex);
    if (m_bEasyPending) {
      if (m_easyParam.width != m_nDstWidth || m_easyParam.height != m_nDstHeight) {
        CodecLog(kLogInfo, "[CODE]reset decode easy param [%d*%d]", m_easyParam.width, m_easyParam.height);
        FreeSws();
        m_nDstWidth = m_easyParam.width;
        m_nDstHeight = m_easyParam.height;
      }
      // The graph is costly to build, so it is dropped only if the text really differs. An empty
      // text turns filtering off.
      if (m_strFilter != m_easyParam.filter) {
        FreeFilter();
        m_strFilter = m_easyParam.filter;
      }
      m_bEasyPending = false;
    }
  }
  // The entries of the previous call are released here (their validity ends with this call).
  av_frame_unref(m_pOutFrame);

  AVFrame* picture = m_pFrame;
  const int type = m_eCodecType.load();
  // True only if both dimensions are 0. With just one at 0 the picture goes through the scaler,
  // and FitOutputSize picks the source size.
  const bool passthrough = m_nDstWidth == 0 && m_nDstHeight == 0;
  if (!(passthrough && (m_ePixFmt == AV_PIX_FMT_NONE || m_ePixFmt == m_pFrame->format))) {
    // The picture lies in device memory and the host wants something other than the surface
    // itself, so it is first copied to system memory, where the scaler can read it.
    if (IsHardwareCodecType(type) && m_eHwPixFmt != m_ePixFmt && m_pFrame->format == m_eHwPixFmt) {
      if (m_pHwFrame == nullptr && (m_pHwFrame = av_frame_alloc()) == nullptr) {
        CodecLog(kLogError, "[CODE]av_frame_alloc failed");
        return -1;
      }
      // Emptying the frame also clears its format, which lets FFmpeg choose one that the device
      // can transfer to.
      av_frame_unref(m_pHwFrame);
      if (av_hwframe_transfer_data(m_pHwFrame, m_pFrame, 0) < 0) {
        CodecLog(kLogError, "[CODE]av_hwframe_transfer_data failed");
        return -1;
      }
      picture = m_pHwFrame;
    }
    // Tested again because the download may already have produced the wanted format; a surface
    // that arrives as NV12 for an NV12 host needs no scaling.
    if (!(passthrough && (m_ePixFmt == AV_PIX_FMT_NONE || m_ePixFmt == picture->format))) {
      const AVPixelFormat target =
          m_ePixFmt != AV_PIX_FMT_NONE ? m_ePixFmt : static_cast<AVPixelFormat>(picture->format);
      if (ScaleTo(picture, target, &picture) != 0) return -1;
    }
  }
  AVFrame* filtered = RunFilter(picture, true);
  // A null from RunFilter means no filter or a failed one; in either case the unfiltered picture
  // is delivered.
  int ret = FrameReplace(m_pOutFrame, filtered != nullptr ? filtered : picture);
  if (filtered != nullptr) av_frame_unref(filtered);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]av_frame_replace failed:%d", ret);
    return -1;
  }

  AVFrame* entry = m_pOutFrame;
  // With the flag the host gets a clone of its own that outlives the next call. Without it the
  // entry is m_pOutFrame itself, which the next picture overwrites.
  if (out->flags & OUTPARAM_FLAG_NOT_USE_CACHE) {
    entry = av_frame_clone(m_pOutFrame);
    if (entry == nullptr) {
      CodecLog(kLogError, "[CODE]av_frame_clone failed");
      return -1;
    }
  }
  m_nOutWidth = entry->width;
  m_nOutHeight = entry->height;
  const int i = out->count++;
  out->frames[i] = entry;
  for (int plane = 0; plane < 4; ++plane) {
    out->outData[i].data[plane] = entry->data[plane];
    out->outData[i].linesize[plane] = entry->linesize[plane];
  }
  out->width = entry->width;
  out->height = entry->height;
  // A format without a counterpart is reported as PIX_FMT_NONE and logged, but the picture is
  // still delivered.
  out->pixelFormat = FromAvPixelFormat(entry->format);
  if (out->pixelFormat == PIX_FMT_NONE) CodecLog(kLogError, "[CODE]unsupport format[%d]", entry->format);
  return 0;
}

// Passes one picture through the filter graph and returns m_pFilterFrame, or null if there is no
// filter or a step fails. With build false an existing matching graph is used but none is created.
AVFrame* CFFMpegVideoCodec::RunFilter(AVFrame* in, bool build) {
  if (m_strFilter.empty()) return nullptr;
  // A graph is configured for one picture size and format; a picture of another one gets a new
  // graph rather than being pushed through links sized for the old one.
  if (m_pFilterGraph != nullptr &&
      (m_nFilterWidth != in->width || m_nFilterHeight != in->height || m_nFilterFormat != in->format)) {
    FreeFilter();
  }
  if (m_pFilterGraph == nullptr) {
    if (!build) return nullptr;
    const AVRational tb = m_pCodecCtx != nullptr ? m_pCodecCtx->time_base : AVRational{0, 1};
    const AVRational sar = m_pCodecCtx != nullptr ? m_pCodecCtx->sample_aspect_ratio : AVRational{0, 1};
    if (InitFilter(in->width, in->height, in->format, tb, sar) != 0) {
      CodecLog(kLogError, "[CODE]InitFilter failed");
      return nullptr;
    }
  }
  if (m_pFilterFrame == nullptr) return nullptr;
  av_frame_unref(m_pFilterFrame);
  // Keeping the reference leaves the input picture intact, which the caller needs when it falls
  // back to the unfiltered one.
  if (av_buffersrc_add_frame_flags(m_pBufferSrcCtx, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    CodecLog(kLogError, "[CODE]av_buffersrc_add_frame failed");
    return nullptr;
  }
  // A filter that holds pictures back also ends here, because the sink has nothing to give yet.
  if (av_buffersink_get_frame(m_pBufferSinkCtx, m_pFilterFrame) < 0) {
    CodecLog(kLogError, "[CODE]av_buffersink_get_frame failed");
    return nullptr;
  }
  return m_pFilterFrame;
}

// Builds the graph as buffer source, parsed filter text, buffer sink. A failure at any step calls
// FreeFilter, so a non-null m_pFilterGraph after return means a configured graph.
int CFFMpegVideoCodec::InitFilter(int width, int height, int format, AVRational timeBase, AVRational sar) {
  FreeFilter();
  // The buffer source needs a valid time base, so an unset 0/1 becomes 1/25, while 1/30 stays as
  // it is.
  const int num = timeBase.num != 0 ? timeBase.num : 1;
  const int den = timeBase.den != 1 ? timeBase.den : 25;
  char args[512];
  std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", width, height,
                format, num, den, sar.num, sar.den);
  char err[1024];
  m_pFilterGraph = avfilter_graph_alloc();
  if (m_pFilterGraph == nullptr) {
    CodecLog(kLogError, "[CODE]avfilter_graph_alloc failed");
    return -1;
  }
  int ret = avfilter_graph_create_filter(&m_pBufferSrcCtx, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                         m_pFilterGraph);
  if (ret < 0) {
    av_strerror(ret, err, sizeof(err));
    CodecLog(kLogDebug, "[CODE]avfilter_graph_create_filter for src avfilter failed：[%s]", err);
    FreeFilter();
    return -1;
  }
  ret = avfilter_graph_create_filter(&m_pBufferSinkCtx, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     m_pFilterGraph);
  if (ret < 0) {
    av_strerror(ret, err, sizeof(err));
    CodecLog(kLogDebug, "[CODE]avfilter_graph_create_filter for sink avfilter failed：[%s]", err);
    FreeFilter();
    return -1;
  }
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  // Parsing returns the pads that the text left open. The lists are stored in members straight
  // away so that FreeFilter releases them on every later path.
  ret = avfilter_graph_parse2(m_pFilterGraph, m_strFilter.c_str(), &inputs, &outputs);
  m_pFilterInputs = inputs;
  m_pFilterOutputs = outputs;
  if (ret < 0) {
    av_strerror(ret, err, sizeof(err));
    CodecLog(kLogDebug, "[CODE]avfilter_graph_parse2 for [%s] failed：[%s]", m_strFilter.c_str(), err);
    FreeFilter();
    return -1;
  }
  // A text that leaves no open input or output cannot be placed between source and sink.
  if (inputs == nullptr || outputs == nullptr) {
    CodecLog(kLogDebug, "[CODE]avfilter_link filter input failed：[%s]", "no open pad");
    FreeFilter();
    return -1;
  }
  // The first open input is fed by the source and the first open output leads to the sink. A text
  // with more open pads than that fails when the graph is configured.
  ret = avfilter_link(m_pBufferSrcCtx, 0, inputs->filter_ctx, static_cast<unsigned>(inputs->pad_idx));
  if (ret < 0) {
    av_strerror(ret, err, sizeof(err));
    CodecLog(kLogDebug, "[CODE]avfilter_link filter input failed：[%s]", err);
    FreeFilter();
    return -1;
  }
  ret = avfilter_link(outputs->filter_ctx, static_cast<unsigned>(outputs->pad_idx), m_pBufferSinkCtx, 0);
  if (ret < 0) {
    av_strerror(ret, err, sizeof(err));
    CodecLog(kLogDebug, "[CODE]avfilter_link filter output failed：[%s]", err);
    FreeFilter();
    return -1;
  }
  ret = avfilter_graph_config(m_pFilterGraph, nullptr);
  if (ret < 0) {
    av_strerror(ret, err, sizeof(err));
    CodecLog(kLogDebug, "[CODE]avfilter_graph_config failed：[%s]", err);
    FreeFilter();
    return -1;
  }
  if (m_pFilterFrame != nullptr) {
    av_frame_unref(m_pFilterFrame);
  } else if ((m_pFilterFrame = av_frame_alloc()) == nullptr) {
    CodecLog(kLogError, "[CODE]av_frame_alloc failed");
    FreeFilter();
    return -1;
  }
  // Recorded last, once the graph is usable; RunFilter compares these with each picture to decide
  // whether to rebuild.
  m_nFilterWidth = width;
  m_nFilterHeight = height;
  m_nFilterFormat = format;
  m_filterTimeBase = AVRational{num, den};
  return 0;
}

} // namespace codec_interface
