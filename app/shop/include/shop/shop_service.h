// The shop's service calls: base URL + path through the client's service client on the network
// thread, callbacks bound to a window's weak flag; and the hand-over to the UI thread.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "nbase/weak_callback.h"

namespace shop {

// onReply runs on the network thread for a successful reply while alive holds (it reads and
// posts only); onDone (may be empty) likewise, once per request with its final outcome (after the
// retry of a failed transfer). showError: a failure is shown to
// the user as the client shows service errors.
void send_service(const std::string& path, const char* method, const std::string& body, bool showError,
                  std::weak_ptr<nbase::WeakFlag> alive, std::function<void(const Json::Value&)> onReply,
                  std::function<void(bool)> onDone = nullptr);
// Runs task on the UI thread unless alive died first.
void post_ui(std::weak_ptr<nbase::WeakFlag> alive, std::function<void()> task);
// Opens a web address with the desktop's opener (open_with_shell); tests give their own opener
// (null restores it). UI thread.
bool open_web_address(const std::wstring& url);
void set_web_opener(std::function<bool(const std::wstring&)> opener);
// The service's terms page beside its API: the base URL without "/api", then "/app/vip.html".
std::wstring vip_terms_address();

// Compact JSON with UTF-8 output.
std::string compact_json(const Json::Value& v);

}  // namespace shop
