// Window life messages on the headless backend: activation, new places, the system commands and
// their hooks, the caption's double click and drag, the kit's size-box drag with WM_SIZING, owned
// windows closing with their owner, screen metrics and monitors, the clipboard listener and hot-key
// errors.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit_test_util.h"
#include "ui/clipboard.h"
#include "ui/headless.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

// One message as a test reads it: the number, wParam and what lParam says for that message.
struct Msg {
  UINT msg;
  WPARAM wparam;
  long a = 0, b = 0, c = 0, d = 0;  // RECT or WINDOWPOS fields, or the LOWORD/HIWORD of lParam
  bool operator==(const Msg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{0x" << std::hex << m.msg << std::dec << ", " << m.wparam << ", " << m.a << "," << m.b << ","
            << m.c << "," << m.d << "}";
}

// Hooks show as pseudo messages.
constexpr UINT kHookMaximized = 0x10001, kHookRestored = 0x10002;

bool Watched(UINT msg) {
  switch (msg) {
    case WM_ACTIVATE: case WM_SETFOCUS: case WM_KILLFOCUS: case WM_MOVE: case WM_SIZE: case WM_WINDOWPOSCHANGED:
    case WM_SYSCOMMAND: case WM_NCLBUTTONDBLCLK: case WM_SIZING: case WM_ENTERSIZEMOVE: case WM_EXITSIZEMOVE:
    case WM_CLIPBOARDUPDATE: case WM_DESTROY:
      return true;
    default:
      return false;
  }
}

class LifeForm : public kit_test::TestForm {
 public:
  LifeForm() : TestForm(W(UI_TEST_DATA) + L"life/", L"life.xml") {}
  std::wstring GetWindowClassName() const override { return L"LifeForm"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (Watched(msg) && log) {
      Msg m{msg, wparam};
      if (msg == WM_WINDOWPOSCHANGED) {
        auto* p = reinterpret_cast<WINDOWPOS*>(lparam);
        m = Msg{msg, p->flags & (SWP_NOMOVE | SWP_NOSIZE), p->x, p->y, p->cx, p->cy};
      } else if (msg == WM_SIZING) {
        auto* r = reinterpret_cast<RECT*>(lparam);
        m = Msg{msg, wparam, r->left, r->top, r->right, r->bottom};
      } else if (msg == WM_ACTIVATE) {
        m.a = lparam == 0 ? 0 : 1;  // whether the other window is named
      } else if (msg == WM_MOVE || msg == WM_SIZE || msg == WM_NCLBUTTONDBLCLK || msg == WM_SYSCOMMAND) {
        m.a = GET_X_LPARAM(lparam), m.b = GET_Y_LPARAM(lparam);
      }
      log->push_back(m);
    }
    if (msg == WM_SIZING && keep_aspect) {
      KeepAspect(wparam, reinterpret_cast<RECT*>(lparam));
      return 0;
    }
    return TestForm::HandleMessage(msg, wparam, lparam);
  }
  void OnWindowMaximized() override {
    if (log) log->push_back(Msg{kHookMaximized, 0});
    TestForm::OnWindowMaximized();
  }
  void OnWindowRestored() override {
    if (log) log->push_back(Msg{kHookRestored, 0});
    TestForm::OnWindowRestored();
  }
  // The phone window's rule: the part below the 40-pixel bar and left of the 40-pixel tool column
  // keeps 9:16 (as single-precision products, truncated).
  static void KeepAspect(WPARAM edge, RECT* r) {
    const float f = 16.0f / 9.0f;
    int w = r->right - r->left, h = r->bottom - r->top;
    if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT) {
      h = static_cast<int>(static_cast<float>(w - 40) * f) + 40;
      r->bottom = r->top + h;
    } else if (edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) {
      w = static_cast<int>(static_cast<float>(h - 40) / f) + 40;
      r->left = r->right - w;
    } else {
      w = static_cast<int>(static_cast<float>(h - 40) / f) + 40;
      r->right = r->left + w;
    }
  }
  std::vector<Msg>* log = nullptr;
  bool keep_aspect = false;
};

LifeForm* OpenLife(std::vector<Msg>* log, HWND owner = nullptr) {
  auto* f = new LifeForm();
  f->Create(owner, L"life", 0, 0);
  SetWindowPos(f->GetHWND(), nullptr, 100, 50, 360, 640, SWP_NOZORDER);
  f->ShowWindow();
  kit_test::Pump();
  f->log = log;
  return f;
}

// Pointer steps in screen coordinates, as a user drags.
void DragScreen(HWND hwnd, POINT from, POINT to, int steps = 4) {
  auto client = [&](POINT p) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return POINT{p.x - r.left, p.y - r.top};
  };
  POINT c = client(from);
  headless::MouseMove(hwnd, c.x, c.y);
  headless::ButtonDown(hwnd, c.x, c.y);
  for (int i = 1; i <= steps; ++i) {
    POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    c = client(p);
    headless::MouseMove(hwnd, c.x, c.y);
  }
  c = client(to);
  headless::ButtonUp(hwnd, c.x, c.y);
}

RECT Rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

}  // namespace

TEST(WindowLife, ActivationPlacesAndSystemCommandsInTheSystemsOrder) {
  kit_test::RunOnUi([] {
    headless::SetMonitors({});
    std::vector<Msg> log;
    LifeForm* a = OpenLife(&log);
    HWND ha = a->GetHWND();

    struct Step {
      const char* what;
      std::function<void()> act;
      std::vector<Msg> expect;
    };
    const std::vector<Step> steps = {
        {"move only", [&] { SetWindowPos(ha, nullptr, 120, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
         {{WM_WINDOWPOSCHANGED, SWP_NOSIZE, 120, 60, 360, 640}, {WM_MOVE, 0, 120, 60}}},
        {"size only", [&] { SetWindowPos(ha, nullptr, 0, 0, 400, 700, SWP_NOMOVE | SWP_NOZORDER); },
         {{WM_WINDOWPOSCHANGED, SWP_NOMOVE, 120, 60, 400, 700}, {WM_SIZE, SIZE_RESTORED, 400, 700}}},
        {"both", [&] { MoveWindow(ha, 100, 50, 360, 640, TRUE); },
         {{WM_WINDOWPOSCHANGED, 0, 100, 50, 360, 640}, {WM_MOVE, 0, 100, 50}, {WM_SIZE, SIZE_RESTORED, 360, 640}}},
        {"same place", [&] { MoveWindow(ha, 100, 50, 360, 640, TRUE); }, {}},
        {"maximise", [&] { SendMessage(ha, WM_SYSCOMMAND, SC_MAXIMIZE, 0); },
         {{WM_SYSCOMMAND, SC_MAXIMIZE},
          {WM_WINDOWPOSCHANGED, 0, 0, 0, 1920, 1040},
          {WM_MOVE, 0, 0, 0},
          {WM_SIZE, SIZE_MAXIMIZED, 1920, 1040},
          {kHookMaximized, 0}}},
        {"maximise again", [&] { SendMessage(ha, WM_SYSCOMMAND, SC_MAXIMIZE, 0); }, {{WM_SYSCOMMAND, SC_MAXIMIZE}}},
        {"restore", [&] { SendMessage(ha, WM_SYSCOMMAND, SC_RESTORE | 2, 0); },  // low bits are ignored
         {{WM_SYSCOMMAND, SC_RESTORE | 2},
          {WM_WINDOWPOSCHANGED, 0, 100, 50, 360, 640},
          {WM_MOVE, 0, 100, 50},
          {WM_SIZE, SIZE_RESTORED, 360, 640},
          {kHookRestored, 0}}},
        {"minimise", [&] { SendMessage(ha, WM_SYSCOMMAND, SC_MINIMIZE, 0); },
         {{WM_SYSCOMMAND, SC_MINIMIZE}, {WM_SIZE, SIZE_MINIMIZED, 0, 0}, {WM_ACTIVATE, WA_INACTIVE}, {WM_KILLFOCUS, 0}}},
        {"restore from minimised", [&] { SendMessage(ha, WM_SYSCOMMAND, SC_RESTORE, 0); },
         {{WM_SYSCOMMAND, SC_RESTORE}, {WM_SIZE, SIZE_RESTORED, 360, 640}}},
        {"activate", [&] { SetForegroundWindow(ha); }, {{WM_ACTIVATE, WA_ACTIVE}, {WM_SETFOCUS, 0}}},
    };
    for (const Step& s : steps) {
      log.clear();
      s.act();
      EXPECT_EQ(log, s.expect) << s.what;
    }

    // Another window takes the activation: the first hears it leave, naming the other.
    std::vector<Msg> log_b;
    log.clear();
    LifeForm* b = OpenLife(&log_b);
    EXPECT_EQ(log, (std::vector<Msg>{{WM_ACTIVATE, WA_INACTIVE, 1}, {WM_KILLFOCUS, 0}}));
    log_b.clear();
    SetForegroundWindow(ha);
    EXPECT_EQ(log_b, (std::vector<Msg>{{WM_ACTIVATE, WA_INACTIVE, 1}, {WM_KILLFOCUS, 0}}));
    DestroyWindow(b->GetHWND());
    DestroyWindow(ha);
  });
}

TEST(WindowLife, CaptionButtonsDoubleClickAndDragGoThroughSystemCommands) {
  kit_test::RunOnUi([] {
    headless::SetMonitors({});
    std::vector<Msg> log;
    LifeForm* f = OpenLife(&log);
    HWND h = f->GetHWND();
    headless::Flush(h);
    auto centre = [&](const wchar_t* name) {
      UiRect rc = f->FindControl(name)->GetPos();
      return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    };

    POINT max = centre(L"maxbtn");
    log.clear();
    headless::Click(h, max.x, max.y);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], (Msg{WM_SYSCOMMAND, SC_MAXIMIZE}));
    EXPECT_TRUE(IsZoomed(h));
    headless::Flush(h);
    EXPECT_FALSE(f->FindControl(L"maxbtn")->IsVisible());
    EXPECT_TRUE(f->FindControl(L"restorebtn")->IsVisible());
    POINT restore = centre(L"restorebtn");
    log.clear();
    headless::Click(h, restore.x, restore.y);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], (Msg{WM_SYSCOMMAND, SC_RESTORE}));
    EXPECT_FALSE(IsZoomed(h));
    headless::Flush(h);
    EXPECT_TRUE(f->FindControl(L"maxbtn")->IsVisible());

    // A double click on the caption's empty part: WM_NCLBUTTONDBLCLK with the screen point, then
    // (the window has a maximise button) the maximise command. On a caption button it is a click.
    log.clear();
    headless::DoubleClick(h, 150, 16);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], (Msg{WM_NCLBUTTONDBLCLK, HTCAPTION, 100 + 150, 50 + 16}));
    EXPECT_EQ(log[1], (Msg{WM_SYSCOMMAND, SC_MAXIMIZE}));
    EXPECT_TRUE(IsZoomed(h));
    log.clear();
    headless::DoubleClick(h, 150, 16);
    EXPECT_FALSE(IsZoomed(h));
    EXPECT_EQ(log[1], (Msg{WM_SYSCOMMAND, SC_RESTORE}));
    headless::Flush(h);
    POINT min = centre(L"minbtn");
    log.clear();
    headless::DoubleClick(h, min.x, min.y);
    EXPECT_TRUE(log.empty() || log[0].msg != WM_NCLBUTTONDBLCLK);
    ShowWindow(h, SW_RESTORE);

    // A press on the caption is no move until the pointer moves; then static_cast<int>(SC_MOVE) | static_cast<int>(HTCAPTION) with
    // the press point, the move between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE.
    log.clear();
    headless::MouseMove(h, 150, 16);
    headless::ButtonDown(h, 150, 16);
    headless::ButtonUp(h, 150, 16);
    EXPECT_TRUE(log.empty());
    RECT before = Rect(h);
    DragScreen(h, POINT{before.left + 150, before.top + 16}, POINT{before.left + 150 + 200, before.top + 16 + 100});
    RECT after = Rect(h);
    EXPECT_EQ(after.left, before.left + 200);
    EXPECT_EQ(after.top, before.top + 100);
    EXPECT_EQ(after.right - after.left, 360);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], (Msg{WM_SYSCOMMAND, static_cast<int>(SC_MOVE) | static_cast<int>(HTCAPTION), before.left + 150, before.top + 16}));
    EXPECT_EQ(log[1], (Msg{WM_ENTERSIZEMOVE, 0}));
    EXPECT_EQ(log.back(), (Msg{WM_EXITSIZEMOVE, 0}));
    int moves = 0;
    for (const Msg& m : log) {
      EXPECT_NE(m.msg, static_cast<UINT>(WM_SIZE)) << "a move keeps the size";
      moves += m.msg == WM_MOVE;
    }
    EXPECT_GE(moves, 2);
    DestroyWindow(h);
  });
}

// A caption drag that the window manager carries out: WM_ENTERSIZEMOVE when it takes the move,
// the places as it sets them, and WM_EXITSIZEMOVE once 300 ms have passed without a new place (an
// end armed before a later place is dropped), once only.
TEST(WindowLife, AMoveTheWindowManagerMakesEndsAQuietWhileAfterItsLastPlace) {
  kit_test::RunOnUi([] {
    std::vector<Msg> log;
    LifeForm* f = OpenLife(&log);
    HWND h = f->GetHWND();
    headless::SetWindowManagerMoves(h, true);
    MoveWindow(h, 100, 50, 360, 640, TRUE);
    log.clear();
    headless::MouseMove(h, 150, 16);
    headless::ButtonDown(h, 150, 16);
    headless::MouseMove(h, 160, 20);  // past the threshold: the move is handed to the manager
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], (Msg{WM_SYSCOMMAND, static_cast<int>(SC_MOVE) | static_cast<int>(HTCAPTION), 250, 66}));
    EXPECT_EQ(log[1], (Msg{WM_ENTERSIZEMOVE, 0}));
    EXPECT_EQ(f->GetPos().left, 100) << "the manager moves the window, not the kit";
    // No loop turn runs while the manager places the window: the end armed at the start is stale
    // by the time its turn comes.
    g_usleep(200 * 1000);
    MoveWindow(h, 140, 70, 360, 640, TRUE);
    // The end is armed inside the call, as the place is set, and the window's place messages run
    // after it: the clock is read before the call, so the quiet while is never counted short.
    const gint64 last_place = g_get_monotonic_time();
    MoveWindow(h, 180, 90, 360, 640, TRUE);
    auto exits = [&] { return std::count(log.begin(), log.end(), Msg{WM_EXITSIZEMOVE, 0}); };
    gint64 ended = 0;
    while (g_get_monotonic_time() - last_place < 5 * 1000 * 1000 && !ended) {
      g_main_context_iteration(nullptr, FALSE);
      if (exits() > 0) ended = g_get_monotonic_time();
      g_usleep(1000);
    }
    ASSERT_TRUE(ended) << "the move never ended";
    EXPECT_GE(ended - last_place, 300 * 1000) << "ended before 300 ms without a new place";
    kit_test::PumpFor(400);
    EXPECT_EQ(exits(), 1);
    EXPECT_EQ(log.back(), (Msg{WM_EXITSIZEMOVE, 0}));
    int moves = 0;
    for (const Msg& m : log) moves += m.msg == WM_MOVE;
    EXPECT_EQ(moves, 2);
    headless::ButtonUp(h, 10, 10);  // the manager lets the pointer go
    DestroyWindow(h);
  });
}

// Every edge and corner of the kit's size box, dragged outwards and inwards: WM_SIZING sees a
// rectangle within the size limits whose undragged edges stay, and the window's change to it is
// what applies, so the phone's 9:16 holds within a pixel.
TEST(WindowLife, SizingKeepsTheAspectTheWindowAsksForThroughEveryEdge) {
  kit_test::RunOnUi([] {
    headless::SetMonitors({});
    std::vector<Msg> log;
    LifeForm* f = OpenLife(&log);
    f->keep_aspect = true;
    HWND h = f->GetHWND();
    struct Edge {
      const char* name;
      float fx, fy;  // where on the window (0 left/top, 1 right/bottom)
      int dx, dy;
      WPARAM wmsz;
    } edges[] = {
        {"left", 0, 0.5f, -60, 0, WMSZ_LEFT},          {"right", 1, 0.5f, 70, 0, WMSZ_RIGHT},
        {"top", 0.5f, 0, 0, -90, WMSZ_TOP},            {"bottom", 0.5f, 1, 0, 110, WMSZ_BOTTOM},
        {"top-left", 0, 0, -40, -80, WMSZ_TOPLEFT},    {"top-right", 1, 0, 40, -80, WMSZ_TOPRIGHT},
        {"bottom-left", 0, 1, -40, 60, WMSZ_BOTTOMLEFT}, {"bottom-right", 1, 1, 30, 90, WMSZ_BOTTOMRIGHT},
    };
    for (const Edge& e : edges) {
      for (int sign : {1, -1}) {
        SCOPED_TRACE(std::string(e.name) + (sign > 0 ? " outwards" : " inwards"));
        MoveWindow(h, 300, 200, 360, 640, TRUE);
        RECT before = Rect(h);
        POINT from{before.left + static_cast<long>(e.fx * (before.right - before.left - 1)),
                   before.top + static_cast<long>(e.fy * (before.bottom - before.top - 1))};
        log.clear();
        DragScreen(h, from, POINT{from.x + sign * e.dx, from.y + sign * e.dy});
        RECT r = Rect(h);
        int w = r.right - r.left - 40, hh = r.bottom - r.top - 40;
        EXPECT_LE(std::abs(w * 16.0 / 9.0 - hh), 16.0 / 9.0 + 0.01) << w << "x" << hh;
        EXPECT_LE(std::abs(hh * 9.0 / 16.0 - w), 1.0) << w << "x" << hh;
        // The edges opposite the dragged ones stay where they were.
        bool left = e.wmsz == WMSZ_LEFT || e.wmsz == WMSZ_TOPLEFT || e.wmsz == WMSZ_BOTTOMLEFT;
        bool top = e.wmsz == WMSZ_TOP || e.wmsz == WMSZ_TOPLEFT || e.wmsz == WMSZ_TOPRIGHT;
        if (left) EXPECT_EQ(r.right, before.right);
        else EXPECT_EQ(r.left, before.left);
        if (top) EXPECT_EQ(r.bottom, before.bottom);
        else EXPECT_EQ(r.top, before.top);
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front(), (Msg{WM_ENTERSIZEMOVE, 0}));
        EXPECT_EQ(log.back(), (Msg{WM_EXITSIZEMOVE, 0}));
        int sizing = 0;
        for (const Msg& m : log)
          if (m.msg == WM_SIZING) {
            ++sizing;
            EXPECT_EQ(m.wparam, e.wmsz);
            EXPECT_GE(m.c - m.a, 120) << "the proposal keeps the minimum width";
            EXPECT_GE(m.d - m.b, 200) << "the proposal keeps the minimum height";
          }
        EXPECT_EQ(sizing, 4) << "one WM_SIZING per pointer step";
      }
    }
    // Pushed below the minimum: the proposal stops there, the dragged edge does not pass it.
    MoveWindow(h, 300, 200, 360, 640, TRUE);
    f->keep_aspect = false;
    DragScreen(h, POINT{300 + 359, 200 + 320}, POINT{300 + 359 - 500, 200 + 320});
    RECT r = Rect(h);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.right - r.left, 120);
    // What a window manager's own resizing keeps to.
    f->SetSizeAspect(UiSize{40, 40}, 9.0 / 16.0);
    UiSize base;
    EXPECT_DOUBLE_EQ(headless::SizeAspect(h, &base), 9.0 / 16.0);
    EXPECT_EQ(base, (UiSize{40, 40}));
    DestroyWindow(h);
  });
}

// A window destroyed with windows it owns: they go first, newest first, each with its own
// destruction, and an owned window's owner is never left disabled behind a box that is gone.
TEST(WindowLife, DestroyingAnOwnerFirstDestroysWhatItOwns) {
  kit_test::RunOnUi([] {
    std::vector<std::wstring> order;
    struct Named : kit_test::TestForm {
      Named(std::wstring n, std::vector<std::wstring>* o)
          : TestForm(W(UI_TEST_DATA) + L"life/", L"life.xml"), name(std::move(n)), order(o) {}
      LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
        if (msg == WM_DESTROY) order->push_back(L"destroy " + name);
        return TestForm::HandleMessage(msg, wparam, lparam);
      }
      void OnFinalMessage(HWND hwnd) override {
        order->push_back(L"final " + name);
        TestForm::OnFinalMessage(hwnd);
      }
      std::wstring name;
      std::vector<std::wstring>* order;
    };
    auto* owner = new Named(L"owner", &order);
    HWND ho = owner->Create(nullptr, L"owner", 0, 0);
    owner->ShowWindow();
    auto* box = new Named(L"box", &order);
    HWND hb = box->Create(ho, L"box", 0, 0);
    box->ShowModalFake(ho);
    EXPECT_FALSE(IsWindowEnabled(ho));
    auto* pop = new Named(L"popup", &order);
    HWND hp = pop->Create(hb, L"popup", WS_POPUP, WS_EX_TOOLWINDOW);
    pop->ShowWindow(true, false);
    auto* other = new Named(L"unowned", &order);
    HWND hu = other->Create(nullptr, L"unowned", 0, 0);

    DestroyWindow(ho);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"destroy popup", L"final popup", L"destroy box", L"final box",
                                                 L"destroy owner", L"final owner"}));
    EXPECT_FALSE(IsWindow(hb));
    EXPECT_FALSE(IsWindow(hp));
    EXPECT_TRUE(IsWindow(hu)) << "a window of nobody's stays";
    DestroyWindow(hu);
  });
}

TEST(WindowLife, ScreenMetricsMonitorsAndWorkAreas) {
  kit_test::RunOnUi([] {
    // Two monitors side by side, the primary on the right, each with its own task bar.
    headless::SetMonitors({MONITORINFO{sizeof(MONITORINFO), {-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, 0},
                           MONITORINFO{sizeof(MONITORINFO), {0, 0, 1920, 1080}, {0, 0, 1920, 1040},
                                       MONITORINFOF_PRIMARY}});
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1280);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 1040);

    auto* f = new LifeForm();
    HWND h = f->Create(nullptr, L"life", 0, 0);
    struct Case {
      RECT at;
      DWORD flags;
      bool null;
      long work_bottom;
    } cases[] = {
        {{-900, 100, -500, 400}, MONITOR_DEFAULTTONEAREST, false, 984},  // wholly on the left one
        {{-100, 100, 300, 400}, MONITOR_DEFAULTTONEAREST, false, 1040},  // mostly on the primary
        {{-300, 100, 100, 400}, MONITOR_DEFAULTTONEAREST, false, 984},   // mostly on the left one
        {{-900, 2000, -500, 2300}, MONITOR_DEFAULTTONEAREST, false, 984},  // below the left one
        {{2500, 100, 2900, 400}, MONITOR_DEFAULTTONEAREST, false, 1040},   // right of the primary
        {{-900, 2000, -500, 2300}, MONITOR_DEFAULTTOPRIMARY, false, 1040},
        {{-900, 2000, -500, 2300}, MONITOR_DEFAULTTONULL, true, 0},
    };
    for (const Case& c : cases) {
      MoveWindow(h, c.at.left, c.at.top, c.at.right - c.at.left, c.at.bottom - c.at.top, TRUE);
      HMONITOR m = MonitorFromWindow(h, c.flags);
      ASSERT_EQ(m == nullptr, c.null) << c.at.left << "," << c.at.top;
      if (!m) continue;
      MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
      ASSERT_TRUE(GetMonitorInfo(m, &info));
      EXPECT_EQ(info.rcWork.bottom, c.work_bottom) << c.at.left << "," << c.at.top;
      EXPECT_EQ((info.dwFlags & MONITORINFOF_PRIMARY) != 0, c.work_bottom == 1040);
    }
    MoveWindow(h, -900, 100, 400, 300, TRUE);
    ASSERT_TRUE(GetWorkAreaOfWindow(h, &work));
    EXPECT_EQ(work.left, -1280);
    // Maximised, a window fills its own monitor's work area.
    ShowWindow(h, SW_MAXIMIZE);
    RECT r = Rect(h);
    EXPECT_EQ(r.left, -1280);
    EXPECT_EQ(r.bottom, 984);
    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    EXPECT_FALSE(GetMonitorInfo(reinterpret_cast<HMONITOR>(7), &info));
    // The window's icon, from the theme.
    EXPECT_FALSE(headless::HasIcon(h));
    EXPECT_FALSE(f->SetIcon(L"no/such/icon.png"));
    EXPECT_TRUE(f->SetIcon(W(UI_TEST_DATA) + L"img/a.png"));
    EXPECT_TRUE(headless::HasIcon(h));
    DestroyWindow(h);
    headless::SetMonitors({});
  });
}

TEST(WindowLife, ClipboardListenerPostsUpdatesUntilRemovedOrDestroyed) {
  kit_test::RunOnUi([] {
    std::vector<Msg> log;
    LifeForm* f = OpenLife(&log);
    HWND h = f->GetHWND();
    EXPECT_FALSE(AddClipboardFormatListener(nullptr));
    ASSERT_TRUE(AddClipboardFormatListener(h));
    EXPECT_FALSE(AddClipboardFormatListener(h)) << "once per window";
    log.clear();
    Clipboard::SetText(L"one");
    EXPECT_TRUE(log.empty()) << "posted, not sent";
    kit_test::Pump();
    EXPECT_EQ(log, (std::vector<Msg>{{WM_CLIPBOARDUPDATE, 0}}));
    ASSERT_TRUE(RemoveClipboardFormatListener(h));
    EXPECT_FALSE(RemoveClipboardFormatListener(h));
    log.clear();
    Clipboard::SetText(L"two");
    kit_test::Pump();
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(AddClipboardFormatListener(h));
    f->log = nullptr;
    DestroyWindow(h);
    Clipboard::SetText(L"three");  // the gone window's listener drops itself
    kit_test::Pump();
    auto* g = new LifeForm();
    HWND h2 = g->Create(nullptr, L"life", 0, 0);
    EXPECT_TRUE(AddClipboardFormatListener(h2));
    DestroyWindow(h2);
  });
}

TEST(WindowLife, HotKeyFailuresSayWhy) {
  kit_test::RunOnUi([] {
    auto* f = new LifeForm();
    HWND h = f->Create(nullptr, L"life", 0, 0);
    headless::HoldHotKeyElsewhere(MOD_CONTROL | MOD_WIN, 'A', true);
    struct Case {
      const char* what;
      HWND hwnd;
      int id;
      UINT mods, vk;
      BOOL ok;
      DWORD error;
    } cases[] = {
        {"free key", h, 1, MOD_CONTROL | MOD_NOREPEAT, 'Q', TRUE, ERROR_SUCCESS},
        {"held by another program", h, 2, MOD_CONTROL | MOD_WIN | MOD_NOREPEAT, 'A', FALSE, ERROR_HOTKEY_ALREADY_REGISTERED},
        {"held by this program", h, 3, MOD_CONTROL, 'Q', FALSE, ERROR_HOTKEY_ALREADY_REGISTERED},
        {"id taken", h, 1, MOD_ALT, 'W', FALSE, ERROR_HOTKEY_ALREADY_REGISTERED},
        {"no key", h, 4, MOD_ALT, 0, FALSE, ERROR_INVALID_PARAMETER},
        {"no window", reinterpret_cast<HWND>(0x7), 5, MOD_ALT, 'E', FALSE, ERROR_INVALID_WINDOW_HANDLE},
        {"Win with Ctrl, free", h, 6, MOD_CONTROL | MOD_WIN, 'B', TRUE, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
      SetLastError(12345);
      EXPECT_EQ(RegisterHotKey(c.hwnd, c.id, c.mods, c.vk), c.ok) << c.what;
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_TRUE(UnregisterHotKey(h, 1));
    EXPECT_FALSE(UnregisterHotKey(h, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
    headless::HoldHotKeyElsewhere(MOD_CONTROL | MOD_WIN, 'A', false);
    EXPECT_TRUE(RegisterHotKey(h, 2, MOD_CONTROL | MOD_WIN, 'A')) << "given up by the other program";
    UnregisterHotKey(h, 2);
    UnregisterHotKey(h, 6);
    DestroyWindow(h);
  });
}
