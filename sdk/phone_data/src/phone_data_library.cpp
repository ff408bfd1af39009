// Exported entry points of the phone data layer.
#include "data_control.h"
#include "pd_log.h"

#include <async_resolver/async_resolver_interface.h>
#include <base/mini_jump.h>
#include <stream_session/ws_manager_interface.h>
#include <telemetry/telemetry_interface.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace phone_data {

namespace {
// Set at the end of SetLogParam and read by PrepareLog, so options the host set before Create or
// Prepare are not replaced by the defaults.
std::atomic<bool> g_logConfigured{false};

void PrepareLog() {
  if (!g_logConfigured.load()) IPhoneData::SetLogParam(nullptr);
}

// The collector is made last of the process-wide services: its threads use the others until it
// shuts down at process exit, and exit handlers run in the reverse order of making, so everything
// made before it is still there while it stops.
void PrepareTelemetry() {
  telemetry::ITelemetry::SetSdkType("data_layer");
  telemetry::ITelemetry::GetCollectInstance();
}

void PrepareResolver() { async_resolver_interface::IAsyncResolverInterface::Prepare(3, nullptr); }
}  // namespace

IPhoneData::~IPhoneData() = default;
IZRInternalDataInterface::~IZRInternalDataInterface() = default;
IZRDataDummyReqInterface::~IZRDataDummyReqInterface() = default;

void IPhoneData::SetLogParam(const ZrLogParam* param) {
  const ZrLogParam defaults;
  const ZrLogParam& p = param ? *param : defaults;
  // strnlen keeps the read inside the array even when the path fills it with no terminating zero.
  // The "./ZRLog" fallback serves the dumps alone; the logger keeps its own path unless one was
  // given.
  const std::string folder = (param && param->logPath[0]) ? std::string(p.logPath, strnlen(p.logPath, sizeof(p.logPath)))
                                                          : std::string("./ZRLog");
  base::IMiniJump::GenerateMiniDump(folder.c_str(),
                                    [](const char* dumpPath) { telemetry::ITelemetry::CoreHappen(dumpPath); });
  auto logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  if (logger) {
    logger->SetLevel(static_cast<uint32_t>(p.level));
    if (param && param->logPath[0]) logger->SetLogPath(folder.c_str());
    const std::string name = p.logName[0] ? std::string(p.logName, strnlen(p.logName, sizeof(p.logName))) : "ZR_DATA";
    logger->SetLogName(name.c_str());
    // Tested before the cast, because a negative value would wrap to a huge unsigned one: -1 would
    // ask for 4294967295.
    logger->SetBufferSize(static_cast<uint32_t>(p.bufferSize > 0 ? p.bufferSize : 1024));
    // Only the low byte counts: 1 turns the console on, while 0x100 leaves it off.
    logger->SetConsoleOutput((p.consoleOutput & 0xff) != 0);
    logger->SetMaxFileCount(static_cast<uint32_t>(p.maxFileCount > 0 ? p.maxFileCount : 5));
    logger->RemoveOldFiles();
  }
  g_logConfigured.store(true);
}

void IPhoneData::Prepare(bool useWebRtc) {
  static std::once_flag once;
  // The first call decides: after Prepare(false), a later Prepare(true) does not reach
  // SetRtcFactoryCount.
  std::call_once(once, [useWebRtc] {
    PrepareLog();
    PrepareResolver();
    if (useWebRtc) stream_session::IWSManagerInterface::SetRtcFactoryCount(1, true);
    PrepareTelemetry();
  });
}

std::shared_ptr<IPhoneData> IPhoneData::Create() {
  static std::once_flag once;
  // This flag is separate from the one in Prepare, so Prepare followed by Create runs the resolver
  // and telemetry steps a second time; PrepareLog then finds g_logConfigured set and skips.
  std::call_once(once, [] {
    PrepareLog();
    PrepareResolver();
    PrepareTelemetry();
    PD_LOG(kLogInfo, "[PHONE_DATA]Phone Data Version[%s]", kSdkVersion);
  });
  return std::make_shared<CZRDataControl>(0);
}

void IZRInternalDataInterface::SetSdkType(const char* type) {
  telemetry::ITelemetry::SetSdkType(type);
  telemetry::ITelemetry::GetCollectInstance();
}

// Runs none of the setup steps of Create; here only the constructor argument, 1 instead of 0, sets
// the two kinds of object apart.
std::shared_ptr<IZRInternalDataInterface> IZRInternalDataInterface::CreateInternalDataInterface() {
  return std::make_shared<CZRDataControl>(1);
}

}  // namespace phone_data
