/*
 * Builds, paints and updates the rows and group nodes of the device tree and the renewal tree.
 * Ticks, selections and folding are kept in the shared PadInfo and GroupInfo records, which the
 * handlers write under the DataManager lock; the controls are then painted from those records with
 * the lock released. Each tree has its own tick and selection fields for a phone, so a tick in one
 * does not show in the other. A node or row first finds its child controls in initControls, and
 * later refreshes go through the parts objects, which remember the name, time and title shown
 * last.
 */
#include "main_window/tree_items.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/main_form.h"
#include "main_window/tile_menu.h"
#include "nim_comp/menu.h"
#include "ui/render_context.h"

namespace main_window {

// With the name "Phones", 2 ticked and 5 rows this gives "Phones (2/5)".
std::wstring group_title(const std::string& name, int ticked, int rows) {
  return utf8_to_wide(name) + L" (" + std::to_wstring(ticked) + L"/" + std::to_wstring(rows) + L")";
}

// The measuring function comes from the caller, so the cutting rule depends on no font or window.
// The counts are kept whole and only the name is shortened.
std::wstring fitted_group_title(const std::string& name, int ticked, int rows, int room,
                                const std::function<int(const std::wstring&)>& width) {
  const std::wstring full = group_title(name, ticked, rows);
  // A room of 0 or less means no limit is known, so the title goes out uncut.
  if (room <= 0 || width(full) <= room) return full;
  const std::wstring wide = utf8_to_wide(name);
  const std::wstring counts = L"\u2026 (" + std::to_wstring(ticked) + L"/" + std::to_wstring(rows) + L")";
  // The longest head of the name that fits with the ellipsis and the counts (none at the least).
  size_t fits = 0, over = wide.size();
  // Binary search: a head of length fits is known to fit (or is 0), one of length over is known
  // not to. With 8 characters and room for 3, mid is 4 (too wide), then 2 and 3 (both fit), and
  // the loop ends at fits 3, over 4. An empty name skips the loop.
  while (over - fits > 1) {
    const size_t mid = fits + (over - fits) / 2;
    if (width(wide.substr(0, mid) + counts) <= room) fits = mid;
    else over = mid;
  }
  return wide.substr(0, fits) + counts;
}

// Clamped before the cast, because a 64-bit time above 2147483647 seconds (about 68 years) would
// not survive the narrowing to int.
std::wstring remaining_text(int64_t expireSeconds) {
  return duration_text(expireSeconds > INT32_MAX ? INT32_MAX : static_cast<int>(expireSeconds));
}

// 259200 seconds are 3 days (3 * 86400). Exactly 3 days is still black; 259199 and anything lower,
// down to zero and negative times, is red.
const wchar_t* remaining_color(int64_t expireSeconds) { return expireSeconds < 259200 ? L"red" : L"black"; }

// Returns string literals, so the pointer is not null for any value and stays valid for the whole
// run.
const wchar_t* row_grant_image(int isAuthorized) {
  if (isAuthorized == 1) return L"pad/authorized_me_flag_small.png";
  if (isAuthorized == 2) return L"pad/authorized_other_flag_small.png";
  return L"";
}

}  // namespace main_window

namespace main_window {

// A child that is absent from the layout, or is of another type, leaves its pointer null. That is
// why the show methods test each pointer before using it.
void PhoneRowParts::find(ui::Box* row) {
  tick_ = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"checkbox_select"));
  version_ = dynamic_cast<ui::Label*>(row->FindSubControl(L"control_vip"));
  title_ = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title"));
  desc_ = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_desc"));
  grant_ = row->FindSubControl(L"control_authorize_flag");
}

// The label is written only when it is shown, so a caller that hides it need not fetch the text
// first.
void PhoneRowParts::showVersion(bool shown, const std::string& label) {
  if (!version_) return;
  version_->SetVisible(shown);
  if (shown) version_->SetUTF8Text(label);
}

// Returns whether anything differed from the last call and fills the tooltip only then, so callers
// set the tip on true alone. The nameShown_ and timeShown_ flags make the first call count as a
// change even for an empty name or a time of 0.
bool PhoneRowParts::showNameAndTime(const std::string& name, int64_t expireSeconds, std::wstring* tooltip) {
  const bool nameChanged = !nameShown_ || name != name_;
  const bool timeChanged = !timeShown_ || expireSeconds != expire_;
  if (nameChanged) {
    nameShown_ = true;
    name_ = name;
    if (title_) title_->SetUTF8Text(name);
  }
  if (timeChanged) {
    // Taken before expire_ is overwritten below. The colour is set on the first call and when the
    // time crosses the 3 day mark: 300000 to 200000 turns the text red, while 200000 to 100000
    // changes the text only.
    const bool wasRed = timeShown_ && expire_ < 259200;
    const bool colourUnset = !timeShown_;
    timeShown_ = true;
    expire_ = expireSeconds;
    left_ = remaining_text(expireSeconds);
    if (desc_) {
      desc_->SetText(left_);
      if (colourUnset || wasRed != (expireSeconds < 259200)) desc_->SetTextColor(remaining_color(expireSeconds));
    }
  }
  // Built from the stored name and time text, so the tip is complete even when just one of the two
  // changed.
  if (tooltip && (nameChanged || timeChanged)) *tooltip = utf8_to_wide(name_) + L"  " + left_;
  return nameChanged || timeChanged;
}

// The picture is set again only when it differs from the last one; grantSet_ lets the first call
// through whatever grantImage_ holds by then.
void PhoneRowParts::showGrant(const wchar_t* image) {
  if (!grant_ || (grantSet_ && grantImage_ == image)) return;
  grantSet_ = true;
  grantImage_ = image;
  grant_->SetBkImage(grantImage_);
}

void PhoneRowParts::showGrantFlag(bool shown) {
  if (grant_) grant_->SetVisible(shown);
}

void GroupNodeParts::find(ui::Box* node) {
  check_ = dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"checkbox_select"));
  fold_ = dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"chk_fold"));
  title_ = dynamic_cast<ui::Label*>(node->FindSubControl(L"label_title"));
  desc_ = dynamic_cast<ui::Label*>(node->FindSubControl(L"label_desc"));
}

namespace {
// A text's width as a label of that font and style lays it out.
int TextWidth(const std::wstring& text, const std::wstring& font, uint32_t style) {
  if (text.empty()) return 0;
  // One tiny image per thread is made at the first measurement and kept, since only its text
  // measuring is used. If it can't be created every width is 0, and titles then count as fitting.
  thread_local std::unique_ptr<ui::RenderContext> probe = ui::RenderContext::CreateImage(1, 1);
  return probe ? probe->MeasureText(text, font, style).GetWidth() : 0;
}
}  // namespace

// The values are stored and not just painted, because fitTitle has to build the title again
// whenever the layout or the expiring count changes the room.
void GroupNodeParts::showTitle(const std::string& name, int ticked, int rows) {
  titleShown_ = true;
  name_ = name;
  ticked_ = ticked;
  rows_ = rows;
  fitTitle();
}

// Reached from showTitle, laidOut and showExpiring, in whatever order they come. Until showTitle
// has run there is nothing to fit, so the earlier calls end here.
void GroupNodeParts::fitTitle() {
  if (!title_ || !titleShown_) return;
  // The title stretches over what the expiring count beside it leaves.
  int room = 0;
  // Before the first layout span_ gives no width; room then stays 0 and the title is shown in
  // full.
  if (span_ > 0) {
    const std::wstring desc = desc_ ? desc_->GetText() : std::wstring();
    // The expiring text is measured again only when it has changed, as fitTitle runs on every
    // layout.
    if (desc != descText_) {
      descText_ = desc;
      descWidth_ = desc_ ? TextWidth(desc, desc_->GetFont(), desc_->GetTextStyle()) : 0;
    }
    // Kept at 1 or more, because 0 would mean "no limit" to fitted_group_title. A span of 200 with
    // a count 80 wide leaves 120; a span of 60 leaves 1, which cuts the name away and keeps the
    // counts.
    room = std::max(1, span_ - descWidth_);
  }
  const std::wstring full = group_title(name_, ticked_, rows_);
  // Title and room together decide the result, so an equal key means the label is right already.
  // This keeps repeated layout passes from measuring and setting the same text again.
  std::wstring key = full + L"\n" + std::to_wstring(room);
  if (key == fittedFor_) return;
  fittedFor_ = std::move(key);
  const std::wstring font = title_->GetFont();
  const uint32_t style = title_->GetTextStyle();
  const std::wstring shown = fitted_group_title(name_, ticked_, rows_, room,
                                                [&](const std::wstring& t) { return TextWidth(t, font, style); });
  title_->SetText(shown);
  // A cut name is read in full from the title's tip.
  title_->SetToolTipText(shown == full ? std::wstring() : utf8_to_wide(name_));
}

void GroupNodeParts::laidOut() {
  if (!title_) return;
  // The sum of both widths is used because it does not depend on how the two labels share the line
  // at the moment: 150 + 50 and 120 + 80 both give 200.
  span_ = title_->GetPos().GetWidth() + (desc_ ? desc_->GetPos().GetWidth() : 0);
  fitTitle();
}

// A negative count is treated as 0, so expiring_ can be below zero only before the first count is
// shown. The red colour therefore needs setting just that once.
void GroupNodeParts::showExpiring(int expiring) {
  if (expiring < 0) expiring = 0;
  if (expiring == expiring_ || !desc_) return;
  if (expiring_ < 0) desc_->SetTextColor(L"red");
  expiring_ = expiring;
  // For a count of 0 the text stays empty, which gives the whole line to the title.
  wchar_t text[64] = L"";
  if (expiring > 0) swprintf(text, 64, L"即将过期 (%d)", expiring);
  desc_->SetText(text);
  // The title's room changes with the count beside it.
  fitTitle();
}

// Changes the picture of the box's normal, unticked state: a partial mark when some rows are
// ticked, an empty box otherwise. boxPicture_ remembers the choice as 1 or 0 so that the same
// image is not set twice.
void GroupNodeParts::showBoxPicture(bool someTicked) {
  if (!check_ || boxPicture_ == (someTicked ? 1 : 0)) return;
  boxPicture_ = someTicked ? 1 : 0;
  check_->SetStateImage(ui::kControlStateNormal,
                        someTicked ? L"../public/checkbox/part_check.png" : L"../public/checkbox/check_no.png");
}

void GroupNodeParts::showBox(bool someTicked, bool allTicked) {
  showBoxPicture(someTicked);
  // The second argument is false so that showing the state raises no event; otherwise the
  // select-all handlers would run and tick or untick the whole group.
  if (check_) check_->Selected(allTicked, false);
}

}  // namespace main_window

namespace {

// Gives null when the control is in no window or in one that is not a MainForm, so callers test
// the result.
MainForm* HostOf(ui::Control* c) { return dynamic_cast<MainForm*>(c->GetWindow()); }

// Whether the phone shows under the group's node: its own group, or for the default group (id 0)
// a group the group list does not name. Store's lock held.
bool ShownInGroup(const PadInfo& pad, int64_t groupId,
                  const std::unordered_map<int64_t, std::shared_ptr<GroupInfo>>& groups) {
  // A phone with groupId 7 shows under node 7 if the list names that group, and under node 0 if it
  // does not, so it does not vanish from the tree.
  return pad.groupId == groupId || (groupId == 0 && groups.find(pad.groupId) == groups.end());
}

// A phone row's tick box: ticked or unticked by the person, onTick gets the new state.
void BindRowTick(ui::CheckBox* box, bool ticked, std::function<void(bool)> onTick) {
  // The stored state is shown before the handlers are attached and without an event, so building a
  // row is not mistaken for a tick by the person.
  box->Selected(ticked, false);
  box->AttachSelect([onTick](ui::EventArgs*) {
    onTick(true);
    return true;
  });
  box->AttachUnSelect([onTick](ui::EventArgs*) {
    onTick(false);
    return true;
  });
}

// What a group node (of the device tree or the renewal tree) shares: the tick of its group, the
// fold box that keeps the group's folding, and the select-all box that ticks the group's rows.
template <class Node>
void BindGroupNode(Node* node, const std::shared_ptr<GroupInfo>& group, const main_window::GroupNodeParts& parts) {
  ui::CheckBox* check = parts.selectAll();
  bool selected = false, expanded = true;
  {
    auto hold = DataManager::GetInstance().lock();
    // Here listTicked is the selection of the node itself; the state of the select-all box is kept
    // in allTicked.
    selected = group->listTicked;
    expanded = !group->folded;
  }
  if (selected) node->ListContainerElement::Selected(true, false);
  if (ui::CheckBox* fold = parts.fold()) {
    // The fold box is ticked while the group is open, the reverse of the stored flag: folded true
    // means an unticked box.
    fold->Selected(expanded, false);
    node->SetExpand(expanded);
    // The folding is written to the shared group record, so a node built later for the same record
    // opens or stays closed as this one was left. The lock covers only that write and is released
    // before the tree is laid out anew.
    auto setFolded = [node, group](bool folded) {
      {
        auto hold = DataManager::GetInstance().lock();
        group->folded = folded;
      }
      node->SetExpand(!folded);
      return true;
    };
    fold->AttachSelect([setFolded](ui::EventArgs*) { return setFolded(false); });
    fold->AttachUnSelect([setFolded](ui::EventArgs*) { return setFolded(true); });
  }
  if (check) {
    // checkAll and uncheckAll are looked up on the concrete node type, which is why this is a
    // template: the device tree and the renewal tree tick different sets of phones.
    check->AttachSelect([node](ui::EventArgs*) {
      node->checkAll();
      return true;
    });
    check->AttachUnSelect([node](ui::EventArgs*) {
      node->uncheckAll();
      return true;
    });
  }
}

}  // namespace

// ---- DeviceItem ----

DeviceItem::Shown DeviceItem::readPad() const {
  // All fields are copied under one lock, so they belong to the same moment and can be painted
  // after it is released.
  Shown p;
  auto hold = DataManager::GetInstance().lock();
  p.name = pad_->instanceName;
  p.expireSeconds = pad_->expireSeconds;
  p.isAuthorized = pad_->isAuthorized;
  p.selected = pad_->listSelected;
  p.ticked = pad_->listTicked;
  return p;
}

// pad_ and the parts have to be set first, since readPad and showPhone further down use them.
void DeviceItem::initControls(std::shared_ptr<PadInfo> pad) {
  pad_ = std::move(pad);
  parts_.find(this);
  check_ = parts_.tick();
  std::string version;
  {
    auto hold = DataManager::GetInstance().lock();
    code_ = pad_->instanceCode;
    version = pad_->versionLabel;
  }
  const Shown p = readPad();
  if (p.selected) ListContainerElement::Selected(true, false);
  // The handlers read pad_ when they run, so after updatePadInfo has put in another record they
  // write to that one. The main form is called only once the lock is released.
  AttachSelect([this](ui::EventArgs*) {
    {
      auto hold = DataManager::GetInstance().lock();
      pad_->listSelected = true;
    }
    if (MainForm* m = HostOf(this)) m->updateTickSummary(false);
    return true;
  });
  AttachUnSelect([this](ui::EventArgs*) {
    {
      auto hold = DataManager::GetInstance().lock();
      pad_->listSelected = false;
    }
    if (MainForm* m = HostOf(this)) m->updateTickSummary(false);
    return true;
  });
  AttachMenu([this](ui::EventArgs*) {
    showContextMenu();
    return true;
  });
  if (check_) {
    BindRowTick(check_, p.ticked, [this](bool on) {
      {
        auto hold = DataManager::GetInstance().lock();
        pad_->listTicked = on;
      }
      // A tick changes the counts in the group titles too, so the tree is refreshed as well; a
      // mere selection updates only the summary.
      if (MainForm* m = HostOf(this)) {
        m->updateTickSummary(false);
        m->refreshGroupTree(1);
      }
    });
  }
  // The model label only while the setting asks for it.
  parts_.showVersion(user_settings().show_version_model, version);
  showPhone(p);
}

void DeviceItem::showVersion(bool shown) {
  std::string version;
  if (shown) {
    auto hold = DataManager::GetInstance().lock();
    version = pad_->versionLabel;
  }
  parts_.showVersion(shown, version);
}

// A null pad keeps the record the row has already, which happens when the phone is no longer found
// in the store. The states are shown without events, so a refresh writes nothing back.
void DeviceItem::updatePadInfo(std::shared_ptr<PadInfo> pad) {
  if (pad) pad_ = std::move(pad);
  const Shown p = readPad();
  ListContainerElement::Selected(p.selected, false);
  if (check_) check_->Selected(p.ticked, false);
  showPhone(p);
}

void DeviceItem::showPhone(const Shown& p) {
  std::wstring tooltip;
  if (parts_.showNameAndTime(p.name, p.expireSeconds, &tooltip)) SetToolTipText(tooltip);
  parts_.showGrant(main_window::row_grant_image(p.isAuthorized));
}

// SendMessage returns only after the window has handled the message, so a pointer passed in w or
// l, such as code.c_str(), has to stay valid just for this call.
void DeviceItem::hostMessage(UINT msg, WPARAM w, LPARAM l) {
  if (ui::Window* host = GetWindow()) ::SendMessage(host->GetHWND(), msg, w, l);
}

void DeviceItem::showContextMenu() {
  PadInfo p;
  int ticked = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    // A copy of the whole record lets the menu be built without holding the lock.
    p = *pad_;
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->listTicked) ++ticked;
    }
  }
  const std::string code = p.instanceCode;
  main_window::PhoneMenuActions a;
  // The menu is not modal: a list reply may rebuild the tree and delete this row while it is open.
  // What needs the row is bound to its weak flag.
  a.copy = ToWeakCallback([this, code] { hostMessage(WM_MAINFORM_DEVICE_MENU, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  // Holds the record itself and not the row, so renaming still works if the row has been deleted
  // meanwhile.
  a.rename = [pad = pad_] { main_window::open_rename_form(pad); };
  a.batchRename = ToWeakCallback([this] { hostMessage(WM_MAINFORM_DEVICE_MENU2, 0, 0); });
  a.batchRenameShown = true;
  // Batch rename works on ticked phones, so one tick anywhere in the store is enough to enable it,
  // even if the phone under the menu is not ticked.
  a.batchRenameEnabled = ticked > 0;
  a.change = ToWeakCallback([this, code] { hostMessage(WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  a.authCancel =
      ToWeakCallback([this, code] { hostMessage(WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  a.proxy = ToWeakCallback([this, code] { hostMessage(WM_MAINFORM_SHOW_PROXY, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  a.groupEnter = ToWeakCallback([this, code](ui::Control* entry) {
    hostMessage(WM_MAINFORM_MOVE_GROUP, reinterpret_cast<WPARAM>(code.c_str()), reinterpret_cast<LPARAM>(entry));
  });
  ui::Window* host = GetWindow();
  main_window::open_phone_menu(host ? host->GetHWND() : nullptr, p, a);
}

// Writes the record itself instead of leaving it to the handlers, because a group passes trigger
// as false and no handler runs then. A disabled row is left alone even when its group is selected
// as a whole.
void DeviceItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    pad_->listSelected = select;
    if (applyToCheckBox) pad_->listTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  ListContainerElement::Selected(select, trigger);
}

// ---- DeviceVipItem ----

namespace {
// Rows and nodes of the renewal tree show no selection background: only their tick boxes count.
void ClearSelectionLook(ui::ListContainerElement* element) {
  element->SetAttribute(L"selectednormalimage", L"");
  element->SetAttribute(L"selectedcolor", L"#00000000");
}
}  // namespace

// Uses vipSelected and vipTicked, so choosing phones to renew leaves the device tree's ticks
// alone. No selection handlers are attached; the selection is recorded in Select.
void DeviceVipItem::initControls(std::shared_ptr<PadInfo> pad) {
  pad_ = std::move(pad);
  ClearSelectionLook(this);
  parts_.find(this);
  check_ = parts_.tick();
  bool selected = false, ticked = false;
  std::string version;
  {
    auto hold = DataManager::GetInstance().lock();
    selected = pad_->vipSelected;
    ticked = pad_->vipTicked;
    version = pad_->versionLabel;
  }
  if (selected) ListContainerElement::Selected(true, false);
  if (check_) {
    BindRowTick(check_, ticked, [this](bool on) {
      {
        auto hold = DataManager::GetInstance().lock();
        pad_->vipTicked = on;
      }
      // The record is written first, because the parent counts its ticks from the records to set
      // its title and box. The cast gives null for a row that is not under a group node.
      if (auto* node = dynamic_cast<GroupVipItem*>(GetParentNode())) node->updateCheckState();
    });
  }
  parts_.showVersion(user_settings().show_version_model, version);
  updatePadInfo();
}

void DeviceVipItem::updatePadInfo() {
  std::string name;
  int64_t expireSeconds = 0;
  bool ticked = false;
  {
    auto hold = DataManager::GetInstance().lock();
    name = pad_->instanceName;
    expireSeconds = pad_->expireSeconds;
    ticked = pad_->vipTicked;
  }
  if (check_) check_->Selected(ticked, false);
  parts_.showNameAndTime(name, expireSeconds);
  // The renewal tree passes no grant picture, whatever the phone's isAuthorized says.
  parts_.showGrant(L"");
}

void DeviceVipItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    pad_->vipSelected = select;
    if (applyToCheckBox) pad_->vipTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  ListContainerElement::Selected(select, trigger);
}

// ---- GroupItem ----

int GroupItem::rowCount() const { return GetChildNodeCount(); }

void GroupItem::setTitle(int ticked) {
  std::string name;
  {
    auto hold = DataManager::GetInstance().lock();
    name = group_->groupName;
  }
  parts_.showTitle(name, ticked, rowCount());
}

// Title and box take separate tick counts. The box is ticked only when every row is and there is
// at least one: 3 of 3 ticks it, 2 of 3 shows the partial mark, 0 of 0 stays clear.
void GroupItem::showHeader(const std::string& name, int titleTicked, int boxTicked, int rows, int expiring) {
  parts_.showTitle(name, titleTicked, rows);
  parts_.showExpiring(expiring);
  parts_.showBox(boxTicked > 0, boxTicked > 0 && boxTicked == rows);
}

void GroupItem::initControls() {
  parts_.find(this);
  check_ = parts_.selectAll();
  // Needs the parts found above. It restores the saved selection before the handlers below are
  // attached, so restoring does not select the group's phones again.
  BindGroupNode(this, group_, parts_);
  AttachSelect([this](ui::EventArgs*) {
    selectPhones(true);
    return true;
  });
  AttachUnSelect([this](ui::EventArgs*) {
    selectPhones(false);
    return true;
  });
  AttachMenu([this](ui::EventArgs*) {
    showGroupMenu();
    return true;
  });
}

// Walks the store and not the child rows, with the same rule that decides which phones show under
// this node. Only the selection changes; the tick boxes keep their state. The records come first,
// as refreshDeviceRows paints from them.
void GroupItem::selectPhones(bool on) {
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    group_->listTicked = on;
    auto& pads = store.padMap(hold);
    auto& groups = store.groupMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && ShownInGroup(*it->second, group_->id, groups)) it->second->listSelected = on;
    }
  }
  refreshDeviceRows();
}

void GroupItem::refreshDeviceRows() {
  for (int i = 0; i < GetChildNodeCount(); ++i) {
    auto* row = dynamic_cast<DeviceItem*>(GetChildNode(i));
    if (!row || !row->getPadInfo()) continue;
    // Looked up again by code, because the store may hold a newer record for the phone than the
    // one the row was built with.
    row->updatePadInfo(DataManager::GetInstance().findPad(row->getPadInfo()->instanceCode));
  }
  if (MainForm* m = HostOf(this)) m->updateTickSummary(false);
}

// Ticks the records in the store first and lets refreshDeviceRows paint them afterwards, outside
// the lock that the rows take themselves. The title gets the number of phones ticked here.
void GroupItem::checkAll() {
  int count = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    group_->allTicked = true;
    auto& pads = store.padMap(hold);
    auto& groups = store.groupMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && ShownInGroup(*it->second, group_->id, groups)) {
        it->second->listTicked = true;
        ++count;
      }
    }
  }
  refreshDeviceRows();
  setTitle(count);
}

void GroupItem::uncheckAll() {
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    group_->allTicked = false;
    auto& pads = store.padMap(hold);
    auto& groups = store.groupMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && ShownInGroup(*it->second, group_->id, groups))
        it->second->listTicked = false;
    }
  }
  // A partial mark may still be set as the unticked picture, and would show now that the box is no
  // longer ticked.
  parts_.showBoxPicture(false);
  refreshDeviceRows();
  setTitle(0);
}

void GroupItem::showGroupMenu() {
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group_->id;
  }
  if (id <= 0) return;  // the default group has no menu
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  ui::Window* host = GetWindow();
  auto* menu = new nim_comp::CMenuWnd(host ? host->GetHWND() : nullptr);
  menu->Init(L"group_menu.xml", L"menu", pt);
  // Bound to the node's weak flag: the tree may be rebuilt while the menu is open, and choosing an
  // entry then does nothing instead of reaching a deleted node.
  if (ui::Control* del = menu->FindControl(L"menu_del")) del->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      deleteGroup();
      return true;
    }));
  if (ui::Control* rename = menu->FindControl(L"menu_group"))
    rename->AttachSelect(ToWeakCallback([this, host](ui::EventArgs*) {
      main_window::open_group_form(host ? host->GetHWND() : nullptr, group_);
      return true;
    }));
  menu->Show();
}

void GroupItem::deleteGroup() {
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group_->id;
  }
  // The request takes a list of ids even for one group; for id 12 the body is {"ids":[12]}.
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Int64(id));
  Json::Value body(Json::objectValue);
  body["ids"] = ids;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  // Asked once: a first request whose reply was lost may have deleted the group, and a second
  // would be refused for a group already gone.
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/group/delete",
      ToWeakCallback([](const Json::Value&) { EventManager::GetInstance().notifyEvent(EVENT_GROUP_CHANGED, nullptr); }),
      "POST", Json::writeString(w, body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 0);
}

void GroupItem::SetPos(ui::UiRect rc) {
  // The base class places the children first, so that laidOut adds up the new label widths and not
  // those of the previous layout.
  ui::TreeNode::SetPos(rc);
  parts_.laidOut();
}

// Children are selected with trigger false, so their handlers do not each update the summary and
// the tree. The node's own handlers run only if the caller asked for events.
void GroupItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    group_->listTicked = select;
    if (applyToCheckBox) group_->allTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  for (int i = 0; i < GetChildNodeCount(); ++i)
    if (ui::TreeNode* child = GetChildNode(i)) child->Select(select, false, applyToCheckBox);
  ListContainerElement::Selected(select, trigger);
}

// ---- GroupVipItem ----

void GroupVipItem::setTitle(int ticked) {
  std::string name;
  {
    auto hold = DataManager::GetInstance().lock();
    name = group_->groupName;
  }
  parts_.showTitle(name, ticked, GetChildNodeCount());
}

void GroupVipItem::initControls() {
  ClearSelectionLook(this);
  parts_.find(this);
  check_ = parts_.selectAll();
  BindGroupNode(this, group_, parts_);
  // A model's node has no menu, and its selection selects nothing else.
  AttachMenu([](ui::EventArgs*) { return true; });
}

int GroupVipItem::tickRows(bool on) {
  // Only the node's own rows: another model's node may list phones of the same product and
  // version, and a renewal takes the phones of one model only.
  int count = 0;
  auto& store = DataManager::GetInstance();
  for (int i = 0; i < GetChildNodeCount(); ++i) {
    ui::TreeNode* row = GetChildNode(i);
    if (!row) continue;
    // A row's control name carries the phone's code, the key findPad expects. Phones the store no
    // longer has are skipped and not counted.
    auto pad = store.findPad(wide_to_utf8(row->GetName()));
    if (!pad) continue;
    auto hold = store.lock();
    pad->vipTicked = on;
    ++count;
  }
  return count;
}

void GroupVipItem::checkAll() {
  {
    auto hold = DataManager::GetInstance().lock();
    group_->allTicked = true;
  }
  const int count = tickRows(true);
  refreshDeviceRows();
  // The count can be lower than the number of rows: with 5 rows and one phone gone from the store
  // the title reads 4/5.
  setTitle(count);
}

void GroupVipItem::uncheckAll() {
  {
    auto hold = DataManager::GetInstance().lock();
    group_->allTicked = false;
  }
  tickRows(false);
  parts_.showBoxPicture(false);
  refreshDeviceRows();
  setTitle(0);
}

void GroupVipItem::SetPos(ui::UiRect rc) {
  ui::TreeNode::SetPos(rc);
  parts_.laidOut();
}

void GroupVipItem::refreshDeviceRows() {
  for (int i = 0; i < GetChildNodeCount(); ++i)
    if (auto* row = dynamic_cast<DeviceVipItem*>(GetChildNode(i))) row->updatePadInfo();
}

// Counts anew from the records instead of adding or taking one, so it is right after any tick. A
// row whose phone is gone counts as a row but not as ticked, so it keeps the select-all box from
// being ticked.
void GroupVipItem::updateCheckState() {
  int ticked = 0;
  const int rows = GetChildNodeCount();
  for (int i = 0; i < rows; ++i) {
    ui::TreeNode* row = GetChildNode(i);
    if (!row) continue;
    auto pad = DataManager::GetInstance().findPad(wide_to_utf8(row->GetName()));
    if (!pad) continue;
    auto hold = DataManager::GetInstance().lock();
    if (pad->vipTicked) ++ticked;
  }
  setTitle(ticked);
  parts_.showBox(ticked > 0, ticked == rows && rows > 0);
}

// Works like GroupItem::Select, but the children are renewal rows, so the vip fields are the ones
// written.
void GroupVipItem::Select(bool select, bool trigger, bool applyToCheckBox) {
  if (!IsEnabled()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    group_->listTicked = select;
    if (applyToCheckBox) group_->allTicked = select;
  }
  if (applyToCheckBox && check_) check_->Selected(select, trigger);
  for (int i = 0; i < GetChildNodeCount(); ++i)
    if (ui::TreeNode* child = GetChildNode(i)) child->Select(select, false, applyToCheckBox);
  ListContainerElement::Selected(select, trigger);
}
