#pragma once
// Lists: a scrolling box of rows (`ListContainerElement`) with a current row, keys that move it, the
// wheel, scrolling a row into view (also in every scrolling box around the list) and rows that keep
// their index as they are inserted, removed and moved (a row whose index changes raises
// kEventItemIndexChanged, 52).
//
// Selection: single-select (one current row) unless "singleselect" is "false". A multi-select list
// adds rows to each other (keys, clicks), Ctrl+A selects every visible, enabled row, and with
// "boxselect" "true" the mouse selects too: a press and a drag of more than 8 pixels draws a
// translucent frame that selects every child it touches (Ctrl at the press: it only adds; tree
// rows whose parent row it touches stay selected), scrolling every 50 ms while the pointer is
// outside the list; a Shift+press selects what the rectangle from the anchor (the point of the
// first press since Shift was last released, when it hit a child) to the press meets. Children
// need not be rows for the mouse and Ctrl+A (a grid of tiles). A frame of no width or height
// selects nothing and keeps the selection.
//
// Menu keys ("menukeys" "true"; the lists of menus and of menu-like pop-ups): Up, Down, Home and
// End move a highlight, the row's hot state that the pointer's hover shows too (one row at a
// time), and select nothing; Enter chooses the highlighted row as a click on it does. Moving never
// runs what a row's "select" or click is bound to.
//
// Events of the list: kEventSelect (wParam the new current index, lParam the previous one) when a
// selection is made with `trigger`; (-1, index of the current row) after SelectAll; (-1, -1) once
// at the end of a drag and after a Shift+press range. The rows keep their own option events.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nbase/weak_callback.h"
#include "ui/box.h"
#include "ui/button.h"

namespace ui {

// The rubber band's geometry.
namespace band {
// The rectangle of two points (min and max of each axis).
UI_EXPORT UiRect Normalize(UiPoint a, UiPoint b);
// `rc` kept inside `inner`: left and top not below inner's, right and bottom at most inner's - 1.
UI_EXPORT UiRect ClampFrame(const UiRect& rc, const UiRect& inner);
// Whether two rectangles meet (a rectangle of zero width or height meets nothing).
UI_EXPORT bool Meets(const UiRect& a, const UiRect& b);
}  // namespace band

// What a row sees of its list.
class UI_EXPORT IListOwner {
 public:
  virtual ~IListOwner() = default;
  virtual int GetCurSel() const = 0;
  virtual void SetCurSel(int index) = 0;
  virtual bool SelectItem(int index, bool take_focus = false, bool trigger = true) = 0;
  virtual bool SelectItemEx(int index, bool take_focus, bool trigger, bool direct, bool force) = 0;
  virtual bool UnSelectItem(int index, bool trigger, bool direct) = 0;
  // A row passes the events that move the selection (keys, wheel) on to its list.
  virtual void HandleRowEvent(EventArgs& msg) = 0;
  virtual void EnsureRowVisible(int index) = 0;
  virtual void StopScrollAnimation() {}
};

class UI_EXPORT ListContainerElement : public OptionTemplate<Box> {
 public:
  ListContainerElement();
  std::wstring GetType() const override { return L"ListContainerElement"; }
  int GetIndex() const { return index_; }
  // Set by the list; a change raises kEventItemIndexChanged (wParam new, lParam old) when the row has
  // a window.
  void SetIndex(int index);
  IListOwner* GetOwner() const { return owner_; }
  void SetOwner(IListOwner* owner) { owner_ = owner; }
  // Stores the state and tells the list (selecting: SelectItemEx; unselecting: UnSelectItem).
  void Selected(bool selected, bool trigger_event = false) override;
  // A click selects through Select (from_list false), then raises kEventClick.
  void Activate() override;
  // The option's own selection, without the list.
  void OptionSelected(bool selected, bool trigger_event) { OptionTemplate<Box>::Selected(selected, trigger_event); }
  // Keys go to the list; presses, moves and releases are the row's own and then the list's.
  void HandleMessage(EventArgs& msg) override;

 private:
  int index_ = -1;
  IListOwner* owner_ = nullptr;
};

class UI_EXPORT ListBox : public ScrollableBox, public IListOwner {
 public:
  explicit ListBox(Layout* layout = nullptr);
  ~ListBox() override;
  std::wstring GetType() const override { return L"ListBox"; }
  // Also "scrollselect", "singleselect", "selectnextonremove", "menukeys", "boxselect",
  // "boxselectbordersize", "boxselectbordercolor" and "boxselectcolor" (decimal ARGB values).
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleMessage(EventArgs& msg) override;
  // Presses, moves and releases on anything inside the list (a tile that takes the mouse, a
  // control in a tile) drive the rubber band as the list's own do. The walk ends here: a list
  // nested in a row of another list keeps its input from the outer one.
  bool HandleDescendantMouse(EventArgs& msg) override;
  // A press whose release never comes ends as a release would (a rubber band under way ends with
  // its "select" notice).
  bool HandleLostPress() override;
  // The list, then the rubber band's frame over it.
  void Paint(RenderContext* render, const UiRect& paint_rect) override;

  // Rows keep their indexes and the current index follows its row.
  bool AddAt(Control* control, size_t index) override;
  bool RemoveAt(size_t index) override;
  void RemoveAll() override;
  // Rows [from, to) go at once: the later rows are renumbered once, and a current row among them
  // passes on as RemoveAt passes it (to the row now at `from`, else back up the list).
  bool RemoveRange(size_t from, size_t to) override;
  bool SetItemIndex(Control* control, size_t index) override;

  int GetCurSel() const override { return cur_sel_; }
  void SetCurSel(int index) override;
  bool SelectItem(int index, bool take_focus = false, bool trigger = true) override;
  bool SelectItemEx(int index, bool take_focus, bool trigger, bool direct, bool force) override;
  bool UnSelectItem(int index, bool trigger, bool direct) override;
  virtual void SelectAll(bool select);
  virtual void SetSingleSelect(bool on) { single_select_ = on; }
  virtual bool IsSingleSelect() const { return single_select_; }
  void SetSelectNextOnRemove(bool on) { select_next_on_remove_ = on; }
  void SetScrollSelect(bool on) { scroll_select_ = on; }
  void SetMenuKeys(bool on) { menu_keys_ = on; }
  bool IsMenuKeys() const { return menu_keys_; }
  void HandleRowEvent(EventArgs& msg) override;
  void EnsureRowVisible(int index) override;
  // The nearest visible, enabled row from `index` (clamped into the list): forward the first at or
  // after it (-1 when none); backward the first at or before it, else the list's first such row.
  int FindSelectable(int index, bool forward) const;
  // Scrolls the named row to the top; false when there is none.
  bool ScrollItemToTop(const std::wstring& name);
  // The first row shown at the top, or null.
  Control* GetTopItem();
  // Adds a row showing `text`, with `data` as its data text (GetDataID), styled by the theme's
  // class `cls` when global.xml has it (rows of drop-downs and suggestion lists are "listitem");
  // the new row's index.
  int AddTextItem(const std::wstring& text, const std::wstring& data = std::wstring(),
                  const std::wstring& cls = L"listitem");
  // Text and data text of row `index` (empty past the end or for a row that is not a list row).
  std::wstring GetItemText(int index) const;
  std::wstring GetItemData(int index) const;
  // The first row showing exactly `text`, or -1.
  int FindItemText(const std::wstring& text) const;
  // Sorts the rows with `less`; every row is unselected and there is no current row afterwards.
  bool SortItems(const std::function<bool(Control*, Control*)>& less);

  // The rubber band. Points are content points (the pointer plus the scroll position); rectangles
  // are where children are laid out (GetPos), less the scroll position.
  virtual void SetBoxSelect(bool on) { box_select_ = on; }
  virtual bool IsBoxSelect() const { return box_select_; }
  virtual void SetBoxSelectBorderSize(int width) { border_width_ = width; }
  virtual void SetBoxSelectBorderColor(uint32_t argb) { border_color_ = argb; }
  virtual void SetBoxSelectColor(uint32_t argb) { fill_color_ = argb; }
  // Index of the topmost visible, enabled child whose rectangle holds the content point, or -1.
  virtual int HitTestItem(UiPoint content_pt, UiRect* rc = nullptr);
  // The frame while a drag selects (empty otherwise).
  virtual UiRect GetBoxSelectRect() const;
  // Selects what the rectangle of two content points meets (and, not additive, unselects the rest).
  virtual bool SelectByBox(UiPoint from, UiPoint to, bool show_frame, bool additive);
  virtual bool SelectItemsInRect(const UiRect& rc, bool additive);
  // Whether `control` is a tree node whose parent node meets `rc` (its rectangle less `scroll`).
  virtual bool IsParentNodeInRect(Control* control, const UiRect& rc, UiPoint scroll) const;
  // One step of a drag (also run by the auto-scroll timer).
  virtual void UpdateBoxSelect(bool additive);
  virtual void PaintBoxSelect(RenderContext* render);
  bool IsBoxSelecting() const { return box_selecting_; }
  // The rubber band's anchor row; -1 when none, also once Shift was released since it was taken.
  int GetAnchorIndex() const;

 protected:
  void Renumber(size_t from);
  void MoveTo(int index);
  // Menu keys: the nearest visible, enabled row from `index` in one direction (-1: none), the
  // highlight moved to a row (`show`: scrolled into view), and a key's handling (true when the key
  // was the menu's).
  int FindRow(int index, bool forward) const;
  // The highlighted row (the first row in its hot state), or -1.
  int GetHighlight() const;
  void Highlight(int index, bool show);
  bool HandleMenuKey(EventArgs& msg);
  bool IsSelectable(int index) const;
  void HandleBoxMouse(EventArgs& msg);
  void EndBoxPress();
  // Scrolls `rc` (where a row is laid out) into view here and in every scrolling box around.
  void ShowInScrollers(UiRect rc);
  UiPoint ContentPoint(UiPoint client_pt) const;
  // Whether a bulk change by the list itself is under way (row requests are then ignored).
  bool bulk_change_ = false;
  int cur_sel_ = -1;
  bool single_select_ = true;
  bool select_next_on_remove_ = true;
  bool scroll_select_ = false;
  bool menu_keys_ = false;

 private:
  bool box_select_ = false;
  bool additive_ = false;
  bool button_held_ = false;
  WPARAM press_button_ = 0;  // MK_LBUTTON or MK_RBUTTON while a button is held
  bool box_selecting_ = false;
  UiRect frame_, prev_frame_;
  int anchor_index_ = -1;
  uint64_t anchor_shift_releases_ = 0;  // Shift releases counted when the anchor was taken
  UiPoint press_pt_, pointer_pt_, anchor_pt_;
  const Control* pressed_ = nullptr;  // compared only, never used
  std::unique_ptr<nbase::WeakCallbackFlag> scroll_flag_;
  int border_width_ = 1;
  uint32_t border_color_ = 0xFF3399FF;
  uint32_t fill_color_ = 0x70AACCEE;
};

class UI_EXPORT HListBox : public ListBox {
 public:
  HListBox();
  std::wstring GetType() const override { return L"HListBox"; }
};

class UI_EXPORT TileListBox : public ListBox {
 public:
  TileListBox();
  std::wstring GetType() const override { return L"TileListBox"; }
};

// A list of many rows of one height where only the rows on screen exist: the provider makes rows
// and fills them with the data of an index; the rows are filled again as the list scrolls. The
// selection is kept by data index, also for rows that are not on screen: single-select (the
// current index) or, with "singleselect" "false", any set of indexes, which Ctrl+A, the keys, the
// rows' clicks and the rubber band ("boxselect") change as in any list. Rows on screen show the
// selection of the index they hold (`Control::Select` with from-list true).
class UI_EXPORT VirtualListInterface {
 public:
  virtual ~VirtualListInterface() = default;
  virtual Control* CreateElement() = 0;
  virtual void FillElement(Control* control, int index) = 0;
  virtual int GetElementCount() = 0;
};

class UI_EXPORT VirtualListBox : public ListBox {
 public:
  VirtualListBox();
  std::wstring GetType() const override { return L"VirtualListBox"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // Not owned; it must outlive the list or be replaced first.
  void SetDataProvider(VirtualListInterface* provider);
  VirtualListInterface* GetDataProvider() const { return provider_; }
  // Pixels of one row ("elementheight"; default 30).
  void SetElementHeight(int height);
  int GetElementHeight() const { return element_height_; }
  // Reads the count again and refills the rows on screen; selected indexes past the end go.
  void Refresh();
  int GetElementCount() const { return count_; }
  // The index the first row on screen shows.
  int GetFirstShownIndex() const { return first_; }
  // Where the element of a data index lies (as children are laid out: before scrolling).
  UiRect GetElementRect(int index) const;
  bool IsElementSelected(int index) const;
  std::vector<int> GetSelectedIndexes() const;

  void SetPos(UiRect rc) override;
  void SetScrollPos(UiSize pos) override;
  // Indexes here are data indexes.
  bool SelectItem(int index, bool take_focus = false, bool trigger = true) override;
  bool SelectItemEx(int index, bool take_focus, bool trigger, bool direct, bool force) override;
  bool UnSelectItem(int index, bool trigger, bool direct) override;
  void SetCurSel(int index) override;
  // Every index (multi-select; unselecting also works single-select), one select event (-1, current).
  void SelectAll(bool select) override;
  void SetSingleSelect(bool on) override;
  int HitTestItem(UiPoint content_pt, UiRect* rc = nullptr) override;
  bool SelectItemsInRect(const UiRect& rc, bool additive) override;
  void EnsureRowVisible(int index) override;
  void HandleMessage(EventArgs& msg) override;

 protected:
  // Elements side by side: width 0 fills the line (a list); otherwise that width, "columns" of them
  // (0: as many as fit), "childmargin" between elements and lines.
  void SetElementSize(UiSize size);
  void SetColumns(int columns);
  int GetColumns() const;

 private:
  friend class VirtualLayout;
  int LineHeight() const;
  int LineCount() const;
  void FillRows(bool force);
  void ShowSelection();
  void MakeRows(int needed);
  Control* RowOf(int data_index) const;
  void Mark(int index, bool selected);
  VirtualListInterface* provider_ = nullptr;
  int element_width_ = 0;
  int element_height_ = 30;
  int columns_ = 0;
  int count_ = 0;
  int first_ = 0;
  bool filling_ = false;
  UiRect inner_;                  // where the elements were laid out last
  std::vector<uint8_t> marks_;    // multi-select: selected data indexes
};

// A virtual list laid out as tiles of "itemsize" in "columns" (0: as many as fit), "childmargin"
// apart: only the tiles on screen exist.
class UI_EXPORT VirtualTileBox : public VirtualListBox {
 public:
  VirtualTileBox();
  std::wstring GetType() const override { return L"VirtualTileBox"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
};

}  // namespace ui
