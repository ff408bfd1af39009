// Operation records: what a caller on another thread hands to a frame's loop thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "http_client/http_client.h"

namespace http_client {

class CHttpFrame;
struct AsynOperReq;

enum AsynOperType : int {
  HttpAdd = 0,
  HttpDel = 1,
  HttpStop = 2,
  WsSend = 3,
  TimerAdd = 4,
  TimerDel = 5,
  TimerStop = 6,
  TimerAgain = 7,
  UdpAdd = 8,
  UdpDel = 9,
  UdpSend = 10,
};

// Implemented by the transfer, timer and UDP objects; both calls run on the loop thread.
class IAsynOperInterface {
 public:
  // Executes the record; 0 done, -1 failed (also reported to the record's done callback).
  virtual int DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                           const std::shared_ptr<CHttpFrame>& frame) = 0;
  // At a stop: true when the record was cancelled (its done callback got -1) and is dropped.
  // Runs under the frame mutex: must not call back into the frame.
  virtual bool CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) = 0;
  virtual ~IAsynOperInterface() = default;
};

struct AsynOperReq {
  AsynOperType type;
  std::shared_ptr<IAsynOperInterface> target;
  void* user = nullptr;
  AsynOperReq(AsynOperType t, std::shared_ptr<IAsynOperInterface> tg, void* u)
      : type(t), target(std::move(tg)), user(u) {}
  virtual ~AsynOperReq() = default;
};

struct AsynHttpReq : AsynOperReq {
  HttpDoneFunc done;
  AsynHttpReq(AsynOperType t, std::shared_ptr<IAsynOperInterface> tg, void* u, HttpDoneFunc d)
      : AsynOperReq(t, std::move(tg), u), done(std::move(d)) {}
};

struct AsynWSSendReq : AsynHttpReq {
  std::shared_ptr<std::vector<char>> payload;
  int flags = 0;
  AsynWSSendReq(std::shared_ptr<IAsynOperInterface> tg, std::shared_ptr<std::vector<char>> p,
                int f)
      : AsynHttpReq(WsSend, std::move(tg), nullptr, nullptr), payload(std::move(p)), flags(f) {}
};

struct AsynTimerReq : AsynOperReq {
  TimerDoneFunc done;
  AsynTimerReq(AsynOperType t, std::shared_ptr<IAsynOperInterface> tg, void* u, TimerDoneFunc d)
      : AsynOperReq(t, std::move(tg), u), done(std::move(d)) {}
};

struct AsynUdpReq : AsynOperReq {
  UdpDoneFunc done;
  AsynUdpReq(AsynOperType t, std::shared_ptr<IAsynOperInterface> tg, void* u, UdpDoneFunc d)
      : AsynOperReq(t, std::move(tg), u), done(std::move(d)) {}
};

struct AsynUDPSendReq : AsynOperReq {
  std::shared_ptr<std::vector<char>> payload;
  AsynUDPSendReq(std::shared_ptr<IAsynOperInterface> tg, std::shared_ptr<std::vector<char>> p)
      : AsynOperReq(UdpSend, std::move(tg), nullptr), payload(std::move(p)) {}
};

}  // namespace http_client
