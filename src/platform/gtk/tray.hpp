// Native menus and the XEmbed tray icon of the GTK backend.
#pragma once

#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

Result<std::shared_ptr<MenuItem>> make_menu_item(MenuItemOptions options);
Result<std::shared_ptr<Menu>> make_menu(
    std::vector<std::shared_ptr<MenuItem>> items);
// Builds the icon, shows it in the notification area and keeps it in the
// backend's list until remove_all_tray_icons().
Result<std::shared_ptr<TrayIcon>> make_tray_icon(App& app, TrayIconOptions options);
// Exit clean-up: takes every icon out of the notification area at once.
void remove_all_tray_icons();

}  // namespace zorvin::platform::gtk
