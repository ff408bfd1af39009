/*
 * Keeps the bookkeeping for one phone and the default bodies of the callback types. A Device
 * starts as a copy of the DeviceParams the host gave and then records connection changes that the
 * session events and removal calls report through its mark methods. It has no lock of its own: the
 * session code that changes it does so under that session's mutex. FleetControlCallback answers
 * each event with an empty body, so a receiver overrides just the events it wants.
 */
#include <fleet_control/fleet_control.h>

#include <json/json.h>

namespace fleet_control {

DeviceParams::DeviceParams() = default;
DeviceParams::~DeviceParams() = default;
DeviceParams::DeviceParams(const DeviceParams&) = default;
DeviceParams::DeviceParams(DeviceParams&&) noexcept = default;
DeviceParams& DeviceParams::operator=(const DeviceParams&) = default;
DeviceParams& DeviceParams::operator=(DeviceParams&&) noexcept = default;

// Takes the parameters by value so that both strings can be moved out. The time stamp starts at
// construction, so lastStateChange() has a usable value before the first connect or disconnect.
Device::Device(DeviceParams p)
    : padCode(std::move(p.padCode)),
      sessionId(std::move(p.sessionId)),
      masterWidth(p.masterWidth),
      masterHeight(p.masterHeight),
      connCtrlType(p.connCtrlType),
      useKeyboardMode(p.useKeyboardMode),
      initOption(p.initOption),
      keyboardMode(p.keyboardMode),
      lastStateChange_(std::chrono::steady_clock::now()) {}

Device::~Device() = default;
Device::Device(const Device&) = default;
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(const Device&) = default;
Device& Device::operator=(Device&&) noexcept = default;

bool Device::isConnected() const { return connected_; }
bool Device::isReconnectPending() const { return reconnectPending_; }
std::chrono::steady_clock::time_point Device::lastStateChange() { return lastStateChange_; }

void Device::markConnected() {
  connected_ = true;
  lastStateChange_ = std::chrono::steady_clock::now();
}

// Restamps the time even when the phone was already down, so the stamp tells the last report, not
// the last real change.
void Device::markDisconnected() {
  connected_ = false;
  lastStateChange_ = std::chrono::steady_clock::now();
}

// Leaves connected_ and the time stamp alone. markConnected() does not clear this flag;
// syncState() replaces a flagged phone by removing it and adding it again, which builds a new
// Device.
void Device::markReconnectPending() { reconnectPending_ = true; }
void Device::setConnCtrlType(ConnCtrlType type) { connCtrlType = type; }
void Device::setMasterWidth(int width) { masterWidth = width; }
void Device::setMasterHeight(int height) { masterHeight = height; }

// Writes an indented object; the enum goes out as its integer value.
std::string Device::toJson() {
  Json::Value v(Json::objectValue);
  v["padCode"] = padCode;
  v["sessionId"] = sessionId;
  v["masterWidth"] = masterWidth;
  v["masterHeight"] = masterHeight;
  v["connCtrlType"] = static_cast<int>(connCtrlType);
  v["connected"] = connected_;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, v);
}

FleetControl::DesiredIdc::DesiredIdc() = default;
FleetControl::DesiredIdc::~DesiredIdc() = default;
FleetControl::DesiredIdc::DesiredIdc(const DesiredIdc&) = default;
FleetControl::DesiredIdc::DesiredIdc(DesiredIdc&&) noexcept = default;
FleetControl::DesiredIdc& FleetControl::DesiredIdc::operator=(const DesiredIdc&) = default;
FleetControl::DesiredIdc& FleetControl::DesiredIdc::operator=(DesiredIdc&&) noexcept = default;

ISdkListener::~ISdkListener() = default;
ISdkBridge::~ISdkBridge() = default;

FleetControlCallback::~FleetControlCallback() = default;
void FleetControlCallback::onMultiServerReconnect(int, std::string_view, int, int, int) {}
void FleetControlCallback::onMultiServerReconnected(int, std::string_view, int) {}
void FleetControlCallback::onMultiServerDisconnected(int, std::string_view, int, int) {}
void FleetControlCallback::onMultiServerAllConnected(int, std::string_view) {}
void FleetControlCallback::onMultiServerError(int, std::string_view, std::string_view, int) {}
void FleetControlCallback::onMultiServerControlSuccess(int, std::string_view, int, const char* const*, int) {}
void FleetControlCallback::onMultiServerQueryResult(int, std::string_view, int, std::string_view) {}
void FleetControlCallback::onMultiServerFallback(int, std::string_view, int) {}
void FleetControlCallback::onMultiServerInputResult(int, int, std::string_view, int, int, int) {}

}  // namespace fleet_control
