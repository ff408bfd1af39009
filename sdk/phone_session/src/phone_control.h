// The session object: CZRPhoneControl implements the host's interface, listens to its data layer
// and to the host's capture objects, and runs the "Decode", "AudioDecode" and
// "DealCaptureAudioThread" threads.
//
// Locks (never held while a notice of the host runs):
//   refMu_          the data layer, the notice and the parameter copies (pointer swaps only)
//   videoParamMu_   the video parameters
//   pressedMu_      the pressed-key list
//   displayMu_      video rectangle and display rotation
//   startMu_        start flag (with startCv_)
//   outSizeMu_      decode output size
//   decoderMu_      the video decoder pointer (for calls from the host's threads)
//   videoQueueMu_   video queue (with videoQueueCv_), then videoParamMu_ inside it
//   audioCtlMu_     start and stop of the audio decode thread (never held while joining it),
//                   then audioQueueMu_ or audioRunMu_ inside it
//   audioRunMu_     which audio decode run owns the audio queue (with audioRunCv_)
//   audioQueueMu_   audio queue (with audioQueueCv_)
//   cameraMu_       every camera member
//   micMu_, then ringMu_ inside it (with ringCv_)
#pragma once

#include <base/page_buffer.h>
#include <capture/capture_interface.h>
#include <codec/codec_interface.h>
#include <phone_data/phone_data_interface.h>
#include <phone_session/phone_session_interface.h>
#include <stream_session/ws_session_types.h>
#include <video_render/video_play_interface.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ps_log.h"

namespace audio_play_interface {
class IAudioPlayInterface;
}

namespace phone_session {

// The English text of a result code of the session's table ("" for other codes).
const char* ErrorText(int code);

// Window-system helpers over X11 (window_system.cpp).
// The client area of a live window: 1 when it exists and is shown, 0 when it exists but is not
// shown (unmapped or iconified: the area counts as empty), -1 when there is no such window or no
// display.
int QueryClientRect(HWND window, RECT* client);
// The high bit set while the virtual key is down, from the process's key-state source.
int16_t AsyncKeyState(int virtualKey);

// Joins a thread, or detaches it when called on that thread itself (a stop requested from inside
// a notice that runs on it).
inline void JoinOrDetach(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

struct VideoBuff {
  int32_t width = 0;
  int32_t height = 0;
  bool keyFrame = false;
  std::vector<uint8_t> data;
};

struct AudioBuff {
  std::vector<uint8_t> data;
};

template <typename T>
class BuffPool {
 public:
  std::shared_ptr<T> GetBuff(size_t len) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!pool_.empty()) {
        auto b = std::move(pool_.front());
        pool_.pop_front();
        return b;
      }
    }
    auto b = std::make_shared<T>();
    b->data.reserve(len);
    return b;
  }
  void PutBuff(std::shared_ptr<T> b) {
    std::lock_guard<std::mutex> lock(mu_);
    pool_.push_back(std::move(b));
  }
  void ClearBuff() {
    std::deque<std::shared_ptr<T>> old;
    {
      std::lock_guard<std::mutex> lock(mu_);
      old.swap(pool_);
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::shared_ptr<T>> pool_;
};

struct ZrAudioParam {
  int32_t format = 1;
  int32_t sampleRate = 48000;
  int32_t channels = 2;
};

// The microphone ring: in and out count bytes ever written and read.
struct AudioRingBuffer {
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  std::atomic<uint32_t> in{0};
  std::atomic<uint32_t> out{0};
};

class CZRPhoneControl final : public IPhoneSession,
                              public phone_data::IPhoneDataNotic,
                              public phone_data::IZRPlayQosReportConfigNotic,
                              public capture::ICaptureNotify,
                              public std::enable_shared_from_this<CZRPhoneControl> {
 public:
  CZRPhoneControl();
  ~CZRPhoneControl() override;

  // ---- IPhoneSession ----
  int Init(std::shared_ptr<IZRPhoneNotic> notice, ZrDataParam* data, phone_data::ZrVideoParam* video,
           ZrSysParam* sys, ZROutParam* out) override;
  void Uninit() override;
  int Start() override;
  int UpdateAccessKey(const char* accessKey, const char* secretKey) override;
  int ClearSessionCache() override;
  int Screenshot(int pictureQuality, int pictureScale, int pictureRotate, int intervalTime, int imgType,
                 bool autoDirection, const char** instanceNos, int count) override;
  int StartShow(HWND window, const RECT* videoRect, int rotation) override;
  int StartOut() override;
  int SetDecodeOutSize(int width, int height) override;
  int SetCameraCapture(std::shared_ptr<capture::ICacpInterface> camera, const ZrCameraParam* encode) override;
  int SetMicCapture(std::shared_ptr<capture::ICacpInterface> microphone) override;
  int SendTouchInWindow(int action, const int* xs, const int* ys, int count) override;
  int SendTouch(int action, const int* xs, const int* ys, int count) override;
  void MapTouchPoints(int action, int* xs, int* ys, int* count) override;
  int SendMouse(int value, uint8_t flag) override;
  int SendMouseWheel(int delta) override;
  int SendMouseMove(int dx, int dy) override;
  int SendKey(bool down, int virtualKey) override;
  int HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, char* out,
                       uint32_t outSize) override;
  int SendAndroidKey(int key) override;
  int SendVolumeKey(bool up) override;
  int SendLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8) override;
  int SendSensor(int type, float x, float y, float z) override;
  int SendMsgTrans(const char* service, const char* msg) override;
  int SendCopyString(const char* text) override;
  int SendInputString(const char* text) override;
  int SendPlayControl(bool video, bool audio) override;
  int SetVideoParam(int fps, int bitrate, int width, int height) override;
  int SetRotation(int rotation, int option) override;
  int SetInputMode(int mode) override;
  int ChangeIsp(int ispCode) override;
  int StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic> notice, int testTime) override;
  void InterruptMtrTest(int testId) override;
  void GetScreenInfo(int* width, int* height, int* rotation) override;

  // ---- phone_data::IPhoneDataNotic ----
  void OnStatusNotic(int32_t code, const char* text) override;
  void OnRequestAkSkNotic(char* accessKey, int32_t accessKeySize, char* secretKey, int32_t secretKeySize) override;
  int32_t OnChooseVideoFormatNotic(const int32_t* formats, int32_t count) override;
  void OnPlayNotic(int32_t code, const char* message, int32_t videoCodec, int32_t bitrate, int32_t fps, int32_t width,
                   int32_t height, int32_t audioCodec, int32_t sampleRate, int32_t channels) override;
  void OnVideoNotic(int64_t pts, int64_t mediaExtra, const char* data, int32_t length, bool keyFrame, int32_t width,
                    int32_t height) override;
  void OnAudioNotic(const char* data, int32_t length) override;
  void OnMsgTransResNotic(int32_t code, const char* service, const char* message) override;
  void OnMsgTransNotic(const char* service, const char* message) override;
  void OnSensorNotic(int32_t type, bool status) override;
  void OnCopyNotic(const char* text) override;
  void OnCursorNotic(bool shown) override;
  void OnScreenNotic(int32_t rotation, int32_t fps, int32_t bitrate, int32_t width, int32_t height) override;
  void OnScreenshotNotic(int32_t code, const char* message, const phone_data::ScreenshotEntry* entries,
                         int32_t count) override;
  void OnAvPlayNotic(int32_t code, const char* message) override;
  void OnAvConfNotic(int32_t code, const char* message, int32_t fps, int32_t bitrate, int32_t width,
                     int32_t height) override;
  void OnMicNotic(bool status, int32_t samples) override;
  void OnCameraNotic(int32_t type, bool status, int32_t width, int32_t height) override;
  void OnSetRotationNotic(int32_t code) override;
  void OnIspListNotic(const phone_data::IspEntry* entries, int32_t count) override;
  void OnIspChangeNotic(int32_t ispCode) override;
  void OnDelayNotic(int32_t milliseconds) override;

  // ---- phone_data::IZRPlayQosReportConfigNotic ----
  void OnPlayQosReportSwitch(bool on) override;
  int32_t GetPlayQosData(stream_session::PlayQosSample* sample) override;

  // ---- capture::ICaptureNotify ----
  void OnCaptureData(std::shared_ptr<capture::ICacpInterface> capture, const char* data, int length) override;

 private:
  enum State { kIdle = 0, kInitialising = 1, kReady = 2, kUninitialising = 3 };

  // References taken atomically (Uninit may clear them at the same time).
  std::shared_ptr<phone_data::IZRInternalDataInterface> Data() const;
  std::shared_ptr<IZRPhoneNotic> Notice() const;
  std::shared_ptr<ZROutParam> Out() const;
  std::shared_ptr<ZrSysParam> Sys() const;
  std::shared_ptr<phone_data::ZrVideoParam> Video() const;
  bool ReadyAndPlaying() const { return state_.load() == kReady && playing_.load(); }
  // The phone's instance number for log lines. A run of a thread that Uninit detached may still
  // log while Init sets a new one, so each reader holds the text it took.
  std::shared_ptr<const std::string> Tag() const;

  int CheckParam(std::shared_ptr<IZRPhoneNotic> notice, ZrDataParam* data, phone_data::ZrVideoParam* video,
                 ZrSysParam* sys, ZROutParam* out);
  int DecideDecodeMode();
  // Reports a code of the session's table to the host and to the status record.
  void RaiseStatus(int code);

  // ---- play set-up and threads ----
  int SetPlayAudioParam(int audioFormat, int sampleRate, int channels);
  int SetPlayVideoParam(int videoFormat, int bitrate, int fps, int width, int height);
  int StartDecodeThread();
  int SwitchAudioDecode(bool on);
  std::shared_ptr<ZrAudioParam> AudioParam();  // the current sound record, read under videoParamMu_
  int StartAudioDecodeThread();  // under audioCtlMu_
  // Stops the current audio decode run (under audioCtlMu_) and hands its thread out, to be joined
  // (or detached on that thread) once audioCtlMu_ is let go.
  std::thread TakeAudioRun();
  static void DecodeThread(std::shared_ptr<CZRPhoneControl> self, std::shared_ptr<std::promise<long>> started);
  static void AudioDecodeThread(std::shared_ptr<CZRPhoneControl> self, std::shared_ptr<std::promise<long>> started,
                                std::shared_ptr<std::atomic<bool>> stop);
  static void AudioDecodeRun(const std::shared_ptr<CZRPhoneControl>& self, const std::shared_ptr<ZROutParam>& out,
                             const std::atomic<bool>& stop);
  void DecodeLoop(const std::shared_ptr<ZROutParam>& out);
  int CreateHwDeviceAndWaitStartDecode(const std::shared_ptr<ZROutParam>& out, codec_interface::CodecType* type,
                                       void** hwDevice);
  codec_interface::CodecType GetDecodeCodecType(int videoFormat, int decodeMode);
  int CurrentVideoFormat();  // the video record's format, read under videoParamMu_
  // Sets up the video decoder for the stream format given (the decode thread's current one).
  int InitVideoCodec(void* hwDevice, int format);
  int StartVideoPlay();
  // True when a key frame brings a size other than (*width, *height); sets them and tells in
  // *notify whether the host must hear of a new stream size.
  bool CheckVideoSize(const VideoBuff& frame, int* width, int* height, bool* notify);
  void ReleaseVideoPipeline();
  std::shared_ptr<codec_interface::ICodecInterface> InitAudioCodec();
  std::shared_ptr<audio_play_interface::IAudioPlayInterface> InitAudioPlay();

  // ---- queues and decode steps ----
  void UpdateFps(int fps);
  void DecodeVideoFrames(std::deque<std::shared_ptr<VideoBuff>>& batch, base::PageBuffer& outBuffer);
  void DecodeAudioFrames(std::deque<std::shared_ptr<AudioBuff>>& batch,
                         const std::shared_ptr<codec_interface::ICodecInterface>& decoder,
                         const std::shared_ptr<audio_play_interface::IAudioPlayInterface>& output,
                         const std::atomic<bool>& stop);
  void ApplyDecodeErrorRule(int count, bool decodeError);
  void ResetDecodeErrors();
  void ResetPlayQosData();
  void CountRenderedFrame();
  void ClearVideoQueue();
  void PutVideoBuff(std::shared_ptr<VideoBuff> b);

  // ---- input ----
  int SendKeyCode(bool down, uint8_t code);
  // Window points mapped onto the phone by the display rectangle and rotation (session_tables.h);
  // -1 without video parameters or for a down or move with an empty rectangle or picture.
  int MapInWindow(int action, const int* xs, const int* ys, int n, int* outXs, int* outYs);

  // ---- camera and microphone ----
  void DealCaptureVideo(const capture::CaptureInfo& info, const std::shared_ptr<capture::ICacpInterface>& source,
                        const char* data, int length);
  int InitCaptureVideoDecodec(const capture::CaptureInfo& info);
  int InitCaptureVideoEncodec(const capture::CaptureInfo& info);
  int SendCameraParam(const capture::CaptureInfo& info, const uint8_t* data, int size);
  void DropCameraRun();     // under cameraMu_: the phone's request and the coders
  void DropCameraCoders();  // under cameraMu_: encoder, decoder, picture buffer, parameters sent
  void StopMicThread();  // under micMu_
  static void DealCaptureAudioThread(std::shared_ptr<CZRPhoneControl> self, capture::CaptureInfo info);
  int SendMicParam(const capture::CaptureInfo& info);
  std::shared_ptr<codec_interface::ICodecInterface> InitCaptureAudioEncodec(const capture::CaptureInfo& info);
  void SendCaptureAudio(const capture::CaptureInfo& info, const std::shared_ptr<codec_interface::ICodecInterface>& enc,
                        const uint8_t* bytes, int n);

  // ---- life cycle ----
  std::atomic<int> state_{kIdle};
  std::atomic<bool> playing_{false};
  // Counts the Uninit calls: a play answer marks the session playing only when no Uninit began
  // while it was handled (one may run meanwhile, on another thread or inside one of its notices).
  std::mutex playRunMu_;
  uint64_t playRun_ = 0;  // guarded by playRunMu_
  mutable std::mutex tagMu_;
  std::shared_ptr<const std::string> tag_ = std::make_shared<const std::string>();  // guarded by tagMu_

  mutable std::mutex refMu_;
  std::shared_ptr<phone_data::IZRInternalDataInterface> data_;  // guarded by refMu_
  std::shared_ptr<IZRPhoneNotic> notice_;                       // guarded by refMu_
  std::shared_ptr<ZrDataParam> dataParam_;                      // guarded by refMu_
  std::shared_ptr<ZrSysParam> sysParam_;                        // guarded by refMu_
  std::shared_ptr<ZROutParam> outParam_;                        // guarded by refMu_
  std::atomic<bool> audioMuted_{true};                          // the output record's audioMuted
  std::atomic<int> decodeMode_{2};

  mutable std::mutex videoParamMu_;
  std::shared_ptr<phone_data::ZrVideoParam> videoParam_;  // guarded by videoParamMu_
  std::shared_ptr<ZrAudioParam> audioParam_;              // guarded by videoParamMu_

  // ---- window output ----
  std::atomic<HWND> window_{0};
  std::atomic<int> renderType_{0};
  std::mutex displayMu_;
  RECT videoRect_;           // guarded by displayMu_
  int displayRotation_ = 0;  // guarded by displayMu_
  std::mutex startMu_;
  std::condition_variable startCv_;
  bool startFlag_ = false;  // guarded by startMu_
  std::mutex outSizeMu_;
  codec_interface::DecodeEasyParam outSize_{};  // guarded by outSizeMu_
  std::atomic<int> screenRotation_{0};

  // ---- input ----
  std::atomic<bool> touchDown_{false};
  std::atomic<int> inputMode_{1};
  std::atomic<bool> textInput_{false};
  std::mutex pressedMu_;
  std::list<int32_t> pressed_;  // guarded by pressedMu_
  std::vector<char> imeBuffer_;
  std::atomic<bool> videoOn_{true};

  // ---- decode thread ----
  std::thread decodeThread_;
  std::atomic<long> decodeTid_{0};
  std::atomic<bool> decodeStop_{false};
  std::mutex decoderMu_;
  std::shared_ptr<codec_interface::ICodecInterface> videoDecoder_;  // guarded by decoderMu_; set by "Decode"
  std::shared_ptr<video_play_interface::IVideoPlayInterface> renderer_;  // "Decode" only
  std::atomic<bool> firstPicture_{true};
  // Runs of the decode thread that have not ended (a detached one may still be finishing).
  std::mutex runMu_;
  std::condition_variable runCv_;
  int decodeRuns_ = 0;  // guarded by runMu_

  // ---- audio decode thread ----
  // Every run has a stop flag of its own, so a run stopped from inside its own notice (detached,
  // still finishing) stays stopped when a new run starts; and one run at a time owns the audio
  // queue, its decoder and output: a new run waits until the run before it has ended.
  std::mutex audioCtlMu_;
  std::thread audioThread_;                       // guarded by audioCtlMu_
  std::shared_ptr<std::atomic<bool>> audioStop_;  // the current run's stop flag, guarded by audioCtlMu_
  std::atomic<long> audioTid_{0};
  std::mutex audioRunMu_;
  std::condition_variable audioRunCv_;
  bool audioRunning_ = false;  // guarded by audioRunMu_

  // ---- queues ----
  std::mutex videoQueueMu_;
  std::condition_variable videoQueueCv_;
  std::deque<std::shared_ptr<VideoBuff>> videoQueue_;  // guarded by videoQueueMu_
  uint64_t videoQueueBytes_ = 0;                       // guarded by videoQueueMu_
  bool waitKeyFrame_ = true;                           // guarded by videoQueueMu_
  std::atomic<uint32_t> frameLimit_{15};
  std::atomic<int> lastFps_{0};
  std::atomic<int> errorThreshold_{15};
  std::atomic<int> errorCount_{0};
  std::atomic<int64_t> errorStart_{0};  // steady ms
  BuffPool<VideoBuff> keyPool_;
  BuffPool<VideoBuff> deltaPool_;
  std::mutex audioQueueMu_;
  std::condition_variable audioQueueCv_;
  std::deque<std::shared_ptr<AudioBuff>> audioQueue_;  // guarded by audioQueueMu_
  uint64_t audioQueueBytes_ = 0;                       // guarded by audioQueueMu_
  BuffPool<AudioBuff> audioPool_;

  // ---- play-quality counters ----
  std::atomic<double> outRate_{0.0};
  std::atomic<double> decodeTime_{0.0};
  std::atomic<double> outTime_{0.0};
  std::atomic<int64_t> decodedPictures_{0};
  std::atomic<int64_t> picturesOut_{0};
  std::atomic<uint32_t> windowCount_{0};
  std::atomic<int64_t> windowStart_{0};  // steady ms
  std::atomic<bool> sampling_{false};

  // ---- camera ----
  std::mutex cameraMu_;
  std::shared_ptr<capture::ICacpInterface> camera_;  // guarded by cameraMu_
  ZrCameraParam cameraParam_;                        // guarded by cameraMu_
  bool cameraOpen_ = false;                          // guarded by cameraMu_
  int cameraWidth_ = 0;                              // guarded by cameraMu_
  int cameraHeight_ = 0;                             // guarded by cameraMu_
  int cameraType_ = 0;                               // guarded by cameraMu_
  bool cameraParamSent_ = false;                     // guarded by cameraMu_
  std::shared_ptr<codec_interface::ICodecInterface> cameraEncoder_;  // guarded by cameraMu_
  std::shared_ptr<codec_interface::ICodecInterface> cameraDecoder_;  // guarded by cameraMu_
  std::shared_ptr<std::vector<uint8_t>> pictureBuffer_;              // guarded by cameraMu_

  // ---- microphone ----
  std::mutex micMu_;
  std::shared_ptr<capture::ICacpInterface> mic_;  // guarded by micMu_
  std::atomic<int> micSamples_{0};                // written under micMu_
  std::thread micThread_;                         // guarded by micMu_
  std::atomic<long> micTid_{0};
  std::mutex ringMu_;
  std::condition_variable ringCv_;
  std::unique_ptr<AudioRingBuffer> ring_;  // guarded by ringMu_
  bool micStop_ = false;                   // guarded by ringMu_
  int64_t micLastDataMs_ = 0;              // guarded by ringMu_: steady ms of the last captured bytes
};

}  // namespace phone_session
