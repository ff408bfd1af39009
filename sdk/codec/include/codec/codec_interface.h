#pragma once
// The SDK's media codecs: one abstract codec object that encodes or decodes one stream (H.264,
// H.265, MJPEG video; PCM A-law/u-law, Opus, Speex, AAC audio), static helpers for hardware devices
// and picture copies, and the out-parameter classes through which every encoded packet and decoded
// picture or PCM block leaves the library.
//
// Results: 0 or an entry count on success, -1 for refused calls and failed steps, -2 for decoding
// errors after which the decoder has been flushed and takes the next packet. Nothing throws.
// FFmpeg's frames and packets are opaque here; a host reads the plane pointers and sizes of the
// records beside them.

#include <codec/codec_export.h>

#include <cstdint>
#include <memory>

struct AVFrame;
struct AVPacket;

namespace codec_interface {

// The kind of codec object. Create() makes a video object for 0-14 and an audio object above 14.
enum CodecType : int {
  AV_CODEC_TYPE_H264ENC = 0,
  AV_CODEC_TYPE_H264DEC = 1,
  AV_CODEC_TYPE_HEVCENC = 2,
  AV_CODEC_TYPE_HEVCDEC = 3,
  AV_CODEC_TYPE_HEVCDEC_DXVA2 = 4,
  AV_CODEC_TYPE_HEVCDEC_D3D12VA = 5,
  AV_CODEC_TYPE_HEVCDEC_D3D11VA = 6,
  AV_CODEC_TYPE_H264DEC_DXVA2 = 7,
  AV_CODEC_TYPE_H264DEC_D3D12VA = 8,
  AV_CODEC_TYPE_H264DEC_D3D11VA = 9,
  AV_CODEC_TYPE_MJPEGDEC = 10,
  AV_CODEC_TYPE_H264DEC_MEDIACODEC = 11,
  AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX = 12,
  AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX = 13,
  AV_CODEC_TYPE_BMPENC = 14,
  AV_CODEC_TYPE_ALAWENC = 16,
  AV_CODEC_TYPE_ALAWDEC = 17,
  AV_CODEC_TYPE_MULAWENC = 18,
  AV_CODEC_TYPE_MULAWDEC = 19,
  AV_CODEC_TYPE_OPUSENC = 20,
  AV_CODEC_TYPE_OPUSDEC = 21,
  AV_CODEC_TYPE_SPEEXENC = 22,
  AV_CODEC_TYPE_SPEEXDEC = 23,
  AV_CODEC_TYPE_AACENC = 24,
  AV_CODEC_TYPE_AACDEC = 25,
};

// The device kind a hardware probe runs for (argument of Prepare).
enum HardwareDecoderType : int {
  HW_DECODER_DXVA2 = 0,
  HW_DECODER_D3D12VA = 1,
  HW_DECODER_D3D11VA = 2,
  HW_DECODER_VIDEOTOOLBOX = 3,
};

// Picture layouts a caller asks for or receives. The hardware values name surfaces that stay on the
// device (none of those devices exists on this platform; software decoding is the path).
enum PixelFormat : int {
  PIX_FMT_NONE = 0,  // decoder: keep the decoder's own format; an encoder refuses it
  PIX_FMT_BGRA = 1,
  PIX_FMT_RGB24 = 2,
  PIX_FMT_RGBA = 3,
  PIX_FMT_YUV420P = 4,
  PIX_FMT_NV12 = 5,
  PIX_FMT_YUVJ420P = 6,
  PIX_FMT_YUYV422 = 7,
  PIX_FMT_DXVA2 = 8,
  PIX_FMT_D3D12VA = 9,
  PIX_FMT_D3D11VA = 10,
  PIX_FMT_VIDEOTOOLBOX = 11,
};

// Interleaved PCM sample formats; any other value counts as none.
enum SampleFormat : int {
  SAMPLE_FMT_NONE = -1,
  SAMPLE_FMT_U8 = 0,
  SAMPLE_FMT_S16 = 1,
  SAMPLE_FMT_S32 = 2,
  SAMPLE_FMT_FLT = 3,
  SAMPLE_FMT_DBL = 4,
};

// Parameter view of the video codec types. Zero-fill, then set what applies.
struct VideoCodecParam {
  PixelFormat ePixelFormat;  // decoder: the format wanted out; encoder: the format passed in
  int32_t dstWidth;          // decoder: output size (0, 0 = source size); encoder: coded size (0 = source)
  int32_t dstHeight;
  uint8_t keepAspect;        // decoder: 1 fits the source aspect inside dstWidth x dstHeight, else stretch
  int32_t bitRate;           // encoder: bits per second
  int32_t frameRate;         // encoder: frames per second
  int32_t gopSize;           // encoder: key-frame interval in frames
  int32_t srcWidth;          // decoder: expected source size (non-zero refuses any later size change);
  int32_t srcHeight;         // encoder: size of the pictures passed in
  char filter[256];          // filter-graph text applied to decoded (decoder) or input (encoder) pictures
  int32_t filterOutWidth;    // encoder: size the filter produces (0 = srcWidth x srcHeight)
  int32_t filterOutHeight;
  void* hwDeviceCtx;         // hardware decoders: a device from CreateVideoHwDeviceCtx, or null
  uint32_t commandQueueCount;
  int32_t adapterIndex;
};

// Parameter view of the audio codec types; only these fields of a block are read.
struct AudioCodecParam {
  int32_t srcSampleRate;     // decoder: the stream's rate; encoder: rate of the PCM passed in
  int32_t dstSampleRate;     // decoder: rate handed out; encoder: the encoder's rate
  int32_t srcChannels;       // decoder: the stream's channels; encoder: channels of the PCM passed in
  int32_t dstChannels;       // decoder: channels handed out; encoder: the encoder's channels
  int32_t bitsPerSample;     // carried for the caller, not read
  int32_t bitRate;           // encoder: bits per second
  SampleFormat eSrcSampleFormat;  // encoder: format of the PCM passed in (required)
  SampleFormat eDstSampleFormat;  // decoder: format handed out (required); encoder: encoder's format
  int32_t frameDuration;     // encoder: frame duration in ms ("frame_duration"); 0 means 20
};

// One parameter block with both views; Init and ReInit take a pointer to it (or to one view).
union CodecParam {
  VideoCodecParam video;
  AudioCodecParam audio;
};

// The output setting ResetDecodeEasyParam replaces while a video decoder runs.
struct DecodeEasyParam {
  int32_t width;
  int32_t height;
  char filter[256];
};

constexpr int32_t OUTPARAM_FLAG_NOT_USE_CACHE = 1;
constexpr int kMaxOutParamCount = 20;

// Base of the out-parameters: up to 20 packets or frames and the flag word. Without
// OUTPARAM_FLAG_NOT_USE_CACHE an entry is the codec object's own reusable frame or packet: what it
// holds is valid until the next call on that object or until Uninit, and Clear only drops that.
// The frame or packet itself lives as long as the codec object, so clearing or destroying the
// out-parameter after Uninit, or after a new Init, touches nothing freed; do it before the codec
// object is released, and not while another thread calls that object. With the flag an entry is a
// new reference owned here and freed by Clear or destruction, whatever happens to the codec object.
// Copies refer to the same entries: clear or destroy only one of them.
// The virtual members are defined here, so a library that only reads the records (and is checked
// by a sanitizer that needs the classes' type information) does not have to link this one.
class CODEC_EXPORT COutParam {
public:
  explicit COutParam(int32_t flag = 0);
  COutParam(const COutParam&) = default;
  COutParam& operator=(const COutParam&) = default;
  COutParam(COutParam&&) = default;
  COutParam& operator=(COutParam&&) = default;
  virtual ~COutParam() { ReleaseEntries(); }
  // Releases the first |count| entries (frees or unreferences by the flag) and sets count to 0.
  virtual void Clear() { ReleaseEntries(); }
  // What Clear does for the base: the entries, then count.
  void ReleaseEntries();

  AVPacket* packets[kMaxOutParamCount];
  AVFrame* frames[kMaxOutParamCount];
  int32_t count;
  int32_t flags;
};

struct VideoEncOutData {
  VideoEncOutData() : data(nullptr), size(0) {}
  uint8_t* data;  // into packets[i]
  int32_t size;
};

struct VideoDecOutData {
  VideoDecOutData() : data{nullptr, nullptr, nullptr, nullptr}, linesize{0, 0, 0, 0} {}
  uint8_t* data[4];  // planes of frames[i]
  int32_t linesize[4];
};

struct AudioEncOutData {
  AudioEncOutData() : header{0, 0, 0, 0, 0, 0, 0, 0}, headerLen(0), data(nullptr), size(0) {}
  uint8_t header[8];  // the ADTS header for AAC; on the wire header[0..headerLen) then data[0..size)
  int32_t headerLen;
  uint8_t* data;
  int32_t size;
};

struct AudioDecOutData {
  AudioDecOutData() : data(nullptr), size(0) {}
  uint8_t* data;  // first plane of frames[i]
  int32_t size;   // its byte size
};

class CODEC_EXPORT CVideoEncodeOutParam : public COutParam {
public:
  explicit CVideoEncodeOutParam(int32_t flag = 0);
  ~CVideoEncodeOutParam() override = default;

  int32_t width;   // the coded picture size
  int32_t height;
  VideoEncOutData outData[kMaxOutParamCount];
};

class CODEC_EXPORT CVideoDecodeOutParam : public COutParam {
public:
  explicit CVideoDecodeOutParam(int32_t flag = 0);
  ~CVideoDecodeOutParam() override = default;
  // As COutParam::Clear, and decodeError becomes 0.
  void Clear() override {
    ReleaseEntries();
    decodeError = 0;
  }

  int32_t width;            // size of the last picture added
  int32_t height;
  PixelFormat pixelFormat;  // its format
  int32_t decodeError;      // 1 when the decoder flagged errors in the picture of this call
  VideoDecOutData outData[kMaxOutParamCount];
};

class CODEC_EXPORT CAudioEncodeOutParam : public COutParam {
public:
  explicit CAudioEncodeOutParam(int32_t flag = 0);
  ~CAudioEncodeOutParam() override = default;

  AudioEncOutData outData[kMaxOutParamCount];
};

class CODEC_EXPORT CAudioDecodeOutParam : public COutParam {
public:
  explicit CAudioDecodeOutParam(int32_t flag = 0);
  ~CAudioDecodeOutParam() override = default;

  AudioDecOutData outData[kMaxOutParamCount];
};

// One encoder or decoder. Init, Uninit, Decode, Encode and ReInit of one object exclude each other
// (any thread may call them); ResetDecodeEasyParam may be called from another thread while Decode
// runs. Releasing the last shared pointer closes the object.
class CODEC_EXPORT ICodecInterface {
public:
  // Opens the codec for |type| with a parameter block (CodecParam, or the view matching |type|).
  // 0, also when already open (nothing changes); -1 after logging, leaving the object closed.
  virtual int Init(CodecType type, const void* param) = 0;
  // Closes the codec and frees what it holds, except the frames and packets that cached entries
  // point at: those are only emptied, and go with the object. Init may open it again.
  virtual void Uninit() = 0;
  // Decoders: feeds one packet (one whole access unit for video; the bytes are read only within
  // [data, data + size)) and appends what comes out to |out| (CVideoDecodeOutParam or
  // CAudioDecodeOutParam). Video hands out at most one picture per call. Entries in |out|, 0 when
  // the decoder wants more, -1 refused/failed, -2 decoding error (decoder flushed).
  virtual int Decode(const uint8_t* data, int size, COutParam* out) = 0;
  // Encoders: video takes one packed picture of the source size and format; audio takes |size|
  // bytes of interleaved PCM. Appends packets to |out| (CVideoEncodeOutParam or
  // CAudioEncodeOutParam); entries in |out| or -1.
  virtual int Encode(const uint8_t* data, int size, COutParam* out) = 0;
  // Re-opens the same codec type with a new parameter block. 0, or -1 leaving the object closed.
  virtual int ReInit(const void* param) = 0;
  // Video decoders: output size and filter text from the next picture on. Audio ignores it.
  virtual void ResetDecodeEasyParam(const DecodeEasyParam& param) = 0;
  // The type of the last successful Init (kept after Uninit); -1 before any.
  virtual CodecType GetCodecType() = 0;
  virtual ~ICodecInterface() = default;

  // A new closed object: audio for |type| above 14, else video. Never null.
  static std::shared_ptr<ICodecInterface> Create(CodecType type);
  // Probes the H.264 then the H.265 decoder of a device kind and caches the answers.
  static void Prepare(HardwareDecoderType type, unsigned adapterIndex);
  // true when a decoder of hardware |type| on that adapter decodes a built-in key picture into a
  // picture of the device's format. Cached per type and adapter for the life of the process.
  static bool CheckHardwareDecode(CodecType type, unsigned adapterIndex);
  // A new reference to a hardware device of the type's device kind, null for other types or on
  // failure. |nativeDevice| (optional) receives the device's native context.
  static void* CreateVideoHwDeviceCtx(CodecType type, unsigned commandQueueCount, unsigned adapterIndex,
                                      void** nativeDevice);
  // Drops a reference made by CreateVideoHwDeviceCtx and nulls *ref; nothing for null.
  static void ReleaseVideoHwDeviceCtx(void** ref);
  // Bytes of one packed picture (alignment 1). |out| receives |in|, except that hardware formats
  // report PIX_FMT_NV12 and are sized as NV12. 0 for PIX_FMT_NONE and unknown values.
  static int ImageGetBufferSize(PixelFormat in, PixelFormat& out, int width, int height);
  // Packs picture |index| of |src| into |buffer| (rows without padding); bytes written, or
  // negative (-1 for a bad index or format).
  static int ImageCopyToBuffer(uint8_t* buffer, int size, CVideoDecodeOutParam& src, int index);
  // Transfers hardware picture |index| of |src| into a new memory frame owned by |dst|, which must
  // carry OUTPARAM_FLAG_NOT_USE_CACHE. 0 or -1.
  static int ImageHwCopyToMemory(CVideoDecodeOutParam& dst, CVideoDecodeOutParam& src, int index);
};

} // namespace codec_interface
