#pragma once
// The seam between fleet control and the player library: one ISdkBridge per data-centre (IDC)
// session, and the ISdkListener through which that IDC's multi-server events come back.
//
// Threads: bridge operations may be called from several threads at once (fan-out, routed calls
// and the reconciliation) and are not serialised by fleet control. Events arrive on the player
// library's threads; texts and spans are valid only during the call.

#include <fleet_control/fleet_control_export.h>
#include <fleet_control/fleet_records.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fleet_control {

class FLEET_CONTROL_EXPORT ISdkListener {
public:
  virtual ~ISdkListener();
  virtual void onMultiServerReconnect(int idcId, std::string_view text, int a, int b, int c) = 0;
  virtual void onMultiServerReconnected(int idcId, std::string_view text, int a) = 0;
  virtual void onMultiServerAllConnected(int idcId, std::string_view text) = 0;
  virtual void onMultiServerDisconnected(int idcId, std::string_view text, int a, int b) = 0;
  virtual void onMultiServerError(int idcId, std::string_view text, std::string_view deviceKey, int code) = 0;
  virtual void onMultiServerControlSuccess(int idcId, std::string_view text, int a,
                                           std::span<const std::string> deviceKeys) = 0;
  virtual void onMultiServerQueryResult(int idcId, std::string_view text, int a, std::string_view result) = 0;
  virtual void onMultiServerFallback(int idcId, std::string_view text, int a) = 0;
  virtual void onMultiServerInputResult(int idcId, int a, std::string_view text, int b, int c, int d) = 0;
};

// All results are 0 on success.
class FLEET_CONTROL_EXPORT ISdkBridge {
public:
  // Stops every device of the IDC and releases the manager.
  virtual ~ISdkBridge();
  // The receiver of this IDC's events; null detaches. Once it returns, no event reaches the
  // previous receiver and none of its deliveries on other threads is still running.
  virtual void setListener(ISdkListener* listener) = 0;
  virtual void setIdcId(int idcId) = 0;
  virtual int setMultiServerAddr(std::string_view addr) = 0;
  virtual int stopAllDevices() = 0;
  virtual int addDevices(const std::vector<DeviceParams>& params) = 0;
  virtual int removeDevices(std::span<const std::string> keys, ConnCtrlType type) = 0;
  virtual int queryDevices() = 0;
  virtual void setDelayControl(int value) = 0;
  virtual int sendTouchEvent(TouchAction action, std::span<const TouchPoint> points, int width, int height,
                             int rotation) = 0;
  virtual int sendKeyEvent(int action, int keyCode) = 0;
  virtual int sendInputString(std::string_view text) = 0;
  virtual int sendClipperEvent(std::string_view text, bool flag) = 0;
  virtual int sendClipperSequence(std::span<const std::string> keys, std::span<const std::string> texts) = 0;
  virtual int configureKeyboard(std::span<const std::string> keys, int a, int b) = 0;
  virtual int sendInputLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8,
                                std::string_view text) = 0;
  virtual int sendAccelerometer(float x, float y, float z) = 0;
  virtual int sendPicture(const char* data, int length) = 0;
  virtual int sendVideo(int kind, const char* data, int length) = 0;
  virtual int controlPlay(std::span<const std::string> keys, PlayType type) = 0;
  virtual int setDevicesVideoLevel(std::span<const std::string> keys, int level) = 0;
};

// The default bridge: a RealSdkBridge over one multi-device manager of the player library.
FLEET_CONTROL_EXPORT std::unique_ptr<ISdkBridge> createSdkBridge();

}  // namespace fleet_control
