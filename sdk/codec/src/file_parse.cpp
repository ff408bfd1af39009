// The media-file reader: the audio and video packets of a file, one at a time.

#include <codec/media_file_interface.h>

#include "codec_common.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace codec_interface {

// Reads one file through a single demuxer and a single packet shared by the audio and video
// readers. Open must succeed before the other calls give anything but -1. The data pointer a read
// hands out belongs to m_pPacket, so it is valid until the next read of either kind or until
// Close; a caller that needs it longer must copy the bytes.
class CFileParse : public IFileParseInterface {
public:
  CFileParse() = default;
  ~CFileParse() override { Close(); }
  CFileParse(const CFileParse&) = delete;
  CFileParse& operator=(const CFileParse&) = delete;

  int Open(const char* path) override;
  void Close() override;
  int GetAudioCodec() override;
  int GetVideoCodec() override;
  int ReadAudioPacket(uint8_t** data, int* size, int* durationMs) override;
  int ReadVideoPacket(uint8_t** data, int* size) override;

private:
  // The next packet of |stream| in m_pPacket; 0 or -1.
  int ReadPacketOf(int stream);
  void FreeAll();

  bool m_bOpen = false;
  std::string m_strPath;
  int m_nAudioStream = -1;
  int m_nVideoStream = -1;
  AVFormatContext* m_pFormatCtx = nullptr;
  AVPacket* m_pPacket = nullptr;
};

std::shared_ptr<IFileParseInterface> IFileParseInterface::Create() {
  return std::make_shared<CFileParse>();
}

// Works at any stage of Open: both FFmpeg calls accept a null member and null it after freeing, so
// repeated calls are harmless.
void CFileParse::FreeAll() {
  avformat_close_input(&m_pFormatCtx);
  av_packet_free(&m_pPacket);
  m_nAudioStream = -1;
  m_nVideoStream = -1;
  m_bOpen = false;
}

// Requires a file with an audio stream; video is optional. An object that is already open refuses
// with -1 and keeps its current file until Close.
int CFileParse::Open(const char* path) {
  if (path == nullptr || m_bOpen) return -1;
  // Every failure below frees what this call made: a failed Open leaves nothing behind.
  m_pFormatCtx = avformat_alloc_context();
  if (m_pFormatCtx == nullptr) return -1;
  // On failure FFmpeg frees the context itself and nulls the pointer, so the FreeAll that follows
  // does not free it twice.
  int ret = avformat_open_input(&m_pFormatCtx, path, nullptr, nullptr);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]avformat_open_input[%s] failed[%d]", path, ret);
    FreeAll();
    return -1;
  }
  ret = avformat_find_stream_info(m_pFormatCtx, nullptr);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]avformat_find_stream_info[%s] failed[%d]", path, ret);
    FreeAll();
    return -1;
  }
  av_dump_format(m_pFormatCtx, 0, path, 0);
  ret = av_find_best_stream(m_pFormatCtx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (ret < 0) {
    CodecLog(kLogError, "[CODE]Didn't find a audio stream in[%s] Res[%d]", path, ret);
    FreeAll();
    return -1;
  }
  m_nAudioStream = ret;
  ret = av_find_best_stream(m_pFormatCtx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A missing video stream is not an error: the index stays -1, and GetVideoCodec and
  // ReadVideoPacket then return -1.
  m_nVideoStream = ret >= 0 ? ret : -1;
  m_pPacket = av_packet_alloc();
  if (m_pPacket == nullptr) {
    FreeAll();
    return -1;
  }
  m_strPath = path;
  m_bOpen = true;
  return 0;
}

void CFileParse::Close() {
  if (!m_bOpen) return;
  FreeAll();
}

int CFileParse::GetAudioCodec() {
  if (!m_bOpen || m_nAudioStream < 0) return -1;
  switch (m_pFormatCtx->streams[m_nAudioStream]->codecpar->codec_id) {
    case AV_CODEC_ID_AAC: return 0;
    case AV_CODEC_ID_PCM_ALAW: return 1;
    case AV_CODEC_ID_PCM_MULAW: return 2;
    case AV_CODEC_ID_OPUS: return 3;
    case AV_CODEC_ID_SPEEX: return 4;
    default: return -1;
  }
}

int CFileParse::GetVideoCodec() {
  if (!m_bOpen || m_nVideoStream < 0) return -1;
  switch (m_pFormatCtx->streams[m_nVideoStream]->codecpar->codec_id) {
    case AV_CODEC_ID_H264: return 0;
    case AV_CODEC_ID_HEVC: return 1;
    default: return -1;
  }
}

// Packets of other streams are dropped, not queued. With a file ordered A1 V1 A2, two audio reads
// consume V1, and a later video read starts after A2. End of file and read errors both return -1.
int CFileParse::ReadPacketOf(int stream) {
  for (;;) {
    // Releases the previous packet, whether skipped or handed to the caller, before av_read_frame
    // overwrites the fields that refer to it.
    av_packet_unref(m_pPacket);
    if (av_read_frame(m_pFormatCtx, m_pPacket) < 0) return -1;
    if (m_pPacket->stream_index == stream) return 0;
  }
}

int CFileParse::ReadAudioPacket(uint8_t** data, int* size, int* durationMs) {
  if (!m_bOpen || m_nAudioStream < 0 || data == nullptr || size == nullptr) return -1;
  if (ReadPacketOf(m_nAudioStream) != 0) return -1;
  *data = m_pPacket->data;
  *size = m_pPacket->size;
  if (durationMs != nullptr) {
    // Converts stream ticks to milliseconds, multiplying first in 64 bits and then truncating:
    // 1024 ticks of 1/44100 s give 1024000 / 44100 = 23 ms. The lost fraction adds up if a caller
    // sums these values. A packet of unknown duration gives 0.
    const AVRational tb = m_pFormatCtx->streams[m_nAudioStream]->time_base;
    *durationMs = tb.den != 0 ? static_cast<int>(m_pPacket->duration * 1000 * tb.num / tb.den) : 0;
  }
  return 0;
}

int CFileParse::ReadVideoPacket(uint8_t** data, int* size) {
  if (!m_bOpen || m_nVideoStream < 0 || data == nullptr || size == nullptr) return -1;
  if (ReadPacketOf(m_nVideoStream) != 0) return -1;
  *data = m_pPacket->data;
  *size = m_pPacket->size;
  return 0;
}

} // namespace codec_interface
