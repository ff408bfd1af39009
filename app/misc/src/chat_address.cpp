/*
 * Assembles the chat page's address as one string from a base address, a signing key, an identity
 * and two sources passed in by the caller, one for random digits and one for the time.
 * build_chat_address settles token, nonce and timestamp first, signs their raw text, and only then
 * appends the same values encoded. No state is kept between calls, so fixed sources give a
 * repeatable address.
 */
#include "misc/chat_address.h"

#include <chrono>
#include <vector>

#include "core/utils.h"

namespace misc {

std::string system_random_hex(int digits) {
  // Must come before the cast below, which would turn a negative count into a huge buffer size.
  if (digits <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(digits) + 1);
  return random_hex_string(buf.data(), digits);
}

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string guest_token(const RandomHex& random) {
  std::string hex = random(32);
  // Pads a short answer with '0' and cuts a long one, so the substr offsets below, up to 20, stay
  // inside the string.
  hex.resize(32, '0');
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string encode_query_value(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a UTF-8 byte such as 0xE6 gives table indexes 14 and 6 ("%E6") instead of a
  // negative one.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string build_chat_address(const std::string& base, const std::string& signKey, const ChatIdentity& who,
                               const RandomHex& random, const ClockMs& clock) {
  std::string name = who.signedIn ? who.nickName : "登录咨询";
  std::string token = who.signedIn ? who.uuid : guest_token(random);
  std::string nonce = random(16);
  std::string timestamp = std::to_string(clock());
  std::string toSign = "nonce=" + nonce + "&timestamp=" + timestamp + "&web_token=" + token + "&" + signKey;
  std::string signature = sha1_hex(toSign.c_str(), true);

  std::string query;
  // Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "&" + std::string&& here.
  auto add = [&query](const std::string& key, const std::string& value) {
    // Each pair brings its own leading '&', so base must already hold the '?' and a first
    // parameter.
    query += '&';
    query += encode_query_value(key);
    query += '=';
    query += encode_query_value(value);
  };
  add("c_name", name);
  add("c_cf_来源", "pc");
  add("nonce", nonce);
  add("timestamp", timestamp);
  add("web_token", token);
  add("signature", signature);
  if (who.signedIn) {
    std::string devices;
    size_t n = 0;
    for (const auto& p : who.phones) {
      if (n++ == 10) break;
      if (!devices.empty()) devices += "%0A";
      devices += p.vipName + "-" + p.deviceVersionName + "-" + p.instanceCode;
    }
    add("c_phone", who.phoneNumber);
    add("c_cf_id", std::to_string(who.id));
    add("c_cf_设备", devices);
  }
  return base + query;
}

}  // namespace misc
