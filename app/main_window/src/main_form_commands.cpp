// The main window's commands over one phone or the ticked phones, reached through the windows'
// messages: a new phone model, the fault hint, the change results; and an order asked for by
// another purchase window. UI thread.
#include <cstdio>
#include <map>

#include "account/main_window_opener.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/main_form.h"
#include "main_window/reply_readers.h"
#include "main_window/shop_rules.h"
#include "main_window/tile_menu.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_control.h"
#include "ui/clipboard.h"

namespace {

template <class F>
nbase::WeakCallback<F> Bound(const std::weak_ptr<nbase::WeakFlag>& flag, F f) {
  return nbase::WeakCallback<F>(flag, std::move(f));
}

}  // namespace

// Returns true when the message is dealt with here, with the answer in result. A false return lets
// HandleMessage pass the message on to the base window.
bool MainForm::handleCommandMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_MAINFORM_NEW_PAD:
      // The request is read through the sender's pointer, so it must stay valid until this call
      // returns. A null one is ignored but still counts as handled.
      if (auto* request = reinterpret_cast<const ONEKEY_NEWPAD_PARAM*>(wparam)) OneKeyNewPad(*request);
      return true;
    case WM_MAINFORM_CREATE_ORDER:
      if (auto* info = reinterpret_cast<const ORDER_INFO*>(wparam)) {
        // Page 1, the one option_pay opens, is brought up with the order's payKind before the
        // order is requested.
        selectNavOption(1);
        switchPage(1, info->payKind);
        reqCreateOrder(info->payInfo, info->renewIds, info);
      }
      return true;
    default:
      return false;
  }
}

void MainForm::OneKeyNewPad(const ONEKEY_NEWPAD_PARAM& request) {
  std::vector<int64_t> ids;
  std::vector<std::shared_ptr<PadControl>> kind8;
  {
    auto& store = DataManager::GetInstance();
    // The store stays locked only while ids and sessions are collected. The shared pointers in
    // kind8 keep those sessions alive after the block ends.
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    auto& sessions = store.sessionMap(hold);
    auto take = [&](const std::string& code, const PadInfo& pad) {
      ids.push_back(pad.id);
      // A phone of supplierType 8 without a session still has its id sent; it is only left out of
      // the list sendNewPad hands to markChangingModel.
      if (pad.supplierType != 8) return;
      auto s = sessions.find(code);
      if (s != sessions.end() && s->second) kind8.push_back(s->second);
    };
    if (!request.instanceCode.empty()) {
      auto it = pads.find(request.instanceCode);
      if (it != pads.end() && it->second) take(request.instanceCode, *it->second);
    } else {
      for (const auto& code : store.padCodeList(hold)) {
        auto it = pads.find(code);
        // Three ticked phones, one with replaceFlag 1, give two ids. A phone named by instanceCode
        // skips both tests.
        if (it == pads.end() || !it->second || !it->second->listTicked || it->second->replaceFlag == 1) continue;
        take(code, *it->second);
      }
    }
  }
  const std::string body = main_window::new_pad_body(request.changeType, ids, request.brand, request.model);
  // An empty body sends nothing and leaves lastNewPadBody as it was.
  if (body.empty()) return;
  lastNewPadBody = body;
  sendNewPad(body, std::move(kind8));
}

void MainForm::ShowDeviceFaultHint(const std::wstring& name) {
  wchar_t text[256];
  swprintf(text, 256, L"云手机【%ls】出现故障，请先更换一台！", name.c_str());
  // Recorded by hand because this box bypasses showMessageBox, which also defers a box while the
  // window is hidden.
  shownMessages_.push_back(text);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, text, false, L"系统提示", false, L"确定", false, L"", false);
}

void MainForm::showChangeDeviceDetail(const std::vector<main_window::ChangeDeviceResult>& rows, int okCount,
                                      int failCount) {
  main_window::show_change_results(rows, okCount, failCount);
}
