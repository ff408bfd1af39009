#pragma once
// A scroll bar: a track and a thumb sized by the visible share of the content; dragging the thumb
// or pressing the track scrolls its owner box, up and down or (a horizontal bar) sideways.
// Attributes "thumbcolor", "thumbhotcolor", "width" (the height of a horizontal bar).

#include "ui/control.h"

namespace ui {

class ScrollableBox;

class UI_EXPORT ScrollBar : public Control {
 public:
  ScrollBar();
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetOwner(ScrollableBox* owner) { owner_ = owner; }
  void SetHorizontal(bool horizontal);
  bool IsHorizontal() const { return horizontal_; }
  // Its thickness across the track: the fixed width of a vertical bar, height of a horizontal one.
  int GetThickness() const;
  void SetScrollRange(int range);
  int GetScrollRange() const { return range_; }
  void SetScrollPos(int pos);
  int GetScrollPos() const { return pos_; }
  void SetPageSize(int page) { page_ = page; }
  UiRect GetThumbRect() const;
  void HandleMessage(EventArgs& msg) override;
  void PaintStatusImage(RenderContext* render) override;

 private:
  ScrollableBox* owner_ = nullptr;
  int range_ = 0, pos_ = 0, page_ = 0;
  uint32_t thumb_color_ = 0x66000000, thumb_hot_color_ = 0x99000000;
  void ScrollOwnerTo(int pos);
  bool horizontal_ = false;
  bool dragging_ = false;
  int drag_start_ = 0, drag_start_pos_ = 0;
};

}  // namespace ui
