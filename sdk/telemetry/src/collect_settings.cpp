/*
 * Reads four environment variables once and hands out one shared, read-only settings object for
 * the rest of the process. GetCollectSettings passes the raw texts to ParseCollectSettings, which
 * fills in the URL default and takes over a store key only when key and vector both parse.
 */
#include "collect_settings.h"

#include <cstdlib>
#include <cstring>

namespace telemetry {

namespace {

constexpr char kDefaultApiBaseUrl[] = "https://sdk-api.cloudphone-service.com";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const char* text, uint8_t* out, size_t size) {
  // The length must match exactly, so 32 bytes need 64 digits, and the loop cannot read past the
  // terminator.
  if (!text || strlen(text) != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

CollectSettings ParseCollectSettings(const char* apiUrl, const char* statUrl, const char* keyHex,
                                     const char* ivHex) {
  CollectSettings s;
  s.apiBaseUrl = (apiUrl && *apiUrl) ? apiUrl : kDefaultApiBaseUrl;
  s.statBaseUrl = statUrl ? statUrl : "";
  uint8_t key[32], iv[16];
  // Both texts are decoded into locals first, so a valid key with a bad vector leaves the fields
  // zeroed and hasStoreKey false.
  if (ParseHex(keyHex, key, sizeof key) && ParseHex(ivHex, iv, sizeof iv)) {
    memcpy(s.storeKey, key, sizeof key);
    memcpy(s.storeIv, iv, sizeof iv);
    s.hasStoreKey = true;
  }
  return s;
}

const CollectSettings& GetCollectSettings() {
  // Never destroyed: the collector's and the route tool's threads may still read it while the
  // process runs its exit handlers.
  static const CollectSettings* settings = new CollectSettings(
      ParseCollectSettings(std::getenv("CLOUDPHONE_TELEMETRY_API_URL"), std::getenv("CLOUDPHONE_TELEMETRY_STAT_URL"),
                           std::getenv("CLOUDPHONE_TELEMETRY_STORE_KEY"), std::getenv("CLOUDPHONE_TELEMETRY_STORE_IV")));
  return *settings;
}

}  // namespace telemetry
