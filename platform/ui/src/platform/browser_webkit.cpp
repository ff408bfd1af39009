// The browser engine on WebKitGTK: one web context for the process (its network process, its web
// processes in bubblewrap's sandbox, its data under the manager's folder), and web views placed in
// a child container of a kit window's GTK top-level. The only file that includes WebKit.

#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser_view.h"
#include "native_window.h"
#include "ui/window.h"

namespace nim_comp {
namespace browser {
namespace {

// A container over the whole client area that asks for no size of its own (the kit decides the
// window's size) and gives each child exactly the rect the kit set for it.
struct ViewHost {
  GtkFixed parent;
};
struct ViewHostClass {
  GtkFixedClass parent_class;
};

G_DEFINE_TYPE(ViewHost, view_host, GTK_TYPE_FIXED)

const char kRectKey[] = "ui-view-rect";

void ViewHostMeasure(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }

void ViewHostAllocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) {
    auto* child = GTK_WIDGET(c->data);
    if (!gtk_widget_get_visible(child)) continue;
    auto* rc = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), kRectKey));
    GtkRequisition unused;
    gtk_widget_get_preferred_size(child, &unused, nullptr);  // GTK wants a measure before an allocation
    GtkAllocation a = {allocation->x + (rc ? rc->x : 0), allocation->y + (rc ? rc->y : 0), rc ? rc->width : 1,
                       rc ? rc->height : 1};
    gtk_widget_size_allocate(child, &a);
  }
  g_list_free(children);
}

void view_host_class_init(ViewHostClass* klass) {
  GtkWidgetClass* w = GTK_WIDGET_CLASS(klass);
  w->get_preferred_width = ViewHostMeasure;
  w->get_preferred_height = ViewHostMeasure;
  w->size_allocate = ViewHostAllocate;
}

void view_host_init(ViewHost*) {}

// The host of a kit window, made on first use; null when the window has no GTK top-level.
GtkWidget* HostOf(ui::Window* window) {
  ui::INativeWindow* native = window ? window->native() : nullptr;
  GtkWidget* top = native ? native->Toplevel() : nullptr;
  if (!top) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
  if (child) return G_TYPE_CHECK_INSTANCE_TYPE(child, view_host_get_type()) ? child : nullptr;
  GtkWidget* host = GTK_WIDGET(g_object_new(view_host_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(top), host);
  gtk_widget_show(host);
  return host;
}

// The process's web context and the extra trust for pages.
struct Engine {
  WebKitWebContext* context = nullptr;
  GTlsDatabase* extra_ca = nullptr;
};
Engine g_engine;

WebKitWebContext* ContextFor(const EngineConfig& config) {
  if (g_engine.context) return g_engine.context;
  WebKitWebsiteDataManager* data =
      config.data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", (config.data_dir + "/data").c_str(),
                                            "base-cache-directory", (config.data_dir + "/cache").c_str(), nullptr);
  g_engine.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Pages run in bubblewrap's sandbox (WebKit's own switch WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
  // turns it off where user namespaces are not allowed).
  webkit_web_context_set_sandbox_enabled(g_engine.context, TRUE);
  if (!config.ca_file.empty()) {
    GError* err = nullptr;
    g_engine.extra_ca = g_tls_file_database_new(config.ca_file.c_str(), &err);
    if (err) {
      fprintf(stderr, "browser: CA file %s not used: %s\n", config.ca_file.c_str(), err->message);
      g_error_free(err);
    }
  }
  return g_engine.context;
}

// Whether the chain of `cert` leads to one of the extra authorities and names `host`.
bool TrustedByExtraCa(GTlsCertificate* cert, const char* uri) {
  if (!g_engine.extra_ca || !cert) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  bool ok = false;
  if (const char* host = g_uri_get_host(parsed)) {
    int port = g_uri_get_port(parsed);
    GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443));
    GError* err = nullptr;
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(g_engine.extra_ca, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &err);
    ok = !err && flags == 0;
    if (err) g_error_free(err);
    g_object_unref(identity);
  }
  g_uri_unref(parsed);
  return ok;
}

// An address as WebKit reports it: the scheme's default port and an empty path made explicit.
std::string Normalized(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
  if (!parsed) return uri;
  char* text = g_uri_to_string(parsed);
  std::string out = text ? text : uri;
  g_free(text);
  g_uri_unref(parsed);
  return out;
}

std::string HostOfUri(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  return host;
}

// A load that another one replaced (the program's, or WebKit's own when it moves a navigation to
// another web process) or that the program stopped.
bool IsCancel(const GError* error) {
  return (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

BrowserError KindOf(const GError* error) {
  if (error->domain == G_TLS_ERROR) return BrowserError::kTls;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)
    return BrowserError::kUnsupported;
  if (error->domain == WEBKIT_POLICY_ERROR) return BrowserError::kUnsupported;
  return BrowserError::kNetwork;
}

class WebKitView : public IBrowserView {
 public:
  WebKitView(GtkWidget* host, WebKitWebContext* context, ViewEvents events)
      : host_(host), events_(std::move(events)) {
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_ref_sink(view_);
    g_object_set_data_full(G_OBJECT(view_), kRectKey, g_new0(GdkRectangle, 1), g_free);
    g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitle), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(OnUri), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnTerminated), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    gtk_fixed_put(GTK_FIXED(host_), view_, 0, 0);
  }

  ~WebKitView() override {
    if (reload_source_) g_source_remove(reload_source_);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(view_);
    g_object_unref(view_);
  }

  void SetRect(const ui::UiRect& rc) override {
    auto* r = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(view_), kRectKey));
    *r = {rc.left, rc.top, std::max(rc.GetWidth(), 1), std::max(rc.GetHeight(), 1)};
    gtk_widget_queue_resize(view_);
  }
  void Show(bool show) override { gtk_widget_set_visible(view_, show); }
  void LoadUrl(const std::string& url) override {
    NewLoad(url);
    webkit_web_view_load_uri(Web(), url.c_str());
  }
  void GoBack() override {
    NewLoad(ItemUri(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(Web()))));
    webkit_web_view_go_back(Web());
  }
  void GoForward() override {
    NewLoad(ItemUri(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(Web()))));
    webkit_web_view_go_forward(Web());
  }
  bool CanGoBack() const override { return webkit_web_view_can_go_back(Web()); }
  bool CanGoForward() const override { return webkit_web_view_can_go_forward(Web()); }
  void Reload() override {
    NewLoad(Url());
    webkit_web_view_reload(Web());
  }
  void Stop() override {
    NewLoad(std::string());
    webkit_web_view_stop_loading(Web());
  }
  bool IsLoading() const override { return webkit_web_view_is_loading(Web()); }
  std::string Url() const override {
    const char* u = webkit_web_view_get_uri(Web());
    return u ? u : "";
  }
  std::string Title() const override {
    const char* t = webkit_web_view_get_title(Web());
    return t ? t : "";
  }

 private:
  WebKitWebView* Web() const { return WEBKIT_WEB_VIEW(view_); }
  static std::string ItemUri(WebKitBackForwardListItem* item) {
    const char* u = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    return u ? u : "";
  }
  // The program starts a load of `uri` (empty: none): what was pending of the last one no longer
  // applies.
  void NewLoad(const std::string& uri) {
    program_uris_.clear();
    if (!uri.empty()) program_uris_.push_back(Normalized(uri.c_str()));
    stale_end_ = false;
    tls_retried_.clear();
    retry_ = Retry::kNone;
    error_page_ = ErrorPage::kNone;
    reloads_ = 0;
    if (reload_source_) g_source_remove(reload_source_);
    reload_source_ = 0;
  }
  static gboolean Reload(gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    self->reload_source_ = 0;
    self->retry_ = Retry::kNewLoadStarting;
    webkit_web_view_load_uri(self->Web(), self->reload_url_.c_str());
    return G_SOURCE_REMOVE;
  }

  // Each handler reads what it needs first and calls out last: the callback may free this view.
  static void OnTitle(GObject*, GParamSpec*, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (self->events_.title) self->events_.title(self->Title());
  }
  static void OnUri(GObject*, GParamSpec*, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (self->events_.url) self->events_.url(self->Url());
  }
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    // A load given up for a retry with a certificate now trusted ends and starts again unseen.
    if (event == WEBKIT_LOAD_FINISHED && self->retry_ == Retry::kOldLoadEnding) {
      self->retry_ = Retry::kNewLoadStarting;
      return;
    }
    // The end WebKit sends right after a failure that belonged to an earlier load.
    if (event == WEBKIT_LOAD_FINISHED && self->stale_end_) {
      self->stale_end_ = false;
      return;
    }
    if (event == WEBKIT_LOAD_STARTED && self->retry_ == Retry::kNewLoadStarting) {
      self->retry_ = Retry::kNone;
      return;
    }
    // WebKit's own page about a failed load is not a load of the program's.
    if (self->error_page_ == ErrorPage::kComing && event == WEBKIT_LOAD_STARTED) self->error_page_ = ErrorPage::kLoading;
    if (self->error_page_ == ErrorPage::kLoading) {
      if (event == WEBKIT_LOAD_FINISHED) self->error_page_ = ErrorPage::kNone;
      return;
    }
    if (event == WEBKIT_LOAD_REDIRECTED && !self->program_uris_.empty())
      if (const char* to = webkit_web_view_get_uri(view)) self->program_uris_.push_back(Normalized(to));
    if (event == WEBKIT_LOAD_STARTED) {
      self->failed_ = false;
      self->tls_failed_ = false;
      if (self->events_.load_start) self->events_.load_start();
    } else if (event == WEBKIT_LOAD_FINISHED && !self->failed_) {
      int status = 0;
      WebKitWebResource* main = webkit_web_view_get_main_resource(view);
      if (main)
        if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
          status = static_cast<int>(webkit_uri_response_get_status_code(response));
      // A navigation that WebKit moved to another web process can end on an empty page in place of
      // the address (its request never left): it is loaded again shortly, up to twice.
      const char* shown = webkit_web_view_get_uri(view);
      const char* loaded = main ? webkit_web_resource_get_uri(main) : nullptr;
      if (shown && loaded && strcmp(loaded, "about:blank") == 0 && strcmp(shown, "about:blank") != 0) {
        if (self->reloads_ < kMaxReloads) {
          ++self->reloads_;
          self->reload_url_ = shown;
          if (self->reload_source_) g_source_remove(self->reload_source_);
          self->reload_source_ = g_timeout_add(kReloadDelayMs, Reload, self);
          return;
        }
        self->failed_ = true;
        std::string failed = shown;
        if (self->events_.load_error) self->events_.load_error(BrowserError::kNetwork, "the page did not load", failed);
        return;
      }
      if (self->events_.load_end) self->events_.load_end(status);
    }
  }
  // A navigation the person made in the page is the view's current load too (the program's own
  // loads and WebKit's error pages are of the kind "other"; so are a script's, whose failure to
  // another address is then taken for stale news and not reported).
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self->program_uris_.empty()) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!action || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) return FALSE;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
      self->program_uris_.push_back(Normalized(uri));
    return FALSE;
  }
  // A failure of an earlier load can come after the program started the next one. It is told by
  // its address: neither the one the program asked for nor one the load was redirected to (the
  // view's own address is no guide: WebKit keeps showing the last one until a load commits). It is
  // not reported, and neither its end nor WebKit's page about it (which would replace the load
  // under way) follows.
  bool IsOurs(const char* uri) const {
    return std::find(program_uris_.begin(), program_uris_.end(), Normalized(uri)) != program_uris_.end();
  }
  bool IsStale(const char* uri) {
    if (program_uris_.empty() || !uri || IsOurs(uri)) return false;
    stale_end_ = true;
    return true;
  }
  // The error page that WebKit shows stays: a failed page is the browser's to show.
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (self->IsStale(uri)) return TRUE;
    if (self->tls_failed_) return FALSE;  // reported with the certificate
    self->failed_ = true;
    if (IsCancel(error)) return FALSE;  // nothing to report; no error page follows
    BrowserError kind = KindOf(error);
    self->error_page_ = ErrorPage::kComing;
    std::string text = error->message ? error->message : "";
    std::string failed = uri ? uri : "";
    if (self->events_.load_error) self->events_.load_error(kind, text, failed);
    return FALSE;
  }
  // A certificate that the system's store does not know may still lead to the manager's extra CA:
  // then it is allowed for its host, once per load, and the page loads again.
  static gboolean OnTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                              gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (self->IsStale(uri)) return TRUE;
    std::string host = HostOfUri(uri);
    if (!host.empty() && self->tls_retried_.find("|" + host + "|") == std::string::npos &&
        TrustedByExtraCa(cert, uri)) {
      self->tls_retried_ += "|" + host + "|";
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), cert, host.c_str());
      self->retry_ = Retry::kOldLoadEnding;
      webkit_web_view_load_uri(view, uri);
      return TRUE;
    }
    self->tls_failed_ = true;
    self->failed_ = true;
    std::string failed = uri ? uri : "";
    if (self->events_.load_error)
      self->events_.load_error(BrowserError::kTls, "the server's certificate is not trusted", failed);
    return TRUE;
  }
  static void OnTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
    auto* self = static_cast<WebKitView*>(self_ptr);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* u = webkit_web_view_get_uri(view);
    std::string failed = u ? u : "";
    if (self->events_.load_error)
      self->events_.load_error(BrowserError::kCrashed,
                               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page used too much memory"
                                                                                 : "the page's process ended",
                               failed);
  }

  GtkWidget* host_;
  GtkWidget* view_;
  ViewEvents events_;
  std::string tls_retried_;  // "|host|" for each host trusted through the extra CA in this load
  enum class Retry { kNone, kOldLoadEnding, kNewLoadStarting } retry_ = Retry::kNone;
  enum class ErrorPage { kNone, kComing, kLoading } error_page_ = ErrorPage::kNone;
  bool failed_ = false;
  static constexpr int kMaxReloads = 2;
  static constexpr guint kReloadDelayMs = 100;
  int reloads_ = 0;  // loads again after an empty end
  std::string reload_url_;
  guint reload_source_ = 0;
  bool tls_failed_ = false;
  // The program's last load's address, where it was redirected and where the person went from
  // there (links, forms, back and forward in the page).
  std::vector<std::string> program_uris_;
  bool stale_end_ = false;              // the next load end is that of a stale failure
};

bool IsEngineProcess(const std::string& comm) {
  return comm.rfind("WebKit", 0) == 0 || comm == "bwrap" || comm == "xdg-dbus-proxy";
}

}  // namespace

std::unique_ptr<IBrowserView> CreateView(ui::Window* window, const EngineConfig& config, ViewEvents events) {
  GtkWidget* host = HostOf(window);
  if (!host) return nullptr;
  return std::make_unique<WebKitView>(host, ContextFor(config), std::move(events));
}

int EngineProcessCount() {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  int count = 0;
  pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE* f = fopen(path, "re");
    if (!f) continue;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so split at the last ')'.
    char* open = strchr(buf, '(');
    char* close = strrchr(buf, ')');
    if (!open || !close || close < open) continue;
    std::string comm(open + 1, close);
    char state = 0;
    int ppid = 0;
    if (sscanf(close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z' && IsEngineProcess(comm)) ++count;
  }
  closedir(proc);
  return count;
}

bool ReleaseEngine(int wait_ms) {
  if (g_engine.extra_ca) g_object_unref(g_engine.extra_ca);
  g_engine.extra_ca = nullptr;
  bool had_engine = g_engine.context != nullptr;
  if (g_engine.context) g_object_unref(g_engine.context);
  g_engine.context = nullptr;
  if (!had_engine) return EngineProcessCount() == 0;
  // The processes end when their connections close; the default context carries WebKit's last
  // messages when this thread owns it.
  bool owner = g_main_context_acquire(nullptr);
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(wait_ms) * 1000;
  while (EngineProcessCount() > 0 && g_get_monotonic_time() < end) {
    if (owner)
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    g_usleep(10 * 1000);
  }
  if (owner) g_main_context_release(nullptr);
  return EngineProcessCount() == 0;
}

}  // namespace browser
}  // namespace nim_comp
