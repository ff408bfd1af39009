// The rename, group-name and change-result windows on the kit's headless backend against the sim
// over HTTPS, driven as a person would: what the sim receives and keeps, the boxes shown, the
// announcements to the main window, the clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "admin/change_detail_form.h"
#include "admin/group_form.h"
#include "admin/model_change_form.h"
#include "admin/rename_form.h"
#include "admin_test_env.h"
#include "batch_test_env.h"
#include "core/event_manager.h"
#include "core/http_request.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "ui/combo.h"
#include "ui/clipboard.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"

using namespace admin_test;
using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));



// Counts the hub's announcements of one event while it lives.
class EventCount {
 public:
  explicit EventCount(int event) : event_(event) {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void*) { ++count; };
    EventManager::GetInstance().registerEvent(event_, reg);
  }
  ~EventCount() { EventManager::GetInstance().unregisterEvent(event_, this); }
  std::atomic<int> count{0};

 private:
  int event_;
};

// Phones in the sim and the store alike: "AC00001".. with ids 50001..; the ticked ones ticked.
std::vector<std::shared_ptr<PadInfo>> Phones(int n, const std::function<bool(size_t)>& ticked) {
  Face().SetPhones(sim::AppFace::MakePhones(n, "127.0.0.1", 1));
  std::vector<std::string> codes;
  for (int i = 1; i <= n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "AC%05d", i);
    codes.push_back(code);
  }
  SetStorePhones(codes, ticked);
  std::vector<std::shared_ptr<PadInfo>> out;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  for (size_t i = 0; i < codes.size(); ++i) {
    auto pad = store.padMap(hold)[codes[i]];
    pad->id = 50001 + static_cast<int64_t>(i);
    pad->instanceName = "云手机" + std::to_string(i + 1);
    out.push_back(pad);
  }
  return out;
}

std::string SimName(int64_t id) {
  for (const auto& p : Face().Phones())
    if (p.id == id) return p.instanceName;
  return "<none>";
}

ui::RichEdit* Edit(ui::Window* w, const wchar_t* name) { return dynamic_cast<ui::RichEdit*>(w->FindControl(name)); }

}  // namespace

TEST(RenameWindow, SingleOpensOnTheCurrentNameRefusesEmptyAndLongNamesAndRenames) {
  RunClient([] {
    auto pads = Phones(2, [](size_t) { return false; });
    // The sim lives as long as the program: counts start where earlier cases left them.
    const uint64_t updates = Face().Count("/api/app/instance/update");
    EventCount changed(EVENT_DEVICE_CHANGED);
    RenameForm* form = RenameForm::OpenSingle(pads[0]);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form, L"lable_title"), L"重命名");
    EXPECT_EQ(Edit(form, L"edit_rename")->GetText(), L"云手机1");
    EXPECT_FALSE(form->FindControl(L"box_seq_number")->IsVisible());
    // A second rename command for the same phone only raises the open window.
    EXPECT_EQ(RenameForm::OpenSingle(pads[0]), form);
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"RenameForm").size(), 1u);

    TypeInto(form, L"edit_rename", L"");
    Click(form, L"btn_ok");
    ASSERT_EQ(form->shownMessages().size(), 1u);
    EXPECT_EQ(form->shownMessages().back(), L"请输入设备名称");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    // 11 Chinese characters are 22 bytes of the ANSI code page; the edit takes them (no limit of
    // its own), the check refuses them.
    TypeInto(form, L"edit_rename", L"一二三四五六七八九十百");
    Click(form, L"btn_ok");
    EXPECT_EQ(form->shownMessages().back(), L"设备名长度不能超过20字节！");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(Face().Count("/api/app/instance/update"), updates);

    TypeInto(form, L"edit_rename", L" 新名字 ");
    HWND h = form->GetHWND();
    Click(form, L"btn_ok");
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); })) << "a successful rename closes the window";
    EXPECT_EQ(changed.count.load(), 1);
    auto got = Face().Received("/api/app/instance/update");
    ASSERT_EQ(got.size(), updates + 1);
    EXPECT_EQ(Body(got.back())["id"].asUInt64(), 50001u);
    EXPECT_EQ(SimName(50001), " 新名字 ");  // sent as typed
  });
}

// One rename window from the phone rows: asked for the phone it shows it is only raised, keeping
// what was typed; asked for another phone it closes (with a box open over it) and one on that
// phone's name opens, whose "确认" renames that phone and leaves the first as it was.
TEST(RenameWindow, ARenameCommandForAnotherPhoneOpensOnThatPhone) {
  RunClient([] {
    auto pads = Phones(3, [](size_t) { return false; });
    const uint64_t updates = Face().Count("/api/app/instance/update");
    const std::string firstName = SimName(50001);
    RenameForm* first = RenameForm::OpenSingle(pads[0]);
    ASSERT_NE(first, nullptr);
    TypeInto(first, L"edit_rename", L"甲");
    EXPECT_EQ(RenameForm::OpenSingle(pads[0]), first);
    EXPECT_EQ(Edit(first, L"edit_rename")->GetText(), L"甲") << "raised as it was";
    // A box open over it: the empty name refused.
    TypeInto(first, L"edit_rename", L"");
    Click(first, L"btn_ok");
    ASSERT_NE(::FindWindow(L"MsgBox", nullptr), nullptr);
    HWND old = first->GetHWND();

    RenameForm* second = RenameForm::OpenSingle(pads[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(::IsWindow(old)) << "the window of the other phone is gone";
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr) << "with its box";
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"RenameForm").size(), 1u);
    EXPECT_EQ(Edit(second, L"edit_rename")->GetText(), L"云手机2") << "opens on the name of the phone asked for";
    TypeInto(second, L"edit_rename", L"乙");
    HWND h = second->GetHWND();
    Click(second, L"btn_ok");
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
    auto got = Face().Received("/api/app/instance/update");
    ASSERT_EQ(got.size(), updates + 1);
    EXPECT_EQ(Body(got.back())["id"].asUInt64(), 50002u);
    EXPECT_EQ(SimName(50002), "乙");
    EXPECT_EQ(SimName(50001), firstName) << "the phone of the first window renamed";
  });
}

TEST(RenameWindow, AFailedRenameKeepsTheWindowAndAnnouncesNothing) {
  RunClient([] {
    auto pads = Phones(1, [](size_t) { return false; });
    const uint64_t updates = Face().Count("/api/app/instance/update");
    Face().SetBodyFault("/api/app/instance/update", sim::AppBodyFault{true, 500, "名称含有敏感词", true});
    EventCount changed(EVENT_DEVICE_CHANGED);
    RenameForm* form = RenameForm::OpenSingle(pads[0]);
    ASSERT_NE(form, nullptr);
    TypeInto(form, L"edit_rename", L"abc");
    Click(form, L"btn_ok");
    ASSERT_TRUE(WaitUntil([&] { return Face().Count("/api/app/instance/update") == updates + 1; }));
    kit_test::PumpFor(300);
    EXPECT_TRUE(::IsWindow(form->GetHWND()));
    EXPECT_EQ(changed.count.load(), 0);
    EXPECT_EQ(Edit(form, L"edit_rename")->GetText(), L"abc");
    Face().ClearFaults();
  });
}

TEST(RenameWindow, BatchNamesTheTickedPhonesInListOrderFromTheStartNumber) {
  RunClient([] {
    // Phones 2, 4 and 5 of six ticked.
    Phones(6, [](size_t i) { return i == 1 || i == 3 || i == 4; });
    struct Case {
      const wchar_t* base;
      const wchar_t* start;
      std::vector<std::string> names;
    };
    const Case cases[] = {
        {L"云机", L"5", {"云机5", "云机6", "云机7"}},
        {L"", L"", {"1", "2", "3"}},
        {L"x", L"007", {"x7", "x8", "x9"}},
    };
    for (const auto& c : cases) {
      RenameForm* form = RenameForm::OpenBatch(nullptr);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(TextOf(form, L"lable_title"), L"批量重命名");
      EXPECT_TRUE(form->FindControl(L"box_seq_number")->IsVisible());
      EXPECT_EQ(Edit(form, L"edit_rename")->GetText(), L"");
      TypeInto(form, L"edit_rename", c.base);
      TypeInto(form, L"rich_seq_number", c.start);
      HWND h = form->GetHWND();
      const size_t before = Face().Count("/api/app/instance/rename");
      Click(form, L"btn_ok");
      ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
      auto got = Face().Received("/api/app/instance/rename");
      ASSERT_EQ(got.size(), before + 1);
      Json::Value list = Body(got.back())["appUserInstanceList"];
      ASSERT_EQ(list.size(), 3u);
      const int64_t ids[] = {50002, 50004, 50005};
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["id"].asInt64(), ids[i]);
        EXPECT_EQ(list[i]["instanceName"].asString(), c.names[i]);
        EXPECT_EQ(SimName(ids[i]), c.names[i]);
      }
    }
  });
}

TEST(RenameWindow, StartNumberFieldRewritesWhatIsTyped) {
  RunClient([] {
    Phones(1, [](size_t) { return true; });
    RenameForm* form = RenameForm::OpenBatch(nullptr);
    ASSERT_NE(form, nullptr);
    const struct {
      const wchar_t* typed;
      const wchar_t* shown;
    } cases[] = {{L"0", L""}, {L"00", L""}, {L"007", L"7"}, {L"99999999", L"16777215"}, {L"12", L"12"}};
    for (const auto& c : cases) {
      TypeInto(form, L"rich_seq_number", c.typed);
      EXPECT_EQ(Edit(form, L"rich_seq_number")->GetText(), c.shown) << wide_to_utf8(c.typed);
    }
    // No phone ticked: an empty list goes.
    Phones(2, [](size_t) { return false; });
    HWND h = form->GetHWND();
    Click(form, L"btn_ok");
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
    auto got = Face().Received("/api/app/instance/rename");
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(Body(got.back())["appUserInstanceList"].isArray());
    EXPECT_EQ(Body(got.back())["appUserInstanceList"].size(), 0u);
  });
}

TEST(GroupWindow, NewGroupAndRenameReachTheSimAndAnnounceTheChange) {
  RunClient([] {
    Face().SetGroups({{0, "默认分组"}, {31, "老分组"}});
    const uint64_t adds = Face().Count("/api/app/group/add"), updates = Face().Count("/api/app/group/update");
    EventCount changed(EVENT_GROUP_CHANGED);
    GroupForm* form = GroupForm::Open(nullptr, nullptr);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form, L"label_window_title"), L"新建分组");
    Click(form, L"btn_ok");
    EXPECT_EQ(form->shownMessages(), std::vector<std::wstring>{L"请输入分组名称"});
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(Face().Count("/api/app/group/add"), adds);
    TypeInto(form, L"edit_rename", L"  ");
    HWND h = form->GetHWND();
    Click(form, L"btn_ok");
    EXPECT_FALSE(::IsWindow(h)) << "the form closes without waiting for the reply";
    ASSERT_TRUE(WaitUntil([&] { return changed.count.load() == 1; }));
    Json::Value added = Body(Face().Received("/api/app/group/add").back());
    EXPECT_EQ(added["groupName"].asString(), "  ");  // blanks only, sent unchanged
    EXPECT_FALSE(added.isMember("id"));

    auto group = std::make_shared<GroupInfo>();
    group->id = 31;
    group->groupName = "老分组";
    form = GroupForm::Open(nullptr, group);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form, L"label_window_title"), L"修改分组名称");
    EXPECT_EQ(Edit(form, L"edit_rename")->GetText(), L"") << "renaming opens with an empty field";
    TypeInto(form, L"edit_rename", L"新分组");
    Click(form, L"btn_ok");
    ASSERT_TRUE(WaitUntil([&] { return changed.count.load() == 2; }));
    Json::Value updated = Body(Face().Received("/api/app/group/update").back());
    EXPECT_EQ(updated["id"].asInt64(), 31);
    auto groups = Face().Groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].groupName, "新分组");
    EXPECT_EQ(groups[2].groupName, "  ");
    EXPECT_EQ(group->groupName, "老分组") << "the local record waits for the reload";

    // A refused name: no announcement.
    form = GroupForm::Open(nullptr, group);
    Face().SetBodyFault("/api/app/group/update", sim::AppBodyFault{true, 500, "分组名称重复", true});
    TypeInto(form, L"edit_rename", L"x");
    Click(form, L"btn_ok");
    ASSERT_TRUE(WaitUntil([&] { return Face().Count("/api/app/group/update") == updates + 2; }));
    kit_test::PumpFor(300);
    EXPECT_EQ(changed.count.load(), 2);
    Face().ClearFaults();
  });
}

// A new group whose request the client gave up on (a reply slower than it waits) is not asked for
// again: the service made the group from the first request, and a second one would make another
// of the same name.
TEST(GroupWindow, ANewGroupWhoseRequestTimedOutIsSentOnce) {
  RunClient([] {
    Face().SetGroups({{0, "默认分组"}});
    sim::HttpServer& server = core_test::CoreEnv::Get()->server();
    const std::string path = "/api/app/group/add";
    const uint64_t sent = server.RequestCount(path), served = Face().Count(path);
    server.SetFault(path, sim::HttpFault{.delay_ms = 2500});
    HTTPRequest::setTimeouts(15, 1);
    GroupForm* form = GroupForm::Open(nullptr, nullptr);
    ASSERT_NE(form, nullptr);
    TypeInto(form, L"edit_rename", L"慢分组");
    Click(form, L"btn_ok");
    ASSERT_TRUE(WaitUntil([&] { return Face().Count(path) > served; }, 10000)) << "the service made the group";
    // Time for a second request, sent a second after the first, to be carried out too.
    kit_test::PumpFor(3500);
    HTTPRequest::setTimeouts(15, 50);
    server.ClearFaults();
    EXPECT_EQ(server.RequestCount(path) - sent, 1u) << "sent again";
    int named = 0;
    for (const auto& g : Face().Groups()) named += g.groupName == "慢分组";
    EXPECT_EQ(named, 1);
  });
  core_test::CoreEnv::Get()->server().ClearFaults();
  HTTPRequest::setTimeouts(15, 50);
}

TEST(ChangeResultsWindow, RowsCountsCopyAndASecondChangeReplacesTheRows) {
  RunClient([] {
    std::vector<main_window::ChangeDeviceResult> rows(3);
    rows[0] = {1, 1, 900001, 1000001, "云机1", ""};
    rows[1] = {1, 2, 900002, int64_t{1} << 40, "云机2", ""};
    rows[2] = {0, 3, 900003, 0, "云机3", "库存不足，更换失败"};
    ChangeDeviceDetailForm* form = ChangeDeviceDetailForm::Show(rows, 2, 1);
    ASSERT_NE(form, nullptr);
    auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"list_change_detail"));
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(TextOf(form, L"lable_success_num"), L"成功：2");
    EXPECT_EQ(TextOf(form, L"lable_fail_num"), L"失败：1");
    auto label = [&](int row, const wchar_t* name) {
      auto* l = dynamic_cast<ui::Label*>(dynamic_cast<ui::Box*>(list->GetItemAt(row))->FindSubControl(name));
      return l ? l->GetText() : L"<none>";
    };
    EXPECT_EQ(label(1, L"label_new_device_id"), L"1099511627776");
    EXPECT_EQ(label(2, L"label_new_device_id"), L"");
    EXPECT_EQ(label(2, L"label_status_detail"), L"库存不足，更换失败");
    EXPECT_EQ(label(0, L"label_status_detail"), L"更换成功");
    // The state's picture, colour and tooltip: a failure names the service's reason.
    auto control = [&](int row, const wchar_t* name) {
      return dynamic_cast<ui::Box*>(list->GetItemAt(row))->FindSubControl(name);
    };
    EXPECT_EQ(control(0, L"img_active_status")->GetBkImage(), L"icon/icon_success.png");
    EXPECT_EQ(control(2, L"img_active_status")->GetBkImage(), L"icon/icon_fail.png");
    EXPECT_EQ(control(0, L"label_status_detail")->GetToolTipText(), L"更换成功");
    EXPECT_EQ(control(2, L"label_status_detail")->GetToolTipText(), L"库存不足，更换失败");
    EXPECT_NE(dynamic_cast<ui::Label*>(control(0, L"label_status_detail"))->GetTextColor(),
              dynamic_cast<ui::Label*>(control(2, L"label_status_detail"))->GetTextColor());
    ui::Clipboard::SetText(L"before");
    Click(form, L"btn_copy_success");
    EXPECT_EQ(ui::Clipboard::GetText(), L"1000001\n1099511627776\n");
    EXPECT_EQ(form->shownMessages().back(), L"已复制2条内容到剪切板");
    ASSERT_TRUE(AnswerMsgBox(true, true));

    // Only failures: copying does nothing.
    std::vector<main_window::ChangeDeviceResult> failed(1);
    failed[0] = {0, 9, 900009, 0, "云机9", "云手机不存在"};
    EXPECT_EQ(ChangeDeviceDetailForm::Show(failed, 0, 1), form) << "one window: a second change raises it";
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(form->results().size(), 1u);
    ui::Clipboard::SetText(L"kept");
    Click(form, L"btn_copy_success");
    EXPECT_EQ(ui::Clipboard::GetText(), L"kept");
    EXPECT_EQ(form->shownMessages().size(), 1u);
    HWND h = form->GetHWND();
    Click(form, L"btn_close_change_detail");
    EXPECT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
  });
}

namespace {

// The window that opened the model change: keeps what message 3072 carried.
class Opener : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"group_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"Opener"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_NEW_PAD) got.push_back(*reinterpret_cast<const ONEKEY_NEWPAD_PARAM*>(w));
    return ui::WindowImplBase::HandleMessage(msg, w, l);
  }
  std::vector<ONEKEY_NEWPAD_PARAM> got;
};

Opener* MakeOpener() {
  auto* o = new Opener();
  if (!o->Create(nullptr, L"opener", 0xCE0000, 0)) return nullptr;
  return o;
}

std::vector<std::wstring> Entries(ui::ListBox* list) {
  std::vector<std::wstring> out;
  for (int i = 0; list && i < list->GetCount(); ++i) out.push_back(list->GetItemText(i));
  return out;
}

}  // namespace

// The group-name window and the batch rename are modal to the window that opened them: it takes no
// input while they are open and is enabled again when they close, by their close button too.
TEST(GroupWindow, GroupAndBatchRenameWindowsKeepTheirOwnerDisabledWhileOpen) {
  RunClient([] {
    Phones(1, [](size_t) { return true; });
    Opener* owner = MakeOpener();
    ASSERT_NE(owner, nullptr);
    const struct {
      const char* what;
      std::function<nim_comp::WindowEx*(HWND)> open;
    } openers[] = {
        {"new group", [](HWND o) { return GroupForm::Open(o, nullptr); }},
        {"group rename",
         [](HWND o) {
           auto g = std::make_shared<GroupInfo>();
           g->id = 31;
           return GroupForm::Open(o, g);
         }},
        {"batch rename", [](HWND o) { return RenameForm::OpenBatch(o); }},
    };
    for (const auto& k : openers) {
      SCOPED_TRACE(k.what);
      nim_comp::WindowEx* form = k.open(owner->GetHWND());
      ASSERT_NE(form, nullptr);
      EXPECT_FALSE(::IsWindowEnabled(owner->GetHWND()));
      HWND h = form->GetHWND();
      Click(form, L"closebtn");
      ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
      EXPECT_TRUE(::IsWindowEnabled(owner->GetHWND()));
    }
  });
}

TEST(ModelChangeWindow, CombosSuggestionsChecksAndTheMessageToTheOpener) {
  RunClient([] {
    Opener* opener = MakeOpener();
    ASSERT_NE(opener, nullptr);
    oneKeyNewPadForm* form = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form, L"lable_title"), L"一键新机");
    EXPECT_EQ(oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), "AC00001"), form)
        << "one window: raised for the same phone";
    EXPECT_EQ(form->instanceCode(), "AC00001");
    auto* brands = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_brand"));
    auto* models = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_model"));
    auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"search_list"));
    ASSERT_TRUE(WaitUntil([brands] { return brands->GetEntryCount() == 4; }));
    // The first brand and its first model; the repeated label "X2" offered once, its first code.
    EXPECT_EQ(brands->GetText(), L"Xenon");
    EXPECT_EQ(models->GetText(), L"X1 Pro");
    EXPECT_EQ(Edit(form, L"rich_phone_brand")->GetText(), L"Xenon");
    EXPECT_EQ(Edit(form, L"rich_phone_model")->GetText(), L"X1 Pro");
    ASSERT_EQ(models->GetEntryCount(), 3);
    EXPECT_EQ(models->GetItemData(1), L"XN-X2");

    // Two lower-case letters list every brand holding them in either case; an empty edit, all.
    TypeInto(form, L"rich_phone_brand", L"or");
    EXPECT_TRUE(list->IsVisible());
    EXPECT_EQ(form->suggestionMode(), 1);
    EXPECT_EQ(Entries(list), (std::vector<std::wstring>{L"Orbita", L"Nordic"}));
    TypeInto(form, L"rich_phone_brand", L"");
    EXPECT_EQ(list->GetCount(), 4);
    TypeInto(form, L"rich_phone_brand", L"orb");
    ASSERT_EQ(list->GetCount(), 1);
    Click(form, list->GetItemAt(0));
    EXPECT_EQ(brands->GetText(), L"Orbita");
    EXPECT_EQ(models->GetEntryCount(), 5);
    // Five models, the fifth chosen; a brand of three leaves the model combo without a choice.
    models->SelectItem(4, true);
    EXPECT_EQ(Edit(form, L"rich_phone_model")->GetText(), L"O9");
    brands->SelectItem(3, true);  // Quark: Q1..Q3
    EXPECT_EQ(models->GetCurSel(), -1);
    Click(form, L"btn_ok");
    EXPECT_EQ(form->shownMessages().back(), L"请先选择手机型号");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    // Model suggestions of the brand shown, then the list hides 150 ms after the edit lost focus.
    TypeInto(form, L"rich_phone_model", L"q");
    EXPECT_EQ(form->suggestionMode(), 2);
    EXPECT_EQ(Entries(list), (std::vector<std::wstring>{L"Q1", L"Q2", L"Q3"}));
    Click(form, list->GetItemAt(1));
    EXPECT_EQ(models->GetText(), L"Q2");
    EXPECT_EQ(Edit(form, L"rich_phone_model")->GetText(), L"Q2");
    TypeInto(form, L"rich_phone_brand", L"x");
    EXPECT_TRUE(list->IsVisible());
    // The hide asked for when the model edit lost the focus to the suggestion is not for this list.
    kit_test::PumpFor(3 * oneKeyNewPadForm::kHideSuggestionsMs);
    EXPECT_TRUE(list->IsVisible()) << "hidden while the brand edit holds the focus";
    brands->SelectItem(3, true);

    // "取消" keeps the window as it was; "确定" sends brand and model code to the opener. The
    // button takes the focus: the list stays a moment (looked at before the loop runs again), then
    // hides.
    ui::headless::Flush(form->GetHWND());
    const ui::UiRect ok = form->FindControl(L"btn_ok")->GetPos();
    ui::headless::Click(form->GetHWND(), (ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
    EXPECT_TRUE(list->IsVisible()) << "still shown right after the focus left";
    EXPECT_TRUE(WaitUntil([list] { return !list->IsVisible(); }, 2000));
    ASSERT_TRUE(AnswerMsgBox(false));
    EXPECT_TRUE(opener->got.empty());
    EXPECT_EQ(models->GetText(), L"Q2");
    HWND h = form->GetHWND();
    Click(form, L"btn_ok");
    EXPECT_EQ(form->shownMessages().back(), L"确定更换云手机品牌型号，期间云手机需要重启无法操作");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_EQ(opener->got.size(), 1u);
    EXPECT_EQ(opener->got[0].changeType, 0);
    EXPECT_EQ(opener->got[0].instanceCode, "AC00001");
    EXPECT_EQ(opener->got[0].brand, "Quark");
    EXPECT_EQ(opener->got[0].model, "QK-2");
    EXPECT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));

    // The batch window: "随机型号" empties and disables brand and model and goes straight on.
    form = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), "");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form, L"lable_title"), L"批量一键新机");
    auto* type = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_change_model"));
    ASSERT_EQ(type->GetEntryCount(), 3);
    type->SelectItem(1, true);
    EXPECT_FALSE(form->FindControl(L"rich_phone_brand")->IsEnabled());
    EXPECT_FALSE(form->FindControl(L"combo_phone_model")->IsEnabled());
    EXPECT_EQ(Edit(form, L"rich_phone_brand")->GetText(), L"");
    Click(form, L"btn_ok");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_EQ(opener->got.size(), 2u);
    EXPECT_EQ(opener->got[1].changeType, 1);
    EXPECT_EQ(opener->got[1].instanceCode, "");
    EXPECT_EQ(opener->got[1].brand, "");
    EXPECT_EQ(opener->got[1].model, "");
  });
}

// The brand and model edits lie over their combos, whose texts are hidden: what goes is what the
// edits show. A brand or model typed without a pick from the suggestions, an emptied edit or a
// suggestion left from the brand before is refused with the check's message and nothing is sent;
// the combos' choice never goes under another name.
TEST(ModelChangeWindow, AChoiceTheEditsDoNotShowIsRefused) {
  RunClient([] {
    Opener* opener = MakeOpener();
    ASSERT_NE(opener, nullptr);
    oneKeyNewPadForm* form = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    auto* brands = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_brand"));
    auto* models = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_model"));
    auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"search_list"));
    ASSERT_TRUE(WaitUntil([brands] { return brands->GetEntryCount() == 4; }));
    // Picks the suggestion with the text, after the edit's typing listed it.
    auto pick = [&](const std::wstring& text) {
      for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetItemText(i) == text) return Click(form, list->GetItemAt(i));
      ADD_FAILURE() << "no suggestion " << wide_to_utf8(text);
    };
    // Types into the model edit as a person would while the brands' suggestions may still show:
    // they cover the edit's left part, so the click goes to its right end.
    auto clickModel = [&] {
      ui::headless::Flush(form->GetHWND());
      const ui::UiRect r = form->FindControl(L"rich_phone_model")->GetPos();
      ui::headless::Click(form->GetHWND(), r.right - 8, (r.top + r.bottom) / 2);
      kit_test::Pump();
    };
    auto typeModel = [&](const std::wstring& text) {
      clickModel();
      ui::headless::KeyChord(form->GetHWND(), VK_CONTROL, 'A');
      ui::headless::KeyPress(form->GetHWND(), VK_DELETE);
      ui::headless::TypeText(form->GetHWND(), text);
      kit_test::Pump();
    };
    const struct {
      const char* what;
      std::function<void()> steps;
      const wchar_t* message;
    } cases[] = {
        {"a whole brand typed, not picked", [&] { TypeInto(form, L"rich_phone_brand", L"Quark"); },
         L"请选择正确的手机品牌"},
        {"a brand typed and a model of it picked",
         [&] {
           TypeInto(form, L"rich_phone_brand", L"Quark");
           typeModel(L"Q2");
           pick(L"Q2");
         },
         L"请选择正确的手机品牌"},
        {"a model typed that the brand has not", [&] { typeModel(L"X9"); },
         L"请选择正确的手机型号"},
        {"a label of the brand typed, not picked", [&] { typeModel(L"X3"); },
         L"请选择正确的手机型号"},
        {"the brand edit emptied", [&] { TypeInto(form, L"rich_phone_brand", L""); }, L"请先选择手机品牌"},
        {"the model edit emptied", [&] { typeModel(L""); }, L"请先选择手机型号"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      brands->SelectItem(0, true);  // Xenon and its first model, shown in the edits
      models->SelectItem(0, true);
      ASSERT_EQ(Edit(form, L"rich_phone_brand")->GetText(), L"Xenon");
      ASSERT_EQ(Edit(form, L"rich_phone_model")->GetText(), L"X1 Pro");
      c.steps();
      kit_test::PumpFor(3 * oneKeyNewPadForm::kHideSuggestionsMs);
      Click(form, L"btn_ok");
      const std::wstring shown = form->shownMessages().empty() ? L"" : form->shownMessages().back();
      EXPECT_EQ(shown, c.message);
      if (shown == L"确定更换云手机品牌型号，期间云手机需要重启无法操作") {
        const std::string edits = wide_to_utf8(Edit(form, L"rich_phone_brand")->GetText() + L" / " +
                                               Edit(form, L"rich_phone_model")->GetText());
        ASSERT_TRUE(AnswerMsgBox(true));
        if (!opener->got.empty())
          ADD_FAILURE() << "sent " << opener->got.back().brand << " / " << opener->got.back().model
                        << " while the edits showed " << edits;
        return;  // the window closed with the yes
      }
      ASSERT_TRUE(AnswerMsgBox(true, true));
      EXPECT_TRUE(opener->got.empty());
    }
    // The model suggestions of one brand are not offered under the next one chosen.
    brands->SelectItem(3, true);  // Quark
    typeModel(L"q");
    pick(L"Q2");
    brands->SelectItem(0, true);  // Xenon
    clickModel();
    EXPECT_TRUE(Entries(list).empty()) << "Quark's models offered under Xenon";

    // Picked from the suggestions, brand and model go as shown.
    TypeInto(form, L"rich_phone_brand", L"qua");
    pick(L"Quark");
    typeModel(L"3");
    pick(L"Q3");
    kit_test::PumpFor(3 * oneKeyNewPadForm::kHideSuggestionsMs);
    Click(form, L"btn_ok");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_EQ(opener->got.size(), 1u);
    EXPECT_EQ(opener->got[0].brand, "Quark");
    EXPECT_EQ(opener->got[0].model, "QK-3");
  });
}

TEST(ModelChangeWindow, AFailedModelListLeavesTheCombosEmptyAndTypeZeroAsksForABrand) {
  RunClient([] {
    Face().SetBodyFault("/api/admin/app/instance/phoneModelList", sim::AppBodyFault{true, 500, "服务繁忙", true});
    Opener* opener = MakeOpener();
    oneKeyNewPadForm* form = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([] { return Face().Count("/api/admin/app/instance/phoneModelList") > 0; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_brand"))->GetEntryCount(), 0);
    Click(form, L"btn_ok");
    EXPECT_EQ(form->shownMessages().back(), L"请先选择手机品牌");
    ASSERT_TRUE(AnswerMsgBox(true, true));
    Face().ClearFaults();
  });
}

namespace {

struct ModelWindowTarget {
  const char* code;  // empty: the ticked phones
  const wchar_t* title;
};

}  // namespace

// One window at a time, for one target: asked for another phone, or for the ticked phones instead
// of one (and back), the window of the other target closes, with a question open over it, and one
// for the new target opens; its "确定" names the new target. Asked for the same target it is
// only raised, keeping what was chosen in it.
TEST(ModelChangeWindow, AWindowAskedForAnotherTargetClosesAndOneForThatTargetOpens) {
  RunClient([] {
    Opener* opener = MakeOpener();
    ASSERT_NE(opener, nullptr);
    const ModelWindowTarget targets[] = {
        {"AC00001", L"一键新机"}, {"AC00002", L"一键新机"}, {"", L"批量一键新机"}, {"AC00003", L"一键新机"}};
    oneKeyNewPadForm* before = nullptr;
    for (const ModelWindowTarget& t : targets) {
      SCOPED_TRACE(t.code);
      HWND old = before ? before->GetHWND() : nullptr;
      if (before) {
        // A question open over the window of the previous target.
        auto* type = dynamic_cast<ui::Combo*>(before->FindControl(L"combo_change_model"));
        type->SelectItem(1, true);
        Click(before, L"btn_ok");
        ASSERT_FALSE(::IsWindowEnabled(old)) << "the question is open";
      }
      oneKeyNewPadForm* form = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), t.code);
      ASSERT_NE(form, nullptr);
      if (old) {
        EXPECT_FALSE(::IsWindow(old)) << "the window of the other target is gone";
      }
      EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"oneKeyNewPadForm").size(), 1u);
      EXPECT_EQ(form->instanceCode(), t.code);
      EXPECT_EQ(TextOf(form, L"lable_title"), t.title);
      EXPECT_EQ(form->changeType(), 0) << "nothing kept from the window before";
      kit_test::Pump();
      EXPECT_TRUE(opener->got.empty()) << "the question over the closed window was not a yes";
      // The same target again: only raised.
      auto* type = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_change_model"));
      type->SelectItem(2, true);
      EXPECT_EQ(oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), t.code), form);
      EXPECT_EQ(form->changeType(), 2);
      before = form;
    }
    // The last one's "确定" changes its own phone.
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr) << "the questions went with their windows";
    auto* type = dynamic_cast<ui::Combo*>(before->FindControl(L"combo_change_model"));
    type->SelectItem(1, true);
    Click(before, L"btn_ok");
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_EQ(opener->got.size(), 1u);
    EXPECT_EQ(opener->got[0].instanceCode, "AC00003");
    EXPECT_EQ(opener->got[0].changeType, 1);
  });
}

// "随机型号" or "平板模式" chosen before the model list came: its late reply leaves brand and model
// empty and disabled; choosing a brand again fills them from it.
TEST(ModelChangeWindow, ALateModelListLeavesTheFieldsOfARandomModelOrTabletModeEmpty) {
  for (int changeType : {1, 2}) {
    SCOPED_TRACE(changeType);
    RunClient([changeType] {
      auto& server = core_test::CoreEnv::Get()->server();
      server.SetFault("/api/admin/app/instance/phoneModelList", sim::HttpFault{.delay_ms = 600});
      Opener* opener = MakeOpener();
      oneKeyNewPadForm* form = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", opener->GetHWND(), "AC00001");
      ASSERT_NE(form, nullptr);
      auto* type = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_change_model"));
      auto* brands = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_brand"));
      auto* models = dynamic_cast<ui::Combo*>(form->FindControl(L"combo_phone_model"));
      type->SelectItem(changeType, true);
      ASSERT_TRUE(form->catalogue().brands.empty()) << "chosen before the reply";
      ASSERT_TRUE(WaitUntil([form] { return !form->catalogue().brands.empty(); }));
      kit_test::Pump();
      server.ClearFaults();
      EXPECT_EQ(Edit(form, L"rich_phone_brand")->GetText(), L"");
      EXPECT_EQ(Edit(form, L"rich_phone_model")->GetText(), L"");
      EXPECT_EQ(brands->GetText(), L"");
      EXPECT_EQ(models->GetText(), L"");
      EXPECT_FALSE(brands->IsEnabled());
      EXPECT_FALSE(form->FindControl(L"rich_phone_model")->IsEnabled());
      // "选择品牌" again: the list that came is offered.
      type->SelectItem(0, true);
      EXPECT_EQ(brands->GetText(), L"Xenon");
      EXPECT_EQ(Edit(form, L"rich_phone_model")->GetText(), L"X1 Pro");
      type->SelectItem(changeType, true);
      Click(form, L"btn_ok");
      ASSERT_TRUE(AnswerMsgBox(true));
      ASSERT_EQ(opener->got.size(), 1u);
      EXPECT_EQ(opener->got[0].changeType, changeType);
      EXPECT_EQ(opener->got[0].brand, "");
      EXPECT_EQ(opener->got[0].model, "");
    });
    core_test::CoreEnv::Get()->server().ClearFaults();
  }
}
