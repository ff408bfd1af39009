// The phone window's input in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is
// unset) against the sim's wss:// stream node, driven with xdotool as a person would, and checked
// at the node: a click where the picture shows its frame mark's white cell taps that cell of the
// phone, upright and turned, and drags arrive as press, moves and release; typed keys and text; the
// quality menu (its hovered entry coloured) and the line menu change the phone's stream; the
// screenshot tool saves the service's PNG; a held W slides a touch from the direction pad's
// centre; a recording reaches the naming dialog's opener; a master window mirrors touches and keys
// to two other windows' phones, at once and as a delayed batch. Screenshots go to the build folder's screenshots.
#include <cairo.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include <json/json.h>

#include "core/key_mapping.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "pad_window_x.h"
#include "phone_window/pad_recorder.h"
#include "signal_generated.h"
#include "x_keymap.h"

using namespace pad_x;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new Env("pad-input-x"));

// The frame mark's white guard cell of a 720 x 1280 picture: its centre in picture pixels, and
// the black one's beside it.
const sim::FrameMarkLayout kMark = sim::FrameMarkPlace(720, 1280);
const POINT kWhiteCell{kMark.x + kMark.cell / 2, kMark.y + kMark.cell / 2};
const POINT kBlackCell{kMark.x + kMark.cell + kMark.cell / 2, kMark.y + kMark.cell / 2};

// Touch positions at the node agree with the picture to about two screen pixels.
constexpr int kSlack = 5;

bool Bright(uint32_t rgb) { return ((rgb >> 16) & 0xFF) > 190 && ((rgb >> 8) & 0xFF) > 190 && (rgb & 0xFF) > 190; }
bool Dark(uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 70 && ((rgb >> 8) & 0xFF) < 70 && (rgb & 0xFF) < 70; }

std::string Describe(const std::vector<sim::StreamInput>& touches) {
  std::string s;
  for (const auto& t : touches) {
    s += std::to_string(t.action);
    for (const auto& p : t.points) s += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
    s += " ";
  }
  return s;
}

void Near(const std::pair<int, int>& got, POINT want, const char* what) {
  EXPECT_NEAR(got.first, want.x, kSlack) << what;
  EXPECT_NEAR(got.second, want.y, kSlack) << what;
}

// Opens the phone's window and waits until its picture shows on the screen; null with what was
// seen printed.
PadForm* OpenPlaying(HostForm* host, const Phone& phone, HWND recordOwner = nullptr) {
  PadForm* form = open_pad_window(host, phone.code, recordOwner);
  if (!form) return nullptr;
  if (!WaitViewPictures(form, 5)) return nullptr;
  x_test::Shot shot;
  if (WaitScreenFrame(form, shot, ShotDir() + "/pad_input_x_wait_" + phone.code + ".png") < 0) return nullptr;
  return form;
}

// Waits for the phone's touches after index `from` until a release arrives; all of them.
std::vector<sim::StreamInput> TouchesUntilRelease(const std::string& code, size_t from, sim::StreamNode* node = nullptr,
                                                  int ms = 5000) {
  std::vector<sim::StreamInput> touches;
  x_test::PumpUntil(
      [&] {
        touches = NodeInputs(code, sim::kInTouch, from, node);
        return std::any_of(touches.begin(), touches.end(), [](const auto& t) { return t.action == 1; });
      },
      ms);
  return touches;
}

// A press, moves and a release along the screen from a to b.
void DragScreen(POINT a, POINT b, int steps = 5) {
  std::vector<std::string> args{"xdotool", "mousemove", std::to_string(a.x), std::to_string(a.y), "sleep", "0.1",
                                "mousedown", "1"};
  for (int i = 1; i <= steps; ++i) {
    args.insert(args.end(), {"sleep", "0.08", "mousemove", std::to_string(a.x + (b.x - a.x) * i / steps),
                             std::to_string(a.y + (b.y - a.y) * i / steps)});
  }
  args.insert(args.end(), {"sleep", "0.1", "mouseup", "1"});
  x_test::RunTool(args);
  kit_test::PumpFor(150);
}

// The white cell of the frame mark shows where the test expects it (the black one beside it): the
// test's idea of where the picture lies on the screen holds.
void ExpectMarkOnScreen(PadForm* form, const std::string& shotPath) {
  x_test::Shot shot;
  ASSERT_TRUE(shot.Take(shotPath));
  POINT white = PictureToScreen(form, kWhiteCell.x, kWhiteCell.y);
  POINT black = PictureToScreen(form, kBlackCell.x, kBlackCell.y);
  EXPECT_TRUE(Bright(shot.At(white.x, white.y))) << std::hex << shot.At(white.x, white.y) << " at " << std::dec
                                                 << white.x << "," << white.y;
  EXPECT_TRUE(Dark(shot.At(black.x, black.y))) << std::hex << shot.At(black.x, black.y);
}

// A tap on the white cell, and a drag from picture point a to b: what the node received.
void TapAndDrag(PadForm* form, const Phone& phone, POINT a, POINT b, const std::string& what) {
  SCOPED_TRACE(what);
  ExpectMarkOnScreen(form, ShotDir() + "/pad_input_x_" + what + ".png");
  size_t from = NodeInputCount(phone.code);
  ClickScreen(PictureToScreen(form, kWhiteCell.x, kWhiteCell.y));
  auto taps = TouchesUntilRelease(phone.code, from);
  ASSERT_GE(taps.size(), 2u) << Describe(taps);
  EXPECT_EQ(taps.front().action, 0) << Describe(taps);
  ASSERT_EQ(taps.front().points.size(), 1u);
  Near(taps.front().points[0], kWhiteCell, "the tap lands on the white cell");
  EXPECT_EQ(taps.back().action, 1) << Describe(taps);

  from = NodeInputCount(phone.code);
  DragScreen(PictureToScreen(form, a.x, a.y), PictureToScreen(form, b.x, b.y));
  auto drag = TouchesUntilRelease(phone.code, from);
  ASSERT_GE(drag.size(), 3u) << Describe(drag);
  EXPECT_EQ(drag.front().action, 0) << Describe(drag);
  Near(drag.front().points[0], a, "the drag starts at a");
  // A busy window takes the pointer's queued moves together: the kit passes the latest of them,
  // and the view's throttle keeps the latest it swallowed for the release. However few moves
  // arrive, the last one is where the pointer stopped.
  std::vector<std::pair<int, int>> moves;
  for (const auto& t : drag)
    if (t.action == 2 && !t.points.empty()) moves.push_back(t.points[0]);
  ASSERT_GE(moves.size(), 1u) << Describe(drag);
  Near(moves.back(), b, "the last move reaches b");
  // Every move lies on the way from a to b.
  for (const auto& m : moves) {
    EXPECT_GE(m.first, std::min(a.x, b.x) - kSlack) << Describe(drag);
    EXPECT_LE(m.first, std::max(a.x, b.x) + kSlack) << Describe(drag);
    EXPECT_GE(m.second, std::min(a.y, b.y) - kSlack) << Describe(drag);
    EXPECT_LE(m.second, std::max(a.y, b.y) + kSlack) << Describe(drag);
  }
  EXPECT_EQ(drag.back().action, 1) << Describe(drag);
}

class PadInputX : public ::testing::TestWithParam<bool> {};

TEST_P(PadInputX, ClicksAndDragsLandWhereThePictureShowsThemUprightAndTurned) {
  const bool sdk = GetParam();
  const std::string kind = sdk ? "sdk" : "player";
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(sdk, sdk ? "XI-SDK-1" : "XI-PL-1");
    PadForm* form = OpenPlaying(host, phone);
    ASSERT_NE(form, nullptr) << "no picture on the screen";
    ASSERT_EQ(form->GetOrientation(), 1);
    TapAndDrag(form, phone, POINT{200, 300}, POINT{520, 900}, kind + "_upright");

    // Turned: the picture lies on its side, its top at the left.
    ClickScreen(ScreenCentre(form, L"btn_screen"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->GetOrientation() == 0; }, 10000));
    ASSERT_TRUE(x_test::PumpUntil(
        [&] {
          int w = 0, h = 0;
          form->GetVideoView()->GetFrameSize(&w, &h);
          return w > h;
        },
        5000));
    kit_test::PumpFor(400);
    TapAndDrag(form, phone, POINT{600, 200}, POINT{150, 1000}, kind + "_turned");
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
  });
}

// Keys and characters of the phone at the node after index `from`: the text joined, and the key
// presses as (code, down).
struct Typed {
  std::string text;
  std::vector<std::pair<int, bool>> keys;
};
Typed TypedAt(const std::string& code, size_t from) {
  Typed t;
  for (const auto& in : NodeInputs(code, 0, from)) {
    if (in.type == sim::kInString) t.text += in.text;
    if (in.type == sim::kInKey) t.keys.emplace_back(in.keyCode, in.down);
  }
  return t;
}

TEST_P(PadInputX, TypedKeysAndTextReachThePhone) {
  const bool sdk = GetParam();
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(sdk, sdk ? "XI-SDK-2" : "XI-PL-2");
    PadForm* form = OpenPlaying(host, phone);
    ASSERT_NE(form, nullptr) << "no picture on the screen";
    // The two Chinese characters stay in the keyboard map while they are typed.
    BoundCharacters chinese({0x4F60, 0x597D});
    ASSERT_TRUE(chinese.ok()) << "no spare key codes for 你好";
    ClickScreen(ScreenCentre(form, L"label_device_name"));
    // With the PC's input method (the default) printable characters go as text and only the
    // editing keys as the phone's key codes.
    size_t from = NodeInputCount(phone.code);
    x_test::RunTool({"xdotool", "type", "--delay", "120", "ok你好"});
    // Delete is a key only: no DEL character reaches the phone as text.
    x_test::RunTool({"xdotool", "key", "--delay", "120", "BackSpace", "Delete", "Return"});
    // Each kind has its phone's key codes: Android's through the player library, Linux input codes
    // through the SDK.
    struct Codes {
      int backspace, del, enter, o, k;
    } const c = sdk ? Codes{14, 111, 28, 24, 37} : Codes{67, 112, 66, 43, 39};
    const std::vector<std::pair<int, bool>> editing{{c.backspace, true}, {c.backspace, false}, {c.del, true},
                                                    {c.del, false},      {c.enter, true},      {c.enter, false}};
    Typed typed;
    x_test::PumpUntil([&] { return (typed = TypedAt(phone.code, from)).keys.size() >= 6; }, 20000);
    EXPECT_EQ(typed.text, "ok你好");
    EXPECT_EQ(typed.keys, editing);
    // Without it every key goes as a key code and only characters above 126 as text.
    update_user_settings([](UserSettings& s) { s.local_ime = false; });
    from = NodeInputCount(phone.code);
    x_test::RunTool({"xdotool", "type", "--delay", "120", "ok你"});
    x_test::PumpUntil([&] { return (typed = TypedAt(phone.code, from)).keys.size() >= 4 && !typed.text.empty(); },
                      20000);
    EXPECT_EQ(typed.text, "你");
    EXPECT_EQ(typed.keys, (std::vector<std::pair<int, bool>>{{c.o, true}, {c.o, false}, {c.k, true}, {c.k, false}}));
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
  });
}

// Takes screenshots until the screen's pixel at p has the colour or `ms` pass by the clock (a
// screenshot can take a second on a loaded machine).
bool ScreenShows(x_test::Shot& shot, const std::string& path, POINT p, uint32_t rgb, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (shot.Take(path) && shot.At(p.x, p.y) == rgb) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    kit_test::PumpFor(50);
  }
}

// The AV_CONF requests the node received on the phone's connections (their AUTH named it).
std::vector<const stream_session::wire::AvConfReq*> AvConfs(const std::vector<sim::StreamRecord>& records,
                                                            const std::string& code) {
  std::set<uint64_t> mine;
  std::vector<const stream_session::wire::AvConfReq*> out;
  for (const auto& r : records) {
    flatbuffers::Verifier v(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
    if (r.type == 1000 && v.VerifyBuffer<stream_session::wire::AuthReq>(nullptr)) {
      auto* auth = flatbuffers::GetRoot<stream_session::wire::AuthReq>(r.body.data());
      if (auth->instanceNo() && auth->instanceNo()->str() == code) mine.insert(r.connectionId);
    }
    if (r.type == 2002 && mine.count(r.connectionId) && v.VerifyBuffer<stream_session::wire::AvConfReq>(nullptr))
      out.push_back(flatbuffers::GetRoot<stream_session::wire::AvConfReq>(r.body.data()));
  }
  return out;
}

// The menu window that is open now, or null.
HWND OpenMenu() { return ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr); }
// The menus of the window lay their entries out 30 high under a padding of 4.
constexpr int kMenuEntry = 30;
POINT MenuEntry(HWND menu, int i) {
  RECT m = WindowRect(menu);
  return {m.left + 30, m.top + 4 + i * kMenuEntry + kMenuEntry / 2};
}

size_t Auths(sim::StreamNode& node, const std::string& code) {
  size_t n = 0;
  for (const auto& r : node.Received(1000)) {
    flatbuffers::Verifier v(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
    if (!v.VerifyBuffer<stream_session::wire::AuthReq>(nullptr)) continue;
    auto* auth = flatbuffers::GetRoot<stream_session::wire::AuthReq>(r.body.data());
    n += auth->instanceNo() && auth->instanceNo()->str() == code;
  }
  return n;
}

TEST_P(PadInputX, TheQualityAndLineMenusChangeThePhonesStream) {
  const bool sdk = GetParam();
  const std::string kind = sdk ? "sdk" : "player";
  const std::string code = sdk ? "XI-SDK-3" : "XI-PL-3";
  // The carrier line "电信": for the SDK a node of its own named by the service; for the player
  // library the line's host name for the node.
  sim::StreamNode lineNode(true);
  if (sdk) {
    ASSERT_TRUE(lineNode.Start()) << lineNode.LastError();
    sim::ApiIspLine line;
    line.ispCode = "CHINA_TELECOM";
    line.label = "ct";
    sim::ApiStreamNode n;
    n.webSocketPort = lineNode.WsPort();
    n.udpPort = lineNode.MediaPort();
    line.node = n;
    g_stack->sim.api.SetIspLines({line});
  }
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(sdk, code, [&](PadInfo& p) {
      if (!sdk) p.controlCtLine = "localhost";
    });
    PadForm* form = OpenPlaying(host, phone);
    ASSERT_NE(form, nullptr) << "no picture on the screen";
    auto* quality = form->Find<ui::Label>(L"btn_quality");
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->GetText(), L"高清");  // "quality_level" 2 overrides the phone's own

    // The quality menu opens under its button; the entry under the pointer shows the hover colour.
    ClickScreen(ScreenCentre(form, L"btn_quality"));
    HWND menu = nullptr;
    ASSERT_TRUE(x_test::PumpUntil([&] { return (menu = OpenMenu()) != nullptr; }, 3000));
    RECT m = WindowRect(menu);
    EXPECT_EQ(m.bottom - m.top, 4 + 4 * kMenuEntry + 4) << "four entries";
    // The pointer goes onto the second entry once the menu is on the screen (its white there), and
    // the entry takes the hover colour when the toolkit has seen the move.
    x_test::Shot shot;
    const std::string menuShot = ShotDir() + "/pad_input_x_" + kind + "_quality_menu.png";
    const POINT hovered{m.left + 4, m.top + 4 + kMenuEntry + 3};
    ASSERT_TRUE(ScreenShows(shot, menuShot, hovered, 0xFFFFFF)) << "the menu is not on the screen";
    x_test::RunTool({"xdotool", "mousemove", std::to_string(MenuEntry(menu, 1).x), std::to_string(MenuEntry(menu, 1).y)});
    EXPECT_TRUE(ScreenShows(shot, menuShot, hovered, 0xE1E6EB)) << "the hovered entry shows bk_menuitem_hovered";
    EXPECT_EQ(shot.At(m.left + 4, m.top + 4 + 3), 0xFFFFFFu) << "the others keep the menu's white";

    const size_t confsBefore = AvConfs(g_stack->node.Received(), code).size();
    ClickScreen(MenuEntry(menu, 3));  // "流畅"
    EXPECT_TRUE(x_test::PumpUntil([&] { return !::IsWindow(menu); }, 3000)) << "a choice closes the menu";
    EXPECT_EQ(quality->GetText(), L"流畅");
    EXPECT_EQ(host->ints["quality_level_42"], 3);
    EXPECT_EQ(user_settings().quality_level, 0) << "a choice of its own clears the shared override";
    const VideoLevelPreset fluent = video_level_preset_copy(4);
    std::vector<const stream_session::wire::AvConfReq*> confs;
    std::vector<sim::StreamRecord> records;
    ASSERT_TRUE(x_test::PumpUntil(
        [&] {
          records = g_stack->node.Received();
          confs = AvConfs(records, code);
          return confs.size() > confsBefore;
        },
        5000))
        << "no AV_CONF after the choice";
    EXPECT_EQ(confs.back()->width(), fluent.width);
    EXPECT_EQ(confs.back()->height(), fluent.height);
    EXPECT_EQ(confs.back()->bitrate(), fluent.maxKbps);

    // The line menu: "电信" moves the stream to the carrier line; pictures go on there.
    sim::StreamNode& target = sdk ? lineNode : g_stack->node;
    const size_t authsBefore = Auths(target, code);
    ClickScreen(ScreenCentre(form, L"btn_control_line"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return (menu = OpenMenu()) != nullptr; }, 3000)) << "no line menu";
    kit_test::PumpFor(200);
    shot.Take(ShotDir() + "/pad_input_x_" + kind + "_line_menu.png");
    ClickScreen(MenuEntry(menu, 1));  // "电信"
    EXPECT_TRUE(x_test::PumpUntil([&] { return Auths(target, code) > authsBefore; }, 10000))
        << "the phone did not sign in on the line";
    EXPECT_EQ(host->ints["server_line_42"], 1);
    EXPECT_EQ(phone.session->getLine(), 1);
    const uint64_t frames = form->GetVideoView()->FramesTaken();
    EXPECT_TRUE(x_test::PumpUntil([&] { return form->GetVideoView()->FramesTaken() > frames + 10; }, 15000))
        << "no pictures on the line";
    EXPECT_TRUE(x_test::PumpUntil(
        [&] {
          auto* net = form->Find<ui::Label>(L"label_network");
          return net && net->GetText() == L"电信";
        },
        5000));
    if (sdk) {
      EXPECT_GT(lineNode.SentFrames().size(), 0u) << "the line's node streams";
    }
    shot.Take(ShotDir() + "/pad_input_x_" + kind + "_on_line.png");
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
  });
  if (sdk) g_stack->sim.ResetForCase();
}

TEST(PadInputXMain, TheScreenshotToolSavesTheServicesPng) {
  WithHost([&](HostForm* host) {
    // The client's worker threads of the chain: requests, the poll's wait, the download.
    MiscThread misc(THREAD_MISC, "misc thread"), timer(THREAD_TIMER, "timer thread"), http(THREAD_HTTP, "http thread");
    for (auto* t : {&misc, &timer, &http}) t->Start();
    Phone phone = ListPhone(false, "XI-PL-SHOT");
    PadForm* form = open_pad_window(host, phone.code);
    ASSERT_NE(form, nullptr);
    kit_test::PumpFor(300);
    const std::string folder = ConfigManager::GetInstance().getScreenshotDir();
    auto pngs = [&] {
      std::vector<std::string> out;
      if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
          std::string n = e->d_name;
          if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) out.push_back(folder + "/" + n);
        }
        closedir(d);
      }
      return out;
    };
    const size_t before = pngs().size();
    ui::Control* tool = form->FindControl(L"btn_screenshot");
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(tool->IsVisible());
    ClickScreen(ScreenCentre(form, tool));
    // The download lands under its final name: wait for a whole PNG there.
    auto readable = [&]() -> cairo_surface_t* {
      for (const auto& f : pngs()) {
        cairo_surface_t* s = cairo_image_surface_create_from_png(f.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
        cairo_surface_destroy(s);
      }
      return nullptr;
    };
    cairo_surface_t* png = nullptr;
    ASSERT_TRUE(x_test::PumpUntil([&] { return png || (pngs().size() > before && (png = readable()) != nullptr); }, 10000))
        << "no PNG in " << folder;
    auto asked = g_app->Received("/api/admin/app/instance/hsOrBdScreenshot");
    ASSERT_FALSE(asked.empty());
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(asked.back().body, body));
    EXPECT_EQ(body["instanceCodes"][0].asString(), phone.code);
    EXPECT_EQ(body["quality"].asInt(), 1);
    // The service's picture, 2 x 2.
    EXPECT_EQ(cairo_image_surface_get_width(png), 2);
    EXPECT_EQ(cairo_image_surface_get_height(png), 2);
    cairo_surface_destroy(png);
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
    for (auto* t : {&misc, &timer, &http}) t->Stop();
  });
}

TEST(PadInputXMain, AHeldWSlidesATouchFromTheDirectionPadsCentre) {
  KeyMappingLayout& layout = key_mapping_layout();
  const KeyMappingLayout saved = layout;
  layout = KeyMappingLayout();
  layout.enabled = true;
  layout.showBoxes = true;
  layout.cross.VALID = true;
  layout.cross.X = 0.5f;
  layout.cross.Y = 0.7f;
  layout.cross.WIDTH = 120;
  layout.cross.HEIGHT = 120;
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(false, "XI-PL-KEYS");
    PadForm* form = OpenPlaying(host, phone);
    ASSERT_NE(form, nullptr) << "no picture on the screen";
    ASSERT_NE(form->GetVideoView()->FindSubControl(L"dragbox_cross"), nullptr) << "the pad is shown";
    kit_test::PumpFor(300);
    x_test::Shot shot;
    ASSERT_TRUE(shot.Take(ShotDir() + "/pad_input_x_key_cross.png"));
    // The pad shows over the live picture (its knob at its centre).
    const POINT knob = PictureToScreen(form, 720 * 0.5, 1280 * 0.7);
    const uint32_t k = shot.At(knob.x, knob.y);
    EXPECT_GT(((k >> 16) & 0xFF) + ((k >> 8) & 0xFF) + (k & 0xFF), 0x60u) << std::hex << k;
    ClickScreen(ScreenCentre(form, L"label_device_name"));
    const size_t from = NodeInputCount(phone.code);
    // W is held until the slide has reached the node in full (six steps 50 ms apart; a release
    // before that ends the slide where it stands) or for ten seconds at most.
    x_test::RunTool({"xdotool", "keydown", "w"});
    x_test::PumpUntil([&] { return NodeInputs(phone.code, sim::kInTouch, from).size() >= 7; }, 10000);
    kit_test::PumpFor(200);
    x_test::RunTool({"xdotool", "keyup", "w"});
    auto touches = TouchesUntilRelease(phone.code, from, nullptr, 10000);
    ASSERT_GE(touches.size(), 3u) << Describe(touches);
    // The pad's centre in the picture, and the middle of its top edge.
    const ui::UiRect v = form->GetVideoView()->GetPos();
    const POINT centre{static_cast<int>(720 * 0.5), static_cast<int>(1280 * 0.7)};
    const POINT top{centre.x, static_cast<int>(1280 * (0.7 - 60.0 / v.GetHeight()))};
    EXPECT_EQ(touches.front().action, 0) << Describe(touches);
    Near(touches.front().points[0], centre, "the touch goes down at the pad's centre");
    std::vector<std::pair<int, int>> moves;
    for (const auto& t : touches)
      if (t.action == 2) moves.push_back(t.points[0]);
    ASSERT_GE(moves.size(), 4u) << Describe(touches);
    EXPECT_LE(moves.size(), static_cast<size_t>(6)) << Describe(touches);
    for (size_t i = 0; i < moves.size(); ++i) {
      EXPECT_NEAR(moves[i].first, centre.x, kSlack) << Describe(touches);
      if (i > 0) {
        EXPECT_LT(moves[i].second, moves[i - 1].second) << "the slide goes up: " << Describe(touches);
      }
    }
    // Six steps of a sixth, rounded toward zero, end a few pixels short of the edge.
    EXPECT_NEAR(moves.back().second, top.y, 3 * kSlack) << Describe(touches);
    EXPECT_EQ(touches.back().action, 1) << Describe(touches);
    EXPECT_EQ(NodeInputs(phone.code, sim::kInKey, from).size(), 0u) << "the mapped key does not reach the phone";
    EXPECT_FALSE(form->GetVideoView()->IsMouseLocked());
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
  });
  layout = saved;
}

TEST(PadInputXMain, ARecordingReachesTheNamingDialogsOpener) {
  struct Handed {
    HWND owner = nullptr, parent = nullptr;
    RecordPlanInfo record;
    int calls = 0;
  } handed;
  pad_record::set_naming_dialog_opener([&](HWND owner, HWND parent, const RecordPlanInfo& record) {
    handed.owner = owner;
    handed.parent = parent;
    handed.record = record;
    ++handed.calls;
  });
  WithHost([&](HostForm* host) {
    Phone phone = ListPhone(false, "XI-PL-REC");
    PadForm* form = OpenPlaying(host, phone, host->GetHWND());
    ASSERT_NE(form, nullptr) << "no picture on the screen";
    ASSERT_TRUE(form->FindControl(L"box_record")->IsVisible()) << "the record bar shows for a recording";
    kit_test::PumpFor(300);
    ClickScreen(ScreenCentre(form, L"btn_start_record"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->FindControl(L"btn_stop_record")->IsVisible(); }, 10000));
    kit_test::PumpFor(300);
    const size_t from = NodeInputCount(phone.code);
    const POINT tap{200, 300};
    ClickScreen(PictureToScreen(form, tap.x, tap.y));
    auto touches = TouchesUntilRelease(phone.code, from);
    ASSERT_FALSE(touches.empty());
    kit_test::PumpFor(200);
    x_test::Shot shot;
    shot.Take(ShotDir() + "/pad_input_x_recording.png");
    ClickScreen(ScreenCentre(form, L"btn_stop_record"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return handed.calls == 1; }, 3000)) << "the opener was not called";
    EXPECT_EQ(handed.owner, host->GetHWND());
    EXPECT_EQ(handed.parent, form->GetHWND());
    EXPECT_EQ(handed.record.id, -1);
    EXPECT_GE(handed.record.runTime, 0);
    Json::Value text;
    ASSERT_TRUE(Json::Reader().parse(handed.record.recordData, text)) << handed.record.recordData;
    const Json::Value& steps = text["commands"];
    ASSERT_GE(steps.size(), 4u) << handed.record.recordData;
    // Every step after a pause; the press where the node got it, then its release.
    std::vector<Json::Value> touchSteps;
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
      if (i % 2 == 0) EXPECT_EQ(steps[i]["action"].asString(), "延时") << handed.record.recordData;
      else touchSteps.push_back(steps[i]);
    }
    ASSERT_GE(touchSteps.size(), 2u);
    EXPECT_EQ(touchSteps.front()["action"].asString(), "触控事件");
    const Json::Value& press = touchSteps.front()["params"];
    EXPECT_EQ(press[0].asInt(), 0);
    EXPECT_EQ(press[1].asInt(), 1);
    Near({press[2].asInt(), press[3].asInt()}, tap, "the recorded press");
    EXPECT_EQ(press[2].asInt(), touches.front().points[0].first);
    EXPECT_EQ(press[3].asInt(), touches.front().points[0].second);
    EXPECT_EQ(touchSteps.back()["params"][0].asInt(), 1) << "the release is recorded last";
    EXPECT_EQ(handed.record.recordData.find('\n'), std::string::npos);
    EXPECT_TRUE(form->FindControl(L"btn_start_record")->IsVisible());
    ::DestroyWindow(form->GetHWND());
    Unlist(phone);
  });
  pad_record::set_naming_dialog_opener(nullptr);
}

TEST(PadInputXMain, AMasterMirrorsToTwoOtherWindowsPhones) {
  WithHost([&](HostForm* host) {
    // Per-window mode; synchronised control is switched on once the windows are open (a window
    // opened under it would claim the master role itself).
    update_user_settings([](UserSettings& s) { s.pull_stream_mode = true; });
    auto named = [](const char* name) { return [name](PadInfo& p) { p.instanceName = name; }; };
    std::vector<Phone> phones{ListPhone(false, "XI-SYNC-A", named("SyncA")), ListPhone(true, "XI-SYNC-B", named("SyncB")),
                              ListPhone(false, "XI-SYNC-C", named("SyncC"))};
    std::vector<PadForm*> forms;
    for (size_t i = 0; i < phones.size(); ++i) {
      PadForm* f = OpenPlaying(host, phones[i]);
      ASSERT_NE(f, nullptr) << phones[i].code;
      ::SetWindowPos(f->GetHWND(), nullptr, 10 + static_cast<int>(i) * 420, 10, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      forms.push_back(f);
    }
    kit_test::PumpFor(300);
    DataManager::GetInstance().setSyncMode(true);
    host->syncCodes = {phones[0].code, phones[1].code, phones[2].code};
    PadForm* master = forms[0];
    ClickScreen(ScreenCentre(master, L"opt_set_master"));
    ASSERT_TRUE(x_test::PumpUntil([&] { return DataManager::GetInstance().getSyncMasterCode() == phones[0].code; },
                                  10000))
        << "master: \"" << DataManager::GetInstance().getSyncMasterCode() << "\"";
    x_test::Shot shot;
    ASSERT_TRUE(shot.Take(ShotDir() + "/pad_input_x_sync.png"));

    std::vector<size_t> from;
    for (const auto& p : phones) from.push_back(NodeInputCount(p.code));
    const POINT a{300, 500}, b{420, 700};
    DragScreen(PictureToScreen(master, a.x, a.y), PictureToScreen(master, b.x, b.y));
    // The master takes the keyboard as a window manager gives it on a click (Xvfb runs none).
    ClickScreen(ScreenCentre(master, L"label_device_name"));
    x_test::RunTool({"xdotool", "search", "--name", "^SyncA", "windowfocus", "--sync", "%1"});
    kit_test::PumpFor(200);
    x_test::RunTool({"xdotool", "type", "h"});
    x_test::RunTool({"xdotool", "key", "Return"});
    std::vector<sim::StreamInput> own = TouchesUntilRelease(phones[0].code, from[0]);
    ASSERT_GE(own.size(), 3u) << Describe(own);
    Typed ownTyped;
    x_test::PumpUntil([&] { return (ownTyped = TypedAt(phones[0].code, from[0])).keys.size() >= 2; }, 3000);
    EXPECT_EQ(ownTyped.text, "h") << "the master's own phone";
    for (size_t i = 1; i < phones.size(); ++i) {
      SCOPED_TRACE(phones[i].code);
      auto mirrored = TouchesUntilRelease(phones[i].code, from[i]);
      ASSERT_GE(mirrored.size(), 3u) << Describe(mirrored);
      EXPECT_EQ(mirrored.front().action, 0);
      // The same phone points as the master's own phone got.
      EXPECT_EQ(mirrored.front().points, own.front().points);
      Near(mirrored.front().points[0], a, "the mirrored press");
      std::vector<std::pair<int, int>> ownMoves, moves;
      for (const auto& t : own)
        if (t.action == 2) ownMoves.push_back(t.points[0]);
      for (const auto& t : mirrored)
        if (t.action == 2) moves.push_back(t.points[0]);
      EXPECT_EQ(moves, ownMoves);
      EXPECT_EQ(mirrored.back().action, 1);
      // Typed text and the Enter key, as the master's own phone got them.
      Typed typed;
      x_test::PumpUntil([&] { return (typed = TypedAt(phones[i].code, from[i])).keys.size() >= 2; }, 3000);
      EXPECT_EQ(typed.text, "h");
      const int enter = i == 1 ? 28 : 66;  // B plays through the SDK (Linux input codes)
      EXPECT_EQ(typed.keys, (std::vector<std::pair<int, bool>>{{enter, true}, {enter, false}}));
    }

    // Delayed sync: the targets get the tap once the master has been quiet a second, each after a
    // start of its own below a second.
    update_user_settings([](UserSettings& s) {
      s.enable_sync_delay = true;
      s.sync_delay_time = 1;
    });
    from.clear();
    for (const auto& p : phones) from.push_back(NodeInputCount(p.code));
    const auto clicked = std::chrono::steady_clock::now();
    ClickScreen(PictureToScreen(master, 500, 200));
    ASSERT_GE(TouchesUntilRelease(phones[0].code, from[0]).size(), 2u);
    for (size_t i = 1; i < phones.size(); ++i)
      EXPECT_EQ(NodeInputs(phones[i].code, sim::kInTouch, from[i]).size(), 0u) << "not before the quiet second";
    for (size_t i = 1; i < phones.size(); ++i) {
      auto replayed = TouchesUntilRelease(phones[i].code, from[i], nullptr, 6000);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked).count();
      ASSERT_GE(replayed.size(), 2u) << phones[i].code;
      Near(replayed.front().points[0], POINT{500, 200}, "the replayed press");
      EXPECT_GE(ms, 1000) << phones[i].code;
    }
    shot.Take(ShotDir() + "/pad_input_x_sync_delayed.png");

    // A touch still held when the master closes on Esc, delayed: the targets get its press and its
    // release, as the window hands its batch on when it closes (its flush timer goes with it).
    std::vector<HWND> windows;
    for (PadForm* f : forms) windows.push_back(f->GetHWND());
    from.clear();
    for (const auto& p : phones) from.push_back(NodeInputCount(p.code));
    const POINT held = PictureToScreen(master, 200, 900);
    x_test::RunTool({"xdotool", "mousemove", std::to_string(held.x), std::to_string(held.y), "sleep", "0.1",
                     "mousedown", "1"});
    kit_test::PumpFor(150);
    x_test::RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(x_test::PumpUntil([&] { return !::IsWindow(windows[0]); }, 5000)) << "Esc left the master open";
    // Over the screen's bare background now: the release reaches no window.
    x_test::RunTool({"xdotool", "mouseup", "1"});
    // (No ASSERT from here on: the phones must be stopped below whatever happens.)
    for (size_t i = 1; i < phones.size(); ++i) {
      SCOPED_TRACE(phones[i].code);
      auto replayed = TouchesUntilRelease(phones[i].code, from[i], nullptr, 6000);
      EXPECT_GE(replayed.size(), 2u) << Describe(replayed);
      if (replayed.size() < 2) continue;
      EXPECT_EQ(replayed.front().action, 0) << Describe(replayed);
      if (!replayed.front().points.empty()) Near(replayed.front().points[0], POINT{200, 900}, "the held press");
      EXPECT_EQ(replayed.back().action, 1) << Describe(replayed);
    }
    for (HWND w : windows)
      if (::IsWindow(w)) ::DestroyWindow(w);
    DataManager::GetInstance().setSyncMode(false);
    DataManager::GetInstance().setSyncMasterCode("");
    Unlist(phones);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PadInputX, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Sdk") : std::string("Player"); });

}  // namespace
