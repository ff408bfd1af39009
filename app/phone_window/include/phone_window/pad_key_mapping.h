// The phone window's key mapping: keys that become touches at positions over the video. UI thread.
#pragma once

class PadForm;

class PadKeyMapping {
 public:
  explicit PadKeyMapping(PadForm& form);
  ~PadKeyMapping();
  PadKeyMapping(const PadKeyMapping&) = delete;
  PadKeyMapping& operator=(const PadKeyMapping&) = delete;

  // A key went down or up; true when the key is left to the normal path.
  bool KeyPositionEvent(bool down, int virtualKey);
  void AddCross();
  void AddKey();
  void Clear();
  void Save();
  // The boxes over the video shown or hidden.
  void ShowBoxes(bool show);
  // Mapping switched on or off.
  void SetEnabled(bool on);
  // The window closes or the mapping's timer steps must stop: held touches lifted, timer cancelled.
  void Release();

 private:
  PadForm& form_;
};
