/*
 * Runs the window in which phones are given proxies and the proxy list is kept, together with the
 * editor for one proxy. The engine holds the phone and proxy tables. The two virtual lists pull
 * rows from them through the row providers, and user actions go back through the form to the
 * engine. Rows share their record with the engine, so a tick or a chosen proxy is written straight
 * into its tables. When the engine reports new tables, the form recounts the ticks, refreshes the
 * lists and enables the batch buttons. The editor hands its record back by a synchronous window
 * message, and the form checks it before it is sent.
 */
#include "batch/proxy_form.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "controls/form_opener.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/process_utils.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "nim_comp/file_dialog.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "nbase/thread_manager.h"
#include "ui/combo.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

namespace {

// In seconds: 3 * 24 * 3600 = 259200. A phone with less time than this left has its expiry shown
// in red.
constexpr int kThreeDays = 259200;
constexpr char kAssignKey[] = "ip_assign_num";

std::wstring W(const std::string& s) { return utf8_to_wide(s); }

// Gives null when the row is not a box, has no child of that name, or the child is of another
// type, so each caller tests the result and a layout may leave a control out.
template <class T>
T* Sub(ui::Control* row, const wchar_t* name) {
  auto* box = dynamic_cast<ui::Box*>(row);
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

// The format must take its values in this order: an int, a string, an int. A text that needs no
// count may leave out the last one, and callers then pass 0. Text beyond 511 bytes is cut off.
std::string Format(const char* fmt, int index, const std::string& ip, int count) {
  char text[512];
  snprintf(text, sizeof text, fmt, index, ip.c_str(), count);
  return text;
}

}  // namespace

// ---- phone rows ----

void ProxyDeviceListItem::initControls(std::shared_ptr<batch::PadProxyInfo> record, ProxyForm* form) {
  // Called each time the list fills this row, and the same row object may be given another record
  // later. Only the record changes then; the handlers stay attached from the first call.
  record_ = std::move(record);
  form_ = form;
  // Attaching again on each fill would run every handler once more per click, so this happens once
  // per row object.
  if (!bound_) {
    bound_ = true;
    if (auto* check = Sub<ui::CheckBox>(this, L"cb_check_status")) {
      // Makes one handler for ticking and one for unticking. Both read record_ when the event
      // comes, not when they are attached, so a reused row changes the phone it shows now.
      auto tick = [this](bool on) {
        return [this, on](ui::EventArgs*) {
          if (record_) record_->ticked = on;
          if (form_) form_->updateDeviceSelection();
          return true;
        };
      };
      check->AttachSelect(tick(true));
      check->AttachEvent(ui::kEventUnSelect, tick(false));
    }
    if (auto* combo = Sub<ui::Combo>(this, L"combo_ip_list")) {
      combo->AttachSelect([this](ui::EventArgs* e) {
        // A select event raised while the list is being refilled is not a choice by the user and
        // must not overwrite the phone's proxy.
        if (!filling_) onSelectProxy(static_cast<int>(e->wParam));
        return true;
      });
      // Every proxy is there before the combo opens its list or steps through it by key.
      auto expand = [this](ui::EventArgs*) {
        expandChoices();
        return true;
      };
      combo->AttachEvent(ui::kEventMouseButtonDown, expand);
      combo->AttachEvent(ui::kEventKeyDown, expand);
    }
    // Connecting goes through the form, which tells the user when no listed proxy is chosen; the
    // engine would return without a word.
    if (auto* b = Sub<ui::Button>(this, L"btn_connect")) b->AttachClick([this](ui::EventArgs*) {
        if (record_ && form_) form_->connectOne(*record_);
        return true;
      });
    if (auto* b = Sub<ui::Button>(this, L"btn_disconnect")) b->AttachClick([this](ui::EventArgs*) {
        // Disconnecting goes straight to the engine, which accepts a phone whose proxy is no
        // longer listed as long as its address and port are set.
        if (record_ && form_) form_->engine().ConnectProxy(*record_, false);
        return true;
      });
  }
  updateItem();
}

// Redraws the whole row from the record, then works out again which proxy the drop-down stands
// for, because positions in the proxy list may shift with each reload.
void ProxyDeviceListItem::updateItem() {
  if (!record_ || !form_) return;
  const batch::PadProxyInfo& r = *record_;
  if (auto* c = Sub<ui::CheckBox>(this, L"cb_check_status")) c->Selected(r.ticked, false);
  if (auto* l = Sub<ui::Label>(this, L"label_list_no")) l->SetText(std::to_wstring(r.index));
  if (auto* l = Sub<ui::Label>(this, L"label_device_id")) l->SetText(W(r.instanceId));
  if (auto* l = Sub<ui::Label>(this, L"label_device_name")) {
    l->SetText(W(r.instanceName));
    l->SetToolTipText(W(r.instanceName));
  }
  if (auto* status = Sub<ui::Control>(this, L"proxy_status")) {
    status->SetBkImage(r.bound ? L"proxy/connected.png" : L"proxy/not_connected.png");
    status->SetToolTipText(r.bound ? L"已连接" : L"未连接");
  }
  if (auto* l = Sub<ui::Label>(this, L"label_expire_time")) {
    // The text takes an int, so a time already past counts as 0 and a very large one is capped at
    // INT32_MAX. The colour below uses the unclamped value, so an expired phone is red.
    const int seconds = static_cast<int>(std::clamp<int64_t>(r.expireSeconds, 0, INT32_MAX));
    l->SetText(duration_text(seconds));
    l->SetToolTipText(duration_text(seconds));
    // 259199 seconds left is red, 259200 is black.
    l->SetTextColor(r.expireSeconds < kThreeDays ? L"red" : L"black");
  }
  // One of the two buttons shows at a time, by whether the phone is bound.
  if (auto* b = Sub<ui::Control>(this, L"btn_connect")) b->SetVisible(!r.bound);
  if (auto* b = Sub<ui::Control>(this, L"btn_disconnect")) b->SetVisible(r.bound);

  auto* combo = Sub<ui::Combo>(this, L"combo_ip_list");
  if (!combo) return;
  batch::ProxyEngine& engine = form_->engine();
  // The address and port identify the proxy, and the position is only derived from them. If the
  // proxy moved from position 4 to 2 in a reload, comboIndex becomes 2 here.
  if (!r.proxyIp.empty() && !r.serverPort.empty()) {
    const std::string key = batch::proxy_key(r.proxyIp, r.serverPort);
    if (auto proxy = engine.findProxy(key)) {
      record_->comboIndex = proxy->listPos;
      combo->SetToolTipText(W(key));
    } else {
      // The proxy is no longer listed: its old position now holds another one, which the row must
      // not show as its choice.
      record_->comboIndex = -1;
      combo->SetToolTipText(L"");
    }
  }
  // Covers a phone without a stored proxy whose index is left from a longer list: with 3 proxies
  // listed, index 3 or more becomes -1, meaning no choice.
  if (record_->comboIndex >= static_cast<int>(engine.ipList.size())) record_->comboIndex = -1;
  // Collapsed, the drop-down holds only what it shows; every proxy is added when it is opened, so a
  // refill of the rows never builds a list of 500 entries per row.
  if (combo->IsDropBoxShown()) combo->CloseDropBox();
  // Held up through the refill so that the select handler ignores what the refill itself causes.
  filling_ = true;
  // Until the list is expanded, positions in the drop-down are not positions in ipList: proxy 7
  // may be shown as the sole entry 0. onSelectProxy therefore does nothing while this is false.
  expanded_ = false;
  combo->RemoveAll();
  if (engine.ipList.empty()) {
    combo->AddTextItem(W(ProxyForm::kNoProxyEntry));
  } else if (record_->comboIndex >= 0) {
    auto proxy = engine.proxyAt(static_cast<size_t>(record_->comboIndex));
    combo->AddTextItem(W(proxy ? proxy->ipAddress : std::string()));
    // Always entry 0, whatever comboIndex is, since the collapsed list holds just the chosen
    // proxy.
    combo->SelectItem(0, false);
  }
  filling_ = false;
}

// Replaces the single collapsed entry by the full list, on the first mouse press or key after a
// refill.
void ProxyDeviceListItem::expandChoices() {
  auto* combo = Sub<ui::Combo>(this, L"combo_ip_list");
  // Later presses and keys find the list already full and leave it alone, which keeps the user's
  // place in it.
  if (expanded_ || !combo || !form_ || !record_) return;
  batch::ProxyEngine& engine = form_->engine();
  if (engine.ipList.empty()) return;
  filling_ = true;
  combo->RemoveAll();
  // One entry is added for each key, in the order of ipList, even if its record cannot be found.
  // Skipping one would shift the entries after it, and onSelectProxy would then store the wrong
  // proxy.
  for (const auto& key : engine.ipList) {
    auto proxy = engine.findProxy(key);
    const int at = combo->AddTextItem(W(proxy ? proxy->ipAddress : key), W(key));
    if (ui::Control* entry = combo->GetEntryAt(static_cast<size_t>(at))) entry->SetToolTipText(W(key));
  }
  // The full list is in place now, so comboIndex is a valid entry number again.
  if (record_->comboIndex >= 0) combo->SelectItem(record_->comboIndex, false);
  expanded_ = true;
  filling_ = false;
}

// Stores the choice in the phone's record only. Nothing is sent until a connect, which looks the
// proxy up again by the address and port written here.
void ProxyDeviceListItem::onSelectProxy(int position) {
  if (!record_ || !form_ || !expanded_) return;
  auto* combo = Sub<ui::Combo>(this, L"combo_ip_list");
  // The entry shown when no proxy is listed is a notice, not a choice.
  if (combo && combo->GetItemText(position) == W(ProxyForm::kNoProxyEntry)) return;
  batch::ProxyEngine& engine = form_->engine();
  if (position < 0 || position >= static_cast<int>(engine.ipList.size())) return;
  auto proxy = engine.proxyAt(static_cast<size_t>(position));
  if (!proxy) return;
  // Index, address, port and login are changed together: the engine finds the proxy by address and
  // port, and the next updateItem derives the index from those two.
  record_->comboIndex = position;
  record_->proxyIp = proxy->ipAddress;
  record_->serverPort = proxy->serverPort;
  record_->account = proxy->account;
  record_->password = proxy->password;
  if (combo) combo->SetToolTipText(W(engine.ipList[static_cast<size_t>(position)]));
}

// ---- proxy rows ----

void ProxyIPListItem::initControls(std::shared_ptr<batch::ProxyIpInfo> record, ProxyForm* form) {
  // Works as for the phone rows: the record changes with each fill, the handlers are attached once
  // and act on the record held at the time of the event.
  record_ = std::move(record);
  form_ = form;
  if (!bound_) {
    bound_ = true;
    if (auto* check = Sub<ui::CheckBox>(this, L"cb_iplist_check_status")) {
      auto tick = [this](bool on) {
        return [this, on](ui::EventArgs*) {
          if (record_) record_->ticked = on;
          if (form_) form_->updateIpSelection();
          return true;
        };
      };
      check->AttachSelect(tick(true));
      check->AttachEvent(ui::kEventUnSelect, tick(false));
    }
    if (auto* b = Sub<ui::Button>(this, L"btn_edit")) b->AttachClick([this](ui::EventArgs*) {
        if (record_ && form_) form_->showEditProxy(*record_);
        return true;
      });
    if (auto* b = Sub<ui::Button>(this, L"btn_delete")) b->AttachClick([this](ui::EventArgs*) {
        onDelete();
        return true;
      });
  }
  updateItem();
}

void ProxyIPListItem::updateItem() {
  if (!record_) return;
  const batch::ProxyIpInfo& r = *record_;
  if (auto* c = Sub<ui::CheckBox>(this, L"cb_iplist_check_status")) c->Selected(r.ticked, false);
  // Sets one label, and also its tooltip where the value may be too long for its column.
  auto text = [this](const wchar_t* name, const std::wstring& value, bool tip) {
    if (auto* l = Sub<ui::Label>(this, name)) {
      l->SetText(value);
      if (tip) l->SetToolTipText(value);
    }
  };
  text(L"label_list_no", std::to_wstring(r.index), false);
  text(L"label_server_name", W(r.serverName), true);
  text(L"label_ip_addr", W(r.ipAddress), false);
  text(L"label_ip_port", W(r.serverPort), false);
  text(L"label_account", W(r.account), true);
  // The password never shows in the list.
  text(L"label_password", W(batch::masked(r.password)), false);
  text(L"label_bind_num", std::to_wstring(r.ipProxyCount), false);
  if (auto* l = Sub<ui::Label>(this, L"label_bind_num")) l->SetToolTipText(L"关联设备数：" + std::to_wstring(r.ipProxyCount));
}

// Deletes at once only a proxy that has an id and no phones bound to it; otherwise the user is
// told why not.
void ProxyIPListItem::onDelete() {
  if (!record_ || !form_) return;
  // The service deletes by id, so a proxy read without one cannot be named to it. The engine would
  // drop the request silently, hence the message here.
  if (record_->id < 0) return form_->showMessage(Format(ProxyForm::kNoIdText, record_->index, record_->ipAddress, 0));
  if (record_->ipProxyCount < 1) return form_->engine().DeleteIpRecord(record_->id);
  form_->showMessage(Format(ProxyForm::kInUseText, record_->index, record_->ipAddress, record_->ipProxyCount));
}

// ---- the window ----

ProxyForm* ProxyForm::Open(HWND owner, const std::string& instanceCode, batch::BindPool* pool) {
  return nim_comp::ShowOwnedForm(new ProxyForm(instanceCode, pool), owner, L"代理IP");
}

ProxyForm::ProxyForm(std::string instanceCode, batch::BindPool* pool)
    : instanceCode_(std::move(instanceCode)), pool_(pool) {}

ProxyForm::~ProxyForm() = default;

LRESULT ProxyForm::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // Nothing the engine hears from now on reaches the window's controls.
  deviceList_ = nullptr;
  // refreshList and the selection code test these pointers, so cleared ones turn a late call into
  // nothing.
  ipList_ = nullptr;
  selectAll_ = nullptr;
  selectAllIp_ = nullptr;
  // Destroying the engine cancels its weak flag, so replies still queued for the UI thread are
  // dropped. Methods that test engine_ return early from here on, and the row providers report no
  // rows.
  engine_.reset();
  return nim_comp::WindowEx::OnDestroy(msg, wparam, lparam, handled);
}

// Builds the two row types by the class name used in a layout; null leaves any other name to the
// caller.
ui::Control* ProxyForm::CreateControl(const std::wstring& class_name) {
  if (class_name == L"ProxyDeviceListItem") return new ProxyDeviceListItem();
  if (class_name == L"ProxyIPListItem") return new ProxyIPListItem();
  return nullptr;
}

// The engine is created first because the row providers and handlers work through it. The first
// request goes out last, when the controls and lists that show its result are set up.
void ProxyForm::InitWindow() {
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  engine_ = std::make_unique<batch::ProxyEngine>(instanceCode_, user.id, this, pool_);

  // A stored value outside the range the field accepts is pulled in: 0 becomes 1 and 500 becomes
  // 99.
  ipAssignNum_ = std::clamp(ConfigManager::GetInstance().settingsProfile().GetInt("CONFIG", kAssignKey, 1), 1, 99);
  auto* assign = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_ip_assign_num"));
  if (assign) {
    // Set before the change handler is attached, so showing the stored number does not run
    // onAssignNumChanged.
    assign->SetText(std::to_wstring(ipAssignNum_));
    assign->AttachEvent(ui::kEventTextChange, [this](ui::EventArgs*) {
      onAssignNumChanged();
      return true;
    });
    // An emptied field stays empty while it is typed into (its value is 1), so that a number can
    // be typed after Backspace; it shows 1 once it is left.
    assign->AttachKillFocus([assign](ui::EventArgs*) {
      if (assign->GetText().empty()) assign->SetText(L"1");
      return true;
    });
  }

  auto* tabs = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_proxy"));
  auto tab = [this, tabs](const wchar_t* name, int page) {
    if (ui::Control* o = FindControl(name)) o->AttachSelect([tabs, page](ui::EventArgs*) {
        if (tabs) tabs->SelectItem(page);
        return true;
      });
  };
  tab(L"proxy_setting", 0);
  tab(L"proxy_manager", 1);

  deviceList_ = dynamic_cast<ui::VirtualListBox*>(FindControl(L"proxy_device_list"));
  ipList_ = dynamic_cast<ui::VirtualListBox*>(FindControl(L"proxy_ip_list"));
  if (deviceList_) {
    deviceList_->SetElementHeight(42);
    // The list keeps no phones of its own: it asks the provider for the count and fills rows by
    // index from the engine's table.
    deviceList_->SetDataProvider(&deviceRows_);
  }
  if (ipList_) {
    ipList_->SetElementHeight(40);
    ipList_->SetDataProvider(&ipRows_);
  }
  selectAll_ = dynamic_cast<ui::CheckBox*>(FindControl(L"cb_select_all"));
  selectAllIp_ = dynamic_cast<ui::CheckBox*>(FindControl(L"cb_select_all_ip"));
  if (selectAll_) {
    // With a value the update sets every tick first; the calls without one only count the ticks
    // the rows have set.
    selectAll_->AttachSelect([this](ui::EventArgs*) {
      updateDeviceSelection(true);
      return true;
    });
    selectAll_->AttachEvent(ui::kEventUnSelect, [this](ui::EventArgs*) {
      updateDeviceSelection(false);
      return true;
    });
  }
  if (selectAllIp_) {
    selectAllIp_->AttachSelect([this](ui::EventArgs*) {
      updateIpSelection(true);
      return true;
    });
    selectAllIp_->AttachEvent(ui::kEventUnSelect, [this](ui::EventArgs*) {
      updateIpSelection(false);
      return true;
    });
  }
  auto click = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachClick([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  click(L"btn_assign_ip", [this] { assignSequentially(); });
  click(L"btn_connect_all", [this] { connectTicked(true); });
  click(L"btn_disconnect_all", [this] { connectTicked(false); });
  click(L"btn_batch_delete_ip", [this] { batchDeleteIpRecord(); });
  click(L"btn_add_ip", [this] { showAddProxy(); });
  click(L"btn_batch_import_ip", [this] { chooseImportFile(); });
  click(L"btn_make_template", [this] { showTemplateMenu(); });
  click(L"closebtn", [this] { Close(); });
  // These need at least one ticked row. The selection updates enable them once a table has been
  // read.
  for (const wchar_t* name : {L"btn_assign_ip", L"btn_connect_all", L"btn_disconnect_all", L"btn_batch_delete_ip"})
    if (ui::Control* c = FindControl(name)) c->SetEnabled(false);

  engine_->reqDeviceIPList();
}

// The message carries a pointer to a record owned by the sender, valid only while the sender
// waits. It must be sent with SendMessage; posted, it could be read after the editor is gone.
LRESULT ProxyForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PROXY_ADDED && wparam) {
    // Copied so that the checks and the request do not depend on the editor's record.
    const batch::ProxyIpInfo record = *reinterpret_cast<const batch::ProxyIpInfo*>(wparam);
    onProxyAdded(record);
    return 0;
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

void ProxyForm::refreshList(ui::VirtualListBox* list) {
  if (list) list->Refresh();
}

// Shows the new phones at once, still against the old proxy list. The engine asks for the proxies
// next, and onProxiesRead refreshes the phone rows again.
void ProxyForm::onDevicesRead() { updateDeviceSelection(); }

void ProxyForm::onProxiesRead() {
  refreshList(ipList_);
  updateIpSelection();
  // The phone rows' drop-downs show the new proxies.
  updateDeviceSelection();
}

// Turns whatever was typed into a number from 1 to 99, corrects the field and stores the number.
// Typed "007" becomes 7, "150" becomes 99, and "0" becomes 1.
void ProxyForm::onAssignNumChanged() {
  auto* assign = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_ip_assign_num"));
  if (!assign) return;
  const std::wstring text = assign->GetText();
  long value = 0;
  for (wchar_t c : text) {
    // One character that is not a digit voids the whole text, so "12a" gives 0 here and 1 after
    // the clamp.
    if (c < L'0' || c > L'9') {
      value = 0;
      break;
    }
    // Capped at each digit so that a long text cannot overflow: "12345" runs 1, 12, 123, 1000,
    // 1000 and ends as 99.
    value = std::min(value * 10 + (c - L'0'), 1000L);
  }
  const int clamped = static_cast<int>(std::clamp(value, 1L, 99L));
  const std::wstring shown = std::to_wstring(clamped);
  // Writing the text may raise the change event again. The second pass finds the text equal to the
  // number and does not write, so it ends there.
  if (!text.empty() && shown != text) assign->SetText(shown);
  // The setting is written only when the number really changes, not at each keystroke that leaves
  // it the same.
  if (clamped == ipAssignNum_) return;
  ipAssignNum_ = clamped;
  ConfigManager::GetInstance().settingsProfile().WriteInt("CONFIG", kAssignKey, clamped);
}

// Given a value, ticks or unticks every phone first; given none, keeps the ticks. Either way it
// counts them again and brings the list, the number, the select-all box and the buttons into line.
void ProxyForm::updateDeviceSelection(std::optional<bool> setAll) {
  if (!engine_) return;
  batch::ProxyEngine& e = *engine_;
  int ticked = 0;
  for (const auto& code : e.deviceList) {
    auto it = e.deviceMap.find(code);
    if (it == e.deviceMap.end() || !it->second) continue;
    if (setAll) it->second->ticked = *setAll;
    if (it->second->ticked) ++ticked;
  }
  // Refreshed after the ticks are set, as the rows draw them from the records.
  refreshList(deviceList_);
  if (auto* l = dynamic_cast<ui::Label*>(FindControl(L"label_device_selected_num"))) l->SetText(std::to_wstring(ticked));
  // Checked only when every listed phone is ticked: 3 of 3 yes, 2 of 3 no. The test for at least
  // one keeps an empty list, where 0 equals 0, from showing as all selected.
  if (selectAll_) selectAll_->Selected(ticked >= 1 && ticked == static_cast<int>(e.deviceList.size()), false);
  for (const wchar_t* name : {L"btn_assign_ip", L"btn_connect_all", L"btn_disconnect_all"})
    if (ui::Control* c = FindControl(name)) c->SetEnabled(ticked >= 1);
}

// The same for the proxy list, where the ticks decide what the batch delete takes.
void ProxyForm::updateIpSelection(std::optional<bool> setAll) {
  if (!engine_) return;
  batch::ProxyEngine& e = *engine_;
  int ticked = 0;
  for (const auto& key : e.ipList) {
    auto proxy = e.findProxy(key);
    if (!proxy) continue;
    if (setAll) proxy->ticked = *setAll;
    if (proxy->ticked) ++ticked;
  }
  refreshList(ipList_);
  if (auto* l = dynamic_cast<ui::Label*>(FindControl(L"label_ip_selected_num"))) l->SetText(std::to_wstring(ticked));
  if (selectAllIp_) selectAllIp_->Selected(ticked >= 1 && ticked == static_cast<int>(e.ipList.size()), false);
  if (ui::Control* c = FindControl(L"btn_batch_delete_ip")) c->SetEnabled(ticked >= 1);
}

// Gives the ticked, unbound phones to the proxies in list order, up to ipAssignNum_ phones per
// proxy counting those already bound, and connects them.
void ProxyForm::assignSequentially() {
  auto groups = engine_->assignSequentially(ipAssignNum_);
  if (groups.empty()) {
    const batch::ProxyEngine& e = *engine_;
    // No groups can mean two things. If a ticked phone is still unbound, no proxy had room for it;
    // otherwise there was no phone to assign.
    const bool unbound = std::any_of(e.deviceList.begin(), e.deviceList.end(), [&e](const std::string& code) {
      auto it = e.deviceMap.find(code);
      return it != e.deviceMap.end() && it->second && it->second->ticked && !it->second->bound;
    });
    return showMessage(unbound ? kNoRoomText : kAllBoundText);
  }
  // The batch call does not raise the busy state before queueing its jobs, so the overlay goes up
  // here. The engine lowers it after the reload that follows the last group, or at once if no
  // group is left.
  ShowLoading(true);
  engine_->reqBatchConnectProxy(std::move(groups), true);
}

// Uses the proxies already set on the ticked phones. A disconnect also takes phones whose proxy is
// no longer listed; a connect leaves them out.
void ProxyForm::connectTicked(bool connect) {
  auto groups = engine_->tickedBindings(connect);
  if (groups.empty()) return showMessage(connect ? kNothingToConnectText : kNothingToDisconnectText);
  ShowLoading(true);
  engine_->reqBatchConnectProxy(std::move(groups), connect);
}

void ProxyForm::connectOne(const batch::PadProxyInfo& phone) {
  if (!engine_) return;
  // A phone without a proxy, or whose proxy is no longer listed, has nothing to connect to.
  if (phone.proxyIp.empty() || phone.serverPort.empty() ||
      !engine_->findProxy(batch::proxy_key(phone.proxyIp, phone.serverPort)))
    return showMessage(kChooseProxyText);
  engine_->ConnectProxy(phone, true);
}

// All or nothing: the first ticked proxy that is in use or has no id stops the whole delete with a
// message, before anything is sent.
void ProxyForm::batchDeleteIpRecord() {
  batch::ProxyEngine& e = *engine_;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < e.ipList.size(); ++i) {
    auto proxy = e.findProxy(e.ipList[i]);
    if (!proxy || !proxy->ticked) continue;
    if (proxy->ipProxyCount > 0)
      return showMessage(Format(kInUseBatchText, static_cast<int>(i), proxy->ipAddress, proxy->ipProxyCount));
    if (proxy->id < 0) return showMessage(Format(kNoIdText, static_cast<int>(i), proxy->ipAddress, 0));
    ids.push_back(proxy->id);
  }
  // With nothing ticked the list of ids is empty and the engine returns without a request.
  e.batchDeleteIpRecord(ids);
}

// Takes a new or edited record from the editor and sends it only if it passes each check in turn;
// the first one that fails shows its message and ends the call.
void ProxyForm::onProxyAdded(const batch::ProxyIpInfo& record) {
  // Checked again here: the list is the only door to the service.
  const std::string refusal = batch::check_proxy(record);
  if (!refusal.empty()) return showMessage(refusal);
  // A listed proxy read without an id would be stored again as a new one.
  if (record.id < 0 && record.listPos >= 0)
    return showMessage(Format(kNoIdText, record.listPos, record.ipAddress, 0));
  // One proxy per address and port (the list's key): a second one would be stored at the service
  // and the list would show only one of the two. An edit keeping its own key replaces itself.
  const std::string key = batch::proxy_key(record.ipAddress, record.serverPort);
  // An edit that keeps its address and port finds itself here, with the same id, and passes. A new
  // proxy, or an edit moved onto another proxy's address and port, is refused.
  const std::shared_ptr<batch::ProxyIpInfo> listed = engine_->findProxy(key);
  if (listed && (record.id < 0 || listed->id != record.id))
    return showMessage(Format(kListedText, listed->listPos, key, 0));
  // Only a new proxy adds to the list; an edited one (with its id) replaces itself.
  const size_t after = engine_->ipList.size() + (record.id == -1 ? 1 : 0);
  // At exactly kMaxProxies listed, a new proxy is refused while an edit still goes through.
  if (after > batch::kMaxProxies) return showMessage(batch::kTooManyText);
  engine_->batchAddIpRecord({record});
}

void ProxyForm::showAddProxy() { AddProxyForm::Open(this, batch::ProxyIpInfo()); }

void ProxyForm::showEditProxy(const batch::ProxyIpInfo& record) { AddProxyForm::Open(this, record); }

// The text is also kept in lastMessage_, so what was last shown can be read back.
void ProxyForm::showMessage(const std::string& text) {
  lastMessage_ = W(text);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, W(text), false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

// ---- import and templates ----

void ProxyForm::chooseImportFile() {
  auto* dialog = new nim_comp::CFileDialogEx();
  dialog->SetParentWnd(GetHWND());
  dialog->SetFilter({{L"Excel File(*.xlsx)", L"*.xlsx"}, {L"Text File(*.txt)", L"*.txt"}});
  // The dialog answers later, so the weak callback drops the answer if the window has gone by
  // then.
  dialog->AyncShowOpenFileDlg(ToWeakCallback([this](BOOL ok, std::wstring path) { OnFileSelectCallback(ok, path); }));
}

void ProxyForm::OnFileSelectCallback(int ok, const std::wstring& path) {
  if (!ok || path.empty() || !engine_) return;
  const std::string file = wide_to_utf8(path);
  // The file is read and its rows recognised on the miscellaneous thread (a list may be large);
  // the window waits under its overlay and takes the result back on the UI thread.
  std::set<std::string> listed(engine_->ipList.begin(), engine_->ipList.end());
  ShowLoading(true);
  auto flag = GetWeakFlag();
  // The worker uses only the file name and its own copy of the listed keys, because the engine's
  // tables belong to the UI thread. It carries this along but touches it only inside the weak
  // callback, back on the UI thread.
  const bool posted = nbase::ThreadManager::PostTask(THREAD_MISC, [this, flag, file, listed = std::move(listed)] {
    // Shared pointers hand the result from the worker to the UI task without copying the rows.
    auto result = std::make_shared<batch::ImportResult>();
    auto refusal = std::make_shared<std::string>(batch::read_import_file(file, listed, *result));
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, result, refusal] {
      ShowLoading(false);
      onImportRead(*refusal, result);
    }));
  });
  // If the task was not taken, no callback will ever lower the overlay.
  if (!posted) ShowLoading(false);
}

void ProxyForm::onImportRead(const std::string& refusal, const std::shared_ptr<batch::ImportResult>& result) {
  if (!refusal.empty()) return showMessage(refusal);
  if (!engine_) return;
  // Measured against the list as it is now, which may have changed while the file was being read.
  if (!batch::import_fits(*result, engine_->ipList.size())) return showMessage(batch::kTooManyText);

  auto* box = new nim_comp::MsgBox();
  // A box that could not be created is deleted by hand; after a successful Create nothing here
  // deletes it.
  if (!box->Create(GetHWND(), L"系统提示", nim_comp::MsgBox::kStyle, 0)) {
    delete box;
    return;
  }
  box->SetTitle(L"系统提示");
  box->SetButtons(L"确定", L"取消");
  if (ui::RichEdit* content = box->GetContentControl()) {
    content->SetText(L"");
    content->AppendText(L"共找到", L"black");
    content->AppendText(std::to_wstring(result->records.size()), L"red");
    wchar_t tail[128];
    swprintf(tail, 128, L"个IP（已去重%d个）, 确定导入？", result->repeated);
    content->AppendText(tail, L"black");
    // Holds the same sentence that the box shows in coloured pieces.
    lastMessage_ = L"共找到" + std::to_wstring(result->records.size()) + tail;
    if (result->refused > 0) {
      swprintf(tail, 128, L"\n另有%d行的地址、端口、账号或密码无效，已跳过。", result->refused);
      content->AppendText(tail, L"red");
      lastMessage_ += tail;
    }
    box->FitContent();
  }
  // The answer may carry the MB_NO_PROMPT bit as well as the button, so that bit is masked off
  // before the comparison. The callback holds the result, which keeps the records alive until the
  // user answers.
  box->ShowModal(GetHWND(), ToWeakCallback([this, result](int answer) {
                   if ((answer & ~nim_comp::MB_NO_PROMPT) == nim_comp::MB_YES && engine_)
                     engine_->batchAddIpRecord(result->records);
                 }));
}

void ProxyForm::showTemplateMenu() {
  ui::Control* button = FindControl(L"btn_make_template");
  // Without the button the menu opens at the screen's origin; with it, at the button's lower left
  // corner, converted from window to screen coordinates.
  POINT pt{0, 0};
  if (button) {
    const ui::UiRect& r = button->GetPos();
    pt = {r.left, r.bottom};
    ::ClientToScreen(GetHWND(), &pt);
  }
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"proxy_template_menu.xml", L"menu", pt);
  // The menu is a window of its own and may outlive the form, so its handlers test this flag
  // before they touch the form.
  auto flag = GetWeakFlag();
  // This helper captures locals by reference because it is called only within this method. The
  // handler it attaches runs later and therefore copies the flag and the format.
  auto bind = [&](const wchar_t* name, bool excel) {
    if (ui::Control* c = menu->FindControl(name)) c->AttachSelect([this, flag, excel](ui::EventArgs*) {
        if (!flag.expired()) saveTemplate(excel);
        return true;
      });
  };
  bind(L"menu_text_template", false);
  bind(L"menu_excel_template", true);
  menu->Show();
}

void ProxyForm::saveTemplate(bool excel) {
  auto* dialog = new nim_comp::CFileDialogEx();
  dialog->SetParentWnd(GetHWND());
  dialog->SetTitle(L"保存模版");
  dialog->SetFileName(L"代理IP列表");
  // The offered name has no extension: the filter's own is added, so that 保存 on the offered name
  // writes a file the import dialog lists and reads in the chosen format.
  if (excel) {
    dialog->SetFilter({{L"Excel File(*.xlsx)", L"*.xlsx"}});
    dialog->SetDefExt(L"xlsx");
  } else {
    dialog->SetFilter({{L"Text File(*.txt)", L"*.txt"}});
    dialog->SetDefExt(L"txt");
  }
  dialog->AyncShowSaveFileDlg(ToWeakCallback([this](BOOL ok, std::wstring path) { writeTemplate(ok, path); }));
}

// The menu choice only set the dialog's filter and offered extension. If the user types another
// extension, the file is written in the format of that name.
void ProxyForm::writeTemplate(bool ok, const std::wstring& path) {
  if (!ok || path.empty()) return;
  const std::string file = wide_to_utf8(path);
  // The format follows the name's last extension, as the import reads it back.
  switch (batch::list_format(file)) {
    // Refused before writing, since the import would not read such a file back.
    case batch::ListFormat::kRefused:
      return showMessage(batch::kXlsRefusedText);
    case batch::ListFormat::kWorkbook:
      if (!batch::write_workbook_template(file)) showMessage(batch::kTemplateFailedText);
      return;
    case batch::ListFormat::kText:
      // Written on the UI thread: a FIFO or a device is refused rather than waited on.
      if (!write_regular_file(file, batch::text_template())) showMessage(batch::kTemplateFailedText);
      return;
  }
}

// ---- row providers ----

ui::Control* ProxyForm::DeviceRows::CreateElement() {
  // Builds an empty row from the layout; it gets its record and handlers later, in FillElement.
  auto* row = new ProxyDeviceListItem();
  ui::GlobalManager::FillBoxWithCache(row, L"testApp2/proxy_device_list_item.xml");
  return row;
}

void ProxyForm::DeviceRows::FillElement(ui::Control* control, int index) {
  auto* row = dynamic_cast<ProxyDeviceListItem*>(control);
  // Null for a negative index, for an index past the table's end, and once the engine is gone. The
  // row is then left as it was.
  auto record = index >= 0 && form_->engine_ ? form_->engine().deviceAt(static_cast<size_t>(index)) : nullptr;
  if (!row || !record) return;
  // The position in the list, counted from 0, is stored before the row is drawn because updateItem
  // shows it.
  record->index = index;
  row->initControls(record, form_);
}

// Zero rows once the window is being destroyed and the engine has been released.
int ProxyForm::DeviceRows::GetElementCount() {
  return form_->engine_ ? static_cast<int>(form_->engine().deviceList.size()) : 0;
}

ui::Control* ProxyForm::IpRows::CreateElement() {
  auto* row = new ProxyIPListItem();
  ui::GlobalManager::FillBoxWithCache(row, L"testApp2/proxy_ip_list_item.xml");
  return row;
}

void ProxyForm::IpRows::FillElement(ui::Control* control, int index) {
  auto* row = dynamic_cast<ProxyIPListItem*>(control);
  auto record = index >= 0 && form_->engine_ ? form_->engine().proxyAt(static_cast<size_t>(index)) : nullptr;
  if (!row || !record) return;
  // Also used by the messages of the row's delete button to say which proxy is meant.
  record->index = index;
  row->initControls(record, form_);
}

int ProxyForm::IpRows::GetElementCount() {
  return form_->engine_ ? static_cast<int>(form_->engine().ipList.size()) : 0;
}

// ---- the editor ----

AddProxyForm* AddProxyForm::Open(ProxyForm* owner, const batch::ProxyIpInfo& record) {
  // Without an owner the editor still opens, but OnOk then has no window to send the record to.
  HWND ownerWnd = owner ? owner->GetHWND() : nullptr;
  return nim_comp::ShowOwnedForm(new AddProxyForm(ownerWnd, record), ownerWnd,
                                 record.id == -1 ? L"添加代理" : L"修改代理");
}

// Fills the fields from the record. An id of -1 marks a new proxy and picks the title for adding;
// any other id picks the one for editing.
void AddProxyForm::InitWindow() {
  if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"lable_title")))
    title->SetText(record_.id == -1 ? L"添加代理" : L"修改代理");
  auto set = [this](const wchar_t* name, const std::string& value) {
    if (auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name))) edit->SetText(W(value));
  };
  // An empty name is not written, so the text the layout gives this field stays.
  if (!record_.serverName.empty()) set(L"rich_server_name", record_.serverName);
  set(L"rich_ip_addr", record_.ipAddress);
  set(L"rich_port", record_.serverPort);
  set(L"rich_account", record_.account);
  set(L"rich_password", record_.password);
  if (ui::Control* ok = FindControl(L"btn_ok")) ok->AttachClick([this](ui::EventArgs*) {
      OnOk();
      return true;
    });
  if (ui::Control* c = FindControl(L"closebtn")) c->AttachClick([this](ui::EventArgs*) {
      Close();
      return true;
    });
}

// Reads the fields into the record, checks it, and hands it to the list window.
void AddProxyForm::OnOk() {
  auto get = [this](const wchar_t* name) {
    auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name));
    return edit ? wide_to_utf8(edit->GetText()) : std::string();
  };
  // Only the typed fields are overwritten. The id and list position stay as they were on opening,
  // and the list window uses them to tell an edit from a new proxy.
  record_.serverName = get(L"rich_server_name");
  record_.ipAddress = get(L"rich_ip_addr");
  record_.serverPort = get(L"rich_port");
  record_.account = get(L"rich_account");
  record_.password = get(L"rich_password");
  const std::string refusal = batch::check_proxy(record_);
  // A refused record leaves the editor open with the typed text, so the user can correct it.
  if (!refusal.empty()) {
    lastMessage_ = W(refusal);
    nim_comp::ShowMsgBox(GetHWND(), nullptr, W(refusal), false, L"系统提示", false, L"STRING_OK", true, L"", false);
    return;
  }
  // SendMessage returns only after the list window has handled the record, so the pointer to this
  // form's member stays valid throughout. Close must come after it for the same reason.
  if (owner_ && ::IsWindow(owner_)) ::SendMessage(owner_, WM_PROXY_ADDED, reinterpret_cast<WPARAM>(&record_), 0);
  Close();
}
