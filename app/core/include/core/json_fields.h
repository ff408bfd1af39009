// Reading the service's JSON replies, the program's own files and what scripts hand over.
//
// Every number that comes from outside goes through this file: the JSON library's converting
// accessors (asInt, asInt64, asUInt, ...) raise an exception on a value out of their range, and
// isIntegral()/isNumeric() accept values they then refuse (1e19, 2^63, 2^64-1). The readers here
// check the kind and the range first and never throw.
//
// Two ways of reading:
//  - the checked readers (Int, IntIn, Real) answer std::nullopt for anything that is not a number of
//    the range asked for, so that a caller can refuse the record or fall back as its own rules say;
//  - the lenient readers (ToInt64, ToInt32, ToStrtol, ToDouble, ToBool, ToText) read a member that is missing,
//    null, of an unexpected kind or out of range as empty or 0.
#pragma once

#include <json/json.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace json_fields {

// The member key of an object; null for anything else.
inline const Json::Value& Field(const Json::Value& item, const char* key) {
  if (!item.isObject()) return Json::Value::nullSingleton();
  const Json::Value* v = item.find(key, key + strlen(key));
  return v ? *v : Json::Value::nullSingleton();
}

// Texts as they stand, numbers and booleans as their text; anything else empty.
inline std::string ToText(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isNumeric() || v.isBool()) return v.asString();
  return {};
}

// The whole decimal text (an optional sign, then digits, nothing else) within [lo, hi].
inline std::optional<int64_t> DecimalIn(const char* text, int64_t lo, int64_t hi) {
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long n = strtoll(text, &end, 10);
  if (errno == ERANGE || end == text || *end != '\0' || n < lo || n > hi) return std::nullopt;
  return static_cast<int64_t>(n);
}

// A whole number within [lo, hi]: an integer, a double with no fraction or the whole decimal text of
// one. Anything else (a fraction, NaN, infinity, a value out of the range, a boolean, other text, an
// array, an object, null) is absent.
inline std::optional<int64_t> IntIn(const Json::Value& v, int64_t lo, int64_t hi) {
  switch (v.type()) {
    case Json::intValue: {
      const Json::Int64 n = v.asLargestInt();  // an intValue always fits
      if (n < lo || n > hi) return std::nullopt;
      return static_cast<int64_t>(n);
    }
    case Json::uintValue: {
      const Json::UInt64 n = v.asLargestUInt();  // a uintValue always fits
      if (hi < 0 || n > static_cast<uint64_t>(hi) || (lo > 0 && n < static_cast<uint64_t>(lo))) return std::nullopt;
      return static_cast<int64_t>(n);
    }
    case Json::realValue: {
      const double d = v.asDouble();
      // 2^63 is exactly representable; every double below it in magnitude converts without loss.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      const auto n = static_cast<int64_t>(d);
      if (n < lo || n > hi) return std::nullopt;
      return n;
    }
    case Json::stringValue:
      return DecimalIn(v.asCString(), lo, hi);
    default:
      return std::nullopt;
  }
}

// A whole number in the range of T (int, int64_t, uint16_t, ...).
template <class T = int64_t>
inline std::optional<T> Int(const Json::Value& v) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
  constexpr int64_t lo = static_cast<int64_t>(std::numeric_limits<T>::min());
  constexpr int64_t hi = static_cast<uint64_t>(std::numeric_limits<T>::max()) > static_cast<uint64_t>(INT64_MAX)
                             ? INT64_MAX
                             : static_cast<int64_t>(std::numeric_limits<T>::max());
  const auto n = IntIn(v, lo, hi);
  if (!n) return std::nullopt;
  return static_cast<T>(*n);
}

// A finite number (or the whole decimal text of one); absent otherwise, NaN and infinities included.
inline std::optional<double> Real(const Json::Value& v) {
  double d = 0;
  if (v.isNumeric() && !v.isBool()) {
    d = v.asDouble();
  } else if (v.isString()) {
    const char* text = v.asCString();
    char* end = nullptr;
    d = strtod(text, &end);
    if (end == text || *end != '\0') return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A whole number, true as 1; a decimal text read up to its first other character; 0 for anything
// else and for anything out of the range of int64_t.
inline int64_t ToInt64(const Json::Value& v) {
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isString()) {
    errno = 0;
    const long long n = strtoll(v.asCString(), nullptr, 10);
    return errno == ERANGE ? 0 : n;
  }
  if (v.type() == Json::realValue) {  // a fraction is cut, as strtoll cuts "2.5"
    const double d = v.asDouble();
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  return Int<int64_t>(v).value_or(0);
}

// ToInt64 within the range of int32; 0 beyond it.
inline int ToInt32(const Json::Value& v) {
  const int64_t n = ToInt64(v);
  return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<int>(n);
}

// A decimal text read with strtol, a number as ToInt64 reads it; 0 for anything out of the range of
// int and for booleans.
inline int ToStrtol(const Json::Value& v) {
  if (v.isBool()) return 0;
  if (v.isNumeric()) {
    const int64_t n = ToInt64(v);
    return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<int>(n);
  }
  if (!v.isString()) return 0;
  errno = 0;
  const long n = strtol(v.asCString(), nullptr, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return 0;
  return static_cast<int>(n);
}

// A finite number, a decimal text read up to its first other character; 0 for anything else.
inline double ToDouble(const Json::Value& v) {
  if (v.isString()) {
    const double d = strtod(v.asCString(), nullptr);
    return std::isfinite(d) ? d : 0;
  }
  return v.isBool() ? 0 : Real(v).value_or(0);
}

inline bool ToBool(const Json::Value& v) {
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0;
  if (v.isString()) return v.asString() == "true" || strtol(v.asCString(), nullptr, 10) != 0;
  return false;
}

// Parses text (nesting limited); false on malformed text. Each thread keeps one reader: making a
// reader costs more than parsing a small text, and the phone list parses several per phone.
inline bool Parse(const std::string& text, Json::Value& out) {
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder b;
    b["stackLimit"] = 1000;
    return std::unique_ptr<Json::CharReader>(b.newCharReader());
  }();
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace json_fields
