// Input and device messages (types 3000-3999) that a client sends to the stream node, decoded for
// tests: touches, keys, mouse, text, clipboard, sensors, and the camera and microphone streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum : uint32_t {
  kInString = 3000, kInCopy = 3002, kInKey = 3003, kInMouse = 3004, kInMouseWheel = 3005,
  kInMouseMove = 3006, kInTouch = 3007, kInSensor = 3008, kInLocation = 3009, kInMicParam = 3010,
  kInMicData = 3011, kInCameraParam = 3012, kInCameraData = 3013,
};

struct StreamInput {
  uint32_t type = 0;
  bool valid = false;  // the body parsed as its type's table (raw types: always)
  // When the node read the message (steady clock, ns; 0 where the node did not receive it itself).
  int64_t arrivalNs = 0;
  // kInTouch
  int action = 0;
  std::vector<std::pair<int, int>> points;
  // kInKey (keyCode, down), kInMouse (button, down)
  int keyCode = 0;
  int button = 0;
  bool down = false;
  // kInMouseWheel
  int delta = 0;
  // kInMouseMove
  int dx = 0;
  int dy = 0;
  // kInString, kInCopy
  std::string text;
  // kInMicParam
  int audioFormat = 0;
  int sampleRate = 0;
  int channels = 0;
  // kInCameraParam (codecHeader: the parameter sets)
  int videoFormat = 0;
  int width = 0;
  int height = 0;
  std::string codecHeader;
  // kInMicData, kInCameraData: the bytes as sent
  std::string data;
};

// One message body of the given type.
StreamInput DecodeStreamInput(uint32_t type, const std::string& body);
// One whole message (8-byte header and body), as the data channel carries it; type 0 when the
// header is missing or announces another length.
StreamInput DecodeStreamMessage(const std::string& message);

}  // namespace sim
