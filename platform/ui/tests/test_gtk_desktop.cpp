// The kit's desktop services in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is
// unset): files dragged with the mouse from another X client and dropped onto a window, the cursor
// kinds as the X server shows them, tool tips, and the tray icon as a panel sees it on a session bus
// of the test's own or, without one, in an XEmbed system tray of the test's own.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/headless.h"
#include "ui/text_util.h"
#include "ui/tray_icon.h"
#include "x_test_util.h"
// X last: its macros (None, KeyPress, ...) would spoil the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include "x_tray_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

namespace {

std::string TmpDir() {
  const char* t = getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp");
}

// A program of the test whose stdout is read line by line while the UI loop runs.
class Child {
 public:
  bool Start(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    int in[2];
    if (pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(in[0]);
    in_ = in[1];
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }
  // Runs the UI loop until the program prints a line starting with `line`, which it then takes
  // (the rest of the line goes to `rest`).
  bool WaitLine(const std::string& line, int ms = 10000, std::string* rest = nullptr) {
    size_t at = std::string::npos;
    bool seen = PumpUntil([&] {
      char buf[256];
      ssize_t n;
      while ((n = read(out_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
      at = text_.find(line);
      while (at != std::string::npos && at != 0 && text_[at - 1] != '\n') at = text_.find(line, at + 1);
      return at != std::string::npos && text_.find('\n', at) != std::string::npos;
    }, ms);
    if (!seen) return false;
    size_t end = text_.find('\n', at);
    if (rest) *rest = text_.substr(at + line.size(), end - at - line.size());
    text_.erase(0, end + 1);
    return true;
  }
  void Send(const std::string& line) {
    if (in_ >= 0) (void)!write(in_, (line + "\n").data(), line.size() + 1);
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  int in_ = -1;
  std::string text_;
};

// Drops as the window's handler reads them: every path through the handle, the point, and whether
// the handle still answers after DragFinish.
struct DropLog : IUIMessageFilter {
  std::vector<std::vector<std::wstring>> drops;
  POINT point{0, 0};
  BOOL in_client = FALSE;
  UINT after_finish = 1;
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM, bool& handled) override {
    if (msg != WM_DROPFILES) return 0;
    HDROP drop = reinterpret_cast<HDROP>(wparam);
    std::vector<std::wstring> paths;
    UINT count = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      wchar_t buf[260];
      DragQueryFile(drop, i, buf, 260);
      paths.push_back(buf);
    }
    in_client = DragQueryPoint(drop, &point);
    DragFinish(drop);
    after_finish = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    drops.push_back(paths);
    handled = true;
    return 0;
  }
};

}  // namespace

// A press in another program's window, a drag across the screen and a release over the window: the
// files arrive through XDND as WM_DROPFILES, in order, with the point of the drop. The points come
// from where both windows really are and both are raised before each drag, so the drag holds on a
// display that other programs share (a window manager placing windows, other windows on top), and
// every wait is for the other side's answer, not for a time, so it holds on a loaded machine.
TEST(GtkDesktop, FilesDraggedFromAnotherProgramAreDroppedOntoTheWindow) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  std::string dir = TmpDir() + "/ui_drop_" + std::to_string(getpid());
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
  // A name with a space and Chinese characters: the URI list carries it escaped.
  std::vector<std::string> files = {dir + "/安装包 1.apk", dir + "/notes.txt"};
  for (auto& f : files) std::ofstream(f) << "x";
  kit_test::RunOnUi([&] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"sample/", L"sample.xml");
    HWND hwnd = form->Create(nullptr, L"drop test", 0, 0);
    ASSERT_TRUE(hwnd);
    SetWindowPos(hwnd, nullptr, 500, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    DropLog log;
    form->AddMessageFilter(&log);
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hwnd); }));

    Child source;
    ASSERT_TRUE(source.Start({UI_DRAG_SOURCE, "40", "100", "200", "150", files[0], files[1]}));
    std::string where;
    ASSERT_TRUE(source.WaitLine("ready ", 30000, &where)) << "the drag source did not start";
    int sx = 0, sy = 0;
    ASSERT_EQ(sscanf(where.c_str(), "%d %d", &sx, &sy), 2) << where;

    // From the middle of the source to a point of the window (client coordinates), in steps.
    auto drag = [&](int cx, int cy) {
      SetForegroundWindow(hwnd);
      source.Send("raise");
      ASSERT_TRUE(source.WaitLine("raised", 30000));
      kit_test::PumpFor(100);
      RECT wr{};
      ASSERT_TRUE(GetWindowRect(hwnd, &wr));
      const int ax = sx + 60, ay = sy + 60, tx = wr.left + cx, ty = wr.top + cy;
      ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(ax), std::to_string(ay), "mousedown", "1"}), 0);
      for (int step = 1; step <= 8; ++step) {
        int x = ax + (tx - ax) * step / 8, y = ay + (ty - ay) * step / 8;
        ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
        kit_test::PumpFor(40);
        // The source begins its drag once it has read the press and a move past its threshold; a
        // source slower than the pointer would begin it after the release, with no drop.
        if (step == 1) {
          ASSERT_TRUE(source.WaitLine("began", 30000)) << "the drag did not begin";
        }
      }
      // A last move on the spot: the window has answered the earlier ones by the time it is made.
      kit_test::PumpFor(200);
      ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(tx), std::to_string(ty)}), 0);
      kit_test::PumpFor(200);
      ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}), 0);
      ASSERT_TRUE(source.WaitLine("done", 30000)) << "the drag did not end";
    };
    // A window that does not accept files takes nothing.
    drag(100, 80);
    kit_test::PumpFor(300);
    EXPECT_TRUE(log.drops.empty());

    DragAcceptFiles(hwnd, TRUE);
    kit_test::PumpFor(100);
    drag(120, 90);
    ASSERT_TRUE(PumpUntil([&] { return !log.drops.empty(); }, 20000)) << "no WM_DROPFILES";
    ASSERT_EQ(log.drops.size(), 1u);
    ASSERT_EQ(log.drops[0].size(), 2u);
    EXPECT_EQ(WideToUtf8(log.drops[0][0]), files[0]);
    EXPECT_EQ(WideToUtf8(log.drops[0][1]), files[1]);
    EXPECT_TRUE(log.in_client);
    EXPECT_EQ(log.point.x, 120);
    EXPECT_EQ(log.point.y, 90);
    EXPECT_EQ(log.after_finish, 0u) << "a finished drop still answers";
    form->RemoveMessageFilter(&log);
    form->Destroy();
  });
  GlobalManager::Shutdown();
  for (auto& f : files) unlink(f.c_str());
  rmdir(dir.c_str());
}

namespace {

// A session bus of the test's own, so the icon is published where the test can see it.
class SessionBus {
 public:
  bool Start() {
    address_ = SpawnForLine({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}, &pid_);
    if (address_.empty()) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
  }
  ~SessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
};

GDBusConnection* Connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The panel's side of the protocol: the watcher that items register with, on a thread of its own.
class Watcher {
 public:
  explicit Watcher(std::string address) : address_(std::move(address)) {}
  bool Start() {
    thread_ = std::thread([this] { Run(); });
    for (int i = 0; i < 500 && !ready_.load(); ++i) g_usleep(10000);
    return owned_.load();
  }
  ~Watcher() {
    if (loop_) g_main_context_invoke(ctx_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    if (thread_.joinable()) thread_.join();
  }
  // The item's bus name and object path, once it has registered.
  bool Registered(std::string* service, std::string* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    *service = service_;
    *path = path_;
    return !service_.empty();
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<Watcher*>(self_ptr);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* arg = nullptr;
      g_variant_get(params, "(&s)", &arg);
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->service_ = arg[0] == '/' ? sender : arg;
      self->path_ = arg[0] == '/' ? arg : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                         gpointer self_ptr) {
    auto* self = static_cast<Watcher*>(self_ptr);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (!self->service_.empty()) g_variant_builder_add(&b, "s", (self->service_ + self->path_).c_str());
    return g_variant_builder_end(&b);
  }

  void Run() {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* conn = Connect(address_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, OnGet, nullptr, {}};
    if (conn && node) {
      g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      owned_ = answer == 1;
      loop_ = g_main_loop_new(ctx_, FALSE);
      ready_ = true;
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    ready_ = true;
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::string address_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false}, owned_{false};
  std::mutex mutex_;
  std::string service_, path_;
};

// A call to the icon's objects, made off the UI thread (which answers it) while the UI loop runs.
GVariant* CallItem(GDBusConnection* conn, const std::string& service, const std::string& path, const char* iface,
                   const char* method, GVariant* params, const char* reply_type) {
  if (params) g_variant_ref_sink(params);
  auto fut = std::async(std::launch::async, [&] {
    return g_dbus_connection_call_sync(conn, service.c_str(), path.c_str(), iface, method, params,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  });
  PumpUntil([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
  GVariant* r = fut.get();
  if (params) g_variant_unref(params);
  return r;
}

std::string ItemProperty(GDBusConnection* conn, const std::string& service, const std::string& path,
                         const char* name) {
  GVariant* r = CallItem(conn, service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!r) return "<no answer>";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "<not a string>";
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

// The menu's entries as the panel reads them: (id, label or "-" for a separator).
std::vector<std::pair<int, std::string>> MenuLayout(GDBusConnection* conn, const std::string& service,
                                                    const std::string& menu_path) {
  std::vector<std::pair<int, std::string>> out;
  GVariant* r = CallItem(conn, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!r) return out;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    out.emplace_back(id, g_strcmp0(type, "separator") == 0 ? "-" : (label ? label : ""));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

// Commands reaching the window, with the thread they arrived on.
struct CommandLog : IUIMessageFilter {
  std::vector<UINT> ids;
  bool off_thread = false;
  std::thread::id ui = std::this_thread::get_id();
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM, bool& handled) override {
    if (msg != WM_COMMAND) return 0;
    ids.push_back(LOWORD(wparam));
    off_thread |= std::this_thread::get_id() != ui;
    handled = true;
    return 0;
  }
};

bool WritePng(const std::string& path, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 22, 22);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

// The icon as a panel sees it: registered with the watcher, its title, image and menu; the panel's
// click on an entry and its activation of the icon arrive at the window as WM_COMMAND on the UI
// thread; a new tip shows; a removed icon is gone from the bus.
TEST(GtkDesktop, TrayIconIsPublishedWithItsMenuAndAnswersThePanel) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus started on the test's session bus
  SessionBus bus;
  ASSERT_TRUE(bus.Start()) << "no dbus-daemon";
  Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.Start()) << "the watcher's name is taken";
  GDBusConnection* panel = Connect(bus.address());
  ASSERT_TRUE(panel);
  std::string dir = TmpDir();
  std::string icon = dir + "/ui_tray_" + std::to_string(getpid()) + ".png";
  std::string icon2 = dir + "/ui_tray2_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(WritePng(icon, 0.1, 0.5, 0.9));
  ASSERT_TRUE(WritePng(icon2, 0.9, 0.5, 0.1));

  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([&] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"sample/", L"sample.xml");
    HWND hwnd = form->Create(nullptr, L"tray test", 0, 0);
    ASSERT_TRUE(hwnd);
    CommandLog log;
    form->AddMessageFilter(&log);

    TrayIcon tray;
    EXPECT_FALSE(tray.Add(hwnd, Utf8ToWide(dir + "/no_such_icon.png"), L"x"));
    EXPECT_FALSE(tray.Add(reinterpret_cast<HWND>(uintptr_t{999999}), Utf8ToWide(icon), L"x"));
    tray.SetMenu({{3051, L"显示主面板"}, {0, L""}, {3050, L"退出"}}, 3051);
    ASSERT_TRUE(tray.Add(hwnd, Utf8ToWide(icon), L"Ombrel云手机"));
    EXPECT_FALSE(tray.Add(hwnd, Utf8ToWide(icon), L"again"));

    std::string service, path;
    ASSERT_TRUE(PumpUntil([&] { return watcher.Registered(&service, &path); }, 10000))
        << "the icon never registered with the watcher";
    EXPECT_EQ(ItemProperty(panel, service, path, "Title"), "Ombrel云手机");
    EXPECT_EQ(ItemProperty(panel, service, path, "Status"), "Active");
    EXPECT_EQ(ItemProperty(panel, service, path, "IconName"), icon);
    std::string menu_path = ItemProperty(panel, service, path, "Menu");
    auto entries = MenuLayout(panel, service, menu_path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "显示主面板");
    EXPECT_EQ(entries[1].second, "-");
    EXPECT_EQ(entries[2].second, "退出");

    // The panel's click on "退出".
    GVariant* r = CallItem(panel, service, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", entries[2].first, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (r) g_variant_unref(r);
    ASSERT_TRUE(PumpUntil([&] { return !log.ids.empty(); })) << "the chosen entry never reached the window";
    EXPECT_EQ(log.ids, std::vector<UINT>{3050});
    // The panel's activation of the icon (a middle click) chooses the default entry.
    r = CallItem(panel, service, path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 5, 5),
                 nullptr);
    if (r) g_variant_unref(r);
    ASSERT_TRUE(PumpUntil([&] { return log.ids.size() == 2; })) << "the activation never reached the window";
    EXPECT_EQ(log.ids[1], 3051u);
    EXPECT_FALSE(log.off_thread);

    ASSERT_TRUE(tray.Modify(Utf8ToWide(icon2), L"新的提示"));
    EXPECT_TRUE(PumpUntil([&] { return ItemProperty(panel, service, path, "Title") == "新的提示"; }, 3000));
    EXPECT_EQ(ItemProperty(panel, service, path, "IconName"), icon2);
    EXPECT_FALSE(tray.Modify(Utf8ToWide(dir + "/no_such_icon.png"), L""));

    tray.Remove();
    EXPECT_FALSE(tray.IsAdded());
    EXPECT_TRUE(PumpUntil([&] { return ItemProperty(panel, service, path, "Title") == "<no answer>"; }, 3000))
        << "the removed icon still answers on the bus";
    form->RemoveMessageFilter(&log);
    form->Destroy();
  });
  GlobalManager::Shutdown();
  g_object_unref(panel);
  unlink(icon.c_str());
  unlink(icon2.c_str());
}

namespace {

// The cursor the X server shows now, as XFixes reads it back.
struct CursorImage {
  int w = 0, h = 0, xhot = 0, yhot = 0;
  std::vector<unsigned long> pixels;
  bool operator==(const CursorImage& o) const {
    return w == o.w && h == o.h && xhot == o.xhot && yhot == o.yhot && pixels == o.pixels;
  }
};

CursorImage ShownCursor(Display* dpy) {
  CursorImage out;
  XFixesCursorImage* img = XFixesGetCursorImage(dpy);
  if (!img) return out;
  out.w = img->width;
  out.h = img->height;
  out.xhot = img->xhot;
  out.yhot = img->yhot;
  out.pixels.assign(img->pixels, img->pixels + img->width * img->height);
  XFree(img);
  return out;
}

// The layout of the desktop tests in a real window at (x, y), on the screen; null when it is not.
kit_test::TestForm* ShowDesktopForm(int x, int y) {
  auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"desktop/", L"desktop.xml");
  HWND hwnd = form->Create(nullptr, L"desktop test", 0, 0);
  if (!hwnd) {
    delete form;
    return nullptr;
  }
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  form->ShowWindow();
  if (!PumpUntil([&] { return IsWindowVisible(hwnd); })) return nullptr;
  kit_test::PumpFor(200);
  return form;
}

void MovePointer(int x, int y) {
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
  kit_test::PumpFor(80);
}

}  // namespace

// Each cursor kind of "cursortype" shows its X cursor over its control in a real window: the image
// the server shows is the one of the glyph of the X cursor font, shown over a window of the test's
// own for comparison. A disabled control of the hand shows the arrow. The glyphs are compared as the
// X server draws them itself (a cursor theme would animate the watch).
TEST(GtkDesktop, CursorKindsShowTheirXCursors) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  setenv("XCURSOR_PATH", "/nonexistent/kit-test-no-cursors", 1);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  int event_base = 0, error_base = 0, major = 4, minor = 0;
  ASSERT_TRUE(XFixesQueryExtension(dpy, &event_base, &error_base));
  XFixesQueryVersion(dpy, &major, &minor);

  // The glyphs expected for the kinds 0 to 11, in the order of the table.
  const unsigned kGlyphs[] = {XC_left_ptr, XC_hand2, XC_xterm, XC_watch, XC_crosshair, XC_bottom_right_corner,
                              XC_bottom_left_corner, XC_sb_h_double_arrow, XC_sb_v_double_arrow, XC_fleur,
                              XC_watch, XC_question_arrow};
  XSetWindowAttributes attrs = {};
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
  ::Window probe = XCreateWindow(dpy, DefaultRootWindow(dpy), 900, 500, 100, 100, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, probe);
  XSync(dpy, False);
  std::vector<CursorImage> expected;
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([&] {
    for (unsigned glyph : kGlyphs) {
      Cursor c = XCreateFontCursor(dpy, glyph);
      XDefineCursor(dpy, probe, c);
      XSync(dpy, False);
      MovePointer(950, 550);
      expected.push_back(ShownCursor(dpy));
      MovePointer(960, 560);  // the server shows a new cursor at the next motion at the latest
      expected.back() = ShownCursor(dpy);
      XFreeCursor(dpy, c);
    }
    EXPECT_FALSE(expected[0] == expected[1]) << "the X server shows no cursors";

    const int x0 = 100, y0 = 100;
    auto* form = ShowDesktopForm(x0, y0);
    ASSERT_TRUE(form) << "the window did not show";
    for (int kind = 0; kind < 12; ++kind) {
      Control* c = form->FindControl(L"c" + std::to_wstring(kind));
      ASSERT_TRUE(c);
      UiRect rc = c->GetPos();
      MovePointer(x0 + rc.left + 20, y0 + rc.top + 12);
      MovePointer(x0 + rc.left + 25, y0 + rc.top + 15);
      EXPECT_TRUE(PumpUntil([&] { return ShownCursor(dpy) == expected[kind]; }, 3000))
          << "kind " << kind << " shows another cursor";
      EXPECT_EQ(form->GetCursorKind(), kind);
    }
    UiRect off = form->FindControl(L"off")->GetPos();
    MovePointer(x0 + off.left + 20, y0 + off.top + 12);
    MovePointer(x0 + off.left + 25, y0 + off.top + 15);
    EXPECT_TRUE(PumpUntil([&] { return ShownCursor(dpy) == expected[0]; }, 3000))
        << "a disabled hand control does not show the arrow";
    form->Destroy();
  });
  GlobalManager::Shutdown();
  XDestroyWindow(dpy, probe);
  XCloseDisplay(dpy);
}

// A control's tip in a real window: the pointer moved onto the control with xdotool and left there
// brings the tip up under it (checked on a screenshot); moving away takes it down again.
TEST(GtkDesktop, ToolTipShowsUnderThePointerAfterHover) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([&] {
    const int x0 = 100, y0 = 100;
    auto* form = ShowDesktopForm(x0, y0);
    ASSERT_TRUE(form) << "the window did not show";
    UiRect rc = form->FindControl(L"tip")->GetPos();
    const int px = x0 + rc.left + 20, py = y0 + rc.top + 10;
    MovePointer(px - 3, py);
    MovePointer(px, py);
    HWND tip = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (tip = FindWindow(L"ToolTip", L"点击复制设备号")) && IsWindowVisible(tip); }))
        << "no tip after hovering";
    RECT wr{};
    GetWindowRect(tip, &wr);
    EXPECT_EQ(wr.left, px);
    EXPECT_EQ(wr.top, py + 20);
    Shot shot;
    std::string path = TmpDir() + "/ui_gtk_tooltip_" + std::to_string(getpid()) + ".png";
    EXPECT_TRUE(shot.WaitFor(path, wr.left, wr.top, 0x767676u)) << "the tip's frame is not on the screen";
    EXPECT_EQ(shot.At(wr.left + 3, wr.top + 3), 0xFFFFFFu);
    if (!getenv("UI_KEEP_SHOTS")) unlink(path.c_str());

    MovePointer(x0 + 5, y0 + 5);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(tip); })) << "the tip stayed after the pointer left";
    form->Destroy();
  });
  GlobalManager::Shutdown();
}


// Where no panel watches the session bus, the icon docks in the XEmbed system tray instead: it shows
// there (checked on a screenshot), a click on it opens its menu at the tray and a click on an entry
// reaches the window as WM_COMMAND.
TEST(GtkDesktop, TrayIconFallsBackToTheXEmbedTray) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kit-test-no-bus", 1);  // no panel, at once
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  std::unique_ptr<Display, int (*)(Display*)> close_dpy(dpy, XCloseDisplay);
  const int bx = 1200, by = 20;
  x_test::XEmbedTray tray_host(dpy);
  ASSERT_TRUE(tray_host.Start(bx, by)) << "the tray selection is taken";
  std::string icon = TmpDir() + "/ui_tray_fb_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(WritePng(icon, 0.9, 0.2, 0.2));
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([&] {
    auto* form = ShowDesktopForm(100, 100);
    ASSERT_TRUE(form);
    CommandLog log;
    form->AddMessageFilter(&log);
    TrayIcon tray;
    tray.SetMenu({{3051, L"显示主面板"}, {0, L""}, {3050, L"退出"}}, 3051);
    ASSERT_TRUE(tray.Add(form->GetHWND(), Utf8ToWide(icon), L"Ombrel云手机"));
    ASSERT_TRUE(PumpUntil([&] { return tray_host.Poll(); }, 15000)) << "no icon asked to dock in the tray";
    kit_test::PumpFor(500);
    tray_host.Poll();
    tray_host.Dock();
    Shot shot;
    std::string path = TmpDir() + "/ui_gtk_tray_" + std::to_string(getpid()) + ".png";
    EXPECT_TRUE(shot.WaitFor(path, bx + 12, by + 12, 0xE63333u)) << "the icon's image is not in the tray";

    // A click on the icon opens the menu; the entry under "退出" is clicked.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(bx + 12), std::to_string(by + 12), "click", "1"}), 0);
    // The menu is the only light area below the tray box: find its top left corner.
    int menu_top = -1, menu_x = -1;
    for (int tries = 0; tries < 30 && menu_top < 0; ++tries) {
      kit_test::PumpFor(200);
      ASSERT_TRUE(shot.Take(path));
      for (int y = by + x_test::XEmbedTray::kSize; y < by + 200 && menu_top < 0; ++y)
        for (int x = bx - 200; x < 1280 && menu_top < 0; ++x)
          if ((shot.At(x, y) & 0xFF) > 0xC0 && (shot.At(x, y) >> 16) > 0xC0) {
            menu_top = y;
            menu_x = x;
          }
    }
    ASSERT_GE(menu_top, 0) << "no menu on the screen after the click";
    if (getenv("UI_KEEP_SHOTS")) std::printf("screenshot %s menu at %d,%d\n", path.c_str(), menu_x, menu_top);
    else unlink(path.c_str());
    // Entries from the top: "显示主面板", a separator, "退出"; walk down until a click chooses.
    for (int dy = 8; dy < 120 && log.ids.empty(); dy += 6) {
      ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(menu_x + 30), std::to_string(menu_top + dy)}), 0);
      kit_test::PumpFor(60);
      if (dy < 40) continue;  // past the first entry and the separator
      ASSERT_EQ(RunTool({"xdotool", "click", "1"}), 0);
      PumpUntil([&] { return !log.ids.empty(); }, 500);
    }
    EXPECT_EQ(log.ids, std::vector<UINT>{3050});
    form->RemoveMessageFilter(&log);
    tray.Remove();
    form->Destroy();
  });
  GlobalManager::Shutdown();
  unlink(icon.c_str());
}
