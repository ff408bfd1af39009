/*
 * Signs release files with an Ed25519 key made afresh for each object, so a signature verifies
 * only against the PEM from the same signer. If key generation fails, the key stays null and both
 * the PEM and signatures come back empty.
 */
#include "sim/release_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "sim/storage_face.h"

namespace sim {

ReleaseSigner::ReleaseSigner() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }

ReleaseSigner::~ReleaseSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string ReleaseSigner::PublicKeyPem() const {
  if (!key_) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (bio && PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key_)) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    if (n > 0) pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return pem;
}

std::string ReleaseSigner::Sign(const std::string& data) const {
  if (!key_) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  // The digest argument is null because Ed25519 hashes internally and signs the whole message in
  // one call. Its signature is 64 bytes.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  sig.resize(len);
  return sig;
}

void ReleaseSigner::Publish(StorageFace& storage, const std::string& bucket, const std::string& key,
                            const std::string& data) const {
  // The signature goes first, so a reader that finds the new file also finds its signature.
  storage.PutObject(bucket, key + ".sig", Sign(data));
  storage.PutObject(bucket, key, data);
}

}  // namespace sim
