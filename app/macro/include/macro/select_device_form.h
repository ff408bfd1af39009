// The recording-device picker "选择录制设备": every phone of the account with its id and name,
// narrowed by a search; releasing the mouse over a row asks the main window to open that phone's
// window for a recording reported to the recordings window. It stays open. UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/data_records.h"
#include "ui/list_box.h"

// Whether a phone matches a search text (UTF-8): its name contains the text without regard to the
// case of ASCII letters (an empty text is in every name); or the text read as a decimal 64-bit
// number (leading blanks and a sign allowed, reading stops at the first other character) is its
// id, a text without a number or with one beyond 64 bits matching no id; or the text is its
// instance code.
bool record_device_matches(const PadInfo& pad, const std::string& text);

class RecordDeviceListItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"RecordDeviceListItem"; }
  void initControls(std::shared_ptr<PadInfo> pad, class SelectRecordDeviceForm* form);
  const std::shared_ptr<PadInfo>& pad() const { return pad_; }

 private:
  std::shared_ptr<PadInfo> pad_;
  bool bound_ = false;
};

class SelectRecordDeviceForm : public nim_comp::WindowEx, public ui::VirtualListInterface {
 public:
  static constexpr wchar_t kClassName[] = L"SelectRecordDeviceForm";
  // Centred over owner (the recordings window) and fake-modal to it.
  static SelectRecordDeviceForm* Open(HWND owner, HWND mainWindow);

  SelectRecordDeviceForm(HWND mainWindow, HWND recordsWindow);
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"macro_plan_select_device_form.xml"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;

  // The row provider.
  ui::Control* CreateElement() override;
  void FillElement(ui::Control* control, int index) override;
  int GetElementCount() override;

  void SearchDevice();
  void ChoosePhone(const std::string& instanceCode);
  ui::VirtualListBox* list() const { return list_; }
  const std::vector<std::string>& matched() const { return matched_; }
  bool searching() const { return searching_; }

 private:
  // Takes the codes the list shows (the matched ones, or the store's list) and refills the list.
  void RefreshList();
  HWND mainWindow_;
  HWND recordsWindow_;
  ui::VirtualListBox* list_ = nullptr;
  bool searching_ = false;
  std::vector<std::string> matched_;
  // The codes the list shows, as they were when it was last refilled: the list's rows, count and
  // selection go by these indexes, so a phone list that changes meanwhile moves no row to another
  // phone and leaves no row past the end.
  std::vector<std::string> shown_;
};
