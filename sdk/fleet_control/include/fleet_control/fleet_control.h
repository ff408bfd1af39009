#pragma once
// Batch control of many cloud phones grouped by data centre (IDC). For every IDC the object keeps
// one multi-device session of the player library behind an ISdkBridge, reconciles the sessions
// with the host's desired state (syncState), tracks each phone's connection state from the
// manager's events and fans the master's input out to every managed phone.
//
// Results: 0 success; -1 unknown IDC or nothing to act on; -2 no bridge could be made; -1000
// nothing to add; other values are the bridge's own. Nothing throws and nothing is logged.
//
// Threads: the object starts none. Host operations may come from any thread. Events come on the
// player library's threads and reach the FleetControlCallback with no lock of the object held;
// the receiver must not drop the IDC whose event it is handling (removeIdc, resetManagedIdc,
// syncState) from inside the event. Locks are taken in the order sync mutex (syncState only),
// object mutex, one IDC session's mutex.

#include <fleet_control/fleet_control_export.h>
#include <fleet_control/fleet_records.h>
#include <fleet_control/sdk_bridge.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fleet_control {

// The host's receiver of events. The first int is the IDC id the library gave the manager;
// texts are valid only during the call. Every slot does nothing unless overridden.
class FLEET_CONTROL_EXPORT FleetControlCallback {
public:
  virtual ~FleetControlCallback();
  virtual void onMultiServerReconnect(int idcId, std::string_view text, int a, int b, int c);
  virtual void onMultiServerReconnected(int idcId, std::string_view text, int a);
  // The IDC's multi-server link dropped; its devices are marked disconnected.
  virtual void onMultiServerDisconnected(int idcId, std::string_view text, int a, int b);
  virtual void onMultiServerAllConnected(int idcId, std::string_view text);
  virtual void onMultiServerError(int idcId, std::string_view text, std::string_view deviceKey, int code);
  // deviceKeys: count NUL-terminated texts, valid during the call.
  virtual void onMultiServerControlSuccess(int idcId, std::string_view text, int a, const char* const* deviceKeys,
                                           int count);
  virtual void onMultiServerQueryResult(int idcId, std::string_view text, int a, std::string_view result);
  virtual void onMultiServerFallback(int idcId, std::string_view text, int a);
  virtual void onMultiServerInputResult(int idcId, int a, std::string_view text, int b, int c, int d);
};

class FLEET_CONTROL_EXPORT FleetControl {
public:
  // One wanted IDC: the input of syncState. An entry with an empty key is ignored.
  struct FLEET_CONTROL_EXPORT DesiredIdc {
    std::string key;         // the host's name of the data centre
    std::string serverAddr;  // the multi-server address text for the IDC's manager
    std::vector<DeviceParams> devices;

    DesiredIdc();
    ~DesiredIdc();
    DesiredIdc(const DesiredIdc&);
    DesiredIdc(DesiredIdc&&) noexcept;
    DesiredIdc& operator=(const DesiredIdc&);
    DesiredIdc& operator=(DesiredIdc&&) noexcept;
  };

  // Bridges from createSdkBridge.
  FleetControl();
  // Bridges from the caller's factory (called once per IDC session); an empty one means the
  // default.
  explicit FleetControl(std::function<std::unique_ptr<ISdkBridge>()> factory);
  // Drops every IDC session (each stops its phones). Must not run concurrently with other calls.
  ~FleetControl();
  FleetControl(FleetControl&&) noexcept;
  FleetControl& operator=(FleetControl&&) noexcept;
  FleetControl(const FleetControl&) = delete;
  FleetControl& operator=(const FleetControl&) = delete;

  void setCallback(std::shared_ptr<FleetControlCallback> callback);

  // ---- desired state and device bookkeeping ----
  // Brings the IDC sessions and their phones in line with `desired`; with `allowed`, only the
  // phones named there are kept or added. 0 or the first failure met; other IDCs go on.
  int syncState(const std::vector<DesiredIdc>& desired, const std::unordered_set<std::string>* allowed);
  int addDevices(int idcId, const std::vector<DeviceParams>& params);
  int removeDevices(const std::vector<std::string>& keys, ConnCtrlType type);

  // ---- IDC sessions ----
  int addIdc(int idcId);
  int removeIdc(int idcId);
  // As removeIdc, and forgets the IDC's key: the next syncState gives it a new id and session.
  int resetManagedIdc(int idcId);
  bool hasIdc(int idcId) const;
  int setMultiServerAddr(int idcId, std::string_view addr);
  bool isServerAddrSet(int idcId) const;
  int stopAllDevices();
  bool hasReconnectPending() const;

  // ---- fan-out to every IDC (-1 when there is none) ----
  int sendTouchEvent(TouchAction action, const std::vector<TouchPoint>& points, int width, int height,
                     int rotation);
  int sendKeyEvent(int action, int keyCode);
  int sendInputString(std::string_view text);
  int sendClipperEvent(std::string_view text, bool flag);
  int sendInputLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8,
                        std::string_view text);
  int sendAccelerometer(float x, float y, float z);
  int sendPicture(const char* data, int length);
  int sendVideo(int kind, const char* data, int length);
  int queryDevices();
  void setDelayControl(int value);

  // ---- routed to the IDCs that hold the phones ----
  // Empty keys: every IDC that holds phones, with all of its keys.
  int controlPlay(const std::vector<std::string>& keys, PlayType type);
  int setDevicesVideoLevel(const std::vector<std::string>& keys, int level);
  // idcId < 0: every IDC.
  int configureKeyboard(int idcId, int a, int b);
  // texts[i] goes to the clipboard of keys[i].
  int sendClipperSequence(const std::vector<std::string>& keys, const std::vector<std::string>& texts);

  // ---- queries ----
  std::optional<Device> getDevice(std::string_view key) const;
  std::vector<Device> getDevices(int idcId) const;
  std::vector<Device> getDevices() const;
  // fn runs under the IDC session's mutex (forEachDevice) or the object mutex (forEachIdc): it
  // must only collect the values and must not call back into this object.
  void forEachDevice(int idcId, const std::function<void(std::string_view)>& fn) const;
  void forEachIdc(const std::function<void(int)>& fn) const;
  std::vector<int> idcIds() const;
  // The IDC's bridge; the pointer keeps the IDC session alive, also after the IDC is dropped.
  std::shared_ptr<ISdkBridge> sdkBridge(int idcId) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fleet_control
