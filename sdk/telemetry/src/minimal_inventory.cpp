// A small inventory from /etc/os-release, uname, /proc/cpuinfo and /proc/meminfo; it stands in
// until the full inventory sources (src/inventory_*.cpp) are part of the library.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "system_inventory.h"

namespace telemetry {

namespace {

// Strips double quotes, spaces and tabs from both ends, in any mix; those inside the text stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '"' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == '"' || s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Value of "key<sep>value" lines of a file; empty when missing.
std::string FileValue(const char* path, const std::string& key, char sep) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first separator splits the line, so later ones stay in the value. The key is
    // trimmed too, because /proc/cpuinfo puts a tab between name and colon.
    size_t p = line.find(sep);
    // The first match wins, which matters for /proc/cpuinfo, where the model name can repeat for
    // each processor.
    if (p != std::string::npos && Trim(line.substr(0, p)) == key) return Trim(line.substr(p + 1));
  }
  return {};
}

}  // namespace

int CollectSystemInventory(std::shared_ptr<passport::SimpleSysInfo>& simple,
                           std::shared_ptr<passport::MessageCollectSysInfo>& full) {
  struct utsname u {};
  if (uname(&u) != 0) return -1;
  auto s = std::make_shared<passport::SimpleSysInfo>();
  auto f = std::make_shared<passport::MessageCollectSysInfo>();
  s->osName = FileValue("/etc/os-release", "NAME", '=');
  if (s->osName.empty()) s->osName = u.sysname;
  s->osVersion = FileValue("/etc/os-release", "VERSION_ID", '=');
  s->osBuild = u.release;
  s->osArchitecture = u.machine;
  s->cpuName = FileValue("/proc/cpuinfo", "model name", ':');
  s->cpuArchitecture = u.machine;
  long cores = sysconf(_SC_NPROCESSORS_CONF);
  // sysconf gives -1 on failure, which becomes 0 here.
  s->cpuCores = cores > 0 ? static_cast<int32_t>(cores) : 0;
  std::string memKb = FileValue("/proc/meminfo", "MemTotal", ':');
  // strtoull stops at the space before the unit, so "16384000 kB" gives 16384000 / 1024 = 16000
  // MiB; an empty value gives 0.
  uint64_t memMiB = strtoull(memKb.c_str(), nullptr, 10) / 1024;
  s->memoryTotal = std::to_string(memMiB);

  f->os_name = s->osName;
  f->os_version = s->osVersion;
  f->os_build = s->osBuild;
  f->os_architecture = s->osArchitecture;
  f->cpu_name = s->cpuName;
  f->cpu_cores = s->cpuCores;
  f->cpu_architecture = s->cpuArchitecture;
  f->total_memory = memMiB;
  // The caller's pointers are set only here, so the early return leaves them as they were.
  simple = std::move(s);
  full = std::move(f);
  return 0;
}

}  // namespace telemetry
