#include "phone_window/pad_key_mapping.h"

#include "phone_window/pad_form.h"

PadKeyMapping::PadKeyMapping(PadForm& form) : form_(form) {}
PadKeyMapping::~PadKeyMapping() = default;

bool PadKeyMapping::KeyPositionEvent(bool, int) { return true; }
void PadKeyMapping::AddCross() {}
void PadKeyMapping::AddKey() {}
void PadKeyMapping::Clear() {}
void PadKeyMapping::Save() {}
void PadKeyMapping::ShowBoxes(bool) {}
void PadKeyMapping::SetEnabled(bool on) {
  if (!on) form_.EnableIme(true);
}
void PadKeyMapping::Release() {}
