// The main window's frame: its set-up (controls, handlers, listeners, hot keys, timers), the system
// messages it handles, the tray, the restart and the way it closes, signs out and tears down.
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "account/login_form.h"
#include "account/main_window_opener.h"
#include "account/session_end.h"
#include "controls/hot_key.h"
#include "controls/http_image.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/fleet_control_manager.h"
#include "core/http_manager.h"
#include "core/macro_host.h"
#include "core/main_thread.h"
#include "core/storage_manager.h"
#include "core/thread_ids.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/frame_rules.h"
#include "main_window/admin_openers.h"
#include "main_window/main_form.h"
#include "main_window/reply_readers.h"
#include "main_window/shop_parts.h"
#include "main_window/tile_menu.h"
#include "main_window/ungrouped_list.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/clipboard.h"
#include "ui/combo.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"
#include "ui/timer_manager.h"
#include "ui/tray_icon.h"
#include "ui/tree_view.h"

extern char** environ;

namespace {

constexpr wchar_t kTitle[] = L"Ombrel云手机";
// Icon 108 of the program: a picture of the theme.
constexpr wchar_t kAppIcon[] = L"app_icon.png";

std::mutex g_frameMutex;
std::function<int64_t()> g_frameClock;                       // guarded by g_frameMutex
std::function<bool(const std::string&)> g_restartSpawner;  // guarded by g_frameMutex

int64_t FrameNow() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(g_frameMutex);
    clock = g_frameClock;
  }
  return clock ? clock() : static_cast<int64_t>(time(nullptr));
}

// The process start, the first reference of the reminder rule.
const int64_t g_processStart = static_cast<int64_t>(time(nullptr));

bool SpawnProgram(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_frameMutex);
    if (g_restartSpawner) return g_restartSpawner(path);
  }
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0;
}

// "138****0001": the middle of a mobile number hidden.
std::wstring MaskedNumber(const std::string& phone) {
  std::wstring w = utf8_to_wide(phone);
  if (w.size() == 11) w.replace(3, 4, L"****");
  return w;
}

// Raises an open sign-in window, or opens one on account (empty: the last one signed in). The
// account switcher's add-account window is a sign-in window of the same class and id, but it signs
// in an account beside the session and goes with the main window: it is not raised in its place.
ui::WindowImplBase* ShowLoginFormOn(const std::wstring& windowId, const std::string& account) {
  auto* wm = nim_comp::WindowsManager::GetInstance();
  if (auto* open = dynamic_cast<LoginForm*>(wm->GetWindow(LoginForm::kClassName, windowId));
      open && open->openMode() == LOGIN_MODE_MAIN) {
    open->ActiveWindow();
    return open;
  }
  return LoginForm::Open(LOGIN_MODE_MAIN, account);
}

template <class T>
T* Find(MainForm* w, const wchar_t* name) {
  return w->NamedAs<T>(name);
}

// A select-all of the flat list (Ctrl+A, or the deselect-all of a double click) marks every index,
// those without a row on screen too, while only the rows on screen hand the change to their phones.
// The other phones take it here as those rows did (a phone whose selection changes takes the same
// tick), so that the counters, the preview and the commands over ticked phones see what the list
// shows. Only a list whose marks are all alike is taken: the list's marks go by position and may
// be behind a reload that has changed the order.
void TakeFlatListSelectAll(ui::VirtualListBox* list) {
  const std::vector<int> marked = list->GetSelectedIndexes();
  const int count = list->GetElementCount();
  if (!marked.empty() && static_cast<int>(marked.size()) != count) return;
  const bool on = !marked.empty();
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  const auto& codes = store.padCodeList(hold);
  const size_t n = std::min(codes.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < n; ++i) {
    auto it = pads.find(codes[i]);
    if (it == pads.end() || !it->second || it->second->listSelected == on) continue;
    it->second->listSelected = on;
    it->second->listTicked = on;
  }
}

}  // namespace

void MainForm::SetFrameClock(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> lock(g_frameMutex);
  g_frameClock = std::move(now);
}

void MainForm::SetRestartSpawner(std::function<bool(const std::string&)> spawn) {
  std::lock_guard<std::mutex> lock(g_frameMutex);
  g_restartSpawner = std::move(spawn);
}

// The layout's elements of the program's own kinds (the grant and transfer pages among them) are
// made by the program's control factory, whichever factory the kit was started with.
ui::Control* MainForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"HttpImage") return new ui::HttpImage();
  return create_program_control(class_name);
}

void MainForm::InitWindow() {
  // 1. Macros: the macro area's data and script functions, then the scripts.
  install_macro_host(luaEngine, GetHWND());
  LoadMacroScripts();
  initSteps_.push_back("macros");
  // 2. The event the phone-list refresh waits on.
  if (!devicesLoadedEvent) devicesLoadedEvent = std::make_shared<WindowEvent>();
  initSteps_.push_back("event");
  // 3.
  CenterWindow();
  initSteps_.push_back("centre");
  // 4.
  reqActivityConfig();
  initSteps_.push_back("activity config");
  // 5. The six hot keys, ids 1000-1005.
  const UserSettings s = user_settings();
  const int words[6] = {s.key_close_window, s.key_align_window, s.key_sync_switch, s.key_boss, s.key_prev, s.key_next};
  for (int i = 0; i < 6; ++i) RegisterHotKeys(static_cast<uint16_t>(words[i]), main_window::ID_HOTKEY_CLOSE_WINDOWS + i);
  initSteps_.push_back("hot keys");
  // 6.
  SetIcon(kAppIcon);
  SetWindowTitle(kTitle);
  initSteps_.push_back("icon and title");
  // 7-9. Controls, handlers, the user card and the zoom rows.
  bindControls();
  initSteps_.push_back("controls");
  // 10. The event hub.
  bindEvents();
  initSteps_.push_back("listeners");
  // The clipboard watch (WM_CREATE's part on this kit: the window exists from here).
  ::AddClipboardFormatListener(GetHWND());
  // The service's end of the session signs this window out.
  {
    std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
    HttpManager::GetInstance().setSessionEndHandler(
        [this, alive](const std::wstring& msg, const std::string& loginAccount, std::function<void()> closed) {
          HWND owner = nullptr;
          if (!alive.expired()) {
            // The sign-in window opens on the account the refused request named (the account
            // switcher's quick sign-in names the one being switched to), else on the last one.
            Logout(true, utf8_to_wide(loginAccount));
            // The refused session's user is no one's any more.
            ConfigManager::GetInstance().setUserInfo(UserInfo{});
            if (auto* login = dynamic_cast<ui::WindowImplBase*>(
                    nim_comp::WindowsManager::GetInstance()->GetWindow(LoginForm::kClassName,
                                                                        LoginForm::kClassName)))
              owner = login->GetHWND();
          }
          nim_comp::ShowMsgBox(owner, [closed](int) { if (closed) closed(); }, msg, false, L"提示", false,
                               L"STRING_OK", true, L"", false);
        });
  }
  fprintf(stdout, "phonedesk: signed in as %s, main window shown\n", wide_to_utf8(MaskedNumber([] {
                                                                                 UserInfo u;
                                                                                 ConfigManager::GetInstance().getUserInfo(u);
                                                                                 return u.phoneNumber;
                                                                               }()))
                                                                        .c_str());
  fflush(stdout);
  // 11.
  initPay();
  if (loadListOnInit_) reqFreeDevice(true);
  initSteps_.push_back("free phone");
  // 12. The promotion a little later.
  ui::TimerManager::GetInstance()->AddCancelableTimer(GetWeakFlag(), [this] { reqActivityInfo(false); }, 5000, 1);
  initSteps_.push_back("promotion timer");
  // 13. The ten-minute task on the timer thread, bound to its own flag.
  // The task keeps its own state, never the window's: the window may close while it runs.
  {
    auto lastReminder = std::make_shared<int64_t>(g_processStart);
    std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
    MainForm* self = this;
    nbase::ThreadManager::PostRepeatedTask(
        THREAD_TIMER,
        nbase::WeakCallback(timerTaskFlag.GetWeakFlag(),
                            [lastReminder, alive, self] { RunTimerTask(*lastReminder, alive, self); }),
        nbase::TimeDelta::FromSeconds(main_window::kTimerTaskSeconds));
  }
  initSteps_.push_back("ten-minute task");
}

void MainForm::bindControls() {
  auto onSelect = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachSelect([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  auto onUnselect = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachUnSelect([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  auto onClick = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachClick([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  auto deselectAllOnDoubleClick = [this](const wchar_t* name) {
    if (auto* list = Find<ui::ListBox>(this, name)) list->AttachEvent(ui::kEventMouseDoubleClick, [list](ui::EventArgs*) {
        list->SelectAll(false);
        return true;
      });
  };

  tileList = Find<ui::Box>(this, L"tile_list");
  padcodeTree = Find<ui::TreeView>(this, L"padcode_tree");
  activeTree = Find<ui::TreeView>(this, L"active_tree");
  pageTabs = Find<ui::TabBox>(this, L"tabbox_main");
  authPageBox = Find<ui::Box>(this, L"box_auth_page");
  transferPageBox = Find<ui::Box>(this, L"box_transfer_page");

  // The flat list.
  if (!ungroupedProvider) ungroupedProvider = std::make_unique<UngroupedListProvider>();
  if (auto* list = Find<ui::VirtualListBox>(this, L"ungrouped_list")) {
    list->SetDataProvider(ungroupedProvider.get());
    list->AttachSelect([this, list](ui::EventArgs* args) {
      if (args && static_cast<int>(args->wParam) == -1) TakeFlatListSelectAll(list);
      OnTickChanged(false, nullptr);
      return true;
    });
  }
  // A double click on the flat list deselects and unticks every phone it lists, ticked rows that
  // were not selected included.
  if (auto* list = Find<ui::VirtualListBox>(this, L"ungrouped_list"))
    list->AttachEvent(ui::kEventMouseDoubleClick, [this, list](ui::EventArgs*) {
      DataManager::GetInstance().forEachListedPad([](const std::shared_ptr<PadInfo>& pad) {
        pad->listSelected = false;
        pad->listTicked = false;
      });
      list->SelectAll(false);
      list->Refresh();
      OnTickChanged(false, nullptr);
      refreshGroupTree(1);
      return true;
    });
  onSelect(L"opt_ungrouped", [this] {
    if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_group_mode")) tabs->SelectItem(0);
    ShowUngroupedList();
  });
  onSelect(L"opt_group_mode", [this] {
    if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_group_mode")) tabs->SelectItem(1);
    rebuildGroupTree(0);
  });
  onSelect(L"option_device", [this] { switchPage(0, 0); });
  onSelect(L"option_pay", [this] {
    renewPresetCode.clear();
    switchPage(1, 0);
  });
  onSelect(L"option_device_mgr", [this] { switchPage(2, 0); });
  onSelect(L"option_redemption_code", [this] { switchPage(3, 0); });
  // "设置" and "消息" open windows of the libraries above this one, through their openers; the
  // chat window and the promotions come with their areas.
  for (auto [button, form] : {std::pair{L"btn_setting", L"SettingForm"}, std::pair{L"btn_message", L"MessageForm"}})
    if (ui::Control* b = FindControl(button)) b->AttachClick(nbase::WeakCallback(GetWeakFlag(), [this, form = form](ui::EventArgs*) {
        account::open_form(form, GetHWND());
        return true;
      }));
  if (auto* search = Find<ui::RichEdit>(this, L"rich_main_search")) search->AttachEvent(ui::kEventReturn, [this](ui::EventArgs*) {
      SearchDevices();
      return true;
    });
  onClick(L"btn_main_search", [this] { SearchDevices(); });
  onClick(L"option_chat", [this] { OpenCustomerService(); });
  onClick(L"btn_macro_plan", [this] { OpenMacroPlan(); });
  if (ui::Control* card = FindControl(L"box_avatar")) card->AttachClick([this](ui::EventArgs*) {
      OpenUserCard();
      return true;
    });
  onClick(L"btn_group", [this] { main_window::open_group_form(GetHWND(), nullptr); });
  onSelect(L"btn_group_all", [this] {
    TickCommand c{1, true};
    OnTickChanged(false, &c);
    refreshGroupTree(1);
  });
  onUnselect(L"btn_group_all", [this] {
    TickCommand c{1, false};
    OnTickChanged(false, &c);
    refreshGroupTree(1);
  });
  onSelect(L"option_invert", [this] {
    int selected = 0, both = 0;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      auto& pads = store.padMap(hold);
      for (const auto& code : store.padCodeList(hold)) {
        auto it = pads.find(code);
        if (it == pads.end() || !it->second) continue;
        if (it->second->listSelected) {
          ++selected;
          if (it->second->listTicked) ++both;
        }
      }
    }
    if (both != 0 && both != selected) {
      TickCommand c{2, false};
      OnTickChanged(false, &c);
      refreshGroupTree(1);
    } else {
      if (auto* box = Find<ui::CheckBox>(this, L"option_invert")) box->Selected(false, false);
      notice(L"没有其他可以反选的云手机");
    }
  });
  onUnselect(L"option_invert", [this] {
    TickCommand c{2, false};
    OnTickChanged(false, &c);
    refreshGroupTree(1);
  });
  onSelect(L"option_all", [this] {
    TickCommand c{3, true};
    OnTickChanged(false, &c);
    refreshGroupTree(1);
  });
  onUnselect(L"option_all", [this] {
    TickCommand c{3, false};
    OnTickChanged(false, &c);
    refreshGroupTree(1);
  });
  onSelect(L"option_sync", [this] {
    SetSyncMode(true);
    ::SendMessage(GetHWND(), WM_MAINFORM_SYNC_STATE, 1, 0);
  });
  onUnselect(L"option_sync", [this] {
    SetSyncMode(false);
    ::SendMessage(GetHWND(), WM_MAINFORM_SYNC_STATE, 0, 0);
  });
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  onClick(L"btn_refresh", nbase::WeakCallback(alive, [this] { reqDeviceList(0, false); }));
  onClick(L"btn_sort", [this] { OpenSortMenu(0); });
  onClick(L"btn_SortRenewList", [this] { OpenSortMenu(1); });
  onClick(L"btn_SortActiveTree", [this] { OpenSortMenu(2); });
  onClick(L"btn_close_tips", [this] {
    if (ui::Control* tips = FindControl(L"expire_tips")) tips->SetVisible(false);
  });
  onClick(L"btn_receive_privilege", [this] {
    ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_GROUP_RENEW, 0, 0);
    if (ui::Control* tips = FindControl(L"expire_tips")) tips->SetVisible(false);
  });
  if (tileList) {
    tileList->AttachEvent(ui::kEventMouseScrollWheel, [this](ui::EventArgs* args) {
      // Towards the user (a delta of 0 or below): the next page.
      const int delta = args ? static_cast<int>(static_cast<int16_t>(HIWORD(args->wParam))) : 0;
      const int page = delta <= 0 ? currentPage + 1 : currentPage - 1;
      if (page >= 0 && page < pageCount) HasDelayTaskHint(page, 0);
      return true;
    });
    tileList->SetAttribute(L"mousewheel", L"true");
    tileList->AttachSelect([this](ui::EventArgs*) {
      if (OnTickChanged(false, nullptr)) refreshGroupTree(1);
      return true;
    });
  }
  deselectAllOnDoubleClick(L"tile_list");
  onClick(L"btn_page_previous", [this] {
    if (currentPage - 1 >= 0 && currentPage - 1 < pageCount) HasDelayTaskHint(currentPage - 1, 0);
  });
  onClick(L"btn_page_next", [this] {
    if (currentPage + 1 >= 0 && currentPage + 1 < pageCount) HasDelayTaskHint(currentPage + 1, 0);
  });
  onClick(L"btn_open_tiling", [this] { TilingPadWindow(); });
  onClick(L"btn_align_window", [this] { AlignPadWindows(); });
  if (auto* dir = Find<ui::CheckBox>(this, L"btn_direction")) {
    dir->Selected(user_settings().view_direction == 0, false);
    dir->AttachSelect([this](ui::EventArgs*) {
      update_user_settings([](UserSettings& st) { st.view_direction = 0; });
      HasDelayTaskHint(-1, 0);
      return true;
    });
    dir->AttachUnSelect([this](ui::EventArgs*) {
      update_user_settings([](UserSettings& st) { st.view_direction = 1; });
      HasDelayTaskHint(-1, 0);
      return true;
    });
  }
  // 9. The zoom rows.
  if (auto* combo = Find<ui::Combo>(this, L"combo_screen_view")) {
    static const wchar_t* kRows[6] = {L"视图100%", L"视图80%", L"视图60%", L"视图40%", L"视图30%", L"视图20%"};
    for (const wchar_t* row : kRows) {
      const int i = combo->AddTextItem(row);
      if (ui::Control* item = combo->GetEntryAt(static_cast<size_t>(i))) item->SetFixedHeight(30);
    }
    combo->SelectItem(std::clamp(user_settings().view_scale, 0, 5), false);
    combo->AttachSelect([this, combo](ui::EventArgs*) {
      const int row = combo->GetCurSel();
      if (row < 0 || row == user_settings().view_scale) return true;
      update_user_settings([row](UserSettings& st) { st.view_scale = row; });
      HasDelayTaskHint(0, 0);
      return true;
    });
  }
  if (activeTree) {
    activeTree->AttachSelect([this](ui::EventArgs*) {
      refreshActiveTree();
      return true;
    });
  }
  deselectAllOnDoubleClick(L"active_tree");
  onSelect(L"option_active_new", [this] { setActiveMode(0); });
  onSelect(L"option_active_renew", [this] { setActiveMode(1); });
  // The batch menu, the redemption code and the activation codes (their steps and replies in
  // main_form_batch.cpp and main_form_shop.cpp).
  onClick(L"btn_batch", [this] { openBatchMenu(); });
  onClick(L"btn_redemption", [this] { onRedeemClicked(); });
  onClick(L"btn_active_exchange", [this] { submitActiveCodes(); });
  onSelect(L"mgr_option_auth", [this] {
    if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_device_mgr")) tabs->SelectItem(0);
    updateAuthTree(false);
  });
  onSelect(L"mgr_option_transfer", [this] {
    if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_device_mgr")) tabs->SelectItem(1);
    updateTransferTree(false);
  });
  onClick(L"btn_wnd_close", [this] { closeToTrayOrExit(); });
  if (padcodeTree) {
    padcodeTree->AttachSelect([this](ui::EventArgs*) {
      if (OnTickChanged(false, nullptr)) refreshGroupTree(1);
      return true;
    });
  }
  deselectAllOnDoubleClick(L"padcode_tree");
  deselectAllOnDoubleClick(L"renew_list");
  if (auto* renewAll = Find<ui::CheckBox>(this, L"opt_renew_all")) {
    renewAll->AttachSelect([this](ui::EventArgs*) {
      if (auto* list = Find<ui::ListBox>(this, L"renew_list")) list->SelectAll(true);
      return true;
    });
    renewAll->AttachUnSelect([this](ui::EventArgs*) {
      if (auto* list = Find<ui::ListBox>(this, L"renew_list")) list->SelectAll(false);
      return true;
    });
  }
  // 8. The user card and the version.
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  updateUserInfo(user);
  if (auto* label = Find<ui::Label>(this, L"label_account")) label->SetText(MaskedNumber(user.phoneNumber));
  if (auto* label = Find<ui::Label>(this, L"label_main_version"))
    label->SetText(L"v" + utf8_to_wide(ConfigManager::GetInstance().getAppVersion()));
}

void MainForm::bindEvents() {
  if (listenerBound_ || !listenHub_) return;
  listenerBound_ = true;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  auto post = [alive](std::function<void()> fn) {
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, std::move(fn)));
  };
  auto reg = [this](int event, std::function<void(void*)> fn) {
    auto r = std::make_shared<Event>();
    r->window = this;
    r->callback = std::move(fn);
    EventManager::GetInstance().registerEvent(event, r);
  };
  reg(EVENT_DEVICE_CHANGED, [this, post](void*) {
    post([this] {
      selectFreePhoneStrip();
      reqDeviceList(0, false);
    });
  });
  reg(4, [this, post](void*) { post([this] { Close(); }); });
  reg(EVENT_SHOW_MESSAGE, [this, alive](void* data) {
    if (data) onEventShowMessage(*static_cast<const std::wstring*>(data), alive);
  });
  // A phone menu's renewal or purchase and a promotion's click: copied on the raising thread,
  // applied on the UI thread.
  reg(EVENT_OPEN_PAY, [this, post](void* data) {
    if (!data) return;
    OpenPayRequest request = *static_cast<const OpenPayRequest*>(data);
    post([this, request] { openPayStep(request); });
  });
  reg(EVENT_ACTIVITY_OPEN, [this, post](void* data) {
    if (!data) return;
    main_window::ActivityInfo info = *static_cast<const main_window::ActivityInfo*>(data);
    post([this, info] { activityOpenStep(info); });
  });
  reg(EVENT_GROUP_CHANGED, [this, post](void*) { post([this] { reqGroupInfoList(); }); });
  reg(EVENT_LOGIN_SUCCESS, [this, post](void*) { post([this] { Logout(true, L""); }); });
  // A renewal row ticked elsewhere: the tiers and the total again.
  reg(EVENT_RENEW_SELECT, [this, post](void*) { post([this] { updateTierPrice(true); }); });
}

// Any thread (the hub holds its lock while listeners run, so the window is not freed meanwhile):
// the slot is taken here, by one caller at a time, and given back when the box closes.
void MainForm::onEventShowMessage(const std::wstring& text, std::weak_ptr<nbase::WeakFlag> alive) {
  if (!main_window::claim_message_slot(messageShowing)) return;
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, [this, text] {
                                   ShowLoading(false);
                                   notice(text, L"提示", [this](int) { messageShowing = false; });
                                 }));
}

void MainForm::notice(const std::wstring& text, const std::wstring& title, std::function<void(int)> answered) {
  showMessageBox(text, title, L"STRING_OK", true, L"", std::move(answered));
}

void MainForm::showMessageBox(const std::wstring& text, const std::wstring& title, const std::wstring& yes,
                              bool yesIsId, const std::wstring& no, std::function<void(int)> answered) {
  shownMessages_.push_back(text);
  if (!::IsWindowVisible(GetHWND())) {
    // Asked for while the window is being made (its set-up found the account held by another copy,
    // or a hot key taken): the box opens once the window has been shown, so that it stands above
    // the window it disables rather than under it.
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(GetWeakFlag(), [=, this] {
                                     openMessageBox(text, title, yes, yesIsId, no, answered);
                                   }));
    return;
  }
  openMessageBox(text, title, yes, yesIsId, no, std::move(answered));
}

void MainForm::openMessageBox(const std::wstring& text, const std::wstring& title, const std::wstring& yes,
                              bool yesIsId, const std::wstring& no, std::function<void(int)> answered) {
  nim_comp::ShowMsgBox(GetHWND(),
                       nbase::WeakCallback(GetWeakFlag(),
                                           [answered](int result) {
                                             if (answered) answered(result);
                                           }),
                       text, false, title, false, yes, yesIsId, no, false);
}

void MainForm::updateUserInfo(const UserInfo& user) {
  if (auto* avatar = Find<ui::HttpImage>(this, L"ctl_avatar")) {
    const bool remote = user.avatar.size() >= 4 && user.avatar.find("http") != std::string::npos;
    avatar->SetImageUrl(remote ? utf8_to_wide(user.avatar) : std::wstring(L"common/avatar.png"));
  }
  if (auto* label = Find<ui::Label>(this, L"label_nickname")) label->SetUTF8Text(user.nickName);
}

void MainForm::ShowLoading(bool show) {
  nim_comp::WindowEx::ShowLoading(show);
  if (tileList) tileList->SetAttribute(L"mousewheel", show ? L"false" : L"true");
}

// ---- system messages ----

LRESULT MainForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  const char* text = reinterpret_cast<const char*>(wparam);
  switch (msg) {
    case WM_NCLBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
      DataManager::GetInstance().setLastOperationTime(FrameNow());
      break;
    case WM_SYSCOMMAND: {
      const WPARAM cmd = wparam & 0xFFF0;
      if ((cmd == SC_MOVE && ::IsZoomed(GetHWND())) ||
          ((cmd == SC_MAXIMIZE || cmd == SC_RESTORE) && !::IsIconic(GetHWND())))
        HasDelayTaskHint(-1, 300);
      break;
    }
    case WM_ENTERSIZEMOVE: {
      RECT r{};
      ::GetWindowRect(GetHWND(), &r);
      sizeMoveRect_ = ui::UiRect(r.left, r.top, r.right, r.bottom);
      break;
    }
    case WM_EXITSIZEMOVE: {
      RECT r{};
      ::GetWindowRect(GetHWND(), &r);
      if (r.right - r.left != sizeMoveRect_.GetWidth() || r.bottom - r.top != sizeMoveRect_.GetHeight())
        HasDelayTaskHint(-1, 0);
      break;
    }
    case WM_CLIPBOARDUPDATE:
      onClipboardUpdate();
      break;
    case WM_DESTROY:
      ::RemoveClipboardFormatListener(GetHWND());
      for (int id = main_window::ID_HOTKEY_CLOSE_WINDOWS; id <= main_window::ID_HOTKEY_NEXT; ++id)
        ::UnregisterHotKey(GetHWND(), id);
      break;
    case WM_MAINFORM_TRAY:
      onTrayMessage(lparam);
      return 0;
    case WM_COMMAND:
      // The tray menu's entries.
      if (LOWORD(wparam) == ID_TRAY_EXIT) {
        Close();
        return 0;
      }
      if (LOWORD(wparam) == ID_TRAY_SHOW) {
        if (tray_) tray_->Remove();
        ShowWindow(true, true);
        return 0;
      }
      break;
    case WM_HOTKEY:
      OnHotKey(static_cast<int>(wparam));
      return 0;
    case WM_NCLBUTTONDBLCLK:
      ::SendMessage(GetHWND(), WM_SYSCOMMAND, ::IsZoomed(GetHWND()) ? SC_RESTORE : SC_MAXIMIZE, 0);
      return 0;

    // ---- the custom messages ----
    case WM_MAINFORM_PREVIEW_DONE:
      ShowLoading(wparam != 0);
      if (wparam == 0 && layoutRunning) {
        layoutRunning = false;
        if (layoutPending_) {
          layoutPending_ = false;
          updateDeviceList(pendingPage_);
        }
      }
      return 0;
    case WM_MAINFORM_REFRESH_VIEW:
      refreshGroupTree(1);
      return 0;
    case WM_MAINFORM_TICK_CHANGED:
      OnTickChanged(wparam != 0, reinterpret_cast<const TickCommand*>(lparam));
      return 0;
    case WM_MAINFORM_PADFORM_CHANGED:
      if (auto* sync = Find<ui::CheckBox>(this, L"option_sync")) sync->Selected(wparam != 0, false);
      SetSyncMode(wparam != 0);
      return 0;
    case WM_MAINFORM_OPEN_PAD:
      if (wparam) OpenPadWindow(*reinterpret_cast<const OPEN_PAD_PARAM*>(wparam), lparam != 0);
      return 0;
    // In the message's full 64 bits: a phone window keeps times in seconds since 1970 here (the
    // reset-line tip's mute time), which no longer fit 32 bits after January 2038.
    case WM_MAINFORM_GET_SETTING_INT: {
      if (!text) return lparam;
      const std::string value = StorageManager::GetInstance().getString(text, std::string());
      return value.empty() ? lparam : static_cast<LRESULT>(std::strtoll(value.c_str(), nullptr, 10));
    }
    case WM_MAINFORM_SET_SETTING_INT:
      if (text) StorageManager::GetInstance().setString(text, std::to_string(static_cast<int64_t>(lparam)).c_str());
      return 0;
    case WM_MAINFORM_RELOAD_DEVICES:
      reqDeviceList(static_cast<int>(wparam), false);
      return 0;
    // A row's menu acts on its phone, or on the ticked phones when any is ticked.
    case WM_MAINFORM_DEVICE_MENU:
      CopyDeviceIds(menuTarget(text ? std::string(text) : std::string()));
      return 0;
    case WM_MAINFORM_MOVE_GROUP:
      ShowMoveGroupMenu(menuTarget(text ? std::string(text) : std::string()), reinterpret_cast<ui::Control*>(lparam));
      return 0;
    case WM_MAINFORM_SHOW_PROXY:
      OpenProxy(text ? std::string(text) : std::string());
      return 0;
    case WM_MAINFORM_CHANGE_DEVICE:
      if (text) ChangeDevice(text);
      return 0;
    case WM_MAINFORM_DEVICE_MENU2:
      main_window::open_batch_rename(GetHWND());
      return 0;
    case WM_MAINFORM_SHOW_AUTH_PAGE:
      if (auto* option = Find<ui::Option>(this, L"option_device_mgr")) option->Selected(true, true);
      if (auto* tabs = Find<ui::TabBox>(this, L"tabbox_device_mgr")) tabs->SelectItem(0);
      if (auto* option = Find<ui::Option>(this, L"mgr_option_auth")) option->Selected(true, false);
      if (auto* page = dynamic_cast<main_window::IAuthPage*>(authPageBox)) page->showAuthDevice(text ? text : "");
      return 0;
    case WM_MAINFORM_GET_SYNC_TARGETS:
      return GetSyncTargets(text ? std::string(text) : std::string(),
                            reinterpret_cast<std::vector<std::shared_ptr<PadControl>>*>(lparam));
    case WM_MAINFORM_OPEN_PREV_PAD:
    case WM_MAINFORM_OPEN_NEXT_PAD:
      return OpenNeighbourPad(text ? std::string(text) : std::string(), msg == WM_MAINFORM_OPEN_NEXT_PAD);
    case WM_MAINFORM_SYNC_STATE:
      OnSyncState(wparam == 1);
      return 0;
    case WM_MAINFORM_DEVICES_LOADED:
      return RemoveExpireDevice();
    case WM_MAINFORM_REBOOT:
    case WM_MAINFORM_RESET:
      BatchRebootOrReset(text ? std::string(text) : std::string(), msg == WM_MAINFORM_RESET);
      return 0;
    case WM_MAINFORM_OPEN_BATCH_START:
      if (text) batchStartWindow = open_batch_start_window(text);
      return 0;
    case WM_MAINFORM_UPDATE_SYNC_TARGETS:
      UpdateSyncTargets();
      return 0;
    // The pre-sale box, its entry pop-up, the group renewal and its countdown: the shop area's.
    case WM_MAINFORM_SHOW_PREORDER:
    case WM_MAINFORM_SHOW_PREORDER_ENTRY:
    case WM_MAINFORM_SHOW_COUNTDOWN:
    case WM_MAINFORM_SHOW_GROUP_RENEW:
      return main_window::shop_message(this, msg, wparam, lparam);
    case WM_MAINFORM_GET_PHONE_OBJECT:
      if (text && lparam) {
        if (auto session = DataManager::GetInstance().findSession(text))
          *reinterpret_cast<std::shared_ptr<PadControl>*>(lparam) = session;
      }
      return 0;
    case WM_MAINFORM_MACRO_RUN_SCRIPT:
      if (text) QueueMacroCommand({MTC_RUN_SCRIPT, -1, text, std::string()});
      return 0;
    case WM_MAINFORM_MACRO_COMMAND: {
      auto* cmd = reinterpret_cast<const MacroTaskCommand*>(wparam);
      if (!cmd) return 0;
      return QueueMacroCommand({MTC_ADD_PLAN, cmd->planId, cmd->planJson, cmd->devices}) ? 1 : 0;
    }
    case WM_MAINFORM_MACRO_PAUSE:
    case WM_MAINFORM_MACRO_RESUME:
    case WM_MAINFORM_MACRO_STOP:
    case WM_MAINFORM_MACRO_REMOVE: {
      const int type = msg == WM_MAINFORM_MACRO_PAUSE    ? MTC_PAUSE
                       : msg == WM_MAINFORM_MACRO_RESUME ? MTC_RESUME
                       : msg == WM_MAINFORM_MACRO_STOP   ? MTC_STOP
                                                         : MTC_REMOVE;
      QueueMacroCommand({type, static_cast<int64_t>(wparam), std::string(), std::string()});
      return 0;
    }
    case WM_MAINFORM_MACRO_STOP_ALL:
      QueueMacroCommand({MTC_STOP_ALL, 0, std::string(), std::string()});
      return 0;
    case WM_MAINFORM_MACRO_GET_STATUS:
      QueueMacroCommand({MTC_GET_STATUS, 0, std::string(), std::string()});
      return 0;
    // WM_MAINFORM_SEND_KEY has no sender in the program: messages stay within the process and no
    // handler turns an unchecked record into input for a phone.
    default: {
      LRESULT handled = 0;
      if (handleCommandMessage(msg, wparam, lparam, handled)) return handled;
      break;
    }
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

void MainForm::LoadMacroScripts() {
  if (macroTaskRunning.load()) return;
  if (!macroRunner)
    macroRunner = std::make_unique<MacroTaskRunner>(macroTask, macroTaskThread);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  macroRunner->SetUiPoster([alive](std::function<void()> fn) {
    return nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, std::move(fn)));
  });
  const std::string folder =
      macroScriptFolder.empty() ? wide_to_utf8(ui::GlobalManager::GetResourceRoot()) + "script/" : macroScriptFolder;
  macroRunner->Start(folder);
}

bool MainForm::QueueMacroCommand(MacroTaskCommand command) {
  if (!macroTaskRunning.load()) return false;
  {
    std::lock_guard<std::mutex> lock(macroTaskMutex);
    macroTaskQueue.push_back(std::move(command));
  }
  macroTaskCond.notify_one();
  return true;
}

void MainForm::onClipboardUpdate() {
  const std::wstring text = ui::Clipboard::GetText();
  if (!text.empty()) DataManager::GetInstance().addClipboardEntry(text);
}

// ---- hot keys ----

bool MainForm::RegisterHotKeys(uint16_t word, int id) {
  ::UnregisterHotKey(GetHWND(), id);
  UINT modifiers = 0, vk = 0;
  if (!main_window::hot_key_parts(word, modifiers, vk)) return false;
  if (::RegisterHotKey(GetHWND(), id, modifiers, vk)) return true;
  if (::GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED && user_settings().key_conflict_hint) {
    wchar_t text[128];
    swprintf(text, 128, L"快捷键【%ls】被其他程序占用了！",
             ui::HotKey::GetHotKeyName(static_cast<uint8_t>(vk), static_cast<uint8_t>(word >> 8)).c_str());
    notice(text);
  }
  return false;
}

void MainForm::OnHotKey(int id) {
  auto* wm = nim_comp::WindowsManager::GetInstance();
  switch (id) {
    case main_window::ID_HOTKEY_CLOSE_WINDOWS:
      for (auto* w : wm->GetWindowsByClassName(PadForm::kClassName)) w->Close();
      break;
    case main_window::ID_HOTKEY_ALIGN_WINDOWS:
      AlignPadWindows();
      break;
    case main_window::ID_HOTKEY_SYNC_SWITCH:
      if (auto* sync = Find<ui::CheckBox>(this, L"option_sync")) sync->Selected(!sync->IsSelected(), true);
      break;
    case main_window::ID_HOTKEY_BOSS:
      // Only the windows it hid come back: one hidden before (the main window closed to the tray)
      // stays hidden.
      windowsHidden_ = !windowsHidden_;
      if (windowsHidden_) {
        bossHidden_.clear();
        for (auto* w : wm->GetAllWindows()) {
          if (!::IsWindowVisible(w->GetHWND())) continue;
          bossHidden_.push_back(w->GetHWND());
          w->ShowWindow(false, false);
        }
      } else {
        for (auto* w : wm->GetAllWindows())
          if (std::find(bossHidden_.begin(), bossHidden_.end(), w->GetHWND()) != bossHidden_.end())
            w->ShowWindow(true, false);
        bossHidden_.clear();
      }
      break;
    case main_window::ID_HOTKEY_PREV:
    case main_window::ID_HOTKEY_NEXT: {
      auto pads = wm->GetWindowsByClassName(PadForm::kClassName);
      if (!pads.empty())
        ::SendMessage(pads.front()->GetHWND(),
                      id == main_window::ID_HOTKEY_PREV ? WM_PADFORM_PREV_PAD : WM_PADFORM_NEXT_PAD, 0, 0);
      break;
    }
    default:
      break;
  }
}

// ---- the ten-minute task ----

void MainForm::RunTimerTask(int64_t& lastReminder, std::weak_ptr<nbase::WeakFlag> alive, MainForm* form) {
  HttpManager::GetInstance().reqOssConfig();
  auto& store = DataManager::GetInstance();
  const main_window::TimerTaskStep step =
      main_window::timer_task_step(FrameNow(), store.getLastOperationTime(), store.getDeviceListTime(), lastReminder);
  // The window's own steps run on its thread, bound to its flag (it may close meanwhile).
  nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, [form, step] {
                                   form->reqActivityInfo(step.remind);
                                   if (step.reload) form->reqDeviceList(0, false);
                                 }));
}

void MainForm::TimerTask() {
  if (lastReminder_ == 0) lastReminder_ = g_processStart;
  RunTimerTask(lastReminder_, GetWeakFlag(), this);
}

// ---- tray, close, restart ----

void MainForm::closeToTrayOrExit() {
  if (!user_settings().setting_exit) {
    if (!tray_) {
      tray_ = std::make_unique<ui::TrayIcon>();
      tray_->SetCallbackMessage(WM_MAINFORM_TRAY);
      tray_->SetMenu({{ID_TRAY_SHOW, L"显示主面板"}, {0, L""}, {ID_TRAY_EXIT, L"退出"}}, ID_TRAY_SHOW);
    }
    trayIcon.hwnd = GetHWND();
    trayIcon.tip = kTitle;
    if (!tray_->IsAdded()) tray_->Add(GetHWND(), ui::GlobalManager::GetResourcePath() + L"testApp2/" + kAppIcon, kTitle);
    ShowWindow(false, false);
    return;
  }
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    ::SendMessage(w->GetHWND(), WM_MAINFORM_REBOOT, 0, 0);
  Close();
}

void MainForm::onTrayMessage(LPARAM mouse) {
  if (mouse == WM_LBUTTONDOWN) {
    if (tray_) tray_->Remove();
    ShowWindow(true, true);
  }
  // A right click opens the tray's own menu (the desktop draws it); its entries come as
  // WM_COMMAND.
}

bool MainForm::RestartClient() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf - 1)) {
    notice(L"无法获取客户端程序路径，重启失败！", L"提示");
    return false;
  }
  const std::string path(buf, static_cast<size_t>(n));
  // The new copy must find the account free: the settings are saved and the lock released before
  // it starts; taken back when it could not start.
  save_user_settings();
  auto& cfg = ConfigManager::GetInstance();
  const bool held = cfg.isAccountLocked();
  UserInfo user;
  cfg.getUserInfo(user);
  if (held) cfg.unlockAccount();
  if (!SpawnProgram(path)) {
    if (held) cfg.lockAccount(user.phoneNumber);
    notice(L"重启客户端失败，请手动重启！", L"提示");
    return false;
  }
  TearDown();
  account::exit_application(this);
  return true;
}

LRESULT MainForm::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  TearDown();
  account::exit_application(this);
  return 1;
}

void MainForm::TearDown() {
  if (tornDown_) return;
  tornDown_ = true;
  teardownSteps_.clear();
  // 1. Phone windows close themselves.
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    ::SendMessage(w->GetHWND(), WM_MAINFORM_REBOOT, 0, 0);
  // The windows without an owner that act for this account go with it too (those it owns go
  // with this window): the next account must not find them holding the one before.
  main_window::close_account_windows();
  teardownSteps_.push_back("phone windows");
  // 2. Every pending timer task.
  for (auto& flag : timerFlags) flag.Cancel();
  teardownSteps_.push_back("timers");
  // 3. The macro thread: the scripts' questions to this window are answered first, and the window
  // refuses sends from other threads (answering those already waiting): the macro thread may be
  // waiting for this thread while this thread joins it. A thread that cannot be ended is left
  // behind with the engine it uses; the steps below, the settings among them, still run.
  close_macro_host();
  ::MarkWindowClosing(GetHWND());
  if (macroRunner) {
    macroRunner->Stop();
  } else if (macroTaskRunning.exchange(false)) {
    macroTaskCond.notify_all();
    if (macroTaskThread.joinable()) macroTaskThread.join();
  }
  teardownSteps_.push_back("macro thread");
  // 4. A refresh waiting on the removal step goes on at once.
  if (devicesLoadedEvent) devicesLoadedEvent->Set();
  teardownSteps_.push_back("event");
  // 5. Synchronised control off.
  DataManager::GetInstance().setSyncMode(false);
  if (!user_settings().pull_stream_mode) FleetControlManager::GetInstance().clearControlledDevices();
  teardownSteps_.push_back("sync off");
  // The phones' streams end with the window (their windows are closed). A page layout's batches
  // still under way on their threads stop before their next phone and report to no window: the
  // layouts' generation moves on (else they would go on starting phones for a closed window).
  ++*layoutGeneration_;
  std::vector<std::shared_ptr<PadControl>> sessions;
  {
    DataManager& store = DataManager::GetInstance();
    auto lock = store.lock();
    for (auto& entry : store.sessionMap(lock))
      if (entry.second) sessions.push_back(entry.second);
  }
  // The tiles go with the window: no player keeps drawing into them.
  for (auto& session : sessions) {
    session->setItem(nullptr);
    session->stop(0x21);
  }
  teardownSteps_.push_back("streams");
  // 6.
  save_user_settings();
  teardownSteps_.push_back("settings");
}

// account: the number the sign-in window opens on (empty: the last one signed in).
void MainForm::Logout(bool clearToken, const std::wstring& account) {
  TearDown();
  // The account's uploads end with it: the next account starts with an empty queue.
  run_sign_out_hook();
  ConfigManager::GetInstance().unlockAccount();
  auto& store = StorageManager::GetInstance();
  store.setBool("check_auto", false);
  if (clearToken) store.setString("token", "");
  ShowWindow(false, false);
  ShowLoginFormOn(LoginForm::kClassName, wide_to_utf8(account));
  Destroy();
}

void MainForm::OnFinalMessage(HWND hwnd) {
  auto& store = DataManager::GetInstance();
  std::vector<std::string> codes;
  {
    auto hold = store.lock();
    for (const auto& entry : store.sessionMap(hold)) codes.push_back(entry.first);
  }
  // Script phone objects go with their sessions.
  for (const auto& code : codes) MainForm::InvalidateScriptPhone(code);
  {
    auto hold = store.lock();
    store.sessionMap(hold).clear();
  }
  // The account's phones, ticks, groups and orders go with its window: the next account to sign in
  // starts from an empty store, not from this one's lists.
  store.forgetAccount();
  for (int e : {0, 4, 6, 7, 8, 9, 11, 13}) EventManager::GetInstance().unregisterEvent(e, this);
  if (tray_) tray_->Remove();
  trayIcon = TrayIconRecord{};
  account::install_session_end_handler();
  nim_comp::WindowEx::OnFinalMessage(hwnd);
}

// ---- the sign-in window ----

ui::WindowImplBase* show_login_form(const std::wstring& windowId) { return ShowLoginFormOn(windowId, std::string()); }
