// The process-wide store of what the service told the client about the signed-in account's
// phones, groups, packages and orders, and a little shared UI state.
//
// Threads: the reply readers fill the store on the network thread while the windows read it on
// the UI thread, so the store has one lock. A caller takes it with lock() and hands the lock to
// every accessor that returns a reference to a container; the fields of the shared PadInfo and
// GroupInfo records are read and written under it as well. The lock is recursive, so the
// operations below may be called while holding it. Do not hold it across a blocking call to
// another thread (such as a synchronous message to the UI thread): that thread may be waiting for
// it. The reply readers and the copy-out readers take the lock themselves.
#pragma once

#include <json/json.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/data_records.h"

namespace ui {
class WindowImplBase;
}

class DataManager {
 public:
  // Holds the store's lock for its lifetime.
  class Lock {
   public:
    explicit Lock(const DataManager& store);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    friend class DataManager;
    const DataManager& store_;
  };

  // The clipboard board keeps at most this many unpinned entries.
  static constexpr size_t kClipboardLimit = 200;

  static DataManager& GetInstance();
  DataManager();
  ~DataManager();
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

  Lock lock() const { return Lock(*this); }

  // Containers, for reading and writing in place under lock.
  std::unordered_map<std::string, std::vector<VIPTypeDevice>>& vipTypeMap(const Lock& lock);
  std::unordered_map<std::string, std::shared_ptr<PadInfo>>& padMap(const Lock& lock);
  std::vector<std::string>& padCodeList(const Lock& lock);
  std::unordered_set<std::string>& padCodeSet(const Lock& lock);
  std::unordered_map<std::string, std::unordered_map<std::string, MultiControlGroup>>& multiControlMap(
      const Lock& lock);
  std::vector<std::string>& checkedPadList(const Lock& lock);
  std::unordered_map<std::string, int>& checkedPadMap(const Lock& lock);
  std::vector<ClipboardEntry>& clipboardHistory(const Lock& lock);
  std::vector<std::pair<std::string, std::wstring>>& vipPackageList(const Lock& lock);
  std::unordered_map<std::string, VIPInfo>& vipPackageMap(const Lock& lock);
  std::vector<OrderInfo>& orderList(const Lock& lock);
  std::unordered_map<int64_t, std::shared_ptr<GroupInfo>>& groupMap(const Lock& lock);
  std::vector<int64_t>& groupList(const Lock& lock);
  std::unordered_map<std::string, std::shared_ptr<PadControl>>& sessionMap(const Lock& lock);

  // Values (any thread).
  int64_t getLastOperationTime() const { return lastOperationTime_; }
  void setLastOperationTime(int64_t seconds) { lastOperationTime_ = seconds; }
  int64_t getDeviceListTime() const { return deviceListTime_; }
  void setDeviceListTime(int64_t seconds) { deviceListTime_ = seconds; }
  bool isSyncMode() const { return syncMode_; }
  void setSyncMode(bool on) { syncMode_ = on; }
  std::string getSyncMasterCode() const;
  void setSyncMasterCode(const std::string& code);

  // The packages of one tier, supplier and model, for buying (forPurchase) or renewing; out is
  // cleared first. False when there are none (an unknown tier included).
  bool collectVipPackages(std::vector<PayInfo>& out, bool forPurchase, const std::string& supplier,
                          const std::string& vipCode, const std::string& deviceVersionCode) const;
  // One tier with only the product and system versions that offer packages for buying or
  // renewing. An unknown tier returns false and leaves out alone.
  bool getVipVendorInfo(VIPInfo& out, const std::string& vipCode, bool forPurchase) const;

  // Ends the program's UI (UI thread): stops the window registry taking new windows, destroys
  // every registered window, asking last, and ends the UI loop.
  void exitApplication(ui::WindowImplBase* asking);
  // How exitApplication ends the UI loop, run as a task of the UI thread; the program sets the
  // browser manager's quit, which waits for open browsers. By default the UI thread stops.
  void setUiLoopQuit(std::function<void()> quit);

  // Reply readers: each puts its reply into the store in one step under the lock. Call them
  // without holding the lock (the phone-list reader parses outside it, one reply at a time).
  // "data" of the phone list: the current list becomes these phones (records found by code are
  // rewritten in place, keeping what the windows wrote to them, new ones added), the VIP models
  // and multi-control groups are rebuilt (the latter left empty when pullStreamMode is on), and
  // the list time becomes now.
  void readPadList(const Json::Value& data, bool pullStreamMode, int64_t now);
  // "data" of the group list: the current groups become these (records found by id rewritten).
  void readGroupList(const Json::Value& data);
  // "data" of the package catalogue: tiers in display order, by the device-tier ranks.
  void readVipPackageList(const Json::Value& data);
  // "rows" of one page of the order list.
  void readOrderList(const Json::Value& rows);

  // The account's data goes with its main window (sign-out, an ended session): its phones and
  // their records with the ticks and selections written to them, the current lists, the groups,
  // the orders, the VIP models, the multi-control groups and synchronised control. The package
  // catalogue, the clipboard board and the session objects (ended by the window) are left. Call it
  // without holding the lock.
  void forgetAccount();

  // Copy-out readers (any thread).
  std::shared_ptr<PadInfo> findPad(const std::string& instanceCode) const;
  // A copy of the phone's record; false when the code was never listed.
  bool copyPad(const std::string& instanceCode, PadInfo& out) const;
  std::vector<std::string> currentPadCodes() const;
  // Calls fn with each listed phone's record in list order, holding the lock for the whole walk;
  // a listed code without a record is passed over. fn may read and write the records, and may
  // take the lock again (it is recursive), but must not change the list or the records' map.
  void forEachListedPad(const std::function<void(const std::shared_ptr<PadInfo>&)>& fn);
  bool isPadListed(const std::string& instanceCode) const;
  std::shared_ptr<GroupInfo> findGroup(int64_t groupId) const;
  std::vector<int64_t> currentGroupIds() const;
  std::vector<OrderInfo> orders() const;
  std::vector<std::pair<std::string, std::wstring>> vipTiers() const;
  std::shared_ptr<PadControl> findSession(const std::string& instanceCode) const;
  void setSession(const std::string& instanceCode, std::shared_ptr<PadControl> session);
  void eraseSession(const std::string& instanceCode);

  // Clipboard board: a new unpinned entry (the oldest unpinned one dropped first once the history
  // holds kClipboardLimit entries or more); the history as the board shows it (unpinned first,
  // then pinned, each by id).
  void addClipboardEntry(const std::wstring& text);
  std::vector<ClipboardEntry> clipboardForBoard() const;

  // Ticked phones: rebuilt in list order from the phones selected or ticked in the main list.
  void rebuildCheckedPads();
  std::vector<std::string> checkedPads() const;
  // The group's select-all box; the group's listed phones follow it.
  void setGroupAllTicked(int64_t groupId, bool ticked);

 private:
  void check(const Lock& lock) const;

  std::mutex readerMutex_;  // one phone-list reply at a time
  mutable std::recursive_mutex mutex_;
  mutable std::atomic<std::thread::id> owner_{};
  mutable int depth_ = 0;  // guarded by mutex_

  std::atomic<int64_t> lastOperationTime_;
  std::atomic<int64_t> deviceListTime_{0};
  // Guarded by mutex_:
  std::unordered_map<std::string, std::vector<VIPTypeDevice>> vipTypeMap_;
  std::unordered_map<std::string, std::shared_ptr<PadInfo>> padMap_;
  std::vector<std::string> padCodeList_;
  std::unordered_set<std::string> padCodeSet_;
  std::unordered_map<std::string, std::unordered_map<std::string, MultiControlGroup>> multiControlMap_;
  std::vector<std::string> checkedPadList_;
  std::unordered_map<std::string, int> checkedPadMap_;
  std::vector<ClipboardEntry> clipboardHistory_;
  std::vector<std::pair<std::string, std::wstring>> vipPackageList_;
  std::unordered_map<std::string, VIPInfo> vipPackageMap_;
  std::vector<OrderInfo> orderList_;
  std::unordered_map<int64_t, std::shared_ptr<GroupInfo>> groupMap_;
  std::vector<int64_t> groupList_;
  std::unordered_map<std::string, std::shared_ptr<PadControl>> sessionMap_;
  std::atomic<bool> syncMode_{false};
  std::string syncMasterCode_;
  std::function<void()> quitUiLoop_;
};
