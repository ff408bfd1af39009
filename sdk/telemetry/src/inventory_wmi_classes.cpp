#include "inventory_wmi_classes.h"

#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "inventory_parsers.h"

namespace telemetry {

namespace {

constexpr const char* kDmiId = "sys/class/dmi/id/";

// A one-line system file as a text value; Null when it cannot be read (for example a serial
// that only root may read).
WmiValue LineValue(const CSysTree& tree, const std::string& rel) {
  std::string line;
  bool read = tree.ReadLine(rel, line);
  return WmiValue::TextOrNull(read, line);
}

std::vector<WmiObject> DmiObject(const CSysTree& tree, std::initializer_list<std::pair<const char*, const char*>> map) {
  if (!tree.IsDirectory(kDmiId)) return {};
  WmiObject obj;
  for (const auto& [property, file] : map) obj[property] = LineValue(tree, std::string(kDmiId) + file);
  return {obj};
}

std::vector<WmiObject> Bios(const CSysTree& tree) {
  return DmiObject(tree, {{"SerialNumber", "product_serial"},
                          {"Manufacturer", "bios_vendor"},
                          {"SMBIOSBIOSVersion", "bios_version"}});
}

std::vector<WmiObject> BaseBoard(const CSysTree& tree) {
  return DmiObject(tree, {{"SerialNumber", "board_serial"},
                          {"Manufacturer", "board_vendor"},
                          {"Product", "board_name"},
                          {"Version", "board_version"}});
}

std::vector<WmiObject> ComputerSystemProduct(const CSysTree& tree) {
  return DmiObject(tree, {{"UUID", "product_uuid"}});
}

// The first processor package; the others are not looked at by any caller.
std::vector<WmiObject> Processor(const CSysTree& tree) {
  std::string text;
  if (!tree.ReadText("proc/cpuinfo", text)) return {};
  CpuInfoFacts f = ParseCpuInfo(text);
  if (f.processors == 0) return {};
  WmiObject obj;
  obj["Manufacturer"] = f.vendor.empty() ? WmiValue::Null() : WmiValue::Text(f.vendor);
  obj["Name"] = f.modelName.empty() ? WmiValue::Null() : WmiValue::Text(f.modelName);
  int32_t cores = ReadDecimal32(f.cpuCores);
  if (cores <= 0) cores = f.firstPackageThreads > 0 ? f.firstPackageThreads : f.processors;
  obj["NumberOfCores"] = WmiValue::Int32(cores);
  // Highest clock of the first processor in MHz: the frequency driver's limit, else the
  // clock the kernel measured.
  std::string khz;
  // Texts from the kernel are read as they come: a clock beyond the int32 range, infinite or not
  // a number is left unknown.
  if (tree.ReadLine("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", khz) && ReadDecimal64(khz) > 0 &&
      ReadDecimal64(khz) / 1000 <= INT32_MAX) {
    obj["MaxClockSpeed"] = WmiValue::Int32(static_cast<int32_t>(ReadDecimal64(khz) / 1000));
  } else if (const double mhz = f.cpuMHz.empty() ? 0 : std::strtod(f.cpuMHz.c_str(), nullptr);
             std::isfinite(mhz) && mhz >= 1 && mhz <= INT32_MAX) {
    obj["MaxClockSpeed"] = WmiValue::Int32(static_cast<int32_t>(mhz));
  } else {
    obj["MaxClockSpeed"] = WmiValue::Null();
  }
  return {obj};
}

// One object per installed module from the firmware's memory-device structures. Where the
// firmware tables cannot be read (no root rights, no firmware interface) one object carries
// the memory the kernel manages, with type 2 (the firmware's "Unknown") and no speed.
std::vector<WmiObject> PhysicalMemory(const CSysTree& tree) {
  std::vector<WmiObject> objects;
  const std::string entries = "sys/firmware/dmi/entries/";
  // Entries are "<type>-<instance>"; keep the firmware's order ("17-10" after "17-2").
  std::vector<std::pair<int64_t, std::string>> devices;
  for (const std::string& name : tree.List(entries)) {
    if (name.compare(0, 3, "17-") == 0) devices.emplace_back(ReadDecimal64(name.substr(3)), name);
  }
  std::sort(devices.begin(), devices.end());
  for (const auto& [instance, name] : devices) {
    std::vector<uint8_t> raw;
    SmbiosMemoryDevice dev;
    if (!tree.ReadBytes(entries + name + "/raw", raw, 4096) || !ParseSmbiosMemoryDevice(raw, dev)) continue;
    if (!dev.installed) continue;
    WmiObject obj;
    obj["Capacity"] = dev.sizeKnown ? WmiValue::Text(std::to_string(dev.sizeBytes)) : WmiValue::Null();
    obj["Speed"] = dev.speedMTs ? WmiValue::Int32(static_cast<int32_t>(dev.speedMTs)) : WmiValue::Null();
    obj["SMBIOSMemoryType"] = WmiValue::Int32(dev.memoryType);
    objects.push_back(std::move(obj));
  }
  if (!objects.empty()) return objects;
  std::string meminfo;
  if (!tree.ReadText("proc/meminfo", meminfo)) return {};
  uint64_t kib = ParseMemTotalKiB(meminfo);
  if (kib == 0) return {};
  WmiObject obj;
  obj["Capacity"] = WmiValue::Text(DecimalText(static_cast<unsigned __int128>(kib) * 1024));
  obj["Speed"] = WmiValue::Null();
  obj["SMBIOSMemoryType"] = WmiValue::Int32(2);
  return {obj};
}

// Hex id file ("0x1af4") to a number; 0 when missing.
uint16_t HexId(const CSysTree& tree, const std::string& rel) {
  std::string text;
  if (!tree.ReadLine(rel, text)) return 0;
  return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Physical disks: block devices with a device behind them (no loop, RAM, zram, mapper or RAID
// devices), optical drives left out.
std::vector<WmiObject> DiskDrive(const CSysTree& tree) {
  std::vector<WmiObject> objects;
  for (const std::string& dev : tree.List("sys/block")) {
    const std::string base = "sys/block/" + dev + "/";
    if (!tree.Exists(base + "device")) continue;
    // Hidden multipath paths of an NVMe disk and the boot / replay-protected areas of an eMMC
    // card are parts of a disk listed on its own.
    std::string hidden;
    if (tree.ReadLine(base + "hidden", hidden) && hidden == "1") continue;
    if (dev.compare(0, 6, "mmcblk") == 0 &&
        (dev.find("boot") != std::string::npos || dev.find("rpmb") != std::string::npos)) {
      continue;
    }
    std::string scsiType;
    if (tree.ReadLine(base + "device/type", scsiType) && scsiType == "5") continue;
    WmiObject obj;
    std::string model;
    const bool haveModel = tree.ReadLine(base + "device/model", model);
    obj["Model"] = WmiValue::TextOrNull(haveModel, model);
    std::string serial;
    if (tree.ReadLine(base + "serial", serial) || tree.ReadLine(base + "device/serial", serial)) {
      obj["SerialNumber"] = WmiValue::Text(serial);
    } else {
      // SCSI unit serial number page: 4-byte header, then the serial.
      std::vector<uint8_t> page;
      if (tree.ReadBytes(base + "device/vpd_pg80", page, 4096) && page.size() > 4) {
        size_t len = std::min<size_t>(page.size() - 4, (page[2] << 8) | page[3]);
        obj["SerialNumber"] = WmiValue::Text(TrimText(std::string(page.begin() + 4, page.begin() + 4 + len)));
      } else {
        obj["SerialNumber"] = WmiValue::Null();
      }
    }
    std::string sectors;
    int64_t count = tree.ReadLine(base + "size", sectors) ? ReadDecimal64(sectors) : 0;
    // "size" counts 512-byte sectors whatever the device's own sector size; 2^54 sectors or more
    // do not fit a 64-bit byte count, so the bytes are written out in 128 bits.
    obj["Size"] = count > 0 ? WmiValue::Text(DecimalText(static_cast<unsigned __int128>(count) * 512))
                            : WmiValue::Null();
    std::string removable;
    if (tree.ReadLine(base + "removable", removable)) {
      obj["MediaType"] = WmiValue::Text(removable == "1" ? "Removable Media" : "Fixed hard disk media");
    } else {
      obj["MediaType"] = WmiValue::Null();
    }
    // SCSI/ATA vendor text; bus ids such as virtio's "0x1af4" name no maker.
    std::string vendor;
    bool named = tree.ReadLine(base + "device/vendor", vendor) && vendor.compare(0, 2, "0x") != 0;
    obj["Manufacturer"] = named ? WmiValue::Text(vendor) : WmiValue::Null();
    objects.push_back(std::move(obj));
  }
  return objects;
}

std::vector<WmiObject> VideoController(const CSysTree& tree) {
  std::vector<WmiObject> objects;
  std::string kernel;
  bool haveKernel = tree.ReadLine("proc/sys/kernel/osrelease", kernel);
  for (const DrmCard& card : ListDrmCards(tree)) {
    WmiObject obj;
    obj["Name"] = WmiValue::Text(card.name);
    obj["VideoProcessor"] = WmiValue::Text(card.name);
    obj["AdapterCompatibility"] = card.vendorName.empty() ? WmiValue::Null() : WmiValue::Text(card.vendorName);
    // Out-of-tree drivers carry a version; in-tree drivers are the kernel's.
    std::string version;
    if (!card.driver.empty() && tree.ReadLine("sys/module/" + card.driver + "/version", version)) {
      obj["DriverVersion"] = WmiValue::Text(version);
    } else {
      obj["DriverVersion"] = WmiValue::TextOrNull(haveKernel, kernel);
    }
    obj["AdapterRAM"] = card.vramBytes ? WmiValue::UInt32(static_cast<uint32_t>(std::min<uint64_t>(card.vramBytes, UINT32_MAX)))
                                       : WmiValue::Null();
    objects.push_back(std::move(obj));
  }
  return objects;
}

std::vector<WmiObject> OperatingSystem(const CSysTree& tree) {
  std::string text;
  if (!tree.ReadText("etc/os-release", text) && !tree.ReadText("usr/lib/os-release", text)) text.clear();
  auto os = ParseOsRelease(text);
  WmiObject obj;
  const std::string& caption = !os["PRETTY_NAME"].empty() ? os["PRETTY_NAME"] : os["NAME"];
  obj["Caption"] = caption.empty() ? WmiValue::Null() : WmiValue::Text(caption);
  obj["Version"] = os["VERSION_ID"].empty() ? WmiValue::Null() : WmiValue::Text(os["VERSION_ID"]);
  std::string release;
  const bool haveRelease = tree.ReadLine("proc/sys/kernel/osrelease", release);
  obj["BuildNumber"] = WmiValue::TextOrNull(haveRelease, release);
  return {obj};
}

struct ClassEntry {
  const char* name;
  WmiClassProvider provider;
};

const ClassEntry kClasses[] = {
    {"Win32_BIOS", &Bios},
    {"Win32_BaseBoard", &BaseBoard},
    {"Win32_ComputerSystemProduct", &ComputerSystemProduct},
    {"Win32_Processor", &Processor},
    {"Win32_PhysicalMemory", &PhysicalMemory},
    {"Win32_DiskDrive", &DiskDrive},
    {"Win32_VideoController", &VideoController},
    {"Win32_OperatingSystem", &OperatingSystem},
};

}  // namespace

WmiClassProvider FindWmiClass(const std::string& className) {
  for (const ClassEntry& e : kClasses) {
    if (className == e.name) return e.provider;
  }
  return nullptr;
}

std::vector<DrmCard> ListDrmCards(const CSysTree& tree) {
  std::vector<DrmCard> cards;
  const std::vector<std::string> names = tree.List("sys/class/drm");
  std::string pciIds;
  bool havePciIds = tree.ReadText("usr/share/misc/pci.ids", pciIds, 8 << 20) ||
                    tree.ReadText("usr/share/hwdata/pci.ids", pciIds, 8 << 20);
  for (const std::string& name : names) {
    // "card0" only; connectors are "card0-HDMI-A-1".
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos) {
      continue;
    }
    const std::string base = "sys/class/drm/" + name + "/device/";
    if (!tree.Exists("sys/class/drm/" + name + "/device")) continue;
    DrmCard card;
    card.card = name;
    card.driver = tree.LinkName(base + "driver");
    card.vendorId = HexId(tree, base + "vendor");
    card.deviceId = HexId(tree, base + "device");
    std::string vram;
    if (tree.ReadLine(base + "mem_info_vram_total", vram)) card.vramBytes = static_cast<uint64_t>(ReadDecimal64(vram));
    if (havePciIds && card.vendorId) LookupPciIds(pciIds, card.vendorId, card.deviceId, card.vendorName, card.name);
    if (card.name.empty()) card.name = card.driver;
    for (const std::string& sub : tree.List(base + "drm")) {
      if (sub.compare(0, 7, "renderD") == 0) card.hasRenderNode = true;
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

int32_t ArchitectureFromMachine(const std::string& machine) {
  if (machine == "x86_64" || machine == "amd64") return 9;
  if (machine == "aarch64" || machine == "arm64") return 12;
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return 0;
  return 0xFFFF;
}

int32_t NativeProcessorArchitecture(const CSysTree& tree) {
  std::string machine;
  if (!tree.ReadLine("proc/sys/kernel/arch", machine) || machine.empty()) {
    if (!tree.IsLive()) return 0xFFFF;
    struct utsname u {};
    if (uname(&u) != 0) return 0xFFFF;
    machine = u.machine;
  }
  return ArchitectureFromMachine(machine);
}

}  // namespace telemetry
