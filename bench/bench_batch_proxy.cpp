// The proxy window on the headless backend, with 500 phones and 500 proxies:
//   BM_ProxyRepliesToListsPainted   the binding and proxy replies read into the tables, both virtual
//                                   lists refreshed (every phone row's drop-down with 500 proxies)
//                                   and the window painted
//   BM_ProxyScrollStep              one row's scroll of the phone list, refilled and painted
//   BM_ProxyScrollStepUnpainted     the same without the paint (the rows' refill alone)
//   BM_ProxyWorkbookReadAndChecked  a 500-row workbook read and every row checked
//   BM_ProxyImportToQuestion        the open dialog's answer (that workbook) to the question painted
//                                   (the workbook read on the miscellaneous thread, as the window does)
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>
#include <xlsxwriter.h>

#include <string>

#include "batch/proxy_form.h"
#include "batch/proxy_rules.h"
#include "controls/class_table.h"
#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "nbase/thread_manager.h"
#include "ui/headless.h"
#include "ui_bench_kit.h"
#include "ui_turns.h"
#include "scratch_dir.h"

namespace {

constexpr int kCount = 500;
std::string g_root;

void Pump() {
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

std::string Ip(int i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"; }

Json::Value BindingReply() {
  Json::Value v(Json::objectValue);
  v["code"] = 200;
  for (int i = 0; i < kCount; i += 2) {
    Json::Value r(Json::objectValue);
    char code[16];
    snprintf(code, sizeof code, "AC%05d", i + 1);
    r["instanceCode"] = code;
    r["id"] = std::to_string(7000 + i);
    r["proxyIp"] = Ip(i);
    r["serverPort"] = "1080";
    r["account"] = "user";
    r["password"] = "pw";
    v["rows"].append(r);
  }
  return v;
}

Json::Value ProxyReply() {
  Json::Value v(Json::objectValue);
  v["code"] = 200;
  for (int i = 0; i < kCount; ++i) {
    Json::Value r(Json::objectValue);
    r["id"] = std::to_string(300 + i);
    r["serverName"] = "节点" + std::to_string(i);
    r["ipAddress"] = Ip(i);
    r["serverPort"] = "1080";
    r["account"] = "user";
    r["password"] = "pw";
    r["ipProxyCount"] = i % 2;
    v["rows"].append(r);
  }
  return v;
}

ProxyForm* g_form = nullptr;

void Prepare() {
  static bool ready = [] {
    g_root = bench_util::ScratchDir("bench-proxy-");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, g_root.c_str(), 1);
    setenv("PHONEDESK_CONFIG_INI", (g_root + "/config.ini").c_str(), 1);
    ui_bench::StartKit();
    controls::InstallClientClassTable();
    // No network thread: the window's first requests go nowhere; the tables are filled here.
    g_form = ProxyForm::Open(nullptr, "");
    g_form->ShowLoading(false);
    batch::ProxyEngine& e = g_form->engine();
    for (int i = 0; i < kCount; ++i) {
      auto p = std::make_shared<batch::PadProxyInfo>();
      char code[16];
      snprintf(code, sizeof code, "AC%05d", i + 1);
      p->instanceCode = code;
      p->instanceId = std::to_string(900001 + i);
      p->instanceName = "云手机" + std::to_string(i + 1);
      p->expireSeconds = 86400 * (i % 40);
      e.deviceList.push_back(code);
      e.deviceMap[code] = p;
    }
    Pump();
    ui::headless::Flush(g_form->GetHWND());
    return true;
  }();
  (void)ready;
}

std::string Workbook() {
  static std::string path = [] {
    std::string p = g_root + "/list500.xlsx";
    lxw_workbook* book = workbook_new(p.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "代理");
    for (int i = 0; i < kCount; ++i) {
      const lxw_row_t r = static_cast<lxw_row_t>(i);
      worksheet_write_string(sheet, r, 0, ("线路" + std::to_string(i)).c_str(), nullptr);
      worksheet_write_string(sheet, r, 1, Ip(i).c_str(), nullptr);
      worksheet_write_number(sheet, r, 2, 1080, nullptr);
      worksheet_write_string(sheet, r, 3, "acct", nullptr);
      worksheet_write_string(sheet, r, 4, "p-w.d", nullptr);
    }
    workbook_close(book);
    return p;
  }();
  return path;
}

// The replies as the engine reads them, then what it tells the window.
void ReadReplies() {
  static const Json::Value bindings = BindingReply(), proxies = ProxyReply();
  batch::ProxyEngine& e = g_form->engine();
  batch::read_binding_rows(bindings, e.deviceMap);
  g_form->onDevicesRead();
  batch::read_proxy_rows(proxies, e.ipList, e.ipMap);
  g_form->onProxiesRead();
}

void BM_ProxyRepliesToListsPainted(benchmark::State& state) {
  Prepare();
  g_form->FindControl(L"proxy_setting")->Selected(true, true);
  for (auto _ : state) {
    ReadReplies();
    ui::headless::Flush(g_form->GetHWND());
  }
  state.counters["phone_rows"] = g_form->deviceList()->GetCount();
}
BENCHMARK(BM_ProxyRepliesToListsPainted)->Unit(benchmark::kMillisecond);

void BM_ProxyScrollStep(benchmark::State& state) {
  Prepare();
  g_form->FindControl(L"proxy_setting")->Selected(true, true);
  ReadReplies();
  ui::headless::Flush(g_form->GetHWND());
  ui::VirtualListBox* list = g_form->deviceList();
  int y = 0;
  for (auto _ : state) {
    y = (y + 42) % (42 * 400);
    list->SetScrollPos(ui::UiSize(0, y));
    ui::headless::Flush(g_form->GetHWND());
  }
}
BENCHMARK(BM_ProxyScrollStep)->Unit(benchmark::kMicrosecond);

void BM_ProxyScrollStepUnpainted(benchmark::State& state) {
  Prepare();
  g_form->FindControl(L"proxy_setting")->Selected(true, true);
  ReadReplies();
  ui::headless::Flush(g_form->GetHWND());
  ui::VirtualListBox* list = g_form->deviceList();
  int y = 0;
  for (auto _ : state) {
    y = (y + 42) % (42 * 400);
    list->SetScrollPos(ui::UiSize(0, y));
  }
}
BENCHMARK(BM_ProxyScrollStepUnpainted)->Unit(benchmark::kMicrosecond);

void BM_ProxyWorkbookReadAndChecked(benchmark::State& state) {
  Prepare();
  const std::string path = Workbook();
  size_t records = 0;
  for (auto _ : state) {
    std::vector<std::vector<std::string>> rows;
    batch::read_workbook(path, rows, nullptr);
    batch::ImportResult result;
    for (const auto& r : rows) batch::import_row(r, {}, result);
    records = result.records.size();
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ProxyWorkbookReadAndChecked)->Unit(benchmark::kMillisecond);

void BM_ProxyImportToQuestion(benchmark::State& state) {
  Prepare();
  const std::string path = Workbook();
  // The proxies listed beside the import stay below 500 in all.
  batch::ProxyEngine& e = g_form->engine();
  e.ipList.clear();
  e.ipMap.clear();
  g_form->onProxiesRead();
  // The window reads the workbook on the miscellaneous thread and asks its question when the rows
  // come back to the UI thread: the step is timed to that question painted.
  MiscThread misc(THREAD_MISC, "misc thread");
  misc.Start();
  for (auto _ : state) {
    g_form->OnFileSelectCallback(1, std::wstring(path.begin(), path.end()));
    HWND box = nullptr;
    if (!bench_turns::RunUntil([&box] { return (box = ::FindWindow(L"MsgBox", nullptr)) != nullptr; }, 10000)) {
      state.SkipWithError("no question after the workbook was chosen");
      break;
    }
    ui::headless::Flush(box);
    state.PauseTiming();
    if (box) ::SendMessage(box, WM_CLOSE, 0, 0);
    Pump();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProxyImportToQuestion)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks run on the UI thread inside its loop (the kit's windows need it).
// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_ProxyRepliesToListsPainted", "time", "50 ms");
BENCH_TARGET("BM_ProxyScrollStep", "time", "2 ms");
BENCH_TARGET("BM_ProxyWorkbookReadAndChecked", "time", "30 ms");
BENCH_TARGET("BM_ProxyImportToQuestion", "time", "100 ms");

int main(int argc, char** argv) { return ui_bench::RunOnUiThread(argc, argv, THREAD_UI); }
