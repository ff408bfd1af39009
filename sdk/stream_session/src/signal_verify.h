#pragma once
// Verification of a received FlatBuffers body before any field is read.
//
//   0            4
//   +------------+---- ... ----+--------+---------- ...
//   | root (u32) |   ...       | soffset| fields of the root table
//   +------------+---- ... ----+--------+---------- ...
//    little-endian offset from byte 0 to the root table
//
// Rules: a null body or a length of 4 bytes or less is rejected; the root offset must be non-zero,
// below 2^31 and at most length - 1; then the FlatBuffers verifier walks the root table (depth at
// most 64, at most 1,000,000 tables, alignment checked) and every field its schema lists.
//
// The verifier checks alignment relative to the start of the body, and the generated accessors
// read scalars in place, so a body that does not start on an 8-byte boundary (it sits behind an
// 8-byte header in a buffer we do not own) is read from an aligned copy. Borrowed texts are mapped
// back into the caller's body, so they stay valid exactly as long as the received message.

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace stream_session {

inline constexpr size_t kVerifyMaxDepth = 64;
inline constexpr size_t kVerifyMaxTables = 1000000;

// Checks the framing rules that come before the verifier (steps 1 to 3 above).
inline bool CheckBodyPrelude(const uint8_t* body, int bodyLength) {
  if (body == nullptr || bodyLength <= 4) {
    return false;
  }
  // The verifier asserts on buffers of 2 GiB - 1 or more.
  if (static_cast<uint64_t>(bodyLength) >= static_cast<uint64_t>(FLATBUFFERS_MAX_BUFFER_SIZE)) {
    return false;
  }
  uint32_t root = 0;
  std::memcpy(&root, body, sizeof(root));
  root = flatbuffers::EndianScalar(root);
  if (root == 0 || (root & 0x80000000u) != 0 || root > static_cast<uint32_t>(bodyLength - 1)) {
    return false;
  }
  return true;
}

// A received body prepared for reading: aligned, verified against one table type.
class VerifiedBody {
public:
  VerifiedBody(const uint8_t* body, int bodyLength) : origin_(body), length_(bodyLength) {}
  VerifiedBody(const VerifiedBody&) = delete;
  VerifiedBody& operator=(const VerifiedBody&) = delete;

  // The root table when the body passes every rule, otherwise null.
  template <typename Table>
  const Table* Verify(size_t maxDepth = kVerifyMaxDepth) {
    if (!CheckBodyPrelude(origin_, length_)) {
      return nullptr;
    }
    const uint8_t* data = origin_;
    if (reinterpret_cast<uintptr_t>(origin_) % alignof(uint64_t) != 0) {
      const size_t words = (static_cast<size_t>(length_) + 7) / 8;
      copy_ = std::make_unique<uint64_t[]>(words);
      std::memcpy(copy_.get(), origin_, static_cast<size_t>(length_));
      data = reinterpret_cast<const uint8_t*>(copy_.get());
    }
    flatbuffers::Verifier::Options opts;
    opts.max_depth = static_cast<flatbuffers::uoffset_t>(maxDepth);
    opts.max_tables = kVerifyMaxTables;
    opts.check_alignment = true;
    flatbuffers::Verifier verifier(data, static_cast<size_t>(length_), opts);
    if (!verifier.VerifyBuffer<Table>(nullptr)) {
      return nullptr;
    }
    data_ = data;
    return flatbuffers::GetRoot<Table>(data);
  }

  // A verified string as a text inside the caller's body; "" when the field is absent.
  const char* Borrow(const flatbuffers::String* s) const {
    if (s == nullptr || data_ == nullptr) {
      return "";
    }
    const auto offset = reinterpret_cast<const uint8_t*>(s->c_str()) - data_;
    return reinterpret_cast<const char*>(origin_ + offset);
  }

private:
  const uint8_t* origin_;
  int length_;
  const uint8_t* data_ = nullptr;
  std::unique_ptr<uint64_t[]> copy_;
};

// Owned copy of a verified string; empty when the field is absent.
inline std::string CopyString(const flatbuffers::String* s) {
  return s == nullptr ? std::string() : std::string(s->c_str(), s->size());
}

} // namespace stream_session
