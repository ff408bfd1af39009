// A stream node of its own for each phone of the client API's list: the phone's address (its
// token's route and the SDK's phone-connect answer) leads to that node alone, so each phone has its
// own pictures, its own WebRTC media address and its own record of the input it received, and many
// phones can be watched at once. An idle node sleeps: only a node with a playing connection wakes.
//
// Threads: every method may be called from any thread; each node runs its own server and pump.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/api_face.h"
#include "sim/app_face.h"
#include "sim/stream_node.h"

namespace sim {

class PhoneNodes {
 public:
  // tls: wss:// nodes with the process test CA's server certificate.
  explicit PhoneNodes(bool tls = true);
  ~PhoneNodes();  // Stop()
  PhoneNodes(const PhoneNodes&) = delete;
  PhoneNodes& operator=(const PhoneNodes&) = delete;

  // Starts one node per phone with the given behaviour and points the phone's stream host and port
  // at it; with api, a phone of kind 2 is added to the SDK account `sdkUser` and its phone-connect
  // answer names its own node. False (the nodes started so far stopped) with LastError.
  bool Start(std::vector<AppPhone>& phones, const StreamNodeBehavior& behavior = {}, ApiFace* api = nullptr,
             const std::string& sdkUser = "user-1");
  void Stop();  // safe twice

  // The node of the phone with this instance code; null for a phone without one.
  StreamNode* Node(const std::string& instanceCode) const;
  size_t Size() const;
  std::string LastError() const;

 private:
  const bool tls_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<StreamNode>> nodes_;  // guarded by mutex_
  std::string lastError_;                                     // guarded by mutex_
};

}  // namespace sim
