// The main window's UI steps and preview grid against the in-process sim (the client API over
// HTTPS, a wss:// stream node per phone sending 720 x 1280 at 30 fps), the real main window on the
// headless kit with the client's theme:
//   BM_UiSteps      the UI thread's steps after a 1,000-phone list reply (streams not started):
//                   the hand-over (removal pass, sort, counters, grid), the group-list step (tree
//                   rebuilt from the groups), the tick summary and one page layout; each timed on
//                   the UI thread over 10 refreshes (counters: median and largest, ms), and the
//                   first hand-over, which makes the 1,000 tiles.
//   BM_TilesPlaying 32 tiles (214 x 404, video 214 x 380) on one page, their phones playing
//                   (player library kind) for PW_BENCH_SECONDS (default 10) s: pictures a second
//                   per tile, one paint of the whole grid (median and p99 of 200, ms), the paint of
//                   a frame (all 32 pictures new, each view's rect asked for as a picture taken
//                   asks; median and p99 of 200, ms, and the UI thread's own processor time in it:
//                   frame_paint_cpu, the rest is time the thread waited or lost the processor; the
//                   slowest paints of each kind are written to stderr with what they were made of),
//                   processor of the client's threads per tile (% of a core), resident memory
//                   per tile: what playing adds to the same window
//                   with the same page shown and its previews held back (the client's), that with
//                   the window's own growth from before it opened (fonts, theme pictures, tree and
//                   tiles) and that with the sim's share for the 32 streams (the stream nodes'
//                   process's growth) added. Beside them, what the figures depend on: the stream
//                   the nodes send (size, rate, bit rate), the threads the playing added (the
//                   tiles' decode threads among them), the machine (processors, how many share
//                   a core, model, last-level cache), how busy it was meanwhile (every process, in processors),
//                   the pixels a frame's paint covers and, beside each frame's paint, a plain copy
//                   of as many bytes as its 32 pictures hold (copy_floor: the machine's floor for
//                   the paint's main work at that moment, on the same thread).
//   BM_PageSwitch   a page of 48 playing tiles (86 x 176) switched to the next page of 48 and back,
//                   10 switches: the switch on the UI thread, to the layout done (the workers'
//                   report, the loading overlay gone) and to a picture in every tile of the new
//                   page; medians and largest (ms).
//
// The stream nodes run in a child process forked before any thread starts (their encoders' and
// connections' memory is not the client's); the sim's client API runs in this process, its threads
// started before the benchmark names its own thread, and the client's processor figure is the
// process's less theirs (bench/process_use.h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "core/data_manager.h"
#include "core/window_messages.h"
#include "http_client/http_client.h"
#include "main_test_env.h"
#include "main_window/frame_rules.h"
#include "main_window/item.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "process_use.h"
#include "sim/phone_nodes.h"
#include "sim/test_ca.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"

namespace {

using namespace bench_use;

double NowMs() { return SteadyNs() / 1e6; }

core_test::CoreEnv* g_env = nullptr;
std::vector<sim::AppPhone> g_streamPhones;  // every one of the player library's kind, on a node

// The stream nodes' process: started with the phones, it points each at its node and serves until
// this process closes the pipe (or dies).
struct NodeProcess {
  pid_t pid = -1;
  int stop = -1;  // write end: closed to stop the child

  bool Start(std::vector<sim::AppPhone>& phones) {
    int ports[2], hold[2];
    if (pipe2(ports, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(ports[0]);
      close(hold[1]);
      sim::PhoneNodes nodes(true);
      const bool ok = nodes.Start(phones);
      if (!ok) fprintf(stderr, "stream nodes: %s\n", nodes.LastError().c_str());
      for (const auto& p : phones) {
        const int32_t port = ok ? p.streamPort : -1;
        if (write(ports[1], &port, sizeof port) != sizeof port) break;
      }
      close(ports[1]);
      char c;
      while (ok && read(hold[0], &c, 1) > 0) {
      }
      nodes.Stop();
      _exit(ok ? 0 : 1);
    }
    close(ports[1]);
    close(hold[0]);
    stop = hold[1];
    bool ok = true;
    for (auto& p : phones) {
      int32_t port = -1;
      if (read(ports[0], &port, sizeof port) != sizeof port || port <= 0) {
        ok = false;
        break;
      }
      p.streamHost = "127.0.0.1";
      p.streamPort = port;
    }
    close(ports[0]);
    return ok;
  }
  // Resident memory of the child, KB.
  int64_t RssKb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
  }
  void Stop() {
    if (stop >= 0) close(stop);
    stop = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
NodeProcess g_nodes;

// The real main window, its list and grid steps timed where the UI thread runs them.
class BenchForm : public MainForm {
 public:
  BenchForm() : MainForm(false) {
    loadListOnInit_ = false;
    listenHub_ = false;
  }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg != WM_MAINFORM_DEVICES_LOADED) return MainForm::HandleMessage(msg, wparam, lparam);
    const double t0 = NowMs();
    const LRESULT r = MainForm::HandleMessage(msg, wparam, lparam);
    handOver.push_back(NowMs() - t0);
    return r;
  }
  void reqDeviceList(int target, bool flag) override {
    ++listRequests;
    MainForm::reqDeviceList(target, flag);
  }
  void rebuildGroupTree(int flag) override {
    const double t0 = NowMs();
    MainForm::rebuildGroupTree(flag);
    groupStep.push_back(NowMs() - t0);
    ++treeBuilds;
  }
  void updateTickSummary(bool keepLayout) override {
    const double t0 = NowMs();
    MainForm::updateTickSummary(keepLayout);
    tickSummary.push_back(NowMs() - t0);
  }
  // Every list request so far has run through to the group tree and the grid's layout ended.
  bool settled() { return treeBuilds >= listRequests && gridReady && !layoutRunning && !IsLoadingVisible(); }

  int listRequests = 0, treeBuilds = 0;
  std::vector<double> handOver, groupStep, tickSummary;
};

BenchForm* OpenForm() { return main_test::OpenCountingMain<BenchForm>(); }

void CloseForm(BenchForm* f) { main_test::CloseAndClear(f); }

// Loads the list and previews every phone (an empty search), as the walk's user does.
bool LoadAndPreview(BenchForm* f, size_t phones) {
  f->reqDeviceList(0, false);
  if (!kit_test::PumpUntil(
          [&] { return DataManager::GetInstance().currentPadCodes().size() == phones && f->settled(); }, 120000))
    return false;
  if (auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"))) edit->SetText(L"");
  f->SearchDevices();
  return kit_test::PumpUntil([&] { return f->settled(); }, 120000);
}

// Sizes the window so that the grid shows exactly columns x rows tiles of the zoom row `scale`,
// then lays the first page out again.
bool FitPage(BenchForm* f, int scale, int columns, int rows) {
  update_user_settings([scale](UserSettings& s) {
    s.view_scale = scale;
    s.view_direction = 1;
  });
  const main_window::TileSize t = main_window::tile_size(scale, 1);
  ui::headless::SetWorkArea(ui::UiRect(0, 0, 6000, 4000));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ui::headless::Flush(f->GetHWND());
    ui::Box* grid = f->tileContainer();
    const ui::UiRect rc = grid->GetPos();
    const ui::UiRect pad = grid->GetLayout()->GetPadding();
    const int haveW = rc.GetWidth() - pad.left - pad.right, haveH = rc.GetHeight() - pad.top - pad.bottom;
    const int needW = t.width + (columns - 1) * (t.width + t.gap) + t.gap / 2;
    const int needH = t.height + (rows - 1) * (t.height + t.gap) + t.gap / 2;
    const main_window::PageLayout l = main_window::page_layout(haveW, haveH, t, 1, 0);
    if (l.columns == columns && l.rows == rows) break;
    RECT wr{};
    ::GetWindowRect(f->GetHWND(), &wr);
    ::SetWindowPos(f->GetHWND(), nullptr, 0, 0, wr.right - wr.left + needW - haveW, wr.bottom - wr.top + needH - haveH,
                   SWP_NOMOVE | SWP_NOZORDER);
    kit_test::Pump();
  }
  f->updateDeviceList(0);
  return kit_test::PumpUntil([&] { return f->settled(); }, 120000) && f->perPage == columns * rows;
}

std::vector<Item*> ShownTiles(MainForm* f) {
  std::vector<Item*> out;
  ui::Box* grid = f->tileContainer();
  for (int i = 0; grid && i < grid->GetCount(); ++i)
    if (auto* tile = dynamic_cast<Item*>(grid->GetItemAt(i)); tile && tile->IsVisible()) out.push_back(tile);
  return out;
}

uint64_t Frames(Item* tile) { return tile->getVideoView() ? tile->getVideoView()->FramesTaken() : 0; }

// Every shown tile has taken a picture since `before` (its count then, by tile).
bool AllShowNewPictures(MainForm* f, const std::map<Item*, uint64_t>& before) {
  for (Item* tile : ShownTiles(f)) {
    auto it = before.find(tile);
    if (Frames(tile) <= (it == before.end() ? 0 : it->second)) return false;
  }
  return true;
}

std::map<Item*, uint64_t> FrameCounts(MainForm* f) {
  std::map<Item*, uint64_t> out;
  ui::Box* grid = f->tileContainer();
  for (int i = 0; grid && i < grid->GetCount(); ++i)
    if (auto* tile = dynamic_cast<Item*>(grid->GetItemAt(i))) out[tile] = Frames(tile);
  return out;
}

void BM_UiSteps(benchmark::State& state) {
  g_env->face().SetPhones(sim::AppFace::MakePhones(1000, "127.0.0.1", 1));
  main_test::ClearStore();
  main_test::ResetSettings();
  BenchForm* f = OpenForm();
  if (!f) {
    state.SkipWithError("the main window did not open");
    return;
  }
  main_test::QuietPreviews(*f);
  std::vector<double> layout;
  double firstHandOver = 0;
  for (auto _ : state) {
    if (!LoadAndPreview(f, 1000)) {
      state.SkipWithError("the list did not load");
      break;
    }
    firstHandOver = f->handOver.front();
    f->handOver.clear();
    f->groupStep.clear();
    f->tickSummary.clear();
    for (int i = 0; i < 10; ++i) {
      f->reqDeviceList(0, false);
      if (!kit_test::PumpUntil([&] { return f->settled(); }, 60000)) {
        state.SkipWithError("a refresh did not settle");
        break;
      }
      const double t0 = NowMs();
      f->updateDeviceList(i % 2);
      layout.push_back(NowMs() - t0);
      if (!kit_test::PumpUntil([&] { return f->settled(); }, 60000)) {
        state.SkipWithError("a layout did not end");
        break;
      }
    }
  }
  auto put = [&](const char* name, const std::vector<double>& v) {
    state.counters[std::string(name) + "_p50_ms"] = Percentile(v, 0.5);
    state.counters[std::string(name) + "_max_ms"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  };
  put("handover", f->handOver);
  put("group_step", f->groupStep);
  put("tick_summary", f->tickSummary);
  put("layout", layout);
  state.counters["first_handover_ms"] = firstHandOver;
  CloseForm(f);
}
BENCHMARK(BM_UiSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

// The main window over the stream phones (on their nodes) with the grid fitted to a page.
BenchForm* OpenStreaming(int scale, int columns, int rows) {
  g_env->face().SetPhones(g_streamPhones);
  main_test::ClearStore();
  main_test::ResetSettings();
  BenchForm* f = OpenForm();
  if (!f) return nullptr;
  if (!LoadAndPreview(f, g_streamPhones.size()) || !FitPage(f, scale, columns, rows)) {
    CloseForm(f);
    return nullptr;
  }
  return f;
}

// A page laid out with its previews held back: the window, its tree and tiles, fonts and theme
// pictures, everything but the streams.
BenchForm* OpenStreamingQuiet(int scale, int columns, int rows, PreviewSessionOps* real) {
  g_env->face().SetPhones(g_streamPhones);
  main_test::ClearStore();
  main_test::ResetSettings();
  BenchForm* f = OpenForm();
  if (!f) return nullptr;
  *real = f->previewOps;
  main_test::QuietPreviews(*f);
  if (!LoadAndPreview(f, g_streamPhones.size()) || !FitPage(f, scale, columns, rows)) {
    CloseForm(f);
    return nullptr;
  }
  return f;
}

// What one paint cost the UI thread: its wall time, its own processor time, the times the scheduler
// took the processor from it (involuntary switches), the times it slept (a lock it waited on: a paint
// does no other blocking call) and the pages it touched for the first time (minor faults).
struct PaintCost {
  double wallMs = 0, cpuMs = 0;
  long involuntary = 0, slept = 0, faults = 0;
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
PaintCost TimePaint(F paint) {
  rusage r0{}, r1{};
  getrusage(RUSAGE_THREAD, &r0);
  const double c0 = ThreadCpuMs(), w0 = NowMs();
  paint();
  PaintCost c;
  c.wallMs = NowMs() - w0;
  c.cpuMs = ThreadCpuMs() - c0;
  getrusage(RUSAGE_THREAD, &r1);
  c.involuntary = r1.ru_nivcsw - r0.ru_nivcsw;
  c.slept = r1.ru_nvcsw - r0.ru_nvcsw;
  c.faults = r1.ru_minflt - r0.ru_minflt + r1.ru_majflt - r0.ru_majflt;
  return c;
}

// The slowest paints of a series, each with what it was made of, and the series' totals (stderr).
void ReportSlowest(const char* what, std::vector<PaintCost> v) {
  long involuntary = 0, slept = 0, faults = 0;
  for (const PaintCost& c : v) {
    involuntary += c.involuntary;
    slept += c.slept;
    faults += c.faults;
  }
  std::sort(v.begin(), v.end(), [](const PaintCost& a, const PaintCost& b) { return a.wallMs > b.wallMs; });
  fprintf(stderr, "%s: %zu paints, %ld switched out, %ld slept, %ld page faults; slowest (wall / own ms, "
          "switched out, slept, faults):", what, v.size(), involuntary, slept, faults);
  for (size_t i = 0; i < v.size() && i < 6; ++i)
    fprintf(stderr, " %.2f/%.2f %ld %ld %ld;", v[i].wallMs, v[i].cpuMs, v[i].involuntary, v[i].slept, v[i].faults);
  fprintf(stderr, "\n");
}

// What the tiles' figures depend on besides the code: the machine (its processors, how many of
// them share one core, the model and its last-level cache) and how busy it is meanwhile.
struct Machine {
  int cpus = 0, threadsPerCore = 1;
  std::string model, lastCache;
};

Machine ReadMachine() {
  Machine m;
  m.cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) {
      m.model = line.substr(line.find(':') + 2);
      break;
    }
  // "0-1" or "0,4": the logical processors of cpu0's core.
  std::ifstream siblings("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list");
  std::string list;
  if (std::getline(siblings, list) && !list.empty()) {
    int n = 0;
    size_t at = 0;
    while (at < list.size()) {
      const size_t end = std::min(list.find(',', at), list.size());
      const std::string part = list.substr(at, end - at);
      const size_t dash = part.find('-');
      n += dash == std::string::npos ? 1 : std::atoi(part.c_str() + dash + 1) - std::atoi(part.c_str()) + 1;
      at = end + 1;
    }
    m.threadsPerCore = std::max(1, n);
  }
  for (int i = 3; i >= 2 && m.lastCache.empty(); --i) {
    std::ifstream size("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
    std::string text;
    if (std::getline(size, text)) m.lastCache = "L" + std::to_string(i) + " " + text;
  }
  return m;
}

// The machine's busy processor time (every process's), and a process's own, in seconds.
double MachineBusySeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return (user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ThreadCount() {
  int n = 0;
  ForEachThread([&n](const std::string&, const std::string&) { ++n; });
  return n;
}

void BM_TilesPlaying(benchmark::State& state) {
  const int64_t rss0 = RssKb(), simRss0 = g_nodes.RssKb();
  PreviewSessionOps real;
  BenchForm* f = OpenStreamingQuiet(0, 8, 4, &real);
  if (!f) {
    state.SkipWithError("no page of 32 tiles");
    return;
  }
  // What the playing tiles add is measured from the same window with the same page shown.
  const int64_t rssWindow = RssKb();
  const int threadsQuiet = ThreadCount();
  f->previewOps = real;
  f->updateDeviceList(0);
  if (!kit_test::PumpUntil([&] { return f->settled(); }, 120000)) {
    state.SkipWithError("the page's previews did not start");
    CloseForm(f);
    return;
  }
  for (auto _ : state) {
    std::vector<Item*> tiles = ShownTiles(f);
    if (!kit_test::PumpUntil(
            [&] {
              for (Item* t : tiles)
                if (Frames(t) < 10) return false;
              return true;
            },
            60000)) {
      state.SkipWithError("not every tile shows pictures");
      break;
    }
    std::vector<uint64_t> frames0;
    for (Item* t : tiles) frames0.push_back(Frames(t));
    const int threadsPlaying = ThreadCount();
    const UseSnapshot use0 = TakeUse();
    const double busy0 = MachineBusySeconds(), nodes0 = ProcessCpuSeconds(g_nodes.pid);
    const int64_t t0 = SteadyNs();
    RunUiFor(Seconds() * 1000);
    const double wall = (SteadyNs() - t0) / 1e9;
    const ThreadUse use = ClientUse(use0, TakeUse());
    const double busy = MachineBusySeconds() - busy0, nodesCpu = ProcessCpuSeconds(g_nodes.pid) - nodes0;
    const int64_t rss = RssKb(), simRss = g_nodes.RssKb();
    double total = 0, slowest = 1e9;
    for (size_t i = 0; i < tiles.size(); ++i) {
      const double fps = (Frames(tiles[i]) - frames0[i]) / wall;
      total += fps;
      slowest = std::min(slowest, fps);
    }
    // One paint of the whole grid while the pictures come: 200 of them, a frame's time apart. And
    // the paint of a frame: every tile's picture new at once (each view asks for its own rect, as a
    // picture taken does), 200 of them.
    std::vector<double> paint, framePaint;
    std::vector<PaintCost> paintCost, frameCost;
    ui::Box* grid = f->tileContainer();
    for (int i = 0; i < 200; ++i) {
      RunUiFor(33);
      grid->Invalidate();
      const PaintCost c = TimePaint([&] { ui::headless::Flush(f->GetHWND()); });
      paint.push_back(c.wallMs);
      paintCost.push_back(c);
    }
    // Beside each frame's paint, the machine's floor for its main work at that moment: a copy of as
    // many bytes as the 32 pictures hold, on the same thread.
    int vw = 0, vh = 0;
    tiles.front()->getVideoView()->GetFrameSize(&vw, &vh);
    const size_t pictureBytes = static_cast<size_t>(std::max(vw, 1)) * std::max(vh, 1) * 4;
    std::vector<std::vector<uint8_t>> copyFrom(tiles.size(), std::vector<uint8_t>(pictureBytes, 1)),
        copyTo(tiles.size(), std::vector<uint8_t>(pictureBytes, 0));
    std::vector<double> copyFloor;
    double framePixels = 0;
    for (int i = 0; i < 200; ++i) {
      RunUiFor(33);
      ui::headless::Flush(f->GetHWND());
      for (Item* t : tiles)
        if (t->getVideoView()) t->getVideoView()->Invalidate();
      const PaintCost c = TimePaint([&] { ui::headless::Flush(f->GetHWND()); });
      framePaint.push_back(c.wallMs);
      frameCost.push_back(c);
      for (const ui::UiRect& r : f->GetLastPaintRects()) framePixels += static_cast<double>(r.GetWidth()) * r.GetHeight();
      const double c0 = ThreadCpuMs();
      for (size_t k = 0; k < tiles.size(); ++k) std::memcpy(copyTo[k].data(), copyFrom[k].data(), pictureBytes);
      copyFloor.push_back(ThreadCpuMs() - c0);
    }
    std::vector<double> frameCpu;
    for (const PaintCost& c : frameCost) frameCpu.push_back(c.cpuMs);
    ReportSlowest("grid paint", paintCost);
    ReportSlowest("frame paint", frameCost);
    const double n = static_cast<double>(tiles.size());
    state.counters["tiles"] = n;
    state.counters["fps_per_tile"] = total / n;
    state.counters["fps_slowest"] = slowest;
    state.counters["paint_p50_ms"] = Percentile(paint, 0.5);
    state.counters["paint_p99_ms"] = Percentile(paint, 0.99);
    state.counters["frame_paint_p50_ms"] = Percentile(framePaint, 0.5);
    state.counters["frame_paint_p99_ms"] = Percentile(framePaint, 0.99);
    state.counters["frame_paint_cpu_p50_ms"] = Percentile(frameCpu, 0.5);
    state.counters["frame_paint_cpu_p99_ms"] = Percentile(frameCpu, 0.99);
    state.counters["cpu_pct_per_tile"] = use.cpu / wall / n * 100.0;
    state.counters["rss_mb_per_tile"] = static_cast<double>(rss - rssWindow) / 1024.0 / n;
    state.counters["rss_mb_per_tile_with_window"] = static_cast<double>(rss - rss0) / 1024.0 / n;
    state.counters["rss_mb_per_tile_with_sim"] = static_cast<double>(rss - rss0 + simRss - simRss0) / 1024.0 / n;
    // What the figures depend on: the stream the nodes send, the decode threads the playing added,
    // the machine and how busy it was while the tiles played (every process, the nodes' included).
    const sim::StreamNodeBehavior stream;
    const Machine m = ReadMachine();
    state.counters["stream_fps"] = stream.fps;
    state.counters["stream_kbps"] = stream.bitrateKbps;
    state.counters["threads_added"] = threadsPlaying - threadsQuiet;
    state.counters["cpus"] = m.cpus;
    state.counters["threads_per_core"] = m.threadsPerCore;
    state.counters["machine_busy_cpus"] = busy / wall;
    state.counters["nodes_cpu_pct"] = nodesCpu / wall * 100.0;
    state.counters["frame_paint_kpx"] = framePixels / 200 / 1000;
    state.counters["copy_floor_p50_ms"] = Percentile(copyFloor, 0.5);
    state.SetLabel("video " + std::to_string(vw) + "x" + std::to_string(vh));
    printf("tiles playing: %zu tiles, pictures %dx%d in views of %dx%d; the nodes send %dx%d at %d fps, %d kbit/s "
           "(H.264, encoded once and repeated); %d threads added by the playing; %d processors (%d per core), %s%s%s; "
           "the machine busy %.2f processors meanwhile (the nodes' process %.1f %% of one); a frame's paint covers "
           "%.0f kpx, a copy of its pictures' bytes alone takes %.2f ms of the thread here\n",
           tiles.size(), vw, vh, tiles.front()->getVideoView()->GetPos().GetWidth(),
           tiles.front()->getVideoView()->GetPos().GetHeight(), stream.width, stream.height, stream.fps,
           stream.bitrateKbps, threadsPlaying - threadsQuiet, m.cpus, m.threadsPerCore, m.model.c_str(),
           m.lastCache.empty() ? "" : ", ", m.lastCache.c_str(), busy / wall, nodesCpu / wall * 100.0, framePixels / 200 / 1000,
           Percentile(copyFloor, 0.5));
    fflush(stdout);
  }
  CloseForm(f);
}
BENCHMARK(BM_TilesPlaying)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PageSwitch(benchmark::State& state) {
  BenchForm* f = OpenStreaming(3, 12, 4);
  if (!f) {
    state.SkipWithError("no page of 48 tiles");
    return;
  }
  std::vector<double> step, laidOut, pictures;
  for (auto _ : state) {
    if (!kit_test::PumpUntil([&] { return AllShowNewPictures(f, {}); }, 60000)) {
      state.SkipWithError("the first page shows no pictures");
      break;
    }
    for (int i = 0; i < 10; ++i) {
      const auto before = FrameCounts(f);
      const double t0 = NowMs();
      f->HasDelayTaskHint((i + 1) % 2, 0);
      step.push_back(NowMs() - t0);
      if (!kit_test::PumpUntil([&] { return f->settled(); }, 60000)) {
        state.SkipWithError("a switch did not end");
        break;
      }
      laidOut.push_back(NowMs() - t0);
      if (ShownTiles(f).size() != 48 || !kit_test::PumpUntil([&] { return AllShowNewPictures(f, before); }, 60000)) {
        state.SkipWithError("the new page shows no pictures");
        break;
      }
      pictures.push_back(NowMs() - t0);
      RunUiFor(500);
    }
  }
  auto put = [&](const char* name, const std::vector<double>& v) {
    state.counters[std::string(name) + "_p50_ms"] = Percentile(v, 0.5);
    state.counters[std::string(name) + "_max_ms"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  };
  put("step", step);
  put("laid_out", laidOut);
  put("pictures", pictures);
  CloseForm(f);
}
BENCHMARK(BM_PageSwitch)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures); the
// tiles' case also prints what its figures depend on (the stream, the decode threads, the machine).
BENCH_TARGET("BM_UiSteps", "handover_p50_ms", "10 ms");
BENCH_TARGET("BM_UiSteps", "group_step_p50_ms", "10 ms");
BENCH_TARGET("BM_UiSteps", "tick_summary_p50_ms", "10 ms");
BENCH_TARGET("BM_UiSteps", "layout_p50_ms", "10 ms");
BENCH_TARGET("BM_UiSteps", "first_handover_ms", "-");
BENCH_TARGET("BM_TilesPlaying", "fps_per_tile", "30");
BENCH_TARGET("BM_TilesPlaying", "fps_slowest", "30");
BENCH_TARGET("BM_TilesPlaying", "paint_p50_ms", "4 ms");
BENCH_TARGET("BM_TilesPlaying", "paint_p99_ms", "4 ms");
BENCH_TARGET("BM_TilesPlaying", "frame_paint_p50_ms", "4 ms");
BENCH_TARGET("BM_TilesPlaying", "frame_paint_p99_ms", "4 ms");
BENCH_TARGET("BM_TilesPlaying", "frame_paint_cpu_p50_ms", "4 ms");
BENCH_TARGET("BM_TilesPlaying", "frame_paint_cpu_p99_ms", "4 ms");
BENCH_TARGET("BM_TilesPlaying", "copy_floor_p50_ms", "-");
BENCH_TARGET("BM_TilesPlaying", "cpu_pct_per_tile", "5 %");
BENCH_TARGET("BM_TilesPlaying", "rss_mb_per_tile", "8 MB");
BENCH_TARGET("BM_TilesPlaying", "machine_busy_cpus", "-");
BENCH_TARGET("BM_TilesPlaying", "cpus", "-");
BENCH_TARGET("BM_TilesPlaying", "threads_per_core", "-");
BENCH_TARGET("BM_PageSwitch", "step_p50_ms", "-");
BENCH_TARGET("BM_PageSwitch", "laid_out_p50_ms", "300 ms");
BENCH_TARGET("BM_PageSwitch", "pictures_p50_ms", "-");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // 96 phones of the player library's kind, each on a wss:// node of its own in the nodes' process,
  // forked before any thread runs (the test CA it serves with is made first, so both trust it).
  g_streamPhones = sim::AppFace::MakePhones(96, "127.0.0.1", 1);
  for (auto& p : g_streamPhones) {
    p.kind = 1;
    p.uuid.clear();
    p.ak.clear();
    p.sk.clear();
  }
  const std::string caFile = sim::TestCa::Shared()->CaFile();
  if (!g_nodes.Start(g_streamPhones)) {
    fprintf(stderr, "stream nodes: did not start\n");
    g_nodes.Stop();
    return 1;
  }
  core_test::CoreEnv env(true);
  env.SetUp();
  g_env = &env;
  http_client::SetTlsCaFile(caFile.c_str());
  NameClientThreads("TilesBenchUi");
  account_test::RunClient([] {
    main_test::SignedIn();
    bench_fig::RunSpecified();
  });
  g_nodes.Stop();
  env.TearDown();
  return 0;
}
