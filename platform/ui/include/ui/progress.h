#pragma once
// Progress bar ("min", "max", "value", "horizontal", "progresscolor", "progressimage") and the
// slider on it ("thumbsize", "thumbcolor", "thumbnormalimage"), whose value the user drags.
// Setting the value from code raises nothing; dragging raises kEventValueChange.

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
  std::wstring thumb_image_;
  int step_ = 1;
  bool dragging_ = false;
};

}  // namespace ui
