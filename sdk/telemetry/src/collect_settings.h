// Settings of the collector, read once per process from the environment:
//   CLOUDPHONE_TELEMETRY_API_URL    service API base URL of the collector's client
//   CLOUDPHONE_TELEMETRY_STAT_URL   statistics service base URL (empty: the client's default)
//   CLOUDPHONE_TELEMETRY_STORE_KEY  64 hexadecimal digits: key of the session texts in the store
//   CLOUDPHONE_TELEMETRY_STORE_IV   32 hexadecimal digits: its initialisation vector
// Key and vector default to the built-in values that every earlier run used; both must be set
// together (and be valid) to take effect.
#pragma once

#include <cstdint>
#include <string>

namespace telemetry {

struct CollectSettings {
  std::string apiBaseUrl;
  std::string statBaseUrl;  // empty: passport's built-in statistics address
  bool hasStoreKey = false;
  uint8_t storeKey[32] = {0};
  uint8_t storeIv[16] = {0};
};

// Parses the settings from the given texts (null: not set). Invalid key texts are ignored.
CollectSettings ParseCollectSettings(const char* apiUrl, const char* statUrl, const char* keyHex,
                                     const char* ivHex);
// The process's settings, read from the environment on the first call.
const CollectSettings& GetCollectSettings();

}  // namespace telemetry
