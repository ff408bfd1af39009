#pragma once
// The capture object that ICacpInterface::Create makes. Hosts reach Pause through it
// (std::dynamic_pointer_cast<capture::CCapture>).

#include <capture/capture_interface.h>

#include <memory>

namespace capture {

class CAPTURE_EXPORT CCapture : public ICacpInterface, public std::enable_shared_from_this<CCapture> {
public:
  CCapture();
  ~CCapture() override;
  CCapture(const CCapture&) = delete;
  CCapture& operator=(const CCapture&) = delete;

  void AddCaptureNotify(std::shared_ptr<ICaptureNotify> receiver) override;
  void DelCaptureNotify(std::shared_ptr<ICaptureNotify> receiver) override;
  std::shared_ptr<CaptureInfo> GetCaptureInfo() override;
  int Init(emMEDIA_TYPE type, const stCaptureDeviceInfo* device, const void* format) override;
  void UnInit() override;
  int Start() override;
  int Stop() override;
  // Holds the device open without delivering; Start resumes. 0, or -1 when not initialised (logged)
  // or when the device fails.
  virtual int Pause();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace capture
