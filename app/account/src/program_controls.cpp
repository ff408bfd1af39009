#include "account/program_controls.h"

#include "controls/http_image.h"
#include "core/config_manager.h"
#include "core/main_thread.h"

namespace account {

void register_program_control_kinds() {
  // Downloaded pictures (avatars, the promotion) go to the client's cache folder, which start-up
  // tidies; without it they would land in the folder the program was started from.
  ui::HttpImage::SetCacheDir(ConfigManager::GetInstance().getCacheDir());
  register_control_kind(L"HttpImage", [] { return static_cast<ui::Control*>(new ui::HttpImage()); });
}

}  // namespace account
