// The phone window's operation recording (the record bar, the recording clock TIMER_RECORD and the
// steps handed to the naming dialog). UI thread.
#pragma once

class PadForm;

class PadRecorder {
 public:
  explicit PadRecorder(PadForm& form);
  ~PadRecorder();
  PadRecorder(const PadRecorder&) = delete;
  PadRecorder& operator=(const PadRecorder&) = delete;

  // 2 start, 4 pause, 1 stop.
  void OnRecordCommand(int command);
  // True while a recording holds steps that closing would lose.
  bool HasSteps() const;

 private:
  PadForm& form_;
};
