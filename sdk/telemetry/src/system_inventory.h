// The machine inventory behind the collector's "SystemCollector" thread.
#pragma once

#include <memory>

#include <passport/passport_req.h>

namespace telemetry {

// Takes the inventory of the machine once and builds the short summary attached to every
// statistics message and the full fingerprint record. 0 with both records set; nonzero when
// the inventory cannot be taken (no records are made). Runs on the "SystemCollector" thread.
int CollectSystemInventory(std::shared_ptr<passport::SimpleSysInfo>& simple,
                           std::shared_ptr<passport::MessageCollectSysInfo>& full);

}  // namespace telemetry
