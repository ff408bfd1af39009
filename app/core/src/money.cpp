#include "core/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The shortest decimal text that reads back as v: the digits the service wrote (a JSON number of
// up to 15 significant digits comes back as it was sent).
std::string ShortestText(double v) {
  char text[64];
  for (int precision = 15; precision <= 17; ++precision) {
    snprintf(text, sizeof text, "%.*g", precision, v);
    if (strtod(text, nullptr) == v) break;
  }
  return text;
}

}  // namespace

bool yuan_to_fen(double yuan, int64_t* fen) {
  if (!std::isfinite(yuan) || yuan < 0) return false;
  if (std::round(yuan * 100.0) > static_cast<double>(kMaxFen)) return false;
  // Rounded half up from the decimal digits, not from the binary value: 0.145 is stored as
  // 0.14499999..., and x 100 would round it down to 14 fen.
  const std::string text = ShortestText(yuan);
  if (strchr(text.c_str(), 'e')) {
    // Only amounts far below a fen are written with an exponent here (large ones were refused).
    *fen = static_cast<int64_t>(std::round(yuan * 100.0));
    return true;
  }
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  int64_t f = std::strtoll(whole.c_str(), nullptr, 10) * 100;
  if (frac.size() > 0) f += (frac[0] - '0') * 10;
  if (frac.size() > 1) f += frac[1] - '0';
  if (frac.size() > 2 && frac[2] >= '5') f += 1;
  if (f > kMaxFen) return false;
  *fen = f;
  return true;
}

bool price_fen(const Json::Value& yuan, int64_t* fen) {
  int64_t f = 0;
  if (!yuan_to_fen(yuan, &f)) return false;
  // A price that is not zero but reads as no fen at all (0.001) is no price the shop can charge.
  if (f == 0 && !yuan.isNull()) {
    const double v = yuan.isString() ? strtod(yuan.asCString(), nullptr) : yuan.asDouble();
    if (v != 0) return false;
  }
  *fen = f;
  return true;
}

bool charged_price_fen(const Json::Value& yuan, int64_t* fen) { return !yuan.isNull() && price_fen(yuan, fen); }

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

// GCC 12 sees a possible overlap in the std::string concatenation below that cannot happen (a
// known false positive of its -Wrestrict in inlined string code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string fen_text_utf8(int64_t fen) {
  // Magnitude in unsigned arithmetic: INT64_MIN has no positive counterpart.
  const bool negative = fen < 0;
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(fen) : static_cast<uint64_t>(fen);
  std::string cents = std::to_string(m % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(m / 100) + "." + cents;
}
#pragma GCC diagnostic pop

std::wstring fen_text(int64_t fen) {
  const std::string t = fen_text_utf8(fen);
  return std::wstring(t.begin(), t.end());
}

double fen_to_yuan(int64_t fen) { return static_cast<double>(fen) / 100.0; }
