/*
 * Gathers a message's pieces in one buffer, but hands a message that arrives whole back uncopied,
 * and checks the announced total against the limit before copying anything.
 */
#include "message_assembler.h"

namespace websocket_client {

CMessageAssembler::Result CMessageAssembler::Feed(bool first, bool final, size_t remaining,
                                                  bool binary, const char* in, size_t n) {
  const size_t cached = first ? 0 : buffer_.size();
  lastCached_ = cached;
  // Written so that no sum can wrap: each term is checked against what is left of the limit.
  if (n > kMaxMessageBytes || remaining > kMaxMessageBytes - n ||
      cached > kMaxMessageBytes - n - remaining) {
    // For example, 16777000 bytes cached, 200 new and 17 to come make 16777217, one over the
    // limit.
    Release();
    return Result::kTooLarge;
  }
  const bool complete = final && remaining == 0;
  if (first) {
    Clear();
    binary_ = binary;
    if (complete) return Result::kDeliverInput;
    buffer_.insert(buffer_.end(), in, in + n);
    return Result::kNeedMore;
  }
  buffer_.insert(buffer_.end(), in, in + n);
  return complete ? Result::kDeliverBuffer : Result::kNeedMore;
}

void CMessageAssembler::Clear() {
  buffer_.clear();
  if (buffer_.capacity() > kKeepCapacityBytes) buffer_.shrink_to_fit();
}

void CMessageAssembler::Release() {
  // clear() would keep the capacity; swapping with an empty temporary frees it.
  std::vector<char>().swap(buffer_);
}

}  // namespace websocket_client
