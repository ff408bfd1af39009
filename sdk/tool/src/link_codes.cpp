/*
 * Brings target and carrier texts into one form, so that different spellings of the same thing
 * compare equal. The target function works by trimming, then trying IPv4, then lower-casing; the
 * two carrier parsers share the numbers 0 to 3 and use -1 for refusal, but only the first also
 * reads digits.
 */
#include "link_codes.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

namespace tool_interface {

std::string NormalizeTarget(const char* text) {
  if (text == nullptr) return {};
  std::string s(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  s.erase(0, start);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) == 1) {
    char buf[22];
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
  }
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t ParseIspCode(const std::string& text) {
  if (text == "DEFAULT" || text == "ISP_DEFAULT" || text == "ISP_DEAFULT") return 0;
  if (text == "CHINA_MOBILE") return 1;
  if (text == "CHINA_TELECOM") return 2;
  if (text == "CHINA_UNICOM") return 3;
  if (text.empty()) return -1;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be the number: "2" gives 2, while "2x" stops at 'x' and gives -1, as does
  // "4" by the range check below.
  if (end == text.c_str() || *end != '\0') return -1;
  return (v >= 0 && v <= 3) ? static_cast<int32_t>(v) : -1;
}

int32_t IspTextToNumber(const std::string& text) {
  if (text == "DEFAULT") return 0;
  if (text == "CHINA_MOBILE") return 1;
  if (text == "CHINA_TELECOM") return 2;
  if (text == "CHINA_UNICOM") return 3;
  return -1;
}

}  // namespace tool_interface
