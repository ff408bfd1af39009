// The main window's phone records:
//   BM_PhoneListReplyToStore  a 1,000-phone "/app/instance/list" reply body (as the service sends
//                             it, "connectJson" included) parsed and read into the store, phones
//                             found again by code as on every refresh after the first
//   BM_SortMode/<mode>        the list of 1,000 codes sorted by one sort mode (merge sort over the
//                             store's records)
//   BM_RowsUnderNodes         1,000 device rows under 20 group nodes built from their layouts
//                             (headless kit)
//   BM_RowsRefresh            the same 1,000 rows refreshed from the records (ticks, titles, time
//                             left), as after a phone-list reply
//   BM_FlashingTilesTick      one shared second tick of 1,000 flashing preview tiles; "core_pct" is
//                             its cost as a share of one core (one tick a second)
#include <benchmark/benchmark.h>

#include <json/json.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "main_window/item.h"
#include "main_window/main_form.h"
#include "main_window/tree_items.h"
#include "phone_window/dui_video_view.h"
#include "ui/global_manager.h"

namespace {

std::string ReplyBody(int n) {
  Json::Value data(Json::arrayValue);
  for (int i = 1; i <= n; ++i) {
    Json::Value v(Json::objectValue);
    v["id"] = Json::Int64(50000 + i);
    char code[16];
    snprintf(code, sizeof code, "AC%05d", i);
    v["instanceCode"] = code;
    v["instanceId"] = std::to_string(900000 + i);
    v["instanceName"] = "云手机-" + std::to_string((i * 7919) % 1000);
    v["groupId"] = Json::Int64(i % 20);
    v["channelCode"] = "baidu";
    v["expireSeconds"] = Json::Int64((i * 3571) % 2000000);
    v["isAuthorized"] = i % 3;
    v["strSort"] = i % 5 == 0 ? "A" : "AB";
    v["vipCode"] = "VIP";
    v["vipName"] = "标准型";
    v["deviceVersionCode"] = "A10";
    v["connectJson"] =
        R"({"controlInfoList":[{"controlIp":"10.0.0.1","controlPort":"9000","ctLine":"a","cuLine":"b","cmccLine":"c"}],)"
        R"("screenInfoList":[{"screenIp":"10.0.0.1","screenPort":"9001","ctLine":"a","cuLine":"b","cmccLine":"c"}]})";
    data.append(v);
  }
  Json::Value root(Json::objectValue);
  root["code"] = 200;
  root["msg"] = "";
  root["data"] = data;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, root);
}

void BM_PhoneListReplyToStore(benchmark::State& state) {
  const std::string body = ReplyBody(1000);
  Json::CharReaderBuilder rb;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  for (auto _ : state) {
    Json::Value root;
    std::string err;
    reader->parse(body.data(), body.data() + body.size(), &root, &err);
    DataManager::GetInstance().readPadList(root["data"], false, 1);
  }
  state.SetLabel("1,000 phones");
}
BENCHMARK(BM_PhoneListReplyToStore)->Unit(benchmark::kMillisecond);

void BM_SortMode(benchmark::State& state) {
  const std::string body = ReplyBody(1000);
  Json::Value root;
  Json::Reader().parse(body, root);
  DataManager::GetInstance().readPadList(root["data"], false, 1);
  const std::vector<std::string> codes = DataManager::GetInstance().currentPadCodes();
  for (auto _ : state) {
    std::vector<std::string> list = codes;
    MainForm::sortPadCodes(list, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_SortMode)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The kit headless with the client's theme and control kinds, once per program.
void StartKit() {
  static bool started = [] {
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    std::string res = MAIN_BENCH_RES;
    ui::GlobalManager::Startup(std::wstring(res.begin(), res.end()), nullptr, false, L"themes\\default",
                               L"lang\\zh_CN");
    controls::InstallClientClassTable();
    register_video_views();
    return true;
  }();
  (void)started;
}

// 1,000 phones in the store, in 20 groups.
void FillStore() {
  const std::string body = ReplyBody(1000);
  Json::Value root;
  Json::Reader().parse(body, root);
  DataManager::GetInstance().readPadList(root["data"], false, 1);
  Json::Value groups(Json::arrayValue);
  for (int g = 0; g < 20; ++g) {
    Json::Value v(Json::objectValue);
    v["id"] = g;
    v["groupName"] = "分组" + std::to_string(g);
    groups.append(v);
  }
  DataManager::GetInstance().readGroupList(groups);
}

std::unique_ptr<ui::TreeView> BuildTree() {
  auto& store = DataManager::GetInstance();
  auto tree = std::make_unique<ui::TreeView>();
  std::vector<GroupItem*> nodes;
  for (int64_t id : store.currentGroupIds()) {
    auto* node = new GroupItem(store.findGroup(id));
    ui::GlobalManager::FillBoxWithCache(node, L"testApp2/group_item.xml");
    node->SetName(std::to_wstring(id));
    tree->GetRootNode()->AddChildNode(node);
    node->initControls();
    nodes.push_back(node);
  }
  for (const auto& code : store.currentPadCodes()) {
    auto pad = store.findPad(code);
    auto* row = new DeviceItem();
    ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml");
    row->SetName(std::wstring(code.begin(), code.end()));
    nodes[static_cast<size_t>(pad->groupId) % nodes.size()]->AddChildNode(row);
    row->initControls(pad);
  }
  for (auto* node : nodes) node->setTitle(0);
  return tree;
}

void BM_RowsUnderNodes(benchmark::State& state) {
  StartKit();
  FillStore();
  for (auto _ : state) {
    auto tree = BuildTree();
    benchmark::DoNotOptimize(tree.get());
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetLabel("1,000 rows, 20 nodes");
}
BENCHMARK(BM_RowsUnderNodes)->Unit(benchmark::kMillisecond);

void BM_RowsRefresh(benchmark::State& state) {
  StartKit();
  FillStore();
  auto tree = BuildTree();
  ui::TreeNode* root = tree->GetRootNode();
  for (auto _ : state) {
    for (int i = 0; i < root->GetChildNodeCount(); ++i)
      if (auto* node = dynamic_cast<GroupItem*>(root->GetChildNode(i))) {
        node->refreshDeviceRows();
        node->setTitle(0);
      }
  }
  state.SetLabel("1,000 rows, 20 nodes");
}
BENCHMARK(BM_RowsRefresh)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_FlashingTilesTick(benchmark::State& state) {
  StartKit();
  FillStore();
  update_user_settings([](UserSettings& s) { s.expire_flashing = true; });
  Item::SetFlashTimerEnabled(false);
  auto& store = DataManager::GetInstance();
  {
    auto hold = store.lock();
    for (auto& [code, pad] : store.padMap(hold)) pad->expireSeconds = 3600;  // every phone expires soon
  }
  store.setDeviceListTime(1);
  Item::SetClock([] { return int64_t{1}; });
  auto grid = std::make_unique<ui::VBox>();
  for (const auto& code : store.currentPadCodes()) {
    auto* tile = new Item(store.findPad(code));
    ui::GlobalManager::FillBoxWithCache(tile, L"testApp2/control_item.xml", create_program_control);
    tile->resizeTile(198, 352, 0);
    tile->initsubControls();
    grid->Add(tile);
    tile->updateFlashing();
  }
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = ThreadCpuSeconds();
    Item::FlashTickAll();
    cpu += ThreadCpuSeconds() - c0;
  }
  state.counters["tiles"] = static_cast<double>(Item::FlashingCount());
  // One tick a second: the share of one core is the tick's processor time in seconds times 100.
  state.counters["core_pct"] = state.iterations() > 0 ? 100.0 * cpu / static_cast<double>(state.iterations()) : 0;
  grid.reset();
  Item::SetClock(nullptr);
}
BENCHMARK(BM_FlashingTilesTick)->Unit(benchmark::kMicrosecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_PhoneListReplyToStore", "time", "40 ms");
BENCH_TARGET("BM_SortMode", "time", "1 ms");
BENCH_TARGET("BM_RowsUnderNodes", "time", "60 ms");
BENCH_TARGET("BM_RowsRefresh", "time", "10 ms");
BENCH_TARGET("BM_FlashingTilesTick", "core_pct", "0.5 %");

BENCH_FIGURES_MAIN()
