// Stateless digest, MAC, Base64 and AES helpers over OpenSSL's libcrypto.
// Every function may be called from any thread at any time; none keeps state or throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <passport/passport_export.h>

namespace passport {

class PASSPORT_EXPORT IEncryption {
 public:
  // Lower-case hexadecimal SHA-256 of all bytes of data (zero bytes included); empty on failure.
  static std::string Sha256(const std::string& data);
  // Lower-case hexadecimal HMAC-SHA256 of data under key; empty on failure.
  static std::string HmacSha256(const std::string& key, const std::string& data);
  // Base64 (RFC 4648, "=" padded) of length bytes at data. With newlines, lines of 64
  // characters each ending in "\n"; without, one line and no line feed.
  static std::string Base64Encode(const char* data, int length, bool newlines);
  // Decodes length characters at text; stops at invalid input and returns what was decoded.
  // Decode with the same newlines flag the text was encoded with.
  static std::string Base64Decode(const char* text, int length, bool newlines);
  // AES-256-CBC with PKCS#7 padding; key is 32 bytes, iv 16 bytes. 0 on success, -1 on failure
  // (out is then of no use).
  static int Aes256Encrypt(const uint8_t* data, int length, const uint8_t* key, const uint8_t* iv,
                           std::vector<uint8_t>& out);
  static int Aes256Decrypt(const uint8_t* data, int length, const uint8_t* key, const uint8_t* iv,
                           std::vector<uint8_t>& out);
};

}  // namespace passport
