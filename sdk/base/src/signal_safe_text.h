#pragma once
// Text building for signal handlers: fixed buffers, no allocation, no locale, no stdio.

#include <cstddef>
#include <cstdint>

namespace base {

class SignalSafeText {
public:
  SignalSafeText(char* buf, size_t size) : buf_(buf), size_(size) { Terminate(); }

  SignalSafeText& Str(const char* s);
  SignalSafeText& Char(char c);
  SignalSafeText& Dec(int64_t v, int minDigits = 1);
  SignalSafeText& Hex(uint64_t v, bool upper = false, int minDigits = 1);

  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }
  void Clear() {
    len_ = 0;
    Terminate();
  }

private:
  void Terminate() {
    if (size_ > 0) buf_[len_ < size_ ? len_ : size_ - 1] = '\0';
  }
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Calendar fields of |secs| seconds since 1970 shifted by |offsetSecs| (the local offset from UTC).
CivilTime CivilFromEpoch(int64_t secs, int64_t offsetSecs);

} // namespace base
