// The inventory run over fixture trees and over this machine, and its records in the
// FINGERPRINT message body.
#include <gtest/gtest.h>
#include <json/json.h>

#include <ifaddrs.h>
#include <arpa/inet.h>
#include <net/if.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "body_builder.h"
#include "inventory_network.h"
#include "inventory_parsers.h"
#include "inventory_run.h"
#include "inventory_sys_tree.h"
#include "inventory_wmi.h"

namespace telemetry {
namespace {

using Strings = std::vector<std::string>;

std::string Fixture(const char* name) { return std::string(INVENTORY_FIXTURES) + "/" + name; }

struct Records {
  std::shared_ptr<passport::SimpleSysInfo> simple;
  std::shared_ptr<passport::MessageCollectSysInfo> full;
};

Records RunAt(const std::string& root) {
  Records r;
  EXPECT_EQ(RunSystemInventory(root, r.simple, r.full), 0) << root;
  return r;
}

TEST(InventoryTree, WorkstationFingerprint) {
  Records r = RunAt(Fixture("workstation"));
  ASSERT_TRUE(r.full && r.simple);
  const passport::MessageCollectSysInfo& f = *r.full;

  // Firmware, board and system identity.
  EXPECT_EQ(f.bios_serial, "SN-FIXTURE-001");
  EXPECT_EQ(f.bios_version, "1.20");
  EXPECT_EQ(f.motherboard_serial, "BSN-002");
  EXPECT_EQ(f.motherboard_manufacturer, "Micro-Star International Co., Ltd.");
  EXPECT_EQ(f.motherboard_model, "MAG B550M");
  EXPECT_EQ(f.motherboard_version, "1.0");
  EXPECT_EQ(f.system_uuid, "03000200-0400-0500-0006-000700080009");

  // Processor: the first package; clock from the frequency limit in kHz.
  EXPECT_EQ(f.cpu_manufacturer, "AuthenticAMD");
  EXPECT_EQ(f.cpu_name, "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(f.cpu_cores, 8);
  EXPECT_EQ(f.cpu_max_frequency, "4850");
  EXPECT_EQ(f.cpu_architecture, "x64");

  // Memory: two 8 GiB DDR4 modules; the empty slot is not a module.
  EXPECT_EQ(f.total_memory, 16384u);
  EXPECT_EQ(f.memory_type, (Strings{"DDR4", "DDR4"}));
  EXPECT_EQ(f.memory_speed, (std::vector<uint64_t>{3200, 3200}));

  // Disks: two of 500,107,862,016 bytes count 465 GiB each; the loop device is no disk.
  EXPECT_EQ(f.disk_count, 2);
  EXPECT_EQ(f.total_storage, 930);
  EXPECT_EQ(f.disk_models, (Strings{"WD Blue SN570 500GB", "Samsung SSD 870 EVO 500GB"}));
  EXPECT_EQ(f.disk_vendors, (Strings{"Unknown", "ATA"}));
  EXPECT_EQ(f.disk_types, (Strings{"Fixed hard disk media", "Fixed hard disk media"}));
  EXPECT_EQ(f.disk_serial, "22123A456789");

  // Graphics: the card matches its render adapter.
  EXPECT_EQ(f.gpu_count, 1);
  EXPECT_EQ(f.gpu_models, (Strings{"Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"}));
  EXPECT_EQ(f.gpu_manufacturers, (Strings{"Advanced Micro Devices, Inc. [AMD/ATI]"}));
  EXPECT_EQ(f.gpu_driver_versions, (Strings{"6.1.0-18-amd64"}));
  EXPECT_EQ(f.gpu_index, (std::vector<int32_t>{0}));
  EXPECT_EQ(f.gpu_device_id, (std::vector<int32_t>{0x73bf}));
  EXPECT_EQ(f.gpu_memory, (std::vector<uint64_t>{16368}));
  EXPECT_EQ(f.gpu_3D_version, (Strings{"D3D9"}));
  EXPECT_EQ(f.gpu_3D_version_level, (Strings{""}));

  // Monitor: identity from the EDID (DEL, product 0x4082); the unplugged output is left out.
  EXPECT_EQ(f.display_manufacturers, (Strings{"Dell"}));
  EXPECT_EQ(f.display_models, (Strings{"4082"}));
  ASSERT_EQ(f.display_resolutions.size(), 1u);
  EXPECT_EQ(f.display_resolutions[0], std::make_pair(1920, 1080));

  // System.
  EXPECT_EQ(f.os_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(f.os_version, "12");
  EXPECT_EQ(f.os_build, "6.1.0-18-amd64");
  EXPECT_EQ(f.os_architecture, "64-bit");

  // Adapters in interface order without loopback; the wired one with gateway and DNS is primary.
  EXPECT_EQ(f.network_adapter_count, 3);
  EXPECT_EQ(f.adapter_names, (Strings{"eth0", "wlan0", "vpn0"}));
  EXPECT_EQ(f.adapter_types, (Strings{"以太网", "无线网卡", "专有虚拟或内部接口"}));
  EXPECT_EQ(f.connection_type, (Strings{"已连接", "已断开", "未知"}));
  EXPECT_EQ(f.adapter_mac_addresses, (Strings{"00:D8:61:AA:BB:CC", "3C:A9:F4:11:22:33", ""}));
  EXPECT_EQ(f.mac_address, "00:D8:61:AA:BB:CC");
  EXPECT_EQ(f.ip_address, (Strings{"", "", ""}));  // addresses come from the live kernel only

  // The base fields stay empty; the collector's message carries the session.
  EXPECT_EQ(f.sessionId, "");
  EXPECT_EQ(f.instanceNo, "");

  const passport::SimpleSysInfo& s = *r.simple;
  EXPECT_EQ(s.osName, f.os_name);
  EXPECT_EQ(s.osArchitecture, "64-bit");
  EXPECT_EQ(s.cpuName, f.cpu_name);
  EXPECT_EQ(s.cpuArchitecture, "x64");
  EXPECT_EQ(s.cpuCores, 8);
  EXPECT_EQ(s.cpuMaxFrequency, "4850");
  EXPECT_EQ(s.memoryTotal, "16384M");
  EXPECT_EQ(s.diskTotal, "930G");
  EXPECT_EQ(s.manufacturer, (Strings{"Advanced Micro Devices, Inc. [AMD/ATI]"}));
  EXPECT_EQ(s.model, f.gpu_models);
  EXPECT_EQ(s.memory, (Strings{"16368M"}));
  EXPECT_EQ(s.gpuIndex, (std::vector<int32_t>{0}));
  EXPECT_EQ(s.D3DVersion, (Strings{"D3D9"}));
  EXPECT_EQ(s.D3DVersionLevel, (Strings{""}));
}

// A small ARM machine without firmware tables, graphics adapter or network adapter.
TEST(InventoryTree, BareMachineFallsBack) {
  Records r = RunAt(Fixture("bare"));
  ASSERT_TRUE(r.full && r.simple);
  const passport::MessageCollectSysInfo& f = *r.full;
  EXPECT_EQ(f.bios_serial, "");
  EXPECT_EQ(f.system_uuid, "");
  EXPECT_EQ(f.motherboard_model, "");

  EXPECT_EQ(f.cpu_architecture, "ARM64");
  EXPECT_EQ(f.os_architecture, "Unknown");
  EXPECT_EQ(f.cpu_name, "");
  EXPECT_EQ(f.cpu_cores, 4);  // no "cpu cores": every processor of the package
  EXPECT_EQ(f.cpu_max_frequency, "");

  // No firmware memory table: the memory the kernel manages, of unknown type and speed.
  EXPECT_EQ(f.total_memory, 8048576u / 1024);
  EXPECT_EQ(f.memory_type, (Strings{"Unknown"}));
  EXPECT_EQ(f.memory_speed, (std::vector<uint64_t>{0}));

  // Two virtio disks (no model, no maker name); the optical drive, the eMMC boot area and the
  // hidden NVMe path are no disks of their own.
  EXPECT_EQ(f.disk_count, 2);
  EXPECT_EQ(f.total_storage, 930);
  EXPECT_EQ(f.disk_models, (Strings{"", ""}));
  EXPECT_EQ(f.disk_vendors, (Strings{"Unknown", "Unknown"}));
  EXPECT_EQ(f.disk_serial, "VDA-0001");

  // A display-only card matches no render adapter.
  EXPECT_EQ(f.gpu_count, 1);
  EXPECT_EQ(f.gpu_models, (Strings{"simple-framebuffer"}));
  EXPECT_EQ(f.gpu_index, (std::vector<int32_t>{-1}));
  EXPECT_EQ(f.gpu_memory, (std::vector<uint64_t>{0}));
  EXPECT_EQ(f.gpu_device_id, (std::vector<int32_t>{0}));
  EXPECT_EQ(f.gpu_3D_version, (Strings{"D3D9"}));
  EXPECT_EQ(f.gpu_3D_version_level, (Strings{""}));
  EXPECT_TRUE(r.simple->manufacturer.empty());
  EXPECT_TRUE(r.simple->gpuIndex.empty());

  EXPECT_TRUE(f.display_manufacturers.empty());  // the only output is not driven
  EXPECT_TRUE(f.display_resolutions.empty());

  EXPECT_EQ(f.network_adapter_count, 0);  // loopback only
  EXPECT_EQ(f.mac_address, "");
  EXPECT_TRUE(f.adapter_names.empty());

  EXPECT_EQ(f.os_name, "Example Linux");  // no PRETTY_NAME
  EXPECT_EQ(f.os_version, "");
  EXPECT_EQ(r.simple->memoryTotal, "7859M");
  EXPECT_EQ(r.simple->diskTotal, "930G");
}

TEST(InventoryTree, UnreadableTreeMakesNoRecords) {
  std::shared_ptr<passport::SimpleSysInfo> simple;
  std::shared_ptr<passport::MessageCollectSysInfo> full;
  EXPECT_NE(RunSystemInventory(Fixture("no-such-tree"), simple, full), 0);
  EXPECT_FALSE(simple);
  EXPECT_FALSE(full);
}

TEST(InventoryTree, SessionQueries) {
  CWmiSession wmi(Fixture("workstation"));
  std::string target = "before";
  wmi.QueryValue("SELECT Name FROM Win32_Processor", "Name", target);
  EXPECT_EQ(target, "before");  // not connected: left alone
  std::unique_ptr<CWmiEnumerator> e;
  EXPECT_EQ(wmi.ExecQuery("SELECT Name FROM Win32_Processor", &e), kWmiPointer);

  ASSERT_EQ(wmi.Connect(), 0);
  EXPECT_EQ(wmi.ExecQuery("SELECT Name FROM Win32_Processor", nullptr), kWmiPointer);
  EXPECT_EQ(wmi.ExecQuery("SELECT Name FROM Win32_Fan", &e), kWmiInvalidClass);
  EXPECT_EQ(wmi.ExecQuery("DELETE FROM Win32_Processor", &e), kWmiInvalidQuery);
  EXPECT_EQ(wmi.ExecQuery("SELECT FROM Win32_Processor", &e), kWmiInvalidQuery);

  wmi.QueryValue("select Name from Win32_Processor", "Name", target);
  EXPECT_EQ(target, "AMD Ryzen 7 5800X 8-Core Processor");
  wmi.QueryValue("SELECT Name FROM Win32_Processor", "NoSuchProperty", target);
  EXPECT_EQ(target, "AMD Ryzen 7 5800X 8-Core Processor");  // a failed read keeps the target

  std::vector<WmiRow> rows;
  EXPECT_TRUE(wmi.QueryRows("SELECT Capacity, Speed, Bogus FROM Win32_PhysicalMemory", {"Capacity", "Speed", "Bogus"},
                            rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("Capacity"), "8589934592");
  EXPECT_EQ(rows[0].at("Speed"), "3200");
  EXPECT_EQ(rows[0].count("Bogus"), 0u);
  EXPECT_FALSE(wmi.QueryRows("SELECT x FROM Nothing", {"x"}, rows));
  EXPECT_EQ(rows.size(), 2u);

  // A class with no object: no row, and the value query leaves its target alone.
  CWmiSession bare(Fixture("bare"));
  ASSERT_EQ(bare.Connect(), 0);
  rows.clear();
  EXPECT_TRUE(bare.QueryRows("SELECT SerialNumber FROM Win32_BIOS", {"SerialNumber"}, rows));
  EXPECT_TRUE(rows.empty());
  target = "kept";
  bare.QueryValue("SELECT SerialNumber FROM Win32_BIOS", "SerialNumber", target);
  EXPECT_EQ(target, "kept");
  // A property the machine does not expose is present and empty.
  rows.clear();
  EXPECT_TRUE(bare.QueryRows("SELECT Model FROM Win32_DiskDrive", {"Model"}, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].count("Model"), 1u);
  EXPECT_EQ(rows[0].at("Model"), "");
  bare.Release();
  bare.Release();
  EXPECT_FALSE(bare.IsConnected());
}

// Found by fuzzing the readers: a disk of 2^54 sectors or more overflowed its byte count, and a
// processor clock text of "1e30", "inf" or "nan" was cast to int32. Each case is the bare tree
// with one file changed.
TEST(InventoryTree, OutOfRangeKernelTextsAreReadSafely) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    const char* file;
    std::string text;
    const char* query;
    const char* property;
    std::string want;
  } cases[] = {
      {"disk of 2^54 sectors", "sys/block/vda/size", "18014398509481984", "SELECT Size FROM Win32_DiskDrive", "Size",
       "9223372036854775808"},
      {"disk of 2^63-1 sectors", "sys/block/vda/size", "9223372036854775807", "SELECT Size FROM Win32_DiskDrive",
       "Size", "4722366482869645213184"},
      {"clock 1e30", "proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 1e30\n", "SELECT MaxClockSpeed FROM Win32_Processor",
       "MaxClockSpeed", ""},
      {"clock inf", "proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: inf\n", "SELECT MaxClockSpeed FROM Win32_Processor",
       "MaxClockSpeed", ""},
      {"clock nan", "proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: nan\n", "SELECT MaxClockSpeed FROM Win32_Processor",
       "MaxClockSpeed", ""},
      {"clock -5", "proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: -5\n", "SELECT MaxClockSpeed FROM Win32_Processor",
       "MaxClockSpeed", ""},
      {"clock 3400.5", "proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 3400.5\n",
       "SELECT MaxClockSpeed FROM Win32_Processor", "MaxClockSpeed", "3400"},
      {"memory of 2^60 KiB", "proc/meminfo", "MemTotal:       1152921504606846976 kB\n",
       "SELECT Capacity FROM Win32_PhysicalMemory", "Capacity", "1180591620717411303424"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fs::temp_directory_path() / ("inventory_case_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::copy(Fixture("bare"), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    {
      std::ofstream out(root / c.file, std::ios::trunc);
      out << c.text;
    }
    CWmiSession wmi(root.string());
    ASSERT_EQ(wmi.Connect(), 0);
    std::vector<WmiRow> rows;
    ASSERT_TRUE(wmi.QueryRows(c.query, {c.property}, rows));
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> values;
    for (const WmiRow& row : rows) values.push_back(row.at(c.property));
    EXPECT_NE(std::find(values.begin(), values.end(), c.want), values.end()) << ::testing::PrintToString(values);
    // The whole run over the tree works too.
    std::shared_ptr<passport::SimpleSysInfo> simple;
    std::shared_ptr<passport::MessageCollectSysInfo> full;
    EXPECT_EQ(RunSystemInventory(root.string(), simple, full), 0);
    fs::remove_all(root);
  }
}

// ---- this machine ----

std::string FileLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return TrimText(line);
}

TEST(InventoryLive, RecordsDescribeThisMachine) {
  Records r = RunAt("/");
  ASSERT_TRUE(r.full && r.simple);
  const passport::MessageCollectSysInfo& f = *r.full;
  CSysTree tree("/");

  std::string text;
  ASSERT_TRUE(tree.ReadText("proc/cpuinfo", text));
  CpuInfoFacts cpu = ParseCpuInfo(text);
  EXPECT_EQ(f.cpu_name, cpu.modelName);
  EXPECT_EQ(f.cpu_manufacturer, cpu.vendor);
  EXPECT_GT(f.cpu_cores, 0);

  ASSERT_TRUE(tree.ReadText("proc/meminfo", text));
  const uint64_t managedMiB = ParseMemTotalKiB(text) / 1024;
  EXPECT_GE(f.total_memory, managedMiB);  // installed modules hold at least what the kernel manages
  EXPECT_EQ(f.memory_type.size(), f.memory_speed.size());

  // Every block device with hardware behind it (optical drives aside) is a disk.
  int32_t disks = 0;
  uint64_t gib = 0;
  for (const std::string& dev : tree.List("sys/block")) {
    if (!tree.Exists("sys/block/" + dev + "/device")) continue;
    std::string type, hidden;
    if (tree.ReadLine("sys/block/" + dev + "/device/type", type) && type == "5") continue;
    if (tree.ReadLine("sys/block/" + dev + "/hidden", hidden) && hidden == "1") continue;
    if (dev.compare(0, 6, "mmcblk") == 0 && dev.find_first_of("br", 6) != std::string::npos) continue;
    ++disks;
    std::string sectors;
    tree.ReadLine("sys/block/" + dev + "/size", sectors);
    gib += static_cast<uint64_t>(ReadDecimal64(sectors) * 512) >> 30;
  }
  EXPECT_EQ(f.disk_count, disks);
  EXPECT_EQ(static_cast<uint64_t>(f.total_storage), gib);

  // Adapters: every interface but loopback, with its MAC and first IPv4 address.
  std::set<std::string> expected;
  for (const std::string& dev : tree.List("sys/class/net")) {
    if (FileLine("/sys/class/net/" + dev + "/type") != "772") expected.insert(dev);
  }
  EXPECT_EQ(std::set<std::string>(f.adapter_names.begin(), f.adapter_names.end()), expected);
  EXPECT_EQ(f.network_adapter_count, static_cast<int32_t>(expected.size()));
  struct ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (size_t i = 0; i < f.adapter_names.size(); ++i) {
    std::string mac = FileLine("/sys/class/net/" + f.adapter_names[i] + "/address");
    for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (FileLine("/sys/class/net/" + f.adapter_names[i] + "/addr_len") != "0") {
      EXPECT_EQ(f.adapter_mac_addresses[i], mac.substr(0, 17)) << f.adapter_names[i];
    }
    std::set<std::string> v4;
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || f.adapter_names[i] != a->ifa_name) continue;
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof(buf));
      v4.insert(buf);
    }
    if (v4.empty()) {
      EXPECT_EQ(f.ip_address[i], "") << f.adapter_names[i];
    } else {
      EXPECT_EQ(v4.count(f.ip_address[i]), 1u) << f.adapter_names[i];
    }
  }
  freeifaddrs(list);
  if (!f.adapter_names.empty()) {
    EXPECT_FALSE(f.mac_address.empty());
  }

  ASSERT_TRUE(tree.ReadText("etc/os-release", text));
  auto os = ParseOsRelease(text);
  EXPECT_EQ(f.os_name, !os["PRETTY_NAME"].empty() ? os["PRETTY_NAME"] : os["NAME"]);
  EXPECT_EQ(f.os_build, FileLine("/proc/sys/kernel/osrelease"));

  // Nothing is made up for what the machine does not show.
  if (!tree.IsDirectory("sys/class/dmi/id")) {
    EXPECT_EQ(f.bios_serial, "");
    EXPECT_EQ(f.system_uuid, "");
    EXPECT_EQ(f.motherboard_manufacturer, "");
  }
  if (!tree.IsDirectory("sys/class/drm")) {
    EXPECT_EQ(f.gpu_count, 0);
    EXPECT_TRUE(f.display_models.empty());
  }
  EXPECT_EQ(f.app_name, "test_inventory_tree");
  EXPECT_FALSE(f.install_date.empty());
}

// ---- the records in the statistics message ----

TEST(InventoryFingerprint, RecordsSerializeIntoTheMessageBody) {
  Records r = RunAt(Fixture("workstation"));
  ASSERT_TRUE(r.full && r.simple);
  passport::MessageCollectReq req;
  req.collectType = passport::FINGERPRINT;
  req.sessionId = "sess-1";
  req.instanceNo = "inst-1";
  req.clientTicket = "ticket-1";
  req.data = r.full;
  req.osInfo = r.simple;
  Json::Value body;
  std::istringstream in(passport::BuildMessageCollectBody(req));
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &body, &errors)) << errors;

  EXPECT_EQ(body["collectType"].asString(), "FINGERPRINT");
  const Json::Value& d = body["data"];
  EXPECT_EQ(d["sessionId"].asString(), "sess-1");
  EXPECT_EQ(d["instanceNo"].asString(), "inst-1");
  EXPECT_EQ(d["memory_info"]["total_memory"].asUInt64(), 16384u);
  EXPECT_EQ(d["memory_info"]["memory_type"][1].asString(), "DDR4");
  EXPECT_EQ(d["disk_info"]["total_storage"].asInt64(), 930);
  EXPECT_EQ(d["cpu_info"]["cpu_name"].asString(), "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(d["device_flag"]["mac_address"].asString(), "00:D8:61:AA:BB:CC");
  EXPECT_EQ(d["device_flag"]["disk_serial"].asString(), "22123A456789");
  EXPECT_EQ(d["network_info"]["adapter_types"][0].asString(), "以太网");
  EXPECT_EQ(d["network_info"]["connection_type"][1].asString(), "已断开");
  EXPECT_EQ(d["display_info"]["display_manufacturers"][0].asString(), "Dell");
  EXPECT_EQ(d["display_info"]["display_resolutions"][0]["width"].asInt(), 1920);
  EXPECT_EQ(d["gpu_info"]["gpu_index"][0].asInt(), 0);
  const Json::Value& os = body["osInfo"];
  EXPECT_EQ(os["memoryTotal"].asString(), "16384M");
  EXPECT_EQ(os["diskTotal"].asString(), "930G");
  EXPECT_EQ(os["osName"].asString(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os["isPc"].asInt(), 1);
}

}  // namespace
}  // namespace telemetry
