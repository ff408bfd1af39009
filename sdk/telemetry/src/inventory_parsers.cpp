/*
 * Turns the text of system files and the raw bytes of SMBIOS and EDID blocks into plain values and
 * structs. Line-based parsers share one pattern: read a line, split it into a pair or into fields,
 * and skip it when it does not fit, so one malformed row does not spoil the rest. Binary parsers
 * reset their output first, then check lengths before they read at fixed offsets. Numbers inside
 * texts go through the clamping decimal readers or the strict hex reader. No state survives a
 * call, so the functions can be called in any order.
 */
#include "inventory_parsers.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "inventory_sys_tree.h"

namespace telemetry {

namespace {

// Splits "key<sep>value" and trims both; false when sep is missing.
bool SplitPair(const std::string& line, char sep, std::string& key, std::string& value) {
  // Only the first separator splits, so a value may itself contain the separator. Without one, key
  // and value keep what the previous line left in them, so callers must test the result.
  size_t p = line.find(sep);
  if (p == std::string::npos) return false;
  key = TrimText(line.substr(0, p));
  value = TrimText(line.substr(p + 1));
  return true;
}

// The limit of eight characters keeps the value within 32 bits even where unsigned long has 64.
// Trailing characters make the parse fail, and out is then left unchanged.
bool ParseHex32(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (!end || *end != '\0') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// No bounds check here or in Le32: the caller must have made sure that the last byte read lies
// inside b.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// Reading stops at the first character that is no digit, so "4096 kB" gives 4096 and a unit need
// not be cut off first.
int64_t ReadDecimal64(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so INT64_MIN is reachable.
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int d = text[i] - '0';
    // Tests whether v * 10 - d would fall below INT64_MIN before computing it, since signed
    // overflow is undefined. With v = -922337203685477580, a next digit of 8 still passes and
    // lands exactly on INT64_MIN, while 9 is clamped.
    if (v < (INT64_MIN + d) / 10) {
      v = INT64_MIN;
      if (!negative) return INT64_MAX;
      return v;
    }
    v = v * 10 - d;
  }
  if (negative) return v;
  // A positive 9223372036854775808 gets through the loop as INT64_MIN without being clamped; it
  // has no positive counterpart, so negating it would overflow.
  return v == INT64_MIN ? INT64_MAX : -v;
}

std::string DecimalText(unsigned __int128 value) {
  // The largest 128-bit value has 39 decimal digits, so 40 places are enough without a terminator.
  char digits[40];
  size_t n = 0;
  // The body runs at least once so that 0 gives "0". Digits come out lowest first, which is why
  // the result is built through reverse iterators.
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

int32_t ReadDecimal32(const std::string& text) {
  int64_t v = ReadDecimal64(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

CpuInfoFacts ParseCpuInfo(const std::string& text) {
  CpuInfoFacts f;
  std::istringstream in(text);
  std::string line, key, value;
  int32_t block = -1;  // index of the processor block the line belongs to
  std::string physicalId;  // of the current block
  while (std::getline(in, line)) {
    if (!SplitPair(line, ':', key, value)) continue;
    if (key == "processor") {
      ++block;
      ++f.processors;
      physicalId.clear();
      continue;
    }
    // Also true before the first "processor" line, while block is still -1. The emptiness tests
    // below keep the first value seen for each key.
    if (block <= 0) {
      if (key == "vendor_id" && f.vendor.empty()) f.vendor = value;
      else if (key == "model name" && f.modelName.empty()) f.modelName = value;
      else if (key == "cpu cores" && f.cpuCores.empty()) f.cpuCores = value;
      else if (key == "cpu MHz" && f.cpuMHz.empty()) f.cpuMHz = value;
      else if (key == "physical id" && f.physicalId.empty()) f.physicalId = value;
    }
    // Runs for every block, the first included, because physicalId was stored just above. Two
    // packages with ids 0 and 1 and 8 threads each give 8; without any "physical id" line the
    // count stays 0.
    if (key == "physical id" && !f.physicalId.empty() && value == f.physicalId) ++f.firstPackageThreads;
  }
  return f;
}

uint64_t ParseMemTotalKiB(const std::string& text) {
  std::istringstream in(text);
  std::string line, key, value;
  while (std::getline(in, line)) {
    if (SplitPair(line, ':', key, value) && key == "MemTotal") {
      int64_t v = ReadDecimal64(value);
      // The first "MemTotal" line decides, and a negative number counts as missing. "16384 kB"
      // gives 16384.
      return v > 0 ? static_cast<uint64_t>(v) : 0;
    }
  }
  return 0;
}

std::map<std::string, std::string> ParseOsRelease(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, key, value;
  while (std::getline(in, line)) {
    std::string t = TrimText(line);
    if (t.empty() || t[0] == '#') continue;
    if (!SplitPair(t, '=', key, value) || key.empty()) continue;
    // The length test keeps a lone quote character from serving as both the opening and the
    // closing quote. Only a matching outer pair is removed.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // When a key is repeated, the last line wins.
    out[key] = value;
  }
  return out;
}

// Memory device, SMBIOS type 17 (offsets from the type byte):
//   0x00 type (17)   0x01 length   0x0C size (WORD)   0x12 memory type (BYTE)
//   0x15 speed (WORD, MT/s)   0x1C extended size (DWORD, MiB)   0x54 extended speed (DWORD)
// size: 0 no module; 0xFFFF unknown; 0x7FFF see extended size; bit 15 set = KiB, else MiB.
bool ParseSmbiosMemoryDevice(const std::vector<uint8_t>& raw, SmbiosMemoryDevice& out) {
  out = SmbiosMemoryDevice();
  if (raw.size() < 2 || raw[0] != 17) return false;
  size_t len = raw[1];
  // The declared length must fit in the buffer and reach the end of the size word (0x0C + 2 =
  // 0x0E). Later fields are tested against len alone, which is enough because len never exceeds
  // raw.size() past this point.
  if (len > raw.size() || len < 0x0E) return false;
  uint16_t size = Le16(raw, 0x0C);
  out.installed = size != 0;
  if (size == 0xFFFF) {
    out.sizeKnown = false;
  } else if (size == 0x7FFF) {
    // The extended size occupies 0x1C to 0x1F, so the structure must be at least 0x20 long; if it
    // is shorter, the module stays installed with an unknown size.
    if (len >= 0x20) {
      out.sizeKnown = true;
      out.sizeBytes = static_cast<uint64_t>(Le32(raw, 0x1C) & 0x7FFFFFFFu) << 20;
    }
  } else if (size != 0) {
    out.sizeKnown = true;
    uint64_t units = size & 0x7FFFu;
    // 0x4000 is 16384 MiB, thus 16 GiB; 0x8200 has bit 15 set and is 512 KiB. The 64-bit units
    // keep the shift from overflowing.
    out.sizeBytes = (size & 0x8000u) ? units << 10 : units << 20;
  }
  if (len > 0x12) out.memoryType = raw[0x12];
  if (len >= 0x17) {
    uint16_t speed = Le16(raw, 0x15);
    if (speed == 0xFFFF) {
      // The extended speed needs all four bytes from 0x54, hence 0x58; without them the speed is
      // reported as 0, unknown.
      out.speedMTs = len >= 0x58 ? Le32(raw, 0x54) : 0;
    } else {
      out.speedMTs = speed;
    }
  }
  return true;
}

// EDID base block (128 bytes):
//   0..7   header 00 FF FF FF FF FF FF 00
//   8..9   manufacturer id, big-endian, three 5-bit letters ('A' = 1)
//   10..11 product code, little-endian
//   54, 72, 90, 108: 18-byte descriptors; a display descriptor starts 00 00 00 <tag> 00,
//          tag 0xFC holds the monitor name (up to 13 bytes, ended by 0x0A, padded with blanks)
bool ParseEdid(const std::vector<uint8_t>& edid, EdidIdentity& out) {
  out = EdidIdentity();
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (edid[i] != kHeader[i]) return false;
  }
  uint16_t mfg = static_cast<uint16_t>((edid[8] << 8) | edid[9]);
  // Bytes 0x10 0xAC give 0x10AC, whose 5-bit groups are 4, 5 and 12: "DEL".
  for (int shift : {10, 5, 0}) {
    int letter = (mfg >> shift) & 0x1F;
    if (letter < 1 || letter > 26) {
      // One bad letter discards those already added, so the code is either three letters or empty.
      // The parse itself still succeeds, and EdidHardwareId returns an empty text for such a
      // monitor.
      out.pnpCode.clear();
      break;
    }
    out.pnpCode.push_back(static_cast<char>('A' + letter - 1));
  }
  out.productCode = Le16(edid, 10);
  for (size_t d = 54; d + 18 <= 126; d += 18) {
    if (edid[d] != 0 || edid[d + 1] != 0 || edid[d + 2] != 0 || edid[d + 3] != 0xFC) continue;
    std::string name;
    for (size_t i = d + 5; i < d + 18; ++i) {
      uint8_t c = edid[i];
      if (c == 0x0A || c == 0x00) break;
      // Bytes outside printable ASCII become '?', so the name is plain ASCII whatever the monitor
      // reports.
      name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    out.monitorName = TrimText(name);
    break;
  }
  return true;
}

std::string EdidHardwareId(const EdidIdentity& id) {
  if (id.pnpCode.empty()) return {};
  char code[8];
  std::snprintf(code, sizeof(code), "%04X", id.productCode);
  return id.pnpCode + code;
}

bool ParseModeText(const std::string& text, int32_t& width, int32_t& height) {
  width = height = 0;
  unsigned w = 0, h = 0;
  // Scanning ends after the second number, which is why a suffix does no harm. The upper bound
  // also makes the casts to int32_t lossless; on failure both outputs stay 0.
  if (std::sscanf(text.c_str(), "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 65535 || h > 65535) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT (header line first;
// addresses as the kernel's 32-bit hex words).
std::vector<Ipv4Route> ParseIpv4Routes(const std::string& text) {
  std::vector<Ipv4Route> routes;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, dest, gw, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    Ipv4Route r;
    r.iface = iface;
    if (!ParseHex32(dest, r.destination) || !ParseHex32(gw, r.gateway) || !ParseHex32(flags, r.flags) ||
        !ParseHex32(mask, r.mask)) {
      continue;
    }
    int64_t m = ReadDecimal64(metric);
    // Clamped rather than cut to 32 bits, so an oversized metric cannot wrap round to a small,
    // preferred one.
    r.metric = m < 0 ? 0 : (m > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m));
    // The kernel prints the words in network byte order read as a host integer.
    r.destination = __builtin_bswap32(r.destination);
    r.gateway = __builtin_bswap32(r.gateway);
    r.mask = __builtin_bswap32(r.mask);
    routes.push_back(std::move(r));
  }
  return routes;
}

// dest(32 hex) dest_len src(32) src_len next_hop(32) metric refcnt use flags iface, all hex.
std::vector<Ipv6Route> ParseIpv6Routes(const std::string& text) {
  std::vector<Ipv6Route> routes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dest, destLen, src, srcLen, next, metric, refcnt, use, flags, iface;
    if (!(fields >> dest >> destLen >> src >> srcLen >> next >> metric >> refcnt >> use >> flags >> iface)) continue;
    uint32_t len = 0, m = 0, f = 0;
    // Requiring all 32 digits of the next hop makes the zero test below cover a whole address. The
    // prefix length is hex too: "40" means 64.
    if (next.size() != 32 || !ParseHex32(destLen, len) || !ParseHex32(metric, m) || !ParseHex32(flags, f)) continue;
    Ipv6Route r;
    r.iface = iface;
    r.prefixLength = static_cast<int32_t>(len);
    r.hasGateway = next.find_first_not_of('0') != std::string::npos;
    r.metric = m;
    r.flags = f;
    routes.push_back(std::move(r));
  }
  return routes;
}

std::vector<std::string> ParseNameservers(const std::string& text) {
  std::vector<std::string> servers;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, address;
    if (fields >> word >> address && word == "nameserver") servers.push_back(address);
  }
  return servers;
}

// pci.ids: "vvvv  Vendor name" at the line start, "\tdddd  Device name" below it; comments '#'.
bool LookupPciIds(const std::string& database, uint16_t vendor, uint16_t device, std::string& vendorName,
                  std::string& deviceName) {
  vendorName.clear();
  deviceName.clear();
  char vendorKey[8], deviceKey[8];
  // Keys are lower-case with leading zeros because the comparison below is case-sensitive.
  std::snprintf(vendorKey, sizeof(vendorKey), "%04x", vendor);
  std::snprintf(deviceKey, sizeof(deviceKey), "%04x", device);
  std::istringstream in(database);
  std::string line;
  bool inVendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      // The next unindented line ends the vendor's block; reading on could match the same device
      // id under another vendor.
      if (inVendor) break;
      if (line.size() > 6 && line.compare(0, 4, vendorKey) == 0 && line[4] == ' ') {
        inVendor = true;
        vendorName = TrimText(line.substr(4));
      }
      continue;
    }
    // A second tab marks a subsystem line below a device, which must not be taken for a device.
    if (inVendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, deviceKey) == 0 && line[5] == ' ') {
      deviceName = TrimText(line.substr(5));
      break;
    }
  }
  // A known vendor is enough for true; deviceName is empty when the device was not found.
  return inVendor;
}

}  // namespace telemetry
