/*
 * Turns stream input messages into StreamInput values, with valid telling whether the body could
 * be read. DecodeStreamMessage checks and strips the 8-byte header, then hands type and body to
 * DecodeStreamInput, which verifies the FlatBuffers table that belongs to the type and copies its
 * fields out.
 */
#include "sim/stream_input.h"

#include <arpa/inet.h>

#include <cstring>

#include "signal_generated.h"

namespace sim {
namespace {

namespace wire = stream_session::wire;

// The pointer returned refers into body, so it must not outlive it. Verification comes before any
// field access because a corrupt offset would otherwise lead a read outside the buffer; nullptr
// stands for a body that fails.
template <typename T>
const T* Table(const std::string& body) {
  if (body.size() <= 4) return nullptr;
  auto* p = reinterpret_cast<const uint8_t*>(body.data());
  flatbuffers::Verifier v(p, body.size(), 64, 1000000);
  if (!v.VerifyBuffer<T>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<T>(p);
}

std::string Text(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

}  // namespace

StreamInput DecodeStreamInput(uint32_t type, const std::string& body) {
  StreamInput in;
  in.type = type;
  switch (type) {
    case kInString:
    case kInCopy:
      if (const auto* t = Table<wire::TextReq>(body)) {
        in.valid = true;
        in.text = Text(t->text());
      }
      break;
    case kInKey:
      if (const auto* t = Table<wire::KeyReq>(body)) {
        in.valid = true;
        in.keyCode = static_cast<uint8_t>(t->keyCode());
        in.down = t->down();
      }
      break;
    case kInMouse:
      if (const auto* t = Table<wire::MouseReq>(body)) {
        in.valid = true;
        in.button = t->button();
        in.down = t->down();
      }
      break;
    case kInMouseWheel:
      if (const auto* t = Table<wire::MouseWheelReq>(body)) {
        in.valid = true;
        in.delta = t->delta();
      }
      break;
    case kInMouseMove:
      if (const auto* t = Table<wire::MouseMoveReq>(body)) {
        in.valid = true;
        in.dx = t->dx();
        in.dy = t->dy();
      }
      break;
    case kInTouch:
      if (const auto* t = Table<wire::TouchReq>(body)) {
        in.valid = true;
        in.action = t->action();
        // A table without points is still valid and leaves the list empty.
        if (t->points()) {
          for (const auto* p : *t->points()) in.points.emplace_back(p->x(), p->y());
        }
      }
      break;
    case kInMicParam:
      if (const auto* t = Table<wire::MicParamReq>(body)) {
        in.valid = true;
        in.audioFormat = t->audioFormat();
        in.sampleRate = t->sampleRate();
        in.channels = t->channels();
      }
      break;
    case kInCameraParam:
      if (const auto* t = Table<wire::CameraParamReq>(body)) {
        in.valid = true;
        in.videoFormat = t->videoFormat();
        in.width = t->width();
        in.height = t->height();
        if (t->codecHeader()) {
          in.codecHeader.assign(reinterpret_cast<const char*>(t->codecHeader()->data()), t->codecHeader()->size());
        }
      }
      break;
    // Media bodies are raw bytes, not tables, so they are kept unverified, and even an empty one
    // is valid.
    case kInMicData:
    case kInCameraData:
      in.valid = true;
      in.data = body;
      break;
    default:
      break;
  }
  return in;
}

StreamInput DecodeStreamMessage(const std::string& message) {
  if (message.size() < 8) return {};
  uint32_t type = 0;
  uint32_t length = 0;
  std::memcpy(&type, message.data(), 4);
  std::memcpy(&length, message.data() + 4, 4);
  // Both header fields are in network byte order. The length counts the body alone: an 11-byte
  // message must announce 3, or a default result comes back.
  if (ntohl(length) != message.size() - 8) return {};
  return DecodeStreamInput(ntohl(type), message.substr(8));
}

}  // namespace sim
