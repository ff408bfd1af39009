/*
 * Sends the shop's service requests and offers helpers for UI tasks, web pages and JSON text.
 * Replies and tasks are bound to the caller's weak flag, so they are skipped once it has expired.
 * The web opener is one process-wide setting, used instead of the shell while set.
 */
#include "shop/shop_service.h"

#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"

namespace shop {

void send_service(const std::string& path, const char* method, const std::string& body, bool showError,
                  std::weak_ptr<nbase::WeakFlag> alive, std::function<void(const Json::Value&)> onReply,
                  std::function<void(bool)> onDone) {
  // An empty handler stays empty; wrapped, it would look set and throw when called.
  std::function<void(const Json::Value&)> reply;
  if (onReply) reply = nbase::WeakCallback(alive, std::move(onReply));
  std::function<void(bool)> done;
  if (onDone) done = nbase::WeakCallback(alive, std::move(onDone));
  HttpManager::GetInstance().createRequest(ConfigManager::GetInstance().getBaseUrl() + path, reply, method, body,
                                           THREAD_NET, showError, nullptr, SOURCE_PC,
                                           HttpManager::onLastAttempt(std::move(done)), "", 1);
}

void post_ui(std::weak_ptr<nbase::WeakFlag> alive, std::function<void()> task) {
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, std::move(task)));
}

namespace {
std::function<bool(const std::wstring&)>& WebOpener() {
  static std::function<bool(const std::wstring&)> opener;
  return opener;
}
}  // namespace

bool open_web_address(const std::wstring& url) { return WebOpener() ? WebOpener()(url) : open_with_shell(url); }
// Passing an empty function brings the shell back.
void set_web_opener(std::function<bool(const std::wstring&)> opener) { WebOpener() = std::move(opener); }

std::wstring vip_terms_address() {
  std::string base = ConfigManager::GetInstance().getBaseUrl();
  const std::string api = "/api";
  // Only a trailing /api is cut: host/api gives host/app/vip.html. The size test keeps the
  // subtraction from wrapping on a shorter base.
  if (base.size() >= api.size() && base.compare(base.size() - api.size(), api.size(), api) == 0)
    base.resize(base.size() - api.size());
  return utf8_to_wide(base + "/app/vip.html");
}

std::string compact_json(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  // Empty indentation keeps the JSON on one line.
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

}  // namespace shop
