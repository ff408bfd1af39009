// Helpers of the hardware, operating-system and application probes (the probes themselves are
// CWmiSession's Get* members). Run on the "SystemCollector" thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory_records.h"
#include "inventory_sys_tree.h"

namespace telemetry {

// Name of an SMBIOS memory-device type number ("DDR4" for 26); other numbers give their
// decimal text.
std::string MemoryTypeName(int32_t type);
// Text of a Direct3D feature level (0xB000 gives "11_0"); unknown values give "Unknown".
std::string FeatureLevelText(uint32_t level);
// Architecture texts of the native processor-architecture number (see
// NativeProcessorArchitecture): the processor's ("x86", "x64", "ARM64") and the system's
// ("32-bit", "64-bit"); anything else "Unknown".
std::string CpuArchitectureText(int32_t arch);
std::string OsArchitectureText(int32_t arch);

// One graphics adapter that can render (a card with a render node), in enumeration order.
struct GraphicsAdapterDesc {
  std::string description;  // the same name its video-controller row carries
  uint32_t deviceId = 0;
  uint64_t dedicatedVideoMemory = 0;  // bytes
};
std::vector<GraphicsAdapterDesc> EnumGraphicsAdapters(const CSysTree& tree);

// True when a Direct3D 11 device at feature level 11_0 or above can be made on the adapter;
// level receives the level reached. This system has no Direct3D runtime: always false and
// level is left alone.
bool ProbeD3D11FeatureLevel(const GraphicsAdapterDesc& adapter, std::string& level);

// The host executable of the current process: path, name, file time. Never fails.
void GetAppInfo(AppInfo& info);
// The same for the executable at path (UTF-8).
void GetAppInfoForPath(const std::string& path, AppInfo& info);
// File name of a path without its last extension ("client.beta" for ".../client.beta.exe").
std::string FileStem(const std::string& path);
// Version and product name from the file's version resource; the executables of this system
// carry none, so both outputs are left alone.
void ReadFileVersionInfo(const std::string& path, std::string& version, std::string& productName);
// Last-write time of the file in local time, "YYYY-MM-DD hh:mm:ss"; empty when unreadable.
std::string FileWriteTimeText(const std::string& path);

}  // namespace telemetry
