// A phone of each kind played from the in-process stand-in service into headless video views, as
// the desktop client plays them: the service API and a wss:// stream node of the sim, the kit
// started headless, a session object per phone whose tile shows a DuiVideoView. Used by the main
// job's watch_pad and by the end-to-end tests. The calling thread runs the kit's UI loop.
#pragma once

#include <glib.h>
#include <phone_session/phone_session_interface.h>
#include <sim/stream_frame_mark.h>
#include <sim/stream_input.h>
#include <sim/phone_nodes.h>
#include <sim/stream_node.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data_records.h"
#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_control_ic.h"
#include "support/sim_fixture.h"
#include "ui/global_manager.h"

namespace pad_sim {

// The preview tile as far as the session object needs it: its video view.
class Tile : public IPadTile {
 public:
  explicit Tile(ui::DuiVideoView* view) : view_(view) {}
  VideoFrameRender* videoDisplay() override { return view_; }
  void setOrientation(int o) override { view_->SetRotation(o); }
  void resizeTile(int, int, int) override {}
  void updateDeviceInfo() override {}
  void updatePlayingStatus() override {}

 private:
  ui::DuiVideoView* view_;
};

// Runs `body` on the calling thread as the client's UI thread (number 0) with the kit's loop.
class UiThread : public nbase::FrameworkThread {
 public:
  UiThread() : FrameworkThread("MainThread") {}
  std::function<void()> body;

 protected:
  void Init() override {
    nbase::ThreadManager::RegisterThread(0);
    if (body) body();
    StopSoon();
  }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }
};

inline void RunOnUi(std::function<void()> body) {
  UiThread t;
  t.body = std::move(body);
  t.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
}

// Waits for pred while the UI loop runs.
inline bool WaitPumping(const std::function<bool()>& pred, int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + int64_t(timeoutMs) * 1000;
  while (g_get_monotonic_time() < end) {
    if (pred()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return pred();
}

// Waits for pred as the client's own loop waits: blocked in poll until a source is due (so a timer
// runs when its time comes, not at the next look), with pred looked at each millisecond.
inline bool WaitInLoop(const std::function<bool()>& pred, int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + int64_t(timeoutMs) * 1000;
  const guint look = g_timeout_add(1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = pred();
  while (!met && g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, TRUE);
    met = pred();
  }
  g_source_remove(look);
  return met;
}

struct Stack {
  pd_test::SimStack sim;
  sim::StreamNode node{true};  // wss://, checked against the sim's CA
  std::string error;

  // Starts the service, the stream node and the SDK's preparation; the kit is started by the caller.
  bool Start(const char* prefix) {
    if (!sim.Start(prefix, 40, false)) {
      error = sim.LastError();
      return false;
    }
    if (!node.Start()) {
      error = "the wss:// stream node did not start: " + node.LastError();
      return false;
    }
    sim::ApiStreamNode n;
    n.webSocketPort = node.WsPort();
    n.udpPort = node.MediaPort();
    sim.api.SetStreamNode(n);
    // The SDK's log goes to the run's folder, never the working folder.
    phone_session::ZrLogParam log;
    std::snprintf(log.logPath, sizeof(log.logPath), "%s", sim.dir.c_str());
    phone_session::IPhoneSession::SetLogParam(&log);
    phone_session::IPhoneSession::Prepare(false);
    PadControlIC::SetServiceUrl(sim.http.BaseUrl());
    return true;
  }
  // Stops the nodes and the service before the process ends: a request that arrives late is never
  // served while the process frees what the server uses.
  void Stop() {
    node.Stop();
    sim.node.Stop();
    sim.http.Stop();
  }

  // A phone played through the player library on the node.
  std::shared_ptr<PadInfo> PlayerPad(const std::string& code) {
    auto p = std::make_shared<PadInfo>();
    p->instanceCode = code;
    p->sessionId = "session-" + code;
    p->userId = 7;
    p->controlIp = p->screenIp = "127.0.0.1";
    p->controlPort = p->screenPort = node.WsPort();
    p->channelCode = "baidu";
    p->supplierType = 1;
    return p;
  }
  // A phone played through the SDK with the service's account user-1.
  std::shared_ptr<PadInfo> SdkPad(const std::string& code) {
    sim.api.AddPhone(code, "user-1");
    auto p = std::make_shared<PadInfo>();
    p->instanceCode = code;
    p->uuid = "user-1";
    p->ak = "ak-user-1";
    p->sk = "sk-user-1";
    p->channelCode = "intelligent";
    p->supplierType = 2;
    return p;
  }

  // The session record of a phone of the client API's list, as the phone list gives it: kind 1
  // through the player library at the phone's stream address, kind 2 through the SDK.
  std::shared_ptr<PadInfo> PadOf(const sim::AppPhone& phone) {
    auto p = std::make_shared<PadInfo>();
    p->instanceCode = phone.instanceCode;
    p->sessionId = phone.sessionId;
    p->userId = 7;
    p->controlIp = p->screenIp = phone.streamHost;
    p->controlPort = p->screenPort = phone.streamPort;
    p->uuid = phone.uuid;
    p->ak = phone.ak;
    p->sk = phone.sk;
    p->channelCode = phone.kind == 2 ? "intelligent" : "baidu";
    p->supplierType = phone.kind;
    return p;
  }

  // The phone's input at the node by kind.
  size_t Inputs(const std::string& code, uint32_t type) const {
    size_t n = 0;
    for (const auto& in : node.Inputs(code)) n += in.type == type;
    return n;
  }
};

// The picture number drawn into the view's current picture; -1 without one.
inline int FrameNumber(const ui::DuiVideoView& view) {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  if (!view.CopyFrame(pixels, &w, &h)) return -1;
  sim::BgraImage image{reinterpret_cast<const uint8_t*>(pixels.data()), w, h, w * 4};
  return sim::ReadFrameMark(image, 0, 0, w, h, 720, 1280);
}

}  // namespace pad_sim
