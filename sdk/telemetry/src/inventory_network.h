// Network adapter inventory: every adapter but loopback with its type, state, MAC and first
// IPv4 address, and the primary adapter chosen by score. Runs on the "SystemCollector" thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory_records.h"
#include "inventory_sys_tree.h"

namespace telemetry {

// One adapter as the system lists it.
struct AdapterEntry {
  std::string name;                   // interface name ("eth0")
  std::string description;            // text that describes the adapter (the interface name here)
  uint32_t ifType = 0;                // IANA interface type (6 Ethernet, 24 loopback, 71 wireless, ...)
  int32_t operStatus = 0;             // 1 up, 2 down, 3 testing, 4 unknown, 5 dormant, 6 not present, 7 lower layer down
  std::vector<uint8_t> physicalAddress;
  std::vector<std::string> ipv4Addresses;  // unicast, in the system's order
  bool hasGateway = false;
  bool dhcpEnabled = false;
  uint32_t ipv4Metric = UINT32_MAX;   // lowest route metric; UINT32_MAX without routes
  uint32_t ipv6Metric = UINT32_MAX;
  bool hasDnsServer = false;
};

// Texts of the interface type and operational state as the service expects them.
std::string AdapterTypeText(uint32_t ifType);
std::string AdapterStateText(int32_t operStatus);
// Adapters of virtual machines, VPNs, tunnels and the like, by description and MAC prefix.
bool IsVirtualAdapter(const AdapterEntry& adapter);
// Preference of an adapter as the primary one (gateway, up, DHCP, physical, metric, DNS).
int32_t ScoreAdapter(const AdapterEntry& adapter);
// Appends the adapters (loopback skipped) to info and picks primaryIndex.
void FillNetworkInfo(const std::vector<AdapterEntry>& adapters, NetworkInfo& info);

// The machine's adapters from the tree's /sys/class/net, /proc/net/route, /proc/net/ipv6_route
// and /etc/resolv.conf; on the running machine addresses and their DHCP origin come from the
// kernel's address table.
std::vector<AdapterEntry> ListAdapters(const CSysTree& tree);
void GetNetworkInfo(NetworkInfo& info);
void GetNetworkInfo(const CSysTree& tree, NetworkInfo& info);

}  // namespace telemetry
