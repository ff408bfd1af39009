#pragma once
// Picture-sized buffers mapped straight from the system, outside the heap. A picture buffer freed
// to the heap raises the allocator's threshold for mapping big blocks; later pictures then come
// from the heap's arenas, whose freed space stays resident. A mapped buffer is given back whole
// when it is freed, and only the pages written count as resident.

#include <base/base_export.h>

#include <cstddef>
#include <cstdint>

namespace base {

// size bytes (rounded up to whole pages) of zeroed, page-aligned memory, or null. Any thread.
BASE_EXPORT void* PageAlloc(size_t size);
// Frees what PageAlloc(size) returned (the same size); null is ignored. Any thread.
BASE_EXPORT void PageFree(void* data, size_t size);

// A byte buffer on mapped pages that keeps its pages while its size stays put and is mapped anew
// when it must grow or when it holds much more than asked. One thread at a time.
class BASE_EXPORT PageBuffer {
public:
  PageBuffer() = default;
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Makes room for size bytes (what was held is not kept); false (and empty) when no memory.
  bool Resize(size_t size);
  void Release();

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace base
