#include "core/data_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "core/json_fields.h"
#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "ui/window_impl_base.h"

using json_fields::Field;
using json_fields::ToInt64;
using json_fields::ToText;

DataManager::Lock::Lock(const DataManager& store) : store_(store) {
  store_.mutex_.lock();
  if (store_.depth_++ == 0) store_.owner_ = std::this_thread::get_id();
}

DataManager::Lock::~Lock() {
  if (--store_.depth_ == 0) store_.owner_ = std::thread::id();
  store_.mutex_.unlock();
}

DataManager& DataManager::GetInstance() {
  static DataManager store;
  return store;
}

DataManager::DataManager() : lastOperationTime_(static_cast<int64_t>(time(nullptr))) {}
DataManager::~DataManager() = default;

void DataManager::check(const Lock& lock) const {
  // A container reference is handed out only to the thread that holds this store's lock.
  if (&lock.store_ != this || owner_.load() != std::this_thread::get_id()) {
    fprintf(stderr, "DataManager: a container was asked for without holding the store's lock\n");
    abort();
  }
}

// Every container accessor: the lock checked, the member handed out.
#define DATA_ACCESSOR(name)                                            \
  auto DataManager::name(const Lock& lock)->decltype(name##_)& {       \
    check(lock);                                                       \
    return name##_;                                                    \
  }
DATA_ACCESSOR(vipTypeMap)
DATA_ACCESSOR(padMap)
DATA_ACCESSOR(padCodeList)
DATA_ACCESSOR(padCodeSet)
DATA_ACCESSOR(multiControlMap)
DATA_ACCESSOR(checkedPadList)
DATA_ACCESSOR(checkedPadMap)
DATA_ACCESSOR(clipboardHistory)
DATA_ACCESSOR(vipPackageList)
DATA_ACCESSOR(vipPackageMap)
DATA_ACCESSOR(orderList)
DATA_ACCESSOR(groupMap)
DATA_ACCESSOR(groupList)
DATA_ACCESSOR(sessionMap)
#undef DATA_ACCESSOR

std::string DataManager::getSyncMasterCode() const {
  Lock hold(*this);
  return syncMasterCode_;
}

void DataManager::setSyncMasterCode(const std::string& code) {
  Lock hold(*this);
  if (&code != &syncMasterCode_) syncMasterCode_ = code;
}

namespace {

// A system version takes part when on sale (0), or when withdrawn from sale (1) for renewals.
bool SystemVersionTakesPart(const VIPSystemVersion& system, bool forPurchase) {
  return system.saleStatus == 0 || (system.saleStatus == 1 && !forPurchase);
}

// Packages of type 1 are for buying, of type 2 for renewing, of any other type for both.
bool PackageKept(const PayInfo& pay, bool forPurchase) {
  if (pay.packageType == 1) return forPurchase;
  if (pay.packageType == 2) return !forPurchase;
  return true;
}

}  // namespace

bool DataManager::collectVipPackages(std::vector<PayInfo>& out, bool forPurchase, const std::string& supplier,
                                     const std::string& vipCode, const std::string& deviceVersionCode) const {
  out.clear();
  Lock hold(*this);
  auto it = vipPackageMap_.find(vipCode);
  if (it == vipPackageMap_.end()) return false;
  for (const auto& product : it->second.productVersions) {
    if (product.supplier != supplier) continue;
    for (const auto& system : product.systemVersions) {
      if (system.deviceVersionCode != deviceVersionCode || !SystemVersionTakesPart(system, forPurchase)) continue;
      for (const auto& pay : system.packages)
        if (PackageKept(pay, forPurchase)) out.push_back(pay);
    }
  }
  return !out.empty();
}

bool DataManager::getVipVendorInfo(VIPInfo& out, const std::string& vipCode, bool forPurchase) const {
  Lock hold(*this);
  auto it = vipPackageMap_.find(vipCode);
  if (it == vipPackageMap_.end()) return false;
  const VIPInfo& tier = it->second;
  out.vipCode = tier.vipCode;
  out.vipName = tier.vipName;
  out.vipDescription = tier.vipDescription;
  out.productVersions.clear();
  for (const auto& product : tier.productVersions) {
    VIPProductVersion kept = product;
    kept.systemVersions.clear();
    for (const auto& system : product.systemVersions) {
      if (!SystemVersionTakesPart(system, forPurchase)) continue;
      VIPSystemVersion keptSystem = system;
      keptSystem.packages.clear();
      for (const auto& pay : system.packages)
        if (PackageKept(pay, forPurchase)) keptSystem.packages.push_back(pay);
      if (!keptSystem.packages.empty()) kept.systemVersions.push_back(std::move(keptSystem));
    }
    if (!kept.systemVersions.empty()) out.productVersions.push_back(std::move(kept));
  }
  return !out.productVersions.empty();
}

void DataManager::exitApplication(ui::WindowImplBase* asking) {
  auto* windows = nim_comp::WindowsManager::GetInstance();
  windows->SetStopRegister(true);
  windows->DestroyAllWindows(asking ? asking->GetHWND() : nullptr);
  // The UI loop ends once the windows are gone.
  std::function<void()> quit;
  {
    Lock hold(*this);
    quit = quitUiLoop_;
  }
  if (!quit) quit = [] {
    if (auto* ui = nbase::ThreadManager::CurrentThread()) ui->StopSoon();
  };
  nbase::ThreadManager::PostTask(THREAD_UI, std::move(quit));
}

void DataManager::setUiLoopQuit(std::function<void()> quit) {
  Lock hold(*this);
  quitUiLoop_ = std::move(quit);
}

namespace {

// The phone's multi-control group: the "multiControlCode" of the first server of
// "resultInfo"."multiControlList" in its connection text.
void FileMultiControl(std::unordered_map<std::string, std::unordered_map<std::string, MultiControlGroup>>& map,
                      const PadInfo& pad, const std::string& connectJson) {
  // Most phones have no multi-control servers: their text is not parsed a second time.
  Json::Value parsed;
  if (connectJson.find("\"multiControlList\"") == std::string::npos || !json_fields::Parse(connectJson, parsed)) return;
  const Json::Value& list = Field(Field(parsed, "resultInfo"), "multiControlList");
  if (!list.isArray() || list.empty()) return;
  std::string code = ToText(Field(list[0], "multiControlCode"));
  if (code.empty()) return;
  MultiControlGroup& group = map[pad.idcCode][code];
  if (group.pads.empty()) group.multiControlList = list;
  group.pads.emplace_back(pad.instanceCode, pad.sessionId);
}

// The fields of a phone's record that belong to the windows (selections, ticks, the status text
// over its tile, the phone window, the peer-to-peer start), which a phone-list reply leaves as
// they are: they are taken from the record as it is when the reply's values go in, so a write
// made while the reply was being read stays.
void KeepWindowState(PadInfo& fresh, const PadInfo& current) {
  fresh.listSelected = current.listSelected;
  fresh.listTicked = current.listTicked;
  fresh.renewSelected = current.renewSelected;
  fresh.renewTicked = current.renewTicked;
  fresh.vipSelected = current.vipSelected;
  fresh.vipTicked = current.vipTicked;
  fresh.transferTicked = current.transferTicked;
  fresh.authTicked = current.authTicked;
  fresh.statusText = current.statusText;
  fresh.windowEvent = current.windowEvent;
  fresh.windowHandle = current.windowHandle;
  fresh.loginAddress = current.loginAddress;
  fresh.loginPort = current.loginPort;
  fresh.peerAddress = current.peerAddress;
  fresh.peerPort = current.peerPort;
}

}  // namespace

void DataManager::readPadList(const Json::Value& data, bool pullStreamMode, int64_t now) {
  // The reply is read into copies of the records without the store's lock, which is held only to
  // take the copies and to put the results in: readers on the UI thread wait for that alone.
  std::lock_guard<std::mutex> oneReply(readerMutex_);
  struct Row {
    std::string code;
    PadInfo values;
  };
  std::vector<Row> rows;
  if (data.isArray()) {
    rows.reserve(data.size());
    for (const auto& item : data) rows.push_back({ToText(Field(item, "instanceCode")), PadInfo()});
    Lock hold(*this);
    for (auto& row : rows) {
      auto it = padMap_.find(row.code);
      if (it != padMap_.end() && it->second) row.values = *it->second;
    }
  }
  std::unordered_map<std::string, std::vector<VIPTypeDevice>> models;
  std::unordered_map<std::string, std::unordered_map<std::string, MultiControlGroup>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json::Value& item = data[static_cast<Json::ArrayIndex>(i)];
    PadInfo& pad = rows[i].values;
    read_pad_info(pad, item, pullStreamMode);
    if (pad.channelCode == "baidu" && !pullStreamMode) FileMultiControl(groups, pad, ToText(Field(item, "connectJson")));
    if (!pad.vipCode.empty() && pad.customize != 2) {
      auto& entries = models[pad.vipCode];
      bool known = std::any_of(entries.begin(), entries.end(), [&](const VIPTypeDevice& d) {
        return d.deviceVersionCode == pad.deviceVersionCode && d.channelCode == pad.channelCode;
      });
      if (!known)
        entries.push_back({pad.id, pad.instanceCode, pad.deviceVersionCode, pad.deviceVersionName, pad.channelCode});
    }
  }
  Lock hold(*this);
  padCodeSet_.clear();
  padCodeList_.clear();
  for (auto& row : rows) {
    auto& slot = padMap_[row.code];
    if (!slot) slot = std::make_shared<PadInfo>();
    KeepWindowState(row.values, *slot);
    *slot = std::move(row.values);  // the same record: every holder sees the new values
    if (padCodeSet_.insert(row.code).second) padCodeList_.push_back(row.code);
  }
  vipTypeMap_ = std::move(models);
  multiControlMap_ = std::move(groups);
  deviceListTime_ = now;
}

void DataManager::readGroupList(const Json::Value& data) {
  Lock hold(*this);
  groupList_.clear();
  if (data.isArray()) {
    for (const auto& item : data) {
      // An element without an id names no group, and a group is listed once (the first time): the
      // tree shows one node per group.
      const Json::Value& idValue = Field(item, "id");
      if (idValue.isNull()) continue;
      int64_t id = ToInt64(idValue);
      if (std::find(groupList_.begin(), groupList_.end(), id) != groupList_.end()) continue;
      auto& slot = groupMap_[id];
      if (!slot) {
        // A group met for the first time shows folded; later lists keep what the person chose.
        slot = std::make_shared<GroupInfo>();
        slot->folded = true;
      }
      slot->id = id;
      slot->groupName = ToText(Field(item, "groupName"));
      groupList_.push_back(id);
    }
  }
  // A group the list no longer names is gone (deleted): its record goes too, so that the phones
  // whose records still name it (until the phone list is read again) count as phones of an unknown
  // group and show under the default group, not nowhere.
  std::erase_if(groupMap_, [this](const auto& entry) {
    return std::find(groupList_.begin(), groupList_.end(), entry.first) == groupList_.end();
  });
}

void DataManager::readVipPackageList(const Json::Value& data) {
  std::vector<std::pair<std::string, std::wstring>> tiers;
  std::unordered_map<std::string, VIPInfo> catalogue;
  if (data.isArray()) {
    for (const auto& item : data) {
      VIPInfo info;
      read_vip_info(info, item);
      tiers.emplace_back(info.vipCode, utf8_to_wide(info.vipName));
      catalogue[info.vipCode] = std::move(info);
    }
  }
  std::map<std::wstring, int> order = vipTierOrder();
  auto rank = [&order](const std::wstring& name) {
    auto it = order.find(name);
    return it == order.end() ? 999 : it->second;
  };
  std::stable_sort(tiers.begin(), tiers.end(),
                   [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
  Lock hold(*this);
  vipPackageList_ = std::move(tiers);
  vipPackageMap_ = std::move(catalogue);
}

void DataManager::readOrderList(const Json::Value& rows) {
  std::vector<OrderInfo> orders;
  if (rows.isArray()) {
    for (const auto& item : rows) {
      OrderInfo order;
      read_order_info(order, item);
      orders.push_back(std::move(order));
    }
  }
  Lock hold(*this);
  orderList_ = std::move(orders);
}

void DataManager::forgetAccount() {
  // Waits for a phone-list reply being read, so that none puts the account's phones back after.
  std::lock_guard<std::mutex> oneReply(readerMutex_);
  Lock hold(*this);
  vipTypeMap_.clear();
  padMap_.clear();
  padCodeList_.clear();
  padCodeSet_.clear();
  multiControlMap_.clear();
  checkedPadList_.clear();
  checkedPadMap_.clear();
  orderList_.clear();
  groupMap_.clear();
  groupList_.clear();
  syncMode_ = false;
  syncMasterCode_.clear();
  deviceListTime_ = 0;
}

std::shared_ptr<PadInfo> DataManager::findPad(const std::string& instanceCode) const {
  Lock hold(*this);
  auto it = padMap_.find(instanceCode);
  return it == padMap_.end() ? nullptr : it->second;
}

bool DataManager::copyPad(const std::string& instanceCode, PadInfo& out) const {
  Lock hold(*this);
  auto it = padMap_.find(instanceCode);
  if (it == padMap_.end() || !it->second) return false;
  out = *it->second;
  return true;
}

std::vector<std::string> DataManager::currentPadCodes() const {
  Lock hold(*this);
  return padCodeList_;
}

bool DataManager::isPadListed(const std::string& instanceCode) const {
  Lock hold(*this);
  return padCodeSet_.count(instanceCode) != 0;
}

std::shared_ptr<GroupInfo> DataManager::findGroup(int64_t groupId) const {
  Lock hold(*this);
  auto it = groupMap_.find(groupId);
  return it == groupMap_.end() ? nullptr : it->second;
}

std::vector<int64_t> DataManager::currentGroupIds() const {
  Lock hold(*this);
  return groupList_;
}

std::vector<OrderInfo> DataManager::orders() const {
  Lock hold(*this);
  return orderList_;
}

std::vector<std::pair<std::string, std::wstring>> DataManager::vipTiers() const {
  Lock hold(*this);
  return vipPackageList_;
}

std::shared_ptr<PadControl> DataManager::findSession(const std::string& instanceCode) const {
  Lock hold(*this);
  auto it = sessionMap_.find(instanceCode);
  return it == sessionMap_.end() ? nullptr : it->second;
}

void DataManager::setSession(const std::string& instanceCode, std::shared_ptr<PadControl> session) {
  std::shared_ptr<PadControl> old;  // released after the lock
  Lock hold(*this);
  auto& slot = sessionMap_[instanceCode];
  old = std::move(slot);
  slot = std::move(session);
}

void DataManager::eraseSession(const std::string& instanceCode) {
  std::shared_ptr<PadControl> old;  // released after the lock
  Lock hold(*this);
  auto it = sessionMap_.find(instanceCode);
  if (it == sessionMap_.end()) return;
  old = std::move(it->second);
  sessionMap_.erase(it);
}

void DataManager::addClipboardEntry(const std::wstring& text) {
  ClipboardEntry entry{next_clipboard_entry_id(), 0, text};
  Lock hold(*this);
  if (clipboardHistory_.size() >= kClipboardLimit) {
    auto oldest = std::find_if(clipboardHistory_.begin(), clipboardHistory_.end(),
                               [](const ClipboardEntry& e) { return e.pinned == 0; });
    if (oldest != clipboardHistory_.end()) clipboardHistory_.erase(oldest);
  }
  clipboardHistory_.push_back(std::move(entry));
}

std::vector<ClipboardEntry> DataManager::clipboardForBoard() const {
  std::vector<ClipboardEntry> board;
  {
    Lock hold(*this);
    board = clipboardHistory_;
  }
  std::sort(board.begin(), board.end(), [](const ClipboardEntry& a, const ClipboardEntry& b) {
    bool pa = a.pinned != 0, pb = b.pinned != 0;
    return pa != pb ? !pa : a.id < b.id;
  });
  return board;
}

void DataManager::forEachListedPad(const std::function<void(const std::shared_ptr<PadInfo>&)>& fn) {
  Lock hold(*this);
  for (const auto& code : padCodeList_) {
    auto it = padMap_.find(code);
    if (it == padMap_.end() || !it->second) continue;
    const std::shared_ptr<PadInfo> pad = it->second;  // fn's record stays whatever fn does to the map
    fn(pad);
  }
}

void DataManager::rebuildCheckedPads() {
  Lock hold(*this);
  checkedPadList_.clear();
  checkedPadMap_.clear();
  for (const auto& code : padCodeList_) {
    auto it = padMap_.find(code);
    if (it == padMap_.end() || !it->second) continue;
    if (!it->second->listSelected && !it->second->listTicked) continue;
    checkedPadMap_[code] = static_cast<int>(checkedPadList_.size());
    checkedPadList_.push_back(code);
  }
}

std::vector<std::string> DataManager::checkedPads() const {
  Lock hold(*this);
  return checkedPadList_;
}

void DataManager::setGroupAllTicked(int64_t groupId, bool ticked) {
  Lock hold(*this);
  auto group = groupMap_.find(groupId);
  if (group != groupMap_.end() && group->second) group->second->allTicked = ticked;
  for (const auto& code : padCodeList_) {
    auto it = padMap_.find(code);
    if (it != padMap_.end() && it->second && it->second->groupId == groupId) it->second->listTicked = ticked;
  }
}
