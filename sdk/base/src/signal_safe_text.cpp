/*
 * Builds text in a buffer supplied by the caller and splits epoch seconds into calendar fields by
 * plain arithmetic. Appends end in Char, which keeps the text terminated and drops what does not
 * fit.
 */
#include "signal_safe_text.h"

namespace base {

SignalSafeText& SignalSafeText::Str(const char* s) {
  if (s == nullptr) return *this;
  while (*s) Char(*s++);
  return *this;
}

SignalSafeText& SignalSafeText::Char(char c) {
  // One byte stays reserved for the terminator, so a buffer of 8 holds 7 characters.
  if (len_ + 1 < size_) buf_[len_++] = c;
  Terminate();
  return *this;
}

SignalSafeText& SignalSafeText::Dec(int64_t v, int minDigits) {
  char tmp[24];
  int n = 0;
  bool neg = v < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
  // signed form.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < minDigits && n < static_cast<int>(sizeof(tmp))) tmp[n++] = '0';
  if (neg) Char('-');
  while (n > 0) Char(tmp[--n]);
  return *this;
}

SignalSafeText& SignalSafeText::Hex(uint64_t v, bool upper, int minDigits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n < minDigits && n < static_cast<int>(sizeof(tmp))) tmp[n++] = '0';
  while (n > 0) Char(tmp[--n]);
  return *this;
}

CivilTime CivilFromEpoch(int64_t secs, int64_t offsetSecs) {
  int64_t t = secs + offsetSecs;
  int64_t days = t / 86400;
  int64_t rem = t % 86400;
  // Division rounds toward zero, so -1 gives day 0 and rem -1; this turns it into day -1,
  // 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so January and February are 10 and 11 and belong to the next
  // calendar year.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  CivilTime c;
  c.year = static_cast<int>(y);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

} // namespace base
