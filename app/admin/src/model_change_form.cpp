#include "admin/model_change_form.h"

#include "admin_common.h"
#include "controls/msg_box.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "nim_comp/windows_manager.h"
#include "ui/label.h"
#include "ui/timer_manager.h"

oneKeyNewPadForm::oneKeyNewPadForm(HWND opener, std::string instanceCode)
    : opener_(opener), instanceCode_(std::move(instanceCode)) {}

oneKeyNewPadForm* oneKeyNewPadForm::Show(const std::wstring& windowId, HWND opener, const std::string& instanceCode) {
  if (auto* open = dynamic_cast<oneKeyNewPadForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, windowId))) {
    if (open->instanceCode_ == instanceCode) {
      admin::raise_window(open->GetHWND());
      return open;
    }
    // Asked for another phone, or for the ticked phones instead of one (or the other way): the
    // window of the other target goes, with a question it may ask, and one for this target
    // opens. Its "确定" would otherwise change the phone it was made for.
    open->Destroy();
  }
  return static_cast<oneKeyNewPadForm*>(
      admin::show_form(new oneKeyNewPadForm(opener, instanceCode), nullptr, L"一键新机", false));
}

void oneKeyNewPadForm::message(const std::wstring& text) {
  shown_.push_back(text);
  admin::notice_box(GetHWND(), text, L"系统提示");
}

void oneKeyNewPadForm::InitWindow() {
  brandCombo_ = dynamic_cast<ui::Combo*>(FindControl(L"combo_phone_brand"));
  modelCombo_ = dynamic_cast<ui::Combo*>(FindControl(L"combo_phone_model"));
  brandEdit_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_phone_brand"));
  modelEdit_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_phone_model"));
  suggestions_ = dynamic_cast<ui::ListBox*>(FindControl(L"search_list"));
  if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"lable_title")))
    title->SetText(instanceCode_.empty() ? L"批量一键新机" : L"一键新机");
  if (suggestions_) suggestions_->AttachSelect([this](ui::EventArgs*) {
      onSuggestionSelected();
      return true;
    });
  auto bindEdit = [this](ui::RichEdit* edit, int mode) {
    if (!edit) return;
    edit->AttachEvent(ui::kEventTextChange, [this, mode](ui::EventArgs*) {
      if (mode == 1) filterBrands();
      else filterModels();
      return true;
    });
    edit->AttachEvent(ui::kEventSetFocus, [this, mode](ui::EventArgs*) {
      showSuggestions(mode);
      return true;
    });
    edit->AttachEvent(ui::kEventKillFocus, [this](ui::EventArgs*) {
      hideSuggestionsLater();
      return true;
    });
  };
  bindEdit(brandEdit_, 1);
  bindEdit(modelEdit_, 2);
  if (auto* type = dynamic_cast<ui::Combo*>(FindControl(L"combo_change_model"))) {
    type->RemoveAll();
    for (const wchar_t* t : {L"选择品牌", L"随机型号", L"平板模式"}) type->AddTextItem(t);
    type->SelectItem(changeType_);
    type->AttachSelect([this, type](ui::EventArgs*) {
      onChangeTypeSelected(type->GetCurSel());
      return true;
    });
  }
  if (brandCombo_) brandCombo_->AttachSelect([this](ui::EventArgs*) {
      keptBrand_ = brandCombo_->GetCurSel();
      InitPhoneModel(brandCombo_->GetText());
      return true;
    });
  if (modelCombo_) modelCombo_->AttachSelect([this](ui::EventArgs*) {
      keptModel_ = modelCombo_->GetCurSel();
      if (modelEdit_) modelEdit_->SetText(modelCombo_->GetText());
      return true;
    });
  reqPhoneModelList();
  if (ui::Control* ok = FindControl(L"btn_ok")) ok->AttachClick([this](ui::EventArgs*) {
      submit();
      return true;
    });
}

void oneKeyNewPadForm::reqPhoneModelList() {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  oneKeyNewPadForm* self = this;
  admin::send_request("/admin/app/instance/phoneModelList", "GET", "", [alive, self](const Json::Value& reply) {
    if (alive.expired()) return;
    // The catalogue is made here and takes the form's place on the UI thread.
    auto catalogue = std::make_shared<admin::ModelCatalogue>(
        admin::read_model_list(reply.isObject() ? reply["data"] : Json::Value()));
    admin::post_to_ui(alive, [self, catalogue] {
      self->catalogue_ = std::move(*catalogue);
      // A random model or tablet mode keeps brand and model empty and disabled: the list fills
      // them when the choice of a brand comes back.
      if (self->changeType_ == 0) self->InitPhoneBrand();
    });
  });
}

void oneKeyNewPadForm::InitPhoneBrand() {
  if (brandEdit_) brandEdit_->SetText(L"");
  if (!brandCombo_) return;
  brandCombo_->RemoveAll();
  for (const auto& brand : catalogue_.brands) brandCombo_->AddTextItem(brand);
  if (keptBrand_ >= 0 && keptBrand_ < brandCombo_->GetEntryCount()) brandCombo_->SelectItem(keptBrand_);
  InitPhoneModel(brandCombo_->GetText());
  brandCombo_->Invalidate();
  if (modelCombo_) modelCombo_->Invalidate();
}

void oneKeyNewPadForm::InitPhoneModel(const std::wstring& brand) {
  if (brandEdit_) brandEdit_->SetText(brand);
  if (modelEdit_) modelEdit_->SetText(L"");
  // Model suggestions made for the brand before are not this brand's.
  if (suggestions_ && suggestionMode_ == 2) suggestions_->RemoveAll();
  if (!modelCombo_) return;
  modelCombo_->RemoveAll();
  if (const admin::BrandModels* models = catalogue_.Find(brand)) {
    for (const auto& label : models->labels) modelCombo_->AddTextItem(label, models->codeOf.at(label));
    if (keptModel_ >= 0 && keptModel_ < modelCombo_->GetEntryCount()) modelCombo_->SelectItem(keptModel_);
  }
  if (modelEdit_) modelEdit_->SetText(modelCombo_->GetText());
}

void oneKeyNewPadForm::showSuggestions(int mode) {
  if (!suggestions_) return;
  if (suggestionMode_ != mode) suggestions_->RemoveAll();
  ui::Combo* under = mode == 1 ? brandCombo_ : modelCombo_;
  suggestions_->SetFixedWidth(under ? under->GetFixedWidth() : 120);
  suggestions_->SetFixedHeight(200);
  suggestions_->SetMargin(mode == 1 ? ui::UiRect(100, 80, 0, 0) : ui::UiRect(100, 128, 0, 0));
  suggestionMode_ = mode;
  // A hide asked for when another edit lost the focus (a suggestion just clicked) is for the list
  // as it was then, not for this one.
  hideFlag_.Cancel();
  suggestions_->SetVisible(true);
}

void oneKeyNewPadForm::hideSuggestionsLater() {
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      hideFlag_.GetWeakFlag(),
      [this] {
        if (suggestions_) suggestions_->SetVisible(false);
      },
      kHideSuggestionsMs, 1);
}

void oneKeyNewPadForm::filterBrands() {
  if (!suggestions_) return;
  suggestions_->RemoveAll();
  const std::wstring typed = brandEdit_ ? brandEdit_->GetText() : std::wstring();
  for (const auto& brand : admin::filter_names(catalogue_.brands, typed)) suggestions_->AddTextItem(brand);
}

void oneKeyNewPadForm::filterModels() {
  if (!suggestions_) return;
  suggestions_->RemoveAll();
  const admin::BrandModels* models = catalogue_.Find(brandEdit_ ? brandEdit_->GetText() : std::wstring());
  if (!models) return;
  const std::wstring typed = modelEdit_ ? modelEdit_->GetText() : std::wstring();
  for (const auto& label : admin::filter_names(models->labels, typed)) suggestions_->AddTextItem(label);
}

void oneKeyNewPadForm::onSuggestionSelected() {
  if (!suggestions_) return;
  const std::wstring chosen = suggestions_->GetItemText(suggestions_->GetCurSel());
  if (chosen.empty()) return;
  if (suggestionMode_ == 1 && brandCombo_) {
    const int index = brandCombo_->FindItemText(chosen);
    if (index >= 0) {
      brandCombo_->SelectItem(index);
      keptBrand_ = index;
    }
    InitPhoneModel(chosen);
  } else if (suggestionMode_ == 2 && modelCombo_) {
    if (modelEdit_) modelEdit_->SetText(chosen);
    const int index = modelCombo_->FindItemText(chosen);
    if (index >= 0) {
      modelCombo_->SelectItem(index);
      keptModel_ = index;
    }
  }
  suggestions_->SetVisible(false);
}

void oneKeyNewPadForm::onChangeTypeSelected(int index) {
  changeType_ = index;
  const bool choose = index == 0;
  if (!choose) {
    if (brandEdit_) brandEdit_->SetText(L"");
    if (modelEdit_) modelEdit_->SetText(L"");
  }
  for (ui::Control* c : {static_cast<ui::Control*>(brandEdit_), static_cast<ui::Control*>(modelEdit_),
                         static_cast<ui::Control*>(brandCombo_), static_cast<ui::Control*>(modelCombo_)})
    if (c) c->SetEnabled(choose);
  if (choose) InitPhoneBrand();
}

void oneKeyNewPadForm::submit() {
  std::wstring brand, model;
  if (changeType_ == 0) {
    admin::ModelChoice choice;
    choice.brand = brandCombo_ ? brandCombo_->GetText() : std::wstring();
    choice.label = modelCombo_ ? modelCombo_->GetText() : std::wstring();
    choice.code = modelCombo_ ? modelCombo_->GetSelectedData() : std::wstring();
    choice.modelSelected = modelCombo_ && modelCombo_->GetCurSel() >= 0;
    // The combos' texts are hidden under the edits: a brand or model typed there without a pick
    // is what the user sees, and the combos' choice must not go in its place.
    choice.shownBrand = brandEdit_ ? brandEdit_->GetText() : choice.brand;
    choice.shownLabel = modelEdit_ ? modelEdit_->GetText() : choice.label;
    if (const wchar_t* refused = admin::model_choice_check(catalogue_, choice)) return message(refused);
    brand = choice.brand;
    model = choice.code;
  }
  const std::wstring question = L"确定更换云手机品牌型号，期间云手机需要重启无法操作";
  shown_.push_back(question);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  admin::question_box(GetHWND(), question, nbase::WeakCallback(alive, [this, brand, model](int result) {
                        if (result != nim_comp::MB_YES) return;
                        ONEKEY_NEWPAD_PARAM param;
                        param.changeType = changeType_;
                        param.instanceCode = instanceCode_;
                        param.brand = wide_to_utf8(brand);
                        param.model = wide_to_utf8(model);
                        if (opener_) ::SendMessage(opener_, WM_MAINFORM_NEW_PAD, reinterpret_cast<WPARAM>(&param), 0);
                        Close(1);
                      }));
}
