// The store cipher of session texts: the built-in key must never change (texts of earlier runs
// are read with it), a setting may replace it, and damaged texts read as empty.
#include <gtest/gtest.h>

#include <cstring>

#include <passport/encryption.h>

#include "collect_settings.h"
#include "store_cipher.h"

using namespace telemetry;

namespace {

// Writes the high four bits first, so byte 0x3c becomes "3c"; two digits per byte give a 32-byte
// key 64 characters.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace

// Pins the pair made from settings with no key text. The IV is compared directly, the key through
// a stored ciphertext: "session-1" has to encrypt to exactly the golden text, which changes if the
// key, the IV or the text format changes.
TEST(StoreCipher, BuiltInKeyIsStable) {
  CollectSettings none = ParseCollectSettings(nullptr, nullptr, nullptr, nullptr);
  uint8_t key[32], iv[16];
  MakeStoreCipherKey(none, key, iv);
  // Golden values: a change here makes every stored session text of earlier runs unreadable.
  EXPECT_EQ(Hex(iv, 16), "3c910ea752d86b14f0298d47b603e57a");
  // Two calls with equal input must agree; if encryption mixed in anything random, the golden
  // comparison below could not hold.
  EXPECT_EQ(EncryptStoreText("session-1", key, iv), EncryptStoreText("session-1", key, iv));
  const std::string golden = EncryptStoreText("session-1", key, iv);
  EXPECT_EQ(DecryptStoreText(golden.c_str(), static_cast<int>(golden.size()), key, iv), "session-1");
  EXPECT_EQ(Hex(key, 32).size(), 64u);
  EXPECT_EQ(golden, "cI63z7T+Y5TpRUwzpQb6IA==") << "built-in store key changed";
}

// Key and IV count as one setting. In the "key only" case the key text is valid, yet hasStoreKey
// stays false and the whole built-in pair is used.
TEST(StoreCipher, SettingReplacesKeyOnlyWhenBothTextsAreValid) {
  const char* key64 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const char* iv32 = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  struct Case {
    const char* name;
    const char* key;
    const char* iv;
    bool used;
  };
  const Case cases[] = {
      {"both valid", key64, iv32, true},
      {"key only", key64, nullptr, false},
      {"short key", "0001", iv32, false},
      {"not hex", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", iv32, false},
  };
  uint8_t builtIn[32], builtInIv[16];
  MakeStoreCipherKey(ParseCollectSettings(nullptr, nullptr, nullptr, nullptr), builtIn, builtInIv);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectSettings s = ParseCollectSettings(nullptr, nullptr, c.key, c.iv);
    EXPECT_EQ(s.hasStoreKey, c.used);
    uint8_t key[32], iv[16];
    MakeStoreCipherKey(s, key, iv);
    if (c.used) {
      EXPECT_EQ(Hex(key, 32), key64);
      EXPECT_EQ(Hex(iv, 16), iv32);
    } else {
      // Comparing both halves catches a setting taken over by half, such as a given IV combined
      // with the built-in key.
      EXPECT_EQ(memcmp(key, builtIn, 32), 0);
      EXPECT_EQ(memcmp(iv, builtInIv, 16), 0);
    }
  }
}

TEST(StoreCipher, RoundTripAndDamagedInput) {
  uint8_t key[32], iv[16];
  MakeStoreCipherKey(ParseCollectSettings(nullptr, nullptr, nullptr, nullptr), key, iv);
  // The lengths 0, 1 and 16 cover an empty text, a short one and one as long as the IV; "s\0t"
  // with length 3 fails if any step stops at a zero byte.
  for (std::string text : {std::string(""), std::string("a"), std::string(16, 'x'), std::string("s\0t", 3)}) {
    std::string enc = EncryptStoreText(text, key, iv);
    ASSERT_FALSE(enc.empty());
    EXPECT_EQ(DecryptStoreText(enc.c_str(), static_cast<int>(enc.size()), key, iv), text);
  }
  const std::string enc = EncryptStoreText("session-1", key, iv);
  std::string damaged = enc;
  // Picks a letter that differs from the present one, so the text surely changes while staying
  // within the base64 alphabet. In the golden text the third character is '6' and becomes 'A'.
  damaged[2] = damaged[2] == 'A' ? 'B' : 'A';
  EXPECT_NE(DecryptStoreText(damaged.c_str(), static_cast<int>(damaged.size()), key, iv), "session-1");
  EXPECT_EQ(DecryptStoreText("not base64!", 11, key, iv), "");
  EXPECT_EQ(DecryptStoreText(nullptr, 0, key, iv), "");
  uint8_t other[32];
  memcpy(other, key, 32);
  // One flipped bit in the key must be enough to keep the original text from coming back.
  other[0] ^= 1;
  EXPECT_NE(DecryptStoreText(enc.c_str(), static_cast<int>(enc.size()), other, iv), "session-1");
}

TEST(StoreCipher, SettingsDefaults) {
  CollectSettings s = ParseCollectSettings(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(s.apiBaseUrl.empty());
  EXPECT_EQ(s.statBaseUrl, "");
  s = ParseCollectSettings("https://api.local", "https://stat.local", nullptr, nullptr);
  EXPECT_EQ(s.apiBaseUrl, "https://api.local");
  EXPECT_EQ(s.statBaseUrl, "https://stat.local");
}
