// The phone window's stream quality and carrier line: the quality and line menus, the delay box
// and the stream's start when the window opens. UI thread, except SetVideoDelayStatus.
#pragma once

class PadForm;

class PadQuality {
 public:
  explicit PadQuality(PadForm& form);
  ~PadQuality();
  PadQuality(const PadQuality&) = delete;
  PadQuality& operator=(const PadQuality&) = delete;

  // The phone's quality index 0-3 (level - 1).
  int GetQualityIndex();
  // level 1-4; save: store it as the phone's choice.
  void SetQuality(int level, bool save);
  void ShowQualityMenu();
  void SetLine(int line);
  void ShowLineMenu();
  // Any thread: posts UpdateDelayDisplay to the UI thread.
  void SetVideoDelayStatus(int ms);
  void UpdateDelayDisplay(int ms);
  // Attaches the window to the session and starts or resumes the stream with the phone's line,
  // quality, sound and orientation (the window gets its remembered size here).
  void StartPadControl();

 private:
  PadForm& form_;
};
