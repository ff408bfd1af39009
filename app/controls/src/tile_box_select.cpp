/*
 * Builds a list box arranged by a tile layout.
 */
#include "controls/tile_box_select.h"

namespace ui {

// Removing a tile must not select the next one.
TileBoxSelect::TileBoxSelect() : ListBox(new TileLayout()) { SetSelectNextOnRemove(false); }

}  // namespace ui
