// The desktop client's process entry: crash filter, the UI thread and its loop, shutdown.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "crash_filter.h"
#include "account/main_window_opener.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "nim_comp/cef_manager.h"
#include "phone_window/delay_sync_scheduler.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"

// Under AddressSanitizer: blocks the font, type and toolkit libraries keep for the life of the
// process (fontconfig's caches that pango holds, GLib's type system, GTK's display state).
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libX11.so\n";
}

namespace {

int g_quitPipe[2] = {-1, -1};

void OnQuitSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  if (write(g_quitPipe[1], &byte, 1) < 0) {
  }
  errno = saved;
}

}  // namespace

// The first window of the program (the sign-in window, app/account).
void open_first_window(FirstWindow window, std::shared_ptr<VersionInfo> info);
// What a session ended by the service does until a main window takes it over (app/account).
namespace account {
void install_session_end_handler();
// The control factory's kinds (app/account/program_controls.h).
void register_program_control_kinds();
}
// The batch tools' windows, opened by the main window and the phone window (app/batch).
namespace batch {
void register_batch_openers();
// Ends the proxy bindings under way and joins their threads.
void shutdown_batch_work();
}
// The administration windows and the main window's grant and transfer pages (app/admin).
namespace admin {
void register_admin_openers();
}
// The macro area's seams in the main window and the phone window (app/macro).
namespace macro {
void register_macro_openers();
}
// The shop's windows and rows, reached by the main window through its seams (app/shop).
namespace shop {
void register_shop_parts();
}
// The sign-in window opens the main window through this (app/main_window).
namespace main_window {
void register_main_window_opener();
}

int main() {
  crash_filter::Install();
  // SIGINT, SIGTERM and SIGHUP close the program as closing its main window does. Their handler only
  // hands the signal to one thread through a pipe: whichever thread the signal reaches (libraries
  // start threads of their own before main, with no signal blocked) runs it.
  if (pipe2(g_quitPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction quit {};
  quit.sa_handler = OnQuitSignal;
  sigemptyset(&quit.sa_mask);
  quit.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &quit, nullptr);

  // The browser engine keeps its data in the cache root (the program's folder may not be
  // writable); its pages trust the CA file of config.ini as the service client does.
  auto& cfg = ConfigManager::GetInstance();
  std::string cacheDir = cfg.getCacheDir();
  nim_comp::BrowserSettings browserSettings;
  browserSettings.ca_file = cfg.programProfile().GetString("CONFIG", "CA_FILE", "");
  if (!nim_comp::CefManager::GetInstance()->Initialize(
          utf8_to_wide(cacheDir.substr(0, cacheDir.rfind('/')) + "/cef_temp"), browserSettings, false)) {
    fprintf(stderr, "phonedesk: the browser engine could not be started\n");
    return 1;
  }
  // A window that ends the program quits the UI loop through the browser manager, once no page is open.
  DataManager::GetInstance().setUiLoopQuit([] { nim_comp::CefManager::GetInstance()->PostQuitMessage(0); });

  // The phone window's video views are layout classes of the program.
  register_video_views();
  MainThread mainThread;
  std::atomic<bool> done{false};
  std::thread waiter([&mainThread, &done] {
    unsigned char sig = 0;
    while (read(g_quitPipe[0], &sig, 1) < 0 && errno == EINTR) {
    }
    if (done) return;
    fprintf(stdout, "phonedesk: signal %d, closing\n", sig);
    fflush(stdout);
    // The program closes as closing its main window closes it (phone windows and sessions end, the
    // settings are saved), or, before there is one, as any window that ends the program does.
    const bool posted = nbase::ThreadManager::PostTask(THREAD_UI, [] {
      if (ui::WindowImplBase* main = account::find_main_window()) {
        // A box or a modal window over it disables it, and a disabled window refuses its close:
        // the program ends all the same.
        ::EnableWindow(main->GetHWND(), TRUE);
        main->Close();
        return;
      }
      DataManager::GetInstance().exitApplication(nullptr);
    });
    // Before the UI thread runs its loop there is nothing to close: it ends as soon as it starts.
    if (!posted) mainThread.StopSoon();
  });
  account::install_session_end_handler();
  account::register_program_control_kinds();
  main_window::register_main_window_opener();
  batch::register_batch_openers();
  shop::register_shop_parts();
  admin::register_admin_openers();
  macro::register_macro_openers();
  MainThread::setFirstWindowOpener([](FirstWindow window, std::shared_ptr<VersionInfo> info) {
    fprintf(stdout, "phonedesk: version %d, opening the %s window\n", info ? info->versionCode : 0,
            window == FirstWindow::Update ? "update" : "sign-in");
    fflush(stdout);
    open_first_window(window, info);
  });
  mainThread.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  // Release the waiter when the loop ended by itself.
  done = true;
  unsigned char wake = 0;
  if (write(g_quitPipe[1], &wake, 1) < 0) {
  }
  waiter.join();
  batch::shutdown_batch_work();
  // Delayed input and the session objects' teardown end before the libraries they use.
  DelaySyncScheduler::GetInstance().Shutdown();
  PadControl::ShutdownReaper();
  MainThread::setFirstWindowOpener(nullptr);
  nim_comp::CefManager::GetInstance()->Shutdown();
  fprintf(stdout, "phonedesk: closed\n");
  return 0;
}
