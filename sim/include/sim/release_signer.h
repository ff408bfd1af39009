// Signing of the client's releases on the stand-in's side: an Ed25519 key pair made at run time
// (never stored), its public half as PEM for the client's configuration, and detached signatures
// (64 raw bytes) of installers, stored beside them as "<key>.sig".
#pragma once

#include <memory>
#include <string>

namespace sim {

class StorageFace;

class ReleaseSigner {
 public:
  ReleaseSigner();
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  bool ok() const { return key_ != nullptr; }
  // "-----BEGIN PUBLIC KEY-----..." of the pair.
  std::string PublicKeyPem() const;
  // The detached signature of data; empty on failure.
  std::string Sign(const std::string& data) const;
  // Puts data under key in bucket and its signature under key + ".sig".
  void Publish(StorageFace& storage, const std::string& bucket, const std::string& key,
               const std::string& data) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

}  // namespace sim
