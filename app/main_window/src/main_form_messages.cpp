// The frame's handlers of the phone menus' messages (copy the ids, move to a group, proxies) and
// the buttons that open windows of other areas (customer service, macro plans, the user card).
// UI thread.
#include <cstdio>

#include "account/main_window_opener.h"
#include "core/data_manager.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "main_window/least_form.h"
#include "main_window/main_form.h"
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
