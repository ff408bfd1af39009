#pragma once
// The video codec object: an H.264/H.265/MJPEG decoder with scaling, format conversion, an
// aspect-ratio fit and an optional filter graph, or an H.264/H.265/BMP encoder.

#include <codec/codec_interface.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libswscale/swscale.h>
}

#include "lanczos_scaler.h"
#include "mapped_pictures.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace codec_interface {

// Output size of a W x H picture asked into DW x DH: the source size when either requested side
// is 0, exactly DW x DH unless |keepAspect| is 1, else the largest size of the source's aspect
// that fits (720x1280 into 1000x1000 gives 562x1000).
void FitOutputSize(int srcW, int srcH, int dstW, int dstH, bool keepAspect, int& outW, int& outH);

class CFFMpegVideoCodec : public ICodecInterface {
public:
  CFFMpegVideoCodec() = default;
  ~CFFMpegVideoCodec() override;
  CFFMpegVideoCodec(const CFFMpegVideoCodec&) = delete;
  CFFMpegVideoCodec& operator=(const CFFMpegVideoCodec&) = delete;

  int Init(CodecType type, const void* param) override;
  void Uninit() override;
  int Decode(const uint8_t* data, int size, COutParam* out) override;
  int Encode(const uint8_t* data, int size, COutParam* out) override;
  int ReInit(const void* param) override;
  void ResetDecodeEasyParam(const DecodeEasyParam& param) override;
  CodecType GetCodecType() override;

private:
  // All private steps run with m_mutex held.
  void UninitLocked();
  int CheckHardwareFormat(CodecType type, const VideoCodecParam& p);
  int FindCodec(CodecType type);
  // A new, unopened context for m_pCodec with the hardware device set; null after logging
  // (|deviceFailure| when no device could be had).
  AVCodecContext* NewContext(const VideoCodecParam* p, const char* deviceFailure);
  static void FreeContext(AVCodecContext*& ctx);
  int DecodeChangeSize();
  int OutPutFrame(CVideoDecodeOutParam* out);
  int ScaleTo(AVFrame* src, AVPixelFormat target, AVFrame** result);
  // Scales |src| into m_pSwsFrame with the scaler as made; 0 or -1 after logging.
  int ScaleInto(const AVFrame* src);
  // The decoder's own Lanczos scaler for 4:2:0 pictures turned into BGRA (see lanczos_scaler.h),
  // made in place of the general one where it applies; 0, or -1 when it does not apply.
  int LanczosInit(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH, AVPixelFormat dstFmt);
  int LanczosInto(const AVFrame* src);
  int SwsCtxInit(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH, AVPixelFormat dstFmt);
  // Readies m_pSwsFrame for a scaler from srcW x srcH (srcFmt) to dstW x dstH (dstFmt) and notes
  // both sizes and formats; 0, or -1 when no frame could be had.
  int KeepScaleSizes(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH, AVPixelFormat dstFmt);
  // Makes m_pSwsFrame ready to be written: its buffer is reused unless a caller still holds a
  // reference to it; a frame left without one takes the scaler's output size and format. True when
  // it has no buffer yet.
  bool ReadyScaledFrame();
  void FreeSws();
  void FreeFilter();
  // The filtered picture (m_pFilterFrame) or null when there is no filter or it failed.
  AVFrame* RunFilter(AVFrame* in, bool build);
  int InitFilter(int width, int height, int format, AVRational timeBase, AVRational sar);
  int InitEncode(const VideoCodecParam& p, AVDictionary** opts);
  static AVPixelFormat GetFormat(AVCodecContext* ctx, const AVPixelFormat* formats);
  // get_buffer2 of software decoders: pictures from m_pictures.
  static int GetPictureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);

  bool m_bKeepAspect = false;
  int m_nOutWidth = 0, m_nOutHeight = 0;
  int m_nDstWidth = 0, m_nDstHeight = 0;
  int m_nSrcWidth = 0, m_nSrcHeight = 0;
  uint32_t m_nCommandQueueCount = 0;
  int32_t m_nAdapterIndex = 0;
  bool m_bFixedSize = false;
  std::string m_strFilter;
  std::atomic<int> m_eCodecType{-1};
  bool m_bDecoder = true;
  AVPixelFormat m_ePixFmt = AV_PIX_FMT_NONE;
  AVPixelFormat m_eHwPixFmt = AV_PIX_FMT_NONE;
  AVBufferRef* m_pHwDevice = nullptr;
  const AVCodec* m_pCodec = nullptr;
  AVCodecContext* m_pCodecCtx = nullptr;

  // The scaler and what it converts (decoder and encoder alike); it is remade when a picture
  // arrives in another size or format.
  SwsContext* m_pSwsCtx = nullptr;
  std::unique_ptr<LanczosScaler> m_pLanczos;  // in place of m_pSwsCtx (decoder output only)
  int m_nSwsSrcWidth = 0, m_nSwsSrcHeight = 0;
  AVPixelFormat m_eSwsSrcFormat = AV_PIX_FMT_NONE;
  int m_nSwsDstWidth = 0, m_nSwsDstHeight = 0;
  AVPixelFormat m_eSwsDstFormat = AV_PIX_FMT_NONE;

  // The filter graph and the picture size and format it was built for.
  AVFilterContext* m_pBufferSrcCtx = nullptr;
  AVFilterContext* m_pBufferSinkCtx = nullptr;
  AVFilterGraph* m_pFilterGraph = nullptr;
  AVFilterInOut* m_pFilterInputs = nullptr;
  AVFilterInOut* m_pFilterOutputs = nullptr;
  int m_nFilterWidth = 0, m_nFilterHeight = 0, m_nFilterFormat = -1;
  AVRational m_filterTimeBase{0, 1};

  // The decoded pictures' buffers (software decoders), on mapped pages.
  MappedPicturePool m_pictures;
  AVFrame* m_pFrame = nullptr;
  AVFrame* m_pFilterFrame = nullptr;
  AVFrame* m_pHwFrame = nullptr;
  AVFrame* m_pSwsFrame = nullptr;
  AVFrame* m_pOutFrame = nullptr;
  std::atomic<int64_t> m_nPts{0};
  AVPacket* m_pPacket = nullptr;
  // The caller's access unit copied with FFmpeg's zeroed input padding behind it, so that the
  // decoder never reads past the bytes it was given.
  std::vector<uint8_t> m_input;

  std::mutex m_easyMutex;
  bool m_bEasyPending = false;           // guarded by m_easyMutex
  DecodeEasyParam m_easyParam{};         // guarded by m_easyMutex

  std::mutex m_mutex;
  bool m_bInit = false;
};

} // namespace codec_interface
