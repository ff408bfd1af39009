#pragma once
// Pictures and sound of the synthetic devices.

#include <cstdint>
#include <memory>
#include <vector>

namespace capture::detail {

// Colour bars with the frame number in a strip of sixteen cells along the bottom, in one capture
// kind (raw, or encoded with libavcodec for MJPEG and H.264).
class FrameMaker {
public:
  FrameMaker(int width, int height, int captureType, int fps);
  ~FrameMaker();
  FrameMaker(const FrameMaker&) = delete;
  FrameMaker& operator=(const FrameMaker&) = delete;

  bool Ready() const { return ready_; }
  // Picture number n in the capture kind; empty when an encoder holds it back. Valid until the next
  // call.
  const std::vector<uint8_t>& Make(uint32_t n);

  // The pattern's colours, as R G B: eight bars left to right; the strip's cells are white for a 1
  // bit and black for a 0 bit, most significant of the low sixteen bits on the left.
  static const uint8_t kBars[8][3];

private:
  struct Encoder;
  void DrawNumber(uint32_t n);

  int width_, height_, type_;
  bool ready_ = false;
  int stripTop_ = 0;
  std::vector<uint8_t> i420_; // the picture in I420
  std::vector<uint8_t> rgb_;  // the picture in RGB24 (RGB24 kind only)
  std::vector<uint8_t> out_;
  std::unique_ptr<Encoder> encoder_;
};

// frames sample frames of the synthetic tone from sample frame position on: channel c is a sine at
// 440 x (c + 1) Hz, half of full scale; 8-bit samples are unsigned, 16- and 32-bit signed little-endian.
void MakeTone(std::vector<uint8_t>& out, int channels, int sampleRate, int bitsPerSample, int frames, int64_t position);

} // namespace capture::detail
