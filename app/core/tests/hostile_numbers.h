// Values that every number field of a reply, a file or a script is fed in the readers' tables: beyond
// 32 bits, beyond 64 bits signed and unsigned, beyond any integer, and of every other kind.
#pragma once

#include <string>
#include <vector>

namespace hostile {

inline const std::vector<std::string>& Numbers() {
  static const std::vector<std::string> values = {
      "4294967296", "9223372036854775808", "18446744073709551615", "1e19", "-1e300", "1e300",
      "\"x\"",      "[1]",                 "{\"a\":1}",            "null", "true",
  };
  return values;
}

// The JSON text with every "@" replaced by the value.
inline std::string With(const std::string& text, const std::string& value) {
  std::string out;
  for (char c : text) {
    if (c == '@') out += value;
    else out += c;
  }
  return out;
}

}  // namespace hostile
