// The message centre on the headless backend, in private folders, with a reply of 1,000 messages
// (titles of 12-20 characters, bodies of about 300): the reply's text as the net thread gets it, read
// into records and handed to the window, to the title list laid out and painted; one wheel step of
// the title list, repainted; a title not chosen before clicked, its body page built and painted;
// and what the open centre with its 1,000 titles adds to the process's resident memory; last, the
// settings, message and notice windows left open and idle for 10 s with the client's worker threads
// running: the process's wake-ups (voluntary context switches, every thread's).

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench_figures.h"
#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/main_thread.h"
#include "core/storage_manager.h"
#include "core/thread_ids.h"
#include "misc/message_form.h"
#include "misc/setting_form.h"
#include "process_use.h"
#include "nbase/thread_manager.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "ui_bench_kit.h"
#include "scratch_dir.h"

namespace {

// The reply's text: {"code":200,"data":{"rows":[...],"total":n}}.
std::string ReplyText(int count) {
  Json::Value rows(Json::arrayValue);
  for (int i = 0; i < count; ++i) {
    Json::Value row(Json::objectValue);
    row["title"] = "系统通知第" + std::to_string(i + 1) + "号：云手机维护安排";
    std::string body;
    for (int k = 0; k < 12; ++k) body += "尊敬的用户，您的云手机将于凌晨进行例行维护。";
    row["content"] = body;
    row["createTime"] = "2026-12-15 08:00:00";
    rows.append(row);
  }
  Json::Value root(Json::objectValue);
  root["code"] = 200;
  root["data"]["rows"] = rows;
  root["data"]["total"] = count;
  return Json::writeString(Json::StreamWriterBuilder(), root);
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

MessageForm* Centre() {
  static MessageForm* form = [] {
    std::string root = bench_util::ScratchDir("bench-messages-");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    // The window's own request goes nowhere: nothing listens on port 1.
    std::ofstream(root + "/config.ini") << "[CONFIG]\nBASE_URL=https://127.0.0.1:1/api\n";
    setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
    nbase::ThreadManager::RegisterThread(0);
    ui_bench::StartKit();
    controls::InstallClientClassTable();
    MessageForm* f = MessageForm::Show(nullptr);
    if (f) ui::headless::Flush(f->GetHWND());
    return f;
  }();
  return form;
}

std::vector<MessageRecord> Read(const std::string& text) {
  Json::Value reply;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &reply, nullptr);
  return parse_message_rows(reply, MessageForm::kMaxMessages);
}

// Resident memory the open centre adds for 1,000 titles (and the first body), against the same
// window with none, measured first (before any other case has grown the heap); in MiB.
void BM_CentreMemoryWith1000(benchmark::State& state) {
  MessageForm* form = Centre();
  if (!form) return state.SkipWithError("no message centre");
  const std::string text = ReplyText(1000);
  double added = 0;
  for (auto _ : state) {
    const long before = ResidentKiB();
    form->setMessages(Read(text));
    ui::headless::Flush(form->GetHWND());
    added = (ResidentKiB() - before) / 1024.0;
  }
  state.counters["added_MiB"] = added;
}
BENCHMARK(BM_CentreMemoryWith1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReplyToTitlesShown(benchmark::State& state) {
  MessageForm* form = Centre();
  if (!form) return state.SkipWithError("no message centre");
  const std::string text = ReplyText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    form->setMessages(Read(text));
    ui::headless::Flush(form->GetHWND());
  }
  state.counters["titles"] = static_cast<double>(form->messages().size());
}
BENCHMARK(BM_ReplyToTitlesShown)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TitleListScrollStep(benchmark::State& state) {
  MessageForm* form = Centre();
  if (!form) return state.SkipWithError("no message centre");
  form->setMessages(Read(ReplyText(1000)));
  ui::headless::Flush(form->GetHWND());
  auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"tab_item"));
  if (!list) return state.SkipWithError("no title list");
  const ui::UiRect r = list->GetPos();
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  int step = 0;
  for (auto _ : state) {
    // Down to the end and up again, one wheel step at a time.
    if (list->GetScrollPos().cy >= list->GetScrollRange().cy) step = 1;
    else if (list->GetScrollPos().cy == 0) step = 0;
    ui::headless::Wheel(form->GetHWND(), x, y, step ? 120 : -120);
    ui::headless::Flush(form->GetHWND());
  }
}
BENCHMARK(BM_TitleListScrollStep)->Unit(benchmark::kMicrosecond);

void BM_TitleToItsBody(benchmark::State& state) {
  MessageForm* form = Centre();
  if (!form) return state.SkipWithError("no message centre");
  const std::string text = ReplyText(1000);
  form->setMessages(Read(text));
  ui::headless::Flush(form->GetHWND());
  auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"tab_item"));
  if (!list) return state.SkipWithError("no title list");
  size_t next = 1;
  for (auto _ : state) {
    if (next >= form->messages().size()) {
      state.PauseTiming();
      form->setMessages(Read(text));
      ui::headless::Flush(form->GetHWND());
      next = 1;
      state.ResumeTiming();
    }
    // The title clicked as the person would, once the list shows it.
    state.PauseTiming();
    ui::Control* row = list->GetItemAt(next);
    list->EnsureVisible(row->GetPos());
    ui::headless::Flush(form->GetHWND());
    const ui::UiRect r = row->GetPos();
    const int y = (r.top + r.bottom) / 2 - list->GetScrollPos().cy;
    state.ResumeTiming();
    ui::headless::Click(form->GetHWND(), (r.left + r.right) / 2, y);
    ui::headless::Flush(form->GetHWND());
    ++next;
  }
  // Every click built its page: the pages built in the last round are the titles clicked in it.
  state.counters["pages_built"] = form->builtPages();
  state.counters["titles_clicked"] = static_cast<double>(next - 1);
}
BENCHMARK(BM_TitleToItsBody)->Unit(benchmark::kMillisecond);


// Run last: it starts the client's worker threads.
void BM_IdleWindowsWakeups(benchmark::State& state) {
  MessageForm* centre = Centre();
  if (!centre) return state.SkipWithError("no message centre");
  centre->setMessages(Read(ReplyText(1000)));
  MiscThread net(THREAD_NET, "net thread"), timer(THREAD_TIMER, "timer thread"), http(THREAD_HTTP, "http thread"),
      misc(THREAD_MISC, "misc thread");
  for (auto* t : {&net, &timer, &http, &misc}) t->Start();
  StorageManager::GetInstance().open(ConfigManager::GetInstance().getConfigDir() + "/user_bench.xml");
  auto* settings = new SettingForm(nullptr);
  settings->Create(nullptr, L"设置", 0xCE0000, 0);
  settings->ShowWindow(true, true);
  NoticeForm* notice = NoticeForm::ShowNotice(nullptr, "维护通知", "今晚例行维护。");
  // What the windows do once shown (first paints, the centre's own request failing) settles first.
  bench_use::RunUiFor(1000);
  uint64_t wakeups = 0;
  for (auto _ : state) {
    const auto before = bench_use::TakeUse();
    bench_use::RunUiFor(10000);
    wakeups = bench_use::ClientUse(before, bench_use::TakeUse()).wakeups;
  }
  // One of them is the end of the measure's own wait.
  state.counters["wakeups"] = static_cast<double>(wakeups);
  settings->Close(1);
  if (notice) notice->Close(1);
  bench_use::RunUiFor(200);
  for (auto* t : {&net, &timer, &http, &misc}) t->Stop();
}
BENCHMARK(BM_IdleWindowsWakeups)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_ReplyToTitlesShown", "time", "100 ms");
BENCH_TARGET("BM_TitleListScrollStep", "time", "2 ms");
BENCH_TARGET("BM_TitleToItsBody", "time", "16 ms");
BENCH_TARGET("BM_CentreMemoryWith1000", "added_MiB", "20 MiB");

BENCH_FIGURES_MAIN()
