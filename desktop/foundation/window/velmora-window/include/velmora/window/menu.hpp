#pragma once

// The application menu of the windows: one list of WindowMenuItem kept as two native menus of
// the menu layer, the primary one (the menu windows install; never shown as a bar here) and the
// secondary one (popped up at the pointer on request). A new list is compared with the kept one
// and only the differences reach the native menus. The list also answers the shortcuts pages
// report, and lists are shown once as context menus. Loop thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/menu/menu.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window {

// The native entry of an item for one menu: a submenu keeps the children whose flag for that
// menu is set (`primary` for context menus). A key that is no `code` value is logged and the
// entry goes without accelerator.
menu::EntrySpec entry_for(const WindowMenuItem& item, bool primary);

// The id of the first enabled Item or Checkbox (depth first, whatever the flags and submenu
// states) whose accelerator is this shortcut.
std::optional<std::string> match_shortcut(const std::vector<WindowMenuItem>& items,
                                          const request::Shortcut& shortcut);

class AppMenu {
public:
    explicit AppMenu(std::unique_ptr<menu::MenuLayer> layer);

    // Brings both native menus in line with `items` (the primary first) and keeps the list. On
    // a failure of the layer the kept list stays and both native menus are built again from it.
    Status update(std::vector<WindowMenuItem> items);
    // A fresh menu of every top-level item (submenus show their primary children), shown once.
    Status show_context_menu(const menu::PopupTarget& target,
                             const std::vector<WindowMenuItem>& items);
    // The secondary menu at the pointer.
    Status show_menu(const menu::PopupTarget& target);
    // Sets the primary menu up for a new window (its theme following the desktop, no bar);
    // kept across rebuilds.
    Status init_for_window(std::uint64_t window);
    std::optional<std::string> handle_shortcut(const request::Shortcut& shortcut) const {
        return match_shortcut(items_, shortcut);
    }
    const std::vector<WindowMenuItem>& items() const { return items_; }

private:
    Status rebuild();

    std::unique_ptr<menu::MenuLayer> layer_;
    std::unique_ptr<menu::RootMenu> primary_;
    std::unique_ptr<menu::RootMenu> secondary_;
    std::vector<WindowMenuItem> items_;
    std::vector<std::uint64_t> windows_;
};

// Brings `native` in line from `before` to `after` (both already filtered for the menu).
Status sync_native_menu(menu::MenuContainer& native, const std::vector<WindowMenuItem>& before,
                        const std::vector<WindowMenuItem>& after, bool primary);

}  // namespace velmora::window
