// The administration windows in real windows (GTK on X11, an Xvfb of the test's own when there is
// no display), driven with xdotool as a person would, against the stand-in service over HTTPS:
// the batch rename and a new group; the grant page inside the real main window (a grant by
// password to the sim's second account), the transfer page, and the model-change window with its
// suggestions; the grant page's steps (nothing ticked, a grant by SMS code, cancelling two grants,
// the records) and the transfer's (11 refused, 10 with a partial failure) as tables of steps.
// Screenshots taken with ImageMagick's import.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "account/main_window_opener.h"
#include "admin/admin_openers.h"
#include "admin/auth_page.h"
#include "admin/change_detail_form.h"
#include "admin/group_form.h"
#include "admin/model_change_form.h"
#include "admin/rename_form.h"
#include "admin/transfer_page.h"
#include "admin_test_env.h"
#include "batch_test_env.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/main_form.h"
#include "misc/customer_service.h"
#include "phone_window/dui_video_view.h"
#include "ui/clipboard.h"
#include "ui/combo.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

using namespace admin_test;
using namespace batch_test;

namespace {

// GoogleTest takes ownership of this object, sets it up before the first case and tears it down
// after the last, so it must not be deleted here. One server and one simulated service therefore
// outlive the single cases: each case first puts its own phones in place, and request counts are
// compared with a number read shortly before the action. Inside RunClient a case sends real input
// to a window, pumps messages until the effect shows, then checks three sides of it: the controls,
// the client's store and what the service received.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

Main* OpenMain(size_t phones) { return OpenSignedInMain(phones, 2, "tok-admin-x"); }

// The prefix keeps this program's pictures apart from others: "grant_page" becomes
// admin_x_grant_page.png. Two shots with the same name would share one path, so names have to
// differ across the cases too.
std::string XShot(const std::string& name) { return kit_test::ShotPath("admin_x_" + name + ".png"); }

// One step of a table: what it does (named in failures) and the doing; a table stops at the first
// step that fails fatally, the later ones standing on it.
struct XStep {
  // Only the pointer is kept, so the text must outlive the table; the string literals used here
  // do.
  const char* what;
  // The steps capture the case's locals by reference, so a table has to be run while the scope
  // that built it is still alive, as RunSteps does by finishing before it returns.
  std::function<void()> run;
};

// An ASSERT inside a step returns from that step's lambda alone, so without the check after each
// run the next step would start on a half-done state. EXPECT failures are not fatal and let the
// table go on. After an early stop the caller still reaches its f->Close().
void RunSteps(const std::vector<XStep>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The phone row of `tree` titled exactly `title` ("云手机1", not "云手机10"), or null.
ui::Box* PhoneRow(ui::Window* f, const wchar_t* tree, const std::wstring& title) {
  // A missing control and a control of another type both give null here, and the loop condition
  // then ends at once, so the caller sees the same null as for an unknown title.
  auto* t = dynamic_cast<ui::TreeView*>(f->FindControl(tree));
  for (int i = 0; t && i < t->GetCount(); ++i) {
    auto* row = dynamic_cast<ui::Box*>(t->GetItemAt(i));
    auto* label = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title")) : nullptr;
    if (label && label->GetText() == title) return row;
  }
  return nullptr;
}

// The phone row titled `title`, or with group the node whose title starts with it, on the screen.
ui::Box* ShownRow(ui::Window* f, const wchar_t* tree, const std::wstring& title, bool group = false) {
  ui::Box* row = nullptr;
  x_test::PumpUntil(
      [&] {
        // The row is looked up afresh on every poll because a reload may rebuild the tree, which
        // would leave an earlier pointer stale. Finding it is not enough: a row inside a folded
        // group can be found while it has no height, and a click needs a real area to land on.
        row = group ? TreeRow(f, tree, title) : PhoneRow(f, tree, title);
        return row && row->GetPos().GetHeight() > 0;
      },
      3000);
  // Null means the last look found no such title; callers assert on it before they use the row.
  return row;
}

// This is a toggle, not a set: a click on a row that is already ticked clears it. The transfer
// case depends on that, going from 12 ticked to 11 and then 10 by calling this after 全选. The
// ASSERT leaves only this helper, so a calling step runs on to its own end before RunSteps stops
// the table.
void XTick(const OnScreen& w, ui::Window* f, const wchar_t* tree, const std::wstring& title) {
  ui::Box* row = ShownRow(f, tree, title);
  ASSERT_NE(row, nullptr) << wide_to_utf8(title);
  w.Click(row->FindSubControl(L"checkbox_select"));
}

void XUnfold(const OnScreen& w, ui::Window* f, const wchar_t* tree, const std::wstring& group) {
  ui::Box* node = ShownRow(f, tree, group, true);
  ASSERT_NE(node, nullptr) << wide_to_utf8(group);
  // A selected fold box means the group is open. Clicking only when it is not selected makes the
  // call harmless on an open group, where a blind click would fold it and hide the rows wanted
  // next.
  auto* fold = dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"chk_fold"));
  if (fold && !fold->IsSelected()) w.Click(fold);
}

// Group nodes are counted together with phone rows, which is why the expectations are written as
// sums: 2 + 11 is two groups and eleven phones. A missing tree gives -1, which no expected count
// can equal.
int TreeCount(ui::Window* f, const wchar_t* tree) {
  auto* t = dynamic_cast<ui::TreeView*>(f->FindControl(tree));
  return t ? t->GetCount() : -1;
}

// A combo's entry chosen as a person does: the combo clicked, the entry clicked in the list under it.
void ChooseEntry(const OnScreen& w, ui::Combo* box, int entry) {
  ASSERT_NE(box, nullptr);
  w.Click(box);
  ASSERT_TRUE(x_test::PumpUntil([box] { return box->IsDropBoxShown(); }, 3000));
  kit_test::PumpFor(200);
  // The index is zero-based, so entry 1 is the second one. The item is fetched only after the drop
  // list is reported as shown.
  ui::Control* item = box->GetListBox()->GetItemAt(entry);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(x_test::PumpUntil([item] { return item->GetPos().GetHeight() > 0; }, 3000));
  // The item's rectangle is relative to the drop list, which hangs from the combo's lower left
  // corner, so the combo's left and bottom are added. With a combo at left 100 and bottom 60, and
  // an item spanning 0 to 120 across and 24 to 48 down, the click goes to 160, 96.
  const ui::UiRect at = box->GetPos();
  const ui::UiRect r = item->GetPos();
  w.ClickAt(at.left + (r.left + r.right) / 2, at.bottom + (r.top + r.bottom) / 2);
  ASSERT_TRUE(x_test::PumpUntil([box] { return !box->IsDropBoxShown(); }, 3000));
}

// Finds a window the client opened by itself, for which the case holds no pointer. It takes the
// first window of the class, so it suits a class with one window open at a time; a front window of
// another type gives null.
template <class T>
T* OpenWindowOf(const wchar_t* cls) {
  T* found = nullptr;
  x_test::PumpUntil(
      [&] {
        auto windows = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(cls);
        found = windows.empty() ? nullptr : dynamic_cast<T*>(windows.front());
        return found && ::IsWindowVisible(found->GetHWND());
      },
      5000);
  return found;
}

// The lock is held for the lookup only. The returned shared pointer keeps the entry alive
// afterwards, even when a reload drops it from the map, but its fields are then read without the
// lock. An unknown code gives null.
std::shared_ptr<PadInfo> StorePad(const std::string& code) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto it = store.padMap(hold).find(code);
  return it == store.padMap(hold).end() ? nullptr : it->second;
}

// An unknown id and a null entry both give an empty string, so a poll comparing it with the wanted
// name just keeps waiting. The name is returned by value and stays usable after the lock is
// released.
std::string StoreGroupName(int64_t id) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto it = store.groupMap(hold).find(id);
  return it == store.groupMap(hold).end() || !it->second ? std::string() : it->second->groupName;
}

// Searches by name because the case does not know which id a newly created group is given.
bool StoreHasGroup(const std::string& name) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  for (const auto& [id, g] : store.groupMap(hold))
    if (g && g->groupName == name) return true;
  return false;
}

// Reads the check box on the row, not the store. False stands for an unticked row and for a
// missing one alike, so only a true result proves something about the row.
bool Ticked(ui::Window* f, const wchar_t* tree, const std::wstring& title) {
  ui::Box* row = PhoneRow(f, tree, title);
  auto* box = row ? dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"checkbox_select")) : nullptr;
  return box && box->IsSelected();
}

}  // namespace

TEST(AdminX, BatchRenameFromFiveAndANewGroupTypedInRealWindows) {
  auto phones = sim::AppFace::MakePhones(5, "127.0.0.1", 1);
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}});
  std::vector<std::string> codes;
  for (const auto& p : phones) codes.push_back(p.instanceCode);
  // Ticks the first, third and fourth phones. The gap at the second shows whether numbering
  // follows the ticked phones or their places in the list.
  SetStorePhones(codes, [](size_t i) { return i == 0 || i == 2 || i == 3; });
  {
    // The block ends the hold on the store before the client starts, so nothing has to wait for
    // this thread. The ids 50001 to 50005 are those the service uses for these phones. The index
    // operator would insert a null entry for an unknown code, so this has to come after
    // SetStorePhones.
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    for (size_t i = 0; i < codes.size(); ++i) store.padMap(hold)[codes[i]]->id = 50001 + static_cast<int64_t>(i);
  }
  RunClient(
      [] {
        RenameForm* form = RenameForm::OpenBatch(nullptr);
        ASSERT_NE(form, nullptr);
        OnScreen w = OnScreen::At(form, 100, 80);
        w.Type(form->FindControl(L"edit_rename"), "云机");
        w.Type(form->FindControl(L"rich_seq_number"), "5");
        auto* seq = dynamic_cast<ui::RichEdit*>(form->FindControl(L"rich_seq_number"));
        // An exact match also shows that typing replaced what the field held before, with nothing
        // left in front of or behind the 5.
        EXPECT_EQ(seq->GetText(), L"5");
        EXPECT_EQ(dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"))->GetText(), L"云机");
        ASSERT_TRUE(w.Shot(XShot("batch_rename")));
        // The handle is taken before the click because a successful rename destroys the form. From
        // then on the pointer must not be used, while IsWindow can still be asked about the
        // handle.
        HWND h = form->GetHWND();
        w.Click(form->FindControl(L"btn_ok"));
        ASSERT_TRUE(x_test::PumpUntil([h] { return !::IsWindow(h); }, 10000));
        auto names = Face().Phones();
        // Numbers start at the typed 5 and rise by one for each ticked phone: places 0, 2 and 3
        // become 5, 6 and 7. Place 1 was not ticked, keeps its name and uses up no number.
        EXPECT_EQ(names[0].instanceName, "云机5");
        EXPECT_EQ(names[2].instanceName, "云机6");
        EXPECT_EQ(names[3].instanceName, "云机7");
        EXPECT_EQ(names[1].instanceName, "云手机2");

        // A null group asks for a new one; the rename in a later case passes the group to be
        // changed.
        GroupForm* group = GroupForm::Open(nullptr, nullptr);
        ASSERT_NE(group, nullptr);
        OnScreen g = OnScreen::At(group, 100, 80);
        // The field is still empty, so this first press must be refused by the form, which stays
        // open for the second try.
        g.Click(group->FindControl(L"btn_ok"));
        ASSERT_TRUE(AnswerBox(true, true, XShot("group_empty_box")));
        EXPECT_EQ(group->shownMessages().back(), L"请输入分组名称");
        g.Type(group->FindControl(L"edit_rename"), "新的分组");
        ASSERT_TRUE(g.Shot(XShot("new_group")));
        g.Click(group->FindControl(L"btn_ok"));
        // Two means the default group and one new one, so the refused empty name did not create a
        // group of its own.
        ASSERT_TRUE(x_test::PumpUntil([] { return Face().Groups().size() == 2; }, 10000));
        EXPECT_EQ(Face().Groups()[1].groupName, "新的分组");
      },
      true);
}

TEST(AdminX, GrantByPasswordToTheSecondAccountThenTransferPageAndModelWindow) {
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  for (auto& p : phones) p.groupId = 21;
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}, {21, "工作室"}});
  // Grants outlive a case in the shared service, so they are emptied here; otherwise the wait for
  // exactly one grant below could be met, or missed, because of an older one.
  Face().SetGrants({});
  RunClient(
      [] {
        Main* f = OpenMain(4);
        ASSERT_NE(f, nullptr);
        OnScreen w = OnScreen::At(f, 0, 0);
        w.Click(f->FindControl(L"option_device_mgr"));
        w.Click(f->FindControl(L"mgr_option_auth"));
        ui::Box* group = TreeRow(f, L"auth_device_tree", L"工作室");
        ASSERT_NE(group, nullptr);
        w.Click(group->FindSubControl(L"chk_fold"));
        // The row exists while its group is folded, so its height is what tells that the group has
        // opened. The prefix search of TreeRow is enough here, since with four phones no other
        // title starts with 云手机2.
        ASSERT_TRUE(x_test::PumpUntil([f] { return TreeRow(f, L"auth_device_tree", L"云手机2")->GetPos().GetHeight() > 0; }));
        kit_test::PumpFor(200);
        w.Click(TreeRow(f, L"auth_device_tree", L"云手机2")->FindSubControl(L"checkbox_select"));
        EXPECT_EQ(TextOf(f, L"label_auth_selected_num"), L"1");
        w.Type(f->FindControl(L"rich_auth_account"), sim::AppFace::kNoPasswordPhone);
        w.Type(f->FindControl(L"rich_auth_time"), "48");
        w.Type(f->FindControl(L"rich_auth_pwd"), sim::AppFace::kTestPassword);
        ASSERT_TRUE(w.Shot(XShot("grant_page")));
        w.Click(f->FindControl(L"btn_auth_save"));
        ASSERT_TRUE(AnswerBox(true, false, XShot("grant_question")));
        ASSERT_TRUE(x_test::PumpUntil([] { return Face().Grants().size() == 1; }, 10000));
        EXPECT_EQ(Face().Grants()[0].to, sim::AppFace::kNoPasswordPhone);
        // 云手机2 carries the id 50002, so this ties the row that was clicked to the phone that was
        // granted.
        EXPECT_EQ(Face().Grants()[0].phoneId, 50002);
        ASSERT_TRUE(x_test::PumpUntil([f] { return TreeRow(f, L"auth_device_tree", L"云手机2") == nullptr; }, 10000))
            << "the granted phone leaves the tree after the reload";
        kit_test::PumpFor(300);
        ASSERT_TRUE(w.Shot(XShot("grant_done")));

        w.Click(f->FindControl(L"mgr_option_transfer"));
        ASSERT_TRUE(x_test::PumpUntil([f] { return TreeRow(f, L"transfer_tree", L"工作室") != nullptr; }));
        kit_test::PumpFor(300);
        ASSERT_TRUE(w.Shot(XShot("transfer_page")));

        // The model window, brands suggested as two lower-case letters are typed.
        oneKeyNewPadForm* model = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", f->GetHWND(), "AC00001");
        ASSERT_NE(model, nullptr);
        OnScreen m = OnScreen::At(model, 400, 150);
        auto* brands = dynamic_cast<ui::Combo*>(model->FindControl(L"combo_phone_brand"));
        // The brands arrive some time after the window opens. Typing before they are there would
        // leave nothing to suggest from.
        ASSERT_TRUE(x_test::PumpUntil([brands] { return brands->GetEntryCount() == 4; }, 10000));
        m.Type(model->FindControl(L"rich_phone_brand"), "or");
        auto* list = dynamic_cast<ui::ListBox*>(model->FindControl(L"search_list"));
        ASSERT_TRUE(x_test::PumpUntil([list] { return list->IsVisible() && list->GetCount() == 2; }));
        kit_test::PumpFor(300);
        ASSERT_TRUE(m.Shot(XShot("model_suggestions")));
        // Picking a suggestion has to set the brand combo as well, because the choice sent later
        // is a brand of that combo and not the typed "or".
        m.Click(list->GetItemAt(0));
        EXPECT_EQ(brands->GetText(), L"Orbita");
        EXPECT_TRUE(x_test::PumpUntil([list] { return !list->IsVisible(); }, 2000));
        kit_test::PumpFor(200);
        ASSERT_TRUE(m.Shot(XShot("model_chosen")));
        // 确定 and yes: the choice goes to the main window (3072), which asks the sim for the new
        // model of the phone.
        auto* models = dynamic_cast<ui::Combo*>(model->FindControl(L"combo_phone_model"));
        ASSERT_GE(models->GetCurSel(), 0) << "the brand's first model is chosen with it";
        // The model's code and the window handle are read before 确定 is clicked, since the window
        // and its combos go away once the choice is accepted.
        const std::string code = wide_to_utf8(models->GetSelectedData());
        const uint64_t asked = Face().Count("/api/app/command/newPad");
        HWND modelWindow = model->GetHWND();
        m.Click(model->FindControl(L"btn_ok"));
        ASSERT_TRUE(AnswerBox(true, false, XShot("model_question")));
        ASSERT_TRUE(x_test::PumpUntil([asked] { return Face().Count("/api/app/command/newPad") == asked + 1; }, 10000));
        // The body is compared as text, so the order of the keys and the lack of spaces count too.
        // AC00001 must have been turned into the number 50001, and the manufacturer repeats the
        // brand.
        EXPECT_EQ(Face().Received("/api/app/command/newPad").back().body,
                  R"({"brand":"Orbita","ids":[50001],"manufacturer":"Orbita","model":")" + code + R"("})");
        EXPECT_TRUE(x_test::PumpUntil([modelWindow] { return !::IsWindow(modelWindow); }));
        // The pump afterwards lets the messages of the close be handled while the client is still
        // running.
        f->Close();
        kit_test::PumpFor(300);
      },
      true);
}

TEST(AdminX, GrantPageStepsNothingTickedBySmsCodeCancelTwoAndRecords) {
  ServePhones(13);  // twelve in the trees: 甲组 phones 1, 4, 7, 10, 13, the rest 乙组
  // A grant received from the second account on phone 12 (ids above 2^31, as the sim's own): the
  // phone is listed but has no row in the trees.
  const int64_t received = (int64_t{1} << 31) + 900;
  // This is the one grant that exists before the steps, running five hours from 09:00 to 14:00.
  // Its id is 2147484548; kept in a signed 32-bit field it would turn into -2147482748, and the
  // tag check on the management page would fail.
  Face().SetGrants({{received, 50012, "AC00012", "云手机12", sim::AppFace::kNoPasswordPhone, sim::AppFace::kPasswordPhone, 5,
                     "2026-12-15 09:00:00", "2026-12-15 14:00:00", "密码验证", true}});
  RunClient(
      [received] {
        Main* f = OpenSignedInMain(13, 3, "tok-admin-x2");
        ASSERT_NE(f, nullptr);
        OnScreen w = OnScreen::At(f, 0, 0);
        // Carries the ids of the two new grants from the SMS step to the cancel step. It is
        // declared outside the table because both steps refer to it.
        std::vector<int64_t> granted;
        const std::vector<XStep> steps = {
            {"the grant page with both groups unfolded",
             [&] {
               w.Click(f->FindControl(L"option_device_mgr"));
               w.Click(f->FindControl(L"mgr_option_auth"));
               XUnfold(w, f, L"auth_device_tree", L"甲组");
               XUnfold(w, f, L"auth_device_tree", L"乙组");
               // Thirteen phones are served and twelve normally have rows; the received one takes
               // the number down to eleven. The other two items are the group nodes.
               EXPECT_EQ(TreeCount(f, L"auth_device_tree"), 2 + 11) << "phone 12 was received: not in the tree";
             }},
            {"nothing ticked: ids null, the service's refusal shown",
             [&] {
               w.Type(f->FindControl(L"rich_auth_account"), sim::AppFace::kNoPasswordPhone);
               w.Type(f->FindControl(L"rich_auth_time"), "24");
               w.Type(f->FindControl(L"rich_auth_pwd"), sim::AppFace::kTestPassword);
               // The sim counts requests for the whole program: earlier cases' grants included.
               const uint64_t asked = Face().Count("/api/app/authorize");
               w.Click(f->FindControl(L"btn_auth_save"));
               // The client asks its question even with nothing ticked. Only after the answer does
               // the request go out, and the second box answered below is the service's refusal.
               ASSERT_TRUE(AnswerBox(true));
               ASSERT_TRUE(x_test::PumpUntil([asked] { return Face().Count("/api/app/authorize") == asked + 1; }, 10000));
               EXPECT_TRUE(Body(Face().Received("/api/app/authorize").back())["ids"].isNull());
               ASSERT_TRUE(AnswerBox(true, true, XShot("grant_nothing_ticked")));
               EXPECT_TRUE(Face().Grants().size() == 1u) << "nothing granted";
             }},
            {"by SMS code read on the sim's side: the granted phones leave, a tick of the transfer tree stays",
             [&] {
               w.Click(f->FindControl(L"mgr_option_transfer"));
               XUnfold(w, f, L"transfer_tree", L"乙组");
               // This tick belongs to the other page's tree and is set before the grant on
               // purpose. The grant makes both trees rebuild, and the check near the end of this
               // step shows that the tick is carried over.
               XTick(w, f, L"transfer_tree", L"云手机2");
               w.Click(f->FindControl(L"mgr_option_auth"));
               XTick(w, f, L"auth_device_tree", L"云手机1");
               XTick(w, f, L"auth_device_tree", L"云手机4");
               EXPECT_EQ(TextOf(f, L"label_auth_selected_num"), L"2");
               // Only the way of proving is changed. The account and the hours typed in the
               // previous step are still in their fields, so just the code is typed here.
               w.Click(f->FindControl(L"opt_code_auth"));
               w.Click(f->FindControl(L"btn_auth_code"));
               // The code goes to the account that gives the grant, not to the one receiving it.
               ASSERT_TRUE(x_test::PumpUntil([] { return !Face().LastSmsCode(sim::AppFace::kPasswordPhone).empty(); }, 10000));
               w.Type(f->FindControl(L"rich_auth_code"), Face().LastSmsCode(sim::AppFace::kPasswordPhone));
               ASSERT_TRUE(w.Shot(XShot("grant_by_code")));
               w.Click(f->FindControl(L"btn_auth_save"));
               ASSERT_TRUE(AnswerBox(true));
               // Three is the received grant set up at the start plus the two made here. The loop
               // below tells them apart by the way, as the first one was made by password.
               ASSERT_TRUE(x_test::PumpUntil([] { return Face().Grants().size() == 3; }, 10000));
               for (const auto& g : Face().Grants())
                 if (g.way == "短信验证") {
                   EXPECT_EQ(g.to, sim::AppFace::kNoPasswordPhone);
                   EXPECT_GT(g.id, int64_t{1} << 31);
                   granted.push_back(g.id);
                 }
               ASSERT_EQ(granted.size(), 2u);
               // Eleven phones less the two granted leaves nine, with the two group nodes on top.
               ASSERT_TRUE(x_test::PumpUntil([f] { return TreeCount(f, L"auth_device_tree") == 2 + 9; }, 10000))
                   << "the granted phones leave the tree after the reload";
               EXPECT_EQ(PhoneRow(f, L"auth_device_tree", L"云手机1"), nullptr);
               EXPECT_EQ(PhoneRow(f, L"auth_device_tree", L"云手机4"), nullptr);
               EXPECT_EQ(TextOf(f, L"label_auth_selected_num"), L"0");
               EXPECT_TRUE(Ticked(f, L"transfer_tree", L"云手机2")) << "the transfer tree's tick outlives the rebuild";
               EXPECT_EQ(TextOf(f, L"label_transfer_selected_num"), L"1");
               kit_test::PumpFor(300);
               ASSERT_TRUE(w.Shot(XShot("grant_by_code_done")));
             }},
            {"management: owner rows first, the second shaded; two cancelled by their 64-bit ids, both lists reloaded",
             [&] {
               w.Click(f->FindControl(L"option_auth_manager"));
               auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"current_auth_list"));
               ASSERT_TRUE(x_test::PumpUntil([list] { return list->GetCount() == 3; }, 10000));
               // The cast is used unchecked below; the wait for three rows just before is what
               // makes indexes 0 to 2 valid.
               auto row = [list](int i) { return dynamic_cast<AuthListItem*>(list->GetItemAt(i)); };
               EXPECT_TRUE(row(0)->info().isOwner);
               EXPECT_TRUE(row(1)->info().isOwner);
               EXPECT_FALSE(row(2)->info().isOwner);
               // The row's tag is the grant's id, so it has to hold all 64 bits for the cancel
               // request to name the right grant.
               EXPECT_EQ(row(2)->tag(), received);
               EXPECT_EQ(row(1)->GetBkColor(), 0xFFF5F6FAu);
               EXPECT_NE(row(0)->GetBkColor(), 0xFFF5F6FAu);
               w.Click(row(0)->FindSubControl(L"checkbox_select"));
               w.Click(row(1)->FindSubControl(L"checkbox_select"));
               EXPECT_EQ(TextOf(f, L"label_auth_check_count"), L"勾选：2台");
               ASSERT_TRUE(w.Shot(XShot("grant_management")));
               // All three counts are read before the cancel is pressed, since the reloads that
               // follow it raise two of them.
               const auto lists = Face().Count("/api/app/authorize/list");
               const auto phones = Face().Count("/api/app/instance/list");
               const auto cancels = Face().Count("/api/app/authorize/batchCancelAuthorization");
               w.Click(f->FindControl(L"btn_auth_cancel"));
               ASSERT_TRUE(AnswerBox(true, false, XShot("grant_cancel_question")));
               ASSERT_TRUE(x_test::PumpUntil(
                   [cancels] { return Face().Count("/api/app/authorize/batchCancelAuthorization") == cancels + 1; },
                   10000));
               Json::Value ids = Body(Face().Received("/api/app/authorize/batchCancelAuthorization").back());
               ASSERT_TRUE(ids.isArray());
               ASSERT_EQ(ids.size(), 2u);
               // The order is compared as well as the values: the ids are sent in row order, which
               // here is the order the service lists its grants in.
               EXPECT_EQ(std::vector<int64_t>({ids[0].asInt64(), ids[1].asInt64()}), granted);
               ASSERT_TRUE(x_test::PumpUntil(
                   [&] {
                     // The counts need only be higher, not higher by exactly one, because a list
                     // may be asked for more than once. The row count is part of the same wait, as
                     // a request can be counted before its answer reaches the list.
                     return Face().Count("/api/app/authorize/list") > lists &&
                            Face().Count("/api/app/instance/list") > phones && list->GetCount() == 1;
                   },
                   10000))
                   << "both lists reloaded";
               ASSERT_TRUE(x_test::PumpUntil([f] { return TreeCount(f, L"auth_device_tree") == 2 + 11; }, 10000))
                   << "the phones are back in the tree";
             }},
            {"records: the account by the direction, the way and the state",
             [&] {
               w.Click(f->FindControl(L"option_auth_list"));
               auto* records = dynamic_cast<ui::ListBox*>(f->FindControl(L"listbox_auth_record"));
               ASSERT_TRUE(x_test::PumpUntil([records] { return records->GetCount() == 3; }, 10000));
               auto cell = [records](int i, const wchar_t* name) {
                 auto* row = dynamic_cast<ui::Box*>(records->GetItemAt(i));
                 auto* l = row ? dynamic_cast<ui::Label*>(row->FindSubControl(name)) : nullptr;
                 // A missing row or label yields a text that no expectation contains, so it fails
                 // in the comparison below instead of crashing here.
                 return l ? l->GetText() : L"<none>";
               };
               // Multisets leave the order of the records open but still count repeats; a plain
               // set would accept one 已取消 where two are needed. The cancelled grants have left the
               // management list, yet they must stay in the records.
               std::multiset<std::wstring> accounts, states, ways;
               for (int i = 0; i < 3; ++i) {
                 accounts.insert(cell(i, L"label_auth_account"));
                 states.insert(cell(i, L"label_auth_status"));
                 ways.insert(cell(i, L"label_auth_type"));
               }
               EXPECT_EQ(accounts, (std::multiset<std::wstring>{L"被授权人：13800000002", L"被授权人：13800000002",
                                                                 L"授权人：13800000002"}));
               EXPECT_EQ(states, (std::multiset<std::wstring>{L"已取消", L"已取消", L"授权中"}));
               EXPECT_EQ(ways, (std::multiset<std::wstring>{L"短信验证", L"短信验证", L"密码验证"}));
               kit_test::PumpFor(300);
               ASSERT_TRUE(w.Shot(XShot("grant_records")));
             }},
        };
        RunSteps(steps);
        f->Close();
        kit_test::PumpFor(300);
      },
      true);
}

TEST(AdminX, TransferStepsElevenRefusedTenWithAPartialFailure) {
  ServePhones(13);  // twelve in the trees: 甲组 phones 1, 4, 7, 10, 13, the rest 乙组
  RunClient(
      [] {
        Main* f = OpenSignedInMain(13, 3, "tok-admin-x3");
        ASSERT_NE(f, nullptr);
        OnScreen w = OnScreen::At(f, 0, 0);
        auto* page = dynamic_cast<TransferPage*>(f->FindControl(L"box_transfer_page"));
        ASSERT_NE(page, nullptr);
        // The sim counts requests for the whole program: earlier cases' transfers included.
        const uint64_t transfers = Face().Count("/api/app/instance/userEquipmentTransfer");
        const std::vector<XStep> steps = {
            {"the transfer page, every phone ticked with 全选",
             [&] {
               w.Click(f->FindControl(L"option_device_mgr"));
               w.Click(f->FindControl(L"mgr_option_transfer"));
               XUnfold(w, f, L"transfer_tree", L"甲组");
               XUnfold(w, f, L"transfer_tree", L"乙组");
               w.Click(f->FindControl(L"opt_transfer_all"));
               EXPECT_EQ(TextOf(f, L"opt_transfer_all"), L"全选（已选12台）");
               w.Type(f->FindControl(L"rich_transfer_acc"), sim::AppFace::kNoPasswordPhone);
               w.Type(f->FindControl(L"transfer_rich_pwd"), sim::AppFace::kTestPassword);
             }},
            {"11 ticked: refused, nothing sent",
             [&] {
               // The row is ticked already from 全选, so this click clears it and 12 becomes 11, one
               // above the limit of 10.
               XTick(w, f, L"transfer_tree", L"云手机1");
               EXPECT_EQ(TextOf(f, L"label_transfer_selected_num"), L"11");
               w.Click(f->FindControl(L"transfer_btn_ok"));
               ASSERT_TRUE(AnswerBox(true, true, XShot("transfer_eleven")));
               EXPECT_EQ(page->shownMessages().back(), L"单次最多只支持转移10台云手机！");
               // The count equals the one read before the steps, so the refusal came from the page
               // itself without asking the service.
               EXPECT_EQ(Face().Count("/api/app/instance/userEquipmentTransfer"), transfers);
             }},
            {"10 ticked, two refused by the service, Return and Space pressed while the transfer is out: one "
             "request, the clipboard, one coloured box, 联系客服 opens the chat, the list reloaded",
             [&] {
               // Cleared like the row before it. What stays ticked is 7, 10 and 13 of 甲组 and the
               // seven phones of 乙组.
               XTick(w, f, L"transfer_tree", L"云手机4");
               EXPECT_EQ(TextOf(f, L"label_transfer_selected_num"), L"10");
               // Makes the service refuse phones 7 and 10, both in 甲组, so eight of the ten can
               // move.
               Face().SetAdminSwitches({{50007, 50010}, false});
               // A known text is put on the clipboard first, so that finding the two ids there
               // later proves that this transfer copied them.
               ui::Clipboard::SetText(L"before");
               const size_t shown = page->shownMessages().size();
               auto& server = core_test::CoreEnv::Get()->server();
               const std::string path = "/api/app/instance/userEquipmentTransfer";
               const uint64_t sent = server.RequestCount(path);
               // Holding the answer back for 2.5 seconds keeps the transfer under way long enough
               // to press the keys and photograph the overlay. The wait below uses the server's
               // own count because it must rise while the answer is still held; the service's
               // count is waited for afterwards.
               server.SetFault(path, sim::HttpFault{.delay_ms = 2500});
               w.Click(f->FindControl(L"transfer_btn_ok"));
               ASSERT_TRUE(x_test::PumpUntil([&] { return server.RequestCount(path) > sent; }, 10000));
               // The button keeps the focus of its click; the overlay takes the keys.
               OnScreen::Tool({"key", "Return"});
               OnScreen::Tool({"key", "space"});
               EXPECT_TRUE(f->IsLoadingVisible());
               ASSERT_TRUE(w.Shot(XShot("transfer_waiting")));
               ASSERT_TRUE(x_test::PumpUntil(
                   [&] { return Face().Count("/api/app/instance/userEquipmentTransfer") == transfers + 1; }, 10000));
               // A second request or box set off by the keys would need time to show up. Checking
               // at once could pass before it arrived.
               kit_test::PumpFor(2000);
               server.ClearFaults();
               EXPECT_EQ(server.RequestCount(path) - sent, 1u) << "sent again";
               EXPECT_EQ(page->shownMessages().size(), shown + 1) << "one result box";
               Json::Value body = Body(Face().Received("/api/app/instance/userEquipmentTransfer").back());
               EXPECT_EQ(body["userInstanceIds"].size(), 10u);
               ASSERT_TRUE(x_test::PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 10000));
               EXPECT_EQ(page->shownMessages().back(), L"转移成功8台设备！\n转移失败2台！（已复制到剪切板）\n请联系客服处理.");
               // Each refused id stands on a line of its own, with a line break after the last one
               // too.
               EXPECT_EQ(ui::Clipboard::GetText(), L"50007\n50010\n");
               // Moving 13 and all seven phones of 乙组 empties that group, so its node goes as
               // well: one group node and the phones 1, 4, 7 and 10 make five items. The reload
               // happens behind the result box, which is still open at this point.
               ASSERT_TRUE(x_test::PumpUntil([f] { return TreeCount(f, L"transfer_tree") == 1 + 4; }, 10000))
                   << "the moved phones left the list (甲组 keeps 1, 4 and the two refused)";
               EXPECT_FALSE(f->IsLoadingVisible());
               ASSERT_TRUE(AnswerBox(true, true, XShot("transfer_partial_box")));
               EXPECT_TRUE(x_test::PumpUntil(
                   [] { return nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(ChatForm::kClassName).size() == 1; },
                   10000));
             }},
        };
        RunSteps(steps);
        f->Close();
        kit_test::PumpFor(300);
      },
      true);
}

TEST(AdminX, RenameGroupModelAndResultsWindowsOverTheRealMainWindow) {
  ServePhones(13);  // twelve in the trees: 甲组 phones 1, 4, 7, 10, 13, the rest 乙组
  // Phone 3 fails each change in this case. The results step needs that twice: for one failure
  // among three, and for a change with no success at all.
  Face().Shop().SetChangeFailures({50003});
  RunClient(
      [] {
        Main* f = OpenSignedInMain(13, 3, "tok-admin-x4");
        ASSERT_NE(f, nullptr);
        // Only the placing of the main window matters here. Later steps build their own OnScreen
        // for it and rely on its corner being at 0, 0.
        OnScreen::At(f, 0, 0);
        const std::vector<XStep> steps = {
            {"single rename: opens on the current name, an empty name refused, the new name after the reload",
             [&] {
               const uint64_t updates = Face().Count("/api/app/instance/update");
               RenameForm* form = RenameForm::OpenSingle(StorePad("AC00001"));
               ASSERT_NE(form, nullptr);
               OnScreen r = OnScreen::At(form, 300, 150);
               auto* edit = dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"));
               ASSERT_NE(edit, nullptr);
               EXPECT_EQ(edit->GetText(), L"云手机1");
               ASSERT_TRUE(r.Shot(XShot("rename_single")));
               // Typing an empty text clears the field, as typing replaces its content.
               r.Type(edit, "");
               r.Click(form->FindControl(L"btn_ok"));
               ASSERT_TRUE(AnswerBox(true, true, XShot("rename_empty_box")));
               EXPECT_EQ(form->shownMessages().back(), L"请输入设备名称");
               EXPECT_EQ(Face().Count("/api/app/instance/update"), updates) << "an empty name was sent";
               r.Type(edit, "新名字");
               HWND h = form->GetHWND();
               r.Click(form->FindControl(L"btn_ok"));
               ASSERT_TRUE(x_test::PumpUntil([h] { return !::IsWindow(h); }, 10000));
               // The form closing shows only that the request succeeded. The store gets the new
               // name later through the main window's reload, and the null check covers a moment
               // when the phone is not in the map.
               ASSERT_TRUE(x_test::PumpUntil([] { return StorePad("AC00001") && StorePad("AC00001")->instanceName == "新名字"; }, 10000))
                   << "the main window's reload shows the new name";
             }},
            {"新建分组 of the main window, and a group renamed: both after the reload",
             [&] {
               OnScreen w{f->GetHWND(), 0, 0};
               w.Click(f->FindControl(L"btn_group"));
               GroupForm* added = OpenWindowOf<GroupForm>(GroupForm::kClassName);
               ASSERT_NE(added, nullptr);
               // The main window opened this form wherever it chose, so its real corner is read to
               // turn control positions into screen positions. Moving it with OnScreen::At would
               // do as well, but it is left where it appeared.
               RECT rc{};
               ::GetWindowRect(added->GetHWND(), &rc);
               OnScreen g{added->GetHWND(), static_cast<int>(rc.left), static_cast<int>(rc.top)};
               g.Type(added->FindControl(L"edit_rename"), "新的分组");
               ASSERT_TRUE(g.Shot(XShot("group_new_typed")));
               g.Click(added->FindControl(L"btn_ok"));
               ASSERT_TRUE(x_test::PumpUntil([] { return StoreHasGroup("新的分组"); }, 10000));
               auto group = std::make_shared<GroupInfo>();
               // 11 is the id of 甲组. The form is handed a group made here and not the store's own,
               // so the store can show the new name only after the service has taken it and the
               // list was reloaded.
               group->id = 11;
               group->groupName = "甲组";
               GroupForm* renamed = GroupForm::Open(f->GetHWND(), group);
               ASSERT_NE(renamed, nullptr);
               OnScreen n = OnScreen::At(renamed, 300, 150);
               n.Type(renamed->FindControl(L"edit_rename"), "改名的组");
               n.Click(renamed->FindControl(L"btn_ok"));
               ASSERT_TRUE(x_test::PumpUntil([] { return StoreGroupName(11) == "改名的组"; }, 10000));
               EXPECT_TRUE(x_test::PumpUntil([f] { return TreeRow(f, L"padcode_tree", L"改名的组") != nullptr; }, 10000));
               kit_test::PumpFor(300);
               ASSERT_TRUE(w.Shot(XShot("group_renamed_main")));
             }},
            {"the batch model window: the suggestions hide once the focus left, a brand typed without a pick is refused, "
             "随机型号 disables both, the sim gets the body",
             [&] {
               // The empty code passed to the window below makes it work on the ticked phones, so
               // these two have to be ticked first. StorePad takes the store's lock while it is
               // already held here, so the lock has to allow a second hold by the same thread.
               for (const char* code : {"AC00002", "AC00003"}) {
                 auto hold = DataManager::GetInstance().lock();
                 StorePad(code)->listTicked = true;
               }
               oneKeyNewPadForm* model = oneKeyNewPadForm::Show(L"oneKeyNewPadForm", f->GetHWND(), "");
               ASSERT_NE(model, nullptr);
               OnScreen m = OnScreen::At(model, 400, 150);
               auto* brands = dynamic_cast<ui::Combo*>(model->FindControl(L"combo_phone_brand"));
               ASSERT_TRUE(x_test::PumpUntil([brands] { return brands->GetEntryCount() == 4; }, 10000));
               m.Type(model->FindControl(L"rich_phone_brand"), "x");
               auto* list = dynamic_cast<ui::ListBox*>(model->FindControl(L"search_list"));
               ASSERT_TRUE(x_test::PumpUntil([list] { return list->IsVisible() && list->GetCount() > 0; }, 3000));
               // One click does two things: it takes the focus from the brand field, which hides
               // the suggestions, and it submits the form, which must then refuse the brand.
               m.Click(model->FindControl(L"btn_ok"));
               EXPECT_TRUE(x_test::PumpUntil([list] { return !list->IsVisible(); }, 2000)) << "hidden once the focus left";
               // "x" shows over the brand combo's Xenon: not a brand chosen, and Xenon does not go.
               ASSERT_TRUE(AnswerBox(true, true, XShot("model_typed_brand_refused")));
               EXPECT_EQ(model->shownMessages().back(), L"请选择正确的手机品牌");
               // Entry 1 is 随机型号. With it the brand no longer matters, so the text "x" still in
               // the field must not block the next 确定.
               ChooseEntry(m, dynamic_cast<ui::Combo*>(model->FindControl(L"combo_change_model")), 1);
               EXPECT_FALSE(model->FindControl(L"rich_phone_brand")->IsEnabled());
               EXPECT_FALSE(model->FindControl(L"combo_phone_model")->IsEnabled());
               kit_test::PumpFor(200);
               ASSERT_TRUE(m.Shot(XShot("model_random")));
               const uint64_t asked = Face().Count("/api/app/command/newPad");
               HWND h = model->GetHWND();
               m.Click(model->FindControl(L"btn_ok"));
               ASSERT_TRUE(AnswerBox(true));
               ASSERT_TRUE(x_test::PumpUntil([asked] { return Face().Count("/api/app/command/newPad") == asked + 1; }, 10000));
               // With a random model the body holds nothing but the ids; a brand or model key
               // would mean that the disabled fields were still read.
               EXPECT_EQ(Face().Received("/api/app/command/newPad").back().body, R"({"ids":[50002,50003]})");
               EXPECT_TRUE(x_test::PumpUntil([h] { return !::IsWindow(h); }));
             }},
            {"the results window: a change of three with one failure, 复制成功 copies the two new ids, a second change replaces the rows",
             [&] {
               PAD_SELECT_INFO info;
               {
                 auto hold = DataManager::GetInstance().lock();
                 // Phones 2 and 3 are still ticked from the step before, so this makes three. The
                 // count set by hand below has to agree with the ticks, as the main window is
                 // called directly and no selection code fills it in.
                 StorePad("AC00001")->listTicked = true;
               }
               info.checkedCount = 3;
               f->batchChangeDevice(info);
               ASSERT_TRUE(AnswerBox(true));
               ChangeDeviceDetailForm* results = OpenWindowOf<ChangeDeviceDetailForm>(ChangeDeviceDetailForm::kClassName);
               ASSERT_NE(results, nullptr);
               auto* list = dynamic_cast<ui::ListBox*>(results->FindControl(L"list_change_detail"));
               ASSERT_TRUE(x_test::PumpUntil([list] { return list->GetCount() == 3; }, 10000));
               EXPECT_EQ(TextOf(results, L"lable_success_num"), L"成功：2");
               EXPECT_EQ(TextOf(results, L"lable_fail_num"), L"失败：1");
               // The new ids are given out during the change and cannot be written down
               // beforehand, so the expected text is built from the rows marked 1, in their order,
               // with a line break after each.
               std::wstring copied;
               for (const auto& row : results->results())
                 if (row.ok == 1) copied += std::to_wstring(row.newInstanceId) + L"\n";
               OnScreen d = OnScreen::At(results, 200, 100);
               ASSERT_TRUE(d.Shot(XShot("results_first")));
               ui::Clipboard::SetText(L"before");
               d.Click(results->FindControl(L"btn_copy_success"));
               ASSERT_TRUE(AnswerBox(true, true, XShot("results_copied_box")));
               EXPECT_EQ(results->shownMessages().back(), L"已复制2条内容到剪切板");
               EXPECT_EQ(ui::Clipboard::GetText(), copied);
               // A second change of one phone (the failing one): the same window, its rows replaced.
               {
                 auto& store = DataManager::GetInstance();
                 auto hold = store.lock();
                 // Sets every phone's tick to the result of the comparison, which clears the three
                 // earlier ticks and leaves only AC00003.
                 for (const auto& [code, pad] : store.padMap(hold)) pad->listTicked = code == "AC00003";
               }
               info.checkedCount = 1;
               f->batchChangeDevice(info);
               ASSERT_TRUE(AnswerBox(true));
               // The list pointer from the first change is used again. That holds only because the
               // second change fills the same window; a new one would leave this list at three
               // rows.
               ASSERT_TRUE(x_test::PumpUntil([list] { return list->GetCount() == 1; }, 10000));
               EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(ChangeDeviceDetailForm::kClassName).size(), 1u);
               EXPECT_EQ(TextOf(results, L"lable_success_num"), L"成功：0");
               kit_test::PumpFor(300);
               ASSERT_TRUE(d.Shot(XShot("results_second")));
             }},
        };
        RunSteps(steps);
        f->Close();
        kit_test::PumpFor(300);
      },
      true);
}

// The grant tree driven with the mouse as a person does: a drag over two rows ticks them, a
// double-click on a row clears the rows shown, a drag over the same rows ticks them again; a
// double-click on a group folds it and its fold box shows it, and a clear leaves the ticks of the
// folded group.
TEST(AdminX, TreeDragsDoubleClicksAndFoldsWithTheMouse) {
  RunClient(
      [] {
        // Seven phones give 甲组 the numbers 1, 4 and 7 and 乙组 the numbers 2, 3, 5 and 6, which is
        // where the 4 in the last step comes from.
        ServePhones(7);
        Main* f = OpenSignedInMain(7, 3, "tok-admin-x");
        ASSERT_NE(f, nullptr);
        OnScreen w = OnScreen::At(f, 0, 0);
        const wchar_t* tree = L"auth_device_tree";
        RunSteps({
            {"the grant page, both groups unfolded",
             [&] {
               w.Click(f->FindControl(L"option_device_mgr"));
               w.Click(f->FindControl(L"mgr_option_auth"));
               XUnfold(w, f, tree, L"甲组");
               XUnfold(w, f, tree, L"乙组");
               ASSERT_NE(ShownRow(f, tree, L"云手机3"), nullptr);
             }},
            {"a drag from 云手机2 onto 云手机3 ticks both",
             [&] {
               // The second round repeats the drag after a clear, so state left over from the
               // first drag would show up as a wrong count.
               for (int round = 0; round < 2; ++round) {
                 SCOPED_TRACE(round == 0 ? "the first drag" : "the drag after the clear");
                 const ui::UiRect a = ShownRow(f, tree, L"云手机2")->FindSubControl(L"label_title")->GetPos();
                 const ui::UiRect b = ShownRow(f, tree, L"云手机3")->FindSubControl(L"label_title")->GetPos();
                 // Control positions serve directly as screen positions because the window sits at
                 // 0, 0. The pointer first crosses two pixels below the first row and only then
                 // goes to the middle of the second, so the button is held through real movement
                 // from row to row and not a single jump.
                 OnScreen::Tool({"mousemove", std::to_string(a.left + 4), std::to_string((a.top + a.bottom) / 2),
                                 "mousedown", "1", "mousemove", std::to_string(a.left + 12), std::to_string(a.bottom + 2),
                                 "mousemove", std::to_string(a.left + 20), std::to_string((b.top + b.bottom) / 2),
                                 "mouseup", "1"});
                 ASSERT_TRUE(x_test::PumpUntil([f] { return TextOf(f, L"label_auth_selected_num") == L"2"; }, 3000))
                     << wide_to_utf8(TextOf(f, L"label_auth_selected_num"));
                 EXPECT_TRUE(Ticked(f, tree, L"云手机2"));
                 EXPECT_TRUE(Ticked(f, tree, L"云手机3"));
                 // The last round ends before the clear, so phones 2 and 3 stay ticked for the
                 // picture and for the next step.
                 if (round == 1) break;
                 // A double-click on a phone row clears the rows shown.
                 const ui::UiRect r = ShownRow(f, tree, L"云手机4")->GetPos();
                 // The two clicks are 60 milliseconds apart, close enough to count as a
                 // double-click and not as two single ones.
                 OnScreen::Tool({"mousemove", std::to_string((r.left + r.right) / 2), std::to_string((r.top + r.bottom) / 2),
                                 "click", "--repeat", "2", "--delay", "60", "1"});
                 ASSERT_TRUE(x_test::PumpUntil([f] { return TextOf(f, L"label_auth_selected_num") == L"0"; }, 3000));
               }
               kit_test::PumpFor(200);
               ASSERT_TRUE(w.Shot(XShot("tree_dragged_again")));
             }},
            {"a double-click on 乙组 folds it; its box ticks its four phones; a clear leaves them",
             [&] {
               auto* node = dynamic_cast<ui::TreeNode*>(ShownRow(f, tree, L"乙组", true));
               ASSERT_NE(node, nullptr);
               const ui::UiRect r = node->FindSubControl(L"label_title")->GetPos();
               OnScreen::Tool({"mousemove", std::to_string(r.left + 40), std::to_string((r.top + r.bottom) / 2), "click",
                               "--repeat", "2", "--delay", "60", "1"});
               ASSERT_TRUE(x_test::PumpUntil([node] { return !node->IsExpand(); }, 3000));
               EXPECT_FALSE(dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"chk_fold"))->IsSelected());
               // Phones 2 and 3 are already ticked, so the group's box has to add 5 and 6 and end
               // at four. If it toggled each phone, the result would be two others, and the count
               // would stay at 2.
               w.Click(node->FindSubControl(L"checkbox_select"));
               ASSERT_TRUE(x_test::PumpUntil([f] { return TextOf(f, L"label_auth_selected_num") == L"4"; }, 3000));
               // 云手机1 lies in 甲组, which is still open, so the row can be reached while 乙组 is
               // folded.
               const ui::UiRect p = ShownRow(f, tree, L"云手机1")->GetPos();
               OnScreen::Tool({"mousemove", std::to_string((p.left + p.right) / 2), std::to_string((p.top + p.bottom) / 2),
                               "click", "--repeat", "2", "--delay", "60", "1"});
               // Nothing is expected to change, so there is no condition to wait for. A fixed
               // pause gives a wrong clear the time to show.
               kit_test::PumpFor(300);
               EXPECT_EQ(TextOf(f, L"label_auth_selected_num"), L"4") << "the folded group keeps its ticks";
               EXPECT_TRUE(node->IsExpand() == false);
               ASSERT_TRUE(w.Shot(XShot("tree_group_folded")));
             }},
        });
        f->Close();
        kit_test::PumpFor(300);
      },
      true);
}
