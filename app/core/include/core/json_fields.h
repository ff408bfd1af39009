// Lenient reading of the service's JSON replies: a member that is missing, null or of an
// unexpected kind reads as empty or 0 instead of raising the JSON library's error.
#pragma once

#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// A decimal text read with strtol (numbers as their text).
inline int ToStrtol(const Json::Value& v) { return static_cast<int>(strtol(ToText(v).c_str(), nullptr, 10)); }

inline int64_t ToInt64(const Json::Value& v) {
  if (v.isInt64()) return v.asInt64();
  if (v.isUInt64()) return static_cast<int64_t>(v.asUInt64());
  if (v.isDouble()) {
    double d = v.asDouble();
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isString()) return strtoll(v.asCString(), nullptr, 10);
  return 0;
}

inline double ToDouble(const Json::Value& v) {
  if (v.isNumeric()) return v.asDouble();
  if (v.isString()) return strtod(v.asCString(), nullptr);
  return 0;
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
