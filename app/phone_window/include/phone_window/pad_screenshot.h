// The phone window's service screenshot (asked of the service, polled, downloaded). UI thread.
#pragma once

class PadForm;

class PadScreenshot {
 public:
  explicit PadScreenshot(PadForm& form);
  ~PadScreenshot();
  PadScreenshot(const PadScreenshot&) = delete;
  PadScreenshot& operator=(const PadScreenshot&) = delete;

  void RequestDeviceImage();

 private:
  PadForm& form_;
};
