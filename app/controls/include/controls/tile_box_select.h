#pragma once
// A multi-select list laid out as a grid of tiles ("columns", "itemsize", "childmargin") with the
// rubber band: in a multi-select list with "boxselect" "true", a press and a drag of more than 8
// pixels draws a translucent frame that selects every tile it touches (Ctrl at the press: it only
// adds), scrolling every 50 ms while the pointer is outside; Shift+press selects from the anchor
// (the tile of an earlier press) to the press point. One kEventSelect (-1, -1) ends each of them.

#include <memory>

#include "nbase/weak_callback.h"
#include "ui/list_box.h"

namespace ui {

namespace band {
// The rectangle of two points (min and max of each axis).
UiRect Normalize(UiPoint a, UiPoint b);
// `rc` kept inside `inner`: left and top not below inner's, right and bottom at most inner's - 1.
UiRect ClampFrame(const UiRect& rc, const UiRect& inner);
// Whether two rectangles meet (a rectangle of zero width or height meets nothing).
bool Meets(const UiRect& a, const UiRect& b);
}  // namespace band

class TileBoxSelect : public ListBox {
 public:
  TileBoxSelect();
  std::wstring GetType() const override { return L"TileBoxSelect"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleMessage(EventArgs& msg) override;
  void Paint(RenderContext* render, const UiRect& paint_rect) override;

  void SetBoxSelect(bool on) { box_select_ = on; }
  bool IsBoxSelect() const { return box_select_; }
  // Index of the topmost visible, enabled child under the content point, or -1.
  int HitTestItem(UiPoint content_pt, UiRect* rc = nullptr);
  UiRect GetBoxSelectRect() const;
  bool SelectByBox(UiPoint from, UiPoint to, bool show_frame, bool additive);
  bool SelectItemsInRect(const UiRect& rc, bool additive);
  void UpdateBoxSelect(bool additive);
  bool IsBoxSelecting() const { return box_selecting_; }
  int GetAnchorIndex() const { return anchor_index_; }

 private:
  UiPoint ScrollPoint() const;
  void PaintBoxSelect(RenderContext* render);

  bool box_select_ = false;
  bool additive_ = false;
  bool button_held_ = false;
  bool box_selecting_ = false;
  UiRect frame_, prev_frame_;
  int anchor_index_ = -1;
  UiPoint press_pt_, pointer_pt_, anchor_pt_;
  Control* pressed_ = nullptr;
  std::unique_ptr<nbase::WeakCallbackFlag> scroll_flag_;
  int border_width_ = 1;
  uint32_t border_color_ = 0xFF3399FF;
  uint32_t fill_color_ = 0x70AACCEE;
};

}  // namespace ui
