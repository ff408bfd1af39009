// libFuzzer target (clang builds): the first input byte picks the H.264 decoder, the H.265 decoder
// or the file reader. The decoders get one of the built-in key pictures with the rest of the input
// written over it as (offset, byte) pairs, so that mutations land inside a real stream; the reader gets
// the input as a file.

#include <codec/codec_interface.h>
#include <codec/media_file_interface.h>

#include "hw_samples.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace codec_interface;

namespace {

std::shared_ptr<ICodecInterface> Decoder(CodecType type) {
  auto codec = ICodecInterface::Create(type);
  VideoCodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.ePixelFormat = PIX_FMT_BGRA;
  p.dstWidth = 72;
  p.dstHeight = 72;
  p.keepAspect = 1;
  codec->Init(type, &p);
  return codec;
}

void DecodeOverlaid(ICodecInterface& decoder, const std::vector<uint8_t>& sample, const uint8_t* data, size_t size) {
  std::vector<uint8_t> unit = sample;
  for (size_t i = 0; i + 2 < size; i += 3) {
    const size_t at = ((static_cast<size_t>(data[i]) << 8) | data[i + 1]) % unit.size();
    unit[at] = data[i + 2];
  }
  if (size % 3 == 1 && size > 0) unit.resize(1 + data[size - 1] * unit.size() / 256);  // sometimes cut short
  CVideoDecodeOutParam out;
  decoder.Decode(unit.data(), static_cast<int>(unit.size()), &out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto h264 = Decoder(AV_CODEC_TYPE_H264DEC);
  static auto h265 = Decoder(AV_CODEC_TYPE_HEVCDEC);
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: DecodeOverlaid(*h264, H264Sample(), data + 1, size - 1); break;
    case 1: DecodeOverlaid(*h265, H265Sample(), data + 1, size - 1); break;
    default: {
      const int fd = memfd_create("fuzz_media", 0);
      if (fd < 0) return 0;
      if (write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1)) {
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        auto reader = IFileParseInterface::Create();
        if (reader->Open(path) == 0) {
          uint8_t* packet = nullptr;
          int bytes = 0, ms = 0;
          for (int n = 0; n < 1000 && reader->ReadAudioPacket(&packet, &bytes, &ms) == 0; ++n) {
          }
        }
      }
      close(fd);
      break;
    }
  }
  return 0;
}
