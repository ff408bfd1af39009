// Request signing, the client ticket, and the process-wide statistics key pair.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace passport {

// Milliseconds since 1970-01-01 UTC from the system clock.
int64_t NowEpochMs();

// Lower-case hex HMAC-SHA256 under secretKey of: timestamp, "#", hex SHA-256 of body.
std::string MakeSignature(const std::string& secretKey, const std::string& body, int64_t timestamp);

// Base64 (one line) of: userId ",3," sdkVersion "," timestamp.
std::string MakeClientTicket(const std::string& userId, const std::string& sdkVersion, int64_t timestamp);

// The four signed header lines, in the order the service expects them.
std::list<std::string> MakeSignedHeaders(const std::string& accessKey, const std::string& secretKey,
                                         const std::string& body, int64_t timestamp);

// Process-wide statistics key pair. The statistics service wraps the real secret in filler
// characters: kStatSecretLead in front and kStatSecretTrail behind.
constexpr size_t kStatSecretLead = 6;
constexpr size_t kStatSecretTrail = 4;

// Sets the pair once per process; a secret too short to hold its fillers sets nothing and
// leaves the pair open for a later call. Returns true when this call set the pair.
bool SetStatKeyPairOnce(const char* accessKey, const char* wrappedSecret);
// Copies the pair; false (and empty texts) while it is not set.
bool GetStatKeyPair(std::string& accessKey, std::string& secretKey);
// Only for tests: forget the pair so another case can set it again.
void ResetStatKeyPairForTest();

}  // namespace passport
