// The phone list's views: the grouped tree with its three-state group boxes, the flat list, the
// recount after any change of ticks or selection, the search and the sort menu. UI thread; the
// shared records are read and written under the store's lock.
#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "main_window/frame_rules.h"
#include "main_window/main_form.h"
#include "main_window/tree_items.h"
#include "main_window/ungrouped_list.h"
#include "main_form_steps.h"
#include "nim_comp/menu.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"
#include "ui/tree_view.h"

namespace {

// 259200 is 3 × 86400, so three days. The tests against it are strict: a phone with exactly 259200
// seconds left is not counted as expiring, while one at zero or below is.
constexpr int64_t kExpiringSeconds = 259200;

// A layout without the label, or with another control type under that name, is passed over
// silently, so callers need no check of their own.
void SetText(MainForm* w, const wchar_t* name, const std::wstring& text) {
  if (auto* l = w->NamedAs<ui::Label>(name)) l->SetText(text);
}

// Page 0 is the flat list. A missing tab box gives false, which sends callers on to the grouped
// tree.
bool GroupModePageZero(MainForm* w) {
  auto* tabs = w->NamedAs<ui::TabBox>(L"tabbox_group_mode");
  return tabs && tabs->GetCurSel() == 0;
}

}  // namespace

// ---- ticks and selection ----

void MainForm::updateTickSummary(bool keepLayout) { OnTickChanged(keepLayout, nullptr); }

// Applies the command, if there is one, and recounts in a single pass, so the totals already
// include the new ticks. A null command only recounts. The result is false when the checked list
// was empty both before and after; the labels and boxes are then left alone, and SearchDevices
// skips its refresh.
bool MainForm::OnTickChanged(bool keepLayout, const TickCommand* command) {
  // Set ahead of the early return, so even a call that finds nothing checked marks the targets for
  // another sync.
  syncTargetsDirty = true;
  int ticked = 0, previewed = 0, selected = 0, selectedTicked = 0;
  bool wasEmpty = false, isEmpty = false;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& list = store.checkedPadList(hold);
    auto& map = store.checkedPadMap(hold);
    // Must be read before the clear below, since the early return compares the old state with the
    // new one.
    wasEmpty = list.empty();
    list.clear();
    map.clear();
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it == pads.end() || !it->second) continue;
      PadInfo& pad = *it->second;
      // Op 1 sets the tick of every listed phone, op 2 flips it on selected phones only, and op 3
      // sets it on selected phones only. Another op changes nothing and the pass just counts.
      if (command) {
        if (command->op == 1) pad.listTicked = command->value;
        else if (command->op == 2 && pad.listSelected) pad.listTicked = !pad.listTicked;
        else if (command->op == 3 && pad.listSelected) pad.listTicked = command->value;
      }
      if (pad.listTicked) ++ticked;
      if (pad.listSelected) ++selected;
      if (pad.listSelected && pad.listTicked) ++selectedTicked;
      if (pad.listSelected || pad.listTicked) {
        ++previewed;
        // The index is taken before the push, so the map gives each code's position in the list.
        // With A selected, B neither and C ticked, the list is A, C and the map holds A at 0 and C
        // at 1.
        map[code] = static_cast<int>(list.size());
        list.push_back(code);
      }
    }
    isEmpty = list.empty();
  }
  if (wasEmpty && isEmpty) return false;
  wchar_t text[64];
  swprintf(text, 64, L"勾选：%d台", ticked);
  SetText(this, L"label_ticked_total", text);
  swprintf(text, 64, L"预览：%d台", previewed);
  SetText(this, L"label_preview_total", text);
  // Ticked phones outside the selection have no say here: 3 selected and all 3 ticked gives true,
  // 3 selected with 2 ticked gives false. No selection at all also gives false, rather than
  // counting as "all of none".
  const bool all = selectedTicked > 0 && selectedTicked == selected;
  if (auto* box = NamedAs<ui::CheckBox>(L"option_all")) box->Selected(all, false);
  if (all)
    if (auto* box = NamedAs<ui::CheckBox>(L"option_invert")) box->Selected(false, false);
  // keepLayout holds back only this call; the totals and boxes above are updated either way.
  if (!keepLayout) HasDelayTaskHint(-1, 0);
  return true;
}

// ---- search ----

void MainForm::SearchDevices() {
  std::string text;
  if (auto* edit = NamedAs<ui::RichEdit>(L"rich_main_search")) text = wide_to_utf8(edit->GetText());
  const std::vector<std::string> terms = main_window::search_terms(text);
  // A search replaces the selection instead of adding to it, and clears every listed phone's tick,
  // matches included. The recount below then has only the matches to put in the checked list.
  DataManager::GetInstance().forEachListedPad([&terms](const std::shared_ptr<PadInfo>& pad) {
    pad->listSelected = main_window::search_matches(pad->instanceName, pad->instanceId, pad->instanceCode, terms);
    pad->listTicked = false;
  });
  currentPage = 0;
  // A page change still waiting for the layout under way gives way: the matches show from their
  // first page.
  if (layoutPending_) pendingPage_ = -1;
  if (OnTickChanged(false, nullptr)) refreshGroupTree(1);
}

// ---- sort ----

namespace {
int g_sortContext = 0;  // UI thread: the view the list order was last sorted for
}  // namespace

void MainForm::OpenSortMenu(int context) {
  g_sortContext = context;
  const UserSettings st = user_settings();
  // Context 0 has its own saved mode; every other context shares sort_active_tree, so the renewal
  // list and the renewal tree follow the same choice.
  const int mode = context != 0 ? st.sort_active_tree : st.sort_deivce_tree;
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"sort_menu.xml", L"menu", pt);
  static const struct {
    const wchar_t* name;
    int mode;
  } kItems[] = {{L"menu_default", 0},      {L"menu_deivce_name", 1}, {L"menu_number", 2},
                {L"menu_prefix_number", 3}, {L"menu_remain_time", 4}, {L"menu_status", 5}};
  // The callbacks capture this, and the menu may outlive the form. Wrapped with the weak flag,
  // they do nothing once the form is gone.
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  for (const auto& item : kItems) {
    auto* entry = dynamic_cast<ui::Box*>(menu->FindControl(item.name));
    if (!entry) continue;
    if (ui::Control* tick = entry->FindSubControl(L"tick_status")) tick->SetVisible(item.mode == mode);
    const int chosen = item.mode;
    entry->AttachSelect(nbase::WeakCallback(alive, [this, chosen, context](ui::EventArgs*) {
      // The choice has to be saved before SortDeviceList runs, because that reads the mode back
      // from the settings and takes no argument.
      update_user_settings([chosen, context](UserSettings& s) {
        if (context != 0) s.sort_active_tree = chosen;
        else s.sort_deivce_tree = chosen;
      });
      // Set again because sortActiveTree, sortForRenewList or setSortContext may have changed it
      // while the menu was open.
      g_sortContext = context;
      SortDeviceList();
      return true;
    }));
  }
  menu->Show();
}

// Sorts the shared code list in place, then rebuilds only the view the context names. The lock
// ends with the inner block because the rebuilds below take it themselves.
void MainForm::SortDeviceList() {
  const UserSettings st = user_settings();
  const int mode = g_sortContext != 0 ? st.sort_active_tree : st.sort_deivce_tree;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    // A merge sort over a comparator that is not a strict weak ordering for every set of phones:
    // it keeps every code and stays in bounds.
    sortPadCodes(store.padCodeList(hold), mode);
  }
  if (g_sortContext == 0) {
    // Without this, rebuildGroupTree would take its refresh path and leave the rows in their old
    // order. If the flat list is showing, the call returns before setting the flag again, so the
    // tree stays marked for rebuilding until it is next shown.
    treeBuilt = false;
    listBuilt_ = false;
    rebuildGroupTree(1);
    OnTickChanged(false, nullptr);
  } else if (g_sortContext == 1) {
    // The same rows in a new order: the user's ticks stay, and the count and total follow them.
    main_window::build_renew_list(*this, true);
    updateTotalPrice(-1);
  } else if (g_sortContext == 2) {
    rebuildActiveTree();
  }
}

int MainForm::sortContext() { return g_sortContext; }
void MainForm::setSortContext(int context) { g_sortContext = context; }

void MainForm::sortActiveTree() {
  const int mode = user_settings().sort_active_tree;
  // Sorting is skipped when the order was last set for this view, or when mode 0 leaves it as it
  // is; the tree is rebuilt regardless. With mode 4 and context 0, the first call sorts and sets
  // context 2, and the next only rebuilds. The lock ends with this block, before the rebuild takes
  // it.
  if (mode != 0 && g_sortContext != 2) {
    g_sortContext = 2;
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    sortPadCodes(store.padCodeList(hold), mode);
  }
  rebuildActiveTree();
}

// ---- the renewal tree ----

void MainForm::rebuildActiveTree() {
  if (!activeTree) return;
  struct Node {
    std::shared_ptr<GroupInfo> group;
    std::vector<std::shared_ptr<PadInfo>> rows;
    int ticked = 0;
  };
  std::vector<Node> nodes;
  {
    // Maps a skuId to an index in nodes, not a pointer, because nodes may move as it grows. Phones
    // with skuIds 7, 9, 7 give 7 at 0 and 9 at 1, with the third phone joining the first. Groups
    // therefore appear in the order their first phone is met, not by skuId.
    std::map<int64_t, size_t> bySku;  // this build's groups
    DataManager::GetInstance().forEachListedPad([&](const std::shared_ptr<PadInfo>& record) {
      PadInfo& pad = *record;
      auto [slot, made] = bySku.emplace(pad.skuId, nodes.size());
      if (made) {
        auto group = std::make_shared<GroupInfo>();
        group->id = pad.skuId;
        group->groupName = pad.alias + " " + pad.deviceVersionName;
        group->extra1 = pad.vipCode;
        group->extra2 = pad.deviceVersionCode;
        group->folded = true;
        nodes.push_back({std::move(group), {}, 0});
      }
      Node& node = nodes[slot->second];
      // A phone of the model whose product or version differs from its first phone's is not shown.
      if (pad.vipCode != node.group->extra1 || pad.deviceVersionCode != node.group->extra2) return;
      // With a preset code, that phone alone starts ticked; otherwise the renewal ticks start as a
      // copy of the list's ticks. Each rebuild overwrites what was ticked here before.
      pad.vipTicked = renewPresetCode.empty() ? pad.listTicked : pad.instanceCode == renewPresetCode;
      if (pad.vipTicked) ++node.ticked;
      node.rows.push_back(record);
    });
  }
  ui::TreeNode* root = activeTree->GetRootNode();
  root->RemoveAllChildNode();
  for (auto& n : nodes) {
    auto* node = new GroupVipItem(n.group);
    // The node has no parent yet, so it is deleted here by hand; the group and its phones are then
    // left out of the tree.
    if (!ui::GlobalManager::FillBoxWithCache(node, L"testApp2/group_item.xml")) {
      delete node;
      continue;
    }
    node->SetName(utf8_to_wide(n.group->groupName));
    root->AddChildNode(node);
    node->initControls();
    for (const auto& pad : n.rows) {
      auto* row = new DeviceVipItem();
      if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml")) {
        delete row;
        continue;
      }
      {
        // The code is shared data, so it is copied under the lock, which is released before the
        // row is initialised. activeTreeTicks later reads the code back from this name.
        auto hold = DataManager::GetInstance().lock();
        row->SetName(utf8_to_wide(pad->instanceCode));
      }
      node->AddChildNode(row);
      row->initControls(pad);
    }
    // Comes last because the group's box depends on its rows, which must all be attached by now.
    node->updateCheckState();
  }
}

void MainForm::refreshActiveTree() {
  if (!activeTree) return;
  ui::TreeNode* root = activeTree->GetRootNode();
  for (int i = 0; i < root->GetChildNodeCount(); ++i) {
    auto* node = dynamic_cast<GroupVipItem*>(root->GetChildNode(i));
    if (!node) continue;
    node->refreshDeviceRows();
    node->updateCheckState();
  }
}

// Returns an (id, skuId) pair for each phone that is both shown and ticked, in the order of the
// store's code list rather than of the tree. Without a tree the result is empty.
std::vector<std::pair<int64_t, int64_t>> MainForm::activeTreeTicks() const {
  std::unordered_set<std::string> shown;
  if (activeTree) {
    ui::TreeNode* root = activeTree->GetRootNode();
    for (int i = 0; i < root->GetChildNodeCount(); ++i) {
      ui::TreeNode* node = root->GetChildNode(i);
      for (int r = 0; node && r < node->GetChildNodeCount(); ++r)
        if (ui::TreeNode* row = node->GetChildNode(r)) shown.insert(wide_to_utf8(row->GetName()));
    }
  }
  std::vector<std::pair<int64_t, int64_t>> ticked;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  for (const auto& code : store.padCodeList(hold)) {
    // A phone that rebuildActiveTree left out can still carry vipTicked from earlier, because its
    // flag is not rewritten there. Requiring a row keeps such phones out of the result.
    if (!shown.count(code)) continue;
    auto it = pads.find(code);
    if (it != pads.end() && it->second && it->second->vipTicked) ticked.emplace_back(it->second->id, it->second->skuId);
  }
  return ticked;
}

void MainForm::sortForRenewList() {
  // The renewal list is ordered by the renewal sort mode once, when it is first opened for it.
  const int mode = user_settings().sort_active_tree;
  // Mode 0 leaves both the order and the context untouched. Only the shared order changes in this
  // method; no view is built.
  if (mode == 0 || g_sortContext == 1) return;
  g_sortContext = 1;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  sortPadCodes(store.padCodeList(hold), mode);
}

// ---- the grouped tree ----

void MainForm::rebuildGroupTree(int fromUser) {
  // fromUser set to 0 goes to the tree even while the flat list's page is in front.
  if (fromUser && GroupModePageZero(this)) {
    ShowUngroupedList();
    return;
  }
  if (treeBuilt) {
    refreshGroupTree(fromUser);
    return;
  }
  if (!padcodeTree) return;
  // Set only after the null check, so a call made before the tree exists leaves the build to a
  // later one.
  treeBuilt = true;
  // A snapshot of what the tree needs, filled under the lock so that the controls can be built
  // after it is released. The shared pointer keeps the record alive meanwhile.
  struct Member {
    std::shared_ptr<PadInfo> pad;
    bool ticked;
    bool expiring;
  };
  struct Node {
    std::shared_ptr<GroupInfo> group;
    std::string name;
    std::vector<Member> members;
  };
  std::vector<Node> nodes;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& groups = store.groupMap(hold);
    auto& pads = store.padMap(hold);
    for (int64_t id : store.groupList(hold)) {
      auto g = groups.find(id);
      if (g == groups.end() || !g->second) continue;
      Node node{g->second, g->second->groupName, {}};
      for (const auto& code : store.padCodeList(hold)) {
        auto it = pads.find(code);
        if (it == pads.end() || !it->second) continue;
        const PadInfo& pad = *it->second;
        // Group 0 also takes phones whose groupId matches no known group. With groups 0 and 5, a
        // phone with groupId 9 goes under 0 and one with groupId 5 under 5.
        const bool member = pad.groupId == id || (id == 0 && groups.find(pad.groupId) == groups.end());
        if (!member) continue;
        node.members.push_back({it->second, pad.listTicked, pad.expireSeconds < kExpiringSeconds});
      }
      // Groups without members are added too, so an empty group still has its node.
      nodes.push_back(std::move(node));
    }
  }
  ui::TreeNode* root = padcodeTree->GetRootNode();
  const bool versionShown = user_settings().show_version_model;
  // The same groups in the same order holding the same phones as the tree shows: its rows and
  // nodes are brought up to date in place, as new ones would show (they keep no state of their
  // own; the groups' ticks and folding are theirs), rather than made again from their layouts.
  bool same = root->GetChildNodeCount() == static_cast<int>(nodes.size());
  // Groups and phones are compared by pointer, so a record replaced by a new object forces a full
  // rebuild even if its code is unchanged. A node or row that failed to load last time makes the
  // counts differ, and so gets another try.
  for (size_t i = 0; same && i < nodes.size(); ++i) {
    auto* node = dynamic_cast<GroupItem*>(root->GetChildNode(static_cast<int>(i)));
    same = node && node->group() == nodes[i].group &&
           node->GetChildNodeCount() == static_cast<int>(nodes[i].members.size());
    for (size_t r = 0; same && r < nodes[i].members.size(); ++r) {
      auto* row = dynamic_cast<DeviceItem*>(node->GetChildNode(static_cast<int>(r)));
      same = row && row->getPadInfo() == nodes[i].members[r].pad;
    }
  }
  if (same) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      auto* node = static_cast<GroupItem*>(root->GetChildNode(static_cast<int>(i)));
      int ticked = 0, expiring = 0;
      for (size_t r = 0; r < nodes[i].members.size(); ++r) {
        const Member& m = nodes[i].members[r];
        if (m.ticked) ++ticked;
        if (m.expiring) ++expiring;
        auto* row = static_cast<DeviceItem*>(node->GetChildNode(static_cast<int>(r)));
        row->updatePadInfo(nullptr);
        row->showVersion(versionShown);
      }
      // The first count is for the title and the second for the box. They are equal here because
      // membership was just worked out; refreshGroupTree has to keep them apart.
      node->showHeader(nodes[i].name, ticked, ticked, node->GetChildNodeCount(), expiring);
    }
    return;
  }
  root->RemoveAllChildNode();
  for (auto& n : nodes) {
    auto* node = new GroupItem(n.group);
    if (!ui::GlobalManager::FillBoxWithCache(node, L"testApp2/group_item.xml")) {
      delete node;
      continue;
    }
    // The name is the group id in decimal, which refreshGroupTree parses back to decide
    // membership.
    node->SetName(std::to_wstring(n.group->id));
    padcodeTree->GetRootNode()->AddChildNode(node);
    node->initControls();
    int ticked = 0, expiring = 0;
    for (const auto& m : n.members) {
      if (m.ticked) ++ticked;
      if (m.expiring) ++expiring;
      auto* row = new DeviceItem();
      if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml")) {
        delete row;
        continue;
      }
      {
        auto hold = DataManager::GetInstance().lock();
        row->SetName(utf8_to_wide(m.pad->instanceCode));
      }
      node->AddChildNode(row);
      row->initControls(m.pad);
    }
    // The total is the number of rows attached, so a phone whose row failed to load is not part of
    // it.
    node->showHeader(n.name, ticked, ticked, node->GetChildNodeCount(), expiring);
  }
}

// Updates the existing rows and headers without adding, removing or moving any; a phone whose
// group changed stays under its old node until a rebuild.
void MainForm::refreshGroupTree(int fromUser) {
  if (fromUser && GroupModePageZero(this)) {
    ShowUngroupedList();
    return;
  }
  if (!padcodeTree) return;
  ui::TreeNode* root = padcodeTree->GetRootNode();
  for (int i = 0; i < root->GetChildNodeCount(); ++i) {
    auto* node = dynamic_cast<GroupItem*>(root->GetChildNode(i));
    if (!node || !node->group()) continue;
    int titleTicked = 0, boxTicked = 0, expiring = 0;
    std::string name;
    int64_t id = 0;
    bool idRead = false;
    // stoll throws on a name that is not a number or is out of range. idRead then stays false, no
    // row counts as a member and the title shows 0 ticked, while the box count still works.
    try {
      id = std::stoll(wide_to_utf8(node->GetName()));
      idRead = true;
    } catch (...) {
    }
    std::vector<std::pair<DeviceItem*, std::shared_ptr<PadInfo>>> rows;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      name = node->group()->groupName;
      auto& groups = store.groupMap(hold);
      auto& pads = store.padMap(hold);
      for (int r = 0; r < node->GetChildNodeCount(); ++r) {
        auto* row = dynamic_cast<DeviceItem*>(node->GetChildNode(r));
        if (!row) continue;
        auto it = pads.find(row->code());
        // A row whose phone has left the store keeps what it shows and adds to no tick count,
        // though it still counts in the header's total.
        if (it == pads.end() || !it->second) continue;
        const PadInfo& pad = *it->second;
        const bool member =
            idRead && (pad.groupId == id || (id == 0 && groups.find(pad.groupId) == groups.end()));
        // The box counts every ticked row under the node, the title only those still belonging to
        // the group. With three ticked rows, one of them since moved to another group, the box
        // gets 3 and the title 2.
        if (pad.listTicked) {
          ++boxTicked;
          if (member) ++titleTicked;
        }
        if (pad.expireSeconds < kExpiringSeconds) ++expiring;
        // The copied pointer keeps the record alive for the update below, which runs after the
        // lock is released.
        rows.emplace_back(row, it->second);
      }
    }
    for (auto& [row, pad] : rows) row->updatePadInfo(pad);
    node->showHeader(name, titleTicked, boxTicked, node->GetChildNodeCount(), expiring);
  }
}

// ---- the flat list ----

void MainForm::ShowUngroupedList() {
  if (!gridReady) return;
  auto* list = NamedAs<ui::VirtualListBox>(L"ungrouped_list");
  if (!list) return;
  // The rows show what the list tells them meanwhile and write nothing back: the marks pass
  // through states between the old and the new selection on their way, and none of them is the
  // user's tick.
  UngroupedListItem::ShowOnly quiet;
  // The height is set once, and again only after SortDeviceList clears the flag.
  if (!listBuilt_) {
    listBuilt_ = true;
    list->SetElementHeight(30);
  }
  list->Refresh();
  // The list's own marks follow the phones' selection (search and tree change it too).
  std::vector<bool> selected;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      // One entry is pushed per code, false for a phone without a record, because the index has to
      // match the list row. Skipping one would shift every later mark by a row.
      selected.push_back(it != pads.end() && it->second && it->second->listSelected);
    }
  }
  // The code list and the control may differ in length; stopping at the shorter keeps both indexes
  // in range.
  const int n = std::min<int>(static_cast<int>(selected.size()), list->GetElementCount());
  for (int i = 0; i < n; ++i) {
    // Only rows that differ are touched. If the phones say yes, no, yes and the list shows yes,
    // yes, no, the first row is left alone, the second is unselected and the third selected.
    if (list->IsElementSelected(i) == selected[static_cast<size_t>(i)]) continue;
    if (selected[static_cast<size_t>(i)]) list->SelectItemEx(i, false, false, false, false);
    else list->UnSelectItem(i, false, false);
  }
}
