// The administration pages on the headless backend: the grant page inside a window, over a store of
// 1,000 phones in 10 groups (every group unfolded). The grant tree built (nodes made from the
// layouts, laid out and painted); the recount after one tick (the row's box clicked from code with
// its event, the model recounted, boxes and totals redrawn, painted); select-all over 1,000 rows
// (on and off in turn); 500 grants of the management list shown from a reply; and one keystroke's
// suggestion filter over 300 brands (the names matched and the suggestion list refilled).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "admin/admin_rules.h"
#include "admin/auth_page.h"
#include "bench_figures.h"
#include "controls/class_table.h"
#include "core/data_manager.h"
#include "nbase/thread_manager.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "ui/tab_box.h"
#include "ui/window_impl_base.h"
#include "ui_bench_kit.h"

namespace {

// The skin's layout serves only to give the window a root container: Prepared() empties that root
// and puts the grant page in it.
class Host : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"group_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"BenchHost"; }
};

// Refills the process-wide store under one hold of its lock, clearing both maps and both order
// lists first so that no earlier phone or group remains. groups must be above zero, because it
// divides the phone index.
void Store(int phones, int groups) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.groupMap(hold).clear();
  store.groupList(hold).clear();
  for (int g = 0; g < groups; ++g) {
    auto info = std::make_shared<GroupInfo>();
    info->id = g;
    info->groupName = "分组" + std::to_string(g);
    info->authSelected = true;  // unfolded
    store.groupMap(hold)[g] = info;
    store.groupList(hold).push_back(g);
  }
  for (int i = 0; i < phones; ++i) {
    auto p = std::make_shared<PadInfo>();
    p->id = 50001 + i;
    // Codes run from AC100000 to AC100999 for 1,000 phones. BM_500GrantsListed builds its codes
    // and names by the same formula, so its 500 grants name the first 500 phones here.
    p->instanceCode = "AC" + std::to_string(100000 + i);
    p->instanceName = "云手机" + std::to_string(i + 1);
    // Phones are dealt to the groups in turn: with 10 groups, phones 0, 10, 20 and so on fall in
    // group 0, which makes 100 in each.
    p->groupId = i % groups;
    // 30 days in seconds, 2,592,000.
    p->expireSeconds = 30 * 86400;
    p->versionLabel = "A10";
    store.padMap(hold)[p->instanceCode] = p;
    store.padCodeList(hold).push_back(p->instanceCode);
  }
}

struct Fixture {
  Host* host = nullptr;
  AuthPage* page = nullptr;
};

// Sets up the window and page on the first call and returns the same ones afterwards. The
// benchmarks therefore share state: a ticked box or a chosen tab is still there when the next one
// starts. The thread registration, the kit and the class table come before the window is created,
// and the store is filled before the page is made.
Fixture& Prepared() {
  static Fixture f = [] {
    Fixture out;
    nbase::ThreadManager::RegisterThread(0);
    ui_bench::StartKit();
    controls::InstallClientClassTable();
    Store(1000, 10);
    out.host = new Host();
    out.host->Create(nullptr, L"bench", 0xCE0000, 0);
    out.host->Resize(1200, 800);
    out.page = new AuthPage();
    out.host->GetRoot()->RemoveAll();
    out.host->GetRoot()->Add(out.page);
    out.host->ShowWindow(true, false);
    // The first layout and paint happen here, outside any timed loop.
    ui::headless::Flush(out.host->GetHWND());
    return out;
  }();
  return f;
}

void BM_GrantTreeBuild1000In10Groups(benchmark::State& state) {
  Fixture& f = Prepared();
  for (auto _ : state) {
    // The rebuild and the flush are timed together, so the figure covers layout and painting as
    // well as making the nodes.
    f.page->updateDeviceTree(true);
    ui::headless::Flush(f.host->GetHWND());
  }
  state.counters["rows"] = f.page->treeView().deviceCount();
}
BENCHMARK(BM_GrantTreeBuild1000In10Groups)->Unit(benchmark::kMillisecond);

void BM_RecountAfterOneTick(benchmark::State& state) {
  Fixture& f = Prepared();
  // The tree is rebuilt before the row is looked up, so the pointers taken below belong to the
  // present nodes and not to those of an earlier benchmark.
  f.page->updateDeviceTree(true);
  ui::headless::Flush(f.host->GetHWND());
  auto* tree = dynamic_cast<ui::TreeView*>(f.page->FindSubControl(L"auth_device_tree"));
  // Item 0 is the first group's own row, so item 1 is a phone only while that group is unfolded,
  // as Store() leaves it.
  auto* row = dynamic_cast<ui::Box*>(tree->GetItemAt(1));  // the first phone of the first group
  auto* box = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"checkbox_select"));
  bool on = true;
  for (auto _ : state) {
    // The second argument raises the box's event, which sets off the recount. The value
    // alternates, on in the first pass and off in the second, so that consecutive passes always
    // ask for a different state.
    box->Selected(on, true);
    ui::headless::Flush(f.host->GetHWND());
    on = !on;
  }
  state.counters["total"] = f.page->treeView().model().total();
}
BENCHMARK(BM_RecountAfterOneTick)->Unit(benchmark::kMillisecond);

void BM_SelectAll1000Rows(benchmark::State& state) {
  Fixture& f = Prepared();
  f.page->updateDeviceTree(true);
  ui::headless::Flush(f.host->GetHWND());
  auto* all = dynamic_cast<ui::CheckBox*>(f.page->FindSubControl(L"opt_auth_all"));
  bool on = true;
  for (auto _ : state) {
    // Ticking and clearing are averaged into one figure, since the passes alternate between them.
    all->Selected(on, true);
    ui::headless::Flush(f.host->GetHWND());
    on = !on;
  }
}
BENCHMARK(BM_SelectAll1000Rows)->Unit(benchmark::kMillisecond);

void BM_500GrantsListed(benchmark::State& state) {
  Fixture& f = Prepared();
  Json::Value data(Json::objectValue), owner(Json::arrayValue), granted(Json::arrayValue);
  for (int i = 0; i < 500; ++i) {
    Json::Value e(Json::objectValue);
    // Ids start at 2^31 = 2,147,483,648, one more than a signed 32-bit integer holds, so they have
    // to be carried as 64-bit values.
    e["id"] = Json::Int64((int64_t{1} << 31) + i);
    e["instanceCode"] = "AC" + std::to_string(100000 + i);
    e["instanceName"] = "云手机" + std::to_string(i + 1);
    e["vipCode"] = "VIP";
    e["deviceVersionCode"] = "A10";
    e["timeRemaining"] = "2026-12-31 23:59:59";
    (i % 2 ? granted : owner).append(e);
  }
  // Even entries went to the owner array and odd ones to the granted array, 250 in each.
  data["ownerAuthorizes"] = owner;
  data["grantAuthorizes"] = granted;
  // The tab is switched before the loop so that the switch is not timed. The shared page stays on
  // this tab afterwards.
  if (auto* tabs = dynamic_cast<ui::TabBox*>(f.page->FindSubControl(L"tabbox_auth"))) tabs->SelectItem(1);
  for (auto _ : state) {
    f.page->onAuthManagerList(data);
    ui::headless::Flush(f.host->GetHWND());
  }
  auto* list = dynamic_cast<ui::ListBox*>(f.page->FindSubControl(L"current_auth_list"));
  state.counters["rows"] = list ? list->GetCount() : 0;
}
BENCHMARK(BM_500GrantsListed)->Unit(benchmark::kMillisecond);

void BM_SuggestionFilterOver300Brands(benchmark::State& state) {
  Fixture& f = Prepared();
  std::vector<std::wstring> brands;
  // Every third name, from 0, is an Orbit: Orbit0, Brand1, Brand2, Orbit3. That gives 100 Orbit
  // and 200 Brand names.
  for (int i = 0; i < 300; ++i) brands.push_back((i % 3 ? L"Brand" : L"Orbit") + std::to_wstring(i));
  auto* list = new ui::ListBox(new ui::VLayout());
  list->SetFixedWidth(120);
  list->SetFixedHeight(200);
  f.host->GetRoot()->Add(list);
  const wchar_t* keys[] = {L"o", L"or", L"b", L"br", L""};
  size_t k = 0;
  for (auto _ : state) {
    list->RemoveAll();
    // Each pass takes the next key and starts again after the fifth, so the time is an average
    // over all of them. The 5 must match the length of keys.
    for (const auto& name : admin::filter_names(brands, keys[k++ % 5])) list->AddTextItem(name);
    ui::headless::Flush(f.host->GetHWND());
  }
  // The list was added to the shared window's root, so it is taken out again to keep it from later
  // benchmarks' layout.
  f.host->GetRoot()->Remove(list);
}
BENCHMARK(BM_SuggestionFilterOver300Brands)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_GrantTreeBuild1000In10Groups", "time", "50 ms");
// Targets name their benchmark by text, so renaming a benchmark function means changing its line
// here too.
BENCH_TARGET("BM_RecountAfterOneTick", "time", "4 ms");
BENCH_TARGET("BM_SelectAll1000Rows", "time", "16 ms");
BENCH_TARGET("BM_500GrantsListed", "time", "30 ms");
BENCH_TARGET("BM_SuggestionFilterOver300Brands", "time", "2 ms");

BENCH_FIGURES_MAIN()
