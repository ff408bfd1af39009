#include "main_window/tile_menu.h"

#include <algorithm>

#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/utils.h"
#include "nim_comp/menu.h"
#include "ui/label.h"

namespace main_window {

namespace {
constexpr wchar_t kSubMenuTitle[] = L"MenuWnd";
nim_comp::CMenuWnd* g_submenu = nullptr;  // UI thread: the open group sub-menu
}

OpenPayRequest renewal_target(const PadInfo& own) {
  OpenPayRequest r;
  r.customizeFlag = own.customize == 2;
  r.instanceCode = own.instanceCode;
  // The target's vendor goes with its family and version: a request that names no phone (two or
  // more ticked) would otherwise open the shop on whatever vendor it showed last, whose phones are
  // not the ticked ones.
  r.extraText = own.channelCode;
  r.vipCode = own.vipCode;
  r.deviceVersionCode = own.deviceVersionCode;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  int ticked = 0;
  for (const auto& code : store.padCodeList(hold)) {
    auto it = pads.find(code);
    if (it == pads.end() || !it->second || !it->second->listTicked) continue;
    if (++ticked == 1) {
      const PadInfo& p = *it->second;
      r.customizeFlag = p.customize == 2;
      r.instanceCode = p.instanceCode;
      r.extraText = p.channelCode;
      r.vipCode = p.vipCode;
      r.deviceVersionCode = p.deviceVersionCode;
    } else {
      r.instanceCode.clear();
      break;
    }
  }
  return r;
}

HWND group_submenu() { return ::FindWindow(nim_comp::CMenuWnd::kClassName, kSubMenuTitle); }

nim_comp::CMenuWnd* group_submenu_window() { return group_submenu() ? g_submenu : nullptr; }

void close_group_submenu() {
  if (HWND sub = group_submenu()) ::DestroyWindow(sub);
}

void show_group_submenu(HWND owner, ui::Control* entry, std::function<void(int64_t)> onChoose) {
  if (HWND sub = group_submenu()) {
    ::ShowWindow(sub, SW_SHOWNOACTIVATE);
    return;
  }
  POINT pt{0, 0};
  if (entry && entry->GetWindow()) {
    RECT wr{};
    ::GetWindowRect(entry->GetWindow()->GetHWND(), &wr);
    const ui::UiRect& r = entry->GetPos();
    pt.x = wr.left + r.right + 2;
    pt.y = wr.top + r.top;
  }
  auto* menu = new nim_comp::CMenuWnd(owner);
  menu->Init(L"group_list_menu.xml", L"menu", pt, nim_comp::CMenuWnd::RIGHT_BOTTOM, true);
  ::SetWindowText(menu->GetHWND(), kSubMenuTitle);
  g_submenu = menu;
  menu->SetClosedCallback([menu] {
    if (g_submenu == menu) g_submenu = nullptr;
  });
  if (ui::ListBox* list = menu->GetMenuList()) {
    std::vector<std::pair<int64_t, std::string>> groups;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      auto& map = store.groupMap(hold);
      for (int64_t id : store.groupList(hold)) {
        auto it = map.find(id);
        groups.emplace_back(id, it != map.end() && it->second ? it->second->groupName : std::string());
      }
    }
    for (const auto& [id, name] : groups) {
      auto* item = new nim_comp::CMenuElementUI();
      item->SetClass(L"menu_element");
      item->SetFixedWidth(180);
      auto* label = new ui::Label();
      label->SetClass(L"menu_text");
      label->SetUTF8Text(name);
      label->SetMouseEnabled(false);
      item->Add(label);
      const int64_t groupId = id;
      item->AttachButtonDown([onChoose, groupId](ui::EventArgs*) {
        if (onChoose) onChoose(groupId);
        // The chosen group ends every open menu.
        ui::Window::CloseAllPopups();
        return true;
      });
      list->Add(item);
    }
    menu->ResizeMenu();
  }
  menu->Show();
}

void attach_group_entry(ui::Control* entry, std::function<void(ui::Control* entry)> enter) {
  entry->AttachMouseEnter([enter, entry](ui::EventArgs*) {
    if (enter) enter(entry);
    return true;
  });
  entry->AttachMouseLeave([entry](ui::EventArgs*) {
    HWND sub = group_submenu();
    if (!sub) return true;
    POINT cur{0, 0};
    ::GetCursorPos(&cur);
    RECT r{};
    ::GetWindowRect(sub, &r);
    // The sub-menu opens two pixels right of the entry, over the menu's margin: a pointer on its
    // way there leaves the entry for that margin first, which keeps it open as the sub-menu does.
    int from = static_cast<int>(r.left);
    if (ui::Window* w = entry->GetWindow()) {
      RECT wr{};
      ::GetWindowRect(w->GetHWND(), &wr);
      from = std::min(from, static_cast<int>(wr.left) + entry->GetPos().right);
    }
    const bool inside = cur.x >= from && cur.x < r.right && cur.y >= r.top && cur.y < r.bottom;
    if (!inside) ::DestroyWindow(sub);
    return true;
  });
  // Another entry of the menu pointed at closes the sub-menu (a pointer that stopped in the margin
  // and went on elsewhere left it open).
  if (ui::Box* menu = entry->GetParent()) {
    for (int i = 0; i < menu->GetCount(); ++i) {
      ui::Control* other = menu->GetItemAt(static_cast<size_t>(i));
      if (!other || other == entry) continue;
      other->AttachMouseEnter([](ui::EventArgs*) {
        close_group_submenu();
        return true;
      });
    }
  }
  // Choosing the entry itself does nothing; the menu stays open.
  entry->AttachSelect([](ui::EventArgs*) { return false; });
}

void open_phone_menu(HWND owner, const PadInfo& pad, const PhoneMenuActions& a) {
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  auto* menu = new nim_comp::CMenuWnd(owner);
  menu->Init(L"right_click_menu.xml", L"menu", pt);
  auto find = [menu](const wchar_t* name) { return menu->FindControl(name); };
  if (auto* label = dynamic_cast<ui::Label*>(find(L"label_vmid"))) {
    label->SetText(L"复制设备号[" + utf8_to_wide(pad.instanceId) + L"]");
  }
  auto bind = [&](const wchar_t* name, const std::function<void()>& fn) {
    if (ui::Control* c = find(name)) c->AttachSelect([fn](ui::EventArgs*) {
        if (fn) fn();
        return true;
      });
  };
  bind(L"menu_copy", a.copy);
  bind(L"menu_rename", a.rename);
  bind(L"menu_batch_rename", a.batchRename);
  bind(L"menu_change", a.change);
  bind(L"menu_auth_cancel", a.authCancel);
  bind(L"menu_proxy", a.proxy);
  if (ui::Control* c = find(L"menu_batch_rename")) {
    c->SetVisible(a.batchRenameShown);
    c->SetEnabled(a.batchRenameEnabled);
    if (ui::Control* l = find(L"label_batch_rename")) l->SetEnabled(a.batchRenameEnabled);
  }
  if (ui::Control* c = find(L"menu_change")) c->SetVisible(pad.isAuthorized != 1);
  if (ui::Control* c = find(L"menu_auth_cancel")) c->SetVisible(pad.isAuthorized != 0);
  // "续费" renews the target worked out when the menu opened.
  OpenPayRequest target = renewal_target(pad);
  if (ui::Control* c = find(L"menu_pay")) c->AttachSelect([target](ui::EventArgs*) {
      OpenPayRequest request = target;
      EventManager::GetInstance().notifyEvent(EVENT_OPEN_PAY, &request);
      return true;
    });
  if (ui::Control* c = find(L"menu_group")) attach_group_entry(c, a.groupEnter);
  menu->SetClosedCallback([] { close_group_submenu(); });
  // The window was sized for every entry: it takes the height of the entries left shown.
  menu->ResizeMenu();
  menu->Show();
}

}  // namespace main_window
