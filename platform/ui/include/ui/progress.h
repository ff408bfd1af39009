#pragma once
// Progress bar ("min", "max", "value", "horizontal", "progresscolor", "progressimage") and the
// slider on it ("thumbsize", "thumbcolor", "thumbnormalimage"), whose value the user drags.
// Without a thumb image the thumb is a white disc ringed in "thumbcolor" (else the progress
// colour).
// Setting the value from code raises nothing; dragging raises kEventValueChange.

#include <algorithm>

#include "ui/label.h"

namespace ui {

class UI_EXPORT Progress : public LabelTemplate<Control> {
 public:
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void PaintStatusImage(RenderContext* render) override;
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  double GetValue() const { return value_; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetValue(double v);
  bool IsHorizontal() const { return horizontal_; }
  void SetHorizontal(bool h) { horizontal_ = h; Invalidate(); }
  // The part of the rect that shows progress.
  UiRect GetProgressPos() const;

 protected:
  bool horizontal_ = true;
  int min_ = 0, max_ = 100;
  double value_ = 0;
  uint32_t progress_color_ = 0;
  std::wstring progress_image_;
};

class UI_EXPORT Slider : public Progress {
 public:
  Slider();
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleMessage(EventArgs& msg) override;
  void PaintStatusImage(RenderContext* render) override;
  UiRect GetThumbRect() const;
  int GetChangeStep() const { return step_; }

 private:
  void SetValueFromPoint(UiPoint pt);
  UiSize thumb_size_{10, 10};
  uint32_t thumb_color_ = 0xFF2E6FFA;
  bool thumb_color_set_ = false;
  std::wstring thumb_image_;
  int step_ = 1;
  bool dragging_ = false;
};

// A progress shown as a ring ("circular" "true", the default): a track of the whole circle in
// "bgcolor" and, from twelve o'clock, an arc of the value's share in "fgcolor" (the progress
// colour when unset), "circlewidth" pixels wide, clockwise unless "clockwise" is "false". With
// "circular" "false" it is the plain progress bar.
class UI_EXPORT CircleProgress : public Progress {
 public:
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void PaintStatusImage(RenderContext* render) override;
  void SetCircular(bool on) { circular_ = on; Invalidate(); }
  bool IsCircular() const { return circular_; }
  void SetClockwise(bool on) { clockwise_ = on; Invalidate(); }
  void SetCircleWidth(int width) { circle_width_ = std::max(1, width); Invalidate(); }
  int GetCircleWidth() const { return circle_width_; }
  // The arc's sweep in degrees (negative anticlockwise).
  double GetSweepDegrees() const;

 private:
  bool circular_ = true;
  bool clockwise_ = true;
  int circle_width_ = 1;
  uint32_t track_color_ = 0;
  uint32_t arc_color_ = 0;
};

}  // namespace ui
