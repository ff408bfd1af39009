// The control kinds the program's control factory (create_program_control of the core) makes for
// layout elements the kit does not know, registered once at start-up: "HttpImage", the network
// image, whose downloads are kept in the client's cache folder (ConfigManager::getCacheDir). The
// phone window's video views ("DuiVideoView", "DuiVideoViewEx") are registered by the phone-window
// area; the main window's pages "AuthPage" and "TransferPage" are not part of this program. Names
// compare exactly.
#pragma once

namespace account {

void register_program_control_kinds();

}  // namespace account
