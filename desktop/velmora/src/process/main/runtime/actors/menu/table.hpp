#pragma once
// The application menu, computed from the store: File, Edit, View and Help, with the project
// rows while a project is the active screen.

#include "velmora/store/model/menu.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::menu_actor {

// Reads only the active screen (and the project's id). Every entry is enabled, primary and
// secondary; ids are unique across the menu.
store::Menu build_application_menu(const store::Root& root);

}  // namespace velmora::menu_actor
