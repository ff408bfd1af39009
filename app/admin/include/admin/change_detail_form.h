// The results of a batch change of phones ("更换设备详情"): a row per phone (successes first, as the
// reply lists them), the counts, and "复制新设备号", which puts the new ids of the changed phones
// on the clipboard. One such window at a time: a second change raises it with its rows replaced.
// UI thread.
#pragma once

#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "main_window/reply_readers.h"

class ChangeDeviceDetailForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"ChangeDeviceDetailForm";

  ChangeDeviceDetailForm() = default;

  // The open window raised, else a new one (no owner, centred, focused); then its rows replaced.
  static ChangeDeviceDetailForm* Show(const std::vector<main_window::ChangeDeviceResult>& rows, int successCount, int failCount);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"change_device_detail_form.xml"; }
  void InitWindow() override;

  void updateDetailList(const std::vector<main_window::ChangeDeviceResult>& rows, int successCount, int failCount);
  // "复制新设备号": the new ids of the changed rows, one a line; nothing for none.
  void copyNewDeviceIds();
  const std::vector<main_window::ChangeDeviceResult>& results() const { return results_; }
  const std::vector<std::wstring>& shownMessages() const { return shown_; }

 private:
  std::vector<main_window::ChangeDeviceResult> results_;
  std::vector<std::wstring> shown_;
};
