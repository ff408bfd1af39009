#pragma once
// Multi-device manager of the player library: one SWCoreSDKManage per data centre keeps one link
// per added phone to the data centre's multi-control address and fans input out to every phone
// under control. Its multi-server events reach the SWManageListener on the manager's own event
// thread, one at a time, the data-centre id given to setIdcId first.
//
// Records handed to addDevices are read during the call only: the manager copies what it keeps.
// Texts in the records are either heap copies released with free() or the shared empty text "",
// which is never released; the record destructors release them.

#include <swplay/swplay_export.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// One video level: eleven ints; the second and third are width and height.
struct VideoLevel {
  int32_t kind = 2;
  int32_t width = 432;
  int32_t height = 768;
  int32_t frameRate = 20;
  int32_t minFrameRate = 15;
  int32_t bitrateKbps = 1024;
  int32_t gop = 45;
  int32_t level = 3;
  int32_t profile = 3;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
};

struct SWPLAY_EXPORT CoreServerTokenInfo {
  const char* token = nullptr;
  const char* tokenType = nullptr;
  const char* server = nullptr;
  const char* extra = nullptr;
  CoreServerTokenInfo() = default;
  ~CoreServerTokenInfo();
  CoreServerTokenInfo(const CoreServerTokenInfo&) = delete;
  CoreServerTokenInfo& operator=(const CoreServerTokenInfo&) = delete;
};

struct SWPLAY_EXPORT CoreCustomInfo {
  const char* padCode = nullptr;
  const char* sessionId = nullptr;
  const char* text1 = nullptr;
  int32_t value1 = 0;
  const char* text2 = nullptr;
  int32_t value2 = 0;
  const char* text3 = nullptr;
  int32_t value3 = 0;
  const char* text4 = nullptr;
  int32_t value4 = 0;
  const char* text5 = nullptr;
  int32_t value5 = 0;
  CoreCustomInfo() = default;
  ~CoreCustomInfo();
  CoreCustomInfo(const CoreCustomInfo&) = delete;
  CoreCustomInfo& operator=(const CoreCustomInfo&) = delete;
};

struct SWPLAY_EXPORT CoreTrackInfo {
  const char* platform = nullptr;
  const char* system = nullptr;
  const char* business = nullptr;
  int32_t value = 0;
  const char* extra1 = nullptr;
  const char* extra2 = nullptr;
  const char* extra3 = nullptr;
  const char* extra4 = nullptr;
  CoreTrackInfo() = default;
  ~CoreTrackInfo();
  CoreTrackInfo(const CoreTrackInfo&) = delete;
  CoreTrackInfo& operator=(const CoreTrackInfo&) = delete;
};

struct SWPLAY_EXPORT CoreControlInfo {
  int32_t controlType = 1;
  const char* controlToken = nullptr;
  const char* keyOrder = nullptr;
  int32_t option1 = 0;
  int32_t option2 = 0;
  int32_t option3 = -1;
  int32_t option4 = 1;
  CoreServerTokenInfo serverToken;
  CoreCustomInfo custom;
  CoreTrackInfo track;
  CoreControlInfo() = default;
  ~CoreControlInfo();
  CoreControlInfo(const CoreControlInfo&) = delete;
  CoreControlInfo& operator=(const CoreControlInfo&) = delete;
};

class SWManageListener;

struct SWPLAY_EXPORT InitParams {
  int32_t value1 = 1;
  int32_t value2 = 2;
  int32_t value3 = 0;
  int32_t value4 = 4;
  int32_t levelCount = 0;
  bool flag1 = true;
  bool flag2 = false;
  bool flag3 = false;
  bool flag4 = true;
  VideoLevel videoLevel;
  VideoLevel* levels = nullptr;  // levelCount entries, owned (delete[])
  SWManageListener* listener = nullptr;
  CoreControlInfo control;
  int32_t keyboardMode = 1;
  int32_t initOption = 4;
  int32_t value5 = 0;
  InitParams() = default;
  ~InitParams();
  InitParams(const InitParams&) = delete;
  InitParams& operator=(const InitParams&) = delete;
};

// One phone to add.
struct SWPLAY_EXPORT SWManageParams {
  const char* padCode = nullptr;
  InitParams init;
  int32_t masterWidth = 0;
  int32_t masterHeight = 0;
  int32_t connCtrlType = 2;
  SWManageParams() = default;
  ~SWManageParams();
  SWManageParams(const SWManageParams&) = delete;
  SWManageParams& operator=(const SWManageParams&) = delete;
};

static_assert(sizeof(VideoLevel) == 44);
static_assert(sizeof(CoreServerTokenInfo) == 32);
static_assert(sizeof(CoreCustomInfo) == 96);
static_assert(sizeof(CoreTrackInfo) == 64);
static_assert(sizeof(CoreControlInfo) == 232);
static_assert(sizeof(InitParams) == 336);
static_assert(sizeof(SWManageParams) == 360);

// Receiver of a manager's events; every operation does nothing unless overridden. Called on the
// manager's event thread; texts are valid only during the call.
class SWPLAY_EXPORT SWManageListener {
public:
  virtual ~SWManageListener();
  virtual void onMultiServerReconnect(int idcId, const char* text, int a, int b, int c);
  // The link of the data centre broke (a phone's link dropped after it came under control).
  virtual void onMultiServerDisconnected(int idcId, const char* text, int a, int b);
  // Every added phone is under control.
  virtual void onMultiServerAllConnected(int idcId, const char* text);
  virtual void onMultiServerReconnected(int idcId, const char* text, int a);
  // One phone failed: refused by the node, or its link could not be made.
  virtual void onMultiServerError(int idcId, const char* text, const char* deviceKey, int code);
  // Phones that came under control.
  virtual void onMultiServerControlSuccess(int idcId, const char* text, int a, const char* const* keys, int count);
  // Answer to queryDevices: JSON {"devices":[{"padCode":...,"state":...}]}.
  virtual void onMultiServerQueryResult(int idcId, const char* text, int a, const char* result);
  // The data centre asked its clients to fall back to single-phone play.
  virtual void onMultiServerFallback(int idcId, const char* text, int a);
  virtual void onMultiServerInputResult(int idcId, int a, const char* text, int b, int c, int d);
};

// The per-phone object of a manager; valid for the manager's life.
class SWPLAY_EXPORT SWCoreSDK {
public:
  virtual ~SWCoreSDK();
  // Keyboard settings of the phone (b: 0 shows the phone's soft keyboard, 1 hides it).
  virtual int setKeyboardParams(int a, int b) = 0;
};

class SWPLAY_EXPORT SWCoreSDKManage {
public:
  explicit SWCoreSDKManage(SWManageListener* listener);
  // Ends every phone's link and the event thread; no event is raised once it returns.
  virtual ~SWCoreSDKManage();
  SWCoreSDKManage(const SWCoreSDKManage&) = delete;
  SWCoreSDKManage& operator=(const SWCoreSDKManage&) = delete;

  void setIdcId(int idcId);
  // The multi-control address: a ws:// or wss:// URL, or the JSON text
  // {"multiControlList":[{"multiControlCode":..,"multiControlIp":..,"multiControlPort":..}]}
  // (the first record with an address is used). 0, or -1 when no address can be read.
  int setMultiServerAddr(const char* addr, int type);
  int stopAllDevices();
  // One link per phone; a phone already added is left as it is. -1 without an address.
  int addDevices(const SWManageParams* params, int count);
  int removeDevices(const char* const* keys, int count, int type);
  int queryDevices();
  void setDelayControl(int value);
  // Points in a width x height master space, scaled to each phone's screen.
  int sendTouchEventByPhysical(int action, int count, const int* xs, const int* ys, const float* pressures,
                               int width, int height, int rotation);
  // action 1 down, 2 up, 3 down and up.
  int sendKeyevent(int action, int keyCode);
  int sendInputstring(const char* text, int length);
  int sendClipperevent(const char* text, int length, bool flag);
  int sendInputClipperSeq(const char* const* keys, int keyCount, const char* const* texts, int textCount);
  SWCoreSDK* getSdkbyPadcode(const char* key);
  int sendInputlocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8,
                        const char* text);
  int sendAccelerometer(float x, float y, float z);
  int sendPicture(const char* data, int length);
  int sendVideo(int kind, const char* data, int length);
  int controlPlay(const char* const* keys, int count, int play);
  int setDevicesVideoLevel(const char* const* keys, int count, int level);

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};
