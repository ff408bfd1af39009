// The phone window's input: keys, text, clipboard lines, touches and shakes to the phone, and
// their mirroring to the sync targets when the window is the master (at once, delayed in a batch
// flushed by the window timer TIMER_SYNC_FLUSH, or through the fleet). UI thread.
#pragma once

#include <string>
#include <vector>

class PadForm;

class PadInput {
 public:
  explicit PadInput(PadForm& form);
  ~PadInput();
  PadInput(const PadInput&) = delete;
  PadInput& operator=(const PadInput&) = delete;

  // action 1 down, 2 up, 3 both; keyCode the phone's code (-1: none); virtualKey the PC's key.
  void SendKeyEvent(int action, int keyCode, int virtualKey);
  // Types the text on the phone.
  void SendInputText(const std::string& text);
  // Puts the text on the phone and pastes it.
  void SendTextToPhone(const std::string& text);
  // One clipboard text per line from the clipboard board.
  void OnCopyToRemote(const std::vector<std::string>& lines);
  void SendShake();
  // A touch the video view sent to the phone: the rotated pairs and the plain ones.
  void OnTouchEvent(int action, int count, int* x, int* y, int* plainX, int* plainY, float* pressure);
  // True while the window's own delayed batch holds events.
  bool HasPendingBatch() const;
  // The master's delayed-sync flush timer: started once when the window becomes the master with a
  // delay set, stopped when it stops being the master or closes.
  void StartSyncFlush();
  void StopSyncFlush();
  // Once the stream started in the window: the master claim of the window.
  void ClaimMaster();

 private:
  PadForm& form_;
};
