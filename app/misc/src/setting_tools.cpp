// The settings window's tool-bar page: which phone-window tools sit on the top bar and on the
// right bar, in which order, and which on neither. The tiles mirror the lists in memory; a change
// is written by Save (a reset at once).
#include "controls/msg_box.h"
#include "core/utils.h"
#include "misc/setting_form.h"
#include "misc/setting_rules.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/list_box.h"
#include "ui/timer_manager.h"

namespace {

constexpr wchar_t kItemLayout[] = L"testApp2/setting_tool_item.xml";
constexpr wchar_t kAddLayout[] = L"testApp2/setting_tool_add.xml";

}  // namespace

void SettingForm::bindToolPage() {
  tileTop_ = dynamic_cast<ui::ListBox*>(FindControl(L"tile_top_toolbar"));
  tileRight_ = dynamic_cast<ui::ListBox*>(FindControl(L"tile_right_toolbar"));
  struct Button {
    const wchar_t* name;
    bool top;
    int action;  // 0 add, 1 remove, -1 up, 2 down
  };
  const Button buttons[] = {{L"btn_top_add", true, 0},    {L"btn_top_sub", true, 1},     {L"btn_top_up", true, -1},
                            {L"btn_top_down", true, 2},   {L"btn_right_add", false, 0},  {L"btn_right_sub", false, 1},
                            {L"btn_right_up", false, -1}, {L"btn_right_down", false, 2}};
  for (const auto& b : buttons) {
    ui::Control* c = FindControl(b.name);
    if (!c) continue;
    c->AttachClick([this, top = b.top, action = b.action](ui::EventArgs*) {
      if (action == 0) onAddTool(top);
      else if (action == 1) onRemoveTool(top);
      else onMoveTool(top, action == -1 ? -1 : 1);
      return true;
    });
  }
  if (ui::Control* reset = FindControl(L"btn_reset_tool")) reset->AttachClick([this](ui::EventArgs*) {
    confirmResetTools();
    return true;
  });
}

ui::Control* SettingForm::createToolItem(ui::ListBox* tile, int32_t id) {
  const ToolBarTool* tool = find_tool_by_type(id);
  if (!tile || !tool || !ui::GlobalManager::FillBoxWithCache(tile, kItemLayout)) return nullptr;
  ui::Control* item = tile->GetItemAt(static_cast<size_t>(tile->GetCount() - 1));
  item->SetDataID(std::to_wstring(id));
  item->SetToolTipText(utf8_to_wide(tool->control));
  if (ui::Control* icon = FindSubControlByName(item, L"tool_icon")) icon->SetBkImage(utf8_to_wide(tool->normalImage));
  return item;
}

void SettingForm::fillTile(ui::ListBox* tile, const std::vector<int32_t>& ids) {
  if (!tile) return;
  tile->RemoveAll();
  for (int32_t id : ids) createToolItem(tile, id);
}

void SettingForm::refreshToolLists() {
  const ToolLists lists = tool_lists();
  fillTile(tileTop_, lists.top);
  fillTile(tileRight_, lists.right);
}

bool SettingForm::isToolListShown() const { return toolLayer_ && toolLayer_->IsVisible(); }

void SettingForm::ShowToolList(bool show) {
  if (!toolLayer_ && show && GetRoot()) {
    // Built once, over the window's other content, and kept for the window's life.
    toolLayer_ = new ui::Box();
    toolLayer_->SetFloat(true);
    if (!ui::GlobalManager::FillBoxWithCache(toolLayer_, kAddLayout)) {
      delete toolLayer_;
      toolLayer_ = nullptr;
      return;
    }
    GetRoot()->Add(toolLayer_);
    tileFunctions_ = dynamic_cast<ui::ListBox*>(FindSubControlByName(toolLayer_, L"tile_function_list"));
    if (ui::Control* ok = FindSubControlByName(toolLayer_, L"btn_tool_ok")) ok->AttachClick([this](ui::EventArgs*) {
      addSelectedTool();
      return true;
    });
    if (ui::Control* no = FindSubControlByName(toolLayer_, L"btn_tool_cancel")) no->AttachClick([this](ui::EventArgs*) {
      ShowToolList(false);
      return true;
    });
    // A click outside the panel takes the focus out of its area: the pop-up goes, adding nothing.
    if (ui::Control* panel = FindSubControlByName(toolLayer_, L"selection")) panel->AttachKillFocus([this](ui::EventArgs*) {
      ShowToolList(false);
      return true;
    });
  }
  if (!toolLayer_) return;
  if (show) fillTile(tileFunctions_, tool_lists().retain);
  toolLayer_->SetVisible(show);
  if (show)
    if (ui::Control* panel = FindSubControlByName(toolLayer_, L"selection")) SetFocus(panel);
}

void SettingForm::onAddTool(bool top) {
  if (top && tileTop_ && static_cast<size_t>(tileTop_->GetCount()) >= misc::kTopToolLimit) {
    nim_comp::ShowMsgBox(GetHWND(), nullptr, L"顶部只能放2个，多了显示不了", false, L"系统提示", false, L"STRING_OK",
                         true, L"", false);
    return;
  }
  addToTop_ = top;
  ShowToolList(true);
}

void SettingForm::addSelectedTool() {
  const int index = tileFunctions_ ? tileFunctions_->GetCurSel() : -1;
  if (index < 0) return;
  bool added = false;
  update_tool_lists([&](ToolLists& lists) { added = misc::add_retained_tool(lists, addToTop_, index); });
  if (!added) return;
  const ToolLists lists = tool_lists();
  fillTile(tileFunctions_, lists.retain);
  fillTile(toolTile(addToTop_), addToTop_ ? lists.top : lists.right);
  ShowToolList(false);
  // Once the new item is laid out, its row and the gap under it come into view.
  const bool top = addToTop_;
  ui::TimerManager::GetInstance()->AddCancelableTimer(GetWeakFlag(), [this, top] { scrollTileToEnd(top); }, 100, 1);
}

void SettingForm::scrollTileToEnd(bool top) {
  ui::ListBox* tile = toolTile(top);
  if (!tile || tile->GetCount() == 0) return;
  tile->EnsureRowVisible(tile->GetCount() - 1);
  tile->SetScrollPosY(tile->GetScrollRange().cy);
}

void SettingForm::onRemoveTool(bool top) {
  ui::ListBox* tile = toolTile(top);
  const int index = tile ? tile->GetCurSel() : -1;
  if (index < 0) return;
  bool removed = false;
  update_tool_lists([&](ToolLists& lists) { removed = misc::remove_tool(lists, top, index); });
  if (!removed) return;
  const ToolLists lists = tool_lists();
  fillTile(tile, top ? lists.top : lists.right);
}

void SettingForm::onMoveTool(bool top, int step) {
  ui::ListBox* tile = toolTile(top);
  const int index = tile ? tile->GetCurSel() : -1;
  if (index < 0) return;
  int to = -1;
  update_tool_lists([&](ToolLists& lists) { to = misc::move_tool(lists, top, index, step); });
  if (to < 0) return;
  const ToolLists lists = tool_lists();
  const int scroll = tile->GetScrollPos().cy;
  fillTile(tile, top ? lists.top : lists.right);
  tile->SetScrollPosY(scroll);
  tile->SelectItem(to, false, false);
  // The item's new place, one row up or down, comes into view.
  tile->EnsureRowVisible(to);
}

void SettingForm::confirmResetTools() {
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int result) {
        if (result != nim_comp::MB_YES) return;
        reset_tool_lists();
        refreshToolLists();
      }),
      L"确定重置工具栏？", false, L"系统提示", false, L"确定", false, L"取消", false);
}
