// Wrapping of the statistics secret key before it is written to the store file.
//
// The secret is sealed with AES-256-GCM under a store key kept in its own owner-only file beside
// the store ("<store file>.key", 32 random bytes, made on first use). The stored text is
// "enc1:" followed by the Base64 of nonce (12 bytes) | cipher text | tag (16 bytes); the access
// key is bound in as associated data, so a sealed secret cannot be moved to another key pair.
#pragma once

#include <cstdint>
#include <string>

namespace local_store {

class SecretBox {
public:
    static constexpr size_t kKeySize = 32;

    // Reads the key file at keyPath, creating it with a fresh random key when missing.
    // 0 on success; -1 with a reason in error otherwise (the box then stays unusable).
    int LoadOrCreateKey(const std::string& keyPath, std::string& error);
    // A fresh random key that lives only in memory (for stores that have no file).
    int UseRandomKey(std::string& error);
    bool HasKey() const { return hasKey_; }

    // True when stored is in the sealed form (as opposed to a plain text of an older store).
    static bool IsSealed(const std::string& stored);

    // 0 with sealed set; -1 with a reason in error.
    int Seal(const std::string& secret, const std::string& accessKey, std::string& sealed,
             std::string& error) const;
    // 0 with secret set; -1 when the text is damaged, was sealed under another key or for
    // another access key.
    int Open(const std::string& sealed, const std::string& accessKey, std::string& secret,
             std::string& error) const;

    void Clear();

private:
    uint8_t key_[kKeySize] = {0};
    bool hasKey_ = false;
};

}  // namespace local_store
