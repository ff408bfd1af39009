#pragma once

namespace websocket_client {

// Common base of connections and timers, through which queued operations refer to either.
class CBaseHandle {
 public:
  virtual ~CBaseHandle() = default;
};

}  // namespace websocket_client
