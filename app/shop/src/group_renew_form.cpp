#include "shop/group_renew_form.h"

#include "controls/msg_box.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "nim_comp/windows_manager.h"
#include "shop/shop_service.h"
#include "shop/shop_ticks.h"
#include "ui/button.h"
#include "ui/global_manager.h"
#include "ui/rich_edit.h"

namespace shop {

namespace {

constexpr DWORD kFormStyle = 0xCE0000;  // caption, system menu, sizing frame, minimise box

// The phone's record without adding an empty one for an unknown code.
std::shared_ptr<PadInfo> FindPad(const std::string& code) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  auto it = pads.find(code);
  return it == pads.end() ? nullptr : it->second;
}

void SetLabel(ui::Box* box, const wchar_t* name, const std::wstring& text) {
  if (auto* l = dynamic_cast<ui::Label*>(box->FindSubControl(name))) l->SetText(text);
}

}  // namespace

GroupRenewForm* GroupRenewForm::Find() {
  return dynamic_cast<GroupRenewForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName));
}

GroupRenewForm* GroupRenewForm::ShowFor(HWND mainWindow, const std::string& instanceCode) {
  GroupRenewForm* form = Find();
  if (!form) {
    form = new GroupRenewForm(mainWindow, instanceCode);
    if (!form->Create(mainWindow, L"续费特权", kFormStyle, 0)) {
      delete form;
      return nullptr;
    }
    form->CenterWindow();
    form->ShowWindow(true, true);
    RECT r{};
    ::GetWindowRect(form->GetHWND(), &r);
    form->SetPos(ui::UiRect(r.left, r.top, r.left + 888, r.top + 508), false, SWP_NOMOVE | SWP_NOZORDER);
  } else {
    // The offer may name another phone by now: the window renews the phone it is shown for.
    form->showPhone(instanceCode);
    form->ShowWindow(true, true);
  }
  form->InitPackageList();
  return form;
}

void GroupRenewForm::showPhone(const std::string& instanceCode) {
  if (instanceCode == instanceCode_) return;
  instanceCode_ = instanceCode;
  // Nothing of the other phone's offer stays to be bought for this one: its rows, ids and time go
  // until this phone's reply comes.
  packages_.clear();
  renewIds_.clear();
  if (packageList_) packageList_->RemoveAll();
  countdown_.set(0, shop_now());
  tickFlag_.Cancel();
  counting_ = false;
  if (remainTime_) remainTime_->SetText(clock_text_spaced(0));
  showName();
}

void GroupRenewForm::showName() {
  if (!deviceName_) return;
  std::string name;
  if (auto pad = FindPad(instanceCode_)) {
    auto hold = DataManager::GetInstance().lock();
    name = pad->instanceName;
  }
  deviceName_->SetUTF8Text(name);
}

void GroupRenewForm::InitWindow() {
  deviceName_ = dynamic_cast<ui::Label*>(FindControl(L"label_device_name"));
  remainTime_ = dynamic_cast<ui::Label*>(FindControl(L"label_remain_time"));
  packageList_ = dynamic_cast<ui::Box*>(FindControl(L"package_list"));
  // A phone no longer listed leaves the layout's text.
  if (FindPad(instanceCode_)) showName();
  if (ui::Control* close = FindControl(L"closebtn"))
    close->AttachClick([this](ui::EventArgs*) {
      askClose();
      return false;  // the click ends here: the form base's own close never runs
    });
}

void GroupRenewForm::InitPackageList() {
  auto pad = FindPad(instanceCode_);
  if (!pad) return;
  Json::Value body(Json::objectValue);
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = pad->id;
    body["vipCode"] = pad->vipCode;
  }
  renewIds_.assign(1, id);
  body["isGroupRenew"] = true;
  body["renewIds"] = Json::Value(Json::arrayValue);
  body["renewIds"].append(Json::Int64(id));
  auto alive = GetWeakFlag();
  send_service("/app/vip/package/versionList", "POST", compact_json(body), true, alive,
               [this, alive, code = instanceCode_, id, stops = stops_](const Json::Value& reply) {
                 // Network thread: read into a copy; the page report goes out from here.
                 auto offer = std::make_shared<GroupRenewOffer>();
                 if (!read_group_renew_offer(reply["data"], offer.get())) return;
                 pageReport("限时续费特惠", "group_renewal", offer->vipCode);
                 post_ui(alive, [this, offer, code, id, stops] {
                   // An offer for the phone the window was shown for before is no offer for this one,
                   // and a window given up, bought from or run out since the request stays stopped.
                   if (code != instanceCode_ || stops != stops_) return;
                   renewIds_.assign(1, id);
                   showOffer(*offer);
                 });
               });
}

void GroupRenewForm::pageReport(std::string pageName, std::string pageCode, std::string pageParam) {
  Json::Value body(Json::objectValue);
  body["pageName"] = pageName;
  body["pageCode"] = pageCode;
  body["pageParam"] = pageParam;
  // A report the service refuses is of no concern to the user.
  send_service("/app/report/page", "POST", compact_json(body), false, std::weak_ptr<nbase::WeakFlag>(), nullptr);
}

void GroupRenewForm::showOffer(const GroupRenewOffer& offer) {
  deviceVersionCode_ = offer.deviceVersionCode;
  deviceVersionName_ = offer.deviceVersionName;
  packages_.clear();
  countdown_.set(offer.seconds, shop_now());
  if (remainTime_) remainTime_->SetText(clock_text_spaced(offer.seconds));
  counting_ = true;
  start_second_ticks(tickFlag_, [this] { step(); });
  if (!packageList_) return;
  packageList_->RemoveAll();
  for (size_t i = 0; i < offer.packages.size(); ++i) {
    const PayInfo& p = offer.packages[i];
    packages_.push_back(p);
    auto* row = new ui::Box();
    row->SetFixedWidth(300);
    row->SetFixedHeight(70);
    if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/group_renew_package_item.xml")) {
      delete row;
      continue;
    }
    packageList_->Add(row);
    SetLabel(row, L"label_package_name", utf8_to_wide(p.packageName));
    const GroupRenewRowTexts texts = group_renew_row_texts(p);
    SetLabel(row, L"label_price", texts.price);
    SetLabel(row, L"label_origin_price", texts.origin);
    SetLabel(row, L"label_avg_price", texts.avg);
    // The fixed "日均￥" goes with its figure: an offer that gives none shows neither.
    if (ui::Control* avg = row->FindSubControl(L"box_avg_price")) avg->SetVisible(!texts.avg.empty());
    if (ui::Control* b = row->FindSubControl(L"btn_buy")) {
      b->SetUserDataID(static_cast<int>(i));
      b->AttachClick([this, i](ui::EventArgs*) {
        buy(i);
        return true;
      });
    }
  }
}

void GroupRenewForm::step() {
  ++steps_;
  const int left = countdown_.step(shop_now());
  if (left <= 0) {
    stop();
    return;
  }
  if (remainTime_) remainTime_->SetText(clock_text_spaced(left));
}

void GroupRenewForm::stop() {
  ++stops_;
  countdown_.set(0, shop_now());
  tickFlag_.Cancel();
  counting_ = false;
  ShowWindow(false, false);
}

void GroupRenewForm::buy(size_t row) {
  if (row >= packages_.size()) return;
  ORDER_INFO info;
  info.orderSource = 0;
  info.count = 1;
  info.payKind = 1;  // the shop's renewal page
  info.payInfo = &packages_[row];
  info.renewIds = &renewIds_;
  ::SendMessage(owner_, WM_MAINFORM_CREATE_ORDER, reinterpret_cast<WPARAM>(&info), 0);
  stop();
}

void GroupRenewForm::askClose() {
  auto* box = new nim_comp::MsgBox();
  if (!box->Create(GetHWND(), L"系统提示", nim_comp::MsgBox::kStyle, 0)) {
    delete box;
    return;
  }
  box->SetTitle(L"系统提示");
  box->SetButtons(L"继续付款", L"忍痛退出");
  const std::wstring question = L"您确认不使用特权续费吗？", warning = L"时间结束将关闭特权哦！";
  box->SetContent(question + warning);  // the box takes the height of the whole text
  if (ui::RichEdit* content = box->GetContentControl()) {
    content->SetText(question);
    content->AppendText(warning, L"dark_gray");
  }
  auto alive = GetWeakFlag();
  box->ShowModal(GetHWND(), nbase::WeakCallback(alive, [this](int result) {
    if ((result & ~nim_comp::MB_NO_PROMPT) != nim_comp::MB_NO) return;  // go on paying: keep counting
    // The seconds the window counts hand over as they are. A window that counts nothing (no reply
    // yet, a failed request, or the time ran out while the question was open) knows no time left:
    // it hands none, and a countdown window already counting the offer keeps its own.
    if (counting_) ::SendMessage(owner_, WM_MAINFORM_SHOW_COUNTDOWN, static_cast<WPARAM>(countdown_.remaining()), 0);
    stop();
  }));
}

}  // namespace shop
