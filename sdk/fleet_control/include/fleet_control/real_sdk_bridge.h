#pragma once
// The bridge over the player library's multi-device manager: one RealSdkBridge per IDC session,
// and the adapter that hands the manager's events to the IDC's ISdkListener.

#include <fleet_control/fleet_control_export.h>
#include <fleet_control/sdk_bridge.h>

#include <swplay/sw_manage.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace fleet_control {

// Null or empty gives the shared empty text ""; otherwise a heap copy released with free().
FLEET_CONTROL_EXPORT const char* s_dup_str(const char* text);
// Frees a text of s_dup_str unless it is null or the shared "".
FLEET_CONTROL_EXPORT void s_release_str(const char* text);

// Hands the manager's nine multi-server events to the forward target. setForward(nullptr) waits
// until deliveries already running on other threads have left the target, so the target may be
// freed as soon as it returns (a delivery running on the calling thread itself is not waited for).
class FLEET_CONTROL_EXPORT SdkListenerAdapter : public SWManageListener {
public:
  SdkListenerAdapter();
  ~SdkListenerAdapter() override;
  void setForward(ISdkListener* target);

  void onMultiServerReconnect(int idcId, const char* text, int a, int b, int c) override;
  void onMultiServerDisconnected(int idcId, const char* text, int a, int b) override;
  void onMultiServerAllConnected(int idcId, const char* text) override;
  void onMultiServerReconnected(int idcId, const char* text, int a) override;
  void onMultiServerError(int idcId, const char* text, const char* deviceKey, int code) override;
  void onMultiServerControlSuccess(int idcId, const char* text, int a, const char* const* keys, int count) override;
  void onMultiServerQueryResult(int idcId, const char* text, int a, const char* result) override;
  void onMultiServerFallback(int idcId, const char* text, int a) override;
  void onMultiServerInputResult(int idcId, int a, const char* text, int b, int c, int d) override;

private:
  class Delivery;
  std::atomic<ISdkListener*> forward_{nullptr};
  std::mutex mutex_;
  std::condition_variable idle_;
  int busy_ = 0;  // guarded by mutex_: deliveries inside the forward target
};

class FLEET_CONTROL_EXPORT RealSdkBridge : public ISdkBridge {
public:
  RealSdkBridge();
  ~RealSdkBridge() override;
  RealSdkBridge(const RealSdkBridge&) = delete;
  RealSdkBridge& operator=(const RealSdkBridge&) = delete;

  void setListener(ISdkListener* listener) override;
  void setIdcId(int idcId) override;
  int setMultiServerAddr(std::string_view addr) override;
  int stopAllDevices() override;
  int addDevices(const std::vector<DeviceParams>& params) override;
  int removeDevices(std::span<const std::string> keys, ConnCtrlType type) override;
  int queryDevices() override;
  void setDelayControl(int value) override;
  int sendTouchEvent(TouchAction action, std::span<const TouchPoint> points, int width, int height,
                     int rotation) override;
  int sendKeyEvent(int action, int keyCode) override;
  int sendInputString(std::string_view text) override;
  int sendClipperEvent(std::string_view text, bool flag) override;
  int sendClipperSequence(std::span<const std::string> keys, std::span<const std::string> texts) override;
  int configureKeyboard(std::span<const std::string> keys, int a, int b) override;
  int sendInputLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8,
                        std::string_view text) override;
  int sendAccelerometer(float x, float y, float z) override;
  int sendPicture(const char* data, int length) override;
  int sendVideo(int kind, const char* data, int length) override;
  int controlPlay(std::span<const std::string> keys, PlayType type) override;
  int setDevicesVideoLevel(std::span<const std::string> keys, int level) override;

  // The records handed to the manager for params (count entries, or null and 0 when empty);
  // release them with destroySdkParams. Exposed for tests.
  int buildSdkParams(const std::vector<DeviceParams>& params, SWManageParams** out);
  static void destroySdkParams(SWManageParams* records, int count);

private:
  static int toSdkPlay(PlayType type);

  std::mutex mutex_;
  std::unique_ptr<SdkListenerAdapter> adapter_;
  SWCoreSDKManage* manager_ = nullptr;  // owned
  int idcId_ = 0;
};

}  // namespace fleet_control
