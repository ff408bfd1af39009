// Input of one phone window: each touch, key, typed text, clipboard text, list of clipboard lines
// and shake goes to the window's own phone, to the step recorder while it records, and, while the
// window is the synchronised-control master, to the other phones: directly to the sync targets'
// session objects (and in fleet mode to the fleet library too), or, for touches and keys with
// delayed sync on, collected and handed to the delayed-sync scheduler once the master has been
// quiet for a second, with a random start per target.
//
// PadInput reaches the window only through IPadInputHost, so it runs without a window in tests.
// Everything runs on the UI thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config_manager.h"
#include "phone_window/sync_event.h"

class PadControl;

namespace fleet_control {
class FleetControl;
}

namespace pad_input {

// The window's flush timer: id and period.
inline constexpr int kTimerSyncFlush = 2025;
inline constexpr int kSyncFlushPeriodMs = 100;
// The master must be quiet this long before a batch is handed on.
inline constexpr uint32_t kSyncQuietMs = 1000;
// The fleet's frame size for mirrored touches.
inline constexpr int kFleetFrameWidth = 720, kFleetFrameHeight = 1280;

// Lines k*perShare .. k*perShare+perShare-1 that exist, joined with "\n"; empty when line
// k*perShare does not exist. perShare below 1 counts as 1.
std::string clipboard_slice(const std::vector<std::string>& lines, int perShare, size_t k);

// The share index of every phone in fleet mode: walking the phone list in order, a code that is a
// target, else one that is a fleet device, takes the next share; others are skipped. The own phone
// takes the share after the walk when the walk gave it none.
struct FleetShares {
  std::vector<std::pair<std::string, size_t>> targets;  // target code -> share
  std::vector<std::pair<std::string, size_t>> fleet;    // fleet device key -> share
  bool ownExtra = false;                                // the walk gave the own phone no share
  size_t ownShare = 0;                                  // its share then
};
FleetShares fleet_shares(const std::vector<std::string>& padCodeList, const std::vector<std::string>& targetCodes,
                         const std::vector<std::string>& fleetKeys, const std::string& ownCode);

// The recorded params of a touch: flat for one point, inner arrays for two or more; pressures are
// reals (0.0 when absent), all else integers.
Json::Value touch_params(int action, int count, const int* x, const int* y, const int* plainX, const int* plainY,
                         const float* pressure);

// SyncEvents as the master queues them (delay filled when queued).
SyncEvent touch_sync_event(int action, int count, const int* x, const int* y, const int* plainX, const int* plainY,
                           const float* pressure);
SyncEvent key_sync_event(int action, int code, int vk);

// A replay start drawn uniformly in [0, seconds x 1000) ms, kept in 32 bits; 0 for seconds below 1.
// `draw(n)` must return a value uniformly in [0, n).
uint32_t draw_start_delay(int64_t seconds, const std::function<uint64_t(uint64_t)>& draw);
// The process's one generator behind draw_start_delay (seeded once from the system).
uint64_t uniform_below(uint64_t n);

// A flush is due when something was queued (lastTick not 0), the batch is not empty and the
// master has been quiet at least kSyncQuietMs (unsigned 32-bit difference: the tick may wrap).
bool flush_due(uint32_t now, uint32_t lastTick, bool batchEmpty);

}  // namespace pad_input

// What input forwarding needs of the fleet library (FleetInputAdapter puts it over FleetControl).
class IFleetInput {
 public:
  struct Point {
    int32_t x = 0, y = 0;
    float pressure = 0.0f;
  };
  virtual ~IFleetInput() = default;
  // action: 0 down, 1 up, 2 move.
  virtual void sendTouchEvent(int action, const std::vector<Point>& points, int width, int height, int rotation) = 0;
  virtual void sendKeyEvent(int action, int code) = 0;
  virtual void sendInputString(const std::string& text) = 0;
  virtual void sendClipperEvent(const std::string& text, bool flag) = 0;
  virtual void sendClipperSequence(const std::vector<std::string>& keys, const std::vector<std::string>& texts) = 0;
  // The keys of every phone the fleet manages, over every data centre.
  virtual std::vector<std::string> deviceKeys() = 0;
};

// IFleetInput over a FleetControl that outlives the adapter.
class FleetInputAdapter : public IFleetInput {
 public:
  explicit FleetInputAdapter(fleet_control::FleetControl& fleet) : fleet_(fleet) {}
  void sendTouchEvent(int action, const std::vector<Point>& points, int width, int height, int rotation) override;
  void sendKeyEvent(int action, int code) override;
  void sendInputString(const std::string& text) override;
  void sendClipperEvent(const std::string& text, bool flag) override;
  void sendClipperSequence(const std::vector<std::string>& keys, const std::vector<std::string>& texts) override;
  std::vector<std::string> deviceKeys() override;

 private:
  fleet_control::FleetControl& fleet_;
};

// The step recorder as input forwarding sees it.
class IStepRecorder {
 public:
  virtual ~IStepRecorder() = default;
  virtual bool IsRecording() const = 0;
  virtual void RecordStep(const std::wstring& action, const Json::Value& params) = 0;
};

// The phone window as input forwarding sees it (UI thread).
class IPadInputHost {
 public:
  virtual ~IPadInputHost() = default;
  // The window's session object (may be null) and its phone's instance code.
  virtual std::shared_ptr<PadControl> ownSession() = 0;
  virtual std::string instanceCode() = 0;
  // The main window's sync targets for the asking code (WM_MAINFORM_GET_SYNC_TARGETS).
  virtual std::vector<std::shared_ptr<PadControl>> syncTargets(const std::string& askingCode) = 0;
  // The fleet library, or null when there is none.
  virtual IFleetInput* fleet() = 0;
  // Starts the window's flush timer (kTimerSyncFlush every kSyncFlushPeriodMs).
  virtual void startSyncFlushTimer() = 0;
  // The 32-bit millisecond tick counter.
  virtual uint32_t tickMs() = 0;
  // Seconds since 1970.
  virtual int64_t nowSeconds() = 0;
};

class PadInput {
 public:
  // recorder may be null. draw(n) gives a value in [0, n); empty: uniform_below.
  PadInput(IPadInputHost& host, IStepRecorder* recorder, std::function<uint64_t(uint64_t)> draw = {});

  // Sync switch on and the master's code is this phone's.
  bool IsMaster() const;

  void OnTouchEvent(int action, int count, int* x, int* y, int* plainX, int* plainY, float* pressure);
  void SendKeyEvent(int action, int code, int vk);
  void SendInputText(const std::string& text);
  void SendTextToPhone(const std::string& text);
  void MirrorClipboardText(const std::string& text);
  void OnCopyToRemote(const std::vector<std::string>& lines);
  void SendShake();

  // Delayed sync: queue one event (starting the flush timer once), and the timer's tick.
  void QueueSyncEvent(SyncEvent event);
  void OnSyncFlushTimer();
  // Hands a waiting batch to the targets now, without the quiet second (the window stops
  // mirroring: it closes, or the main window is about to end sync); each target still gets its
  // own random start.
  void FlushBatch();
  // The master role was given while delayed sync is configured: start the flush timer early.
  void OnBecameMaster();
  // The window's own batch holds events (the close question asks first then).
  bool HasPendingBatch() const { return !batch_.empty(); }
  const std::vector<SyncEvent>& batch() const { return batch_; }
  bool syncTimerStarted() const { return timerStarted_; }
  // The window stopped its flush timer (it gave up the master role on closing).
  void OnSyncFlushTimerStopped() { timerStarted_ = false; }

  // Session start: claims the master role when sync is on and there is none (or "only_open_one");
  // setMaster(code) stores it (per-window mode: DataManager; fleet mode: the fleet manager).
  // True when it claimed.
  bool ClaimMasterAtStart(const std::function<void(const std::string&)>& setFleetMaster);

 private:
  static bool DelayedSync(const UserSettings& s);
  void Record(const wchar_t* action, const Json::Value& params);
  // Whether a touch or key step is mirrored: as the master; and a release whose press was
  // mirrored, whether or not the window is still the master.
  bool MirrorTouch(int action);
  bool MirrorKey(int action, int vk);
  void HandOnBatch();

  IPadInputHost& host_;
  IStepRecorder* recorder_;
  std::function<uint64_t(uint64_t)> draw_;
  bool timerStarted_ = false;
  uint32_t lastSyncTick_ = 0;
  std::vector<SyncEvent> batch_;
  bool mirroredTouch_ = false;     // a touch press went to the followers, its release not yet
  std::set<int> mirroredKeys_;     // virtual keys the followers got down and not yet up
};
