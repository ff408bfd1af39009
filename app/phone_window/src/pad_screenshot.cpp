#include "phone_window/pad_screenshot.h"

#include "phone_window/pad_form.h"

PadScreenshot::PadScreenshot(PadForm& form) : form_(form) {}
PadScreenshot::~PadScreenshot() = default;

void PadScreenshot::RequestDeviceImage() {}
