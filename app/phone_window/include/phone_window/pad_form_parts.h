// What the phone window's parts (input, recording, quality, key mapping) need of the window,
// answered over a PadForm: its controls, its session object, the main window's messages, its
// timers and its video view. UI thread, except PostToUi.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phone_window/pad_input.h"
#include "phone_window/pad_key_mapping.h"
#include "phone_window/pad_quality.h"
#include "phone_window/pad_recorder.h"

class PadForm;

class PadFormParts : public IPadInputHost, public IRecordView, public IPadQualityHost, public IKeyBoxHost {
 public:
  explicit PadFormParts(PadForm& form);
  ~PadFormParts() override;

  // The stream in the window as it opens: the phone's line and quality into the session, the window
  // attached, its orientation and size, the stream started or resumed, then the master claim.
  void StartPadControl();

  // IPadInputHost
  std::shared_ptr<PadControl> ownSession() override;
  std::string instanceCode() override;
  std::vector<std::shared_ptr<PadControl>> syncTargets(const std::string& askingCode) override;
  IFleetInput* fleet() override;
  void startSyncFlushTimer() override;
  uint32_t tickMs() override;
  int64_t nowSeconds() override;

  // IRecordView
  void SetRecordControlVisible(const wchar_t* name, bool visible) override;
  void SetRecordControlEnabled(const wchar_t* name, bool enabled) override;
  void SetRecordControlText(const wchar_t* name, const std::wstring& text) override;
  void StartRecordClock() override;
  void StopRecordClock() override;
  void ShowEmptyRecordingNotice() override;
  void HandOnRecording(const RecordPlanInfo& record) override;
  void HandOnFullRecording(const RecordPlanInfo& record) override;
  int64_t NowMs() override;

  // IPadQualityHost
  std::shared_ptr<PadControl> qualitySession() override;
  std::string instanceId() override;
  int64_t GetSettingInt(const std::string& key, int64_t def) override;
  void SetSettingInt(const std::string& key, int64_t value) override;
  void SetQualityText(const std::wstring& text) override;
  bool HasDelayControls() override;
  void ShowDelay(const pad_quality::DelayLook& look, const std::wstring& lineName) override;
  void PostToUi(std::function<void()> fn) override;
  void ShowResetLineTip() override;
  uint32_t QualityTickMs() override { return tickMs(); }
  int64_t QualityNowSeconds() override { return nowSeconds(); }

  // IKeyBoxHost
  ui::DuiVideoViewEx* KeyBoxView() override;
  HWND KeyBoxOwner() override;
  void KeyBoxEnableIme(bool on) override;
  void KeyBoxSelectShow() override;

 private:
  PadForm& form_;
  std::unique_ptr<IFleetInput> fleet_;
};
