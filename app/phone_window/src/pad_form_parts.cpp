/*
 * Connects the phone window's recorder, input, quality and key-mapping objects to the window:
 * their requests become calls on the form's controls, its timers, its session, or messages to the
 * main window. It holds only a reference to the form, and looks up the session, the controls and
 * the other concern objects on each call, so it can be built before them. Control names missing
 * from the layout are skipped. Opening a stream also runs through here, and its steps depend on
 * their order.
 */
#include "phone_window/pad_form_parts.h"

#include <fleet_control/fleet_control.h>

#include <chrono>
#include <ctime>

#include "controls/msg_box.h"
#include "core/fleet_control_manager.h"
#include "core/window_messages.h"
#include "nbase/thread_manager.h"
#include "core/thread_ids.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_log.h"
#include "ui/builder.h"
#include "ui/global_manager.h"
#include "ui/button.h"
#include "ui/label.h"

namespace {

// The lookup by this name keeps the tip from being added twice, so the tip's layout must carry the
// same name.
constexpr wchar_t kTipName[] = L"box_reset_isp_tip";

}  // namespace

PadFormParts::PadFormParts(PadForm& form)
    : form_(form), fleet_(std::make_unique<FleetInputAdapter>(FleetControlManager::GetInstance().fleet())) {}

PadFormParts::~PadFormParts() = default;

// Called at the end of InitWindow, once the concern objects exist. Without a session the stream
// part is skipped, but the master claim and the notice to the main window still run.
void PadFormParts::StartPadControl() {
  PadQuality* quality = form_.Quality();
  auto session = form_.GetSession();
  if (session && quality) {
    const PadQuality::StartPlan plan = quality->PlanStart(form_.PlatformType());
    const UserSettings settings = user_settings();
    session->attachWindow(&form_);
    if (plan.restart) session->stop(1);
    // ReleaseSession tests this flag: without it, closing would only detach the window and skip
    // the hand-back of the stream to the tile.
    session->setOpenInWindow(true);
    session->setLine(plan.line);
    // The plan's index counts from 0 and session levels from 1, so index 0 asks for level 1.
    session->setVideoLevel(plan.index + 1);
    session->setAudioEnabled(settings.setting_sound);
    int orientation = form_.GetOrientation();
    // Only the lowest bit of the rotation counts: rotations 0 and 2 give orientation 1, rotations
    // 1 and 3 give 0. PadForm::onScreenRotation maps later turns the same way.
    if (settings.setting_rotation) orientation = 1 - (session->getScreenRotation() & 1);
    form_.SetOrientation(orientation, true);
    // Tested after the possible stop above, so it sees the state which that stop left.
    if (session->isStarted()) {
      session->resumeScreenCast(false);
    } else {
      session->start(false);
    }
  }
  if (PadInput* input = form_.Input()) {
    input->ClaimMasterAtStart([](const std::string& code) { FleetControlManager::GetInstance().setSyncMaster(code); });
  }
  form_.SendToHost(WM_MAINFORM_SYNC_STATE, 0, 0);
}

// ---- input ----

std::shared_ptr<PadControl> PadFormParts::ownSession() { return form_.GetSession(); }
std::string PadFormParts::instanceCode() { return form_.InstanceCode(); }

// The main window fills the local vector through its address. This works because SendMessage
// returns only after the message is handled; a posted message would leave it with dangling
// pointers. With no live host the list stays empty.
std::vector<std::shared_ptr<PadControl>> PadFormParts::syncTargets(const std::string& askingCode) {
  std::vector<std::shared_ptr<PadControl>> targets;
  form_.SendToHost(WM_MAINFORM_GET_SYNC_TARGETS, reinterpret_cast<WPARAM>(askingCode.c_str()),
                   reinterpret_cast<LPARAM>(&targets));
  return targets;
}

IFleetInput* PadFormParts::fleet() { return fleet_.get(); }

// The ticks come back as WM_TIMER to PadForm::HandleMessage, which passes them to the input
// object. Setting the timer again under the same id restarts its period.
void PadFormParts::startSyncFlushTimer() {
  ::SetTimer(form_.GetHWND(), TIMER_SYNC_FLUSH, pad_input::kSyncFlushPeriodMs, nullptr);
}

// Cut to 32 bits, the count wraps after about 49.7 days. Compare ticks by unsigned subtraction:
// from 4294967290 to 10 is 16 ms.
uint32_t PadFormParts::tickMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

int64_t PadFormParts::nowSeconds() { return static_cast<int64_t>(time(nullptr)); }

// ---- recording ----

void PadFormParts::SetRecordControlVisible(const wchar_t* name, bool visible) {
  if (ui::Control* c = form_.FindControl(name)) c->SetVisible(visible);
}

void PadFormParts::SetRecordControlEnabled(const wchar_t* name, bool enabled) {
  if (ui::Control* c = form_.FindControl(name)) c->SetEnabled(enabled);
}

// The text control may be either of two unrelated kinds, so both casts are tried; a missing
// control fails both and nothing happens.
void PadFormParts::SetRecordControlText(const wchar_t* name, const std::wstring& text) {
  ui::Control* c = form_.FindControl(name);
  if (auto* label = dynamic_cast<ui::Label*>(c)) {
    label->SetText(text);
  } else if (auto* box = dynamic_cast<ui::LabelBox*>(c)) {
    box->SetText(text);
  }
}

void PadFormParts::StartRecordClock() {
  ::SetTimer(form_.GetHWND(), TIMER_RECORD, pad_record::kRecordClockPeriodMs, nullptr);
}

// KillTimer does not take back a WM_TIMER already queued, so one more tick may still reach the
// recorder.
void PadFormParts::StopRecordClock() { ::KillTimer(form_.GetHWND(), TIMER_RECORD); }

void PadFormParts::ShowEmptyRecordingNotice() {
  nim_comp::ShowMsgBox(form_.GetHWND(), nullptr, L"没有做任何操作，录制无效！", false, L"系统提示", false, L"STRING_OK",
                       true, L"", false);
  // The bar may have been kept open only for this recording. It can hide here only if the recorder
  // is already idle, since ShowExtraBar returns early otherwise.
  form_.OnRecordingEnded();
}

void PadFormParts::HandOnRecording(const RecordPlanInfo& record) {
  if (auto opener = pad_record::naming_dialog_opener()) {
    // The owner and the parent can differ: while the window closes after a failure, the parent is
    // the record owner's window or null, not this one.
    opener(form_.GetRecordOwner(), form_.NamingDialogParent(), record);
  } else {
    pad_log::Line("phone window %s: a recording of %d s has no naming dialog to go to", form_.InstanceCode().c_str(),
                  record.runTime);
  }
  form_.OnRecordingEnded();
}

void PadFormParts::HandOnFullRecording(const RecordPlanInfo& record) {
  // The box first: the naming dialog opens once the person has read why the recording stopped.
  nim_comp::ShowMsgBox(
      form_.GetHWND(),
      nbase::WeakCallback(form_.WindowFlag(), [this, record](int) { HandOnRecording(record); }),
      L"录屏操作已达到方案文件可容纳的上限，录制已自动停止", false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

int64_t PadFormParts::NowMs() {
  // The recorder only measures pauses and lengths: a clock that the system's time setting does not
  // move (set back, a pause would be negative; set forward, hours long).
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- quality, line and delay ----

std::shared_ptr<PadControl> PadFormParts::qualitySession() { return form_.GetSession(); }
std::string PadFormParts::instanceId() { return form_.InstanceId(); }

int64_t PadFormParts::GetSettingInt(const std::string& key, int64_t def) {
  // The main window answers in the message's full width (the mute time is a 64-bit time).
  if (!form_.GetHost()) return def;
  return static_cast<int64_t>(form_.SendToHost(WM_MAINFORM_GET_SETTING_INT, reinterpret_cast<WPARAM>(key.c_str()),
                                               static_cast<LPARAM>(def)));
}

void PadFormParts::SetSettingInt(const std::string& key, int64_t value) {
  form_.SendToHost(WM_MAINFORM_SET_SETTING_INT, reinterpret_cast<WPARAM>(key.c_str()), static_cast<LPARAM>(value));
}

void PadFormParts::SetQualityText(const std::wstring& text) {
  if (auto* b = form_.Find<ui::Label>(L"btn_quality")) b->SetText(text);
}

bool PadFormParts::HasDelayControls() {
  return form_.FindControl(L"label_delay") && form_.FindControl(L"label_network") && form_.FindControl(L"ctl_delay");
}

void PadFormParts::ShowDelay(const pad_quality::DelayLook& look, const std::wstring& lineName) {
  auto* delay = form_.Find<ui::Label>(L"label_delay");
  auto* network = form_.Find<ui::Label>(L"label_network");
  ui::Control* icon = form_.FindControl(L"ctl_delay");
  // All three controls or no change at all, the same set that HasDelayControls tests.
  if (!delay || !network || !icon) return;
  icon->SetBkImage(look.icon);
  delay->SetTextColor(look.colour);
  network->SetTextColor(look.colour);
  delay->SetText(look.text);
  network->SetText(lineName);
}

// The weak flag drops the task if the window goes before the UI thread reaches it, so the function
// may use the window's objects.
void PadFormParts::PostToUi(std::function<void()> fn) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(form_.WindowFlag(), std::move(fn)));
}

void PadFormParts::ShowResetLineTip() {
  ui::DuiVideoViewEx* view = form_.GetVideoView();
  PadQuality* quality = form_.Quality();
  if (!view || !quality || view->FindSubControl(kTipName)) return;
  auto* tip = dynamic_cast<ui::Box*>(ui::Builder().Create(L"testApp2/pad_overlay_tip.xml"));
  if (!tip) return;
  view->Add(tip);
  if (ui::Control* reset = tip->FindSubControl(L"btn_reset_isp")) {
    reset->AttachClick([this, view, tip](ui::EventArgs*) {
      if (PadQuality* q = form_.Quality()) q->OnResetLineChosen();
      // Removed last, since the button being handled belongs to the tip. Once it is gone, a later
      // call can show a new one.
      view->Remove(tip);
      return false;
    });
  }
  if (ui::Control* close = tip->FindSubControl(L"btn_close_tip")) {
    close->AttachClick([this, view, tip](ui::EventArgs*) {
      if (PadQuality* q = form_.Quality()) q->MuteResetIspTip();
      view->Remove(tip);
      return false;
    });
  }
}

// ---- key boxes ----

ui::DuiVideoViewEx* PadFormParts::KeyBoxView() { return form_.GetVideoView(); }
HWND PadFormParts::KeyBoxOwner() { return form_.GetHWND(); }
void PadFormParts::KeyBoxEnableIme(bool on) { form_.EnableIme(on); }

void PadFormParts::KeyBoxSelectShow() {
  if (auto* c = form_.Find<ui::CheckBox>(L"opt_hide")) {
    // The second argument fires the select handler, which makes the key mapping show its boxes.
    // Despite the control's name, selected means shown; the test avoids firing it again.
    if (!c->IsSelected()) c->Selected(true, true);
  }
}
