#include "phone_window/pad_quality.h"

#include <algorithm>
#include <cstdio>

#include "core/config_manager.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_input.h"
#include "ui/label.h"

PadQuality::PadQuality(PadForm& form) : form_(form) {}
PadQuality::~PadQuality() = default;

int PadQuality::GetQualityIndex() {
  const int level = user_settings().quality_level;
  const int index = level != 0 ? level - 1 : form_.GetHostSettingInt("quality_level_" + form_.InstanceId(), 0);
  return std::clamp(index, 0, 3);
}

void PadQuality::SetQuality(int level, bool save) {
  if (level < 1 || level > 4) return;
  if (auto* btn = form_.Find<ui::Button>(L"btn_quality")) btn->SetText(videoLevelNames[level - 1]);
  if (save) form_.SetHostSettingInt("quality_level_" + form_.InstanceId(), level - 1);
  if (auto session = form_.GetSession()) session->setVideoLevel(level);
}

void PadQuality::ShowQualityMenu() {}

void PadQuality::SetLine(int) {}

void PadQuality::ShowLineMenu() {}

void PadQuality::SetVideoDelayStatus(int ms) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(form_.WindowFlag(), [this, ms] { UpdateDelayDisplay(ms); }));
}

void PadQuality::UpdateDelayDisplay(int ms) {
  auto* label = form_.Find<ui::Label>(L"label_delay");
  if (!label) return;
  const int m = std::min(ms, 500);
  wchar_t text[32];
  std::swprintf(text, 32, L"%dms", m);
  label->SetText(text);
}

void PadQuality::StartPadControl() {
  const int index = GetQualityIndex();
  const int line = form_.GetHostSettingInt("server_line_" + form_.InstanceId(), 0);
  auto session = form_.GetSession();
  if (session) {
    const UserSettings settings = user_settings();
    session->attachWindow(&form_);
    if (line != session->getLine() || (!settings.pull_stream_mode && form_.PlatformType() == 1)) session->stop(1);
    session->setOpenInWindow(true);
    session->setLine(line);
    session->setVideoLevel(index + 1);
    session->setAudioEnabled(settings.setting_sound);
    int orientation = form_.GetOrientation();
    if (settings.setting_rotation) orientation = 1 - (session->getScreenRotation() & 1);
    form_.SetOrientation(orientation, true);
    if (session->isStarted()) session->resumeScreenCast(false);
    else session->start(false);
  }
  if (auto* input = form_.Input()) input->ClaimMaster();
}
