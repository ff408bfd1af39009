// Parsers of the system files the inventory reads. Pure functions: no I/O, no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace telemetry {

// Leading decimal of a text as the C library reads it: optional leading white space and sign,
// then digits; 0 when there are no digits. Values beyond the type's range are clamped.
int64_t ReadDecimal64(const std::string& text);
int32_t ReadDecimal32(const std::string& text);
// Decimal text of an unsigned 128-bit number (byte counts that can exceed 64 bits).
std::string DecimalText(unsigned __int128 value);

// First processor block of /proc/cpuinfo.
struct CpuInfoFacts {
  std::string vendor;     // "vendor_id" (x86)
  std::string modelName;  // "model name"
  std::string cpuCores;   // "cpu cores": cores of the first package
  std::string cpuMHz;     // "cpu MHz"
  std::string physicalId; // "physical id" of the first processor
  int32_t processors = 0;        // "processor" entries in the whole file
  int32_t firstPackageThreads = 0;  // processors with the first processor's physical id
};
CpuInfoFacts ParseCpuInfo(const std::string& text);

// "MemTotal" of /proc/meminfo in KiB; 0 when missing.
uint64_t ParseMemTotalKiB(const std::string& text);

// KEY=value lines of /etc/os-release, quotes removed; comments and blank lines skipped.
std::map<std::string, std::string> ParseOsRelease(const std::string& text);

// One SMBIOS memory-device structure (type 17) as the firmware hands it over.
struct SmbiosMemoryDevice {
  bool installed = false;    // false for an empty slot (size 0)
  bool sizeKnown = false;    // false for size 0xFFFF
  uint64_t sizeBytes = 0;
  int32_t memoryType = 0;    // SMBIOS memory type number (offset 0x12)
  uint32_t speedMTs = 0;     // 0 when unknown
};
// raw: the structure from its type byte on (/sys/firmware/dmi/entries/17-*/raw). False when it
// is no type-17 structure or too short to hold the size.
bool ParseSmbiosMemoryDevice(const std::vector<uint8_t>& raw, SmbiosMemoryDevice& out);

// Identity of a monitor from its EDID base block.
struct EdidIdentity {
  std::string pnpCode;       // three letters, for example "DEL"
  uint16_t productCode = 0;  // little-endian product code at bytes 10-11
  std::string monitorName;   // display-descriptor tag 0xFC; empty when absent
};
// False when the block is shorter than 128 bytes or lacks the fixed 8-byte header.
bool ParseEdid(const std::vector<uint8_t>& edid, EdidIdentity& out);
// Hardware id as the monitor class names it: PNP code then the product code as four
// upper-case hex digits ("DEL4082").
std::string EdidHardwareId(const EdidIdentity& id);

// "1920x1080" (first line of a connector's "modes"; a trailing "i" or refresh is ignored).
bool ParseModeText(const std::string& text, int32_t& width, int32_t& height);

// Rows of /proc/net/route; addresses in host order.
struct Ipv4Route {
  std::string iface;
  uint32_t destination = 0, gateway = 0, mask = 0, metric = 0, flags = 0;
};
std::vector<Ipv4Route> ParseIpv4Routes(const std::string& text);

// Rows of /proc/net/ipv6_route.
struct Ipv6Route {
  std::string iface;
  int32_t prefixLength = 0;
  bool hasGateway = false;  // next hop other than ::
  uint32_t metric = 0;
  uint32_t flags = 0;       // RTF_* bits; 0x80000000 marks a local address
};
std::vector<Ipv6Route> ParseIpv6Routes(const std::string& text);

// "nameserver" addresses of /etc/resolv.conf in file order.
std::vector<std::string> ParseNameservers(const std::string& text);

// Names from a pci.ids database: vendor name, and device name ("" when not listed).
bool LookupPciIds(const std::string& database, uint16_t vendor, uint16_t device, std::string& vendorName,
                  std::string& deviceName);

}  // namespace telemetry
