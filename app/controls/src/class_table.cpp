/*
 * Adds four factories to the kit's class map and hands the result to the builder; each one makes a
 * new control per call.
 */
#include "controls/class_table.h"

#include "controls/drag_box.h"
#include "controls/hot_key.h"
#include "controls/scroll_view.h"
#include "controls/tile_box_select.h"

namespace controls {

std::map<std::wstring, ui::Builder::ClassFactory> ClientClassTable() {
  auto table = ui::Builder::KitClasses();
  // Indexed assignment replaces a kit entry of the same name instead of keeping it.
  table[L"HotKey"] = [] { return new ui::HotKey(); };
  table[L"DragBox"] = [] { return new ui::DragBox(); };
  table[L"ScrollView"] = [] { return new ui::ScrollView(); };
  table[L"TileBoxSelect"] = [] { return new ui::TileBoxSelect(); };
  return table;
}

void InstallClientClassTable() { ui::Builder::SetClassTable(ClientClassTable()); }

}  // namespace controls
