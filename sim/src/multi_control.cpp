/*
 * Runs a set of named stream nodes that stand for multi-control servers, and lets a test steer
 * them and read back what each phone sent. AddIdc starts a node and files it under its name; the
 * other calls look it up by that name and give an empty result or do nothing when it is unknown.
 * Traffic is recorded per connection, so it is tied to a phone through the auth request that the
 * connection sent. The lock guards only the map of nodes, not the work done on a node.
 */
#include "sim/multi_control.h"

#include <thread>

#include "stream_node_wire.h"

namespace sim {
using namespace stream_wire;

MultiControlFace::MultiControlFace() = default;

MultiControlFace::~MultiControlFace() {
  std::map<std::string, std::unique_ptr<Idc>> idcs;
  {
    // The map is emptied under the lock but the nodes are stopped outside it, so a slow stop does
    // not hold mu_.
    std::lock_guard<std::mutex> lock(mu_);
    idcs.swap(idcs_);
  }
  for (auto& [name, idc] : idcs) idc->node->Stop();
}

bool MultiControlFace::AddIdc(const std::string& idc) {
  auto entry = std::make_unique<Idc>();
  entry->node = std::make_unique<StreamNode>(false);
  // Control sessions carry input only: no picture or sound, but the DELAY probes.
  StreamNodeBehavior b = entry->node->Behavior();
  b.streamMedia = false;
  entry->node->SetBehavior(std::move(b));
  // The node is set up and started before it is filed, so a lookup never finds one that is not
  // running. If the name is taken, emplace fails, the first node stays and the new one is
  // discarded.
  if (!entry->node->Start()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return idcs_.emplace(idc, std::move(entry)).second;
}

// The pointer is used after the lock is gone. That holds because entries leave the map only in the
// destructor, so no call may overlap destruction.
MultiControlFace::Idc* MultiControlFace::Find(const std::string& idc) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = idcs_.find(idc);
  return it == idcs_.end() ? nullptr : it->second.get();
}

StreamNode* MultiControlFace::Node(const std::string& idc) const {
  Idc* i = Find(idc);
  return i ? i->node.get() : nullptr;
}

std::string MultiControlFace::ServerList(const std::string& idc) const {
  StreamNode* node = Node(idc);
  if (!node) return {};
  return R"({"multiControlList":[{"multiControlCode":"mc-)" + idc + R"(","multiControlIp":")" + node->Domain() +
         R"(","multiControlPort":)" + std::to_string(node->WsPort()) + "}]}";
}

std::string MultiControlFace::Url(const std::string& idc) const {
  StreamNode* node = Node(idc);
  return node ? node->Url() : std::string();
}

void MultiControlFace::RefusePhone(const std::string& idc, const std::string& padCode, int32_t code) {
  Idc* i = Find(idc);
  if (!i) return;
  StreamNodeBehavior b = i->node->Behavior();
  // Code 0 lifts the refusal for this phone; another value is stored as its auth answer.
  if (code == 0) {
    b.authCodeByInstance.erase(padCode);
  } else {
    b.authCodeByInstance[padCode] = code;
  }
  b.authMsg = code == 0 ? "" : "multi-control refused";
  i->node->SetBehavior(std::move(b));
}

void MultiControlFace::DropLink(const std::string& idc) {
  if (StreamNode* node = Node(idc)) node->CloseAll(1001);
}

void MultiControlFace::ReportFallback(const std::string& idc) {
  if (StreamNode* node = Node(idc)) node->SendMsgTrans(kMultiControlService, kMultiControlFallback);
}

// Maps each connection to the phone named in its auth request; a later auth on the same connection
// wins, and requests without an instance number are skipped.
std::map<uint64_t, std::string> MultiControlFace::Owners(const StreamNode& node) const {
  std::map<uint64_t, std::string> owners;
  for (const auto& r : node.Received(kAuth)) {
    const auto* req = Root<wire::AuthReq>(r.body);
    if (req && req->instanceNo()) owners[r.connectionId] = req->instanceNo()->str();
  }
  return owners;
}

// Lists each phone once, in the order of first auth, however often it reconnected.
std::vector<std::string> MultiControlFace::Phones(const std::string& idc) const {
  std::vector<std::string> out;
  StreamNode* node = Node(idc);
  if (!node) return out;
  for (const auto& r : node->Received(kAuth)) {
    const auto* req = Root<wire::AuthReq>(r.body);
    if (!req || !req->instanceNo()) continue;
    const std::string key = req->instanceNo()->str();
    bool seen = false;
    for (const auto& k : out) seen = seen || k == key;
    if (!seen) out.push_back(key);
  }
  return out;
}

std::vector<StreamRecord> MultiControlFace::Received(const std::string& idc, const std::string& padCode,
                                                     uint32_t type) const {
  std::vector<StreamRecord> out;
  StreamNode* node = Node(idc);
  if (!node) return out;
  const auto owners = Owners(*node);
  for (auto& r : node->Received(type)) {
    // Records from a connection with no usable auth are left out. If connections 3 and 7 both
    // named this phone, the records of both are returned.
    auto it = owners.find(r.connectionId);
    if (it != owners.end() && it->second == padCode) out.push_back(std::move(r));
  }
  return out;
}

std::vector<StreamInput> MultiControlFace::Inputs(const std::string& idc, const std::string& padCode) const {
  StreamNode* node = Node(idc);
  return node ? node->Inputs(padCode) : std::vector<StreamInput>();
}

size_t MultiControlFace::Count(const std::string& idc, const std::string& padCode, uint32_t type) const {
  return Received(idc, padCode, type).size();
}

bool MultiControlFace::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a zero timeout still tests the condition once.
  return pred();
}

}  // namespace sim
