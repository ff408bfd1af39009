#include "audio_codec.h"

#include "codec_common.h"

namespace codec_interface {

CFFMpegAudioCodec::CFFMpegAudioCodec() = default;
CFFMpegAudioCodec::~CFFMpegAudioCodec() { Uninit(); }
int CFFMpegAudioCodec::Init(CodecType type, const void* param) {
  CodecLog(kLogError, "[CODE]Do not support type[%d]", static_cast<int>(type));
  return -1;
}
void CFFMpegAudioCodec::Uninit() {}
int CFFMpegAudioCodec::Decode(const uint8_t*, int, COutParam*) { return -1; }
int CFFMpegAudioCodec::Encode(const uint8_t*, int, COutParam*) { return -1; }
int CFFMpegAudioCodec::ReInit(const void*) { return -1; }
void CFFMpegAudioCodec::ResetDecodeEasyParam(const DecodeEasyParam&) {}
CodecType CFFMpegAudioCodec::GetCodecType() { return static_cast<CodecType>(m_eCodecType); }

} // namespace codec_interface
