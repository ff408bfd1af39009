// Test harness of the shop: the client's folders and the stand-in service over HTTPS (CoreEnv),
// the kit on its headless backend or in real windows, the UI thread with the client's worker
// threads, a stand-in main window that records the messages the shop sends it, the store's
// phones, and the messages the client would show.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch_test_env.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/static_tables.h"
#include "core/window_messages.h"
#include "sim/app_face.h"
#include "sim/app_presale.h"
#include "shop/preorder_box.h"
#include "ui/headless.h"
#include "ui/window_impl_base.h"

namespace shop_test {

using batch_test::WaitUntil;

// A copy of an ORDER_INFO the main window received (its pointers are valid only during the call).
struct ReceivedOrder {
  int orderSource = 0, count = 0, payKind = 0;
  PayInfo package;
  std::vector<int64_t> renewIds;
};

// Stands in for the main window: the main window's layout, the pre-sale box over its root, and a
// record of every shop message it was sent.
class HostWindow : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ShopHost"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    switch (msg) {
      case WM_MAINFORM_CREATE_ORDER:
        if (auto* info = reinterpret_cast<const ORDER_INFO*>(wparam)) {
          ReceivedOrder o;
          o.orderSource = info->orderSource;
          o.count = info->count;
          o.payKind = info->payKind;
          if (info->payInfo) o.package = *info->payInfo;
          if (info->renewIds) o.renewIds = *info->renewIds;
          orders.push_back(o);
        }
        return 0;
      case WM_MAINFORM_SHOW_PREORDER:
        ++preorderMessages;
        if (auto* box = shop::PreorderBox::Ensure(GetRoot(), GetHWND())) box->onShowMessage(wparam, lparam);
        return 0;
      case WM_MAINFORM_SHOW_PREORDER_ENTRY:
        ++entryMessages;
        return 0;
      case WM_MAINFORM_SHOW_COUNTDOWN:
        countdownSeconds.push_back(static_cast<int>(static_cast<int64_t>(wparam)));
        return 0;
      case WM_MAINFORM_SHOW_GROUP_RENEW:
        ++groupRenewMessages;
        return 0;
      default:
        return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
    }
  }
  shop::PreorderBox* Box() { return shop::PreorderBox::Ensure(GetRoot(), GetHWND()); }

  std::vector<ReceivedOrder> orders;
  int preorderMessages = 0, entryMessages = 0, groupRenewMessages = 0;
  std::vector<int> countdownSeconds;
};

inline HostWindow* OpenHost(int width = 1280, int height = 800) {
  auto* host = new HostWindow();
  if (!host->Create(nullptr, L"Ombrel云手机", 0xCE0000, 0)) return nullptr;
  host->SetPos(ui::UiRect(40, 40, 40 + width, 40 + height), false, SWP_NOZORDER);
  host->ShowWindow(true, true);
  kit_test::Pump();
  return host;
}

// The messages the client would show (EVENT_SHOW_MESSAGE), counted while it lives.
class ShownMessages {
 public:
  ShownMessages() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void* data) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (data) last_ = *static_cast<const std::wstring*>(data);
      ++count_;
    };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, reg);
  }
  ~ShownMessages() { EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this); }
  int count() const { return count_; }
  std::wstring last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::atomic<int> count_{0};
  mutable std::mutex mutex_;
  std::wstring last_;  // guarded by mutex_ (written on the network thread)
};

// The sim's tier codes are the client's.
inline void UseSimTierCodes() {
  set_device_tier_codes({sim::AppPresale::kTierCodes[0], sim::AppPresale::kTierCodes[1],
                         sim::AppPresale::kTierCodes[2], sim::AppPresale::kTierCodes[3]});
}

// The store's phones as the service lists them, with their kinds for the renewal filter.
inline void StorePhones(const std::vector<sim::AppPhone>& phones, const std::string& vipCode = "TIR1",
                        const std::string& version = "V10", const std::string& channel = "baidu") {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.padCodeSet(hold).clear();
  store.vipTypeMap(hold).clear();
  for (const auto& p : phones) {
    auto pad = std::make_shared<PadInfo>();
    pad->id = p.id;
    pad->instanceCode = p.instanceCode;
    pad->instanceId = p.instanceId;
    pad->instanceName = p.instanceName;
    pad->vipCode = vipCode;
    pad->deviceVersionCode = version;
    pad->channelCode = channel;
    pad->expireSeconds = p.expireSeconds;
    store.padMap(hold)[p.instanceCode] = pad;
    store.padCodeList(hold).push_back(p.instanceCode);
    store.padCodeSet(hold).insert(p.instanceCode);
    store.vipTypeMap(hold)[vipCode].push_back({p.id, p.instanceCode, version, "安卓10", channel});
  }
}

// The window's picture as the headless backend drew it, for a person to look at.
inline std::string Dump(HWND hwnd, const std::string& name) {
  const std::string path = ::testing::TempDir() + "shop_" + name + ".png";
  ui::headless::Flush(hwnd);
  ui::headless::SavePng(hwnd, path);
  return path;
}

inline std::wstring LabelText(ui::Box* box, const wchar_t* name) {
  auto* l = box ? dynamic_cast<ui::Label*>(box->FindSubControl(name)) : nullptr;
  return l ? l->GetText() : L"<none>";
}

}  // namespace shop_test
