// Multi-control face of the stand-in service: per data centre one address (a stream node) on
// which many phones' control sessions meet, each session naming its phone in the AUTH's instance
// number. Tests read what each phone received and pull the switches a fleet must survive: refuse
// one phone, drop the data centre's link, ask its clients to fall back.
//
// Threads: every method may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/stream_node.h"

namespace sim {

// The MSG_TRANS service and message with which a data centre asks its clients to fall back.
constexpr char kMultiControlService[] = "multiControl";
constexpr char kMultiControlFallback[] = "fallback";

class MultiControlFace {
 public:
  MultiControlFace();
  ~MultiControlFace();  // stops every node
  MultiControlFace(const MultiControlFace&) = delete;
  MultiControlFace& operator=(const MultiControlFace&) = delete;

  // Starts the data centre's node (ws://, ephemeral loopback port). False when it cannot start.
  bool AddIdc(const std::string& idc);
  // The data centre's multi-control server list as the service hands it out:
  // {"multiControlList":[{"multiControlCode":"mc-<idc>","multiControlIp":"127.0.0.1","multiControlPort":N}]}
  std::string ServerList(const std::string& idc) const;
  std::string Url(const std::string& idc) const;
  StreamNode* Node(const std::string& idc) const;

  // AUTH of this phone is refused with the code (0 lets it in again).
  void RefusePhone(const std::string& idc, const std::string& padCode, int32_t code);
  // Closes every connection of the data centre.
  void DropLink(const std::string& idc);
  // Sends the fall-back request to every connection of the data centre.
  void ReportFallback(const std::string& idc);

  // Phones whose AUTH reached the data centre so far (each once, in order of arrival).
  std::vector<std::string> Phones(const std::string& idc) const;
  // Messages of one type that arrived on the sessions of one phone, in order.
  std::vector<StreamRecord> Received(const std::string& idc, const std::string& padCode, uint32_t type) const;
  size_t Count(const std::string& idc, const std::string& padCode, uint32_t type) const;
  // The input messages (3000-3999) of one phone, decoded, in order, each with its arrival time.
  std::vector<StreamInput> Inputs(const std::string& idc, const std::string& padCode) const;
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Idc {
    std::unique_ptr<StreamNode> node;
  };
  Idc* Find(const std::string& idc) const;
  // connection id -> phone, from the AUTH records.
  std::map<uint64_t, std::string> Owners(const StreamNode& node) const;

  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Idc>> idcs_;  // guarded by mu_; entries live until destruction
};

}  // namespace sim
