/*
 * Turns store text into Base64 of AES-256 cipher text and back. MakeStoreCipherKey supplies the
 * key and vector, from the settings or from the constants below; the overloads without key
 * arguments call it each time and pass the result to the overloads that do the work. Both
 * directions need the same pair, and a failure is logged and returned as empty text.
 */
#include "store_cipher.h"

#include <cstring>
#include <vector>

#include <passport/encryption.h>

#include "collect_log.h"

namespace telemetry {

namespace {

// The key is 32 characters of this text from kKeyOffset on, each masked with one of two bytes
// in turn. These values must never change: stored texts of earlier runs depend on them.
constexpr char kKeyText[] =
    "Qm7#vL2pX9!eRt4@kZw8$Nc1^Hy6&Bj3*Ud5(Gs0)Fa2-Ti9_Ox4+Pq7=Lr1[Ve8]Mk3{Wn6}Cz5;Dh0:Sb2<Yg7>Ej4?Aus0%";
// sizeof also counts the closing null, hence the minus one. An edit that keeps the length still
// passes this check but changes the key.
static_assert(sizeof(kKeyText) - 1 == 98, "key text is 98 characters");
constexpr size_t kKeyOffset = 37;
constexpr uint8_t kMaskEven = 0x5A;
constexpr uint8_t kMaskOdd = 0xC3;
constexpr uint8_t kIv[16] = {0x3C, 0x91, 0x0E, 0xA7, 0x52, 0xD8, 0x6B, 0x14,
                             0xF0, 0x29, 0x8D, 0x47, 0xB6, 0x03, 0xE5, 0x7A};

}  // namespace

void MakeStoreCipherKey(const CollectSettings& settings, uint8_t key[32], uint8_t iv[16]) {
  // One flag covers both values, so settings that hold a key must hold its vector too.
  if (settings.hasStoreKey) {
    memcpy(key, settings.storeKey, 32);
    memcpy(iv, settings.storeIv, 16);
    return;
  }
  for (size_t i = 0; i < 32; ++i) {
    // Byte 0 takes character 37 with kMaskEven, byte 1 character 38 with kMaskOdd, and so on to
    // character 68, which lies within the 98.
    key[i] = static_cast<uint8_t>(kKeyText[kKeyOffset + i]) ^ ((i % 2) == 0 ? kMaskEven : kMaskOdd);
  }
  memcpy(iv, kIv, 16);
}

void MakeStoreCipherKey(uint8_t key[32], uint8_t iv[16]) { MakeStoreCipherKey(GetCollectSettings(), key, iv); }

std::string EncryptStoreText(const std::string& text, const uint8_t key[32], const uint8_t iv[16]) {
  std::vector<uint8_t> out;
  if (passport::IEncryption::Aes256Encrypt(reinterpret_cast<const uint8_t*>(text.data()),
                                           static_cast<int>(text.size()), key, iv, out) != 0) {
    COLLECT_LOG(kLogError, "[collect]Aes256Encrypt Failed");
    return {};
  }
  return passport::IEncryption::Base64Encode(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()),
                                             false);
}

std::string EncryptStoreText(const std::string& text) {
  uint8_t key[32], iv[16];
  MakeStoreCipherKey(key, iv);
  std::string r = EncryptStoreText(text, key, iv);
  memset(key, 0, sizeof key);
  return r;
}

std::string DecryptStoreText(const char* text, int length, const uint8_t key[32], const uint8_t iv[16]) {
  if (!text || length <= 0) return {};
  std::string raw = passport::IEncryption::Base64Decode(text, length, false);
  std::vector<uint8_t> out;
  // Text that decodes to nothing skips the decryption and ends in the same log line and empty
  // result.
  if (raw.empty() || passport::IEncryption::Aes256Decrypt(reinterpret_cast<const uint8_t*>(raw.data()),
                                                          static_cast<int>(raw.size()), key, iv, out) != 0) {
    COLLECT_LOG(kLogError, "[collect]Aes256Decrypt Failed");
    return {};
  }
  // Built from the byte range, so zero bytes inside the plain text do not cut it short.
  return std::string(out.begin(), out.end());
}

std::string DecryptStoreText(const char* text, int length) {
  uint8_t key[32], iv[16];
  MakeStoreCipherKey(key, iv);
  std::string r = DecryptStoreText(text, length, key, iv);
  memset(key, 0, sizeof key);
  return r;
}

}  // namespace telemetry
