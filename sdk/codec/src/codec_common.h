#pragma once
// Helpers shared by the codec library's sources: the tagged log, the format tables and the
// small FFmpeg helpers this FFmpeg lacks.

#include <codec/codec_interface.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace codec_interface {

// Writes one line through the process logger; |format| starts with "[CODE]".
void CodecLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

enum : int { kLogDebug = 0, kLogInfo = 20, kLogWarning = 40, kLogError = 60, kLogFatal = 80 };

// Routes FFmpeg's warnings and errors into the process logger (once per process).
void InstallFfmpegLogOnce();

// FFmpeg's error text for |err|.
std::string AvErrorText(int err);

// PixelFormat -> FFmpeg (AV_PIX_FMT_NONE for PIX_FMT_NONE, for devices this FFmpeg lacks and for
// values outside the table).
AVPixelFormat ToAvPixelFormat(int format);
// FFmpeg -> PixelFormat (PIX_FMT_NONE for formats outside the table).
PixelFormat FromAvPixelFormat(int avFormat);
// True for the four hardware values of PixelFormat.
bool IsHardwarePixelFormat(int format);

// SampleFormat (0-4) -> FFmpeg; AV_SAMPLE_FMT_NONE for anything else.
AVSampleFormat ToAvSampleFormat(int format);

// Hardware codec types (4-9, 11-13).
bool IsHardwareCodecType(int type);
// The FFmpeg device kind of a hardware codec type; AV_HWDEVICE_TYPE_NONE for other types and for
// kinds this FFmpeg does not know.
AVHWDeviceType HwDeviceTypeOf(int type);
// The PixelFormat a hardware codec type hands out without copying.
PixelFormat HwPixelFormatOf(int type);

// Makes |dst| refer to the same data as |src| (|dst| emptied first; a frame without buffers is
// copied). 0 or a negative FFmpeg error.
int FrameReplace(AVFrame* dst, const AVFrame* src);

// Creates a device of the type's kind as CreateVideoHwDeviceCtx describes; null on failure.
AVBufferRef* CreateHwDevice(int type, unsigned commandQueueCount, unsigned adapterIndex, const char* caller);

} // namespace codec_interface
