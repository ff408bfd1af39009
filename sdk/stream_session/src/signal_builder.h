#pragma once
// Helpers shared by the table packers.

#include <stream_session/signal_header.h>

#include <flatbuffers/flatbuffers.h>

#include <cstring>

namespace stream_session {

// Initial size of every builder; defaults are never forced, identical vtables are shared.
inline constexpr size_t kBuilderInitialSize = 1024;

// A string field for a text argument: none (field left out) for null, else the text.
inline flatbuffers::Offset<flatbuffers::String> MakeString(flatbuffers::FlatBufferBuilder& fbb,
                                                           const char* text) {
  return text == nullptr ? flatbuffers::Offset<flatbuffers::String>() : fbb.CreateString(text);
}

// Header and body of one message whose body is `size` bytes at `body`. -1 and nothing written
// when out is null or the message does not fit.
inline int WriteMessage(char* out, int capacity, uint32_t type, const void* body, uint64_t size) {
  if (out == nullptr || capacity < static_cast<int>(kSignalHeaderSize)) {
    return -1;
  }
  if (size > static_cast<uint64_t>(capacity) - kSignalHeaderSize) {
    return -1;
  }
  WriteSignalHeader(out, type, static_cast<uint32_t>(size));
  if (size > 0) {
    std::memcpy(out + kSignalHeaderSize, body, static_cast<size_t>(size));
  }
  return static_cast<int>(kSignalHeaderSize + size);
}

// Finishes the buffer with `root` (no identifier, no size prefix) and writes the message.
template <typename T>
int FinishMessage(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<T> root, uint32_t type,
                  char* out, int capacity) {
  fbb.Finish(root);
  return WriteMessage(out, capacity, type, fbb.GetBufferPointer(), fbb.GetSize());
}

} // namespace stream_session
