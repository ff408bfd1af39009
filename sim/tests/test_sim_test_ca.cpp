/*
 * Checks the test certificate authority by handing its PEM texts to OpenSSL, as a TLS client would
 * judge them. Certificates are parsed from PEM, verified against a store that holds a single CA,
 * and asked which hosts and addresses they match. The remaining cases cover the lifetime of the
 * files on disk and the shared instance.
 */
#include "sim/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <sstream>

namespace {

// Returns null when the text holds no certificate; otherwise the caller owns the result and must
// free it.
X509* ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// Verifies leaf against ca for a purpose of TLS server; returns the OpenSSL verify error.
int VerifyLeaf(const std::string& ca_pem, const std::string& leaf_pem) {
  X509* ca = ReadCert(ca_pem);
  X509* leaf = ReadCert(leaf_pem);
  X509_STORE* store = X509_STORE_new();
  // The store takes a reference of its own, so ca is still freed separately below.
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No intermediate certificates are given, so the leaf must chain to ca by itself.
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  int rc = X509_verify_cert(ctx);
  int err = rc == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(leaf);
  X509_free(ca);
  return err;
}

TEST(SimTestCa, ServerCertificateChainsToItsCaAndNamesLoopback) {
  auto ca = sim::TestCa::Create();
  ASSERT_TRUE(ca);
  EXPECT_EQ(VerifyLeaf(ca->CaPem(), ca->Server().cert_pem), X509_V_OK);

  X509* leaf = ReadCert(ca->Server().cert_pem);
  ASSERT_NE(leaf, nullptr);
  // The check gives 1 for a match, 0 for none and a negative value on error, hence the exact
  // comparisons.
  EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf, "::1", 0), 1);
  EXPECT_EQ(X509_check_host(leaf, "example.invalid", 0, 0, nullptr), 0);
  X509_free(leaf);
}

TEST(SimTestCa, AnotherCaDoesNotVouchForTheServer) {
  auto a = sim::TestCa::Create();
  auto b = sim::TestCa::Create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(VerifyLeaf(b->CaPem(), a->Server().cert_pem), X509_V_OK);
}

TEST(SimTestCa, IssueRejectsBadAddressAndNamesWhatItIsGiven) {
  auto ca = sim::TestCa::Create();
  ASSERT_TRUE(ca);
  // A bad address fails the whole issue, even though the host name is fine.
  EXPECT_TRUE(ca->Issue("x", {"x.test"}, {"not-an-ip"}).cert_pem.empty());
  auto other = ca->Issue("other", {"other.test"}, {});
  ASSERT_FALSE(other.cert_pem.empty());
  X509* leaf = ReadCert(other.cert_pem);
  EXPECT_EQ(X509_check_host(leaf, "other.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 0);
  X509_free(leaf);
}

TEST(SimTestCa, FilesHoldThePemTextsAndGoWithTheObject) {
  // Declared outside the block so that the path outlives the CA and can be tried again afterwards.
  std::string dir_file;
  {
    auto ca = sim::TestCa::Create();
    ASSERT_TRUE(ca);
    dir_file = ca->CaFile();
    ASSERT_FALSE(dir_file.empty());
    EXPECT_EQ(dir_file, ca->CaFile());  // written once
    std::ifstream in(dir_file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), ca->CaPem());
    EXPECT_FALSE(ca->ServerKeyFile().empty());
  }
  EXPECT_FALSE(std::ifstream(dir_file).good());
}

TEST(SimTestCa, SharedIsOneObject) {
  EXPECT_EQ(sim::TestCa::Shared().get(), sim::TestCa::Shared().get());
}

}  // namespace
