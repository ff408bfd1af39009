/*
 * Builds a list of network adapters from sysfs, procfs, resolv.conf and a netlink query, then
 * turns it into parallel lists with a guess at the primary adapter. ListAdapters gathers the
 * routes, name servers and addresses first and then joins them to each interface by name or index.
 * Kernel types and states are translated into interface-type and status numbers, on which the text
 * functions, the loopback filter and the scoring all rely. FillNetworkInfo picks the adapter with
 * the highest score.
 */
#include "inventory_network.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <climits>
#include <map>

#include "inventory_parsers.h"

namespace telemetry {

// The numbers are those IanaType yields. A type without a text here is shown as its number, so 1
// becomes "1".
std::string AdapterTypeText(uint32_t ifType) {
  switch (ifType) {
    case 6: return "以太网";
    case 23: return "拨号连接";
    case 53: return "专有虚拟或内部接口";
    case 71: return "无线网卡";
    case 131: return "隧道适配器";
    default: return std::to_string(ifType);
  }
}

// Takes the codes of OperStatus; 5 to 7 have no text and come out as digits, for example "5" for a
// dormant link.
std::string AdapterStateText(int32_t operStatus) {
  switch (operStatus) {
    case 1: return "已连接";
    case 2: return "已断开";
    case 3: return "测试中";
    case 4: return "未知";
    default: return std::to_string(operStatus);
  }
}

bool IsVirtualAdapter(const AdapterEntry& adapter) {
  static const char* const kFragments[] = {
      "virtual", "vmware", "virtualbox", "hyper-v", "vpn", "tap-", "tunnel", "bluetooth", "teredo",
      "microsoft wi-fi", "microsoft virtual", "microsoft kernel", "wan miniport", "ppp", "ras", "ndis",
      "loopback", "microsoft isatap"};
  static const uint8_t kPrefixes[][3] = {{0x00, 0x50, 0x56}, {0x00, 0x0C, 0x29}, {0x00, 0x1C, 0x42},
                                         {0x00, 0x03, 0xFF}, {0x00, 0x15, 0x5D}, {0x08, 0x00, 0x27},
                                         {0x02, 0x50, 0xF2}};
  // An empty description ends the test before the hardware address is looked at. ListAdapters puts
  // the device name here, so "ppp0" matches the fragment "ppp".
  if (adapter.description.empty()) return false;
  std::string lower = adapter.description;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* f : kFragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  const std::vector<uint8_t>& mac = adapter.physicalAddress;
  // The prefix and all-zero tests apply to six-byte addresses only; an adapter with no address or
  // one of another length counts as not virtual at this point.
  if (mac.size() != 6) return false;
  for (const auto& p : kPrefixes) {
    if (mac[0] == p[0] && mac[1] == p[1] && mac[2] == p[2]) return true;
  }
  return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

// A gateway weighs most, then not being virtual. An adapter with gateway, link up, DHCP, not
// virtual, metric 100 and a DNS server gets 50 + 30 + 20 + 40 + 0 + 10 = 150.
int32_t ScoreAdapter(const AdapterEntry& adapter) {
  int32_t score = 0;
  if (adapter.hasGateway) score += 50;
  if (adapter.operStatus == 1) score += 30;
  if (adapter.dhcpEnabled) score += 20;
  if (!IsVirtualAdapter(adapter)) score += 40;
  // The better of the two address families counts, so a low IPv6 metric is enough for the bonus.
  // The limits are exclusive: 9 earns 30, 10 earns 20, 100 earns nothing.
  uint32_t m = std::min(adapter.ipv4Metric, adapter.ipv6Metric);
  if (m < 10) score += 30;
  else if (m < 50) score += 20;
  else if (m < 100) score += 10;
  if (adapter.hasDnsServer) score += 10;
  return score;
}

// Appends to what info already holds and does not empty it. Each adapter kept adds one entry to
// every list, so position i means the same adapter throughout.
void FillNetworkInfo(const std::vector<AdapterEntry>& adapters, NetworkInfo& info) {
  int32_t best = 0;
  for (const AdapterEntry& a : adapters) {
    // Skipped before counting, so primaryIndex refers to the filled lists and not to positions in
    // adapters.
    if (a.ifType == 24) continue;  // software loopback
    info.count += 1;
    info.names.push_back(a.description);
    info.types.push_back(AdapterTypeText(a.ifType));
    info.states.push_back(AdapterStateText(a.operStatus));
    if (!a.physicalAddress.empty()) {
      // Six bytes whatever the length, as the service expects; shorter addresses are padded.
      uint8_t b[6] = {};
      // A four-byte address 0A 00 00 01 is reported as "0A:00:00:01:00:00"; of a longer one only
      // the first six bytes are used.
      std::copy_n(a.physicalAddress.begin(), std::min<size_t>(6, a.physicalAddress.size()), b);
      char mac[32];
      std::snprintf(mac, sizeof(mac), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
      info.macAddresses.push_back(mac);
    } else {
      // The empty entry keeps this list in step with the others; a missing IPv4 address is handled
      // the same way below.
      info.macAddresses.push_back({});
    }
    info.ipAddresses.push_back(a.ipv4Addresses.empty() ? std::string() : a.ipv4Addresses.front());
    int32_t score = ScoreAdapter(a);
    // The strict comparison keeps the earlier adapter on a tie. If no score is above 0,
    // primaryIndex is left as it was.
    if (score > best) {
      best = score;
      info.primaryIndex = info.count - 1;
    }
  }
}

namespace {

// IANA interface type of a kernel device type (ARPHRD_*).
uint32_t IanaType(const CSysTree& tree, const std::string& dev, int64_t arphrd) {
  switch (arphrd) {
    // Bridges and virtual Ethernet pairs also report type 1 and become 6. Either sysfs entry is
    // enough to mark a wireless device.
    case 1:  // Ethernet framing; wireless devices too
      return tree.Exists("sys/class/net/" + dev + "/wireless") || tree.Exists("sys/class/net/" + dev + "/phy80211")
                 ? 71
                 : 6;
    case 772: return 24;   // loopback
    case 512: return 23;   // PPP
    case 768: case 769: case 776: case 778: case 823: return 131;  // IP-in-IP, SIT, GRE tunnels
    case 65534: return 53; // no link layer: TUN, WireGuard
    case 801: case 802: case 803: return 71;
    default: return 1;     // other
  }
}

int32_t OperStatus(const std::string& state) {
  // The order is the mapping: position plus one is the status code, so "up" is 1 and
  // "lowerlayerdown" is 7. The loop bound must follow the array's length. Unrecognised text counts
  // as "unknown", 4.
  static const char* const kStates[] = {"up", "down", "testing", "unknown", "dormant", "notpresent", "lowerlayerdown"};
  for (int i = 0; i < 7; ++i) {
    if (state == kStates[i]) return i + 1;
  }
  return 4;
}

// Reads exactly length bytes and ignores text after them. "00:1a" with length 2 gives {0, 26};
// with length 3 the text runs out, out is emptied and the result is false.
bool ParseMac(const std::string& text, size_t length, std::vector<uint8_t>& out) {
  out.clear();
  size_t pos = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned v = 0;
    int used = 0;
    // %n stores how many characters were consumed but is not counted in the result, hence the
    // comparison with 1.
    if (pos >= text.size() || std::sscanf(text.c_str() + pos, "%2x%n", &v, &used) != 1) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<uint8_t>(v));
    pos += static_cast<size_t>(used);
    if (pos < text.size() && text[pos] == ':') ++pos;
  }
  return true;
}

struct KernelAddress {
  std::string text;
  bool dynamic = false;  // has a lifetime: handed out by a DHCP client
};

// IPv4 addresses per interface index from the kernel's address table (netlink dump).
std::map<int, std::vector<KernelAddress>> KernelIpv4Addresses() {
  // Failures are not reported: without a socket or a sent request the map is empty, and an
  // interrupted dump returns the addresses received so far.
  std::map<int, std::vector<KernelAddress>> out;
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return out;
  // Two seconds at most per recv; on a timeout it returns -1 and the loop ends instead of blocking
  // the thread.
  struct timeval tv {2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  struct {
    nlmsghdr nh;
    ifaddrmsg ifa;
  } req {};
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.nh.nlmsg_type = RTM_GETADDR;
  // The dump flag asks for the whole table, which may arrive in several datagrams; NLMSG_DONE
  // marks its end, hence the outer loop.
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = 1;
  req.ifa.ifa_family = AF_INET;
  sockaddr_nl kernel {};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    ::close(fd);
    return out;
  }
  alignas(nlmsghdr) char buf[16384];
  bool done = false;
  while (!done) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    size_t left = static_cast<size_t>(n);
    for (auto* nh = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nh, left); nh = NLMSG_NEXT(nh, left)) {
      if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (nh->nlmsg_type != RTM_NEWADDR) continue;
      auto* ifa = static_cast<ifaddrmsg*>(NLMSG_DATA(nh));
      if (ifa->ifa_family != AF_INET) continue;
      // The header field has only eight bits. When the kernel also sends IFA_FLAGS, its 32-bit
      // value replaces this one.
      uint32_t flags = ifa->ifa_flags;
      const in_addr* local = nullptr;
      const in_addr* address = nullptr;
      int attrLen = static_cast<int>(IFA_PAYLOAD(nh));
      for (auto* rta = IFA_RTA(ifa); RTA_OK(rta, attrLen); rta = RTA_NEXT(rta, attrLen)) {
        if (rta->rta_type == IFA_LOCAL && RTA_PAYLOAD(rta) >= sizeof(in_addr)) local = static_cast<in_addr*>(RTA_DATA(rta));
        if (rta->rta_type == IFA_ADDRESS && RTA_PAYLOAD(rta) >= sizeof(in_addr)) address = static_cast<in_addr*>(RTA_DATA(rta));
        if (rta->rta_type == IFA_FLAGS && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) std::memcpy(&flags, RTA_DATA(rta), 4);
      }
      // On point-to-point links IFA_ADDRESS is the peer's address and IFA_LOCAL the interface's
      // own, so local is preferred. Both point into buf and must be turned into text before the
      // next recv.
      const in_addr* a = local ? local : address;
      if (!a) continue;
      char text[INET_ADDRSTRLEN] = {};
      if (!::inet_ntop(AF_INET, a, text, sizeof(text))) continue;
      out[static_cast<int>(ifa->ifa_index)].push_back({text, (flags & IFA_F_PERMANENT) == 0});
    }
  }
  ::close(fd);
  return out;
}

bool IsIpv4Text(const std::string& text, uint32_t& hostOrder) {
  in_addr a {};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  hostOrder = ntohl(a.s_addr);
  return true;
}

}  // namespace

std::vector<AdapterEntry> ListAdapters(const CSysTree& tree) {
  std::vector<AdapterEntry> adapters;
  std::string text;
  const std::vector<Ipv4Route> routes4 = tree.ReadText("proc/net/route", text) ? ParseIpv4Routes(text) : std::vector<Ipv4Route>();
  const std::vector<Ipv6Route> routes6 =
      tree.ReadText("proc/net/ipv6_route", text) ? ParseIpv6Routes(text) : std::vector<Ipv6Route>();
  const std::vector<std::string> nameservers =
      tree.ReadText("etc/resolv.conf", text) ? ParseNameservers(text) : std::vector<std::string>();
  std::map<int, std::vector<KernelAddress>> kernelAddresses;
  // The netlink query asks the running kernel and not the tree, so it is left out for other trees;
  // their adapters then get no IPv4 addresses here.
  if (tree.IsLive()) kernelAddresses = KernelIpv4Addresses();

  // Interface that carries traffic to each name server: the longest matching IPv4 route
  // (lowest metric on a tie). Servers no route covers (a local stub resolver) are reached
  // through the adapters with a default gateway; IPv6 servers likewise.
  std::vector<std::string> dnsIfaces;
  bool dnsViaDefault = false;
  for (const std::string& server : nameservers) {
    uint32_t addr = 0;
    if (!IsIpv4Text(server, addr)) {
      dnsViaDefault = true;
      continue;
    }
    const Ipv4Route* best = nullptr;
    for (const Ipv4Route& r : routes4) {
      if ((addr & r.mask) != r.destination) continue;
      if (!best || r.mask > best->mask || (r.mask == best->mask && r.metric < best->metric)) best = &r;
    }
    if (best) dnsIfaces.push_back(best->iface);
    else dnsViaDefault = true;
  }

  // The system's list runs in interface-index order.
  std::vector<std::pair<int32_t, std::string>> devices;
  for (const std::string& dev : tree.List("sys/class/net")) {
    std::string index;
    // Interfaces without a readable index sort to the end, and the stable sort leaves them in the
    // order List returned.
    devices.emplace_back(tree.ReadLine("sys/class/net/" + dev + "/ifindex", index) ? ReadDecimal32(index) : INT32_MAX, dev);
  }
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });

  for (const auto& [ifindex, dev] : devices) {
    const std::string base = "sys/class/net/" + dev + "/";
    std::string type;
    // Entries without a type are not interfaces; "bonding_masters", for example, is a plain file
    // in this folder.
    if (!tree.ReadLine(base + "type", type)) continue;
    AdapterEntry a;
    a.name = dev;
    a.description = dev;
    a.ifType = IanaType(tree, dev, ReadDecimal64(type));
    std::string state;
    a.operStatus = tree.ReadLine(base + "operstate", state) ? OperStatus(state) : 4;
    std::string mac, addrLen;
    if (tree.ReadLine(base + "address", mac) && tree.ReadLine(base + "addr_len", addrLen)) {
      int64_t len = ReadDecimal64(addrLen);
      // Devices without a link-layer address report length 0, which leaves physicalAddress empty.
      if (len > 0 && len <= 32) ParseMac(mac, static_cast<size_t>(len), a.physicalAddress);
    }
    auto it = kernelAddresses.find(ifindex);
    if (it != kernelAddresses.end()) {
      for (const KernelAddress& k : it->second) {
        a.ipv4Addresses.push_back(k.text);
        // One address with a limited lifetime is enough to treat the whole adapter as configured
        // by DHCP.
        if (k.dynamic) a.dhcpEnabled = true;
      }
    }
    bool defaultGateway4 = false;
    for (const Ipv4Route& r : routes4) {
      if (r.iface != dev) continue;
      a.ipv4Metric = std::min(a.ipv4Metric, r.metric);
      // A default route without a next hop, as on point-to-point links, lowers the metric but does
      // not count as a gateway.
      if (r.destination == 0 && r.mask == 0 && r.gateway != 0) defaultGateway4 = true;
    }
    bool defaultGateway6 = false;
    for (const Ipv6Route& r : routes6) {
      if (r.iface != dev || (r.flags & 0x80000000u)) continue;  // local-address entries carry no metric
      a.ipv6Metric = std::min(a.ipv6Metric, r.metric);
      if (r.prefixLength == 0 && r.hasGateway) defaultGateway6 = true;
    }
    a.hasGateway = defaultGateway4 || defaultGateway6;
    // The second half covers name servers that no IPv4 route could place: every adapter with a
    // default gateway is then credited. It needs hasGateway, so that must be set first.
    a.hasDnsServer = std::find(dnsIfaces.begin(), dnsIfaces.end(), dev) != dnsIfaces.end() ||
                     (dnsViaDefault && a.hasGateway);
    adapters.push_back(std::move(a));
  }
  return adapters;
}

void GetNetworkInfo(const CSysTree& tree, NetworkInfo& info) { FillNetworkInfo(ListAdapters(tree), info); }

void GetNetworkInfo(NetworkInfo& info) { GetNetworkInfo(CSysTree("/"), info); }

}  // namespace telemetry
