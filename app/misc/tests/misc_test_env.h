// Test harness of the messages, settings and update area: private folders, the stand-in's client
// API (with its web pages) and object storage over HTTPS, a release-signing key made at run time
// whose public half config.ini names, the worker threads the windows' requests run on, and the kit
// on its headless backend or in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is
// unset).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/main_thread.h"
#include "kit_test_util.h"
#include "nim_comp/cef_manager.h"
#include "x_test_util.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/release_signer.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"
#include "sim/web_face.h"
#include "ui/headless.h"
#include "ui/window.h"

#ifndef MISC_HEADLESS
// A window manager's close request (WM_DELETE_WINDOW) sent to an X window (x_close.cpp: Xlib kept
// apart from the test sources).
bool SendDeleteWindow(unsigned long window);
#endif

namespace misc_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MiscEnv : public ::testing::Environment {
 public:
  static MiscEnv* Get() { return instance_; }
  explicit MiscEnv(bool realWindows) : realWindows_(realWindows) { instance_ = this; }

  void SetUp() override;
  void TearDown() override {
    ui::GlobalManager::Shutdown();
    nim_comp::CefManager::GetInstance()->Shutdown();
    for (auto* t : {&net_, &timer_, &http_, &misc_}) t->Stop();
    storage_->Stop();
    plainStorage_->Stop();
    api_->Stop();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }

  sim::AppFace& face() { return face_; }
  sim::WebFace& web() { return web_; }
  sim::StorageFace& storage() { return storageFace_; }
  sim::HttpServer& api() { return *api_; }
  sim::HttpServer& storageServer() { return *storage_; }
  const sim::ReleaseSigner& signer() const { return signer_; }
  const std::string& root() const { return root_; }
  static constexpr char kChatKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  static constexpr char kDeskLink[] = "https://work.ombrel.com/kfid/kf_test_desk";
  std::string chatUrl() const { return api_->LocalhostUrl() + "/web/chat?web_plugin_id=7"; }
  // The storage endpoints handed out as read credentials: https, and a plain http one.
  std::string storageHost() const { return "https://localhost:" + std::to_string(storage_->Port()); }
  std::string plainStorageHost() const { return "http://localhost:" + std::to_string(plainStorage_->Port()); }
  void UseStorage(const std::string& host) {
    sim::AppStorageCredentials read;
    read.bucket = "release";
    read.host = host;
    face_.SetStorageCredentials(read);
  }

 private:
  static inline MiscEnv* instance_ = nullptr;
  bool realWindows_;
  std::string root_;
  sim::AppFace face_;
  sim::WebFace web_;
  sim::StorageFace storageFace_{"sts-ak", "sts-secret", "sts-token"};
  sim::StorageFace plainFace_{"sts-ak", "sts-secret", "sts-token"};
  sim::ReleaseSigner signer_;
  std::unique_ptr<sim::HttpServer> api_, storage_, plainStorage_;
  MiscThread net_{THREAD_NET, "net thread"}, timer_{THREAD_TIMER, "timer thread"}, http_{THREAD_HTTP, "http thread"},
      misc_{THREAD_MISC, "misc thread"};
};

inline void MiscEnv::SetUp() {
  if (realWindows_) {
    ASSERT_TRUE(x_test::EnsureDisplay()) << "no X display and no Xvfb";
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  std::string tmpl = ::testing::TempDir() + "misc-XXXXXX";
  root_ = mkdtemp(tmpl.data());
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    std::string dir = root_ + "/" + v;
    mkdir(dir.c_str(), 0700);
    setenv(v, dir.c_str(), 1);
  }
  ASSERT_TRUE(signer_.ok());
  api_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true});
  face_.Attach(*api_);
  web_.Attach(*api_);
  ASSERT_TRUE(api_->Start());
  auto creds = sim::TestCa::Shared()->Issue("storage", {"release.localhost", "localhost"}, {"127.0.0.1"});
  storage_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
  storageFace_.Attach(*storage_);
  ASSERT_TRUE(storage_->Start());
  plainStorage_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{});
  plainFace_.Attach(*plainStorage_);
  ASSERT_TRUE(plainStorage_->Start());
  UseStorage(storageHost());

  std::ofstream(root_ + "/update_public.pem") << signer_.PublicKeyPem();
  std::string ini = root_ + "/config.ini";
  std::ofstream(ini) << "[CONFIG]\nCHANNEL=test-channel\nBASE_URL=" << api_->LocalhostUrl()
                     << "/api\nCA_FILE=" << sim::TestCa::Shared()->CaFile()
                     << "\nUPDATE_PUBLIC_KEY=update_public.pem\nCHAT_URL=" << chatUrl() << "\nCHAT_SIGN_KEY="
                     << kChatKey << "\nDESK_LINK=" << kDeskLink << "\nLEGAL_HOST=localhost:" << api_->Port()
                     << "\nSITE_URL=https://www.ombrel.com/\n";
  web_.SetChatKey(kChatKey);
  setenv("PHONEDESK_CONFIG_INI", ini.c_str(), 1);
  ConfigManager::GetInstance();
  for (auto* t : {&net_, &timer_, &http_, &misc_}) t->Start();
  ASSERT_TRUE(nim_comp::CefManager::GetInstance()->Initialize(kit_test::W(root_ + "/engine"),
                                                              {sim::TestCa::Shared()->CaFile()}, false));
  kit_test::StartKit(realWindows_ ? ui::BackendType::kNative : ui::BackendType::kHeadless);
}

// Built with MISC_HEADLESS a test runs on the kit's headless backend, else in real windows.
#ifdef MISC_HEADLESS
constexpr bool kReal = false;
#else
constexpr bool kReal = true;
#endif

// The environment of every test binary of the area (one per binary).
inline auto* const g_env = ::testing::AddGlobalTestEnvironment(new MiscEnv(kReal));

// Where a test's screenshot goes (headless ones named apart).
inline std::string ShotPath(const std::string& name) {
  return kit_test::ShotPath((kReal ? "" : "headless_") + name + ".png");
}

// A window of the test placed on the screen, driven as a person would: xdotool on the X server,
// the kit's input calls headless. Points are window coordinates.
struct Placed {
  HWND hwnd = nullptr;
  int x0 = 0, y0 = 0;
  bool real = false;

  static Placed At(ui::Window* form, int x0, int y0, bool real) {
    SetWindowPos(form->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    x_test::PumpUntil([&] { return IsWindowVisible(form->GetHWND()) != FALSE; });
    kit_test::PumpFor(300);
    return {form->GetHWND(), x0, y0, real};
  }
  void ClickPoint(int x, int y) const {
    if (real)
      x_test::RunTool({"xdotool", "mousemove", std::to_string(x0 + x), std::to_string(y0 + y), "click", "1"});
    else
      ui::headless::Click(hwnd, x, y);
    kit_test::PumpFor(100);
  }
  void Click(ui::Control* c) const {
    ASSERT_TRUE(c);
    if (!real) ui::headless::Flush(hwnd);
    ui::UiRect r = c->GetPos();
    ClickPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Key(const char* xkey, int vk) const {
    if (real) x_test::RunTool({"xdotool", "key", xkey});
    else ui::headless::KeyPress(hwnd, vk);
    kit_test::PumpFor(100);
  }
  // The window's picture as a PNG file, and its pixels (0xRRGGBB) in window coordinates.
  bool Shot(const std::string& path) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (real) {
      RECT rc{};
      GetWindowRect(hwnd, &rc);
      std::string geometry = std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top) + "+" +
                             std::to_string(x0) + "+" + std::to_string(y0);
      if (x_test::RunTool({"import", "-window", "root", "-crop", geometry, "+repage", path}) != 0) return false;
    } else {
      ui::headless::Flush(hwnd);
      if (!ui::headless::SavePng(hwnd, path)) return false;
    }
    surface_ = cairo_image_surface_create_from_png(path.c_str());
    return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
  }
  uint32_t Pixel(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface_) ||
        y >= cairo_image_surface_get_height(surface_))
      return 0xFFFFFFFFu;
    const uint8_t* d = cairo_image_surface_get_data(surface_);
    return *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(surface_) + x * 4) & 0xFFFFFF;
  }
  // Takes pictures until the pixel shows the colour (the window may still be mapping).
  bool ShotWhen(const std::string& path, int x, int y, uint32_t rgb) {
    for (int i = 0; i < 30; ++i) {
      if (Shot(path) && Pixel(x, y) == rgb) return true;
      kit_test::PumpFor(100);
    }
    return false;
  }
  ~Placed() {
    if (surface_) cairo_surface_destroy(surface_);
  }
  Placed() = default;
  Placed(HWND h, int x, int y, bool r) : hwnd(h), x0(x), y0(y), real(r) {}
  Placed(const Placed&) = delete;
  Placed(Placed&& o) noexcept : hwnd(o.hwnd), x0(o.x0), y0(o.y0), real(o.real), surface_(o.surface_) {
    o.surface_ = nullptr;
  }

 private:
  cairo_surface_t* surface_ = nullptr;
};

// Closes a window as the desktop does when its user closes it there (a window manager's close
// button, Alt+F4, the task bar), not through the window's own buttons: on the X server the close
// request goes to the X window titled exactly title (a title without regular-expression
// characters), which the kit takes as WM_CLOSE; headless, the kit gets that WM_CLOSE itself.
inline bool CloseAsTheDesktopDoes(HWND hwnd, const std::string& title) {
#ifdef MISC_HEADLESS
  (void)title;
  return ::PostMessage(hwnd, WM_CLOSE, 0, 0) != FALSE;
#else
  (void)hwnd;
  const std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) + " --name '^" +
                          title + "$' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  unsigned long id = 0;
  int found = 0;
  for (unsigned long w; fscanf(f, "%lu", &w) == 1;) {
    id = w;
    ++found;
  }
  pclose(f);
  return found == 1 && SendDeleteWindow(id);
#endif
}

// The message box over the windows, if one is open; closing it as its button would.
inline HWND OpenMsgBox() { return ::FindWindow(L"MsgBox", nullptr); }
inline int CloseMsgBoxes() {
  int n = 0;
  for (HWND box; (box = OpenMsgBox()) != nullptr && n < 10; ++n) {
    ::PostMessage(box, WM_CLOSE, 0, 0);
    x_test::PumpUntil([box] { return !::IsWindow(box); }, 2000);
  }
  return n;
}

}  // namespace misc_test
