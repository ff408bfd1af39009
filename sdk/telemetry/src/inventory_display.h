// Display inventory: manufacturer, model and resolution of each active monitor. Runs on the
// "SystemCollector" thread.
#pragma once

#include <string>
#include <vector>

#include "inventory_records.h"
#include "inventory_sys_tree.h"

namespace telemetry {

// One monitor output of a display adapter.
struct MonitorEntry {
  std::string deviceId;      // "MONITOR\<hardware id>\<connector>\<index>"; empty without a readable EDID
  std::string deviceString;  // the monitor's own name from its EDID; may be empty
  bool active = false;       // an output is driving it
  DisplayResolution mode;    // current mode; 0 x 0 when unknown
};

struct DisplayAdapterEntry {
  std::string deviceName;  // "card0"
  std::vector<MonitorEntry> monitors;
};

// Adapters (/sys/class/drm/cardN) and their connectors in enumeration order.
std::vector<DisplayAdapterEntry> EnumDisplayAdapters(const CSysTree& tree);
// Empties info, then appends one entry per active monitor.
void FillDisplayInfo(const std::vector<DisplayAdapterEntry>& adapters, DisplayInfo& info);
void GetDisplayInfo(DisplayInfo& info);
void GetDisplayInfo(const CSysTree& tree, DisplayInfo& info);

// Manufacturer and model of one monitor from its device id, else from its name.
void ResolveMonitorIdentity(const std::string& deviceId, const std::string& name, std::string& manufacturer,
                            std::string& model);
// Manufacturer of a PNP vendor code ("DEL" gives "Dell"); unknown codes come back unchanged.
std::string LookupPnpVendor(const std::string& code);
// Brand and model words of a monitor name ("Dell P2419H" gives "Dell", "P2419H").
void ParseMonitorName(const std::string& name, std::string& manufacturer, std::string& model);

}  // namespace telemetry
