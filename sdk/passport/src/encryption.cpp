/*
 * Wraps OpenSSL's SHA-256, HMAC, Base64 and AES-256-CBC calls. Hashes and MACs are returned as
 * lowercase hex text. Contexts and BIO chains are held by unique_ptr with matching deleters, so an
 * early return frees them. The text functions signal failure with an empty string, the AES
 * functions with -1.
 */
#include <passport/encryption.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "pass_log.h"

namespace passport {

namespace {

// Writes two digits per byte, high half first, so leading zeros stay: 0x0a gives "0a". A 32-byte
// digest gives 64 characters.
std::string ToHex(const unsigned char* bytes, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
// Frees the whole chain; BIO_free on the head would leave the memory BIO behind it allocated.
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};

// AES-256-CBC with PKCS#7 padding, either way; the log lines name the direction's own calls.
int Aes256Cbc(bool encrypt, const uint8_t* data, int length, const uint8_t* key, const uint8_t* iv,
              std::vector<uint8_t>& out) {
  // Null data is accepted only with length 0. The pointers carry no size, so the caller must
  // supply a 32-byte key and a 16-byte iv.
  if (length < 0 || (length > 0 && !data) || !key || !iv) return -1;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    PASS_LOG(kLogError, "[PASSPORT]EVP_CIPHER_CTX_new Failed");
    return -1;
  }
  const char* way = encrypt ? "Encrypt" : "Decrypt";
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    PASS_LOG(kLogError, "[PASSPORT]EVP_%sInit_ex Failed", way);
    return -1;
  }
  // One spare block: padding adds up to one on the way in, and on the way out OpenSSL may hold
  // back the last block until the final step.
  out.resize(static_cast<size_t>(length) + 16);
  int n1 = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, data, length) != 1) {
    PASS_LOG(kLogError, "[PASSPORT]EVP_%sUpdate Failed", way);
    return -1;
  }
  int n2 = 0;
  // Writes behind the bytes of the update step. Encrypting 20 bytes gives n1=16 and n2=16, 32 in
  // all; decrypting those gives 16 and 4. Wrong padding shows up only here, after `out` has been
  // written, so `out` counts only when the result is 0.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    PASS_LOG(kLogError, "[PASSPORT]EVP_%sFinal_ex Failed", way);
    return -1;
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return 0;
}

}  // namespace

// Empty input has a digest too, so an empty result means failure.
std::string IEncryption::Sha256(const std::string& data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) {
    PASS_LOG(kLogError, "[PASSPORT]Failed to create EVP_MD_CTX");
    return {};
  }
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    PASS_LOG(kLogError, "[PASSPORT]Failed to initialize EVP_MD_CTX");
    return {};
  }
  if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
    PASS_LOG(kLogError, "[PASSPORT]Failed to update EVP_MD_CTX");
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    PASS_LOG(kLogError, "[PASSPORT]Failed to finalize EVP_MD_CTX");
    return {};
  }
  return ToHex(digest, len);
}

std::string IEncryption::HmacSha256(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = static_cast<unsigned int>(EVP_MD_size(EVP_sha256()));
  // NB: HMAC() with a null key pointer and zero length is the RFC 2104 empty-key MAC;
  // pass a valid pointer anyway so no OpenSSL version mistakes it for "no key".
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len)) {
    PASS_LOG(kLogError, "[PASSPORT]Failed to calculate HMAC");
    return {};
  }
  return ToHex(mac, len);
}

// With `newlines` the text is broken into lines of 64 characters, each ended by a line feed;
// without it the text is one line. Length 0 gives an empty string, the same as failure.
std::string IEncryption::Base64Encode(const char* data, int length, bool newlines) {
  if (length < 0 || (length > 0 && !data)) return {};
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* sink = BIO_new(BIO_s_mem());
  if (!b64 || !sink) {
    // The two are not linked yet, so each is freed by itself; BIO_free accepts null.
    BIO_free(b64);
    BIO_free(sink);
    return {};
  }
  if (!newlines) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  std::unique_ptr<BIO, BioFree> chain(BIO_push(b64, sink));
  // Base64 works on groups of three bytes. A rest of one or two is held back until the flush
  // writes it with "=" padding, so the flush must come before the sink is read.
  if (length > 0 && BIO_write(chain.get(), data, length) != length) return {};
  (void)BIO_flush(chain.get());
  char* out = nullptr;
  // `out` points into the sink's own buffer, so the text is copied before the chain is freed on
  // return.
  long n = BIO_get_mem_data(sink, &out);
  if (n <= 0 || !out) return {};
  return std::string(out, static_cast<size_t>(n));
}

// `newlines` must match how the text was encoded. The result may hold zero bytes, so use its size
// and not a terminator.
std::string IEncryption::Base64Decode(const char* text, int length, bool newlines) {
  std::string result;
  if (!text || length <= 0) return result;
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* src = BIO_new_mem_buf(text, length);
  if (!b64 || !src) {
    BIO_free(b64);
    BIO_free(src);
    return result;
  }
  if (!newlines) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  std::unique_ptr<BIO, BioFree> chain(BIO_push(b64, src));
  char piece[512];
  for (;;) {
    int n = BIO_read(chain.get(), piece, sizeof(piece));
    // End of data and a decoding error both end the loop, and what was decoded up to then is
    // returned.
    if (n <= 0) break;
    result.append(piece, static_cast<size_t>(n));
  }
  return result;
}

// Padding is added even to full blocks: 16 bytes in give 32 out.
int IEncryption::Aes256Encrypt(const uint8_t* data, int length, const uint8_t* key, const uint8_t* iv,
                               std::vector<uint8_t>& out) {
  return Aes256Cbc(true, data, length, key, iv, out);
}

int IEncryption::Aes256Decrypt(const uint8_t* data, int length, const uint8_t* key, const uint8_t* iv,
                               std::vector<uint8_t>& out) {
  return Aes256Cbc(false, data, length, key, iv, out);
}

}  // namespace passport
