// The machine inventory as it reaches the stand-in statistics service: the collector takes the
// inventory of this machine and its FINGERPRINT message must describe this machine.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <base/base_log_interface.h>
#include <http_client/http_client.h>
#include <local_store/local_store_interface.h>
#include <telemetry/telemetry_interface.h>

#include "in_own_process.h"
#include "inventory_parsers.h"
#include "inventory_sys_tree.h"
#include "sim/api_face.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"

namespace telemetry {
namespace {

constexpr char kCollect[] = "/stat/message/collect";

// The condition is tried about every 20 ms and once more after the deadline, so a change during
// the last sleep still counts. The steady clock keeps the limit unaffected by changes of the
// system time.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  r->parse(text.data(), text.data() + text.size(), &v, &errs);
  return v;
}

// A set drops order and duplicates, so a comparison with it says which names are present, not
// where or how often.
std::set<std::string> Texts(const Json::Value& list) {
  std::set<std::string> out;
  for (const auto& v : list) out.insert(v.asString());
  return out;
}



TEST(InventoryE2E, FingerprintReachingTheServiceDescribesThisMachine) {
  // The body changes state that belongs to the whole process, such as environment variables and
  // the CA file of the HTTP client, so it is run through InOwnProcess.
  test_support::InOwnProcess([] {
    std::string tmplText = ::testing::TempDir() + "inventory_e2e_XXXXXX";
    char* tmpl = tmplText.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(tmpl);
    log->SetLogName("sdk");

    sim::HttpServer https({.tls = true});
    sim::ApiFace face;
    auto ca = sim::TestCa::Shared();
    ASSERT_TRUE(ca);
    ASSERT_EQ(http_client::SetTlsCaFile(ca->CaFile().c_str()), 0);
    face.Attach(https);
    ASSERT_TRUE(https.Start());
    // Both addresses are in place before the collector is first requested, so whenever it reads
    // them they already lead to the local server.
    setenv("CLOUDPHONE_TELEMETRY_API_URL", https.BaseUrl().c_str(), 1);
    setenv("CLOUDPHONE_TELEMETRY_STAT_URL", https.BaseUrl().c_str(), 1);

    auto collector = ITelemetry::GetCollectInstance();
    ASSERT_TRUE(collector);
    // The inventory is in once ordinary messages carry the system summary.
    ASSERT_TRUE(WaitUntil([&] {
      // Each round uses a new request, because StatMessageCollect fills osInfo in the request it
      // is given. A non-null osInfo is then the work of this very call.
      auto probe = std::make_shared<passport::MessageCollectReq>();
      probe->collectType = passport::NET_STATE;
      collector->StatMessageCollect(probe);
      return probe->osInfo != nullptr;
    }));
    auto fingerprint = std::make_shared<passport::MessageCollectReq>();
    fingerprint->collectType = passport::FINGERPRINT;
    fingerprint->sessionId = "sess-e2e";
    fingerprint->instanceNo = "phone-e2e";
    fingerprint->data = std::make_shared<passport::MessageCollectSysInfo>();
    ASSERT_EQ(collector->StatMessageCollect(fingerprint), 0);

    Json::Value body;
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& r : face.Received(kCollect)) {
        Json::Value v = ParseJson(r.body);
        // The probes sent while waiting may have arrived at the same path, so the message is
        // picked by its type and not by its position.
        if (v["collectType"] == "FINGERPRINT") {
          body = v;
          return true;
        }
      }
      return false;
    }));
    https.Stop();

    const Json::Value& d = body["data"];
    EXPECT_EQ(d["instanceNo"].asString(), "phone-e2e");
    CSysTree tree("/");
    std::string text;

    ASSERT_TRUE(tree.ReadText("proc/cpuinfo", text));
    CpuInfoFacts cpu = ParseCpuInfo(text);
    EXPECT_EQ(d["cpu_info"]["cpu_name"].asString(), cpu.modelName);
    EXPECT_EQ(d["cpu_info"]["cpu_manufacturer"].asString(), cpu.vendor);
    EXPECT_GT(d["cpu_info"]["cpu_cores"].asInt(), 0);
    EXPECT_EQ(body["osInfo"]["cpuName"].asString(), cpu.modelName);

    ASSERT_TRUE(tree.ReadText("proc/meminfo", text));
    // Integer division rounds down: 24682152 KiB gives 24103 MiB. MemTotal leaves out memory the
    // kernel reserves for itself, so the reported total may be larger, and the check is "at
    // least".
    const uint64_t managedMiB = ParseMemTotalKiB(text) / 1024;
    EXPECT_GE(d["memory_info"]["total_memory"].asUInt64(), managedMiB);
    EXPECT_EQ(body["osInfo"]["memoryTotal"].asString(), std::to_string(d["memory_info"]["total_memory"].asUInt64()) + "M");

    int disks = 0;
    for (const std::string& dev : tree.List("sys/block")) {
      std::string type, hidden;
      // Block devices without a device entry, such as loop devices, are not counted as disks.
      if (!tree.Exists("sys/block/" + dev + "/device")) continue;
      if (tree.ReadLine("sys/block/" + dev + "/device/type", type) && type == "5") continue;  // optical
      // The attribute must be readable and equal to 1 to exclude a disk. A missing file leaves the
      // disk in the count.
      if (tree.ReadLine("sys/block/" + dev + "/hidden", hidden) && hidden == "1") continue;
      // The search starts behind the six-character prefix, which has a "b" of its own. So mmcblk0
      // is counted, while mmcblk0boot0 and mmcblk0rpmb are not.
      if (dev.compare(0, 6, "mmcblk") == 0 && dev.find_first_of("br", 6) != std::string::npos) continue;
      ++disks;
    }
    EXPECT_EQ(d["disk_info"]["disk_count"].asInt(), disks);
    EXPECT_EQ(d["disk_info"]["disk_models"].size(), static_cast<unsigned>(disks));

    std::set<std::string> adapters;
    for (const std::string& dev : tree.List("sys/class/net")) {
      std::string type;
      // An interface whose type cannot be read is left out of the expected names as well.
      if (tree.ReadLine("sys/class/net/" + dev + "/type", type) && type != "772") adapters.insert(dev);
    }
    EXPECT_EQ(Texts(d["network_info"]["adapter_names"]), adapters);
    if (!adapters.empty()) {
      EXPECT_FALSE(d["device_flag"]["mac_address"].asString().empty());
    }

    ASSERT_TRUE(tree.ReadText("etc/os-release", text));
    auto os = ParseOsRelease(text);
    // Looking up a missing key in this map yields an empty string, so a system without PRETTY_NAME
    // falls through to NAME.
    EXPECT_EQ(d["os_info"]["os_name"].asString(), !os["PRETTY_NAME"].empty() ? os["PRETTY_NAME"] : os["NAME"]);
    EXPECT_EQ(body["osInfo"]["osName"], d["os_info"]["os_name"]);

    // What the machine does not show stays empty.
    if (!tree.IsDirectory("sys/class/dmi/id")) {
      EXPECT_EQ(d["device_flag"]["bios_serial"].asString(), "");
      EXPECT_EQ(d["device_flag"]["system_uuid"].asString(), "");
    }
    // The check goes one way only. If the directory exists, nothing is asserted, since it may
    // still list no usable card or monitor.
    if (!tree.IsDirectory("sys/class/drm")) {
      EXPECT_EQ(d["gpu_info"]["gpu_count"].asInt(), 0);
      EXPECT_EQ(d["display_info"]["display_models"].size(), 0u);
    }
  });
}

}  // namespace
}  // namespace telemetry
