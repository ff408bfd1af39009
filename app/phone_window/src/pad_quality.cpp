/*
 * Chooses and applies the video quality and the line of one phone instance, and watches its delay.
 * Choices are kept in settings whose keys end in the instance id; quality is stored as an index
 * from 0 but handled as a level from 1. A pick in a menu goes to SetQuality or SetLine, which save
 * it and pass it to the session if there is one, and PlanStart reads the saved values back. Delay
 * reports are moved to the UI thread, shown by colour and counted, and repeated high ones can
 * bring up the reset-line tip.
 */
#include "phone_window/pad_quality.h"

#include <algorithm>

#include "core/config_manager.h"
#include "nim_comp/menu.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_log.h"

namespace pad_quality {

namespace {

const wchar_t* const kQualityNames[5] = {L"超清", L"高清", L"标清", L"流畅", L"预览"};

}  // namespace

std::wstring quality_name(int level) {
  // Levels count from 1, the table from 0: level 2 reads entry 1, and a level outside 1 to 5 gives
  // an empty name.
  if (level < 1 || level > 5) return std::wstring();
  return kQualityNames[level - 1];
}

int quality_index(int qualityLevelSetting, int storedIndex) {
  // A nonzero setting is a level and wins over the stored index: setting 3 gives index 2 whatever
  // is stored, while setting 0 with stored 1 gives 1.
  const int index = qualityLevelSetting != 0 ? qualityLevelSetting - 1 : storedIndex;
  return std::clamp(index, kMinLevel - 1, kMaxLevel - 1);
}

std::wstring line_name(int line) {
  switch (line) {
    case 1:
      return L"电信";
    case 2:
      return L"联通";
    case 3:
      return L"移动";
    default:
      return L"默认";
  }
}

DelayLook delay_look(int ms) {
  DelayLook look{};
  // The colour follows the clamped value: 49 is green, 50 and 199 yellow, 200 red, and a report of
  // 730 is shown as 500ms.
  look.shown = std::clamp(ms, 0, 500);
  if (look.shown < 50) {
    look.icon = L"pad/green.png";
    look.colour = L"delay_green";
  } else if (look.shown < 200) {
    look.icon = L"pad/yellow.png";
    look.colour = L"delay_yellow";
  } else {
    look.icon = L"pad/red.png";
    look.colour = L"delay_red";
  }
  look.text = std::to_wstring(look.shown) + L"ms";
  return look;
}

bool HighDelayCounter::OnReport(int shownMs, int line, uint32_t tickMs) {
  if (shownMs <= 150) return false;
  if (line == 0) {
    start_ = 0;
    count_ = 0;
    return false;
  }
  // The unsigned difference stays right when the 32-bit tick wraps round.
  if (start_ == 0 || static_cast<uint32_t>(tickMs - start_) > 10000) {
    // A tick that reads 0 counts as 1: 0 means "no window open".
    start_ = tickMs != 0 ? tickMs : 1;
    count_ = 0;
  }
  if (++count_ >= 2) {
    start_ = 0;
    count_ = 0;
    return true;
  }
  return false;
}

// A stored time of 0 means that the tip was never muted.
bool tip_muted(int64_t mutedAt, int64_t now) { return mutedAt != 0 && now - mutedAt < kTipMuteSeconds; }

std::string quality_key(const std::string& instanceId) { return "quality_level_" + instanceId; }
std::string line_key(const std::string& instanceId) { return "server_line_" + instanceId; }
std::string tip_mute_key(const std::string& instanceId) { return "reset_isp_tip_mute_time_" + instanceId; }

}  // namespace pad_quality

int PadQuality::GetQualityIndex() {
  const int setting = user_settings().quality_level;
  int stored = 0;
  if (setting == 0) {
    const int64_t v = host_.GetSettingInt(pad_quality::quality_key(host_.instanceId()), 0);
    // Clamped while still 64 bits wide, so a large stored number cannot turn into another index
    // when narrowed to int.
    stored = static_cast<int>(std::clamp<int64_t>(v, 0, pad_quality::kMaxLevel - 1));
  }
  return pad_quality::quality_index(setting, stored);
}

// The level shown changes even without a session. With save false, neither the stored index nor
// the shared override is touched.
bool PadQuality::SetQuality(int level, bool save) {
  if (level < pad_quality::kMinLevel || level > pad_quality::kMaxLevel) {
    pad_log::Line("quality level %d refused (1-4)", level);
    return false;
  }
  host_.SetQualityText(pad_quality::quality_name(level));
  if (save) {
    host_.SetSettingInt(pad_quality::quality_key(host_.instanceId()), level - 1);
    // GetQualityIndex prefers a nonzero shared level to the stored index, so a differing override
    // would hide the choice just saved.
    const int shared = user_settings().quality_level;
    // The in-memory override goes; the stored setting stays as the user set it (also when the
    // settings are saved).
    if (shared != 0 && shared != level) clear_quality_override();
  }
  if (auto session = host_.qualitySession()) session->setVideoLevel(level);
  if (recorder_ && recorder_->IsRecording()) {
    Json::Value params(Json::arrayValue);
    params.append(level);
    recorder_->RecordStep(L"设置清晰度", params);
  }
  return true;
}

void PadQuality::SetLine(int line) {
  if (line < 0 || line > 3) return;
  // Saved before the session is looked at, so a choice made without one is still there for
  // PlanStart.
  host_.SetSettingInt(pad_quality::line_key(host_.instanceId()), line);
  auto session = host_.qualitySession();
  if (!session || line == session->getLine()) return;
  // A running session changes line by being stopped, given the new line and started again;
  // choosing its current line returns above and does not interrupt the video.
  session->stop(1);
  session->setLine(line);
  session->start(true);
}

bool PadQuality::LineMenuOffered() {
  auto session = host_.qualitySession();
  return session && session->hasLine(4);
}

bool PadQuality::LineSelectable(int line) {
  if (line == 0) return true;
  auto session = host_.qualitySession();
  return session && session->hasLine(line);
}

void PadQuality::SetVideoDelayStatus(int ms) {
  if (!delayControls_) return;
  // The posted task may run after this object is gone, so it checks the flag before it touches any
  // member.
  std::weak_ptr<nbase::WeakFlag> alive = alive_;
  host_.PostToUi([this, alive, ms] {
    if (alive.lock()) UpdateDelayDisplay(ms);
  });
}

void PadQuality::UpdateDelayDisplay(int ms) {
  const pad_quality::DelayLook look = pad_quality::delay_look(ms);
  auto session = host_.qualitySession();
  const int line = session ? session->getLine() : 0;
  host_.ShowDelay(look, pad_quality::line_name(line));
  if (!session) return;
  // The counter runs first and starts over when it fires, muted or not: a muted tip is dropped,
  // not kept for later.
  if (counter_.OnReport(look.shown, line, host_.QualityTickMs()) && !IsResetIspTipMuted()) host_.ShowResetLineTip();
}

bool PadQuality::IsResetIspTipMuted() {
  const int64_t t = host_.GetSettingInt(pad_quality::tip_mute_key(host_.instanceId()), 0);
  return pad_quality::tip_muted(t, host_.QualityNowSeconds());
}

void PadQuality::MuteResetIspTip() {
  host_.SetSettingInt(pad_quality::tip_mute_key(host_.instanceId()), host_.QualityNowSeconds());
}

// Works out the quality index and line to start with and whether the session needs a restart for
// them; the restart itself is left to the caller. Without a session restart keeps its initial
// value.
PadQuality::StartPlan PadQuality::PlanStart(int platformType) {
  StartPlan plan;
  plan.index = GetQualityIndex();
  // A stored line outside 0 to 3 is pulled to the nearer end.
  plan.line = static_cast<int>(std::clamp<int64_t>(host_.GetSettingInt(pad_quality::line_key(host_.instanceId()), 0), 0, 3));
  auto session = host_.qualitySession();
  if (session) {
    plan.restart = plan.line != session->getLine() || (!user_settings().pull_stream_mode && platformType == 1);
  }
  return plan;
}

void PadQuality::ShowQualityMenu(HWND parent, POINT at) {
  auto* menu = new nim_comp::CMenuWnd(parent);
  menu->Init(L"video_quality_menu.xml", L"menu", at);
  std::weak_ptr<nbase::WeakFlag> alive = alive_;
  // The order matters: an item's position plus one is its quality level, so menu_flow sets level
  // 4.
  const wchar_t* names[4] = {L"menu_ultra", L"menu_high", L"menu_standard", L"menu_flow"};
  for (int i = 0; i < 4; ++i) {
    ui::Control* item = menu->FindControl(names[i]);
    if (!item) continue;
    const int level = i + 1;
    item->AttachSelect([this, alive, level](ui::EventArgs*) {
      if (alive.lock()) SetQuality(level, true);
      return true;
    });
  }
  menu->Show();
}

void PadQuality::ShowLineMenu(HWND parent, POINT at) {
  if (!LineMenuOffered()) return;
  auto* menu = new nim_comp::CMenuWnd(parent);
  menu->Init(L"line_delay_menu.xml", L"menu", at);
  std::weak_ptr<nbase::WeakFlag> alive = alive_;
  // The position in this array is the line number handed to SetLine, with the default line at 0,
  // so the order must match line_name.
  const wchar_t* names[4] = {L"menu_default_line", L"menu_ctline", L"menu_culine", L"menu_cmccline"};
  for (int line = 0; line < 4; ++line) {
    ui::Control* item = menu->FindControl(names[line]);
    if (!item) continue;
    item->AttachSelect([this, alive, line](ui::EventArgs*) {
      // A line the session does not offer stays in the menu and does nothing.
      if (alive.lock() && LineSelectable(line)) SetLine(line);
      return true;
    });
  }
  menu->Show();
}
