/*
 * Feeds a virtual list with one row for each code in the store's phone list, so a row's index is a
 * position in padCodeList. The list reuses its rows: CreateElement makes a blank one, and
 * FillElement points it at the phone now at its index through initControls. The handlers are
 * attached once and act on padInfo_, the phone shown at that time. Selections and ticks are
 * written to the same record fields the device tree uses, and the main form is told afterwards.
 */
#include "main_window/ungrouped_list.h"

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/main_form.h"
#include "main_window/tile_menu.h"
#include "main_window/tree_items.h"
#include "ui/clipboard.h"
#include "ui/global_manager.h"
#include "ui/label.h"

// The row has no phone yet; padInfo_ is set when FillElement first fills it.
ui::Control* UngroupedListProvider::CreateElement() {
  auto* row = new UngroupedListItem();
  ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item_ungrouped.xml");
  // The layout's top element is a row of its own, built inside this one: it would take every click
  // (selecting nothing in the list) and cover this row's selected look. It lets the pointer through
  // to its children and this row, draws no background, and this row takes its looks.
  if (auto* inner = dynamic_cast<ui::Box*>(row->GetItemAt(0))) {
    inner->SetMouseEnabled(false);
    inner->SetMouseChildEnabled(true);
    inner->SetBkColor(0u);
    row->SetClass(L"listitem");
  }
  return row;
}

void UngroupedListProvider::FillElement(ui::Control* control, int index) {
  auto* row = dynamic_cast<UngroupedListItem*>(control);
  if (!row || index < 0) return;
  auto& store = DataManager::GetInstance();
  std::shared_ptr<PadInfo> pad;
  {
    auto hold = store.lock();
    const auto& codes = store.padCodeList(hold);
    // The phone list may have become shorter since the count was asked for, so an index past its
    // end leaves the row as it is.
    if (static_cast<size_t>(index) >= codes.size()) return;
    auto& pads = store.padMap(hold);
    auto it = pads.find(codes[static_cast<size_t>(index)]);
    if (it != pads.end()) pad = it->second;
  }
  // Called after the lock is released, since initControls takes it itself.
  if (pad) row->initControls(pad);
}

int UngroupedListProvider::GetElementCount() {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  return static_cast<int>(store.padCodeList(hold).size());
}

// Callers write the record and release the lock first, because the main form reads the new state.
void UngroupedListItem::notifyHost() {
  if (auto* main = dynamic_cast<MainForm*>(GetWindow())) {
    main->OnTickChanged(false, nullptr);
    main->refreshGroupTree(1);
  }
}

void UngroupedListItem::initControls(const std::shared_ptr<PadInfo>& pad) {
  padInfo_ = pad;
  // A row is filled many times in its life. Attaching the handlers on each fill would make one
  // click run them several times over.
  if (!bound_) {
    bound_ = true;
    parts_.find(this);
    checkBox_ = parts_.tick();
    if (checkBox_) {
      checkBox_->AttachSelect([this](ui::EventArgs*) {
        {
          auto hold = DataManager::GetInstance().lock();
          padInfo_->listTicked = true;
        }
        notifyHost();
        return true;
      });
      checkBox_->AttachUnSelect([this](ui::EventArgs*) {
        {
          auto hold = DataManager::GetInstance().lock();
          padInfo_->listTicked = false;
        }
        notifyHost();
        return true;
      });
    }
    AttachSelect([this](ui::EventArgs*) {
      {
        auto hold = DataManager::GetInstance().lock();
        padInfo_->listSelected = true;
      }
      notifyHost();
      return true;
    });
    AttachUnSelect([this](ui::EventArgs*) {
      {
        auto hold = DataManager::GetInstance().lock();
        padInfo_->listSelected = false;
      }
      notifyHost();
      return true;
    });
    AttachMenu([this](ui::EventArgs*) {
      ShowMenu();
      return true;
    });
  }
  std::string name, version;
  int64_t expireSeconds = 0;
  int isAuthorized = 0;
  bool selected = false, ticked = false;
  {
    auto hold = DataManager::GetInstance().lock();
    name = padInfo_->instanceName;
    version = padInfo_->versionLabel;
    expireSeconds = padInfo_->expireSeconds;
    isAuthorized = padInfo_->isAuthorized;
    selected = padInfo_->listSelected;
    ticked = padInfo_->listTicked;
  }
  // Shown without events: the row may have displayed another phone before, and the switch to this
  // one's state must not be taken for a click and written back.
  ListContainerElement::Selected(selected, false);
  if (checkBox_) checkBox_->Selected(ticked, false);
  parts_.showVersion(user_settings().show_version_model, version);
  std::wstring tooltip;
  if (parts_.showNameAndTime(name, expireSeconds, &tooltip)) SetToolTipText(tooltip);
  // Set on each fill, because a reused row may still show the flag of the phone before it: after
  // one with isAuthorized 2, a phone with 0 has to hide it.
  parts_.showGrantFlag(isAuthorized != 0);
  if (isAuthorized != 0) parts_.showGrant(main_window::row_grant_image(isAuthorized));
}

void UngroupedListItem::Select(bool select, bool raiseEvents, bool synchronise) {
  if (!IsEnabled()) return;
  if (depth_ > 0) {
    // The list shows its marks while they are being lined up with the records: no user's act.
    ListContainerElement::Selected(select, false);
    return;
  }
  // The virtual list shows a row for another index before it refills it: the phone is the one at
  // the row's index now.
  std::shared_ptr<PadInfo> pad = padInfo_;
  bool change = true;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    const auto& codes = store.padCodeList(hold);
    const int index = GetIndex();
    if (index >= 0 && static_cast<size_t>(index) < codes.size()) {
      auto& pads = store.padMap(hold);
      auto it = pads.find(codes[static_cast<size_t>(index)]);
      if (it != pads.end()) pad = it->second;
    }
    if (pad) {
      // The list showing the state the phone has already is no change of it.
      change = pad->listSelected != select;
      // If the phone is selected already and select is true, change is false: its tick stays as it
      // was and no event is raised. This matters when the list merely shows a row again.
      pad->listSelected = select;
      if (change && synchronise) pad->listTicked = select;
    }
  }
  // The box still displays padInfo_, so it is touched only if that is the phone just changed.
  // Otherwise the tick of one phone would appear on the row of another until the refill.
  if (change && synchronise && checkBox_ && pad == padInfo_) checkBox_->Selected(select, false);
  ListContainerElement::Selected(select, false);
  // The look above was set without an event, so the event is raised here by hand, and only for a
  // real change on a row that is in a window.
  if (change && GetWindow() && raiseEvents) HandleMessageTemplate(select ? ui::kEventSelect : ui::kEventUnSelect);
}

void UngroupedListItem::ShowMenu() {
  if (DataManager::GetInstance().isSyncMode() || !padInfo_) return;
  PadInfo p;
  bool anyTicked = false;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    p = *padInfo_;
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->listTicked) {
        // One ticked phone is enough to enable batch rename, so the search stops at the first.
        anyTicked = true;
        break;
      }
    }
  }
  ui::Window* host = GetWindow();
  // The menu entries keep the window handle and copies of the strings instead of the row, so most
  // of them do not depend on what the row shows later.
  HWND owner = host ? host->GetHWND() : nullptr;
  const std::string code = p.instanceCode;
  const std::string instanceId = p.instanceId;
  main_window::PhoneMenuActions a;
  auto send = [owner](UINT msg, const std::string& text) {
    // SendMessage waits until the message is handled, so the text has to live only as long as the
    // call.
    if (owner) ::SendMessage(owner, msg, reinterpret_cast<WPARAM>(text.c_str()), 0);
  };
  a.copy = [instanceId] { ui::Clipboard::SetText(utf8_to_wide(instanceId)); };
  a.rename = [pad = padInfo_] { main_window::open_rename_form(pad); };
  a.batchRenameShown = true;
  a.batchRenameEnabled = anyTicked;
  a.batchRename = [owner] {
    if (owner) ::SendMessage(owner, WM_MAINFORM_DEVICE_MENU2, 0, 0);
  };
  a.change = [send, code] { send(WM_MAINFORM_CHANGE_DEVICE, code); };
  a.authCancel = [send, code] { send(WM_MAINFORM_SHOW_AUTH_PAGE, code); };
  a.proxy = [send, code] { send(WM_MAINFORM_SHOW_PROXY, code); };
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  // The phone the menu was opened on: the row may show another one by the time a group is chosen
  // (a reload refills the list's rows with whatever stands at their place).
  a.groupEnter = [this, owner, alive, pad = padInfo_](ui::Control* entry) {
    // The row is reached only through the weak flag: if it is deleted before a group is chosen,
    // the callback does nothing.
    main_window::show_group_submenu(owner, entry, nbase::WeakCallback(alive, [this, pad](int64_t groupId) {
                                      movePhoneToGroup(groupId, pad);
                                    }));
  };
  main_window::open_phone_menu(owner, p, a);
}

// Moves the phone the row shows now, unlike the menu entry, which keeps the phone it was opened
// on.
void UngroupedListItem::MoveToGroup(int64_t groupId) { movePhoneToGroup(groupId, padInfo_); }

void UngroupedListItem::movePhoneToGroup(int64_t groupId, const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return;
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = pad->id;
  }
  // The phone is named by its numeric id and not its code: moving phone 42 to group 7 sends id 7
  // and deviceIds [42].
  Json::Value body(Json::objectValue);
  body["id"] = Json::Int64(groupId);
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Int64(id));
  body["deviceIds"] = ids;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/group/move/instance",
      [alive, pad](const Json::Value&) {
        if (alive.expired()) return;
        {
          auto hold = DataManager::GetInstance().lock();
          // The moved phone loses its selection and tick, so it does not arrive in the new group
          // still marked. The listeners are told after the lock is released, so they can take it
          // to read the records.
          pad->listSelected = false;
          pad->listTicked = false;
        }
        EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
      },
      "POST", Json::writeString(w, body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
}
