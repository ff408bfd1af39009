/*
 * Fills the records for firmware, board, processor, memory, disks, graphics, operating system and
 * host executable. Most hardware values arrive as texts from the session's QueryValue and
 * QueryRows and are converted here by the decimal readers and the number-to-name functions.
 * Architecture and graphics adapters come from the session's system tree instead, and GetGpuInfo
 * joins those adapters to the queried rows by name. List-based records rely on each row adding one
 * entry to every list, so that equal indexes describe the same device. The application part needs
 * no session: it resolves the running executable's path and derives the rest from that path.
 */
#include "inventory_probes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "collect_log.h"
#include "inventory_parsers.h"
#include "inventory_wmi.h"
#include "inventory_wmi_classes.h"

namespace telemetry {

std::string MemoryTypeName(int32_t type) {
  // Indexed directly by type number, so the order of entries must not change and new names belong
  // at the end. Slot 0 is a filler that the range test keeps from being returned; 0 and 36 come
  // back as "0" and "36".
  static const char* const kNames[] = {
      nullptr,   "Other",  "Unknown", "DRAM",  "EDRAM",        "VRAM",     "SRAM",     "RAM",
      "ROM",     "FLASH",  "EEPROM",  "FEPROM", "EPROM",       "CDRAM",    "3DRAM",    "SDRAM",
      "SGRAM",   "RDRAM",  "DDR",     "DDR2",  "DDR2 FB-DIMM", "Reserved", "Reserved", "Reserved",
      "DDR3",    "FBD2",   "DDR4",    "LPDDR", "LPDDR2",       "LPDDR3",   "LPDDR4",
      "Logical non-volatile device",  "HBM",   "HBM2",         "DDR5",     "LPDDR5"};
  if (type >= 1 && type < static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[type];
  return std::to_string(type);
}

std::string FeatureLevelText(uint32_t level) {
  // The top hex digit is the major version and the next one the minor: 0xC100 gives "12_1".
  switch (level) {
    case 0x9100: return "9_1";
    case 0x9200: return "9_2";
    case 0x9300: return "9_3";
    case 0xA000: return "10_0";
    case 0xA100: return "10_1";
    case 0xB000: return "11_0";
    case 0xB100: return "11_1";
    case 0xC000: return "12_0";
    case 0xC100: return "12_1";
    case 0xC200: return "12_2";
    default: return "Unknown";
  }
}

std::string CpuArchitectureText(int32_t arch) {
  switch (arch) {
    case 0: return "x86";
    case 9: return "x64";
    case 12: return "ARM64";
    default: return "Unknown";
  }
}

std::string OsArchitectureText(int32_t arch) {
  switch (arch) {
    case 0: return "32-bit";
    case 9: return "64-bit";
    default: return "Unknown";
  }
}

std::vector<GraphicsAdapterDesc> EnumGraphicsAdapters(const CSysTree& tree) {
  std::vector<GraphicsAdapterDesc> adapters;
  for (const DrmCard& card : ListDrmCards(tree)) {
    // Cards without a render node are dropped before numbering, so positions in this list, which
    // GetGpuInfo stores as indexes, count only cards that can render.
    if (!card.hasRenderNode) continue;
    GraphicsAdapterDesc d;
    // GetGpuInfo compares this text with the row's Name, so both have to come from the same naming
    // or no row finds its adapter.
    d.description = card.name;
    d.deviceId = card.deviceId;
    d.dedicatedVideoMemory = card.vramBytes;
    adapters.push_back(std::move(d));
  }
  return adapters;
}

bool ProbeD3D11FeatureLevel(const GraphicsAdapterDesc& adapter, std::string& level) {
  // With this constant result, each GPU row is recorded as "D3D9" with an empty feature level.
  COLLECT_LOG(kLogDebug, "[collect]D3D11 DLL not found");
  return false;
}

// ---- management-data probes ----

void CWmiSession::GetBiosInfo(BiosInfo& info) {
  // Every property has its own query and no outcome is checked here, so a field holds whatever
  // QueryValue leaves in it. The other single-value probes below work the same way.
  QueryValue("SELECT SerialNumber FROM Win32_BIOS", "SerialNumber", info.serialNumber);
  QueryValue("SELECT Manufacturer FROM Win32_BIOS", "Manufacturer", info.manufacturer);
  QueryValue("SELECT SMBIOSBIOSVersion FROM Win32_BIOS", "SMBIOSBIOSVersion", info.biosVersion);
}

void CWmiSession::GetBoardInfo(BoardInfo& info) {
  QueryValue("SELECT SerialNumber FROM Win32_BaseBoard", "SerialNumber", info.serialNumber);
  QueryValue("SELECT Manufacturer FROM Win32_BaseBoard", "Manufacturer", info.manufacturer);
  QueryValue("SELECT Product FROM Win32_BaseBoard", "Product", info.product);
  QueryValue("SELECT Version FROM Win32_BaseBoard", "Version", info.version);
}

void CWmiSession::GetSystemUuid(std::string& uuid) {
  QueryValue("SELECT UUID FROM Win32_ComputerSystemProduct", "UUID", uuid);
}

void CWmiSession::GetCpuInfo(CpuInfo& info) {
  QueryValue("SELECT Manufacturer FROM Win32_Processor", "Manufacturer", info.manufacturer);
  QueryValue("SELECT Name FROM Win32_Processor", "Name", info.name);
  QueryValue("SELECT NumberOfCores FROM Win32_Processor", "NumberOfCores", info.coreCount);
  QueryValue("SELECT MaxClockSpeed FROM Win32_Processor", "MaxClockSpeed", info.maxClockSpeed);
  // Taken from the system tree, not from a query: number 9 gives "x64" here, while GetOsInfo turns
  // the same number into "64-bit".
  info.architecture = CpuArchitectureText(NativeProcessorArchitecture(Tree()));
}

void CWmiSession::GetOsInfo(OsInfo& info) {
  QueryValue("SELECT Caption FROM Win32_OperatingSystem", "Caption", info.caption);
  QueryValue("SELECT Version FROM Win32_OperatingSystem", "Version", info.version);
  QueryValue("SELECT BuildNumber FROM Win32_OperatingSystem", "BuildNumber", info.buildNumber);
  info.architecture = OsArchitectureText(NativeProcessorArchitecture(Tree()));
}

void CWmiSession::GetMemoryInfo(MemoryInfo& info) {
  std::vector<WmiRow> rows;
  // The names in the braces are the keys looked up in each row below, so they must stay in step
  // with the SELECT list. If the query fails, info is left as it was.
  if (!QueryRows("SELECT Capacity, Speed, SMBIOSMemoryType FROM Win32_PhysicalMemory",
                 {"Capacity", "Speed", "SMBIOSMemoryType"}, rows)) {
    return;
  }
  int64_t bytes = 0;
  for (const WmiRow& row : rows) {
    auto capacity = row.find("Capacity");
    if (capacity != row.end()) {
      int64_t c = ReadDecimal64(capacity->second);
      // A capacity that is missing, zero or negative adds nothing. The comparison is arranged so
      // that the sum is never computed when it would pass INT64_MAX; such a module is left out of
      // the total but still gets its speed and type entries.
      if (c > 0 && bytes <= INT64_MAX - c) bytes += c;
    }
    auto speed = row.find("Speed");
    int32_t s = speed == row.end() ? 0 : ReadDecimal32(speed->second);
    // Pushed even when the speed is absent or negative, as 0, to keep speeds and typeNames the
    // same length.
    info.speeds.push_back(s > 0 ? static_cast<uint64_t>(s) : 0);
    auto type = row.find("SMBIOSMemoryType");
    info.typeNames.push_back(type == row.end() ? "Unknown" : MemoryTypeName(ReadDecimal32(type->second)));
  }
  // Converted once after summing, so remainders of single modules are not lost. Two modules of
  // 8589934592 bytes give 16384.
  info.totalMiB = static_cast<uint64_t>(bytes) >> 20;
}

void CWmiSession::GetDiskInfo(DiskInfo& info) {
  // Reset before the query, so a failure leaves an empty record and a repeated call does not
  // append to old lists.
  info = DiskInfo();
  std::vector<WmiRow> rows;
  if (!QueryRows("SELECT Model, SerialNumber, Size ,MediaType, Manufacturer FROM Win32_DiskDrive",
                 {"Model", "SerialNumber", "Size", "MediaType", "Manufacturer"}, rows)) {
    return;
  }
  info.count = rows.size();
  for (const WmiRow& row : rows) {
    auto model = row.find("Model");
    info.models.push_back(model == row.end() ? "Unknown" : model->second);
    auto serial = row.find("SerialNumber");
    // A missing serial number stays empty, unlike the other texts, which fall back to "Unknown".
    info.serialNumbers.push_back(serial == row.end() ? std::string() : serial->second);
    auto size = row.find("Size");
    if (size != row.end() && !size->second.empty()) {
      int64_t bytes = ReadDecimal64(size->second);
      // Rounded down for each disk before adding: two disks of 500107862016 bytes count 465 each,
      // 930 in total, although their joint size would round down to 931.
      if (bytes > 0) info.totalGiB += static_cast<uint64_t>(bytes) >> 30;  // whole GiB per disk
    }
    auto media = row.find("MediaType");
    info.mediaTypes.push_back(media != row.end() && !media->second.empty() ? media->second : "Unknown");
    auto maker = row.find("Manufacturer");
    info.manufacturers.push_back(maker != row.end() && !maker->second.empty() ? maker->second : "Unknown");
  }
}

void CWmiSession::GetGpuInfo(GpuInfo& info) {
  const std::vector<GraphicsAdapterDesc> adapters = EnumGraphicsAdapters(Tree());
  std::vector<WmiRow> rows;
  if (!QueryRows("SELECT Name, AdapterCompatibility, DriverVersion ,VideoProcessor, AdapterRAM FROM Win32_VideoController",
                 {"Name", "AdapterCompatibility", "DriverVersion", "VideoProcessor", "AdapterRAM"}, rows)) {
    return;
  }
  info.count = rows.size();
  // Only an absent property becomes "Unknown"; one that is present but empty is passed on empty.
  auto entry = [](const WmiRow& row, const char* name) {
    auto it = row.find(name);
    return it == row.end() ? std::string("Unknown") : it->second;
  };
  for (const WmiRow& row : rows) {
    info.names.push_back(entry(row, "Name"));
    info.manufacturers.push_back(entry(row, "AdapterCompatibility"));
    info.videoProcessors.push_back(entry(row, "VideoProcessor"));
    info.driverVersions.push_back(entry(row, "DriverVersion"));

    // These defaults stand for a row without a matching adapter. Index -1 tells it apart from a
    // match at position 0.
    int32_t index = -1;
    uint32_t deviceId = 0;
    uint64_t memoryMiB = 0;
    std::string level;
    bool d3d11 = false;
    auto name = row.find("Name");
    if (name != row.end()) {
      for (size_t i = 0; i < adapters.size(); ++i) {
        // Names must be equal to the byte, and the first match ends the search.
        if (adapters[i].description != name->second) continue;
        index = static_cast<int32_t>(i);
        deviceId = adapters[i].deviceId;
        // Bytes to whole MiB: 8589934592 becomes 8192.
        memoryMiB = adapters[i].dedicatedVideoMemory >> 20;
        d3d11 = ProbeD3D11FeatureLevel(adapters[i], level);
        break;
      }
    }
    // Outside the search, so that unmatched rows add their defaults too and the lists stay
    // aligned.
    info.dxgiIndexes.push_back(index);
    info.deviceIds.push_back(deviceId);
    info.memoryMiB.push_back(memoryMiB);
    info.featureLevels.push_back(level);
    info.d3dVersions.push_back(d3d11 ? "D3D11" : "D3D9");
  }
}

// ---- host application ----

std::string FileStem(const std::string& path) {
  if (path.empty()) return {};
  // Both separators are accepted, so Windows-style paths work as well.
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return path;
  std::string name = path.substr(slash + 1);
  // Searched in the file name only, so dots in directory names do not matter: "/opt/app.d/client"
  // gives "client".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void ReadFileVersionInfo(const std::string& path, std::string& version, std::string& productName) {
  // ELF executables have no version resource.
}

std::string FileWriteTimeText(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  struct tm local {};
  time_t t = st.st_mtime;
  // The reentrant form writes to the local struct instead of a buffer shared with other threads.
  if (!localtime_r(&t, &local)) return {};
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is printed as 03.
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void GetAppInfoForPath(const std::string& path, AppInfo& info) {
  // An empty path leaves the whole record untouched.
  if (path.empty()) return;
  info.installPath = path;
  info.appName = FileStem(path);
  ReadFileVersionInfo(path, info.version, info.productName);
  info.installDate = FileWriteTimeText(path);
}

void GetAppInfo(AppInfo& info) {
  char buf[4096];
  // readlink adds no terminator, so the text is built from the returned length. On an error or an
  // empty result the record keeps its initial values.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return;
  GetAppInfoForPath(std::string(buf, static_cast<size_t>(n)), info);
}

}  // namespace telemetry
