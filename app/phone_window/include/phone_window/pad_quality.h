// Stream quality, carrier line and delay of one phone window: the per-phone quality and line
// choices (kept through the main window's integer settings), the quality and line menus, the
// delay box's colour, icon and texts, and the tip that offers the default line when the delay
// stays high on a carrier line.
//
// PadQuality reaches the window only through IPadQualityHost. UI thread, except
// SetVideoDelayStatus, which the window calls from any thread and which only posts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nbase/weak_callback.h"
#include "phone_window/pad_input.h"
#include "ui/win32_shim.h"

class PadControl;

namespace pad_quality {

// Window quality levels are 1 (ultra) to 4 (fluent); 5 is the preview grid's.
inline constexpr int kMinLevel = 1, kMaxLevel = 4;

// The name of a level 1-5; empty for any other level.
std::wstring quality_name(int level);
// The window's quality index 0-3: the process-wide "quality_level" when not 0, else the phone's
// stored index; values outside 0-3 are clamped.
int quality_index(int qualityLevelSetting, int storedIndex);
// The line name of the delay box: 1 "电信", 2 "联通", 3 "移动", else "默认".
std::wstring line_name(int line);

struct DelayLook {
  int shown = 0;             // the delay capped at 500 ms (negative as 0)
  const wchar_t* icon;       // background image of "ctl_delay"
  const wchar_t* colour;     // text colour name of "label_delay" and "label_network"
  std::wstring text;         // "%dms"
};
DelayLook delay_look(int ms);

// Counts reports above 150 ms on a carrier line: true when the tip is due (two such reports
// within ten seconds). The default line resets the count.
class HighDelayCounter {
 public:
  bool OnReport(int shownMs, int line, uint32_t tickMs);
  uint32_t start() const { return start_; }
  int count() const { return count_; }

 private:
  uint32_t start_ = 0;
  int count_ = 0;
};

// Seven days in seconds: how long a closed tip stays away.
inline constexpr int64_t kTipMuteSeconds = 604800;
bool tip_muted(int64_t mutedAt, int64_t now);

// Per-phone setting keys.
std::string quality_key(const std::string& instanceId);
std::string line_key(const std::string& instanceId);
std::string tip_mute_key(const std::string& instanceId);

}  // namespace pad_quality

// The phone window as the quality part sees it (UI thread).
class IPadQualityHost {
 public:
  virtual ~IPadQualityHost() = default;
  virtual std::shared_ptr<PadControl> qualitySession() = 0;
  virtual std::string instanceId() = 0;
  // The main window's per-phone integer settings (WM_MAINFORM_GET/SET_SETTING_INT).
  virtual int64_t GetSettingInt(const std::string& key, int64_t def) = 0;
  virtual void SetSettingInt(const std::string& key, int64_t value) = 0;
  virtual void SetQualityText(const std::wstring& text) = 0;
  // Whether "label_delay", "label_network" and "ctl_delay" were all found.
  virtual bool HasDelayControls() = 0;
  // Applies the delay look and the line name to the delay box.
  virtual void ShowDelay(const pad_quality::DelayLook& look, const std::wstring& lineName) = 0;
  // Posts fn to the UI thread bound to the window's life.
  virtual void PostToUi(std::function<void()> fn) = 0;
  // Adds the reset-line tip to the video view unless one is there.
  virtual void ShowResetLineTip() = 0;
  virtual uint32_t QualityTickMs() = 0;
  virtual int64_t QualityNowSeconds() = 0;
};

class PadQuality {
 public:
  PadQuality(IPadQualityHost& host, IStepRecorder* recorder) : host_(host), recorder_(recorder) {}

  int GetQualityIndex();
  // Level 1-4; save: store it as the phone's choice. Other levels are refused (false).
  bool SetQuality(int level, bool save);
  // Line 0-3: stored; the session restarts on it when it differs from its line.
  void SetLine(int line);
  // Whether the line menu opens: some carrier line is offered.
  bool LineMenuOffered();
  // Whether a line of the line menu can be chosen.
  bool LineSelectable(int line);

  // UI thread, once the layout is there: whether the delay box's three controls exist. Delay
  // reports come from the session's threads, which never search the window's controls.
  void FindDelayControls() { delayControls_ = host_.HasDelayControls(); }
  // Any thread: posts the display of the delay to the UI thread.
  void SetVideoDelayStatus(int ms);
  void UpdateDelayDisplay(int ms);
  bool IsResetIspTipMuted();
  void MuteResetIspTip();
  // The tip's "默认": back to the default line.
  void OnResetLineChosen() { SetLine(0); }

  // Session start in the window: per-phone line and quality into the session before it plays.
  // The window's own steps (attach, orientation, start) stay with the window.
  struct StartPlan {
    int index = 0;
    int line = 0;
    bool restart = false;  // stop with state 1 first
  };
  StartPlan PlanStart(int platformType);

  // Menus over a parent window at screen points; their entries call SetQuality / SetLine.
  void ShowQualityMenu(HWND parent, POINT at);
  void ShowLineMenu(HWND parent, POINT at);

  const pad_quality::HighDelayCounter& counter() const { return counter_; }

 private:
  IPadQualityHost& host_;
  IStepRecorder* recorder_;
  pad_quality::HighDelayCounter counter_;
  std::atomic<bool> delayControls_{false};
  std::shared_ptr<nbase::WeakFlag> alive_ = std::make_shared<nbase::WeakFlag>();
};
