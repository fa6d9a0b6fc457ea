#include "context/app_context.hpp"
#include "lib/setup.hpp"

namespace zorvin::lib {

using namespace platform;

std::shared_ptr<Window> get_main_window(App& app) {
  return app.get_window(context::MAIN_WINDOW_LABEL);
}

// Failures of the window operations are ignored throughout: there is nobody
// to tell, and the next toggle tries again.
void toggle_main_window(App& app) {
  auto window = get_main_window(app);
  if (!window) return;
  // An unreadable visibility counts as hidden, so the user can always get
  // the window back.
  if (window->is_visible().value_or(false)) {
    (void)window->hide();
    return;
  }
  (void)window->show();
  (void)window->set_focus();
}

void handle_global_shortcut(App& app, const Shortcut& shortcut,
                            ShortcutState state) {
  // The release arrives from the platform's key-polling thread: it must not
  // touch anything.
  if (shortcut.modifiers == TOGGLE_SHORTCUT.modifiers &&
      shortcut.key_code == TOGGLE_SHORTCUT.key_code &&
      shortcut.id == TOGGLE_SHORTCUT.id && state == ShortcutState::pressed)
    toggle_main_window(app);
}

void handle_tray_menu(App& app, const MenuEvent& event) {
  if (event.id == SHOW_ITEM_ID)
    toggle_main_window(app);
  else if (event.id == QUIT_ITEM_ID)
    app.exit(0);
}

void handle_tray_click(TrayIcon& tray, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click &&
      event.button == MouseButton::left &&
      event.state == MouseButtonState::up)
    toggle_main_window(tray.app());
}

WindowEventListener handle_main_window_event(std::shared_ptr<Window> window) {
  return [window = std::move(window)](WindowEvent& event) {
    if (event.kind() != WindowEvent::Kind::close_requested) return;
    (void)window->hide();
    event.prevent_close();
  };
}

}  // namespace zorvin::lib
