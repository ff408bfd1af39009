// What the program does when the service declares the session ended (a 401 or 405 reply) while no
// main window of the program's own has taken that over (HttpManager::setSessionEndHandler).
#pragma once

#include <functional>
#include <string>

namespace account {

// On the UI thread. When the sign-in's main window is open, the account is signed out (the stored
// token cleared, automatic sign-in off, the account lock released, the current user emptied), the
// main window goes and the sign-in window opens with loginAccount. The message is then shown in a
// box ("提示", "确定"): over that sign-in window, without an owner when no main window was open
// (during sign-in the sign-in window stays as it is). closed() runs when the box is closed.
void end_session(const std::wstring& msg, const std::string& loginAccount, std::function<void()> closed);

// Makes end_session the service client's session-end handler (start-up).
void install_session_end_handler();

}  // namespace account
