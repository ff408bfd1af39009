/*
 * Builds the signature, ticket and header lines for a request, and holds one key pair for the
 * whole process. MakeSignedHeaders puts the same timestamp in the date header and, through
 * MakeSignature, in the signed text, so the two agree. The key pair is written by
 * SetStatKeyPairOnce and copied out by GetStatKeyPair, both under the pair's own mutex.
 */
#include "request_sign.h"

#include <chrono>
#include <mutex>

#include <passport/encryption.h>

namespace passport {

namespace {

struct StatKeyPair {
  std::mutex mutex;
  bool set = false;       // guarded by mutex
  std::string accessKey;  // guarded by mutex
  std::string secretKey;  // guarded by mutex
};

StatKeyPair& StatPair() {
  // Created on the first call; C++ makes that initialisation thread-safe, so the mutex inside
  // exists before two threads can compete for it.
  static StatKeyPair pair;
  return pair;
}

}  // namespace

int64_t NowEpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string MakeSignature(const std::string& secretKey, const std::string& body, int64_t timestamp) {
  std::string text = std::to_string(timestamp);
  text += '#';
  text += IEncryption::Sha256(body);
  return IEncryption::HmacSha256(secretKey, text);
}

std::string MakeClientTicket(const std::string& userId, const std::string& sdkVersion, int64_t timestamp) {
  std::string text = userId + ",3," + sdkVersion + "," + std::to_string(timestamp);
  return IEncryption::Base64Encode(text.data(), static_cast<int>(text.size()), false);
}

std::list<std::string> MakeSignedHeaders(const std::string& accessKey, const std::string& secretKey,
                                         const std::string& body, int64_t timestamp) {
  // libcurl drops a "Name: " line with nothing behind the colon; "Name;" sends it empty.
  return {
      "Content-Type: application/json",
      accessKey.empty() ? std::string("Platform-Access-Key;") : "Platform-Access-Key: " + accessKey,
      "Platform-Request-DateTime: " + std::to_string(timestamp),
      "Platform-Request-Signature: " + MakeSignature(secretKey, body, timestamp),
  };
}

bool SetStatKeyPairOnce(const char* accessKey, const char* wrappedSecret) {
  if (!accessKey || !wrappedSecret || !*accessKey) return false;
  std::string wrapped(wrappedSecret);
  // With 10 characters or fewer nothing is left between the fillers, and the unsigned subtraction
  // below could wrap. With 11, substr(6, 1) keeps just the seventh character.
  if (wrapped.size() <= kStatSecretLead + kStatSecretTrail) return false;
  StatKeyPair& p = StatPair();
  std::lock_guard<std::mutex> lock(p.mutex);
  // A later call is turned down even when its keys differ; the first pair stays in force.
  if (p.set) return false;
  p.accessKey = accessKey;
  p.secretKey = wrapped.substr(kStatSecretLead, wrapped.size() - kStatSecretLead - kStatSecretTrail);
  p.set = true;
  return true;
}

bool GetStatKeyPair(std::string& accessKey, std::string& secretKey) {
  StatKeyPair& p = StatPair();
  std::lock_guard<std::mutex> lock(p.mutex);
  accessKey = p.accessKey;
  secretKey = p.secretKey;
  return p.set && !p.accessKey.empty() && !p.secretKey.empty();
}

void ResetStatKeyPairForTest() {
  StatKeyPair& p = StatPair();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.set = false;
  p.accessKey.clear();
  p.secretKey.clear();
}

}  // namespace passport
