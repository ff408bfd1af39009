// The client's main window: the phone list with its groups, the preview grid of tiles, the shop
// pages, the batch commands and the glue to the macro engine.
//
// Threads: only the UI thread touches the members, except the macro command thread (the command
// queue, its mutex and condition, the running flag and the Lua engine) and the reply handlers,
// which run on the network thread, read the reply into the data store under its lock and hand
// everything that touches the window to the UI thread as tasks bound to the window's weak flag.
#pragma once

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "controls/window_ex.h"
#include "core/data_records.h"
#include "core/lua_engine.h"
#include "main_window/main_records.h"
#include "nbase/weak_callback.h"
#include "phone_window/pad_form_host.h"

class PadControl;

namespace ui {
class Box;
class Control;
class TabBox;
class TreeView;
}  // namespace ui

// Provider of the flat phone list ("ungrouped_list"); the list's own area fills it in.
class UngroupedListProvider {
 public:
  virtual ~UngroupedListProvider() = default;
};

class MainForm : public nim_comp::WindowEx, public IPadFormHost {
 public:
  static constexpr wchar_t kClassName[] = L"MainForm";

  // promptSetPassword: the signed-in account has no password yet (asked once later).
  explicit MainForm(bool promptSetPassword);
  ~MainForm() override;

  // Raises the open main window with that id, else makes one (no owner, centred, focused).
  static MainForm* Show(const std::wstring& windowId, bool promptSetPassword = false);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Esc never closes the main window.
  void OnEsc(BOOL& handled) override { handled = TRUE; }
  void ShowLoading(bool show) override;

  bool noPassword() const { return promptSetPassword; }

  // ---- the phone windows' host ----
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override { syncTargetsDirty = true; }
  void UpdateSyncTargets() override {}
  HWND GetBatchStartWindow() const override { return batchStartWindow; }
  // Opens (or raises) a listed phone's window and reports how long the window and its first
  // picture took.
  void OpenPhone(const std::string& code);

  // ---- ordering of phones ----
  // True when a goes before b in the sort mode (0 default, 1 name, 2 all digits of the name,
  // 3 first number of the name, 4 time left, 5 status; others as 0). Modes 0 and 1 are not a
  // strict weak ordering for every set of phones: sort only with sort_pad_codes.
  static bool comparePads(int mode, const PadInfo& a, const PadInfo& b);
  // Sorts instance codes with comparePads over the store's records; call with the store's lock
  // held. A merge sort: it stays in bounds and keeps every code whatever the comparator answers.
  static void sortPadCodes(std::vector<std::string>& codes, int mode);

  // ---- records ----
  // The ticked-phone summary over DataManager::padCodeList (UI thread); mode 2 instead inverts
  // every phone's tick and refreshes the view.
  void scanSelection(PAD_SELECT_INFO& info, int mode = 0);
  // Marks the phones of a one-key new phone "更换型号中..." for five minutes (UI thread).
  void markChangingModel(const std::vector<std::shared_ptr<PadControl>>& sessions);
  static constexpr uint32_t kChangingModelMs = 300000;

  // ---- phone list and group list replies ----
  // Sends GET "/app/instance/list" on the network thread (overlay shown). target: 1 renewal
  // tree, 2 grant page, 3 transfer page, anything else the main device tree.
  virtual void reqDeviceList(int target, bool flag);
  virtual void reqGroupInfoList();
  // Body of the phone-list reply (network thread): reads the store, then hands the rest to the UI
  // thread bound to alive (the window's weak flag, taken on the UI thread when the request went
  // out). Touches no member of the window.
  void onDeviceListReply(int target, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive);
  // Body of the group-list reply (network thread), likewise.
  void onGroupListReply(const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive);
  // The removal step (UI thread, WM_MAINFORM_DEVICES_LOADED): phones that left the list lose
  // their session objects, tiles and records once their phone windows have closed. Returns the
  // number of phones still pending (retried every 300 ms).
  int RemoveExpireDevice();
  static constexpr uint32_t kRemovalRetryMs = 300;
  // How long a phone-list refresh waits for pending removals before it goes on.
  static constexpr int kRemovalWaitMs = 6000;
  // Moves the phone (or, with an empty code, every ticked phone) to the group (UI thread).
  bool batchMoveGroup(int64_t groupId, const std::string& instanceCode);
  const GroupRenewReminder& groupRenewReminderState() const { return groupRenewReminder; }

  // What clears a phone's script object (the macro area sets it; any thread).
  static void SetScriptPhoneInvalidator(std::function<void(const std::string&)> invalidate);

  // ---- views (UI thread); the main window's frame fills these in ----
  // For now: every listed phone gets its session object and a row of "list_pads" (a double click
  // opens its window).
  virtual void rebuildPreviewGrid(bool flag);
  virtual void rebuildGroupTree(int flag);
  virtual void refreshGroupTree(int flag);
  virtual void updateTickSummary(bool flag);
  virtual void sortActiveTree();
  virtual void rebuildActiveTree();
  virtual void updateAuthTree(bool force);
  virtual void updateTransferTree(bool force);
  virtual void reqPadInfo(std::shared_ptr<PadInfo>& pad, bool open, std::function<void()> done);
  // The summary labels of the phone list (UI thread).
  void setDeviceCounters(int total, int grantedToMe);

  // The preview grid's container of tiles (null until the frame lays it out).
  ui::Box* tileContainer() const { return tileList; }
  void setTileContainer(ui::Box* box) { tileList = box; }

  // ---- members (declaration order is the teardown order, reversed) ----
  HWND batchStartWindow = nullptr;
  TrayIconRecord trayIcon;
  ui::UiRect layoutRect;  // the main window's rectangle once laid out
  std::unique_ptr<UngroupedListProvider> ungroupedProvider;
  ui::Box* tileList = nullptr;
  ui::TreeView* padcodeTree = nullptr;
  ui::TreeView* activeTree = nullptr;
  ui::TabBox* pageTabs = nullptr;
  std::wstring controlText;
  int controlValue = 0;
  std::vector<ActiveSkuOption> skuChoices;
  ui::Control* moreControls[4] = {nullptr, nullptr, nullptr, nullptr};
  nbase::WeakCallbackFlag timerFlags[6];
  nbase::WeakCallbackFlag& restartCheckFlag = timerFlags[0];
  nbase::WeakCallbackFlag& orderPollFlag = timerFlags[1];
  nbase::WeakCallbackFlag& removalRetryFlag = timerFlags[2];
  std::shared_ptr<WindowEvent> devicesLoadedEvent;
  ui::Box* authPageBox = nullptr;
  ui::Box* transferPageBox = nullptr;
  std::string payVipCode, payDeviceVersionCode, payExtraText;
  int buyCount = 1;
  int payType = 4;
  std::vector<int64_t> payPhoneIds;
  std::string orderNo, payCodeUrl;
  std::string payInstanceCode;
  int payPageKind = 0;
  GroupRenewReminder groupRenewReminder;
  bool promptSetPassword = false;
  std::atomic<bool> messageShowing{false};
  std::deque<MacroTaskCommand> macroTaskQueue;
  std::mutex macroTaskMutex;
  std::condition_variable macroTaskCond;
  bool macroTaskPaused = false;
  std::atomic<bool> macroTaskRunning{false};
  std::thread macroTaskThread;
  int currentPage = 0;
  int pageCount = 0;
  bool previewBuilding = false;
  uint8_t viewState[2] = {0, 0};
  int activeMode = 0;
  bool activeReloadMark = false;
  std::vector<std::shared_ptr<ActiveInfo>> activeResults;
  std::unordered_set<std::string> shownPageCodes;
  bool syncTargetsDirty = true;
  std::vector<std::pair<std::string, std::shared_ptr<PadControl>>> syncTargetSessions;
  std::atomic<uint64_t> previewGeneration{0};
  LuaEngine luaEngine;

  // View state of the list (UI thread).
  bool deviceSortInForce = false;  // the device-tree sort was applied to the list
  bool activeSortInForce = false;
  bool treeBuilt = false;          // the group tree exists and is refreshed rather than rebuilt

 private:
  struct ListSummary;
  // The rest of a phone-list refresh once the removal step is done or has waited long enough.
  void continueAfterRemoval(int target, std::shared_ptr<ListSummary> summary);
  int removalPass();
  void summaryStep(int target, const ListSummary& summary);

  std::wstring windowId_ = kClassName;

 protected:
  bool loadListOnInit_ = true;  // InitWindow asks for the phone list

 private:
  // A refresh waiting for the removal step (UI thread).
  struct PendingRefresh {
    int target = 0;
    std::shared_ptr<ListSummary> summary;
    int64_t deadlineMs = 0;
  };
  std::vector<PendingRefresh> pendingRefreshes_;
};

// The group-renew reminder's kind: 0 none, 1 and 2 the two reminder forms.
int group_renew_reminder_kind(const GroupRenewReminder& reminder);

namespace main_window {
// Lets the sign-in window open the main window (called once at start-up).
void register_main_window_opener();
}  // namespace main_window
