// The GTK backend's desktop services: the notification-area icon on Ayatana AppIndicator and the
// drag destination that takes dropped files.

#include "desktop_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <vector>

#include "nbase/thread_manager.h"
#include "ui/text_util.h"
#include "ui/window.h"

namespace ui {
namespace {

// The indicator's id names its object on the session bus, so it keeps to letters, digits and "_";
// the program's name makes it stable from one run to the next (panels remember icons by it).
std::string NewIndicatorId() {
  static int count = 0;
  const char* prg = g_get_prgname();
  std::string id;
  for (const char* p = prg ? prg : "kit"; *p; ++p) id += g_ascii_isalnum(*p) ? *p : '_';
  if (id.empty()) id = "kit";
  if (++count > 1) id.append(1, '_').append(std::to_string(count));
  return id;
}

class AppIndicatorTray : public INativeTray {
 public:
  explicit AppIndicatorTray(std::function<void(UINT)> command) : command_(std::move(command)) {
    indicator_ = app_indicator_new(NewIndicatorId().c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  ~AppIndicatorTray() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    DropMenu();
    g_object_unref(indicator_);
  }

  // The image goes by its full path: panels take a path for an icon name, and the XEmbed fallback
  // loads the file. (Naming it in a folder of icons instead makes the fallback read past the icon
  // theme's search path in AppIndicator.)
  bool SetIcon(const std::string& path) override {
    if (!gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr)) return false;
    app_indicator_set_icon_full(indicator_, path.c_str(), tip_.c_str());
    return true;
  }
  void SetTip(const std::string& tip) override {
    tip_ = tip;
    app_indicator_set_title(indicator_, tip.c_str());
  }
  void SetMenu(const std::vector<TrayMenuEntry>& entries, UINT default_id) override {
    DropMenu();
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* default_item = nullptr;
    for (const TrayMenuEntry& e : entries) {
      GtkWidget* item = e.id ? gtk_menu_item_new_with_label(e.text.c_str()) : gtk_separator_menu_item_new();
      if (e.id) {
        g_object_set_data(G_OBJECT(item), "kit-command", GUINT_TO_POINTER(e.id));
        g_signal_connect(item, "activate", G_CALLBACK(OnActivate), this);
        if (e.id == default_id) default_item = item;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_secondary_activate_target(indicator_, default_item);
    // A panel shows the icon only once it has a menu.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

 private:
  static void OnActivate(GtkMenuItem* item, gpointer self_ptr) {
    auto* self = static_cast<AppIndicatorTray*>(self_ptr);
    UINT id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "kit-command"));
    if (id && self->command_) self->command_(id);
  }
  void DropMenu() {
    if (!menu_) return;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* i = items; i; i = i->next) g_signal_handlers_disconnect_by_data(i->data, this);
    g_list_free(items);
    g_object_unref(menu_);
    menu_ = nullptr;
  }

  std::function<void(UINT)> command_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string tip_;
};

// The dropped URIs that name local files, as paths; other URIs are left out.
std::vector<std::wstring> DroppedPaths(GtkSelectionData* data) {
  std::vector<std::wstring> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    gchar* utf8 = file ? g_filename_to_utf8(file, -1, nullptr, nullptr, nullptr) : nullptr;
    if (utf8) paths.push_back(Utf8ToWide(utf8));
    g_free(utf8);
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

// The drop reaches the window as a task of its own, after GTK has answered the drag source.
void OnDragData(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint, gpointer) {
  auto* window = static_cast<Window*>(g_object_get_data(G_OBJECT(widget), "kit-window"));
  std::vector<std::wstring> paths = DroppedPaths(data);
  if (!window || paths.empty()) return;
  std::weak_ptr<nbase::WeakFlag> alive = window->GetWeakFlag();
  UiPoint pt{x, y};
  nbase::ThreadManager::PostTask([alive, window, pt, paths] {
    if (!alive.expired()) DeliverFileDrop(window, pt, paths);
  });
}

}  // namespace

std::unique_ptr<INativeTray> MakeAppIndicatorTray(std::function<void(UINT)> command) {
  return std::make_unique<AppIndicatorTray>(std::move(command));
}

void SetGtkFileDrop(GtkWidget* widget, Window* window, void* owner, bool on) {
  if (!on) {
    gtk_drag_dest_unset(widget);
    return;
  }
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // No highlight: the kit paints the whole window itself.
  gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP), targets, 1,
                    GDK_ACTION_COPY);
  if (!g_object_get_data(G_OBJECT(widget), "kit-window")) {
    g_object_set_data(G_OBJECT(widget), "kit-window", window);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(OnDragData), owner);
  }
}

}  // namespace ui
