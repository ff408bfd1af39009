/*
 * Button, check box and option behaviour stack as templates on the label, over either a plain
 * control or a box. Messages enter the button's HandleMessage, which moves the shared state_ and
 * ends a click or key press in the virtual Activate. The check box and option versions change
 * selected_ first and then call the button's version, so selection events come before kEventClick.
 * Painting picks colours and images from state_ and selected_. Options also register with their
 * window by group name, which is how they find each other.
 */
#pragma once
// Buttons, check boxes and options (radio buttons), on a control or on a box. A button raises
// kEventClick when the left button is pressed and released on it. A check box flips its selection
// on click and raises kEventSelect / kEventUnSelect; an option selects itself on click and
// unselects the other options of its "group" in the same window.

#include <array>
#include <memory>
#include <string>

#include "ui/label.h"
#include "ui/window.h"

namespace ui {

template <typename InheritType = Control>
class ButtonTemplate : public LabelTemplate<InheritType> {
 public:
  ButtonTemplate() { this->text_style_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS; }
  std::wstring GetType() const override { return L"Button"; }
  // The exact type is compared, so a class derived from this one gets false here unless it
  // overrides the method with its own test.
  bool DrawsAlikeWhenMoved() const override { return typeid(*this) == typeid(ButtonTemplate) && this->PlainLabel(); }
  void HandleMessage(EventArgs& msg) override {
    // While disabled, mouse messages skip the state changes and Activate below and go straight to
    // the base. Keys are not filtered here; Activate tests IsEnabled itself.
    if (!this->IsEnabled() && msg.Type > kEventMouseBegin && msg.Type < kEventMouseEnd) {
      InheritType::HandleMessage(msg);
      return;
    }
    switch (msg.Type) {
      case kEventMouseButtonDown:
      case kEventInternalDoubleClick:
        this->SetState(kControlStatePushed);
        return;
      case kEventMouseButtonUp: {
        bool inside = this->GetPosWithScrollOffset().IsPointIn(msg.ptMouse);
        // The state is settled before Activate because a click handler may free this button;
        // nothing here may touch members after that call.
        this->SetState(inside ? kControlStateHot : kControlStateNormal);
        if (inside) Activate();
        return;
      }
      case kEventMouseEnter:
        // The pushed state outlasts leaving and re-entering with the button held; the release is
        // what settles it.
        if (this->state_ != kControlStatePushed) this->SetState(kControlStateHot);
        return;
      case kEventMouseLeave:
        if (this->state_ != kControlStatePushed) this->SetState(kControlStateNormal);
        return;
      case kEventKeyDown:
        if (msg.chKey == VK_SPACE || msg.chKey == VK_RETURN) {
          Activate();
          return;
        }
        break;
      default:
        break;
    }
    InheritType::HandleMessage(msg);
  }
  // What a click does: raise kEventClick.
  virtual void Activate() {
    if (this->IsEnabled()) this->HandleMessageTemplate(kEventClick);
  }
  // State backgrounds: "hotcolor", "pushedcolor", "disabledcolor" fill the control over its
  // "bkcolor" while it is in that state.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (name == L"hotcolor") SetStateColor(kControlStateHot, ParseColor(value));
    else if (name == L"pushedcolor") SetStateColor(kControlStatePushed, ParseColor(value));
    else if (name == L"disabledcolor") SetStateColor(kControlStateDisabled, ParseColor(value));
    else LabelTemplate<InheritType>::SetAttribute(name, value);
  }
  void SetStateColor(ControlStateType state, uint32_t argb) {
    state_colors_[state] = argb;
    this->Invalidate();
  }
  uint32_t GetStateColor(ControlStateType state) const { return state_colors_[state]; }
  void PaintBkColor(RenderContext* render) override {
    LabelTemplate<InheritType>::PaintBkColor(render);
    FillStateColor(render, state_colors_[this->state_]);
  }

 protected:
  void FillStateColor(RenderContext* render, uint32_t argb) {
    // The top byte is alpha: 0x00FF0000 gives 0 and draws nothing, as does an unset slot (0),
    // while 0x80FF0000 gives 0x80 and is filled.
    if ((argb >> 24) == 0) return;
    if (this->border_round_.cx > 0)
      render->FillRoundRect(this->rect_, this->border_round_.cx, this->border_round_.cy, argb);
    else
      render->FillRect(this->rect_, argb);
  }
  uint32_t state_colors_[4] = {0, 0, 0, 0};
};

// Selection state and its looks ("selected", "selectednormalimage", "selectedhotimage",
// "selectedtextcolor", "selectedcolor"), shared by check boxes and options.
template <typename InheritType = Control>
class CheckBoxTemplate : public ButtonTemplate<InheritType> {
 public:
  std::wstring GetType() const override { return L"CheckBox"; }
  bool DrawsAlikeWhenMoved() const override {
    return typeid(*this) == typeid(CheckBoxTemplate) && this->PlainLabel();
  }
  bool IsSelected() const override { return selected_; }
  // Changes the state; with `trigger_event` raises kEventSelect or kEventUnSelect when it changed.
  void Selected(bool selected, bool trigger_event = false) override {
    // An unchanged state ends here with no repaint and no event, so a handler that sets the same
    // value again does not loop.
    if (selected_ == selected) return;
    selected_ = selected;
    this->Invalidate();
    if (trigger_event) this->HandleMessageTemplate(selected ? kEventSelect : kEventUnSelect);
  }
  void Activate() override {
    if (!this->IsEnabled()) return;
    // Taken before Selected because a select handler may free this control; the flag then reads
    // expired and kEventClick is not raised on a dead object.
    auto alive = this->GetWeakFlag();
    Selected(!selected_, true);
    if (!alive.expired()) ButtonTemplate<InheritType>::Activate();
  }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (name == L"selected") Selected(value == L"true", false);
    else if (name == L"selectednormalimage") SetSelectedImage(kControlStateNormal, value);
    else if (name == L"selectedhotimage") SetSelectedImage(kControlStateHot, value);
    else if (name == L"selectedpushedimage") SetSelectedImage(kControlStatePushed, value);
    else if (name == L"selecteddisabledimage") SetSelectedImage(kControlStateDisabled, value);
    else if (name == L"selectedtextcolor" || name == L"selectednormaltextcolor") selected_text_color_ = ParseColor(value);
    else if (name == L"selectedcolor") selected_color_ = ParseColor(value);
    else ButtonTemplate<InheritType>::SetAttribute(name, value);
  }
  // Selected: "selectedcolor" in the normal state; hover and press keep their own colours.
  void PaintBkColor(RenderContext* render) override {
    if (selected_ && this->state_ == kControlStateNormal && (selected_color_ >> 24) != 0) {
      // The label's version is called directly so that the button's own fill for the normal state
      // is not laid under the selected colour.
      LabelTemplate<InheritType>::PaintBkColor(render);
      this->FillStateColor(render, selected_color_);
      return;
    }
    ButtonTemplate<InheritType>::PaintBkColor(render);
  }
  void PaintStatusImage(RenderContext* render) override {
    if (selected_ && selected_images_) {
      const auto& images = *selected_images_;
      // A state without its own selected image borrows the normal one: with only
      // "selectednormalimage" set, hover shows that image. If that is empty too, or DrawImage
      // returns false, the unselected look is painted.
      const std::wstring& img = images[this->state_].empty() ? images[kControlStateNormal] : images[this->state_];
      if (!img.empty() && this->DrawImage(render, img)) return;
    }
    ButtonTemplate<InheritType>::PaintStatusImage(render);
  }
  void PaintText(RenderContext* render) override {
    if (selected_ && selected_text_color_) {
      // The label's PaintText does the drawing, so the normal slot is swapped for the call and
      // must be put back, or the text would keep the selected colour after unselecting.
      uint32_t saved = this->text_colors_[kControlStateNormal];
      this->text_colors_[kControlStateNormal] = selected_text_color_;
      LabelTemplate<InheritType>::PaintText(render);
      this->text_colors_[kControlStateNormal] = saved;
      return;
    }
    LabelTemplate<InheritType>::PaintText(render);
  }

 protected:
  void SetSelectedImage(ControlStateType state, const std::wstring& image) {
    if (!selected_images_) {
      if (image.empty()) return;
      selected_images_ = std::make_unique<std::array<std::wstring, 4>>();
    }
    (*selected_images_)[state] = image;
  }

  bool selected_ = false;
  uint32_t selected_text_color_ = 0;
  uint32_t selected_color_ = 0;
  // Made when the first one is set: most check boxes and rows have none.
  std::unique_ptr<std::array<std::wstring, 4>> selected_images_;
};

template <typename InheritType = Control>
class OptionTemplate : public CheckBoxTemplate<InheritType> {
 public:
  // The window's group hands out plain pointers to its options; without this removal a later
  // selection in the group could call into a freed one.
  ~OptionTemplate() override {
    if (this->window_ && !group_.empty()) this->window_->RemoveOptionGroup(group_, this);
  }
  std::wstring GetType() const override { return L"Option"; }
  bool DrawsAlikeWhenMoved() const override { return typeid(*this) == typeid(OptionTemplate) && this->PlainLabel(); }
  void SetWindow(Window* window, Box* parent, bool init = true) override {
    CheckBoxTemplate<InheritType>::SetWindow(window, parent, init);
    if (window && !group_.empty()) window->AddOptionGroup(group_, this);
  }
  void SetGroup(const std::wstring& group) {
    // The option leaves under its old name before group_ is overwritten. Without a window the name
    // is just kept, and SetWindow registers it later.
    if (this->window_ && !group_.empty()) this->window_->RemoveOptionGroup(group_, this);
    group_ = group;
    if (this->window_ && !group_.empty()) this->window_->AddOptionGroup(group_, this);
  }
  const std::wstring& GetGroup() const { return group_; }
  // Selecting with `trigger_event` raises kEventSelect even when the option was selected already;
  // the other options of the group are unselected (raising kEventUnSelect).
  void Selected(bool selected, bool trigger_event = false) override {
    bool changed = this->selected_ != selected;
    this->selected_ = selected;
    if (changed) this->Invalidate();
    auto alive = this->GetWeakFlag();
    if (selected && this->window_ && !group_.empty()) {
      // With A selected and B clicked, B is already marked when A gets Selected(false, true), so
      // A's kEventUnSelect comes before B's kEventSelect. The nested call passes false and skips
      // this loop, so it goes no deeper.
      for (Control* other : this->window_->GetOptionGroup(group_)) {
        if (other != this && other->IsSelected()) other->Selected(false, trigger_event);
        // An unselect handler may have freed this option, so the flag is tested before members are
        // read again.
        if (alive.expired()) return;
      }
    }
    if (trigger_event && (changed || selected)) this->HandleMessageTemplate(selected ? kEventSelect : kEventUnSelect);
  }
  void Activate() override {
    if (!this->IsEnabled()) return;
    auto alive = this->GetWeakFlag();
    // Passing true rather than flipping keeps the option selected on a second click. The check
    // box's Activate is bypassed below because it would flip the selection back.
    Selected(true, true);
    if (!alive.expired()) ButtonTemplate<InheritType>::Activate();
  }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (name == L"group") SetGroup(value);
    else CheckBoxTemplate<InheritType>::SetAttribute(name, value);
  }

 private:
  std::wstring group_;
};

using Button = ButtonTemplate<Control>;
using ButtonBox = ButtonTemplate<Box>;
using CheckBox = CheckBoxTemplate<Control>;
using CheckBoxBox = CheckBoxTemplate<Box>;
using Option = OptionTemplate<Control>;
using OptionBox = OptionTemplate<Box>;

}  // namespace ui
