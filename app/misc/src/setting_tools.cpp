// The settings window's tool-bar page.
#include "setting_tools.h"

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/utils.h"
#include "misc/setting_rules.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/list_box.h"
#include "ui/timer_manager.h"
#include "ui/window.h"

namespace {

constexpr wchar_t kItemLayout[] = L"testApp2/setting_tool_item.xml";
constexpr wchar_t kAddLayout[] = L"testApp2/setting_tool_add.xml";

}  // namespace

namespace misc {

// Looks the tiles up by name and binds the buttons from one table. A control that is not found is
// skipped, so the handlers below check their tile for null before using it.
ToolBarPage::ToolBarPage(ui::Window& window) : window_(window) {
  tileTop_ = dynamic_cast<ui::ListBox*>(window_.FindControl(L"tile_top_toolbar"));
  tileRight_ = dynamic_cast<ui::ListBox*>(window_.FindControl(L"tile_right_toolbar"));
  struct Button {
    const wchar_t* name;
    bool top;
    int action;  // 0 add, 1 remove, -1 up, 2 down
  };
  const Button buttons[] = {{L"btn_top_add", true, 0},    {L"btn_top_sub", true, 1},     {L"btn_top_up", true, -1},
                            {L"btn_top_down", true, 2},   {L"btn_right_add", false, 0},  {L"btn_right_sub", false, 1},
                            {L"btn_right_up", false, -1}, {L"btn_right_down", false, 2}};
  for (const auto& b : buttons) {
    ui::Control* c = window_.FindControl(b.name);
    if (!c) continue;
    // top and action are copied into the handler because the table is gone once the constructor
    // returns.
    c->AttachClick([this, top = b.top, action = b.action](ui::EventArgs*) {
      // 1 already means remove, so down is coded as 2 and turned into a step of 1 here.
      if (action == 0) onAddTool(top);
      else if (action == 1) onRemoveTool(top);
      else onMoveTool(top, action == -1 ? -1 : 1);
      return true;
    });
  }
  if (ui::Control* reset = window_.FindControl(L"btn_reset_tool")) reset->AttachClick([this](ui::EventArgs*) {
    confirmReset();
    return true;
  });
}

// The id is looked up before the layout is loaded, so an unknown one adds no row.
ui::Control* ToolBarPage::createToolItem(ui::ListBox* tile, int32_t id) {
  const ToolBarTool* tool = find_tool_by_type(id);
  if (!tile || !tool || !ui::GlobalManager::FillBoxWithCache(tile, kItemLayout)) return nullptr;
  // The layout was just appended to the tile, so the new item is the last one.
  ui::Control* item = tile->GetItemAt(static_cast<size_t>(tile->GetCount() - 1));
  item->SetDataID(std::to_wstring(id));
  item->SetToolTipText(utf8_to_wide(tool->control));
  if (ui::Control* icon = window_.FindSubControlByName(item, L"tool_icon")) icon->SetBkImage(utf8_to_wide(tool->normalImage));
  return item;
}

void ToolBarPage::fillTile(ui::ListBox* tile, const std::vector<int32_t>& ids) {
  if (!tile) return;
  tile->RemoveAll();
  for (int32_t id : ids) createToolItem(tile, id);
}

// Rebuilds only the two bars; the retained tools are read afresh each time showToolList shows the
// pop-up.
void ToolBarPage::refresh() {
  const ToolLists lists = tool_lists();
  fillTile(tileTop_, lists.top);
  fillTile(tileRight_, lists.right);
}

bool ToolBarPage::isToolListShown() const { return toolLayer_ && toolLayer_->IsVisible(); }

// Hiding before the pop-up was ever built does nothing.
void ToolBarPage::showToolList(bool show) {
  if (!toolLayer_ && show && window_.GetRoot()) {
    // Built once, over the window's other content, and kept for the window's life.
    toolLayer_ = new ui::Box();
    toolLayer_->SetFloat(true);
    // Filled before it joins the root, so a failed load can still be deleted here; the null
    // pointer lets the next show try again.
    if (!ui::GlobalManager::FillBoxWithCache(toolLayer_, kAddLayout)) {
      delete toolLayer_;
      toolLayer_ = nullptr;
      return;
    }
    window_.GetRoot()->Add(toolLayer_);
    tileFunctions_ = dynamic_cast<ui::ListBox*>(window_.FindSubControlByName(toolLayer_, L"tile_function_list"));
    if (ui::Control* ok = window_.FindSubControlByName(toolLayer_, L"btn_tool_ok")) ok->AttachClick([this](ui::EventArgs*) {
      addSelectedTool();
      return true;
    });
    if (ui::Control* no = window_.FindSubControlByName(toolLayer_, L"btn_tool_cancel")) no->AttachClick([this](ui::EventArgs*) {
      showToolList(false);
      return true;
    });
    // A click outside the panel takes the focus out of its area: the pop-up goes, adding nothing.
    if (ui::Control* panel = window_.FindSubControlByName(toolLayer_, L"selection")) panel->AttachKillFocus([this](ui::EventArgs*) {
      showToolList(false);
      return true;
    });
  }
  if (!toolLayer_) return;
  if (show) fillTile(tileFunctions_, tool_lists().retain);
  toolLayer_->SetVisible(show);
  // The panel has to hold the focus first, or a click outside would take none from it and the
  // pop-up would stay open.
  if (show)
    if (ui::Control* panel = window_.FindSubControlByName(toolLayer_, L"selection")) window_.SetFocus(panel);
}

void ToolBarPage::onAddTool(bool top) {
  // Only the top bar has a limit, counted by the rows in its tile; at the limit the pop-up does
  // not open.
  if (top && tileTop_ && static_cast<size_t>(tileTop_->GetCount()) >= misc::kTopToolLimit) {
    nim_comp::ShowMsgBox(window_.GetHWND(), nullptr, L"顶部只能放2个，多了显示不了", false, L"系统提示", false, L"STRING_OK",
                         true, L"", false);
    return;
  }
  // One pop-up serves both bars, so the target is remembered here until addSelectedTool reads it.
  addToTop_ = top;
  showToolList(true);
}

// Moves the selected tool from the retain list to the end of the remembered bar, then redraws both
// tiles and hides the pop-up. With no selection, or when the change is refused, the pop-up stays
// as it is.
void ToolBarPage::addSelectedTool() {
  const int index = tileFunctions_ ? tileFunctions_->GetCurSel() : -1;
  if (index < 0) return;
  bool added = false;
  // The row number serves as the index into retain, so rows must stand in list order. The result
  // is read right after the call, which relies on the lambda having run by then.
  update_tool_lists([&](ToolLists& lists) { added = misc::add_retained_tool(lists, addToTop_, index); });
  if (!added) return;
  const ToolLists lists = tool_lists();
  fillTile(tileFunctions_, lists.retain);
  fillTile(tile(addToTop_), addToTop_ ? lists.top : lists.right);
  showToolList(false);
  // Once the new item is laid out, its row and the gap under it come into view.
  const bool top = addToTop_;
  ui::TimerManager::GetInstance()->AddCancelableTimer(window_.GetWeakFlag(), [this, top] { scrollTileToEnd(top); }, 100, 1);
}

void ToolBarPage::scrollTileToEnd(bool top) {
  ui::ListBox* list = tile(top);
  // The tile may have been emptied since the timer was set, and then there is no last row to show.
  if (!list || list->GetCount() == 0) return;
  list->EnsureRowVisible(list->GetCount() - 1);
  list->SetScrollPosY(list->GetScrollRange().cy);
}

// The removed tool goes to the end of the retain list, so the pop-up offers it the next time it is
// shown.
void ToolBarPage::onRemoveTool(bool top) {
  ui::ListBox* list = tile(top);
  const int index = list ? list->GetCurSel() : -1;
  if (index < 0) return;
  bool removed = false;
  update_tool_lists([&](ToolLists& lists) { removed = misc::remove_tool(lists, top, index); });
  if (!removed) return;
  const ToolLists lists = tool_lists();
  fillTile(list, top ? lists.top : lists.right);
}

void ToolBarPage::onMoveTool(bool top, int step) {
  ui::ListBox* list = tile(top);
  const int index = list ? list->GetCurSel() : -1;
  if (index < 0) return;
  int to = -1;
  update_tool_lists([&](ToolLists& lists) { to = misc::move_tool(lists, top, index, step); });
  // move_tool gives -1 at either end of the bar, and the tile then keeps its rows and selection.
  if (to < 0) return;
  const ToolLists lists = tool_lists();
  // Read before the refill, which removes every row, so that the rebuilt tile can return to the
  // same position.
  const int scroll = list->GetScrollPos().cy;
  fillTile(list, top ? lists.top : lists.right);
  list->SetScrollPosY(scroll);
  // The old selected row is gone after the refill; selecting the new index lets repeated clicks
  // keep moving the same tool.
  list->SelectItem(to, false, false);
  // The item's new place, one row up or down, comes into view.
  list->EnsureRowVisible(to);
}

void ToolBarPage::confirmReset() {
  nim_comp::ShowMsgBox(
      window_.GetHWND(), window_.ToWeakCallback([this](int result) {
        if (result != nim_comp::MB_YES) return;
        reset_tool_lists();
        refresh();
      }),
      L"确定重置工具栏？", false, L"系统提示", false, L"确定", false, L"取消", false);
}

}  // namespace misc
