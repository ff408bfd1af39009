/*
 * Builds a certificate authority in memory with OpenSSL and issues TLS server certificates signed
 * by it. Create makes the self-signed root, then uses Issue for one localhost server certificate.
 * The root is held as PEM text, which Issue parses again for each certificate it signs. The file
 * getters share one temporary directory, written under files_mutex_ when a path is first asked for
 * and removed by the destructor. Failures show up as null pointers, empty credentials or empty
 * paths.
 */
#include "sim/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {
namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Both offsets count from the moment of creation. Starting an hour in the past lets a peer whose
// clock runs slightly behind accept a new certificate; the end lies 604800 seconds ahead.
constexpr long kValidBeforeSec = 3600;
constexpr long kValidForSec = 7L * 24 * 3600;

// The BIO still owns the bytes behind data, so they are copied out before the caller frees it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string CertToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return BioText(bio.get());
}

std::string KeyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase callback the key is written unencrypted, so PemToKey can read
  // it back without a prompt.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return {};
  return BioText(bio.get());
}

// The memory BIO reads pem in place without copying it, so pem has to outlive the BIO, as it does
// here.
CertPtr PemToCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr PemToKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The context carries both certificates because values such as "hash" and "keyid:always" are
// computed from the subject's or issuer's key data. X509_add_ext stores a copy, so ext is freed
// whether or not adding worked.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A new certificate for key, named cn, signed by issuer_key; issuer null makes it self-signed.
CertPtr MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                 bool is_ca, const std::string& san) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof(serial)) != 1) return nullptr;
  serial[0] &= 0x7f;  // keep the serial positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  ok = ok && X509_set_version(cert.get(), 2) == 1;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeSec) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidForSec) != nullptr;
  ok = ok && X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>("sim"), -1, -1, 0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1;
  // A self-signed certificate is its own signer. Its subject must therefore be filled in before
  // this point, or the issuer name would be copied empty.
  X509* signer = issuer ? issuer : cert.get();
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1;
  if (!ok) return nullptr;
  if (is_ca) {
    // pathlen:0 lets this root sign server certificates but no further CA below it. The key
    // identifier is a hash of the public key, so the key has to be set already.
    ok = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // The authority key identifier is taken from the issuer's subject key identifier, which is why
    // the CA branch adds one. An empty san leaves out the alternative names altogether.
    ok = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExt(cert.get(), signer, NID_subject_key_identifier, "hash") &&
         AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         (san.empty() || AddExt(cert.get(), signer, NID_subject_alt_name, san));
  }
  if (!ok) return nullptr;
  // Signing comes last because the signature covers every field and extension; a later change
  // would invalidate it. Without issuer_key the certificate's own key signs. Success returns the
  // signature length, hence the test against zero.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

std::shared_ptr<TestCa> TestCa::Create(const std::string& common_name) {
  KeyPtr ca_key = NewKey();
  if (!ca_key) return nullptr;
  CertPtr ca_cert = MakeCert(ca_key.get(), common_name, nullptr, nullptr, true, {});
  if (!ca_cert) return nullptr;
  std::shared_ptr<TestCa> ca(new TestCa());
  ca->ca_.cert_pem = CertToPem(ca_cert.get());
  ca->ca_.key_pem = KeyToPem(ca_key.get());
  if (ca->ca_.cert_pem.empty() || ca->ca_.key_pem.empty()) return nullptr;
  // Issue reads the root from ca_, so both PEM texts must be stored first.
  ca->server_ = ca->Issue("localhost", {"localhost"}, {"127.0.0.1", "::1"});
  if (ca->server_.cert_pem.empty()) return nullptr;
  return ca;
}

std::shared_ptr<TestCa> TestCa::Shared() {
  // Initialised once, even when several threads make the first call together. If Create fails, the
  // null result stays for the rest of the process.
  static std::shared_ptr<TestCa> shared = Create();
  return shared;
}

TestCa::~TestCa() {
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove_all(dir_, ec);
  }
}

TlsCredentials TestCa::Issue(const std::string& common_name,
                             const std::vector<std::string>& dns_names,
                             const std::vector<std::string>& ip_addresses) const {
  std::string san;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) {
    unsigned char buf[16];
    // Parsing serves only as a check; buf is discarded, and its 16 bytes are enough for IPv6. A
    // single malformed address makes the whole call return empty credentials.
    if (inet_pton(AF_INET, ip.c_str(), buf) != 1 && inet_pton(AF_INET6, ip.c_str(), buf) != 1)
      return {};
    san += (san.empty() ? "IP:" : ",IP:") + ip;
  }
  CertPtr ca_cert = PemToCert(ca_.cert_pem);
  KeyPtr ca_key = PemToKey(ca_.key_pem);
  KeyPtr key = NewKey();
  if (!ca_cert || !ca_key || !key) return {};
  CertPtr cert = MakeCert(key.get(), common_name, ca_cert.get(), ca_key.get(), false, san);
  if (!cert) return {};
  return TlsCredentials{CertToPem(cert.get()), KeyToPem(key.get())};
}

// The caller must hold files_mutex_. A non-empty dir_ means all three files were already written.
bool TestCa::WriteFiles() {
  if (!dir_.empty()) return true;
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/sim-ca-XXXXXX";
  // mkdtemp replaces the X characters in place and creates the directory for the owner alone, so
  // templ holds the real path afterwards.
  if (!mkdtemp(templ.data())) return false;
  bool ok = WriteText(templ + "/ca.pem", ca_.cert_pem) &&
            WriteText(templ + "/server.pem", server_.cert_pem) &&
            WriteText(templ + "/server.key", server_.key_pem);
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
    return false;
  }
  // Set only after every file is written, so a failed attempt leaves dir_ empty and the next
  // getter tries again.
  dir_ = templ;
  return true;
}

// The returned path is good only while this object lives, since the destructor deletes the
// directory.
std::string TestCa::CaFile() {
  std::lock_guard<std::mutex> lock(files_mutex_);
  return WriteFiles() ? dir_ + "/ca.pem" : std::string();
}

std::string TestCa::ServerCertFile() {
  std::lock_guard<std::mutex> lock(files_mutex_);
  return WriteFiles() ? dir_ + "/server.pem" : std::string();
}

std::string TestCa::ServerKeyFile() {
  std::lock_guard<std::mutex> lock(files_mutex_);
  return WriteFiles() ? dir_ + "/server.key" : std::string();
}

}  // namespace sim
