// The macro plan window headless, over the client's database and a stand-in main window that
// answers the macro messages: rows, start on the ticked phones in list order, status from the
// scripts, stop, delete, export and import (a hostile file among them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "batch_test_env.h"
#include "core/event_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "macro/macro_plan_form.h"
#include "macro/macro_records.h"
#include "macro/record_forms.h"
#include "macro/select_device_form.h"
#include "main_window/reply_readers.h"
#include "ui/button.h"
#include "ui/rich_edit.h"
#include "main_window/main_records.h"

namespace {

using namespace batch_test;
using core_test::CoreEnv;

auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv(true));

// What the main window is asked for by the plan window.
class FakeMain : public nim_comp::WindowEx {
 public:
  std::wstring GetWindowClassName() const override { return L"FakeMain"; }
  std::wstring GetWindowId() const override { return L"FakeMain"; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"loading_tips.xml"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    switch (msg) {
      case WM_MAINFORM_MACRO_COMMAND: {
        auto* c = reinterpret_cast<const MacroTaskCommand*>(wparam);
        log.push_back("add " + std::to_string(c->planId) + " " + c->devices);
        lastJson = c->planJson;
        return running ? 1 : 0;
      }
      case WM_MAINFORM_MACRO_STOP:
        log.push_back("stop " + std::to_string(static_cast<int64_t>(wparam)));
        return 0;
      case WM_MAINFORM_MACRO_STOP_ALL:
        log.push_back("stop all");
        return 0;
      case WM_MAINFORM_OPEN_PAD: {
        auto* r = reinterpret_cast<const OPEN_PAD_PARAM*>(wparam);
        log.push_back("open " + r->instanceCode + (r->recordOwner ? " for a recording" : ""));
        lastOwner = r->recordOwner;
        return 0;
      }
      case WM_MAINFORM_MACRO_GET_STATUS:
        log.push_back("status");
        return 0;
      default:
        return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
    }
  }
  std::vector<std::string> log;
  std::string lastJson;
  HWND lastOwner = nullptr;
  bool running = true;
};

std::shared_ptr<MacroPlanInfo> StorePlan(const std::wstring& name, int mode, int interval, const std::string& steps) {
  auto p = std::make_shared<MacroPlanInfo>();
  p->planName = name;
  p->executeMode = mode;
  p->beginTime = 8 * 256 + 30;
  p->endTime = 9 * 256 + 5;
  p->executeNum = 3;
  p->intervalTime = interval;
  p->unitType = macro::TUT_MINUTE;
  p->stepData = steps;
  EXPECT_TRUE(UserDB::GetInstance().saveMacroPlan(p));
  return p;
}

MacroPlanListItem* Row(MacroPlanForm* f, int i) { return dynamic_cast<MacroPlanListItem*>(f->list()->GetItemAt(i)); }
std::wstring RowText(MacroPlanForm* f, int i, const wchar_t* name) {
  auto* l = dynamic_cast<ui::Label*>(Row(f, i)->FindSubControl(name));
  return l ? l->GetText() : L"<none>";
}
bool RowShows(MacroPlanForm* f, int i, const wchar_t* name) { return Row(f, i)->FindSubControl(name)->IsVisible(); }
bool Enabled(MacroPlanForm* f, int i, const wchar_t* name) { return Row(f, i)->FindSubControl(name)->IsEnabled(); }

struct MacroWindows : testing::Test {
  void SetUp() override {
    std::vector<std::shared_ptr<MacroPlanInfo>> plans;
    UserDB::GetInstance().loadMacroPlans(plans);
    for (auto& p : plans) UserDB::GetInstance().deleteMacroPlan(p->id);
    std::vector<std::shared_ptr<RecordPlanInfo>> recs;
    UserDB::GetInstance().loadRecordPlans(recs);
    for (auto& r : recs) UserDB::GetInstance().deleteRecordPlan(r->id);
  }
};

TEST_F(MacroWindows, RowsStartStopAndStatus) {
  RunClient([] {
    const std::string steps = macro::write_steps({{macro::MCT_HOME, L"回到桌面", 0, 2, 0},
                                                  {macro::MCT_BACK, L"返回上步", 0, 2, 0},
                                                  {macro::MCT_REBOOT, L"重启设备", 0, 2, 0}});
    auto imm = StorePlan(L"立即方案", macro::MTT_IMM, 0, steps);
    auto rnd = StorePlan(L"随机方案", macro::MTT_RANDOM, 5 * 256 + 2, steps);
    macro::reload_macro_data(true, true);
    auto* main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    EXPECT_EQ(main->log, std::vector<std::string>{"status"});
    ASSERT_EQ(f->list()->GetCount(), 2);
    EXPECT_EQ(RowText(f, 0, L"label_step_name"), L"1.回到桌面   2.返回上步\n3.重启设备   ");
    EXPECT_EQ(RowText(f, 0, L"label_execute_mode"), L"立即执行");
    EXPECT_FALSE(RowShows(f, 0, L"label_begin_time"));
    EXPECT_FALSE(RowShows(f, 0, L"label_interval_time"));
    EXPECT_EQ(RowText(f, 1, L"label_execute_mode"), L"随机时间任务");
    EXPECT_EQ(RowText(f, 1, L"label_begin_time"), L"开始时间：08:30-09:05");
    EXPECT_EQ(RowText(f, 1, L"label_execute_num"), L"执行次数：3次");
    EXPECT_EQ(RowText(f, 1, L"label_interval_time"), L"间隔时间：2~5分钟");

    // No phone ticked: a box, nothing sent.
    SetStorePhones({"P1", "P2", "P3"}, [](size_t) { return false; });
    Click(f, Row(f, 0)->FindSubControl(L"btn_start"));
    ASSERT_FALSE(f->shownNotices().empty());
    EXPECT_EQ(f->shownNotices().back(), L"请至少勾选1台设备!");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(main->log.size(), 1u);
    EXPECT_TRUE(Enabled(f, 0, L"btn_start"));
    // Three ticked: their codes in list order; the row runs.
    SetStorePhones({"P1", "P2", "P3", "P4"}, [](size_t i) { return i != 1; });
    Click(f, Row(f, 0)->FindSubControl(L"btn_start"));
    ASSERT_EQ(main->log.size(), 2u);
    EXPECT_EQ(main->log[1], "add " + std::to_string(imm->id) + " {\"P1\",\"P3\",\"P4\"}");
    EXPECT_NE(main->lastJson.find("\"planName\":\"立即方案\""), std::string::npos) << main->lastJson;
    EXPECT_EQ(main->lastJson.find("recordPlans"), std::string::npos);
    EXPECT_FALSE(Enabled(f, 0, L"btn_start"));
    EXPECT_TRUE(Enabled(f, 0, L"btn_stop"));
    // The scripts report completion on their own thread: the row can start again.
    const std::string done = "[{\"id\":" + std::to_string(imm->id) + ",\"planName\":\"x\",\"status\":\"completed\"}]";
    std::thread([&] { EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(done.c_str())); }).join();
    ASSERT_TRUE(WaitUntil([&] { return Enabled(f, 0, L"btn_start"); }));
    EXPECT_FALSE(Enabled(f, 0, L"btn_stop"));
    // Status texts that do not parse, or say nothing, change nothing.
    for (const char* junk : {"[", "[]", "{\"id\":1}", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"})
      EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(junk));
    // The engine not running: the start is refused and the row stays.
    main->running = false;
    Click(f, Row(f, 1)->FindSubControl(L"btn_start"));
    EXPECT_TRUE(Enabled(f, 1, L"btn_start"));
    main->running = true;
    Click(f, Row(f, 1)->FindSubControl(L"btn_start"));
    EXPECT_TRUE(Enabled(f, 1, L"btn_stop"));
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("macro_plan_running")));
    Click(f, Row(f, 1)->FindSubControl(L"btn_stop"));
    EXPECT_EQ(main->log.back(), "stop " + std::to_string(rnd->id));
    EXPECT_TRUE(Enabled(f, 1, L"btn_start"));
    // Deleting a running plan stops it first, then its row goes.
    Click(f, Row(f, 0)->FindSubControl(L"btn_start"));
    f->DeletePlan(imm->id);
    EXPECT_EQ(main->log.back(), "stop " + std::to_string(imm->id));
    ASSERT_EQ(f->list()->GetCount(), 1);
    EXPECT_EQ(RowText(f, 0, L"label_plan_name"), L"随机方案");
    f->DeletePlan(imm->id);
    EXPECT_EQ(f->shownNotices().back(), L"删除失败！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    f->Close();
    kit_test::Pump();
    main->Close();
    kit_test::Pump();
  });
}

TEST_F(MacroWindows, ExportAndImportThroughTheFileDialogs) {
  RunClient([] {
    auto rec = std::make_shared<RecordPlanInfo>();
    rec->planName = L"点一下";
    rec->runTime = 1;
    rec->recordData = R"({"commands":[{"action":"触控事件","params":[0,1,337,465,337,465,0.0]}]})";
    ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
    auto plan = StorePlan(L"带录屏", macro::MTT_IMM, 0, macro::write_steps({{macro::MCT_RECORD, L"点一下", 0, 2, rec->id}}));
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    const std::string dir = testing::TempDir() + "/macro-files";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/带录屏.plan";
    std::filesystem::remove(file);
    ui::headless::SetFileDialogAnswer({utf8_to_wide(file)});
    f->OnExportPlan(plan);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file); }));
    EXPECT_EQ(ui::headless::LastFileDialogTitle(), L"保存方案");
    // Cancelled: nothing written.
    ui::headless::SetFileDialogAnswer({});
    f->OnExportPlan(plan);
    kit_test::PumpFor(50);

    // Imported here: the recording is the same one, the plan a second row.
    ui::headless::SetFileDialogAnswer({utf8_to_wide(file)});
    Click(f, L"btn_import_plan");
    ASSERT_TRUE(WaitUntil([&] { return !f->shownNotices().empty(); }));
    EXPECT_EQ(f->shownNotices().back(), L"导入成功");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(f->list()->GetCount(), 2);
    EXPECT_EQ(macro::macro_plans().size(), 2u);
    // A hostile file: refused whole.
    const std::string bad = dir + "/bad.plan";
    std::ofstream(bad) << R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":99999,)"
                          R"("intervalTime":0,"unitType":2,"stepData":[]})";
    ui::headless::SetFileDialogAnswer({utf8_to_wide(bad)});
    Click(f, L"btn_import_plan");
    ASSERT_TRUE(WaitUntil([&] { return f->shownNotices().size() == 2; }));
    EXPECT_EQ(f->shownNotices().back(), L"导入失败");
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("macro_import_failed")));
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(f->list()->GetCount(), 2);
    std::vector<std::shared_ptr<RecordPlanInfo>> recs;
    UserDB::GetInstance().loadRecordPlans(recs);
    EXPECT_EQ(recs.size(), 1u);
    f->Close();
    kit_test::Pump();
  });
}

// The picker's search over one phone at a time.
TEST(RecordDeviceSearch, NameIdOrCode) {
  PadInfo pad;
  pad.id = 2000520;
  pad.instanceName = "Shop ABC 2000520";
  pad.instanceCode = "AC22030010001";
  struct Case {
    const char* text;
    bool match;
  } cases[] = {{"", true},           {"abc", true},          {"aBc", true},       {"2000520", true},
               {"  +2000520x", true}, {"AC22030010001", true}, {"AC2203", false},  {"xyz", false},
               {"99999999999999999999", false}, {"-", false}, {"12x", false}};
  for (const auto& c : cases) EXPECT_EQ(record_device_matches(pad, c.text), c.match) << c.text;
  PadInfo twelve;
  twelve.id = 12;
  twelve.instanceName = "other";
  EXPECT_TRUE(record_device_matches(twelve, "12x"));  // read as 12
  EXPECT_FALSE(record_device_matches(twelve, "99999999999999999999"));
  twelve.id = INT64_MIN;
  EXPECT_TRUE(record_device_matches(twelve, "-9223372036854775808"));
  EXPECT_FALSE(record_device_matches(twelve, "-9223372036854775809"));
}

// 25 phones through 20 reused rows; a search narrows them, an emptied field shows all again; a
// release over a row asks the main window to open that phone for the recordings window.
TEST_F(MacroWindows, DevicePickerSearchesAndOpensForARecording) {
  RunClient([] {
    std::vector<std::string> codes;
    for (int i = 0; i < 25; ++i) codes.push_back("AC" + std::to_string(1000 + i));
    SetStorePhones(codes, [](size_t) { return false; });
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      int i = 0;
      for (const auto& c : codes) {
        store.padMap(hold)[c]->id = 2000500 + i;
        store.padMap(hold)[c]->instanceName = i == 3 ? "Abc phone" : "云机" + std::to_string(i);
        ++i;
      }
    }
    auto* main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    auto* owner = new FakeMain();
    ASSERT_TRUE(owner->Create(nullptr, L"records", 0xCE0000, 0));
    auto* f = SelectRecordDeviceForm::Open(owner->GetHWND(), main->GetHWND());
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    EXPECT_EQ(f->list()->GetElementCount(), 25);
    TypeOver(f, L"rich_search_device", L"ABC");
    EXPECT_EQ(f->list()->GetElementCount(), 25);  // typing alone does not search
    Click(f, L"btn_search_device");
    EXPECT_EQ(f->matched(), std::vector<std::string>{"AC1003"});
    EXPECT_EQ(f->list()->GetElementCount(), 1);
    ui::headless::Flush(f->GetHWND());
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("macro_device_picker")));
    TypeOver(f, L"rich_search_device", L"2000520");
    ui::headless::TypeText(f->GetHWND(), L"\r");  // Return in the field
    kit_test::Pump();
    EXPECT_EQ(f->matched(), std::vector<std::string>{"AC1020"});
    TypeInto(f, L"rich_search_device", L"");
    EXPECT_FALSE(f->searching());
    EXPECT_EQ(f->list()->GetElementCount(), 25);
    // The first row on screen: a release over it.
    ui::headless::Flush(f->GetHWND());
    RecordDeviceListItem* first = nullptr;
    for (int i = 0; i < f->list()->GetCount(); ++i) {
      auto* row = dynamic_cast<RecordDeviceListItem*>(f->list()->GetItemAt(i));
      if (row && row->pad() && row->pad()->instanceCode == "AC1000") first = row;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_LE(f->list()->GetCount(), 20);  // rows are reused
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("macro_device_picker_all")));
    // The row's phone chosen (its click's handler).
    f->ChoosePhone(first->pad()->instanceCode);
    kit_test::Pump();
    ASSERT_FALSE(main->log.empty());
    EXPECT_EQ(main->log.back(), "open AC1000 for a recording");
    EXPECT_EQ(main->lastOwner, owner->GetHWND());
    EXPECT_TRUE(::IsWindow(f->GetHWND()));  // it stays open
    f->Close();
    kit_test::Pump();
    owner->Close();
    main->Close();
    kit_test::Pump();
  });
}

TEST(RecordRunTime, HoursAreNotWrapped) {
  struct Case {
    int seconds;
    const wchar_t* text;
  } cases[] = {{3725, L"01:02:05"}, {0, L"00:00:00"}, {360000, L"100:00:00"}, {59, L"00:00:59"}, {-5, L"00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(record_run_time_text(c.seconds), c.text) << c.seconds;
}

// The recordings window: a new recording named and stored, a rename, ticks cleared by an import's
// refill, and a delete that stops the running plan using the recording and strips its steps.
TEST_F(MacroWindows, RecordingsNamedRenamedAndDeleted) {
  RunClient([] {
    auto rec = std::make_shared<RecordPlanInfo>();
    rec->planName = L"旧录屏";
    rec->runTime = 3725;
    rec->recordData = R"({"commands":[]})";
    ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
    auto plan = StorePlan(L"用录屏", macro::MTT_IMM, 0,
                          macro::write_steps({{macro::MCT_RECORD, L"旧录屏", 0, 2, rec->id}, {macro::MCT_HOME, L"回到桌面", 0, 2, 0}}));
    macro::reload_macro_data(true, true);
    auto* main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
    ASSERT_NE(f, nullptr);
    MacroPlanRecordForm* rf = MacroPlanRecordForm::Open(f->GetHWND(), f, main->GetHWND());
    ASSERT_NE(rf, nullptr);
    kit_test::Pump();
    ASSERT_EQ(rf->list()->GetCount(), 1);
    auto row = [&](int i) { return dynamic_cast<RecordPlanListItem*>(rf->list()->GetItemAt(i)); };
    EXPECT_EQ(dynamic_cast<ui::Label*>(row(0)->FindSubControl(L"label_run_time"))->GetText(), L"01:02:05");

    // A finished recording from a phone window: named "录屏_<13 digits>" and stored at the end.
    RecordPlanInfo fresh;
    fresh.runTime = 2;
    fresh.recordData = R"({"commands":[{"action":"摇一摇","params":[]}]})";
    auto* dlg = RenameRecordPlanForm::Open(rf->GetHWND(), rf->GetHWND(), fresh, -1);
    ASSERT_NE(dlg, nullptr);
    kit_test::Pump();
    EXPECT_EQ(dynamic_cast<ui::Label*>(dlg->FindControl(L"lable_title"))->GetText(), L"录屏命名");
    const std::wstring proposed = dynamic_cast<ui::RichEdit*>(dlg->FindControl(L"edit_plan_name"))->GetText();
    ASSERT_EQ(proposed.size(), 3u + 13u) << wide_to_utf8(proposed);
    EXPECT_EQ(proposed.substr(0, 3), L"录屏_");
    ASSERT_TRUE(ui::headless::SavePng(dlg->GetHWND(), ShotPath("macro_naming")));
    Click(dlg, L"btn_ok");
    ASSERT_EQ(rf->list()->GetCount(), 2);
    EXPECT_EQ(rf->shownNotices().back(), L"创建录屏方案成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(macro::record_plans().size(), 2u);
    EXPECT_NE(macro::record_plans()[1]->id, -1);

    // Rename: an empty name is refused and the dialog stays; a name is stored on the same record.
    rf->Rename(row(0));
    kit_test::Pump();
    auto open = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(RenameRecordPlanForm::kClassName);
    ASSERT_EQ(open.size(), 1u);
    auto* rename = dynamic_cast<RenameRecordPlanForm*>(open[0]);
    EXPECT_EQ(dynamic_cast<ui::RichEdit*>(rename->FindControl(L"edit_plan_name"))->GetText(), L"旧录屏");
    TypeInto(rename, L"edit_plan_name", L"");
    Click(rename, L"btn_ok");
    ASSERT_FALSE(rename->shownNotices().empty());
    EXPECT_EQ(rename->shownNotices().back(), L"方案名称不能为空！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    TypeOver(rename, L"edit_plan_name", L"新名字");
    Click(rename, L"btn_ok");
    EXPECT_EQ(rf->shownNotices().back(), L"保存录屏方案成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(row(0)->record()->planName, L"新名字");
    EXPECT_EQ(row(0)->record()->id, rec->id);
    EXPECT_EQ(row(0)->record()->runTime, 3725);

    // A tick lives in the record; the refill after an import clears it.
    Click(rf, row(1)->FindSubControl(L"opt_checkbox"));
    EXPECT_TRUE(macro::record_plans()[1]->checked);
    EventManager::GetInstance().notifyEvent(EVENT_RECORD_PLAN_CHANGED, nullptr);
    kit_test::Pump();
    EXPECT_FALSE(macro::record_plans()[1]->checked);
    EXPECT_FALSE(dynamic_cast<ui::Option*>(row(1)->FindSubControl(L"opt_checkbox"))->IsSelected());
    ASSERT_TRUE(ui::headless::SavePng(rf->GetHWND(), ShotPath("macro_records")));

    // Deleting the recording a running plan uses: the plan is stopped, its step goes, the rows follow.
    SetStorePhones({"P1"}, [](size_t) { return true; });
    f->StartPlan(Row(f, 0));  // the plan window is disabled under the recordings window
    ASSERT_TRUE(macro::macro_plans()[0]->running);
    rf->AskDelete(row(0));
    kit_test::Pump();
    EXPECT_TRUE(AnswerMsgBox(true));
    // The stop, then the plan window's rows rebuilt (which ask for the scripts' status).
    ASSERT_GE(main->log.size(), 2u);
    EXPECT_EQ(main->log[main->log.size() - 2], "stop " + std::to_string(plan->id));
    EXPECT_EQ(main->log.back(), "status");
    ASSERT_EQ(rf->list()->GetCount(), 1);
    EXPECT_EQ(macro::record_plans().size(), 1u);
    ASSERT_EQ(macro::macro_plans().size(), 1u);
    EXPECT_EQ(macro::read_steps(macro::macro_plans()[0]->stepData).size(), 1u);
    EXPECT_EQ(RowText(f, 0, L"label_step_name"), L"1.回到桌面   ");
    rf->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
    main->Close();
    kit_test::Pump();
  });
}

}  // namespace
