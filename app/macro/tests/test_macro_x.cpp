// The macro windows in real windows (GTK on X11, an Xvfb of the test's own when there is no
// display), driven with xdotool as a person would: a plan made in the editor from the plan window
// (steps from the step menu, a step moved, fields clamped as they are typed, a unit chosen from its
// drop-down, the name typed, saved), then started from its row on the phones ticked in the main
// window and back on "completed" when the scripts say so; a plan exported from its row's 更多 menu
// through the save chooser and imported again through the open chooser, and one exported over a
// FIFO refused at once. Screenshots taken with ImageMagick's import. A recording made in a phone
// window (played from the sim's stream node), named in its naming dialog, turned into a plan with
// 生成宏方案 and run by the shipped scripts on the macro command thread: its tap reaches the node
// again; edited to run 9999 rounds and started, then the recording deleted in the recordings
// window: the plan is stopped and its taps end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "../../core/tests/hostile_files.h"
#include "batch_test_env.h"
#include "core/event_manager.h"
#include "macro/macro_openers.h"
#include "macro/macro_plan_form.h"
#include "macro/plan_create_form.h"
#include "macro_test_env.h"
#include "nim_comp/menu.h"
#include "ui/combo.h"
#include "macro/phone_bindings.h"
#include "macro/record_forms.h"
#include "macro/select_device_form.h"
#include "main_window/macro_task.h"
#include "pad_window_x.h"
#include "x_stack.h"
#include "phone_window/dui_video_view.h"

using namespace batch_test;
using namespace macro_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

std::string XShot(const std::string& name) { return kit_test::ShotPath("macro_x_" + name + ".png"); }

ui::RichEdit* Edit(ui::Window* w, const wchar_t* name) { return dynamic_cast<ui::RichEdit*>(w->FindControl(name)); }

// Clicks into a number field, selects what it holds and types the digits over it; true once the
// field shows `shown` (what its rule makes of them).
bool TypeNumber(const OnScreen& w, ui::Window* win, const wchar_t* name, const std::string& digits,
                const std::wstring& shown) {
  w.Click(win->FindControl(name));
  OnScreen::Tool({"key", "ctrl+a"});
  OnScreen::Tool({"type", digits});
  return x_test::PumpUntil([&] { return Edit(win, name)->GetText() == shown; }, 3000);
}

// The step menu opened from 添加步骤内容 at the pointer, and an entry clicked: its visible entries,
// top to bottom, are 运行录屏, 返回上步, 回到桌面, 重启设备, 恢复出厂 (30 high under a padding of 4).
void ChooseStep(const OnScreen& w, MacroPlanCreateForm* e, int entry) {
  w.Click(e->FindControl(L"btn_add_step_content"));
  HWND menu = nullptr;
  ASSERT_TRUE(x_test::PumpUntil([&] { return (menu = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr)) != nullptr; },
                                5000));
  ASSERT_TRUE(x_test::PumpUntil([menu] { return ::IsWindowVisible(menu) != FALSE; }, 3000));
  kit_test::PumpFor(200);
  RECT rc{};
  ::GetWindowRect(menu, &rc);
  OnScreen m{menu, static_cast<int>(rc.left), static_cast<int>(rc.top)};
  m.ClickAt(60, 4 + entry * 30 + 15);
  ASSERT_TRUE(x_test::PumpUntil([] { return ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr) == nullptr; }, 5000));
}

// A unit drop-down opened with a click and its entry (时, 分, 秒) clicked in the list under it.
void ChooseUnit(const OnScreen& w, ui::Combo* box, int entry) {
  w.Click(box);
  ASSERT_TRUE(x_test::PumpUntil([box] { return box->IsDropBoxShown(); }, 3000));
  kit_test::PumpFor(200);
  ui::Control* item = box->GetListBox()->GetItemAt(entry);
  ASSERT_TRUE(x_test::PumpUntil([item] { return item->GetPos().GetHeight() > 0; }, 3000));
  const ui::UiRect at = box->GetPos();
  const ui::UiRect r = item->GetPos();
  w.ClickAt(at.left + (r.left + r.right) / 2, at.bottom + (r.top + r.bottom) / 2);
  ASSERT_TRUE(x_test::PumpUntil([box] { return !box->IsDropBoxShown(); }, 3000));
}

// The name of the window holding the keyboard focus (bash: the pipe's descriptor may be above 9).
std::string FocusedName() {
  pid_t pid = 0;
  const std::string name = x_test::SpawnForLine({"bash", "-c", "xdotool getwindowfocus getwindowname >&{fd}"}, &pid);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return name;
}

// The GTK file chooser titled `title`: once it holds the keyboard focus (it maps before it takes
// it), the path is typed once, into its location (open) or over its name (save); then Return until
// `done` holds (the chooser checks a typed path in the background before it takes Return).
bool ChooseFile(const std::string& title, const std::string& path, bool open, const std::function<bool()>& done) {
  bool focused = false;
  for (int i = 0; i < 100 && !focused; ++i) {
    focused = FocusedName().find(title) != std::string::npos;
    if (!focused) {
      x_test::RunTool({"xdotool", "search", "--onlyvisible", "--name", title, "windowfocus"});
      kit_test::PumpFor(100);
    }
  }
  if (!focused) {
    x_test::RunTool({"import", "-window", "root", XShot("chooser_unfocused")});
    ADD_FAILURE() << "no focused window titled " << title << " (the focus is on " << FocusedName() << "; the screen: "
                  << XShot("chooser_unfocused") << ")";
    return false;
  }
  kit_test::PumpFor(200);
  OnScreen::Tool({"key", open ? "ctrl+l" : "ctrl+a"});
  OnScreen::Tool({"type", "--delay", "10", path});
  for (int i = 0; i < 10; ++i) {
    kit_test::PumpFor(300);
    OnScreen::Tool({"key", "Return"});
    if (x_test::PumpUntil(done, 1500)) return true;
  }
  x_test::RunTool({"import", "-window", "root", XShot("chooser_unanswered")});
  ADD_FAILURE() << "the chooser titled " << title << " did not answer (the screen: " << XShot("chooser_unanswered")
                << ")";
  return false;
}

}  // namespace

TEST(MacroX, APlanMadeInTheEditorRunsOnTheTickedPhones) {
  RunClient(
      [] {
        macro::register_macro_openers();
        macro::reload_macro_data(true, true);
        SetStorePhones({"AC30001", "AC30002", "AC30003", "AC30004"}, [](size_t i) { return i != 1; });
        auto* main = new FakeMain();
        ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
        MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
        ASSERT_NE(f, nullptr);
        OnScreen pw = OnScreen::At(f, 20, 20);
        pw.Click(f->FindControl(L"btn_create_plan"));
        MacroPlanCreateForm* e = nullptr;
        ASSERT_TRUE(x_test::PumpUntil([&] {
          auto open = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MacroPlanCreateForm::kClassName);
          return !open.empty() && (e = dynamic_cast<MacroPlanCreateForm*>(open[0])) != nullptr;
        }));
        OnScreen w = OnScreen::At(e, 60, 40);

        // Two steps from the menu, the second moved above the first.
        ChooseStep(w, e, 2);  // 回到桌面
        ChooseStep(w, e, 1);  // 返回上步
        ASSERT_EQ(e->list()->GetCount(), 2);
        w.Click(dynamic_cast<ui::Box*>(e->list()->GetItemAt(1))->FindSubControl(L"btn_move_up"));
        ASSERT_EQ(e->Steps().size(), 2u);
        EXPECT_EQ(e->Steps()[0].stepName, L"返回上步");
        EXPECT_EQ(e->Steps()[1].stepName, L"回到桌面");
        EXPECT_EQ(dynamic_cast<ui::Label*>(dynamic_cast<ui::Box*>(e->list()->GetItemAt(0))->FindSubControl(L"label_list_no"))->GetText(), L"1");

        // The random mode: 25 typed into an hour shows 23, 3 runs open the intervals, 75 shows 59.
        w.Click(e->FindControl(L"opt_random_task"));
        EXPECT_TRUE(TypeNumber(w, e, L"rich_random_begin_hour", "25", L"23"))
            << wide_to_utf8(Edit(e, L"rich_random_begin_hour")->GetText());
        EXPECT_FALSE(e->FindControl(L"rich_random_task_time1")->IsEnabled());
        ASSERT_TRUE(TypeNumber(w, e, L"rich_random_execute_num", "3", L"3"));
        EXPECT_TRUE(e->FindControl(L"rich_random_task_time1")->IsEnabled());
        EXPECT_TRUE(TypeNumber(w, e, L"rich_random_task_time1", "75", L"59"));
        EXPECT_TRUE(TypeNumber(w, e, L"rich_random_task_time2", "5", L"5"));
        // Hours from the drop-down bring 59 down to 23.
        ChooseUnit(w, dynamic_cast<ui::Combo*>(e->FindControl(L"combo_random_time_unit")), macro::TUT_HOUR);
        EXPECT_EQ(Edit(e, L"rich_random_task_time1")->GetText(), L"23");
        w.Type(e->FindControl(L"rich_plan_name"), "早安方案");
        ASSERT_TRUE(w.Shot(XShot("editor")));
        w.Click(e->FindControl(L"btn_create"));
        ASSERT_TRUE(AnswerBox(true, true, XShot("created_box")));
        ASSERT_FALSE(e->shownNotices().empty());
        EXPECT_EQ(e->shownNotices().back(), L"创建成功！");
        ASSERT_EQ(macro::macro_plans().size(), 1u);
        auto plan = macro::macro_plans()[0];
        EXPECT_EQ(plan->planName, L"早安方案");
        EXPECT_EQ(plan->executeMode, macro::MTT_RANDOM);
        EXPECT_EQ(plan->beginTime, 23 * 256);
        EXPECT_EQ(plan->executeNum, 3);
        EXPECT_EQ(plan->intervalTime, 5 * 256 + 23);
        EXPECT_EQ(plan->unitType, macro::TUT_HOUR);
        EXPECT_EQ(macro::read_steps(plan->stepData).size(), 2u);
        // Esc closes the editor; the plan window is usable again with the new row.
        HWND eh = e->GetHWND();
        OnScreen::Tool({"key", "Escape"});
        ASSERT_TRUE(x_test::PumpUntil([eh] { return !::IsWindow(eh); }, 5000));
        ASSERT_TRUE(x_test::PumpUntil([f] { return ::IsWindowEnabled(f->GetHWND()) != FALSE; }, 3000));
        ASSERT_EQ(f->list()->GetCount(), 1);

        // 运行 on the row: the three ticked phones in the list's order; the row runs until the
        // scripts report it completed.
        auto* row = dynamic_cast<MacroPlanListItem*>(f->list()->GetItemAt(0));
        pw.Click(row->FindSubControl(L"btn_start"));
        ASSERT_TRUE(x_test::PumpUntil([main] { return main->log.size() >= 2; }, 5000));
        EXPECT_EQ(main->log.back(), "add " + std::to_string(plan->id) + " {\"AC30001\",\"AC30003\",\"AC30004\"}");
        EXPECT_FALSE(row->FindSubControl(L"btn_start")->IsEnabled());
        kit_test::PumpFor(300);
        ASSERT_TRUE(pw.Shot(XShot("plan_running")));
        const std::string done = "[{\"id\":" + std::to_string(plan->id) + ",\"status\":\"completed\"}]";
        EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, const_cast<char*>(done.c_str()));
        ASSERT_TRUE(x_test::PumpUntil([row] { return row->FindSubControl(L"btn_start")->IsEnabled(); }, 5000));
        EXPECT_FALSE(row->FindSubControl(L"btn_stop")->IsEnabled());
        kit_test::PumpFor(300);
        ASSERT_TRUE(pw.Shot(XShot("plan_completed")));
        f->Close();
        kit_test::Pump();
        main->Close();
        kit_test::Pump();
      },
      true);
}

// A plan with a recording step exported from its row's 更多 menu through the save chooser (the
// file then holds the plan and its recording), and imported through 导入宏方案 and the open
// chooser: "导入成功", a second row, the recording not stored twice.
TEST(MacroX, APlanExportedAndImportedThroughTheFileChoosers) {
  RunClient(
      [] {
        macro::register_macro_openers();
        std::vector<std::shared_ptr<MacroPlanInfo>> old;
        UserDB::GetInstance().loadMacroPlans(old);
        for (auto& p : old) UserDB::GetInstance().deleteMacroPlan(p->id);
        auto rec = std::make_shared<RecordPlanInfo>();
        rec->planName = L"点两下";
        rec->runTime = 1;
        rec->recordData = R"({"commands":[{"action":"触控事件","params":[0,1,337,465,337,465,0.0]}]})";
        ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(rec));
        auto plan = StorePlan(L"导出方案", macro::MTT_IMM, 0,
                              macro::write_steps({{macro::MCT_RECORD, L"点两下", 0, macro::TUT_SECOND, rec->id}}));
        macro::reload_macro_data(true, true);
        const std::string dir = testing::TempDir() + "/macro-x-files";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const kit_test::RemovedAtEnd scratch{dir};
        // An ASCII name: xdotool types other characters through a remapped key, which can be lost.
        const std::string file = dir + "/exported.plan";

        auto* main = new FakeMain();
        ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
        MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
        ASSERT_NE(f, nullptr);
        OnScreen pw = OnScreen::At(f, 20, 20);
        ASSERT_EQ(f->list()->GetCount(), 1);

        // 更多 -> 导出 (the menu's first entry, 30 high under a padding of 4).
        pw.Click(dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_more"));
        HWND menu = nullptr;
        ASSERT_TRUE(x_test::PumpUntil(
            [&] { return (menu = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr)) != nullptr && ::IsWindowVisible(menu); },
            5000));
        kit_test::PumpFor(200);
        RECT rc{};
        ::GetWindowRect(menu, &rc);
        OnScreen{menu, static_cast<int>(rc.left), static_cast<int>(rc.top)}.ClickAt(60, 4 + 15);
        ASSERT_TRUE(ChooseFile("保存方案", file, false, [&] { return std::filesystem::exists(file); }))
            << "the save chooser did not write " << file;
        std::string text;
        ASSERT_TRUE(x_test::PumpUntil([&] {
          std::ifstream in(file);
          text.assign(std::istreambuf_iterator<char>(in), {});
          return text.find("recordPlans") != std::string::npos;
        }, 5000)) << text;
        EXPECT_NE(text.find("导出方案"), std::string::npos);
        EXPECT_NE(text.find("点两下"), std::string::npos);

        // 导入宏方案 -> the open chooser -> "导入成功" and a second row.
        pw.Click(f->FindControl(L"btn_import_plan"));
        ASSERT_TRUE(ChooseFile("打开", file, true, [f] { return !f->shownNotices().empty(); }))
            << "the open chooser did not import " << file;
        EXPECT_EQ(f->shownNotices().back(), L"导入成功");
        ASSERT_TRUE(AnswerBox(true, true, XShot("imported_box")));
        ASSERT_EQ(f->list()->GetCount(), 2);
        ASSERT_TRUE(pw.Shot(XShot("imported")));
        EXPECT_EQ(macro::macro_plans().size(), 2u);
        std::vector<std::shared_ptr<RecordPlanInfo>> recs;
        UserDB::GetInstance().loadRecordPlans(recs);
        EXPECT_EQ(recs.size(), 1u);
        f->Close();
        kit_test::Pump();
        main->Close();
        kit_test::Pump();
        // The database as the other cases expect it: no plans, no recordings.
        for (auto& p : macro::macro_plans()) UserDB::GetInstance().deleteMacroPlan(p->id);
        for (auto& r : recs) UserDB::GetInstance().deleteRecordPlan(r->id);
        macro::reload_macro_data(true, true);
      },
      true);
}

// Clicks Replace (the right of its two buttons, along its bottom) in the first unnamed dialog
// window of the test's own that shows within 30 s: GTK's "replace?" question of a save chooser.
constexpr char kClickReplace[] = R"sh(
for i in $(seq 150); do
  for w in $(xdotool search --onlyvisible --class test_macro_x 2>/dev/null); do
    [ -z "$(xdotool getwindowname "$w")" ] || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG || continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    sleep 0.3
    xdotool mousemove $((X + WIDTH * 3 / 4)) $((Y + HEIGHT - 18)) click 1
    exit 0
  done
  sleep 0.2
done
exit 1)sh";

// A plan exported from its row's 更多 menu to an existing FIFO chosen in the save chooser (which
// takes it once Replace is clicked in its "replace?" question): the window says at once that the
// file could not be written, and nothing is written into the FIFO.
TEST(MacroX, APlanExportedOverAFifoIsToldAtOnce) {
  RunClient(
      [] {
        macro::register_macro_openers();
        std::vector<std::shared_ptr<MacroPlanInfo>> old;
        UserDB::GetInstance().loadMacroPlans(old);
        for (auto& p : old) UserDB::GetInstance().deleteMacroPlan(p->id);
        StorePlan(L"导出方案", macro::MTT_IMM, 0, macro::write_steps({{macro::MCT_HOME, L"回到桌面", 0, 2, 0}}));
        macro::reload_macro_data(true, true);
        const std::string dir = testing::TempDir() + "/macro-x-fifo";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const kit_test::RemovedAtEnd scratch{dir};
        const auto files = hostile::SpecialFiles(dir, ".plan");
        const std::string fifo = files[0].path;

        auto* main = new FakeMain();
        ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
        MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
        ASSERT_NE(f, nullptr);
        OnScreen pw = OnScreen::At(f, 20, 20);
        ASSERT_EQ(f->list()->GetCount(), 1);
        pw.Click(dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_more"));
        HWND menu = nullptr;
        ASSERT_TRUE(x_test::PumpUntil(
            [&] { return (menu = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr)) != nullptr && ::IsWindowVisible(menu); },
            5000));
        kit_test::PumpFor(200);
        RECT rc{};
        ::GetWindowRect(menu, &rc);
        {
          // The chooser's "replace?" question runs a loop of its own on this thread, so its Replace
          // is clicked from a process beside the test: the one dialog without a name.
          const pid_t replacer = x_test::StartBackground({"bash", "-c", kClickReplace});
          ASSERT_GT(replacer, 0);
          // The chooser's answer is written on this thread too: an open stuck on the FIFO is undone
          // from another one, long after the chooser would have answered.
          hostile::Unblocker unblocker(files, 45000);
          OnScreen{menu, static_cast<int>(rc.left), static_cast<int>(rc.top)}.ClickAt(60, 4 + 15);
          EXPECT_TRUE(ChooseFile("保存方案", fifo, false, [f] { return !f->shownNotices().empty(); }))
              << "the window said nothing of " << fifo;
          EXPECT_FALSE(unblocker.fired()) << "the export waited on the FIFO";
          x_test::EndBackground(replacer);
        }
        ASSERT_FALSE(f->shownNotices().empty());
        EXPECT_EQ(f->shownNotices().back(), macro::kPlanWriteFailedText);
        ASSERT_TRUE(AnswerBox(true, true, XShot("export_fifo_box")));
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        f->Close();
        kit_test::Pump();
        main->Close();
        kit_test::Pump();
        for (auto& p : macro::macro_plans()) UserDB::GetInstance().deleteMacroPlan(p->id);
        macro::reload_macro_data(true, true);
      },
      true);
}

namespace {

// The main window as the macro windows and a phone window meet it: a phone asked for a recording
// opens its window with the recordings window as the recording's owner; a plan started goes to a
// macro command thread with the shipped scripts, as the main window's handler queues it.
class RecordingMain : public pad_x::HostForm {
 public:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_MAINFORM_OPEN_PAD && wparam) {
      auto* r = reinterpret_cast<const OPEN_PAD_PARAM*>(wparam);
      const bool existed =
          nim_comp::WindowsManager::GetInstance()->GetWindow(PadForm::kClassName, utf8_to_wide(r->instanceCode)) != nullptr;
      padForm = open_pad_window(this, r->instanceCode, r->recordOwner);
      // An open window asked for a recording shows its bar for the new owner, as the main window does.
      if (existed && padForm && r->recordOwner) padForm->ShowExtraBar(r->recordOwner);
      return 0;
    }
    if (msg == WM_MAINFORM_MACRO_COMMAND && wparam) {
      auto* c = reinterpret_cast<const MacroTaskCommand*>(wparam);
      return runner && runner->Push({MTC_ADD_PLAN, c->planId, c->planJson, c->devices}) ? 1 : 0;
    }
    if (msg == WM_MAINFORM_MACRO_STOP) {
      stops.push_back(static_cast<int64_t>(wparam));
      return runner && runner->Push({MTC_STOP, static_cast<int64_t>(wparam), {}, {}}) ? 1 : 0;
    }
    if (msg == WM_MAINFORM_MACRO_GET_STATUS) return runner && runner->Push({MTC_GET_STATUS, -1, {}, {}}) ? 1 : 0;
    return pad_x::HostForm::HandleMessage(msg, wparam, lparam);
  }
  PadForm* padForm = nullptr;
  MacroTaskRunner* runner = nullptr;
  std::vector<int64_t> stops;  // the plans asked to stop
};

template <class T>
T* WaitForm(const wchar_t* className) {
  T* found = nullptr;
  x_test::PumpUntil([&] {
    auto open = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(className);
    return !open.empty() && (found = dynamic_cast<T*>(open.back())) != nullptr && ::IsWindowVisible(found->GetHWND());
  }, 10000);
  return found;
}

OnScreen Placed(ui::Window* w) {
  RECT rc{};
  ::GetWindowRect(w->GetHWND(), &rc);
  kit_test::PumpFor(200);
  return {w->GetHWND(), static_cast<int>(rc.left), static_cast<int>(rc.top)};
}

}  // namespace

TEST(MacroX, ARecordingMadeInAPhoneWindowRunsAsAPlanUntilItIsDeleted) {
  pad_sim::Stack stack;
  ASSERT_TRUE(stack.Start("macro-x-record")) << stack.error;
  pad_x::g_stack = &stack;
  register_video_views();
  std::vector<pad_x::Phone> phones;
  RunClient(
      [&] {
        macro::register_macro_openers();
        std::vector<std::shared_ptr<MacroPlanInfo>> old;
        UserDB::GetInstance().loadMacroPlans(old);
        for (auto& p : old) UserDB::GetInstance().deleteMacroPlan(p->id);
        macro::reload_macro_data(true, true);
        set_user_settings(UserSettings());
        SetStorePhones({}, [](size_t) { return false; });  // the phone alone in the list, whatever ran before
        phones.push_back(pad_x::ListPhone(false, "MX-REC-1"));
        {
          auto& store = DataManager::GetInstance();
          auto hold = store.lock();
          store.padMap(hold)["MX-REC-1"]->listTicked = true;
        }
        // The scripts on their thread, reaching the listed phones' session objects.
        auto host = std::make_unique<ScriptHost>(
            [](const std::string& id) { return DataManager::GetInstance().findSession(id); },
            [](int64_t id, std::string& out) {
              for (const auto& r : macro::record_plans())
                if (r && r->id == id) return out = r->recordData, true;
              return false;
            });
        MacroTaskRunner& runner = host->runner;
        ASSERT_TRUE(runner.Start(MACRO_SCRIPT_DIR));
        auto* main = new RecordingMain();
        main->runner = &runner;
        ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));

        [&] {
          MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
          ASSERT_NE(f, nullptr);
          OnScreen pw = OnScreen::At(f, 20, 20);
          // 录屏方案管理 -> 创建操作录制 -> the phone's row: its window with the recording bar.
          pw.Click(f->FindControl(L"btn_macro_record"));
          auto* records = WaitForm<MacroPlanRecordForm>(MacroPlanRecordForm::kClassName);
          ASSERT_NE(records, nullptr);
          OnScreen rw = Placed(records);
          rw.Click(records->FindControl(L"btn_view_record_device"));
          auto* picker = WaitForm<SelectRecordDeviceForm>(SelectRecordDeviceForm::kClassName);
          ASSERT_NE(picker, nullptr);
          OnScreen sw = Placed(picker);
          ASSERT_TRUE(x_test::PumpUntil([picker] { return picker->list()->GetCount() > 0; }, 5000));
          sw.Click(picker->list()->GetItemAt(0));
          ASSERT_TRUE(x_test::PumpUntil([main] { return main->padForm != nullptr; }, 5000)) << "no phone window";
          PadForm* pad = main->padForm;
          x_test::Shot shot;
          ASSERT_GE(pad_x::WaitScreenFrame(pad, shot, XShot("record_phone")), 0) << "no picture in the phone window";
          ASSERT_TRUE(pad->FindControl(L"box_record")->IsVisible());
          pad_x::ClickScreen(pad_x::ScreenCentre(pad, L"btn_start_record"));
          ASSERT_TRUE(x_test::PumpUntil([&] { return pad->FindControl(L"btn_stop_record")->IsVisible(); }, 10000));
          kit_test::PumpFor(300);
          const POINT tap{300, 500};
          const size_t before = stack.Inputs("MX-REC-1", sim::kInTouch);
          pad_x::ClickScreen(pad_x::PictureToScreen(pad, tap.x, tap.y));
          ASSERT_TRUE(x_test::PumpUntil([&] { return stack.Inputs("MX-REC-1", sim::kInTouch) >= before + 2; }, 5000))
              << "the tap did not reach the phone while recording";
          std::pair<int, int> recorded{-1, -1};
          for (const auto& in : stack.node.Inputs("MX-REC-1"))
            if (in.type == sim::kInTouch && in.action == 0 && !in.points.empty()) recorded = in.points[0];
          kit_test::PumpFor(300);
          pad_x::ClickScreen(pad_x::ScreenCentre(pad, L"btn_stop_record"));

          // The naming dialog over the phone window: a name typed, 确定; the recordings window lists it.
          auto* naming = WaitForm<RenameRecordPlanForm>(RenameRecordPlanForm::kClassName);
          ASSERT_NE(naming, nullptr) << "no naming dialog";
          OnScreen nw = Placed(naming);
          nw.Type(naming->FindControl(L"edit_plan_name"), "tap-once");
          ASSERT_TRUE(nw.Shot(XShot("record_named")));
          nw.Click(naming->FindControl(L"btn_ok"));
          ASSERT_TRUE(x_test::PumpUntil([] { return macro::record_plans().size() == 1; }, 5000)) << "not stored";
          EXPECT_EQ(macro::record_plans()[0]->planName, L"tap-once");
          // The recordings window says so in its box, answered where it shows.
          ASSERT_FALSE(records->shownNotices().empty());
          EXPECT_EQ(records->shownNotices().back(), L"创建录屏方案成功！");
          ASSERT_TRUE(AnswerBox(true, true, XShot("record_stored_box"))) << "the box after naming was not answered";
          // The phone window stays open (its session plays on), moved aside from the macro windows.
          ::SetWindowPos(pad->GetHWND(), nullptr, 1040, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          kit_test::PumpFor(300);

          // The picker closed (the recordings window under it is usable again); the recording ticked
          // there, 生成宏方案: an editor with it as its step; named, 创建.
          HWND ph = picker->GetHWND();
          sw = Placed(picker);
          sw.Click(picker->FindControl(L"closebtn"));
          ASSERT_TRUE(x_test::PumpUntil([ph] { return !::IsWindow(ph); }, 5000));
          ASSERT_TRUE(x_test::PumpUntil([records] { return ::IsWindowEnabled(records->GetHWND()) != FALSE; }, 5000));
          ASSERT_TRUE(x_test::PumpUntil([records] { return records->list()->GetCount() == 1; }, 5000));
          rw = Placed(records);
          rw.Click(dynamic_cast<ui::Box*>(records->list()->GetItemAt(0))->FindSubControl(L"opt_checkbox"));
          ASSERT_TRUE(x_test::PumpUntil(
              [records] { return dynamic_cast<RecordPlanListItem*>(records->list()->GetItemAt(0))->ticked(); }, 3000))
              << "not ticked";
          rw.Click(records->FindControl(L"btn_save_record_plan"));
          auto* editor = WaitForm<MacroPlanCreateForm>(MacroPlanCreateForm::kClassName);
          if (!editor) x_test::RunTool({"import", "-window", "root", XShot("record_no_editor")});
          ASSERT_NE(editor, nullptr) << "no plan editor (the screen: " << XShot("record_no_editor") << ")";
          ASSERT_TRUE(x_test::PumpUntil([editor] { return editor->Steps().size() == 1; }, 5000));
          // The editor over the recordings window that opened it, as the X server stacks them (no
          // window manager here: the kit keeps an owned window over its owner).
          std::vector<x_stack::Stacked> screen;
          EXPECT_TRUE(x_test::PumpUntil([&] {
            screen = x_stack::ScreenStack();
            const int over = x_stack::Place(screen, "创建宏方案"), under = x_stack::Place(screen, "录屏方案管理");
            return over >= 0 && under >= 0 && over < under;
          }, 3000)) << "top first: " << x_stack::Describe(screen);
          ASSERT_TRUE(::IsWindowEnabled(editor->GetHWND())) << "the editor does not take input";
          // The keyboard given to it as a window manager's click would (the recordings window under
          // it was activated last and holds the X focus).
          OnScreen::Tool({"search", "--onlyvisible", "--name", "^创建宏方案$", "windowfocus"});
          OnScreen ew = Placed(editor);
          ew.Type(editor->FindControl(L"rich_plan_name"), "replay");
          ASSERT_TRUE(ew.Shot(XShot("record_editor")));
          ew.Click(editor->FindControl(L"btn_create"));
          ASSERT_TRUE(x_test::PumpUntil([f] { return f->list()->GetCount() == 1; }, 5000)) << "no plan row";
          // Its box ("创建成功！") answered with a click where it shows: it lies over both windows.
          if (!AnswerBox(true, true, XShot("record_created_box"))) {
            x_test::RunTool({"import", "-window", "root", XShot("record_box")});
            FAIL() << "the box after 创建 was not answered (the screen: " << XShot("record_box") << ")";
          }
          // The editor closed with its ×, then the recordings window with its own; the plan window is
          // usable again.
          HWND eh = editor->GetHWND();
          ew.Click(editor->FindControl(L"closebtn"));
          ASSERT_TRUE(x_test::PumpUntil([eh] { return !::IsWindow(eh); }, 5000)) << "the editor stays";
          if (::IsWindow(records->GetHWND())) {
            HWND rh = records->GetHWND();
            ASSERT_TRUE(x_test::PumpUntil([rh] { return ::IsWindowEnabled(rh) != FALSE; }, 5000));
            rw = Placed(records);
            rw.Click(records->FindControl(L"closebtn"));
            ASSERT_TRUE(x_test::PumpUntil([rh] { return !::IsWindow(rh); }, 5000));
          }
          ASSERT_TRUE(x_test::PumpUntil([f] { return ::IsWindowEnabled(f->GetHWND()) != FALSE; }, 5000));
          kit_test::PumpFor(300);

          // 运行 on its row: the recorded tap reaches the phone again, where it was recorded.
          const size_t from = stack.Inputs("MX-REC-1", sim::kInTouch);
          pw = Placed(f);
          pw.Click(dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_start"));
          ASSERT_TRUE(x_test::PumpUntil([&] { return stack.Inputs("MX-REC-1", sim::kInTouch) >= from + 2; }, 15000))
              << "the plan's tap did not reach the node";
          std::vector<sim::StreamInput> touches;
          for (const auto& in : stack.node.Inputs("MX-REC-1"))
            if (in.type == sim::kInTouch) touches.push_back(in);
          ASSERT_GE(touches.size(), from + 2);
          EXPECT_EQ(touches[from].action, 0);
          ASSERT_FALSE(touches[from].points.empty());
          EXPECT_EQ(touches[from].points[0], recorded);
          EXPECT_EQ(touches.back().action, 1);
          ASSERT_TRUE(x_test::PumpUntil(
              [f] { return dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_start")->IsEnabled(); },
              10000))
              << "the row did not come back on completed";
          ASSERT_TRUE(pw.Shot(XShot("record_plan_ran")));

          // The plan edited to run 9999 rounds (编辑 -> 执行次数 -> 保存) and started again: its
          // taps keep arriving.
          pw.Click(dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_edit"));
          editor = WaitForm<MacroPlanCreateForm>(MacroPlanCreateForm::kClassName);
          ASSERT_NE(editor, nullptr) << "no editor for the plan";
          ew = Placed(editor);
          ASSERT_TRUE(TypeNumber(ew, editor, L"rich_imm_execute_num", "9999", L"9999"))
              << wide_to_utf8(Edit(editor, L"rich_imm_execute_num")->GetText());
          ew.Click(editor->FindControl(L"btn_create"));
          ASSERT_TRUE(AnswerBox(true, true, XShot("record_plan_saved_box")));
          ASSERT_EQ(macro::macro_plans().size(), 1u);
          ASSERT_EQ(macro::macro_plans()[0]->executeNum, 9999);
          eh = editor->GetHWND();
          OnScreen::Tool({"key", "Escape"});
          ASSERT_TRUE(x_test::PumpUntil([eh] { return !::IsWindow(eh); }, 5000)) << "the editor stays open";
          ASSERT_TRUE(x_test::PumpUntil([f] { return ::IsWindowEnabled(f->GetHWND()) != FALSE; }, 5000));
          const int64_t planId = macro::macro_plans()[0]->id;
          auto presses = [&] {
            size_t n = 0;
            for (const auto& in : stack.node.Inputs("MX-REC-1")) n += in.type == sim::kInTouch && in.action == 0;
            return n;
          };
          const size_t pressesBefore = presses();
          pw = Placed(f);
          pw.Click(dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_start"));
          ASSERT_TRUE(x_test::PumpUntil([&] { return presses() >= pressesBefore + 2; }, 15000))
              << "the plan's rounds did not reach the node";
          ASSERT_FALSE(dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_start")->IsEnabled());
          ASSERT_TRUE(pw.Shot(XShot("record_plan_rounds")));

          // 录屏方案管理 -> 删除 on the recording -> 确定: the plan is stopped (one stop request), the
          // taps end, its step is gone and its row is back on 运行.
          pw.Click(f->FindControl(L"btn_macro_record"));
          records = WaitForm<MacroPlanRecordForm>(MacroPlanRecordForm::kClassName);
          ASSERT_NE(records, nullptr);
          rw = Placed(records);
          ASSERT_EQ(records->list()->GetCount(), 1);
          rw.Click(dynamic_cast<ui::Box*>(records->list()->GetItemAt(0))->FindSubControl(L"btn_delete_record"));
          ASSERT_TRUE(AnswerBox(true, false, XShot("record_delete_box"))) << "no question before the delete";
          ASSERT_TRUE(x_test::PumpUntil([records] { return records->list()->GetCount() == 0; }, 5000));
          EXPECT_EQ(main->stops, std::vector<int64_t>{planId});
          EXPECT_TRUE(macro::record_plans().empty());
          ASSERT_EQ(macro::macro_plans().size(), 1u);
          EXPECT_TRUE(macro::read_steps(macro::macro_plans()[0]->stepData).empty());
          ASSERT_TRUE(x_test::PumpUntil(
              [f] { return dynamic_cast<ui::Box*>(f->list()->GetItemAt(0))->FindSubControl(L"btn_start")->IsEnabled(); },
              10000))
              << "the row still runs";
          // What was on its way arrives; then nothing more for a few rounds' time.
          kit_test::PumpFor(300);
          const size_t stopped = presses();
          kit_test::PumpFor(2000);
          EXPECT_EQ(presses(), stopped) << "taps still arrive after the stop:" << stack.Inputs("MX-REC-1", sim::kInTouch);
          ASSERT_TRUE(rw.Shot(XShot("record_deleted")));
          HWND rh = records->GetHWND();
          rw.Click(records->FindControl(L"closebtn"));
          ASSERT_TRUE(x_test::PumpUntil([rh] { return !::IsWindow(rh); }, 5000));
          kit_test::PumpFor(300);
          ASSERT_TRUE(Placed(f).Shot(XShot("record_plan_stopped")));
        }();
        host.reset();
        nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
        kit_test::Pump();
        if (::IsWindow(main->GetHWND())) ::DestroyWindow(main->GetHWND());
        pad_x::Unlist(phones);
        for (auto& r : macro::record_plans()) UserDB::GetInstance().deleteRecordPlan(r->id);
        for (auto& p : macro::macro_plans()) UserDB::GetInstance().deleteMacroPlan(p->id);
        macro::reload_macro_data(true, true);
      },
      true, create_program_control);
  PadControl::WaitTeardown();
  stack.Stop();
  pad_x::g_stack = nullptr;
}

// A recording outlives the recordings window that asked for it. From the editor's 运行录屏 window:
// 创建操作录制, the phone's row, a recording started and a tap made; the picker closed, a listed
// recording ticked and 生成宏方案 pressed, which closes that window while the phone records. The
// phone window keeps its bar until the recording is stopped; then its naming dialog stores the
// recording itself and says so, and the bar goes. A recordings window that lends the bar again and
// closes with nothing recorded takes it back at once.
TEST(MacroX, ARecordingOutlivesTheRecordingsWindowThatAskedForIt) {
  pad_sim::Stack stack;
  ASSERT_TRUE(stack.Start("macro-x-outlive")) << stack.error;
  pad_x::g_stack = &stack;
  register_video_views();
  std::vector<pad_x::Phone> phones;
  RunClient(
      [&] {
        macro::register_macro_openers();
        std::vector<std::shared_ptr<MacroPlanInfo>> oldPlans;
        UserDB::GetInstance().loadMacroPlans(oldPlans);
        for (auto& p : oldPlans) UserDB::GetInstance().deleteMacroPlan(p->id);
        std::vector<std::shared_ptr<RecordPlanInfo>> oldRecords;
        UserDB::GetInstance().loadRecordPlans(oldRecords);
        for (auto& r : oldRecords) UserDB::GetInstance().deleteRecordPlan(r->id);
        auto listed = std::make_shared<RecordPlanInfo>();
        listed->planName = L"已有录屏";
        listed->runTime = 1;
        listed->recordData = R"({"commands":[{"action":"摇一摇","params":[]}]})";
        ASSERT_TRUE(UserDB::GetInstance().saveRecordPlan(listed));
        macro::reload_macro_data(true, true);
        set_user_settings(UserSettings());
        SetStorePhones({}, [](size_t) { return false; });
        phones.push_back(pad_x::ListPhone(false, "MX-OUT-1"));
        auto* main = new RecordingMain();
        ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));

        [&] {
          MacroPlanForm* f = MacroPlanForm::Open(main->GetHWND());
          ASSERT_NE(f, nullptr);
          OnScreen pw = OnScreen::At(f, 20, 20);
          pw.Click(f->FindControl(L"btn_create_plan"));
          auto* editor = WaitForm<MacroPlanCreateForm>(MacroPlanCreateForm::kClassName);
          ASSERT_NE(editor, nullptr);
          OnScreen ew = OnScreen::At(editor, 60, 40);
          // 运行录屏 from the step menu: a recordings window linked to the editor.
          auto openRecords = [&]() -> MacroPlanRecordForm* {
            ChooseStep(ew, editor, 0);
            return WaitForm<MacroPlanRecordForm>(MacroPlanRecordForm::kClassName);
          };
          auto* records = openRecords();
          ASSERT_NE(records, nullptr);
          ASSERT_EQ(records->linkedEditor(), editor);
          // 创建操作录制 -> the phone's row: the phone window with its bar, for this window.
          auto pickPhone = [&](MacroPlanRecordForm* rf) -> SelectRecordDeviceForm* {
            OnScreen rw = Placed(rf);
            rw.Click(rf->FindControl(L"btn_view_record_device"));
            auto* picker = WaitForm<SelectRecordDeviceForm>(SelectRecordDeviceForm::kClassName);
            if (!picker) return nullptr;
            OnScreen sw = Placed(picker);
            if (!x_test::PumpUntil([picker] { return picker->list()->GetCount() > 0; }, 5000)) return nullptr;
            sw.Click(picker->list()->GetItemAt(0));
            return picker;
          };
          auto closePicker = [](SelectRecordDeviceForm* picker) {
            HWND ph = picker->GetHWND();
            Placed(picker).Click(picker->FindControl(L"closebtn"));
            return x_test::PumpUntil([ph] { return !::IsWindow(ph); }, 5000);
          };
          SelectRecordDeviceForm* picker = pickPhone(records);
          ASSERT_NE(picker, nullptr);
          ASSERT_TRUE(x_test::PumpUntil([main] { return main->padForm != nullptr; }, 5000)) << "no phone window";
          PadForm* pad = main->padForm;
          x_test::Shot shot;
          ASSERT_GE(pad_x::WaitScreenFrame(pad, shot, XShot("outlive_phone")), 0) << "no picture in the phone window";
          ASSERT_TRUE(pad->FindControl(L"box_record")->IsVisible());
          EXPECT_EQ(pad->GetRecordOwner(), records->GetHWND());
          pad_x::ClickScreen(pad_x::ScreenCentre(pad, L"btn_start_record"));
          ASSERT_TRUE(x_test::PumpUntil([&] { return pad->FindControl(L"btn_stop_record")->IsVisible(); }, 10000));
          kit_test::PumpFor(300);
          const size_t before = stack.Inputs("MX-OUT-1", sim::kInTouch);
          pad_x::ClickScreen(pad_x::PictureToScreen(pad, 300, 500));
          ASSERT_TRUE(x_test::PumpUntil([&] { return stack.Inputs("MX-OUT-1", sim::kInTouch) >= before + 2; }, 5000))
              << "the tap did not reach the phone while recording";
          // The phone window aside from the macro windows.
          ::SetWindowPos(pad->GetHWND(), nullptr, 1040, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          kit_test::PumpFor(300);

          // The picker closed; the listed recording ticked; 生成宏方案: the step goes to the editor
          // and the recordings window closes, while the phone records.
          ASSERT_TRUE(closePicker(picker));
          ASSERT_TRUE(x_test::PumpUntil([records] { return ::IsWindowEnabled(records->GetHWND()) != FALSE; }, 5000));
          OnScreen rw = Placed(records);
          rw.Click(dynamic_cast<ui::Box*>(records->list()->GetItemAt(0))->FindSubControl(L"opt_checkbox"));
          ASSERT_TRUE(x_test::PumpUntil(
              [records] { return dynamic_cast<RecordPlanListItem*>(records->list()->GetItemAt(0))->ticked(); }, 3000));
          HWND rh = records->GetHWND();
          rw.Click(records->FindControl(L"btn_save_record_plan"));
          ASSERT_TRUE(x_test::PumpUntil([rh] { return !::IsWindow(rh); }, 5000)) << "the recordings window stays";
          ASSERT_EQ(editor->Steps().size(), 1u);
          EXPECT_EQ(editor->Steps()[0].record_id, listed->id);

          // The recording goes on: its bar and stop button stay until it is stopped. The phone
          // window back on the screen whole, over the editor.
          RECT at{};
          ::GetWindowRect(pad->GetHWND(), &at);
          ::SetWindowPos(pad->GetHWND(), nullptr, 1280 - (at.right - at.left), 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          pad->ActiveWindow();
          kit_test::PumpFor(300);
          EXPECT_TRUE(pad->FindControl(L"box_record")->IsVisible());
          ASSERT_TRUE(pad->FindControl(L"btn_stop_record")->IsVisible());
          RECT withBar{};
          ::GetWindowRect(pad->GetHWND(), &withBar);
          ASSERT_TRUE(Placed(pad).Shot(XShot("outlive_recording_on")));
          pad_x::ClickScreen(pad_x::ScreenCentre(pad, L"btn_stop_record"));

          // Named over the phone window; 确认 stores it though its window is gone, and says so.
          auto* naming = WaitForm<RenameRecordPlanForm>(RenameRecordPlanForm::kClassName);
          ASSERT_NE(naming, nullptr) << "no naming dialog";
          OnScreen nw = Placed(naming);
          nw.Type(naming->FindControl(L"edit_plan_name"), "outlived");
          HWND nh = naming->GetHWND();
          nw.Click(naming->FindControl(L"btn_ok"));
          // The dialog says so itself, in a box over it; it closes once that is answered.
          ASSERT_TRUE(x_test::PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000))
              << "no box after naming";
          ASSERT_TRUE(::IsWindow(nh)) << "the dialog closed on a recording it did not keep";
          ASSERT_FALSE(naming->shownNotices().empty());
          EXPECT_EQ(naming->shownNotices().back(), L"创建录屏方案成功！");
          ASSERT_TRUE(AnswerBox(true, true, XShot("outlive_stored_box")));
          ASSERT_TRUE(x_test::PumpUntil([nh] { return !::IsWindow(nh); }, 5000)) << "the naming dialog stays";
          ASSERT_EQ(macro::record_plans().size(), 2u) << "the recording was lost";
          EXPECT_EQ(macro::record_plans()[1]->planName, L"outlived");
          std::vector<std::shared_ptr<RecordPlanInfo>> stored;
          UserDB::GetInstance().loadRecordPlans(stored);
          EXPECT_EQ(stored.size(), 2u);
          // The bar goes with the window that lent it; the phone window shrinks by its height.
          ASSERT_TRUE(x_test::PumpUntil([pad] { return !pad->FindControl(L"box_record")->IsVisible(); }, 5000))
              << "the bar stays for a window that is gone";
          EXPECT_EQ(pad->GetRecordOwner(), nullptr);
          RECT withoutBar{};
          ::GetWindowRect(pad->GetHWND(), &withoutBar);
          EXPECT_EQ((withBar.bottom - withBar.top) - (withoutBar.bottom - withoutBar.top),
                    pad->FindControl(L"box_record")->GetFixedHeight());
          kit_test::PumpFor(300);
          ASSERT_TRUE(Placed(pad).Shot(XShot("outlive_bar_gone")));

          // A new 运行录屏 window lists both; its picker lends the bar again; closed with nothing
          // recorded, the window takes it back at once.
          records = openRecords();
          ASSERT_NE(records, nullptr);
          ASSERT_TRUE(x_test::PumpUntil([records] { return records->list()->GetCount() == 2; }, 5000));
          picker = pickPhone(records);
          ASSERT_NE(picker, nullptr);
          ASSERT_TRUE(x_test::PumpUntil([pad] { return pad->FindControl(L"box_record")->IsVisible(); }, 5000));
          EXPECT_EQ(pad->GetRecordOwner(), records->GetHWND());
          ::SetWindowPos(pad->GetHWND(), nullptr, 1040, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          kit_test::PumpFor(300);
          ASSERT_TRUE(closePicker(picker));
          ASSERT_TRUE(x_test::PumpUntil([records] { return ::IsWindowEnabled(records->GetHWND()) != FALSE; }, 5000));
          rh = records->GetHWND();
          Placed(records).Click(records->FindControl(L"closebtn"));
          ASSERT_TRUE(x_test::PumpUntil([rh] { return !::IsWindow(rh); }, 5000));
          ASSERT_TRUE(x_test::PumpUntil([pad] { return !pad->FindControl(L"box_record")->IsVisible(); }, 5000))
              << "the bar stays for a window that is gone";
          EXPECT_EQ(pad->GetRecordOwner(), nullptr);
          ::GetWindowRect(pad->GetHWND(), &at);
          ::SetWindowPos(pad->GetHWND(), nullptr, 1280 - (at.right - at.left), 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          kit_test::PumpFor(300);
          ASSERT_TRUE(Placed(pad).Shot(XShot("outlive_bar_taken_back")));
        }();
        nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
        kit_test::Pump();
        if (::IsWindow(main->GetHWND())) ::DestroyWindow(main->GetHWND());
        pad_x::Unlist(phones);
        for (auto& r : macro::record_plans()) UserDB::GetInstance().deleteRecordPlan(r->id);
        for (auto& p : macro::macro_plans()) UserDB::GetInstance().deleteMacroPlan(p->id);
        macro::reload_macro_data(true, true);
      },
      true, create_program_control);
  PadControl::WaitTeardown();
  stack.Stop();
  pad_x::g_stack = nullptr;
}
