// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported over com.canonical.dbusmenu: what KDE Plasma, GNOME's
// AppIndicator extension, the XFCE panel and waybar show.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

inline constexpr const char* STATUS_NOTIFIER_WATCHER = "org.kde.StatusNotifierWatcher";

// The item's icon pixels: ARGB32, each pixel's bytes in network order.
std::vector<std::uint8_t> argb32_network_order(const Image& image);

struct StatusNotifierEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct StatusNotifierOptions {
  std::string id;     // the application identifier
  std::string title;  // the product name
  Image icon;
  std::vector<StatusNotifierEntry> menu;
};

// What the panel asks of the item.
enum class StatusNotifierRequest : std::uint8_t {
  activate,            // primary (left) click on the icon
  secondary_activate,  // middle click
  context_menu,        // the item is to show its menu at (x, y)
  menu_about_to_show,  // the panel opens the exported menu itself
};

struct StatusNotifierHandlers {
  // hosted() or pending() may have changed.
  std::function<void()> on_change;
  std::function<void(StatusNotifierRequest, int x, int y)> on_request;
  // A menu entry was chosen in the panel's menu.
  std::function<void(const std::string& id)> on_menu_item;
};

class StatusNotifierItem {
 public:
  virtual ~StatusNotifierItem() = default;
  // Shown: a watcher has taken the item and reports a registered host. A
  // watcher without a host (a panel that is starting, or none) shows nothing.
  virtual bool hosted() const = 0;
  // Whether hosted() is still being found out: no answer yet, or a
  // registration or a question about the host is on its way.
  virtual bool pending() const = 0;
  // The well-known name the item holds on the bus.
  virtual const std::string& bus_name() const = 0;
};

// Exports the item and its menu on bus, and registers it with every
// watcher that owns org.kde.StatusNotifierWatcher, now or later. Destroying
// it takes the item off the bus at once; it talks to nothing but the bus,
// so that also works once the X display has gone.
Result<std::unique_ptr<StatusNotifierItem>> make_status_notifier_item(
    GDBusConnection* bus, StatusNotifierOptions options, StatusNotifierHandlers handlers);

}  // namespace zorvin::platform::gtk
