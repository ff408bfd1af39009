// The batch app-command window, the clipboard board, the proxy window and a file dropped on the
// upload window in real windows (GTK on X11, an Xvfb of the
// test's own when there is no display), driven with xdotool as a person would, against the
// stand-in service over HTTPS; screenshots taken with ImageMagick's import. Then a table of cases
// walked the same way: an uninstall and its refresh, a 500-row workbook chosen in the file
// chooser, and files chosen for the upload queue (known to the service, a failing PUT, a failing
// install).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include "batch/batch_start_form.h"
#include "batch/board_form.h"
#include "batch/proxy_form.h"
#include "batch/task_manager.h"
#include "batch/upload_form.h"
#include "batch/upload_rules.h"
#include "batch_test_env.h"
#include "board_fakes.h"
#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "proxy_test_env.h"
#include "upload_test_env.h"
#include "main_window/reply_readers.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"

using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// A window placed on the screen at (x0, y0), clicked and typed into through xdotool.
struct Placed {
  HWND hwnd = nullptr;
  int x0 = 0, y0 = 0;
  static Placed At(ui::Window* w, int x0, int y0) {
    SetWindowPos(w->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    x_test::PumpUntil([&] { return IsWindowVisible(w->GetHWND()) != FALSE; });
    kit_test::PumpFor(400);
    return {w->GetHWND(), x0, y0};
  }
  void Run(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    EXPECT_EQ(x_test::RunTool(args), 0);
    kit_test::PumpFor(150);
  }
  std::vector<std::string> Move(ui::Control* c) const {
    const ui::UiRect& r = c->GetPos();
    return {"mousemove", std::to_string(x0 + (r.left + r.right) / 2), std::to_string(y0 + (r.top + r.bottom) / 2)};
  }
  void Click(ui::Control* c, const char* button = "1") const {
    ASSERT_NE(c, nullptr);
    auto args = Move(c);
    args.insert(args.end(), {"click", button});
    Run(args);
  }
  void DoubleClick(ui::Control* c) const {
    ASSERT_NE(c, nullptr);
    auto args = Move(c);
    args.insert(args.end(), {"click", "--repeat", "2", "--delay", "80", "1"});
    Run(args);
  }
  bool Shot(const std::string& path) const {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    std::string geometry = std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top) + "+" +
                           std::to_string(x0) + "+" + std::to_string(y0);
    return x_test::RunTool({"import", "-window", "root", "-crop", geometry, "+repage", path}) == 0;
  }
};

std::string XShot(const std::string& name) { return kit_test::ShotPath("batch_x_" + name + ".png"); }

TEST(BatchX, AppListStartAndDoubleClickInARealWindow) {
  auto phones = sim::AppFace::MakePhones(450, "127.0.0.1", 1);
  Face().SetPhones(phones);
  std::vector<std::string> codes;
  for (const auto& p : phones) codes.push_back(p.instanceCode);
  SetStorePhones(codes, [](size_t) { return true; });
  Face().Batch().SetApps("AC00001", {{"", "com.fakeco.chatter", "畅聊", ""}, {"12", "com.fakeco.clips", "短片秀", ""}});
  Face().Batch().SetPendingPolls(1);
  Face().Batch().SetDirectList(false);
  RunClient(
      [] {
        HWND h = BatchStartForm::Open("AC00001");
        ASSERT_NE(h, nullptr);
        auto* f = dynamic_cast<BatchStartForm*>(
            nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
        Placed w = Placed::At(f, 120, 90);
        ASSERT_TRUE(x_test::PumpUntil([f] { return f->apps().size() == 2; }, 15000)) << "after one 10002";
        auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"apps_list_box"));
        // The rows are laid out and painted on the next frame.
        ASSERT_TRUE(x_test::PumpUntil([list] { return list->GetItemAt(1)->GetPos().GetHeight() > 0; }));
        kit_test::PumpFor(200);
        w.Click(list->GetItemAt(1));
        EXPECT_EQ(list->GetCurSel(), 1);
        EXPECT_TRUE(f->FindControl(L"btn_start")->IsEnabled());
        ASSERT_TRUE(w.Shot(XShot("start_list")));

        const size_t before = Face().Batch().Requests().size();
        w.Click(f->FindControl(L"btn_start"));
        ASSERT_TRUE(x_test::PumpUntil([before] { return Face().Batch().Requests().size() == before + 3; }, 10000));
        auto r = Face().Batch().Requests();
        EXPECT_EQ(r[before].codes.size(), 200u);
        EXPECT_EQ(r[before + 1].codes.size(), 200u);
        EXPECT_EQ(r[before + 2].codes.size(), 50u);
        EXPECT_GE(r[before + 2].atMs - r[before].atMs, 1800);
        EXPECT_EQ(r[before].packageName, "com.fakeco.clips");

        x_test::PumpUntil([f] { return !f->IsLoadingVisible(); }, 5000);
        w.DoubleClick(list->GetItemAt(0));
        ASSERT_TRUE(x_test::PumpUntil([before] { return Face().Batch().Requests().size() >= before + 4; }, 10000));
        EXPECT_EQ(Face().Batch().Requests()[before + 3].packageName, "com.fakeco.chatter");
        EXPECT_FALSE(f->IsLoadingVisible()) << "a double click shows no overlay";
      },
      true);
}

TEST(BatchX, BoardTypedPastedAndItsMenuInARealWindow) {
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    store.clipboardHistory(hold).clear();
  }
  DataManager::GetInstance().addClipboardEntry(L"历史一");
  DataManager::GetInstance().addClipboardEntry(L"历史二");
  DataManager::GetInstance().setSyncMode(true);
  RunClient(
      [] {
        auto* main = new FakeMain();
        ASSERT_TRUE(main->Create(nullptr, L"main", 0xCE0000, 0));
        for (int i = 1; i <= 3; ++i) {
          auto pad = std::make_shared<PadInfo>();
          pad->instanceCode = "AC0000" + std::to_string(i);
          pad->instanceId = "5000" + std::to_string(i);
          pad->instanceName = "云机" + std::to_string(i);
          auto s = std::make_shared<PadControl>(pad);
          if (i != 2) s->setClipboardText("copied " + std::to_string(i));
          main->targets.push_back(s);
        }
        auto phone = std::make_shared<FakePhone>();
        BoardContext context;
        context.mainWindow = main->GetHWND();
        context.phone = phone;
        context.phoneCode = "AC00009";
        context.managedDevices = [] { return 0; };
        BoardForm* f = BoardForm::Open(nullptr, context);
        ASSERT_NE(f, nullptr);
        Placed w = Placed::At(f, 60, 60);
        EXPECT_EQ(f->selectedHistoryText(), L"历史二");

        w.Click(f->FindControl(L"richedit_paste"));
        w.Run({"type", "--delay", "30", "alpha"});
        w.Run({"key", "Return", "Return"});
        w.Run({"type", "--delay", "30", "beta"});
        ASSERT_TRUE(x_test::PumpUntil([f] { return TextOf(f, L"label_total_line") == L"当前行数：2"; }, 3000))
            << wide_to_utf8(TextOf(f, L"label_total_line"));
        w.Click(f->FindControl(L"btn_paste_batch_order"));
        ASSERT_EQ(phone->dealt.size(), 1u);
        EXPECT_EQ(phone->dealt[0], (std::vector<std::string>{"alpha", "beta"}));

        w.Click(f->FindControl(L"rich_paste_lines"));
        w.Run({"key", "ctrl+a"});
        w.Run({"type", "--delay", "30", "0"});
        EXPECT_EQ(dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_paste_lines"))->GetText(), L"1");
        // Taken away with Backspace, the box waits for the number typed next.
        w.Run({"key", "BackSpace"});
        w.Run({"type", "--delay", "30", "5"});
        EXPECT_EQ(dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_paste_lines"))->GetText(), L"5");
        EXPECT_EQ(user_settings().paste_lines, 5);
        ASSERT_TRUE(w.Shot(XShot("board_paste")));

        w.Click(f->FindControl(L"opt_copy_from_cloud"));
        auto* rows = dynamic_cast<ui::ListBox*>(f->FindControl(L"receiving_list"));
        ASSERT_EQ(rows->GetCount(), 3);
        EXPECT_EQ(TextOf(f, L"label_success"), L"成功：2");
        EXPECT_EQ(TextOf(f, L"label_not_trigger"), L"未收到：1");
        ASSERT_TRUE(w.Shot(XShot("board_receiving")));

        // The row menu opens at the pointer: its third entry (30 high, below a padding of 4).
        w.Click(rows->GetItemAt(2), "3");
        ASSERT_TRUE(x_test::PumpUntil([] { return ::FindWindow(L"MenuWnd", nullptr) != nullptr; }, 3000));
        kit_test::PumpFor(300);
        w.Run({"mousemove_relative", "--", "60", std::to_string(4 + 2 * 30 + 15)});
        w.Run({"click", "1"});
        ASSERT_TRUE(x_test::PumpUntil([main] { return !main->opened.empty(); }, 3000));
        EXPECT_EQ(main->opened, (std::vector<std::string>{"AC00003"}));
      },
      true);
  DataManager::GetInstance().setSyncMode(false);
}

// A proxy typed into the editor (and a listed one typed again, refused), three phones bound over two
// proxies by sequential matching and unbound again, everything clicked and typed as a person would.
TEST(BatchX, ProxiesTypedBoundAndUnboundInARealWindow) {
  proxy_test::ArrangePhones(3, [](size_t) { return true; });
  Face().Proxy().SetProxies({proxy_test::SimProxy("10.0.0.1", "1080", "节点1", "user1", "pw1")});
  batch::BindPool pool;
  RunClient(
      [&] {
        ProxyForm* f = ProxyForm::Open(nullptr, "", &pool);
        ASSERT_NE(f, nullptr);
        Placed w = Placed::At(f, 40, 40);
        ASSERT_TRUE(x_test::PumpUntil([f] { return !f->IsLoadingVisible() && f->engine().ipList.size() == 1; }, 15000));
        kit_test::PumpFor(200);

        w.Click(f->FindControl(L"proxy_manager"));
        w.Click(f->FindControl(L"btn_add_ip"));
        AddProxyForm* e = nullptr;
        ASSERT_TRUE(x_test::PumpUntil([&e] {
          e = dynamic_cast<AddProxyForm*>(
              nim_comp::WindowsManager::GetInstance()->GetWindow(AddProxyForm::kClassName, AddProxyForm::kClassName));
          return e && IsWindowVisible(e->GetHWND());
        }, 5000));
        Placed ed = Placed::At(e, 300, 120);
        const std::pair<const wchar_t*, const char*> fields[] = {
            {L"rich_ip_addr", "10.0.0.2"}, {L"rich_port", "1081"}, {L"rich_account", "user2"}, {L"rich_password", "pw2"}};
        for (const auto& [name, text] : fields) {
          ed.Click(e->FindControl(name));
          ed.Run({"type", "--delay", "30", text});
        }
        ASSERT_TRUE(ed.Shot(XShot("proxy_editor")));
        ed.Click(e->FindControl(L"btn_ok"));
        ASSERT_TRUE(x_test::PumpUntil([f] { return f->engine().ipList.size() == 2 && !f->IsLoadingVisible(); }, 10000));
        kit_test::PumpFor(200);
        ASSERT_TRUE(w.Shot(XShot("proxy_list")));

        // The listed proxy's address and port typed again: refused over the window, nothing sent.
        const uint64_t adds = Face().Count(proxy_test::Path(batch::ProxyEngine::kAddPath));
        w.Click(f->FindControl(L"btn_add_ip"));
        ASSERT_TRUE(x_test::PumpUntil([&e] {
          e = dynamic_cast<AddProxyForm*>(
              nim_comp::WindowsManager::GetInstance()->GetWindow(AddProxyForm::kClassName, AddProxyForm::kClassName));
          return e && IsWindowVisible(e->GetHWND());
        }, 5000));
        Placed again = Placed::At(e, 300, 120);
        for (const auto& [name, text] : {std::pair<const wchar_t*, const char*>{L"rich_ip_addr", "10.0.0.1"},
                                         std::pair<const wchar_t*, const char*>{L"rich_port", "1080"}}) {
          again.Click(e->FindControl(name));
          again.Run({"type", "--delay", "30", text});
        }
        again.Click(e->FindControl(L"btn_ok"));
        ASSERT_TRUE(x_test::PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000))
            << "nothing was said";
        EXPECT_EQ(f->lastMessage(), L"【序号:0, IP:10.0.0.1:1080】该代理IP和端口已在列表中，请勿重复添加！");
        ASSERT_TRUE(AnswerBox(true, true, XShot("proxy_listed_again")));
        kit_test::PumpFor(300);
        EXPECT_EQ(Face().Count(proxy_test::Path(batch::ProxyEngine::kAddPath)), adds) << "sent to the service";
        EXPECT_EQ(f->engine().ipList.size(), 2u);

        w.Click(f->FindControl(L"proxy_setting"));
        w.Click(f->FindControl(L"rich_ip_assign_num"));
        w.Run({"key", "ctrl+a"});
        w.Run({"type", "--delay", "30", "2"});
        ASSERT_EQ(f->ipAssignNum(), 2);
        w.Click(f->FindControl(L"btn_assign_ip"));
        ASSERT_TRUE(x_test::PumpUntil([] { return Face().Proxy().Bindings().size() == 3; }, 15000));
        ASSERT_TRUE(x_test::PumpUntil([f] {
          return !f->IsLoadingVisible() && f->engine().deviceMap["AC00003"]->bound;
        }, 15000));
        kit_test::PumpFor(300);
        ASSERT_TRUE(w.Shot(XShot("proxy_bound")));
        w.Click(f->FindControl(L"btn_disconnect_all"));
        ASSERT_TRUE(x_test::PumpUntil([] { return Face().Proxy().Bindings().empty(); }, 15000));
        ASSERT_TRUE(x_test::PumpUntil([f] { return !f->IsLoadingVisible() && !f->engine().deviceMap["AC00001"]->bound; }, 15000));
      },
      true);
  EXPECT_EQ(Face().Proxy().Proxies().size(), 2u);
  const auto bound = Face().Proxy().Commands("AC00003");
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].hw, "proxy -r socks5 -a 10.0.0.2 -p 1081 -s user2 -k pw2 -e") << "the typed proxy, as typed";
  EXPECT_EQ(bound[1].hw, "proxy -c -x");
  for (const char* code : {"AC00001", "AC00002"}) {
    const auto cmds = Face().Proxy().Commands(code);
    ASSERT_EQ(cmds.size(), 2u) << code;
    EXPECT_EQ(cmds[0].intelligent,
              "gm config -a 'proxy.enabled=true;proxy.host=10.0.0.1;proxy.port=1080;proxy.protocol=socks5;"
              "proxy.user=user1;proxy.password=pw1;proxy.originalTargetHost=false'");
  }
}

// A window of the test's own that offers one file for dragging, as a file manager does (GTK on the
// same display: the drop goes through the X server's drag-and-drop protocol).
GtkWidget* FileDragSource(const std::string& path, int x, int y) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 160, 80);
  gtk_window_move(GTK_WINDOW(w), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(w), box);
  static GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
  DataGet give = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer u) {
    gchar* uris[] = {static_cast<gchar*>(u), nullptr};
    gtk_selection_data_set_uris(data, uris);
  };
  g_signal_connect_data(box, "drag-data-get", G_CALLBACK(give), uri, [](gpointer u, GClosure*) { g_free(u); },
                        GConnectFlags(0));
  gtk_widget_show_all(w);
  return w;
}

// A file dragged with the pointer from another window onto the upload window: it is read and listed
// under its lower-cased name, its path kept.
TEST(BatchX, AFileDraggedOntoTheUploadWindowIsListed) {
  const std::string dir = ::testing::TempDir() + "batch-x-drop-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  const kit_test::RemovedAtEnd scratch{dir};
  const std::string file = dir + "/Field Notes.TXT";
  std::ofstream(file) << "notes to take to the phone";
  proxy_test::ArrangePhones(1, [](size_t) { return true; });
  RunClient(
      [&] {
        UploadForm* f = UploadForm::OpenForPhone(nullptr, "AC00001");
        ASSERT_NE(f, nullptr);
        Placed w = Placed::At(f, 300, 60);
        GtkWidget* source = FileDragSource(file, 20, 60);
        ASSERT_TRUE(x_test::PumpUntil([source] { return gtk_widget_get_mapped(source); }, 5000));
        kit_test::PumpFor(300);
        // Press on the source, move in steps past GTK's drag threshold and over the window's file
        // area, release there.
        w.Run({"mousemove", "100", "100", "sleep", "0.1", "mousedown", "1", "sleep", "0.1", "mousemove", "120", "105",
               "sleep", "0.1", "mousemove", "200", "150", "sleep", "0.1", "mousemove", "400", "200", "sleep", "0.1",
               "mousemove", "500", "220", "sleep", "0.2", "mousemove", "510", "225", "sleep", "0.3", "mouseup", "1"});
        ASSERT_TRUE(x_test::PumpUntil([f] { return f->chosen().size() == 1 && f->reading() == 0; }, 10000))
            << "nothing arrived from the drag";
        EXPECT_EQ(f->chosen()[0].path, utf8_to_wide(file)) << "the path as dropped";
        ASSERT_NE(f->chosen()[0].info, nullptr);
        EXPECT_EQ(f->chosen()[0].info->fileName, "field_notes.txt");
        EXPECT_EQ(TextOf(f, L"label_total"), L"已选择：1");
        kit_test::PumpFor(200);
        ASSERT_TRUE(w.Shot(XShot("upload_dropped")));
        gtk_widget_destroy(source);
      },
      true);
}

// ---------------------------------------------------------------------------------------------
// A table of cases walked in real windows, one fixture: each case arranges the service and walks
// its window with the pointer, the keyboard and GTK's file chooser.

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string CaseDir() {
  static std::string dir = [] {
    std::string d = ::testing::TempDir() + "batch-x-cases-" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  static const kit_test::RemovedAtEnd scratch{dir};  // at the program's end
  return dir;
}

bool BoxShown() { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }

// Types `path` into the location field of GTK's file chooser titled `title` and presses Return
// until `taken` holds: the chooser checks a typed path in the background before it takes Return.
bool ChooseInShownFileChooser(const char* title, const std::string& path, const std::function<bool()>& taken) {
  // Found once it can be focused (a search with a command after it prints nothing).
  auto focus = [title] { return x_test::RunTool({"xdotool", "search", "--onlyvisible", "--name", title, "windowfocus"}) == 0; };
  bool open = false;
  for (int64_t end = SteadyMs() + 10000; !open && SteadyMs() < end;) open = focus() || (kit_test::PumpFor(100), false);
  if (!open) return false;
  kit_test::PumpFor(300);
  focus();
  kit_test::PumpFor(200);
  x_test::RunTool({"xdotool", "key", "ctrl+l"});
  kit_test::PumpFor(200);
  x_test::RunTool({"xdotool", "type", "--delay", "10", path});
  for (int i = 0; i < 10; ++i) {
    kit_test::PumpFor(400);
    if (taken()) return true;
    x_test::RunTool({"xdotool", "key", "Return"});
    if (x_test::PumpUntil(taken, 1000)) return true;
  }
  return taken();
}

// The same, returning once the chooser is off the screen too: a click right after it would
// otherwise land on the chooser still closing over the window.
bool ChooseInFileChooser(const char* title, const std::string& path, const std::function<bool()>& taken) {
  auto shown = [title] {
    return x_test::RunTool({"sh", "-c", "xdotool search --onlyvisible --name \"$1\" >/dev/null", "sh", title}) == 0;
  };
  return ChooseInShownFileChooser(title, path, taken) && x_test::PumpUntil([&] { return !shown(); }, 5000);
}

// The upload queue's announcements of one task: its states in order.
struct UploadStates {
  UploadStates() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void* data) {
      auto& task = *static_cast<std::shared_ptr<UploadInfo>*>(data);
      if (states[task->sequence].empty() || states[task->sequence].back() != task->state)
        states[task->sequence].push_back(task->state);
    };
    EventManager::GetInstance().registerEvent(EVENT_UPLOAD_STATE, reg);
  }
  ~UploadStates() { EventManager::GetInstance().unregisterEvent(EVENT_UPLOAD_STATE, this); }
  std::map<int, std::vector<int>> states;  // UI thread only
};

std::wstring LastQueueRowText(UploadForm* f, const wchar_t* label) {
  auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"upload_list"));
  if (!list || list->GetCount() == 0) return L"<none>";
  auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(list->GetCount() - 1)));
  auto* l = row ? dynamic_cast<ui::Label*>(row->FindSubControl(label)) : nullptr;
  return l ? l->GetText() : L"<none>";
}

// A workbook of n proxies in the case's folder.
std::string ProxyWorkbook(int n) {
  return proxy_test::WriteProxyWorkbook(CaseDir() + "/proxies" + std::to_string(n) + ".xlsx", n);
}

class BatchXSteps;
struct XCase {
  const char* name;
  void (*walk)(BatchXSteps&);
};
void PrintTo(const XCase& c, std::ostream* os) { *os << c.name; }

class BatchXSteps : public ::testing::TestWithParam<XCase> {
 public:
  batch::BindPool pool;  // the proxy window's binding threads, joined after the windows are gone
};

// Uninstall from the batch app-command window: 卸载 asks, 确定 sends it, and the list is asked for
// again four seconds later without the apps uninstalled.
void UninstallRefreshedAfterFourSeconds(BatchXSteps&) {
  auto phones = sim::AppFace::MakePhones(3, "127.0.0.1", 1);
  Face().SetPhones(phones);
  Face().ClearFaults();
  SetStorePhones({"AC00001", "AC00002", "AC00003"}, [](size_t) { return false; });
  Face().Batch().SetApps("AC00001", {{"", "com.fakeco.chatter", "畅聊", ""},
                                     {"12", "com.fakeco.clips", "短片秀", ""},
                                     {"13", "com.fakeco.market", "集市", ""}});
  Face().Batch().SetDirectList(true);
  ASSERT_NE(BatchStartForm::Open("AC00001"), nullptr);
  auto* f = dynamic_cast<BatchStartForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
  Placed w = Placed::At(f, 120, 90);
  ASSERT_TRUE(x_test::PumpUntil([f] { return f->apps().size() == 3; }, 10000));
  auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"apps_list_box"));
  ASSERT_TRUE(x_test::PumpUntil([list] { return list->GetItemAt(1)->GetPos().GetHeight() > 0; }));
  kit_test::PumpFor(200);
  w.Click(list->GetItemAt(1));
  ASSERT_EQ(list->GetCurSel(), 1);
  const size_t before = Face().Batch().Requests().size();
  const uint64_t lists = Face().Count("/api/app/command/getPodAppByInstanceCode");
  w.Click(f->FindControl(L"btn_uninstall"));
  const int64_t t0 = SteadyMs();
  ASSERT_TRUE(AnswerBox(true, false, XShot("uninstall_question")));
  ASSERT_TRUE(x_test::PumpUntil([before] { return Face().Batch().Requests().size() == before + 1; }, 10000));
  EXPECT_EQ(Face().Batch().Requests().back().command, "uninstall");
  EXPECT_EQ(Face().Batch().Requests().back().packageName, "com.fakeco.clips");
  ASSERT_TRUE(x_test::PumpUntil(
      [lists] { return Face().Count("/api/app/command/getPodAppByInstanceCode") == lists + 1; }, 10000));
  EXPECT_GE(SteadyMs() - t0, 3900) << "asked again four seconds after the uninstall";
  ASSERT_TRUE(x_test::PumpUntil([f] { return f->apps().size() == 2; }, 5000));
  EXPECT_EQ(f->apps()[1].packageName, "com.fakeco.market");
  kit_test::PumpFor(300);
  EXPECT_TRUE(w.Shot(XShot("uninstall_refreshed")));
}

// A 500-row workbook chosen in the file chooser: refused beside a listed proxy (nothing sent),
// then, with no proxy listed, asked about and taken whole.
void A500RowSheetRefusedBesideProxiesTakenAlone(BatchXSteps& t) {
  proxy_test::ArrangePhones(1, [](size_t) { return true; });
  Face().Proxy().SetProxies({proxy_test::SimProxy("10.0.0.1", "1080")});
  const std::string sheet = ProxyWorkbook(500);
  const std::string addPath = proxy_test::Path(batch::ProxyEngine::kAddPath);
  const uint64_t adds = Face().Count(addPath);
  for (const bool alone : {false, true}) {
    if (alone) Face().Proxy().SetProxies({});
    ProxyForm* f = ProxyForm::Open(nullptr, "", &t.pool);
    ASSERT_NE(f, nullptr);
    Placed w = Placed::At(f, 40, 40);
    const size_t listed = alone ? 0 : 1;
    ASSERT_TRUE(x_test::PumpUntil(
        [f, listed] { return !f->IsLoadingVisible() && f->engine().ipList.size() == listed; }, 15000));
    w.Click(f->FindControl(L"proxy_manager"));
    w.Click(f->FindControl(L"btn_batch_import_ip"));
    ASSERT_TRUE(ChooseInFileChooser("打开", sheet, BoxShown)) << "the workbook was not taken from the chooser";
    if (!alone) {
      EXPECT_EQ(f->lastMessage(), utf8_to_wide(batch::kTooManyText));
      ASSERT_TRUE(AnswerBox(true, true, XShot("sheet_refused")));
      kit_test::PumpFor(300);
      EXPECT_EQ(Face().Count(addPath), adds) << "nothing sent";
      HWND h = f->GetHWND();
      w.Click(f->FindControl(L"closebtn"));
      ASSERT_TRUE(x_test::PumpUntil([h] { return !::IsWindow(h); }, 5000));
      continue;
    }
    EXPECT_EQ(f->lastMessage(), L"共找到500个IP（已去重0个）, 确定导入？");
    ASSERT_TRUE(AnswerBox(true, false, XShot("sheet_question")));
    ASSERT_TRUE(x_test::PumpUntil([f] { return f->engine().ipList.size() == 500 && !f->IsLoadingVisible(); }, 20000));
    kit_test::PumpFor(300);
    EXPECT_TRUE(w.Shot(XShot("sheet_taken")));
  }
  const auto stored = Face().Proxy().Proxies();
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(stored[0].serverName, "线路1");
  EXPECT_EQ(stored[499].ipAddress, "10.9.1.250");
}

// Files chosen in the upload window for the ticked phones, one after another, each through the
// file chooser and 开始上传: a file the service already holds (no PUT), a new one, one whose PUT
// fails, one whose install fails (done, then failed), and one left to the queue as the window
// closes.
void UploadQueueCases(BatchXSteps&) {
  UploadStorage& storage = UploadStorage::Get();
  Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
  Face().ClearFaults();
  storage.server->ClearFaults();
  SetStorePhones({"AC00001", "AC00002", "AC00003"}, [](size_t i) { return i < 2; });
  sim::AppStorageCredentials creds;
  creds.bucket = "upload";
  creds.host = "https://" + storage.host();
  Face().SetStorageCredentials(creds);
  Face().Batch().SetStorage(&storage.face, "upload", "", storage.host());
  HttpManager::GetInstance().setClock([] { return time(nullptr) + 100000; });  // past the refresh age
  HttpManager::GetInstance().reqOssConfig();
  ASSERT_TRUE(x_test::PumpUntil([] { return HttpManager::GetInstance().writeCredentials().bucket == "upload"; }));
  // Contents of this run alone: the service keeps what an earlier run of the case installed, and a
  // file it knows by its MD5 is not uploaded again.
  static int runs = 0;
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++runs);
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = CaseDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string knownBytes = "known app bytes " + tag;
  storage.face.PutObject("upload", "files/apk/old/known.apk", knownBytes);

  struct Step {
    const char* what;
    std::string path;
    std::function<void()> arrange;
    std::vector<int> states;  // what the queue announced for the file
    size_t puts, installs;    // added at the service
    const wchar_t* row;       // the queue row's state
    bool closeWindow;         // the window closed right after 开始上传
  };
  sim::HttpFault putFails;
  putFails.status = 500;
  sim::AppBodyFault installFails;
  installFails.replaceEnvelope = true;
  installFails.code = 500;
  installFails.msg = "安装失败";
  std::vector<Step> steps = {
      {"known to the service", write("known.apk", knownBytes), [] {}, {kUploadRunning, kUploadDone}, 0, 1, L"已完成",
       false},
      {"new", write("fresh.apk", "fresh app bytes " + tag), [] {}, {kUploadRunning, kUploadDone}, 1, 1, L"已完成", false},
      // The storage answers 500 before its face records the PUT.
      {"failing PUT", write("put-fails.apk", "put fails " + tag), [&] { storage.server->SetFault(putFails); },
       {kUploadRunning, kUploadFailed}, 0, 0, L"上传失败", false},
      {"failing install", write("install-fails.apk", "install fails " + tag),
       [&] {
         storage.server->ClearFaults();
         Face().SetBodyFault("/api/app/instance/file", installFails);
       },
       {kUploadRunning, kUploadDone, kUploadFailed}, 1, 0, L"上传失败", false},
      {"window closed", write("after-close.apk", "after close " + tag), [] { Face().ClearFaults(); },
       {kUploadRunning, kUploadDone}, 1, 1, nullptr, true},
  };

  UploadStates seen;
  UploadForm* f = UploadForm::OpenForTicked();
  ASSERT_NE(f, nullptr);
  Placed w = Placed::At(f, 200, 60);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.arrange();
    w.Click(f->FindControl(L"tabitem_0"));
    w.Click(f->FindControl(L"btn_open"));
    ASSERT_TRUE(ChooseInFileChooser("选择文件", step.path, [f] { return f->chosen().size() == 1 && f->reading() == 0; }))
        << "the file was not taken from the chooser";
    ASSERT_NE(f->chosen()[0].info, nullptr);
    const size_t puts = storage.Puts(), installs = Face().Batch().Installs().size();
    const size_t tasks = TaskManager::GetInstance().getTasks().size();
    w.Click(f->FindControl(L"btn_upload"));
    ASSERT_EQ(TaskManager::GetInstance().getTasks().size(), tasks + 1);
    const std::shared_ptr<UploadInfo> task = TaskManager::GetInstance().getTasks().back();
    if (step.closeWindow) {
      HWND h = f->GetHWND();
      w.Click(f->FindControl(L"closebtn"));
      ASSERT_TRUE(x_test::PumpUntil([h] { return !::IsWindow(h); }, 5000));
      f = nullptr;
    }
    ASSERT_TRUE(x_test::PumpUntil(
        [&] { return seen.states[task->sequence] == step.states && !TaskManager::GetInstance().isRunning(); }, 30000))
        << "states: " << ::testing::PrintToString(seen.states[task->sequence]);
    EXPECT_EQ(storage.Puts(), puts + step.puts);
    EXPECT_EQ(Face().Batch().Installs().size(), installs + step.installs);
    if (step.installs) {
      const Json::Value body = Face().Batch().Installs().back();
      EXPECT_EQ(body["fileName"].asString(), task->fileName);
      ASSERT_EQ(body["instanceCodes"].size(), 2u) << "the ticked phones";
    }
    if (!f) continue;
    x_test::PumpUntil([&] { return LastQueueRowText(f, L"label_progress") == step.row; }, 3000);
    EXPECT_EQ(LastQueueRowText(f, L"label_progress"), step.row);
    kit_test::PumpFor(200);
    EXPECT_TRUE(w.Shot(XShot(std::string("upload_") + task->fileName)));
  }
  Face().ClearFaults();
}

TEST_P(BatchXSteps, WalkedInRealWindows) {
  RunClient([this] { GetParam().walk(*this); }, true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchXSteps,
    ::testing::Values(XCase{"UninstallRefreshedAfterFourSeconds", UninstallRefreshedAfterFourSeconds},
                      XCase{"A500RowSheetRefusedBesideProxiesTakenAlone", A500RowSheetRefusedBesideProxiesTakenAlone},
                      XCase{"UploadQueueCases", UploadQueueCases}),
    [](const ::testing::TestParamInfo<XCase>& info) { return std::string(info.param.name); });

}  // namespace
