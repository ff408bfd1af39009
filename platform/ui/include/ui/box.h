#pragma once
// Boxes hold children and place them with a layout: the plain layout (every child in the whole
// box, placed by its alignment and margins), horizontal and vertical runs, and tiles. Floating
// children are placed by the plain rule whatever the layout. A box owns its children.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/control.h"

namespace ui {

class Box;

class UI_EXPORT Layout {
 public:
  virtual ~Layout() = default;
  void SetOwner(Box* owner) { owner_ = owner; }
  virtual bool SetAttribute(const std::wstring& name, const std::wstring& value);
  // Places the children in `rc` (the owner's rect less its padding); returns the size the content
  // needs (larger than rc when it overflows).
  virtual UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc);
  // The size the content wants inside `available`.
  virtual UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available);
  const UiRect& GetPadding() const { return padding_; }
  void SetPadding(const UiRect& padding);
  int GetChildMargin() const { return child_margin_; }
  void SetChildMargin(int margin);

  // The plain placement of one child in `container` (by size, alignment and margins).
  static UiRect SetFloatPos(Control* control, UiRect container);

 protected:
  Box* owner_ = nullptr;
  UiRect padding_;
  int child_margin_ = 0;
};

class UI_EXPORT HLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available) override;
};

class UI_EXPORT VLayout : public Layout {
 public:
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available) override;
};

class UI_EXPORT TileLayout : public Layout {
 public:
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override;
  UiSize AjustSizeByChild(const std::vector<Control*>& items, UiSize available) override;
  void SetItemSize(UiSize size);
  UiSize GetItemSize() const { return item_size_; }
  // 0: as many columns as fit.
  void SetColumns(int columns);
  int GetColumns() const { return columns_; }

 private:
  int ColumnsFor(int width) const;
  UiSize item_size_;
  int columns_ = 0;
};

class UI_EXPORT Box : public Control {
 public:
  explicit Box(Layout* layout = nullptr);  // takes the layout; null: the plain layout
  ~Box() override;
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetWindow(Window* window, Box* parent, bool init = true) override;
  void SetPos(UiRect rc) override;
  UiSize EstimateSize(UiSize available) override;
  void Paint(RenderContext* render, const UiRect& paint_rect) override;
  void SetInternVisible(bool visible) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  Control* FindControl(FindControlProc proc, void* data, uint32_t flags, UiPoint scroll = UiPoint()) override;

  Layout* GetLayout() const { return layout_.get(); }
  void ReSetLayout(Layout* layout);
  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
  int GetItemIndex(Control* control) const;
  virtual bool Add(Control* control);
  virtual bool AddAt(Control* control, size_t index);
  virtual bool Remove(Control* control);
  virtual bool RemoveAt(size_t index);
  virtual void RemoveAll();
  // Removes the children [from, to) together: one arrange, however many there are. False when the
  // range is empty or past the end.
  virtual bool RemoveRange(size_t from, size_t to);
  virtual bool SetItemIndex(Control* control, size_t index);
  // Whether the box frees children it removes (default true).
  void SetAutoDestroyChild(bool on) { auto_destroy_ = on; }
  bool IsMouseChildEnabled() const { return mouse_child_; }
  void SetMouseChildEnabled(bool on) { mouse_child_ = on; }

  // A descendant by name, or null: the first one met going down the tree (a child before its own
  // children, those before the child's next sibling).
  Control* FindSubControl(std::wstring_view name);
  // Handlers of events raised by descendants, after their own handlers.
  void AttachBubbledEvent(EventType type, const EventCallback& cb);

  // Scrolling (only ScrollableBox scrolls; a plain box reports 0).
  virtual UiSize GetScrollPos() const { return UiSize(); }

  // The content changed (children added, removed or moved, a layout setting): the box places its
  // children again before the next paint, and the boxes above it too when its size follows its
  // content.
  void ArrangeContent();

  // A press, move or release the window delivered to a descendant (or to the box itself), after
  // the target's own handlers and handling. The window offers it to the boxes from the target up;
  // true ends the walk. Plain boxes pass it on; a list takes it for its rubber band.
  virtual bool HandleDescendantMouse(EventArgs& /*msg*/) { return false; }
  // The window lost a press on a descendant (or on the box itself) whose release will not come:
  // its focus went elsewhere, a modal window disabled it, or the system took the pointer away.
  // Offered to the boxes from the pressed control up; true ends the walk.
  virtual bool HandleLostPress() { return false; }
  // A plain box of the kit (Box, HBox, VBox, TileBox) with at most a background colour: no image,
  // border, rounding, transparency or offset. Classes made from these are never taken as plain.
  bool PaintsIndependentOfSize() const override;
  bool DrawsAlikeWhenMoved() const override;
  // A sideways wheel turn over the box or a descendant (`delta` as WM_MOUSEHWHEEL's: positive to
  // the right, WHEEL_DELTA a notch). The window offers it to the boxes from the control under the
  // pointer up; true (it scrolled) ends the walk. Plain boxes pass it on.
  virtual bool HandleSidewaysWheel(int /*delta*/) { return false; }

 protected:
  // SetPos's first step: false when the rect is the one the box has and nothing inside asked for a
  // new layout (the window's whole layout always places everything); true clears the request.
  bool NeedsArrange(UiRect rc);

  std::vector<Control*> items_;
  std::unique_ptr<Layout> layout_;
  bool auto_destroy_ = true;
  bool mouse_child_ = true;
  // The window whose queue of boxes to lay out holds this box (null when none): a box asks once,
  // however many children are added before the layout runs.
  Window* arrange_queued_in_ = nullptr;

  friend class Control;
  friend class Window;
};

class UI_EXPORT HBox : public Box {
 public:
  HBox();
  std::wstring GetType() const override;
};

class UI_EXPORT VBox : public Box {
 public:
  VBox();
  std::wstring GetType() const override;
};

class UI_EXPORT TileBox : public Box {
 public:
  TileBox();
  std::wstring GetType() const override;
};

// A box that fills itself from another layout file ("xmlfile"), when it joins its window.
class UI_EXPORT ChildBox : public Box {
 public:
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetChildLayoutXML(const std::wstring& xml) { xml_ = xml; }
  const std::wstring& GetChildLayoutXML() const { return xml_; }
  void DoInit() override;

 private:
  std::wstring xml_;
};

class ScrollBar;

// A box whose content may be larger than itself: it scrolls up and down and, when its content is
// wider than it (a row of fixed widths, tiles of more columns than fit), sideways; a vertical bar
// ("vscrollbar") and a horizontal one ("hscrollbar") show where it is. The wheel scrolls up and
// down, and sideways with Shift held or when the box only scrolls sideways; a sideways wheel (a
// tilted wheel, a touchpad) scrolls sideways. Steps: "scrollstep" or
// "vscrollunit" up and down, "hscrollunit" sideways (30 pixels each by default).
class UI_EXPORT ScrollableBox : public Box {
 public:
  explicit ScrollableBox(Layout* layout = nullptr);
  ~ScrollableBox() override;
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetPos(UiRect rc) override;
  void Paint(RenderContext* render, const UiRect& paint_rect) override;
  void HandleMessage(EventArgs& msg) override;
  void SetWindow(Window* window, Box* parent, bool init = true) override;
  Control* FindControl(FindControlProc proc, void* data, uint32_t flags, UiPoint scroll = UiPoint()) override;
  // Scrolls sideways when the content is wider than the box (a notch is "hscrollunit" pixels;
  // smaller steps of a touchpad move in proportion); false when it cannot move that way.
  bool HandleSidewaysWheel(int delta) override;

  UiSize GetScrollPos() const override { return scroll_pos_; }
  UiSize GetScrollRange() const;
  virtual void SetScrollPos(UiSize pos);
  void SetScrollPosY(int y) { SetScrollPos(UiSize{scroll_pos_.cx, y}); }
  void SetScrollPosX(int x) { SetScrollPos(UiSize{x, scroll_pos_.cy}); }
  void LineUp();
  void LineDown();
  void LineLeft();
  void LineRight();
  // Scrolls the least that shows `rect` (where a child is laid out); a rect larger than the view
  // shows its top left.
  void EnsureVisible(const UiRect& rect);
  void EnableScrollBar(bool vertical, bool horizontal = false);
  ScrollBar* GetVerticalScrollBar() const { return vscroll_.get(); }
  ScrollBar* GetHorizontalScrollBar() const { return hscroll_.get(); }
  int GetScrollStep() const { return step_; }
  int GetHorizontalScrollStep() const { return hstep_; }

 protected:
  // The part of the box the content shows in: the box less its padding and the bars shown.
  UiRect GetViewRect() const;

 private:
  void ProcessScrollBars(UiRect rc, UiRect view);
  std::unique_ptr<ScrollBar> vscroll_;
  std::unique_ptr<ScrollBar> hscroll_;
  UiSize scroll_pos_;
  UiSize content_;
  UiSize view_;
  int step_ = 30;
  int hstep_ = 30;
};

}  // namespace ui
