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
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "account/info_form.h"
#include "controls/window_ex.h"
#include "core/data_records.h"
#include "core/lua_engine.h"
#include "main_window/admin_openers.h"
#include "main_window/frame_rules.h"
#include "main_window/macro_task.h"
#include "main_window/main_records.h"
#include "main_window/preview_jobs.h"
#include "main_window/reply_readers.h"
#include "nbase/weak_callback.h"
#include "phone_window/pad_form_host.h"
#include "ui/label.h"
#include "ui/list_box.h"

class PadControl;
class PadForm;
struct OpenPayRequest;

namespace ui {
class Box;
class Control;
class TabBox;
class TrayIcon;
class TreeView;
}  // namespace ui

struct OPEN_PAD_PARAM;

// The flat phone list's data ("ungrouped_list"): one row per phone of the list order.
class UngroupedListProvider;

// A tick command of the phone list (WM_MAINFORM_TICK_CHANGED's lParam): op 1 ticks or clears every
// phone, 2 inverts the ticks of the selected phones, 3 sets the ticks of the selected phones.
struct TickCommand {
  int32_t op = 0;
  bool value = false;
};

class MainForm : public nim_comp::WindowEx, public IPadFormHost, public account::AccountPageOwner {
 public:
  static constexpr wchar_t kClassName[] = L"MainForm";

  // promptSetPassword: the signed-in account has no password yet (asked once later).
  explicit MainForm(bool promptSetPassword);
  ~MainForm() override;

  // Raises the open main window with that id, else makes one (no owner, centred, focused).
  static MainForm* Show(const std::wstring& windowId, bool promptSetPassword = false);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }

  // A control of the window's own layout by name, found once and kept while it lives in this
  // window: a look-up through the window walks every tile and row (tens of thousands of controls
  // with a full list). Null when there is none.
  ui::Control* Named(const wchar_t* name);
  template <class T>
  T* NamedAs(const wchar_t* name) {
    return dynamic_cast<T*>(Named(name));
  }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Esc never closes the main window.
  void OnEsc(BOOL& handled) override { handled = TRUE; }
  void ShowLoading(bool show) override;

  // The signed-in account had no password when the window opened.
  bool noPassword() const { return noPasswordAtStart_; }

  // ---- the phone windows' host ----
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override { syncTargetsDirty = true; }
  void UpdateSyncTargets() override;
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
  int changingModelMs = static_cast<int>(kChangingModelMs);
  // The timed status texts of kind-8 phones (reboot, reset, model change): each command's timer
  // clears only the texts that no later command has given its phones since (UI thread).
  uint64_t claimStatusText(const std::vector<std::shared_ptr<PadControl>>& sessions, const std::wstring& text);
  void releaseStatusText(const std::vector<std::shared_ptr<PadControl>>& sessions, uint64_t serial);

  // ---- phone list and group list replies ----
  // Sends GET "/app/instance/list" on the network thread (overlay shown). target: 1 renewal
  // tree, 2 grant page, 3 transfer page, anything else the main device tree.
  virtual void reqDeviceList(int target, bool flag);
  virtual void reqGroupInfoList();
  // Body of the phone-list reply (network thread): reads the store, then hands the rest to the UI
  // thread bound to alive (the window's weak flag, taken on the UI thread when the request went
  // out). Touches no member of the window.
  // Static: the window may be going on the UI thread meanwhile; self is used only in the tasks
  // bound to alive.
  static void onDeviceListReply(MainForm* self, int target, const Json::Value& root,
                                std::weak_ptr<nbase::WeakFlag> alive);
  // Body of the group-list reply (network thread), likewise.
  static void onGroupListReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive);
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
  static void InvalidateScriptPhone(const std::string& code);

  // ---- views (UI thread); the main window's frame fills these in ----
  // The preview grid after each phone-list load: missing session objects and tiles made.
  virtual void rebuildPreviewGrid(bool flag);
  virtual void rebuildGroupTree(int flag);
  virtual void refreshGroupTree(int flag);
  virtual void updateTickSummary(bool flag);
  // The activation page's renewal tree ("active_tree"): the list order in the renewal sort mode
  // (when one is set and the list is not in it already), then the tree built again.
  virtual void sortActiveTree();
  // One node per model (skuId) in the order of its first phone, folded, holding the phones of
  // that model; a phone is ticked there for the renewal preset when one is set, else when it is
  // ticked in the phone list. The tree's ticks are its own (PadInfo::vipTicked).
  virtual void rebuildActiveTree();
  // Counts, titles, boxes and rows of the built tree brought up to date.
  void refreshActiveTree();
  // The ids and skuIds of the phones ticked in the renewal tree, in list order: only phones it
  // shows count.
  std::vector<std::pair<int64_t, int64_t>> activeTreeTicks() const;
  virtual void updateAuthTree(bool force);
  virtual void updateTransferTree(bool force);
  virtual void reqPadInfo(std::shared_ptr<PadInfo>& pad, bool open, std::function<void()> done);
  // The summary labels of the phone list (UI thread).
  void setDeviceCounters(int total, int grantedToMe);

  // The preview grid's container of tiles (null until the frame lays it out).
  ui::Box* tileContainer() const { return tileList; }
  void setTileContainer(ui::Box* box) { tileList = box; }

  // ---- the frame (main_form_frame.cpp) ----
  void OnFinalMessage(HWND hwnd) override;
  ui::Control* CreateControl(const std::wstring& class_name) override;
  // Unregisters id, then registers the key word (low byte the key, high byte 1 Shift, 2 Ctrl,
  // 4 Alt, 8 the Windows key); a word without a key registers nothing. A key another program
  // holds is reported once in a box while "key_conflict_hint" is on. True when registered.
  bool RegisterHotKeys(uint16_t word, int id);
  void OnHotKey(int id);
  // Starts a new copy of the client and ends this one; false, with a box, when the copy could
  // not be started (this one stays).
  bool RestartClient();
  // What RestartClient starts (tests give their own): the program's path; false when it failed.
  static void SetRestartSpawner(std::function<bool(const std::string& path)> spawn);
  // The ten-minute task (any thread: what touches the window is posted to it).
  void TimerTask();
  static void RunTimerTask(int64_t& lastReminder, std::weak_ptr<nbase::WeakFlag> alive, MainForm* form);
  // The clock of the ten-minute task, seconds (tests give their own; null restores time()).
  static void SetFrameClock(std::function<int64_t()> now);
  // Ends all phone work of the window: phone windows closed, timers cancelled, the macro thread
  // joined, synchronised control off, the settings saved. Safe twice.
  void TearDown();
  // Signs out and shows the sign-in window (the account page, the service's session end and a
  // refused account lock).
  void Logout(bool clearToken, const std::wstring& text) override;
  void updateUserInfo(const UserInfo& user) override;
  // A message box over the window with one button (UI thread), through showMessageBox.
  void notice(const std::wstring& text, const std::wstring& title = L"系统提示",
              std::function<void(int)> answered = nullptr);
  const std::vector<std::wstring>& shownMessages() const { return shownMessages_; }
  // EVENT_SHOW_MESSAGE (any thread; alive taken on the UI thread): a service error in one box at
  // a time, texts that come while it is open dropped.
  void onEventShowMessage(const std::wstring& text, std::weak_ptr<nbase::WeakFlag> alive);
  // Page switch of the left options (the shop pages' own steps come with the shop).
  virtual void switchPage(int page, int kind);
  // Loads the macro scripts ("json.lua", "macro_task.lua", "main.lua" of the resources' "script"
  // folder) and starts the macro thread; once only (UI thread, from InitWindow).
  virtual void LoadMacroScripts();
  // Where the scripts are read from (tests give their own; empty: the resources' "script" folder).
  std::string macroScriptFolder;
  // Queues a macro command while the macro thread runs (UI thread); false otherwise.
  bool QueueMacroCommand(MacroTaskCommand command);
  bool windowsHidden() const { return windowsHidden_; }
  ui::TrayIcon* trayIconObject() const { return tray_.get(); }
  // The steps InitWindow took, by name, in order (tests read them).
  const std::vector<std::string>& initSteps() const { return initSteps_; }
  const std::vector<std::string>& teardownSteps() const { return teardownSteps_; }

  // ---- the phone menus' messages and the buttons to other areas' windows (main_form_messages.cpp) ----
  // The code a phone menu's message acts on: empty (the ticked phones) when any phone is ticked.
  std::string menuTarget(const std::string& code) const;
  // The phone's id (or, with an empty code, the ids of the ticked phones, one a line) on the
  // clipboard, and a box with how many.
  void CopyDeviceIds(const std::string& code);
  // The group sub-menu beside entry; a chosen group moves the phone (empty code: the ticked ones).
  void ShowMoveGroupMenu(const std::string& code, ui::Control* entry);
  // The proxy window for the phone (empty code: the ticked phones).
  void OpenProxy(const std::string& code);
  // The macro plan window: the open one raised, else a new one.
  void OpenMacroPlan();
  void OpenCustomerService();
  // The user's own card ("个人中心").
  void OpenUserCard();
  // A phone's change asked from its menu, tile or window (refused for a phone granted to another
  // account), and the batch change of the ticked phones (at most 10, none granted out; the
  // question shows the count in red); both ask first.
  void ChangeDevice(const std::string& code);
  void batchChangeDevice(const PAD_SELECT_INFO& info);
  static constexpr int kMaxBatchChange = 10;

  // ---- requests (main_form_requests.cpp) ----
  // Checks after sign-in, then the free-phone request; the phone list follows its reply.
  virtual void reqFreeDevice(bool afterSignIn);
  virtual void remoteLoginCheck();
  void reqBatchReboot(const Json::Value& codes, std::vector<std::shared_ptr<PadControl>> kind4,
                      std::vector<std::shared_ptr<PadControl>> kind8);
  void reqBatchReset(const Json::Value& codes, std::vector<std::shared_ptr<PadControl>> kind4,
                     std::vector<std::shared_ptr<PadControl>> kind8);
  // The reboot and reset commands (Part of the batch commands): one phone, or the ticked ones in
  // groups of at most 200.
  void BatchRebootOrReset(const std::string& code, bool reset);
  static constexpr size_t kCommandGroupSize = 200;
  // The status texts and restart checks once a reboot or reset was accepted (UI thread).
  void startRestartChecks(const std::wstring& text, const std::vector<std::shared_ptr<PadControl>>& kind4,
                          const std::vector<std::shared_ptr<PadControl>>& kind8);
  // What a restart check does to a session (tests give fakes).
  main_window::RestartOps restartOps_ = main_window::RestartOps::Default();
  // The free-phone reply's page step (UI thread).
  virtual void onFreeDeviceStep(int type);
  // The strip over the phone page as the free-phone reply chose it ("tabbox_sub_device"'s page; 0,
  // none, until it answers): the phone page shows it again whenever it is shown or reloaded.
  int freePhoneStrip = 0;
  void selectFreePhoneStrip();

  // ---- phone list, tree, ticks, search and sort (main_form_list.cpp) ----
  // The recount after any change of selection or ticks (WM_MAINFORM_TICK_CHANGED); true when the
  // preview list changed (was or is not empty).
  bool OnTickChanged(bool keepLayout, const TickCommand* command);
  void SearchDevices();
  void OpenSortMenu(int context);
  void SortDeviceList();
  // For which view the list order was last sorted: 0 the phone list, 1 the shop's renewal list,
  // 2 the renewal tree (UI thread). A list load leaves it in the phone list's order.
  static int sortContext();
  static void setSortContext(int context);
  void ShowUngroupedList();
  static constexpr int kUngroupedRows = 50;

  // ---- preview grid (main_form_preview.cpp) ----
  // A layout of the page (-1 the current one), at once or after delayMs; refused with a hint while
  // delayed input is still being replayed.
  void HasDelayTaskHint(int page, int delayMs);
  void updateDeviceList(int page);
  // The page that shows position index of the preview list.
  int PageOfIndex(int index) const;
  bool gridReady = false;
  // The layouts' generation, shared with their batch threads (which may outlive the window).
  std::shared_ptr<std::atomic<uint64_t>> layoutGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
  bool layoutRunning = false;
  // A layout asked for while one ran: done once that one reports (its page, -1 the current one).
  bool layoutPending_ = false;
  int pendingPage_ = -1;
  // What a layout's batch threads do to the session objects (tests give fakes).
  PreviewSessionOps previewOps = PreviewSessionOps::Default();  // the grid's own in-flight flag: a layout's workers have not reported
  int perPage = 1;

  // ---- phone windows (main_form_pads.cpp) ----
  // WM_MAINFORM_OPEN_PAD: opens or raises the phone's window.
  virtual void OpenPadWindow(const OPEN_PAD_PARAM& request, bool unrestricted);
  int OpenNeighbourPad(const std::string& code, bool next);
  void TilingPadWindow();
  void AlignPadWindows();
  // The same, leaving out windows asked to close that have not gone yet.
  void alignPadWindowsExcept(const std::set<PadForm*>& leaving);
  void RebuildSyncTargets();
  int GetSyncTargets(const std::string& code, std::vector<std::shared_ptr<PadControl>>* out);
  void SetSyncMode(bool on);
  void OnSyncState(bool on);
  static constexpr int kMaxTiling = 30;

  // ---- shop, batch command, activity and activation replies (main_form_shop.cpp,
  // main_form_batch.cpp, main_form_notices.cpp) ----
  // Senders run on the UI thread. Each reply handler (on...Reply) is an entry point of its own: it
  // runs on the network thread, is static (the window may be going on the UI thread meanwhile),
  // reads the reply into the store under its lock or into copies, and hands everything that
  // touches the window to the UI thread bound to alive. The virtual steps are the pages' and
  // boxes' own (the frame and shop pages fill them in; tests count them).

  // Shop: the catalogue and the order list (POST), a new order with its payment code and the
  // poll of its state every orderPollMs until it is paid, fails or a newer order replaces it.
  virtual void reqVipPackageList();
  virtual void reqOrderList();
  // pay: the package (none: nothing is sent); phoneIds: the phones renewed (empty when buying).
  // info: another purchase window's order (WM_MAINFORM_CREATE_ORDER); null for the page's button.
  virtual void reqCreateOrder(const PayInfo* pay, const std::vector<int64_t>* phoneIds,
                              const ORDER_INFO* info = nullptr);
  virtual void reqCheckOrder();
  static void onVipPackageListReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive);
  static void onOrderListReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive);
  // source: the order source the request was made with (the window's once the order is made).
  static void onCreateOrderReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive,
                                 int source);
  // poll: the poll's token when the request went out; a reply after that poll ended (paid, closed,
  // failed or replaced by a newer order) is dropped.
  static void onOrderStateReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive,
                                std::weak_ptr<nbase::WeakFlag> poll);
  // State requests sent and not yet answered (UI thread): the poll's timer sends no other meanwhile,
  // so a slow service never gets a queue of them.
  int orderChecksUnderWay = 0;
  // Order requests sent and not yet answered (UI thread): the page's 购买 is ignored meanwhile, so
  // a second press never makes a second order.
  int orderRequestsUnderWay = 0;
  // Requests that use something up for good, sent and not yet answered (UI thread): their button
  // is ignored meanwhile, so a second click never sends them again (a voucher code, the codes'
  // check and their use, the free phone).
  bool redemptionUnderWay = false;
  bool activeCheckUnderWay = false;
  bool activeSubmitUnderWay = false;
  bool freeClaimUnderWay = false;
  // UI steps: the order's texts, its payment code and the start of its poll; an order-state reply.
  void createdOrderStep(const std::string& orderNo, const std::string& codeUrl, int payType, const std::string& payUrl,
                        int source);
  virtual void orderStateStep(const Json::Value& reply);
  virtual void refreshPackagePage();
  virtual void refreshOrderListPage();
  // Shows the payment code of the current code url (written to a picture beside the user's files).
  virtual void showPayQrCode(int payType, const std::string& payUrl);
  // The buy-count box's text change (UI thread): clamps, writes back, recomputes on a change.
  void onBuyCountText(ui::Control* box, bool packageSelected);
  virtual void recomputePrice();
  // EVENT_OPEN_PAY's UI step: the pay target texts, then the pay page.
  void openPayStep(const OpenPayRequest& request);
  virtual void openPayPage(bool extraFlag, bool customizeFlag);
  int orderPollMs = main_window::kOrderPollMs;
  std::string payQrPath;  // the last payment code picture
  // What opens the service's web pages (the terms page): the desktop's opener, open_with_shell;
  // tests hand in an opener program of their own.
  std::function<bool(const std::wstring&)> openWebPage;

  // Batch commands: the batch menu at the cursor, and what each of its entries does with the
  // summary (reboot and reset go through BatchRebootOrReset).
  void openBatchMenu();
  void batchMenuAction(const std::wstring& entry, const PAD_SELECT_INFO& info);
  // How long kind-8 phones show the reboot text, and the restart checks' period.
  int rebootTextMs = main_window::kRebootTextMs;
  int restartCheckMs = main_window::kRestartCheckMs;
  // Yes-paths of the change confirmations: every ticked phone, or one phone (its window closed).
  void batchChangeConfirmed();
  void changeDeviceConfirmed(int64_t id, HWND padWindow);
  virtual void showChangeDeviceDetail(const std::vector<main_window::ChangeDeviceResult>& rows, int okCount,
                                      int failCount);
  // One-key new phone: sends the body; its kind-8 phones show "更换型号中..." after the reply.
  void sendNewPad(const std::string& body, std::vector<std::shared_ptr<PadControl>> kind8);
  // The connection refresh's reply (network thread): the phone's record is rewritten under the
  // store's lock, which is let go before the window (hwnd, taken when the request went out) is
  // asked synchronously to open the phone.
  static void onPadRefreshReply(HWND hwnd, const Json::Value& root, const std::shared_ptr<PadInfo>& pad, bool open);
  // WM_MAINFORM_SHOW_PROXY and the other batch entries whose windows the frame and its Parts own.
  virtual void openBatchWindow(const std::wstring& entry, const PAD_SELECT_INFO& info);

  // Activities and notices.
  virtual void reqActivityInfo(bool updateLoginDate);
  virtual void reqActivityConfig();
  void claimFreePhone();
  static void onReminderReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive);
  void reminderStep(const main_window::Reminder& reminder);
  // The promotion box over the window (the shop area's, main_window/shop_parts.h).
  virtual void showPromotion(const main_window::ActivityInfo& info);
  // The notice window (title and content) over the window.
  virtual void showNotice(const std::string& title, const std::string& content);
  void promotionStep(bool preorder, bool on);
  void activityOpenStep(const main_window::ActivityInfo& info);
  virtual void openBuyPage();
  static inline bool fullReductionFlag = false;  // UI thread
  static inline bool doubleElevenFlag = false;   // UI thread

  // Activation and redemption codes.
  void onRedeemClicked();
  virtual void reqUseRedemptionCode(const std::string& code);
  void redemptionResultStep(bool ok);
  virtual void showDeviceListPage();
  void setActiveMode(int mode);
  void submitActiveCodes();
  virtual void reqActiveVerifySku(const Json::Value& codes);
  // In the mode the page shows now.
  virtual void submitActive(const Json::Value& codes, const Json::Value& ids, int64_t skuId);
  // For new phones or as a renewal, as the codes were submitted: a check answered, or a question
  // answered, after the person turned to the other mode still uses them as they were meant.
  void submitActiveAs(const Json::Value& codes, const Json::Value& ids, int64_t skuId, bool renewing);
  static void onVerifySkuReply(MainForm* self, const Json::Value& root, const Json::Value& codes,
                               std::weak_ptr<nbase::WeakFlag> alive);
  void activationResultStep(const Json::Value& reply, bool renewing);
  virtual void ShowActiveSelectSystem(bool show, const Json::Value& codes);
  virtual void ShowActiveDetail(int okCount, int failCount, bool flag);
  void copyFailedCodes();
  // Every question and notice of the window: the client's message box over it (yes and no texts
  // as language ids when their flag says so; no "" for a single button), its text kept in
  // shownMessages. answered gets the box's result on the UI thread, while the window lives. A box
  // asked for before the window is shown opens once it is (openMessageBox opens it at once).
  virtual void showMessageBox(const std::wstring& text, const std::wstring& title, const std::wstring& yes,
                              bool yesIsId, const std::wstring& no, std::function<void(int)> answered);
  void openMessageBox(const std::wstring& text, const std::wstring& title, const std::wstring& yes, bool yesIsId,
                      const std::wstring& no, std::function<void(int)> answered);

  // ---- the shop page (main_form_pay_page.cpp, UI thread) ----
  // Binds the shop's controls (once, from InitWindow).
  virtual void initPay();
  // Selects the left option of a page without its event (page 2 with it).
  void selectNavOption(int page);
  // Selects the shop's mode option: 0 buy, 1 renew, 3 orders without events; 2 the activation
  // codes, then its renewal (renewActivation) or new-phone option with its event.
  void selectShopOption(int mode, bool renewActivation);
  // Chooses the family and vendor and rebuilds the catalogue's rows (the catalogue reply's step).
  void refreshPayPage();
  void InitVipList();
  // The chosen family's vendors into out and their tiles; false when it has nothing to offer.
  bool updateVendorInfo(VIPInfo& out);
  void updateSystemInfo();
  void updatePayInfo();
  void updateTierPrice(bool recompute);
  // The minimum quantity, the labels and the total; -1 counts the ticked renewal rows.
  void updateTotalPrice(int phoneCount);
  double calcTotalPrice(const PayInfo& pkg, int phoneCount) const;
  void updateRenewList();
  // The ids of the phones ticked in the renewal list (none while buying); a row whose phone left
  // the account's list counts no more.
  void GetRenewCheckedIds(std::vector<int64_t>& ids) const;
  // "购买": the chosen package with the ticked renewal rows (or the box asking for them).
  void onPayClicked();
  // Before the shop's renewal list: the list order in the renewal sort mode (when one is set).
  void sortForRenewList();

  // ---- commands over one phone or the ticked phones (main_form_commands.cpp) ----
  // The new-model and order messages; false for any other.
  bool handleCommandMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result);
  // The body by change type for one phone or the ticked phones (phones being changed left out);
  // after the reply their kind-8 tiles' texts are cleared.
  void OneKeyNewPad(const ONEKEY_NEWPAD_PARAM& request);
  void ShowDeviceFaultHint(const std::wstring& name);
  bool changeQuestionShown = false;
  // The phones whose change question is open (UI thread): a phone window stays enabled while the
  // question stands over this window, and its change tool asked again must not ask a second time.
  std::unordered_set<std::string> changeAsked_;
  std::string lastNewPadBody;  // what the last new-model request sent (tests read it)

  // ---- payment code, order detail and order list (main_form_pay_panels.cpp) ----
  // One order-state reply: the detail page's texts; anything but WAIT_PAY ends the poll.
  void updateOrderDetail(const Json::Value& reply);
  // The order list page from the store's orders.
  void updateOrderList();

  // ---- activation panels, free-trial card and expiry tip (main_form_pay_panels.cpp) ----
  void ShowActiveDetail(bool show);
  void fillActiveResultList(int okCount, int failCount);
  virtual void ShowFreeReceive(bool show);
  // The free trial's receipt request ("/app/activity/receive").
  void reqFreeReceive();
  // The expiry tip over the tile of the phone offered a group renewal: shown (transparent, then
  // placed after 100 ms at zoom 0 and 1) or hidden.
  virtual void ShowExpireTips(bool show);
  void placeExpireTips();

  // Shop page state (UI thread).
  int payMode = 0;  // 0 buy, 1 renew, 2 activation codes, 3 another window's payment
  std::string tabVipCode, curVipCode, curSupplier, curDeviceVersionCode, renewPresetCode;
  std::vector<PayInfo> payInfoList;
  int payIndex = 0;
  int tierIndex = 0;
  ui::Box* vendorTile = nullptr;
  ui::Box* systemTile = nullptr;
  int orderSource = 0;  // of the last order: 4, 6 and 7 are other windows' orders
  std::vector<std::shared_ptr<PadInfo>> renewListPads;  // the renewal list's phones, in row order
  std::string lastOrderBody;  // what the last order request sent (tests read it)
  int skuIndex = 0;     // the chosen system of the system-choice panel (kept between panels)
  ui::Box* activeDetailBox = nullptr;
  ui::ListBox* activeResultList = nullptr;
  ui::Label* activeSuccessLabel = nullptr;
  ui::Label* activeFailLabel = nullptr;
  ui::Box* activeSelectBox = nullptr;
  ui::Box* freeReceiveBox = nullptr;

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
  // Which command last gave each kind-8 session its status text (the sessions are held by that
  // command's timer until it has run).
  uint64_t statusTextSerial_ = 0;
  std::unordered_map<const PadControl*, uint64_t> statusTextOwner_;
  // The macro command queue, its mutex and condition, the running flag and the engine live in one
  // block shared with the macro thread (a thread the close has to leave behind keeps it); the
  // members below name its parts.
  std::shared_ptr<MacroTaskState> macroTask = std::make_shared<MacroTaskState>();
  std::deque<MacroTaskCommand>& macroTaskQueue = macroTask->queue;
  std::mutex& macroTaskMutex = macroTask->mutex;
  std::condition_variable& macroTaskCond = macroTask->cond;
  bool macroTaskPaused = false;
  std::atomic<bool>& macroTaskRunning = macroTask->running;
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
  LuaEngine& luaEngine = macroTask->engine;
  // The macro thread over the state and thread above (declared after them: it goes first and
  // stops the thread if the close did not).
  std::unique_ptr<MacroTaskRunner> macroRunner;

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
  // After a refresh: the renewal list without the rows of phones that left the list (their ticks
  // go with them), the others keep theirs.
  void dropUnlistedRenewRows();

  std::wstring windowId_ = kClassName;

  // The frame's own state (UI thread, but the reminder time: timer thread only).
  void bindControls();
  void bindEvents();
  void closeToTrayOrExit();
  void onTrayMessage(LPARAM mouse);
  void onClipboardUpdate();
  std::unique_ptr<ui::TrayIcon> tray_;
  ui::UiRect sizeMoveRect_;
  int64_t lastReminder_ = 0;
  bool windowsHidden_ = false;
  std::vector<HWND> bossHidden_;  // the windows the boss key hid, shown again by its next press
  bool tornDown_ = false;
  bool noPasswordAtStart_ = false;
  bool listBuilt_ = false;
  bool listenerBound_ = false;
  std::vector<std::string> initSteps_, teardownSteps_;
  std::vector<std::wstring> shownMessages_;
  // The open question whether to lower the phone windows' quality (null or closed: none). One at a
  // time: a second open while it is shown (a double click on a tile opens twice) asks nothing more.
  HWND qualityQuestion_ = nullptr;
  nbase::WeakCallbackFlag& timerTaskFlag = timerFlags[3];
  nbase::WeakCallbackFlag& layoutDelayFlag = timerFlags[4];

 protected:
  bool loadListOnInit_ = true;  // InitWindow asks for the phone list
  bool listenHub_ = true;       // InitWindow registers the event-hub listeners

 private:
  // A refresh waiting for the removal step (UI thread).
  struct PendingRefresh {
    int target = 0;
    std::shared_ptr<ListSummary> summary;
    int64_t deadlineMs = 0;
  };
  std::vector<PendingRefresh> pendingRefreshes_;
  struct NamedControl {
    ui::Control* control = nullptr;
    std::weak_ptr<nbase::WeakFlag> alive;
  };
  std::unordered_map<std::wstring, NamedControl> named_;  // Named's finds (UI thread)
};

// The group-renew reminder's kind: 0 none, 1 and 2 the two reminder forms.
int group_renew_reminder_kind(const GroupRenewReminder& reminder);

// Raises the open sign-in window with that id, else opens one (no owner, centred, focused).
ui::WindowImplBase* show_login_form(const std::wstring& windowId);

namespace main_window {
// Lets the sign-in window open the main window (called once at start-up).
void register_main_window_opener();
}  // namespace main_window
