// The out-parameter classes, the factory and the static picture and device helpers.

#include <codec/codec_interface.h>

#include "audio_codec.h"
#include "codec_common.h"
#include "video_codec.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/imgutils.h>
}

#include <cstring>

namespace codec_interface {

COutParam::COutParam(int32_t flag) : packets{}, frames{}, count(0), flags(flag) {}

// The flag decides who owns the AVFrame and AVPacket objects. With OUTPARAM_FLAG_NOT_USE_CACHE
// they belong to this object and are freed whole; otherwise only their data references are dropped
// and the objects stay with their owner, which must therefore still be alive when this runs. Slots
// are nulled and the count reset, so a second call does nothing.
void COutParam::ReleaseEntries() {
  const bool owned = (flags & OUTPARAM_FLAG_NOT_USE_CACHE) != 0;
  // Clamped to the array bounds because count is a plain field: -1 releases nothing, and a value
  // above kMaxOutParamCount stops at the last slot.
  const int n = count < 0 ? 0 : (count > kMaxOutParamCount ? kMaxOutParamCount : count);
  for (int i = 0; i < n; ++i) {
    if (frames[i] != nullptr) {
      if (owned) {
        av_frame_free(&frames[i]);
      } else {
        av_frame_unref(frames[i]);
      }
      frames[i] = nullptr;
    }
    if (packets[i] != nullptr) {
      if (owned) {
        av_packet_free(&packets[i]);
      } else {
        av_packet_unref(packets[i]);
      }
      packets[i] = nullptr;
    }
  }
  count = 0;
}

CVideoEncodeOutParam::CVideoEncodeOutParam(int32_t flag) : COutParam(flag), width(0), height(0), outData() {}

CVideoDecodeOutParam::CVideoDecodeOutParam(int32_t flag)
    : COutParam(flag), width(0), height(0), pixelFormat(PIX_FMT_NONE), decodeError(0), outData() {}

CAudioEncodeOutParam::CAudioEncodeOutParam(int32_t flag) : COutParam(flag), outData() {}

CAudioDecodeOutParam::CAudioDecodeOutParam(int32_t flag) : COutParam(flag), outData() {}

// The choice rests on enum order: values above AV_CODEC_TYPE_BMPENC get the audio codec, the rest
// the video codec. The object still needs Init with the same type before use.
std::shared_ptr<ICodecInterface> ICodecInterface::Create(CodecType type) {
  if (type > AV_CODEC_TYPE_BMPENC) return std::make_shared<CFFMpegAudioCodec>();
  return std::make_shared<CFFMpegVideoCodec>();
}

// The returned pointer is an AVBufferRef holding one reference, which the caller gives back
// through ReleaseVideoHwDeviceCtx. The pointer stored in nativeDevice is borrowed from that buffer
// and takes no reference of its own, so it must not outlive the device.
void* ICodecInterface::CreateVideoHwDeviceCtx(CodecType type, unsigned commandQueueCount, unsigned adapterIndex,
                                              void** nativeDevice) {
  if (!IsHardwareCodecType(type)) return nullptr;
  AVBufferRef* device = CreateHwDevice(type, commandQueueCount, adapterIndex,
                                       "codec_interface::CFFMpegVideoCodec::CreateVideoHwDeviceCtx");
  if (device == nullptr) return nullptr;
  if (nativeDevice != nullptr) {
    auto* context = reinterpret_cast<AVHWDeviceContext*>(device->data);
    *nativeDevice = context->hwctx;
  }
  return device;
}

void ICodecInterface::ReleaseVideoHwDeviceCtx(void** ref) {
  if (ref == nullptr || *ref == nullptr) return;
  auto* device = static_cast<AVBufferRef*>(*ref);
  // Logged before the release, so the number includes the reference about to go: 1 means this call
  // destroys the device, and more means others still hold it.
  CodecLog(kLogDebug, "[CODE]hw_device_ctx [%d]", av_buffer_get_ref_count(device));
  av_buffer_unref(&device);
  *ref = nullptr;
}

// Hardware formats are sized as the NV12 picture they would become in memory, and out tells the
// caller so. Rows are packed without padding: 1920x1080 in NV12 takes 1920 * 1080 * 3 / 2 =
// 3110400 bytes. Unknown formats and invalid dimensions give 0.
int ICodecInterface::ImageGetBufferSize(PixelFormat in, PixelFormat& out, int width, int height) {
  out = in;
  if (in <= PIX_FMT_NONE || in > PIX_FMT_VIDEOTOOLBOX) return 0;
  AVPixelFormat av = ToAvPixelFormat(in);
  if (IsHardwarePixelFormat(in)) {
    out = PIX_FMT_NV12;
    av = AV_PIX_FMT_NV12;
  }
  const int size = av_image_get_buffer_size(av, width, height, 1);
  return size < 0 ? 0 : size;
}

namespace {

// Both copy functions below download just these two hardware formats; a D3D11 picture is turned
// down by them with -1.
bool IsTransferableHwFormat(int avFormat) {
  return avFormat == AV_PIX_FMT_DXVA2_VLD || avFormat == AV_PIX_FMT_VIDEOTOOLBOX;
}

// A memory copy of hardware picture |src|; null after logging.
AVFrame* TransferToMemory(const AVFrame* src) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    CodecLog(kLogError, "[CODE]av_frame_alloc failed");
    return nullptr;
  }
  // The destination frame is still empty, so FFmpeg picks the memory format and allocates the
  // planes itself. Callers therefore read format, width and height from the result instead of
  // assuming NV12.
  if (av_hwframe_transfer_data(frame, src, 0) < 0) {
    CodecLog(kLogError, "[CODE]av_hwframe_transfer_data failed");
    av_frame_free(&frame);
    return nullptr;
  }
  return frame;
}

} // namespace

// Returns the number of bytes written, or a negative value on failure, including a buffer smaller
// than the packed picture. A hardware picture goes through a temporary memory frame that is freed
// before returning; a software picture is copied straight from its planes.
int ICodecInterface::ImageCopyToBuffer(uint8_t* buffer, int size, CVideoDecodeOutParam& src, int index) {
  if (index < 0 || index >= src.count || index >= kMaxOutParamCount || src.frames[index] == nullptr) return -1;
  const AVFrame* picture = src.frames[index];
  const PixelFormat ours = FromAvPixelFormat(picture->format);
  if (IsTransferableHwFormat(picture->format)) {
    AVFrame* memory = TransferToMemory(picture);
    if (memory == nullptr) return -1;
    const int ret = av_image_copy_to_buffer(buffer, size, memory->data, memory->linesize,
                                            static_cast<AVPixelFormat>(memory->format), memory->width,
                                            memory->height, 1);
    av_frame_free(&memory);
    return ret;
  }
  if (ours == PIX_FMT_NONE || IsHardwarePixelFormat(ours)) return -1;
  return av_image_copy_to_buffer(buffer, size, picture->data, picture->linesize,
                                 static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, 1);
}

int ICodecInterface::ImageHwCopyToMemory(CVideoDecodeOutParam& dst, CVideoDecodeOutParam& src, int index) {
  // The downloaded frame is allocated here and handed to dst, so dst must be in the mode where
  // ReleaseEntries frees frames whole; in the other mode the AVFrame itself would leak.
  if ((dst.flags & OUTPARAM_FLAG_NOT_USE_CACHE) == 0) {
    CodecLog(kLogError, "[CODE]ImageHwCopyToMemory Out Param Can not set OUTPARAM_FLAG_NOT_USE_CACHE flag");
    return -1;
  }
  if (index < 0 || index >= src.count || index >= kMaxOutParamCount || src.frames[index] == nullptr) return -1;
  if (!IsTransferableHwFormat(src.frames[index]->format)) return -1;
  AVFrame* memory = TransferToMemory(src.frames[index]);
  if (memory == nullptr) return -1;
  // Cleared only after the download has succeeded, so a failed transfer leaves the earlier
  // contents of dst in place.
  dst.Clear();
  dst.count = 1;
  dst.frames[0] = memory;
  // These pointers alias the planes of frames[0] and stay valid only while dst keeps that frame.
  for (int plane = 0; plane < 4; ++plane) {
    dst.outData[0].data[plane] = memory->data[plane];
    dst.outData[0].linesize[plane] = memory->linesize[plane];
  }
  dst.pixelFormat = FromAvPixelFormat(memory->format);
  dst.width = memory->width;
  dst.height = memory->height;
  return 0;
}

} // namespace codec_interface
