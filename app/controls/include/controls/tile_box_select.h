#pragma once
// A multi-select list laid out as a grid of tiles ("columns", "itemsize", "childmargin"). Its
// selection model and the rubber band are the kit's list's (ui::ListBox: "singleselect" "false",
// "boxselect" "true"); the grid only lays its children out as tiles, which need not be rows, and
// keeps no current tile after the current one is removed.

#include "ui/list_box.h"

namespace ui {

class TileBoxSelect : public ListBox {
 public:
  TileBoxSelect();
  std::wstring GetType() const override { return L"TileBoxSelect"; }
};

}  // namespace ui
