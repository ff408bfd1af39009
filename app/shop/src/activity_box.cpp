/*
 * Presents a promotion as a picture with a detail and a close button, floating in the root box.
 * Ensure returns the box the root already holds or adds a new, hidden one; initControls then gives
 * it a promotion and may be called again for the next. A click on the picture or the detail button
 * leads to onDetail, which opens the web address or raises an event, then hides the box.
 */
#include "shop/activity_box.h"

#include "core/event_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "shop/shop_rules.h"
#include "shop/shop_service.h"
#include "ui/global_manager.h"

namespace shop {

ActivityBox::ActivityBox() { SetFloat(true); }

ActivityBox* ActivityBox::Ensure(ui::Box* root) {
  if (!root) return nullptr;
  for (int i = 0; i < root->GetCount(); ++i)
    if (auto* box = dynamic_cast<ActivityBox*>(root->GetItemAt(static_cast<size_t>(i)))) return box;
  auto* box = new ActivityBox();
  const bool built = ui::GlobalManager::FillBoxWithCache(box, kLayout, [](const std::wstring& cls) -> ui::Control* {
    if (cls == L"HttpImage") return new ui::HttpImage();
    return nullptr;
  });
  if (!built) {
    delete box;
    return nullptr;
  }
  box->SetVisible(false);
  root->Add(box);
  return box;
}

void ActivityBox::initControls(const main_window::ActivityInfo& info) {
  info_ = info;
  // Handlers are attached on the first call only. They read info_ when clicked, so a later call
  // changes what they open without binding again.
  if (!bound_) {
    bound_ = true;
    image_box_ = dynamic_cast<ui::ButtonBox*>(FindSubControl(L"btnbox_image"));
    image_ = dynamic_cast<ui::HttpImage*>(FindSubControl(L"image_url"));
    close_ = dynamic_cast<ui::Button*>(FindSubControl(L"btn_close"));
    detail_ = dynamic_cast<ui::Button*>(FindSubControl(L"btn_detail"));
    auto detail = [this](ui::EventArgs*) {
      onDetail();
      return true;
    };
    if (image_box_) image_box_->AttachClick(detail);
    if (detail_) detail_->AttachClick(detail);
    if (close_)
      close_->AttachClick([this](ui::EventArgs*) {
        SetVisible(false);
        return true;
      });
  }
  if (image_) {
    const std::wstring picture = utf8_to_wide(info_.image);
    // The image control keeps its picture while a new one downloads, and when that download
    // fails: the last promotion's picture would stand for this one's offer. The same picture stays.
    if (picture != image_->GetImageUrl()) image_->SetBkImage(L"");
    image_->SetImageUrl(picture, false, 0, 0);
  }
}

void ActivityBox::onDetail() {
  // An address that is not https opens nothing and raises no event, but the box still hides.
  if (!info_.url.empty()) {
    if (is_https_address(info_.url)) {
      open_web_address(utf8_to_wide(info_.url));
    }
  } else {
    // Listeners run synchronously: the kept record outlives the call.
    EventManager::GetInstance().notifyEvent(EVENT_ACTIVITY_OPEN, &info_);
  }
  SetVisible(false);
}

}  // namespace shop
