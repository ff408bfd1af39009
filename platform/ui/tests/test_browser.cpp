// The browser control and the engine's manager. In real windows (GTK on X11, an Xvfb of the test's
// own when DISPLAY is unset) the control shows pages of the stand-in service over HTTPS, trusting
// the service's test CA through the manager's settings; bad addresses fail with their kind; keys go
// to the page once it is clicked and back to the kit on a click elsewhere; quitting waits for open
// browsers and shutting down ends WebKit's processes. Headless, the control shows nothing and says
// so.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_util.h"
#include "nim_comp/cef_control.h"
#include "nim_comp/cef_manager.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"
#include "sim/web_face.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/text_util.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using nim_comp::BrowserError;
using nim_comp::CefControlBase;
using nim_comp::CefManager;
using namespace x_test;

namespace {

// The chat window of the tests: caption, the browser control in a grey frame, a text field below.
class BrowserForm : public kit_test::TestForm {
 public:
  BrowserForm() : TestForm(W(UI_TEST_DATA) + L"browser/", L"browser.xml") {}
  Control* CreateControl(const std::wstring& class_name) override {
    if (class_name != L"CefControl") return nullptr;
    if (CefManager::GetInstance()->IsEnableOffsetRender()) return new nim_comp::CefControl();
    return new nim_comp::CefNativeControl();
  }
  CefControlBase* Browser() { return static_cast<CefControlBase*>(FindControl(L"cef_control")); }
};

// What a control reported, in order.
struct Seen {
  std::vector<int> ends;
  std::vector<BrowserError> errors;
  std::vector<std::wstring> error_urls;
  std::vector<std::wstring> titles;
  std::vector<std::wstring> urls;
  int starts = 0;
  void Watch(CefControlBase* b) {
    b->AttachLoadStart([this] { ++starts; });
    b->AttachLoadEnd([this](int status) { ends.push_back(status); });
    b->AttachLoadError([this](BrowserError e, const std::wstring&, const std::wstring& url) {
      errors.push_back(e);
      error_urls.push_back(url);
    });
    b->AttachTitleChange([this](const std::wstring& t) { titles.push_back(t); });
    b->AttachUrlChange([this](const std::wstring& u) { urls.push_back(u); });
  }
  void Clear() { *this = Seen(); }
  std::string Describe() const {
    std::string d = "starts " + std::to_string(starts) + ", ends";
    for (int e : ends) d += " " + std::to_string(e);
    d += ", errors";
    for (size_t i = 0; i < errors.size(); ++i)
      d += " " + std::to_string(static_cast<int>(errors[i])) + " at " + ui::WideToUtf8(error_urls[i]);
    return d;
  }
  size_t Outcomes() const { return ends.size() + errors.size(); }
};

std::string U(const std::wstring& w) { return ui::WideToUtf8(w); }

// A folder of the test's own for the engine's data, removed at the end.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = testing::TempDir() + "ui_browser_XXXXXX";
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// The stand-in's pages over HTTPS (its test CA), the kit on GTK and the engine trusting the CA.
class BrowserGtk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
    web_.Attach(server_);
    ASSERT_TRUE(server_.Start());
    ASSERT_FALSE(data_.path.empty());
    ASSERT_TRUE(CefManager::GetInstance()->Initialize(W(data_.path + "/engine"),
                                                      {sim::TestCa::Shared()->CaFile()}, false));
    kit_test::StartKit(BackendType::kNative);
    ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  }
  void TearDown() override {
    GlobalManager::Shutdown();
    CefManager::GetInstance()->Shutdown();
    server_.Stop();
  }

  // Opens the chat window at (x0_, y0_) and waits for it to show.
  BrowserForm* Open() {
    auto* form = new BrowserForm();
    HWND hwnd = form->Create(nullptr, L"browser", 0, 0);
    if (!hwnd) return nullptr;
    SetWindowPos(hwnd, nullptr, x0_, y0_, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    if (!PumpUntil([&] { return IsWindowVisible(hwnd) != FALSE; })) return nullptr;
    seen_.Watch(form->Browser());
    return form;
  }
  // Loads and waits for the outcome (a load end or an error).
  void LoadAndWait(CefControlBase* b, const std::string& url) {
    seen_.Clear();
    b->LoadURL(W(url));
    PumpUntil([&] { return seen_.Outcomes() > 0; }, 30000);
    kit_test::PumpFor(50);  // late news of the same load
  }

  TempFolder data_;
  sim::HttpServer server_{{.tls = true}};
  sim::WebFace web_;
  Seen seen_;
  const int x0_ = 60, y0_ = 40;
};

const uint32_t kBand = 0x1677FFu;      // the chat page's band
const uint32_t kCaption = 0x2E6FFAu;   // the kit's caption ("blue")
const uint32_t kFrame = 0xEEEEEEu;     // the kit's box around the browser

}  // namespace

TEST(BrowserHeadless, ShowsNothingReportsNotAvailableAndQuitWaitsForIt) {
  kit_test::StartKit(BackendType::kHeadless);
  auto* manager = CefManager::GetInstance();
  EXPECT_FALSE(manager->IsEnableOffsetRender());
  int before = manager->GetBrowserCount();
  Seen seen;
  bool loop_quit_early = true;
  std::chrono::steady_clock::time_point closed;
  kit_test::UiThread ui;
  ui.quit_after_body = false;
  bool quit_asked = false;
  ui.body = [&] {
    [&] {
      auto* form = new BrowserForm();
      HWND hwnd = form->Create(nullptr, L"browser", 0, 0);
      ASSERT_TRUE(hwnd);
      form->ShowWindow();
      CefControlBase* b = form->Browser();
      ASSERT_TRUE(b);
      EXPECT_EQ(b->GetType(), L"CefNativeControl");
      EXPECT_EQ(manager->GetBrowserCount(), before + 1);
      seen.Watch(b);
      EXPECT_FALSE(b->IsAvailable());
      b->LoadURL(L"https://127.0.0.1:1/web/chat");
      EXPECT_TRUE(seen.errors.empty()) << "reported from inside LoadURL";
      kit_test::Pump();
      ASSERT_EQ(seen.errors.size(), 1u);
      EXPECT_EQ(seen.errors[0], BrowserError::kNotAvailable);
      EXPECT_EQ(seen.error_urls[0], L"https://127.0.0.1:1/web/chat");
      EXPECT_TRUE(seen.ends.empty());
      EXPECT_EQ(b->GetURL(), L"https://127.0.0.1:1/web/chat");
      EXPECT_FALSE(b->CanGoBack());
      EXPECT_FALSE(b->IsLoading());
      // Nothing is drawn over the control: its own background shows.
      headless::Flush(hwnd);
      UiRect r = b->GetPos();
      EXPECT_EQ(headless::GetPixel(hwnd, r.left + 20, r.top + 20) & 0xFFFFFF, 0xD0D0D0u);
      EXPECT_EQ(manager->GetEngineProcessCount(), 0);

      // Quitting waits for the open browser: the loop still runs 700 ms later, and ends once the
      // window (and with it the browser) is gone.
      manager->PostQuitMessage(0);
      quit_asked = true;
      nbase::ThreadManager::PostDelayedTask(
          [&, hwnd] {
            loop_quit_early = false;
            DestroyWindow(hwnd);
            closed = std::chrono::steady_clock::now();
          },
          nbase::TimeDelta::FromMilliseconds(700));
    }();
    if (!quit_asked) nbase::FrameworkThread::current()->StopSoon();  // a step failed
  };
  ui.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  EXPECT_FALSE(loop_quit_early) << "the loop was to wait for the open browser";
  // It is checked again every 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(1500));
  EXPECT_EQ(manager->GetBrowserCount(), before);
  GlobalManager::Shutdown();
  manager->Shutdown();
}

TEST_F(BrowserGtk, ShowsTheChatPageOfTheServiceAndNavigates) {
  web_.SetPage("/web/second",
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第二页</title></head>"
               "<body style=\"margin:0;background:#00A854\"></body></html>");
  kit_test::RunOnUi([&] {
    BrowserForm* form = Open();
    ASSERT_TRUE(form);
    CefControlBase* b = form->Browser();
    ASSERT_TRUE(b->IsAvailable());
    // A name with characters that HTML and the query must carry safely.
    std::string chat = server_.BaseUrl() + "/web/chat?c_name=%E5%BC%A0%E4%B8%89%3Cb%3E";
    LoadAndWait(b, chat);
    ASSERT_EQ(seen_.ends, std::vector<int>{200}) << seen_.Describe();
    EXPECT_EQ(seen_.starts, 1);
    EXPECT_TRUE(seen_.errors.empty());
    EXPECT_EQ(b->GetTitle(), L"在线客服");
    ASSERT_FALSE(seen_.titles.empty());
    EXPECT_EQ(seen_.titles.back(), L"在线客服");
    EXPECT_EQ(U(b->GetURL()), chat);
    EXPECT_EQ(web_.Received().back(), "/web/chat?c_name=%E5%BC%A0%E4%B8%89%3Cb%3E");
    EXPECT_GT(CefManager::GetInstance()->GetEngineProcessCount(), 0);

    // The page shows over the control's rect, the kit's drawing around it.
    UiRect r = b->GetPos();
    Shot shot;
    std::string path = kit_test::ShotPath("ui_browser_chat.png");
    ASSERT_TRUE(shot.WaitFor(path, x0_ + r.left + 10, y0_ + r.top + 10, kBand)) << "the page never showed";
    EXPECT_EQ(shot.At(x0_ + r.right - 10, y0_ + r.top + 60), kBand) << "band, right end";
    EXPECT_EQ(shot.At(x0_ + r.left + 10, y0_ + r.top + 70), 0xFFFFFFu) << "page under the band";
    EXPECT_EQ(shot.At(x0_ + r.left + 100, y0_ + r.bottom - 10), 0xFFFFFFu) << "page, bottom";
    EXPECT_EQ(shot.At(x0_ + 200, y0_ + 4), kCaption) << "the kit's caption";
    EXPECT_EQ(shot.At(x0_ + r.left - 4, y0_ + r.top + 10), kFrame) << "the kit's frame, left of the page";
    EXPECT_EQ(shot.At(x0_ + r.left + 10, y0_ + r.bottom + 4), kFrame) << "the kit's frame, under the page";

    // Another page, back and forward.
    LoadAndWait(b, server_.BaseUrl() + "/web/second");
    ASSERT_EQ(seen_.ends, std::vector<int>{200}) << seen_.Describe();
    EXPECT_EQ(b->GetTitle(), L"第二页");
    EXPECT_TRUE(b->CanGoBack());
    EXPECT_FALSE(b->CanGoForward());
    ASSERT_TRUE(shot.WaitFor(path, x0_ + r.left + 10, y0_ + r.top + 10, 0x00A854u));
    seen_.Clear();
    b->GoBack();
    ASSERT_TRUE(PumpUntil([&] { return b->GetTitle() == L"在线客服"; }, 30000));
    EXPECT_EQ(U(b->GetURL()), chat);
    ASSERT_FALSE(seen_.urls.empty());
    EXPECT_EQ(U(seen_.urls.back()), chat);
    EXPECT_TRUE(b->CanGoForward());
    EXPECT_TRUE(shot.WaitFor(path, x0_ + r.left + 10, y0_ + r.top + 10, kBand));

    // The window grows: the page follows the control's new rect.
    SetWindowPos(form->GetHWND(), nullptr, 0, 0, 800, 560, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return b->GetPos().GetWidth() > r.GetWidth(); }));
    UiRect grown = b->GetPos();
    EXPECT_TRUE(shot.WaitFor(path, x0_ + grown.right - 10, y0_ + grown.top + 10, kBand)) << "page, grown";
    EXPECT_EQ(shot.At(x0_ + grown.right + 4, y0_ + grown.top + 10), kFrame);

    // Hidden with its control.
    b->SetVisible(false);
    EXPECT_TRUE(shot.WaitFor(path, x0_ + grown.left + 10, y0_ + grown.top + 10, kFrame)) << "page still shown";
    b->SetVisible(true);
    EXPECT_TRUE(shot.WaitFor(path, x0_ + grown.left + 10, y0_ + grown.top + 10, kBand));
    shot.Take(path);  // the picture left for a look: the chat page in its window
    DestroyWindow(form->GetHWND());
  });
}

TEST_F(BrowserGtk, KeysGoToThePageOnceClickedAndBackToTheKit) {
  // The page's own script puts what is typed into its title (no bridge to the program).
  web_.SetPage("/web/form",
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>start</title></head>"
               "<body style=\"margin:0\"><input id=\"q\" style=\"width:300px;height:40px;font-size:20px\" "
               "oninput=\"document.title='typed:'+this.value\"></body></html>");
  kit_test::RunOnUi([&] {
    BrowserForm* form = Open();
    ASSERT_TRUE(form);
    CefControlBase* b = form->Browser();
    LoadAndWait(b, server_.BaseUrl() + "/web/form");
    ASSERT_EQ(seen_.ends, std::vector<int>{200}) << seen_.Describe();
    auto* edit = static_cast<RichEdit*>(form->FindControl(L"kit_edit"));
    ASSERT_TRUE(edit);
    UiRect r = b->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0_ + r.left + 100), std::to_string(y0_ + r.top + 20),
                       "click", "1"}), 0);
    kit_test::PumpFor(300);
    ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "30", "abc"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return b->GetTitle() == L"typed:abc"; }, 10000)) << U(b->GetTitle());
    EXPECT_EQ(edit->GetText(), L"") << "keys for the page reached the kit";

    UiRect e = edit->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0_ + e.left + 20), std::to_string(y0_ + e.top + 10),
                       "click", "1"}), 0);
    kit_test::PumpFor(200);
    ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "30", "xyz"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"xyz"; })) << U(edit->GetText());
    EXPECT_EQ(b->GetTitle(), L"typed:abc") << "keys for the kit reached the page";
    DestroyWindow(form->GetHWND());
  });
}

TEST_F(BrowserGtk, BadAddressesReportFailure) {
  // A port that nothing listens on, and a server whose certificate comes from another CA.
  int closed_port = 0;
  {
    sim::HttpServer gone;
    ASSERT_TRUE(gone.Start());
    closed_port = gone.Port();
    gone.Stop();
  }
  auto other_ca = sim::TestCa::Create("other CA");
  ASSERT_TRUE(other_ca);
  sim::HttpServer stranger({.tls = true, .credentials = other_ca->Server()});
  sim::WebFace stranger_web;
  stranger_web.Attach(stranger);
  ASSERT_TRUE(stranger.Start());

  struct Case {
    const char* name;
    std::string url;
    int status;           // a load end with this status, or
    BrowserError error;   // a failure of this kind
  };
  const std::string base = server_.BaseUrl();
  const std::vector<Case> cases = {
      {"trusted through the CA setting", base + "/web/chat", 200, BrowserError::kNone},
      {"host name checked against the certificate", server_.LocalhostUrl() + "/web/chat", 200, BrowserError::kNone},
      {"a missing page is a page", base + "/web/missing", 404, BrowserError::kNone},
      {"connection refused", "https://127.0.0.1:" + std::to_string(closed_port) + "/", 0, BrowserError::kNetwork},
      {"certificate of another CA", stranger.BaseUrl() + "/web/chat", 0, BrowserError::kTls},
      // Between servers of one host WebKit changes web process: each way round still holds.
      {"trusted again after it", base + "/web/chat", 200, BrowserError::kNone},
      {"another CA again", stranger.BaseUrl() + "/web/second", 0, BrowserError::kTls},
      {"unknown scheme", "nosuch://page", 0, BrowserError::kUnsupported},
  };
  kit_test::RunOnUi([&] {
    BrowserForm* form = Open();
    ASSERT_TRUE(form);
    CefControlBase* b = form->Browser();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      LoadAndWait(b, c.url);
      if (c.error == BrowserError::kNone) {
        EXPECT_EQ(seen_.ends, std::vector<int>{c.status}) << seen_.Describe();
        EXPECT_TRUE(seen_.errors.empty());
      } else {
        ASSERT_EQ(seen_.errors.size(), 1u) << seen_.Describe();
        EXPECT_EQ(static_cast<int>(seen_.errors[0]), static_cast<int>(c.error));
        EXPECT_EQ(U(seen_.error_urls[0]), c.url);
        EXPECT_TRUE(seen_.ends.empty()) << "a failed load also ended";
      }
    }
    EXPECT_TRUE(stranger_web.Received().empty()) << "a page went to a server that was not trusted";
    DestroyWindow(form->GetHWND());
  });
  stranger.Stop();
}

// The one web view in this process's windows.
WebKitWebView* FindWebView(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* c = children; c && !found; c = c->next) found = FindWebView(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}
WebKitWebView* FindWebView() {
  WebKitWebView* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t && !found; t = t->next) found = FindWebView(GTK_WIDGET(t->data));
  g_list_free(tops);
  return found;
}

// WebKit's news of a load can come after the program started the next one: a failure of the
// earlier address (as WebKit sends it: the failure, then the load's end) is not the new load's,
// and the new load goes on to its page.
TEST_F(BrowserGtk, ALateFailureOfTheLastLoadIsNotTheNextOnes) {
  int closed_port = 0;
  {
    sim::HttpServer gone;
    ASSERT_TRUE(gone.Start());
    closed_port = gone.Port();
    gone.Stop();
  }
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port) + "/";
  const std::string chat = server_.BaseUrl() + "/web/chat";
  const std::string missing = server_.BaseUrl() + "/web/missing";
  struct Case {
    const char* name;
    bool tls;  // the late news is a refused certificate, else a network failure
    std::string next;
    int status;
  };
  const std::vector<Case> cases = {{"connection failed", false, chat, 200},
                                   {"certificate refused", true, missing, 404}};
  kit_test::RunOnUi([&] {
    BrowserForm* form = Open();
    ASSERT_TRUE(form);
    CefControlBase* b = form->Browser();
    WebKitWebView* view = FindWebView();
    ASSERT_TRUE(view);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      LoadAndWait(b, refused);
      ASSERT_EQ(seen_.errors.size(), 1u) << seen_.Describe();
      // WebKit's page about the failure is shown before the next load.
      ASSERT_TRUE(PumpUntil([&] { return U(b->GetURL()) == refused && !b->IsLoading(); }, 30000));
      kit_test::PumpFor(100);
      seen_.Clear();
      b->LoadURL(W(c.next));
      gboolean handled = FALSE;
      if (c.tls) {
        g_signal_emit_by_name(view, "load-failed-with-tls-errors", refused.c_str(), nullptr,
                              G_TLS_CERTIFICATE_UNKNOWN_CA, &handled);
      } else {
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "Could not connect");
        g_signal_emit_by_name(view, "load-failed", WEBKIT_LOAD_STARTED, refused.c_str(), error, &handled);
        g_error_free(error);
      }
      g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_FINISHED);
      PumpUntil([&] { return !seen_.ends.empty(); }, 30000);
      kit_test::PumpFor(200);
      EXPECT_EQ(seen_.ends, std::vector<int>{c.status}) << seen_.Describe();
      EXPECT_TRUE(seen_.errors.empty()) << seen_.Describe();
      EXPECT_EQ(U(b->GetURL()), c.next);
    }
    DestroyWindow(form->GetHWND());
  });
}

// The web processes among this process's descendants (the sandbox's own pid namespace hides
// nothing from here).
std::vector<pid_t> WebProcesses() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string d = e.path().filename();
    if (d.empty() || d[0] < '1' || d[0] > '9') continue;
    std::ifstream f(e.path() / "stat");
    std::string line;
    std::getline(f, line);
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t pid = std::stoi(d);
    name[pid] = line.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(line.c_str() + close + 4);  // ") S ppid"
  }
  std::vector<pid_t> found;
  for (const auto& [pid, n] : name) {
    if (n.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

TEST_F(BrowserGtk, AWebProcessThatDiesIsReported) {
  kit_test::RunOnUi([&] {
    BrowserForm* form = Open();
    ASSERT_TRUE(form);
    CefControlBase* b = form->Browser();
    std::string chat = server_.BaseUrl() + "/web/chat";
    LoadAndWait(b, chat);
    ASSERT_EQ(seen_.ends, std::vector<int>{200}) << seen_.Describe();
    std::vector<pid_t> web = WebProcesses();
    ASSERT_EQ(web.size(), 1u);
    seen_.Clear();
    ASSERT_EQ(kill(web[0], SIGKILL), 0);
    ASSERT_TRUE(PumpUntil([&] { return !seen_.errors.empty(); }, 10000)) << "the end of the page went unseen";
    EXPECT_EQ(seen_.errors[0], BrowserError::kCrashed);
    EXPECT_EQ(U(seen_.error_urls[0]), chat);
    // The control goes on: the next load starts a new web process.
    LoadAndWait(b, chat);
    EXPECT_EQ(seen_.ends, std::vector<int>{200}) << seen_.Describe();
    DestroyWindow(form->GetHWND());
  });
}

TEST_F(BrowserGtk, QuitWaitsForTheBrowserAndShutdownEndsTheEngine) {
  auto* manager = CefManager::GetInstance();
  bool loop_quit_early = true;
  kit_test::UiThread ui;
  ui.quit_after_body = false;
  bool quit_asked = false;
  ui.body = [&] {
    [&] {
      BrowserForm* form = Open();
      ASSERT_TRUE(form);
      LoadAndWait(form->Browser(), server_.BaseUrl() + "/web/chat");
      ASSERT_EQ(seen_.ends, std::vector<int>{200}) << seen_.Describe();
      EXPECT_GT(manager->GetEngineProcessCount(), 0);
      manager->PostQuitMessage(0);
      quit_asked = true;
      HWND hwnd = form->GetHWND();
      nbase::ThreadManager::PostDelayedTask(
          [&, hwnd] {
            loop_quit_early = false;
            DestroyWindow(hwnd);
          },
          nbase::TimeDelta::FromMilliseconds(700));
    }();
    if (!quit_asked) nbase::FrameworkThread::current()->StopSoon();  // a step failed
  };
  ui.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  EXPECT_FALSE(loop_quit_early);
  EXPECT_EQ(manager->GetBrowserCount(), 0);
  // The program's order: the kit goes with the UI thread's clean-up, the engine after it.
  GlobalManager::Shutdown();
  manager->Shutdown();
  EXPECT_EQ(manager->GetEngineProcessCount(), 0) << "WebKit's processes outlived the shutdown";
  // TearDown shuts both down again: harmless.
}
