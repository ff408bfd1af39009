// Small helpers shared by the main window's request senders and reply steps.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "nbase/weak_callback.h"

class MainForm;

namespace main_window {

// The renewal list's rows for the chosen family, vendor and version (MainForm::updateRenewList),
// ticked as the phone list (or only the phone the renewal was opened for); with keepTicks the rows
// keep their own ticks (a new order of the same rows).
void build_renew_list(MainForm& form, bool keepTicks);

template <class F>
nbase::WeakCallback<F> Bound(const std::weak_ptr<nbase::WeakFlag>& flag, F f) {
  return nbase::WeakCallback<F>(flag, std::move(f));
}

// Runs f on the UI thread while the window behind flag lives.
template <class F>
void PostToUi(const std::weak_ptr<nbase::WeakFlag>& flag, F f) {
  nbase::ThreadManager::PostTask(THREAD_UI, Bound(flag, std::move(f)));
}

namespace detail {

inline void Send(const std::string& path, const char* method, const std::string& body,
                 std::function<void(const Json::Value&)> onReply, std::function<void(bool)> onDone, int retries) {
  HttpManager::GetInstance().createRequest(ConfigManager::GetInstance().getBaseUrl() + path, onReply, method, body,
                                           THREAD_NET, true, nullptr, SOURCE_PC,
                                           HttpManager::onLastAttempt(std::move(onDone)), "", retries);
}

}  // namespace detail

// One request of the main window to the service on the network thread (errors shown by the
// service client; a failed transfer is tried once more). onReply runs for a success only;
// onDone, when set, once per request with its final outcome.
inline void SendToService(const std::string& path, const char* method, const std::string& body,
                          std::function<void(const Json::Value&)> onReply,
                          std::function<void(bool)> onDone = nullptr) {
  detail::Send(path, method, body, std::move(onReply), std::move(onDone), 1);
}

// The same for a request that makes the service charge, use something up or change phones for good
// (an order, an activation, a redemption, a reward received, a change, a new phone, a reset): one
// attempt only. After a time-out or a dropped connection the service may have acted on it, and a
// second one could buy twice or be refused for what was done; the failure is shown instead.
inline void SendOnceToService(const std::string& path, const char* method, const std::string& body,
                              std::function<void(const Json::Value&)> onReply,
                              std::function<void(bool)> onDone = nullptr) {
  detail::Send(path, method, body, std::move(onReply), std::move(onDone), 0);
}

// JSON on one line, as the service takes it.
inline std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

// The reply's "data" (null for anything that is not an object).
inline const Json::Value& DataOf(const Json::Value& root) {
  static const Json::Value kNull;
  if (!root.isObject()) return kNull;
  const Json::Value* v = root.find("data", "data" + 4);
  return v ? *v : kNull;
}

}  // namespace main_window
