// What the phone window's tests in real windows share: an X display (an Xvfb of the test's own when
// DISPLAY is unset), the sim's service API and wss:// stream node, the client API over HTTPS
// (config.ini names it and its CA before the configuration is first read), the kit on GTK, a test
// main window that answers the phone windows' messages, and helpers that drive the screen with
// xdotool and read it back with import.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "core/window_messages.h"
#include "kit_test_util.h"
#include "nim_comp/windows_manager.h"
#include "pad_sim_run.h"
#include "phone_window/pad_form.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/stream_frame_mark.h"
#include "sim/test_ca.h"
#include "x_test_util.h"

namespace pad_x {

using kit_test::W;

inline pad_sim::Stack* g_stack = nullptr;
inline sim::AppFace* g_app = nullptr;  // the client API (screenshots)

class Env : public ::testing::Environment {
 public:
  explicit Env(std::string name) : name_(std::move(name)) {}
  void SetUp() override {
    ASSERT_TRUE(x_test::EnsureDisplay()) << "no X display and no Xvfb";
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string tmpl = ::testing::TempDir() + name_ + "-XXXXXX";
    root_ = mkdtemp(tmpl.data());
    pd_test::RemoveAtExit(root_);  // the logs and stores of the run go when the program ends
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      std::string dir = root_ + "/" + v;
      mkdir(dir.c_str(), 0700);
      setenv(v, dir.c_str(), 1);
    }
    // The client API over HTTPS, named with its CA before the configuration is first read.
    appServer_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true});
    app_ = std::make_unique<sim::AppFace>();
    app_->Attach(*appServer_);
    ASSERT_TRUE(appServer_->Start());
    g_app = app_.get();
    const std::string ini = root_ + "/config.ini";
    {
      std::ofstream out(ini);
      out << "[CONFIG]\nCHANNEL=test-channel\n";
      out << "BASE_URL=" << appServer_->LocalhostUrl() << "/api\n";
      out << "CA_FILE=" << sim::TestCa::Shared()->CaFile() << "\n";
    }
    setenv("PHONEDESK_CONFIG_INI", ini.c_str(), 1);
    ConfigManager::GetInstance();
    g_stack = new pad_sim::Stack();
    ASSERT_TRUE(g_stack->Start(name_.c_str())) << g_stack->error;
    register_video_views();
    ui::GlobalManager::SetBackend(ui::BackendType::kNative);
    ui::GlobalManager::Startup(W(UI_TEST_RES), create_program_control, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
  }
  void TearDown() override {
    PadControl::WaitTeardown();
    ui::GlobalManager::Shutdown();
    if (appServer_) appServer_->Stop();
    if (g_stack) g_stack->Stop();
  }
  const std::string& root() const { return root_; }

 private:
  std::string name_;
  std::string root_;
  std::unique_ptr<sim::HttpServer> appServer_;
  std::unique_ptr<sim::AppFace> app_;
};

// The folder of the screenshots kept for a look: the build folder's screenshots.
inline std::string ShotDir() {
  std::string dir = kit_test::ShotPath("");
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The main window as the phone window meets it: integer settings kept in memory, the sync targets
// answered from a list of phones, the reboot question recorded, the rest answered with 0.
class HostForm : public ui::WindowImplBase, public IPadFormHost {
 public:
  std::wstring GetSkinFolder() override { return W(PHONE_WINDOW_TEST_DATA); }
  std::wstring GetSkinFile() override { return L"video.xml"; }
  std::wstring GetWindowClassName() const override { return L"HostForm"; }
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override {}
  void UpdateSyncTargets() override {}
  HWND GetBatchStartWindow() const override { return nullptr; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    const char* text = reinterpret_cast<const char*>(wparam);
    if (msg == WM_MAINFORM_GET_SETTING_INT) {
      auto it = text ? ints.find(text) : ints.end();
      return it == ints.end() ? lparam : static_cast<LRESULT>(it->second);
    }
    if (msg == WM_MAINFORM_SET_SETTING_INT) {
      if (text) ints[text] = static_cast<int64_t>(lparam);
      return 0;
    }
    if (msg == WM_MAINFORM_REBOOT && text) reboots.push_back(text);
    if (msg == WM_MAINFORM_GET_SYNC_TARGETS && lparam) {
      // In list order, without the asker (an empty asker leaves nobody out).
      auto* out = reinterpret_cast<std::vector<std::shared_ptr<PadControl>>*>(lparam);
      const std::string asking = text ? text : "";
      ++targetRequests;
      for (const auto& code : syncCodes) {
        if (code == asking) continue;
        if (auto s = DataManager::GetInstance().findSession(code)) out->push_back(s);
      }
      return static_cast<LRESULT>(out->size());
    }
    if (msg > WM_USER + 2024 && msg < WM_USER + 2085) return 0;
    return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
  }
  std::map<std::string, int64_t> ints;
  std::vector<std::string> reboots;
  std::vector<std::string> syncCodes;
  int targetRequests = 0;
};

struct Phone {
  std::string code;
  std::shared_ptr<PadInfo> pad;
  std::shared_ptr<PadControl> session;
};

// A phone of the list with its session object, as the main window keeps it. `adjust` changes the
// record before the session object is made.
inline Phone ListPhone(bool sdk, const std::string& code,
                       const std::function<void(PadInfo&)>& adjust = nullptr) {
  std::shared_ptr<PadInfo> pad = sdk ? g_stack->SdkPad(code) : g_stack->PlayerPad(code);
  pad->instanceName = sdk ? "云手机S" : "云手机P";
  pad->instanceId = "42";
  if (adjust) adjust(*pad);
  std::shared_ptr<PadControl> session =
      sdk ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(pad)) : std::make_shared<PadControl>(pad);
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock)[code] = pad;
  store.padCodeList(lock).push_back(code);
  store.sessionMap(lock)[code] = session;
  return {code, pad, session};
}

// Stops the phones' sessions and empties the list.
inline void Unlist(const std::vector<Phone>& phones) {
  for (const auto& p : phones) p.session->stop(0x21);
  PadControl::WaitTeardown();
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock).clear();
  store.padCodeList(lock).clear();
  store.sessionMap(lock).clear();
}
inline void Unlist(const Phone& p) { Unlist(std::vector<Phone>{p}); }

// Runs body on the UI thread with a host window and default settings.
inline void WithHost(const std::function<void(HostForm*)>& body) {
  pad_sim::RunOnUi([&] {
    set_user_settings(UserSettings());
    set_tool_lists(ToolLists());
    auto* host = new HostForm();
    ASSERT_TRUE(host->Create(nullptr, L"host", 0, 0));
    body(host);
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    if (::IsWindow(host->GetHWND())) ::DestroyWindow(host->GetHWND());
    kit_test::PumpFor(100);
  });
}

inline RECT WindowRect(HWND hwnd) {
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(hwnd, &r);
  return r;
}

// A control's centre on the screen.
inline POINT ScreenCentre(ui::Window* form, ui::Control* c) {
  RECT w = WindowRect(form->GetHWND());
  if (!c) return {-1, -1};
  ui::UiRect r = c->GetPos();
  return {w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2};
}
inline POINT ScreenCentre(ui::Window* form, const wchar_t* name) { return ScreenCentre(form, form->FindControl(name)); }

inline void ClickScreen(POINT p) {
  x_test::RunTool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "sleep", "0.05", "click", "1"});
  kit_test::PumpFor(150);
}

// Where a point of the phone's picture (720 x 1280, upright) lies on the screen in the window's
// video view: upright in portrait; in landscape the picture is shown turned a quarter to the left
// (its top at the view's left edge).
inline POINT PictureToScreen(PadForm* form, double px, double py) {
  RECT w = WindowRect(form->GetHWND());
  ui::UiRect v = form->GetVideoView()->GetPos();
  double fx, fy;
  if (form->GetOrientation() == 1) {
    fx = px / 720.0;
    fy = py / 1280.0;
  } else {
    fx = py / 1280.0;
    fy = 1.0 - px / 720.0;
  }
  return {w.left + v.left + static_cast<int>(fx * v.GetWidth()), w.top + v.top + static_cast<int>(fy * v.GetHeight())};
}

// The picture number the screen shows in the window's video view; -1 without one.
inline int ScreenFrameNumber(PadForm* form, x_test::Shot& shot, const std::string& path) {
  if (!shot.Take(path)) return -1;
  RECT w = WindowRect(form->GetHWND());
  ui::UiRect v = form->GetVideoView()->GetPos();
  sim::BgraImage image{cairo_image_surface_get_data(shot.s), cairo_image_surface_get_width(shot.s),
                       cairo_image_surface_get_height(shot.s), cairo_image_surface_get_stride(shot.s)};
  return sim::ReadFrameMark(image, w.left + v.left, w.top + v.top, v.GetWidth(), v.GetHeight(), 720, 1280);
}

// Waits until the screen shows a picture number in the window's video view other than `other`,
// for up to `ms` milliseconds of the clock (each look is a screenshot, slow on a loaded machine);
// the number, or -1 with what was seen printed: the pictures the view took, the last reading and
// where the view lies. The last screenshot stays at `path`.
inline int WaitScreenFrame(PadForm* form, x_test::Shot& shot, const std::string& path, int ms = 30000,
                           int other = -1) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int looks = 0, seen = -1, read = 0;
  do {
    ++looks;
    seen = ScreenFrameNumber(form, shot, path);
    read += seen >= 0;
    if (seen >= 0 && seen != other) return seen;
    kit_test::PumpFor(20);
  } while (std::chrono::steady_clock::now() < end);
  RECT w = WindowRect(form->GetHWND());
  ui::UiRect v = form->GetVideoView()->GetPos();
  int fw = 0, fh = 0;
  form->GetVideoView()->GetFrameSize(&fw, &fh);
  std::fprintf(stderr,
               "no new picture number on the screen in %d ms: %d screenshots, %d with a number (last %d, "
               "waiting for one other than %d); the view took %llu pictures of %dx%d; window at %ld,%ld "
               "%ldx%ld, view at %d,%d %dx%d; last screenshot %s\n",
               ms, looks, read, seen, other, static_cast<unsigned long long>(form->GetVideoView()->FramesTaken()), fw,
               fh, static_cast<long>(w.left), static_cast<long>(w.top), static_cast<long>(w.right - w.left),
               static_cast<long>(w.bottom - w.top), v.left, v.top, v.GetWidth(), v.GetHeight(), path.c_str());
  return -1;
}

// Waits until the window's video view has taken more than `count` pictures; false with the count
// printed after `ms` milliseconds of pumping.
inline bool WaitViewPictures(PadForm* form, uint64_t count, int ms = 30000) {
  if (x_test::PumpUntil([&] { return form->GetVideoView()->FramesTaken() > count; }, ms)) return true;
  std::fprintf(stderr, "the view took %llu pictures in %d ms (more than %llu awaited)\n",
               static_cast<unsigned long long>(form->GetVideoView()->FramesTaken()), ms,
               static_cast<unsigned long long>(count));
  return false;
}

// The video area's shape: window less the title bar, the bars and the side box.
inline double VideoAspect(PadForm* form) {
  RECT r = WindowRect(form->GetHWND());
  const int w = (r.right - r.left) - (form->GetCollapsedToolWidth() ? 0 : 40);
  const int h = (r.bottom - r.top) - 40 - form->GetToolBarHeight();
  return static_cast<double>(w) / h;
}

// The phone's inputs at the node, of one type (0: every type), from index `from` on.
inline std::vector<sim::StreamInput> NodeInputs(const std::string& code, uint32_t type, size_t from = 0,
                                                sim::StreamNode* node = nullptr) {
  std::vector<sim::StreamInput> all = (node ? node : &g_stack->node)->Inputs(code), out;
  for (size_t i = from; i < all.size(); ++i)
    if (type == 0 || all[i].type == type) out.push_back(all[i]);
  return out;
}
inline size_t NodeInputCount(const std::string& code, sim::StreamNode* node = nullptr) {
  return (node ? node : &g_stack->node)->Inputs(code).size();
}

}  // namespace pad_x
