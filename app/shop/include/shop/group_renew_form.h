// The privilege renewal of the phone on offer: the phone's name, the time left on the offer as a
// running countdown, up to three packages and a buy button on each. Buying hands the package and
// the phone's id to the main window (WM_MAINFORM_CREATE_ORDER); closing asks whether the offer is
// given up, which hands the time left to the main window's countdown window. When the time runs
// out the window hides. The main window keeps one for its life and shows it for the phone the offer
// names each time. UI thread (the requests' replies are read on the network thread and posted here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/data_records.h"
#include "nbase/weak_callback.h"
#include "shop/shop_rules.h"
#include "ui/box.h"
#include "ui/label.h"

namespace shop {

class GroupRenewForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"GroupRenewForm";

  // WM_MAINFORM_SHOW_GROUP_RENEW with the phone on offer: the first time makes the window (owner
  // the main window), centres and shows it at 888 x 508 and asks for the packages; later shows
  // the one there is for that phone (showPhone) and asks again.
  static GroupRenewForm* ShowFor(HWND mainWindow, const std::string& instanceCode);
  static GroupRenewForm* Find();

  GroupRenewForm(HWND owner, std::string instanceCode) : owner_(owner), instanceCode_(std::move(instanceCode)) {}
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"group_renew_form.xml"; }
  void InitWindow() override;
  // Esc leaves the window open.
  void OnEsc(BOOL& handled) override { handled = TRUE; }

  // POST "/app/vip/package/versionList" for the phone; nothing when the store no longer has it.
  // A reply that comes once the window shows another phone, or once it stopped (given up, bought
  // from, run out), is dropped.
  void InitPackageList();
  // The window for another phone: its name; the other phone's packages, ids and time are gone
  // (nothing to buy, no countdown) until InitPackageList's reply. The same phone changes nothing.
  void showPhone(const std::string& instanceCode);
  // POST "/app/report/page"; its failure is not shown and its reply not read.
  void pageReport(std::string pageName, std::string pageCode, std::string pageParam);
  // One second's step (the tick's UI-thread half).
  void step();
  // Buying package row i (WM_MAINFORM_CREATE_ORDER), then the window stops.
  void buy(size_t row);

  // ---- state (tests) ----
  const std::string& instanceCode() const { return instanceCode_; }
  int remainSeconds() const { return countdown_.remaining(); }
  // Steps run since the window was made (tests and benches count the ticks).
  uint64_t stepCount() const { return steps_; }
  const std::vector<PayInfo>& packages() const { return packages_; }
  const std::vector<int64_t>& renewIds() const { return renewIds_; }
  bool counting() const { return counting_; }

 private:
  // The reply's offer on the UI thread: time, countdown, rows.
  void showOffer(const GroupRenewOffer& offer);
  // Countdown ended, bought or given up: no more ticks, window hidden.
  void stop();
  void askClose();
  // "label_device_name": the phone's name (empty when the store no longer has it).
  void showName();

  HWND owner_ = nullptr;
  std::string instanceCode_;
  ui::Label* deviceName_ = nullptr;
  ui::Label* remainTime_ = nullptr;
  ui::Box* packageList_ = nullptr;
  nbase::WeakCallbackFlag tickFlag_;
  Countdown countdown_;
  uint64_t steps_ = 0;
  uint64_t stops_ = 0;  // stops so far: a reply to a request sent before a stop is dropped
  bool counting_ = false;
  std::vector<int64_t> renewIds_;
  std::string deviceVersionCode_, deviceVersionName_;
  std::vector<PayInfo> packages_;
};

}  // namespace shop
