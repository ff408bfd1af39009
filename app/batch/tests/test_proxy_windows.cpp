// The proxy window and its editor on the kit's headless backend against the stand-in service over
// HTTPS: the two virtual lists (twenty row controls for any number of records), ticks and the
// select-all boxes, phones per proxy clamped and kept, sequential matching and the connect buttons,
// a proxy chosen in a row's drop-down, the editor's checks and the 500 limit, deletes refused while
// phones are bound, workbook and text imports with their limits, and the templates read back or
// refused over a FIFO, a device or a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <atomic>
#include <chrono>
#include <thread>

#include "batch/proxy_form.h"
#include "core/config_manager.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "nim_comp/menu.h"
#include "core/utils.h"
#include "proxy_test_env.h"
#include "../../core/tests/hostile_files.h"
#include "ui/combo.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

using namespace batch_test;
using namespace proxy_test;
using batch::ProxyEngine;

namespace {

// Registering from a namespace-scope initialiser puts the environment in place before the tests
// are run. GoogleTest takes ownership of the pointer, so nothing here deletes it.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

// Returns a window whose first load is over, or null when no window was made or the overlay stays
// longer than 15 seconds, so callers assert the result before using it. The pool is passed by
// address: the tests declare it ahead of RunClient, so it outlives the lambda and can serve a
// second Open in the same test.
ProxyForm* Open(batch::BindPool& pool, const std::string& code = "") {
  ProxyForm* f = ProxyForm::Open(nullptr, code, &pool);
  if (!f) return nullptr;
  // Both lists are read once the overlay has gone.
  if (!WaitUntil([f] { return !f->IsLoadingVisible(); }, 15000)) return nullptr;
  // The overlay going is one event in the queue; pumping once more lets what is queued behind it
  // run before the caller looks at rows and labels.
  kit_test::Pump();
  return f;
}

// Finds a row control by the index of the record it carries, not by its place in the list, because
// a few controls are reused for many records. It yields null for a record that is in no visible
// row, such as index 28 before EnsureRowVisible(28). Look the row up again after a reload or a
// scroll, as the same control may then carry another record.
template <class Row>
Row* RowOf(ui::VirtualListBox* list, int index) {
  ui::headless::Flush(list->GetWindow()->GetHWND());
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = dynamic_cast<Row*>(list->GetItemAt(static_cast<size_t>(i)));
    // A control may be hidden or carry no record, so both are ruled out before the index is
    // compared.
    if (row && row->IsVisible() && row->record() && row->record()->index == index) return row;
  }
  return nullptr;
}

// Searches inside one row, because the same control names occur in each row and a lookup over the
// whole window could not tell them apart. A null row, a missing name and a control of another type
// all come out as null, so the result of RowOf can be passed straight in.
template <class T = ui::Control>
T* In(ui::Control* row, const wchar_t* name) {
  auto* box = dynamic_cast<ui::Box*>(row);
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

std::wstring Text(ui::Control* row, const wchar_t* name) {
  auto* l = In<ui::Label>(row, name);
  return l ? l->GetText() : L"<none>";
}

// A name that finds no check box reads as unticked, so it is the expectations of true that also
// prove the box is there.
bool Ticked(ProxyForm* f, const wchar_t* name) {
  auto* c = dynamic_cast<ui::CheckBox*>(f->FindControl(name));
  return c && c->IsSelected();
}

// Page 0 is the phones, any other number the proxies. The switch goes through a click on the tab,
// as a user's would, and the flush lets the newly shown page settle before RowOf looks for visible
// rows.
void ShowTab(ProxyForm* f, int page) {
  Click(f, page == 0 ? L"proxy_setting" : L"proxy_manager");
  ui::headless::Flush(f->GetHWND());
}

// Gives the open editor or null. Null is how the tests learn that it has closed, so a pointer kept
// from before 保存 or a close must not be used again; each opening fetches it anew.
AddProxyForm* Editor() {
  return dynamic_cast<AddProxyForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(AddProxyForm::kClassName, AddProxyForm::kClassName));
}

// Looks for a message box by window class, whichever window raised it. A box therefore has to be
// answered before the next action, or the next wait would be met by the old one. It takes no
// arguments so that it can be handed to WaitUntil as it is.
bool BoxShown() { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }

// Thirty phones less the one at position 2 leave 29 records, and the indexes close up over the
// gap: index 0 is 900001, index 2 is 900004 and index 28 is 900030. The row controls stay within
// kMaxRows however far the list is scrolled.
TEST(ProxyWindow, BothListsKeepTwentyRowControlsAndShowEveryRecord) {
  // Phone 3 is being changed and stays out; phone 1 is bound.
  ArrangePhones(30, [](size_t) { return true; }, [](size_t i) { return i == 2; });
  SimProxies().SetProxies(ManyProxies(25));
  SimProxies().SetBinding("AC00001", {0, "10.0.0.1", "1080", "user1", "pw1"});
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ui::headless::Flush(f->GetHWND());
    ASSERT_EQ(f->deviceList()->GetElementCount(), 29);
    EXPECT_LE(f->deviceList()->GetCount(), ProxyForm::kMaxRows);
    EXPECT_EQ(TextOf(f, L"label_device_selected_num"), L"29");
    EXPECT_TRUE(Ticked(f, L"cb_select_all"));
    EXPECT_TRUE(f->FindControl(L"btn_assign_ip")->IsEnabled());
    // Proxies start unticked while phones start ticked, so right after opening the matching button
    // is enabled and the batch delete is not.
    EXPECT_FALSE(f->FindControl(L"btn_batch_delete_ip")->IsEnabled());

    auto* first = RowOf<ProxyDeviceListItem>(f->deviceList(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Text(first, L"label_list_no"), L"0");
    EXPECT_EQ(Text(first, L"label_device_id"), L"900001");
    EXPECT_EQ(Text(first, L"label_device_name"), L"云手机1");
    EXPECT_EQ(In(first, L"proxy_status")->GetToolTipText(), L"已连接");
    EXPECT_TRUE(In(first, L"btn_disconnect")->IsVisible());
    EXPECT_FALSE(In(first, L"btn_connect")->IsVisible());
    auto* combo = In<ui::Combo>(first, L"combo_ip_list");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetText(), L"10.0.0.1") << "the bound proxy is shown";
    EXPECT_EQ(combo->GetToolTipText(), L"10.0.0.1:1080");
    Click(f, combo);
    EXPECT_TRUE(combo->IsDropBoxShown());
    EXPECT_EQ(combo->GetEntryCount(), 25) << "every proxy once it is opened";
    // Positions count from 0: the bound proxy is entry 0 and the last of the 25 is entry 24,
    // 10.0.0.25.
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(combo->GetItemText(24), L"10.0.0.25");
    combo->CloseDropBox();
    kit_test::Pump();
    auto* second = RowOf<ProxyDeviceListItem>(f->deviceList(), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Text(second, L"label_device_id"), L"900002");
    EXPECT_EQ(In(second, L"proxy_status")->GetToolTipText(), L"未连接");
    EXPECT_EQ(In<ui::Label>(second, L"label_expire_time")->GetText(), L"2天0时0分") << "under three days: red";
    EXPECT_EQ(Text(RowOf<ProxyDeviceListItem>(f->deviceList(), 2), L"label_device_id"), L"900004");
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("proxy_phones")));

    // The last phone comes into one of the twenty rows when the list is scrolled to its end.
    f->deviceList()->EnsureRowVisible(28);
    kit_test::Pump();
    auto* last = RowOf<ProxyDeviceListItem>(f->deviceList(), 28);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Text(last, L"label_device_id"), L"900030");
    EXPECT_LE(f->deviceList()->GetCount(), ProxyForm::kMaxRows);

    ShowTab(f, 1);
    ASSERT_EQ(f->ipList()->GetElementCount(), 25);
    auto* proxy = RowOf<ProxyIPListItem>(f->ipList(), 0);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(Text(proxy, L"label_ip_addr"), L"10.0.0.1");
    EXPECT_EQ(Text(proxy, L"label_ip_port"), L"1080");
    EXPECT_EQ(Text(proxy, L"label_account"), L"user1");
    EXPECT_EQ(Text(proxy, L"label_password"), L"******") << "a password never shows in the list";
    EXPECT_EQ(Text(proxy, L"label_bind_num"), L"1");
    EXPECT_EQ(In(proxy, L"label_bind_num")->GetToolTipText(), L"关联设备数：1");
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("proxy_list")));
    f->deviceList()->EnsureRowVisible(0);
  });
}

// The number is checked in four places: the text in the field, the window's own value, a second
// window opened later, and the stored setting.
TEST(ProxyWindow, PhonesPerProxyIsClampedAndKept) {
  ArrangePhones(1, [](size_t) { return true; });
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    struct Case {
      std::wstring typed, shown;
      int kept;
    };
    // The range is 1 to 99: 0 is raised to 1 and 250 cut to 99. The eleven nines do not fit 32
    // bits and must still end at 99 instead of wrapping to some other number; 7 lies inside the
    // range and passes unchanged.
    const Case cases[] = {{L"0", L"1", 1}, {L"250", L"99", 99}, {L"99999999999", L"99", 99}, {L"7", L"7", 7}};
    auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_ip_assign_num"));
    for (const Case& c : cases) {
      TypeOver(f, L"rich_ip_assign_num", c.typed);
      EXPECT_EQ(edit->GetText(), c.shown) << "typed " << wide_to_utf8(c.typed);
      EXPECT_EQ(f->ipAssignNum(), c.kept);
    }
    // Backspace empties the field, which stays empty while it is typed into (its value 1), so a
    // number can follow; an emptied field that is left shows 1.
    TypeOver(f, L"rich_ip_assign_num", L"1");
    // End puts the caret behind the single digit, so that Backspace has a character before it to
    // remove.
    ui::headless::KeyPress(f->GetHWND(), VK_END);
    ui::headless::KeyPress(f->GetHWND(), VK_BACK, L'\b');
    kit_test::Pump();
    EXPECT_EQ(edit->GetText(), L"");
    EXPECT_EQ(f->ipAssignNum(), 1);
    ui::headless::TypeText(f->GetHWND(), L"5");
    kit_test::Pump();
    EXPECT_EQ(edit->GetText(), L"5");
    EXPECT_EQ(f->ipAssignNum(), 5);
    TypeInto(f, L"rich_ip_assign_num", L"");
    EXPECT_EQ(f->ipAssignNum(), 1);
    // Losing the focus is what writes the 1 into the field. The value was 1 already while the text
    // was empty, so only the text changes here.
    f->KillFocus();
    kit_test::Pump();
    EXPECT_EQ(edit->GetText(), L"1") << "an emptied field that is left";
    // The number left behind is 7 and not 1, since 1 is what an empty field falls back to and
    // would not prove that the second window read the kept value.
    TypeOver(f, L"rich_ip_assign_num", L"7");
    EXPECT_EQ(f->ipAssignNum(), 7);
    // The first window is closed and the queue pumped before the next Open, so that the second one
    // has to fill its field from what was kept.
    f->Close();
    kit_test::Pump();
    ProxyForm* again = Open(pool);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ipAssignNum(), 7);
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(again->FindControl(L"rich_ip_assign_num"))->GetText(), L"7");
  });
  // The default of 0 lies outside 1 to 99, so a missing key cannot pass for a kept value. An
  // ASSERT inside the lambda leaves only the lambda, so this line runs even after such a failure.
  EXPECT_EQ(ConfigManager::GetInstance().settingsProfile().GetInt("CONFIG", "ip_assign_num", 0), 7);
}

// Follows one tick through everything that depends on it: the count, the select-all box, the
// buttons and the engine's record. The second half opens the window again with no phones at all.
TEST(ProxyWindow, TicksDriveSelectAllTheCountAndTheButtons) {
  ArrangePhones(3, [](size_t) { return true; });
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(Ticked(f, L"cb_select_all")) << "phones start ticked";
    // The box is ticked at the start, so this click clears it and unticks the three phones with
    // it.
    Click(f, L"cb_select_all");
    EXPECT_EQ(TextOf(f, L"label_device_selected_num"), L"0");
    for (const wchar_t* b : {L"btn_assign_ip", L"btn_connect_all", L"btn_disconnect_all"})
      EXPECT_FALSE(f->FindControl(b)->IsEnabled()) << wide_to_utf8(b);
    for (int i = 0; i < 3; ++i) {
      // Read before each click, so it covers none, one and two phones ticked out of three. The box
      // may come on only with the third, which is checked after the loop.
      EXPECT_FALSE(Ticked(f, L"cb_select_all"));
      Click(f, In(RowOf<ProxyDeviceListItem>(f->deviceList(), i), L"cb_check_status"));
      EXPECT_EQ(TextOf(f, L"label_device_selected_num"), std::to_wstring(i + 1));
      EXPECT_TRUE(f->FindControl(L"btn_connect_all")->IsEnabled());
    }
    EXPECT_TRUE(Ticked(f, L"cb_select_all")) << "every phone ticked one by one";
    Click(f, In(RowOf<ProxyDeviceListItem>(f->deviceList(), 1), L"cb_check_status"));
    EXPECT_FALSE(Ticked(f, L"cb_select_all"));
    // The map is keyed by the phone's code, and AC00002 is the phone in row 1. The untick has to
    // reach this record, because a tick held by the row control alone would be lost when the
    // control is reused.
    EXPECT_FALSE(f->engine().deviceMap["AC00002"]->ticked);
    f->Close();
    kit_test::Pump();
  });
  // No phone ticked in the main list: both lists still load, the device list is empty.
  ArrangePhones(3, [](size_t) { return false; });
  SimProxies().SetProxies(ManyProxies(2));
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->deviceList()->GetElementCount(), 0);
    EXPECT_EQ(f->ipList()->GetElementCount(), 2);
    // None ticked out of none must not be taken for every phone ticked.
    EXPECT_FALSE(Ticked(f, L"cb_select_all"));
  });
}

// The phones read again after a binding keep the ticks the user gave them: a phone unticked before
// one row's 断开 stays unticked, so 顺序匹配 afterwards passes over it as before.
TEST(ProxyWindow, TicksSurviveTheReloadAfterABinding) {
  ArrangePhones(3, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(1));
  // The binding gives row 0 a 断开 button to press, and pressing it is what makes the window read
  // the phones again.
  SimProxies().SetBinding("AC00001", {0, "10.0.0.1", "1080", "user1", "pw1"});
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    // Five places on the single proxy are enough for the three phones, so when phone 2 is left
    // unbound further down, its missing tick is the reason and not a lack of room.
    TypeOver(f, L"rich_ip_assign_num", L"5");
    Click(f, In(RowOf<ProxyDeviceListItem>(f->deviceList(), 1), L"cb_check_status"));
    ASSERT_EQ(TextOf(f, L"label_device_selected_num"), L"2");

    Click(f, In(RowOf<ProxyDeviceListItem>(f->deviceList(), 0), L"btn_disconnect"));
    ASSERT_TRUE(WaitUntil([&] { return !SimProxies().Binding("AC00001", nullptr) && !f->IsLoadingVisible(); }, 20000));
    // The service drops the binding before the window has read the phones again. Waiting for the
    // engine's own record to change makes sure the ticks below are those after the reload.
    ASSERT_TRUE(WaitUntil([&] { return !f->engine().deviceMap["AC00001"]->bound; }));
    EXPECT_FALSE(f->engine().deviceMap["AC00002"]->ticked) << "unticked before the reload";
    EXPECT_EQ(TextOf(f, L"label_device_selected_num"), L"2");
    EXPECT_FALSE(Ticked(f, L"cb_select_all"));
    // The record was checked above; this checks that the row drawn from it shows the same, looked
    // up anew because the list has been filled again.
    auto* row = RowOf<ProxyDeviceListItem>(f->deviceList(), 1);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(In<ui::CheckBox>(row, L"cb_check_status")->IsSelected());

    Click(f, L"btn_assign_ip");
    ASSERT_TRUE(WaitUntil([&] { return SimProxies().Bindings().size() == 2 && !f->IsLoadingVisible(); }, 20000));
    // The wait above ends as soon as two bindings exist. The extra 300 milliseconds leave time for
    // an unwanted third one to arrive before its absence is checked.
    kit_test::PumpFor(300);
    EXPECT_TRUE(SimProxies().Binding("AC00001", nullptr));
    EXPECT_FALSE(SimProxies().Binding("AC00002", nullptr)) << "a phone the user unticked";
    EXPECT_TRUE(SimProxies().Binding("AC00003", nullptr));
  });
}

TEST(ProxyWindow, SequentialMatchingTheConnectButtonsAndARowsDropDown) {
  ArrangePhones(4, [](size_t i) { return i < 3; });
  SimProxies().SetProxies(ManyProxies(2));
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    TypeOver(f, L"rich_ip_assign_num", L"2");
    ASSERT_EQ(f->ipAssignNum(), 2);
    // Requests are counted from a baseline, and each phone takes one, so matching three phones
    // must raise the count by exactly 3.
    const size_t before = SimProxies().BindRequests().size();
    Click(f, L"btn_assign_ip");
    ASSERT_TRUE(WaitUntil([&] { return SimProxies().BindRequests().size() == before + 3 && !f->IsLoadingVisible(); }, 20000));
    // The service holds the bindings before the window has read them back, so the engine's record
    // is waited for as well; the proxy's count of 2 below depends on that reload.
    ASSERT_TRUE(WaitUntil([&] { return f->engine().deviceMap["AC00003"]->bound; }));
    sim::SimProxyBinding b;
    ASSERT_TRUE(SimProxies().Binding("AC00001", &b));
    EXPECT_EQ(b.proxyIp, "10.0.0.1");
    ASSERT_TRUE(SimProxies().Binding("AC00002", &b));
    EXPECT_EQ(b.proxyIp, "10.0.0.1");
    ASSERT_TRUE(SimProxies().Binding("AC00003", &b));
    EXPECT_EQ(b.proxyIp, "10.0.0.2");
    EXPECT_FALSE(SimProxies().Binding("AC00004", nullptr)) << "not in the window";
    // Proxies are keyed by "address:port", so the port belongs in the lookup.
    EXPECT_EQ(f->engine().ipMap["10.0.0.1:1080"]->ipProxyCount, 2);

    // Matching again binds nobody, and says why: every ticked phone is bound.
    const size_t matched = SimProxies().BindRequests().size();
    Click(f, L"btn_assign_ip");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), utf8_to_wide(ProxyForm::kAllBoundText));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_FALSE(f->IsLoadingVisible());
    EXPECT_EQ(SimProxies().BindRequests().size(), matched);

    // "全部断开" disconnects the three; then phone 1 takes the second proxy from its drop-down.
    Click(f, L"btn_disconnect_all");
    ASSERT_TRUE(WaitUntil([&] { return SimProxies().Bindings().empty() && !f->IsLoadingVisible(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return !f->engine().deviceMap["AC00001"]->bound; }));
    auto* row = RowOf<ProxyDeviceListItem>(f->deviceList(), 0);
    ASSERT_NE(row, nullptr);
    auto* combo = In<ui::Combo>(row, L"combo_ip_list");
    // A selection of -1 means that no proxy is chosen, as phone 1 was just disconnected.
    EXPECT_EQ(combo->GetCurSel(), -1);
    Click(f, combo);
    ASSERT_TRUE(combo->IsDropBoxShown());
    // Entry 1 is the second proxy. The choice is written to the phone's record at once, but the
    // service hears of it only when 连接 is pressed.
    ASSERT_TRUE(combo->SelectItem(1, true));
    combo->CloseDropBox();
    kit_test::Pump();
    EXPECT_EQ(f->engine().deviceMap["AC00001"]->proxyIp, "10.0.0.2");
    // Disconnects count as bind requests too: the 3 above the baseline are those of 全部断开, and
    // choosing an entry adds none.
    EXPECT_EQ(SimProxies().BindRequests().size(), matched + 3) << "choosing sends nothing";
    Click(f, In(row, L"btn_connect"));
    ASSERT_TRUE(WaitUntil([&] { return SimProxies().Binding("AC00001", nullptr) && !f->IsLoadingVisible(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return f->engine().deviceMap["AC00001"]->bound; }));
    ASSERT_TRUE(SimProxies().Binding("AC00001", &b));
    EXPECT_EQ(b.proxyIp, "10.0.0.2");
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("proxy_bound")));
  });
  const auto cmds = SimProxies().Commands("AC00001");
  // Phone 1 received three commands in order: the connect from matching, the disconnect, and the
  // connect through the chosen proxy. The size is asserted because entries 1 and 2 are read next.
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[1].operationType, 1);
  EXPECT_EQ(cmds[2].hw, "proxy -r socks5 -a 10.0.0.2 -p 1080 -s user2 -k pw2 -e");
}

// Proxy user names of 60 to 90 characters are common (a user id with a session or region suffix).
const std::string kAccount69 = "user-8f3a2c41d9b7e605-region-hk-session-7c1e9a0b42d3f8e6-ttl-30-stick";
// The suffix adds 21 characters to the 69, which makes 90 and stays well below the 255 bytes at
// which a user name is refused.
const std::string kAccount90 = kAccount69 + "-zone-residential-a12";

// One editor is taken through all the refusals, then through a valid new proxy; a second one then
// changes the stored proxy's name alone. The long user name and the marks in the passwords must
// come through both unshortened and unchanged.
TEST(ProxyWindow, TheEditorRefusesWhatWouldReachTheCommandsAndKeepsTheId) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.1", "1080", "旧名", kAccount69, "p!#%:w")});
  const uint64_t adds = Face().Count(Path(ProxyEngine::kAddPath));
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    Click(f, L"btn_add_ip");
    AddProxyForm* e = Editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(TextOf(e, L"lable_title"), L"添加代理");
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(e->FindControl(L"rich_server_name"))->GetText(), L"");
    EXPECT_FALSE(::IsWindowEnabled(f->GetHWND())) << "the editor is modal over the proxy window";
    struct Case {
      const wchar_t *address, *port, *account, *password;
      const char* message;
    };
    // One byte more than the 255 that SOCKS5's one-byte length field can express. It is declared
    // ahead of the table because the table keeps pointers into it.
    const std::wstring long256(256, L'a');
    // One fault is reported at a time and the address comes first: with everything empty the
    // message is about the address, and the port is named only once the address is good. 65536 is
    // one above the highest port number.
    const Case cases[] = {
        {L"", L"", L"", L"", batch::kAddressEmptyText},
        {L"10.1.2.3", L"", L"", L"", batch::kPortEmptyText},
        {L"1.2.3.4 ;reboot", L"1080", L"", L"", batch::kAddressInvalidText},
        {L"10.1.2", L"1080", L"", L"", batch::kAddressInvalidText},
        {L"localhost", L"1080", L"", L"", batch::kAddressInvalidText},
        {L"255.255.255.255", L"1080", L"", L"", batch::kAddressInvalidText},
        {L"-bad.internal", L"1080", L"", L"", batch::kAddressInvalidText},
        {L"10.1.2.3", L"65536", L"", L"", batch::kPortInvalidText},
        {L"10.1.2.3", L"1080", L"u", L"a;reboot", batch::kCredentialInvalidText},
        // Longer than SOCKS5 takes: refused with a word, never cut.
        {L"10.1.2.3", L"1080", long256.c_str(), L"x", "用户名超过255个字节"},
        {L"10.1.2.3", L"1080", L"u", long256.c_str(), "密码超过255个字节"},
    };
    for (const Case& c : cases) {
      // All four fields are typed in each round, the empty ones too, because the editor stays open
      // with the previous case's text and an old fault would hide the one under test.
      TypeInto(e, L"rich_ip_addr", c.address);
      TypeInto(e, L"rich_port", c.port);
      TypeInto(e, L"rich_account", c.account);
      TypeInto(e, L"rich_password", c.password);
      Click(e, L"btn_ok");
      ASSERT_TRUE(WaitUntil(BoxShown, 3000)) << wide_to_utf8(c.address);
      EXPECT_EQ(e->lastMessage(), utf8_to_wide(c.message)) << wide_to_utf8(c.address) << " " << wide_to_utf8(c.port);
      ASSERT_TRUE(AnswerMsgBox(true, true));
      // The same pointer, and not merely some editor: a refusal must keep the very window with
      // what the user typed.
      ASSERT_EQ(Editor(), e) << "the editor stays open";
    }
    EXPECT_EQ(Face().Count(Path(ProxyEngine::kAddPath)), adds);

    // A user name of 90 characters and a password of ordinary marks are taken whole.
    TypeInto(e, L"rich_ip_addr", L"node1.internal");
    TypeInto(e, L"rich_port", L"1090");
    TypeInto(e, L"rich_account", utf8_to_wide(kAccount90));
    TypeInto(e, L"rich_password", L"s3!#%:cret");
    auto* password = dynamic_cast<ui::RichEdit*>(e->FindControl(L"rich_password"));
    // The display text is what gets drawn, unlike the field's real text, and must not contain the
    // typed password.
    EXPECT_EQ(password->GetDisplayText().find(L"s3!#%:cret"), std::wstring::npos) << "typed into a password field";
    ASSERT_TRUE(ui::headless::SavePng(e->GetHWND(), ShotPath("proxy_editor")));
    Click(e, L"btn_ok");
    ASSERT_TRUE(WaitUntil([] { return Editor() == nullptr; }));
    // The editor closes before the new list has been read back, so the two proxies and the
    // overlay's end are waited for separately.
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipList.size() == 2 && !f->IsLoadingVisible(); }));
    EXPECT_TRUE(::IsWindowEnabled(f->GetHWND()));

    // An edit carries its id: the stored proxy changes, none is added.
    const int32_t id = SimProxies().Proxies()[0].id;
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_edit"));
    e = Editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(TextOf(e, L"lable_title"), L"修改代理");
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(e->FindControl(L"rich_server_name"))->GetText(), L"旧名");
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(e->FindControl(L"rich_ip_addr"))->GetText(), L"10.0.0.1");
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(e->FindControl(L"rich_account"))->GetText(), utf8_to_wide(kAccount69))
        << "a stored value is shown whole";
    // Only the name is retyped. The address, user name and password have to travel from the record
    // through the editor and back, which the stored values after the run confirm.
    TypeInto(e, L"rich_server_name", L"新名");
    Click(e, L"btn_ok");
    ASSERT_TRUE(WaitUntil([] { return Editor() == nullptr; }));
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipMap["10.0.0.1:1080"]->serverName == "新名"; }));
    EXPECT_EQ(SimProxies().Proxies()[0].id, id);
  });
  const auto proxies = SimProxies().Proxies();
  ASSERT_EQ(proxies.size(), 2u);
  EXPECT_EQ(proxies[0].serverName, "新名");
  EXPECT_EQ(proxies[0].account, kAccount69) << "an edit of the name alone keeps the user name whole";
  EXPECT_EQ(proxies[0].password, "p!#%:w");
  EXPECT_EQ(proxies[1].ipAddress, "node1.internal");
  EXPECT_EQ(proxies[1].account, kAccount90);
  EXPECT_EQ(proxies[1].password, "s3!#%:cret");
}

// A new proxy, or an edit, whose address and port another listed proxy has is refused over the
// proxy window before anything is sent: the list would show only one of the two. An edit that keeps
// its own address and port, and a new proxy on another port of a listed address, go out.
TEST(ProxyWindow, AnAddOrEditOntoAListedAddressAndPortIsRefused) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.1", "1080", "甲"), SimProxy("10.0.0.2", "1080", "乙")});
  batch::BindPool pool;
  // New proxies and edits go out on the same path, so one counter covers both kinds of case below.
  const uint64_t adds = Face().Count(Path(ProxyEngine::kAddPath));
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    struct Case {
      const char* name;
      int editRow;  // -1: a new proxy
      const wchar_t *address, *port;
    };
    // Both cases end on the pair held by row 0, once from a new record and once from row 1, so the
    // same message naming number 0 is expected for both.
    const Case cases[] = {
        {"a new proxy on the first row's address and port", -1, L"10.0.0.1", L"1080"},
        {"the second row edited onto the first row's", 1, L"10.0.0.1", L"1080"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.editRow < 0) {
        Click(f, L"btn_add_ip");
      } else {
        Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), c.editRow), L"btn_edit"));
      }
      ASSERT_NE(Editor(), nullptr);
      TypeInto(Editor(), L"rich_server_name", L"重复");
      TypeInto(Editor(), L"rich_ip_addr", c.address);
      TypeInto(Editor(), L"rich_port", c.port);
      Click(Editor(), L"btn_ok");
      ASSERT_TRUE(WaitUntil(BoxShown, 3000)) << "nothing was said";
      // The text is read from the proxy window and not from the editor: the values pass the
      // editor's own checks, and only the window knows which pairs are listed already.
      EXPECT_EQ(f->lastMessage(), L"【序号:0, IP:10.0.0.1:1080】该代理IP和端口已在列表中，请勿重复添加！");
      ASSERT_TRUE(AnswerMsgBox(true, true));
      EXPECT_EQ(Face().Count(Path(ProxyEngine::kAddPath)), adds) << "sent to the service";
      EXPECT_FALSE(f->IsLoadingVisible());
    }
    // Its own address and port, and another port of a listed address.
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_edit"));
    ASSERT_NE(Editor(), nullptr);
    TypeInto(Editor(), L"rich_server_name", L"甲二");
    Click(Editor(), L"btn_ok");
    // The name is waited for in the engine's map, which shows that the list was read back; without
    // that the next click could land while the overlay is still up.
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipMap["10.0.0.1:1080"]->serverName == "甲二" && !f->IsLoadingVisible(); }));
    Click(f, L"btn_add_ip");
    ASSERT_NE(Editor(), nullptr);
    TypeInto(Editor(), L"rich_ip_addr", L"10.0.0.1");
    TypeInto(Editor(), L"rich_port", L"1081");
    Click(Editor(), L"btn_ok");
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipList.size() == 3 && !f->IsLoadingVisible(); }));
    EXPECT_FALSE(BoxShown());
  });
  EXPECT_EQ(Face().Count(Path(ProxyEngine::kAddPath)), adds + 2) << "the edit of its own and the other port";
  const auto stored = SimProxies().Proxies();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].serverName, "甲二");
  EXPECT_EQ(stored[1].ipAddress, "10.0.0.2") << "the refused edit changed the stored proxy";
  EXPECT_EQ(stored[1].serverName, "乙");
  EXPECT_EQ(stored[2].serverPort, "1081");
}

// A stored proxy that fails the check is named with the reason instead of being sent silently.
TEST(ProxyWindow, ConnectingThroughAProxyThatFailsTheCheckSaysWhich) {
  ArrangePhones(1, [](size_t) { return true; });
  // The semicolon in the user name is what the check refuses. The record is put straight into the
  // service, so it reaches the list without having passed the editor.
  SimProxies().SetProxies({SimProxy("10.0.0.5", "1080", "", "user;one", "pw")});
  // The binding names the same proxy, so the phone has one chosen from the start and 全部连接 has
  // something to try.
  SimProxies().SetBinding("AC00001", {0, "10.0.0.5", "1080", "user;one", "pw"});
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    Click(f, L"btn_connect_all");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), utf8_to_wide(std::string("代理 10.0.0.5:1080 无法连接（1台设备未连接）：") +
                                             batch::kCredentialInvalidText));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
  });
  // A binding arranged through SetBinding does not count as a request, so any entry here would
  // have come from the window.
  EXPECT_TRUE(SimProxies().BindRequests().empty());
}

// 顺序匹配 with every stored proxy failing the check names them, with the phones each left unbound,
// and sends nothing.
TEST(ProxyWindow, SequentialMatchingWithEveryProxyRefusedSaysWhich) {
  ArrangePhones(3, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.5", "1080", "", "user;one", "pw"), SimProxy("10.0.0.6", "1080", "", "u", "-e\n")});
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    TypeOver(f, L"rich_ip_assign_num", L"2");
    Click(f, L"btn_assign_ip");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000)) << "nothing was said";
    const std::string why = batch::kCredentialInvalidText;
    // With two phones per proxy the three phones are shared out as 2 and 1, and these are the
    // counts the message gives, one line per proxy in list order.
    EXPECT_EQ(f->lastMessage(), utf8_to_wide("代理 10.0.0.5:1080 无法连接（2台设备未连接）：" + why +
                                             "\n代理 10.0.0.6:1080 无法连接（1台设备未连接）：" + why));
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("proxy_match_refused")));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }));
  });
  EXPECT_TRUE(SimProxies().BindRequests().empty());
}

// With 500 proxies listed an edit still goes out (it replaces its proxy); only a new one is refused.
TEST(ProxyWindow, With500ProxiesListedAnEditIsSentAndANewOneRefused) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(500));
  batch::BindPool pool;
  const uint64_t adds = Face().Count(Path(ProxyEngine::kAddPath));
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_edit"));
    ASSERT_NE(Editor(), nullptr);
    TypeInto(Editor(), L"rich_server_name", L"改名");
    Click(Editor(), L"btn_ok");
    ASSERT_TRUE(WaitUntil([] { return Editor() == nullptr; }));
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipMap["10.0.0.1:1080"]->serverName == "改名" && !f->IsLoadingVisible(); }));
    EXPECT_FALSE(BoxShown());
    // Still 500 after the edit: it replaced a record, where adding one would have made 501.
    EXPECT_EQ(f->engine().ipList.size(), 500u);

    Click(f, L"btn_add_ip");
    ASSERT_NE(Editor(), nullptr);
    TypeInto(Editor(), L"rich_ip_addr", L"10.9.9.9");
    TypeInto(Editor(), L"rich_port", L"1080");
    Click(Editor(), L"btn_ok");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    // The values themselves are valid, so the editor lets them through; it is the window that
    // refuses, as 500 listed and one new would make 501.
    EXPECT_EQ(f->lastMessage(), utf8_to_wide(batch::kTooManyText));
    EXPECT_EQ(Editor(), nullptr) << "the editor closes all the same";
    ASSERT_TRUE(AnswerMsgBox(true, true));
  });
  EXPECT_EQ(Face().Count(Path(ProxyEngine::kAddPath)), adds + 1) << "the edit only";
  const auto stored = SimProxies().Proxies();
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(stored[0].serverName, "改名");
}

// A phone row whose chosen proxy was deleted shows no proxy (not the one that moved into its
// place), and its 连接 says that a proxy must be chosen; 全部连接, 全部断开 and 顺序匹配 with nothing to
// send say why instead of doing nothing.
TEST(ProxyWindow, ConnectsWithNothingToSendSaySo) {
  ArrangePhones(2, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(2));
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    struct Case {
      const char* what;
      const wchar_t* button;
      const char* message;
    };
    // Both run first, while no phone has a proxy chosen or bound; the steps below change that.
    const Case nothing[] = {{"全部连接 without a chosen proxy", L"btn_connect_all", ProxyForm::kNothingToConnectText},
                            {"全部断开 without a proxy", L"btn_disconnect_all", ProxyForm::kNothingToDisconnectText}};
    for (const Case& c : nothing) {
      Click(f, c.button);
      ASSERT_TRUE(WaitUntil(BoxShown, 3000)) << c.what;
      EXPECT_EQ(f->lastMessage(), utf8_to_wide(c.message)) << c.what;
      ASSERT_TRUE(AnswerMsgBox(true, true));
      EXPECT_FALSE(f->IsLoadingVisible()) << c.what;
    }

    // Phone 1 chooses the first proxy, which is then deleted: the second moves to its position.
    auto* row = RowOf<ProxyDeviceListItem>(f->deviceList(), 0);
    ASSERT_NE(row, nullptr);
    auto* combo = In<ui::Combo>(row, L"combo_ip_list");
    Click(f, combo);
    ASSERT_TRUE(combo->IsDropBoxShown());
    // Choosing binds nothing, so the proxy still counts no phones and its deletion below is not
    // refused.
    ASSERT_TRUE(combo->SelectItem(0, true));
    combo->CloseDropBox();
    kit_test::Pump();
    ASSERT_EQ(f->engine().deviceMap["AC00001"]->proxyIp, "10.0.0.1");
    ShowTab(f, 1);
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_delete"));
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipList.size() == 1 && !f->IsLoadingVisible(); }));
    ShowTab(f, 0);
    row = RowOf<ProxyDeviceListItem>(f->deviceList(), 0);
    ASSERT_NE(row, nullptr);
    combo = In<ui::Combo>(row, L"combo_ip_list");
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_EQ(combo->GetText(), L"") << "not the proxy that moved into the deleted one's place";
    Click(f, In(row, L"btn_connect"));
    ASSERT_TRUE(WaitUntil(BoxShown, 3000)) << "连接 said nothing";
    EXPECT_EQ(f->lastMessage(), utf8_to_wide(ProxyForm::kChooseProxyText));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_FALSE(f->IsLoadingVisible());

    // 顺序匹配: with one phone per proxy the remaining proxy takes phone 1; phone 2 is left.
    TypeOver(f, L"rich_ip_assign_num", L"1");
    Click(f, L"btn_assign_ip");
    ASSERT_TRUE(WaitUntil([f] { return f->engine().deviceMap["AC00001"]->bound && !f->IsLoadingVisible(); }, 20000));
    EXPECT_FALSE(f->engine().deviceMap["AC00002"]->bound);
    // No proxy has room for phone 2.
    Click(f, L"btn_assign_ip");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000)) << "顺序匹配 said nothing";
    EXPECT_EQ(f->lastMessage(), utf8_to_wide(ProxyForm::kNoRoomText));
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("proxy_no_room")));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_FALSE(f->IsLoadingVisible());
  });
  EXPECT_EQ(SimProxies().BindRequests().size(), 1u) << "only 顺序匹配's binding of phone 1";
}

// Goes from a single delete to a ticked one that includes the bound proxy, then to a ticked one
// without it. Only the third may reach the service.
TEST(ProxyWindow, ProxiesInUseAreNotDeleted) {
  ArrangePhones(2, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(3));
  SimProxies().SetBinding("AC00001", {0, "10.0.0.1", "1080", "user1", "pw1"});
  const uint64_t deletes = Face().Count(Path(ProxyEngine::kDeletePath));
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_delete"));
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), L"【序号:0, IP:10.0.0.1】该代理IP已被1台设备绑定，请断开后再删除！");
    ASSERT_TRUE(AnswerMsgBox(true, true));

    // Ticked: the bound one (counted from 0) stops the whole delete.
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 2), L"cb_iplist_check_status"));
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"cb_iplist_check_status"));
    EXPECT_EQ(TextOf(f, L"label_ip_selected_num"), L"2");
    ASSERT_TRUE(f->FindControl(L"btn_batch_delete_ip")->IsEnabled());
    Click(f, L"btn_batch_delete_ip");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), L"【序号:0, IP:10.0.0.1】该代理IP已被1台设备绑定，请全部断开后再删除！");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(SimProxies().Proxies().size(), 3u);

    // This second click on row 0 unticks the bound proxy. Rows 1 and 2 are then ticked, and
    // deleting them leaves only the bound one.
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"cb_iplist_check_status"));
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 1), L"cb_iplist_check_status"));
    Click(f, L"btn_batch_delete_ip");
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipList.size() == 1 && !f->IsLoadingVisible(); }));
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_delete"));
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(f->engine().ipList.size(), 1u);
  });
  const auto left = SimProxies().Proxies();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ipAddress, "10.0.0.1");
  // The two free proxies went out in a single request, and the refused ticked delete before it
  // sent none.
  EXPECT_EQ(Face().Count(Path(ProxyEngine::kDeletePath)), deletes + 1);
}

// A listed proxy whose row came without a usable id can be neither deleted (alone or ticked) nor
// changed: each says so, and nothing is sent that would name another record or add it again.
TEST(ProxyWindow, AProxyReadWithoutAnIdIsNeitherDeletedNorChanged) {
  ArrangePhones(2, [](size_t) { return true; });
  sim::AppBodyFault proxies;
  // The id is 2 to the power of 32, one more than 32 bits can hold, and would turn into 0 if it
  // were cut to that width. The row is otherwise complete, so the proxy is still listed.
  proxies.rawBody =
      R"({"code":200,"msg":"","total":1,"rows":[{"id":"4294967296","serverName":"a","ipAddress":"10.0.0.1",)"
      R"("serverPort":"1080","account":"user1","password":"pw1","ipProxyCount":0}]})";
  Face().SetBodyFault(Path(ProxyEngine::kProxyPath), proxies);
  // Adds up the batch delete, the single delete and the path shared by adding and editing, so a
  // request on any of the three shows in the comparison at the end.
  const uint64_t sent = Face().Count(Path(ProxyEngine::kDeletePath)) +
                        Face().Count(Path(ProxyEngine::kDeleteOnePath)) + Face().Count(Path(ProxyEngine::kAddPath));
  const std::wstring said = L"【序号:0, IP:10.0.0.1】该代理缺少服务端编号，无法修改或删除！";
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    ASSERT_EQ(f->engine().ipList.size(), 1u);
    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"btn_delete"));
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), said);
    ASSERT_TRUE(AnswerMsgBox(true, true));

    Click(f, In(RowOf<ProxyIPListItem>(f->ipList(), 0), L"cb_iplist_check_status"));
    Click(f, L"btn_batch_delete_ip");
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), said);
    ASSERT_TRUE(AnswerMsgBox(true, true));

    // The editor hands back the row's record, changed.
    batch::ProxyIpInfo edited = *f->engine().ipMap["10.0.0.1:1080"];
    edited.serverName = "renamed";
    f->onProxyAdded(edited);
    ASSERT_TRUE(WaitUntil(BoxShown, 3000));
    EXPECT_EQ(f->lastMessage(), said);
    ASSERT_TRUE(AnswerMsgBox(true, true));
    // Leaves time for a stray request to arrive before the counters are compared.
    kit_test::PumpFor(200);
  });
  // Placed after the client has finished, so it also runs when an ASSERT has left the lambda
  // early, and later tests get the service's own list again.
  Face().ClearFaults();
  EXPECT_EQ(Face().Count(Path(ProxyEngine::kDeletePath)) + Face().Count(Path(ProxyEngine::kDeleteOnePath)) +
                Face().Count(Path(ProxyEngine::kAddPath)),
            sent);
}

// The static is set up on the first call, so one folder serves the whole process, and the process
// id in its name keeps runs at the same time apart.
std::string Dir() {
  static std::string dir = [] {
    std::string d = ::testing::TempDir() + "proxy-windows-" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

// A workbook of n proxies in the case's folder.
std::string Workbook(int n) {
  return proxy_test::WriteProxyWorkbook(Dir() + "/list" + std::to_string(n) + ".xlsx", n);
}

// The file dialog's answer has to be set before the click that opens the dialog. The file is read
// in the background, so callers wait for a message box after this returns.
void Import(ProxyForm* f, const std::string& path) {
  ui::headless::SetFileDialogAnswer({utf8_to_wide(path)});
  Click(f, L"btn_batch_import_ip");
  kit_test::Pump();
}

TEST(ProxyWindow, A500RowSheetIsRefusedBesideListedProxiesAndTakenAlone) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.1", "1080")});
  const std::string sheet = Workbook(500);
  const uint64_t adds = Face().Count(Path(ProxyEngine::kAddPath));
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    // One listed proxy and 500 rows make 501, so the whole sheet is refused and not just its last
    // row; the unchanged counter shows that none was sent.
    Import(f, sheet);
    ASSERT_TRUE(WaitUntil(BoxShown, 5000));
    EXPECT_EQ(f->lastMessage(), utf8_to_wide(batch::kTooManyText));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(Face().Count(Path(ProxyEngine::kAddPath)), adds);
    f->Close();
    kit_test::Pump();

    // The service's list is emptied between the two windows, so the same sheet now comes to
    // exactly 500 and fits.
    SimProxies().SetProxies({});
    f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    Import(f, sheet);
    ASSERT_TRUE(WaitUntil(BoxShown, 5000));
    EXPECT_EQ(f->lastMessage(), L"共找到500个IP（已去重0个）, 确定导入？");
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("proxy_import_question")));
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipList.size() == 500 && !f->IsLoadingVisible(); }, 20000));
    // The row controls stay within their limit after 500 records arrive at once, just as with a
    // short list.
    EXPECT_LE(f->ipList()->GetCount(), ProxyForm::kMaxRows);
    EXPECT_EQ(Text(RowOf<ProxyIPListItem>(f->ipList(), 0), L"label_server_name"), L"线路1");
  });
  const auto stored = SimProxies().Proxies();
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(stored[0].serverPort, "1080") << "a number cell read as its text";
  EXPECT_EQ(stored[0].password, "p-w.d");
}

TEST(ProxyWindow, TemplatesAndBrokenListsReadBack) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.1", "1080")});
  // The upper-case extension is deliberate: the name must be taken for a workbook both when the
  // template is saved and when it is read back.
  const std::string text = Dir() + "/代理IP列表.txt", book = Dir() + "/代理IP列表.XLSX";
  const std::string broken = Dir() + "/broken.xlsx", old = Dir() + "/old.xls";
  // Both files have an import extension but unusable content: the first fails as a workbook, the
  // second is refused as an .xls with a message of its own.
  std::ofstream(broken) << "not a zip at all";
  std::ofstream(old) << "whatever";
  // A text list: a listed proxy, the same new one twice, an address that is none (not a row), a
  // password that would run on the phones (refused) and a one-field line.
  const std::string list = Dir() + "/list.txt";
  const uint64_t adds = Face().Count(Path(ProxyEngine::kAddPath));
  std::ofstream(list) << "10.0.0.1|1080\n10.7.7.7|1081|u|p-1\n10.7.7.7|1081|u|p-1\n1.2.3.4 ;reboot|1080\n"
                          "10.6.6.6|1080|u|a;reboot\n10.8.8.8\n";
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    // The templates, by the format the saved name gives (".XLSX" is a workbook).
    for (const std::string& path : {text, book}) {
      ui::headless::SetFileDialogAnswer({utf8_to_wide(path)});
      // The flag asks for the workbook format and is true only for the second path. The call skips
      // the menu, which has a test of its own.
      f->saveTemplate(path == book);
      kit_test::Pump();
      EXPECT_EQ(ui::headless::LastFileDialogTitle(), L"保存模版");
    }
    std::stringstream written;
    written << std::ifstream(text).rdbuf();
    EXPECT_EQ(written.str(), batch::text_template());
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(batch::read_workbook(book, rows, nullptr));

    struct Case {
      std::string path;
      std::wstring message;
    };
    // The text template holds two samples and the workbook one. Of the six lines in the list, one
    // proxy is offered and one is reported as a duplicate; the refused row is the one whose
    // password has a semicolon, as the bad address does not count as a row.
    const Case cases[] = {
        {text, L"共找到2个IP（已去重0个）, 确定导入？"},
        {book, L"共找到1个IP（已去重0个）, 确定导入？"},
        {list, L"共找到1个IP（已去重1个）, 确定导入？\n另有1行的地址、端口、账号或密码无效，已跳过。"},
        {broken, utf8_to_wide(batch::kWorkbookFailedText)},
        {old, utf8_to_wide(batch::kXlsRefusedText)},
    };
    for (const Case& c : cases) {
      Import(f, c.path);
      ASSERT_TRUE(WaitUntil(BoxShown, 5000)) << c.path;
      EXPECT_EQ(f->lastMessage(), c.message) << c.path;
      // The first argument declines the import. The second is false for the boxes that ask 确定导入
      // and true for those that only report a failure.
      ASSERT_TRUE(AnswerMsgBox(false, c.message.find(L"确定导入") == std::wstring::npos));
    }
  });
  EXPECT_EQ(Face().Count(Path(ProxyEngine::kAddPath)), adds) << "every question was answered 取消";
}

// 保存 on the name the dialog offers ("代理IP列表", no extension): each menu entry's template gets
// its filter's extension, so the workbook is a workbook, and both are what the import dialog lists
// and reads back.
// Chosen from 下载模版's menu ("txt 模版" first, "Excel 模版" second), the save dialog "保存模版"
// offers "代理IP列表" and the entry's format.
TEST(ProxyWindow, ATemplateSavedUnderTheOfferedNameTakesItsFiltersExtension) {
  ArrangePhones(1, [](size_t) { return true; });
  const std::string dir = Dir() + "/offered";
  // Starts from an empty folder, so that a file left by an earlier run cannot satisfy the checks
  // that the templates were written.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    // Entry 1 is the workbook and entry 0 the text. Both are saved under the same offered name, so
    // only the extension keeps the second from landing on the first.
    for (int entry : {1, 0}) {
      SCOPED_TRACE(entry == 1 ? "Excel 模版" : "txt 模版");
      ui::headless::SetFileDialogAnswer({utf8_to_wide(dir + "/代理IP列表")});
      Click(f, L"btn_make_template");
      HWND menu = nullptr;
      // The condition also stores the handle it finds, so the wait ends with the menu's window
      // ready to be clicked.
      ASSERT_TRUE(WaitUntil([&] { return (menu = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr)) != nullptr; },
                            3000));
      // Its entries are 30 high below a padding of 4.
      ui::headless::Flush(menu);
      // The click lands in the middle of the entry: 4 + 0 + 15 = 19 for the text template and 4 +
      // 30 + 15 = 49 for the workbook.
      ui::headless::Click(menu, 70, 4 + entry * 30 + 15);
      kit_test::Pump();
      EXPECT_EQ(ui::headless::LastFileDialogTitle(), L"保存模版");
      const std::string written = dir + (entry == 1 ? "/代理IP列表.xlsx" : "/代理IP列表.txt");
      EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(written); }, 3000)) << written;
      EXPECT_EQ(::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr), nullptr) << "the menu closed";
    }
  });
  EXPECT_FALSE(std::filesystem::exists(dir + "/代理IP列表")) << "a file without an extension";
  const std::string book = dir + "/代理IP列表.xlsx", text = dir + "/代理IP列表.txt";
  std::vector<std::vector<std::string>> rows;
  std::string error;
  EXPECT_TRUE(batch::read_workbook(book, rows, &error)) << error;
  EXPECT_EQ(rows.size(), 2u) << "the header and one sample";
  std::stringstream written;
  written << std::ifstream(text).rdbuf();
  EXPECT_EQ(written.str(), batch::text_template());
  for (const std::string& path : {book, text}) {
    // A fresh result for each file, so records read from the workbook cannot stand in for the text
    // list's. An empty return means the file was read without an error.
    batch::ImportResult r;
    EXPECT_EQ(batch::read_import_file(path, {}, r), "") << path;
    EXPECT_FALSE(r.records.empty()) << path;
  }
}

// A template saved over a chosen file that is a FIFO (a save chooser takes one after its
// "replace?"), a device or a folder, in either format: the window says so at once and the file is
// left as it was.
TEST(ProxyWindow, ATemplateSavedOverNoRegularFileIsToldAtOnce) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.1", "1080")});
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    for (const char* ext : {".txt", ".xlsx"}) {
      // Each format gets its own folder, so the special files of the second round are not those
      // the first has already been saved over.
      const std::string dir = Dir() + "/special-out" + ext;
      mkdir(dir.c_str(), 0700);
      const auto files = hostile::SpecialFiles(dir, ext);
      for (const auto& file : files) {
        SCOPED_TRACE(std::string(file.name) + " named " + ext);
        {
          // The save runs on this thread: an open stuck on a FIFO is undone from another one once
          // the wait below has given up.
          hostile::Unblocker unblocker(files, 10000);
          ui::headless::SetFileDialogAnswer({utf8_to_wide(file.path)});
          f->saveTemplate(std::string(ext) == ".xlsx");
          EXPECT_TRUE(WaitUntil(BoxShown, 8000)) << "nothing was said";
          // The unblocker steps in after 10 seconds. That it has not fired shows the save came
          // back by itself and was not freed from a blocked open.
          EXPECT_FALSE(unblocker.fired()) << "the save waited on it";
        }
        // A missing box has been reported above; there is then nothing to answer, and the loop
        // goes on to the next kind of file.
        if (BoxShown()) {
          EXPECT_EQ(f->lastMessage(), utf8_to_wide(batch::kTemplateFailedText));
          ASSERT_TRUE(AnswerMsgBox(true, true));
        }
      }
      // stat follows the link, so a FIFO here means that neither the link nor its target was
      // replaced by a regular file.
      struct stat st {};
      ASSERT_EQ(stat((dir + "/link-to-fifo" + ext).c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder" + ext));
    }
    // An answer without any file replaces the last path, so that path is not left for the dialog
    // of a later test.
    ui::headless::SetFileDialogAnswer({});
  });
}

// A list is read on the miscellaneous thread under the window's overlay, keeps the blanks inside
// a name, and a file too large to be a list is refused with the reason.
TEST(ProxyWindow, ImportsAreReadOffTheUiThreadAndBounded) {
  ArrangePhones(1, [](size_t) { return true; });
  SimProxies().SetProxies({});
  const std::string hk = Dir() + "/hk.txt", large = Dir() + "/large.txt", cells = Dir() + "/cells.xlsx";
  std::ofstream(hk, std::ios::binary) << "Hong Kong node---10.5.0.1---1080---u---p\r\n";
  {
    std::ofstream out(large, std::ios::binary);
    const std::string line = "10.5.0.9|1080\n";
    // The padding brings the file to kMaxTextList + 1 bytes, one over the limit. Its first line is
    // a valid proxy, so the refusal can only come from the size.
    out << line << std::string(batch::kMaxTextList - line.size() + 1, '\n');
  }
  {
    lxw_workbook* book = workbook_new(cells.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    // 10,000 rows of 21 cells make 210,000 cells. The workbook itself is well formed, so it is its
    // extent that the reader turns down, with the same message as for a broken one.
    for (lxw_row_t r = 0; r < 10000; ++r)
      for (lxw_col_t c = 0; c < 21; ++c) worksheet_write_number(sheet, r, c, 1, nullptr);
    // Closing is what writes the workbook to disk and frees it, so its result has to be good
    // before the file can be used.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  }
  batch::BindPool pool;
  RunClient([&] {
    ProxyForm* f = Open(pool);
    ASSERT_NE(f, nullptr);
    ShowTab(f, 1);
    // The miscellaneous thread is kept busy: the window waits under its overlay, and asks nothing
    // until the file has been read there.
    auto release = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(nbase::ThreadManager::PostTask(THREAD_MISC, [release] {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    // Sets the flag when the lambda is left, also through a failed ASSERT. Without it the
    // miscellaneous thread would go on looping and nothing queued behind it would run.
    struct Release {
      std::shared_ptr<std::atomic<bool>> flag;
      ~Release() { *flag = true; }
    } guard{release};
    Import(f, hk);
    kit_test::PumpFor(200);
    // The read is queued behind the blocked task, so after 200 milliseconds the overlay is still
    // up; the window keeps handling messages meanwhile.
    EXPECT_TRUE(f->IsLoadingVisible());
    EXPECT_FALSE(BoxShown()) << "read on the UI thread";
    *release = true;
    ASSERT_TRUE(WaitUntil(BoxShown, 5000));
    EXPECT_FALSE(f->IsLoadingVisible());
    EXPECT_EQ(f->lastMessage(), L"共找到1个IP（已去重0个）, 确定导入？");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([f] { return f->engine().ipList.size() == 1 && !f->IsLoadingVisible(); }));
    EXPECT_EQ(f->engine().ipMap["10.5.0.1:1080"]->serverName, "Hong Kong node");

    struct Case {
      std::string path;
      std::string message;
    };
    // Both files are refused with a message and not a question, and the overlay has to be gone
    // afterwards so that the next import can start.
    const Case cases[] = {
        {large, batch::kTextTooLargeText},
        {cells, batch::kWorkbookFailedText},
    };
    for (const Case& c : cases) {
      Import(f, c.path);
      ASSERT_TRUE(WaitUntil(BoxShown, 10000)) << c.path;
      EXPECT_EQ(f->lastMessage(), utf8_to_wide(c.message)) << c.path;
      ASSERT_TRUE(AnswerMsgBox(true, true));
      EXPECT_FALSE(f->IsLoadingVisible());
    }
  });
  const auto stored = SimProxies().Proxies();
  // Only the first import was confirmed; the oversized list's one valid proxy must not have been
  // stored.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].serverName, "Hong Kong node");
}

}  // namespace
