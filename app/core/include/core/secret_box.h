// Sealing of secrets the desktop client keeps on disk (remembered passwords, the session token).
//
// AES-256-GCM under a random key kept in an owner-only key file. A sealed text reads
// "sealed1:" followed by Base64 of nonce, cipher text and tag.
#pragma once

#include <mutex>
#include <string>

class SecretBox {
 public:
  // The key file; made (0600, with its folder 0700) on the first Seal when missing.
  explicit SecretBox(std::string keyFile);

  // Empty text stays empty; "" on failure.
  std::string Seal(const std::string& plain);
  // A sealed text is opened ("" when it cannot be: other key, damaged); a text without the
  // prefix is a value stored before sealing and comes back unchanged.
  std::string Open(const std::string& text);
  static bool IsSealed(const std::string& text);

 private:
  bool LoadKey(bool create);

  std::mutex mutex_;
  std::string keyFile_;
  std::string key_;  // 32 bytes once loaded; guarded by mutex_
};
