/*
 * Shows the selected row of a list and opens that list in a pop-up window. The combo owns the list
 * throughout; ComboWnd borrows it in Open and gives it back in Release when the pop-up is
 * destroyed. A choice in the open list closes the pop-up and is then reported as the combo's own
 * select event. While drop_ is set a pop-up exists, possibly one already closing, and OnDropClosed
 * clears it.
 */
#include "ui/combo.h"

#include "native_window.h"
#include "ui/label.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

// The pop-up that holds the combo's list while it is open. The list stays the combo's: the pop-up's
// root box does not free it.
class ComboWnd : public Window {
 public:
  // The weak flag is kept beside the raw pointer because the combo may be freed while the pop-up
  // still exists.
  explicit ComboWnd(Combo* combo) : combo_(combo), combo_alive_(combo->GetWeakFlag()) {}

  bool Open() {
    Window* owner = combo_->GetWindow();
    UiRect at = combo_->GetPosWithScrollOffset();
    UiRect owner_pos = owner->GetPos();
    // A drop width of zero or less means as wide as the combo itself.
    int width = combo_->drop_size_.cx > 0 ? combo_->drop_size_.cx : at.GetWidth();
    ListBox* list = combo_->list_.get();
    // As tall as the entries, up to the drop box's height.
    int content = 0;
    for (int i = 0; i < list->GetCount(); ++i) {
      Control* c = list->GetItemAt(static_cast<size_t>(i));
      if (!c->IsVisible()) continue;
      int h = c->GetFixedHeight();
      // A row without a positive fixed height is measured at the pop-up's width, with 9999 as a
      // height that hardly limits it.
      content += (h > 0 ? h : c->EstimateSize(UiSize{width, 9999}).cy) + c->GetMargin().top + c->GetMargin().bottom;
    }
    // The 2 covers the one-pixel padding at top and bottom. Three rows of 30 with a drop height of
    // 200 give 92; ten such rows are cut to 200.
    int height = std::max(1, std::min(combo_->drop_size_.cy, content + 2));
    UiRect rc(owner_pos.left + at.left, owner_pos.top + at.bottom, 0, 0);
    rc.right = rc.left + width;
    rc.bottom = rc.top + height;
    // Above the combo when the work area has no room below.
    UiRect work = Backend() ? Backend()->GetWorkArea() : UiRect();
    // Flips only when there is room above. A combo spanning 700 to 730 with a list 200 high and a
    // work area ending at 900 would reach 930, so the list moves up by 230 to span 500 to 700.
    if (!work.IsEmpty() && rc.bottom > work.bottom && owner_pos.top + at.top - height >= work.top)
      rc.Offset(0, -(height + at.GetHeight()));
    // Failing here leaves the list untouched, so there is nothing to give back.
    if (!Create(owner->GetHWND(), L"", WS_POPUP, WS_EX_TOOLWINDOW, true, rc)) return false;
    auto* root = new Box();
    root->SetAutoDestroyChild(false);
    root->SetBkColor(0xFFFFFFFF);
    root->SetBorderColor(0xFFB0B0B0);
    root->SetBorderSize(1);
    root->GetLayout()->SetPadding(UiRect(1, 1, 1, 1));
    AttachDialog(root);
    root->Add(list);
    list->AttachSelect([this](EventArgs* e) {
      // A choice made in the open list: the combo reports it and the list closes.
      if (!e->synthetic && combo_alive_.lock()) {
        Combo* combo = combo_;
        auto alive = combo->GetWeakFlag();
        chose_ = true;
        // From here on only locals are used, as closing may end this window and the select
        // handlers may free the combo.
        Close(0);
        combo->HandleMessageTemplate(kEventSelect, e->wParam, e->lParam);
        // The list dies with its combo, so returning false stops the dispatch.
        if (alive.expired()) return false;
      }
      return true;
    });
    ShowWindow(true, true);
    SetPopup(true);
    list->SetFocus();
    if (list->GetCurSel() >= 0) list->EnsureRowVisible(list->GetCurSel());
    return true;
  }

  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_KEYDOWN && wparam == VK_ESCAPE) {
      Close(0);
      return 0;
    }
    // The list has to leave the window before the base class handles the destruction.
    if (msg == WM_DESTROY) Release();
    return Window::HandleMessage(msg, wparam, lparam);
  }
  void OnFinalMessage(HWND) override { delete this; }

 private:
  // The list goes back to the combo before the window's controls go.
  void Release() {
    Box* root = GetRoot();
    ListBox* list = combo_alive_.lock() ? combo_->list_.get() : nullptr;
    if (root && list) {
      // The select handler captures this window and must not stay on a list that outlives it.
      list->DetachEvent(kEventSelect);
      root->Remove(list);
      list->SetWindow(nullptr, nullptr, false);
    }
    if (combo_alive_.lock()) combo_->OnDropClosed();
  }

  Combo* combo_;
  std::weak_ptr<nbase::WeakFlag> combo_alive_;
  bool chose_ = false;
};

Combo::Combo() : list_(std::make_unique<ListBox>(new VLayout())) {
  list_->EnableScrollBar(true);
  SetCursorType(0);
}

Combo::~Combo() {
  if (drop_) {
    // Done in the destructor's body, while list_ still exists and Release can take it out of the
    // pop-up.
    ComboWnd* d = drop_;
    drop_ = nullptr;
    d->Destroy();
  }
}

void Combo::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"dropboxsize"sv) drop_size_ = ParseSize(value);
  else if (name == L"textpadding"sv) text_padding_ = ParseRect(value);
  else if (name == L"font"sv) font_id_ = value;
  else if (name == L"normaltextcolor"sv || name == L"textcolor"sv) text_color_ = ParseColor(value);
  else if (name == L"showtext"sv) show_text_ = value != L"false";
  else if (name == L"dropboxattr"sv) list_->SetAttributeList(value);
  else Box::SetAttribute(name, value);
  Invalidate();
}

// Children go into the list and not into the combo's own box, so they become its rows.
bool Combo::Add(Control* control) { return list_->Add(control); }
bool Combo::AddAt(Control* control, size_t index) { return list_->AddAt(control, index); }
bool Combo::Remove(Control* control) { return list_->Remove(control); }
bool Combo::RemoveAt(size_t index) {
  bool ok = list_->RemoveAt(index);
  Invalidate();
  return ok;
}
void Combo::RemoveAll() {
  list_->RemoveAll();
  Invalidate();
}
bool Combo::RemoveRange(size_t from, size_t to) {
  bool ok = list_->RemoveRange(from, to);
  Invalidate();
  return ok;
}

int Combo::AddTextItem(const std::wstring& text, const std::wstring& data, const std::wstring& cls) {
  int index = list_->AddTextItem(text, data, cls);
  Invalidate();
  return index;
}

bool Combo::SelectItem(int index, bool trigger) {
  int prev = list_->GetCurSel();
  bool ok = list_->SelectItem(index, false, false);
  Invalidate();
  // The event carries the new index in wParam and the previous one in lParam. A handler may free
  // the combo, so only the local ok is used afterwards.
  if (ok && trigger && window_) HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(prev));
  return ok;
}

std::wstring Combo::GetText() const {
  int i = list_->GetCurSel();
  auto* row = i >= 0 ? dynamic_cast<ListContainerElement*>(list_->GetItemAt(static_cast<size_t>(i))) : nullptr;
  return row ? row->GetText() : std::wstring();
}

// A pop-up that is closing no longer counts as shown, though drop_ stays set until OnDropClosed.
bool Combo::IsDropBoxShown() const { return drop_ != nullptr && !drop_->IsClosing(); }

void Combo::ShowDropBox() {
  if (drop_ || !window_ || list_->GetCount() == 0) return;
  drop_ = new ComboWnd(this);
  if (!drop_->Open()) {
    // Open failed before a window existed, so no final message will come to delete the object.
    delete drop_;
    drop_ = nullptr;
  }
}

void Combo::CloseDropBox() {
  // drop_ is left alone here; it is cleared when the pop-up is destroyed and calls OnDropClosed.
  if (drop_) drop_->Close(0);
}

void Combo::OnDropClosed() {
  drop_ = nullptr;
  Invalidate();
}

void Combo::HandleMessage(EventArgs& msg) {
  if (!IsEnabled()) {
    Box::HandleMessage(msg);
    return;
  }
  switch (msg.Type) {
    case kEventMouseButtonDown:
      // A press while the list is open closes it (the press outside the pop-up already asked it to).
      if (drop_) return;
      ShowDropBox();
      return;
    case kEventKeyDown:
      if (msg.wParam == VK_DOWN || msg.wParam == VK_UP) {
        // With row 2 selected, Down looks from row 3 and Up from row 1. The key is consumed even
        // when no other row can be selected.
        int next = list_->FindSelectable(GetCurSel() + (msg.wParam == VK_DOWN ? 1 : -1), msg.wParam == VK_DOWN);
        if (next >= 0 && next != GetCurSel()) SelectItem(next, true);
        return;
      }
      if (msg.wParam == VK_RETURN || msg.wParam == VK_SPACE) {
        ShowDropBox();
        return;
      }
      break;
    default:
      break;
  }
  Box::HandleMessage(msg);
}

void Combo::PaintText(RenderContext* render) {
  if (!show_text_) return;
  std::wstring text = GetText();
  if (text.empty()) return;
  UiRect rc = rect_;
  rc.left += text_padding_.left;
  rc.right -= text_padding_.right;
  rc.top += text_padding_.top;
  rc.bottom -= text_padding_.bottom;
  render->DrawText(rc, text, IsEnabled() ? text_color_ : 0xFFA5A6AA, font_id_,
                   DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

}  // namespace ui
