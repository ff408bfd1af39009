#pragma once
// A page container: shows one child, the selected page, at a time ("selectedid").

#include "ui/box.h"

namespace ui {

class UI_EXPORT TabBox : public Box {
 public:
  explicit TabBox(Layout* layout = nullptr);
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  bool Add(Control* control) override;
  bool AddAt(Control* control, size_t index) override;
  bool Remove(Control* control) override;
  void RemoveAll() override;
  void DoInit() override;
  int GetCurSel() const { return cur_sel_; }
  // Shows page `index`; false for an index out of range.
  virtual bool SelectItem(int index);
  bool SelectItem(Control* control);
  bool SelectItem(const std::wstring& name);

 private:
  int cur_sel_ = -1;
  int initial_sel_ = 0;
};

}  // namespace ui
