/*
 * Gives each phone in a list its own running stream node and writes the node's address back into
 * the phone. Start builds the new set aside and swaps it in once every node runs, so a failure
 * leaves the earlier set in place. The mutex guards the map and the error text; nodes are started
 * and stopped outside it.
 */
#include "sim/phone_nodes.h"

namespace sim {

PhoneNodes::PhoneNodes(bool tls) : tls_(tls) {}

PhoneNodes::~PhoneNodes() { Stop(); }

bool PhoneNodes::Start(std::vector<AppPhone>& phones, const StreamNodeBehavior& behavior, ApiFace* api,
                       const std::string& sdkUser) {
  std::map<std::string, std::unique_ptr<StreamNode>> made;
  for (AppPhone& phone : phones) {
    auto node = std::make_unique<StreamNode>(tls_);
    node->SetBehavior(behavior);
    if (!node->Start()) {
      std::string error = "the stream node of " + phone.instanceCode + " did not start: " + node->LastError();
      made.clear();  // stops the nodes made so far
      std::lock_guard<std::mutex> lock(mutex_);
      lastError_ = std::move(error);
      return false;
    }
    phone.streamHost = node->Domain();
    phone.streamPort = node->WsPort();
    // Phones of other kinds get a node and an address too, but are not registered with the API.
    if (api != nullptr && phone.kind == 2) {
      ApiStreamNode n;
      n.idcServerNodeNo = "node-" + phone.instanceCode;
      n.tcpDomain = n.udpDomain = n.webSocketDomain = node->Domain();
      n.webSocketPort = node->WsPort();
      n.udpPort = node->MediaPort();
      api->AddPhone(phone.instanceCode, sdkUser);
      api->SetPhoneStreamNode(phone.instanceCode, n);
    }
    made[phone.instanceCode] = std::move(node);
  }
  // Declared outside the locked block, so the replaced nodes are destroyed after the mutex is
  // released.
  std::map<std::string, std::unique_ptr<StreamNode>> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old.swap(nodes_);
    for (auto& [code, node] : made) nodes_[code] = std::move(node);
  }
  return true;
}

void PhoneNodes::Stop() {
  std::map<std::string, std::unique_ptr<StreamNode>> nodes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes.swap(nodes_);
  }
  for (auto& [code, node] : nodes) node->Stop();
}

// The map keeps ownership: the pointer is good until the next Stop or successful Start. An unknown
// code gives null.
StreamNode* PhoneNodes::Node(const std::string& instanceCode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(instanceCode);
  return it == nodes_.end() ? nullptr : it->second.get();
}

size_t PhoneNodes::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.size();
}

std::string PhoneNodes::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

}  // namespace sim
