#pragma once
// Helpers shared by the wire-format tests: framing, building cloud-side bodies, looking into a
// table's vtable, and reading back what the library logged.

#include <stream_session/signal_header.h>

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wire_test {

using Bytes = std::vector<uint8_t>;

// header + body as one received message.
Bytes Frame(uint32_t type, const Bytes& body);
// The body of a whole message (everything after the 8-byte header).
Bytes BodyOf(const Bytes& message);

// Finishes fbb with root and returns the finished buffer (no identifier, no size prefix).
template <typename T>
Bytes Finish(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<T> root) {
  fbb.Finish(root);
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Runs a packer with a generous buffer; the result is the whole message (empty when the packer
// returned -1).
Bytes Pack(const std::function<int(char*, int)>& packer);

// Field ids present in the root table of a well-formed body, in increasing order.
std::vector<int> PresentFieldIds(const Bytes& body);

// Copy of bytes placed at an address that is 8-byte aligned plus `shift`; keeps the storage.
class ShiftedCopy {
public:
  ShiftedCopy(const Bytes& bytes, size_t shift);
  const uint8_t* data() const { return data_; }
  int size() const { return static_cast<int>(size_); }

private:
  std::vector<uint64_t> storage_;
  const uint8_t* data_;
  size_t size_;
};

// Everything the library has logged so far in this process (the tests log into a temporary
// folder; see wire_test_util.cpp).
std::string LoggedText();

std::string Hex(const Bytes& bytes);

} // namespace wire_test
