#pragma once
// Reading JSON text that comes from outside the process (service answers, stored caches).
// jsoncpp's reader throws on text nested deeper than its stack limit and may throw on memory
// exhaustion; these helpers turn every such failure into a false result, so no exception leaves
// the caller. Header-only: the caller links jsoncpp itself.

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// Nesting depth the reader accepts; deeper text is refused (jsoncpp's own default).
inline constexpr int kJsonNestingLimit = 1000;

// Parses |text| into |root|. True when the text is well-formed JSON; otherwise false, |root| is
// null and |errors| (when given) says why. Comments are accepted and dropped. Never throws.
inline bool ParseJson(std::string_view text, Json::Value& root, std::string* errors = nullptr) noexcept {
  std::string why;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = kJsonNestingLimit;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(text.data(), text.data() + text.size(), &root, &why)) {
      if (errors) errors->clear();
      return true;
    }
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure in the JSON reader";
  }
  try {
    root = Json::Value();
    if (errors) *errors = why;
  } catch (...) {
  }
  return false;
}

// As ParseJson, and the root must be an object.
inline bool ParseJsonObject(std::string_view text, Json::Value& root, std::string* errors = nullptr) noexcept {
  if (!ParseJson(text, root, errors)) return false;
  if (root.isObject()) return true;
  root = Json::Value();
  if (errors) {
    try {
      *errors = "the JSON root is not an object";
    } catch (...) {
    }
  }
  return false;
}

} // namespace base
