/*
 * Gathers facts about one machine into plain records and turns them into two shared results, a
 * short summary and a full message. RunSystemInventory connects the session first, runs the probes
 * one after another, hands all records to BuildSysInfoRecords and releases the session last. Probe
 * results are not checked here, so a record that a probe left partly empty still goes into both
 * results. The caller's pointers change only at the end of the building step, so a failed
 * connection leaves them as they were.
 */
#include "inventory_run.h"

#include "inventory_display.h"
#include "inventory_network.h"
#include "inventory_parsers.h"
#include "inventory_probes.h"
#include "inventory_wmi.h"
#include "system_inventory.h"

namespace telemetry {

// The summary is built before the full message because the second half moves lists out of the
// records. Moving that half up would leave the summary's GPU loop with emptied lists.
void BuildSysInfoRecords(BiosInfo& bios, BoardInfo& board, const std::string& systemUuid, CpuInfo& cpu,
                         MemoryInfo& memory, DiskInfo& disk, GpuInfo& gpu, NetworkInfo& network, OsInfo& os,
                         DisplayInfo& display, AppInfo& app, std::shared_ptr<passport::SimpleSysInfo>& simple,
                         std::shared_ptr<passport::MessageCollectSysInfo>& full) {
  auto s = std::make_shared<passport::SimpleSysInfo>();
  s->osName = os.caption;
  s->osVersion = os.version;
  s->osBuild = os.buildNumber;
  s->osArchitecture = os.architecture;
  s->cpuName = cpu.name;
  s->cpuArchitecture = cpu.architecture;
  s->cpuCores = ReadDecimal32(cpu.coreCount);
  s->cpuMaxFrequency = cpu.maxClockSpeed;
  s->memoryTotal = std::to_string(memory.totalMiB) + "M";
  s->diskTotal = std::to_string(disk.totalGiB) + "G";
  s->productName = app.productName;
  s->productVersion = app.version;
  // dxgiIndexes drives the loop and the other GPU lists are read at the same position. An adapter
  // with a negative index is left out of the summary but stays in the full message. With indexes
  // {0, -1, 1} the summary gets two adapters, and the second takes its texts from position 2, not
  // 1.
  for (size_t i = 0; i < gpu.dxgiIndexes.size(); ++i) {
    if (gpu.dxgiIndexes[i] < 0) continue;
    // A list shorter than dxgiIndexes yields an empty text instead of a read past its end, so the
    // summary's GPU lists keep equal lengths and stay aligned.
    auto at = [i](const std::vector<std::string>& list) { return i < list.size() ? list[i] : std::string(); };
    s->manufacturer.push_back(at(gpu.manufacturers));
    s->model.push_back(at(gpu.videoProcessors));
    s->memory.push_back(std::to_string(i < gpu.memoryMiB.size() ? gpu.memoryMiB[i] : 0) + "M");
    s->driverVersion.push_back(at(gpu.driverVersions));
    s->gpuIndex.push_back(gpu.dxgiIndexes[i]);
    s->D3DVersion.push_back(at(gpu.d3dVersions));
    s->D3DVersionLevel.push_back(at(gpu.featureLevels));
  }

  auto f = std::make_shared<passport::MessageCollectSysInfo>();
  f->bios_serial = bios.serialNumber;
  f->motherboard_serial = board.serialNumber;
  // Only the first disk's serial is used, so the order of serialNumbers decides the value; with no
  // disk it is an empty text.
  f->disk_serial = disk.serialNumbers.empty() ? std::string() : disk.serialNumbers[0];
  // Has to run before macAddresses is moved into the adapter list further down. With two
  // addresses, index 1 picks the second, while -1 or 2 leaves mac_address as constructed.
  if (network.primaryIndex >= 0 && static_cast<uint64_t>(network.primaryIndex) < network.macAddresses.size()) {
    f->mac_address = network.macAddresses[static_cast<size_t>(network.primaryIndex)];
  }
  f->system_uuid = systemUuid;
  f->cpu_manufacturer = cpu.manufacturer;
  f->cpu_name = cpu.name;
  f->cpu_cores = ReadDecimal32(cpu.coreCount);
  f->cpu_max_frequency = cpu.maxClockSpeed;
  f->cpu_architecture = cpu.architecture;
  f->total_memory = memory.totalMiB;
  f->memory_type = std::move(memory.typeNames);
  f->memory_speed = std::move(memory.speeds);
  f->disk_count = static_cast<int32_t>(disk.count);
  f->total_storage = static_cast<int64_t>(disk.totalGiB);
  f->disk_types = std::move(disk.mediaTypes);
  f->disk_vendors = std::move(disk.manufacturers);
  f->disk_models = std::move(disk.models);
  f->gpu_count = static_cast<int32_t>(gpu.count);
  f->gpu_manufacturers = std::move(gpu.manufacturers);
  f->gpu_models = std::move(gpu.videoProcessors);
  f->gpu_memory = std::move(gpu.memoryMiB);
  f->gpu_driver_versions = std::move(gpu.driverVersions);
  // Copied element by element, so unlike the lists moved around it, deviceIds is still filled
  // afterwards.
  f->gpu_device_id.assign(gpu.deviceIds.begin(), gpu.deviceIds.end());
  f->gpu_index = std::move(gpu.dxgiIndexes);
  f->gpu_3D_version = std::move(gpu.d3dVersions);
  f->gpu_3D_version_level = std::move(gpu.featureLevels);
  f->motherboard_manufacturer = board.manufacturer;
  f->motherboard_model = board.product;
  f->motherboard_version = board.version;
  f->bios_version = bios.biosVersion;
  for (const DisplayResolution& r : display.resolutions) f->display_resolutions.emplace_back(r.width, r.height);
  f->display_manufacturers = std::move(display.manufacturers);
  f->display_models = std::move(display.models);
  f->os_name = os.caption;
  f->os_version = os.version;
  f->os_build = os.buildNumber;
  f->os_architecture = os.architecture;
  f->app_name = app.appName;
  f->product_name = app.productName;
  f->version = app.version;
  f->install_path = app.installPath;
  f->install_date = app.installDate;
  f->network_adapter_count = network.count;
  f->adapter_types = std::move(network.types);
  f->adapter_names = std::move(network.names);
  f->adapter_mac_addresses = std::move(network.macAddresses);
  f->ip_address = std::move(network.ipAddresses);
  f->connection_type = std::move(network.states);

  // Both results are handed over only once they are complete; an exception while filling them
  // leaves the caller's earlier records in place.
  simple = std::move(s);
  full = std::move(f);
}

int RunSystemInventory(const std::string& root, std::shared_ptr<passport::SimpleSysInfo>& simple,
                       std::shared_ptr<passport::MessageCollectSysInfo>& full) {
  CWmiSession wmi(root);
  // Returns before any probe has run, as queries on an unconnected session are refused.
  if (wmi.Connect() != 0) return -1;
  BiosInfo bios;
  BoardInfo board;
  std::string uuid;
  CpuInfo cpu;
  MemoryInfo memory;
  DiskInfo disk;
  GpuInfo gpu;
  NetworkInfo network;
  OsInfo os;
  DisplayInfo display;
  AppInfo app;
  wmi.GetBiosInfo(bios);
  wmi.GetBoardInfo(board);
  wmi.GetSystemUuid(uuid);
  wmi.GetCpuInfo(cpu);
  wmi.GetMemoryInfo(memory);
  wmi.GetDiskInfo(disk);
  wmi.GetGpuInfo(gpu);
  // Network and display read the session's system tree directly instead of sending queries.
  // GetAppInfo is given neither tree nor session, so root is not passed on to it.
  GetNetworkInfo(wmi.Tree(), network);
  wmi.GetOsInfo(os);
  GetDisplayInfo(wmi.Tree(), display);
  GetAppInfo(app);
  BuildSysInfoRecords(bios, board, uuid, cpu, memory, disk, gpu, network, os, display, app, simple, full);
  wmi.Release();
  return 0;
}

int CollectSystemInventory(std::shared_ptr<passport::SimpleSysInfo>& simple,
                           std::shared_ptr<passport::MessageCollectSysInfo>& full) {
  // The tree strips "/" to an empty root, which is what marks it as the running machine.
  return RunSystemInventory("/", simple, full);
}

}  // namespace telemetry
