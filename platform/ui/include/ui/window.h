#pragma once
// A top-level window of self-drawn controls. Messages arrive by number (the Windows numbers, see
// win32_shim.h) at WndProc: message filters first, then HandleMessage, whose default turns input
// into control events (hover, capture, focus, clicks, keys, wheel), handles the caption, the size
// box and the built-in buttons, and closing. Painting is deferred: Invalidate records a rect and
// the UI loop lays out and paints once. UI thread only, except the handle's SendMessage and
// PostMessage.
//
// Life messages, in the system's order: activation gives WM_ACTIVATE then WM_SETFOCUS (losing it,
// WM_ACTIVATE with WA_INACTIVE then WM_KILLFOCUS); a new place gives WM_WINDOWPOSCHANGED, then
// WM_MOVE when the window moved and WM_SIZE when its size changed. A drag of the caption sends
// WM_SYSCOMMAND SC_MOVE | HTCAPTION once the pointer has moved; its default handling starts the
// move. A drag of the size box is the kit's own: WM_ENTERSIZEMOVE, then for each pointer step
// WM_SIZING with the proposed screen rectangle (kept within the size limits), which the window
// may change in place before it applies, then WM_EXITSIZEMOVE at the release. A move that the
// window manager drives ends with WM_EXITSIZEMOVE 300 ms after its last new place. A double click
// on the caption sends WM_NCLBUTTONDBLCLK (HTCAPTION, the screen point). WM_SYSCOMMAND's default
// handling minimises, maximises, restores (SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE), closes (SC_CLOSE)
// and moves (SC_MOVE while the left button is down). Destroying a window first destroys the
// windows it owns, newest first.

#include <bitset>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nbase/weak_callback.h"
#include "ui/control.h"
#include "ui/ui_export.h"
#include "ui/ui_thread.h"
#include "ui/ui_types.h"
#include "ui/win32_shim.h"

namespace ui {

class Box;
class RenderContext;
class INativeWindow;
class WindowHost;

// Adds a rect to a list of rects to repaint: a rect already covered adds nothing, rects whose union
// is no larger than the two together merge; past 48 rects the list becomes their bounding rect.
UI_EXPORT void AddDirtyRect(std::vector<UiRect>* list, UiRect rc);

class IUIMessageFilter {
 public:
  virtual ~IUIMessageFilter() = default;
  // Sees every message before the window; `handled` true stops it there with the result.
  virtual LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) = 0;
};

class UI_EXPORT Window : public nbase::SupportWeakCallback {
 public:
  Window();
  ~Window() override;

  // Creates the native window (hidden until shown). `parent` is the owner (may be null). Null when
  // no backend is running.
  virtual HWND Create(HWND parent, const wchar_t* title, DWORD style, DWORD ex_style, bool layered = true,
                      const UiRect& rc = UiRect());
  HWND GetHWND() const { return hwnd_; }
  // The class name FindWindow matches (forms give theirs).
  virtual std::wstring GetWindowClassName() const { return std::wstring(); }
  const std::wstring& GetWindowTitle() const { return title_; }
  void SetWindowTitle(const std::wstring& title);
  // Asks the window to close with a result: a WM_CLOSE is posted; the window is destroyed when it
  // reaches the default handling. From then on a send from another thread returns 0.
  virtual void Close(UINT ret = 0);
  bool IsClosing() const { return closing_; }
  UINT GetCloseResult() const { return close_result_; }
  void ShowWindow(bool show = true, bool take_focus = true);
  // Shows the window and disables the owner until this window is destroyed; the owner is then
  // enabled and brought to the front. The owner counts the windows shown so over it: it is enabled
  // again when the last of them goes (two message boxes over one window: closing one leaves the
  // window disabled under the other).
  void ShowModalFake(HWND owner);
  bool IsFakeModal() const { return fake_modal_owner_ != nullptr; }
  // Gives the owner back before this window goes (a message box answered at its click): true when
  // the owner is enabled again, false when another fake-modal window still holds it or this one
  // held none.
  bool ReleaseModalOwner();
  void CenterWindow();
  void ActiveWindow();
  void SetPos(const UiRect& rc, bool need_dpi_scale, UINT flags, HWND insert_after = nullptr, bool cx_by_dpi = false);
  UiRect GetPos(bool containing_shadow = false) const;
  void Resize(int cx, int cy);

  // Layout.
  bool AttachDialog(Box* root);  // takes the root
  Box* GetRoot() const { return root_; }
  Control* FindControl(std::wstring_view name) const;
  Control* FindControl(UiPoint pt) const;
  Control* FindSubControlByName(Control* parent, std::wstring_view name) const;
  void SetInitSize(int cx, int cy);
  UiSize GetInitSize() const { return init_size_; }
  UiSize GetMinInfo() const { return min_info_; }
  UiSize GetMaxInfo() const { return max_info_; }
  // The window's size stays within these (0: no limit); the user's resizing too.
  void SetMinInfo(int cx, int cy);
  void SetMaxInfo(int cx, int cy);
  UiRect ClampToSizeLimits(UiRect rc) const;
  // The rule a window manager's own resizing keeps to (the kit's size-box drag asks WM_SIZING
  // instead): (width - base.cx) : (height - base.cy) = ratio. 0 lets any shape through.
  void SetSizeAspect(UiSize base, double ratio);
  double GetSizeAspect() const { return aspect_; }
  // The window's icon, an image of the theme (as a control's image attribute names it); false when
  // it cannot be read.
  bool SetIcon(const std::wstring& image);
  const std::wstring& GetIcon() const { return icon_; }
  // A move or resize is under way (between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE).
  bool IsInSizeMove() const { return drag_ != Drag::kNone; }
  const UiRect& GetCaptionRect() const { return caption_rect_; }
  void SetCaptionRect(const UiRect& rc) { caption_rect_ = rc; }
  const UiRect& GetSizeBox() const { return size_box_; }
  void SetSizeBox(const UiRect& rc) { size_box_ = rc; }
  void SetWindowAttribute(const std::wstring& name, const std::wstring& value);
  // The folder of the layout this window was built from (relative image paths start there).
  const std::wstring& GetWindowResourcePath() const { return res_path_; }
  void SetWindowResourcePath(const std::wstring& path) { res_path_ = path; }

  // Focus, capture, hover. A press focuses the pressed control when it takes the focus; a press on
  // one that does not (and is not "noareafocus") focuses the "areafocus" container under it, or,
  // outside every such container, takes the focus from the one holding it. An "areafocus"
  // container holds the focus while any control inside it has it (kEventKillFocus only when the
  // focus leaves its area), and a press on a "noareafocus" control leaves such a focus alone.
  Control* GetFocus() const { return focus_; }
  void SetFocus(Control* control);
  void KillFocus();
  // Whether the focus is held by an "areafocus" container (the focused control or one around it).
  bool IsFocusInArea() const;
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return captured_; }
  Control* GetHoverControl() const { return hover_; }
  // Shows the cursor kind of `control` (the arrow for a disabled "hand").
  void ApplyCursor(Control* control);
  // Input method: on for the focused control when it wants it and the window's context is attached
  // (ImmAssociateContext); the caret rect (client coordinates) places the method's candidate window;
  // the pre-edit goes to the focused control.
  void UpdateIme();
  bool IsImeAttached() const { return ime_attached_; }
  void SetImeAttached(bool attached);
  void SetImeCaretRect(const UiRect& rc);
  void OnImePreedit(const std::wstring& text, int cursor);
  // Area focus: the holder gets kEventAreaFocus / kEventAreaKillFocus.
  void SetAreaFocus(Control* control);
  void SetAreaFocusAt(UiPoint pt);
  Control* GetAreaFocus() const { return area_focus_; }

  // Messages.
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam);
  // Whether a key message belongs to a key that went down in another window and is still held:
  // the repeats of a press made before this window took the keyboard (lParam bit 30), the
  // characters they type, and the key's release. A press that begins here is this window's.
  bool IsKeyFromElsewhere(UINT msg, WPARAM wparam, LPARAM lparam) const;
  virtual LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  void AddMessageFilter(IUIMessageFilter* filter);
  void RemoveMessageFilter(IUIMessageFilter* filter);
  // Called after the native window is gone, last thing for this object.
  virtual void OnFinalMessage(HWND /*hwnd*/) {}

  // The window's thread and its loop (set when the window is made; shared with posters and with
  // the controls' posted repaints).
  const std::shared_ptr<UiThreadLink>& GetThreadLink() const { return thread_link_; }
  // In builds with thread checks, stops the program when called off the window's thread.
  void CheckThread(const char* what) const;

  // Painting.
  void Invalidate(const UiRect& rc);
  // The whole tree is laid out again and the whole window repainted.
  void NeedUpdate();
  // A box to place its children again, at its present rect, before the next paint (Arrange and
  // Box::ArrangeContent ask for it). Boxes above a waiting one go first.
  void ArrangeLater(Box* box);
  // True while the whole tree is being laid out (every box places its children).
  bool IsFullLayout() const { return full_layout_; }
  void NoteArranged(Box* box) { last_arranged_.push_back(box); }
  // What the last paint did, for tests and benchmarks: the boxes that placed their children (do
  // not dereference: they may be gone) and the rects it painted.
  const std::vector<const Box*>& GetLastArrangedBoxes() const { return last_arranged_; }
  const std::vector<UiRect>& GetLastPaintRects() const { return last_paint_rects_; }
  // While a rect paints: the control's background color is left out, because a plain box with an
  // opaque color of its own, inside it, covers the whole rect and is painted over it at once.
  bool LeavesBackgroundOut(const Control* control) const {
    for (const Control* c : hidden_backgrounds_)
      if (c == control) return true;
    return false;
  }
  // Lays out and paints what is dirty now (the deferred paint does the same).
  void Paint();
  // The rects the last paint filled by copying a moved control's pixels from its old place
  // instead of painting it (tests and benchmarks).
  const std::vector<UiRect>& GetLastMovedRects() const { return last_moved_rects_; }
  // Moves that keep their pixels; internal, called by controls and boxes while they are placed.
  // In the layout of a new window size, a control that only moves (same size; a kit class whose
  // drawing does not depend on its place, without effects or offsets, every box above it plain
  // and the control wholly shown before and after) is noted rather than invalidated, with what
  // it holds. The paint copies its old pixels to the new place, or, where anything else drew
  // there, its content changed or it overlaps another, repaints both places.
  bool IsMoveLayoutOpen() const { return !move_scopes_.empty(); }
  // Invalidates where a control now lies; unlike Invalidate, it does not count as a change of the
  // old picture there.
  void InvalidateNewPlace(const UiRect& rc);
  // True when the move is noted (nothing to invalidate). `from` == `to`: a child that stays put.
  bool NoteLayoutMove(PlaceHolder* control, const UiRect& from, const UiRect& to, bool content_dirty);
  // Around the placing of a box's children (its places before and after); false, and nothing to
  // end, when no move layout is open.
  bool BeginChildLayout(Box* box, const UiRect& old_rc, const UiRect& new_rc);
  void EndChildLayout();
  RenderContext* GetRenderContext() const { return render_.get(); }
  UiSize GetClientSize() const { return client_; }
  bool IsPainting() const { return painting_; }
  int GetCursorKind() const { return cursor_; }

  // Option groups (Option controls of one group in this window).
  void AddOptionGroup(const std::wstring& group, Control* control);
  void RemoveOptionGroup(const std::wstring& group, Control* control);
  std::vector<Control*> GetOptionGroup(const std::wstring& group) const;
  // A control leaves the window: focus, capture, hover and area focus forget it.
  void ReapControl(Control* control);

  // Destroys the native window now: WM_DESTROY, the controls, the handle, then OnFinalMessage.
  void Destroy();
  HWND GetOwner() const { return owner_; }
  bool IsNativeEnabled() const { return native_enabled_; }
  void SetNativeEnabled(bool enabled);
  // The control that took the last press, told (through the boxes around it) when the press ends
  // without its release reaching the window.
  void LosePress();
  // Window timers: WM_TIMER with the id every `elapse_ms` (or `proc` called) until stopped.
  bool StartWindowTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
  bool StopWindowTimer(UINT_PTR id);

  // A pop-up (menu, drop-down list) closes with Close(0) when a button goes down outside it: in a
  // window of the kit that is neither the pop-up nor one of its owners, or, for a real window that
  // holds the pointer (`grab`), anywhere else on the screen; and when the system takes its grab away.
  void SetPopup(bool grab);
  bool IsPopup() const { return popup_; }
  static void CloseAllPopups();

  // Native side; internal.
  INativeWindow* native() const { return native_.get(); }
  void OnNativePaint(const UiRect& dirty);
  bool IsLayered() const { return layered_; }
  // Whether a layered window shows per-pixel transparency (an RGBA visual where a compositor runs);
  // false without one, where it is cut to its opaque pixels, and for a window not yet created.
  bool HasAlphaVisual() const;
  // The native window now lies at `rc` (it was at `old_rc`): the place messages above.
  void OnNativeBoundsChanged(const UiRect& old_rc, const UiRect& rc, WPARAM size_kind);
  // The native window gained (true) or lost the activation.
  void OnNativeActivate(bool active, HWND other);

 protected:
  void OnTakeWeakFlag() override { CheckThread("GetWeakFlag"); }
  virtual void OnInitLayout() {}
  LRESULT DefaultMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
  void RouteMouse(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
  void RouteKey(UINT msg, WPARAM wparam, LPARAM lparam);
  void NoteKeyOrigin(UINT msg, WPARAM wparam, LPARAM lparam);
  bool HandleNonClient(UINT msg, UiPoint pt);
  void DoDestroy();
  void SchedulePaint();
  // The row length a back buffer for a window `cx` wide takes up front: the window's largest width
  // when one is set (and at most four times `cx`), else 0.
  int BoundedRowLength(int cx) const;
  // Takes the boxes in `queue` off the queue's books (their marks cleared), as they leave it.
  void UnmarkQueued(const std::vector<std::pair<Box*, std::weak_ptr<nbase::WeakFlag>>>& queue);
  void RunPendingArrange();
  void ApplyLayoutMoves();
  void SysCommand(WPARAM cmd, LPARAM lparam);
  void BeginSizing(int edge);
  void TrackDrag();
  void EndDrag();
  void ArmSystemDragEnd();
  UiRect ClampAnchored(const UiRect& rc, int edge) const;

  enum class Drag { kNone, kSize, kMove, kSystem };
  Drag drag_ = Drag::kNone;
  int drag_edge_ = 0;         // HT* of a size drag
  UiRect drag_start_rc_;      // window bounds at the press
  UiPoint drag_start_pt_;     // screen point of the press
  unsigned drag_serial_ = 0;  // ends of a system drag armed before the last new place are stale
  bool caption_pressed_ = false;
  UiPoint caption_press_pt_;  // screen
  UiSize aspect_base_;
  double aspect_ = 0;
  std::wstring icon_;
  void SetFocusToAreaAt(UiPoint pt);
  // The control and every "areafocus" container around it, innermost first.
  static std::vector<Control*> FocusHolders(Control* control);

  HWND hwnd_ = nullptr;
  std::shared_ptr<UiThreadLink> thread_link_;
  std::unique_ptr<INativeWindow> native_;
  std::unique_ptr<RenderContext> render_;
  Box* root_ = nullptr;
  UiSize client_;
  UiSize init_size_;
  UiSize min_info_, max_info_;
  UiRect caption_rect_, size_box_;
  std::wstring res_path_;
  std::wstring title_;
  // What waits for the next paint: rects to repaint (merged where their union costs no more than
  // both) and boxes to lay out again.
  std::vector<UiRect> dirty_;
  std::vector<std::pair<Box*, std::weak_ptr<nbase::WeakFlag>>> pending_arrange_;
  std::vector<const Box*> last_arranged_;
  std::vector<UiRect> last_paint_rects_;
  std::vector<const Control*> hidden_backgrounds_;  // see LeavesBackgroundOut; during a paint
  std::vector<UiRect> last_moved_rects_;
  // Moves noted in the layout of a new size (the control only as an identity), the boxes above
  // them, and the placing boxes open now: the parts of their old and new places every box above
  // shows, and the move (index) of the box whose pixels the children move with, or -1.
  struct LayoutMove {
    const PlaceHolder* control;
    UiRect from, to;
    bool spoiled;
  };
  struct MoveScope {
    UiRect old_clip, new_clip;
    int move;
  };
  std::vector<LayoutMove> moves_;
  // What the old picture holds out of date: dirty before the layout, or invalidated during it
  // other than as a new place.
  std::vector<UiRect> stale_;
  std::vector<const PlaceHolder*> move_ancestors_;
  std::vector<const PlaceHolder*> move_repainted_;  // moved in this layout and repainted in full
  std::vector<MoveScope> move_scopes_;
  bool full_layout_ = false;
  bool need_layout_ = true;
  // The coming layout is for a new size only: boxes are placed again where their rects changed and
  // only what moved or was uncovered repaints (else everything is placed and painted).
  bool resize_only_ = false;
  bool paint_scheduled_ = false;
  bool painting_ = false;
  // A window growing taller (a size-box drag, a size slider) has the back buffer's next rows
  // backed after its paint, while nothing waits, rather than in the paint of the next step.
  int rows_ahead_ = 0;
  bool rows_ahead_scheduled_ = false;
  bool closing_ = false;
  bool destroyed_ = false;
  bool layered_ = false;
  bool native_enabled_ = true;
  // Keys whose press came to this window and that have not come up yet; what the key message
  // being handled was (see IsKeyFromElsewhere).
  std::bitset<256> pressed_here_;
  bool key_from_elsewhere_ = false;
  bool popup_ = false;
  bool ime_attached_ = true;
  std::map<UINT_PTR, std::shared_ptr<nbase::WeakCallbackFlag>> timers_;
  UINT close_result_ = 0;
  HWND fake_modal_owner_ = nullptr;
  int modal_holds_ = 0;  // fake-modal windows shown over this one and not yet gone
  HWND owner_ = nullptr;
  Control* focus_ = nullptr;
  Control* hover_ = nullptr;
  Control* pushed_ = nullptr;
  Control* press_target_ = nullptr;  // left or right press, until its release
  Control* area_focus_ = nullptr;
  bool captured_ = false;
  int cursor_ = 0;
  UiPoint last_mouse_;
  std::vector<IUIMessageFilter*> filters_;
  std::map<std::wstring, std::vector<Control*>> option_groups_;

  friend class WindowHost;
};

}  // namespace ui
