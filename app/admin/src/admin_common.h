// What the administration windows share: how a form comes on the screen, the service requests
// with their replies bound to a weak flag, and the message boxes of the Parts' two kinds.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "controls/window_ex.h"
#include "nbase/weak_callback.h"
#include "ui/box.h"
#include "ui/win32_shim.h"

namespace admin {

// The style of the area's windows: caption, system menu, sizing frame, minimise box.
constexpr DWORD kFormStyle = 0xCE0000;

// Creates form's window owned by owner with title, centres it and shows it: fake-modal over the
// owner when modal, else activated. Null, with the form deleted, when the window cannot be made.
nim_comp::WindowEx* show_form(nim_comp::WindowEx* form, HWND owner, const wchar_t* title, bool modal);
// Brings an open window forward (restored, shown, foreground).
void raise_window(HWND h);

// A request to the service (base URL + path) on the network thread with the error display on;
// onReply runs there for a successful reply only, onDone (may be null) once per request with its
// final outcome (after the retry of a failed transfer). body: compact JSON text, empty for GET.
void send_request(const std::string& path, const std::string& method, const std::string& body,
                  std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone = nullptr);
// The same with one attempt only, for a request the service cannot take twice (a transfer, a
// grant): after a time-out or a dropped connection it may have acted on the first, and a second
// one would be refused (the phones are gone, the SMS code used up) and shown as a failure. The
// network error is shown instead.
void send_request_once(const std::string& path, const std::string& method, const std::string& body,
                       std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone = nullptr);
// Posts fn to the UI thread, run only while alive has not expired.
void post_to_ui(std::weak_ptr<nbase::WeakFlag> alive, std::function<void()> fn);

// A box over the window with one button ("STRING_OK") and the given title; no result handler.
void notice_box(HWND parent, const std::wstring& text, const wchar_t* title);
// A question with "确定" / "取消" under "系统提示"; answered gets the box's result (2 for yes).
void question_box(HWND parent, const std::wstring& text, std::function<void(int)> answered);

// The descendant of box named name, as T (null when missing or of another kind).
template <class T>
T* find_in(ui::Box* box, const wchar_t* name) {
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

// The main window (message target of the pages), or null.
HWND main_window_handle();

}  // namespace admin
