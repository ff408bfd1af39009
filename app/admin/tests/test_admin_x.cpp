// The administration windows in real windows (GTK on X11, an Xvfb of the test's own when there is
// no display), driven with xdotool as a person would, against the stand-in service over HTTPS:
// the batch rename and a new group; the grant page inside the real main window (a grant by
// password to the sim's second account), the transfer page, and the model-change window with its
// suggestions. Screenshots taken with ImageMagick's import.
#include <gtest/gtest.h>

#include "account/main_window_opener.h"
#include "admin/admin_openers.h"
#include "admin/auth_page.h"
#include "admin/group_form.h"
#include "admin/model_change_form.h"
#include "admin/rename_form.h"
#include "admin_test_env.h"
#include "batch_test_env.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "ui/combo.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

using namespace admin_test;
using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

Main* OpenMain(size_t phones) { return OpenSignedInMain(phones, 2, "tok-admin-x"); }

std::string XShot(const std::string& name) { return ::testing::TempDir() + "admin_x_" + name + ".png"; }

}  // namespace

TEST(AdminX, BatchRenameFromFiveAndANewGroupTypedInRealWindows) {
  auto phones = sim::AppFace::MakePhones(5, "127.0.0.1", 1);
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}});
  std::vector<std::string> codes;
  for (const auto& p : phones) codes.push_back(p.instanceCode);
  SetStorePhones(codes, [](size_t i) { return i == 0 || i == 2 || i == 3; });
  {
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
        EXPECT_EQ(seq->GetText(), L"5");
        EXPECT_EQ(dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"))->GetText(), L"云机");
        ASSERT_TRUE(w.Shot(XShot("batch_rename")));
        HWND h = form->GetHWND();
        w.Click(form->FindControl(L"btn_ok"));
        ASSERT_TRUE(x_test::PumpUntil([h] { return !::IsWindow(h); }, 10000));
        auto names = Face().Phones();
        EXPECT_EQ(names[0].instanceName, "云机5");
        EXPECT_EQ(names[2].instanceName, "云机6");
        EXPECT_EQ(names[3].instanceName, "云机7");
        EXPECT_EQ(names[1].instanceName, "云手机2");

        GroupForm* group = GroupForm::Open(nullptr, nullptr);
        ASSERT_NE(group, nullptr);
        OnScreen g = OnScreen::At(group, 100, 80);
        g.Click(group->FindControl(L"btn_ok"));
        ASSERT_TRUE(AnswerBox(true, true, XShot("group_empty_box")));
        EXPECT_EQ(group->shownMessages().back(), L"请输入分组名称");
        g.Type(group->FindControl(L"edit_rename"), "新的分组");
        ASSERT_TRUE(g.Shot(XShot("new_group")));
        g.Click(group->FindControl(L"btn_ok"));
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
        ASSERT_TRUE(x_test::PumpUntil([brands] { return brands->GetEntryCount() == 4; }, 10000));
        m.Type(model->FindControl(L"rich_phone_brand"), "or");
        auto* list = dynamic_cast<ui::ListBox*>(model->FindControl(L"search_list"));
        ASSERT_TRUE(x_test::PumpUntil([list] { return list->IsVisible() && list->GetCount() == 2; }));
        kit_test::PumpFor(300);
        ASSERT_TRUE(m.Shot(XShot("model_suggestions")));
        m.Click(list->GetItemAt(0));
        EXPECT_EQ(brands->GetText(), L"Orbita");
        EXPECT_TRUE(x_test::PumpUntil([list] { return !list->IsVisible(); }, 2000));
        kit_test::PumpFor(200);
        ASSERT_TRUE(m.Shot(XShot("model_chosen")));
        // 确定 and yes: the choice goes to the main window (3072), which asks the sim for the new
        // model of the phone.
        auto* models = dynamic_cast<ui::Combo*>(model->FindControl(L"combo_phone_model"));
        ASSERT_GE(models->GetCurSel(), 0) << "the brand's first model is chosen with it";
        const std::string code = wide_to_utf8(models->GetSelectedData());
        const uint64_t asked = Face().Count("/api/app/command/newPad");
        HWND modelWindow = model->GetHWND();
        m.Click(model->FindControl(L"btn_ok"));
        ASSERT_TRUE(AnswerBox(true, false, XShot("model_question")));
        ASSERT_TRUE(x_test::PumpUntil([asked] { return Face().Count("/api/app/command/newPad") == asked + 1; }, 10000));
        EXPECT_EQ(Face().Received("/api/app/command/newPad").back().body,
                  R"({"brand":"Orbita","ids":[50001],"manufacturer":"Orbita","model":")" + code + R"("})");
        EXPECT_TRUE(x_test::PumpUntil([modelWindow] { return !::IsWindow(modelWindow); }));
        f->Close();
        kit_test::PumpFor(300);
      },
      true);
}
