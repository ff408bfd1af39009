// One inventory run: the probes in order and the two records built from them.
#pragma once

#include <memory>
#include <string>

#include <passport/passport_req.h>

#include "inventory_records.h"

namespace telemetry {

// Makes the short summary and the device fingerprint from the inventory records. May move
// lists out of the records (they are not used afterwards).
void BuildSysInfoRecords(BiosInfo& bios, BoardInfo& board, const std::string& systemUuid, CpuInfo& cpu,
                         MemoryInfo& memory, DiskInfo& disk, GpuInfo& gpu, NetworkInfo& network, OsInfo& os,
                         DisplayInfo& display, AppInfo& app, std::shared_ptr<passport::SimpleSysInfo>& simple,
                         std::shared_ptr<passport::MessageCollectSysInfo>& full);

// The whole run over the system tree at root ("/" for this machine): 0 with both records
// made; -1 when the system tree cannot be read (no records). Runs on the calling thread.
int RunSystemInventory(const std::string& root, std::shared_ptr<passport::SimpleSysInfo>& simple,
                       std::shared_ptr<passport::MessageCollectSysInfo>& full);

}  // namespace telemetry
