/*
 * Opens the main window, one per window id, and gives the rest of the program ways to reach it.
 * Inside the form, controls are looked up by name through a cache, and the phone records in
 * DataManager are scanned under its lock to sum up what is selected and ticked. The settings
 * window gets at the form through hooks that find it by window handle at each call, so
 * register_main_window_opener has to run before the account area can open or use it.
 */
#include "main_window/main_form.h"

#include <chrono>
#include <cstdio>

#include "account/main_window_opener.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/storage_manager.h"
#include "core/thread_ids.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/ungrouped_list.h"
#include "ui/tray_icon.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control_ic.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_control.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/timer_manager.h"

namespace {

constexpr DWORD kFormStyle = 0xCE0000;

}  // namespace

MainForm::MainForm(bool promptSetPassword)
    : promptSetPassword(promptSetPassword), noPasswordAtStart_(promptSetPassword) {
  shownPageCodes.max_load_factor(1.0f);
  // With a load factor of 1, eight buckets hold eight codes before the set has to rehash.
  shownPageCodes.rehash(8);
}

MainForm::~MainForm() {
  // The account stays locked while the window is open; object-storage transfers it started end.
  ConfigManager::GetInstance().unlockAccount();
  HttpManager::GetInstance().disableOssRequests();
  // The members go in reverse order of declaration: the Lua engine first. The macro command
  // thread was joined by the window's close; a thread still running here is a fault of the caller.
}

ui::Control* MainForm::Named(const wchar_t* name) {
  auto it = named_.find(name);
  if (it != named_.end()) {
    // The weak flag is tested before the pointer is used, since the control may have been
    // destroyed. One that is alive but no longer in this window is dropped too and searched for
    // again.
    if (!it->second.alive.expired() && it->second.control->GetWindow() == this) return it->second.control;
    named_.erase(it);
  }
  ui::Control* c = FindControl(name);
  // A failed search is not cached, so a control added later is still found.
  if (c) named_[name] = NamedControl{c, c->GetWeakFlag()};
  return c;
}

MainForm* MainForm::Show(const std::wstring& windowId, bool promptSetPassword) {
  if (auto* open = dynamic_cast<MainForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, windowId))) {
    // A window already open keeps its own password prompt setting; the argument counts for a new
    // one.
    open->ActiveWindow();
    return open;
  }
  auto* form = new MainForm(promptSetPassword);
  // Set before Create, because window messages already arrive while it runs.
  form->windowId_ = windowId;
  if (!form->Create(nullptr, kClassName, kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowWindow(true, true);
  return form;
}

// The pages are the administration area's controls (absent when the area is not in the program).
void MainForm::updateAuthTree(bool force) {
  if (auto* page = dynamic_cast<main_window::IDeviceTreePage*>(authPageBox)) page->updateDeviceTree(force);
}
void MainForm::updateTransferTree(bool force) {
  if (auto* page = dynamic_cast<main_window::IDeviceTreePage*>(transferPageBox)) page->updateDeviceTree(force);
}

// ---- records ----

void MainForm::scanSelection(PAD_SELECT_INFO& info, int mode) {
  auto& store = DataManager::GetInstance();
  // Mode 2 inverts every tick and leaves info untouched; any other mode changes no record and
  // fills info.
  if (mode == 2) {
    {
      // The inner scope gives the lock back before the summary is updated.
      auto hold = store.lock();
      auto& pads = store.padMap(hold);
      for (const auto& code : store.padCodeList(hold)) {
        auto it = pads.find(code);
        if (it != pads.end() && it->second) it->second->listTicked = !it->second->listTicked;
      }
    }
    updateTickSummary(false);
    return;
  }
  const bool sync = store.isSyncMode();
  const std::string master = sync ? store.getSyncMasterCode() : std::string();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  auto& sessions = store.sessionMap(hold);
  // Going by the code list rather than the map makes each "first" below the first in list order;
  // codes without a record are skipped.
  for (const auto& code : store.padCodeList(hold)) {
    auto it = pads.find(code);
    if (it == pads.end() || !it->second) continue;
    const PadInfo& pad = *it->second;
    if (pad.listSelected) ++info.selectedCount;
    if (!pad.listTicked) continue;
    ++info.checkedCount;
    if (pad.listSelected) ++info.selectedAndCheckedCount;
    if (pad.isAuthorized == 0) ++info.checkedOwnCount;
    if (pad.isAuthorized == 2) ++info.checkedGrantedOutCount;
    if (pad.replaceFlag == 1) ++info.checkedChangingCount;
    if (pad.overSoldDevice && info.faultyName.empty()) info.faultyName = utf8_to_wide(pad.instanceName);
    // The sync master has been counted above but is kept out of the open and other choices.
    if (sync && !master.empty() && code == master) {
      if (info.masterCode.empty()) info.masterCode = code;
      continue;
    }
    auto s = sessions.find(code);
    const bool open = pad.windowHandle != nullptr || (s != sessions.end() && s->second && s->second->isOpenInWindow());
    // The first open phone becomes openCode and the next one, open or not, otherCode. With A and B
    // open and C closed, all ticked, that gives A and B, targetId is B's, and C is just counted.
    if (open && info.openCode.empty()) {
      info.openCode = code;
    } else if (info.otherCode.empty()) {
      info.otherCode = code;
      info.targetId = pad.id;
    }
  }
}

void MainForm::markChangingModel(const std::vector<std::shared_ptr<PadControl>>& sessions) {
  const uint64_t serial = claimStatusText(sessions, L"更换型号中...");
  // Fires once. The weak flag drops the timer with the form, the captured list keeps the sessions
  // alive until then, and the serial tells releaseStatusText which claim is ending.
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      GetWeakFlag(), [this, sessions, serial] { releaseStatusText(sessions, serial); }, changingModelMs, 1);
}

namespace main_window {

void register_main_window_opener() {
  account::set_main_window_opener(
      [](const std::wstring& windowId, bool noPassword) { MainForm::Show(windowId, noPassword); });
  // What the settings window asks of the main window that owns it.
  account::MainWindowHooks hooks;
  // Looked up at each call instead of keeping a form pointer, so once the window has closed the
  // hooks do nothing and registerHotKey returns false.
  auto mainForm = [](HWND main) -> MainForm* {
    for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MainForm::kClassName))
      if (w->GetHWND() == main) return dynamic_cast<MainForm*>(w);
    return nullptr;
  };
  hooks.markSyncTargetsChanged = [mainForm](HWND main) {
    if (MainForm* form = mainForm(main)) form->MarkSyncTargetsChanged();
  };
  hooks.registerHotKey = [mainForm](HWND main, uint16_t word, int id) {
    MainForm* form = mainForm(main);
    return form && form->RegisterHotKeys(word, id);
  };
  hooks.alignPadWindows = [mainForm](HWND main) {
    if (MainForm* form = mainForm(main)) form->AlignPadWindows();
  };
  hooks.restartClient = [mainForm](HWND main) {
    if (MainForm* form = mainForm(main)) form->RestartClient();
  };
  account::set_main_window_hooks(std::move(hooks));
}

}  // namespace main_window
