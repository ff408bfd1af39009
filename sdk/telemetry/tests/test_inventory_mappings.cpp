// Pure mappings and parsers of the machine inventory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inventory_display.h"
#include "inventory_network.h"
#include "inventory_parsers.h"
#include "inventory_probes.h"
#include "inventory_wmi.h"
#include "inventory_wmi_classes.h"

namespace telemetry {
namespace {

// Numbers without a name come back as their decimal text, on both sides of the table: 0 gives "0",
// 36 gives "36" and -1 gives "-1". Reserved numbers inside the table do have a text, "Reserved".
TEST(InventoryMappings, MemoryTypeNames) {
  const struct {
    int32_t type;
    const char* name;
  } cases[] = {{0, "0"},        {1, "Other"},  {2, "Unknown"},  {18, "DDR"},
               {20, "DDR2 FB-DIMM"}, {21, "Reserved"}, {23, "Reserved"}, {24, "DDR3"},
               {26, "DDR4"},    {31, "Logical non-volatile device"}, {34, "DDR5"},
               {35, "LPDDR5"},  {36, "36"},    {-1, "-1"},      {255, "255"}};
  for (const auto& c : cases) EXPECT_EQ(MemoryTypeName(c.type), c.name) << c.type;
}

// The top hex digit is the major level and the next one the minor, so 0xB100 reads "11_1" and
// 0xC200 reads "12_2". Only known levels are translated: 0x9000 and 0xC300 follow the pattern but
// give "Unknown".
TEST(InventoryMappings, FeatureLevelTexts) {
  const struct {
    uint32_t level;
    const char* text;
  } cases[] = {{0x9100, "9_1"},  {0x9300, "9_3"},  {0xA000, "10_0"}, {0xA100, "10_1"},
               {0xB000, "11_0"}, {0xB100, "11_1"}, {0xC000, "12_0"}, {0xC200, "12_2"},
               {0, "Unknown"},   {0xC300, "Unknown"}, {0x9000, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(FeatureLevelText(c.level), c.text) << std::hex << c.level;
}

// The number is the link between the machine name and both texts. The two texts know different
// sets: aarch64 becomes 12, which is "ARM64" for the CPU but "Unknown" for the system.
// Unrecognised and empty names share 0xFFFF.
TEST(InventoryMappings, ArchitectureTexts) {
  const struct {
    const char* machine;
    int32_t number;
    const char* cpu;
    const char* os;
  } cases[] = {{"x86_64", 9, "x64", "64-bit"},     {"i686", 0, "x86", "32-bit"},
               {"i386", 0, "x86", "32-bit"},       {"aarch64", 12, "ARM64", "Unknown"},
               {"riscv64", 0xFFFF, "Unknown", "Unknown"}, {"", 0xFFFF, "Unknown", "Unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(ArchitectureFromMachine(c.machine), c.number);
    EXPECT_EQ(CpuArchitectureText(c.number), c.cpu);
    EXPECT_EQ(OsArchitectureText(c.number), c.os);
  }
}

// Leading blanks and one sign are accepted and reading stops at the first non-digit, so "12 cores"
// gives 12, but "- 5" gives 0 because a blank follows the sign. Too large values stop at the limit
// of the result type: 17179869184 fits 64 bits, yet reads as INT32_MAX in 32.
TEST(InventoryMappings, DecimalReadingAsTheCLibrary) {
  const struct {
    const char* text;
    int64_t v64;
    int32_t v32;
  } cases[] = {{"", 0, 0},           {"abc", 0, 0},      {"  8", 8, 8},      {"\t-3", -3, -3},
               {"+4x", 4, 4},        {"12 cores", 12, 12}, {"- 5", 0, 0},
               {"17179869184", 17179869184LL, INT32_MAX},
               {"-17179869184", -17179869184LL, INT32_MIN},
               {"99999999999999999999", INT64_MAX, INT32_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReadDecimal64(c.text), c.v64) << '"' << c.text << '"';
    EXPECT_EQ(ReadDecimal32(c.text), c.v32) << '"' << c.text << '"';
  }
}

TEST(InventoryMappings, VariantTexts) {
  EXPECT_EQ(VariantToText(WmiValue::Text("Intel")), "Intel");
  EXPECT_EQ(VariantToText(WmiValue::Int32(-7)), "-7");
  // The largest unsigned value must stay positive. Passing it through a signed 32-bit number on
  // the way would print -1.
  EXPECT_EQ(VariantToText(WmiValue::UInt32(4294967295u)), "4294967295");
  EXPECT_EQ(VariantToText(WmiValue::Real(1.5)), "1.500000");
  EXPECT_EQ(VariantToText(WmiValue::Bool(true)), "True");
  EXPECT_EQ(VariantToText(WmiValue::Bool(false)), "False");
  // A null value and a default-constructed one both give empty text, so a caller cannot tell them
  // apart by the result.
  EXPECT_EQ(VariantToText(WmiValue::Null()), "");
  EXPECT_EQ(VariantToText(WmiValue()), "");
}

// The stem runs from the last separator, of either kind, to the last dot behind it. So
// "client.beta.exe" keeps "client.beta", the dot in the folder "phone.d" does not count, and
// ".hidden" has nothing before its dot and gives "".
TEST(InventoryMappings, FileStems) {
  const struct {
    const char* path;
    const char* stem;
  } cases[] = {{"", ""},
               {"C:\\Program Files\\App\\client.beta.exe", "client.beta"},
               {"/opt/phone/bin/phonedesk", "phonedesk"},
               {"/opt/phone.d/bin/runner", "runner"},
               {"client.exe", "client.exe"},  // no folder: the whole text
               {"/tmp/.hidden", ""}};
  for (const auto& c : cases) EXPECT_EQ(FileStem(c.path), c.stem) << c.path;
}

// ---- network adapters ----

AdapterEntry Wired() {
  // The tests below start from this connected physical adapter, which scores 170, and change
  // single fields. Changing a value here shifts the expected scores and texts of several of them.
  AdapterEntry a;
  a.description = "Intel(R) Ethernet Connection I219-V";
  a.ifType = 6;
  a.operStatus = 1;
  a.physicalAddress = {0x3C, 0x7C, 0x3F, 0x01, 0x02, 0x03};
  a.ipv4Addresses = {"192.168.1.20"};
  a.hasGateway = true;
  a.dhcpEnabled = true;
  a.ipv4Metric = 25;
  a.ipv6Metric = 75;
  a.hasDnsServer = true;
  return a;
}

// Numbers without a text are shown in decimal, and a state may be negative, so -2 must come out as
// "-2" and not as a large unsigned number.
TEST(InventoryNetwork, TypeAndStateTexts) {
  const struct {
    uint32_t type;
    const char* text;
  } types[] = {{6, "以太网"}, {23, "拨号连接"}, {53, "专有虚拟或内部接口"}, {71, "无线网卡"},
               {131, "隧道适配器"}, {144, "144"}, {1, "1"}};
  for (const auto& c : types) EXPECT_EQ(AdapterTypeText(c.type), c.text) << c.type;
  const struct {
    int32_t state;
    const char* text;
  } states[] = {{1, "已连接"}, {2, "已断开"}, {3, "测试中"}, {4, "未知"}, {5, "5"}, {7, "7"}, {-2, "-2"}};
  for (const auto& c : states) EXPECT_EQ(AdapterStateText(c.state), c.text) << c.state;
}

// Either the description or the first three MAC bytes can mark an adapter as virtual. Words in the
// description match anywhere and in any letter case. The rows with "Realtek PCIe GbE" have a
// neutral description, so there the address alone decides.
TEST(InventoryNetwork, VirtualAdapterRules) {
  const struct {
    const char* description;
    std::vector<uint8_t> mac;
    bool isVirtual;
  } cases[] = {
      {"Intel(R) Ethernet Connection I219-V", {0x3C, 0x7C, 0x3F, 1, 2, 3}, false},
      {"Hyper-V Virtual Ethernet Adapter", {0x3C, 0x7C, 0x3F, 1, 2, 3}, true},
      {"vEthernet (HYPER-V switch)", {0x3C, 0x7C, 0x3F, 1, 2, 3}, true},
      {"Realtek PCIe GbE", {0x00, 0x15, 0x5D, 1, 2, 3}, true},
      {"Realtek PCIe GbE", {0x08, 0x00, 0x27, 9, 9, 9}, true},
      {"Realtek PCIe GbE", {0x02, 0x50, 0xF2, 0, 0, 1}, true},
      {"Realtek PCIe GbE", {0, 0, 0, 0, 0, 0}, true},
      {"Fibrascope GbE", {0x3C, 0x7C, 0x3F, 1, 2, 3}, true},  // "ras" anywhere
      {"TAP-Windows Adapter V9", {0x00, 0xFF, 0x11, 1, 2, 3}, true},
      {"wg0", {}, false},
      {"Realtek PCIe GbE", {}, false},                        // no MAC: no prefix test
      {"Realtek PCIe GbE", {0x00, 0x15, 0x5D, 1, 2, 3, 4, 5}, false},  // only 6-byte addresses
      {"", {0x00, 0x15, 0x5D, 1, 2, 3}, false},               // no description: not virtual
  };
  for (const auto& c : cases) {
    AdapterEntry a;
    a.description = c.description;
    a.physicalAddress = c.mac;
    EXPECT_EQ(IsVirtualAdapter(a), c.isVirtual) << c.description;
  }
}

TEST(InventoryNetwork, Scores) {
  AdapterEntry wired = Wired();
  // Of the 170 points, 40 are for being physical and 20 for the metric 25, the lower of 25 and 75.
  // The other 110 come from the remaining fields of Wired.
  EXPECT_EQ(ScoreAdapter(wired), 170);
  AdapterEntry vswitch = Wired();
  vswitch.description = "Hyper-V Virtual Ethernet Adapter";
  // Only the description differs from the wired adapter, so the drop from 170 to 130 is exactly
  // the 40 points for being physical.
  EXPECT_EQ(ScoreAdapter(vswitch), 130);

  // The lower of the two metrics decides, and the rows sit at the edges of the bands: 9 earns 30,
  // 10 and 49 earn 20, 50 earns 10 and 100 nothing. The pair 200 and 49 shows that the IPv6 value
  // can be the deciding one.
  const struct {
    uint32_t v4, v6;
    int32_t points;
  } metrics[] = {{9, UINT32_MAX, 30}, {10, 200, 20}, {200, 49, 20}, {50, 99, 10}, {100, 100, 0},
                 {UINT32_MAX, UINT32_MAX, 0}};
  for (const auto& m : metrics) {
    AdapterEntry a;  // nothing but the metric, and physical
    a.ipv4Metric = m.v4;
    a.ipv6Metric = m.v6;
    EXPECT_EQ(ScoreAdapter(a), 40 + m.points) << m.v4 << "/" << m.v6;
  }
}

TEST(InventoryNetwork, FillPicksPrimaryAndSkipsLoopback) {
  // The loopback entry is connected, so when it is missing from the result below, that is not
  // because it is down.
  AdapterEntry lo;
  lo.description = "lo";
  lo.ifType = 24;
  lo.operStatus = 1;

  {  // only loopback
    NetworkInfo info;
    FillNetworkInfo({lo}, info);
    EXPECT_EQ(info.count, 0);
    EXPECT_TRUE(info.names.empty());
    // With no adapters primaryIndex is 0 too, which is no valid position in the empty lists. A
    // reader has to look at count first.
    EXPECT_EQ(info.primaryIndex, 0);
  }
  {  // the virtual switch first, the wired adapter wins
    AdapterEntry vswitch = Wired();
    vswitch.description = "Hyper-V Virtual Ethernet Adapter";
    NetworkInfo info;
    FillNetworkInfo({lo, vswitch, Wired()}, info);
    ASSERT_EQ(info.count, 2);
    // The index refers to the filled lists, not to the input. Loopback is dropped, so the virtual
    // switch with 130 points sits at 0 and the wired adapter with 170 at 1.
    EXPECT_EQ(info.primaryIndex, 1);
    EXPECT_EQ(info.macAddresses[1], "3C:7C:3F:01:02:03");
    EXPECT_EQ(info.types[1], "以太网");
    EXPECT_EQ(info.states[1], "已连接");
  }
  {  // equal scores: the first stays primary
    AdapterEntry second = Wired();
    second.description = "Second NIC";
    NetworkInfo info;
    FillNetworkInfo({Wired(), second}, info);
    EXPECT_EQ(info.primaryIndex, 0);
  }
  {  // addresses: none, two (first only), MAC of length 0 and of 8 bytes
    AdapterEntry a = Wired();
    a.ipv4Addresses = {"10.0.0.5", "10.0.0.6"};
    // Only the first six bytes are printed, so 11 and 22 must not appear in the expected text.
    a.physicalAddress = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
    AdapterEntry b = Wired();
    b.ipv4Addresses.clear();
    b.physicalAddress.clear();
    b.ifType = 144;
    b.operStatus = 5;
    NetworkInfo info;
    FillNetworkInfo({a, b}, info);
    ASSERT_EQ(info.count, 2);
    // The lists run in parallel: an adapter without an address still gets an empty entry,
    // otherwise every later adapter would be paired with the wrong address.
    EXPECT_EQ(info.ipAddresses, (std::vector<std::string>{"10.0.0.5", ""}));
    EXPECT_EQ(info.macAddresses, (std::vector<std::string>{"AA:BB:CC:DD:EE:FF", ""}));
    EXPECT_EQ(info.types[1], "144");
    EXPECT_EQ(info.states[1], "5");
  }
  {  // nobody scores above 0: primaryIndex stays 0
    AdapterEntry down;
    down.description = "VPN client";
    down.operStatus = 2;
    NetworkInfo info;
    FillNetworkInfo({down, down}, info);
    // The score only selects the primary adapter and does not filter, so both disconnected entries
    // are still listed.
    EXPECT_EQ(info.count, 2);
    EXPECT_EQ(info.primaryIndex, 0);
  }
}

// ---- monitors ----

TEST(InventoryDisplay, PnpVendors) {
  // Codes are matched without regard to letter case, so "lgd" finds the same maker as "LGD". An
  // unknown code is returned exactly as given, which is why "abc" stays in lower case.
  const struct {
    const char* code;
    const char* maker;
  } cases[] = {{"DEL", "Dell"},  {"GSM", "LG"},   {"LGD", "LG Display"}, {"lgd", "LG Display"},
               {"XMI", "Xiaomi"}, {"IVM", "Iiyama"}, {"IIY", "Iiyama"},   {"PGS", "Philips"},
               {"ABC", "ABC"},   {"abc", "abc"},  {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(LookupPnpVendor(c.code), c.maker) << c.code;
}

TEST(InventoryDisplay, MonitorIdentity) {
  // The text between the first and second backslash of the device id has priority: DEL4082 splits
  // into the maker code DEL and the model 4082. Without a usable one, the name is searched for a
  // brand, then the brand and general display words are removed, so "LG UltraFine 4K" leaves
  // "Fine". If nothing is left, the model is the full text, as with "LG Monitor".
  const struct {
    const char* deviceId;
    const char* name;
    const char* maker;
    const char* model;
  } cases[] = {
      {"MONITOR\\DEL4082\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001", "", "Dell", "4082"},
      {"MONITOR\\ABC1234\\x\\0", "", "ABC", "1234"},
      {"MONITOR\\lgd1234\\x\\0", "", "LG Display", "1234"},
      {"MONITOR\\DEL\\x\\0", "Dell P2419H", "Dell", "DEL"},
      {"MONITOR\\DE\\x\\0", "Dell P2419H", "Dell", "P2419H"},  // hardware id too short
      {"MONITOR\\DEL4082", "Dell P2419H", "Dell", "P2419H"},   // no second "\": no hardware id
      {"", "Dell P2419H", "Dell", "P2419H"},
      {"", "LG UltraFine 4K", "LG", "Fine"},
      {"", "Generic PnP Monitor", "", "Generic PnP"},
      {"", "LG Monitor", "LG", "LG Monitor"},
      {"", "HP HP E24 G5", "Hewlett-Packard", "E24 G5"},         // every occurrence of the brand goes
      {"", "Acme OLED Panel", "", "Acme O Panel"},               // "LED" goes before "OLED" is tried
      {"", "Samsung LG combo", "Samsung", "LG combo"},          // later brands are not tried
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start with old text, so the rows expecting "" prove that the function
    // overwrites them even when it finds nothing.
    std::string maker = "stale", model = "stale";
    ResolveMonitorIdentity(c.deviceId, c.name, maker, model);
    EXPECT_EQ(maker, c.maker) << c.deviceId << " / " << c.name;
    EXPECT_EQ(model, c.model) << c.deviceId << " / " << c.name;
  }
}

TEST(InventoryDisplay, FillTakesActiveMonitorsOnly) {
  DisplayAdapterEntry card;
  card.deviceName = "card0";
  MonitorEntry a{"MONITOR\\DEL4082\\DP-1\\0000", "", true, {2560, 1440}};
  MonitorEntry off{"MONITOR\\GSM5B7F\\HDMI-A-1\\0001", "", false, {1920, 1080}};
  MonitorEntry b{"", "Dell P2419H", true, {1920, 1080}};
  card.monitors = {a, off, b};
  DisplayInfo info;
  // A result object may be used again, so old entries must be replaced and not added to. With this
  // one left in, the models would no longer line up with the makers.
  info.models = {"left over"};
  FillDisplayInfo({card}, info);
  // The inactive monitor leaves no gap: the third input becomes the second output. It has no
  // device id, so its maker and model are taken from the name.
  EXPECT_EQ(info.manufacturers, (std::vector<std::string>{"Dell", "Dell"}));
  EXPECT_EQ(info.models, (std::vector<std::string>{"4082", "P2419H"}));
  ASSERT_EQ(info.resolutions.size(), 2u);
  EXPECT_EQ(info.resolutions[0].width, 2560);
  EXPECT_EQ(info.resolutions[1].height, 1080);
}

// ---- parsers ----

std::vector<uint8_t> EdidBlock(uint16_t mfg, uint16_t product, const char* name) {
  // A base block is 128 bytes long. Bytes not set below stay 0, including the last one, so no
  // checksum is worked out, and ParseEdid takes the block all the same.
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, e.begin());
  e[8] = static_cast<uint8_t>(mfg >> 8);  // manufacturer id, big-endian
  e[9] = static_cast<uint8_t>(mfg);
  e[10] = static_cast<uint8_t>(product);  // product code, little-endian
  e[11] = static_cast<uint8_t>(product >> 8);
  e[54] = 0x02;  // descriptor 1: a detailed timing (pixel clock not 0)
  e[55] = 0x3A;
  if (name) {  // descriptor 3 (offset 90): 00 00 00 FC 00, then the name, 0x0A, blank padding
    e[93] = 0xFC;
    std::string text = std::string(name) + "\n";
    // The name field has exactly 13 bytes, 95 to 107. "DELL P2419H" with its line end takes 12, so
    // one blank is added. A longer name would be cut and could lose its line end.
    text.resize(13, ' ');
    std::copy(text.begin(), text.end(), e.begin() + 95);
  }
  return e;
}

TEST(InventoryParsers, Edid) {
  EdidIdentity id;
  // "DEL": D=4, E=5, L=12 in 5-bit letters.
  ASSERT_TRUE(ParseEdid(EdidBlock((4 << 10) | (5 << 5) | 12, 0x4082, "DELL P2419H"), id));
  EXPECT_EQ(id.pnpCode, "DEL");
  EXPECT_EQ(id.productCode, 0x4082);
  EXPECT_EQ(id.monitorName, "DELL P2419H");
  EXPECT_EQ(EdidHardwareId(id), "DEL4082");

  ASSERT_TRUE(ParseEdid(EdidBlock((7 << 10) | (19 << 5) | 13, 0x00A1, nullptr), id));
  // The product code is written as four upper-case hex digits with leading zeros, so 0x00A1
  // becomes 00A1. The letters G, S and M are 7, 19 and 13.
  EXPECT_EQ(EdidHardwareId(id), "GSM00A1");
  // The same object held "DELL P2419H" from the parse before, so this also shows that old results
  // are cleared.
  EXPECT_EQ(id.monitorName, "");

  // A letter out of range gives no code, so no hardware id.
  ASSERT_TRUE(ParseEdid(EdidBlock(0, 0x1234, nullptr), id));
  EXPECT_EQ(EdidHardwareId(id), "");

  // 0x10AC is the packed form of "DEL" used above, so apart from the missing last byte this block
  // is valid and the length alone causes the refusal.
  std::vector<uint8_t> shortBlock = EdidBlock(0x10AC, 1, nullptr);
  shortBlock.resize(127);
  EXPECT_FALSE(ParseEdid(shortBlock, id));
  std::vector<uint8_t> badHeader = EdidBlock(0x10AC, 1, nullptr);
  badHeader[7] = 0xFF;
  EXPECT_FALSE(ParseEdid(badHeader, id));
}

std::vector<uint8_t> MemoryDevice(uint8_t length, uint16_t size, uint8_t type, uint16_t speed, uint32_t extSize = 0,
                                  uint32_t extSpeed = 0) {
  // The buffer is first made large enough for the highest field, which ends at 0x57, whatever
  // length is asked for. The writes below then stay in bounds even for a short structure.
  std::vector<uint8_t> raw(std::max<size_t>(length, 0x5C), 0);
  raw[0] = 17;
  raw[1] = length;
  raw[0x0C] = static_cast<uint8_t>(size);
  raw[0x0D] = static_cast<uint8_t>(size >> 8);
  raw[0x12] = type;
  raw[0x15] = static_cast<uint8_t>(speed);
  raw[0x16] = static_cast<uint8_t>(speed >> 8);
  for (int i = 0; i < 4; ++i) raw[0x1C + i] = static_cast<uint8_t>(extSize >> (8 * i));
  for (int i = 0; i < 4; ++i) raw[0x54 + i] = static_cast<uint8_t>(extSpeed >> (8 * i));
  // Cutting to the stated length removes the fields an older, shorter structure does not have.
  // With length 0x15 the speed at 0x15 is gone, so 333 is never seen and the expected speed is 0.
  raw.resize(length);
  raw.push_back(0);  // empty string set
  raw.push_back(0);
  return raw;
}

TEST(InventoryParsers, SmbiosMemoryDevice) {
  // Size is in MiB unless its top bit is set: 0x2000 is 8192 MiB, while 0x8200 is 512 KiB. 0x7FFF
  // refers to the extended size, and a speed of 0xFFFF to the extended speed. A size of 0 means an
  // empty slot, but 0xFFFF means a module whose size is unknown, so installed and sizeKnown are
  // separate.
  const struct {
    const char* what;
    std::vector<uint8_t> raw;
    bool ok, installed, sizeKnown;
    uint64_t bytes;
    int32_t type;
    uint32_t speed;
  } cases[] = {
      {"8 GiB DDR4", MemoryDevice(0x28, 0x2000, 26, 3200), true, true, true, 8589934592ULL, 26, 3200},
      {"512 KiB units", MemoryDevice(0x28, 0x8200, 7, 0), true, true, true, 512ULL << 10, 7, 0},
      {"extended size 64 GiB", MemoryDevice(0x28, 0x7FFF, 34, 4800, 65536), true, true, true, 65536ULL << 20, 34, 4800},
      {"extended speed", MemoryDevice(0x5C, 0x4000, 34, 0xFFFF, 0, 8000), true, true, true, 16384ULL << 20, 34, 8000},
      {"empty slot", MemoryDevice(0x28, 0, 2, 0), true, false, false, 0, 2, 0},
      {"unknown size", MemoryDevice(0x28, 0xFFFF, 24, 1600), true, true, false, 0, 24, 1600},
      {"SMBIOS 2.1 length, no speed", MemoryDevice(0x15, 0x1000, 18, 333), true, true, true, 4096ULL << 20, 18, 0},
      {"too short for the size", MemoryDevice(0x0D, 0x1000, 0, 0), false, false, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SmbiosMemoryDevice d;
    EXPECT_EQ(ParseSmbiosMemoryDevice(c.raw, d), c.ok) << c.what;
    // After a refusal the output fields carry no promise, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(d.installed, c.installed) << c.what;
    EXPECT_EQ(d.sizeKnown, c.sizeKnown) << c.what;
    EXPECT_EQ(d.sizeBytes, c.bytes) << c.what;
    EXPECT_EQ(d.memoryType, c.type) << c.what;
    EXPECT_EQ(d.speedMTs, c.speed) << c.what;
  }
  std::vector<uint8_t> otherType = MemoryDevice(0x28, 0x2000, 26, 3200);
  otherType[0] = 16;
  SmbiosMemoryDevice d;
  EXPECT_FALSE(ParseSmbiosMemoryDevice(otherType, d));
  std::vector<uint8_t> lengthPastEnd = MemoryDevice(0x28, 0x2000, 26, 3200);
  // The structure still states 0x28 bytes, but only 0x20 are left. The parser has to compare the
  // stated length with the real one before it reads any field.
  lengthPastEnd.resize(0x20);
  EXPECT_FALSE(ParseSmbiosMemoryDevice(lengthPastEnd, d));
}

TEST(InventoryParsers, CpuInfo) {
  // The first value of a key counts, so the model name "other" of the second processor is ignored.
  // Three processor entries give 3, but only two share physical id 0 with the first one, so
  // firstPackageThreads is 2.
  const std::string x86 =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
      "physical id\t: 0\ncpu cores\t: 6\ncpu MHz\t\t: 3192.000\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: other\nphysical id\t: 0\ncpu cores\t: 6\n\n"
      "processor\t: 2\nphysical id\t: 1\n";
  CpuInfoFacts f = ParseCpuInfo(x86);
  EXPECT_EQ(f.vendor, "GenuineIntel");
  EXPECT_EQ(f.modelName, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(f.cpuCores, "6");
  EXPECT_EQ(f.cpuMHz, "3192.000");
  EXPECT_EQ(f.processors, 3);
  EXPECT_EQ(f.firstPackageThreads, 2);

  CpuInfoFacts arm = ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\n");
  // Processors are counted even when the text names no vendor, model or package. The missing keys
  // stay empty.
  EXPECT_EQ(arm.processors, 2);
  EXPECT_EQ(arm.modelName, "");
  EXPECT_EQ(arm.cpuCores, "");
}

TEST(InventoryParsers, SmallSystemFiles) {
  EXPECT_EQ(ParseMemTotalKiB("MemFree: 5 kB\nMemTotal:       24682152 kB\n"), 24682152u);
  // A missing MemTotal line gives 0, and the value of another line is not taken instead.
  EXPECT_EQ(ParseMemTotalKiB("MemFree: 5 kB\n"), 0u);

  // Single and double quotes around a value are removed. Comments, empty lines and lines without
  // "=" add no entry.
  auto os = ParseOsRelease("# c\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID='12'\n\nBAD\n");
  EXPECT_EQ(os["PRETTY_NAME"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os["ID"], "debian");
  EXPECT_EQ(os["VERSION_ID"], "12");
  // count is used because the [] lookup would itself create the missing key.
  EXPECT_EQ(os.count("BAD"), 0u);

  EXPECT_EQ(ParseNameservers("search x\nnameserver 10.0.0.1\n# nameserver 1.1.1.1\nnameserver fd00::1\n"),
            (std::vector<std::string>{"10.0.0.1", "fd00::1"}));

  // The start values of -1 can be told from both a parsed size and the 0 that a failed parse
  // leaves behind.
  int32_t w = -1, h = -1;
  EXPECT_TRUE(ParseModeText("2560x1440", w, h));
  EXPECT_EQ(w, 2560);
  EXPECT_EQ(h, 1440);
  EXPECT_TRUE(ParseModeText("1920x1080i", w, h));
  EXPECT_EQ(h, 1080);
  EXPECT_FALSE(ParseModeText("", w, h));
  EXPECT_EQ(w, 0);
  // A well-formed text is still refused when the size is zero, so success means a usable
  // resolution.
  EXPECT_FALSE(ParseModeText("0x0", w, h));
}

TEST(InventoryParsers, Routes) {
  // The address columns hold the bytes in reversed order: 010200C0 is returned as 0xC0000201, and
  // the mask 00FFFFFF as 0xFFFFFF00. The header and the line with too few columns are skipped,
  // which leaves two routes.
  auto v4 = ParseIpv4Routes(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "broken line\n");
  ASSERT_EQ(v4.size(), 2u);
  EXPECT_EQ(v4[0].iface, "eth0");
  EXPECT_EQ(v4[0].gateway, 0xC0000201u);  // 192.0.2.1
  EXPECT_EQ(v4[0].metric, 100u);
  EXPECT_EQ(v4[1].destination, 0xC0000200u);
  EXPECT_EQ(v4[1].mask, 0xFFFFFF00u);

  // The numbers are hexadecimal here too: prefix length 40 means 64 and metric 00000400 means
  // 1024. A next hop of all zeros means there is no gateway.
  auto v6 = ParseIpv6Routes(
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n");
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_TRUE(v6[0].hasGateway);
  EXPECT_EQ(v6[0].prefixLength, 0);
  EXPECT_EQ(v6[0].metric, 1024u);
  EXPECT_FALSE(v6[1].hasGateway);
  EXPECT_EQ(v6[1].prefixLength, 64);
}

TEST(InventoryParsers, PciIds) {
  // Indentation gives the level: vendors have none, devices one tab and subsystems two. A device
  // is searched only under its own vendor, and the subsystem line below Navi 21 must not be taken
  // for a device.
  const std::string db =
      "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21\n\t\t1002 0e3a  Radeon RX 6900 XT\n"
      "10de  NVIDIA Corporation\n\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\nC 03  Display controller\n";
  std::string vendor, device;
  EXPECT_TRUE(LookupPciIds(db, 0x10de, 0x2504, vendor, device));
  EXPECT_EQ(vendor, "NVIDIA Corporation");
  EXPECT_EQ(device, "GA106 [GeForce RTX 3060 Lite Hash Rate]");
  // A known vendor is enough for success. The device name left by the lookup before must be
  // cleared, so an unknown device gives "" and not the previous card.
  EXPECT_TRUE(LookupPciIds(db, 0x1002, 0x1234, vendor, device));
  EXPECT_EQ(vendor, "Advanced Micro Devices, Inc. [AMD/ATI]");
  EXPECT_EQ(device, "");
  EXPECT_FALSE(LookupPciIds(db, 0x8086, 0x1234, vendor, device));
  EXPECT_EQ(vendor, "");
}

}  // namespace
}  // namespace telemetry
