#pragma once
// A box the user drags across its parent and, with "resize", resizes by eight anchors (or, with
// "scale", symmetrically about its centre by the four corners). It keeps its place as a centre
// relative to its parent, shows its close button only while it holds the window's area focus, and
// raises kEventDragBoxChanged when a drag or a resize has ended.

#include <array>
#include <string>

#include "controls/hot_key.h"
#include "ui/box.h"
#include "ui/button.h"

namespace ui {

namespace drag_geometry {

// Anchor order: top-left, top-right, bottom-right, bottom-left, top-middle, right-middle,
// bottom-middle, left-middle. Zones 0-7 are the anchors, 8 the body.
enum Zone { kTopLeft = 0, kTopRight, kBottomRight, kBottomLeft, kTopMiddle, kRightMiddle, kBottomMiddle,
            kLeftMiddle, kBody };

struct Segment {
  UiPoint from, to;
};

struct Frame {
  std::array<UiRect, 8> anchors;
  int segment_count = 0;
  std::array<Segment, 8> segments;
};

// Anchors and border segments of a box at `rc` with anchor side `s`; with `scale` only the four
// corners are computed and the middle anchors keep what `previous` held.
Frame ComputeFrame(const UiRect& rc, int s, bool scale, const Frame& previous = Frame());
// The zone under `pt`; 8 when nothing but the body is hit or resizing is off.
int HitZone(const Frame& frame, UiPoint pt, bool resize, bool scale);

struct DragInput {
  int zone = kBody;
  UiPoint center;     // centre at press
  UiSize size;        // size at press
  int dx = 0, dy = 0;  // pointer distance from the press point
  UiRect current;     // the box's rectangle now
  bool scale = false;
  UiSize min_size;
  bool has_parent = false;
  UiRect parent;
};

// The rectangle after one move of a drag: resized or moved by the zone, kept at the minimum size
// (the current rectangle when the new one would be smaller), clamped so the centre stays inside
// the parent.
UiRect DragRect(const DragInput& in);
// The centre of `rc` as a share of the parent's width and height.
void RelativeCenter(const UiRect& rc, const UiRect& parent, float* x, float* y);

}  // namespace drag_geometry

class DragBox : public Box {
 public:
  DragBox();
  std::wstring GetType() const override { return L"DragBox"; }

  void DoInit() override;
  void SetPos(UiRect rc) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void Paint(RenderContext* render, const UiRect& paint_rect) override;
  void HandleMessage(EventArgs& msg) override;
  bool HandleLostPress() override;

  bool IsResize() const { return resize_; }
  bool IsScale() const { return scale_; }
  bool IsDragging() const { return dragging_; }
  int GetZone() const { return zone_; }
  int GetAnchorSize() const { return anchor_size_; }
  const drag_geometry::Frame& GetFrame() const { return frame_; }
  Button* GetCloseButton() const { return close_btn_; }

 private:
  uint32_t AnchorColor() const;
  bool EndPress();

  int last_event_ = 0;
  UiSize press_size_;
  UiPoint press_center_;
  UiPoint press_point_;
  Control* pressed_sender_ = nullptr;
  bool dragging_ = false;
  bool resize_ = true;
  bool scale_ = false;
  std::wstring anchor_color_;
  int anchor_size_ = 6;
  drag_geometry::Frame frame_;
  int zone_ = -1;
  int hover_cursor_ = 0;
  Button* close_btn_ = nullptr;
  std::wstring close_btn_name_;
};

}  // namespace ui
