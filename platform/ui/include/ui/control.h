#pragma once
// The base of every control: place in the tree, size rules, visibility, state, looks from layout
// attributes, events and painting. Controls live on the UI thread; a parent box owns its children.
//
// Sizes: a fixed number of pixels, DUI_LENGTH_AUTO (fits the content) or DUI_LENGTH_STRETCH (takes
// what the parent leaves). Layout runs in two passes: EstimateSize(available) then SetPos(rect).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nbase/weak_callback.h"
#include "ui/animation.h"
#include "ui/event.h"
#include "ui/ui_export.h"
#include "ui/ui_types.h"

namespace ui {

class Box;
class Window;
class RenderContext;
class ImageInfo;
struct UiThreadLink;
struct InvalidatePost;

// The largest length (size, margin, padding) a layout takes; larger values are cut to it, so sums
// of lengths cannot overflow.
constexpr int kMaxLayoutLength = 1 << 24;
UI_EXPORT UiRect ClampMargin(const UiRect& margin);

// Flags of FindControl.
enum : uint32_t {
  UIFIND_ALL = 0,
  UIFIND_VISIBLE = 1,
  UIFIND_ENABLED = 2,
  UIFIND_HITTEST = 4,
  UIFIND_TOP_FIRST = 8,
};

// Geometry and tree membership.
class UI_EXPORT PlaceHolder : public nbase::SupportWeakCallback {
 public:
  PlaceHolder();
  ~PlaceHolder() override;

  virtual std::wstring GetType() const;
  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name);
  // Whether the control is named `name`: the names' hashes first, so that most controls are told
  // apart without comparing characters.
  bool HasName(std::wstring_view name, uint32_t name_hash) const {
    return name_hash_ == name_hash && name_.size() == name.size() && std::wstring_view(name_) == name;
  }
  // The hash HasName compares (0 for the empty name).
  static uint32_t HashName(std::wstring_view name);
  // Whether the control is a Box (or made from one): a search through the tree goes down its children.
  bool IsBox() const { return is_box_; }
  Box* GetParent() const { return parent_; }
  Window* GetWindow() const { return window_; }
  // Joins a window under a parent; `init` runs DoInit once the control first joins a window.
  virtual void SetWindow(Window* window, Box* parent, bool init = true);
  virtual void DoInit() {}

  bool IsVisible() const { return visible_ && intern_visible_; }
  bool IsInternVisible() const { return intern_visible_; }
  virtual void SetVisible(bool visible);
  // Visibility handed down by a parent.
  virtual void SetInternVisible(bool visible);
  bool IsFloat() const { return float_; }
  void SetFloat(bool f);

  int GetFixedWidth() const { return fixed_.cx; }
  int GetFixedHeight() const { return fixed_.cy; }
  void SetFixedWidth(int cx, bool arrange = true);
  void SetFixedHeight(int cy, bool arrange = true);
  int GetMinWidth() const { return min_.cx; }
  int GetMinHeight() const { return min_.cy; }
  int GetMaxWidth() const { return max_.cx; }
  int GetMaxHeight() const { return max_.cy; }
  void SetMinWidth(int v);
  void SetMinHeight(int v);
  void SetMaxWidth(int v);
  void SetMaxHeight(int v);
  const UiRect& GetMargin() const { return margin_; }
  void SetMargin(const UiRect& margin);
  HorAlignType GetHorAlignType() const { return halign_; }
  VerAlignType GetVerAlignType() const { return valign_; }
  void SetHorAlignType(HorAlignType t);
  void SetVerAlignType(VerAlignType t);

  // The size the control wants inside `available` (sizes may come back as DUI_LENGTH_STRETCH).
  virtual UiSize EstimateSize(UiSize available);
  // Places the control (window coordinates, before scrolling of the parents).
  virtual void SetPos(UiRect rc);
  const UiRect& GetPos() const { return rect_; }
  // The control's own size, place or visibility may have changed: the nearest box above it whose
  // own size cannot change lays its content out again before the next paint (the window's whole
  // tree only when that is the root), and the control repaints.
  void Arrange();
  virtual void Invalidate();
  // Any thread: a repaint of the control on its window's thread. Calls made before that repaint
  // runs make one post; a control freed meanwhile is not touched.
  void PostInvalidate();
  // In builds with thread checks, stops the program when called off the window's thread (the
  // setters call it; a control outside any window is not checked).
  void CheckThread(const char* what) const;
  // Whether the next layout must place this control's content again (set by Arrange).
  bool IsArrangeDirty() const { return arrange_dirty_; }
  // Whether the control's size follows its content ("auto" width or height).
  bool IsAutoSized() const { return fixed_.cx == DUI_LENGTH_AUTO || fixed_.cy == DUI_LENGTH_AUTO; }
  // Whether what the control draws at a point of its rect does not depend on its size (a plain box
  // with at most a background colour): a new size with the same top left corner then repaints
  // only the strips it gained or lost, not its whole rect. Its children repaint as they move.
  virtual bool PaintsIndependentOfSize() const { return false; }
  // Whether the control draws only inside its rect and alike wherever the rect lies, so that a
  // move may copy its pixels. The kit's plain classes say so of themselves (without a render offset
  // or text effects), never of a class derived from them, which may draw otherwise.
  virtual bool DrawsAlikeWhenMoved() const { return false; }
  // The control's rect moved by its ancestors' scroll offsets: where it shows in the window.
  UiRect GetPosWithScrollOffset() const;
  UiPoint GetScrollOffsetInScrollBox() const;

 protected:
  UiSize ClampSize(UiSize size) const;
  void OnTakeWeakFlag() override;
  // SetPos's work: `content_dirty` tells that a box's content changed since the last paint (its
  // pixels on screen are out of date), so a move cannot keep them.
  void MoveTo(UiRect rc, bool content_dirty);

  // Members are ordered by size and the flags are bits: a window of many rows holds thousands of
  // controls, so each one's bytes count.
  std::wstring name_;
  Box* parent_ = nullptr;
  Window* window_ = nullptr;
  // Made when the control first joins a window; shared with posted repaints.
  std::shared_ptr<InvalidatePost> post_;  // written under the kit's post lock
  UiRect rect_;
  UiSize fixed_{DUI_LENGTH_STRETCH, DUI_LENGTH_STRETCH};
  UiSize min_{0, 0};
  UiSize max_{9999999, 9999999};
  UiRect margin_;
  uint32_t name_hash_ = 0;
  HorAlignType halign_ = kHorAlignLeft;
  VerAlignType valign_ = kVerAlignTop;
  bool is_box_ : 1 = false;
  bool visible_ : 1 = true;
  bool intern_visible_ : 1 = true;
  bool float_ : 1 = false;
  bool inited_ : 1 = false;
  bool arrange_dirty_ : 1 = true;

  friend class Window;
};

class UI_EXPORT Control : public PlaceHolder {
 public:
  Control();
  ~Control() override;
  std::wstring GetType() const override;

  // Layout attributes; unknown names are ignored. Values are texts as the layout files hold them.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  // A list such as: width="10" text="x" (as a class of global.xml holds it).
  void SetAttributeList(const std::wstring& list);
  void SetClass(const std::wstring& classes);

  // State.
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouse_enabled_; }
  void SetMouseEnabled(bool enabled) { mouse_enabled_ = enabled; }
  bool IsKeyboardEnabled() const { return keyboard_enabled_; }
  void SetKeyboardEnabled(bool enabled) { keyboard_enabled_ = enabled; }
  bool IsNoFocus() const { return no_focus_; }
  void SetNoFocus() { no_focus_ = true; }
  ControlStateType GetState() const { return state_; }
  void SetState(ControlStateType state);
  // Every control keeps a selected flag (a list's box selection and Ctrl+A set it on any child);
  // the base only stores it: no event, no repaint. Check boxes, options and rows show it.
  virtual bool IsSelected() const { return plain_selected_; }
  virtual void Selected(bool selected, bool /*trigger_event*/) { plain_selected_ = selected; }
  // The selection as lists change it: `from_list` is true when the list itself changes the child
  // (box selection, select all, its own selection operations) and false when the change started at
  // the child (a row's own click). The base applies Selected; a row that mirrors its state in a
  // control of its own (a tick box) overrides this and then calls its base.
  virtual void Select(bool select, bool trigger, bool /*from_list*/) { Selected(select, trigger); }
  bool IsFocused() const;
  void SetFocus();
  bool IsMouseFocused() const { return mouse_focused_; }
  // Wheel routing: a control takes the wheel only when this is on.
  bool IsWheelEnabled() const { return wheel_enabled_; }
  void SetWheelEnabled(bool on) { wheel_enabled_ = on; }
  // Area focus: a press elsewhere takes it away (kEventAreaKillFocus).
  bool IsAreaFocusable() const { return area_focusable_; }
  bool IsNoAreaFocus() const { return no_area_focus_; }
  void SetAreaFocus();
  // A mark a control may keep from kEventAreaFocus / kEventAreaKillFocus (the kit's controls leave
  // it false); the window's holder is Window::GetAreaFocus().
  bool IsAreaFocused() const { return area_focused_; }
  void SetAreaFocused(bool focused) { area_focused_ = focused; }
  int GetCursorType() const { return cursor_type_; }
  // Sets the cursor kind and shows it at once when the pointer is over this control.
  void SetCursorType(int kind);
  // A float child with a relative position has its centre at that share of its parent's layout
  // rect. (0, 0) means none; 0 on one axis alone is the parent's left or top edge.
  void SetRelativePos(float x, float y);
  void GetRelativePos(float* x, float* y) const;
  bool HasRelativePos() const;
  const std::wstring& GetToolTipText() const;
  void SetToolTipText(const std::wstring& text);
  const std::wstring& GetDataID() const;
  void SetDataID(const std::wstring& id);
  int GetUserDataID() const;
  void SetUserDataID(int id);
  void SetUserDataBase(std::shared_ptr<void> data);
  std::shared_ptr<void> GetUserDataBase() const;

  // Looks.
  void SetBkColor(const std::wstring& color_name);
  uint32_t GetBkColor() const { return bk_color_; }
  void SetBkColor(uint32_t argb);
  void SetBorderColor(uint32_t argb);
  void SetBorderSize(int size);
  void SetBorderRound(UiSize round) { border_round_ = round; Invalidate(); }
  UiSize GetBorderRound() const { return border_round_; }
  // Image attribute text: a path (or a "mem:" name of ImageCache), or file='..' with
  // source='l,t,r,b' dest='l,t,r,b' fade='0-255'. Setting the same path again reads it anew.
  void SetBkImage(const std::wstring& image);
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetStateImage(ControlStateType state, const std::wstring& image);
  void SetAlpha(int alpha) { alpha_ = alpha; Invalidate(); }
  int GetAlpha() const { return alpha_; }
  void SetRenderOffset(UiPoint offset);
  UiPoint GetRenderOffset() const;
  AnimationManager& GetAnimationManager();
  // "fadelooproll" true: the content rolls up and back for ever over twice its natural height.
  void StartLoopRoll();

  // Events. Handlers run in attach order; kEventAll handlers before the typed ones.
  void AttachAllEvents(const EventCallback& cb) { AttachEvent(kEventAll, cb); }
  void AttachEvent(EventType type, const EventCallback& cb);
  void DetachEvent(EventType type);
  void AttachMouseEnter(const EventCallback& cb) { AttachEvent(kEventMouseEnter, cb); }
  void AttachMouseLeave(const EventCallback& cb) { AttachEvent(kEventMouseLeave, cb); }
  void AttachButtonDown(const EventCallback& cb) { AttachEvent(kEventMouseButtonDown, cb); }
  void AttachButtonUp(const EventCallback& cb) { AttachEvent(kEventMouseButtonUp, cb); }
  void AttachSetFocus(const EventCallback& cb) { AttachEvent(kEventSetFocus, cb); }
  void AttachKillFocus(const EventCallback& cb) { AttachEvent(kEventKillFocus, cb); }
  void AttachMenu(const EventCallback& cb) { AttachEvent(kEventMouseMenu, cb); }
  void AttachResize(const EventCallback& cb) { AttachEvent(kEventWindowSize, cb); }
  void AttachClick(const EventCallback& cb) { AttachEvent(kEventClick, cb); }
  void AttachSelect(const EventCallback& cb) { AttachEvent(kEventSelect, cb); }
  void AttachUnSelect(const EventCallback& cb) { AttachEvent(kEventUnSelect, cb); }
  void AttachTextChange(const EventCallback& cb) { AttachEvent(kEventTextChange, cb); }
  void AttachValueChange(const EventCallback& cb) { AttachEvent(kEventValueChange, cb); }
  void AttachVisibleChange(const EventCallback& cb) { AttachEvent(kEventVisibleChange, cb); }

  // Delivers an event: handlers, then (unless one returned false) HandleMessage. Returns false
  // when a handler stopped it or the control died meanwhile.
  bool HandleMessageTemplate(EventArgs& msg);
  bool HandleMessageTemplate(EventType type, WPARAM wparam = 0, LPARAM lparam = 0, wchar_t key = 0,
                             UiPoint mouse = UiPoint());
  // The kit's default handling of an event.
  virtual void HandleMessage(EventArgs& msg);

  // Input method: a control that takes text from it says so; the window hands it the pre-edit
  // text (empty when the composition ends) with the caret inside it; the commit comes as kEventChar.
  virtual bool WantsIme() const { return false; }
  virtual void ImeComposition(const std::wstring& /*preedit*/, int /*cursor*/) {}

  // Hit testing and search.
  using FindControlProc = Control* (*)(Control*, void*);
  virtual Control* FindControl(FindControlProc proc, void* data, uint32_t flags, UiPoint scroll = UiPoint());

  // Painting: background colour, background image, state image, text, border.
  virtual void Paint(RenderContext* render, const UiRect& paint_rect);
  virtual void PaintBkColor(RenderContext* render);
  virtual void PaintBkImage(RenderContext* render);
  virtual void PaintStatusImage(RenderContext* render);
  virtual void PaintText(RenderContext* /*render*/) {}
  virtual void PaintBorder(RenderContext* render);

  UiSize EstimateSize(UiSize available) override;
  bool DrawsAlikeWhenMoved() const override;
  void SetVisible(bool visible) override;
  void SetInternVisible(bool visible) override;

  // Draws an image attribute text in `rc` (the control's rect when empty); false when the image
  // cannot be loaded.
  bool DrawImage(RenderContext* render, const std::wstring& image_attr, const UiRect& rc = UiRect(), int fade = -1);
  // The frame of an animated background image to draw now; the next one follows after its delay,
  // while the control is painted.
  size_t BkImageFrame(const std::shared_ptr<ImageInfo>& image);
  std::shared_ptr<ImageInfo> LoadImage(const std::wstring& image_attr);
  // The cache's key of an image attribute: a full path, or a "mem:" name as it stands.
  std::wstring ImagePath(const std::wstring& image_attr) const;

 protected:
  using EventTable = std::map<int, std::vector<EventCallback>>;
  // What few controls use, made on first use: handlers, tooltip and data, state images, a render
  // offset, a relative position, animations, and an animated background's frame.
  struct Extras {
    EventTable events;
    EventTable bubbled_events;
    std::wstring tooltip;
    std::wstring data_id;
    int user_data_id = 0;
    std::shared_ptr<void> user_data;
    std::wstring state_images[4];
    std::wstring fore_image;
    UiPoint render_offset;
    float rel_x = 0.0f, rel_y = 0.0f;
    AnimationManager animations;
    // The animated background image playing, its frame, and the pending step to the next frame.
    std::weak_ptr<ImageInfo> gif_image;
    size_t gif_frame = 0;
    nbase::WeakCallbackFlag gif_step;
  };
  Extras& GetExtras();
  const Extras* extras() const { return extras_.get(); }
  // The handlers attached (null when none ever was).
  EventTable* Events(bool make);
  EventTable* BubbledEvents(bool make);
  // The state image of `state` (empty when none).
  const std::wstring& StateImage(ControlStateType state) const;

  std::unique_ptr<Extras> extras_;
  std::wstring bk_image_;
  uint32_t bk_color_ = 0;
  uint32_t border_color_ = 0;
  int border_size_ = 0;
  UiSize border_round_;
  int alpha_ = 255;
  ControlStateType state_ = kControlStateNormal;
  uint8_t cursor_type_ = 0;
  bool enabled_ : 1 = true;
  bool mouse_enabled_ : 1 = true;
  bool keyboard_enabled_ : 1 = true;
  bool no_focus_ : 1 = false;
  bool mouse_focused_ : 1 = false;
  bool wheel_enabled_ : 1 = false;
  bool area_focusable_ : 1 = false;
  bool no_area_focus_ : 1 = false;
  bool area_focused_ : 1 = false;
  bool plain_selected_ : 1 = false;
  // Whether any of the state images is set (a hover then shows the hot one).
  bool has_state_image_ : 1 = false;

  friend class Box;
  friend class Window;
};

// Parses "a,b,c,d" into a rect, "a,b" into a size; colours "#AARRGGBB" / "#RRGGBB" or a theme name.
UI_EXPORT UiRect ParseRect(const std::wstring& text);
UI_EXPORT UiSize ParseSize(const std::wstring& text);
UI_EXPORT uint32_t ParseColor(const std::wstring& text);
UI_EXPORT int ParseLength(const std::wstring& text);  // number, "auto" or "stretch"

}  // namespace ui
