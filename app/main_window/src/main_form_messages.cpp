// The frame's handlers of the phone menus' messages (copy the ids, move to a group, change,
// proxies), the batch menu's entries that open windows, and the buttons that open windows of other
// areas (customer service, macro plans, the user card). UI thread.
#include <cstdio>

#include "account/main_window_opener.h"
#include "controls/msg_box.h"
#include "core/data_manager.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/least_form.h"
#include "main_window/main_form.h"
#include "main_window/shop_rules.h"
#include "main_window/tile_menu.h"
#include "nim_comp/windows_manager.h"
#include "ui/clipboard.h"

namespace {
constexpr wchar_t kMacroPlanForm[] = L"MacroPlanForm";
constexpr wchar_t kProxyForm[] = L"ProxyForm";
}  // namespace

std::string MainForm::menuTarget(const std::string& code) const {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  for (const auto& c : store.padCodeList(hold)) {
    auto it = pads.find(c);
    if (it != pads.end() && it->second && it->second->listTicked) return std::string();
  }
  return code;
}

void MainForm::CopyDeviceIds(const std::string& code) {
  std::string text;
  int count = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    if (!code.empty()) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second) {
        text = it->second->instanceId;
        count = 1;
      }
    } else {
      for (const auto& c : store.padCodeList(hold)) {
        auto it = pads.find(c);
        if (it == pads.end() || !it->second || !it->second->listTicked) continue;
        text += it->second->instanceId + "\n";
        ++count;
      }
    }
  }
  ui::Clipboard::SetText(utf8_to_wide(text));
  wchar_t message[64];
  swprintf(message, 64, L"已复制%d个设备ID到剪切板", count);
  notice(message);
}

void MainForm::ShowMoveGroupMenu(const std::string& code, ui::Control* entry) {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  main_window::show_group_submenu(GetHWND(), entry, [this, alive, code](int64_t groupId) {
    if (!alive.expired()) batchMoveGroup(groupId, code);
  });
}

void MainForm::OpenProxy(const std::string& code) {
  if (!open_proxy_window(GetHWND(), code)) LeastForm::Show(GetHWND(), kProxyForm, L"代理设置");
}

void MainForm::OpenMacroPlan() {
  auto* wm = nim_comp::WindowsManager::GetInstance();
  for (auto* open : wm->GetWindowsByClassName(kMacroPlanForm)) {
    open->ShowWindow(true, true);
    ::SetForegroundWindow(open->GetHWND());
    return;
  }
  if (!account::open_form(kMacroPlanForm, GetHWND())) LeastForm::Show(GetHWND(), kMacroPlanForm, L"脚本计划");
}

void MainForm::OpenCustomerService() { account::open_form(L"CustomerServiceForm", GetHWND()); }

void MainForm::OpenUserCard() { account::InfoForm::Show(this, GetHWND(), false); }

void MainForm::ChangeDevice(const std::string& code) {
  std::shared_ptr<PadInfo> pad = DataManager::GetInstance().findPad(code);
  if (!pad) return;
  int64_t id = 0;
  int granted = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = pad->id;
    granted = pad->isAuthorized;
  }
  if (granted == 2) {
    notice(L"您的设备已授权给他人，请取消授权后再进行更换！");
    return;
  }
  // One question per phone: two answered yes would change the phone twice.
  if (!changeAsked_.insert(code).second) return;
  showMessageBox(L"将为您随机更换一台云手机，云手机内数据将自动清空，是否确定更换？（注：更换操作不可逆，确定之后数据被清空无法找回）",
                 L"系统提示", L"确定", false, L"取消", [this, pad, id, code](int result) {
                   changeAsked_.erase(code);
                   if ((result & 0x0F) != nim_comp::MB_YES) return;
                   HWND window = nullptr;
                   {
                     auto hold = DataManager::GetInstance().lock();
                     window = pad->windowHandle;
                   }
                   changeDeviceConfirmed(id, window);
                 });
}

void MainForm::batchChangeDevice(const PAD_SELECT_INFO& info) {
  if (const wchar_t* refusal = main_window::change_refusal(info.checkedCount, info.checkedGrantedOutCount)) {
    notice(refusal);
    return;
  }
  auto* box = new nim_comp::MsgBox();
  if (!box->Create(GetHWND(), L"MsgBox", nim_comp::MsgBox::kStyle, 0)) {
    delete box;
    return;
  }
  box->SetTitle(L"批量更换");
  box->SetButtons(L"确定", L"取消");
  if (auto* content = box->GetContentControl()) {
    content->SetText(L"");
    wchar_t count[16];
    swprintf(count, 16, L"%d", info.checkedCount);
    content->AppendText(L"将为您随机更换 ", L"black");
    content->AppendText(count, L"red");
    content->AppendText(L" 台云手机，云手机内数据将自动清空，是否确定更换？（注：更换操作不可逆，确定之后数据被清空无法找回）",
                        L"black");
    box->FitContent();
    shownMessages_.push_back(content->GetText());
  }
  changeQuestionShown = true;
  box->ShowModal(GetHWND(), nbase::WeakCallback(GetWeakFlag(), [this](int result) {
                   changeQuestionShown = false;
                   if ((result & 0x0F) == nim_comp::MB_YES) batchChangeConfirmed();
                 }));
}

// The batch menu's entries whose windows and steps the frame holds.
void MainForm::openBatchWindow(const std::wstring& entry, const PAD_SELECT_INFO& info) {
  if (entry == L"menu_batch_deviceID") {
    CopyDeviceIds(std::string());
  } else if (entry == L"menu_batch_rename") {
    main_window::open_batch_rename(GetHWND());
  } else if (entry == L"menu_batch_renew") {
    main_window::open_model_change(GetHWND(), std::string());
  } else if (entry == L"menu_batch_change") {
    batchChangeDevice(info);
  } else if (entry == L"menu_batch_upload") {
    LeastForm::Show(nullptr, L"UploadForm", L"批量上传文件");
  } else if (entry == L"menu_batch_start") {
    // The master's or an open phone's window starts the apps on its own; else the main window,
    // for the first ticked phone. A window that has closed since the menu took its handle would
    // take nothing: the main window then starts them for that window's phone, as it would have.
    if (info.targetWindow && ::IsWindow(info.targetWindow)) {
      ::SendMessage(info.targetWindow, WM_MAINFORM_OPEN_BATCH_START, 0, 0);
    } else {
      std::string code = !info.otherCode.empty() ? info.otherCode : info.openCode;
      if (info.targetWindow) code = !info.masterCode.empty() ? info.masterCode : info.openCode;
      ::SendMessage(GetHWND(), WM_MAINFORM_OPEN_BATCH_START, reinterpret_cast<WPARAM>(code.c_str()), 0);
    }
  }
}
