#include "phone_window/pad_recorder.h"

#include "phone_window/pad_form.h"

PadRecorder::PadRecorder(PadForm& form) : form_(form) {}
PadRecorder::~PadRecorder() = default;

void PadRecorder::OnRecordCommand(int) {}

bool PadRecorder::HasSteps() const { return false; }
