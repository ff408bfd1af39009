#pragma once
// A drop-down choice: the current entry's text in the box; a click opens the entries in a pop-up
// list under it (closed by a choice, Escape, or a press elsewhere). Entries are list rows
// (`ListContainerElement`); child elements of the combo in a layout become entries. Choosing an
// entry by the user raises kEventSelect on the combo (wParam the new index, lParam the previous).
// Attributes: "dropboxsize" ("width,height"; width 0: the combo's width), "textpadding", "font",
// "normaltextcolor", "showtext" ("false" hides the text), "dropboxattr" (attributes of the list).

#include <memory>
#include <string>

#include "ui/list_box.h"

namespace ui {

class ComboWnd;

class UI_EXPORT Combo : public Box {
 public:
  Combo();
  ~Combo() override;
  std::wstring GetType() const override { return L"Combo"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

  // Entries (forwarded to the list).
  bool Add(Control* control) override;
  bool AddAt(Control* control, size_t index) override;
  bool Remove(Control* control) override;
  bool RemoveAt(size_t index) override;
  void RemoveAll() override;
  bool RemoveRange(size_t from, size_t to) override;
  int GetEntryCount() const { return list_->GetCount(); }
  Control* GetEntryAt(size_t index) const { return list_->GetItemAt(index); }
  ListBox* GetListBox() const { return list_.get(); }

  // Entries with a text and a data text (see ListBox::AddTextItem); the new entry's index.
  int AddTextItem(const std::wstring& text, const std::wstring& data = std::wstring(),
                  const std::wstring& cls = L"listitem");
  std::wstring GetItemText(int index) const { return list_->GetItemText(index); }
  std::wstring GetItemData(int index) const { return list_->GetItemData(index); }
  // The current entry's data text, empty when there is none.
  std::wstring GetSelectedData() const { return list_->GetItemData(GetCurSel()); }
  // The first entry showing exactly `text`, or -1.
  int FindItemText(const std::wstring& text) const { return list_->FindItemText(text); }

  int GetCurSel() const { return list_->GetCurSel(); }
  // Selects from code (no event unless `trigger`); false for an index that cannot be selected.
  bool SelectItem(int index, bool trigger = false);
  // The current entry's text, empty when there is none.
  std::wstring GetText() const;
  void SetDropBoxSize(UiSize size) { drop_size_ = size; }

  void ShowDropBox();
  void CloseDropBox();
  bool IsDropBoxShown() const;

  void HandleMessage(EventArgs& msg) override;
  void PaintText(RenderContext* render) override;

 private:
  friend class ComboWnd;
  void OnDropClosed();
  std::unique_ptr<ListBox> list_;
  ComboWnd* drop_ = nullptr;
  UiSize drop_size_{0, 150};
  UiRect text_padding_{4, 0, 4, 0};
  std::wstring font_id_;
  uint32_t text_color_ = 0xFF000000;
  bool show_text_ = true;
};

}  // namespace ui
