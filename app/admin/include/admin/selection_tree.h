// The phone selection tree of the grant and transfer pages, as a model over the shared records:
// one group per group of the store that has phones the page may take (group 0 also gathers the
// phones whose group the store does not know), a row per such phone, the ticks kept in the phone
// records under the page's own flag (so they outlive every rebuild and phone-list reload), and
// the counts and three-state boxes the page shows. The page's tree view mirrors it.
//
// Records are read and written under the store's lock, which each operation takes itself. UI
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/data_records.h"

namespace admin {

// Which fields of the shared records a page's tree uses (the core's names): the phone's tick, the
// group node's unfolding and, where the page keeps one, the group's tick (the box's state).
struct TreeFlags {
  bool PadInfo::*ticked = nullptr;
  bool GroupInfo::*expanded = nullptr;
  bool GroupInfo::*groupTicked = nullptr;
};
// The grant page: PadInfo::authTicked, GroupInfo::authSelected (unfolded); no group tick.
TreeFlags grant_tree_flags();
// The transfer page: PadInfo::transferTicked, GroupInfo::transferSelected (unfolded),
// GroupInfo::transferTicked.
TreeFlags transfer_tree_flags();

// A recount's request: operation 1 sets the tick of every row to value first.
struct CheckRequest {
  int op = 0;
  bool value = false;
};

struct TreeRow {
  std::shared_ptr<PadInfo> pad;
  std::string code, name, versionLabel;
  int64_t expireSeconds = 0;
  bool ticked = false;
};

struct TreeGroup {
  std::shared_ptr<GroupInfo> group;
  std::wstring dataId;  // the group id in decimal: the recount finds the record by it
  std::string name;
  bool expanded = false;
  bool known = true;    // the recount found the group's record
  std::vector<TreeRow> rows;
  int tickedRows = 0;     // rows ticked
  int tickedMembers = 0;  // ticked rows whose phone still belongs to the group
  // The title "%s (%d/%d)": name, ticked members, rows.
  std::wstring Title() const;
  // The box: selected when every row is ticked; its normal image the part-check one when any is.
  bool BoxSelected() const { return tickedRows > 0 && tickedRows == static_cast<int>(rows.size()); }
  const wchar_t* BoxImage() const;
};

class SelectionTree {
 public:
  explicit SelectionTree(TreeFlags flags) : flags_(flags) {}

  // Builds the groups from the store's lists, in their orders.
  void Build();
  // Whether the groups and rows built are those the store's lists give now (the same groups and
  // phones in the same places); false before the first build.
  bool ShowsTheStore() const;
  // Counts again from the records (request operation 1 first sets every row's tick).
  void Recount(const CheckRequest* request = nullptr);
  // Ticks or unticks every row of a group (through the store's record of each phone), then recounts.
  void SetGroupTicked(size_t group, bool value);
  // One row's tick, then a recount.
  void SetRowTicked(size_t group, size_t row, bool value);
  void SetExpanded(size_t group, bool expanded);
  // A double-click on the tree: every row shown (in an unfolded group) is unticked, then a recount.
  void ClearVisible();

  const std::vector<TreeGroup>& groups() const { return groups_; }
  int deviceCount() const { return deviceCount_; }
  int total() const { return total_; }
  bool built() const { return built_; }
  // The select-all box: selected when every row is ticked.
  bool AllTicked() const { return total_ > 0 && total_ == deviceCount_; }
  // The ticked phones that have a row, in the store's list order.
  std::vector<std::shared_ptr<PadInfo>> TickedRowsInListOrder() const;
  const TreeFlags& flags() const { return flags_; }

 private:
  TreeFlags flags_;
  std::vector<TreeGroup> groups_;
  int deviceCount_ = 0;
  int total_ = 0;
  bool built_ = false;
};

}  // namespace admin
