#pragma once
// Streams made for the tests and the benchmark with FFmpeg's own encoders (libx264, libx265,
// libopus, aac), independent of the codec library under test.

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

struct VideoStream {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> units;  // one Annex B access unit per picture
  std::vector<bool> key;                    // units[i] is a key picture with its parameter sets
};

struct VideoOptions {
  int gop = 30;           // key-picture interval
  int64_t bitRate = 0;    // 0: the encoder's constant-quality default
  int fps = 30;
  bool fast = true;       // ultrafast preset (tests); false: the encoder's medium preset
  bool colourEdges = false;  // hard colour edges in the chroma planes (see FillTestPicture)
};

// The test picture: left half bright grey (Y 200), right half dark grey (Y 50), neutral chroma, with
// a small block that moves with |index| so that pictures differ. With colourEdges the chroma is not
// neutral: U steps hard from low to high a third of the way across, V halfway down.
void FillTestPicture(int width, int height, int index, std::vector<uint8_t>& i420, bool colourEdges = false);

// |encoder| "libx264" or "libx265"; |frames| pictures of the test picture. Empty on failure.
VideoStream EncodeVideo(const char* encoder, int width, int height, int frames, const VideoOptions& options = {});

struct AudioStream {
  int sampleRate = 0;
  int channels = 0;
  int frameSamples = 0;
  std::vector<uint8_t> extradata;
  std::vector<std::vector<uint8_t>> packets;
};

// A 440 Hz tone of |ms| milliseconds encoded by |encoder| ("libopus", "aac"). Empty on failure.
AudioStream EncodeAudio(const char* encoder, int sampleRate, int channels, int ms);

// The stream's raw AAC packets, each behind the ADTS header a raw AAC file or stream carries
// (written independently of the library's own header writer).
std::vector<std::vector<uint8_t>> WithAdtsHeaders(const AudioStream& aac);

// Interleaved S16 tone samples.
std::vector<int16_t> Tone(int sampleRate, int channels, int samples, double hz = 440.0);

// A folder of its own under the system's temporary folder, removed by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

} // namespace codec_test
