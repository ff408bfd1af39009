#include "core/money.h"

#include <cmath>
#include <cstdlib>

bool yuan_to_fen(double yuan, int64_t* fen) {
  if (!std::isfinite(yuan) || yuan < 0) return false;
  const double scaled = std::round(yuan * 100.0);
  if (scaled > static_cast<double>(kMaxFen)) return false;
  *fen = static_cast<int64_t>(scaled);
  return true;
}

bool yuan_to_fen(const Json::Value& yuan, int64_t* fen) {
  if (yuan.isNull()) {
    *fen = 0;
    return true;
  }
  if (yuan.isNumeric() && !yuan.isBool()) return yuan_to_fen(yuan.asDouble(), fen);
  if (yuan.isString()) {
    const std::string text = yuan.asString();
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    return yuan_to_fen(v, fen);
  }
  return false;
}

std::string fen_text_utf8(int64_t fen) {
  // Magnitude in unsigned arithmetic: INT64_MIN has no positive counterpart.
  const bool negative = fen < 0;
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(fen) : static_cast<uint64_t>(fen);
  std::string cents = std::to_string(m % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(m / 100) + "." + cents;
}

std::wstring fen_text(int64_t fen) {
  const std::string t = fen_text_utf8(fen);
  return std::wstring(t.begin(), t.end());
}

double fen_to_yuan(int64_t fen) { return static_cast<double>(fen) / 100.0; }
