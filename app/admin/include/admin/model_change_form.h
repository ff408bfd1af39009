// The phone-model change window ("一键新机" for one phone, "批量一键新机" for the ticked ones): a
// brand and model from the service's list (typed with a suggestion list under the edit, or chosen
// in the combos), a random model or tablet mode; after a confirmation the choice goes to the opener
// as message 3072 and the window closes. One such window at a time. UI thread; the model list's
// reply is turned into a catalogue on the network thread and handed over on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "admin/admin_rules.h"
#include "controls/window_ex.h"
#include "ui/combo.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"

class oneKeyNewPadForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"oneKeyNewPadForm";
  // How long the suggestions stay after the edit lost the focus (a click on one still lands).
  static constexpr uint32_t kHideSuggestionsMs = 150;

  oneKeyNewPadForm(HWND opener, std::string instanceCode);

  // The open window with that id raised when it was made for the same phone (or both for the
  // ticked phones); one made for another target is closed. Else a new one without parent,
  // centred and activated.
  static oneKeyNewPadForm* Show(const std::wstring& windowId, HWND opener, const std::string& instanceCode);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"oneKeyNewPad_form.xml"; }
  void InitWindow() override;

  void reqPhoneModelList();
  void InitPhoneBrand();
  void InitPhoneModel(const std::wstring& brand);
  void filterBrands();
  void filterModels();
  void onSuggestionSelected();
  void onChangeTypeSelected(int index);
  void submit();

  const std::string& instanceCode() const { return instanceCode_; }
  int changeType() const { return changeType_; }
  int suggestionMode() const { return suggestionMode_; }
  const admin::ModelCatalogue& catalogue() const { return catalogue_; }
  const std::vector<std::wstring>& shownMessages() const { return shown_; }

 private:
  void showSuggestions(int mode);
  void hideSuggestionsLater();
  void message(const std::wstring& text);

  HWND opener_;
  ui::Combo* brandCombo_ = nullptr;
  ui::Combo* modelCombo_ = nullptr;
  ui::RichEdit* brandEdit_ = nullptr;
  ui::RichEdit* modelEdit_ = nullptr;
  ui::ListBox* suggestions_ = nullptr;
  admin::ModelCatalogue catalogue_;
  int changeType_ = 0;
  int keptBrand_ = 0;
  int keptModel_ = 0;
  int suggestionMode_ = 0;
  // The pending hide of the suggestions; showing them again cancels it.
  nbase::WeakCallbackFlag hideFlag_;
  std::string instanceCode_;
  std::vector<std::wstring> shown_;
};
