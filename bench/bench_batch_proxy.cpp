// The proxy window on the headless backend, with 500 phones and 500 proxies:
//   BM_ProxyRepliesToListsPainted   the binding and proxy replies read into the tables, both virtual
//                                   lists refreshed (every phone row's drop-down with 500 proxies)
//                                   and the window painted
//   BM_ProxyScrollStep              one row's scroll of the phone list, refilled and painted
//   BM_ProxyScrollStepUnpainted     the same without the paint (the rows' refill alone)
//   BM_ProxyWorkbookReadAndChecked  a 500-row workbook read and every row checked
//   BM_ProxyImportToQuestion        the open dialog's answer (that workbook) to the question painted
//                                   (the workbook read on the miscellaneous thread, as the window does)
//   BM_ProxyHostileWorkbookPeak     the peak memory of importing the worst of a set of small hostile
//                                   workbooks (a 1 MiB shared string in every cell of 300 and of
//                                   10,000 rows, 3,200,000 "<c\v/>" cells, parts of 16 MiB of tiny
//                                   elements, of unique names, of empty strings, of unique namespace
//                                   prefixes, of prefixed elements under 61 levels that hold the most
//                                   namespace declarations the reader keeps; and a sheet of 10,000
//                                   full rows that is read): each is imported in a child forked from
//                                   the idle client with the window open, and its peak resident set
//                                   above the child's start is taken. Counter peak_above_idle_MB (the
//                                   worst file's, named in the label); files_refused of files_read.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <minizip/zip.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// ---- hostile workbooks ----

// A part written in pieces: piece(i) for i from 0 while it gives text, between head and tail.
struct Part {
  std::string name, head;
  std::function<std::string(size_t)> piece;
  std::string tail;
};

bool WriteZip(const std::string& path, const std::vector<Part>& parts) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const Part& p : parts) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip64(zip, p.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1) ==
                   ZIP_OK;
    auto put = [&](const std::string& s) {
      ok = ok && zipWriteInFileInZip(zip, s.data(), static_cast<unsigned>(s.size())) == ZIP_OK;
    };
    put(p.head);
    if (p.piece)
      for (size_t i = 0;; ++i) {
        const std::string s = p.piece(i);
        if (s.empty() || !ok) break;
        put(s);
      }
    put(p.tail);
    ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

const char kBook[] = "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";

// n copies of unit, given a piece of up to 4,096 at a time.
std::function<std::string(size_t)> Repeat(std::string unit, size_t n) {
  return [unit, n](size_t i) {
    std::string s;
    for (size_t k = i * 4096; k < n && k < (i + 1) * 4096; ++k) s += unit;
    return s;
  };
}

// Pieces of size bytes (at most; 16 MiB less a little by default) of text made by make(k) for
// k = 0, 1, ...
std::function<std::string(size_t)> Fill(std::function<std::string(size_t)> make, size_t size = (size_t{16} << 20) - 256) {
  auto k = std::make_shared<size_t>(0);
  auto total = std::make_shared<size_t>(0);
  return [make, k, total, size](size_t) {
    std::string s;
    while (s.size() < 65536) {
      std::string one = make((*k)++);
      if (*total + s.size() + one.size() > size) break;
      s += one;
    }
    *total += s.size();
    return s;
  };
}

struct Hostile {
  const char* name;
  std::vector<Part> parts;
};

std::vector<std::string> HostileWorkbooks() {
  const std::string shared5 = "<row>" + [] {
    std::string c;
    for (int i = 0; i < 5; ++i) c += "<c t=\"s\"><v>0</v></c>";
    return c;
  }() + "</row>";
  const Part book{"xl/workbook.xml", kBook, nullptr, ""};
  const Part megaString{"xl/sharedStrings.xml", "<sst><si><t>", Repeat(std::string(1024, 'x'), 1024), "</t></si></sst>"};
  auto sheet = [](std::function<std::string(size_t)> rows) {
    return Part{"xl/worksheets/sheet1.xml", "<worksheet><sheetData>", std::move(rows), "</sheetData></worksheet>"};
  };
  auto names = [](const char* open, const char* close) {
    return [open, close](size_t k) { return std::string(open) + std::to_string(k) + close; };
  };
  // 61 open elements inside the sheet's data (the deepest the reader goes), each with a tag of 67
  // declarations of about 1 KiB (4,088 in scope with the sheet's own; the reader keeps 4,096),
  // around prefixed elements that are each looked up among them.
  std::string declared = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int level = 0; level < 61; ++level) {
    declared += "<e";
    for (int i = 0; i < 67; ++i)
      declared += " xmlns:p" + std::to_string(level) + "_" + std::to_string(i) + "=\"urn:" + std::string(950, 'n') + "\"";
    declared += ">";
  }
  std::string undeclared;
  for (int level = 0; level < 61; ++level) undeclared += "</e>";
  undeclared += "</sheetData></worksheet>";
  const size_t prefixedSize = (size_t{16} << 20) - declared.size() - undeclared.size() - 256;
  std::string fullRow = "<row>";
  for (int i = 0; i < 5; ++i) fullRow += "<c t=\"inlineStr\"><is><t>" + std::string(80, 'a' + i) + "</t></is></c>";
  fullRow += "</row>";
  const std::vector<Hostile> books = {
      {"shared_1mib_300_rows", {book, sheet(Repeat(shared5, 300)), megaString}},
      {"shared_1mib_10000_rows", {book, sheet(Repeat(shared5, 10000)), megaString}},
      {"vt_cells", {book, Part{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>", Repeat("<c\v/>", 3200000),
                                "</row></sheetData></worksheet>"}}},
      {"tiny_elements_sheet", {book, sheet(Fill([](size_t) { return std::string("<x/>"); }))}},
      {"tiny_elements_workbook",
       {Part{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets>",
             Fill([](size_t) { return std::string("<a/>"); }), "</workbook>"},
        sheet(Repeat(shared5, 1))}},
      {"empty_strings", {book, sheet(Repeat(shared5, 1)),
                         Part{"xl/sharedStrings.xml", "<sst>", Fill([](size_t) { return std::string("<si/>"); }),
                              "</sst>"}}},
      {"unique_names", {book, sheet(Fill(names("<n", "/>")))}},
      {"unique_attributes",
       {book, sheet(Fill([](size_t k) { return "<x a" + std::to_string(k) + "=\"\" b" + std::to_string(k) + "=''/>"; }))}},
      {"unique_prefixes", {book, sheet(Fill([](size_t k) { return "<x xmlns:p" + std::to_string(k) + "=\"u\"/>"; }))}},
      {"declarations_in_scope",
       {book, Part{"xl/worksheets/sheet1.xml", declared,
                   Fill([](size_t k) { return "<p" + std::to_string(k % 61) + "_" + std::to_string(k % 67) + ":x/>"; },
                        prefixedSize),
                   undeclared}}},
      {"full_rows_read", {book, sheet(Repeat(fullRow, 10000))}},
  };
  std::vector<std::string> paths;
  for (const Hostile& h : books) {
    const std::string path = g_root + "/" + h.name + ".xlsx";
    if (!WriteZip(path, h.parts)) return {};
    paths.push_back(path);
  }
  return paths;
}

long StatusKb(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, nullptr, 10);
  fclose(f);
  return kb;
}

// The import of one file in a child forked from the idle client: its peak resident set above the
// child's start, in KiB, and whether the import was refused; -1 when the child did not report.
long PeakOfImport(const std::string& path, bool* refused) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // The child starts with the parent's pages counted; its peak is started afresh from there.
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
      fputs("5", f);
      fclose(f);
    }
    const long idle = StatusKb("VmRSS");
    batch::ImportResult result;
    const bool no = !batch::read_import_file(path, {}, result).empty();
    const long report[2] = {StatusKb("VmHWM") - idle, no ? 1L : 0L};
    (void)!write(pipeFds[1], report, sizeof report);
    _exit(0);
  }
  close(pipeFds[1]);
  long report[2] = {-1, 0};
  const bool got = child > 0 && read(pipeFds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
  close(pipeFds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  *refused = report[1] != 0;
  return got ? report[0] : -1;
}

void BM_ProxyHostileWorkbookPeak(benchmark::State& state) {
  Prepare();
  Pump();
  static const std::vector<std::string> files = HostileWorkbooks();
  if (files.empty()) {
    state.SkipWithError("the hostile workbooks could not be written");
    return;
  }
  long worst = 0;
  std::string worstName;
  int refused = 0;
  for (auto _ : state) {
    refused = 0;
    for (const std::string& f : files) {
      bool no = false;
      const long kb = PeakOfImport(f, &no);
      if (kb < 0) {
        state.SkipWithError(("no report from the import of " + f).c_str());
        return;
      }
      refused += no;
      if (kb >= worst) {
        worst = kb;
        worstName = f.substr(f.rfind('/') + 1);
      }
    }
  }
  state.counters["peak_above_idle_MB"] = static_cast<double>(worst) / 1024.0;
  state.counters["files_refused"] = refused;
  state.counters["files_read"] = static_cast<double>(files.size()) - refused;
  state.SetLabel(worstName);
}
BENCHMARK(BM_ProxyHostileWorkbookPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The benchmarks run on the UI thread inside its loop (the kit's windows need it).
// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_ProxyRepliesToListsPainted", "time", "50 ms");
BENCH_TARGET("BM_ProxyScrollStep", "time", "2 ms");
BENCH_TARGET("BM_ProxyWorkbookReadAndChecked", "time", "30 ms");
BENCH_TARGET("BM_ProxyImportToQuestion", "time", "100 ms");
BENCH_TARGET("BM_ProxyHostileWorkbookPeak", "peak_above_idle_MB", "64 MB");

int main(int argc, char** argv) { return ui_bench::RunOnUiThread(argc, argv, THREAD_UI); }
