#include "base/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace base {

namespace {

size_t PageSize() {
  static const size_t kPage = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : size_t{4096};
  }();
  return kPage;
}

size_t WholePages(size_t size) {
  const size_t page = PageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

void* PageAlloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, WholePages(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PageFree(void* data, size_t size) {
  if (data != nullptr) munmap(data, WholePages(size));
}

PageBuffer::~PageBuffer() {
  Release();
}

void PageBuffer::Release() {
  PageFree(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool PageBuffer::Resize(size_t size) {
  // Kept while it fits and is not more than half as large again as needed: a buffer that once
  // held a bigger picture is given back when the pictures shrink.
  const size_t want = WholePages(size);
  if (data_ != nullptr && want <= capacity_ && capacity_ <= want + want / 2) {
    size_ = size;
    return true;
  }
  Release();
  if (size == 0) return true;
  data_ = static_cast<uint8_t*>(PageAlloc(size));
  if (data_ == nullptr) return false;
  size_ = size;
  capacity_ = want;
  return true;
}

}  // namespace base
