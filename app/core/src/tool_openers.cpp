/*
 * Keeps three callbacks that other code registers, and calls them on request; a slot that was
 * never set, or was set empty, gives nullptr, false or no action.
 */
#include "core/tool_openers.h"

namespace {
// Built on first use and never deleted, so a slot works during static start-up and shutdown.
BatchStartOpener& BatchStart() {
  static auto* opener = new BatchStartOpener();
  return *opener;
}
ProxyOpener& Proxy() {
  static auto* opener = new ProxyOpener();
  return *opener;
}
SignOutHook& SignOut() {
  static auto* hook = new SignOutHook();
  return *hook;
}
}  // namespace

void set_batch_start_opener(BatchStartOpener opener) { BatchStart() = std::move(opener); }

HWND open_batch_start_window(const std::string& instanceCode) {
  return BatchStart() ? BatchStart()(instanceCode) : nullptr;
}

void set_proxy_opener(ProxyOpener opener) { Proxy() = std::move(opener); }

bool open_proxy_window(HWND owner, const std::string& instanceCode) {
  if (!Proxy()) return false;
  Proxy()(owner, instanceCode);
  return true;
}

void set_sign_out_hook(SignOutHook hook) { SignOut() = std::move(hook); }

void run_sign_out_hook() {
  if (SignOut()) SignOut()();
}
