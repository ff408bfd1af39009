#pragma once
// The layout class table of the client: the kit's classes and the client's own ("HotKey",
// "DragBox", "ScrollView"). Names are compared whole and with case; a name the table does not
// know goes on to the window's hook and then to the program's control factory.

#include <map>
#include <string>

#include "ui/builder.h"

namespace controls {

std::map<std::wstring, ui::Builder::ClassFactory> ClientClassTable();
// Makes it the table every layout is built with.
void InstallClientClassTable();

}  // namespace controls
