#include "core/tool_openers.h"

namespace {
BatchStartOpener& BatchStart() {
  static auto* opener = new BatchStartOpener();
  return *opener;
}
}  // namespace

void set_batch_start_opener(BatchStartOpener opener) { BatchStart() = std::move(opener); }

HWND open_batch_start_window(const std::string& instanceCode) {
  return BatchStart() ? BatchStart()(instanceCode) : nullptr;
}
