// The main window's shop, batch command, activity and activation replies end to end: a main
// window on the headless kit against the stand-in service over HTTPS, its page steps recorded
// instead of drawn. An order polls until paid; a failed state request ends the poll; two quick
// errors give one box; reboot texts clear; batch changes and the connection refresh; redemption
// and activation; replies whose keys are missing or of the wrong JSON kind.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <thread>

#include "core/json_fields.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_test_env.h"
#include "main_window/tile_menu.h"
#include "controls/msg_box.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"
#include "ui/clipboard.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/timer_manager.h"
#include "ui/button.h"
#include "ui/tree_view.h"
#include "account/main_window_opener.h"
#include "misc/setting_form.h"
#include "nim_comp/windows_manager.h"
#include "ui/label.h"

using namespace account_test;
using namespace main_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
sim::AppShop& Shop() { return Face().Shop(); }

// The texts of the message boxes the window showed, in order (UI thread).
std::vector<std::wstring> g_boxTexts;

// The main window with the pages' steps and its message boxes recorded.
class RepliesForm : public CountingMainForm {
 public:
  // The replies come through the hub's notices too (pay requests, promotion clicks, messages).
  RepliesForm() { listenHub_ = true; }
  void showMessageBox(const std::wstring& text, const std::wstring& title, const std::wstring& yes, bool yesIsId,
                      const std::wstring& no, std::function<void(int)> answered) override {
    g_boxTexts.push_back(text);
    MainForm::showMessageBox(text, title, yes, yesIsId, no, std::move(answered));
  }
  void refreshPackagePage() override { ++packagePages; }
  void refreshOrderListPage() override { ++orderPages; }
  void orderStateStep(const Json::Value& reply) override {
    ++orderStates;
    MainForm::orderStateStep(reply);
  }
  void showChangeDeviceDetail(const std::vector<main_window::ChangeDeviceResult>& r, int ok, int failed) override {
    changeRows = r;
    changeOk = ok;
    changeFailed = failed;
    ++changeDetails;
  }
  void OpenPadWindow(const OPEN_PAD_PARAM& param, bool open) override {
    ++opens;
    openedCode = param.instanceCode;
    openFlag = open;
    if (onOpen) onOpen();
  }
  void showPromotion(const main_window::ActivityInfo& info) override { promotions.push_back(info.image); }
  void showNotice(const std::string& title, const std::string& content) override {
    notices.push_back(title);
    MainForm::showNotice(title, content);
  }
  void openBuyPage() override { ++buyPages; }
  void openPayPage(bool extra, bool customize) override { ++payPages; }
  void onFreeDeviceStep(int type) override {
    welfareTypes.push_back(type);
    MainForm::onFreeDeviceStep(type);
  }
  void showDeviceListPage() override { ++listPages; }
  void ShowActiveSelectSystem(bool, const Json::Value& codes) override {
    ++systemPages;
    systemCodes = codes;
  }
  void ShowActiveDetail(int ok, int failed, bool) override {
    ++activeDetails;
    activeOk = ok;
    activeFailed = failed;
  }
  void openBatchWindow(const std::wstring& entry, const PAD_SELECT_INFO&) override { batchWindows.push_back(entry); }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_SHOW_PREORDER_ENTRY) ++preorderEntries;
    if (msg == WM_MAINFORM_SHOW_PREORDER) ++preorderBoxes;
    if (msg == WM_MAINFORM_SHOW_PROXY) ++proxyForms;
    return MainForm::HandleMessage(msg, w, l);
  }

  int packagePages = 0, orderPages = 0, orderStates = 0, changeDetails = 0, changeOk = -1, changeFailed = -1;
  std::vector<main_window::ChangeDeviceResult> changeRows;
  int opens = 0;
  std::string openedCode;
  bool openFlag = false;
  std::function<void()> onOpen;
  std::vector<std::string> promotions, notices;
  int buyPages = 0, payPages = 0, listPages = 0, systemPages = 0, activeDetails = 0, activeOk = -1, activeFailed = -1;
  std::vector<int> welfareTypes;
  Json::Value systemCodes;
  std::vector<std::wstring> batchWindows;
  int preorderEntries = 0, preorderBoxes = 0, proxyForms = 0;
};

RepliesForm* OpenReplies() { return OpenCountingMain<RepliesForm>(); }

// Every case starts with the shop as a fresh service has it.
void ResetService() {
  g_boxTexts.clear();
  ClearStore();
  Face().ClearFaults();
  Shop().SetShape(sim::AppShop::Shape::kFull);
  Shop().PayAfterPolls(0);
  Shop().SetChangeFailures({});
  Shop().SetSkuOptions(R"([{"id":7,"vipId":2,"skuName":"标准型 安卓10","deviceVersionCode":"A10","deviceVersionName":"Android 10"}])");
}

bool Refresh(RepliesForm* f) { return RefreshList(f); }

// The last box's text, and how many boxes were shown.
std::wstring BoxText() { return g_boxTexts.empty() ? std::wstring() : g_boxTexts.back(); }
size_t BoxCount() { return g_boxTexts.size(); }
bool BoxOpen() { return OpenMsgBox() != nullptr; }

// Answers the open question with its default button (yes), as Return does.
void AnswerYes() {
  HWND box = OpenMsgBox();
  ASSERT_NE(box, nullptr);
  kit_test::PumpFor(50);
  ui::headless::KeyPress(box, VK_RETURN);
  WaitUntil([box] { return !::IsWindow(box); }, 2000);
  kit_test::Pump();
}

void Tick(const std::vector<std::string>& codes) {
  auto& store = DataManager::GetInstance();
  for (const auto& code : codes) {
    auto pad = store.findPad(code);
    ASSERT_TRUE(pad) << code;
    auto hold = store.lock();
    pad->listTicked = true;
  }
}

// The sim's own package 31 (the service prices an order itself and refuses another total).
PayInfo Package31() {
  PayInfo pay;
  pay.id = 31;
  pay.salePrice = 79.0;
  pay.saleFen = 7900;
  return pay;
}

// An order of the page itself renews no phone (an order without the list sends nothing).
const std::vector<int64_t> kNoRenewIds;

// ---- shop ----

TEST(MainReplies, OrderPollsUntilPaidAndOnlyTheNewestOrder) {
  ResetService();
  Shop().PayAfterPolls(3);
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 200;
    PayInfo pay = Package31();
    const uint64_t before = Face().Count("/api/app/order/create");
    f->reqCreateOrder(&pay, &kNoRenewIds);
    // The reply is read on the network thread while the UI thread is kept busy here: the window's
    // order texts stay untouched until the UI thread runs the posted step.
    for (int i = 0; i < 1000 && Face().Count("/api/app/order/create") == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(f->orderNo.empty());
    EXPECT_TRUE(f->payCodeUrl.empty());
    ASSERT_TRUE(WaitUntil([f] { return !f->orderNo.empty(); }));
    const std::string first = f->orderNo;
    // A second order at once: the first one's poll ends with it.
    f->reqCreateOrder(&pay, &kNoRenewIds);
    ASSERT_TRUE(WaitUntil([f, first] { return !f->orderNo.empty() && f->orderNo != first; }));
    const std::string second = f->orderNo;
    EXPECT_EQ(f->payCodeUrl, "weixin://wxpay/bizpayurl?pr=" + second);
    struct stat st {};
    EXPECT_EQ(stat(f->payQrPath.c_str(), &st), 0) << "the payment code picture";
    EXPECT_GT(st.st_size, 0);
    // Polled until paid (the third state request), then no more.
    ASSERT_TRUE(WaitUntil([f] { return !f->orderPollFlag.HasUsed(); }));
    EXPECT_GE(Shop().OrderPolls(second), 3u);
    // Requests the timer queued before the answer may still go out; then nothing more.
    kit_test::PumpFor(1500);
    const uint64_t polls = Shop().OrderPolls(second);
    kit_test::PumpFor(1000);
    EXPECT_EQ(Shop().OrderPolls(second), polls);
    EXPECT_LE(Shop().OrderPolls(first), 1u);  // at most one request already under way
    EXPECT_GE(f->orderStates, 3);
  });
}

TEST(MainReplies, FailedStateRequestEndsThePoll) {
  ResetService();
  RunClient([] {
    auto* f = OpenReplies();
    f->orderPollMs = 40;
    PayInfo pay = Package31();
    f->reqCreateOrder(&pay, &kNoRenewIds);
    ASSERT_TRUE(WaitUntil([f] { return !f->orderNo.empty() && Shop().OrderPolls(f->orderNo) >= 1; }));
    const std::string no = f->orderNo;
    f->orderPollMs = 100000;  // the poll already running keeps its 40 ms
    sim::AppBodyFault fault;
    fault.active = true;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "订单查询失败";
    Face().SetBodyFault("/api/app/order/info/" + no, fault);
    ASSERT_TRUE(WaitUntil([f] { return !f->orderPollFlag.HasUsed(); }));
    kit_test::PumpFor(1500);
    const uint64_t polls = Shop().OrderPolls(no);
    kit_test::PumpFor(1000);
    EXPECT_EQ(Shop().OrderPolls(no), polls);
    // The service's text is shown once.
    EXPECT_TRUE(WaitUntil(BoxOpen));
    EXPECT_EQ(BoxText(), L"订单查询失败");
    EXPECT_EQ(CloseMsgBoxes(), 1);
  });
}

TEST(MainReplies, CatalogueOrderListAndPayRequest) {
  ResetService();
  RunClient([] {
    auto* f = OpenReplies();
    f->reqVipPackageList();
    ASSERT_TRUE(WaitUntil([f] { return f->packagePages == 1; }));
    auto tiers = DataManager::GetInstance().vipTiers();
    ASSERT_EQ(tiers.size(), 2u);
    PayInfo pay = Package31();
    f->orderPollMs = 100000;
    f->reqCreateOrder(&pay, &kNoRenewIds);
    ASSERT_TRUE(WaitUntil([f] { return !f->orderNo.empty(); }));
    f->reqOrderList();
    ASSERT_TRUE(WaitUntil([f] { return f->orderPages == 1; }));
    auto orders = DataManager::GetInstance().orders();
    ASSERT_FALSE(orders.empty());
    EXPECT_EQ(orders[0].orderNo, f->orderNo);  // newest first
    EXPECT_EQ(orders[0].orderStatus, "WAIT_PAY");
    // A phone menu's renewal raised on another thread: the texts reach the window on its thread.
    OpenPayRequest request;
    request.instanceCode = "AC00001";
    request.vipCode = "VIPA";
    request.deviceVersionCode = "A12";
    request.extraText = "extra";
    std::thread([&request] { EventManager::GetInstance().notifyEvent(EVENT_OPEN_PAY, &request); }).join();
    ASSERT_TRUE(WaitUntil([f] { return f->payPages == 1; }));
    EXPECT_EQ(f->payVipCode, "VIPA");
    EXPECT_EQ(f->payInstanceCode, "AC00001");
    EXPECT_EQ(f->payDeviceVersionCode, "A12");
    EXPECT_EQ(f->payExtraText, "extra");
    // Without a package nothing is ordered.
    const std::string last = Shop().LastOrderNo();
    f->reqCreateOrder(nullptr, nullptr);
    kit_test::PumpFor(200);
    EXPECT_EQ(Shop().LastOrderNo(), last);
  });
}

TEST(MainReplies, BuyCountBoxClamps) {
  ResetService();
  RunClient([] {
    auto* f = OpenReplies();
    auto* box = new ui::RichEdit();
    f->GetRoot()->Add(box);
    struct Case {
      const wchar_t* typed;
      const wchar_t* shown;
      int count;
    };
    const Case cases[] = {{L"0", L"1", 1}, {L"-5", L"1", 1}, {L"", L"1", 1}, {L"2500", L"2000", 2000},
                          {L"abc", L"1", 1}, {L"12", L"12", 12}};
    for (const auto& c : cases) {
      box->SetText(c.typed);
      f->onBuyCountText(box, true);
      EXPECT_EQ(box->GetText(), c.shown) << wide_to_utf8(c.typed);
      EXPECT_EQ(f->buyCount, c.count) << wide_to_utf8(c.typed);
    }
    // No package chosen: the box is left as typed.
    box->SetText(L"0");
    f->onBuyCountText(box, false);
    EXPECT_EQ(box->GetText(), L"0");
  });
}

// ---- service messages ----

TEST(MainReplies, TwoQuickErrorsGiveOneBox) {
  ResetService();
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_NE(f, nullptr);
    // Two failed requests at once: the service client raises both texts from the network thread.
    sim::AppBodyFault fault;
    fault.active = true;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "服务繁忙";
    Face().SetBodyFault("/api/app/vip/v2/pc/package/versionList", fault);
    fault.msg = "订单列表失败";
    Face().SetBodyFault("/api/app/order/list", fault);
    f->reqVipPackageList();
    f->reqOrderList();
    ASSERT_TRUE(WaitUntil([] { return Face().Count("/api/app/order/list") >= 1; }));
    kit_test::PumpFor(300);
    EXPECT_EQ(BoxCount(), 1u);
    EXPECT_EQ(BoxText(), L"服务繁忙");
    EXPECT_EQ(f->packagePages, 0);
    // Raised by several threads at once while the box is open: still one box.
    std::vector<std::thread> raisers;
    for (int i = 0; i < 4; ++i)
      raisers.emplace_back([] {
        std::wstring text = L"又一个错误";
        EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &text);
      });
    for (auto& t : raisers) t.join();
    kit_test::PumpFor(100);
    EXPECT_EQ(BoxCount(), 1u);
    EXPECT_EQ(CloseMsgBoxes(), 1);
    // Once it closed the next text is shown.
    std::wstring text = L"下一个";
    EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &text);
    ASSERT_TRUE(WaitUntil(BoxOpen));
    EXPECT_EQ(BoxCount(), 2u);
    EXPECT_EQ(BoxText(), L"下一个");
    EXPECT_EQ(CloseMsgBoxes(), 1);
  });
}

// ---- batch commands ----

// A session object that never plays again after a reboot; counts its restarts.
class SilentSession : public PadControl {
 public:
  using PadControl::PadControl;
  void start(bool) override { ++starts; }
  std::atomic<int> starts{0};
};

TEST(MainReplies, RebootTextsClearAndSilentPhonesAreRestartedNineTimes) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(6, "127.0.0.1", 1));
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    f->rebootTextMs = 400;
    f->restartCheckMs = 20;
    auto& store = DataManager::GetInstance();
    // Phones 1 and 2 are kind 8, 3 kind 4, 4 kind 1; 5 is changing; 6 is not ticked.
    const int kinds[] = {8, 8, 4, 1, 8, 8};
    std::vector<std::shared_ptr<SilentSession>> sessions;
    for (int i = 0; i < 6; ++i) {
      const std::string code = "AC0000" + std::to_string(i + 1);
      auto pad = store.findPad(code);
      {
        auto hold = store.lock();
        pad->supplierType = kinds[i];
        pad->replaceFlag = i == 4 ? 1 : 0;
      }
      sessions.push_back(std::make_shared<SilentSession>(pad));
      store.setSession(code, sessions.back());
    }
    Tick({"AC00001", "AC00002", "AC00003", "AC00004", "AC00005"});
    // The sim keeps what it received in this process (earlier cases, an earlier run).
    const size_t reboots = Face().Received("/api/app/command/reboot").size();
    f->BatchRebootOrReset(std::string(), false);
    ASSERT_TRUE(WaitUntil([&] { return sessions[0]->hasStatusText() && sessions[2]->hasStatusText(); }));
    auto asked = Face().Received("/api/app/command/reboot");
    ASSERT_EQ(asked.size(), reboots + 1);
    EXPECT_EQ(asked.back().body, R"({"instanceCodes":["AC00001","AC00002","AC00003","AC00004"]})");
    EXPECT_TRUE(sessions[1]->hasStatusText());
    EXPECT_FALSE(sessions[3]->hasStatusText()) << "kind 1 gets no text";
    EXPECT_FALSE(sessions[4]->hasStatusText()) << "a changing phone is left out";
    EXPECT_FALSE(sessions[5]->hasStatusText()) << "not ticked";
    // The kind-8 texts clear after their time; the kind-4 phone that never plays again is started
    // on each of the nine checks and keeps its text.
    EXPECT_TRUE(WaitUntil([&] { return !sessions[0]->hasStatusText() && !sessions[1]->hasStatusText(); }));
    EXPECT_TRUE(WaitUntil([&] { return sessions[2]->starts.load() == 9; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(sessions[2]->starts.load(), 9);
    EXPECT_TRUE(sessions[2]->hasStatusText());
    // A reset of phones that are all of kind 1: sent, but no texts and no timers.
    for (int i = 0; i < 6; ++i) {
      auto pad = store.findPad("AC0000" + std::to_string(i + 1));
      auto hold = store.lock();
      pad->supplierType = 1;
      pad->replaceFlag = 0;
      pad->listTicked = i < 3;
    }
    for (auto& s : sessions) s->setStatusText(false, std::wstring());
    for (auto& s : sessions) s->starts = 0;
    f->restartCheckFlag.Cancel();
    const uint64_t resets = Face().Count("/api/app/command/reset");
    f->BatchRebootOrReset(std::string(), true);
    ASSERT_TRUE(WaitUntil([resets] { return Face().Count("/api/app/command/reset") == resets + 1; }));
    EXPECT_EQ(Face().Received("/api/app/command/reset").back().body,
              R"({"instanceCodes":["AC00001","AC00002","AC00003"]})");
    kit_test::PumpFor(600);  // past the kind-8 texts' time and many restart periods
    for (size_t i = 0; i < sessions.size(); ++i) {
      EXPECT_FALSE(sessions[i]->hasStatusText()) << "phone " << i + 1;
      EXPECT_EQ(sessions[i]->starts.load(), 0) << "phone " << i + 1;
    }
    EXPECT_FALSE(f->restartCheckFlag.HasUsed()) << "no restart checks";
    ClearStore();
  });
}

// A session that plays again once it has been started after its reboot.
class RebootedSession : public PadControl {
 public:
  using PadControl::PadControl;
  void start(bool) override {
    ++starts;
    back = true;
  }
  std::atomic<int> starts{0};
  std::atomic<bool> back{false};
};

// Reboots whose checks overlap: a pass of one reboot that starts nothing ends its own checks, not
// the other's. Phone B (the last) is back only once it has been started: its checks must start it
// and then clear its text. The other phones are back at once, so their request's first pass
// starts none.
TEST(MainReplies, OverlappingRebootsEachKeepTheirOwnRestartChecks) {
  struct Case {
    const char* name;
    int phones;     // in the service's list, all kind 4
    bool fromMenu;  // two single-phone reboots (else one batch of every phone)
  };
  const Case cases[] = {
      {"two phones rebooted from their menus, the second before the first's check", 2, true},
      {"one batch of 201 phones, two requests", 201, false},
  };
  for (const Case& c : cases) {
    ResetService();
    Face().SetPhones(sim::AppFace::MakePhones(c.phones, "127.0.0.1", 1));
    RunClient([&c] {
      auto* f = OpenReplies();
      ASSERT_TRUE(Refresh(f)) << c.name;
      f->restartCheckMs = 40;
      main_window::RestartOps ops = main_window::RestartOps::Default();
      ops.isStarted = [](PadControl& p) { return static_cast<RebootedSession&>(p).back.load(); };
      f->restartOps_ = ops;
      auto& store = DataManager::GetInstance();
      std::vector<std::string> codes;
      for (const auto& phone : Face().Phones()) codes.push_back(phone.instanceCode);
      std::vector<std::shared_ptr<RebootedSession>> sessions;
      for (const auto& code : codes) {
        auto pad = store.findPad(code);
        ASSERT_TRUE(pad) << code;
        {
          auto hold = store.lock();
          pad->supplierType = 4;
          pad->replaceFlag = 0;
          pad->listTicked = true;
        }
        sessions.push_back(std::make_shared<RebootedSession>(pad));
        sessions.back()->back = true;
        store.setSession(code, sessions.back());
      }
      auto b = sessions.back();
      b->back = false;
      const uint64_t before = Face().Count("/api/app/command/reboot");
      if (c.fromMenu) {
        f->BatchRebootOrReset(codes.front(), false);
        f->BatchRebootOrReset(codes.back(), false);
      } else {
        f->BatchRebootOrReset(std::string(), false);
      }
      ASSERT_TRUE(WaitUntil([before] { return Face().Count("/api/app/command/reboot") == before + 2; })) << c.name;
      ASSERT_TRUE(WaitUntil([&] { return !sessions.front()->hasStatusText(); })) << c.name;
      // B's text comes with its request's reply, which may land after the count above: waited for
      // as started and then cleared, not merely as absent.
      EXPECT_TRUE(WaitUntil([&] { return b->starts.load() > 0 && !b->hasStatusText(); }, 3000))
          << c.name << ": B never started, or kept its text";
      EXPECT_EQ(b->starts.load(), 1) << c.name;
      f->restartCheckFlag.Cancel();
      ClearStore();
    });
  }
}

// Kind-8 status texts: each command's timer clears only its own text, never that of a later
// reboot or model change on the same phone; a phone's own command's timer still clears it.
TEST(MainReplies, AKind8TextIsClearedOnlyByTheTimerOfTheCommandThatSetIt) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(1, "127.0.0.1", 1));
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    auto pad = store.findPad("AC00001");
    ASSERT_TRUE(pad);
    {
      auto hold = store.lock();
      pad->supplierType = 8;
    }
    auto s = std::make_shared<SilentSession>(pad);
    store.setSession("AC00001", s);
    auto textOf = [&] {
      auto hold = store.lock();
      return pad->statusText;
    };
    struct Case {
      const char* name;
      bool laterIsModelChange;
      const wchar_t* laterText;
    };
    const Case cases[] = {
        {"reboot, then a model change", true, L"更换型号中..."},
        {"reboot, then another reboot", false, L"云手机重启中..."},
    };
    for (const Case& c : cases) {
      // The first command's timer is short, the later one's long.
      f->rebootTextMs = 30;
      f->startRestartChecks(L"云手机重启中...", {}, {s});
      f->rebootTextMs = 60000;
      f->changingModelMs = 60000;
      if (c.laterIsModelChange)
        f->markChangingModel({s});
      else
        f->startRestartChecks(L"云手机重启中...", {}, {s});
      kit_test::PumpFor(250);
      EXPECT_TRUE(s->hasStatusText()) << c.name;
      EXPECT_EQ(textOf(), c.laterText) << c.name;
      // The later command's own timer clears it.
      f->rebootTextMs = 30;
      f->changingModelMs = 30;
      if (c.laterIsModelChange)
        f->markChangingModel({s});
      else
        f->startRestartChecks(L"云手机重启中...", {}, {s});
      EXPECT_TRUE(WaitUntil([&] { return !s->hasStatusText(); })) << c.name;
      EXPECT_EQ(textOf(), L"") << c.name;
    }
    ClearStore();
  });
}

TEST(MainReplies, BatchMenuEntries) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    // Nothing ticked: a notice instead of the menu.
    f->openBatchMenu();
    EXPECT_EQ(BoxText(), L"请先勾选云手机再进行操作");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    Tick({"AC00001"});
    PAD_SELECT_INFO info;
    f->scanSelection(info);
    // A failed phone among the ticked ones stops the entries that need a working phone.
    PAD_SELECT_INFO faulty = info;
    faulty.faultyName = L"云手机1";
    f->batchMenuAction(L"menu_batch_upload", faulty);
    EXPECT_EQ(BoxText(), L"云手机【云手机1】出现故障，请先更换一台！");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    EXPECT_TRUE(f->batchWindows.empty());
    f->batchMenuAction(L"menu_batch_rename", faulty);  // renaming needs no working phone
    EXPECT_EQ(f->batchWindows, std::vector<std::wstring>{L"menu_batch_rename"});
    // The proxy entry takes at most 500 phones.
    PAD_SELECT_INFO many = info;
    many.checkedCount = 501;
    f->batchMenuAction(L"menu_batch_proxy_ip", many);
    EXPECT_EQ(BoxText(), L"单次最多可同时设置500台设备，请分批操作！");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    many.checkedCount = 500;
    f->batchMenuAction(L"menu_batch_proxy_ip", many);
    EXPECT_EQ(f->proxyForms, 1);
    // Reboot asks first; "取消" sends nothing, "确定" reboots the ticked phones.
    const uint64_t before = Face().Count("/api/app/command/reboot");
    f->batchMenuAction(L"menu_batch_reboot", info);
    EXPECT_EQ(BoxText(), L"重启云手机能够完全关闭后台进程，恢复云手机运行的速度。重启期间云手机将无法控制。");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    kit_test::PumpFor(100);
    EXPECT_EQ(Face().Count("/api/app/command/reboot"), before);
    f->batchMenuAction(L"menu_batch_reboot", info);
    AnswerYes();
    EXPECT_TRUE(WaitUntil([before] { return Face().Count("/api/app/command/reboot") == before + 1; }));
  });
}

TEST(MainReplies, BatchChangeRowsAndReload) {
  ResetService();
  auto phones = sim::AppFace::MakePhones(3, "127.0.0.1", 1);
  Face().SetPhones(phones);
  Shop().SetChangeFailures({phones[1].id});
  RunClient([phones] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    Tick({"AC00001", "AC00002"});
    const int builds = f->treeBuilds;
    f->batchChangeConfirmed();
    EXPECT_TRUE(f->IsLoadingVisible());
    ASSERT_TRUE(WaitUntil([f] { return f->changeDetails == 1; }));
    EXPECT_EQ(f->changeOk, 1);
    EXPECT_EQ(f->changeFailed, 1);
    ASSERT_EQ(f->changeRows.size(), 2u);
    EXPECT_EQ(f->changeRows[0].ok, 1);
    EXPECT_EQ(f->changeRows[0].name, phones[0].instanceName);
    EXPECT_EQ(f->changeRows[0].newInstanceId, std::stoll(phones[0].instanceId) + 100000);
    EXPECT_EQ(f->changeRows[1].ok, 0);
    EXPECT_EQ(f->changeRows[1].name, phones[1].instanceName);
    EXPECT_EQ(f->changeRows[1].message, "库存不足，更换失败");
    auto asked = Face().Received("/api/app/instance/user/batchChange");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().body, "[" + std::to_string(phones[0].id) + "," + std::to_string(phones[1].id) + "]");
    // The list is read again and the overlay goes with its end.
    ASSERT_TRUE(WaitUntil([f, builds] { return f->treeBuilds > builds; }));
    EXPECT_FALSE(f->IsLoadingVisible());
    // A failed change request takes the overlay down and shows no rows.
    sim::AppBodyFault fault;
    fault.active = true;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "更换失败";
    Face().SetBodyFault("/api/app/instance/user/batchChange", fault);
    f->batchChangeConfirmed();
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
    EXPECT_EQ(f->changeDetails, 1);
    CloseMsgBoxes();
  });
}

TEST(MainReplies, SingleChangeAndOneKeyNewPhone) {
  ResetService();
  auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
  Face().SetPhones(phones);
  RunClient([phones] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    // A change reloads the list through the hub's notice.
    const int builds = f->treeBuilds;
    const uint64_t changes = Face().Count("/api/app/instance/change/" + std::to_string(phones[0].id));
    f->changeDeviceConfirmed(phones[0].id, nullptr);
    ASSERT_TRUE(WaitUntil([f, builds] { return f->treeBuilds > builds; }));
    EXPECT_EQ(Face().Count("/api/app/instance/change/" + std::to_string(phones[0].id)), changes + 1);
    // One-key new phone: its kind-8 phones show the changing text once the service answered.
    auto pad = DataManager::GetInstance().findPad("AC00002");
    auto session = std::make_shared<SilentSession>(pad);
    f->sendNewPad(R"({"ids":[)" + std::to_string(phones[1].id) + "]}", {session});
    ASSERT_TRUE(WaitUntil([&] { return session->hasStatusText(); }));
    auto hold = DataManager::GetInstance().lock();
    EXPECT_EQ(pad->statusText, L"更换型号中...");
  });
}

// The connection refresh: the record is rewritten before the window is asked to open the phone,
// and the store's lock is free while the window opens it.
TEST(MainReplies, ConnectionRefreshOpensThePhone) {
  ResetService();
  auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
  Face().SetPhones(phones);
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    struct Case {
      const char* name;
      const char* code;
      sim::AppServerTokenSwitches sw;
      bool written;
    };
    sim::AppServerTokenSwitches replaced;
    replaced.isReplace = true;
    sim::AppServerTokenSwitches other;
    other.otherId = 99999;
    const Case cases[] = {
        {"kind 1: lines from the token", "AC00001", {}, true},
        {"kind 2 replaced: new id and keys", "AC00002", replaced, true},
        {"another phone's answer: nothing written, window still opens", "AC00001", other, false},
    };
    for (const auto& c : cases) {
      Face().SetServerTokenSwitches(c.sw);
      auto pad = store.findPad(c.code);
      ASSERT_TRUE(pad);
      {
        auto hold = store.lock();
        pad->sessionId = "stale";
      }
      bool lockFree = false;
      std::string sessionAtOpen;
      f->onOpen = [&] {
        // Taken from another thread: it waits as long as the network thread holds the lock.
        struct Taken {
          std::atomic<bool> got{false};
          std::string session;
        };
        auto taken = std::make_shared<Taken>();
        std::thread taker([taken, code = std::string(c.code)] {
          PadInfo copy;
          DataManager::GetInstance().copyPad(code, copy);
          taken->session = copy.sessionId;
          taken->got = true;
        });
        for (int i = 0; i < 400 && !taken->got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lockFree = taken->got;
        if (lockFree) {
          taker.join();
          sessionAtOpen = taken->session;
        } else {
          taker.detach();  // it gets the lock once this message returns
        }
      };
      const int opens = f->opens;
      bool done = false;
      f->reqPadInfo(pad, true, [&done] { done = true; });
      ASSERT_TRUE(WaitUntil([&] { return f->opens == opens + 1 && done; })) << c.name;
      EXPECT_TRUE(lockFree) << c.name;
      EXPECT_EQ(f->openedCode, c.code) << c.name;
      EXPECT_TRUE(f->openFlag) << c.name;
      if (c.written)
        EXPECT_NE(sessionAtOpen, "stale") << c.name;
      else
        EXPECT_EQ(sessionAtOpen, "stale") << c.name;
    }
    auto now = Face().Phones();
    PadInfo two;
    ASSERT_TRUE(store.copyPad("AC00002", two));
    EXPECT_EQ(two.instanceId, now[1].instanceId);
    EXPECT_EQ(two.ak, now[1].ak);
    // A phone that shows a status text is not refreshed; only the completion runs.
    Face().SetServerTokenSwitches({});
    auto pad = store.findPad("AC00001");
    {
      auto hold = store.lock();
      pad->statusText = L"云手机重启中...";
    }
    const uint64_t asked = Face().Count("/api/app/instance/serverToken");
    const size_t boxes = BoxCount();
    bool done = false;
    f->reqPadInfo(pad, true, [&done] { done = true; });
    EXPECT_TRUE(done);
    kit_test::PumpFor(100);
    EXPECT_EQ(Face().Count("/api/app/instance/serverToken"), asked);
    EXPECT_EQ(BoxCount(), boxes) << "a tiling of phones stays quiet";
    // Asked for by itself (a click on its tile), the phone says why it does not open.
    done = false;
    f->reqPadInfo(pad, false, [&done] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(BoxCount(), boxes + 1);
    EXPECT_EQ(BoxText(), L"云手机重启中...");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    kit_test::PumpFor(100);
    EXPECT_EQ(Face().Count("/api/app/instance/serverToken"), asked);
    {
      auto hold = store.lock();
      pad->statusText.clear();
    }
  });
}

// ---- activities ----

TEST(MainReplies, ReminderPromotionsWelfareAndRemoteSignIn) {
  ResetService();
  RunClient([] {
    const uint64_t configs = Face().Count("/api/common/getSysConfigByConfigKey");
    auto* f = OpenReplies();
    // The window asks for both promotion settings as it opens; their answers come first.
    ASSERT_TRUE(WaitUntil([configs] { return Face().Count("/api/common/getSysConfigByConfigKey") >= configs + 2; }));
    kit_test::PumpFor(150);
    // Without a picture a notice comes with a content or a title, whichever the reminder has.
    struct Case {
      const char* name;
      bool show;
      const char* image;
      const char* title;
      const char* content;
      size_t promotions, notices;
    };
    const Case cases[] = {
        {"image and title: the promotion only", true, "https://img.invalid/a.png", "标题", "内容", 1, 0},
        {"title only: a notice", true, "", "通知", "", 1, 1},
        {"content only: a notice", true, "", "", "今晚维护", 1, 2},
        {"neither: nothing", true, "", "", "", 1, 2},
        {"not shown", false, "https://img.invalid/b.png", "标题", "内容", 1, 2},
    };
    for (const auto& c : cases) {
      sim::AppShop::Reminder r;
      r.show = c.show;
      r.pcImageUrl = c.image;
      r.title = c.title;
      r.content = c.content;
      Shop().SetReminder(r);
      const uint64_t before = Face().Count("/api/app/activity/reminder");
      f->reqActivityInfo(false);
      ASSERT_TRUE(WaitUntil([before] { return Face().Count("/api/app/activity/reminder") > before; }));
      kit_test::PumpFor(150);
      EXPECT_EQ(f->promotions.size(), c.promotions) << c.name;
      EXPECT_EQ(f->notices.size(), c.notices) << c.name;
    }
    // The two promotion settings: only an explicit 0 switches one on.
    struct Setting {
      const char* value;
      bool on;
    };
    const Setting settings[] = {{"0", true}, {"1", false}, {"", false}, {"0x0", true}, {"abc", false}};
    int entries = f->preorderEntries;
    for (const auto& s : settings) {
      Shop().SetSysConfig("double_eleven", s.value);
      Shop().SetSysConfig("full.reduction.activity", s.value);
      MainForm::doubleElevenFlag = !s.on;
      MainForm::fullReductionFlag = !s.on;
      f->reqActivityConfig();
      ASSERT_TRUE(WaitUntil([&] { return MainForm::doubleElevenFlag == s.on && MainForm::fullReductionFlag == s.on; }))
          << "'" << s.value << "'";
      if (s.on) ++entries;
      EXPECT_EQ(f->preorderEntries, entries) << "'" << s.value << "'";
    }
    // A promotion's click: with the pre-sale on its box, else the buy page with the tier chosen.
    main_window::ActivityInfo info;
    info.vipCode = "VIPS";
    MainForm::doubleElevenFlag = true;
    std::thread([&info] { EventManager::GetInstance().notifyEvent(EVENT_ACTIVITY_OPEN, &info); }).join();
    ASSERT_TRUE(WaitUntil([f] { return f->preorderBoxes == 1; }));
    MainForm::doubleElevenFlag = false;
    std::thread([&info] { EventManager::GetInstance().notifyEvent(EVENT_ACTIVITY_OPEN, &info); }).join();
    ASSERT_TRUE(WaitUntil([f] { return f->buyPages == 1; }));
    EXPECT_EQ(f->payVipCode, "VIPS");
    // A promotion without a family leaves none behind for the buy page.
    info.vipCode.clear();
    std::thread([&info] { EventManager::GetInstance().notifyEvent(EVENT_ACTIVITY_OPEN, &info); }).join();
    ASSERT_TRUE(WaitUntil([f] { return f->buyPages == 2; }));
    EXPECT_EQ(f->payVipCode, "") << "the earlier promotion's family stayed";
    // Welfare: its type reaches the page step.
    Shop().SetWelfare(2, false);
    f->reqFreeDevice(false);
    ASSERT_TRUE(WaitUntil([f] { return f->welfareTypes == std::vector<int>{2}; }));
    // A sign-in elsewhere is shown; an empty text is not.
    Shop().SetRemoteLogin("");
    const uint64_t reminders = Face().Count("/api/app/remoteLoginReminder");
    f->remoteLoginCheck();
    ASSERT_TRUE(WaitUntil([reminders] { return Face().Count("/api/app/remoteLoginReminder") == reminders + 1; }));
    kit_test::PumpFor(150);
    EXPECT_FALSE(BoxOpen());
    Shop().SetRemoteLogin("您的账号在另一台设备登录");
    f->remoteLoginCheck();
    ASSERT_TRUE(WaitUntil(BoxOpen));
    EXPECT_EQ(BoxText(), L"您的账号在另一台设备登录");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    // The free phone: claimed, its item goes and the list is read again.
    const int builds = f->treeBuilds;
    f->claimFreePhone();
    ASSERT_TRUE(WaitUntil([f, builds] { return f->treeBuilds > builds; }));
    MainForm::doubleElevenFlag = MainForm::fullReductionFlag = false;
  });
}

// ---- redemption and activation ----

TEST(MainReplies, Redemption) {
  ResetService();
  const std::string code = "R 1&x=2";  // spaces and query characters reach the service as typed
  Shop().SetRedemptionCodes({code});
  RunClient([code] {
    auto* f = OpenReplies();
    auto* box = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_redemption_code"));
    ASSERT_NE(box, nullptr);
    box->SetUTF8Text("  " + code + "\n");
    const size_t asked = Shop().RedemptionAsked().size();
    f->onRedeemClicked();
    ASSERT_TRUE(WaitUntil(BoxOpen));
    ASSERT_EQ(Shop().RedemptionAsked().size(), asked + 1);
    EXPECT_EQ(Shop().RedemptionAsked().back(), code);
    EXPECT_EQ(BoxText(), L"兑换成功!");
    const int builds = f->treeBuilds;
    EXPECT_EQ(CloseMsgBoxes(), 1);
    EXPECT_TRUE(WaitUntil([f] { return f->listPages == 1; }));
    ASSERT_TRUE(WaitUntil([f, builds] { return f->treeBuilds > builds; }));
    // Used once: the second time fails and the page stays.
    f->onRedeemClicked();
    ASSERT_TRUE(WaitUntil(BoxOpen));
    EXPECT_EQ(BoxText(), L"兑换失败!");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    EXPECT_EQ(f->listPages, 1);
    // An empty box asks nothing.
    box->SetText(L"  ");
    f->onRedeemClicked();
    kit_test::PumpFor(100);
    EXPECT_EQ(Shop().RedemptionAsked().size(), asked + 2);
  });
}

TEST(MainReplies, ActivationNewAndRenewal) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    auto* codes = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"));
    ASSERT_NE(codes, nullptr);
    // New phones: the service offers systems, so the choice page opens with the codes.
    f->setActiveMode(0);
    codes->SetUTF8Text("C1\r\n\r\nBAD2\nC3");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->systemPages == 1; }));
    EXPECT_EQ(f->systemCodes.size(), 3u);
    EXPECT_EQ(f->skuChoices.size(), 1u);
    // No system offered: submitted at once; one failure among three.
    Shop().SetSkuOptions("[]");
    const uint64_t adds = Face().Count("/api/app/activation/use/add");
    const size_t extends = Face().Received("/api/app/activation/use/extend").size();
    codes->SetUTF8Text("C1\nBAD2\nC3");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 1; }));
    EXPECT_EQ(f->activeOk, 2);
    EXPECT_EQ(f->activeFailed, 1);
    EXPECT_FALSE(f->IsLoadingVisible());
    EXPECT_TRUE(f->activeReloadMark);
    EXPECT_EQ(Face().Count("/api/app/activation/use/add"), adds + 1);
    f->copyFailedCodes();
    EXPECT_EQ(ui::Clipboard::GetUTF8Text(), "BAD2\n");
    EXPECT_EQ(BoxText(), L"已复制1条内容到剪切板");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    // 201 codes: refused.
    std::string many;
    for (int i = 0; i < 201; ++i) many += "K" + std::to_string(i) + "\n";
    codes->SetUTF8Text(many);
    f->submitActiveCodes();
    EXPECT_EQ(BoxText(), L"每次最多可添加200个激活码！");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    // Renewal: the renewal mark reads the list again; three ticked phones of one system, three
    // codes: submitted without a question.
    const int activeSorts = f->activeSorts;
    f->setActiveMode(1);
    ASSERT_TRUE(WaitUntil([f, activeSorts] { return f->activeSorts > activeSorts; }));
    EXPECT_FALSE(f->activeReloadMark);
    auto& store = DataManager::GetInstance();
    // The three phones are of the sim's one model (skuId 1): one node, its box ticks them all.
    ASSERT_NE(f->activeTree, nullptr);
    ASSERT_EQ(f->activeTree->GetRootNode()->GetChildNodeCount(), 1);
    ui::TreeNode* model = f->activeTree->GetRootNode()->GetChildNode(0);
    ASSERT_EQ(model->GetChildNodeCount(), 3);
    dynamic_cast<ui::CheckBox*>(model->FindSubControl(L"checkbox_select"))->Selected(true, true);
    codes->SetUTF8Text("C1\nC2\nC3");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 2; }));
    auto asked = Face().Received("/api/app/activation/use/extend");
    ASSERT_EQ(asked.size(), extends + 1);
    Json::Value body;
    ASSERT_TRUE(json_fields::Parse(asked.back().body, body));
    EXPECT_EQ(body["skuId"].asInt64(), 1);
    EXPECT_EQ(body["userInstanceIds"].size(), 3u);
    // Two codes for three phones: asked first; "否" sends nothing.
    codes->SetUTF8Text("C1\nC2");
    f->submitActiveCodes();
    EXPECT_EQ(BoxText(), L"当前激活码2个, 勾选设备3个, 多勾选的设备会无法续费！是否继续？");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    kit_test::PumpFor(100);
    EXPECT_EQ(Face().Count("/api/app/activation/use/extend"), extends + 1);
    // Phones of two systems are refused even when the counts match.
    {
      auto pad = store.findPad("AC00003");
      auto hold = store.lock();
      pad->skuId = 6;
    }
    codes->SetUTF8Text("C1\nC2\nC3");
    f->submitActiveCodes();
    EXPECT_EQ(BoxText(), L"只能选择一种系统套餐");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    // All codes succeeded: copying does nothing.
    f->activeResults.clear();
    ui::Clipboard::SetUTF8Text("kept");
    f->copyFailedCodes();
    EXPECT_EQ(ui::Clipboard::GetUTF8Text(), "kept");
    EXPECT_FALSE(BoxOpen());
  });
}

// Codes for new phones are checked first; the person may turn to the renewal mode before the check
// is answered. The codes are still used for new phones (not as a renewal of no phone), and the
// renewal tree is read again for the new phones when the renewal mode is chosen next.
TEST(MainReplies, CodesCheckedForNewPhonesStayNewWhenTheModeChangesMeanwhile) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  Shop().SetSkuOptions("[]");
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    auto* codes = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"));
    ASSERT_NE(codes, nullptr);
    f->setActiveMode(0);
    const uint64_t adds = Face().Count("/api/app/activation/use/add");
    const uint64_t extends = Face().Count("/api/app/activation/use/extend");
    codes->SetUTF8Text("C1\nC3");
    f->submitActiveCodes();
    // The check's answer is handled on this thread: it cannot come before the switch below.
    f->setActiveMode(1);
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 1; }));
    EXPECT_EQ(Face().Count("/api/app/activation/use/add"), adds + 1);
    EXPECT_EQ(Face().Count("/api/app/activation/use/extend"), extends);
    EXPECT_EQ(f->activeOk, 2);
    EXPECT_TRUE(f->activeReloadMark);
  });
}

// ---- odd replies ----

// Every reply with its keys missing, or with each value of the wrong JSON kind: nothing breaks,
// nothing is made up, no poll starts without an order.
TEST(MainReplies, OddRepliesAreReadSafely) {
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  for (auto shape : {sim::AppShop::Shape::kKeysMissing, sim::AppShop::Shape::kWrongKinds}) {
    ResetService();
    Shop().SetShape(shape);
    sim::AppShop::Reminder r;
    r.show = true;
    r.title = "标题";
    Shop().SetReminder(r);
    Shop().SetSysConfig("double_eleven", "0");
    Shop().SetRemoteLogin("别处登录");
    Shop().SetWelfare(3, true);
    RunClient([shape] {
      const char* name = shape == sim::AppShop::Shape::kKeysMissing ? "keys missing" : "wrong kinds";
      auto* f = OpenReplies();
      ASSERT_TRUE(Refresh(f)) << name;
      MainForm::doubleElevenFlag = false;
      f->reqVipPackageList();
      f->reqOrderList();
      PayInfo pay = Package31();
      f->orderPollMs = 20;
      f->reqCreateOrder(&pay, &kNoRenewIds);
      f->reqActivityInfo(false);
      f->reqActivityConfig();
      f->remoteLoginCheck();
      f->reqFreeDevice(false);
      f->reqUseRedemptionCode("X");
      f->submitActive(Json::Value(Json::arrayValue), Json::Value(Json::arrayValue), -1);
      Tick({"AC00001"});
      f->batchChangeConfirmed();
      ASSERT_TRUE(WaitUntil([f] {
        return f->packagePages == 1 && f->orderPages == 1 && f->activeDetails == 1 && f->changeDetails == 1 &&
               f->welfareTypes.size() == 1 && BoxOpen();
      })) << name;
      kit_test::PumpFor(200);
      EXPECT_TRUE(f->orderNo.empty()) << name;
      EXPECT_FALSE(f->orderPollFlag.HasUsed()) << name << ": no poll without an order";
      EXPECT_EQ(f->welfareTypes[0], 0) << name << ": a type that is not a number reads 0";
      EXPECT_TRUE(f->notices.empty()) << name << ": a reminder without \"show\" true is not shown";
      EXPECT_FALSE(MainForm::doubleElevenFlag) << name;
      EXPECT_EQ(f->activeOk, 0) << name;
      if (shape == sim::AppShop::Shape::kKeysMissing) {
        EXPECT_EQ(f->changeOk, 0) << name;
      } else {
        // The lists keep their length; their entries' values read as 0 and empty.
        ASSERT_EQ(f->changeRows.size(), 1u) << name;
        EXPECT_EQ(f->changeRows[0].instanceId, 0) << name;
        EXPECT_EQ(f->changeRows[0].name, "") << name;
      }
      // The one box: the redemption's failure ("data" is not true).
      EXPECT_EQ(BoxText(), L"兑换失败!") << name;
      CloseMsgBoxes();
      EXPECT_TRUE(DataManager::GetInstance().vipTiers().size() <= 2) << name;
    });
  }
}

// ---- the renewal tree of the activation page ----

namespace {

// The phones of the renewal cases: two models (skuId 5 and 6) and a phone of model 5 whose
// product differs from the first phone of its model (not shown).
std::vector<sim::AppPhone> RenewalPhones() {
  auto phones = sim::AppFace::MakePhones(5, "127.0.0.1", 1);
  const int64_t sku[] = {5, 5, 6, 5, 6};
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].skuId = sku[i];
    if (sku[i] == 6) {
      phones[i].alias = "高级型";
      phones[i].deviceVersionCode = "A12";
      phones[i].deviceVersionName = "Android 12";
    }
  }
  phones[3].vipCode = "VIPX";
  return phones;
}

// What the renewal tree shows: per node its name, title and row names, and whether it is unfolded.
struct Shown {
  std::wstring name, title;
  std::vector<std::wstring> rows;
  bool expanded = false;
  bool boxTicked = false;
};
std::vector<Shown> ShownTree(MainForm* f) {
  std::vector<Shown> out;
  ui::TreeNode* root = f->activeTree->GetRootNode();
  for (int i = 0; i < root->GetChildNodeCount(); ++i) {
    ui::TreeNode* node = root->GetChildNode(i);
    Shown n;
    n.name = node->GetName();
    n.title = dynamic_cast<ui::Label*>(node->FindSubControl(L"label_title"))->GetText();
    n.expanded = node->IsExpand();
    n.boxTicked = dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"checkbox_select"))->IsSelected();
    for (int r = 0; r < node->GetChildNodeCount(); ++r) n.rows.push_back(node->GetChildNode(r)->GetName());
    out.push_back(n);
  }
  return out;
}

ui::CheckBox* RowBox(MainForm* f, int node, int row) {
  return dynamic_cast<ui::CheckBox*>(
      f->activeTree->GetRootNode()->GetChildNode(node)->GetChildNode(row)->FindSubControl(L"checkbox_select"));
}

}  // namespace

TEST(MainReplies, RenewalTreeGroupsByModelAndRenewsOnlyItsTicks) {
  ResetService();
  const auto phones = RenewalPhones();
  Face().SetPhones(phones);
  RunClient([phones] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    ASSERT_NE(f->activeTree, nullptr);
    auto& store = DataManager::GetInstance();
    // Ticked in the phone list: AC00002. The shop's renewal list ticked every phone before.
    Tick({"AC00002"});
    for (const auto& code : store.currentPadCodes()) {
      auto pad = store.findPad(code);
      auto hold = store.lock();
      pad->renewTicked = true;
    }
    auto* codes = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"));
    f->setActiveMode(1);
    const std::vector<Shown> tree = ShownTree(f);
    ASSERT_EQ(tree.size(), 2u) << "one node per model";
    EXPECT_EQ(tree[0].name, L"标准型 Android 10");
    EXPECT_EQ(tree[0].title, L"标准型 Android 10 (1/2)");
    EXPECT_EQ(tree[0].rows, (std::vector<std::wstring>{L"AC00001", L"AC00002"}));
    EXPECT_EQ(tree[1].title, L"高级型 Android 12 (0/2)");
    EXPECT_EQ(tree[1].rows, (std::vector<std::wstring>{L"AC00003", L"AC00005"}));
    for (const auto& n : tree) EXPECT_FALSE(n.expanded) << "models start folded";
    EXPECT_TRUE(RowBox(f, 0, 1)->IsSelected());
    EXPECT_FALSE(RowBox(f, 0, 0)->IsSelected());
    // One code for the one phone the tree ticks: submitted at once, for that phone alone.
    const size_t renewedBefore = Shop().RenewedPhones().size();
    codes->SetUTF8Text("R1");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 1; })) << wide_to_utf8(BoxText());
    ASSERT_EQ(Shop().RenewedPhones().size(), renewedBefore + 1);
    EXPECT_EQ(Shop().RenewedPhones().back(), phones[1].id);
    // Ticking the first row counts in its node; a row selected in the tree keeps the ticks.
    RowBox(f, 0, 0)->Selected(true, true);
    EXPECT_EQ(ShownTree(f)[0].title, L"标准型 Android 10 (2/2)");
    EXPECT_TRUE(ShownTree(f)[0].boxTicked);
    f->activeTree->GetRootNode()->GetChildNode(0)->GetChildNode(0)->Selected(true, true);
    kit_test::Pump();
    EXPECT_EQ(ShownTree(f)[0].title, L"标准型 Android 10 (2/2)");
    codes->SetUTF8Text("R2\nR3");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 2; })) << wide_to_utf8(BoxText());
    EXPECT_EQ(Shop().RenewedPhones().size(), renewedBefore + 3);
    EXPECT_EQ(Shop().RenewedPhones().back(), phones[1].id);
    EXPECT_EQ(Shop().RenewedPhones()[renewedBefore + 1], phones[0].id);
    // The model's box unticks both; nothing ticked in the tree: the notice, whatever the shop ticked.
    dynamic_cast<ui::CheckBox*>(f->activeTree->GetRootNode()->GetChildNode(0)->FindSubControl(L"checkbox_select"))
        ->Selected(false, true);
    EXPECT_EQ(ShownTree(f)[0].title, L"标准型 Android 10 (0/2)");
    codes->SetUTF8Text("R4");
    f->submitActiveCodes();
    EXPECT_EQ(BoxText(), L"请勾选需要续费的云手机");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    // Opened for one phone's renewal: only that phone is ticked.
    f->renewPresetCode = "AC00005";
    f->sortActiveTree();
    EXPECT_EQ(ShownTree(f)[0].title, L"标准型 Android 10 (0/2)");
    EXPECT_EQ(ShownTree(f)[1].title, L"高级型 Android 12 (1/2)");
    EXPECT_TRUE(RowBox(f, 1, 1)->IsSelected());
    f->renewPresetCode.clear();
    // Building the tree leaves the phone list's ticks as they were.
    auto pad2 = store.findPad("AC00002");
    auto hold = store.lock();
    EXPECT_TRUE(pad2->listTicked);
  });
}

// Two models (skuId 5 and 7) of one product and version, sold by two vendors: a model's box ticks
// and unticks its own rows only, so the ticked model renews, and the other model's rows keep
// their ticks.
TEST(MainReplies, AModelsBoxTicksOnlyItsOwnRows) {
  ResetService();
  auto phones = sim::AppFace::MakePhones(5, "127.0.0.1", 1);
  const int64_t sku[] = {5, 7, 5, 7, 7};
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].skuId = sku[i];
    if (sku[i] == 7) {
      phones[i].alias = "另一渠道";
      phones[i].deviceVersionName = "Android 12";
    }
  }
  Face().SetPhones(phones);
  RunClient([phones] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    ASSERT_NE(f->activeTree, nullptr);
    f->setActiveMode(1);
    std::vector<Shown> tree = ShownTree(f);
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].title, L"标准型 Android 10 (0/2)");
    EXPECT_EQ(tree[1].title, L"另一渠道 Android 12 (0/3)");
    auto nodeBox = [f](int node) {
      return dynamic_cast<ui::CheckBox*>(
          f->activeTree->GetRootNode()->GetChildNode(node)->FindSubControl(L"checkbox_select"));
    };
    nodeBox(1)->Selected(true, true);
    tree = ShownTree(f);
    EXPECT_EQ(tree[1].title, L"另一渠道 Android 12 (3/3)");
    EXPECT_TRUE(tree[1].boxTicked);
    EXPECT_EQ(tree[0].title, L"标准型 Android 10 (0/2)");
    EXPECT_FALSE(RowBox(f, 0, 0)->IsSelected());
    EXPECT_FALSE(RowBox(f, 0, 1)->IsSelected());
    // Three codes for the model's three phones: renewed at once, those three alone.
    const size_t renewedBefore = Shop().RenewedPhones().size();
    dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"))->SetUTF8Text("R1\nR2\nR3");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 1; })) << wide_to_utf8(BoxText());
    const std::vector<int64_t> all = Shop().RenewedPhones();
    ASSERT_EQ(all.size(), renewedBefore + 3);
    std::vector<int64_t> renewed(all.begin() + static_cast<std::ptrdiff_t>(renewedBefore), all.end());
    std::sort(renewed.begin(), renewed.end());
    EXPECT_EQ(renewed, (std::vector<int64_t>{phones[1].id, phones[3].id, phones[4].id}));
    // A row of the first model ticked; the second model's box unticked leaves it ticked.
    RowBox(f, 0, 1)->Selected(true, true);
    nodeBox(1)->Selected(false, true);
    tree = ShownTree(f);
    EXPECT_EQ(tree[1].title, L"另一渠道 Android 12 (0/3)");
    EXPECT_EQ(tree[0].title, L"标准型 Android 10 (1/2)");
    EXPECT_TRUE(RowBox(f, 0, 1)->IsSelected());
    auto pad3 = DataManager::GetInstance().findPad("AC00003");
    auto hold = DataManager::GetInstance().lock();
    EXPECT_TRUE(pad3->vipTicked);
  });
}

// A submission that fails keeps the typed codes and opens no result page.
TEST(MainReplies, AFailedActivationKeepsTheCodes) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  Shop().SetSkuOptions("[]");
  RunClient([] {
    auto* f = OpenReplies();
    ASSERT_TRUE(Refresh(f));
    f->setActiveMode(0);
    auto* codes = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"));
    sim::AppBodyFault fault;
    fault.active = true;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "激活失败";
    fault.delayMs = 300;
    Face().SetBodyFault("/api/app/activation/use/add", fault);
    codes->SetUTF8Text("K1\nK2\nK3");
    f->submitActiveCodes();
    // Under way: the codes are still there and no result page is up.
    ASSERT_TRUE(WaitUntil([] { return Face().Count("/api/app/activation/add/activationVerifySku") >= 1; }));
    kit_test::PumpFor(100);
    EXPECT_EQ(codes->GetUTF8Text(), "K1\nK2\nK3");
    EXPECT_TRUE(f->activeDetailBox == nullptr || !f->activeDetailBox->IsVisible());
    ASSERT_TRUE(WaitUntil(BoxOpen));
    EXPECT_EQ(BoxText(), L"激活失败");
    EXPECT_EQ(CloseMsgBoxes(), 1);
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
    EXPECT_EQ(codes->GetUTF8Text(), "K1\nK2\nK3");
    EXPECT_EQ(f->activeDetails, 0);
    EXPECT_TRUE(f->activeDetailBox == nullptr || !f->activeDetailBox->IsVisible());
    // Once it goes through, the box empties and the page shows that submission's numbers.
    Face().ClearFaults();
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeDetails == 1; }));
    EXPECT_EQ(f->activeOk, 3);
    EXPECT_EQ(codes->GetUTF8Text(), "");
  });
}

// The welfare reply leads to the first phone-list load whatever its "type" says.
TEST(MainReplies, WelfareReplyAlwaysLoadsThePhoneList) {
  ResetService();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  RunClient([] {
    auto* f = OpenReplies();
    struct Case {
      const char* body;
      int type;
      int strip;  // the phone page's strip afterwards
    };
    const Case cases[] = {
        {R"({"code":200,"msg":"","data":{"type":2,"isSuccess":false}})", 2, 2},
        {R"({"code":200,"msg":"","data":{"isSuccess":false}})", 0, 1},
        {R"({"code":200,"msg":"","data":{"type":"abc"}})", 0, 1},
        {R"({"code":200,"msg":"","data":{"type":1}})", 1, 0},
        {R"({"code":200,"msg":"","data":[1,2]})", 0, 1},
        {R"({"code":200,"msg":"","data":{"type":7}})", 7, 1},
        {R"({"code":200,"msg":"","data":{"type":1e19}})", 0, 1},
    };
    for (const auto& c : cases) {
      sim::AppBodyFault raw;
      raw.active = true;
      raw.rawBody = c.body;
      Face().SetBodyFault("/api/app/activity/regWelfare", raw);
      const size_t before = f->welfareTypes.size();
      const uint64_t lists = Face().Count("/api/app/instance/list");
      f->reqFreeDevice(false);
      ASSERT_TRUE(WaitUntil([f, before] { return f->welfareTypes.size() == before + 1; })) << c.body;
      EXPECT_EQ(f->welfareTypes.back(), c.type) << c.body;
      EXPECT_TRUE(WaitUntil([lists] { return Face().Count("/api/app/instance/list") == lists + 1; })) << c.body;
      EXPECT_TRUE(WaitUntil([f] { return f->listsSettled(); })) << c.body;
      EXPECT_EQ(f->freePhoneStrip, c.strip) << c.body;
    }
    EXPECT_FALSE(BoxOpen());
  });
}

// A reminder poll that fails shows nothing; a reminder with a title and no picture opens the
// notice window.
TEST(MainReplies, ReminderFailsSilentlyAndATitleOpensTheNotice) {
  ResetService();
  RunClient([] {
    misc::register_main_window_forms();
    auto* f = OpenReplies();
    kit_test::PumpFor(150);
    sim::AppBodyFault fault;
    fault.active = true;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "活动服务繁忙";
    Face().SetBodyFault("/api/app/activity/reminder", fault);
    const size_t boxes = BoxCount();
    for (bool updateLoginDate : {false, true}) {
      const uint64_t before = Face().Count("/api/app/activity/reminder");
      f->reqActivityInfo(updateLoginDate);
      ASSERT_TRUE(WaitUntil([before] { return Face().Count("/api/app/activity/reminder") > before; }));
      kit_test::PumpFor(300);
      EXPECT_EQ(BoxCount(), boxes) << "a failed poll raised a box";
      EXPECT_FALSE(BoxOpen());
    }
    Face().ClearFaults();
    sim::AppShop::Reminder r;
    r.show = true;
    r.title = "系统维护通知";
    r.content = "今晚 23:00 维护";
    Shop().SetReminder(r);
    f->reqActivityInfo(false);
    ASSERT_TRUE(WaitUntil([] {
      return nim_comp::WindowsManager::GetInstance()->GetWindow(L"NoticeForm", L"NoticeForm") != nullptr;
    }));
    auto* notice = nim_comp::WindowsManager::GetInstance()->GetWindow(L"NoticeForm", L"NoticeForm");
    auto* title = dynamic_cast<ui::Label*>(notice->FindControl(L"label_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetText(), L"系统维护通知");
    auto* content = dynamic_cast<ui::RichEdit*>(notice->FindControl(L"rich_content"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->GetText(), L"今晚 23:00 维护");
    EXPECT_TRUE(::IsWindowVisible(notice->GetHWND()));
    notice->Close();
    kit_test::Pump();
    account::set_notice_opener(nullptr);
  });
}

}  // namespace
