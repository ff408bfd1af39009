// Records of one inventory run. Plain values owned by the "SystemCollector" thread for the
// length of the run; texts start empty, numbers 0, lists empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telemetry {

struct BiosInfo {
  std::string serialNumber, manufacturer, biosVersion;
};

struct BoardInfo {
  std::string manufacturer, product, serialNumber, version;
};

struct CpuInfo {
  std::string manufacturer, name, coreCount, maxClockSpeed, architecture;
};

struct MemoryInfo {
  uint64_t totalMiB = 0;
  std::vector<std::string> typeNames;
  std::vector<uint64_t> speeds;
};

// One entry per disk in every list.
struct DiskInfo {
  uint64_t count = 0;
  uint64_t totalGiB = 0;
  std::vector<std::string> mediaTypes, manufacturers, models, serialNumbers;
};

// One entry per video-controller row in every list.
struct GpuInfo {
  uint64_t count = 0;
  std::vector<std::string> names, manufacturers, videoProcessors, driverVersions;
  std::vector<int32_t> dxgiIndexes;  // -1 when no graphics adapter matched the row
  std::vector<uint32_t> deviceIds;
  std::vector<uint64_t> memoryMiB;
  std::vector<std::string> featureLevels, d3dVersions;
};

// One entry per listed adapter in every list; primaryIndex points into them.
struct NetworkInfo {
  int32_t count = 0;
  std::vector<std::string> names, macAddresses, ipAddresses, types, states;
  int64_t primaryIndex = 0;
};

struct OsInfo {
  std::string caption, version, buildNumber, architecture;
};

struct DisplayResolution {
  int32_t width = 0;
  int32_t height = 0;
};

// One entry per active monitor in every list.
struct DisplayInfo {
  std::vector<std::string> manufacturers, models;
  std::vector<DisplayResolution> resolutions;
};

struct AppInfo {
  std::string appName, productName, version, installPath, installDate;
};

}  // namespace telemetry
