// The customer-service chat page's address: the plug-in's address followed by its signed
// parameters, in this order: c_name, c_cf_来源 ("pc"), nonce (16 upper-case hex digits), timestamp
// (milliseconds), web_token, signature; for a signed-in user also c_phone, c_cf_id and c_cf_设备
// (at most 10 phones as "<vip name>-<version name>-<instance code>" joined by "%0A"). signature =
// upper-case hex SHA-1 of "nonce=<n>&timestamp=<t>&web_token=<w>&" followed by the signing key.
// Keys and values are percent-encoded each on its own (a blank as '+', only letters, digits and
// "-_.~" kept), so no value can end its parameter or add another.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace misc {

struct ChatPhone {
  std::string vipName, deviceVersionName, instanceCode;
};

struct ChatIdentity {
  bool signedIn = false;
  int64_t id = 0;
  std::string uuid, nickName, phoneNumber;  // UTF-8
  std::vector<ChatPhone> phones;            // in phone-list order
};

// Random upper-case hex digits (the count asked for), and the time in milliseconds.
using RandomHex = std::function<std::string(int digits)>;
using ClockMs = std::function<int64_t()>;

// The system's random source, and the wall clock.
std::string system_random_hex(int digits);
int64_t wall_clock_ms();

// A guest's web token: five groups of 8, 4, 4, 4 and 12 digits joined by '-'.
std::string guest_token(const RandomHex& random);

std::string encode_query_value(const std::string& text);

std::string build_chat_address(const std::string& base, const std::string& signKey, const ChatIdentity& who,
                               const RandomHex& random, const ClockMs& clock);

}  // namespace misc
