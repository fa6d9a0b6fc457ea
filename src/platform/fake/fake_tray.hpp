// Menu items, menus and tray icons that keep what they were built from and
// let a test raise their events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/call_log.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::fake {

class FakeMenuItem : public MenuItem {
 public:
  explicit FakeMenuItem(MenuItemOptions options) : options(std::move(options)) {}
  const std::string& id() const override { return options.id; }
  MenuItemOptions options;
};

class FakeMenu : public Menu {
 public:
  explicit FakeMenu(std::vector<std::shared_ptr<MenuItem>> items)
      : items(std::move(items)) {}
  // The ids in menu order.
  std::vector<std::string> item_ids() const;
  std::vector<std::shared_ptr<MenuItem>> items;
};

class FakeTrayIcon : public TrayIcon {
 public:
  FakeTrayIcon(App& app, std::string id, TrayIconOptions options,
               std::shared_ptr<CallLog> log);
  const std::string& id() const override { return id_; }
  App& app() override { return app_; }

  // Delivers the event to the icon's handler; then, as the desktop tray
  // does, opens the menu on a right-button release (or a left one when
  // menu_on_left_click is set), logged as "<id>.open_menu".
  void fire(TrayIconEvent event);
  void click(MouseButton button, MouseButtonState state);
  // Down, up, double click, up: what a double click with one button gives.
  void double_click(MouseButton button);

  TrayIconOptions options;
  bool removed = false;

 private:
  App& app_;
  std::string id_;
  std::shared_ptr<CallLog> log_;
};

const char* tray_event_text(const TrayIconEvent& event);

}  // namespace zorvin::platform::fake
