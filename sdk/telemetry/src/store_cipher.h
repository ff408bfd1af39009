// Cipher of the session texts kept in the SDK's store: AES-256-CBC (PKCS#7) and Base64 without
// line breaks. Key and vector are the same in every run that shares a store, so a run can read
// what an earlier one wrote; a setting may replace them (collect_settings.h).
#pragma once

#include <cstdint>
#include <string>

#include "collect_settings.h"

namespace telemetry {

// The built-in key and vector, or the ones of the settings when those hold a key. The key is
// put together at run time and never kept whole in the binary.
void MakeStoreCipherKey(const CollectSettings& settings, uint8_t key[32], uint8_t iv[16]);
void MakeStoreCipherKey(uint8_t key[32], uint8_t iv[16]);

// Base64 of the cipher text; empty on failure.
std::string EncryptStoreText(const std::string& text);
std::string EncryptStoreText(const std::string& text, const uint8_t key[32], const uint8_t iv[16]);
// Plain text; empty on failure.
std::string DecryptStoreText(const char* text, int length);
std::string DecryptStoreText(const char* text, int length, const uint8_t key[32], const uint8_t iv[16]);

}  // namespace telemetry
