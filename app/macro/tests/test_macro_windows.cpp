// The macro windows headless, over the client's database and a stand-in main window that answers
// the macro messages: the plan window's rows, start on the ticked phones in list order, status from
// the scripts, stop, delete, export and import (hostile files among them); the plan editor's
// fields, steps and saves; the recordings window and its naming dialog; the device picker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "batch_test_env.h"
#include "../../core/tests/hostile_files.h"
#include "../../core/tests/hostile_numbers.h"
#include "macro_test_env.h"
#include "core/event_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "macro/macro_plan_form.h"
#include "core/config_manager.h"
#include "macro/macro_openers.h"
#include "macro/macro_records.h"
#include "macro/plan_create_form.h"
#include "macro/record_forms.h"
#include "macro/select_device_form.h"
#include "main_window/reply_readers.h"
#include "nim_comp/menu.h"
#include "ui/button.h"
#include "ui/combo.h"
#include "ui/rich_edit.h"
#include "main_window/main_records.h"

namespace {

using namespace batch_test;
using namespace macro_test;
using core_test::CoreEnv;

auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv(true));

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
    // The lists too: a new plan takes the freed row id, and would take an earlier case's plan's
    // "running" with it.
    macro::macro_plans().clear();
    macro::record_plans().clear();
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
    // Ids of any number or kind match no row and end nothing.
    for (const std::string& value : hostile::Numbers()) {
      const std::string text = hostile::With(R"([{"id":@,"status":"running"}])", value);
      EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(text.c_str()));
    }
    kit_test::Pump();
    EXPECT_TRUE(Enabled(f, 0, L"btn_start"));
    EXPECT_TRUE(Enabled(f, 1, L"btn_start"));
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

// The scripts' status of every task reaches every row in one pass: running and pending rows run,
// others not; a later entry of an id wins; rows not listed keep their state.
TEST_F(MacroWindows, AStatusOfEveryTaskReachesEveryRow) {
  RunClient([] {
    const std::string steps = macro::write_steps({{macro::MCT_HOME, L"回到桌面", 0, 2, 0}});
    std::vector<std::shared_ptr<MacroPlanInfo>> stored;
    for (int i = 0; i < 12; ++i) stored.push_back(StorePlan(L"方案" + std::to_wstring(i), macro::MTT_IMM, 0, steps));
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    ASSERT_EQ(f->list()->GetCount(), 12);
    auto notify = [](const std::string& text) {
      std::thread([&] { EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(text.c_str())); })
          .join();
    };
    notify("[{\"id\":" + std::to_string(stored[11]->id) + ",\"status\":\"running\"}]");
    ASSERT_TRUE(WaitUntil([&] { return Enabled(f, 11, L"btn_stop"); }));
    const char* const states[] = {"running", "pending", "paused", "stopped", "completed", "running"};
    std::string all = "[";
    for (int i = 0; i < 11; ++i)
      all += "{\"id\":" + std::to_string(stored[i]->id) + ",\"planName\":\"p\",\"status\":\"" + states[i % 6] + "\"},";
    all += "{\"id\":" + std::to_string(stored[6]->id) + ",\"status\":\"stopped\"}]";  // row 6 again: not running
    notify(all);
    ASSERT_TRUE(WaitUntil([&] { return Enabled(f, 0, L"btn_stop"); }));
    for (int i = 0; i < 12; ++i) {
      const bool running = i == 11 || (i != 6 && (i % 6 == 0 || i % 6 == 1 || i % 6 == 5));
      EXPECT_EQ(Enabled(f, i, L"btn_stop"), running) << i;
      EXPECT_EQ(Enabled(f, i, L"btn_start"), !running) << i;
      EXPECT_EQ(macro::macro_plans()[i]->running, running) << i;
    }
    EXPECT_EQ(RowText(f, 3, L"label_plan_name"), L"方案3");
    f->Close();
    kit_test::Pump();
  });
}

// A run that failed is not shown as one that completed: its row says "运行失败" with the reason as
// its tooltip, and a box says which plan failed and why, once, one box at a time; a plan the window
// did not see running is marked without a box; a later entry of its id, or a new start, clears it.
TEST_F(MacroWindows, AFailedRunIsShownAsFailedWithItsReason) {
  RunClient([] {
    const std::string steps = macro::write_steps({{macro::MCT_HOME, L"回到桌面", 0, 2, 0}});
    auto a = StorePlan(L"方案甲", macro::MTT_IMM, 0, steps);
    auto b = StorePlan(L"方案乙", macro::MTT_IMM, 0, steps);
    auto c = StorePlan(L"方案丙", macro::MTT_IMM, 0, steps);
    macro::reload_macro_data(true, true);
    auto* main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    ASSERT_EQ(f->list()->GetCount(), 3);
    SetStorePhones({"P1"}, [](size_t) { return true; });
    for (int i = 0; i < 3; ++i) Click(f, Row(f, i)->FindSubControl(L"btn_start"));
    ASSERT_TRUE(Enabled(f, 2, L"btn_stop"));
    auto notify = [](const std::string& text) {
      std::thread([&] { EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(text.c_str())); })
          .join();
    };
    auto entry = [](const std::shared_ptr<MacroPlanInfo>& p, const char* status, const std::string& more = "") {
      return "{\"id\":" + std::to_string(p->id) + ",\"planName\":\"x\",\"status\":\"" + status + "\"" + more + "}";
    };
    auto state = [&](int i) {
      auto* l = dynamic_cast<ui::Label*>(Row(f, i)->FindSubControl(L"label_plan_state"));
      return l && l->IsVisible() ? l->GetText() + L"|" + l->GetToolTipText() : std::wstring(L"<hidden>");
    };
    const size_t before = f->shownNotices().size();

    // Plan 甲 fails with its reason: the row can start again, says so, and a box tells why.
    notify("[" + entry(a, "failed", R"(,"reason":"json.lua:179: instruction budget exceeded")") + "]");
    ASSERT_TRUE(WaitUntil([&] { return Enabled(f, 0, L"btn_start"); }));
    EXPECT_FALSE(Enabled(f, 0, L"btn_stop"));
    EXPECT_FALSE(macro::macro_plans()[0]->running);
    EXPECT_EQ(state(0), L"运行失败|json.lua:179: instruction budget exceeded");
    ASSERT_EQ(f->shownNotices().size(), before + 1);
    EXPECT_EQ(f->shownNotices().back(), L"宏方案“方案甲”运行失败：json.lua:179: instruction budget exceeded");
    ASSERT_NE(::FindWindow(L"MsgBox", nullptr), nullptr);
    ui::headless::Flush(f->GetHWND());
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("macro_plan_failed")));
    ui::headless::Flush(::FindWindow(L"MsgBox", nullptr));
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("macro_plan_failed_box")));

    // 乙 fails (no reason given) while the box is open, and 丙 completes: the second box waits for
    // the first; the completed row has no mark.
    notify("[" + entry(b, "failed") + "," + entry(c, "completed") + "]");
    ASSERT_TRUE(WaitUntil([&] { return Enabled(f, 2, L"btn_start"); }));
    EXPECT_EQ(state(1), L"运行失败|");
    EXPECT_EQ(state(2), L"<hidden>");
    EXPECT_EQ(f->shownNotices().size(), before + 1);
    EXPECT_TRUE(AnswerMsgBox(true, true));
    ASSERT_TRUE(WaitUntil([&] { return f->shownNotices().size() == before + 2; }));
    EXPECT_EQ(f->shownNotices().back(), L"宏方案“方案乙”运行失败");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr);

    // Reported again (the window's status question lists every task): marked, said no more. A
    // reason of any length or control characters stays one bounded line.
    notify("[" + entry(a, "failed", ",\"reason\":\"" + std::string(5000, 'r') + "\\n\\u0001\"") + "]");
    kit_test::PumpFor(100);
    EXPECT_EQ(f->shownNotices().size(), before + 2);
    EXPECT_EQ(state(0), L"运行失败|" + std::wstring(200, L'r') + L"…");
    // A plan started again after its failed run: the scripts list the failed task first.
    Click(f, Row(f, 0)->FindSubControl(L"btn_start"));
    EXPECT_EQ(state(0), L"<hidden>");
    notify("[" + entry(a, "failed", R"(,"reason":"old")") + "," + entry(a, "running") + "]");
    kit_test::PumpFor(100);
    EXPECT_TRUE(Enabled(f, 0, L"btn_stop"));
    EXPECT_EQ(state(0), L"<hidden>");
    EXPECT_EQ(f->shownNotices().size(), before + 2);
    // Any later status of the plan clears the mark of its failed run.
    notify("[" + entry(b, "stopped") + "]");
    ASSERT_TRUE(WaitUntil([&] { return state(1) == L"<hidden>"; }));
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

    // A plan whose recording an import would refuse is not exported: the reason is shown and no
    // chooser opens.
    auto longRec = std::make_shared<RecordPlanInfo>();
    longRec->planName = L"超长";
    longRec->recordData = R"({"commands":[)";
    for (int i = 0; i <= macro::kMaxRecordCommands; ++i)
      longRec->recordData += std::string(i ? "," : "") + R"({"action":"摇一摇","params":[]})";
    longRec->recordData += "]}";
    ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(longRec));
    auto longPlan =
        StorePlan(L"超长方案", macro::MTT_IMM, 0, macro::write_steps({{macro::MCT_RECORD, L"超长", 0, 2, longRec->id}}));
    const std::string longFile = dir + "/超长方案.plan";
    std::filesystem::remove(longFile);
    ui::headless::SetFileDialogAnswer({utf8_to_wide(longFile)});
    f->OnExportPlan(longPlan);
    ASSERT_TRUE(WaitUntil([&] { return f->shownNotices().size() == 3; }));
    EXPECT_EQ(f->shownNotices().back(), L"导出失败：录屏方案“超长”的操作超过100000个");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    kit_test::PumpFor(50);
    EXPECT_FALSE(std::filesystem::exists(longFile));
    ui::headless::SetFileDialogAnswer({});
    f->Close();
    kit_test::Pump();
  });
}

// An export to a chosen file that is a FIFO (a save chooser takes one after its "replace?"), a
// device or a folder: the window is told at once, nothing is written, and the window goes on; a
// folder that does not exist is told as well, never passed over as a success.
TEST_F(MacroWindows, AnExportToNoRegularFileIsToldAtOnce) {
  RunClient([] {
    auto plan = StorePlan(L"导出", macro::MTT_IMM, 0, macro::write_steps({{macro::MCT_HOME, L"回到桌面", 0, 2, 0}}));
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    const std::string dir = testing::TempDir() + "/macro-special-out";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto files = hostile::SpecialFiles(dir, ".plan");
    files.push_back({"a folder that does not exist", dir + "/no/such.plan"});
    for (const auto& file : files) {
      SCOPED_TRACE(file.name);
      const size_t shown = f->shownNotices().size();
      {
        // The save's callback runs on this thread: an open stuck on a FIFO is undone from another
        // one once the wait below has given up.
        hostile::Unblocker unblocker(files, 10000);
        ui::headless::SetFileDialogAnswer({utf8_to_wide(file.path)});
        f->OnExportPlan(plan);
        EXPECT_TRUE(WaitUntil([&] { return f->shownNotices().size() > shown; }, 8000)) << "nothing was said";
        EXPECT_FALSE(unblocker.fired()) << "the export waited on it";
      }
      if (f->shownNotices().size() > shown) {
        EXPECT_EQ(f->shownNotices().back(), macro::kPlanWriteFailedText);
        EXPECT_TRUE(AnswerMsgBox(true, true));
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder.plan"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/no"));
    ui::headless::SetFileDialogAnswer({});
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
    // A click on the row: its release chooses the row's phone.
    Click(f, first);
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

    // A tick lives in the window's row; the refill after an import clears it.
    Click(rf, row(1)->FindSubControl(L"opt_checkbox"));
    EXPECT_TRUE(row(1)->ticked());
    EventManager::GetInstance().notifyEvent(EVENT_RECORD_PLAN_CHANGED, nullptr);
    kit_test::Pump();
    EXPECT_FALSE(row(1)->ticked());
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

// Two recordings windows over one list (the plan window's and an editor's): a deletion in one
// takes the recording of its own row, whatever the other window shows, and every window follows;
// a rename of a recording that the other window deleted stores nothing; the naming dialog keeps
// names within what a plan file may carry, so an exported plan imports again.
TEST_F(MacroWindows, TwoRecordingsWindowsWorkOnTheRecordsTheyShow) {
  RunClient([] {
    std::vector<int64_t> ids;
    for (const wchar_t* name : {L"r1", L"r2", L"r3"}) {
      auto rec = std::make_shared<RecordPlanInfo>();
      rec->planName = name;
      rec->runTime = 1;
      rec->recordData = R"({"commands":[]})";
      ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
      ids.push_back(rec->id);
    }
    macro::reload_macro_data(true, true);
    auto* main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
    ASSERT_NE(f, nullptr);
    MacroPlanRecordForm* a = MacroPlanRecordForm::Open(f->GetHWND(), f, main->GetHWND());
    MacroPlanRecordForm* b = MacroPlanRecordForm::Open(f->GetHWND(), f, main->GetHWND());
    ASSERT_TRUE(a && b);
    kit_test::Pump();
    auto rowOf = [](MacroPlanRecordForm* w, int64_t id) -> RecordPlanListItem* {
      for (int i = 0; i < w->list()->GetCount(); ++i) {
        auto* row = dynamic_cast<RecordPlanListItem*>(w->list()->GetItemAt(i));
        if (row && row->record() && row->record()->id == id) return row;
      }
      return nullptr;
    };
    auto stored = [] {
      std::vector<std::shared_ptr<RecordPlanInfo>> recs;
      UserDB::GetInstance().loadRecordPlans(recs);
      std::vector<std::wstring> names;
      for (auto& r : recs) names.push_back(r->planName);
      return names;
    };
    auto deleteIn = [&](MacroPlanRecordForm* w, int64_t id) {
      RecordPlanListItem* row = rowOf(w, id);
      ASSERT_NE(row, nullptr);
      w->AskDelete(row);
      kit_test::Pump();
      EXPECT_TRUE(AnswerMsgBox(true));
      kit_test::Pump();
    };

    deleteIn(b, ids[0]);
    EXPECT_EQ(stored(), (std::vector<std::wstring>{L"r2", L"r3"}));
    EXPECT_EQ(a->list()->GetCount(), 2) << "the other window still shows the deleted recording";
    EXPECT_EQ(b->list()->GetCount(), 2);
    deleteIn(a, ids[1]);
    EXPECT_EQ(stored(), (std::vector<std::wstring>{L"r3"}));
    ASSERT_EQ(macro::record_plans().size(), 1u);
    EXPECT_EQ(macro::record_plans()[0]->id, ids[2]);
    EXPECT_EQ(a->list()->GetCount(), 1);
    EXPECT_EQ(b->list()->GetCount(), 1);

    // A's naming dialog is open on r3 while B deletes it.
    ASSERT_NE(rowOf(a, ids[2]), nullptr);
    a->Rename(rowOf(a, ids[2]));
    kit_test::Pump();
    auto open = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(RenameRecordPlanForm::kClassName);
    ASSERT_EQ(open.size(), 1u);
    auto* rename = dynamic_cast<RenameRecordPlanForm*>(open[0]);
    deleteIn(b, ids[2]);
    EXPECT_TRUE(stored().empty());
    TypeOver(rename, L"edit_plan_name", L"复活");
    Click(rename, L"btn_ok");
    ASSERT_FALSE(a->shownNotices().empty());
    EXPECT_EQ(a->shownNotices().back(), L"保存录屏方案失败！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(stored().empty()) << "the deleted recording was stored again";
    EXPECT_EQ(a->list()->GetCount(), 0);

    // A new recording named with more than a plan file may carry.
    RecordPlanInfo fresh;
    fresh.runTime = 2;
    fresh.recordData = R"({"commands":[{"action":"摇一摇","params":[]}]})";
    auto* dlg = RenameRecordPlanForm::Open(a->GetHWND(), a->GetHWND(), fresh, -1);
    ASSERT_NE(dlg, nullptr);
    kit_test::Pump();
    const std::wstring longName(macro::kMaxNameChars + 10, L'长');
    TypeOver(dlg, L"edit_plan_name", longName);
    Click(dlg, L"btn_ok");
    kit_test::Pump();
    AnswerMsgBox(true, true);
    ASSERT_EQ(macro::record_plans().size(), 1u);
    auto named = macro::record_plans()[0];
    EXPECT_LE(named->planName.size(), static_cast<size_t>(macro::kMaxNameChars));
    EXPECT_FALSE(named->planName.empty());
    EXPECT_EQ(b->list()->GetCount(), 1) << "the other window does not show the new recording";
    auto plan = StorePlan(L"带录屏", macro::MTT_IMM, 0,
                          macro::write_steps({{macro::MCT_RECORD, named->planName, 0, 2, named->id}}));
    const std::string file = macro::macro_plan_to_json(*plan, true, true);
    auto result = macro::import_plan_text(file, UserDB::GetInstance(),
                                          [](std::shared_ptr<MacroPlanInfo>& p) { return UserDB::GetInstance().saveMacroPlan(p); });
    EXPECT_TRUE(result.ok) << result.error;

    for (auto* w : {a, b}) w->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
    main->Close();
    kit_test::Pump();
  });
}

// A new recording is kept whatever became of the recordings window that asked for it. That window
// closed while the phone recorded: the naming dialog stores the recording itself, says so, and
// closes once that is answered; a window opened later lists it. A recording that could not be
// stored (the database refuses) leaves the dialog open, saying so, with its window gone or there,
// and a second 确认 stores it.
TEST_F(MacroWindows, ANewRecordingIsKeptWhenItsRecordingsWindowHasClosed) {
  RunClient([] {
    macro::reload_macro_data(true, true);
    auto* phone = new FakeMain();  // the phone window the dialog opens over
    ASSERT_TRUE(phone->Create(nullptr, L"phone", 0xCE0000, 0));
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    MacroPlanRecordForm* rf = MacroPlanRecordForm::Open(f->GetHWND(), f, nullptr);
    ASSERT_NE(rf, nullptr);
    kit_test::Pump();
    const HWND gone = rf->GetHWND();
    rf->Close();
    kit_test::Pump();
    ASSERT_FALSE(::IsWindow(gone));

    RecordPlanInfo fresh;
    fresh.runTime = 4;
    fresh.recordData = R"({"commands":[{"action":"摇一摇","params":[]}]})";
    auto named = [&](HWND reportTo, const std::wstring& name) {
      auto* dlg = RenameRecordPlanForm::Open(phone->GetHWND(), reportTo, fresh, -1);
      kit_test::Pump();
      if (dlg) TypeOver(dlg, L"edit_plan_name", name);
      return dlg;
    };
    auto stored = [] {
      std::vector<std::shared_ptr<RecordPlanInfo>> recs;
      UserDB::GetInstance().loadRecordPlans(recs);
      std::vector<std::wstring> names;
      for (auto& r : recs) names.push_back(r->planName);
      return names;
    };
    const std::string journal = ConfigManager::GetInstance().getDataDir() + "/app.db-journal";
    auto refusedOk = [&](RenameRecordPlanForm* dlg) {
      ASSERT_TRUE(std::filesystem::create_directory(journal));
      Click(dlg, L"btn_ok");
      std::filesystem::remove(journal);
    };

    RenameRecordPlanForm* dlg = named(gone, L"窗口已关");
    ASSERT_NE(dlg, nullptr);
    HWND dh = dlg->GetHWND();
    refusedOk(dlg);
    kit_test::Pump();
    ASSERT_TRUE(::IsWindow(dh)) << "the dialog closed and the recording is gone";
    ASSERT_FALSE(dlg->shownNotices().empty());
    EXPECT_EQ(dlg->shownNotices().back(), L"创建录屏方案失败！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    kit_test::Pump();
    ASSERT_TRUE(::IsWindow(dh));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(macro::record_plans().empty());
    Click(dlg, L"btn_ok");
    EXPECT_EQ(dlg->shownNotices().back(), L"创建录屏方案成功！");
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("macro_naming_stored_alone")));
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(dh); }));
    EXPECT_EQ(stored(), std::vector<std::wstring>{L"窗口已关"});
    ASSERT_EQ(macro::record_plans().size(), 1u);
    EXPECT_NE(macro::record_plans()[0]->id, -1);
    EXPECT_EQ(macro::record_plans()[0]->runTime, 4);
    EXPECT_EQ(macro::record_plans()[0]->recordData, fresh.recordData);
    MacroPlanRecordForm* later = MacroPlanRecordForm::Open(f->GetHWND(), f, nullptr);
    ASSERT_NE(later, nullptr);
    kit_test::Pump();
    EXPECT_EQ(later->list()->GetCount(), 1);

    dlg = named(later->GetHWND(), L"窗口还在");
    ASSERT_NE(dlg, nullptr);
    dh = dlg->GetHWND();
    refusedOk(dlg);
    ASSERT_FALSE(later->shownNotices().empty());
    EXPECT_EQ(later->shownNotices().back(), L"创建录屏方案失败！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    kit_test::Pump();
    ASSERT_TRUE(::IsWindow(dh)) << "the dialog closed on a recording that was not stored";
    EXPECT_EQ(later->list()->GetCount(), 1);
    Click(dlg, L"btn_ok");
    EXPECT_EQ(later->shownNotices().back(), L"创建录屏方案成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(dh); }));
    EXPECT_EQ(later->list()->GetCount(), 2);
    EXPECT_EQ(stored(), (std::vector<std::wstring>{L"窗口已关", L"窗口还在"}));

    later->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
    phone->Close();
    kit_test::Pump();
  });
}

}  // namespace

// ---- the plan editor ----

namespace {

ui::RichEdit* Edit(ui::Window* w, const wchar_t* name) { return dynamic_cast<ui::RichEdit*>(w->FindControl(name)); }
std::wstring Shown(ui::Window* w, const wchar_t* name) {
  auto* e = Edit(w, name);
  return e ? e->GetText() : L"<none>";
}
ui::Combo* UnitBox(ui::Window* w, const wchar_t* name) { return dynamic_cast<ui::Combo*>(w->FindControl(name)); }

MacroPlanCreateForm* OpenEditor() {
  auto open = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MacroPlanCreateForm::kClassName);
  return open.empty() ? nullptr : dynamic_cast<MacroPlanCreateForm*>(open.back());
}

// The plan window on the stored plans (the openers registered) and the editor its 创建宏方案 opens;
// *plans and the result are null when a window does not open.
MacroPlanCreateForm* OpenNewPlanEditor(MacroPlanForm** plans) {
  macro::register_macro_openers();
  macro::reload_macro_data(true, true);
  *plans = MacroPlanForm::Open(nullptr);
  if (!*plans) return nullptr;
  kit_test::Pump();
  Click(*plans, L"btn_create_plan");
  return OpenEditor();
}

// Closes the editor, then the plan window under it.
void CloseEditorAndPlans(MacroPlanCreateForm* e, MacroPlanForm* f) {
  e->Close();
  kit_test::Pump();
  f->Close();
  kit_test::Pump();
}

MacroCreateListItem* StepRow(MacroPlanCreateForm* e, int i) {
  return dynamic_cast<MacroCreateListItem*>(e->list()->GetItemAt(i));
}
std::vector<std::wstring> StepNames(MacroPlanCreateForm* e) {
  std::vector<std::wstring> out;
  for (int i = 0; i < e->list()->GetCount(); ++i) out.push_back(StepRow(e, i)->step().stepName);
  return out;
}
std::vector<std::wstring> StepNumbers(MacroPlanCreateForm* e) {
  std::vector<std::wstring> out;
  for (int i = 0; i < e->list()->GetCount(); ++i)
    out.push_back(dynamic_cast<ui::Label*>(StepRow(e, i)->FindSubControl(L"label_list_no"))->GetText());
  return out;
}

// The step menu's visible entries, top to bottom: 运行录屏, 返回上步, 回到桌面, 重启设备, 恢复出厂
// (30 high under a padding of 4); one chosen with the mouse.
void ChooseStep(MacroPlanCreateForm* e, int entry) {
  Click(e, L"btn_add_step_content");
  HWND menu = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (menu = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr)) != nullptr; }, 3000));
  ui::headless::Flush(menu);
  ui::headless::Click(menu, 60, 4 + entry * 30 + 15);
  kit_test::Pump();
  ASSERT_TRUE(WaitUntil([] { return ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr) == nullptr; }, 3000));
}

}  // namespace

// Every number field of the editor clamps what is typed into its range at once; a run count above
// 1 enables its own mode's interval fields whichever mode is selected; switching a unit to hours
// brings its interval fields down to 23; a row's pause follows its own unit.
TEST_F(MacroWindows, EditorFieldsKeepToTheirRanges) {
  RunClient([] {
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    MacroPlanCreateForm* e = MacroPlanCreateForm::Open(f->GetHWND(), f, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    kit_test::Pump();
    EXPECT_EQ(TextOf(e, L"lable_title"), L"创建宏方案");
    EXPECT_EQ(TextOf(e, L"btn_create"), L"确认创建");
    EXPECT_EQ(e->selectedMode(), macro::MTT_IMM);
    for (const wchar_t* unit : {L"combo_imm_time_unit", L"combo_time_unit", L"combo_random_time_unit"})
      EXPECT_EQ(UnitBox(e, unit)->GetText(), L"秒") << unit;
    // Runs of 1: no interval anywhere.
    for (const wchar_t* name : {L"rich_imm_time1", L"combo_imm_time_unit", L"rich_task_time2", L"rich_random_task_time1"})
      EXPECT_FALSE(e->FindControl(name)->IsEnabled()) << name;
    // 2 runs in the scheduled mode while 立即执行 is selected: the scheduled intervals open, only they.
    TypeOver(e, L"rich_execute_num", L"2");
    EXPECT_TRUE(e->FindControl(L"rich_task_time1")->IsEnabled());
    EXPECT_TRUE(e->FindControl(L"combo_time_unit")->IsEnabled());
    EXPECT_FALSE(e->FindControl(L"rich_imm_time1")->IsEnabled());
    EXPECT_EQ(e->selectedMode(), macro::MTT_IMM);
    TypeOver(e, L"rich_imm_execute_num", L"5");
    TypeOver(e, L"rich_random_execute_num", L"3");
    EXPECT_TRUE(e->FindControl(L"rich_imm_time2")->IsEnabled());
    EXPECT_TRUE(e->FindControl(L"rich_random_task_time2")->IsEnabled());

    struct Case {
      const wchar_t* field;
      const wchar_t* typed;
      const wchar_t* shown;
    } cases[] = {
        {L"rich_imm_execute_num", L"10000", L"9999"},  {L"rich_imm_execute_num", L"", L"1"},
        {L"rich_execute_num", L"99999999999999999999", L"9999"}, {L"rich_random_execute_num", L"0", L"1"},
        {L"rich_random_execute_num", L"250", L"250"},  {L"rich_begin_time_hour", L"24", L"23"},
        {L"rich_random_begin_hour", L"", L"0"},        {L"rich_random_end_hour", L"7", L"7"},
        {L"rich_begin_time_min", L"60", L"59"},        {L"rich_random_end_min", L"99999999999", L"59"},
        {L"rich_task_time1", L"45", L"45"},            {L"rich_task_time2", L"75", L"59"},
        {L"rich_random_task_time1", L"", L"0"},
    };
    for (const auto& c : cases) {
      // An emptied field; else what it holds typed over.
      if (*c.typed)
        TypeOver(e, c.field, c.typed);
      else
        TypeInto(e, c.field, c.typed);
      EXPECT_EQ(Shown(e, c.field), c.shown) << wide_to_utf8(c.field) << " typed " << wide_to_utf8(c.typed);
    }
    // Emptied to 1 run, the immediate intervals close again.
    EXPECT_FALSE(e->FindControl(L"rich_imm_time1")->IsEnabled());

    // Minutes accept 45; hours bring it to 23; back to minutes it stays 23.
    UnitBox(e, L"combo_time_unit")->SelectItem(macro::TUT_MINUTE, true);
    TypeOver(e, L"rich_task_time1", L"45");
    EXPECT_EQ(Shown(e, L"rich_task_time1"), L"45");
    UnitBox(e, L"combo_time_unit")->SelectItem(macro::TUT_HOUR, true);
    EXPECT_EQ(Shown(e, L"rich_task_time1"), L"23");
    EXPECT_EQ(Shown(e, L"rich_task_time2"), L"23");
    TypeOver(e, L"rich_task_time2", L"30");
    EXPECT_EQ(Shown(e, L"rich_task_time2"), L"23");
    UnitBox(e, L"combo_time_unit")->SelectItem(macro::TUT_MINUTE, true);
    EXPECT_EQ(Shown(e, L"rich_task_time1"), L"23");

    // A row's pause: up to 59, up to 23 once its unit is hours, kept in the row's step.
    e->AddStepItem({macro::MCT_HOME, L"回到桌面", 0, macro::TUT_SECOND, 0});
    kit_test::Pump();
    ASSERT_EQ(e->list()->GetCount(), 1);
    EXPECT_EQ(UnitBox(e, L"combo_next_step_time_unit")->GetText(), L"秒");
    TypeOver(e, L"rich_next_step_interval", L"75");
    EXPECT_EQ(Shown(e, L"rich_next_step_interval"), L"59");
    EXPECT_EQ(e->Steps()[0].intvTime, 59);
    UnitBox(e, L"combo_next_step_time_unit")->SelectItem(macro::TUT_HOUR, true);
    EXPECT_EQ(Shown(e, L"rich_next_step_interval"), L"23");
    EXPECT_EQ(e->Steps()[0].intvTime, 23);
    EXPECT_EQ(e->Steps()[0].unitType, macro::TUT_HOUR);
    TypeInto(e, L"rich_next_step_interval", L"");
    EXPECT_EQ(e->Steps()[0].intvTime, 0);
    // A step of a unit no box knows shows no unit.
    e->AddStepItem({macro::MCT_BACK, L"返回上步", 3, 7, 0});
    EXPECT_EQ(dynamic_cast<ui::Combo*>(StepRow(e, 1)->FindSubControl(L"combo_next_step_time_unit"))->GetCurSel(), -1);
    CloseEditorAndPlans(e, f);
  });
  for (const auto& c : std::vector<std::pair<std::wstring, int>>{{L"", 0}, {L"12x", 12}, {L"99999999999999999999", 9999}})
    EXPECT_EQ(macro::clamp_field_number(c.first, 0, 9999), c.second) << wide_to_utf8(c.first);
  EXPECT_EQ(macro::pack_interval(30, 10), 2590);
  EXPECT_EQ(macro::pack_interval(10, 30), 2590);
}

// The editor saves no more steps than a plan file may carry (the import refuses more), so that
// every plan it saves exports and imports again.
TEST_F(MacroWindows, EditorKeepsToTheStepsAPlanFileCarries) {
  RunClient([] {
    MacroPlanForm* f = nullptr;
    MacroPlanCreateForm* e = OpenNewPlanEditor(&f);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(e, nullptr);
    TypeInto(e, L"rich_plan_name", L"很长的方案");
    for (int i = 0; i <= macro::kMaxPlanSteps; ++i) e->AddStepItem({macro::MCT_HOME, L"回到桌面", 0, 2, 0});
    Click(e, L"btn_create");
    ASSERT_FALSE(e->shownNotices().empty());
    EXPECT_EQ(e->shownNotices().back(), L"步骤不能超过1000个");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_TRUE(macro::macro_plans().empty());
    // One step fewer is saved, and its export imports again.
    e->list()->RemoveAt(0);
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"创建成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    ASSERT_EQ(macro::macro_plans().size(), 1u);
    auto r = macro::import_plan_text(macro::macro_plan_to_json(*macro::macro_plans()[0], true, true),
                                     UserDB::GetInstance(),
                                     [](std::shared_ptr<MacroPlanInfo>& p) { return UserDB::GetInstance().saveMacroPlan(p); });
    EXPECT_TRUE(r.ok) << r.error;
    CloseEditorAndPlans(e, f);
  });
}

// A new plan from 创建宏方案: the refusals, steps from the menu moved and deleted, a scheduled save
// packed as stored, the button turning to 保存 and a second save changing the same plan; opened
// again from its row, the editor shows what was saved.
TEST_F(MacroWindows, EditorCreatesAPlanAndSavesItAgain) {
  RunClient([] {
    MacroPlanForm* f = nullptr;
    MacroPlanCreateForm* e = OpenNewPlanEditor(&f);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(::IsWindowEnabled(f->GetHWND())) << "fake-modal over the plan window";

    // Neither steps nor name: the steps are asked for first.
    Click(e, L"btn_create");
    ASSERT_EQ(e->shownNotices().size(), 1u);
    EXPECT_EQ(e->shownNotices().back(), L"请至少添加一个步骤");
    EXPECT_TRUE(AnswerMsgBox(true, true));

    ChooseStep(e, 2);  // 回到桌面
    ChooseStep(e, 1);  // 返回上步
    ChooseStep(e, 3);  // 重启设备
    ASSERT_EQ(StepNames(e), (std::vector<std::wstring>{L"回到桌面", L"返回上步", L"重启设备"}));
    EXPECT_EQ(StepNumbers(e), (std::vector<std::wstring>{L"1", L"2", L"3"}));
    const auto steps = e->Steps();
    EXPECT_EQ(steps[0].type, macro::MCT_HOME);
    EXPECT_EQ(steps[1].type, macro::MCT_BACK);
    EXPECT_EQ(steps[2].type, macro::MCT_REBOOT);
    EXPECT_EQ(steps[2].unitType, macro::TUT_SECOND);
    // The first up and the last down do nothing; a move and a deletion renumber from the top.
    Click(e, StepRow(e, 0)->FindSubControl(L"btn_move_up"));
    Click(e, StepRow(e, 2)->FindSubControl(L"btn_move_down"));
    EXPECT_EQ(StepNames(e), (std::vector<std::wstring>{L"回到桌面", L"返回上步", L"重启设备"}));
    Click(e, StepRow(e, 0)->FindSubControl(L"btn_move_down"));
    EXPECT_EQ(StepNames(e), (std::vector<std::wstring>{L"返回上步", L"回到桌面", L"重启设备"}));
    EXPECT_EQ(StepNumbers(e), (std::vector<std::wstring>{L"1", L"2", L"3"}));
    Click(e, StepRow(e, 2)->FindSubControl(L"btn_move_up"));
    EXPECT_EQ(StepNames(e), (std::vector<std::wstring>{L"返回上步", L"重启设备", L"回到桌面"}));
    Click(e, StepRow(e, 1)->FindSubControl(L"btn_delete"));
    EXPECT_EQ(StepNames(e), (std::vector<std::wstring>{L"返回上步", L"回到桌面"}));
    EXPECT_EQ(StepNumbers(e), (std::vector<std::wstring>{L"1", L"2"}));
    ChooseStep(e, 4);  // 恢复出厂
    EXPECT_EQ(StepNumbers(e), (std::vector<std::wstring>{L"1", L"2", L"3"}));
    TypeOver(e, L"rich_next_step_interval", L"5");  // the first row's pause

    // The name field takes at most the 50 characters a plan file may carry.
    TypeOver(e, L"rich_plan_name", std::wstring(51, L'名'));
    EXPECT_EQ(Shown(e, L"rich_plan_name").size(), 50u);
    TypeInto(e, L"rich_plan_name", L"");
    // Steps but no name.
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"请输入宏方案名称");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(macro::macro_plans().size(), 0u);

    // Scheduled at 08:30, 3 runs, 30 and 10 minutes apart.
    TypeOver(e, L"rich_plan_name", L"早安 方案");
    Click(e, L"opt_scheduled_task");
    EXPECT_EQ(e->selectedMode(), macro::MTT_SCHEDULED);
    TypeOver(e, L"rich_begin_time_hour", L"8");
    TypeOver(e, L"rich_begin_time_min", L"30");
    TypeOver(e, L"rich_execute_num", L"3");
    UnitBox(e, L"combo_time_unit")->SelectItem(macro::TUT_MINUTE, true);
    TypeOver(e, L"rich_task_time1", L"30");
    TypeOver(e, L"rich_task_time2", L"10");
    ui::headless::Flush(e->GetHWND());
    ASSERT_TRUE(ui::headless::SavePng(e->GetHWND(), ShotPath("macro_editor_new")));
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"创建成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(TextOf(e, L"btn_create"), L"保存");
    ASSERT_EQ(macro::macro_plans().size(), 1u);
    auto plan = macro::macro_plans()[0];
    EXPECT_EQ(plan.get(), e->plan().get()) << "the list holds the editor's record";
    EXPECT_NE(plan->id, -1);
    EXPECT_EQ(plan->planName, L"早安 方案");
    EXPECT_EQ(plan->executeMode, macro::MTT_SCHEDULED);
    EXPECT_EQ(plan->beginTime, 8 * 256 + 30);
    EXPECT_EQ(plan->endTime, 0);
    EXPECT_EQ(plan->executeNum, 3);
    EXPECT_EQ(plan->intervalTime, 10 * 256 + 30);
    EXPECT_EQ(plan->unitType, macro::TUT_MINUTE);
    EXPECT_EQ(plan->stepData, "[{\"intvTime\":5,\"stepName\":\"返回上步\",\"type\":7,\"unitType\":2},"
                              "{\"intvTime\":0,\"stepName\":\"回到桌面\",\"type\":8,\"unitType\":2},"
                              "{\"intvTime\":0,\"stepName\":\"恢复出厂\",\"type\":6,\"unitType\":2}]\n");
    ASSERT_EQ(f->list()->GetCount(), 1);
    EXPECT_EQ(RowText(f, 0, L"label_plan_name"), L"早安 方案");
    EXPECT_EQ(RowText(f, 0, L"label_step_name"), L"1.返回上步   2.回到桌面\n3.恢复出厂   ");
    EXPECT_EQ(RowText(f, 0, L"label_begin_time"), L"开始时间：08:30");
    EXPECT_EQ(RowText(f, 0, L"label_interval_time"), L"间隔时间：10~30分钟");

    // Again: 保存 成功, the same plan changed, no second one stored.
    TypeOver(e, L"rich_execute_num", L"4");
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"保存成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    std::vector<std::shared_ptr<MacroPlanInfo>> stored;
    UserDB::GetInstance().loadMacroPlans(stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->id, plan->id);
    EXPECT_EQ(stored[0]->executeNum, 4);
    EXPECT_EQ(RowText(f, 0, L"label_execute_num"), L"执行次数：4次");
    Click(e, L"btn_cancel");
    EXPECT_TRUE(WaitUntil([] { return OpenEditor() == nullptr; }));
    EXPECT_TRUE(::IsWindowEnabled(f->GetHWND()));

    // 编辑 on the row: what was saved, and only the scheduled intervals open.
    Click(f, Row(f, 0)->FindSubControl(L"btn_edit"));
    e = OpenEditor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->plan().get(), plan.get());
    EXPECT_EQ(TextOf(e, L"lable_title"), L"创建宏方案");
    EXPECT_EQ(TextOf(e, L"btn_create"), L"保存");
    EXPECT_TRUE(dynamic_cast<ui::Option*>(e->FindControl(L"opt_scheduled_task"))->IsSelected());
    EXPECT_FALSE(dynamic_cast<ui::Option*>(e->FindControl(L"opt_imm_execute"))->IsSelected());
    EXPECT_EQ(Shown(e, L"rich_task_time1"), L"10");
    EXPECT_EQ(Shown(e, L"rich_task_time2"), L"30");
    EXPECT_EQ(Shown(e, L"rich_begin_time_hour"), L"8");
    EXPECT_EQ(Shown(e, L"rich_begin_time_min"), L"30");
    EXPECT_EQ(Shown(e, L"rich_execute_num"), L"4");
    EXPECT_EQ(Shown(e, L"rich_plan_name"), L"早安 方案");
    EXPECT_EQ(UnitBox(e, L"combo_time_unit")->GetText(), L"分");
    EXPECT_TRUE(e->FindControl(L"rich_task_time1")->IsEnabled());
    EXPECT_FALSE(e->FindControl(L"rich_imm_time1")->IsEnabled());
    EXPECT_FALSE(e->FindControl(L"rich_random_task_time1")->IsEnabled());
    EXPECT_EQ(StepNames(e), (std::vector<std::wstring>{L"返回上步", L"回到桌面", L"恢复出厂"}));
    EXPECT_EQ(Shown(e, L"rich_next_step_interval"), L"5");
    ui::headless::Flush(e->GetHWND());
    ASSERT_TRUE(ui::headless::SavePng(e->GetHWND(), ShotPath("macro_editor_reopened")));
    CloseEditorAndPlans(e, f);
  });
}

// Stored plans of each mode opened and saved: what each save keeps and what it writes; edits left
// unsaved and a failed save leave the listed record as it was; step data that does not parse opens
// no row.
TEST_F(MacroWindows, EditorSavesKeepOrWriteTheHiddenTimes) {
  RunClient([] {
    const std::string steps = macro::write_steps({{macro::MCT_HOME, L"回到桌面", 0, 2, 0}});
    auto random = StorePlan(L"随机", macro::MTT_RANDOM, 10 * 256 + 30, steps);
    auto sched = StorePlan(L"定时", macro::MTT_SCHEDULED, 0, steps);  // an end time of 09:05 it does not show
    auto imm = StorePlan(L"立即", macro::MTT_IMM, 0, steps);
    auto broken = StorePlan(L"坏的", macro::MTT_IMM, 0, "[{\"stepName\":");
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    auto listed = [](int64_t id) {
      for (auto& p : macro::macro_plans())
        if (p->id == id) return p;
      return std::shared_ptr<MacroPlanInfo>();
    };
    auto edit = [&](int64_t id) {
      MacroPlanCreateForm* e = MacroPlanCreateForm::Open(f->GetHWND(), f, nullptr, listed(id));
      kit_test::Pump();
      return e;
    };
    auto save = [](MacroPlanCreateForm* e) {
      Click(e, L"btn_create");
      std::wstring said = e->shownNotices().empty() ? L"" : e->shownNotices().back();
      AnswerMsgBox(true, true);
      e->Close();
      kit_test::Pump();
      return said;
    };

    // Random: every field from the plan; only its own intervals open.
    MacroPlanCreateForm* e = edit(random->id);
    EXPECT_TRUE(dynamic_cast<ui::Option*>(e->FindControl(L"opt_random_task"))->IsSelected());
    const std::pair<const wchar_t*, const wchar_t*> shown[] = {
        {L"rich_random_begin_hour", L"8"}, {L"rich_random_begin_min", L"30"}, {L"rich_random_end_hour", L"9"},
        {L"rich_random_end_min", L"5"},    {L"rich_random_execute_num", L"3"}, {L"rich_random_task_time1", L"10"},
        {L"rich_random_task_time2", L"30"}, {L"rich_imm_execute_num", L"1"},   {L"rich_begin_time_hour", L"0"}};
    for (const auto& [name, text] : shown) EXPECT_EQ(Shown(e, name), text) << wide_to_utf8(name);
    EXPECT_EQ(UnitBox(e, L"combo_random_time_unit")->GetText(), L"分");
    EXPECT_TRUE(e->FindControl(L"combo_random_time_unit")->IsEnabled());
    EXPECT_FALSE(e->FindControl(L"rich_task_time1")->IsEnabled());
    TypeOver(e, L"rich_random_end_hour", L"10");
    EXPECT_EQ(save(e), L"保存成功！");
    EXPECT_EQ(listed(random->id)->endTime, 10 * 256 + 5);
    EXPECT_EQ(listed(random->id)->intervalTime, 10 * 256 + 30);

    // Scheduled: the end time it does not show is written as 0.
    e = edit(sched->id);
    EXPECT_EQ(Shown(e, L"rich_begin_time_hour"), L"8");
    EXPECT_EQ(save(e), L"保存成功！");
    EXPECT_EQ(listed(sched->id)->endTime, 0);
    EXPECT_EQ(listed(sched->id)->beginTime, 8 * 256 + 30);
    std::vector<std::shared_ptr<MacroPlanInfo>> stored;
    UserDB::GetInstance().loadMacroPlans(stored);
    for (auto& p : stored) {
      if (p->id == sched->id) {
        EXPECT_EQ(p->endTime, 0);
      }
    }

    // Immediate: beginTime and endTime stay as they were.
    e = edit(imm->id);
    EXPECT_EQ(save(e), L"保存成功！");
    EXPECT_EQ(listed(imm->id)->beginTime, 8 * 256 + 30);
    EXPECT_EQ(listed(imm->id)->endTime, 9 * 256 + 5);

    // Step data that does not parse: no row; and nothing to save.
    e = edit(broken->id);
    EXPECT_EQ(e->list()->GetCount(), 0);
    EXPECT_EQ(save(e), L"请至少添加一个步骤");

    // Edits closed without a save leave the listed record alone.
    const MacroPlanInfo was = *listed(random->id);
    e = edit(random->id);
    TypeOver(e, L"rich_plan_name", L"改了");
    Click(e, L"opt_imm_execute");
    e->AddStepItem({macro::MCT_RESET, L"恢复出厂", 0, 2, 0});
    Click(e, L"btn_cancel");
    kit_test::Pump();
    EXPECT_EQ(listed(random->id)->planName, was.planName);
    EXPECT_EQ(listed(random->id)->stepData, was.stepData);
    EXPECT_EQ(listed(random->id)->executeMode, macro::MTT_RANDOM);

    // A save the database refuses (its journal cannot be made): "保存失败！" and every field back.
    const std::string journal = ConfigManager::GetInstance().getDataDir() + "/app.db-journal";
    listed(random->id)->running = true;
    const MacroPlanInfo before = *listed(random->id);
    e = edit(random->id);
    TypeOver(e, L"rich_plan_name", L"不会保存");
    Click(e, L"opt_scheduled_task");
    TypeOver(e, L"rich_execute_num", L"7");
    ASSERT_TRUE(std::filesystem::create_directory(journal));
    Click(e, L"btn_create");
    std::filesystem::remove(journal);
    EXPECT_EQ(e->shownNotices().back(), L"保存失败！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(TextOf(e, L"btn_create"), L"保存");
    const MacroPlanInfo& after = *listed(random->id);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.planName, before.planName);
    EXPECT_EQ(after.stepSummary, before.stepSummary);
    EXPECT_EQ(after.executeMode, before.executeMode);
    EXPECT_EQ(after.beginTime, before.beginTime);
    EXPECT_EQ(after.endTime, before.endTime);
    EXPECT_EQ(after.unitType, before.unitType);
    EXPECT_EQ(after.executeNum, before.executeNum);
    EXPECT_EQ(after.intervalTime, before.intervalTime);
    EXPECT_EQ(after.running, before.running);
    EXPECT_EQ(after.stepData, before.stepData);
    // The same press once the database takes it again.
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"保存成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(listed(random->id)->planName, L"不会保存");
    EXPECT_EQ(listed(random->id)->executeNum, 7);
    CloseEditorAndPlans(e, f);
  });
}

// The recordings window and the editor linked: 生成宏方案 with nothing ticked opens an empty editor
// linked to it; 运行录屏 in the editor opens a second recordings window linked instead, whose ticked
// recording becomes a recording step as that window closes; each window going clears both links.
TEST_F(MacroWindows, RecordingsBecomeStepsOfTheLinkedEditor) {
  RunClient([] {
    macro::register_macro_openers();
    auto rec = std::make_shared<RecordPlanInfo>();
    rec->planName = L"三次点击";
    rec->runTime = 1;
    rec->recordData = R"({"commands":[]})";
    ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
    auto other = std::make_shared<RecordPlanInfo>(*rec);
    other->id = -1;
    other->planName = L"另一个";
    ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(other));
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    MacroPlanRecordForm* first = MacroPlanRecordForm::Open(f->GetHWND(), f, nullptr);
    ASSERT_NE(first, nullptr);
    kit_test::Pump();
    Click(first, L"btn_save_record_plan");
    MacroPlanCreateForm* e = OpenEditor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->list()->GetCount(), 0);
    EXPECT_EQ(first->linkedEditor(), e);
    EXPECT_EQ(e->linkedRecords(), first);
    EXPECT_TRUE(::IsWindow(first->GetHWND())) << "disabled under the editor, it stays";

    ChooseStep(e, 0);  // 运行录屏
    auto windows = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MacroPlanRecordForm::kClassName);
    ASSERT_EQ(windows.size(), 2u);
    auto* second = dynamic_cast<MacroPlanRecordForm*>(windows[0] == first ? windows[1] : windows[0]);
    EXPECT_EQ(e->linkedRecords(), second);
    EXPECT_EQ(second->linkedEditor(), e);
    EXPECT_EQ(first->linkedEditor(), nullptr);
    EXPECT_FALSE(::IsWindowEnabled(e->GetHWND()));
    auto* row = dynamic_cast<RecordPlanListItem*>(second->list()->GetItemAt(1));
    Click(second, row->FindSubControl(L"opt_checkbox"));
    HWND secondHwnd = second->GetHWND();
    Click(second, L"btn_save_record_plan");
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(secondHwnd); }));
    EXPECT_TRUE(::IsWindowEnabled(e->GetHWND()));
    EXPECT_EQ(e->linkedRecords(), nullptr);
    ASSERT_EQ(e->Steps().size(), 1u);
    EXPECT_EQ(e->Steps()[0].type, macro::MCT_RECORD);
    EXPECT_EQ(e->Steps()[0].stepName, L"另一个");
    EXPECT_EQ(e->Steps()[0].record_id, other->id);
    EXPECT_EQ(e->Steps()[0].intvTime, 0);
    EXPECT_EQ(e->Steps()[0].unitType, macro::TUT_SECOND);
    TypeOver(e, L"rich_plan_name", L"录屏方案");
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"创建成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    ASSERT_EQ(macro::macro_plans().size(), 1u);
    EXPECT_EQ(macro::read_steps(macro::macro_plans()[0]->stepData)[0].record_id, other->id);

    e->Close();
    kit_test::Pump();
    EXPECT_EQ(OpenEditor(), nullptr);
    // The first window opens a new editor, which goes first: the window's link goes with it. Nothing
    // is ticked in the first window, so the editor has no step (the second window's tick was its own).
    Click(first, L"btn_save_record_plan");
    e = OpenEditor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(first->linkedEditor(), e);
    EXPECT_TRUE(e->Steps().empty()) << "a step of a recording the first window does not show ticked";
    e->Close();
    kit_test::Pump();
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(first->linkedEditor(), nullptr);
    first->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
  });
}

// Each recordings window keeps its own tick: 甲 ticked in one window stays what that window's
// 生成宏方案 takes after a second window opened (its rows come unticked) and 乙 was ticked there. A
// recording stored meanwhile is listed at the end of both windows and leaves their ticks as they
// were: the second window's 生成宏方案 then takes 乙.
TEST_F(MacroWindows, EachRecordingsWindowKeepsItsOwnTick) {
  RunClient([] {
    macro::register_macro_openers();
    std::vector<int64_t> ids;
    for (const wchar_t* name : {L"甲", L"乙"}) {
      auto rec = std::make_shared<RecordPlanInfo>();
      rec->planName = name;
      rec->runTime = 1;
      rec->recordData = R"({"commands":[]})";
      ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
      ids.push_back(rec->id);
    }
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    auto row = [](MacroPlanRecordForm* w, int i) { return dynamic_cast<RecordPlanListItem*>(w->list()->GetItemAt(i)); };
    auto shownTicked = [&](MacroPlanRecordForm* w, int i) {
      return dynamic_cast<ui::Option*>(row(w, i)->FindSubControl(L"opt_checkbox"))->IsSelected();
    };
    // 生成宏方案 in w: the editor it opens has the one step of that recording.
    auto generates = [](MacroPlanRecordForm* w, int64_t id, const std::wstring& name) {
      SCOPED_TRACE(wide_to_utf8(name));
      Click(w, L"btn_save_record_plan");
      MacroPlanCreateForm* e = OpenEditor();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Steps().size(), 1u);
      if (!e->Steps().empty()) {
        EXPECT_EQ(e->Steps()[0].record_id, id);
        EXPECT_EQ(e->Steps()[0].stepName, name);
      }
      e->Close();
      kit_test::Pump();
    };
    MacroPlanRecordForm* a = MacroPlanRecordForm::Open(f->GetHWND(), f, nullptr);
    ASSERT_NE(a, nullptr);
    kit_test::Pump();
    Click(a, row(a, 0)->FindSubControl(L"opt_checkbox"));
    MacroPlanRecordForm* b = MacroPlanRecordForm::Open(f->GetHWND(), f, nullptr);
    ASSERT_NE(b, nullptr);
    kit_test::Pump();
    EXPECT_FALSE(shownTicked(b, 0));
    EXPECT_FALSE(shownTicked(b, 1));
    Click(b, row(b, 1)->FindSubControl(L"opt_checkbox"));
    EXPECT_TRUE(shownTicked(a, 0));
    EXPECT_FALSE(shownTicked(a, 1));
    generates(a, ids[0], L"甲");

    RecordPlanInfo fresh;
    fresh.runTime = 2;
    fresh.recordData = R"({"commands":[{"action":"摇一摇","params":[]}]})";
    auto* dlg = RenameRecordPlanForm::Open(b->GetHWND(), b->GetHWND(), fresh, -1);
    ASSERT_NE(dlg, nullptr);
    kit_test::Pump();
    TypeOver(dlg, L"edit_plan_name", L"丙");
    Click(dlg, L"btn_ok");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    for (auto* w : {a, b}) {
      ASSERT_EQ(w->list()->GetCount(), 3);
      EXPECT_EQ(row(w, 2)->record()->planName, L"丙");
      EXPECT_FALSE(shownTicked(w, 2));
    }
    EXPECT_TRUE(shownTicked(a, 0) && row(a, 0)->ticked());
    EXPECT_TRUE(shownTicked(b, 1) && row(b, 1)->ticked());
    generates(b, ids[1], L"乙");

    for (auto* w : {a, b}) w->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
  });
}

// 确认 of the naming dialog and 生成宏方案 act once per press: pressed twice before their window
// has gone (a double click, or Return held on the button), they make one recording and one step.
TEST_F(MacroWindows, ConfirmAndGenerateActOncePerPress) {
  RunClient([] {
    macro::register_macro_openers();
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    struct Way {
      const char* what;
      std::function<void(ui::Window*, ui::Control*)> pressTwice;
    };
    const Way ways[] = {
        {"a double click", [](ui::Window* w, ui::Control* c) { DoubleClick(w, c); }},
        {"Return held on the button",
         [](ui::Window* w, ui::Control* c) {
           ASSERT_NE(c, nullptr);
           w->SetFocus(c);
           ui::headless::KeyPress(w->GetHWND(), VK_RETURN);
           ui::headless::KeyPress(w->GetHWND(), VK_RETURN);
           kit_test::Pump();
         }},
    };

    MacroPlanRecordForm* rf = MacroPlanRecordForm::Open(f->GetHWND(), f, nullptr);
    ASSERT_NE(rf, nullptr);
    kit_test::Pump();
    size_t recordings = 0;
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      RecordPlanInfo fresh;
      fresh.runTime = 2;
      fresh.recordData = R"({"commands":[]})";
      auto* dlg = RenameRecordPlanForm::Open(rf->GetHWND(), rf->GetHWND(), fresh, -1);
      ASSERT_NE(dlg, nullptr);
      kit_test::Pump();
      const HWND h = dlg->GetHWND();
      way.pressTwice(dlg, dlg->FindControl(L"btn_ok"));
      EXPECT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
      ++recordings;
      std::vector<std::shared_ptr<RecordPlanInfo>> stored;
      UserDB::GetInstance().loadRecordPlans(stored);
      EXPECT_EQ(stored.size(), recordings);
      EXPECT_EQ(macro::record_plans().size(), recordings);
      EXPECT_EQ(rf->list()->GetCount(), static_cast<int>(recordings));
      EXPECT_EQ(rf->shownNotices().size(), recordings) << "one report per recording";
      while (AnswerMsgBox(true, true)) {
      }
    }
    rf->Close();
    kit_test::Pump();

    // 生成宏方案 of a recordings window opened from the editor's 运行录屏.
    Click(f, L"btn_create_plan");
    MacroPlanCreateForm* e = OpenEditor();
    ASSERT_NE(e, nullptr);
    size_t steps = 0;
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      ChooseStep(e, 0);  // 运行录屏
      MacroPlanRecordForm* w = e->linkedRecords();
      ASSERT_NE(w, nullptr);
      auto* row = dynamic_cast<RecordPlanListItem*>(w->list()->GetItemAt(0));
      ASSERT_NE(row, nullptr);
      Click(w, row->FindSubControl(L"opt_checkbox"));
      const HWND h = w->GetHWND();
      way.pressTwice(w, w->FindControl(L"btn_save_record_plan"));
      EXPECT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
      EXPECT_EQ(e->Steps().size(), ++steps);
    }
    e->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
  });
}

// A recording deleted while a plan editor is open takes its steps out of that editor's rows too, as
// it does out of the stored plans: a save then refers to no recording that is gone, and the other
// steps keep their order and numbers.
TEST_F(MacroWindows, ARecordingDeletedWhileAnEditorIsOpenLeavesItsSteps) {
  RunClient([] {
    macro::register_macro_openers();
    std::vector<int64_t> ids;
    for (const wchar_t* name : {L"要删的", L"留下的"}) {
      auto rec = std::make_shared<RecordPlanInfo>();
      rec->planName = name;
      rec->runTime = 1;
      rec->recordData = R"({"commands":[]})";
      ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
      ids.push_back(rec->id);
    }
    auto plan = StorePlan(L"两段录屏", macro::MTT_IMM, 0,
                          macro::write_steps({{macro::MCT_RECORD, L"要删的", 3, 2, ids[0]},
                                              {macro::MCT_HOME, L"回到桌面", 0, 2, 0},
                                              {macro::MCT_RECORD, L"留下的", 0, 2, ids[1]}}));
    macro::reload_macro_data(true, true);
    MacroPlanForm* f = MacroPlanForm::Open(nullptr);
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    Click(f, Row(f, 0)->FindSubControl(L"btn_edit"));
    MacroPlanCreateForm* e = OpenEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Steps().size(), 3u);

    // A step of the same recording added in the editor, then the recording deleted from a
    // recordings window over it.
    ChooseStep(e, 0);  // 运行录屏
    MacroPlanRecordForm* w = e->linkedRecords();
    ASSERT_NE(w, nullptr);
    Click(w, dynamic_cast<RecordPlanListItem*>(w->list()->GetItemAt(0))->FindSubControl(L"opt_checkbox"));
    Click(w, L"btn_save_record_plan");
    ASSERT_TRUE(WaitUntil([e] { return e->linkedRecords() == nullptr; }));
    ASSERT_EQ(e->Steps().size(), 4u);
    ChooseStep(e, 0);
    w = e->linkedRecords();
    ASSERT_NE(w, nullptr);
    w->AskDelete(dynamic_cast<RecordPlanListItem*>(w->list()->GetItemAt(0)));
    kit_test::Pump();
    EXPECT_TRUE(AnswerMsgBox(true));
    kit_test::Pump();
    ASSERT_EQ(macro::record_plans().size(), 1u);

    const std::vector<macro::MacroCreateInfo> left = e->Steps();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].type, macro::MCT_HOME);
    EXPECT_EQ(left[1].record_id, ids[1]);
    for (int i = 0; i < e->list()->GetCount(); ++i) {
      auto* no = dynamic_cast<ui::Label*>(
          dynamic_cast<ui::Box*>(e->list()->GetItemAt(i))->FindSubControl(L"label_list_no"));
      ASSERT_NE(no, nullptr);
      EXPECT_EQ(no->GetText(), std::to_wstring(i + 1));
    }
    w->Close();
    kit_test::Pump();
    Click(e, L"btn_create");
    EXPECT_EQ(e->shownNotices().back(), L"保存成功！");
    EXPECT_TRUE(AnswerMsgBox(true, true));
    std::vector<std::shared_ptr<MacroPlanInfo>> plans;
    UserDB::GetInstance().loadMacroPlans(plans);
    ASSERT_EQ(plans.size(), 1u);
    for (const auto& step : macro::read_steps(plans[0]->stepData))
      EXPECT_NE(step.record_id, ids[0]) << "the saved plan plays the deleted recording";
    e->Close();
    kit_test::Pump();
    f->Close();
    kit_test::Pump();
  });
}

// The phone list shrinks while the picker is open (a refresh of the main window's list): no row
// moves to another phone, none past the end keeps a phone of its own, a row of a phone that left
// shows empty and opens nothing, and the selection stays on the phone it was on. A search takes the
// list as it is now.
TEST_F(MacroWindows, DevicePickerKeepsItsRowsWhenThePhoneListShrinks) {
  RunClient([] {
    std::vector<std::string> codes;
    for (int i = 0; i < 25; ++i) codes.push_back("AC" + std::to_string(1000 + i));
    SetStorePhones(codes, [](size_t) { return false; });
    auto* main = new FakeMain();
    ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
    auto* owner = new FakeMain();
    ASSERT_TRUE(owner->Create(nullptr, L"records", 0xCE0000, 0));
    auto* f = SelectRecordDeviceForm::Open(owner->GetHWND(), main->GetHWND());
    ASSERT_NE(f, nullptr);
    kit_test::Pump();
    ui::headless::Flush(f->GetHWND());
    auto rowShowing = [f](int index) -> RecordDeviceListItem* {
      for (int i = 0; i < f->list()->GetCount(); ++i) {
        auto* row = dynamic_cast<RecordDeviceListItem*>(f->list()->GetItemAt(i));
        if (row && row->IsVisible() && row->GetIndex() == index) return row;
      }
      return nullptr;
    };
    ASSERT_NE(rowShowing(3), nullptr);
    Click(f, rowShowing(3));
    ASSERT_EQ(main->log.back(), "open AC1003 for a recording");
    ASSERT_EQ(f->list()->GetCurSel(), 3);

    // The first three and the last five phones leave the account.
    SetStorePhones(std::vector<std::string>(codes.begin() + 3, codes.begin() + 20), [](size_t) { return false; });
    for (int scroll : {100000, 0}) {
      SCOPED_TRACE(scroll);
      f->list()->SetScrollPos(ui::UiSize{0, scroll});
      ui::headless::Flush(f->GetHWND());
      int shown = 0;
      for (int i = 0; i < f->list()->GetCount(); ++i) {
        auto* row = dynamic_cast<RecordDeviceListItem*>(f->list()->GetItemAt(i));
        if (!row || !row->IsVisible()) continue;
        ++shown;
        const int index = row->GetIndex();
        ASSERT_LT(index, f->list()->GetElementCount());
        const bool left = index < 3 || index >= 20;
        const std::string showing = row->pad() ? row->pad()->instanceCode : std::string("<empty>");
        EXPECT_EQ(showing, left ? std::string("<empty>") : codes[static_cast<size_t>(index)]) << "row " << index;
        EXPECT_EQ(row->IsSelected(), index == 3) << "row " << index;
      }
      EXPECT_GT(shown, 0);
    }
    EXPECT_EQ(f->list()->GetCurSel(), 3);
    // A row of a phone that left opens nothing: one refilled since (empty), and one not refilled
    // yet that still shows the phone.
    const size_t asked = main->log.size();
    ASSERT_NE(rowShowing(0), nullptr);
    Click(f, rowShowing(0));
    EXPECT_EQ(main->log.size(), asked) << main->log.back();
    f->ChoosePhone("AC1024");
    EXPECT_EQ(main->log.size(), asked) << main->log.back();
    f->ChoosePhone("AC1010");
    EXPECT_EQ(main->log.back(), "open AC1010 for a recording");

    // A search takes the list as it is now.
    Click(f, L"btn_search_device");
    EXPECT_EQ(f->list()->GetElementCount(), 17);
    EXPECT_LT(f->list()->GetCurSel(), 17);
    f->Close();
    kit_test::Pump();
    owner->Close();
    main->Close();
    kit_test::Pump();
  });
}
