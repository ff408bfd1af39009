#pragma once
// Companions of the codec object: a reader of the audio and video packets of a media file, a
// packer that writes encoded audio packets into a file, and a transcoder of decoded pictures and
// PCM blocks. None of them locks: use each object from one thread at a time.

#include <codec/codec_export.h>
#include <codec/codec_interface.h>

#include <cstdint>
#include <memory>

namespace codec_interface {

class CODEC_EXPORT IFileParseInterface {
public:
  // Opens |path| for reading; an audio stream is required, a video stream is optional. 0 or -1
  // (also when already open). A failed Open leaves nothing open.
  virtual int Open(const char* path) = 0;
  // Closes the file; safe when not open.
  virtual void Close() = 0;
  // 0 AAC, 1 PCM A-law, 2 PCM u-law, 3 Opus, 4 Speex; -1 any other, none, or not open.
  virtual int GetAudioCodec() = 0;
  // 0 H.264, 1 H.265; -1 any other, none, or not open.
  virtual int GetVideoCodec() = 0;
  // The next packet of the audio stream and its length in ms. *data stays valid until the next
  // read or Close. 0, or -1 at the end, on a read error or without an audio stream.
  virtual int ReadAudioPacket(uint8_t** data, int* size, int* durationMs) = 0;
  // The next packet of the video stream; as ReadAudioPacket.
  virtual int ReadVideoPacket(uint8_t** data, int* size) = 0;
  virtual ~IFileParseInterface() = default;

  static std::shared_ptr<IFileParseInterface> Create();
};

enum AudioFilePackType : int {
  AUDIO_FILE_PACK_OGG_OPUS = 0,
  AUDIO_FILE_PACK_MP4_OPUS = 1,
  AUDIO_FILE_PACK_MP4_AAC = 2,
  AUDIO_FILE_PACK_AAC = 3,
  AUDIO_FILE_PACK_MP3 = 4,
};

class CODEC_EXPORT IPackAudio {
public:
  // Creates |path| and writes the file header for a stream of |sampleRate| and |channels| (1, 2, 6
  // or 8) whose packets hold |frameSamples| samples each. Timestamps start at 0. 0 or -1.
  virtual int Open(const char* path, int sampleRate, int channels, int frameSamples) = 0;
  // Writes one encoded packet. 0 or -1 (nothing open, or the muxer refused it).
  virtual int Write(const uint8_t* data, int size) = 0;
  // Writes the trailer and closes the file; safe when not open. Releasing an open packer closes it.
  virtual void Close() = 0;

  static std::shared_ptr<IPackAudio> Create(AudioFilePackType type);

protected:
  ~IPackAudio() = default;
};

// Configuration of a transcoder: pictures (PixelFormat and sizes) or audio (SampleFormat, rates
// and channel counts).
struct TransCodeParam {
  int32_t srcFormat;
  int32_t srcWidth;   // or the source sample rate
  int32_t srcHeight;  // or the source channels
  int32_t dstFormat;
  int32_t dstWidth;   // or the destination sample rate
  int32_t dstHeight;  // or the destination channels
};

class CODEC_EXPORT ITransCoder {
public:
  // |type| 0 pictures, 1 audio; a second Init replaces the configuration. 0 or -1.
  virtual int Init(int type, const TransCodeParam* param) = 0;
  // Converts entry |index| of |src| (a decoded picture or PCM block) into a new frame owned by
  // |dst|, which must be empty and carry OUTPARAM_FLAG_NOT_USE_CACHE. 0 or -1.
  virtual int TransCode(const COutParam* src, int index, COutParam* dst) = 0;

  static std::shared_ptr<ITransCoder> Create();

protected:
  ~ITransCoder() = default;
};

} // namespace codec_interface
