#include "account/program_controls.h"

#include "controls/http_image.h"
#include "core/main_thread.h"

namespace account {

void register_program_control_kinds() {
  register_control_kind(L"HttpImage", [] { return static_cast<ui::Control*>(new ui::HttpImage()); });
}

}  // namespace account
