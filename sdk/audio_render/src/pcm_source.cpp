// Reading the decoder's output: only the layout of the out-parameter is used, nothing of the codec
// library is called, so audio_render does not link against it.

#include "sdl_audio_play.h"

#include <codec/codec_interface.h>

#include <algorithm>

namespace audio_play_interface {

static_assert(kMaxPcmSpans == codec_interface::kMaxOutParamCount, "one span per out-parameter entry");

int ReadDecoderOutput(const codec_interface::CAudioDecodeOutParam& pcm, PcmSpan* spans) {
  const int count = std::clamp<int>(pcm.count, 0, kMaxPcmSpans);
  for (int i = 0; i < count; ++i) spans[i] = PcmSpan{pcm.outData[i].data, pcm.outData[i].size};
  return count;
}

} // namespace audio_play_interface
