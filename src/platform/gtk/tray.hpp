// Native menus and the tray icon of the GTK backend: a StatusNotifierItem
// where a watcher with a host shows it, else the XEmbed icon.
#pragma once

#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuItem>> items);

// The host's tray icons and the listeners of its menu events; the app
// object keeps one for its life.
class TrayRegistry {
 public:
  TrayRegistry();
  ~TrayRegistry();
  TrayRegistry(const TrayRegistry&) = delete;
  TrayRegistry& operator=(const TrayRegistry&) = delete;

  // Its events go to every menu listener of this registry.
  Result<std::shared_ptr<MenuItem>> make_menu_item(MenuItemOptions options);
  // Builds the icon, shows it in the notification area and keeps it until
  // remove_all().
  Result<std::shared_ptr<TrayIcon>> make_tray_icon(App& app, TrayIconOptions options);
  // Exit clean-up: takes every icon out of the notification area at once.
  void remove_all();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorvin::platform::gtk
