// The grant and transfer pages inside the real main window on the kit's headless backend, against
// the sim over HTTPS: the pages come from the main window's layout through the control factory,
// the phone list and groups from the sim, and every change goes back through the main window's
// reload. Driven as a person would: clicks on boxes and buttons, typed fields, answered boxes.
#include <gtest/gtest.h>

#include "admin/admin_openers.h"
#include "admin/auth_page.h"
#include "admin/change_detail_form.h"
#include "admin/model_change_form.h"
#include "admin/rename_form.h"
#include "admin/transfer_page.h"
#include "main_window/admin_openers.h"
#include "ui/combo.h"
#include "ui/headless.h"
#include "account/main_window_opener.h"
#include "admin_test_env.h"
#include "batch_test_env.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/storage_manager.h"
#include "core/window_messages.h"
#include "core/utils.h"
#include "main_window/main_form.h"
#include "main_window/tree_items.h"
#include "ui/global_manager.h"
#include "misc/customer_service.h"
#include "phone_window/dui_video_view.h"
#include "ui/clipboard.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

using namespace admin_test;
using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

Main* OpenMain(size_t phones) { return OpenSignedInMain(phones, 3, "tok-admin"); }

void Tick(ui::Window* w, const wchar_t* tree, const std::wstring& title) {
  ui::Box* row = TreeRow(w, tree, title);
  ASSERT_NE(row, nullptr) << wide_to_utf8(title);
  Click(w, row->FindSubControl(L"checkbox_select"));
}

std::wstring Label(ui::Window* w, const wchar_t* name) { return TextOf(w, name); }

// Groups start folded (their unfolding is kept in the group records): unfolds one.
void Unfold(ui::Window* w, const wchar_t* tree, const std::wstring& group) {
  ui::Box* node = TreeRow(w, tree, group);
  ASSERT_NE(node, nullptr) << wide_to_utf8(group);
  auto* fold = dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"chk_fold"));
  if (fold && !fold->IsSelected()) Click(w, fold);
}

int TreeRows(ui::Window* w, const wchar_t* tree) {
  auto* t = dynamic_cast<ui::TreeView*>(w->FindControl(tree));
  return t ? t->GetCount() : -1;
}

std::wstring LastShown(const std::vector<std::wstring>& shown) { return shown.empty() ? L"" : shown.back(); }

sim::HttpServer& Server() { return core_test::CoreEnv::Get()->server(); }

// Counts the failure texts the service client publishes (any thread).
class ShownCounter {
 public:
  ShownCounter() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void*) { ++count; };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, reg);
  }
  ~ShownCounter() { EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this); }
  std::atomic<int> count{0};
};

// How a request fails below the service's envelope: a gateway's 502, a connection closed before
// the reply's body, and a reply slower than the client waits (one second), where the service
// carries the request out after the client has given up.
struct TransportFault {
  const char* name;
  sim::HttpFault fault;
  long totalSeconds;  // the client's time-out while the case runs
};
const TransportFault kTransportFaults[] = {
    {"a 502 of the gateway", sim::HttpFault{.status = 502}, 50},
    {"a dropped connection", sim::HttpFault{.drop = true}, 50},
    {"a time-out", sim::HttpFault{.delay_ms = 2500}, 1},
};

}  // namespace

TEST(GrantPage, ChecksThenGrantsByPasswordAndBySmsCodeAndTheGrantedPhonesLeaveTheTree) {
  RunClient([] {
    ServePhones(7);
    // The sim's records outlive the case (a repeated run): requests are counted from here.
    const uint64_t grants = Face().Count("/api/app/authorize");
    Main* f = OpenMain(7);
    ASSERT_NE(f, nullptr);
    auto* page = dynamic_cast<AuthPage*>(f->FindControl(L"box_auth_page"));
    ASSERT_NE(page, nullptr) << "the layout's AuthPage comes from the control factory";
    // The grant page is the management page's first: its tree is built when the page is shown.
    Click(f, L"option_device_mgr");
    EXPECT_EQ(TreeRows(f, L"auth_device_tree"), 2 + 6) << "built when 设备管理 is shown";
    Click(f, L"mgr_option_auth");
    // Six eligible phones (the seventh has one day left) in two groups.
    EXPECT_EQ(Label(f, L"opt_auth_all"), L"全选（已选0台）");
    ASSERT_NE(TreeRow(f, L"auth_device_tree", L"甲组 (0/2)"), nullptr);
    ASSERT_NE(TreeRow(f, L"auth_device_tree", L"乙组 (0/4)"), nullptr);
    EXPECT_EQ(TreeRows(f, L"auth_device_tree"), 2 + 6);
    Unfold(f, L"auth_device_tree", L"甲组");
    Unfold(f, L"auth_device_tree", L"乙组");

    // The checks, in order.
    Click(f, L"chk_auth_agreement");
    Click(f, L"btn_auth_save");
    EXPECT_EQ(LastShown(page->shownMessages()), L"请阅读并同意协议后操作");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Click(f, L"chk_auth_agreement");
    Click(f, L"btn_auth_save");
    EXPECT_EQ(LastShown(page->shownMessages()), L"请输入授权账号");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    TypeInto(f, L"rich_auth_account", L"13800000002");
    TypeInto(f, L"rich_auth_time", L"2x4");  // digits only: "24"
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_auth_time"))->GetText(), L"24");
    Click(f, L"opt_code_auth");
    TypeInto(f, L"rich_auth_pwd", L"");
    Click(f, L"btn_auth_save");
    EXPECT_EQ(LastShown(page->shownMessages()), L"请输入验证码");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Click(f, L"opt_pwd_auth");
    TypeInto(f, L"rich_auth_pwd", L"pass1234");

    // Nothing ticked: ids null, the service's refusal shown by the main window, "取消" sends nothing.
    Click(f, L"btn_auth_save");
    EXPECT_EQ(LastShown(page->shownMessages()), L"授权可能会影响您的信息安全,您确定授权吗?");
    ASSERT_TRUE(AnswerMsgBox(false));
    EXPECT_EQ(Face().Count("/api/app/authorize"), grants);
    Click(f, L"btn_auth_save");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([grants] { return Face().Count("/api/app/authorize") == grants + 1; }));
    EXPECT_TRUE(Body(Face().Received("/api/app/authorize").back())["ids"].isNull());
    ASSERT_TRUE(WaitUntil([f] { return !f->shownMessages().empty() && f->shownMessages().back() == L"请选择需要授权的云手机"; }));
    AnswerMsgBox(true, true);

    // Two phones granted by password; a third ticked on the other page's flag stays.
    Tick(f, L"auth_device_tree", L"云手机1");
    Tick(f, L"auth_device_tree", L"云手机2");
    EXPECT_EQ(Label(f, L"label_auth_selected_num"), L"2");
    ASSERT_NE(TreeRow(f, L"auth_device_tree", L"甲组 (1/2)"), nullptr);
    Tick(f, L"auth_device_tree", L"云手机3");
    Tick(f, L"auth_device_tree", L"云手机3");  // ticked and unticked again
    Click(f, L"btn_auth_save");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([] { return Face().Grants().size() == 2; }));
    Json::Value body = Body(Face().Received("/api/app/authorize").back());
    EXPECT_EQ(body["ids"][0].asInt64(), 50001);
    EXPECT_EQ(body["ids"][1].asInt64(), 50002);
    EXPECT_EQ(body["password"].asString(), "pass1234");
    EXPECT_EQ(body["time"].asInt64(), 24);
    // The reload takes the granted phones out of the tree.
    ASSERT_TRUE(WaitUntil([f] { return TreeRows(f, L"auth_device_tree") == 2 + 4; }));
    EXPECT_EQ(TreeRow(f, L"auth_device_tree", L"云手机1"), nullptr);
    EXPECT_EQ(Label(f, L"label_auth_selected_num"), L"0");
    // The form keeps what was typed, for the next grant.
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_auth_account"))->GetText(), L"13800000002");
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_auth_time"))->GetText(), L"24");

    // By SMS code: the code sent for "authorize" to the signed-in account, read on the sim's side.
    Tick(f, L"auth_device_tree", L"云手机5");
    Tick(f, L"auth_device_tree", L"云手机6");
    Click(f, L"opt_code_auth");
    // The code of an earlier run is used up: the one sent now is read.
    const std::string usedCode = Face().LastSmsCode(sim::AppFace::kPasswordPhone);
    Click(f, L"btn_auth_code");
    EXPECT_EQ(dynamic_cast<ui::Button*>(f->FindControl(L"btn_auth_code"))->GetText(), L"重新发送(60s)");
    EXPECT_FALSE(f->FindControl(L"btn_auth_code")->IsEnabled());
    ASSERT_TRUE(WaitUntil([&usedCode] {
      const std::string code = Face().LastSmsCode(sim::AppFace::kPasswordPhone);
      return !code.empty() && code != usedCode;
    }));
    Tick(f, L"auth_device_tree", L"云手机6");  // untick one: the other tick stays after the grant
    TypeInto(f, L"rich_auth_code", utf8_to_wide(Face().LastSmsCode(sim::AppFace::kPasswordPhone)));
    Click(f, L"btn_auth_save");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([] { return Face().Grants().size() == 3; }));
    ASSERT_TRUE(WaitUntil([f] { return TreeRows(f, L"auth_device_tree") == 2 + 3; }));
    EXPECT_EQ(TreeRow(f, L"auth_device_tree", L"云手机5"), nullptr);
    EXPECT_EQ(Label(f, L"label_auth_selected_num"), L"0");
    EXPECT_EQ(Face().Grants()[2].way, "短信验证");
    EXPECT_GT(Face().Grants()[0].id, int64_t{1} << 31);
    f->Close();
    kit_test::Pump();
  });
}

TEST(GrantPage, ManagementListsBothDirectionsCancelsTwoWithTheirSixtyFourBitIdsAndShowsRecords) {
  RunClient([] {
    ServePhones(5);
    // Two grants made by this account and one received (ids above 2^31).
    const int64_t base = (int64_t{1} << 31) + 100;
    Face().SetGrants({{base, 50001, "AC00001", "云手机1", sim::AppFace::kPasswordPhone, "13800000002", 24, "2026-12-15 08:00:00", "2026-12-16 08:00:00", "密码验证", true},
                      {base + 1, 50002, "AC00002", "云手机2", sim::AppFace::kPasswordPhone, "13800000002", 24, "2026-12-15 08:00:00", "2026-12-16 08:00:00", "短信验证", true},
                      {base + 2, 50003, "AC00003", "云手机3", "13800000002", sim::AppFace::kPasswordPhone, 5, "2026-12-15 09:00:00", "2026-12-15 14:00:00", "密码验证", true},
                      {base + 3, 99999, "AC-GONE", "别人的", sim::AppFace::kPasswordPhone, "13800000002", 1, "", "", "密码验证", true}});
    const uint64_t managementLists = Face().Count("/api/app/authorize/list");
    const uint64_t cancels = Face().Count("/api/app/authorize/batchCancelAuthorization");
    Main* f = OpenMain(5);
    ASSERT_NE(f, nullptr);
    auto* page = dynamic_cast<AuthPage*>(f->FindControl(L"box_auth_page"));
    ASSERT_NE(page, nullptr);
    // The phone row's "取消授权" through the main window: the management tab, that row ticked.
    const std::string code = "AC00002";
    ::SendMessage(f->GetHWND(), WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0);
    auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"current_auth_list"));
    ASSERT_TRUE(WaitUntil([managementLists] { return Face().Count("/api/app/authorize/list") == managementLists + 1; }));
    ASSERT_TRUE(WaitUntil([list] { return list->GetCount() == 3; })) << "the grant of a phone not listed is left out";
    auto row = [list](int i) { return dynamic_cast<AuthListItem*>(list->GetItemAt(i)); };
    EXPECT_TRUE(row(0)->info().isOwner);
    EXPECT_TRUE(row(1)->info().isOwner);
    EXPECT_FALSE(row(2)->info().isOwner);
    EXPECT_EQ(dynamic_cast<ui::Label*>(row(0)->FindSubControl(L"label_auth_status"))->GetText(), L"授权他人");
    EXPECT_EQ(dynamic_cast<ui::Label*>(row(2)->FindSubControl(L"label_auth_status"))->GetText(), L"被授权");
    // The second row is shaded (the class "bk_listheader"), the others are not.
    EXPECT_EQ(row(1)->GetBkColor(), 0xFFF5F6FAu);
    EXPECT_NE(row(0)->GetBkColor(), 0xFFF5F6FAu);
    EXPECT_EQ(row(1)->tag(), base + 1);
    EXPECT_FALSE(row(0)->info().isChecked);
    EXPECT_TRUE(row(1)->info().isChecked);
    EXPECT_EQ(Label(f, L"label_auth_check_count"), L"勾选：1台");
    EXPECT_TRUE(f->FindControl(L"btn_auth_cancel")->IsEnabled());
    // Every row ticked selects "全选"; a double-click unticks them all.
    Click(f, row(0)->FindSubControl(L"checkbox_select"));
    Click(f, row(2)->FindSubControl(L"checkbox_select"));
    EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(f->FindControl(L"opt_auth_cancel_all"))->IsSelected());
    DoubleClick(f, row(0));
    EXPECT_EQ(Label(f, L"label_auth_check_count"), L"勾选：0台");
    EXPECT_FALSE(f->FindControl(L"btn_auth_cancel")->IsEnabled());
    // The tab chosen again reloads the list; the phone handed in stays unticked as the user left it.
    {
      std::weak_ptr<nbase::WeakFlag> shown = row(0)->GetWeakFlag();
      Click(f, L"option_auth_device");
      Click(f, L"option_auth_manager");
      ASSERT_TRUE(WaitUntil([shown, list] { return shown.expired() && list->GetCount() == 3; })) << "the rows made anew";
      EXPECT_FALSE(row(1)->info().isChecked);
      EXPECT_EQ(Label(f, L"label_auth_check_count"), L"勾选：0台");
      EXPECT_FALSE(f->FindControl(L"btn_auth_cancel")->IsEnabled());
    }

    // Two rows cancelled: the question names 2, the body is a bare array of the 64-bit ids.
    Click(f, row(0)->FindSubControl(L"checkbox_select"));
    Click(f, row(1)->FindSubControl(L"checkbox_select"));
    Click(f, L"btn_auth_cancel");
    EXPECT_EQ(LastShown(page->shownMessages()), L"确认取消授权2台设备？");
    ASSERT_TRUE(AnswerMsgBox(false));
    EXPECT_EQ(Face().Count("/api/app/authorize/batchCancelAuthorization"), cancels);
    const auto listsBefore = Face().Count("/api/app/authorize/list");
    const auto phonesBefore = Face().Count("/api/app/instance/list");
    Click(f, L"btn_auth_cancel");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([cancels] { return Face().Count("/api/app/authorize/batchCancelAuthorization") == cancels + 1; }));
    Json::Value ids = Body(Face().Received("/api/app/authorize/batchCancelAuthorization").back());
    ASSERT_TRUE(ids.isArray());
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].asInt64(), base);
    EXPECT_EQ(ids[1].asInt64(), base + 1);
    ASSERT_TRUE(WaitUntil([&] {
      return Face().Count("/api/app/authorize/list") > listsBefore && Face().Count("/api/app/instance/list") > phonesBefore &&
             list->GetCount() == 1;
    })) << "both lists reloaded";

    // Records: newest as the sim keeps them, the account text by the direction.
    Click(f, L"option_auth_list");
    auto* records = dynamic_cast<ui::ListBox*>(f->FindControl(L"listbox_auth_record"));
    ASSERT_TRUE(WaitUntil([records] { return records->GetCount() == 4; }));
    auto cell = [records](int i, const wchar_t* name) {
      return dynamic_cast<ui::Label*>(dynamic_cast<ui::Box*>(records->GetItemAt(i))->FindSubControl(name))->GetText();
    };
    EXPECT_EQ(cell(0, L"label_auth_account"), L"被授权人：13800000002");
    EXPECT_EQ(cell(2, L"label_auth_account"), L"授权人：13800000002");
    EXPECT_EQ(cell(0, L"label_auth_status"), L"已取消");
    EXPECT_EQ(cell(2, L"label_auth_status"), L"授权中");
    EXPECT_EQ(cell(1, L"label_auth_type"), L"短信验证");
    EXPECT_EQ(cell(2, L"label_auth_start"), L"2026-12-15 09:00:00");
    EXPECT_EQ(cell(2, L"label_auth_end"), L"2026-12-15 14:00:00");
    EXPECT_EQ(cell(2, L"label_auth_device"), L"云手机3");
    EXPECT_EQ(cell(3, L"label_auth_device"), L"别人的") << "records are shown whatever phone they name";
    // Every second record shaded.
    EXPECT_EQ(records->GetItemAt(1)->GetBkColor(), 0xFFF5F6FAu);
    EXPECT_EQ(records->GetItemAt(3)->GetBkColor(), 0xFFF5F6FAu);
    EXPECT_NE(records->GetItemAt(0)->GetBkColor(), 0xFFF5F6FAu);
    EXPECT_NE(records->GetItemAt(2)->GetBkColor(), 0xFFF5F6FAu);
    f->Close();
    kit_test::Pump();
  });
}

TEST(TransferPage, LimitsPartialFailureClipboardResultBoxAndReload) {
  RunClient([] {
    ServePhones(13);  // 12 eligible
    const uint64_t transfers = Face().Count("/api/app/instance/userEquipmentTransfer");
    Main* f = OpenMain(13);
    ASSERT_NE(f, nullptr);
    auto* page = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
    ASSERT_NE(page, nullptr);
    Click(f, L"option_device_mgr");
    Click(f, L"mgr_option_transfer");
    EXPECT_EQ(TreeRows(f, L"transfer_tree"), 2 + 12);
    Unfold(f, L"transfer_tree", L"甲组");
    Unfold(f, L"transfer_tree", L"乙组");
    Click(f, L"transfer_btn_ok");
    EXPECT_EQ(LastShown(page->shownMessages()), L"请勾选需要转移的设备！");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    // Eleven ticked: refused before the agreement and the password are looked at.
    Click(f, L"opt_transfer_all");
    EXPECT_EQ(Label(f, L"opt_transfer_all"), L"全选（已选12台）");
    Tick(f, L"transfer_tree", L"云手机12");
    TypeInto(f, L"rich_transfer_acc", L"13800000001");
    Click(f, L"transfer_btn_ok");
    EXPECT_EQ(LastShown(page->shownMessages()), L"不能转移给自己！");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    TypeInto(f, L"rich_transfer_acc", L"13800000002");
    Click(f, L"transfer_btn_ok");
    EXPECT_EQ(LastShown(page->shownMessages()), L"单次最多只支持转移10台云手机！");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    // Folded group 甲组 (4 ticked) keeps its ticks through a double-click.
    Click(f, TreeRow(f, L"transfer_tree", L"甲组")->FindSubControl(L"chk_fold"));
    DoubleClick(f, TreeRow(f, L"transfer_tree", L"云手机2"));
    EXPECT_EQ(Label(f, L"label_transfer_selected_num"), L"4");
    // A ticked phone that lost its row (maintenance, then a rebuild) is neither counted nor sent.
    {
      std::vector<sim::AppPhone> phones = Face().Phones();
      phones[3].maintenanceStatus = 1;  // 云手机4, in 甲组, ticked
      Face().SetPhones(phones);
    }
    ::SendMessage(f->GetHWND(), WM_MAINFORM_RELOAD_DEVICES, 3, 0);
    ASSERT_TRUE(WaitUntil([f] { return TreeRows(f, L"transfer_tree") == 2 + 11; }));
    EXPECT_EQ(Label(f, L"label_transfer_selected_num"), L"3");

    // Two of three refused by the service (a partial failure): the refused ids on the clipboard,
    // the coloured box with "联系客服", the list reloaded.
    Face().SetAdminSwitches({{50001, 50007}, false});
    TypeInto(f, L"transfer_rich_pwd", L"pass1234");
    ui::Clipboard::SetText(L"before");
    Click(f, L"transfer_btn_ok");
    ASSERT_TRUE(WaitUntil([transfers] { return Face().Count("/api/app/instance/userEquipmentTransfer") == transfers + 1; }));
    Json::Value body = Body(Face().Received("/api/app/instance/userEquipmentTransfer").back());
    ASSERT_EQ(body["userInstanceIds"].size(), 3u) << "only the phones with a row";
    for (const auto& id : body["userInstanceIds"]) EXPECT_NE(id.asInt64(), 50004);
    EXPECT_EQ(body["transferType"].asInt(), 1);
    ASSERT_TRUE(WaitUntil([page] { return !page->shownMessages().empty() && page->shownMessages().back().rfind(L"转移成功", 0) == 0; }));
    EXPECT_EQ(page->shownMessages().back(), L"转移成功1台设备！\n转移失败2台！（已复制到剪切板）\n请联系客服处理.");
    EXPECT_EQ(ui::Clipboard::GetText(), L"50001\n50007\n");
    ASSERT_TRUE(WaitUntil([f] { return TreeRows(f, L"transfer_tree") == 2 + 10; })) << "the moved phone left the list";
    EXPECT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(WaitUntil([] { return nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"ChatForm").size() == 1; }));
    f->Close();
    kit_test::Pump();
  });
}

// By SMS code: the code goes to the owner's own number for "equipmentTransfer" (the sim takes it
// only from the account that asks, for that business), the button counts down with the focus in
// the code field, and the transfer names type 2 with the code and moves the phone.
TEST(TransferPage, BySmsCodeSentToTheOwnersOwnNumberMovesThePhone) {
  RunClient([] {
    ServePhones(4);
    const uint64_t transfers = Face().Count("/api/app/instance/userEquipmentTransfer");
    Main* f = OpenMain(4);
    ASSERT_NE(f, nullptr);
    auto* page = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
    ASSERT_NE(page, nullptr);
    Click(f, L"option_device_mgr");
    Click(f, L"mgr_option_transfer");
    Unfold(f, L"transfer_tree", L"甲组");
    Tick(f, L"transfer_tree", L"云手机1");
    TypeInto(f, L"rich_transfer_acc", L"13800000002");
    TypeInto(f, L"transfer_rich_pwd", L"typed but not asked");
    Click(f, L"opt_code_transfer");
    const std::string usedCode = Face().LastSmsCode(sim::AppFace::kPasswordPhone);
    Click(f, L"transfer_btn_sms_code");
    auto* button = dynamic_cast<ui::Button*>(f->FindControl(L"transfer_btn_sms_code"));
    EXPECT_EQ(button->GetText(), L"重新发送(60s)");
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(f->GetFocus(), f->FindControl(L"transfer_rich_sms_code"));
    ASSERT_TRUE(WaitUntil([&usedCode] {
      const std::string code = Face().LastSmsCode(sim::AppFace::kPasswordPhone);
      return !code.empty() && code != usedCode;
    })) << "the code went to the owner's number";
    TypeInto(f, L"transfer_rich_sms_code", utf8_to_wide(Face().LastSmsCode(sim::AppFace::kPasswordPhone)));
    Click(f, L"transfer_btn_ok");
    ASSERT_TRUE(WaitUntil([page] { return !page->shownMessages().empty(); }));
    EXPECT_EQ(page->shownMessages().back(), L"转移成功1台设备！");
    const Json::Value body = Body(Face().Received("/api/app/instance/userEquipmentTransfer").back());
    EXPECT_EQ(Face().Count("/api/app/instance/userEquipmentTransfer"), transfers + 1);
    EXPECT_EQ(body["transferType"].asInt(), 2);
    EXPECT_FALSE(body.isMember("password"));
    EXPECT_EQ(body["phoneNumber"].asString(), "13800000002");
    EXPECT_EQ(Face().Phones()[0].owner, "13800000002");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    f->Close();
    kit_test::Pump();
  });
}

// Elements of the reply that name no phone sent are no failures: with only such elements both
// phones moved (the plain box, the list reloaded, the clipboard left alone); a refused phone sent
// with them is the one failure, however many other elements the reply holds.
TEST(TransferPage, OnlySentPhonesTheReplyNamesAreFailures) {
  RunClient([] {
    ServePhones(4);
    Main* f = OpenMain(4);
    ASSERT_NE(f, nullptr);
    auto* page = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
    ASSERT_NE(page, nullptr);
    Click(f, L"option_device_mgr");
    Click(f, L"mgr_option_transfer");
    ASSERT_EQ(TreeRows(f, L"transfer_tree"), 2 + 3);
    Unfold(f, L"transfer_tree", L"甲组");
    Unfold(f, L"transfer_tree", L"乙组");
    Tick(f, L"transfer_tree", L"云手机1");
    Tick(f, L"transfer_tree", L"云手机2");
    // Nothing refused; the reply's data holds four elements that name no phone sent.
    Face().SetAdminSwitches({{}, true});
    TypeInto(f, L"rich_transfer_acc", L"13800000002");
    TypeInto(f, L"transfer_rich_pwd", L"pass1234");
    ui::Clipboard::SetText(L"before");
    Click(f, L"transfer_btn_ok");
    ASSERT_TRUE(WaitUntil([page] { return page->shownMessages().size() == 1; }));
    EXPECT_EQ(page->shownMessages().back(), L"转移成功2台设备！");
    EXPECT_EQ(ui::Clipboard::GetText(), L"before");
    // 甲组 keeps no phone it may transfer (云手机4 expires within a day): 乙组 with 云手机3.
    EXPECT_TRUE(WaitUntil([f] { return TreeRows(f, L"transfer_tree") == 1 + 1; })) << "the moved phones left the list";
    EXPECT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
    ASSERT_TRUE(AnswerMsgBox(true, true));

    // The one phone left, refused, with the same four elements: one failure, none moved.
    Unfold(f, L"transfer_tree", L"乙组");
    Tick(f, L"transfer_tree", L"云手机3");
    Face().SetAdminSwitches({{50003}, true});
    Click(f, L"transfer_btn_ok");
    ASSERT_TRUE(WaitUntil([page] { return page->shownMessages().size() == 2; }));
    EXPECT_EQ(page->shownMessages().back(), L"转移成功0台设备！\n转移失败1台！（已复制到剪切板）\n请联系客服处理.");
    EXPECT_EQ(ui::Clipboard::GetText(), L"50003\n");
    EXPECT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
    EXPECT_EQ(TreeRows(f, L"transfer_tree"), 1 + 1);
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Face().SetAdminSwitches({});
    f->Close();
    kit_test::Pump();
  });
}

TEST(AdminPages, APasswordIsNotSentWithoutCertificateChecking) {
  RunClient([] {
    ServePhones(3);
    Main* f = OpenMain(3);
    ASSERT_NE(f, nullptr);
    auto* grant = dynamic_cast<AuthPage*>(f->FindControl(L"box_auth_page"));
    auto* transfer = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
    ASSERT_TRUE(grant && transfer);
    auto& profile = ConfigManager::GetInstance().programProfile();
    ASSERT_TRUE(profile.WriteInt("CONFIG", "VERIFY_TLS", 0));
    const uint64_t grants = Face().Count("/api/app/authorize");
    const uint64_t transfers = Face().Count("/api/app/instance/userEquipmentTransfer");
    Click(f, L"option_device_mgr");
    Click(f, L"mgr_option_auth");
    Unfold(f, L"auth_device_tree", L"甲组");
    Tick(f, L"auth_device_tree", L"云手机1");
    TypeInto(f, L"rich_auth_account", L"13800000002");
    TypeInto(f, L"rich_auth_time", L"2");
    TypeInto(f, L"rich_auth_pwd", L"pass1234");
    Click(f, L"btn_auth_save");
    EXPECT_EQ(LastShown(grant->shownMessages()), L"当前网络连接不安全，无法使用密码验证");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Click(f, L"mgr_option_transfer");
    Unfold(f, L"transfer_tree", L"甲组");
    Tick(f, L"transfer_tree", L"云手机1");
    TypeInto(f, L"rich_transfer_acc", L"13800000002");
    TypeInto(f, L"transfer_rich_pwd", L"pass1234");
    Click(f, L"transfer_btn_ok");
    EXPECT_EQ(LastShown(transfer->shownMessages()), L"当前网络连接不安全，无法使用密码验证");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/authorize"), grants);
    EXPECT_EQ(Face().Count("/api/app/instance/userEquipmentTransfer"), transfers);
    EXPECT_FALSE(f->IsLoadingVisible());
    ASSERT_TRUE(profile.WriteInt("CONFIG", "VERIFY_TLS", 1));
    f->Close();
    kit_test::Pump();
  });
}

// A transfer or a grant whose request failed below the envelope is not sent again: the service may
// have carried out the first, and a second one would be refused (the phones moved or granted, the
// code used up) and that refusal shown for what was done. The network error is said once, the
// overlay goes, no result box comes and the tick stays; after a time-out the service's one
// transfer or grant stands.
TEST(AdminPages, ATransferOrAGrantWhoseRequestFailedIsSentOnce) {
  struct Request {
    const char* what;
    std::string path;
    std::function<void(Main*)> confirm;  // ticks 云手机1 and confirms
    std::function<bool()> carriedOut;    // the service's record of it
    const wchar_t* count;                // the page's ticked count
  };
  const Request requests[] = {
      {"a transfer", "/api/app/instance/userEquipmentTransfer",
       [](Main* f) {
         Click(f, L"option_device_mgr");
         Click(f, L"mgr_option_transfer");
         Unfold(f, L"transfer_tree", L"甲组");
         Tick(f, L"transfer_tree", L"云手机1");
         TypeInto(f, L"rich_transfer_acc", L"13800000002");
         TypeInto(f, L"transfer_rich_pwd", L"pass1234");
         Click(f, L"transfer_btn_ok");
       },
       [] { return Face().Phones()[0].owner == "13800000002"; }, L"label_transfer_selected_num"},
      {"a grant", "/api/app/authorize",
       [](Main* f) {
         Click(f, L"option_device_mgr");
         Click(f, L"mgr_option_auth");
         Unfold(f, L"auth_device_tree", L"甲组");
         Tick(f, L"auth_device_tree", L"云手机1");
         TypeInto(f, L"rich_auth_account", L"13800000002");
         TypeInto(f, L"rich_auth_time", L"24");
         TypeInto(f, L"rich_auth_pwd", L"pass1234");
         Click(f, L"btn_auth_save");
         ASSERT_TRUE(AnswerMsgBox(true)) << "the question before a grant";
       },
       [] { return Face().Grants().size() == 1; }, L"label_auth_selected_num"},
  };
  for (const Request& r : requests) {
    for (const TransportFault& c : kTransportFaults) {
      SCOPED_TRACE(std::string(r.what) + " after " + c.name);
      RunClient([&r, &c] {
        ServePhones(4);
        Main* f = OpenMain(4);
        ASSERT_NE(f, nullptr);
        auto* transfer = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
        ASSERT_NE(transfer, nullptr);
        ShownCounter shown;
        Server().SetFault(r.path, c.fault);
        HTTPRequest::setTimeouts(15, c.totalSeconds);
        const uint64_t sent = Server().RequestCount(r.path);
        const uint64_t served = Face().Count(r.path);
        r.confirm(f);
        ASSERT_TRUE(WaitUntil([&r, sent] { return Server().RequestCount(r.path) > sent; }));
        ASSERT_TRUE(WaitUntil([f, &shown] { return shown.count.load() > 0 && !f->IsLoadingVisible(); }, 10000));
        if (c.totalSeconds < 50) {
          // The service carries out the request the client gave up on (a second attempt would
          // have been sent a second before).
          ASSERT_TRUE(WaitUntil([&r, served] { return Face().Count(r.path) > served; }, 10000));
          EXPECT_TRUE(WaitUntil(r.carriedOut));
        }
        // Time for a second attempt to be sent and to fail, were one made.
        kit_test::PumpFor(1500);
        HTTPRequest::setTimeouts(15, 50);
        Server().ClearFaults();
        EXPECT_EQ(Server().RequestCount(r.path) - sent, 1u) << "sent again";
        EXPECT_EQ(shown.count.load(), 1) << "the failure is said once";
        ASSERT_FALSE(f->shownMessages().empty());
        EXPECT_EQ(f->shownMessages().back(), utf8_to_wide(HttpManager::kNetworkError));
        EXPECT_TRUE(AnswerMsgBox(true, true));
        EXPECT_FALSE(f->IsLoadingVisible());
        EXPECT_TRUE(transfer->shownMessages().empty()) << "no result box";
        EXPECT_EQ(Label(f, r.count), L"1") << "the tick stays";
        f->Close();
        kit_test::Pump();
      });
      Server().ClearFaults();
      HTTPRequest::setTimeouts(15, 50);
    }
  }
}

// A second "确认授权" or "取消授权" while the first request is out (a slow reply) sends nothing: the
// service carries out the one request, and no refusal of the granted phones or the ended grants is
// said after it. Once the reply is in, the button works again.
TEST(GrantPage, ASecondGrantOrCancelWhileTheFirstIsOutSendsNothing) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(Main*)> ready;  // the form filled or the rows ticked
    const wchar_t* button;
    std::function<bool()> carriedOut;
  };
  const int64_t base = (int64_t{1} << 31) + 500;
  const Case cases[] = {
      {"a grant", "/api/app/authorize",
       [](Main* f) {
         Face().SetGrants({});
         Click(f, L"option_device_mgr");
         Click(f, L"mgr_option_auth");
         Unfold(f, L"auth_device_tree", L"甲组");
         Tick(f, L"auth_device_tree", L"云手机1");
         TypeInto(f, L"rich_auth_account", L"13800000002");
         TypeInto(f, L"rich_auth_time", L"24");
         TypeInto(f, L"rich_auth_pwd", L"pass1234");
       },
       L"btn_auth_save", [] { return Face().Grants().size() == 1; }},
      {"a cancel", "/api/app/authorize/batchCancelAuthorization",
       [base](Main* f) {
         Face().SetGrants({{base, 50001, "AC00001", "云手机1", sim::AppFace::kPasswordPhone, "13800000002", 24,
                            "2026-12-15 08:00:00", "2026-12-16 08:00:00", "密码验证", true}});
         const std::string code = "AC00001";
         const uint64_t lists = Face().Count("/api/app/authorize/list");
         ::SendMessage(f->GetHWND(), WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0);
         auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"current_auth_list"));
         ASSERT_TRUE(WaitUntil([list, lists] { return Face().Count("/api/app/authorize/list") > lists && list->GetCount() == 1; }));
         ASSERT_EQ(Label(f, L"label_auth_check_count"), L"勾选：1台");
       },
       L"btn_auth_cancel", [] { return Face().Grants().size() == 1 && !Face().Grants()[0].active; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunClient([&c] {
      ServePhones(4);
      Main* f = OpenMain(4);
      ASSERT_NE(f, nullptr);
      c.ready(f);
      if (::testing::Test::HasFatalFailure()) return;
      ShownCounter shown;
      Server().SetFault(c.path, sim::HttpFault{.delay_ms = 800});
      const uint64_t sent = Server().RequestCount(c.path);
      Click(f, c.button);
      ASSERT_TRUE(AnswerMsgBox(true)) << "the question";
      ASSERT_TRUE(WaitUntil([&c, sent] { return Server().RequestCount(c.path) > sent; }));
      Click(f, c.button);
      AnswerMsgBox(true);  // a question, were one asked
      EXPECT_TRUE(WaitUntil(c.carriedOut));
      // Time for a second request to be answered, were one sent.
      kit_test::PumpFor(2000);
      Server().ClearFaults();
      EXPECT_EQ(Server().RequestCount(c.path) - sent, 1u) << "sent again";
      EXPECT_EQ(shown.count.load(), 0) << "a refusal said after the request was carried out";
      while (AnswerMsgBox(true, true)) {
      }
      f->Close();
      kit_test::Pump();
    });
    Server().ClearFaults();
  }
}

// A ticked phone that left the tree (maintenance, a day or less left, a change under way) keeps its
// tick, but it is not granted: select all and unselect all clear only the rows shown, so after
// "已选0台" and one more tick the grant names that one phone alone.
TEST(GrantPage, APhoneThatLeftTheTreeIsNotGrantedWithItsTickKept) {
  struct Case {
    const char* why;
    std::function<void(sim::AppPhone&)> leave;
  };
  const Case cases[] = {
      {"maintenance", [](sim::AppPhone& p) { p.maintenanceStatus = 1; }},
      {"a day left", [](sim::AppPhone& p) { p.expireSeconds = 86400; }},
      {"a change under way", [](sim::AppPhone& p) { p.replaceFlag = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RunClient([&c] {
      ServePhones(7);
      const uint64_t grants = Face().Count("/api/app/authorize");
      Main* f = OpenMain(7);
      ASSERT_NE(f, nullptr);
      Click(f, L"option_device_mgr");
      Click(f, L"mgr_option_auth");
      Unfold(f, L"auth_device_tree", L"甲组");
      Unfold(f, L"auth_device_tree", L"乙组");
      Tick(f, L"auth_device_tree", L"云手机1");
      ASSERT_EQ(Label(f, L"label_auth_selected_num"), L"1");
      {
        std::vector<sim::AppPhone> phones = Face().Phones();
        c.leave(phones[0]);  // 云手机1
        Face().SetPhones(phones);
      }
      ::SendMessage(f->GetHWND(), WM_MAINFORM_RELOAD_DEVICES, 2, 0);
      ASSERT_TRUE(WaitUntil([f] { return TreeRows(f, L"auth_device_tree") == 2 + 5; }));
      EXPECT_EQ(TreeRow(f, L"auth_device_tree", L"云手机1"), nullptr);
      Click(f, L"opt_auth_all");
      EXPECT_EQ(Label(f, L"opt_auth_all"), L"全选（已选5台）");
      Click(f, L"opt_auth_all");
      EXPECT_EQ(Label(f, L"opt_auth_all"), L"全选（已选0台）");
      Tick(f, L"auth_device_tree", L"云手机2");
      EXPECT_EQ(Label(f, L"label_auth_selected_num"), L"1");
      TypeInto(f, L"rich_auth_account", L"13800000002");
      TypeInto(f, L"rich_auth_time", L"24");
      TypeInto(f, L"rich_auth_pwd", L"pass1234");
      Click(f, L"btn_auth_save");
      ASSERT_TRUE(AnswerMsgBox(true));
      ASSERT_TRUE(WaitUntil([grants] { return Face().Count("/api/app/authorize") == grants + 1; }));
      const Json::Value ids = Body(Face().Received("/api/app/authorize").back())["ids"];
      ASSERT_TRUE(ids.isArray());
      ASSERT_EQ(ids.size(), 1u) << "only the phone the tree shows ticked";
      EXPECT_EQ(ids[0].asInt64(), 50002);
      ASSERT_TRUE(WaitUntil([] { return Face().Grants().size() == 1; }));
      EXPECT_EQ(Face().Grants()[0].phoneId, 50002);
      f->Close();
      kit_test::Pump();
    });
  }
}

// "确认转移" pressed again with Return or Space (the button keeps the focus of its click), or its
// click raised again while the transfer is out: nothing more is sent, and one result box comes,
// for the one transfer the service carried out.
TEST(TransferPage, ASecondConfirmWhileTheTransferIsOutSendsNothing) {
  struct Again {
    const char* how;
    std::function<void(Main*)> press;
  };
  const Again agains[] = {
      {"Return", [](Main* f) { ui::headless::KeyPress(f->GetHWND(), VK_RETURN); }},
      {"Space", [](Main* f) { ui::headless::KeyPress(f->GetHWND(), VK_SPACE, L' '); }},
      {"a click that reaches the button",
       [](Main* f) { f->FindControl(L"transfer_btn_ok")->HandleMessageTemplate(ui::kEventClick); }},
  };
  const std::string path = "/api/app/instance/userEquipmentTransfer";
  for (const Again& a : agains) {
    SCOPED_TRACE(a.how);
    RunClient([&a, &path] {
      ServePhones(4);
      Main* f = OpenMain(4);
      ASSERT_NE(f, nullptr);
      auto* page = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
      ASSERT_NE(page, nullptr);
      Click(f, L"option_device_mgr");
      Click(f, L"mgr_option_transfer");
      Unfold(f, L"transfer_tree", L"甲组");
      Tick(f, L"transfer_tree", L"云手机1");
      TypeInto(f, L"rich_transfer_acc", L"13800000002");
      TypeInto(f, L"transfer_rich_pwd", L"pass1234");
      Server().SetFault(path, sim::HttpFault{.delay_ms = 800});
      const uint64_t sent = Server().RequestCount(path);
      Click(f, L"transfer_btn_ok");
      EXPECT_EQ(f->GetFocus(), f->FindControl(L"transfer_btn_ok"));
      ASSERT_TRUE(WaitUntil([&path, sent] { return Server().RequestCount(path) > sent; }));
      a.press(f);
      a.press(f);
      ASSERT_TRUE(WaitUntil([page] { return !page->shownMessages().empty(); }));
      EXPECT_TRUE(WaitUntil([] { return Face().Phones()[0].owner == "13800000002"; }));
      // Time for a second request to be answered, were one sent.
      kit_test::PumpFor(2000);
      Server().ClearFaults();
      EXPECT_EQ(Server().RequestCount(path) - sent, 1u) << "sent again";
      ASSERT_EQ(page->shownMessages().size(), 1u) << "one result box";
      EXPECT_EQ(page->shownMessages()[0], L"转移成功1台设备！");
      EXPECT_TRUE(AnswerMsgBox(true, true));
      EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr);
      EXPECT_FALSE(f->IsLoadingVisible());
      f->Close();
      kit_test::Pump();
    });
    Server().ClearFaults();
  }
}

// A sign-out closes the windows that the account opened without an owner: the customer-service
// chat (it carries the account's identity), a phone's rename, the model change (with a question
// open over it) and the change results. The next account opens them anew.
TEST(AdminPages, SignOutClosesTheWindowsTheAccountOpenedWithoutAnOwner) {
  RunClient([] {
    ServePhones(3);
    Main* f = OpenMain(3);
    ASSERT_NE(f, nullptr);
    std::shared_ptr<PadInfo> pad;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      pad = store.padMap(hold)["AC00001"];
    }
    ASSERT_NE(pad, nullptr);
    ChatForm::Open();
    main_window::open_rename_form(pad);
    main_window::open_model_change(f->GetHWND(), "AC00001");
    std::vector<main_window::ChangeDeviceResult> rows(1);
    rows[0] = {1, 50001, 900001, 900101, "云手机1", ""};
    main_window::show_change_results(rows, 1, 0);
    const wchar_t* const classes[] = {ChatForm::kClassName, RenameForm::kClassName, oneKeyNewPadForm::kClassName,
                                      ChangeDeviceDetailForm::kClassName};
    auto open = [](const wchar_t* cls) { return nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(cls).size(); };
    for (const wchar_t* cls : classes) ASSERT_EQ(open(cls), 1u) << wide_to_utf8(cls);
    // A question open over the model change.
    auto* model = dynamic_cast<oneKeyNewPadForm*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(oneKeyNewPadForm::kClassName, oneKeyNewPadForm::kClassName));
    ASSERT_NE(model, nullptr);
    dynamic_cast<ui::Combo*>(model->FindControl(L"combo_change_model"))->SelectItem(1, true);
    Click(model, L"btn_ok");
    ASSERT_NE(::FindWindow(L"MsgBox", nullptr), nullptr);
    const uint64_t newPads = Face().Count("/api/app/command/newPad");

    f->Logout(true, L"");
    kit_test::Pump();
    for (const wchar_t* cls : classes) EXPECT_EQ(open(cls), 0u) << wide_to_utf8(cls) << " outlived the sign-out";
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr);
    EXPECT_NE(::FindWindow(L"LoginForm", nullptr), nullptr);
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/command/newPad"), newPads) << "the question's close is no yes";
    ChatForm* chat = ChatForm::Open();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(open(ChatForm::kClassName), 1u);
  });
}

// A phone's rename window stays the one known for its class while a batch rename comes and goes
// (both are rename windows): a second rename of the phone raises it, and the sign-out closes it.
TEST(AdminPages, ARenameWindowOutlivesABatchRenameAsTheOneKnown) {
  RunClient([] {
    ServePhones(3);
    Main* f = OpenMain(3);
    ASSERT_NE(f, nullptr);
    std::shared_ptr<PadInfo> pad;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      pad = store.padMap(hold)["AC00001"];
    }
    ASSERT_NE(pad, nullptr);
    RenameForm* single = RenameForm::OpenSingle(pad);
    ASSERT_NE(single, nullptr);
    HWND singleWnd = single->GetHWND();
    RenameForm* batch = RenameForm::OpenBatch(f->GetHWND());
    ASSERT_NE(batch, nullptr);
    HWND batchWnd = batch->GetHWND();
    batch->Close(0);
    ASSERT_TRUE(WaitUntil([batchWnd] { return !::IsWindow(batchWnd); }));
    ASSERT_TRUE(::IsWindow(singleWnd));
    EXPECT_EQ(RenameForm::OpenSingle(pad), single) << "a second rename window opened for the phone";
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(RenameForm::kClassName).size(), 1u);
    f->Logout(true, L"");
    kit_test::Pump();
    EXPECT_FALSE(::IsWindow(singleWnd)) << "the rename window outlived the sign-out";
  });
}

// A drag over rows of a page's tree ticks them whatever ticked and unticked them before: a
// double-click's clear, select-all taken back or a row's own box. (The rows' selection in the
// list follows their ticks, so a drag never takes a row it meets for ticked already.)
TEST(SelectionTrees, ADragTicksTheRowsItMeetsAfterTheirTicksWereCleared) {
  struct Clear {
    const char* how;
    std::function<void(Main*, const wchar_t* tree, const wchar_t* all)> clear;
  };
  const Clear clears[] = {
      {"a double-click", [](Main* f, const wchar_t* tree, const wchar_t*) { DoubleClick(f, TreeRow(f, tree, L"云手机4")); }},
      {"select-all taken back",
       [](Main* f, const wchar_t*, const wchar_t* all) {
         Click(f, all);
         Click(f, all);
       }},
      {"the rows' own boxes",
       [](Main* f, const wchar_t* tree, const wchar_t*) {
         Tick(f, tree, L"云手机2");
         Tick(f, tree, L"云手机3");
       }},
  };
  struct Page {
    const wchar_t *option, *tree, *all, *count;
  };
  const Page pages[] = {{L"mgr_option_auth", L"auth_device_tree", L"opt_auth_all", L"label_auth_selected_num"},
                        {L"mgr_option_transfer", L"transfer_tree", L"opt_transfer_all", L"label_transfer_selected_num"}};
  for (const Page& p : pages) {
    for (const Clear& c : clears) {
      SCOPED_TRACE(wide_to_utf8(p.tree) + ", cleared by " + c.how);
      RunClient([&p, &c] {
        ServePhones(7);
        Main* f = OpenMain(7);
        ASSERT_NE(f, nullptr);
        Click(f, L"option_device_mgr");
        Click(f, p.option);
        Unfold(f, p.tree, L"甲组");
        Unfold(f, p.tree, L"乙组");
        // From the name of 云手机2 down onto that of 云手机3 (乙组's first two rows).
        auto drag = [f, &p] {
          ui::headless::Flush(f->GetHWND());
          const ui::UiRect a = TreeRow(f, p.tree, L"云手机2")->FindSubControl(L"label_title")->GetPos();
          const ui::UiRect b = TreeRow(f, p.tree, L"云手机3")->FindSubControl(L"label_title")->GetPos();
          const HWND h = f->GetHWND();
          ui::headless::MouseMove(h, a.left + 4, (a.top + a.bottom) / 2);
          ui::headless::ButtonDown(h, a.left + 4, (a.top + a.bottom) / 2);
          ui::headless::MouseMove(h, a.left + 20, (b.top + b.bottom) / 2);
          ui::headless::ButtonUp(h, a.left + 20, (b.top + b.bottom) / 2);
          kit_test::Pump();
        };
        drag();
        ASSERT_EQ(Label(f, p.count), L"2") << "the first drag";
        ASSERT_NE(TreeRow(f, p.tree, L"乙组 (2/4)"), nullptr);
        c.clear(f, p.tree, p.all);
        ASSERT_EQ(Label(f, p.count), L"0");
        drag();
        EXPECT_EQ(Label(f, p.count), L"2") << "the drag again";
        EXPECT_NE(TreeRow(f, p.tree, L"乙组 (2/4)"), nullptr);
        f->Close();
        kit_test::Pump();
      });
    }
  }
}

// The same in the management list: a drag over two grants ticks them again after "全选" was taken
// back or their own boxes unticked them.
TEST(GrantPage, ADragTicksTheGrantsItMeetsAfterTheirTicksWereCleared) {
  struct Clear {
    const char* how;
    std::function<void(Main*, ui::ListBox*)> clear;
  };
  const Clear clears[] = {
      {"a double-click", [](Main* f, ui::ListBox* list) { DoubleClick(f, list->GetItemAt(2)); }},
      {"全选 taken back",
       [](Main* f, ui::ListBox*) {
         Click(f, L"opt_auth_cancel_all");
         Click(f, L"opt_auth_cancel_all");
       }},
      {"the rows' own boxes",
       [](Main* f, ui::ListBox* list) {
         for (int i : {0, 1}) Click(f, dynamic_cast<ui::Box*>(list->GetItemAt(i))->FindSubControl(L"checkbox_select"));
       }},
  };
  for (const Clear& c : clears) {
    SCOPED_TRACE(c.how);
    RunClient([&c] {
      ServePhones(5);
      const int64_t base = (int64_t{1} << 31) + 700;
      Face().SetGrants({{base, 50001, "AC00001", "云手机1", sim::AppFace::kPasswordPhone, "13800000002", 24, "2026-12-15 08:00:00", "2026-12-16 08:00:00", "密码验证", true},
                        {base + 1, 50002, "AC00002", "云手机2", sim::AppFace::kPasswordPhone, "13800000002", 24, "2026-12-15 08:00:00", "2026-12-16 08:00:00", "密码验证", true},
                        {base + 2, 50003, "AC00003", "云手机3", sim::AppFace::kPasswordPhone, "13800000002", 24, "2026-12-15 08:00:00", "2026-12-16 08:00:00", "密码验证", true}});
      Main* f = OpenMain(5);
      ASSERT_NE(f, nullptr);
      Click(f, L"option_device_mgr");
      Click(f, L"mgr_option_auth");
      Click(f, L"option_auth_manager");
      auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"current_auth_list"));
      ASSERT_TRUE(WaitUntil([list] { return list->GetCount() == 3; }));
      // From the first grant's name down onto the second's.
      auto drag = [f, list] {
        ui::headless::Flush(f->GetHWND());
        const ui::UiRect a = dynamic_cast<ui::Box*>(list->GetItemAt(0))->FindSubControl(L"label_auth_status")->GetPos();
        const ui::UiRect b = dynamic_cast<ui::Box*>(list->GetItemAt(1))->FindSubControl(L"label_auth_status")->GetPos();
        const HWND h = f->GetHWND();
        ui::headless::MouseMove(h, a.left + 4, (a.top + a.bottom) / 2);
        ui::headless::ButtonDown(h, a.left + 4, (a.top + a.bottom) / 2);
        ui::headless::MouseMove(h, a.left + 20, (b.top + b.bottom) / 2);
        ui::headless::ButtonUp(h, a.left + 20, (b.top + b.bottom) / 2);
        kit_test::Pump();
      };
      drag();
      ASSERT_EQ(Label(f, L"label_auth_check_count"), L"勾选：2台") << "the first drag";
      c.clear(f, list);
      ASSERT_EQ(Label(f, L"label_auth_check_count"), L"勾选：0台");
      drag();
      EXPECT_EQ(Label(f, L"label_auth_check_count"), L"勾选：2台") << "the drag again";
      EXPECT_TRUE(f->FindControl(L"btn_auth_cancel")->IsEnabled());
      f->Close();
      kit_test::Pump();
    });
  }
}

// A double-click on a group's node folds or unfolds it as its fold box does: the box shows it, a
// later double-click that clears the rows shown leaves the rows of the folded group ticked, and
// the tree rebuilt after a reload keeps the group folded.
TEST(SelectionTrees, ADoubleClickOnAGroupFoldsItAsItsFoldBoxDoes) {
  struct Page {
    const wchar_t *option, *tree, *count;
    int page;
  };
  const Page pages[] = {{L"mgr_option_auth", L"auth_device_tree", L"label_auth_selected_num", 2},
                        {L"mgr_option_transfer", L"transfer_tree", L"label_transfer_selected_num", 3}};
  for (const Page& p : pages) {
    SCOPED_TRACE(wide_to_utf8(p.tree));
    RunClient([&p] {
      ServePhones(7);
      Main* f = OpenMain(7);
      ASSERT_NE(f, nullptr);
      Click(f, L"option_device_mgr");
      Click(f, p.option);
      Unfold(f, p.tree, L"甲组");
      Unfold(f, p.tree, L"乙组");
      auto node = [f, &p] { return dynamic_cast<ui::TreeNode*>(TreeRow(f, p.tree, L"乙组")); };
      auto foldBox = [&node] { return dynamic_cast<ui::CheckBox*>(node()->FindSubControl(L"chk_fold")); };
      DoubleClick(f, node());
      ASSERT_FALSE(node()->IsExpand()) << "the double-click folds the group";
      EXPECT_FALSE(foldBox()->IsSelected()) << "its fold box shows it folded";
      // 乙组's four phones ticked through its box while folded; a double-click on a row of 甲组.
      Click(f, node()->FindSubControl(L"checkbox_select"));
      ASSERT_EQ(Label(f, p.count), L"4");
      DoubleClick(f, TreeRow(f, p.tree, L"云手机1"));
      EXPECT_EQ(Label(f, p.count), L"4") << "the rows of the folded group keep their ticks";
      // Rebuilt after a reload: still folded.
      std::weak_ptr<nbase::WeakFlag> before = node()->GetWeakFlag();
      ::SendMessage(f->GetHWND(), WM_MAINFORM_RELOAD_DEVICES, p.page, 0);
      ASSERT_TRUE(WaitUntil([&node, before] { return before.expired() && node() != nullptr; }));
      EXPECT_FALSE(node()->IsExpand()) << "folded after the rebuild";
      EXPECT_FALSE(foldBox()->IsSelected());
      // Unfolded again by a double-click: its rows are shown, and the next clear takes them.
      DoubleClick(f, node());
      ASSERT_TRUE(node()->IsExpand());
      EXPECT_TRUE(foldBox()->IsSelected());
      DoubleClick(f, TreeRow(f, p.tree, L"云手机1"));
      EXPECT_EQ(Label(f, p.count), L"0");
      f->Close();
      kit_test::Pump();
    });
  }
}

// Each page's reload rebuilds its own tree; the other page's tree follows the phone list once it is
// shown again: a phone granted away leaves the transfer tree, a phone transferred leaves the grant
// tree, and a phone whose grant was cancelled comes back to the transfer tree.
TEST(SelectionTrees, TheOtherPagesTreeFollowsAGrantATransferAndACancel) {
  RunClient([] {
    ServePhones(7);
    Main* f = OpenMain(7);
    ASSERT_NE(f, nullptr);
    Click(f, L"option_device_mgr");
    Click(f, L"mgr_option_transfer");
    ASSERT_NE(TreeRow(f, L"transfer_tree", L"云手机1"), nullptr);
    Click(f, L"mgr_option_auth");
    Unfold(f, L"auth_device_tree", L"甲组");
    Unfold(f, L"auth_device_tree", L"乙组");

    // 云手机1 granted away.
    Tick(f, L"auth_device_tree", L"云手机1");
    TypeInto(f, L"rich_auth_account", L"13800000002");
    TypeInto(f, L"rich_auth_time", L"24");
    TypeInto(f, L"rich_auth_pwd", L"pass1234");
    Click(f, L"btn_auth_save");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([f] { return TreeRow(f, L"auth_device_tree", L"云手机1") == nullptr; }));
    Click(f, L"mgr_option_transfer");
    EXPECT_EQ(TreeRow(f, L"transfer_tree", L"云手机1"), nullptr) << "a phone granted away is not offered for a transfer";
    EXPECT_EQ(TreeRows(f, L"transfer_tree"), 2 + 5);

    // 云手机2 transferred.
    Unfold(f, L"transfer_tree", L"乙组");
    Tick(f, L"transfer_tree", L"云手机2");
    TypeInto(f, L"rich_transfer_acc", L"13800000002");
    TypeInto(f, L"transfer_rich_pwd", L"pass1234");
    Click(f, L"transfer_btn_ok");
    ASSERT_TRUE(WaitUntil([f] { return TreeRow(f, L"transfer_tree", L"云手机2") == nullptr && !f->IsLoadingVisible(); }));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Click(f, L"mgr_option_auth");
    EXPECT_EQ(TreeRow(f, L"auth_device_tree", L"云手机2"), nullptr) << "a phone transferred is not offered for a grant";
    EXPECT_EQ(TreeRows(f, L"auth_device_tree"), 2 + 4);

    // The grant of 云手机1 cancelled: it may be transferred again.
    Click(f, L"option_auth_manager");
    auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"current_auth_list"));
    ASSERT_TRUE(WaitUntil([list] { return list->GetCount() == 1; }));
    Click(f, dynamic_cast<ui::Box*>(list->GetItemAt(0))->FindSubControl(L"checkbox_select"));
    Click(f, L"btn_auth_cancel");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([list] { return list->GetCount() == 0; }));
    ASSERT_TRUE(WaitUntil([f] { return TreeRow(f, L"auth_device_tree", L"云手机1") != nullptr; }));
    Click(f, L"mgr_option_transfer");
    EXPECT_NE(TreeRow(f, L"transfer_tree", L"云手机1"), nullptr) << "back in the transfer tree";

    // 云手机3 transferred, then the grant page opened from a phone's menu (the management tab):
    // its form's tree no longer offers 云手机3.
    Unfold(f, L"transfer_tree", L"乙组");
    Tick(f, L"transfer_tree", L"云手机3");
    Click(f, L"transfer_btn_ok");
    ASSERT_TRUE(WaitUntil([f] { return TreeRow(f, L"transfer_tree", L"云手机3") == nullptr && !f->IsLoadingVisible(); }));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    const std::string code = "AC00005";
    ::SendMessage(f->GetHWND(), WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0);
    Click(f, L"option_auth_device");
    EXPECT_EQ(TreeRow(f, L"auth_device_tree", L"云手机3"), nullptr) << "a phone transferred is not offered for a grant";
    f->Close();
    kit_test::Pump();
  });
}

// What a phone row of either tree shows: its name, the time left (red under three days, black from
// three days on) with both in the tool tip, the model label by the "show_version_model" setting
// (read when the tree is built), and no grant flag.
TEST(SelectionTrees, ARowShowsNameTimeLeftInItsColourTheModelBySettingAndNoGrantFlag) {
  struct Page {
    const wchar_t *option, *tree;
  };
  const Page pages[] = {{L"mgr_option_auth", L"auth_device_tree"}, {L"mgr_option_transfer", L"transfer_tree"}};
  for (const Page& p : pages) {
    for (bool modelShown : {true, false}) {
      SCOPED_TRACE(wide_to_utf8(p.tree) + (modelShown ? ", model shown" : ", model hidden"));
      RunClient([&p, modelShown] {
        ServePhones(4);
        {
          std::vector<sim::AppPhone> phones = Face().Phones();
          phones[0].expireSeconds = 259199;  // 云手机1: just under three days
          phones[1].expireSeconds = 259200;  // 云手机2: three days
          Face().SetPhones(phones);
        }
        Main* f = OpenMain(4);
        ASSERT_NE(f, nullptr);
        update_user_settings([modelShown](UserSettings& s) { s.show_version_model = modelShown; });
        Click(f, L"option_device_mgr");
        Click(f, p.option);
        f->updateAuthTree(true);
        f->updateTransferTree(true);
        Unfold(f, p.tree, L"甲组");
        Unfold(f, p.tree, L"乙组");
        const uint32_t red = ui::GlobalManager::GetTextColor(L"red");
        const uint32_t black = ui::GlobalManager::GetTextColor(L"black");
        ASSERT_NE(red, black);
        struct Row {
          const wchar_t* name;
          int64_t left;
          uint32_t colour;
        };
        for (const Row& r : {Row{L"云手机1", 259199, red}, Row{L"云手机2", 259200, black}}) {
          ui::Box* row = TreeRow(f, p.tree, r.name);
          ASSERT_NE(row, nullptr) << wide_to_utf8(r.name);
          auto* desc = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_desc"));
          ASSERT_NE(desc, nullptr);
          EXPECT_EQ(desc->GetText(), main_window::remaining_text(r.left));
          EXPECT_EQ(desc->GetTextColor(), r.colour) << wide_to_utf8(r.name);
          EXPECT_EQ(row->GetToolTipText(), std::wstring(r.name) + L"  " + main_window::remaining_text(r.left));
          auto* vip = dynamic_cast<ui::Label*>(row->FindSubControl(L"control_vip"));
          ASSERT_NE(vip, nullptr);
          EXPECT_EQ(vip->IsVisible(), modelShown);
          std::shared_ptr<PadInfo> pad;
          {
            auto& store = DataManager::GetInstance();
            auto hold = store.lock();
            pad = store.padMap(hold)[r.left == 259199 ? "AC00001" : "AC00002"];
          }
          if (modelShown) {
            EXPECT_EQ(vip->GetText(), utf8_to_wide(pad->versionLabel));
          }
          EXPECT_TRUE(row->FindSubControl(L"control_authorize_flag")->GetBkImage().empty());
        }
        update_user_settings([](UserSettings& s) { s.show_version_model = true; });
        f->Close();
        kit_test::Pump();
      });
    }
  }
}
