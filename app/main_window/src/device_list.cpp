// The phone-list and group-list replies of the main window and moving phones between groups.
//
// A refresh: request (overlay shown) -> phone-list reply on the network thread, read into the
// store under its lock -> removal step on the UI thread (phones that left the list lose their
// windows, session objects, tiles and records) -> sort, group-list request and summary on the UI
// thread -> group-list reply -> tree rebuilt on the UI thread (overlay hidden). The network thread
// never waits for the UI thread: the rest of a refresh continues from the removal step, at the
// latest 6 s after it began when phone windows are slow to close.
#include <chrono>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/list_clock.h"
#include "main_window/main_form.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_control.h"
#include "ui/box.h"
#include "ui/label.h"
#include "ui/timer_manager.h"

namespace {

std::mutex g_listClockMutex;
std::function<int64_t()> g_listClock;  // guarded by g_listClockMutex

// Only how long a refresh waited is measured: a clock that the system's time setting does not move.
int64_t ListNowMs() {
  {
    std::lock_guard<std::mutex> lock(g_listClockMutex);
    if (g_listClock) return g_listClock();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void main_window::set_list_clock(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> lock(g_listClockMutex);
  g_listClock = std::move(now);
}

int64_t main_window::list_now_ms() { return ListNowMs(); }

namespace {

std::mutex g_invalidatorMutex;
std::function<void(const std::string&)> g_invalidator;  // guarded by g_invalidatorMutex

template <class F>
nbase::WeakCallback<F> Bound(const std::weak_ptr<nbase::WeakFlag>& flag, F f) {
  return nbase::WeakCallback<F>(flag, std::move(f));
}

// The elements of "data" that name a phone: one without an instance code identifies nothing.
Json::Value ListedPhones(const Json::Value& data) {
  Json::Value out(Json::arrayValue);
  if (!data.isArray()) return out;
  for (const auto& item : data) {
    if (!item.isObject()) continue;
    const Json::Value& code = item["instanceCode"];
    if (code.isNull() || (!code.isString() && !code.isNumeric()) || code.asString().empty()) continue;
    out.append(item);
  }
  return out;
}

void SetLabel(MainForm* w, const wchar_t* name, const std::wstring& text) {
  if (auto* label = w->NamedAs<ui::Label>(name)) label->SetText(text);
}

}  // namespace

struct MainForm::ListSummary {
  int total = 0;
  int grantedToMe = 0;
  GroupRenewReminder renew;  // all but reminderKind
};

void MainForm::InvalidateScriptPhone(const std::string& code) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(g_invalidatorMutex);
    fn = g_invalidator;
  }
  if (fn) fn(code);
}

void MainForm::SetScriptPhoneInvalidator(std::function<void(const std::string&)> invalidate) {
  std::lock_guard<std::mutex> lock(g_invalidatorMutex);
  g_invalidator = std::move(invalidate);
}

void MainForm::reqDeviceList(int target, bool flag) {
  ShowLoading(true);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  if (target == 1) activeReloadMark = false;
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/instance/list",
      Bound(alive, [self = this, target, alive](const Json::Value& root) { onDeviceListReply(self, target, root, alive); }),
      "GET", "",
      THREAD_NET, true, nullptr, SOURCE_PC,
      // A refresh that failed takes its overlay down (the service client showed why), once the
      // retry of a failed transfer has failed too.
      HttpManager::onLastAttempt([self = this, alive](bool ok) {
        if (!ok) nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [self] { self->ShowLoading(false); }));
      }),
      "", 1);
}

void MainForm::reqGroupInfoList() {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/group/list",
      Bound(alive, [self = this, alive](const Json::Value& root) { onGroupListReply(self, root, alive); }), "GET", "",
      THREAD_NET, true, nullptr, SOURCE_PC,
      HttpManager::onLastAttempt([self = this, alive](bool ok) {
        if (!ok) nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [self] { self->ShowLoading(false); }));
      }),
      "", 1);
}

// Network thread: reads the store only through its lock and touches no member of the window.
void MainForm::onDeviceListReply(MainForm* self, int target, const Json::Value& root,
                                 std::weak_ptr<nbase::WeakFlag> alive) {
  const bool pullStream = user_settings().pull_stream_mode;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  auto& store = DataManager::GetInstance();
  store.readPadList(ListedPhones(root.isObject() ? root["data"] : Json::Value()), pullStream, now);

  auto summary = std::make_shared<ListSummary>();
  {
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    const auto& codes = store.padCodeList(hold);
    summary->total = static_cast<int>(codes.size());
    for (const auto& code : codes) {
      auto it = pads.find(code);
      if (it == pads.end() || !it->second) continue;
      const PadInfo& pad = *it->second;
      if (pad.deviceState == 3) ++summary->grantedToMe;
      if (pad.isAuthorized != 1 && pad.isGroupRenew && (pad.isDisplay == 0 || pad.groupRenewActivityTime > 0)) {
        if (summary->renew.count++ == 0) {
          summary->renew.instanceCode = code;
          summary->renew.expireSeconds = pad.expireSeconds;
          summary->renew.isDisplay = pad.isDisplay;
          summary->renew.groupRenewActivityTime = pad.groupRenewActivityTime;
          summary->renew.checkedAtMs = ListNowMs();
        }
      }
    }
  }
  nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [self, target, summary] {
    self->pendingRefreshes_.push_back({target, summary, ListNowMs() + kRemovalWaitMs});
    if (self->devicesLoadedEvent) self->devicesLoadedEvent->Reset();
    ::SendMessage(self->GetHWND(), WM_MAINFORM_DEVICES_LOADED, 0, 0);
  }));
}

int MainForm::RemoveExpireDevice() {
  removalRetryFlag.Cancel();
  int pending = removalPass();
  if (pending > 0) {
    ui::TimerManager::GetInstance()->AddCancelableTimer(
        removalRetryFlag.GetWeakFlag(), [this] { removalPass(); }, kRemovalRetryMs,
        ui::TimerManager::REPEAT_FOREVER);
  }
  return pending;
}

int MainForm::removalPass() {
  auto& store = DataManager::GetInstance();
  std::vector<std::string> gone;
  {
    auto hold = store.lock();
    const auto& listed = store.padCodeSet(hold);
    for (const auto& [code, pad] : store.padMap(hold))
      if (!listed.count(code)) gone.push_back(code);
  }
  int pending = 0;
  std::vector<std::string> erased;
  for (const auto& code : gone) {
    std::shared_ptr<PadControl> session = store.findSession(code);
    std::shared_ptr<PadInfo> pad = store.findPad(code);
    if (session) {
      HWND window = nullptr;
      {
        auto hold = store.lock();
        if (pad) window = pad->windowHandle;
      }
      // No lock is held across the synchronous close request.
      if (window) ::SendMessage(window, WM_MAINFORM_REBOOT, 0, 0);
      if (session->isWindowStillOpen()) {
        ++pending;
        continue;
      }
      IPadTile* tile = session->getItem();
      session->setItem(nullptr);
      store.eraseSession(code);
      InvalidateScriptPhone(code);
      if (auto* control = dynamic_cast<ui::Control*>(tile)) {
        if (ui::Box* parent = control->GetParent()) parent->Remove(control);
      }
    }
    {
      auto hold = store.lock();
      store.padMap(hold).erase(code);
    }
    erased.push_back(code);
  }
  if (!erased.empty()) {
    std::unordered_set<std::string> dropped(erased.begin(), erased.end());
    auto hold = store.lock();
    std::erase_if(store.padCodeList(hold), [&dropped](const std::string& c) { return dropped.count(c) != 0; });
  }
  if (pending == 0) {
    removalRetryFlag.Cancel();
    if (devicesLoadedEvent) devicesLoadedEvent->Set();
  }
  // Refreshes waiting for this step go on once nothing is pending, or once they waited long enough.
  // A clock gone back since a refresh was queued (now before it) counts as the wait being over.
  const int64_t now = ListNowMs();
  std::vector<PendingRefresh> ready;
  for (auto it = pendingRefreshes_.begin(); it != pendingRefreshes_.end();) {
    if (pending == 0 || now >= it->deadlineMs || now < it->deadlineMs - kRemovalWaitMs) {
      ready.push_back(std::move(*it));
      it = pendingRefreshes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : ready) continueAfterRemoval(r.target, r.summary);
  return pending;
}

void MainForm::continueAfterRemoval(int target, std::shared_ptr<ListSummary> summary) {
  auto& store = DataManager::GetInstance();
  const int mode = user_settings().sort_deivce_tree;
  // The list came in the service's order: whichever view sorted it before has to sort it again.
  setSortContext(0);
  if (target != 1 && mode != 0) {
    deviceSortInForce = true;
    auto hold = store.lock();
    sortPadCodes(store.padCodeList(hold), mode);
  }
  reqGroupInfoList();
  summaryStep(target, *summary);
}

void MainForm::summaryStep(int target, const ListSummary& summary) {
  if (target == 1) sortActiveTree();
  else if (target == 2) updateAuthTree(true);
  else if (target == 3) updateTransferTree(true);
  setDeviceCounters(summary.total, summary.grantedToMe);
  const GroupRenewReminder before = groupRenewReminder;
  groupRenewReminder = summary.renew;
  groupRenewReminder.reminderKind = group_renew_reminder_kind(summary.renew);
  // A tip laid over the tile of an offer that has gone or moved to another phone goes with it; the
  // grid lays it again over the tile of a phone still offered.
  if (before.reminderKind == 1 &&
      (groupRenewReminder.reminderKind != 1 || groupRenewReminder.instanceCode != before.instanceCode))
    ShowExpireTips(false);
  dropUnlistedRenewRows();
  rebuildPreviewGrid(false);
}

int group_renew_reminder_kind(const GroupRenewReminder& r) {
  if (r.count != 1) return 0;
  if (r.isDisplay != 0) return r.expireSeconds >= 86401 && r.expireSeconds <= 259200 ? 2 : 0;
  if (r.expireSeconds <= 86400) return 2;
  if (r.expireSeconds <= 259200) return 1;
  return 0;
}

void MainForm::setDeviceCounters(int total, int grantedToMe) {
  wchar_t text[64];
  swprintf(text, 64, L"全部(%d)", total);
  SetLabel(this, L"opt_ungrouped", text);
  swprintf(text, 64, L"设备总数：%d台", total);
  SetLabel(this, L"label_device_total", text);
  swprintf(text, 64, L"被授权：%d台", grantedToMe);
  SetLabel(this, L"label_authorize_total", text);
}

// Network thread.
void MainForm::onGroupListReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive) {
  DataManager::GetInstance().readGroupList(root.isObject() ? root["data"] : Json::Value());
  nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [self] {
    self->ShowLoading(false);
    self->treeBuilt = false;
    self->rebuildGroupTree(1);
    self->updateTickSummary(false);
  }));
}

bool MainForm::batchMoveGroup(int64_t groupId, const std::string& instanceCode) {
  Json::Value ids(Json::arrayValue);
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    if (!instanceCode.empty()) {
      auto it = pads.find(instanceCode);
      if (it != pads.end() && it->second) ids.append(Json::Int64(it->second->id));
    } else {
      for (const auto& code : store.padCodeList(hold)) {
        auto it = pads.find(code);
        if (it != pads.end() && it->second && it->second->listTicked) ids.append(Json::Int64(it->second->id));
      }
    }
  }
  // Nothing to move: no request (the service would be asked to move "null").
  if (ids.empty()) return true;
  Json::Value body(Json::objectValue);
  body["id"] = Json::Int64(groupId);
  body["deviceIds"] = ids;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/group/move/instance",
      Bound(alive, [](const Json::Value&) { EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr); }),
      "POST", Json::writeString(w, body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
  return true;
}
