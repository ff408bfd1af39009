/*
 * Holds the data behind a tree of groups in which phones are ticked for granting or transfer.
 * Build copies the store into groups and rows, Recount refreshes ticks, names and totals on those
 * same rows, and the tick setters write the shared record and then recount. Ticks live in the
 * PadInfo records and are reached through member pointers, so the two kinds of tree run the same
 * code on separate fields. Recount takes the store's lock itself, which is why its callers here
 * let go of theirs first.
 */
#include "admin/selection_tree.h"

#include <unordered_map>

#include "admin/admin_rules.h"
#include "core/data_manager.h"
#include "core/utils.h"

namespace admin {

// The second pointer is the unfolded state, whatever the field's name suggests. The grant tree
// keeps no tick on the group, so the third is null and must be checked before use.
TreeFlags grant_tree_flags() { return TreeFlags{&PadInfo::authTicked, &GroupInfo::authSelected, nullptr}; }

TreeFlags transfer_tree_flags() {
  return TreeFlags{&PadInfo::transferTicked, &GroupInfo::transferSelected, &GroupInfo::transferTicked};
}

std::wstring TreeGroup::Title() const {
  // Gives for example "name (2/5)". A ticked row whose phone has left the group since the build
  // counts in the 5 but not in the 2.
  return utf8_to_wide(name) + L" (" + std::to_wstring(tickedMembers) + L"/" + std::to_wstring(rows.size()) + L")";
}

const wchar_t* TreeGroup::BoxImage() const {
  // Goes by tickedRows, not tickedMembers, so a ticked row whose phone has changed group still
  // marks the box.
  return tickedRows > 0 ? L"../public/checkbox/part_check.png" : L"../public/checkbox/check_no.png";
}

namespace {

// A group node as the store's lists give it: the group and its phones that may be taken.
struct Placed {
  std::shared_ptr<GroupInfo> group;
  std::vector<std::shared_ptr<PadInfo>> pads;
};

// The nodes of the tree in order (the store's lock held).
std::vector<Placed> Place(DataManager& store, const DataManager::Lock& hold) {
  const auto& groupMap = store.groupMap(hold);
  const auto& padMap = store.padMap(hold);
  // One pass over the list order: each eligible phone into its group's rows (a group the store
  // does not know: group 0).
  std::unordered_map<int64_t, std::vector<std::shared_ptr<PadInfo>>> members;
  for (const auto& code : store.padCodeList(hold)) {
    auto it = padMap.find(code);
    if (it == padMap.end() || !it->second) continue;
    const PadInfo& pad = *it->second;
    if (!tree_eligible(pad)) continue;
    // With groups 0 and 11 known, a phone of group 12 lands under 0. It is then shown only if
    // group 0 is itself listed and has a record.
    const int64_t key = groupMap.count(pad.groupId) ? pad.groupId : 0;
    members[key].push_back(it->second);
  }
  std::vector<Placed> out;
  for (int64_t gid : store.groupList(hold)) {
    auto g = groupMap.find(gid);
    if (g == groupMap.end() || !g->second) continue;  // a listed group without a record: passed over
    auto m = members.find(g->second->id);
    // The move below empties the entry, so a group id listed twice still gives one node: the
    // second visit finds no phones.
    if (m == members.end() || m->second.empty()) continue;
    out.push_back(Placed{g->second, std::move(m->second)});
  }
  return out;
}

}  // namespace

// Compares records by address and position, so a phone that was replaced, moved to another group
// or reordered makes the tree stale. Ticks and names are left out because Recount can refresh them
// without new rows.
bool SelectionTree::ShowsTheStore() const {
  if (!built_) return false;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  const std::vector<Placed> placed = Place(store, hold);
  if (placed.size() != groups_.size()) return false;
  for (size_t g = 0; g < placed.size(); ++g) {
    const TreeGroup& node = groups_[g];
    if (placed[g].group != node.group || placed[g].pads.size() != node.rows.size()) return false;
    for (size_t r = 0; r < node.rows.size(); ++r)
      if (placed[g].pads[r] != node.rows[r].pad) return false;
  }
  return true;
}

void SelectionTree::Build() {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  built_ = true;
  groups_.clear();
  deviceCount_ = 0;
  total_ = 0;
  for (Placed& placed : Place(store, hold)) {
    const std::shared_ptr<GroupInfo>& group = placed.group;
    TreeGroup node;
    node.group = group;
    node.dataId = std::to_wstring(group->id);
    node.name = group->groupName;
    node.expanded = (*group).*flags_.expanded;
    for (const auto& pad : placed.pads) {
      TreeRow row{pad, pad->instanceCode, pad->instanceName, pad->versionLabel, pad->expireSeconds, (*pad).*flags_.ticked};
      if (row.ticked) ++node.tickedRows;
      node.rows.push_back(std::move(row));
    }
    // Place has just put each phone under its present group, so both counts agree here; they can
    // part only in Recount.
    node.tickedMembers = node.tickedRows;
    deviceCount_ += static_cast<int>(node.rows.size());
    total_ += node.tickedRows;
    if (flags_.groupTicked) (*node.group).*flags_.groupTicked = node.BoxSelected();
    groups_.push_back(std::move(node));
  }
}

// Leaves the set of rows alone, so the row indexes held by the view stay valid. A request with op
// 1 first writes its value to the record of each row, folded groups included; otherwise the ticks
// are only read.
void SelectionTree::Recount(const CheckRequest* request) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  const auto& groupMap = store.groupMap(hold);
  deviceCount_ = 0;
  total_ = 0;
  for (auto& node : groups_) {
    int64_t id = 0;
    try {
      id = std::stoll(node.dataId);
    } catch (...) {
      id = -1;
    }
    auto g = groupMap.find(id);
    node.known = g != groupMap.end() && g->second;
    // A group that has left the store keeps its last name.
    if (node.known) node.name = g->second->groupName;
    node.tickedRows = 0;
    node.tickedMembers = 0;
    for (auto& row : node.rows) {
      PadInfo& pad = *row.pad;
      if (request && request->op == 1) pad.*flags_.ticked = request->value;
      row.ticked = pad.*flags_.ticked;
      row.name = pad.instanceName;
      if (!row.ticked) continue;
      ++node.tickedRows;
      // Repeats the group 0 rule of Place. A ticked row built under 11 whose phone is now in 12
      // adds to tickedRows and total_, but not to tickedMembers.
      const bool member = pad.groupId == id || (id == 0 && !groupMap.count(pad.groupId));
      if (member) ++node.tickedMembers;
    }
    if (flags_.groupTicked && node.group) (*node.group).*flags_.groupTicked = node.BoxSelected();
    total_ += node.tickedRows;
    deviceCount_ += static_cast<int>(node.rows.size());
  }
}

void SelectionTree::SetGroupTicked(size_t group, bool value) {
  if (group >= groups_.size()) return;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    const auto& padMap = store.padMap(hold);
    for (const auto& row : groups_[group].rows) {
      // Through the store's record of the phone: a phone that left the store is passed over.
      auto it = padMap.find(row.code);
      if (it != padMap.end() && it->second) (*it->second).*flags_.ticked = value;
    }
  }
  Recount();
}

void SelectionTree::SetRowTicked(size_t group, size_t row, bool value) {
  if (group >= groups_.size() || row >= groups_[group].rows.size()) return;
  {
    auto hold = DataManager::GetInstance().lock();
    (*groups_[group].rows[row].pad).*flags_.ticked = value;
  }
  Recount();
}

void SelectionTree::SetExpanded(size_t group, bool expanded) {
  if (group >= groups_.size()) return;
  // Kept twice: ClearVisible reads the node's copy, while the record's value carries the state
  // over to the next Build.
  groups_[group].expanded = expanded;
  auto hold = DataManager::GetInstance().lock();
  if (groups_[group].group) (*groups_[group].group).*flags_.expanded = expanded;
}

// Ticks in folded groups stay and still count: with 3 in an open group and 2 in a folded one, the
// total drops from 5 to 2.
void SelectionTree::ClearVisible() {
  {
    auto hold = DataManager::GetInstance().lock();
    for (auto& node : groups_)
      if (node.expanded)
        for (auto& row : node.rows) (*row.pad).*flags_.ticked = false;
  }
  Recount();
}

std::vector<std::shared_ptr<PadInfo>> SelectionTree::TickedRowsInListOrder() const {
  // Matches by record address, so a phone whose record was replaced since the build is not taken
  // as shown.
  std::unordered_set<const PadInfo*> shown;
  for (const auto& node : groups_)
    for (const auto& row : node.rows) shown.insert(row.pad.get());
  std::vector<std::shared_ptr<PadInfo>> out;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  const auto& padMap = store.padMap(hold);
  // The result follows the store's list, not the grouping on screen.
  for (const auto& code : store.padCodeList(hold)) {
    auto it = padMap.find(code);
    if (it == padMap.end() || !it->second || !shown.count(it->second.get())) continue;
    if ((*it->second).*flags_.ticked) out.push_back(it->second);
  }
  return out;
}

}  // namespace admin
