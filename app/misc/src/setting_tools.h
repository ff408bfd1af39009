// The settings window's tool-bar page: which phone-window tools sit on the top bar and on the
// right bar, in which order, and which on neither. The tiles mirror the lists in memory; a change
// is written by Save (a reset at once). It works on the controls of the window it is given and
// knows nothing else of that window. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace ui {
class Box;
class Control;
class ListBox;
class Window;
}  // namespace ui

namespace misc {

class ToolBarPage {
 public:
  // Finds the page's controls in window (which outlives the page) and binds its buttons.
  explicit ToolBarPage(ui::Window& window);

  // The tiles show the lists as they are now.
  void refresh();
  // Appends one tile item for the tool to tile (nothing for an unknown id); the item or null.
  ui::Control* createToolItem(ui::ListBox* tile, int32_t id);
  void showToolList(bool show);
  bool isToolListShown() const;
  void addSelectedTool();
  void confirmReset();
  void onAddTool(bool top);
  void onRemoveTool(bool top);
  void onMoveTool(bool top, int step);

 private:
  ui::ListBox* tile(bool top) const { return top ? tileTop_ : tileRight_; }
  void fillTile(ui::ListBox* tile, const std::vector<int32_t>& ids);
  void scrollTileToEnd(bool top);

  ui::Window& window_;
  bool addToTop_ = true;
  ui::ListBox* tileTop_ = nullptr;
  ui::ListBox* tileRight_ = nullptr;
  ui::Box* toolLayer_ = nullptr;  // the add pop-up, made on first use
  ui::ListBox* tileFunctions_ = nullptr;
};

}  // namespace misc
