// The encrypted session cache: the cipher of cache keys and values, the JSON text of a stored
// connection answer and its reader, and the play-parameter texts of a status record. No I/O.
#pragma once

#include <passport/passport_rsp.h>
#include <phone_data/phone_data_interface.h>

#include <cstdint>
#include <map>
#include <string>

namespace phone_data {

// Key (32 bytes) and vector (16 bytes) of the cache cipher. The built-in pair is the default;
// the environment variables PHONE_DATA_CACHE_KEY (64 hex digits) and PHONE_DATA_CACHE_IV (32 hex
// digits) replace it, read once per process. A malformed value keeps the default (logged).
struct CacheCipher {
  uint8_t key[32];
  uint8_t iv[16];
};
const CacheCipher& SessionCacheCipher();
// Parses hex into out of exactly n bytes; false on any other input.
bool ParseHexBytes(const char* hex, uint8_t* out, size_t n);

// AES-256-CBC then Base64 (one line); empty on failure.
std::string CacheEncrypt(const std::string& plain);
// Base64 then AES-256-CBC; empty on failure.
std::string CacheDecrypt(const std::string& text);
// Encrypted "user_accessKey_instance"; -1 with key cleared when encryption fails.
int MakeCacheKey(const std::string& userId, const std::string& accessKey, const std::string& instanceNo,
                 std::string& key);

// JSON text of a connection answer (styled).
std::string WriteCacheText(const passport::PhoneConnectRsp& rsp);
// Reads a cache text into rsp (which starts with its defaults): 0 or -1 (logged; the text
// itself is never logged, it carries the session).
int ReadCacheText(const std::string& text, passport::PhoneConnectRsp& rsp);

// Play-parameter texts (keys sorted).
std::map<std::string, std::string> MakePlayParams(int32_t playMode, const ZrVideoParam& video,
                                                  const ZrDataSystemParam& system, int32_t inputMode);

}  // namespace phone_data
