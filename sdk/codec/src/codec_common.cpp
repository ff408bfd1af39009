/*
 * Bridges the codec library and FFmpeg: log output, pixel and sample formats, hardware device
 * kinds and frame references are translated here. FFmpeg's messages reach the process logger
 * through a callback installed once, while the library's own lines go there through CodecLog. The
 * format lookups share one table read in both directions, and the hardware lookups switch on the
 * codec type. CreateHwDevice builds on them, turning a codec type into a device kind and then into
 * a reference-counted device that the caller must release. Apart from the process-wide log
 * callback, nothing here keeps state between calls.
 */
#include "codec_common.h"

#include <base/base_log_interface.h>
#include <base/process_util.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace codec_interface {

void CodecLog(int level, const char* format, ...) {
  long tid = base::GetTid();
  va_list args;
  va_start(args, format);
  base::IBaseLogInterface::GetLogInstance(nullptr)->LogV(&level, &tid, format, args);
  va_end(args);
}

namespace {

// FFmpeg's levels fall as severity rises, the reverse of kLogDebug to kLogFatal, so the first test
// drops info, verbose and debug output. A level between the named ones, such as 20 between error
// (16) and warning (24), matches no branch and is logged as debug.
void FfmpegLogCallback(void* /*avcl*/, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING || format == nullptr) return;
  int ours = kLogDebug;
  if (level == AV_LOG_PANIC || level == AV_LOG_FATAL) {
    ours = kLogFatal;
  } else if (level == AV_LOG_ERROR) {
    ours = kLogError;
  } else if (level == AV_LOG_WARNING) {
    ours = kLogWarning;
  }
  long tid = base::GetTid();
  base::IBaseLogInterface::GetLogInstance(nullptr)->LogV(&ours, &tid, format, args);
}

struct PixRow {
  PixelFormat ours;
  AVPixelFormat av;
};

// AV_PIX_FMT_NONE marks a device this FFmpeg does not carry.
constexpr PixRow kPixTable[] = {
    {PIX_FMT_BGRA, AV_PIX_FMT_BGRA},
    {PIX_FMT_RGB24, AV_PIX_FMT_RGB24},
    {PIX_FMT_RGBA, AV_PIX_FMT_RGBA},
    {PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
    {PIX_FMT_NV12, AV_PIX_FMT_NV12},
    {PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ420P},
    {PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422},
    {PIX_FMT_DXVA2, AV_PIX_FMT_DXVA2_VLD},
    {PIX_FMT_D3D12VA, AV_PIX_FMT_NONE},
    {PIX_FMT_D3D11VA, AV_PIX_FMT_D3D11},
    {PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_VIDEOTOOLBOX},
};

} // namespace

// The callback is global to FFmpeg, so any number of codecs may call this from any thread;
// call_once installs it a single time and makes concurrent callers wait until it is in place.
void InstallFfmpegLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(FfmpegLogCallback); });
}

std::string AvErrorText(int err) {
  char text[1024] = {0};
  av_strerror(err, text, sizeof(text));
  return text;
}

AVPixelFormat ToAvPixelFormat(int format) {
  for (const auto& row : kPixTable) {
    if (row.ours == format) return row.av;
  }
  return AV_PIX_FMT_NONE;
}

PixelFormat FromAvPixelFormat(int avFormat) {
  // Must precede the loop: the D3D12VA row holds AV_PIX_FMT_NONE, so without this test a missing
  // format would come back as PIX_FMT_D3D12VA.
  if (avFormat == AV_PIX_FMT_NONE) return PIX_FMT_NONE;
  for (const auto& row : kPixTable) {
    if (row.av == avFormat) return row.ours;
  }
  return PIX_FMT_NONE;
}

bool IsHardwarePixelFormat(int format) {
  return format == PIX_FMT_DXVA2 || format == PIX_FMT_D3D12VA || format == PIX_FMT_D3D11VA ||
         format == PIX_FMT_VIDEOTOOLBOX;
}

AVSampleFormat ToAvSampleFormat(int format) {
  switch (format) {
    case SAMPLE_FMT_U8: return AV_SAMPLE_FMT_U8;
    case SAMPLE_FMT_S16: return AV_SAMPLE_FMT_S16;
    case SAMPLE_FMT_S32: return AV_SAMPLE_FMT_S32;
    case SAMPLE_FMT_FLT: return AV_SAMPLE_FMT_FLT;
    case SAMPLE_FMT_DBL: return AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

// Relies on the numeric order of the enum: two closed ranges with a gap between them, so a value
// inserted into either range counts as hardware at once.
bool IsHardwareCodecType(int type) {
  return (type >= AV_CODEC_TYPE_HEVCDEC_DXVA2 && type <= AV_CODEC_TYPE_H264DEC_D3D11VA) ||
         (type >= AV_CODEC_TYPE_H264DEC_MEDIACODEC && type <= AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX);
}

AVHWDeviceType HwDeviceTypeOf(int type) {
  switch (type) {
    case AV_CODEC_TYPE_HEVCDEC_DXVA2:
    case AV_CODEC_TYPE_H264DEC_DXVA2: return AV_HWDEVICE_TYPE_DXVA2;
    case AV_CODEC_TYPE_HEVCDEC_D3D11VA:
    case AV_CODEC_TYPE_H264DEC_D3D11VA: return AV_HWDEVICE_TYPE_D3D11VA;
    case AV_CODEC_TYPE_H264DEC_MEDIACODEC: return AV_HWDEVICE_TYPE_MEDIACODEC;
    case AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX:
    case AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX: return AV_HWDEVICE_TYPE_VIDEOTOOLBOX;
    default: return AV_HWDEVICE_TYPE_NONE;  // includes D3D12VA, which this FFmpeg lacks
  }
}

PixelFormat HwPixelFormatOf(int type) {
  switch (type) {
    case AV_CODEC_TYPE_HEVCDEC_DXVA2:
    case AV_CODEC_TYPE_H264DEC_DXVA2: return PIX_FMT_DXVA2;
    case AV_CODEC_TYPE_HEVCDEC_D3D12VA:
    case AV_CODEC_TYPE_H264DEC_D3D12VA: return PIX_FMT_D3D12VA;
    case AV_CODEC_TYPE_HEVCDEC_D3D11VA:
    case AV_CODEC_TYPE_H264DEC_D3D11VA: return PIX_FMT_D3D11VA;
    case AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX:
    case AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX: return PIX_FMT_VIDEOTOOLBOX;
    default: return PIX_FMT_NONE;
  }
}

int FrameReplace(AVFrame* dst, const AVFrame* src) {
  // Has to come before the unref, which would otherwise empty the source too when both pointers
  // are the same frame.
  if (dst == src) return 0;
  av_frame_unref(dst);
  if (src == nullptr) return 0;
  return av_frame_ref(dst, src);
}

AVBufferRef* CreateHwDevice(int type, unsigned commandQueueCount, unsigned adapterIndex, const char* caller) {
  // The command-queue count only configures D3D12 devices, which this FFmpeg does not carry.
  (void)commandQueueCount;
  const AVHWDeviceType kind = HwDeviceTypeOf(type);
  AVBufferRef* device = nullptr;
  // Preset so that a type without a device kind skips creation and still reaches the failure
  // branch below with a meaningful error text.
  int ret = AVERROR(ENOSYS);
  if (kind != AV_HWDEVICE_TYPE_NONE) {
    AVDictionary* opts = nullptr;
    char adapter[16] = {0};
    const char* deviceName = nullptr;
    // For these two kinds FFmpeg reads the device name as an adapter number, so index 1 is passed
    // as "1". The other kinds get null and open the default device.
    if (kind == AV_HWDEVICE_TYPE_DXVA2 || kind == AV_HWDEVICE_TYPE_D3D11VA) {
      std::snprintf(adapter, sizeof(adapter), "%u", adapterIndex);
      deviceName = adapter;
    }
    ret = av_hwdevice_ctx_create(&device, kind, deviceName, opts, 0);
    av_dict_free(&opts);
  }
  if (ret < 0 || device == nullptr) {
    CodecLog(kLogError, "[CODE]av_hwdevice_ctx_create failed:%s", AvErrorText(ret).c_str());
    CodecLog(kLogError, "[CODE]%s hw_decoder_create failed", caller);
    av_buffer_unref(&device);
    return nullptr;
  }
  return device;
}

} // namespace codec_interface
