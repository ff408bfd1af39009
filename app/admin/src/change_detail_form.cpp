#include "admin/change_detail_form.h"

#include "admin_common.h"
#include "core/utils.h"
#include "nim_comp/windows_manager.h"
#include "ui/builder.h"
#include "ui/clipboard.h"
#include "ui/label.h"
#include "ui/list_box.h"

ChangeDeviceDetailForm* ChangeDeviceDetailForm::Show(const std::vector<main_window::ChangeDeviceResult>& rows, int successCount,
                                                     int failCount) {
  ChangeDeviceDetailForm* form = nullptr;
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName)) {
    form = dynamic_cast<ChangeDeviceDetailForm*>(w);
    if (form) {
      admin::raise_window(form->GetHWND());
      break;
    }
  }
  if (!form)
    form = static_cast<ChangeDeviceDetailForm*>(
        admin::show_form(new ChangeDeviceDetailForm(), nullptr, L"更换设备详情", false));
  if (form) form->updateDetailList(rows, successCount, failCount);
  return form;
}

void ChangeDeviceDetailForm::InitWindow() {
  if (ui::Control* close = FindControl(L"btn_close_change_detail")) close->AttachClick([this](ui::EventArgs*) {
      Close(1);
      return true;
    });
  if (ui::Control* copy = FindControl(L"btn_copy_success")) copy->AttachClick([this](ui::EventArgs*) {
      copyNewDeviceIds();
      return true;
    });
}

void ChangeDeviceDetailForm::updateDetailList(const std::vector<main_window::ChangeDeviceResult>& rows, int successCount,
                                              int failCount) {
  auto* list = dynamic_cast<ui::ListBox*>(FindControl(L"list_change_detail"));
  if (list) list->RemoveAll();
  results_ = rows;
  for (const auto& r : rows) {
    if (!list) break;
    ui::Builder builder;
    auto* row = dynamic_cast<ui::Box*>(builder.Create(L"testApp2/change_device_detail_list_item.xml", nullptr, this, list));
    if (!row) continue;
    list->Add(row);
    auto label = [row](const wchar_t* name) { return admin::find_in<ui::Label>(row, name); };
    if (auto* l = label(L"label_device_id")) l->SetText(std::to_wstring(r.instanceId));
    if (auto* l = label(L"label_device_name")) l->SetUTF8Text(r.name);
    auto* status = label(L"label_status_detail");
    ui::Control* image = row->FindSubControl(L"img_active_status");
    if (r.ok) {
      if (auto* l = label(L"label_new_device_id")) l->SetText(std::to_wstring(r.newInstanceId));
      if (image) image->SetBkImage(L"icon/icon_success.png");
      if (status) {
        status->SetTextColor(L"green");
        status->SetText(L"更换成功");
        status->SetToolTipText(L"更换成功");
      }
    } else {
      if (auto* l = label(L"label_new_device_id")) l->SetText(L"");
      if (image) image->SetBkImage(L"icon/icon_fail.png");
      if (status) {
        status->SetTextColor(L"red");
        status->SetUTF8Text(r.message);
        status->SetToolTipText(utf8_to_wide(r.message));
      }
    }
  }
  if (auto* l = dynamic_cast<ui::Label*>(FindControl(L"lable_success_num")))
    l->SetText(L"成功：" + std::to_wstring(successCount));
  if (auto* l = dynamic_cast<ui::Label*>(FindControl(L"lable_fail_num")))
    l->SetText(L"失败：" + std::to_wstring(failCount));
}

void ChangeDeviceDetailForm::copyNewDeviceIds() {
  std::wstring text;
  int count = 0;
  for (const auto& r : results_) {
    if (!r.ok) continue;
    text += std::to_wstring(r.newInstanceId) + L"\n";
    ++count;
  }
  if (text.empty()) return;
  ui::Clipboard::SetText(text);
  std::wstring message = L"已复制" + std::to_wstring(count) + L"条内容到剪切板";
  shown_.push_back(message);
  admin::notice_box(GetHWND(), message, L"系统提示");
}
