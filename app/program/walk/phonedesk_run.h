// Runs the phonedesk program as a person meets it: an X server (Xvfb of its own when there is no
// display), the stand-in service over HTTPS with its test CA, private folders and a config.ini
// naming the service; the program's output lines; its windows found, clicked and typed into with
// xdotool; screenshots of a window read back at pixels. Used by the tests and the main job.
#pragma once

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/api_face.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/release_signer.h"
#include "sim/storage_face.h"
#include "sim/stream_node.h"
#include "sim/test_ca.h"
#include "sim/web_face.h"

extern char** environ;

namespace phonedesk_run {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An Xvfb of our own when DISPLAY is unset (the display number chosen by Xvfb).
class XServer {
 public:
  XServer() {
    const char* d = getenv("DISPLAY");
    if (d && *d) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with this process and keeps none of its output open (a run that dies must not leave
      // the server holding a pipe its reader waits on).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(fds[1], 3);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    own_ = true;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ownServer() const { return own_; }
  bool ok() const { return getenv("DISPLAY") != nullptr; }

 private:
  pid_t pid_ = -1;
  bool own_ = false;
};

// One busy process per core for the life of the object (each ends with this process too): a loaded
// machine, on which the program's threads are taken off the processor at any point.
class BusyProcesses {
 public:
  BusyProcesses() {
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const pid_t parent = getpid();
    for (long i = 0; i < cores; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (;;) __asm__ volatile("");
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Runs a tool with an argument vector; its exit status, its standard output in *out.
inline int RunTool(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct WindowInfo {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

// A window's place and size on the screen.
inline bool Geometry(const std::string& id, WindowInfo& w) {
  std::string out;
  if (RunTool({"xdotool", "getwindowgeometry", "--shell", id}, &out) != 0) return false;
  w.id = id;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    int v = atoi(line.c_str() + eq + 1);
    if (k == "X") w.x = v;
    else if (k == "Y") w.y = v;
    else if (k == "WIDTH") w.width = v;
    else if (k == "HEIGHT") w.height = v;
  }
  return w.width > 0;
}

// Visible windows found by xdotool search arguments (e.g. {"--pid", "123"} or {"--name", "X"}).
inline std::vector<WindowInfo> FindWindows(const std::vector<std::string>& query) {
  std::vector<std::string> args{"xdotool", "search", "--onlyvisible"};
  args.insert(args.end(), query.begin(), query.end());
  std::string out;
  RunTool(args, &out);
  std::vector<WindowInfo> list;
  std::istringstream in(out);
  for (std::string id; std::getline(in, id);) {
    WindowInfo w;
    if (!id.empty() && Geometry(id, w)) list.push_back(w);
  }
  return list;
}

// A click at a point of a window (window coordinates), as a person's pointer makes it.
inline void ClickAt(const WindowInfo& w, int x, int y) {
  // (--sync would wait for a motion that never comes when the pointer is there already.)
  RunTool({"xdotool", "mousemove", std::to_string(w.x + x), std::to_string(w.y + y), "sleep", "0.05", "click", "1"});
}
inline void TypeText(const std::string& text) { RunTool({"xdotool", "type", "--delay", "40", text}); }
inline void PressKey(const std::string& key) { RunTool({"xdotool", "key", key}); }
// A shortcut held for 150 ms as a person holds it, where the press makes a widget that GTK lays out on
// its next frame (the file chooser's ctrl+L and its location field): a release in the same instant
// reaches the new widget before it is realized ("gtk_widget_event" critical).
inline void HoldKey(const std::string& key) { RunTool({"xdotool", "keydown", key, "sleep", "0.15", "keyup", key}); }

// A screenshot of one window, kept as a PNG file and read back for its pixels (0xRRGGBB).
class Shot {
 public:
  ~Shot() {
    if (s_) cairo_surface_destroy(s_);
  }
  bool Take(const WindowInfo& w, const std::string& path) {
    if (s_) cairo_surface_destroy(s_);
    s_ = nullptr;
    // The window's own pixels as the screen shows them.
    std::string geometry = std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) +
                           "+" + std::to_string(w.y);
    if (RunTool({"import", "-window", "root", "-crop", geometry, "+repage", path}) != 0) return false;
    s_ = cairo_image_surface_create_from_png(path.c_str());
    return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS;
  }
  uint32_t At(int x, int y) const {
    if (!s_ || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s_) || y >= cairo_image_surface_get_height(s_))
      return 0xFFFFFFFF;
    const uint8_t* d = cairo_image_surface_get_data(s_);
    return *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s_) + x * 4) & 0xFFFFFF;
  }

 private:
  cairo_surface_t* s_ = nullptr;
};

// The theme's blue: captions, blue buttons and the sign-in window's mark.
constexpr uint32_t kThemeBlue = 0x2E6FFA;

// Screenshots of w kept at path, taken until its pixel (x, y) shows colour (the window has been
// drawn), at most `tries` of them 100 ms apart; the last one stays in s. True when it did.
inline bool ShotWhenDrawn(Shot& s, const WindowInfo& w, const std::string& path, int x, int y,
                          uint32_t colour = kThemeBlue, int tries = 50) {
  for (int i = 0; i < tries; ++i) {
    if (s.Take(w, path) && s.At(x, y) == colour) return true;
    usleep(100000);
  }
  return false;
}

// The local time offset seconds from now, as the service writes times ("2026-12-15 08:00:00").
inline std::string LocalTime(long offset) {
  const time_t t = time(nullptr) + offset;
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The stand-in service over HTTPS (client API, web pages, and object storage for releases signed
// with a key made at run time) and the folders and configuration of one client's user. With
// phones, the account rents 51 phones in four groups on a wss:// stream node: AC00001 played
// through the player library, AC00002 through the phone-session SDK (whose service API is served
// here too), AC00003 under maintenance, AC00004 about to expire, AC00005 failed, AC00006 being
// changed; the last three (AC00049-AC00051, group 重启组) of kind 4.
class Service {
 public:
  static constexpr int kRebootPhones = 3;
  explicit Service(const std::string& root, bool phones = false) : root_(root) {
    mkdir(root_.c_str(), 0700);
    sim::HttpServerOptions options;
    options.tls = true;
    server_ = std::make_unique<sim::HttpServer>(options);
    face_.Attach(*server_);
    web_.Attach(*server_);
    if (phones) {
      node_ = std::make_unique<sim::StreamNode>(true);
      api_.Attach(*server_);
      if (node_->Start()) {
        sim::ApiStreamNode n;
        n.webSocketPort = node_->WsPort();
        n.udpPort = node_->MediaPort();
        api_.SetStreamNode(n);
        // Two phones that play, then one under maintenance, one about to expire, a failed one and
        // one being changed; in two groups. Then 42 more of the player library's kind in a third
        // group, and three of kind 4 in a fourth: 51 phones over the grid's pages (only a page's
        // phones play).
        auto list = sim::AppFace::MakePhones(48 + kRebootPhones, "127.0.0.1", node_->WsPort(), "user-1",
                                             "ak-user-1", "sk-user-1");
        list[2].maintenanceStatus = 1;
        list[2].maintenanceStartTime = LocalTime(-3600);
        list[2].maintenanceEndTime = LocalTime(20 * 3600);
        list[3].expireSeconds = 2 * 86400;
        list[4].overSoldDevice = true;
        list[5].replaceFlag = 1;
        for (size_t i = 0; i < list.size(); ++i) list[i].groupId = i < 6 ? (i % 2 == 0 ? 11 : 12) : i < 48 ? 13 : 14;
        for (size_t i = 6; i < list.size(); ++i) {
          // The last ones (a group of their own, after every other phone) are of kind 4, which
          // the reboot step restarts.
          list[i].kind = i < 48 ? 1 : 4;
          list[i].ak.clear();
          list[i].sk.clear();
          list[i].uuid.clear();
        }
        for (const auto& p : list)
          if (p.kind == 2) api_.AddPhone(p.instanceCode, "user-1");
        face_.SetPhones(list);
        face_.SetGroups({{11, "工作组"}, {12, "测试组"}, {13, "备用组"}, {14, "重启组"}});
      }
    }
    options.credentials =
        sim::TestCa::Shared()->Issue("storage", {"release.localhost", "upload.localhost", "localhost"}, {"127.0.0.1"});
    storage_ = std::make_unique<sim::HttpServer>(options);
    storageFace_.Attach(*storage_);
    started_ = server_->Start() && storage_->Start() && signer_.ok();
    std::ofstream(root_ + "/update_public.pem") << signer_.PublicKeyPem();
    std::ofstream(root_ + "/config.ini") << "[CONFIG]\nBASE_URL=" << server_->LocalhostUrl() << "/api\nCA_FILE="
                                         << sim::TestCa::Shared()->CaFile() << "\nUPDATE_PUBLIC_KEY=" << root_
                                         << "/update_public.pem\nCHAT_URL=" << server_->LocalhostUrl()
                                         << "/web/chat?web_plugin_id=7\n"
                                         << (phones ? "SDK_BASE_URL=" + server_->LocalhostUrl() + "\n" : std::string());
  }
  ~Service() {
    storage_->Stop();
    server_->Stop();
    if (node_) node_->Stop();
  }
  bool ok() const { return started_; }
  const std::string& root() const { return root_; }
  sim::AppFace& face() { return face_; }
  sim::WebFace& web() { return web_; }
  sim::StorageFace& storage() { return storageFace_; }
  sim::HttpServer& server() { return *server_; }
  // The stream node (null without phones).
  sim::StreamNode* node() { return node_.get(); }
  // A newer release on offer: the installer's bytes in the read bucket with their signature
  // beside them, and the version check answering with it.
  void OfferRelease(const std::string& installer, int versionCode, const std::string& version,
                    const std::string& notes) {
    const std::string key = "release/pc/PDCPH-" + version + ".exe";
    signer_.Publish(storageFace_, "release", key, installer);
    sim::AppStorageCredentials read;
    read.bucket = "release";
    read.host = "https://localhost:" + std::to_string(storage_->Port());
    face_.SetStorageCredentials(read);
    sim::AppRelease release;
    release.version = version;
    release.versionCode = versionCode;
    release.fileUrl = key;
    release.content = notes;
    face_.SetRelease(release);
  }
  // Uploads taken: write credentials for the storage's "upload" bucket (asked for as the client
  // starts), its objects looked up by the batch routes.
  void OfferUploads() {
    const std::string host = "localhost:" + std::to_string(storage_->Port());
    sim::AppStorageCredentials write;
    write.bucket = "upload";
    write.host = "https://" + host;
    face_.SetStorageCredentials(write);
    face_.Batch().SetStorage(&storageFace_, "upload", "", host);
  }
  // The environment of the client: its folders and configuration under root.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + root_ + "/config");
    env.push_back("XDG_DATA_HOME=" + root_ + "/data");
    env.push_back("XDG_CACHE_HOME=" + root_ + "/cache");
    env.push_back("PHONEDESK_CONFIG_INI=" + root_ + "/config.ini");
    if (node_) {
      // The SDK's statistics go to the stand-in too, never to the real service.
      env.push_back("CLOUDPHONE_TELEMETRY_API_URL=" + server_->LocalhostUrl());
      env.push_back("CLOUDPHONE_TELEMETRY_STAT_URL=" + server_->LocalhostUrl());
    }
    env.push_back("UI_BACKEND=gtk");
    // GLib's settings kept in memory: without a session bus the file chooser's remembered folders
    // would go to the user's settings store, which only prints warnings.
    if (!getenv("GSETTINGS_BACKEND")) env.push_back("GSETTINGS_BACKEND=memory");
    // SDL's silent audio driver where the machine has no sound device (as the main job sets it):
    // its ALSA and PulseAudio drivers would otherwise print errors and leave a folder in /tmp.
    if (!getenv("SDL_AUDIODRIVER") && access("/dev/snd", F_OK) != 0) env.push_back("SDL_AUDIODRIVER=dummy");
    // No accessibility bus: GTK would start one that outlives the program.
    env.push_back("NO_AT_BRIDGE=1");
    return env;
  }
  // The same folders for this process (to read what the client stored); before any use of them.
  void UseHere() const {
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    setenv("PHONEDESK_CONFIG_INI", (root_ + "/config.ini").c_str(), 1);
  }

 private:
  std::string root_;
  sim::AppFace face_;
  sim::WebFace web_;
  sim::StorageFace storageFace_{"sts-ak", "sts-secret", "sts-token"};
  sim::ReleaseSigner signer_;
  sim::ApiFace api_;
  std::unique_ptr<sim::HttpServer> server_, storage_;
  std::unique_ptr<sim::StreamNode> node_;
  bool started_ = false;
};

// One run of the program: started with an environment, its output collected line by line.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& env) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    started_ = NowMs();
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buf[512];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(buf, static_cast<size_t>(n));
        cond_.notify_all();
      }
      close(fd);
    });
  }
  ~Program() {
    Stop();
    if (reader_.joinable()) reader_.join();
  }
  pid_t pid() const { return pid_; }
  int64_t startedMs() const { return started_; }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  // Waits until the output holds text; whether it does.
  bool WaitForOutput(const std::string& text, int ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return out_.find(text) != std::string::npos; });
  }
  // The program's visible windows of a size (0: any).
  std::vector<WindowInfo> Windows(int width = 0, int height = 0) const {
    std::vector<WindowInfo> all = FindWindows({"--pid", std::to_string(pid_)}), some;
    for (const auto& w : all)
      if ((width == 0 || w.width == width) && (height == 0 || w.height == height)) some.push_back(w);
    return some;
  }
  // Waits for a visible window of the program of that size.
  bool WaitForWindow(int width, int height, WindowInfo& out, int ms = 20000) const {
    for (int64_t end = NowMs() + ms; NowMs() < end;) {
      auto list = Windows(width, height);
      if (!list.empty()) {
        out = list.front();
        return true;
      }
      usleep(100000);
    }
    return false;
  }
  // Waits for the program to end; its wait status, -1 when it did not end in time.
  int Wait(int ms = 30000) {
    if (pid_ <= 0) return status_;
    for (int64_t end = NowMs() + ms; NowMs() < end; usleep(20000)) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return status_;
      }
    }
    return -1;
  }
  // SIGTERM, then the wait status.
  int Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (Wait() == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int64_t started_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::string out_;  // guarded by mutex_
};

// Places of the sign-in window's controls (window coordinates of its 377 x 520 layout).
struct SignInLayout {
  static constexpr int kWidth = 377, kHeight = 520;
  static constexpr int kCodeWayX = 114, kPasswordWayX = 262, kWayY = 178;
  static constexpr int kNumberX = 160, kNumberY = 237;  // edit_phone / edit_account
  static constexpr int kArrowX = 320;                    // btn_list / btn_account_list
  static constexpr int kCodeX = 110, kSecondY = 291;     // edit_code / edit_password
  static constexpr int kGetCodeX = 281;                  // btn_code
  static constexpr int kLoginX = 188, kLoginY = 346;     // btn_login / btn_login_password
  static constexpr int kAutoX = 47, kAutoY = 405;        // checkbox_auto
  static constexpr int kLogoX = 188, kLogoY = 78;        // the blue mark
};
// The password sign-in typed into the sign-in window w as a person does it: 密码登录, the number,
// the password, 自动登录 ticked when asked, 登录.
inline void SignInWithPassword(const WindowInfo& w, const std::string& number, const std::string& password,
                               bool autoSignIn) {
  ClickAt(w, SignInLayout::kPasswordWayX, SignInLayout::kWayY);
  ClickAt(w, SignInLayout::kNumberX, SignInLayout::kNumberY);
  TypeText(number);
  ClickAt(w, SignInLayout::kCodeX, SignInLayout::kSecondY);
  TypeText(password);
  if (autoSignIn) ClickAt(w, SignInLayout::kAutoX, SignInLayout::kAutoY);
  ClickAt(w, SignInLayout::kLoginX, SignInLayout::kLoginY);
}

// The main window's size, and the message box's.
constexpr int kMainWidth = 1280, kMainHeight = 800;
// Places in the main window (under the 32-pixel strip of a new user's free-phone offer): the search
// button, and the middle of the video of the preview grid's first tiles (zoom 100%, portrait: 214
// pixels wide, 24 apart, from the grid's corner at 390, 132).
constexpr int kMainSearchX = 341, kMainSearchY = 103;
// The grid's 上一页 and 下一页 under the tiles.
constexpr int kMainPreviousX = 772, kMainNextX = 882, kMainPageY = 776;
constexpr int kMainTileX = 497, kMainTileStep = 238, kMainTileY = 220;
constexpr int kBoxWidth = 340;
// The main window's caption: 48 high, its buttons' texts drawn in white on the theme's blue.
constexpr int kMainCaptionHeight = 48;

// The centre of the main window caption's text button `index` (0 消息, 1 客服, 2 设置) as the screen
// shows it. The buttons are sized by their texts and pushed right by the user card, so they are
// found on the picture: runs of columns holding anything but the caption's blue, right of the
// middle (the title and the version stay left of it), a gap of more than 8 pixels ending a run.
// The picture it reads is kept at path.
inline bool CaptionButton(const WindowInfo& m, int index, const std::string& path, int& x, int& y) {
  Shot shot;
  if (!shot.Take(m, path)) return false;
  std::vector<std::pair<int, int>> runs;
  int gap = 1000;
  for (int cx = m.width / 2; cx < m.width; ++cx) {
    bool ink = false;
    for (int cy = 12; cy < kMainCaptionHeight - 12 && !ink; ++cy) ink = shot.At(cx, cy) != kThemeBlue;
    if (!ink) {
      ++gap;
      continue;
    }
    if (gap > 8) runs.emplace_back(cx, cx);
    runs.back().second = cx;
    gap = 0;
  }
  if (static_cast<int>(runs.size()) <= index) return false;
  x = (runs[index].first + runs[index].second) / 2;
  y = kMainCaptionHeight / 2;
  return true;
}

}  // namespace phonedesk_run
