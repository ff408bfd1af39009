#pragma once
// Records of fleet control: the parameters of one phone to add, one managed phone with its
// connection state, one touch point, and the enumerations passed through to the player library.

#include <fleet_control/fleet_control_export.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace fleet_control {

// Passed to the multi-device manager unchanged.
enum class TouchAction : int32_t { Down = 0, Up = 1, Move = 2 };

// 0 stops play; every other value plays (the manager is given 0 or 1).
enum class PlayType : int32_t { Stop = 0, Play = 1 };

// Passed to the manager unchanged; removing a device with type Forget (0) also forgets it.
enum class ConnCtrlType : int32_t { Forget = 0 };

// One phone to be added. An entry with an empty padCode is left out of all bookkeeping (it is
// still handed to the bridge by addDevices).
struct FLEET_CONTROL_EXPORT DeviceParams {
  std::string padCode;    // device key: the phone's instance code
  std::string sessionId;  // the phone's session text
  int32_t masterWidth = 0;
  int32_t masterHeight = 0;
  ConnCtrlType connCtrlType = ConnCtrlType::Forget;
  bool useKeyboardMode = false;  // false: the manager is given keyboard mode 1
  int32_t initOption = 0;
  int32_t keyboardMode = 0;

  DeviceParams();
  ~DeviceParams();
  DeviceParams(const DeviceParams&);
  DeviceParams(DeviceParams&&) noexcept;
  DeviceParams& operator=(const DeviceParams&);
  DeviceParams& operator=(DeviceParams&&) noexcept;
};

// One managed phone: its parameters and its connection state.
class FLEET_CONTROL_EXPORT Device {
public:
  explicit Device(DeviceParams params);
  ~Device();
  Device(const Device&);
  Device(Device&&) noexcept;
  Device& operator=(const Device&);
  Device& operator=(Device&&) noexcept;

  bool isConnected() const;
  // The phone must be removed and added again at the next reconciliation. Nothing clears it on
  // a live Device: the reconciliation replaces the device.
  bool isReconnectPending() const;
  std::chrono::steady_clock::time_point lastStateChange();
  void markConnected();     // sets connected and stamps the time; leaves reconnectPending
  void markDisconnected();  // clears connected and stamps the time
  void markReconnectPending();
  void setConnCtrlType(ConnCtrlType type);
  void setMasterWidth(int width);
  void setMasterHeight(int height);
  // "padCode", "sessionId", "masterWidth", "masterHeight", "connCtrlType" and "connected",
  // indented by two blanks.
  std::string toJson();

  std::string padCode;
  std::string sessionId;
  int32_t masterWidth = 0;
  int32_t masterHeight = 0;
  ConnCtrlType connCtrlType = ConnCtrlType::Forget;
  bool useKeyboardMode = false;
  int32_t initOption = 0;
  int32_t keyboardMode = 0;

private:
  bool connected_ = false;
  bool reconnectPending_ = false;
  std::chrono::steady_clock::time_point lastStateChange_;
};

// One touch point in the master's coordinate space; -1, -1 on an up action.
struct TouchPoint {
  int32_t x = 0;
  int32_t y = 0;
  float pressure = 0.0f;
};

}  // namespace fleet_control
