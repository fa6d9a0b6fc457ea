/*
 * Fake tray icons stamp each test-raised event with the icon's id, log it, and pass it to the
 * icon's handler. They then log a menu opening when the desktop rules would open one. click and
 * double_click build events and route them through fire; tray_event_text supplies the log text.
 */
#include "platform/fake/fake_tray.hpp"

namespace zorvin::platform::fake {

std::vector<std::string> FakeMenu::item_ids() const {
  std::vector<std::string> ids;
  // Menu order is kept, duplicate ids included.
  for (const auto& item : items) ids.push_back(item->id());
  return ids;
}

FakeTrayIcon::FakeTrayIcon(App& app, std::string id, TrayIconOptions options,
                           std::shared_ptr<CallLog> log)
    : options(std::move(options)), app_(app), id_(std::move(id)),
      log_(std::move(log)) {}

void FakeTrayIcon::fire(TrayIconEvent event) {
  // Any id the caller set is overwritten, so the handler always sees this icon's id.
  event.id = id_;
  log_->add(id_ + ".event " + tray_event_text(event));
  // The handler runs before the menu opening is logged.
  if (options.on_tray_icon_event) options.on_tray_icon_event(*this, event);
  const bool release = event.kind == TrayIconEvent::Kind::click &&
                       event.state == MouseButtonState::up;
  const bool opens = event.button == MouseButton::right ||
                     (event.button == MouseButton::left &&
                      options.menu_on_left_click);
  // Nothing is logged without a menu; e.g. a right-button up with a menu logs "<id>.event
  // right-up" then "<id>.open_menu".
  if (release && opens && options.menu) log_->add(id_ + ".open_menu");
}

void FakeTrayIcon::click(MouseButton button, MouseButtonState state) {
  fire({TrayIconEvent::Kind::click, button, state, {}});
}

void FakeTrayIcon::double_click(MouseButton button) {
  click(button, MouseButtonState::down);
  click(button, MouseButtonState::up);
  // The double-click event itself never opens the menu, since it is not a click; a right double
  // click with a menu logs open_menu twice, once per up click.
  fire({TrayIconEvent::Kind::double_click, button, MouseButtonState::up, {}});
  click(button, MouseButtonState::up);
}

const char* tray_event_text(const TrayIconEvent& e) {
  using K = TrayIconEvent::Kind;
  using B = MouseButton;
  const bool up = e.state == MouseButtonState::up;
  switch (e.kind) {
    case K::click:
      switch (e.button) {
        case B::left: return up ? "left-up" : "left-down";
        case B::right: return up ? "right-up" : "right-down";
        case B::middle: return up ? "middle-up" : "middle-down";
      }
      break;
    case K::double_click:
      switch (e.button) {
        case B::left: return "left-double";
        case B::right: return "right-double";
        case B::middle: return "middle-double";
      }
      break;
    case K::enter: return "enter";
    case K::move: return "move";
    case K::leave: return "leave";
  }
  // Reached only for a kind or button outside the listed cases.
  return "?";
}

}  // namespace zorvin::platform::fake
