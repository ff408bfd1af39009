// Joins the fragments of one incoming WebSocket message, up to 16 MiB. No I/O: the caller feeds
// what the library reports for each receive callback and acts on the result.
#pragma once

#include <cstddef>
#include <vector>

namespace websocket_client {

class CMessageAssembler {
 public:
  static constexpr size_t kMaxMessageBytes = 16777216;  // 16 MiB
  // After a message the buffer gives its memory back when it grew beyond this.
  static constexpr size_t kKeepCapacityBytes = 262144;

  enum class Result {
    kNeedMore,       // keep the input; the message goes on
    kDeliverInput,   // the input alone is the whole message: deliver it without a copy
    kDeliverBuffer,  // the message is complete in Data()/Size(); call Clear() after delivery
    kTooLarge,       // over the limit: the buffer was freed; close with 1009
  };

  // first/final: fragment flags of the callback; remaining: bytes of the current frame still to
  // come; binary: the frame's kind (kept from the first fragment of a message).
  Result Feed(bool first, bool final, size_t remaining, bool binary, const char* in, size_t n);

  const char* Data() const { return buffer_.data(); }
  size_t Size() const { return buffer_.size(); }
  size_t Capacity() const { return buffer_.capacity(); }
  bool Binary() const { return binary_; }
  // Bytes gathered before the last Feed (for the too-large log line).
  size_t LastCached() const { return lastCached_; }

  // Empties the buffer, releasing memory above kKeepCapacityBytes.
  void Clear();
  // Empties the buffer and frees all its memory.
  void Release();

 private:
  std::vector<char> buffer_;
  bool binary_ = false;
  size_t lastCached_ = 0;
};

}  // namespace websocket_client
