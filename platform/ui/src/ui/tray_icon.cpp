// The notification-area icon: what the program asked for, kept so that a Remove and a later Add show
// the same menu, and the headless backend's icons that tests read.

#include "ui/tray_icon.h"

#include <glib.h>

#include <algorithm>

#include "native_window.h"
#include "ui/headless.h"
#include "ui/text_util.h"
#include "ui/window.h"

namespace ui {
namespace {

std::vector<TrayMenuEntry> Entries(const std::vector<TrayMenuItem>& items) {
  std::vector<TrayMenuEntry> out;
  for (const TrayMenuItem& i : items) out.push_back(TrayMenuEntry{i.id, WideToUtf8(i.text)});
  return out;
}

bool FileExists(const std::wstring& path) { return g_file_test(WideToUtf8(path).c_str(), G_FILE_TEST_IS_REGULAR); }

// ---- headless icons: a list the tests read ----

class HeadlessTray;
// Live icons in creation order; the headless functions below act on the last one. The vector is
// never destroyed, so an icon that goes during program exit can still take itself out.
std::vector<HeadlessTray*>& Shown() {
  static auto* shown = new std::vector<HeadlessTray*>();
  return *shown;
}

class HeadlessTray : public INativeTray {
 public:
  explicit HeadlessTray(std::function<void(UINT)> command) : command_(std::move(command)) { Shown().push_back(this); }
  ~HeadlessTray() override { Shown().erase(std::remove(Shown().begin(), Shown().end(), this), Shown().end()); }
  bool SetIcon(const std::string& path) override {
    state_.icon = path;
    return true;
  }
  void SetTip(const std::string& tip) override { state_.tip = tip; }
  void SetMenu(const std::vector<TrayMenuEntry>& entries, UINT default_id) override {
    state_.menu.clear();
    for (const auto& e : entries) state_.menu.emplace_back(e.id, e.text);
    state_.default_id = default_id;
  }
  // An id of 0 stands for the default entry; if that is 0 too, no command is sent.
  void Choose(UINT id) {
    if (id == 0) id = state_.default_id;
    if (id) command_(id);
  }
  void SetClickHandler(std::function<void(UINT)> click) override { click_ = std::move(click); }
  // A click is a press and then a release, so the handler runs twice.
  void Click(bool right) {
    if (!click_) return;
    click_(right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN);
    click_(right ? WM_RBUTTONUP : WM_LBUTTONUP);
  }
  headless::TrayState state_;

 private:
  std::function<void(UINT)> command_;
  std::function<void(UINT)> click_;
};

}  // namespace

std::unique_ptr<INativeTray> MakeHeadlessTray(std::function<void(UINT)> command) {
  return std::make_unique<HeadlessTray>(std::move(command));
}

namespace headless {

std::vector<TrayState> TrayIcons() {
  std::vector<TrayState> out;
  for (HeadlessTray* t : Shown()) out.push_back(t->state_);
  return out;
}

void ChooseTrayEntry(UINT id) {
  if (!Shown().empty()) Shown().back()->Choose(id);
}

void ClickTray(bool right) {
  if (!Shown().empty()) Shown().back()->Click(right);
}

}  // namespace headless

// ---- TrayIcon ----

TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() { Remove(); }

// Builds the icon in a local and stores it only once its image was accepted, so a failed Add
// leaves this object unchanged. It is refused while an icon is already up, when the handle belongs
// to no Window, or when the path is not a regular file.
bool TrayIcon::Add(HWND owner, const std::wstring& icon_path, const std::wstring& tip) {
  IBackend* b = Backend();
  if (!b || native_ || !WindowFromHandle(owner) || !FileExists(icon_path)) return false;
  // The entry is posted, so the program may remove the icon (and its menu) from its handler.
  std::unique_ptr<INativeTray> native = b->CreateTray([owner](UINT id) {
    ::PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(id), 0), 0);
  });
  if (!native || !native->SetIcon(WideToUtf8(icon_path))) return false;
  native->SetTip(WideToUtf8(tip));
  native->SetMenu(Entries(menu_), default_id_);
  native_ = std::move(native);
  owner_ = owner;
  icon_ = icon_path;
  tip_ = tip;
  // Has to come after native_ and owner_ are set: it returns early without an icon, and the click
  // handler copies owner_. This brings back a message number chosen before the icon existed.
  SetCallbackMessage(callback_msg_);
  return true;
}

// An empty string means "leave as it is", so a tip cannot be cleared here. A refused icon returns
// before the tip is touched.
bool TrayIcon::Modify(const std::wstring& icon_path, const std::wstring& tip) {
  if (!native_) return false;
  if (!icon_path.empty()) {
    if (!FileExists(icon_path) || !native_->SetIcon(WideToUtf8(icon_path))) return false;
    icon_ = icon_path;
  }
  if (!tip.empty() && tip != tip_) {
    tip_ = tip;
    native_->SetTip(WideToUtf8(tip));
  }
  return true;
}

// The menu is kept even while no icon is up; Add hands it to the icon it creates.
void TrayIcon::SetMenu(const std::vector<TrayMenuItem>& items, UINT default_id) {
  menu_ = items;
  default_id_ = default_id;
  if (native_) native_->SetMenu(Entries(menu_), default_id_);
}

// The owner gets the mouse message in lParam and 0 in wParam. A msg of 0 turns the reports off.
void TrayIcon::SetCallbackMessage(UINT msg) {
  callback_msg_ = msg;
  if (!native_) return;
  if (!msg) {
    native_->SetClickHandler(nullptr);
    return;
  }
  // Posted like the entries: the owner may remove the icon from its handler.
  native_->SetClickHandler([owner = owner_, msg](UINT mouse_msg) {
    ::PostMessage(owner, msg, 0, static_cast<LPARAM>(mouse_msg));
  });
}

// The menu, its default entry and the callback message stay for the next Add. Calling it without
// an icon is allowed, which the destructor relies on after an explicit Remove.
void TrayIcon::Remove() {
  native_.reset();
  owner_ = nullptr;
}

}  // namespace ui
