// The settings window's about page: the client's version, the version check (the one start-up
// makes, core's request_version_check) and the legal pages and web site, opened over https only.
#include "controls/msg_box.h"
#include "core/utils.h"
#include "misc/service_links.h"
#include "misc/setting_form.h"
#include "misc/update_form.h"
#include "nbase/thread_manager.h"
#include "ui/label.h"

void SettingForm::bindAboutPage() {
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_version")))
    label->SetText(L"当前版本号：v" + utf8_to_wide(ConfigManager::GetInstance().getAppVersion()));
  if (ui::Control* check = FindControl(L"btn_check")) check->AttachClick([this](ui::EventArgs*) {
    reqVersionInfo();
    return true;
  });
  const misc::ServiceLinks links = misc::service_links();
  struct Link {
    const wchar_t* name;
    std::string address;
  };
  const Link list[] = {{L"btn_disclaimer", misc::legal_page_url(links, "disclaimer.html")},
                       {L"btn_agreement", misc::legal_page_url(links, "user_agreement.html")},
                       {L"btn_privacy", misc::legal_page_url(links, "privacy_policy.html")},
                       {L"btn_web_url", links.siteUrl}};
  for (const auto& l : list) {
    ui::Control* button = FindControl(l.name);
    if (!button) continue;
    // Opened only over https; a failed open is ignored.
    button->AttachClick([address = l.address](ui::EventArgs*) {
      misc::open_service_link(address);
      return true;
    });
  }
  if (auto* site = dynamic_cast<ui::Label*>(FindControl(L"btn_web_url")))
    site->SetText(utf8_to_wide(misc::site_host_name(links.siteUrl)));
}

void SettingForm::reqVersionInfo() {
  // The reply is read on the net thread; the window sees it on the UI thread, if still open.
  auto flag = GetWeakFlag();
  request_version_check([this, flag](std::shared_ptr<VersionInfo> info) {
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, info] { onVersionInfo(info); }));
  });
}

void SettingForm::onVersionInfo(std::shared_ptr<VersionInfo> info) {
  if (!info) info = std::make_shared<VersionInfo>();
  version_ = info;
  if (decide_first_window(info->versionCode) == FirstWindow::Update) {
    // One update window: an open one comes forward; the settings window stays open.
    UpdateForm::Open(info, 0);
    return;
  }
  shown_.push_back(L"当前已是最新版本");
  nim_comp::ShowMsgBox(GetHWND(), nullptr, shown_.back(), false, L"提示", false, L"STRING_OK", true, L"", false);
}
