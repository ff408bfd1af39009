#include "phone_window/pad_input.h"

#include "phone_window/pad_form.h"

PadInput::PadInput(PadForm& form) : form_(form) {}
PadInput::~PadInput() = default;

void PadInput::SendKeyEvent(int action, int keyCode, int virtualKey) {
  auto session = form_.GetSession();
  if (!session || keyCode < 0) return;
  session->sendKeyEvent(action, keyCode, static_cast<uint8_t>(virtualKey));
}

void PadInput::SendInputText(const std::string& text) {
  auto session = form_.GetSession();
  if (session && !text.empty()) session->sendInputString(text);
}

void PadInput::SendTextToPhone(const std::string& text) {
  auto session = form_.GetSession();
  if (session && !text.empty()) session->sendInputString(text);
}

void PadInput::OnCopyToRemote(const std::vector<std::string>& lines) {
  auto session = form_.GetSession();
  if (session && !lines.empty()) session->copyToRemote(lines.front());
}

void PadInput::SendShake() {
  if (auto session = form_.GetSession()) session->sendShakeEvent();
}

void PadInput::OnTouchEvent(int, int, int*, int*, int*, int*, float*) {}

bool PadInput::HasPendingBatch() const { return false; }

void PadInput::StartSyncFlush() {}

void PadInput::StopSyncFlush() {}

void PadInput::ClaimMaster() {}
