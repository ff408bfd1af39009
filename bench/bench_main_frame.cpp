// The main window's frame with 1,000 phones in 10 groups against the in-process sim (the client API
// over HTTPS), the real windows on the headless kit with the client's theme:
//   BM_SignInToListed  a click on 登录 (password way, typed number and password) until the main
//                      window is shown, and until its 1,000 phones are listed (in the store,
//                      counted on the window, a row each in the tree, the loading overlay gone;
//                      ms, median and largest of the runs)
//   BM_ListSteps       with the 1,000 phones listed: a tick on a phone row, a search for a name, a
//                      sort by name with the tree rebuilt; each the
//                      UI thread's step (median and largest of 20, ms); a keystroke in the search
//                      box to the window painted again (median and largest of 20; keys_in_box
//                      counts the characters the box holds after them)
//   BM_MemoryPerPhone  the same window reloaded with none, then 1,000 phones, four rounds: the heap
//                      in use (mallinfo2, after malloc_trim) and the resident set, KB per listed
//                      phone (median of the rounds; smallest and largest beside the heap's); and
//                      what one record, session object, tile and tree row take on the heap
//   BM_IdleCpu         the window open with 1,000 phones listed and none previewed, its start-up
//                      done (the promotion request 5 s after it opened answered), left alone for
//                      PW_BENCH_SECONDS (default 10) s: the client's threads' processor time per
//                      second (ms/s) and wake-ups per second (the bench's own end of the window
//                      among them), beside the same clock's figure for a thread that only sleeps
//
// The sim's threads are started before the benchmark names its own thread (bench/process_use.h).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "account/login_form.h"
#include "bench_figures.h"
#include "core/data_manager.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/tree_items.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/dui_video_view.h"
#include "process_use.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/tree_view.h"

namespace {

using namespace bench_use;

double NowMs() { return SteadyNs() / 1e6; }

core_test::CoreEnv* g_env = nullptr;

constexpr int kPhones = 1000, kGroups = 10;

void ServeThousand() {
  auto phones = sim::AppFace::MakePhones(kPhones, "127.0.0.1", 1);
  std::vector<sim::AppGroup> groups;
  for (int g = 0; g < kGroups; ++g) groups.push_back({100 + g, "分组" + std::to_string(g + 1)});
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = 100 + static_cast<int64_t>(i % kGroups);
  g_env->face().SetPhones(phones);
  g_env->face().SetGroups(groups);
}

int TreeRows(MainForm* f) {
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  if (!tree) return 0;
  int rows = 0;
  for (int i = 0; i < tree->GetRootNode()->GetChildNodeCount(); ++i)
    rows += tree->GetRootNode()->GetChildNode(i)->GetChildNodeCount();
  return rows;
}

// Every phone is in the store and counted on the window, the loading overlay gone, and every phone
// has its row in the tree (the overlay goes with the preview grid's build, before the group list
// has arrived and the tree is built).
bool Listed(MainForm* f) {
  return f && account_test::TextOf(f, L"label_device_total") == L"设备总数：1000台" && !f->IsLoadingVisible() &&
         TreeRows(f) == kPhones;
}

// Ends the run's windows as the program's exit would (the harness's exit only counts).
void CloseMain() {
  if (MainForm* f = account_test::OpenMainForm()) f->Close();
  kit_test::Pump();
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  kit_test::Pump();
  main_test::ClearStore();
}

void BM_SignInToListed(benchmark::State& state) {
  ServeThousand();
  std::vector<double> shown, listed;
  for (auto _ : state) {
    state.PauseTiming();
    account_test::ForgetAccounts();
    main_test::ClearStore();
    main_test::ResetSettings();
    LoginForm* login = LoginForm::Open(LOGIN_MODE_MAIN, "");
    if (!login) {
      state.SkipWithError("no sign-in window");
      break;
    }
    account_test::Click(login, L"opt_password_login");
    account_test::TypeInto(login, L"edit_account", utf8_to_wide(sim::AppFace::kPasswordPhone));
    account_test::TypeInto(login, L"edit_password", utf8_to_wide(sim::AppFace::kTestPassword));
    ui::headless::Flush(login->GetHWND());
    const ui::UiPoint p = account_test::Center(login->FindControl(L"btn_login_password"));
    state.ResumeTiming();
    const double t0 = NowMs();
    ui::headless::Click(login->GetHWND(), p.x, p.y);
    double tShown = 0;
    MainForm* f = nullptr;
    const bool ok = kit_test::PumpUntil(
        [&] {
          if (!f && (f = account_test::OpenMainForm()) != nullptr && ::IsWindowVisible(f->GetHWND())) tShown = NowMs();
          if (f && tShown == 0 && ::IsWindowVisible(f->GetHWND())) tShown = NowMs();
          return tShown > 0 && Listed(f);
        },
        60000);
    const double tListed = NowMs();
    state.PauseTiming();
    if (!ok) {
      fprintf(stderr, "not listed: window %d shown %.0f, %zu in the store, \"%s\", loading %d\n", f ? 1 : 0, tShown,
              DataManager::GetInstance().currentPadCodes().size(),
              f ? wide_to_utf8(account_test::TextOf(f, L"label_device_total")).c_str() : "", f && f->IsLoadingVisible());
      state.SkipWithError("the 1,000 phones were not listed");
      CloseMain();
      break;
    }
    shown.push_back(tShown - t0);
    listed.push_back(tListed - t0);
    CloseMain();
    state.ResumeTiming();
  }
  state.counters["main_window_p50_ms"] = Percentile(shown, 0.5);
  state.counters["main_window_max_ms"] = shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end());
  state.counters["listed_p50_ms"] = Percentile(listed, 0.5);
  state.counters["listed_max_ms"] = listed.empty() ? 0 : *std::max_element(listed.begin(), listed.end());
}
BENCHMARK(BM_SignInToListed)->Iterations(5)->Unit(benchmark::kMillisecond);

// The real main window, the list asked for by the benchmark, no stream started.
class BenchForm : public main_test::QuietMainForm {
 public:
  BenchForm() : QuietMainForm(false, false) {}
};

BenchForm* OpenListed() {
  ServeThousand();
  main_test::ClearStore();
  main_test::ResetSettings();
  static bool views = (register_video_views(), true);
  (void)views;
  auto* f = new BenchForm();
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) {
    delete f;
    return nullptr;
  }
  f->ShowWindow(true, false);
  kit_test::PumpFor(200);
  f->reqDeviceList(0, false);
  if (!kit_test::PumpUntil([&] { return Listed(f) && f->gridReady && TreeRows(f) == kPhones && !f->layoutRunning; },
                           120000)) {
    f->Close();
    kit_test::Pump();
    return nullptr;
  }
  return f;
}

void Put(benchmark::State& state, const char* name, const std::vector<double>& v) {
  state.counters[std::string(name) + "_p50_ms"] = Percentile(v, 0.5);
  state.counters[std::string(name) + "_max_ms"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void BM_ListSteps(benchmark::State& state) {
  BenchForm* f = OpenListed();
  if (!f) {
    state.SkipWithError("the 1,000 phones were not listed");
    return;
  }
  kit_test::PumpFor(500);
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"));
  std::vector<double> tick, search, sort;
  auto settle = [&] { kit_test::PumpUntil([&] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 60000); };
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      // A tick on a phone row of group i % 10, then cleared again (two steps counted).
      ui::TreeNode* row = tree->GetRootNode()->GetChildNode(i % kGroups)->GetChildNode(i);
      auto* box = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"checkbox_select"));
      for (bool on : {true, false}) {
        const double t0 = NowMs();
        box->Selected(on, true);
        tick.push_back(NowMs() - t0);
        settle();
      }
      // A search for one phone's name, then for every phone.
      edit->SetText(L"云手机" + std::to_wstring(1 + i * 37));
      double t0 = NowMs();
      f->SearchDevices();
      search.push_back(NowMs() - t0);
      settle();
      edit->SetText(L"");
      t0 = NowMs();
      f->SearchDevices();
      search.push_back(NowMs() - t0);
      settle();
      // A sort by name (mode 1) and back to the service's order, the tree rebuilt each time.
      update_user_settings([i](UserSettings& s) { s.sort_deivce_tree = i % 2 == 0 ? 1 : 0; });
      t0 = NowMs();
      f->SortDeviceList();
      sort.push_back(NowMs() - t0);
      settle();
    }
  }
  // Keystrokes in the search box: a click into it, then 20 characters typed, each timed from the
  // key to the window laid out and painted again.
  std::vector<double> keys;
  edit->SetText(L"");
  settle();
  ui::headless::Flush(f->GetHWND());
  const ui::UiPoint at = account_test::Center(edit);
  ui::headless::Click(f->GetHWND(), at.x, at.y);
  kit_test::Pump();
  const std::wstring typed = L"cloudphone12345678901";
  for (size_t k = 0; k + 1 < typed.size(); ++k) {
    const wchar_t ch = typed[k];
    const int vk = ch >= L'a' && ch <= L'z' ? ch - L'a' + 'A' : ch;
    const double t0 = NowMs();
    ui::headless::KeyPress(f->GetHWND(), vk, ch);
    ui::headless::Flush(f->GetHWND());
    keys.push_back(NowMs() - t0);
  }
  Put(state, "tick", tick);
  Put(state, "search", search);
  Put(state, "sort_tree", sort);
  Put(state, "keystroke", keys);
  state.counters["keys_in_box"] = static_cast<double>(edit->GetText().size());
  f->Close();
  kit_test::Pump();
  main_test::ClearStore();
}
BENCHMARK(BM_ListSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heap in use (bytes handed out by malloc, small and mapped blocks) after the free lists were
// given back to the system, and the resident set.
struct MemoryUse {
  double heapKb = 0, rssKb = 0;
};

MemoryUse MemoryNow() {
  malloc_trim(0);
  const struct mallinfo2 mi = mallinfo2();
  return {static_cast<double>(mi.uordblks + mi.hblkhd) / 1024.0, static_cast<double>(RssKb())};
}

// The same window reloaded with no phones, then with the 1,000, several times over: the heap and
// the resident set after each, the figure per phone being the difference over 1,000 (median of the
// rounds; the first listing's one-off growth, such as parsed layouts and images, is not counted).
void BM_MemoryPerPhone(benchmark::State& state) {
  BenchForm* f = OpenListed();
  if (!f) {
    state.SkipWithError("the 1,000 phones were not listed");
    return;
  }
  auto reload = [&](int phones) {
    if (phones == 0) g_env->face().SetPhones({});
    else ServeThousand();
    f->reqDeviceList(0, false);
    const std::wstring total = L"设备总数：" + std::to_wstring(phones) + L"台";
    return kit_test::PumpUntil(
        [&] {
          return account_test::TextOf(f, L"label_device_total") == total && TreeRows(f) == phones &&
                 !f->IsLoadingVisible() && !f->layoutRunning &&
                 DataManager::GetInstance().currentPadCodes().size() == static_cast<size_t>(phones);
        },
        60000);
  };
  std::vector<double> heap, rss;
  for (auto _ : state) {
    for (int round = 0; round < 4; ++round) {
      if (!reload(0)) break;
      kit_test::PumpFor(300);
      const MemoryUse none = MemoryNow();
      if (!reload(kPhones)) break;
      kit_test::PumpFor(300);
      const MemoryUse listed = MemoryNow();
      heap.push_back((listed.heapKb - none.heapKb) / kPhones);
      rss.push_back((listed.rssKb - none.rssKb) / kPhones);
    }
  }
  // Where a phone's share goes: 1,000 each of its record, its session object, a tile and a tree
  // row made beside the window (not shown), the heap measured after each kind.
  {
    const std::vector<std::string> codes = DataManager::GetInstance().currentPadCodes();
    std::shared_ptr<PadInfo> sample = codes.empty() ? nullptr : DataManager::GetInstance().findPad(codes.front());
    if (sample) {
      std::vector<std::shared_ptr<PadInfo>> records;
      std::vector<std::shared_ptr<PadControl>> sessions;
      const MemoryUse m0 = MemoryNow();
      {
        auto hold = DataManager::GetInstance().lock();
        for (int i = 0; i < kPhones; ++i) records.push_back(std::make_shared<PadInfo>(*sample));
      }
      const MemoryUse m1 = MemoryNow();
      for (int i = 0; i < kPhones; ++i) sessions.push_back(std::make_shared<PadControl>(records[static_cast<size_t>(i)]));
      const MemoryUse m2 = MemoryNow();
      auto* tiles = new ui::Box();
      for (int i = 0; i < kPhones; ++i) {
        auto* tile = new Item(records[static_cast<size_t>(i)]);
        ui::GlobalManager::FillBoxWithCache(tile, L"testApp2/control_item.xml", create_program_control);
        tiles->Add(tile);
      }
      const MemoryUse m3 = MemoryNow();
      auto* rows = new ui::Box();
      for (int i = 0; i < kPhones; ++i) {
        auto* row = new DeviceItem();
        ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml");
        rows->Add(row);
      }
      const MemoryUse m4 = MemoryNow();
      state.counters["record_kb"] = (m1.heapKb - m0.heapKb) / kPhones;
      state.counters["session_kb"] = (m2.heapKb - m1.heapKb) / kPhones;
      state.counters["tile_kb"] = (m3.heapKb - m2.heapKb) / kPhones;
      state.counters["tree_row_kb"] = (m4.heapKb - m3.heapKb) / kPhones;
      delete tiles;
      delete rows;
    }
  }
  if (heap.size() < 4) state.SkipWithError("a reload did not settle");
  state.counters["heap_kb_per_phone"] = Percentile(heap, 0.5);
  state.counters["heap_kb_per_phone_min"] = heap.empty() ? 0 : *std::min_element(heap.begin(), heap.end());
  state.counters["heap_kb_per_phone_max"] = heap.empty() ? 0 : *std::max_element(heap.begin(), heap.end());
  state.counters["rss_kb_per_phone"] = Percentile(rss, 0.5);
  f->Close();
  kit_test::Pump();
  main_test::ClearStore();
}
BENCHMARK(BM_MemoryPerPhone)->Iterations(1)->Unit(benchmark::kMillisecond);

int Seconds() {
  const char* s = getenv("PW_BENCH_SECONDS");
  return s && atoi(s) > 0 ? atoi(s) : 10;
}

constexpr const char* kReminderPath = "/api/app/activity/reminder";

void BM_IdleCpu(benchmark::State& state) {
  const uint64_t reminders = g_env->server().RequestCount(kReminderPath);
  BenchForm* f = OpenListed();
  if (!f) {
    state.SkipWithError("the 1,000 phones were not listed");
    return;
  }
  // Idle is after the window's start-up: its one-shot promotion request (5 s after it opened) has
  // been answered.
  kit_test::PumpUntil([&] { return g_env->server().RequestCount(kReminderPath) > reminders; }, 15000);
  kit_test::PumpFor(1000);
  for (auto _ : state) {
    // Counted on the client's threads' own clocks, thread by thread (threads_started and
    // threads_ended say whether one came or went in the window).
    const ClientThreads use0 = TakeClientThreads();
    const int64_t t0 = SteadyNs();
    // A thread that does nothing but sleep through the window: what the clocks count for a
    // thread that never runs (on a virtual machine a sleeping thread's clock still gains about a
    // millisecond a second). Its start and join are the bench's own; it is in neither snapshot.
    std::atomic<double> sleeperMs{0};
    std::thread sleeper([&sleeperMs] {
      const double c0 = CallingThreadCpu();
      poll(nullptr, 0, Seconds() * 1000);
      sleeperMs = (CallingThreadCpu() - c0) * 1e3;
    });
    RunUiFor(Seconds() * 1000);
    sleeper.join();
    const double wall = (SteadyNs() - t0) / 1e9;
    const ClientThreadUse use = ClientUseByThread(use0, TakeClientThreads());
    state.counters["cpu_ms_per_s"] = use.use.cpu * 1000.0 / wall;
    state.counters["wakeups_per_s"] = static_cast<double>(use.use.wakeups) / wall;
    state.counters["sleeping_thread_ms_per_s"] = sleeperMs / wall;
    state.counters["threads_started"] = use.started;
    state.counters["threads_ended"] = use.ended;
    state.counters["previewed"] = static_cast<double>(DataManager::GetInstance().checkedPads().size());
  }
  f->Close();
  kit_test::Pump();
  main_test::ClearStore();
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_SignInToListed", "main_window_p50_ms", "250 ms");
BENCH_TARGET("BM_SignInToListed", "listed_p50_ms", "500 ms");
BENCH_TARGET("BM_ListSteps", "tick_p50_ms", "16 ms");
BENCH_TARGET("BM_ListSteps", "search_p50_ms", "16 ms");
BENCH_TARGET("BM_ListSteps", "sort_tree_p50_ms", "80 ms");
BENCH_TARGET("BM_ListSteps", "keystroke_p50_ms", "2 ms");
BENCH_TARGET("BM_MemoryPerPhone", "heap_kb_per_phone", "40 KB");
BENCH_TARGET("BM_MemoryPerPhone", "rss_kb_per_phone", "40 KB");
BENCH_TARGET("BM_IdleCpu", "cpu_ms_per_s", "0.2 ms/s");
BENCH_TARGET("BM_IdleCpu", "sleeping_thread_ms_per_s", "-");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  core_test::CoreEnv env(true);
  env.SetUp();
  g_env = &env;
  NameClientThreads("FrameBenchUi");
  account_test::RunClient([] {
    main_test::SignedIn();
    bench_fig::RunSpecified();
  });
  env.TearDown();
  return 0;
}
