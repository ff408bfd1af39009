// phonedesk_walk: the desktop client as a person meets it, for the main job. Starts the stand-in
// service and phonedesk against it in a real window (an Xvfb of its own when there is no display):
// the version check, then the sign-in window.
//
// Without a display it signs in through the window with the sim's test account, driven with
// xdotool: an SMS code asked for and typed (the code read from the sim's side, never from the
// client), 自动登录 ticked, the main window with the account's 51 phones in four groups (two
// that play, one under maintenance, one about to expire, a failed one, one being changed, 42 more,
// three of kind 4),
// an empty search that previews them in the grid, its next page and back, the two that play each opened with a click on its tile
// (live video, turned, an edge dragged, closed, with the times from the click to the window and to
// its first picture; in the first, a direction pad mapped and W held over it), the first phone bound to a proxy from its tile menu's 代理IP, a macro plan
// imported from a plan file and run on the two that play (its taps timed at the sim), the settings
// window opened from the caption's 设置 with two values changed and saved, a new group named and a phone granted by password to the sim's second account from the
// grant page, then the transfer page, then (the pre-sale campaign being on, its entry pop-up dragged off the caption at
// the start) a deposit paid from the pre-sale box through to its result, two phones renewed with
// activation codes from the activation page's renewal tree, the kind-4 phones rebooted
// from the batch menu (their tiles' status texts until the restart check clears them), the
// model-change window from the batch menu over the phones left ticked (closed with nothing sent), and with
// build 48 on offer the about page's 检查更新: the update window, the signed installer downloaded,
// verified and started; then a second start that signs in by itself with the stored token.
// It saves a screenshot of each window it passes through under --out and prints one line per step
// with the screenshot's path. With a display it leaves the window to the person
// (the sim's SMS codes are printed here) and ends when phonedesk does.
//
//   phonedesk_walk --phonedesk PATH --out DIR
#include <sys/stat.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "phonedesk_run.h"
#include "sim/stream_input.h"

using namespace phonedesk_run;

namespace {

constexpr uint32_t kBlue = kThemeBlue;
// The update window (480 x 400) and its "立即更新" button's centre.
constexpr int kUpdateWidth = 480, kUpdateHeight = 400, kUpdateButtonX = 397, kUpdateButtonY = 363;
const char* const kAccount = sim::AppFace::kPasswordPhone;
// The settings window (750 x 590) and, in its window coordinates, "超清" of 画质设置, the 每行排列
// edit and "保存".
constexpr int kSettingsWidth = 750, kSettingsHeight = 590;
constexpr int kQuality1X = 326, kQuality1Y = 160, kColumnsX = 337, kColumnsY = 352, kSaveX = 676, kSaveY = 562;
// The pre-sale entry pop-up.
constexpr int kEntryWidth = 78, kEntryHeight = 80;
// The main window's left column (云手机, 购买续费), the shop page's 激活码 tab, the activation page's
// 激活码续费, its renewal tree (left edge, middle of its first node, row height), code box,
// 确认激活, and the 关闭 of its result page.
constexpr int kNavX = 42, kNavPhonesY = 78, kNavShopY = 122, kActiveTabX = 289, kShopTabY = 72;
constexpr int kRenewModeX = 208, kActiveModeY = 126;
constexpr int kActiveTreeX = 101, kActiveNodeY = 192, kActiveRowStep = 30;
constexpr int kActiveCodesX = 600, kActiveCodesY = 260, kActiveExchangeX = 438, kActiveExchangeY = 768;
constexpr int kActiveCloseX = 895, kActiveCloseY = 647;

void Step(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool Fail(const std::string& what, Program* p = nullptr) {
  std::fprintf(stderr, "phonedesk_walk: %s\n", what.c_str());
  if (p) std::fprintf(stderr, "phonedesk said:\n%s", p->Output().c_str());
  return false;
}

// A window's screenshot once its pixel at (x, y) shows the theme's blue (it has been drawn).
bool Screenshot(const WindowInfo& w, const std::string& path, int x, int y) {
  Shot s;
  return ShotWhenDrawn(s, w, path, x, y);
}

// The number after `prefix` in the program's output (the last such line), -1 when none.
long long NumberAfter(const std::string& text, const std::string& prefix) {
  size_t at = text.rfind(prefix);
  if (at == std::string::npos) return -1;
  return atoll(text.c_str() + at + prefix.size());
}

// A phone window by its title, once it is mapped.
bool WaitForTitled(const std::string& title, WindowInfo& w, int ms = 20000) {
  for (int64_t end = NowMs() + ms; NowMs() < end; usleep(100000)) {
    auto list = FindWindows({"--name", title});
    if (!list.empty()) {
      w = list.front();
      return true;
    }
  }
  return false;
}

// Reads the window's geometry until `done` holds for it or `ms` pass, `pauseUs` apart; `out` keeps
// the last geometry read. A step's result is waited for, since a loaded machine can take seconds.
template <class Done>
bool WaitGeometry(const std::string& id, WindowInfo& out, Done done, int ms = 10000, int pauseUs = 50000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (Geometry(id, out) && done(out)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    usleep(pauseUs);
  }
}

// The screen point of the picture's point (px, py) of a 720 x 1280 phone in an upright phone window:
// the video area lies under the 40-high title bar and left of the 40-wide side box, at 9:16.
std::pair<int, int> PictureToScreen(const WindowInfo& w, int px, int py) {
  return {w.x + px * (w.width - 40) / 720, w.y + 40 + py * (w.height - 40) / 1280};
}

// The phone's inputs at the node after index `from`, of one type (0: all).
std::vector<sim::StreamInput> NodeInputs(Service& service, const std::string& code, uint32_t type, size_t from) {
  std::vector<sim::StreamInput> all = service.node()->Inputs(code), out;
  for (size_t i = from; i < all.size(); ++i)
    if (type == 0 || all[i].type == type) out.push_back(all[i]);
  return out;
}

// Waits up to `ms` for the phone's touches after `from` to end with a release; all of them.
std::vector<sim::StreamInput> TouchesUntilRelease(Service& service, const std::string& code, size_t from,
                                                  int ms = 10000) {
  std::vector<sim::StreamInput> touches;
  for (int64_t end = NowMs() + ms;; usleep(20000)) {
    touches = NodeInputs(service, code, sim::kInTouch, from);
    for (const auto& t : touches)
      if (t.action == 1) return touches;
    if (NowMs() >= end) return touches;
  }
}

// GCC 12 sees a possible overlap in the std::string concatenation below that cannot happen (a
// known false positive of its -Wrestrict in inlined string code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string Point(const std::pair<int, int>& p) {
  return "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
}
#pragma GCC diagnostic pop

// What a touch series looks like at the node: the press, the moves and the release.
std::string DescribeTouches(const std::vector<sim::StreamInput>& touches) {
  int moves = 0;
  std::string press = "no press", release = "no release", last;
  for (const auto& t : touches) {
    if (t.points.empty()) continue;
    if (t.action == 0) press = "press " + Point(t.points[0]);
    if (t.action == 2) ++moves, last = Point(t.points[0]);
    if (t.action == 1) release = "release " + Point(t.points[0]);
  }
  std::string text = press;
  if (moves) text += ", " + std::to_string(moves) + " moves to " + last;
  return text + ", " + release;
}

bool Near(const std::pair<int, int>& got, int x, int y) {
  // A screen pixel is about two of the phone's: a few screen pixels of slack.
  return std::abs(got.first - x) <= 12 && std::abs(got.second - y) <= 12;
}

// Whether window `upper` lies above window `lower` on the screen: xwininfo lists the root's children
// top first (no window manager: the programs' own windows are the root's children).
bool Above(const std::string& upper, const std::string& lower) {
  std::string out;
  RunTool({"xwininfo", "-root", "-children"}, &out);
  auto at = [&out](const std::string& id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(id));
    return out.find(hex);
  };
  const size_t u = at(upper), l = at(lower);
  return u != std::string::npos && (l == std::string::npos || u < l);
}

// Input in the phone's open window as a person gives it, checked at the stream node: a tap on the
// picture, a drag across it, typed text and the Enter key.
bool WalkInput(Program& p, Service& service, const WindowInfo& m, const WindowInfo& w, const std::string& code,
               bool sdk, const std::string& out) {
  // A new window goes on top of the main window. (Seen under load: one left under it; a window
  // manager's task bar would raise it, which is what this does then.)
  if (!Above(w.id, m.id)) {
    Step("  " + code + "'s window lies under the main window: raised");
    RunTool({"xdotool", "windowraise", w.id});
    for (int64_t end = NowMs() + 3000; NowMs() < end && !Above(w.id, m.id);) usleep(50000);
  }
  const auto tap = PictureToScreen(w, 360, 640);
  size_t from = service.node()->Inputs(code).size();
  RunTool({"xdotool", "mousemove", std::to_string(tap.first), std::to_string(tap.second), "sleep", "0.05", "click", "1"});
  auto touches = TouchesUntilRelease(service, code, from);
  if (touches.size() < 2 || touches.front().action != 0 || touches.front().points.empty() ||
      !Near(touches.front().points[0], 360, 640)) {
    // Where the window was then and whether it was mapped, for a tap that missed it.
    std::string info;
    RunTool({"xwininfo", "-id", w.id}, &info);
    const std::string shot = out + "/6b-" + code + "-tap-missed.png";
    RunTool({"import", "-window", "root", shot});
    return Fail("the tap on " + code + "'s picture centre at " + Point(tap) + " (window read at " +
                    std::to_string(w.x) + "," + std::to_string(w.y) + ") reached the node as: " +
                    DescribeTouches(touches) + "; the window now:" + info + "; the screen: " + shot,
                &p);
  }
  Step("  tapped the picture's centre (360,640): the node got " + DescribeTouches(touches));

  const auto a = PictureToScreen(w, 200, 300), b = PictureToScreen(w, 520, 900);
  from = service.node()->Inputs(code).size();
  std::vector<std::string> drag{"xdotool", "mousemove", std::to_string(a.first), std::to_string(a.second), "sleep",
                                "0.05", "mousedown", "1"};
  // Pointer steps further apart than the window's 40 ms between moves, so that none is dropped.
  for (int i = 1; i <= 5; ++i)
    drag.insert(drag.end(), {"sleep", "0.08", "mousemove", std::to_string(a.first + (b.first - a.first) * i / 5),
                             std::to_string(a.second + (b.second - a.second) * i / 5)});
  drag.insert(drag.end(), {"sleep", "0.1", "mouseup", "1"});
  RunTool(drag);
  touches = TouchesUntilRelease(service, code, from);
  // Every move on the way from a to b, the last one at b (a busy window takes queued moves together
  // and passes only the latest of them on, which still goes before the release).
  int moves = 0;
  bool onTheWay = true;
  std::pair<int, int> last{-1, -1};
  for (const auto& t : touches) {
    if (t.action != 2 || t.points.empty()) continue;
    ++moves;
    const auto& m = t.points[0];
    onTheWay = onTheWay && m.first >= 200 - 12 && m.first <= 520 + 12 && m.second >= 300 - 12 && m.second <= 900 + 12;
    last = m;
  }
  const bool dragged = moves >= 1 && onTheWay && Near(last, 520, 900) && touches.front().action == 0 &&
                       !touches.front().points.empty() && Near(touches.front().points[0], 200, 300) &&
                       touches.back().action == 1;
  if (!dragged) return Fail("the drag across " + code + "'s picture reached the node as: " + DescribeTouches(touches), &p);
  Step("  dragged from (200,300) to (520,900) on the picture: the node got " + DescribeTouches(touches));

  // The window takes the keyboard as a window manager would give it on the click (Xvfb runs none).
  from = service.node()->Inputs(code).size();
  RunTool({"xdotool", "windowfocus", "--sync", w.id});
  RunTool({"xdotool", "type", "--delay", "60", "ok"});
  RunTool({"xdotool", "key", "Return"});
  // With the PC's input method (the default) characters go as text, the Enter key as the phone's
  // key code (Android's through the player library, a Linux input code through the SDK).
  const int enter = sdk ? 28 : 66;
  std::string text;
  std::vector<std::pair<int, bool>> keys;
  for (int64_t end = NowMs() + 10000; NowMs() < end; usleep(20000)) {
    text.clear();
    keys.clear();
    for (const auto& in : NodeInputs(service, code, 0, from)) {
      if (in.type == sim::kInString) text += in.text;
      if (in.type == sim::kInKey) keys.emplace_back(in.keyCode, in.down);
    }
    if (text == "ok" && keys.size() >= 2) break;
  }
  const std::vector<std::pair<int, bool>> want{{enter, true}, {enter, false}};
  if (text != "ok" || keys != want)
    return Fail("typed \"ok\" and Enter in " + code + "'s window; the node got the text \"" + text + "\" and " +
                    std::to_string(keys.size()) + " key events",
                &p);
  Shot shot;
  const std::string path = out + "/6b-" + code + "-input.png";
  shot.Take(w, path);
  Step("  typed \"ok\" and Enter: the node got the text \"ok\" and key " + std::to_string(enter) +
       " down and up: " + path);
  return true;
}

// The screenshot tool (sixth in the side list of a player phone's window): the service's picture
// saved as a PNG in the user's screenshot folder.
bool WalkScreenshot(Program& p, Service& service, const WindowInfo& w, const std::string& code) {
  const std::string folder = service.root() + "/data/Ombrel/Screenshot";
  auto pngs = [&folder] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().extension() == ".png") out.push_back(e.path().string());
    return out;
  };
  const size_t before = pngs().size();
  const size_t asked = service.face().Received("/api/admin/app/instance/hsOrBdScreenshot").size();
  ClickAt(w, w.width - 20, 317);
  // The download lands under its final name: a whole PNG there.
  std::string saved;
  int width = 0, height = 0;
  for (int64_t end = NowMs() + 10000; NowMs() < end && saved.empty(); usleep(100000)) {
    const auto now = pngs();
    if (now.size() <= before) continue;
    for (const auto& f : now) {
      cairo_surface_t* s = cairo_image_surface_create_from_png(f.c_str());
      if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        saved = f;
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
      }
      cairo_surface_destroy(s);
    }
  }
  const auto requests = service.face().Received("/api/admin/app/instance/hsOrBdScreenshot");
  if (saved.empty() || requests.size() <= asked || requests.back().body.find(code) == std::string::npos)
    return Fail("the screenshot tool in " + code + "'s window: " + std::to_string(requests.size() - asked) +
                    " request(s) for " + code + " at the sim, no PNG in " + folder,
                &p);
  Step("  clicked the screenshot tool: the sim was asked for " + code + "'s picture, saved as a " +
       std::to_string(width) + "x" + std::to_string(height) + " PNG: " + saved);
  return true;
}

// The key-position tool (tenth in the side list of a phone window) and, on its bar under the
// video (40 high), 方向键 (adds the direction pad), 清空 and the 开启 switch, in window coordinates
// from the bar's left.
constexpr int kKeyposToolY = 477, kCrossButtonX = 42, kClearButtonX = 200, kEnableSwitchX = 270;

// Key mapping in the phone's window as a person sets it up: the key-position bar opened, a
// direction pad added, mapping switched on (the notice about the input method answered), W held
// over the picture; the node gets a touch that slides up from the pad's centre and no key. Then
// mapping off, the pad cleared and the bar closed, as the window was.
bool WalkKeyBoxes(Program& p, Service& service, WindowInfo& w, const std::string& code, const std::string& out) {
  const int64_t started = NowMs();
  const int height = w.height;
  ClickAt(w, w.width - 20, kKeyposToolY);
  WindowInfo b;
  if (!WaitGeometry(w.id, b, [height](const WindowInfo& g) { return g.height == height + 40; }))
    return Fail("the key-position tool in " + code + "'s window: no bar (" + std::to_string(b.height) + " high)", &p);
  const int barY = b.height - 20;
  ClickAt(b, kCrossButtonX, barY);
  usleep(300000);
  ClickAt(b, kEnableSwitchX, barY);
  // 开启 tells once that mapping turns the input method off: its one button, 朕知道了.
  WindowInfo box;
  if (!p.WaitForWindow(kBoxWidth, 0, box, 5000)) return Fail("no notice after 开启 in " + code + "'s window", &p);
  usleep(200000);
  ClickAt(box, box.width - 20 - 40, box.height - 20 - 15);
  for (int64_t end = NowMs() + 5000; NowMs() < end && !p.Windows(kBoxWidth, 0).empty();) usleep(50000);
  if (!p.Windows(kBoxWidth, 0).empty()) return Fail("the notice after 开启 stayed open", &p);
  usleep(300000);
  const std::string path = out + "/6c-" + code + "-key-boxes.png";
  Shot().Take(b, path);
  // W held (the window given the keyboard, as a window manager would on a click) until the slide
  // has reached the node in full (a press and six steps), then let go.
  const size_t from = service.node()->Inputs(code).size();
  RunTool({"xdotool", "windowfocus", "--sync", w.id});
  RunTool({"xdotool", "keydown", "w"});
  for (int64_t end = NowMs() + 5000; NowMs() < end && NodeInputs(service, code, sim::kInTouch, from).size() < 7;)
    usleep(20000);
  RunTool({"xdotool", "keyup", "w"});
  const auto touches = TouchesUntilRelease(service, code, from, 5000);
  const size_t keys = NodeInputs(service, code, sim::kInKey, from).size();
  std::pair<int, int> previous{-1, -1};
  bool up = !touches.empty() && touches.front().action == 0 && touches.back().action == 1;
  int moves = 0;
  for (const auto& t : touches) {
    if (t.action != 2 || t.points.empty()) continue;
    up = up && (previous.second < 0 || t.points[0].second < previous.second);
    previous = t.points[0];
    ++moves;
  }
  if (!up || moves < 3 || keys != 0)
    return Fail("W held over " + code + "'s direction pad reached the node as: " + DescribeTouches(touches) + " and " +
                    std::to_string(keys) + " key events",
                &p);
  // Back as it was: mapping off, the pad cleared, the bar closed.
  ClickAt(b, kEnableSwitchX, barY);
  ClickAt(b, kClearButtonX, barY);
  ClickAt(b, b.width - 20, kKeyposToolY);
  if (!WaitGeometry(w.id, w, [height](const WindowInfo& g) { return g.height == height; }))
    return Fail("the key-position bar in " + code + "'s window did not close", &p);
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", (NowMs() - started) / 1000.0);
  Step("  key bar: 方向键 added, 开启 (its notice answered 朕知道了), W held: the node got " + DescribeTouches(touches) +
       ", no key; bar closed again (" + took + "): " + path);
  return true;
}

// The main window's 同步操作 check box (synchronised control), in the main window's coordinates.
constexpr int kMainSyncX = 680, kMainSyncY = 103;

// Pixels of the window's title bar (40 high) in the theme's purple or its blend with the bar's white
// (what the text of a master's 主控 box is drawn in), counted on a screenshot kept at path.
int PurpleInTitleBar(const WindowInfo& w, const std::string& path) {
  Shot shot;
  if (!shot.Take(w, path)) return -1;
  int n = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < w.width; ++x) {
      const uint32_t c = shot.At(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      n += b > 160 && r > g + 40 && b > g + 80;
    }
  return n;
}

// Synchronised control switched on in the main window with the phone's window open: the main
// window makes the only open window the master, and its 主控 box's text turns purple on the
// screen; switched off, it is drawn black again.
bool WalkMaster(Program& p, const WindowInfo& m, const WindowInfo& w, const std::string& code, const std::string& out) {
  const std::string path = out + "/8c-" + code + "-master.png";
  const int before = PurpleInTitleBar(w, path);
  ClickAt(m, kMainSyncX, kMainSyncY);
  int purple = before;
  for (int64_t end = NowMs() + 10000; NowMs() < end && purple <= before + 20;) purple = PurpleInTitleBar(w, path);
  if (purple <= before + 20)
    return Fail("clicked 同步操作: " + code + "'s 主控 did not turn purple (" + std::to_string(purple) +
                    " purple pixels in its title bar, " + std::to_string(before) + " before)",
                &p);
  Step("  clicked the main window's 同步操作: the open window became the master, its 主控 drawn purple (" +
       std::to_string(purple) + " purple pixels in the title bar, " + std::to_string(before) + " before): " + path);
  const std::string offPath = out + "/8d-" + code + "-master-off.png";
  ClickAt(m, kMainSyncX, kMainSyncY);
  int after = purple;
  for (int64_t end = NowMs() + 10000; NowMs() < end && after > before;) after = PurpleInTitleBar(w, offPath);
  if (after > before) return Fail("同步操作 switched off: " + code + "'s 主控 stayed purple", &p);
  Step("  clicked 同步操作 again: 主控 drawn black again (" + std::to_string(after) + " purple pixels): " + offPath);
  return true;
}

// An empty search previews every phone; each is opened from its tile in the grid: live video,
// turned, an edge dragged (the video area stays 9:16), then closed.
bool WalkPhones(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  if (!p.WaitForOutput("main window: 51 phones listed")) return Fail("the phone list was not shown", &p);
  ClickAt(m, kMainSearchX, kMainSearchY);
  usleep(1500000);
  {
    Shot shot;
    const std::string path = out + "/3b-main-window-previewing.png";
    shot.Take(m, path);
    Step("51 phones in four groups (two that play, one under maintenance, one about to expire, a failed one, "
         "one being changed, 42 more, three of kind 4); clicked 搜索 with no text: every phone previewed, the grid's first page "
         "playing: " + path);
    // The next page, then back to the first.
    ClickAt(m, kMainNextX, kMainPageY);
    usleep(1500000);
    const std::string next = out + "/3c-main-window-next-page.png";
    shot.Take(m, next);
    Step("clicked 下一页: the grid's second page (2/17, phones 4-6): " + next);
    ClickAt(m, kMainPreviousX, kMainPageY);
    usleep(1500000);
  }
  struct Row {
    const char* code;
    const char* title;
    const char* kind;
    int x;
    bool sdk;
  } rows[] = {{"AC00001", "云手机1900001", "player library", kMainTileX, false},
              {"AC00002", "云手机2900002", "phone-session SDK", kMainTileX + kMainTileStep, true}};
  for (const Row& row : rows) {
    RunTool({"xdotool", "mousemove", std::to_string(m.x + row.x), std::to_string(m.y + kMainTileY), "sleep", "0.05",
             "click", "1"});
    const std::string code = row.code;
    if (!p.WaitForOutput("phone " + code + " first picture")) return Fail("no picture in " + code + "'s window", &p);
    WindowInfo w;
    if (!WaitForTitled(row.title, w)) return Fail("no window titled " + std::string(row.title), &p);
    // The window may still be moving to its remembered place: read where it stays for a moment.
    WindowInfo placed = w;
    WaitGeometry(w.id, w, [&placed](const WindowInfo& g) {
      const bool settled = g.x == placed.x && g.y == placed.y && g.width == placed.width && g.height == placed.height;
      placed = g;
      return settled;
    }, 5000, 250000);
    const std::string text = p.Output();
    Step("clicked " + code + "'s tile (" + row.kind + "): window shown " +
         std::to_string(NumberAfter(text, "phone " + code + " window shown ")) + " ms, first picture " +
         std::to_string(NumberAfter(text, "phone " + code + " first picture ")) + " ms after the main window was asked to open it");
    Shot shot;
    std::string shotPath = out + "/6-" + code + "-live.png";
    shot.Take(w, shotPath);
    Step("  live video in a " + std::to_string(w.width) + "x" + std::to_string(w.height) + " window: " + shotPath);
    if (!WalkInput(p, service, m, w, code, row.sdk, out)) return false;
    if (!row.sdk && !WalkScreenshot(p, service, w, code)) return false;
    if (!row.sdk && !WalkKeyBoxes(p, service, w, code, out)) return false;
    // The turn tool, third in the side list.
    ClickAt(w, w.width - 20, 197);
    WindowInfo t;
    WaitGeometry(w.id, t, [](const WindowInfo& g) { return g.width > g.height; });
    shotPath = out + "/7-" + code + "-turned.png";
    shot.Take(t, shotPath);
    Step("  turned: " + std::to_string(t.width) + "x" + std::to_string(t.height) + ": " + shotPath);
    ClickAt(t, t.width - 20, 197);
    WaitGeometry(w.id, w, [](const WindowInfo& g) { return g.width < g.height; });
    // The right edge dragged 40 pixels: the height follows, the video area keeps 9:16.
    const int ex = w.x + w.width - 2, ey = w.y + w.height / 2;
    RunTool({"xdotool", "mousemove", std::to_string(ex), std::to_string(ey), "sleep", "0.05", "mousedown", "1",
             "sleep", "0.05", "mousemove", std::to_string(ex + 20), std::to_string(ey), "sleep", "0.05", "mousemove",
             std::to_string(ex + 40), std::to_string(ey), "sleep", "0.1", "mouseup", "1"});
    // The drag ends when the window has grown and kept its size for a moment (a loaded machine
    // may still be placing it).
    WindowInfo d;
    WindowInfo last = w;
    WaitGeometry(w.id, d, [&last, &w](const WindowInfo& g) {
      const bool settled = g.width == last.width && g.height == last.height && g.width > w.width;
      last = g;
      return settled;
    }, 10000, 250000);
    shotPath = out + "/8-" + code + "-dragged.png";
    shot.Take(d, shotPath);
    const double ratio = static_cast<double>(d.width - 40) / (d.height - 40);
    char line[160];
    std::snprintf(line, sizeof line, "  right edge dragged: %dx%d, video area %dx%d (%.4f, 9:16 is 0.5625): ", d.width,
                  d.height, d.width - 40, d.height - 40, ratio);
    Step(line + shotPath);
    if (std::abs((d.height - 40) * 0.5625 - (d.width - 40)) > 1.0) return Fail("the dragged window lost 9:16", &p);
    // Closed with its close button.
    ClickAt(d, d.width - 48, 20);
    if (!p.WaitForOutput("phone window " + code + ": closed")) return Fail(code + "'s window did not close", &p);
    Step("  closed: the phone's session went back to the preview level");
  }
  return true;
}

// The first phone's window opened again from its tile for synchronised control (after the steps
// that use the grid, which switching synchronised control lays out anew), then closed.
bool WalkSyncMaster(Program& p, const WindowInfo& m, const std::string& out) {
  const std::string code = "AC00001", closed = "phone window " + code + ": closed";
  auto closes = [&p, &closed] {
    const std::string text = p.Output();
    size_t n = 0;
    for (size_t at = text.find(closed); at != std::string::npos; at = text.find(closed, at + 1)) ++n;
    return n;
  };
  const size_t closedBefore = closes();
  // The main window takes no click while the proxy window (725 x 610) is open over it: the tile is
  // clicked once that window is gone (a busy program closes it a moment after its close button).
  for (int64_t end = NowMs() + 10000; NowMs() < end && !p.Windows(725, 610).empty();) usleep(100000);
  if (!p.Windows(725, 610).empty()) return Fail("the proxy window did not close", &p);
  ClickAt(m, kMainTileX, kMainTileY);
  WindowInfo w;
  if (!WaitForTitled("云手机1900001", w)) return Fail("no window titled 云手机1900001 from its tile", &p);
  WindowInfo placed = w;
  WaitGeometry(w.id, w, [&placed](const WindowInfo& g) {
    const bool settled = g.x == placed.x && g.y == placed.y && g.width == placed.width && g.height == placed.height;
    placed = g;
    return settled;
  }, 5000, 250000);
  if (!Above(w.id, m.id)) {
    Step("  " + code + "'s window lies under the main window: raised");
    RunTool({"xdotool", "windowraise", w.id});
  }
  Step("opened " + code + "'s window again from its tile for synchronised control");
  if (!WalkMaster(p, m, w, code, out)) return false;
  ClickAt(w, w.width - 48, 20);
  for (int64_t end = NowMs() + 10000; NowMs() < end && closes() == closedBefore;) usleep(50000);
  if (closes() == closedBefore) return Fail(code + "'s window did not close", &p);
  return true;
}

// Batch proxies: the proxy window opened from the first phone's tile menu (代理IP, its last entry),
// the phone bound by 顺序匹配 to the first of the sim's two proxies, then the window closed.
bool WalkProxies(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  constexpr int kProxyWidth = 725, kProxyHeight = 610, kMenuWidth = 220;
  constexpr int kAssignX = 507, kAssignY = 106, kCloseX = 705, kCloseY = 18;
  sim::AppProxy& proxies = service.face().Proxy();
  proxies.SetProxies({{0, 0, "节点A", "10.0.0.1", "1080", "walker", "walkpw1"},
                      {0, 0, "节点B", "10.0.0.2", "1081", "walker", "walkpw2"}});
  RunTool({"xdotool", "mousemove", std::to_string(m.x + kMainTileX), std::to_string(m.y + kMainTileY), "sleep", "0.05",
           "click", "3"});
  WindowInfo menu;
  if (!p.WaitForWindow(kMenuWidth, 0, menu, 5000)) return Fail("no tile menu after a right click", &p);
  usleep(200000);
  ClickAt(menu, menu.width / 2, menu.height - 4 - 15);
  WindowInfo w;
  if (!p.WaitForWindow(kProxyWidth, kProxyHeight, w)) return Fail("no proxy window from the tile menu's 代理IP", &p);
  usleep(800000);
  const int64_t t0 = NowMs();
  ClickAt(w, kAssignX, kAssignY);
  sim::SimProxyBinding b;
  for (int i = 0; i < 100 && !proxies.Binding("AC00001", &b); ++i) usleep(50000);
  if (b.proxyIp.empty()) return Fail("顺序匹配 bound nothing at the sim", &p);
  const int64_t took = NowMs() - t0;
  usleep(800000);
  const std::string shot = out + "/8b-proxy-bound.png";
  Shot().Take(w, shot);
  const auto cmds = proxies.Commands("AC00001");
  Step("opened 代理IP from AC00001's tile menu, clicked 顺序匹配: the sim bound it to " + b.proxyIp + ":" +
       b.serverPort + " " + std::to_string(took) + " ms after the click (" + std::to_string(cmds.size()) +
       " binding request, the phones' command \"" + (cmds.empty() ? std::string() : cmds[0].hw) + "\"): " + shot);
  ClickAt(w, kCloseX, kCloseY);
  usleep(500000);
  return true;
}

// A plan file (test data): one step that replays a recording of three taps, the second 500 ms
// after the first and the third 120 ms after the second.
const char kWalkPlan[] =
    R"({"beginTime":0,"endTime":0,"executeMode":0,"executeNum":1,"id":5,"intervalTime":0,"planName":"走查三连点",)"
    R"("recordPlans":[{"id":9,"planName":"三连点","runTime":1,"recordData":"{\"commands\":[)"
    R"({\"action\":\"延时\",\"params\":[0]},{\"action\":\"触控事件\",\"params\":[0,1,200,300,200,300,0.0]},)"
    R"({\"action\":\"延时\",\"params\":[0]},{\"action\":\"触控事件\",\"params\":[1,1,200,300,200,300,0.0]},)"
    R"({\"action\":\"延时\",\"params\":[500]},{\"action\":\"触控事件\",\"params\":[0,1,360,640,360,640,0.0]},)"
    R"({\"action\":\"延时\",\"params\":[0]},{\"action\":\"触控事件\",\"params\":[1,1,360,640,360,640,0.0]},)"
    R"({\"action\":\"延时\",\"params\":[120]},{\"action\":\"触控事件\",\"params\":[0,1,520,980,520,980,0.0]},)"
    R"({\"action\":\"延时\",\"params\":[0]},{\"action\":\"触控事件\",\"params\":[1,1,520,980,520,980,0.0]}]}"}],)"
    R"("stepData":[{"intvTime":0,"record_id":9,"stepName":"三连点","type":9,"unitType":2}],"unitType":2,"version":2})";

// The arrival times (ms) of a phone's touch-downs at the node from the `from`-th input on.
std::vector<double> TapArrivals(Service& service, const std::string& code, size_t from) {
  std::vector<double> out;
  const auto inputs = service.node()->Inputs(code);
  for (size_t i = from; i < inputs.size(); ++i)
    if (inputs[i].type == sim::kInTouch && inputs[i].action == 0) out.push_back(inputs[i].arrivalNs / 1e6);
  return out;
}

// Waits until the window holding the keyboard focus is titled `name`, focusing it meanwhile.
bool WaitForFocusNamed(const std::string& name, int ms = 10000) {
  const int64_t end = NowMs() + ms;
  while (NowMs() < end) {
    std::string focused;
    if (RunTool({"xdotool", "getwindowfocus", "getwindowname"}, &focused) == 0 &&
        focused.find(name) != std::string::npos)
      return true;
    RunTool({"xdotool", "search", "--onlyvisible", "--name", name, "windowfocus"});
    usleep(100000);
  }
  return false;
}

// A macro plan: the two phones that play ticked on their tiles, 脚本计划, a ".plan" file carrying a
// recording of three taps imported through the file dialog (its path typed into it), the plan
// started from its row: each tap's offset at the sim's node against the recording's, then the row
// back to "运行" when the scripts report the plan completed.
bool WalkMacro(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  // The tiles' tick boxes (20 x 20, 10 from the card's top right corner), 脚本计划 on the bar over
  // the grid; in the plan window, 导入宏方案, the first row's 运行 and the close button.
  constexpr int kTickX = 390 + 214 - 10 - 10, kTickY = 132 + 10 + 10;
  constexpr int kMacroPlanX = 864, kMacroPlanY = 111;
  constexpr int kPlanWidth = 1050, kPlanHeight = 650, kImportX = 871, kImportY = 60, kRunX = 802, kRunY = 119;
  constexpr int kCloseX = 1030, kCloseY = 18;
  const char* const codes[] = {"AC00001", "AC00002"};
  // Alone in its folder: the chooser's completion has nothing else to offer for the typed path.
  const std::string folder = out + "/plan-file";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/walk-three-taps.plan";
  std::ofstream(file, std::ios::binary) << kWalkPlan;
  ClickAt(m, kTickX, kTickY);
  ClickAt(m, kTickX + kMainTileStep, kTickY);
  usleep(300000);
  ClickAt(m, kMacroPlanX, kMacroPlanY);
  WindowInfo w;
  if (!p.WaitForWindow(kPlanWidth, kPlanHeight, w, 10000)) return Fail("no plan window after 脚本计划", &p);
  usleep(500000);
  ClickAt(w, kImportX, kImportY);
  if (RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "打开"}) != 0)
    return Fail("no file dialog after 导入宏方案", &p);
  // Keys go to the chooser only once it holds the X focus (its window maps before it takes the
  // focus): the path is typed once, into its location; the chooser checks a typed path in the
  // background before it takes Return.
  if (!WaitForFocusNamed("打开")) return Fail("the file dialog never took the keyboard focus", &p);
  usleep(200000);
  HoldKey("ctrl+l");
  usleep(200000);
  RunTool({"xdotool", "type", "--delay", "10", file});
  WindowInfo box;
  bool told = false;
  for (int i = 0; i < 12 && !told; ++i) {
    usleep(400000);
    PressKey("Return");
    for (int j = 0; j < 10 && !told; ++j) {
      auto boxes = p.Windows(kBoxWidth, 0);
      if (!boxes.empty()) box = boxes.front(), told = true;
      else usleep(100000);
    }
  }
  if (!told) {
    RunTool({"import", "-window", "root", out + "/15-macro-import-failed.png"});
    return Fail("no message after the import (the screen: " + out + "/15-macro-import-failed.png)", &p);
  }
  usleep(300000);
  const std::string imported = out + "/15-macro-imported.png";
  Shot().Take(box, imported);
  ClickAt(box, box.width - 20 - 40, box.height - 20 - 15);  // its one button
  usleep(500000);
  std::vector<size_t> from;
  for (const char* code : codes) from.push_back(service.node()->Inputs(code).size());
  ClickAt(w, kRunX, kRunY);
  std::vector<std::vector<double>> taps(2);
  for (int i = 0; i < 150; ++i) {
    for (size_t k = 0; k < 2; ++k) taps[k] = TapArrivals(service, codes[k], from[k]);
    if (taps[0].size() >= 3 && taps[1].size() >= 3) break;
    usleep(100000);
  }
  if (taps[0].size() < 3 || taps[1].size() < 3)
    return Fail("the plan's taps did not reach the node (" + std::to_string(taps[0].size()) + " and " +
                    std::to_string(taps[1].size()) + " of 3)",
                &p);
  usleep(300000);
  const std::string running = out + "/16-macro-plan-ran.png";
  Shot().Take(w, running);
  // Offsets from the first tap to reach the node (the plan's start as the sim sees it).
  const double start = std::min(taps[0][0], taps[1][0]);
  std::string line = "imported a plan file with a recording of three taps (at 0, 500 and 620 ms) in 脚本计划, "
                     "ticked AC00001 and AC00002, clicked 运行: the node got them at";
  char part[96];
  for (size_t k = 0; k < 2; ++k) {
    line += std::string(k ? "," : "") + " " + codes[k];
    for (size_t t = 0; t < 3; ++t) {
      std::snprintf(part, sizeof part, "%s%.1f", t ? "/" : " ", taps[k][t] - start);
      line += part;
    }
  }
  line += " ms";
  // Completed: the row's 运行 is enabled (drawn in the theme's blue) again.
  const std::string done = out + "/17-macro-plan-completed.png";
  bool completed = false;
  for (int i = 0; i < 50 && !completed; ++i) {
    Shot shot;
    completed = shot.Take(w, done) && shot.At(kRunX - 20, kRunY) == kBlue;
    if (!completed) usleep(100000);
  }
  if (!completed) return Fail("the plan's row did not come back to 运行 after its run", &p);
  Step(line + "; the row back on 运行: " + imported + ", " + running + ", " + done);
  ClickAt(w, kCloseX, kCloseY);
  usleep(500000);
  return true;
}

// The settings window opened from the main window's caption: a quality and the windows per row
// changed and saved; the per-user settings file then holds them.
bool WalkSettings(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  int bx = 0, by = 0;
  if (!CaptionButton(m, 2, out + "/9-main-window-caption.png", bx, by)) return Fail("设置 not found on the main window's caption", &p);
  ClickAt(m, bx, by);
  WindowInfo s;
  if (!p.WaitForWindow(kSettingsWidth, kSettingsHeight, s)) return Fail("no settings window after 设置", &p);
  std::string shot = out + "/9-settings-window.png";
  if (!Screenshot(s, shot, kSaveX, kSaveY)) return Fail("settings window not drawn", &p);
  Step("clicked 设置 on the main window's caption (at " + std::to_string(bx) + "," + std::to_string(by) +
       "): the settings window: " + shot);
  ClickAt(s, kQuality1X, kQuality1Y);
  ClickAt(s, kColumnsX, kColumnsY);
  PressKey("ctrl+a");
  TypeText("3");
  usleep(200000);
  shot = out + "/10-settings-changed.png";
  Screenshot(s, shot, kSaveX, kSaveY);
  ClickAt(s, kSaveX, kSaveY);
  for (int i = 0; i < 50 && !p.Windows(kSettingsWidth, kSettingsHeight).empty(); ++i) usleep(100000);
  if (!p.Windows(kSettingsWidth, kSettingsHeight).empty()) return Fail("the settings window stayed after 保存", &p);
  std::ifstream in(service.root() + "/config/Ombrel/user_" + kAccount + ".xml");
  std::stringstream file;
  file << in.rdbuf();
  const bool quality = file.str().find("<quality_level>1</quality_level>") != std::string::npos;
  const bool columns = file.str().find("<align_columns>3</align_columns>") != std::string::npos;
  if (!quality || !columns) return Fail("the settings file does not hold what was saved", &p);
  Step("  chose 画质 超清 and 3 windows per row, clicked 保存: the window closed, the settings file holds "
       "quality_level 1 and align_columns 3: " + shot);
  return true;
}


// The message centre from the caption's 消息: the sim's twelve messages asked for and listed, the
// third title clicked, then the centre closed with its ×.
bool WalkMessages(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  constexpr int kCentreWidth = 640, kCentreHeight = 488, kCloseX = 620, kCloseY = 18;
  sim::AppFace& face = service.face();
  std::vector<sim::AppMessage> messages;
  for (int i = 1; i <= 12; ++i)
    messages.push_back({"系统通知第" + std::to_string(i) + "号", "第" + std::to_string(i) + "条消息的正文。",
                        "2026-12-15 08:00:00"});
  face.SetMessages(messages);
  const uint64_t asked = face.Count("/api/app/message/list");
  int bx = 0, by = 0;
  if (!CaptionButton(m, 0, out + "/10b-main-window-caption.png", bx, by))
    return Fail("消息 not found on the main window's caption", &p);
  ClickAt(m, bx, by);
  WindowInfo c;
  if (!p.WaitForWindow(kCentreWidth, kCentreHeight, c)) return Fail("no message centre after 消息", &p);
  for (int64_t end = NowMs() + 10000; NowMs() < end && face.Count("/api/app/message/list") == asked;) usleep(50000);
  if (face.Count("/api/app/message/list") == asked) return Fail("the message centre asked the sim for nothing", &p);
  usleep(500000);  // the reply's titles laid out and painted
  const std::string shot = out + "/10c-message-centre.png";
  Shot s;
  s.Take(c, shot);
  // The third title (rows 38 pixels apart from 61 down): its body replaces the first's.
  ClickAt(c, 60, 61 + 2 * 38);
  usleep(500000);
  const std::string third = out + "/10d-message-third.png";
  s.Take(c, third);
  ClickAt(c, kCloseX, kCloseY);
  for (int i = 0; i < 50 && !p.Windows(kCentreWidth, kCentreHeight).empty(); ++i) usleep(100000);
  if (!p.Windows(kCentreWidth, kCentreHeight).empty()) return Fail("the message centre stayed after ×", &p);
  Step("clicked 消息 on the caption: the message centre asked the sim (/app/message/list) for its 12 messages: " + shot +
       "; the third title clicked: " + third + "; closed with ×");
  return true;
}

// The about page's 检查更新 with build 48 on offer: the settings window from the caption's 设置, its
// 关于我们 page, 检查更新: the update window; 立即更新: the installer downloaded over https, its
// signature checked and the stand-in installer started with {path} (it records its arguments); the
// client keeps running (an unforced update asked for from the settings window), the settings window
// is closed with 取消 and the offer withdrawn.
bool WalkAbout(Program& p, const WindowInfo& m, Service& service, const std::string& phonedesk, const std::string& out) {
  constexpr int kAboutTabX = 60, kAboutTabY = 267, kCheckX = 435, kCheckY = 193, kCancelX = 559;
  const std::string installerPath = phonedesk.substr(0, phonedesk.rfind('/') + 1) + "standin_installer";
  std::ifstream in(installerPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (bytes.str().empty()) return Fail("no stand-in installer at " + installerPath);
  service.OfferRelease(bytes.str(), 48, "1.0.48", "1. 新增消息中心\n2. 修复已知问题\n3. 提升连接稳定性");
  const std::string target = service.root() + "/cache/Ombrel/cache/PDCPH.exe";
  unlink((target + ".args").c_str());
  const int64_t t0 = NowMs();
  int bx = 0, by = 0;
  if (!CaptionButton(m, 2, out + "/10e-main-window-caption.png", bx, by)) return Fail("设置 not found on the caption", &p);
  ClickAt(m, bx, by);
  WindowInfo s;
  if (!p.WaitForWindow(kSettingsWidth, kSettingsHeight, s)) return Fail("no settings window after 设置", &p);
  ClickAt(s, kAboutTabX, kAboutTabY);
  const std::string about = out + "/10f-about-page.png";
  if (!Screenshot(s, about, kCheckX, kCheckY)) return Fail("the about page's 检查更新 not drawn", &p);
  ClickAt(s, kCheckX, kCheckY);
  WindowInfo u;
  if (!p.WaitForWindow(kUpdateWidth, kUpdateHeight, u)) return Fail("no update window after 检查更新", &p);
  const std::string shot = out + "/10g-update-window.png";
  if (!Screenshot(u, shot, kUpdateButtonX - 45, kUpdateButtonY)) return Fail("update window not drawn", &p);
  ClickAt(u, kUpdateButtonX, kUpdateButtonY);
  std::string args;
  for (int64_t end = NowMs() + 20000; NowMs() < end && args.empty(); usleep(50000)) {
    std::ifstream record(target + ".args");
    std::stringstream text;
    text << record.rdbuf();
    args = text.str();
  }
  if (args != "1\n" + target + "\n") return Fail("the installer was not started with its path: " + args, &p);
  for (int i = 0; i < 50 && !p.Windows(kUpdateWidth, kUpdateHeight).empty(); ++i) usleep(100000);
  if (!p.Windows(kUpdateWidth, kUpdateHeight).empty()) return Fail("the update window stayed after the start", &p);
  ClickAt(s, kCancelX, kSaveY);
  for (int i = 0; i < 50 && !p.Windows(kSettingsWidth, kSettingsHeight).empty(); ++i) usleep(100000);
  if (!p.Windows(kSettingsWidth, kSettingsHeight).empty()) return Fail("the settings window stayed after 取消", &p);
  service.face().SetRelease(sim::AppRelease{});
  Step("设置, 关于我们, 检查更新 with build 48 on offer: the update window (" + shot + "); 立即更新: the installer "
       "downloaded over https, its Ed25519 signature checked, started with {" + target + "}, the client still running (" +
       std::to_string(NowMs() - t0) + " ms): " + about);
  return true;
}

// Waits until nothing lies over the main window: the caption shows the theme's blue, which the
// loading overlay ("加载中...") dims while the window reloads and lays its grid out. The picture
// read is kept at path.
bool WaitForNoOverlay(const WindowInfo& m, const std::string& path, int ms = 15000) {
  Shot s;
  for (int64_t end = NowMs() + ms; NowMs() < end; usleep(100000))
    if (s.Take(m, path) && s.At(480, 20) == kBlue) return true;
  return false;
}

// Phone administration from the main window: a new group named in the group window, then the grant
// page: a phone ticked and granted by password to the sim's second account (the grant reaches the
// sim, the phone leaves the tree), and the transfer page. Places are the main window's (the
// free-phone offer's strip lies over the phone list only).
bool WalkAdmin(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  sim::AppFace& face = service.face();
  const size_t groups = face.Groups().size();
  ClickAt(m, 342, 138);  // 新建分组
  WindowInfo g;
  if (!p.WaitForWindow(320, 200, g)) return Fail("no group window after 新建分组", &p);
  ClickAt(g, 190, 76);
  TypeText("walk");
  usleep(200000);
  std::string shot = out + "/11-new-group.png";
  Shot().Take(g, shot);
  ClickAt(g, 160, 169);
  for (int i = 0; i < 50 && face.Groups().size() == groups; ++i) usleep(100000);
  if (face.Groups().size() != groups + 1) return Fail("the new group did not reach the sim", &p);
  Step("clicked 新建分组, typed walk, clicked 确认: the sim holds the group \"" + face.Groups().back().groupName + "\": " + shot);

  // The new group reloads the groups and phones and lays the preview grid out again: meanwhile the
  // loading overlay lies over the window and takes its clicks. 设备管理 is clicked once it is gone.
  for (int i = 0; i < 50 && !p.Windows(320, 200).empty(); ++i) usleep(100000);
  if (!p.Windows(320, 200).empty()) return Fail("the group window stayed after 确认", &p);
  const int64_t waitFrom = NowMs();
  if (!WaitForNoOverlay(m, out + "/11-waiting.png")) return Fail("the loading overlay stayed over the main window", &p);
  const int64_t waited = NowMs() - waitFrom;
  ClickAt(m, 42, 166);  // 设备管理: the grant page shows with its tree
  usleep(500000);
  Step("  waited " + std::to_string(waited) + " ms for the loading overlay to go, clicked 设备管理 once");
  ClickAt(m, 122, 76);  // 设备授权
  usleep(800000);
  ClickAt(m, 550, 196);  // unfold the first group (工作组)
  usleep(300000);
  ClickAt(m, 586, 226);  // tick its first phone
  ClickAt(m, 312, 165);
  TypeText(sim::AppFace::kNoPasswordPhone);
  ClickAt(m, 252, 207);
  TypeText("24");
  ClickAt(m, 312, 289);
  TypeText(sim::AppFace::kTestPassword);
  usleep(300000);
  shot = out + "/12-grant-page.png";
  Shot().Take(m, shot);
  ClickAt(m, 1197, 763);  // 确认授权
  WindowInfo box;
  bool asked = false;
  for (int i = 0; i < 50 && !asked; ++i) {
    auto boxes = p.Windows(kBoxWidth, 0);
    if (!boxes.empty()) box = boxes.front(), asked = true;
    else usleep(100000);
  }
  if (!asked) return Fail("no confirmation after 确认授权", &p);
  usleep(300000);
  ClickAt(box, box.width - 20 - 80 - 10 - 40, box.height - 20 - 15);  // 确定
  for (int i = 0; i < 50 && face.Grants().empty(); ++i) usleep(100000);
  if (face.Grants().empty()) return Fail("the grant did not reach the sim", &p);
  usleep(1000000);
  std::string granted = out + "/13-granted.png";
  Shot().Take(m, granted);
  Step("ticked 云手机1 on the grant page, typed " + std::string(sim::AppFace::kNoPasswordPhone) +
       ", 24 hours and the password, 确认授权 and 确定: the sim granted " + face.Grants().front().instanceName + " to " +
       face.Grants().front().to + " (grant id " + std::to_string(face.Grants().front().id) + "): " + shot + ", " + granted);
  ClickAt(m, 184, 76);  // 设备转移
  usleep(800000);
  shot = out + "/14-transfer-page.png";
  Shot().Take(m, shot);
  Step("  the transfer page: " + shot);
  return true;
}

// What zbarimg reads on a picture ("" without the tool or a code).
std::string DecodeCode(const std::string& png) {
  std::string text;
  if (FILE* f = popen(("zbarimg --raw -q '" + png + "' 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) text += buf;
    pclose(f);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The pre-sale campaign (on at the sim): the entry pop-up over the caption opens the box, a deposit
// row its order page, 确认支付 the main window's payment code; paid at the sim, the box shows the
// result. Then the box is closed, and the pop-up it brings back is dragged from the caption and
// closed (it lies over 设置, which the settings step clicks). Places are the layouts'.
// The entry pop-up dragged by its picture from the caption (where it covers 设置) to the lower left.
bool MoveShopEntry(Program& p, const std::string& out) {
  WindowInfo e;
  if (!p.WaitForWindow(kEntryWidth, kEntryHeight, e)) return Fail("no pre-sale entry pop-up", &p);
  const int fromX = e.x + kEntryWidth / 2, fromY = e.y + 70;
  RunTool({"xdotool", "mousemove", std::to_string(fromX), std::to_string(fromY), "sleep", "0.05", "mousedown", "1",
           "mousemove", std::to_string(fromX - 100), std::to_string(fromY + 100), "sleep", "0.05", "mousemove",
           std::to_string(kEntryWidth / 2), std::to_string(fromY + 700), "sleep", "0.1", "mouseup", "1"});
  WindowInfo moved;
  if (!WaitGeometry(e.id, moved, [](const WindowInfo& w) { return w.x < 10 && w.y > 600; }, 5000))
    return Fail("the entry pop-up did not follow the drag", &p);
  Step("campaign on: the pre-sale entry pop-up over the caption dragged to " + std::to_string(moved.x) + "," +
       std::to_string(moved.y));
  return true;
}

bool WalkShop(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  sim::AppFace& face = service.face();
  WindowInfo e;
  if (!p.WaitForWindow(kEntryWidth, kEntryHeight, e)) return Fail("no pre-sale entry pop-up", &p);
  const uint64_t lists = face.Count("/api/app/reserve/getAllReserveSetMenu");
  // Without a window manager the main window, clicked since, lies over its pop-up: raised first.
  RunTool({"xdotool", "windowraise", e.id});
  usleep(200000);
  ClickAt(e, kEntryWidth / 2, 46);  // the picture's button
  for (int i = 0; i < 50 && face.Count("/api/app/reserve/getAllReserveSetMenu") == lists; ++i) usleep(100000);
  usleep(800000);
  std::string box = out + "/18-preorder-box.png";
  Shot().Take(m, box);
  ClickAt(m, 579, 319);  // 支付定金 of the first row
  usleep(800000);
  std::string page = out + "/19-preorder-order-page.png";
  Shot().Take(m, page);
  const std::string before = face.Shop().LastOrderNo();
  ClickAt(m, 640, 584);  // 确认支付
  std::string no;
  for (int i = 0; i < 50 && (no = face.Shop().LastOrderNo()) == before; ++i) usleep(100000);
  if (no == before) return Fail("no pre-sale order reached the sim", &p);
  usleep(1000000);
  std::string code = out + "/20-payment-code.png";
  Shot().Take(m, code);
  const std::string read = DecodeCode(code);
  Step("clicked the entry pop-up: the pre-sale box (" + box + "), 支付定金 of its first row (" + page +
       "), 确认支付: order " + no + ", the payment code on the screen reads \"" + read + "\": " + code);
  const uint64_t polls = face.Shop().OrderPolls(no);
  face.Shop().PayOrder(no);
  for (int i = 0; i < 100 && face.Shop().OrderPolls(no) == polls; ++i) usleep(100000);
  usleep(1000000);
  std::string paid = out + "/21-preorder-paid.png";
  Shot().Take(m, paid);
  ClickAt(m, 640, 491);   // 确定 of the result
  ClickAt(m, 1000, 60);   // the box's close: the entry pop-up again
  usleep(500000);
  WindowInfo moved;
  if (!WaitGeometry(e.id, moved, [](const WindowInfo& w) { return w.width > 0; }, 5000)) return Fail("no pop-up", &p);
  ClickAt(moved, kEntryWidth - 8, 8);
  bool closed = false;
  for (int i = 0; i < 30 && !closed; ++i) {
    closed = p.Windows(kEntryWidth, kEntryHeight).empty();
    if (!closed) usleep(100000);
  }
  if (!closed) return Fail("the entry pop-up stayed after its close button", &p);
  Step("  paid at the sim: the box shows its result (" + paid + "); 确定, the box closed, its pop-up closed");
  return true;
}

// The activation page's renewal: 购买续费, 激活码, 激活码续费 shows the account's phones in the
// renewal tree under their model's node, folded; the node unfolded, its box ticked and unticked
// (nothing ticked, whatever the phone list had ticked), the first two phones ticked, two codes typed
// and 确认激活: the sim must renew exactly those two. The result page is closed and the phone page
// chosen again. Places are the layouts'.
bool WalkActivation(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  sim::AppFace& face = service.face();
  const size_t renewed = face.Shop().RenewedPhones().size();
  // The tree lists the phones in the order of the account's list, the sim's order.
  std::vector<sim::AppPhone> listed;
  for (const auto& ph : face.Phones())
    if (ph.owner.empty() || ph.owner == kAccount) listed.push_back(ph);
  if (listed.size() < 2) return Fail("the account lists fewer than two phones", &p);
  ClickAt(m, kNavX, kNavShopY);  // 购买续费
  usleep(800000);
  ClickAt(m, kActiveTabX, kShopTabY);  // 激活码
  usleep(500000);
  ClickAt(m, kRenewModeX, kActiveModeY);  // 激活码续费: the tree from the current list
  // The tree is drawn once its first node's fold arrow shows.
  std::string folded = out + "/21a-activation-tree-folded.png";
  Shot look;
  bool drawn = false;
  for (int i = 0; i < 50 && !drawn; ++i) {
    drawn = look.Take(m, folded) && look.At(kActiveTreeX + 14, kActiveNodeY - 2) != 0xFFFFFF;
    if (!drawn) usleep(100000);
  }
  if (!drawn) return Fail("激活码续费 showed no node in the renewal tree (" + folded + ")", &p);
  ClickAt(m, kActiveTreeX + 14, kActiveNodeY);  // unfold the model's node
  usleep(300000);
  ClickAt(m, kActiveTreeX + 36, kActiveNodeY);  // its box: every phone ticked, then none
  usleep(300000);
  ClickAt(m, kActiveTreeX + 36, kActiveNodeY);
  usleep(300000);
  for (int row = 1; row <= 2; ++row) {
    ClickAt(m, kActiveTreeX + 50, kActiveNodeY + kActiveRowStep * row);  // the row's box
    usleep(300000);
  }
  // The main window takes the keyboard as a window manager would give it on the click (Xvfb runs
  // none, and the windows that had it are gone).
  RunTool({"xdotool", "windowfocus", "--sync", m.id});
  ClickAt(m, kActiveCodesX, kActiveCodesY);  // the code box
  TypeText("WALK-R1");
  PressKey("Return");
  TypeText("WALK-R2");
  // The second row's box drawn ticked (the theme's blue at its edge).
  std::string shot = out + "/21b-activation-tree.png";
  if (!ShotWhenDrawn(look, m, shot, kActiveTreeX + 44, kActiveNodeY + 26 + kActiveRowStep))
    return Fail("the renewal tree's second row was not drawn ticked (" + shot + ")", &p);
  ClickAt(m, kActiveExchangeX, kActiveExchangeY);  // 确认激活
  std::vector<int64_t> ids;
  for (int i = 0; i < 50 && (ids = face.Shop().RenewedPhones()).size() < renewed + 2; ++i) usleep(100000);
  usleep(800000);
  std::string result = out + "/21c-activation-result.png";
  Shot().Take(m, result);
  ids = face.Shop().RenewedPhones();
  std::vector<int64_t> got(ids.begin() + static_cast<long>(std::min(renewed, ids.size())), ids.end());
  std::vector<int64_t> want = {listed[0].id, listed[1].id};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  auto names = [&face](const std::vector<int64_t>& which) {
    std::string text;
    for (int64_t id : which) {
      std::string name("#");
      name += std::to_string(id);
      for (const auto& ph : face.Phones())
        if (ph.id == id) name = ph.instanceName;
      text += (text.empty() ? "" : " and ") + name;
    }
    return text.empty() ? std::string("none") : text;
  };
  if (got != want)
    return Fail("确认激活 over " + names(want) + " ticked: the sim renewed " + names(got) + " (" + result + ")", &p);
  Step("购买续费, 激活码, 激活码续费: the renewal tree shows the account's " + std::to_string(listed.size()) +
       " phones under their model, folded (" + folded + "); unfolded, " + names(want) +
       " ticked, two codes typed (" + shot + "), 确认激活: the sim renewed exactly " + names(got) + " (" + result +
       ")");
  ClickAt(m, kActiveCloseX, kActiveCloseY);  // 关闭 of the result page
  usleep(300000);
  ClickAt(m, kNavX, kNavPhonesY);  // 云手机
  usleep(800000);
  return true;
}

// Purple pixels (the theme's purple or its blend with what lies under it) in a rectangle of a
// screenshot.
int PurpleIn(const Shot& shot, int x0, int y0, int width, int height) {
  int n = 0;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x) {
      const uint32_t c = shot.At(x, y);
      if (c == 0xFFFFFFFF) continue;
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      n += b > 160 && r > g + 40 && b > g + 80;
    }
  return n;
}

// The batch menu's entry `index` (32 high under a padding of 4) clicked after 批量操作.
bool BatchMenuEntry(Program& p, const WindowInfo& m, int index, const char* name) {
  constexpr int kBatchX = 784, kBatchY = 111;
  ClickAt(m, kBatchX, kBatchY);
  WindowInfo menu;
  bool found = false;
  for (int64_t end = NowMs() + 5000; NowMs() < end && !found; usleep(100000))
    for (const auto& w : p.Windows())
      if (w.width >= 150 && w.width <= 200 && w.height > 300) menu = w, found = true;
  if (!found) return Fail(std::string("no batch menu for ") + name, &p);
  usleep(200000);
  ClickAt(menu, menu.width / 2, 4 + 32 * index + 16);
  return true;
}

// The kind-4 phones rebooted from the batch menu: the three of 重启组 found by their codes with the
// search box (the grid then previews only them, playing), ticked on their tiles, 批量操作, 批量重启,
// 确定: the sim gets their codes in list order, the tiles show the purple "云手机重启中..." until the
// first restart check (10 s on) finds them playing and clears it. Places are the main window's.
bool WalkReboot(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  constexpr int kSearchEditX = 120, kTickX = 390 + 214 - 10 - 10, kTickY = 132 + 10 + 10;
  // The pictures of the grid's first row of tiles, where the texts are drawn (the tiles' title bars
  // below show the model label in purple).
  constexpr int kGridX = 390, kGridY = 132, kGridWidth = 3 * kMainTileStep, kGridHeight = 360;
  sim::AppFace& face = service.face();
  const std::vector<sim::AppPhone> phones = face.Phones();
  std::vector<std::string> codes;
  for (const auto& ph : phones)
    if (ph.kind == 4) codes.push_back(ph.instanceCode);
  std::string terms;
  for (const auto& c : codes) terms += (terms.empty() ? "" : ",") + c;
  // The main window takes the keyboard as a window manager would give it on the click (Xvfb runs
  // none, and the windows that had it are gone).
  RunTool({"xdotool", "windowfocus", "--sync", m.id});
  ClickAt(m, kSearchEditX, kMainSearchY);
  PressKey("ctrl+a");
  TypeText(terms);
  ClickAt(m, kMainSearchX, kMainSearchY);
  // The grid previews them (and lays itself out) as after the walk's first search.
  usleep(1500000);
  for (size_t i = 0; i < codes.size(); ++i) ClickAt(m, kTickX + static_cast<int>(i) * kMainTileStep, kTickY);
  usleep(300000);
  const size_t before = face.Received("/api/app/command/reboot").size();
  if (!BatchMenuEntry(p, m, 0, "批量重启")) return false;
  WindowInfo box;
  if (!p.WaitForWindow(kBoxWidth, 0, box, 5000)) return Fail("no question after 批量重启", &p);
  usleep(300000);
  ClickAt(box, box.width - 20 - 80 - 10 - 40, box.height - 20 - 15);  // 确定
  std::vector<sim::AppReceived> asked;
  for (int64_t end = NowMs() + 5000; NowMs() < end && asked.size() == before; usleep(50000))
    asked = face.Received("/api/app/command/reboot");
  if (asked.size() == before) return Fail("no reboot request reached the sim", &p);
  const int64_t confirmed = NowMs();
  const std::string body = asked.back().body;
  std::string want = "{\"instanceCodes\":[";
  for (size_t i = 0; i < codes.size(); ++i) want += (i ? ",\"" : "\"") + codes[i] + "\"";
  want += "]}";
  if (body != want) return Fail("the reboot reached the sim as " + body + ", not " + want, &p);
  const std::string shown = out + "/22-reboot-status.png";
  Shot shot;
  int purple = 0;
  for (int64_t end = NowMs() + 5000; NowMs() < end && purple < 200; usleep(100000))
    if (shot.Take(m, shown)) purple = PurpleIn(shot, kGridX, kGridY, kGridWidth, kGridHeight);
  if (purple < 200) return Fail("no status texts on the rebooted tiles (" + std::to_string(purple) + " purple pixels)", &p);
  Step("searched " + terms + " (kind 4), ticked their tiles, 批量操作, 批量重启, 确定: the sim got " + body +
       "; the tiles show 云手机重启中... (" + std::to_string(purple) + " purple pixels): " + shown);
  const std::string again = out + "/23-reboot-playing-again.png";
  int left = purple;
  for (int64_t end = NowMs() + 15000; NowMs() < end && left > 0; usleep(250000))
    if (shot.Take(m, again)) left = PurpleIn(shot, kGridX, kGridY, kGridWidth, kGridHeight);
  if (left > 0) return Fail("the status texts stayed on the rebooted tiles", &p);
  Step("  the restart check found them playing and cleared the texts " + std::to_string(NowMs() - confirmed) +
       " ms after the request: " + again);
  return true;
}

// Types a path into GTK's file chooser titled `title` (its location field, then Return until
// `taken` holds: the chooser checks a typed path in the background before it takes Return).
template <class Taken>
bool ChooseFile(const char* title, const std::string& path, Taken taken) {
  // Found once it can be focused (a search with a command after it prints nothing).
  auto focus = [title] { return RunTool({"xdotool", "search", "--onlyvisible", "--name", title, "windowfocus"}) == 0; };
  bool open = false;
  for (int64_t end = NowMs() + 10000; NowMs() < end && !open; usleep(open ? 0 : 100000)) open = focus();
  if (!open) return false;
  usleep(300000);
  focus();
  usleep(200000);
  HoldKey("ctrl+l");
  usleep(200000);
  RunTool({"xdotool", "type", "--delay", "10", path});
  for (int i = 0; i < 8; ++i) {
    usleep(300000);
    if (taken()) return true;
    PressKey("Return");
    for (int j = 0; j < 10; ++j, usleep(100000))
      if (taken()) return true;
  }
  return taken();
}

// 批量启动、停止应用 on the ticked phones: the first one's apps listed, the app chosen, 启动.
bool WalkBatchStart(Program& p, const WindowInfo& m, Service& service, const std::vector<std::string>& codes,
                    const std::string& out) {
  constexpr int kWidth = 320, kHeight = 445, kRowX = 119, kRowY = 66, kStartX = 273, kStartY = 102;
  sim::AppBatch& batch = service.face().Batch();
  batch.SetApps(codes[0], {{"21", "com.fakeco.walker", "走查应用", ""}});
  batch.SetDirectList(true);
  const uint64_t lists = service.face().Count("/api/app/command/getPodAppByInstanceCode");
  const size_t before = batch.Requests().size();
  const int64_t t0 = NowMs();
  if (!BatchMenuEntry(p, m, 8, "批量启动、停止应用")) return false;
  WindowInfo w;
  if (!p.WaitForWindow(kWidth, kHeight, w, 10000)) return Fail("no app window after 批量启动、停止应用", &p);
  for (int i = 0; i < 100 && service.face().Count("/api/app/command/getPodAppByInstanceCode") == lists; ++i)
    usleep(50000);
  usleep(400000);
  ClickAt(w, kRowX, kRowY);
  usleep(200000);
  ClickAt(w, kStartX, kStartY);
  for (int i = 0; i < 100 && batch.Requests().size() == before; ++i) usleep(50000);
  if (batch.Requests().size() == before) return Fail("no start request reached the sim", &p);
  const auto r = batch.Requests().back();
  const int64_t took = NowMs() - t0;
  usleep(300000);
  // The window takes clicks again once the command's overlay (3 s) is gone: the list's empty part
  // is white again. The screenshot shows the window then.
  const std::string shot = out + "/24-batch-app-started.png";
  Shot look;
  for (int64_t end = NowMs() + 6000; NowMs() < end; usleep(200000))
    if (look.Take(w, shot) && look.At(kRowX, 300) == 0xFFFFFF) break;
  std::string sent;
  for (const auto& c : r.codes) sent += (sent.empty() ? "" : ",") + c;
  Step("ticked " + codes[0] + " and " + codes[1] + ", 批量操作, 批量启动、停止应用, chose 走查应用, 启动: the sim got \"" +
       r.command + "\" of " + r.packageName + " for " + sent + " (" + std::to_string(took) +
       " ms from 批量操作); the window once the command's overlay is gone: " + shot);
  ClickAt(w, kWidth - 20, 18);
  for (int i = 0; i < 50 && !p.Windows(kWidth, kHeight).empty(); ++i) usleep(100000);
  if (!p.Windows(kWidth, kHeight).empty()) return Fail("the app window did not close", &p);
  return true;
}

// 批量设置代理IP on the ticked phones: a workbook of two proxies imported through the file chooser
// (代理管理, 批量导入代理, 确定), then 设置代理, 顺序匹配: both phones bound.
bool WalkBatchProxies(Program& p, const WindowInfo& m, Service& service, const std::vector<std::string>& codes,
                      const std::string& out) {
  constexpr int kWidth = 725, kHeight = 610, kSettingX = 43, kManagerX = 120, kTabY = 57;
  constexpr int kImportX = 580, kAssignX = 507, kButtonY = 106;
  sim::AppProxy& proxies = service.face().Proxy();
  const std::string book = out + "/walk-proxies.xlsx";
  {
    lxw_workbook* wb = workbook_new(book.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(wb, "代理");
    const char* rows[][5] = {{"服务器名称", "IP地址", "端口", "账号", "密码"},
                             {"节点C", "10.0.0.3", "1082", "walker", "walkpw3"},
                             {"节点D", "10.0.0.4", "1083", "walker", "walkpw4"}};
    for (lxw_row_t r = 0; r < 3; ++r)
      for (lxw_col_t c = 0; c < 5; ++c) worksheet_write_string(sheet, r, c, rows[r][c], nullptr);
    if (workbook_close(wb) != LXW_NO_ERROR) return Fail("the walk's workbook was not written");
  }
  const size_t listed = proxies.Proxies().size();
  int64_t t0 = NowMs();
  if (!BatchMenuEntry(p, m, 9, "批量设置代理IP")) return false;
  WindowInfo w;
  if (!p.WaitForWindow(kWidth, kHeight, w, 10000)) return Fail("no proxy window after 批量设置代理IP", &p);
  usleep(600000);
  ClickAt(w, kManagerX, kTabY);
  usleep(200000);
  ClickAt(w, kImportX, kButtonY);
  WindowInfo box;
  if (!ChooseFile("打开", book, [&p, &box] {
        auto boxes = p.Windows(kBoxWidth, 0);
        if (!boxes.empty()) box = boxes.front();
        return !boxes.empty();
      }))
    return Fail("the workbook was not taken from the file chooser", &p);
  usleep(300000);
  const std::string asked = out + "/25-proxy-workbook-question.png";
  Shot().Take(box, asked);
  ClickAt(box, box.width - 20 - 80 - 10 - 40, box.height - 20 - 15);  // 确定
  for (int i = 0; i < 100 && proxies.Proxies().size() < listed + 2; ++i) usleep(50000);
  if (proxies.Proxies().size() < listed + 2) return Fail("the workbook's proxies did not reach the sim", &p);
  Step("  批量设置代理IP, 代理管理, 批量导入代理, chose walk-proxies.xlsx in the file chooser, 确定: the sim holds " +
       std::to_string(proxies.Proxies().size()) + " proxies (2 from the workbook) (" + std::to_string(NowMs() - t0) +
       " ms from 批量操作): " + asked);
  usleep(300000);
  t0 = NowMs();
  ClickAt(w, kSettingX, kTabY);
  usleep(300000);
  ClickAt(w, kAssignX, kButtonY);
  sim::SimProxyBinding b[2];
  for (int i = 0; i < 100 && !(proxies.Binding(codes[0], &b[0]) && proxies.Binding(codes[1], &b[1])); ++i)
    usleep(50000);
  if (b[0].proxyIp.empty() || b[1].proxyIp.empty()) return Fail("顺序匹配 did not bind both ticked phones", &p);
  usleep(500000);
  const std::string shot = out + "/26-proxy-two-bound.png";
  Shot().Take(w, shot);
  std::string cmds;
  for (const auto& c : codes) {
    const auto sent = proxies.Commands(c);
    cmds += (cmds.empty() ? "" : "; ") + c + ": \"" + (sent.empty() ? std::string() : sent.back().hw) + "\"";
  }
  Step("  设置代理, 顺序匹配: the sim bound " + codes[0] + " to " + b[0].proxyIp + ":" + b[0].serverPort + " and " +
       codes[1] + " to " + b[1].proxyIp + ":" + b[1].serverPort + " (" + cmds + "; " +
       std::to_string(NowMs() - t0) + " ms from the tab's click): " + shot);
  ClickAt(w, kWidth - 20, 18);
  for (int i = 0; i < 50 && !p.Windows(kWidth, kHeight).empty(); ++i) usleep(100000);
  return true;
}

// 批量上传文件 on the ticked phones: an APK chosen through the file chooser, 开始上传: the sim's
// storage takes it and the install request names both phones.
bool WalkBatchUpload(Program& p, const WindowInfo& m, Service& service, const std::vector<std::string>& codes,
                     const std::string& out) {
  constexpr int kWidth = 640, kHeight = 460, kOpenX = 468, kUploadX = 576, kButtonY = 431;
  const std::string apk = out + "/walk-tool.apk";
  {
    std::ofstream f(apk, std::ios::binary);
    for (int i = 0; i < 4096; ++i) f << "walk apk bytes " << i << '\n';
  }
  const size_t puts = service.storage().Received().size();
  const size_t installs = service.face().Batch().Installs().size();
  const int64_t t1 = NowMs();
  if (!BatchMenuEntry(p, m, 2, "批量上传文件")) return false;
  WindowInfo w;
  if (!p.WaitForWindow(kWidth, kHeight, w, 10000)) return Fail("no upload window after 批量上传文件", &p);
  usleep(500000);
  ClickAt(w, kOpenX, kButtonY);
  // The chosen file is read aside; its row is ready when the output says so or after a moment.
  if (!ChooseFile("选择文件", apk, [] {
        return RunTool({"xdotool", "search", "--onlyvisible", "--name", "选择文件", "windowfocus"}) != 0;
      }))
    return Fail("the APK was not taken from the file chooser", &p);
  usleep(500000);
  const std::string chosen = out + "/27-upload-chosen.png";
  Shot().Take(w, chosen);
  const int64_t t0 = NowMs();
  ClickAt(w, kUploadX, kButtonY);
  for (int i = 0; i < 200 && service.face().Batch().Installs().size() == installs; ++i) usleep(50000);
  if (service.face().Batch().Installs().size() == installs) return Fail("no install request reached the sim", &p);
  const int64_t took = NowMs() - t0;
  const Json::Value body = service.face().Batch().Installs().back();
  size_t put = 0;
  const auto received = service.storage().Received();
  for (size_t i = puts; i < received.size(); ++i) put += received[i].method == "PUT";
  usleep(500000);
  const std::string shot = out + "/28-upload-installed.png";
  Shot().Take(w, shot);
  std::string targets;
  for (const auto& c : body["instanceCodes"]) targets += (targets.empty() ? "" : ",") + c.asString();
  Step("  批量上传文件, 选择文件, chose walk-tool.apk in the file chooser, 开始上传: " + std::to_string(put) +
       " PUT to the sim's storage, the install of " + body["fileName"].asString() + " for " + targets + " " +
       std::to_string(took) + " ms after the click (" + std::to_string(NowMs() - t1) + " ms from 批量操作): " + chosen +
       ", " + shot);
  ClickAt(w, kWidth - 20, 18);
  for (int i = 0; i < 50 && !p.Windows(kWidth, kHeight).empty(); ++i) usleep(100000);
  (void)codes;
  return true;
}

// Batch work on two of the kind-4 phones the reboot step left ticked (the third unticked on its
// tile): an app started on them, a workbook of proxies imported and both bound, an APK uploaded.
bool WalkBatch(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  constexpr int kTickX = 390 + 214 - 10 - 10, kTickY = 132 + 10 + 10;
  std::vector<std::string> codes;
  for (const auto& ph : service.face().Phones())
    if (ph.kind == 4) codes.push_back(ph.instanceCode);
  if (codes.size() < 3) return Fail("the sim lists fewer than three kind-4 phones", &p);
  const int64_t t0 = NowMs();
  ClickAt(m, kTickX + 2 * kMainTileStep, kTickY);
  usleep(300000);
  codes.resize(2);
  if (!WalkBatchStart(p, m, service, codes, out)) return false;
  if (!WalkBatchProxies(p, m, service, codes, out)) return false;
  if (!WalkBatchUpload(p, m, service, codes, out)) return false;
  Step("  the batch steps took " + std::to_string(NowMs() - t0) + " ms");
  return true;
}

// The model-change window over the phones the batch steps left ticked: 批量操作, 批量一键新机 (the
// menu's fourth entry); the window asks the sim for its phone models and shows the first brand and
// its first model in the combos; its close button closes it without a change.
bool WalkModelWindow(Program& p, const WindowInfo& m, Service& service, const std::string& out) {
  constexpr int kModelWidth = 405, kModelHeight = 450;
  const char* kModels = "/api/admin/app/instance/phoneModelList";
  sim::AppFace& face = service.face();
  const int64_t t0 = NowMs();
  const uint64_t asked = face.Count(kModels);
  const size_t changes = face.Received("/api/app/command/newPad").size();
  if (!BatchMenuEntry(p, m, 3, "批量一键新机")) return false;
  WindowInfo w;
  if (!p.WaitForWindow(kModelWidth, kModelHeight, w, 5000)) return Fail("no model window after 批量一键新机", &p);
  for (int64_t end = NowMs() + 5000; NowMs() < end && face.Count(kModels) == asked;) usleep(50000);
  if (face.Count(kModels) == asked) return Fail("the model window asked the sim for no models", &p);
  usleep(500000);  // the reply's brands and models laid into the combos
  const std::string shot = out + "/29-model-window.png";
  Shot().Take(w, shot);
  ClickAt(w, kModelWidth - 21, 18);  // the close button
  for (int64_t end = NowMs() + 5000; NowMs() < end && !p.Windows(kModelWidth, kModelHeight).empty();) usleep(50000);
  if (!p.Windows(kModelWidth, kModelHeight).empty()) return Fail("the model window stayed after its close button", &p);
  if (face.Received("/api/app/command/newPad").size() != changes) return Fail("closing the model window sent a change", &p);
  Step("批量操作, 批量一键新机 over the ticked phones: the model window asked the sim for its models, closed by its close "
       "button with nothing sent (" + std::to_string(NowMs() - t0) + " ms): " + shot);
  return true;
}

bool Drive(Service& service, const std::string& phonedesk, const std::string& out) {
  sim::AppFace& face = service.face();
  {
    auto p = std::make_unique<Program>(phonedesk, service.Environment());
    if (!p->WaitForOutput("opening the sign-in window")) return Fail("no version check answer", p.get());
    Step("phonedesk: version check answered (build 46 is current): the sign-in window");
    WindowInfo w;
    if (!p->WaitForWindow(SignInLayout::kWidth, SignInLayout::kHeight, w)) return Fail("no sign-in window", p.get());
    std::string shot = out + "/1-sign-in-window.png";
    if (!Screenshot(w, shot, SignInLayout::kLogoX, SignInLayout::kLogoY)) return Fail("sign-in window not drawn");
    Step("sign-in window shown: " + shot);

    ClickAt(w, SignInLayout::kNumberX, SignInLayout::kNumberY);
    TypeText(kAccount);
    ClickAt(w, SignInLayout::kGetCodeX, SignInLayout::kSecondY);
    std::string code;
    for (int i = 0; i < 100 && (code = face.LastSmsCode(kAccount)).empty(); ++i) usleep(50000);
    if (code.empty()) return Fail("no SMS code request reached the sim", p.get());
    shot = out + "/2-code-requested.png";
    Screenshot(w, shot, SignInLayout::kLogoX, SignInLayout::kLogoY);
    Step(std::string("typed ") + kAccount + ", asked for an SMS code; the sim sent " + code +
         " (read on the sim's side), the button counts down: " + shot);
    TypeText(code);
    ClickAt(w, SignInLayout::kAutoX, SignInLayout::kAutoY);
    ClickAt(w, SignInLayout::kLoginX, SignInLayout::kLoginY);
    if (!p->WaitForOutput("main window shown")) return Fail("no sign-in", p.get());
    WindowInfo m;
    if (!p->WaitForWindow(kMainWidth, kMainHeight, m)) return Fail("no main window", p.get());
    shot = out + "/3-main-window.png";
    Screenshot(m, shot, 480, 20);
    Step("typed the code, ticked 自动登录, clicked 登录: signed in, main window shown: " + shot);
    if (!MoveShopEntry(*p, out)) return false;
    if (!WalkPhones(*p, m, service, out)) return false;
    if (!WalkProxies(*p, m, service, out)) return false;
    if (!WalkSyncMaster(*p, m, out)) return false;
    if (!WalkMacro(*p, m, service, out)) return false;
    if (!WalkSettings(*p, m, service, out)) return false;
    if (!WalkMessages(*p, m, service, out)) return false;
    if (!WalkAbout(*p, m, service, phonedesk, out)) return false;
    if (!WalkAdmin(*p, m, service, out)) return false;
    if (!WalkShop(*p, m, service, out)) return false;
    if (!WalkActivation(*p, m, service, out)) return false;
    if (!WalkReboot(*p, m, service, out)) return false;
    if (!WalkBatch(*p, m, service, out)) return false;
    if (!WalkModelWindow(*p, m, service, out)) return false;
    ClickAt(m, kMainWidth - 24, 24);
    int status = p->Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("phonedesk did not close cleanly", p.get());
    Step("closed the main window: phonedesk ended (exit status 0)");
  }
  {
    uint64_t signIns = face.Count("/api/app/mobileLogin") + face.Count("/api/app/account/login");
    auto p = std::make_unique<Program>(phonedesk, service.Environment());
    if (!p->WaitForOutput("main window shown")) return Fail("no automatic sign-in", p.get());
    WindowInfo m;
    if (!p->WaitForWindow(kMainWidth, kMainHeight, m)) return Fail("no main window", p.get());
    std::string shot = out + "/4-main-window-automatic.png";
    Screenshot(m, shot, 480, 20);
    uint64_t now = face.Count("/api/app/mobileLogin") + face.Count("/api/app/account/login");
    Step("second start: signed in by itself with the stored token (" + std::to_string(now - signIns) +
         " sign-in requests), main window shown: " + shot);
    int status = p->Stop();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Fail("phonedesk did not close cleanly on SIGTERM (wait status " + std::to_string(status) + ")", p.get());
    Step("SIGTERM: phonedesk ended (exit status 0)");
  }
  return true;
}

// A person at the window: the sim's SMS codes are printed as it sends them.
bool Attend(Service& service, const std::string& phonedesk) {
  Program p(phonedesk, service.Environment());
  if (!p.WaitForOutput("opening the sign-in window")) return Fail("no version check answer", &p);
  Step(std::string("phonedesk: version check answered: the sign-in window is open on ") + getenv("DISPLAY") +
       "; sign in with " + kAccount + " (password " + sim::AppFace::kTestPassword +
       ") or with an SMS code, printed here when the sim sends one; close the window to go on");
  std::set<std::string> shown;
  while (p.Wait(300) == -1) {
    for (const auto& r : service.face().Received("/api/app/sendCode")) {
      auto at = r.body.find("\"mobile\":\"");
      if (at == std::string::npos) continue;
      std::string mobile = r.body.substr(at + 10, 11), code = service.face().LastSmsCode(mobile);
      if (!code.empty() && shown.insert(mobile + code).second) Step("sim: SMS code for " + mobile + ": " + code);
    }
  }
  Step("phonedesk ended");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string phonedesk, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--phonedesk")) phonedesk = argv[i + 1];
    else if (!strcmp(argv[i], "--out")) out = argv[i + 1];
  }
  if (phonedesk.empty() || out.empty()) {
    std::fprintf(stderr, "usage: phonedesk_walk --phonedesk PATH --out DIR\n");
    return 2;
  }
  mkdir(out.c_str(), 0755);
  // The client's folders and the screenshots are named from here; the client runs elsewhere, so a
  // folder given relative to this directory is made absolute.
  std::error_code absent;
  out = std::filesystem::absolute(out, absent).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // Each walk starts as a first run: the previous walk's user folders (its stored sign-in among
  // them) would otherwise sign in by themselves and skip the sign-in window.
  std::error_code ec;
  std::filesystem::remove_all(out + "/client", ec);
  bool person = getenv("DISPLAY") && *getenv("DISPLAY");
  XServer x;
  if (!x.ok()) return Fail("no X display and no Xvfb"), 1;
  Service service(out + "/client", true);
  if (!service.ok()) return Fail("the sim did not start"), 1;
  // The pre-sale campaign on, with the sim's tier codes as the client's.
  service.face().Shop().SetSysConfig("double_eleven", "0");
  service.OfferUploads();
  std::ofstream(out + "/client/config.ini", std::ios::app) << "DEVICE_TIER_CODES=TIR1,TIR2,TIR3,TIR4\n";
  Step("sim: the client API at " + service.server().LocalhostUrl() + "/api/ (test account " + kAccount + ")");
  bool ok = person ? Attend(service, phonedesk) : Drive(service, phonedesk, out);
  return ok ? 0 : 1;
}
