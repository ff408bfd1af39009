#pragma once
// Single-phone player of the player library: an SWPlayer plays one phone, whose stream comes
// through an SWDataSourceWebrtc (the SDK's stream session to the phone's address), decodes the
// video and hands the pictures to its VideoDisplay, which scales them to the size it shows and
// keeps them as BGRA. The data source's notices reach
// its SWDataSourceListener from the player library's own event thread, one at a time.
//
// Also here: the runtime object, the display classes, the touch handler interface, the keyboard
// table (Windows virtual keys to phone key codes) and the millisecond clock.

#include <swplay/sw_manage.h>
#include <swplay/swplay_export.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Process-wide start-up of the library.
class SWPLAY_EXPORT SWRuntime {
public:
  static SWRuntime* getInstance();
  // logLevel and the folder of the library's log files; 0. Once at start-up.
  int init(int logLevel, const char* logFolder);
  // First at shutdown.
  void deinit();
  bool isInitialised() const;
  // Single-phone players reach their stream node over wss:// (the process CA file checks it)
  // unless plain ws:// is allowed here; the program allows it only where its configuration says so.
  void setPlainStreamAllowed(bool allowed);
  bool isPlainStreamAllowed() const;

private:
  SWRuntime() = default;
  mutable std::mutex mutex_;
  bool initialised_ = false;  // guarded by mutex_
  bool plainStream_ = false;  // guarded by mutex_
};

// Current time in milliseconds (wall clock).
SWPLAY_EXPORT int64_t get_time_now_ms();

// Windows virtual keys to the phone's key codes.
class SWPLAY_EXPORT Keyboard {
public:
  static Keyboard* GetInstance();
  // 0 for a key the phone has no code for.
  int getKeyCode(int virtualKey) const;

private:
  Keyboard() = default;
};

// Receiver of the touches a display hands on (action 0 down, 1 up, 2 move; count points).
class SWPLAY_EXPORT SWTouchEvent {
public:
  virtual ~SWTouchEvent();
  virtual void OnTouchEvent(int action, int count, int* x, int* y, float* pressure) = 0;
};

// Where a player draws. render() runs on the player's decode thread.
class SWPLAY_EXPORT VideoDisplay {
public:
  VideoDisplay();
  virtual ~VideoDisplay();
  VideoDisplay(const VideoDisplay&) = delete;
  VideoDisplay& operator=(const VideoDisplay&) = delete;

  virtual void setLogId(const char* id);
  virtual void onScreenRotation(int rotation);
  // One decoded picture: BGRA, rows stride bytes apart, top row first.
  virtual void render(const uint8_t* bgra, int width, int height, int stride);
  // One decoded picture in planar 4:2:0 (full-range levels when fullRange); the default converts
  // it to BGRA at its own size in a buffer kept for the next picture and hands it to render().
  virtual void renderI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                          int width, int height, bool fullRange);
  virtual void collectDecodeTime(int64_t ms);
  virtual void collectCapTime(int64_t ms);
  virtual void collectRenderTime(int64_t ms);
  // A new picture is ready in the display's frame buffer.
  virtual void onRenderer();

  // The receiver of OnTouchEvent (not owned; null drops touches). A player that draws into the
  // display makes its data source the receiver (SWPlayer::setDisplay, changeDisplay).
  void setTouchEvent(SWTouchEvent* handler);
  // Clears the receiver when it is still `handler`.
  void clearTouchEvent(SWTouchEvent* handler);
  SWTouchEvent* touchEvent() const;
  // Hands the points to the touch handler. The handler is called under the display's touch lock,
  // so once setTouchEvent or clearTouchEvent has returned the old handler is never called again.
  void OnTouchEvent(int action, int count, int* x, int* y, float* pressure);

private:
  mutable std::mutex touchMutex_;
  SWTouchEvent* touch_ = nullptr;  // guarded by touchMutex_
  std::vector<uint8_t> converted_;  // renderI420's picture (the decode thread's only)
};

// A display that keeps the latest picture in a BGRA frame buffer (4 bytes a pixel, rows of width
// times 4 bytes, top row first), scaled to the output size once one is set.
class SWPLAY_EXPORT VideoDisplayWinBase : public VideoDisplay {
public:
  VideoDisplayWinBase();
  ~VideoDisplayWinBase() override;

  // Stores the picture (scaled to the output size, the long side along the picture's long side),
  // then calls onRenderer().
  void render(const uint8_t* bgra, int width, int height, int stride) override;
  // The same for a planar 4:2:0 picture: its planes are scaled to the output size first and only
  // the scaled picture is converted to BGRA (into the frame buffer, which is kept while the size
  // stays), so a large picture shown small is never converted whole.
  void renderI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                  int width, int height, bool fullRange) override;

  // Output format: format -1 keeps BGRA; width and height are the short and the long side of
  // the output (0, 0: the picture's own size). 0, or -1 for a negative size.
  int setDstFormat(int format, int shortSide, int longSide, int flags);
  int outputWidth() const;   // 0 until an output format is set
  int outputHeight() const;
  // The frame buffer, held until unlockFrameBuffer; false (and nothing held) without a frame.
  bool lockFrameBuffer(uint8_t** pixels, int* width, int* height);
  void unlockFrameBuffer();
  uint64_t framesRendered() const;

protected:
  // The size a width x height picture is stored at: the output size, its long side along the
  // picture's long side, or the picture's own size while no output size is set. Any thread.
  void outputSizeFor(int width, int height, int* w, int* h) const;
  // renderI420's two steps, for a display that keeps its pictures itself. Any thread; no lock
  // taken. scaleI420: a width x height picture's planes scaled to w x h in 4:2:0, into `planes`
  // (room the caller keeps from picture to picture), y, u, v and their strides then pointing at
  // them; nothing is done when the picture is w x h already. convertI420: w x h planes to BGRA in
  // dst, rows of w x 4 bytes. Each false for refused planes or sizes (dst then not fully written).
  static bool scaleI420(const uint8_t** y, int* yStride, const uint8_t** u, int* uStride, const uint8_t** v,
                        int* vStride, int width, int height, std::vector<uint8_t>& planes, int w, int h);
  static bool convertI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                          bool fullRange, uint8_t* dst, int w, int h);
  // Lets the frame buffer and its planes go, for a display that keeps its pictures itself:
  // lockFrameBuffer finds no frame until render or renderI420 stores one again. Any thread.
  void releaseFrameBuffer();

private:
  mutable std::mutex frameMutex_;
  std::vector<uint8_t> frame_;  // guarded by frameMutex_
  std::vector<uint8_t> planes_; // guarded by frameMutex_: the scaled 4:2:0 planes of renderI420
  int frameWidth_ = 0;          // guarded by frameMutex_
  int frameHeight_ = 0;         // guarded by frameMutex_
  int outShort_ = 0;            // guarded by frameMutex_
  int outLong_ = 0;             // guarded by frameMutex_
  uint64_t rendered_ = 0;       // guarded by frameMutex_
};

// Notices of a data source (every one does nothing unless overridden). Called on the player
// library's event thread; texts are valid during the call.
class SWPLAY_EXPORT SWDataSourceListener {
public:
  virtual ~SWDataSourceListener();
  virtual void onReconnected();
  virtual void onConnected();
  // The stream ended after it was playing; code: the cloud's code, or 0x30006 for a lost link.
  virtual void onDisconnected(int code);
  // The stream could not be started; code: the cloud's code, or 0x30026 when the node could not be
  // reached or refused the link.
  virtual void onConnectFailed(int code);
  virtual void onScreenRotation(int rotation);
  // {"delayTime": milliseconds}, at each of the node's delay probes while the stream shows a
  // picture or plays sound (none after screenCast(0)).
  virtual void onPlayInfo(const char* json);
  // The video's size is known or changed (getVideoLevelResult).
  virtual void onControlVideo();
  // {"opType":"clipboardChanged","content": the phone's clipboard text}
  virtual void onCopyFromRemote(const char* json);
};

class SWPlayer;

// One connection to a phone. Configure before SWPlayer::start; input calls return 0 when the
// message was handed on, -1 without a playing stream.
class SWPLAY_EXPORT SWDataSource {
public:
  virtual ~SWDataSource();

  virtual void setLoginParams(const char* host, uint16_t port, int userId, const char* sessionId,
                              const char* instanceCode, int option) = 0;
  virtual void setPlayParams(const char* text, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                             int a9, int a10, int a11, int a12) = 0;
  // kind, level, width, height, reserved, maximum kbps, frame rate.
  virtual void setVideoLevel(int kind, int level, int width, int height, int reserved, int maxKbps, int fps) = 0;
  virtual void setBusinessType(int type) = 0;
  virtual void setReconnectable(bool on) = 0;
  virtual void setAutoControlVideoQuality(int mode) = 0;
  virtual void setKeyboardParams(int a, int b) = 0;
  virtual void setKeyboardMode(bool hide) = 0;

  virtual void stop() = 0;
  // 0 no picture or sound, 1 picture, 3 picture and sound.
  virtual int screenCast(int mode) = 0;
  // The video's size in members 2 and 3; 0, or -1 before the stream plays.
  virtual int getVideoLevelResult(VideoLevel* out) = 0;
  virtual int getScreenRotation() = 0;
  // action 1 down, 2 up, 3 down and up.
  virtual int sendKeyEvent(int action, int keyCode) = 0;
  virtual int sendTouchEvent(int action, int count, int* x, int* y, float* pressure) = 0;
  virtual int sendInputAccelerometer(float x, float y, float z) = 0;
  virtual int sendInputGyro(float x, float y, float z) = 0;
  virtual int sendInputGravity(float x, float y, float z) = 0;
  virtual int sendInputString(const char* text, int length) = 0;
  virtual int copyToRemote(const char* text, int length, bool notify) = 0;

protected:
  friend class SWPlayer;
  // Connects; encoded video goes to the player. 0 or -1.
  virtual int startFor(SWPlayer* player) = 0;
  // The player goes away: no more video is handed to it.
  virtual void detach(SWPlayer* player) = 0;
};

// A data source over the SDK's stream session (media over the WebSocket). Every data source of the
// process shares one stream-session manager, and with it one "WS" thread.
class SWPLAY_EXPORT SWDataSourceWebrtc : public SWDataSource {
public:
  SWDataSourceWebrtc(unsigned playerId, SWDataSourceListener* listener);
  ~SWDataSourceWebrtc() override;

  void setLoginParams(const char* host, uint16_t port, int userId, const char* sessionId, const char* instanceCode,
                      int option) override;
  void setPlayParams(const char* text, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                     int a10, int a11, int a12) override;
  void setVideoLevel(int kind, int level, int width, int height, int reserved, int maxKbps, int fps) override;
  void setBusinessType(int type) override;
  void setReconnectable(bool on) override;
  void setAutoControlVideoQuality(int mode) override;
  void setKeyboardParams(int a, int b) override;
  void setKeyboardMode(bool hide) override;
  void stop() override;
  int screenCast(int mode) override;
  int getVideoLevelResult(VideoLevel* out) override;
  int getScreenRotation() override;
  int sendKeyEvent(int action, int keyCode) override;
  int sendTouchEvent(int action, int count, int* x, int* y, float* pressure) override;
  int sendInputAccelerometer(float x, float y, float z) override;
  int sendInputGyro(float x, float y, float z) override;
  int sendInputGravity(float x, float y, float z) override;
  int sendInputString(const char* text, int length) override;
  int copyToRemote(const char* text, int length, bool notify) override;

  struct Impl;

protected:
  int startFor(SWPlayer* player) override;
  void detach(SWPlayer* player) override;

private:
  std::shared_ptr<Impl> impl_;
};

// Plays one phone into a display.
class SWPLAY_EXPORT SWPlayer {
public:
  SWPlayer();
  // Leaves the data source (it hands no more video to this player) and stops.
  ~SWPlayer();
  SWPlayer(const SWPlayer&) = delete;
  SWPlayer& operator=(const SWPlayer&) = delete;

  // Draws into the display; the display's touches go to the data source (the player's data source
  // of the moment) until rendering moves elsewhere.
  void setDisplay(VideoDisplay* display);
  unsigned getId() const;
  void setDataSource(std::shared_ptr<SWDataSource> source);
  std::shared_ptr<SWDataSource> getDataSource() const;
  // Starts the data source and the decode thread. 0, or -1 without a data source.
  int start();
  // Stops decoding; the data source is stopped by its owner.
  void stop();
  // Moves rendering, and the display's touches, to another display (null stops drawing).
  void changeDisplay(VideoDisplay* display);

  // Encoded video of the data source (Annex-B); any thread.
  void pushVideo(const uint8_t* data, int size, bool keyFrame, int codec);
  uint64_t framesDecoded() const;

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};
