// The shop on the headless backend, over a window with the main window's layout:
//   BM_PresaleRowsPainted     a 20-package reserve reply read, its rows built and the window painted
//   BM_OrderPageOpened        a package row's pay button to the order page built or refreshed, painted
//   BM_FilterPackages500      the order page's filter and choice over 500 packages
//   BM_PaymentCodeEncoded     a payment code's address encoded into its picture file
//   BM_RenewList500Built      500 renewal rows made, filled and painted
//   BM_RenewTickRepriced      one tick of a row of 500 to EVENT_RENEW_SELECT's listener having summed
//                             the ticked phones' price in fen (the main window's re-pricing walks the
//                             same rows)
//   BM_CountdownStep          one second's step of the countdown window on the UI thread
//   BM_CountdownWakeups       10 s of a running countdown: context switches of every thread
//   BM_HiddenWakeups          10 s with the box, the entry pop-up and the countdown hidden: the same
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "controls/class_table.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/main_thread.h"
#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "shop/countdown_form.h"
#include "shop/preorder_box.h"
#include "shop/preorder_entry_form.h"
#include "shop/renew_list_item.h"
#include "shop/shop_rules.h"
#include "ui/headless.h"
#include "ui/window_impl_base.h"
#include "ui_bench_kit.h"
#include "scratch_dir.h"

namespace {

// Measures the shop's rules, controls and windows on the headless backend, over one host window
// shared by the whole run. Every benchmark calls Prepare first, which builds that window once; the
// pre-order box and the renewal list belong to it and are reused, so a benchmark may find them as
// an earlier one left them. Loops that change controls also flush the window, so painting is timed
// with the change. The two wake-up benchmarks instead run the GLib loop for ten seconds and
// compare the context switches that /proc reports before and after.
class Host : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ShopBenchHost"; }
};

// Null until Prepare has run; the helpers below use it unchecked, so Prepare has to come first.
Host* g_host = nullptr;

// The work sits in the initialiser of a static, so it runs on the first call and later calls
// return at once.
void Prepare() {
  static bool ready = [] {
    std::string root = bench_util::ScratchDir("bench-shop-");
    // Set before the kit and the window start, so that paths they look up lead to the scratch
    // folder.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
    ui_bench::StartKit();
    controls::InstallClientClassTable();
    // ReserveReply also deals out CUSB, which is left out here, so a reply mixes listed tiers with
    // a code that is not one.
    set_device_tier_codes({"TIR1", "TIR2", "TIR3", "TIR4"});
    g_host = new Host();
    g_host->Create(nullptr, L"bench", 0xCE0000, 0);
    // A fixed size keeps the layout and painting work the same from run to run.
    g_host->SetPos(ui::UiRect(0, 0, 1280, 800), false, SWP_NOZORDER);
    g_host->ShowWindow(true, true);
    return true;
  }();
  (void)ready;
}

// Handles what is already pending without blocking and stops when nothing was dispatched. The
// limit of 200 rounds keeps a source that is always ready from holding it forever.
void Pump() {
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Makes a reply of n packages whose tier, version and channel cycle with lengths 5, 2 and 3, so a
// combination comes back every 30 packages. Package 7, for example, is CUSB, V10, intelligent, at
// a sale price of 37 against 43.
Json::Value ReserveReply(int n) {
  static const char* kCodes[] = {"TIR3", "TIR1", "CUSB", "TIR2", "TIR4"};
  static const char* kChannels[] = {"baidu", "intelligent", "huawei"};
  Json::Value data(Json::objectValue);
  data["isCanReserve"] = true;
  // A reference into data, so the packages appended below land in the reply itself.
  Json::Value& list = data["appProductVipPackageList"];
  list = Json::Value(Json::arrayValue);
  for (int i = 0; i < n; ++i) {
    Json::Value p(Json::objectValue);
    p["id"] = 1000 + i;
    p["buyDay"] = 30;
    p["promotionType"] = 0;
    p["originPrice"] = 36.0 + i;
    p["salePrice"] = 30.0 + i;
    p["deposit"] = 20.0;
    p["vipCode"] = kCodes[i % 5];
    p["vipName"] = "套餐" + std::to_string(i);
    p["packageName"] = "p";
    p["deviceVersionCode"] = i % 2 ? "V10" : "V12";
    p["channelCode"] = kChannels[i % 3];
    list.append(p);
  }
  return data;
}

// Shows the box on every call, because BM_HiddenWakeups leaves it hidden.
shop::PreorderBox* Box() {
  shop::PreorderBox* box = shop::PreorderBox::Ensure(g_host->GetRoot(), g_host->GetHWND());
  box->SetVisible(true);
  return box;
}

void BM_PresaleRowsPainted(benchmark::State& state) {
  Prepare();
  shop::PreorderBox* box = Box();
  // Built once outside the loop: reading the reply is timed, making it is not.
  const Json::Value reply = ReserveReply(20);
  for (auto _ : state) {
    shop::PresaleLoad load = shop::read_reserve_list(reply);
    // Only the first tierRows packages become tier rows; the two custom entries are added after
    // them.
    const std::vector<PayInfo> tiers(load.packages.begin(), load.packages.begin() + load.tierRows);
    box->InitPreorderList(tiers, false);
    box->AddCustomEntryItem(L"定制套餐-B", "baidu");
    box->AddCustomEntryItem(L"定制套餐-Z", "intelligent");
    ui::headless::Flush(g_host->GetHWND());
  }
  // Counted after the last pass, so rows piling up from pass to pass would show in the label.
  state.SetLabel(std::to_string(box->packageRows()->GetCount()) + " rows");
}
BENCHMARK(BM_PresaleRowsPainted)->Unit(benchmark::kMillisecond);

void BM_OrderPageOpened(benchmark::State& state) {
  Prepare();
  shop::PreorderBox* box = Box();
  shop::PresaleLoad load = shop::read_reserve_list(ReserveReply(20));
  box->InitPreorderList(load.packages, false);
  for (auto _ : state) {
    box->ShowCreateOrder(true, "TIR3", "V12", true, true);
    ui::headless::Flush(g_host->GetHWND());
    // Hiding the page and painting that are not timed, yet they are needed so that each pass opens
    // it from the hidden state.
    state.PauseTiming();
    box->orderPage()->SetVisible(false);
    ui::headless::Flush(g_host->GetHWND());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OrderPageOpened)->Unit(benchmark::kMillisecond);

void BM_FilterPackages500(benchmark::State& state) {
  Prepare();
  shop::PresaleLoad load = shop::read_reserve_list(ReserveReply(500));
  shop::VipTypeMap owned;
  owned["TIR3"].push_back({1, "AC1", "V12", "安卓12", "baidu"});
  // 17 of the 500 packages carry this channel, tier and version together: numbers 0, 30 and so on
  // up to 480.
  shop::PackageFilter filter{"baidu", "TIR3", "V12", true};
  size_t rows = 0;
  for (auto _ : state) {
    auto list = shop::filter_packages(load.packages, filter, owned);
    // Declared inside the loop so that each pass starts from the same wanted row and tier code.
    int64_t index = 7;
    std::string code = "TIR3";
    benchmark::DoNotOptimize(shop::pick_package_row(load.packages, list, index, code));
    rows = list.size();
  }
  state.SetLabel(std::to_string(rows) + " of 500 listed");
}
BENCHMARK(BM_FilterPackages500)->Unit(benchmark::kMicrosecond);

void BM_PaymentCodeEncoded(benchmark::State& state) {
  Prepare();
  // Prepare must have set the variable by now, since a std::string cannot be built from a null
  // pointer. Every pass writes the same file.
  const std::string path = std::string(getenv("XDG_CACHE_HOME")) + "/bench_qr.bmp";
  for (auto _ : state) benchmark::DoNotOptimize(save_qrcode_bmp("weixin://wxpay/bizpayurl?pr=SIMORD123456", path, true));
}
BENCHMARK(BM_PaymentCodeEncoded)->Unit(benchmark::kMicrosecond);

std::vector<std::shared_ptr<PadInfo>> Pads(int n) {
  std::vector<std::shared_ptr<PadInfo>> pads;
  for (int i = 0; i < n; ++i) {
    auto pad = std::make_shared<PadInfo>();
    pad->id = 50000 + i;
    pad->instanceName = "云机" + std::to_string(i);
    pad->versionLabel = "V10";
    // Spreads the expiry over 0 to 39 days plus 61 seconds: pad 0 has 61 seconds left, pad 39 has
    // 3369661, and pad 40 starts again at 61. None is at zero.
    pad->expireSeconds = 86400 * (i % 40) + 61;
    pads.push_back(pad);
  }
  return pads;
}

// Makes one list under the host's root for all callers. It keeps its rows between benchmarks, so
// each caller clears it before adding its own.
ui::ListBox* RowList() {
  static ui::ListBox* list = [] {
    auto* l = new ui::ListBox(new ui::VLayout());
    l->SetFloat(true);
    l->SetFixedWidth(600);
    l->SetFixedHeight(500);
    l->SetSingleSelect(false);
    l->SetAttribute(L"vscrollbar", L"true");
    g_host->GetRoot()->Add(l);
    return l;
  }();
  return list;
}

void BM_RenewList500Built(benchmark::State& state) {
  Prepare();
  // The phones are made once and reused, so the loop times the rows and not their data.
  auto pads = Pads(500);
  ui::ListBox* list = RowList();
  for (auto _ : state) {
    // Clearing the 500 rows of the previous pass is part of the measured time.
    list->RemoveAll();
    for (const auto& pad : pads) shop::RenewListItem::AddTo(list, pad);
    ui::headless::Flush(g_host->GetHWND());
  }
}
BENCHMARK(BM_RenewList500Built)->Unit(benchmark::kMillisecond);

void BM_RenewTickRepriced(benchmark::State& state) {
  Prepare();
  auto pads = Pads(500);
  ui::ListBox* list = RowList();
  list->RemoveAll();
  // Borrowed pointers to rows in the list; they hold only until the list is next cleared.
  std::vector<shop::RenewListItem*> rows;
  for (const auto& pad : pads) rows.push_back(shop::RenewListItem::AddTo(list, pad));
  ui::headless::Flush(g_host->GetHWND());
  int64_t totalFen = 0;
  auto reg = std::make_shared<Event>();
  // The address of totalFen serves as the key by which the callback is unregistered below.
  reg->window = &totalFen;
  reg->callback = [&](void*) {
    // What re-pricing reads: the ticked rows in order, one unit price each.
    std::vector<int64_t> ids;
    for (auto* row : rows)
      if (row->getPadInfo()->renewTicked) ids.push_back(row->getPadInfo()->id);
    // One ticked row gives 1 * 2990 = 2990 fen, none gives 0.
    totalFen = static_cast<int64_t>(ids.size()) * 2990;
  };
  EventManager::GetInstance().registerEvent(EVENT_RENEW_SELECT, reg);
  // A row from the middle of the list, looked up once so that the search is not timed.
  auto* tick = dynamic_cast<ui::CheckBox*>(rows[250]->FindSubControl(L"chk_device_name"));
  bool on = false;
  for (auto _ : state) {
    // Flipped on every pass, so each call to Selected is a real change of state.
    on = !on;
    tick->Selected(on, true);
    ui::headless::Flush(g_host->GetHWND());
  }
  // The callback refers to locals of this function, so it must be gone before they are.
  EventManager::GetInstance().unregisterEvent(EVENT_RENEW_SELECT, &totalFen);
  benchmark::DoNotOptimize(totalFen);
}
BENCHMARK(BM_RenewTickRepriced)->Unit(benchmark::kMicrosecond);

void BM_CountdownStep(benchmark::State& state) {
  Prepare();
  // 1 << 30 seconds is about 34 years, so the loop cannot bring the countdown to zero.
  shop::CountDownForm* form = shop::CountDownForm::ShowFor(g_host->GetHWND(), 1 << 30);
  for (auto _ : state) {
    form->step();
    ui::headless::Flush(form->GetHWND());
  }
  // Sets the countdown to zero and steps once more, so its end is handled here, outside the
  // timing, and not left for later benchmarks.
  form->setRemainSeconds(0);
  form->step();
}
BENCHMARK(BM_CountdownStep)->Unit(benchmark::kMicrosecond);

// Adds up the voluntary and involuntary switches of the threads alive now, or returns -1 if the
// folder cannot be opened. A thread that ends between two calls takes its count with it, so a
// difference covers surviving and new threads.
long ThreadSwitches() {
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end after it was listed; the file then fails to open and adds nothing.
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += atol(line.substr(line.find(':') + 1).c_str());
  }
  closedir(dir);
  return total;
}

// The threads that switched, by name, as "name:count" (for the label).
std::map<std::string, long> SwitchesByThread() {
  std::map<std::string, long> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line, name;
    long n = 0;
    while (std::getline(in, line)) {
      // The value follows "Name:" and a tab, so it starts at index 6.
      if (line.rfind("Name:", 0) == 0) name = line.substr(6);
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += atol(line.substr(line.find(':') + 1).c_str());
    }
    // The thread id in the key keeps threads of the same name apart.
    out[name + "/" + e->d_name] += n;
  }
  closedir(dir);
  return out;
}

// Lists the threads whose count changed from a to b. One that is only in b counts from zero, one
// that is only in a is left out. A thread going from 40 to 52 appears as its name, a colon and 12.
std::string Moved(const std::map<std::string, long>& a, const std::map<std::string, long>& b) {
  std::string label;
  for (const auto& [k, v] : b) {
    auto it = a.find(k);
    const long d = v - (it == a.end() ? 0 : it->second);
    // Cuts the key at the slash, so the label shows the name without the thread id.
    if (d) label += k.substr(0, k.find('/')) + ":" + std::to_string(d) + " ";
  }
  return label;
}

// Runs the UI loop, sleeping while nothing is due, for ten seconds; the switches of every thread.
long SwitchesOver10s() {
  bool done = false;
  // The timer holds the address of done, which stays valid because the loop below does not end
  // until the timer has fired. Its own wake-up is part of the count.
  const guint stop = g_timeout_add(10000, [](gpointer d) -> gboolean {
    *static_cast<bool*>(d) = true;
    return G_SOURCE_REMOVE;
  }, &done);
  (void)stop;
  // Read after the timer is set, so that setting it up is not counted.
  const long before = ThreadSwitches();
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return ThreadSwitches() - before;
}

void BM_CountdownWakeups(benchmark::State& state) {
  Prepare();
  MiscThread timer(THREAD_TIMER, "timer thread");
  timer.Start();
  // An hour is far longer than the ten seconds measured, so the countdown is still running at the
  // end.
  shop::CountDownForm* form = shop::CountDownForm::ShowFor(g_host->GetHWND(), 3600);
  // Works off what showing the window left pending, so it does not count as idle wake-ups.
  Pump();
  long switches = 0;
  uint64_t steps = 0;
  std::string moved;
  for (auto _ : state) {
    const uint64_t before = form->stepCount();
    // The readings per thread enclose the ten seconds, so the label also takes in the switches
    // caused by reading /proc and can add up to slightly more than the counter.
    auto threads = SwitchesByThread();
    switches = SwitchesOver10s();
    steps = form->stepCount() - before;
    moved = Moved(threads, SwitchesByThread());
  }
  state.SetLabel(moved);
  state.counters["switches"] = static_cast<double>(switches);
  state.counters["steps"] = static_cast<double>(steps);
  // The countdown is brought to its end while the timer thread still runs.
  form->setRemainSeconds(0);
  form->step();
  timer.Stop();
}
// One pass already takes ten seconds, so the library is not left to choose the number of passes.
BENCHMARK(BM_CountdownWakeups)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HiddenWakeups(benchmark::State& state) {
  Prepare();
  MiscThread timer(THREAD_TIMER, "timer thread");
  timer.Start();
  // Box() creates and shows the box if need be, so it is hidden straight after; the entry pop-up
  // is likewise shown and then hidden.
  Box()->SetVisible(false);
  if (auto* entry = shop::PreorderEntryForm::ShowFor(g_host->GetHWND())) entry->ShowWindow(false, false);
  Pump();
  long switches = 0;
  std::string moved;
  for (auto _ : state) {
    auto before = SwitchesByThread();
    switches = SwitchesOver10s();
    moved = Moved(before, SwitchesByThread());
  }
  state.counters["switches"] = static_cast<double>(switches);
  state.SetLabel(moved);
  timer.Stop();
}
BENCHMARK(BM_HiddenWakeups)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The benchmarks run on the UI thread inside its loop (the kit's windows need it).
// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_PresaleRowsPainted", "time", "16 ms");
BENCH_TARGET("BM_OrderPageOpened", "time", "16 ms");
BENCH_TARGET("BM_FilterPackages500", "time", "2 ms");
BENCH_TARGET("BM_PaymentCodeEncoded", "time", "2 ms");
BENCH_TARGET("BM_RenewList500Built", "time", "50 ms");
BENCH_TARGET("BM_RenewTickRepriced", "time", "2 ms");
BENCH_TARGET("BM_CountdownStep", "time", "0.2 ms");

// Nothing is prepared here: each benchmark calls Prepare itself, so the windows are made on the
// thread that the kit runs the benchmarks on.
int main(int argc, char** argv) { return ui_bench::RunOnUiThread(argc, argv, THREAD_UI); }
