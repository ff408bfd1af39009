// One row of the voucher-code results: the phone, the code, and an icon and a coloured text for
// the outcome (shop_rules' activate_look). UI thread.
#pragma once

#include <memory>

#include "main_window/main_records.h"
#include "ui/list_box.h"

namespace shop {

class ActiveCodeItem : public ui::ListContainerElement {
 public:
  static constexpr wchar_t kLayout[] = L"testApp2/page_active_code_list_item.xml";

  ActiveCodeItem();
  std::wstring GetType() const override { return L"ActiveCodeItem"; }
  // Keeps the record and fills the row: phone, code, icon, then the outcome's colour and text.
  void initControls(const std::shared_ptr<ActiveInfo>& info);
  const std::shared_ptr<ActiveInfo>& info() const { return info_; }

  // Makes a row from the layout and adds it at the end of list, filled; null when the layout
  // cannot be built.
  static ActiveCodeItem* AddTo(ui::ListBox* list, const std::shared_ptr<ActiveInfo>& info);

 private:
  std::shared_ptr<ActiveInfo> info_;
};

}  // namespace shop
