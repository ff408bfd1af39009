// The provider table behind CWmiSession: one reader per management class, each building the
// class's objects from the system files of a CSysTree. Also the graphics-card list shared by
// the video-controller class and the graphics-adapter enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory_sys_tree.h"
#include "inventory_wmi.h"

namespace telemetry {

using WmiClassProvider = std::vector<WmiObject> (*)(const CSysTree& tree);

// Provider of a class by its exact name; null when the class is not provided.
WmiClassProvider FindWmiClass(const std::string& className);

// One graphics card (/sys/class/drm/cardN with a device behind it).
struct DrmCard {
  std::string card;        // "card0"
  std::string driver;      // kernel driver, "amdgpu"
  uint16_t vendorId = 0;   // PCI ids; 0 when not a PCI device
  uint16_t deviceId = 0;
  uint64_t vramBytes = 0;  // dedicated memory where the driver tells it, else 0
  std::string name;        // device name from pci.ids, else the driver name
  std::string vendorName;  // vendor name from pci.ids; empty when unknown
  bool hasRenderNode = false;
};
std::vector<DrmCard> ListDrmCards(const CSysTree& tree);

// Processor architecture of the machine in the numbering of the native system information:
// 0 x86, 9 x64, 12 ARM64, 0xFFFF anything else. From "proc/sys/kernel/arch", else uname.
int32_t NativeProcessorArchitecture(const CSysTree& tree);
// Machine text ("x86_64", "aarch64", "i686") to that number.
int32_t ArchitectureFromMachine(const std::string& machine);

}  // namespace telemetry
