// The hardware-decode probe: can this machine decode with a device kind? Answered by decoding a
// built-in key picture once per codec type and adapter, and kept for the life of the process.

#include <codec/codec_interface.h>

#include "codec_common.h"
#include "hw_samples.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace codec_interface {

namespace {

// Held around map access only, not during a probe, so a slow decode does not block lookups for
// other devices. Two threads asking first for the same key may both probe, and each stores its
// result.
std::mutex g_probeMutex;
std::map<std::pair<int32_t, uint32_t>, bool> g_probeCache;  // guarded by g_probeMutex

// MediaCodec is a hardware type but is not covered, so CheckHardwareDecode answers false for it
// without trying a decode.
bool IsProbedType(int type) {
  return (type >= AV_CODEC_TYPE_HEVCDEC_DXVA2 && type <= AV_CODEC_TYPE_H264DEC_D3D11VA) ||
         type == AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX || type == AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX;
}

bool UsesH264Sample(int type) {
  return type == AV_CODEC_TYPE_H264DEC_DXVA2 || type == AV_CODEC_TYPE_H264DEC_D3D12VA ||
         type == AV_CODEC_TYPE_H264DEC_D3D11VA || type == AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX;
}

void Store(int type, unsigned adapter, bool result) {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_probeCache[{type, adapter}] = result;
}

} // namespace

// Runs the H.264 and HEVC probes ahead of time so that later CheckHardwareDecode calls with the
// same adapter are answered from the cache. The type indexes kPairs directly, so the rows must
// stay in the order of HardwareDecoderType, and the range test keeps the index inside the table.
void ICodecInterface::Prepare(HardwareDecoderType type, unsigned adapterIndex) {
  static const CodecType kPairs[][2] = {
      {AV_CODEC_TYPE_H264DEC_DXVA2, AV_CODEC_TYPE_HEVCDEC_DXVA2},
      {AV_CODEC_TYPE_H264DEC_D3D12VA, AV_CODEC_TYPE_HEVCDEC_D3D12VA},
      {AV_CODEC_TYPE_H264DEC_D3D11VA, AV_CODEC_TYPE_HEVCDEC_D3D11VA},
      {AV_CODEC_TYPE_H264DEC_VIDEOTOOLBOX, AV_CODEC_TYPE_HEVCDEC_VIDEOTOOLBOX},
  };
  if (type < HW_DECODER_DXVA2 || type > HW_DECODER_VIDEOTOOLBOX) return;
  CheckHardwareDecode(kPairs[type][0], adapterIndex);
  CheckHardwareDecode(kPairs[type][1], adapterIndex);
}

// Answers from the cache when it can; otherwise it runs a complete Init, Decode, Clear and Uninit
// cycle on a temporary codec. Failures are stored as well, so a device that fails once is reported
// as unsupported until the process ends.
bool ICodecInterface::CheckHardwareDecode(CodecType type, unsigned adapterIndex) {
  if (!IsProbedType(type)) return false;
  {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    auto it = g_probeCache.find({type, adapterIndex});
    if (it != g_probeCache.end()) return it->second;
  }
  const int t = static_cast<int>(type);
  CodecLog(kLogDebug, "[CODE]CheckHardwareDecode[%d][%u]", t, adapterIndex);
  const std::vector<uint8_t>& sample = UsesH264Sample(type) ? H264Sample() : H265Sample();
  const PixelFormat hwFormat = HwPixelFormatOf(type);

  auto codec = Create(type);
  VideoCodecParam param;
  // Clears the fields not set below, so Init does not read indeterminate values from the stack.
  std::memset(&param, 0, sizeof(param));
  param.ePixelFormat = hwFormat;
  param.keepAspect = 1;
  param.adapterIndex = static_cast<int32_t>(adapterIndex);
  if (codec->Init(type, &param) != 0) {
    CodecLog(kLogError, "[CODE]CheckHardwareDecode[%d][%u] Codec Init failed", t, adapterIndex);
    Store(t, adapterIndex, false);
    return false;
  }
  CVideoDecodeOutParam out;
  const int ret = codec->Decode(sample.data(), static_cast<int>(sample.size()), &out);
  if (ret < 0) {
    // NB: what the decoder handed out before it failed is its own frames, freed by Uninit.
    out.Clear();
    codec->Uninit();
    CodecLog(kLogError, "[CODE]CheckHardwareDecode[%d][%u] Decode failed", t, adapterIndex);
    Store(t, adapterIndex, false);
    return false;
  }
  // A decoded picture alone is not enough: it must also be in the device's own format, so output
  // in a software format such as YUV420P counts as unsupported.
  const bool supported = out.count > 0 && out.pixelFormat == hwFormat;
  CodecLog(kLogDebug, supported ? "[CODE]Support HardwareDecode[%d][%u]" : "[CODE]UnSupport HardwareDecode[%d][%u]", t,
           adapterIndex);
  // Has to run before Uninit, because the frames in out belong to the codec and its pointers would
  // dangle once the codec has freed them.
  out.Clear();
  codec->Uninit();
  Store(t, adapterIndex, supported);
  return supported;
}

} // namespace codec_interface
