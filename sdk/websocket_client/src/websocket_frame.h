#pragma once

#include <libwebsockets.h>
#include <uv.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base_handle.h"
#include "event_pipe_guard.h"
#include "websocket_client/websocket_client_interface.h"

namespace websocket_client {

class CWebsocketHandle;
class CTimerHandle;

enum OperType : int {
  kOperStartConnect = 0,
  kOperStopConnect = 1,
  kOperStartTimer = 2,
  kOperStopTimer = 3,
  kOperAgainTimer = 4,
  kOperWrite = 5,
};

class CWebsocketFrame : public IWebsocketClient,
                        public std::enable_shared_from_this<CWebsocketFrame> {
 public:
  // How long Init waits for the service thread to report its context.
  static constexpr int kStartWaitMs = 1000;
  // How long a failed Init waits for a late service thread to end before it lets it go.
  static constexpr int kLateThreadWaitMs = 3000;
  // How long the process's exit waits for service threads that were let go to end.
  static constexpr int kExitWaitMs = 5000;

  CWebsocketFrame(unsigned fdLimit, int connectTimeoutMs, std::shared_ptr<IWebsocketNotic> notice,
                  void* user);
  ~CWebsocketFrame() override;

  int Init() override;
  int StopAndUninit() override;
  int AddWebsocket(std::shared_ptr<IWebsocketHandleInterface> handle) override;
  int DelWebsocket(std::shared_ptr<IWebsocketHandleInterface> handle) override;
  int AddTimer(std::shared_ptr<ITimerHandleInterface> timer) override;
  int DelTimer(std::shared_ptr<ITimerHandleInterface> timer) override;
  int SetTlsSettings(const TlsSettings& settings) override;

  // Any thread: queue a restart of the timer / a write of the connection. -1 unless running.
  int AgainTimer(std::shared_ptr<CTimerHandle> timer);
  int RequestWrite(std::shared_ptr<CWebsocketHandle> handle);

  // Service thread only.
  lws_context* Context() { return context_; }
  bool VerifyPeer() const { return tls_.verifyPeer; }

  // For tests: state, thread liveness and table sizes.
  int State() const { return state_; }
  bool ThreadAlive() const { return threadAlive_; }
  size_t ConnectionCount() const { return connectionCount_; }
  size_t TimerCount() const { return timerCount_; }
  void SetStartWaitMsForTest(int ms) { startWaitMs_ = ms; }
  void SetLateThreadWaitMsForTest(int ms) { lateThreadWaitMs_ = ms; }
  // Runs on the service thread right after the context's destroy call (set before Init).
  void SetAfterDestroyHookForTest(std::function<void()> hook) { afterDestroyHook_ = std::move(hook); }
  // Runs on the service thread in the middle of the context's making, once the library has made
  // its client TLS context and asks for the certificates to trust (set before Init).
  void SetTlsSetUpHookForTest(std::function<void()> hook) { tlsSetUpHook_ = std::move(hook); }
  // Service thread: the descriptor number of the library's event pipe (-1 when unknown).
  int EventPipeFdForTest() const { return pipeGuard_.Fd(); }

 private:
  enum StartDecision { kPending, kRunning, kFailed, kAbandoned };
  // One run of the service thread, for the wait at the process's exit.
  struct ThreadTicket {
    bool letGo = false;  // detached while it ran; guarded by the process-wide list's mutex
    bool ended = false;  // guarded by the same
  };
  struct Oper {
    int type;
    std::shared_ptr<CBaseHandle> handle;
  };

  // Detaches the service thread; while it runs on, the process's exit waits for it (bounded).
  void LetThreadGo();
  // Service thread, as the last thing it does.
  static void ThreadEnded(ThreadTicket& ticket);
  int QueueOper(int type, std::shared_ptr<CBaseHandle> handle);
  void FrameThreadFunc(std::shared_ptr<std::promise<void>> done);
  void CloseLoop();
  void DrainQueue(bool stopsOnly);
  void HandleOperWebsocket(Oper& oper);
  void OnStop();
  // Service thread: destroys the context and ends the loop's stop handles.
  void FinishStop();
  static void OnStopTimer(uv_timer_t* timer);
  // Service thread: the first destroy call of the context, with the guard of its event pipe.
  void DestroyContext(lws_context* ctx);
  void UpdateCounts();
  static void OnStopAsync(uv_async_t* async);
  static int ProtocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in,
                              size_t len);

  const unsigned fdLimit_;
  std::weak_ptr<IWebsocketNotic> notice_;
  void* user_;
  const int connectTimeoutMs_;
  std::atomic<int> state_{0};  // 0 idle, 1 starting, 2 running, 3 stopping
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> threadAlive_{false};
  std::atomic<int> startWaitMs_{kStartWaitMs};
  std::atomic<int> lateThreadWaitMs_{kLateThreadWaitMs};
  std::shared_ptr<ThreadTicket> ticket_;  // the current run's; written by Init only
  TlsSettings tls_;  // written only while idle

  lws_protocols protocols_[2]{};
  lws_context_creation_info info_{};
  void* foreignLoops_[1] = {nullptr};

  std::shared_mutex contextLock_;
  lws_context* context_ = nullptr;  // guarded by contextLock_ (written by the service thread)
  lws_context* dyingContext_ = nullptr;  // service thread: destroyed once, not yet freed

  std::mutex startMutex_;
  StartDecision decision_ = kPending;  // guarded by startMutex_

  std::mutex queueMutex_;
  std::deque<Oper> queue_;  // guarded by queueMutex_

  // Service thread only.
  std::map<CWebsocketHandle*, std::shared_ptr<CWebsocketHandle>> connections_;
  std::map<CTimerHandle*, std::shared_ptr<CTimerHandle>> timers_;
  // Stopped connections not yet destroyed: they may still be writing what was queued before
  // their stop, and a stopping frame keeps its context until they are gone (a bounded time).
  std::map<CWebsocketHandle*, std::shared_ptr<CWebsocketHandle>> closingConnections_;
  uv_timer_t stopTimer_{};
  bool stopTimerOpen_ = false;  // stopTimer_ initialised and not yet closed
  bool stopWaiting_ = false;    // the stop waits for closingConnections_ to empty
  std::atomic<size_t> connectionCount_{0};
  std::atomic<size_t> timerCount_{0};

  uv_loop_t loop_{};
  // Set when the loop could not be closed at the end of a run; the frame is then never
  // initialised again (uv_loop_init over live handles would corrupt them).
  std::atomic<bool> loopUnclosed_{false};
  uv_async_t stopAsync_{};
  CEventPipeGuard pipeGuard_;  // service thread
  std::function<void()> afterDestroyHook_;
  std::function<void()> tlsSetUpHook_;
};

}  // namespace websocket_client
