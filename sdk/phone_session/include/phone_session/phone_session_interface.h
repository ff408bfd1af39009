// The SDK's public object for one cloud phone. A host makes one session per phone with
// CreateZRPhone, fills the parameter records, calls Init with its notice object and Start; once the
// phone's play answer has arrived (OnPlayNotic) it chooses where video goes (StartShow into a
// window, or StartOut to itself) and forwards the user's input. Uninit stops everything and returns
// the object to its first state; it may be initialised again.
//
// Results are 0 for success and -1 for failure unless said otherwise; nothing throws.
//
// Threads: operations may be called from any thread. Notices arrive on the data layer's threads
// and on the session's "Decode" and "AudioDecode" threads, always without a lock of the session
// held, so a host may call any operation, Uninit included, from inside a notice. Buffers and texts
// handed to a notice are valid only during the call.
#pragma once

#include <phone_data/phone_data_interface.h>
#include <phone_session/phone_session_export.h>
#include <phone_session/win_types.h>

#include <cstdint>
#include <memory>

namespace capture {
class ICacpInterface;
}

namespace phone_session {

// Log parameters of the SDK (the same layout as the data layer's record).
struct ZrLogParam {
  int32_t level = 20;                 // 0 debug, 20 info, 40 warning, 60 error, 80 fatal
  char logPath[256] = "./ZRLog";      // folder of the log files and crash dumps; empty keeps the logger's
  char logName[256] = "ZR_PHONE";     // prefix of the log file names
  int32_t bufferSize = 1024;          // write buffer in bytes; 0 unbuffered
  int32_t consoleOutput = 0;          // low byte nonzero: lines also go to the console
  int32_t maxFileCount = 5;           // log files of this prefix kept; 0 keeps all
};

// Identity of the session; all five texts must be non-empty.
struct ZrDataParam {
  char serviceUrl[256] = "https://sdk-api.cloudphone-service.com";
  char userId[256] = {};
  char accessKey[256] = {};
  char secretKey[256] = {};
  char instanceNo[256] = {};  // the phone; also the session's tag in the log
  int32_t playMode = 0;       // 0 phone, any other value game
  int32_t inputMode = 1;      // 0, 1 or 2 (SetInputMode)
};

// The data layer's system parameters in the same order, then the mouse speed.
struct ZrSysParam {
  uint8_t autoReconnect = 1;
  int32_t wsConnectTimeout = 5000;    // ms
  int32_t reconnectInterval = 3000;   // ms
  uint8_t useWss = 1;
  int32_t httpConnectTimeOut = 5000;  // ms
  int32_t httpReqTimeOut = 5000;      // ms
  uint8_t autoSwitchIsp = 1;
  uint8_t networkAntiJitter = 1;      // 1 media over WebRTC, 0 media over the WebSocket
  int32_t mouseDpi = 10;              // relative mouse moves are scaled by mouseDpi / 10; 1..20
};

// Output and pipeline choices.
struct ZROutParam {
  uint8_t showInWindow = 1;    // nonzero: StartShow renders into a window; 0: StartOut hands pictures to the host
  int32_t decodeMode = 0;      // 0 automatic, 1 hardware, 2 software
  int32_t renderType = 0;      // 0 or 1: the renderer that suits the window; other values: the SDL renderer
  int32_t outPixelFormat = 5;  // codec_interface::PixelFormat of out-mode pictures (5 NV12, 1 BGRA)
  uint8_t playAudio = 1;       // nonzero: sound is played; 0: it goes to the host (OnAudioFrameNotic)
  uint16_t audioMaxFrames = 16;
  uint16_t audioMinFrames = 8;
  uint8_t audioMuted = 1;      // nonzero: no sound is decoded (SendPlayControl changes it)
};

struct ZrScreenshotInfo {
  char instanceNo[256];
  char picUrl[256];
};

struct ZrIspInfo {
  int32_t ispCode;
  const char* ispName;
};

// Camera encoder settings.
struct ZrCameraParam {
  int32_t bitRate = 1048576;
  int32_t fps = 25;
  int32_t gop = 25;
};

// The host's notices. The first five must be implemented.
class PHONE_SESSION_EXPORT IZRPhoneNotic {
 public:
  virtual void OnStatusNotic(int code, const char* msg) = 0;
  // Fill the buffers (each of the given size, terminator included) with a fresh key pair.
  virtual void OnRequestAkSkNotic(char* accessKey, int accessKeySize, char* secretKey, int secretKeySize) = 0;
  // The video format (264 or 265) to play of those offered.
  virtual int OnChooseVideoFormatNotic(const int* formats, int count) = 0;
  virtual void OnPlayNotic(int audioResult, int videoResult, int sampleRate, int channels, int width, int height,
                           int bitrate, int fps, int rotation) = 0;
  virtual void OnScreenNotic(int width, int height, int bitrate, int fps, int rotation) = 0;
  virtual void OnScreenshotNotic(int /*code*/, const char* /*msg*/, const ZrScreenshotInfo* /*list*/, int /*count*/) {}
  virtual void OnAppNotic(int /*code*/, const char* /*msg*/, const char* /*appName*/) {}
  virtual void OnCursorNotic(bool /*textInput*/) {}
  virtual void OnMsgTransNotic(const char* /*service*/, const char* /*msg*/) {}
  virtual void OnSensorNotic(int /*type*/, int /*status*/) {}
  virtual void OnCopyNotic(const char* /*text*/) {}
  // Out mode: one decoded picture in ZROutParam::outPixelFormat.
  virtual void OnVideoFrameNotic(int /*width*/, int /*height*/, const uint8_t* /*data*/, int /*size*/) {}
  // playAudio 0: interleaved PCM (sampleFormat 1: signed 16-bit).
  virtual void OnAudioFrameNotic(int /*sampleFormat*/, int /*sampleRate*/, int /*channels*/, const uint8_t* /*data*/, int /*size*/) {}
  virtual void OnAvPlayNotic(int /*code*/, const char* /*msg*/) {}
  virtual void OnAvConfNotic(int /*code*/, const char* /*msg*/, int /*fps*/, int /*bitrate*/, int /*width*/, int /*height*/) {}
  virtual void OnVideoSizeNotic(int /*width*/, int /*height*/) {}
  // The phone opened or closed its microphone; samples is the sample rate it asks for.
  virtual void OnMicNotic(bool /*open*/, int /*samples*/) {}
  // The phone opened or closed its camera (type 0 back, other values front).
  virtual void OnCameraNotic(int /*type*/, bool /*open*/, int /*width*/, int /*height*/) {}
  virtual void OnSetRotationNotic(int /*code*/) {}
  virtual void OnIspListNotic(const ZrIspInfo* /*list*/, int /*count*/) {}
  virtual void OnIspChangeNotic(int /*code*/) {}
  virtual void OnDelayNotic(int /*ms*/) {}
  virtual ~IZRPhoneNotic() = default;
};

class PHONE_SESSION_EXPORT IPhoneSession {
 public:
  IPhoneSession() = default;
  IPhoneSession(const IPhoneSession&) = default;
  IPhoneSession& operator=(const IPhoneSession&) = default;

  // null data fails; null video, sys or out take the records' defaults (video: 264, 720 x 1280,
  // 30 fps, 2048 kbit/s). A second Init without Uninit fails.
  virtual int Init(std::shared_ptr<IZRPhoneNotic> notice, ZrDataParam* data, phone_data::ZrVideoParam* video,
                   ZrSysParam* sys, ZROutParam* out) = 0;
  virtual void Uninit() = 0;
  virtual int Start() = 0;
  virtual int UpdateAccessKey(const char* accessKey, const char* secretKey) = 0;
  virtual int ClearSessionCache() = 0;
  virtual int Screenshot(int pictureQuality, int pictureScale, int pictureRotate, int intervalTime, int imgType,
                         bool autoDirection, const char** instanceNos, int count) = 0;
  // Window output: the picture is drawn into videoRect of the window's client area, turned by
  // rotation quarter turns (0-3). A second call only changes the rectangle and the rotation.
  virtual int StartShow(HWND window, const RECT* videoRect, int rotation) = 0;
  virtual int StartOut() = 0;
  // Out mode: the size of the pictures handed to the host (0 keeps the decoded size).
  virtual int SetDecodeOutSize(int width, int height) = 0;
  // The host owns the capture objects (their start and stop); null encode keeps the settings.
  virtual int SetCameraCapture(std::shared_ptr<capture::ICacpInterface> camera, const ZrCameraParam* encode) = 0;
  virtual int SetMicCapture(std::shared_ptr<capture::ICacpInterface> microphone) = 0;
  // Touch actions: 0 down, 1 up, 2 move; at most 8 points. Window points are mapped onto the phone.
  virtual int SendTouchInWindow(int action, const int* xs, const int* ys, int count) = 0;
  virtual int SendTouch(int action, const int* xs, const int* ys, int count) = 0;
  virtual void MapTouchPoints(int action, int* xs, int* ys, int* count) = 0;
  virtual int SendMouse(int value, uint8_t flag) = 0;
  virtual int SendMouseWheel(int delta) = 0;
  virtual int SendMouseMove(int dx, int dy) = 0;
  virtual int SendKey(bool down, int virtualKey) = 0;
  // WM_CHAR, WM_IME_COMPOSITION and WM_IME_ENDCOMPOSITION (see win_types.h); the text sent is
  // copied to out (UTF-8, cut to outSize - 1 bytes) when out is given.
  virtual int HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, char* out,
                               uint32_t outSize) = 0;
  // 0 HOME, 1 BACK, 2 MENU.
  virtual int SendAndroidKey(int key) = 0;
  virtual int SendVolumeKey(bool up) = 0;
  virtual int SendLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8) = 0;
  virtual int SendSensor(int type, float x, float y, float z) = 0;
  virtual int SendMsgTrans(const char* service, const char* msg) = 0;
  virtual int SendCopyString(const char* text) = 0;
  virtual int SendInputString(const char* text) = 0;
  virtual int SendPlayControl(bool video, bool audio) = 0;
  virtual int SetVideoParam(int fps, int bitrate, int width, int height) = 0;
  virtual int SetRotation(int rotation, int option) = 0;
  virtual int SetInputMode(int mode) = 0;
  virtual int ChangeIsp(int ispCode) = 0;
  virtual int StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic> notice, int testTime) = 0;
  virtual void InterruptMtrTest(int testId) = 0;
  virtual void GetScreenInfo(int* width, int* height, int* rotation) = 0;
  virtual ~IPhoneSession();

  // The SDK's log parameters (null: the data layer's defaults); may be called again at any time.
  static void SetLogParam(ZrLogParam* param);
  // Once per process (later calls do nothing).
  static void Prepare(bool useWebRtc);
  static std::shared_ptr<IPhoneSession> CreateZRPhone();
  // The Linux input key code of a Windows virtual key, 0xF0 when it has none.
  static uint8_t GetAndroidKeyCodeWithWinKey(uint8_t virtualKey);
  // Samples per microphone frame for a capture kind (capture::emCAPTURE_TYPE): 1024 for kind 8,
  // else 20 ms at sampleRate.
  static int GetMicCaptureSampleCount(int captureType, int sampleRate);
};

}  // namespace phone_session
