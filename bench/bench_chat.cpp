// The chat window in real windows (GTK on X11; an Xvfb of its own when DISPLAY is unset) against
// the sim's chat page over HTTPS (its test CA), signed as the client signs it:
//   BM_ChatOpenToPage   the chat window opened as its button opens it (ChatForm::Open) to the page
//                       loaded in the browser control (the engine's load end with HTTP 200), and to
//                       the UI turn after it; the window closed between the opens (the engine's
//                       processes stay, as they do in the client); counters first_ms (the engine
//                       starting its processes), p50_ms, max_ms, and the open to the engine's load
//                       start (to_load_start_p50_ms).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/thread_ids.h"
#include "misc/customer_service.h"
#include "nim_comp/cef_control.h"
#include "nim_comp/cef_manager.h"
#include "own_display.h"
#include "process_use.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"
#include "sim/web_face.h"
#include "ui/global_manager.h"
#include "ui_bench_kit.h"
#include "ui_turns.h"

namespace {

constexpr char kChatKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

void BM_ChatOpenToPage(benchmark::State& state) {
  if (!bench_x::EnsureDisplay()) return state.SkipWithError("no X display, and no Xvfb could be started");
  sim::HttpServer server({.tls = true});
  sim::AppFace face;
  sim::WebFace web;
  face.Attach(server);
  web.Attach(server);
  web.SetChatKey(kChatKey);
  if (!server.Start()) return state.SkipWithError("the sim did not start");
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-chat-XXXXXX").string();
  const std::string root = mkdtemp(tmpl.data());
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
  std::ofstream(root + "/config.ini") << "[CONFIG]\nBASE_URL=" << server.LocalhostUrl()
                                      << "/api\nCA_FILE=" << sim::TestCa::Shared()->CaFile()
                                      << "\nCHAT_URL=" << server.LocalhostUrl() << "/web/chat?web_plugin_id=7"
                                      << "\nCHAT_SIGN_KEY=" << kChatKey << "\n";
  setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
  ConfigManager::GetInstance();
  auto* engine = nim_comp::CefManager::GetInstance();
  const std::string data = root + "/engine";
  engine->Initialize(std::wstring(data.begin(), data.end()), {sim::TestCa::Shared()->CaFile()}, false);
  ui::GlobalManager::SetBackend(ui::BackendType::kNative);
  const std::string res = UI_BENCH_RES;
  ui::GlobalManager::Startup(std::wstring(res.begin(), res.end()), nullptr, false);
  if (ui::GlobalManager::IsHeadless()) return state.SkipWithError("GTK could not open the display");
  controls::InstallClientClassTable();

  std::vector<double> opens, toStart;
  std::string error;
  for (auto _ : state) {
    for (int i = 0; i < 6 && error.empty(); ++i) {
      const int64_t t0 = bench_use::SteadyNs();
      ChatForm* chat = ChatForm::Open();
      auto* page = chat ? dynamic_cast<nim_comp::CefControlBase*>(chat->FindControl(L"cef_control")) : nullptr;
      if (!page) {
        error = "no chat window";
        break;
      }
      int status = -1;
      bool failed = false;
      int64_t started = 0;
      page->AttachLoadStart([&started] { started = bench_use::SteadyNs(); });
      page->AttachLoadEnd([&status](int s) { status = s; });
      page->AttachLoadError([&failed](nim_comp::BrowserError, const std::wstring&, const std::wstring&) { failed = true; });
      if (!bench_turns::RunUntil([&] { return status >= 0 || failed; }, 60000) || status != 200) {
        error = "the chat page did not load";
        break;
      }
      // The turn after the load's end (its paint) runs too.
      g_main_context_iteration(nullptr, FALSE);
      opens.push_back((bench_use::SteadyNs() - t0) / 1e6);
      if (started) toStart.push_back((started - t0) / 1e6);
      chat->Close(1);
      bench_turns::RunUntil([] { return false; }, 300);
    }
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
  if (!opens.empty()) {
    state.counters["first_ms"] = opens.front();
    std::vector<double> later(opens.begin() + 1, opens.end());
    state.counters["p50_ms"] = bench_use::Percentile(later, 0.5);
    state.counters["max_ms"] = bench_use::Percentile(later, 1.0);
    state.counters["to_load_start_p50_ms"] = bench_use::Percentile(toStart, 0.5);
  }
  // The sim checked every page's signature.
  state.counters["signed_ok"] = web.ValidChatSignatures();
  state.counters["signed_bad"] = web.InvalidChatSignatures();
  ui::GlobalManager::Shutdown();
  engine->Shutdown();
  server.Stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ChatOpenToPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_ChatOpenToPage", "p50_ms", "1500 ms");

int main(int argc, char** argv) { return ui_bench::RunOnUiThread(argc, argv, THREAD_UI); }
