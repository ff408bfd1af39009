// The native backend: undecorated GTK 3 top-level windows on X11 (our own caption), pointer, keys,
// focus and cursors turned into window messages. The only file of the kit that includes GTK.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "desktop_gtk.h"
#include "native_window.h"
#include "ui/text_util.h"
#include "ui/window.h"

namespace ui {
namespace {

struct KeyMap {
  guint keyval;
  int vk;
  bool extended;
};

const KeyMap kKeys[] = {
    {GDK_KEY_BackSpace, VK_BACK, false}, {GDK_KEY_Tab, VK_TAB, false}, {GDK_KEY_ISO_Left_Tab, VK_TAB, false},
    {GDK_KEY_Return, VK_RETURN, false}, {GDK_KEY_KP_Enter, VK_RETURN, true}, {GDK_KEY_Escape, VK_ESCAPE, false},
    {GDK_KEY_space, VK_SPACE, false}, {GDK_KEY_Page_Up, VK_PRIOR, true}, {GDK_KEY_Page_Down, VK_NEXT, true},
    {GDK_KEY_End, VK_END, true}, {GDK_KEY_Home, VK_HOME, true}, {GDK_KEY_Left, VK_LEFT, true},
    {GDK_KEY_Up, VK_UP, true}, {GDK_KEY_Right, VK_RIGHT, true}, {GDK_KEY_Down, VK_DOWN, true},
    {GDK_KEY_Insert, VK_INSERT, true}, {GDK_KEY_Delete, VK_DELETE, true}, {GDK_KEY_Print, VK_SNAPSHOT, true},
    {GDK_KEY_Shift_L, VK_SHIFT, false}, {GDK_KEY_Shift_R, VK_SHIFT, false},
    {GDK_KEY_Control_L, VK_CONTROL, false}, {GDK_KEY_Control_R, VK_CONTROL, true},
    {GDK_KEY_Alt_L, VK_MENU, false}, {GDK_KEY_Alt_R, VK_MENU, true}, {GDK_KEY_Pause, VK_PAUSE, false},
    {GDK_KEY_Caps_Lock, VK_CAPITAL, false}, {GDK_KEY_Num_Lock, VK_NUMLOCK, true},
    {GDK_KEY_Scroll_Lock, VK_SCROLL, false}, {GDK_KEY_Super_L, VK_LWIN, true}, {GDK_KEY_Super_R, VK_RWIN, true},
    {GDK_KEY_Menu, VK_APPS, true}, {GDK_KEY_KP_Multiply, VK_MULTIPLY, false}, {GDK_KEY_KP_Add, VK_ADD, false},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT, false}, {GDK_KEY_KP_Decimal, VK_DECIMAL, false},
    {GDK_KEY_KP_Divide, VK_DIVIDE, true}, {GDK_KEY_semicolon, VK_OEM_1, false}, {GDK_KEY_colon, VK_OEM_1, false},
    {GDK_KEY_equal, VK_OEM_PLUS, false}, {GDK_KEY_plus, VK_OEM_PLUS, false}, {GDK_KEY_comma, VK_OEM_COMMA, false},
    {GDK_KEY_less, VK_OEM_COMMA, false}, {GDK_KEY_minus, VK_OEM_MINUS, false},
    {GDK_KEY_underscore, VK_OEM_MINUS, false}, {GDK_KEY_period, VK_OEM_PERIOD, false},
    {GDK_KEY_greater, VK_OEM_PERIOD, false}, {GDK_KEY_slash, VK_OEM_2, false}, {GDK_KEY_question, VK_OEM_2, false},
    {GDK_KEY_grave, VK_OEM_3, false}, {GDK_KEY_asciitilde, VK_OEM_3, false},
    {GDK_KEY_bracketleft, VK_OEM_4, false}, {GDK_KEY_braceleft, VK_OEM_4, false},
    {GDK_KEY_backslash, VK_OEM_5, false}, {GDK_KEY_bar, VK_OEM_5, false},
    {GDK_KEY_bracketright, VK_OEM_6, false}, {GDK_KEY_braceright, VK_OEM_6, false},
    {GDK_KEY_apostrophe, VK_OEM_7, false}, {GDK_KEY_quotedbl, VK_OEM_7, false},
};

// The Windows virtual key of a GDK key value (0 when it has none); `extended` gets bit 24's value.
int KeyvalToVk(guint keyval, bool* extended) {
  *extended = false;
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + static_cast<int>(keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + static_cast<int>(keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + static_cast<int>(keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return VK_NUMPAD0 + static_cast<int>(keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  for (const KeyMap& k : kKeys) {
    if (k.keyval == keyval) {
      *extended = k.extended;
      return k.vk;
    }
  }
  // Shifted digits and other keys of the number row.
  static const struct { guint keyval; int vk; } kShifted[] = {
      {GDK_KEY_exclam, '1'}, {GDK_KEY_at, '2'}, {GDK_KEY_numbersign, '3'}, {GDK_KEY_dollar, '4'},
      {GDK_KEY_percent, '5'}, {GDK_KEY_asciicircum, '6'}, {GDK_KEY_ampersand, '7'}, {GDK_KEY_asterisk, '8'},
      {GDK_KEY_parenleft, '9'}, {GDK_KEY_parenright, '0'}};
  for (auto& s : kShifted)
    if (s.keyval == keyval) return s.vk;
  return 0;
}

// The cursor kinds as glyphs of the X cursor font, which every X server has (a cursor theme, when
// the desktop has one, draws them in its own style): arrow, hand, text beam, wait, cross, the four
// sizing arrows (the font has no diagonal double arrow: its corner glyphs stand in), move, starting
// (no arrow-and-watch glyph: the watch) and help.
const GdkCursorType kCursorGlyphs[] = {
    GDK_LEFT_PTR, GDK_HAND2, GDK_XTERM, GDK_WATCH, GDK_CROSSHAIR, GDK_BOTTOM_RIGHT_CORNER,
    GDK_BOTTOM_LEFT_CORNER, GDK_SB_H_DOUBLE_ARROW, GDK_SB_V_DOUBLE_ARROW, GDK_FLEUR, GDK_WATCH,
    GDK_QUESTION_ARROW};

// The keys held down, by hardware key code, across every window of the program. The X server
// (with GDK's detectable auto-repeat) repeats a held key as further presses without releases, so a
// press of a key already down is a repeat, whichever of our windows had its first press.
std::bitset<256> g_held_keycodes;
int g_held_vk[256] = {};  // the virtual key each held key code went down as

// True for a press of a key that is already down. UI thread.
bool NoteHeldKey(const GdkEventKey* ev) {
  const size_t code = ev->hardware_keycode & 0xFF;
  if (ev->type != GDK_KEY_PRESS) {
    g_held_keycodes.reset(code);
    return false;
  }
  bool repeat = g_held_keycodes.test(code);
  g_held_keycodes.set(code);
  bool extended = false;
  g_held_vk[code] = KeyvalToVk(ev->keyval, &extended);
  return repeat;
}

// A key released while another program had the keyboard sent its release there: when one of our
// windows takes the keyboard, keys the server no longer holds are up.
void ForgetReleasedKeys(GdkWindow* window) {
  if (g_held_keycodes.none() || !window || !GDK_IS_X11_WINDOW(window)) return;
  char keys[32] = {};
  XQueryKeymap(GDK_WINDOW_XDISPLAY(window), keys);
  for (size_t code = 0; code < g_held_keycodes.size(); ++code)
    if (g_held_keycodes.test(code) && !(keys[code / 8] & (1 << (code % 8)))) {
      g_held_keycodes.reset(code);
      if (g_held_vk[code]) NoteKeyState(WM_KEYUP, static_cast<WPARAM>(g_held_vk[code]));
    }
}

class GtkNativeWindow : public INativeWindow {
 public:
  GtkNativeWindow(Window* window, INativeWindow* owner, const UiRect& rc, bool popup) : window_(window), bounds_(rc) {
    // Pop-ups are override-redirect: the window manager neither places nor decorates them.
    win_ = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    if (popup) gtk_window_set_type_hint(GTK_WINDOW(win_), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    g_object_ref_sink(win_);
    // A layered window shows its transparent pixels as such where a compositor blends windows (an
    // alpha visual); without one it is cut to its opaque pixels (see UpdateShape).
    layered_ = window->IsLayered();
    GdkScreen* screen = gtk_widget_get_screen(win_);
    GdkVisual* rgba = layered_ && gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (rgba) {
      gtk_widget_set_visual(win_, rgba);
      alpha_ = true;
    }
    gtk_window_set_decorated(GTK_WINDOW(win_), FALSE);
    gtk_widget_set_app_paintable(win_, TRUE);
    gtk_window_set_default_size(GTK_WINDOW(win_), rc.GetWidth(), rc.GetHeight());
    gtk_window_move(GTK_WINDOW(win_), rc.left, rc.top);
    if (auto* o = dynamic_cast<GtkNativeWindow*>(owner)) gtk_window_set_transient_for(GTK_WINDOW(win_), GTK_WINDOW(o->win_));
    gtk_widget_add_events(win_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_SCROLL_MASK |
                                    GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(win_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(win_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(win_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(win_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(win_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(win_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(win_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(win_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(win_, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(win_, "focus-in-event", G_CALLBACK(OnFocus), this);
    g_signal_connect(win_, "focus-out-event", G_CALLBACK(OnFocus), this);
    g_signal_connect(win_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(win_, "window-state-event", G_CALLBACK(OnState), this);
    g_signal_connect(win_, "map-event", G_CALLBACK(OnMap), this);
    g_signal_connect(win_, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);
    gtk_widget_realize(win_);
    im_ = gtk_im_multicontext_new();
    gtk_im_context_set_client_window(im_, gtk_widget_get_window(win_));
    gtk_im_context_set_use_preedit(im_, TRUE);
    g_signal_connect(im_, "commit", G_CALLBACK(OnImCommit), this);
    g_signal_connect(im_, "preedit-changed", G_CALLBACK(OnImPreedit), this);
  }

  ~GtkNativeWindow() override {
    if (settle_timer_) g_source_remove(settle_timer_);
    if (grabbed_) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(win_)));
    g_signal_handlers_disconnect_by_data(im_, this);
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
    g_signal_handlers_disconnect_by_data(win_, this);
    gtk_widget_destroy(win_);
    g_object_unref(win_);
    if (back_) cairo_surface_destroy(back_);
    if (shape_) cairo_region_destroy(shape_);
  }

  void Show(int cmd) override {
    ShowAs(cmd);
    if (cmd != SW_HIDE && gtk_widget_get_visible(win_)) KeepOwnedAbove();
  }
  void ShowAs(int cmd) {
    switch (cmd) {
      case SW_HIDE: gtk_widget_hide(win_); return;
      case SW_MINIMIZE: case SW_SHOWMINIMIZED:
        if (Lacks("_NET_WM_STATE_HIDDEN")) return EmulateMinimize();
        gtk_window_iconify(GTK_WINDOW(win_));
        return;
      case SW_MAXIMIZE:
        if (Lacks("_NET_WM_STATE_MAXIMIZED_VERT")) return EmulateMaximize();
        gtk_widget_show(win_);
        gtk_window_maximize(GTK_WINDOW(win_));
        return;
      case SW_RESTORE:
        // A minimised window comes back as it was (maximised too); else a maximised one is restored.
        if (emulated_ & GDK_WINDOW_STATE_ICONIFIED) return EmulateRestore();
        if (!IsMinimized() && (emulated_ & GDK_WINDOW_STATE_MAXIMIZED)) return EmulateRestore();
        if (IsMinimized()) gtk_window_deiconify(GTK_WINDOW(win_));
        else gtk_window_unmaximize(GTK_WINDOW(win_));
        gtk_widget_show(win_);
        return;
      case SW_SHOWNOACTIVATE: case SW_SHOWNA:
        gtk_window_set_focus_on_map(GTK_WINDOW(win_), FALSE);
        gtk_widget_show(win_);
        gtk_window_set_focus_on_map(GTK_WINDOW(win_), TRUE);
        return;
      default:
        if (emulated_ & GDK_WINDOW_STATE_ICONIFIED) return EmulateRestore();
        gtk_widget_show(win_);
        gtk_window_present(GTK_WINDOW(win_));
    }
  }
  bool IsVisible() const override { return gtk_widget_get_visible(win_) || (emulated_ & GDK_WINDOW_STATE_ICONIFIED); }
  GtkWidget* Widget() const { return win_; }
  GtkWidget* Toplevel() const override { return win_; }
  bool IsMinimized() const override { return (state_ | emulated_) & GDK_WINDOW_STATE_ICONIFIED; }
  bool IsMaximized() const override { return (state_ | emulated_) & GDK_WINDOW_STATE_MAXIMIZED; }

  // Whether the screen's window manager lacks a state (true on an X server without any, such as a
  // bare Xvfb): the window then keeps that state itself, as the window manager would.
  bool Lacks(const char* hint) const {
    GdkScreen* s = gtk_widget_get_screen(win_);
    return GDK_IS_X11_SCREEN(s) && !gdk_x11_screen_supports_net_wm_hint(s, gdk_atom_intern_static_string(hint));
  }
  // Maximised without a window manager: the work area of the window's monitor, the old place kept.
  void EmulateMaximize() {
    gtk_widget_show(win_);
    if (emulated_ & GDK_WINDOW_STATE_ICONIFIED) EmulateRestore();
    if (emulated_ & GDK_WINDOW_STATE_MAXIMIZED) return;
    RECT work{0, 0, 0, 0};
    if (!GetWorkAreaOfWindow(window_->GetHWND(), &work)) return;
    restore_ = bounds_;
    emulated_ |= GDK_WINDOW_STATE_MAXIMIZED;
    ChangeState(UiRect(work.left, work.top, work.right, work.bottom));
  }
  // Minimised without a window manager: unmapped (the window has no icon to go to), still "visible"
  // as a minimised window is.
  void EmulateMinimize() {
    if (emulated_ & GDK_WINDOW_STATE_ICONIFIED) return;
    emulated_ |= GDK_WINDOW_STATE_ICONIFIED;
    gtk_widget_hide(win_);
    ChangeState(bounds_);
  }
  void EmulateRestore() {
    if (emulated_ & GDK_WINDOW_STATE_ICONIFIED) {
      emulated_ &= ~GDK_WINDOW_STATE_ICONIFIED;
      gtk_widget_show(win_);
      gtk_window_present(GTK_WINDOW(win_));
      ChangeState(bounds_);
      return;
    }
    emulated_ &= ~GDK_WINDOW_STATE_MAXIMIZED;
    ChangeState(restore_);
  }
  // The window at `rc` in its new state: the place messages, and WM_SIZE with the new kind also
  // when the size stays.
  void ChangeState(const UiRect& rc) {
    UiRect old = bounds_;
    auto alive = window_->GetWeakFlag();
    bool resized = old.GetWidth() != rc.GetWidth() || old.GetHeight() != rc.GetHeight();
    if (old != rc) {
      bounds_ = rc;
      Request(rc, resized);
    }
    WPARAM kind = IsMinimized() ? SIZE_MINIMIZED : IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    window_->OnNativeBoundsChanged(old, rc, kind);
    if (alive.expired() || resized) return;
    window_->WndProc(WM_SIZE, kind, IsMinimized() ? 0 : MAKELPARAM(rc.GetWidth(), rc.GetHeight()));
  }

  // Like the system's SetWindowPos, the new size reaches the window at once, before X confirms it.
  void SetSizeLimits(UiSize min, UiSize max) override {
    min_ = min;
    max_ = max;
    ApplyHints();
  }
  void SetAspect(UiSize base, double ratio) override {
    aspect_base_ = base;
    aspect_ = ratio;
    ApplyHints();
  }
  // The window manager keeps its own resizing to these; an aspect counts beyond the base size.
  void ApplyHints() {
    GdkGeometry g = {};
    g.min_width = std::max(min_.cx, 1);
    g.min_height = std::max(min_.cy, 1);
    g.max_width = max_.cx > 0 ? max_.cx : G_MAXSHORT;
    g.max_height = max_.cy > 0 ? max_.cy : G_MAXSHORT;
    int hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    if (aspect_ > 0) {
      g.base_width = std::max(aspect_base_.cx, 0);
      g.base_height = std::max(aspect_base_.cy, 0);
      g.min_aspect = g.max_aspect = aspect_;
      hints |= GDK_HINT_ASPECT | GDK_HINT_BASE_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, static_cast<GdkWindowHints>(hints));
  }
  // Like the system's SetWindowPos, the new place reaches the window at once, before X confirms it.
  void SetBounds(const UiRect& rc_in) override {
    UiRect rc = IsMaximized() ? rc_in : window_->ClampToSizeLimits(rc_in);
    UiRect old = bounds_;
    bounds_ = rc;
    Request(rc, rc.GetWidth() != old.GetWidth() || rc.GetHeight() != old.GetHeight());
    window_->OnNativeBoundsChanged(old, rc, IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED);
  }
  // Asks X for a new place. Until it is confirmed, configure events that still tell of an earlier
  // place are not passed on: the window would otherwise be laid out at sizes it already left (every
  // step of a size-box drag, a maximise just after a restore). A place the window manager changed
  // on the way is taken once nothing newer arrives for a while.
  void Request(const UiRect& rc, bool resize) {
    gtk_window_move(GTK_WINDOW(win_), rc.left, rc.top);
    if (resize) gtk_window_resize(GTK_WINDOW(win_), std::max(rc.GetWidth(), 1), std::max(rc.GetHeight(), 1));
    if (!gtk_widget_get_mapped(win_)) return;
    asked_ = rc;
    awaiting_ = true;
    if (!settle_timer_) settle_timer_ = g_timeout_add(kSettleMs, OnSettle, this);
    settle_deadline_ = g_get_monotonic_time() + kSettleMs * 1000;
  }
  static gboolean OnSettle(gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (self->awaiting_ && g_get_monotonic_time() < self->settle_deadline_) return G_SOURCE_CONTINUE;
    self->settle_timer_ = 0;
    if (self->awaiting_) {
      self->awaiting_ = false;
      if (self->held_back_ && self->last_told_ != self->bounds_) self->Tell(self->last_told_);
    }
    self->held_back_ = false;
    return G_SOURCE_REMOVE;
  }
  // The place X reports, passed on as the window's own.
  void Tell(const UiRect& rc) {
    UiRect old = bounds_;
    bounds_ = rc;
    window_->OnNativeBoundsChanged(old, rc, IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED);
  }
  UiRect GetBounds() const override { return bounds_; }
  void SetTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(win_), title.c_str()); }

  void Present(const UiRect& rc, cairo_surface_t* back_buffer) override {
    if (back_ != back_buffer) {
      if (back_) cairo_surface_destroy(back_);
      back_ = cairo_surface_reference(back_buffer);
    }
    if (layered_ && !alpha_) UpdateShape(rc);
    gtk_widget_queue_draw_area(win_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
  }
  bool HasAlpha() const override { return alpha_; }
  // Without a compositor the window keeps the pixels that are at least half opaque: the region of
  // the painted rect is recomputed and the window's shape changed when it differs.
  void UpdateShape(const UiRect& rc) {
    if (!back_) return;
    int w = cairo_image_surface_get_width(back_), h = cairo_image_surface_get_height(back_);
    cairo_surface_flush(back_);
    const uint8_t* data = cairo_image_surface_get_data(back_);
    int stride = cairo_image_surface_get_stride(back_);
    cairo_rectangle_int_t all = {0, 0, w, h};
    cairo_region_t* shape = shape_ ? cairo_region_copy(shape_) : cairo_region_create_rectangle(&all);
    cairo_rectangle_int_t area = {std::max(rc.left, 0), std::max(rc.top, 0), 0, 0};
    area.width = std::min(rc.right, w) - area.x;
    area.height = std::min(rc.bottom, h) - area.y;
    if (area.width <= 0 || area.height <= 0) {
      cairo_region_destroy(shape);
      return;
    }
    cairo_region_subtract_rectangle(shape, &area);
    for (int y = area.y; y < area.y + area.height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      int x = area.x;
      while (x < area.x + area.width) {
        while (x < area.x + area.width && (row[x] >> 24) < 128) ++x;
        int start = x;
        while (x < area.x + area.width && (row[x] >> 24) >= 128) ++x;
        if (x > start) {
          cairo_rectangle_int_t run = {start, y, x - start, 1};
          cairo_region_union_rectangle(shape, &run);
        }
      }
    }
    bool whole = cairo_region_contains_rectangle(shape, &all) == CAIRO_REGION_OVERLAP_IN;
    bool same = shape_ ? cairo_region_equal(shape, shape_) : whole;
    if (same) {
      cairo_region_destroy(shape);
      return;
    }
    if (shape_) cairo_region_destroy(shape_);
    shape_ = shape;
    if (GdkWindow* gw = gtk_widget_get_window(win_)) gdk_window_shape_combine_region(gw, whole ? nullptr : shape_, 0, 0);
  }
  void SetIcon(cairo_surface_t* icon) override {
    if (!icon) {
      gtk_window_set_icon(GTK_WINDOW(win_), nullptr);
      return;
    }
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(icon, 0, 0, cairo_image_surface_get_width(icon),
                                                cairo_image_surface_get_height(icon));
    if (!pb) return;
    gtk_window_set_icon(GTK_WINDOW(win_), pb);
    g_object_unref(pb);
  }
  void SetTopmost(bool on) override {
    topmost_ = on;
    gtk_window_set_keep_above(GTK_WINDOW(win_), on);
  }
  bool IsTopmost() const override { return topmost_; }
  void Activate() override {
    gtk_window_present(GTK_WINDOW(win_));
    KeepOwnedAbove();
  }
  // A window manager keeps the windows a window owns above it. Without one the X server stacks
  // windows only as told, and a window brought forward (shown, activated again) would cover the
  // editor or box it opened: the owned windows shown are raised over it, oldest first, each
  // followed by the ones it owns.
  void KeepOwnedAbove() {
    if (!Lacks("_NET_ACTIVE_WINDOW")) return;
    for (HWND h : OwnedWindows(window_->GetHWND())) {
      Window* w = WindowFromHandle(h);
      auto* owned = w ? dynamic_cast<GtkNativeWindow*>(w->native()) : nullptr;
      if (!owned || owned == this || !gtk_widget_get_visible(owned->win_)) continue;
      if (GdkWindow* gw = gtk_widget_get_window(owned->win_)) gdk_window_raise(gw);
      owned->KeepOwnedAbove();
    }
  }
  void SetEnabled(bool) override {}
  bool BeginMoveDrag(UiPoint pt) override {
    gtk_window_begin_move_drag(GTK_WINDOW(win_), 1, pt.x, pt.y, GDK_CURRENT_TIME);
    return true;
  }
  void SetCursor(int kind) override {
    if (kind == cursor_ || kind < 0 || kind > 11) return;
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (!gw) return;
    cursor_ = kind;
    GdkCursor* c = gdk_cursor_new_for_display(gdk_window_get_display(gw), kCursorGlyphs[kind]);
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
  }
  void GrabPointer(bool) override {}  // GTK holds an implicit grab while a button is down
  void SetFileDrop(bool on) override { SetGtkFileDrop(win_, window_, this, on); }

 private:
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    self->window_->Paint();
    if (self->back_) {
      if (self->alpha_) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      } else {
        // No alpha to keep: half-transparent pixels are blended over white, not left dark.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      }
      cairo_set_source_surface(cr, self->back_, 0, 0);
      cairo_paint(cr);
    }
    // Native child views (a browser's) are drawn by GTK above the kit's picture.
    return gtk_bin_get_child(GTK_BIN(self->win_)) ? FALSE : TRUE;
  }
  // An event of a native child view (a browser's) that the view left: not the kit's.
  bool FromChildView(GdkWindow* w) const {
    GdkWindow* own = gtk_widget_get_window(win_);
    return w && w != own && gdk_window_get_effective_toplevel(w) == own;
  }
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    UiRect rc(ev->x, ev->y, ev->x + ev->width, ev->y + ev->height);
    self->last_told_ = rc;
    if (self->awaiting_) {
      if (rc != self->asked_) {
        self->held_back_ = true;  // an earlier place, or one the window manager chose instead
        return FALSE;
      }
      self->awaiting_ = false;
      self->held_back_ = false;
    }
    self->Tell(rc);
    return FALSE;
  }
  static gboolean OnButton(GtkWidget*, GdkEventButton* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (self->FromChildView(ev->window)) return FALSE;
    // A press on the kit's own part takes the keys back from a child view.
    if (ev->type == GDK_BUTTON_PRESS && gtk_window_get_focus(GTK_WINDOW(self->win_)))
      gtk_window_set_focus(GTK_WINDOW(self->win_), nullptr);
    NoteCursorPos(UiPoint{static_cast<int>(ev->x_root), static_cast<int>(ev->y_root)});
    UINT msg = 0;
    // Every press is a press; a second one of a pair then also a double click. GDK's own double and
    // triple presses are not used: clicks pair as the system pairs them.
    bool pair = false;
    if (ev->type == GDK_BUTTON_PRESS && ev->button == 1) {
      msg = WM_LBUTTONDOWN;
      pair = self->PairsWithLastClick(ev);
    } else if (ev->type == GDK_BUTTON_PRESS && ev->button == 3) {
      msg = WM_RBUTTONDOWN;
    }
    else if (ev->type == GDK_BUTTON_RELEASE) msg = ev->button == 1 ? UINT{WM_LBUTTONUP} : ev->button == 3 ? UINT{WM_RBUTTONUP} : 0u;
    const LPARAM at = MAKELPARAM(static_cast<int>(ev->x), static_cast<int>(ev->y));
    auto alive = self->window_->GetWeakFlag();
    if (msg) self->window_->WndProc(msg, Keys(ev->state), at);
    if (pair && !alive.expired()) self->window_->WndProc(WM_LBUTTONDBLCLK, Keys(ev->state), at);
    return TRUE;
  }
  // Whether a left press is the second of a double click: within the desktop's double-click time
  // and distance of the press before, which was not itself a second press. So a third click starts
  // a new pair and a fourth completes it (GDK would make the third a triple click and the fourth
  // a single one: a quick second double click on a caption was lost).
  bool PairsWithLastClick(const GdkEventButton* ev) {
    gint time = 400, distance = 5;
    g_object_get(gtk_widget_get_settings(win_), "gtk-double-click-time", &time, "gtk-double-click-distance",
                 &distance, nullptr);
    const int x = static_cast<int>(ev->x_root), y = static_cast<int>(ev->y_root);
    const bool pair = click_armed_ && ev->time - last_click_time_ <= static_cast<guint32>(time) &&
                      std::abs(x - last_click_.x) <= distance && std::abs(y - last_click_.y) <= distance;
    click_armed_ = !pair;
    last_click_time_ = ev->time;
    last_click_ = UiPoint{x, y};
    return pair;
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (self->FromChildView(ev->window)) return FALSE;
    NoteCursorPos(UiPoint{static_cast<int>(ev->x_root), static_cast<int>(ev->y_root)});
    self->window_->WndProc(WM_MOUSEMOVE, Keys(ev->state), MAKELPARAM(static_cast<int>(ev->x), static_cast<int>(ev->y)));
    return TRUE;
  }
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* ev, gpointer self_ptr) {
    if (ev->mode != GDK_CROSSING_NORMAL) return FALSE;
    static_cast<GtkNativeWindow*>(self_ptr)->window_->WndProc(WM_MOUSELEAVE, 0, 0);
    return FALSE;
  }
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* ev, gpointer self_ptr) {
    if (static_cast<GtkNativeWindow*>(self_ptr)->FromChildView(ev->window)) return FALSE;
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    // Up and down as WM_MOUSEWHEEL (positive away from the user); sideways (a tilted wheel,
    // buttons 6 and 7, a touchpad's horizontal motion) as WM_MOUSEHWHEEL (positive to the right).
    int delta = 0, hdelta = 0;
    if (ev->direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
    else if (ev->direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
    else if (ev->direction == GDK_SCROLL_LEFT) hdelta = -WHEEL_DELTA;
    else if (ev->direction == GDK_SCROLL_RIGHT) hdelta = WHEEL_DELTA;
    else if (ev->direction == GDK_SCROLL_SMOOTH) {
      delta = static_cast<int>(-ev->delta_y * WHEEL_DELTA);
      hdelta = static_cast<int>(ev->delta_x * WHEEL_DELTA);
    }
    const WPARAM keys = Keys(ev->state);
    const LPARAM at = MAKELPARAM(static_cast<int>(ev->x_root), static_cast<int>(ev->y_root));
    auto alive = self->window_->GetWeakFlag();
    if (delta) self->window_->WndProc(WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(keys), delta), at);
    if (hdelta && !alive.expired())
      self->window_->WndProc(WM_MOUSEHWHEEL, MAKEWPARAM(static_cast<int>(keys), hdelta), at);
    return TRUE;
  }
  void SetImeEnabled(bool on) override {
    if (ime_on_ == on) return;
    ime_on_ = on;
    if (on) {
      if (has_focus_) gtk_im_context_focus_in(im_);
    } else {
      gtk_im_context_focus_out(im_);
      gtk_im_context_reset(im_);
    }
  }
  void SetPopupGrab(bool on) override {
    popup_grab_ = on;
    if (on && gtk_widget_get_mapped(win_)) Grab();
    if (!on && grabbed_) {
      gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(win_)));
      grabbed_ = false;
    }
  }
  void Grab() {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(win_));
    grabbed_ = gdk_seat_grab(seat, gtk_widget_get_window(win_), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr,
                             nullptr, nullptr) == GDK_GRAB_SUCCESS;
  }
  static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (self->popup_grab_ && !self->grabbed_) self->Grab();
    return FALSE;
  }
  // Another program (or the window manager) took the grab: the pop-up closes. A grab taken by a
  // window of this program (a sub-menu) leaves it open.
  static gboolean OnGrabBroken(GtkWidget*, GdkEventGrabBroken* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (!self->grabbed_) return FALSE;
    self->grabbed_ = false;
    if (!ev->grab_window) self->window_->WndProc(WM_CANCELMODE, 0, 0);
    return FALSE;
  }
  void SetImeCursorRect(const UiRect& rc) override {
    GdkRectangle r = {rc.left, rc.top, std::max(rc.GetWidth(), 1), std::max(rc.GetHeight(), 1)};
    gtk_im_context_set_cursor_location(im_, &r);
  }

  // A commit outside a key press (an input-method daemon's) types at once; one made while a key
  // press is filtered waits for OnKey, which knows whether it was the key's own character.
  static void OnImCommit(GtkIMContext*, const gchar* text, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (self->filtering_) {
      self->pending_commit_ += text;
      return;
    }
    self->TypeUtf8(text);
  }
  static void OnImPreedit(GtkIMContext* im, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    gchar* text = nullptr;
    gint cursor = 0;
    gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
    std::string utf8 = text ? text : "";
    g_free(text);
    self->preedit_active_ = !utf8.empty();
    self->window_->OnImePreedit(ToWide(utf8), cursor);
  }
  static std::wstring ToWide(const std::string& utf8) {
    std::wstring out;
    for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p)) out += static_cast<wchar_t>(g_utf8_get_char(p));
    return out;
  }
  void TypeUtf8(const std::string& text) {
    auto alive = window_->GetWeakFlag();
    for (wchar_t ch : ToWide(text)) {
      if (alive.expired()) return;
      window_->WndProc(WM_CHAR, ch, 1);
    }
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    self->key_repeat_ = NoteHeldKey(ev);
    // A child view with GTK's focus (a browser the user clicked into) takes the keys.
    if (gtk_window_get_focus(GTK_WINDOW(self->win_))) return FALSE;
    if (self->ime_on_) {
      bool was_composing = self->preedit_active_;
      self->filtering_ = true;
      self->pending_commit_.clear();
      gboolean taken = gtk_im_context_filter_keypress(self->im_, ev);
      self->filtering_ = false;
      std::string commit;
      commit.swap(self->pending_commit_);
      if (taken) {
        // A plain key that the method passed straight through goes on as a key with its character.
        gunichar own = gdk_keyval_to_unicode(ev->keyval);
        bool plain = !was_composing && !self->preedit_active_ && own && g_utf8_strlen(commit.c_str(), -1) == 1 &&
                     g_utf8_get_char(commit.c_str()) == own;
        // Releases and modifier keys still reach the window, so its key-state table stays true.
        bool keep_key = ev->type == GDK_KEY_RELEASE || ev->is_modifier;
        if (!plain) {
          auto alive = self->window_->GetWeakFlag();
          self->TypeUtf8(commit);
          if (!keep_key || alive.expired()) return TRUE;
          self->SendKey(ev, false);
          return TRUE;
        }
      }
    }
    self->SendKey(ev, true);
    return TRUE;
  }
  // The key as WM_KEYDOWN/WM_KEYUP (WM_SYSKEY* with Alt) and, for a press that types, WM_CHAR.
  void SendKey(GdkEventKey* ev, bool with_char) {
    GtkNativeWindow* self = this;
    bool extended = false;
    int vk = KeyvalToVk(ev->keyval, &extended);
    bool down = ev->type == GDK_KEY_PRESS;
    LPARAM lp = 1 | (static_cast<LPARAM>(ev->hardware_keycode & 0xFF) << 16) | (extended ? KF_EXTENDED_BIT : 0);
    if (!down) lp |= static_cast<LPARAM>(0xC0000000u);
    else if (self->key_repeat_) lp |= KF_REPEAT_BIT;
    bool alt = ev->state & GDK_MOD1_MASK;
    auto alive = self->window_->GetWeakFlag();
    if (vk) self->window_->WndProc(down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP), vk, lp);
    if (with_char && down && !alive.expired() && !(ev->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
      gunichar ch = gdk_keyval_to_unicode(ev->keyval);
      if (vk == VK_RETURN) ch = '\r';
      else if (vk == VK_BACK) ch = '\b';
      else if (vk == VK_ESCAPE) ch = 0x1B;
      // Of the keys that give a control character only these five type one (Linefeed a new line,
      // as text fields take it); Delete (0x7F here) or Clear type nothing.
      if (ch == 0x7F ||
          (ch < 0x20 && ch != '\n' && vk != VK_BACK && vk != VK_TAB && vk != VK_RETURN && vk != VK_ESCAPE))
        ch = 0;
      if (ch) self->window_->WndProc(WM_CHAR, ch, lp);
    }
  }
  static gboolean OnFocus(GtkWidget*, GdkEventFocus* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    self->has_focus_ = ev->in;
    if (ev->in) ForgetReleasedKeys(gtk_widget_get_window(self->win_));
    if (self->ime_on_) {
      if (ev->in) gtk_im_context_focus_in(self->im_);
      else gtk_im_context_focus_out(self->im_);
    }
    self->window_->OnNativeActivate(ev->in, nullptr);
    return FALSE;
  }
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    static_cast<GtkNativeWindow*>(self_ptr)->window_->WndProc(WM_CLOSE, 0, 0);
    return TRUE;  // the kit destroys the window itself
  }
  static gboolean OnState(GtkWidget*, GdkEventWindowState* ev, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    self->state_ = ev->new_window_state;
    if (ev->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED)) {
      WPARAM kind = self->IsMinimized() ? SIZE_MINIMIZED : self->IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
      self->window_->WndProc(WM_SIZE, kind, MAKELPARAM(self->bounds_.GetWidth(), self->bounds_.GetHeight()));
    }
    return FALSE;
  }
  static WPARAM Keys(guint state) {
    WPARAM k = 0;
    if (state & GDK_BUTTON1_MASK) k |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) k |= MK_RBUTTON;
    if (state & GDK_SHIFT_MASK) k |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) k |= MK_CONTROL;
    return k;
  }

  Window* window_;
  GtkWidget* win_;
  GtkIMContext* im_ = nullptr;
  bool popup_grab_ = false;
  bool grabbed_ = false;
  bool ime_on_ = false;
  bool has_focus_ = false;
  bool key_repeat_ = false;  // the key event being handled repeats a held key
  bool filtering_ = false;
  bool preedit_active_ = false;
  std::string pending_commit_;
  UiRect bounds_;
  UiSize min_, max_, aspect_base_;
  double aspect_ = 0;
  bool layered_ = false;
  bool alpha_ = false;
  cairo_region_t* shape_ = nullptr;  // null: the whole window
  cairo_surface_t* back_ = nullptr;
  guint state_ = 0;
  static constexpr int kSettleMs = 250;
  UiRect asked_;            // the place last asked of X
  UiRect last_told_;        // the place X told last
  bool awaiting_ = false;   // asked_ not yet confirmed
  bool held_back_ = false;  // a place X told was not passed on
  gint64 settle_deadline_ = 0;
  guint settle_timer_ = 0;
  bool click_armed_ = false;  // the last left press may start a double click
  guint32 last_click_time_ = 0;
  UiPoint last_click_;
  guint emulated_ = 0;  // states kept by the window itself where no window manager keeps them
  UiRect restore_;      // the place before an emulated maximise
  bool topmost_ = false;
  int cursor_ = -1;
};

class GtkBackend : public IBackend {
 public:
  bool IsHeadless() const override { return false; }
  std::unique_ptr<INativeWindow> CreateNativeWindow(Window* window, INativeWindow* owner, const UiRect& rc,
                                                    bool popup) override {
    return std::make_unique<GtkNativeWindow>(window, owner, rc, popup);
  }
  UiRect GetWorkArea() const override {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d) m = gdk_display_get_monitor(d, 0);
    if (!m) return UiRect(0, 0, 1920, 1080);
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    return UiRect(r.x, r.y, r.x + r.width, r.y + r.height);
  }
  std::vector<Monitor> GetMonitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    int n = d ? gdk_display_get_n_monitors(d) : 0;
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle g, w;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &w);
      out.push_back(Monitor{UiRect(g.x, g.y, g.x + g.width, g.y + g.height),
                            UiRect(w.x, w.y, w.x + w.width, w.y + w.height), gdk_monitor_is_primary(m) != FALSE});
    }
    // X names no primary monitor unless told: the first one is.
    bool any = false;
    for (const Monitor& m : out) any = any || m.primary;
    if (!any && !out.empty()) out[0].primary = true;
    return out;
  }
  UiPoint GetCursorPos() const override {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (ptr) gdk_device_get_position(ptr, nullptr, &x, &y);
    return UiPoint{x, y};
  }

  void SetClipboardText(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  }
  // Waits for the owner's answer (GTK runs a nested loop meanwhile).
  std::string GetClipboardText() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  void SetClipboardWatch(std::function<void()> watch) override {
    watch_ = std::move(watch);
    if (!watch_hooked_) {
      watch_hooked_ = true;
      g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(OnOwnerChange), this);
    }
  }
  ~GtkBackend() override {
    if (watch_hooked_) g_signal_handlers_disconnect_by_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), this);
    if (filter_added_) gdk_window_remove_filter(gdk_get_default_root_window(), OnRootEvent, this);
  }

  // Hot keys are key grabs on the root window, made for every state of Caps Lock and Num Lock.
  void ShowFileDialog(const nim_comp::CFileDialogEx::Request& r,
                      std::function<void(std::vector<std::wstring>)> done) override {
    GtkWindow* parent = nullptr;
    if (Window* w = r.parent ? WindowFromHandle(r.parent) : nullptr)
      if (auto* n = dynamic_cast<GtkNativeWindow*>(w->native())) parent = GTK_WINDOW(n->Widget());
    std::string title = WideToUtf8(r.title.empty() ? (r.save ? L"保存" : L"打开") : r.title);
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
        title.c_str(), parent, r.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, r.multi);
    if (r.save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!r.file_name.empty()) gtk_file_chooser_set_current_name(chooser, WideToUtf8(r.file_name).c_str());
    } else if (!r.file_name.empty()) {
      gtk_file_chooser_set_filename(chooser, WideToUtf8(r.file_name).c_str());
    }
    for (const auto& [name, patterns] : r.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, WideToUtf8(name).c_str());
      std::string all = WideToUtf8(patterns);
      size_t start = 0;
      while (start <= all.size()) {
        size_t end = all.find(';', start);
        std::string pat = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!pat.empty()) gtk_file_filter_add_pattern(f, pat.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
      }
      gtk_file_chooser_add_filter(chooser, f);
    }
    auto* ctx = new DialogContext{std::move(done)};
    g_signal_connect(dlg, "response", G_CALLBACK(OnDialogResponse), ctx);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  }
  // The default extension is added by the caller (file_dialog.cpp), for every backend alike.
  struct DialogContext {
    std::function<void(std::vector<std::wstring>)> done;
  };
  static void OnDialogResponse(GtkNativeDialog* dlg, gint response, gpointer ctx_ptr) {
    auto* ctx = static_cast<DialogContext*>(ctx_ptr);
    std::vector<std::wstring> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
      for (GSList* f = files; f; f = f->next) {
        gchar* utf8 = g_filename_to_utf8(static_cast<gchar*>(f->data), -1, nullptr, nullptr, nullptr);
        if (utf8) {
          paths.push_back(Utf8ToWide(utf8));
        }
        g_free(utf8);
        g_free(f->data);
      }
      g_slist_free(files);
    }
    g_object_unref(dlg);
    auto done = std::move(ctx->done);
    delete ctx;
    if (done) done(std::move(paths));
  }

  std::unique_ptr<INativeTray> CreateTray(std::function<void(UINT)> command) override {
    return MakeAppIndicatorTray(std::move(command));
  }

  DWORD GrabHotKey(UINT modifiers, UINT vk) override {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return ERROR_INVALID_PARAMETER;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    KeyCode code = CodeOf(dpy, vk);
    if (!code) return ERROR_INVALID_PARAMETER;
    if (!filter_added_) {
      gdk_window_add_filter(gdk_get_default_root_window(), OnRootEvent, this);
      filter_added_ = true;
    }
    ::Window root = DefaultRootWindow(dpy);
    gdk_x11_display_error_trap_push(gd);
    for (unsigned extra : kLockStates) XGrabKey(dpy, code, XMods(modifiers) | extra, root, True, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (int error = gdk_x11_display_error_trap_pop(gd); error != 0) {
      // Drop whatever part was grabbed. BadAccess: another program holds the key.
      gdk_x11_display_error_trap_push(gd);
      for (unsigned extra : kLockStates) XUngrabKey(dpy, code, XMods(modifiers) | extra, root);
      XSync(dpy, False);
      gdk_x11_display_error_trap_pop_ignored(gd);
      return error == BadAccess ? DWORD{ERROR_HOTKEY_ALREADY_REGISTERED} : DWORD{ERROR_INVALID_PARAMETER};
    }
    return 0;
  }
  void UngrabHotKey(UINT modifiers, UINT vk) override {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    KeyCode code = CodeOf(dpy, vk);
    if (!code) return;
    gdk_x11_display_error_trap_push(gd);
    for (unsigned extra : kLockStates) XUngrabKey(dpy, code, XMods(modifiers) | extra, DefaultRootWindow(dpy));
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
  }

 private:
  static constexpr unsigned kLockStates[4] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  static unsigned XMods(UINT m) {
    return ((m & MOD_ALT) ? Mod1Mask : 0) | ((m & MOD_CONTROL) ? ControlMask : 0) | ((m & MOD_SHIFT) ? ShiftMask : 0) |
           ((m & MOD_WIN) ? Mod4Mask : 0);
  }
  static KeyCode CodeOf(Display* dpy, UINT vk) {
    KeySym sym = NoSymbol;
    if (vk >= 'A' && vk <= 'Z') sym = XK_a + (vk - 'A');
    else if (vk >= '0' && vk <= '9') sym = XK_0 + (vk - '0');
    else if (vk >= VK_F1 && vk <= VK_F12) sym = XK_F1 + (vk - VK_F1);
    else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) sym = XK_KP_0 + (vk - VK_NUMPAD0);
    else
      for (const KeyMap& k : kKeys)
        if (static_cast<UINT>(k.vk) == vk) {
          sym = k.keyval;
          break;
        }
    return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  }
  static GdkFilterReturn OnRootEvent(GdkXEvent* xev, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xev);
    if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
    KeySym sym = XLookupKeysym(&e->xkey, 0);
    bool extended = false;
    int vk = KeyvalToVk(static_cast<guint>(sym), &extended);
    unsigned s = e->xkey.state;
    UINT mods = ((s & Mod1Mask) ? UINT{MOD_ALT} : 0u) | ((s & ControlMask) ? UINT{MOD_CONTROL} : 0u) |
                ((s & ShiftMask) ? UINT{MOD_SHIFT} : 0u) | ((s & Mod4Mask) ? UINT{MOD_WIN} : 0u);
    if (vk) NotifyHotKey(mods, static_cast<UINT>(vk));
    return GDK_FILTER_REMOVE;
  }
  bool filter_added_ = false;

  static void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    if (self->watch_) self->watch_();
  }
  std::function<void()> watch_;
  bool watch_hooked_ = false;
};

}  // namespace

std::unique_ptr<IBackend> MakeGtkBackend() {
  // X11 only: the kit's windows and the SDK's renderers share X window ids.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace ui
