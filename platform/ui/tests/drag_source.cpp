// A drag source that is an X client of its own, for the kit's drop tests: an undecorated GTK window
// at X,Y of W x H, filled with one colour, that offers the files named on its command line as a URI
// list when the user drags from it. It prints "ready X Y" (where its window is on the screen, which a
// window manager may have chosen) once it is shown and raised, "began" when a drag begins and "done"
// when it ends; a line "raise" on its input raises it again.
//   ui_test_drag_source X Y W H FILE...

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void OnDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : g_uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void OnDragBegin(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("began\n");
  std::fflush(stdout);
}

// A drop nobody took ends at once: without this the toolkit slides the drag icon back to where the
// drag began, over this window, where it would take the next press made there.
gboolean OnDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) { return TRUE; }

// "done" once the drag's icon is gone from the screen: the toolkit takes it away after the end is
// announced, and the X server must have done so before the next press is made where it stood.
gboolean SayDone(gpointer) {
  gdk_display_sync(gdk_display_get_default());
  std::printf("done\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void OnDragEnd(GtkWidget*, GdkDragContext*, gpointer) { g_idle_add_full(G_PRIORITY_LOW, SayDone, nullptr, nullptr); }

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_paint(cr);
  return TRUE;
}

gboolean OnMap(GtkWidget* win, GdkEvent*, gpointer) {
  GdkWindow* w = gtk_widget_get_window(win);
  gdk_window_raise(w);
  int x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  std::printf("ready %d %d\n", x, y);
  std::fflush(stdout);
  return FALSE;
}

// A line on stdin raises the window (over windows other programs opened since).
gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer win) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
  g_free(line);
  gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(win)));
  gdk_display_flush(gdk_display_get_default());
  std::printf("raised\n");
  std::fflush(stdout);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc < 6) return 2;
  for (int i = 5; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) return 2;
    g_uris.push_back(uri);
    g_free(uri);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_move(GTK_WINDOW(win), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(win), std::atoi(argv[3]), std::atoi(argv[4]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), area);
  gtk_widget_set_app_paintable(area, TRUE);
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(OnDataGet), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(OnDragBegin), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(OnDragEnd), nullptr);
  g_signal_connect(area, "drag-failed", G_CALLBACK(OnDragFailed), nullptr);
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(OnMap), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), OnInput, win);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
