/*
 * Sets the host up at start: registers the toggle shortcut, builds the tray icon with its Show and
 * Quit menu from the context's window icon, and makes closing the main window hide it. A failing
 * step ends setup with its error and skips the steps after it.
 */
#include <vector>

#include "context/app_context.hpp"
#include "lib/setup.hpp"

namespace zorvin::lib {

using namespace platform;

Result<> setup_app(App& app) {
  GlobalShortcuts* shortcuts = app.global_shortcut();
  if (!shortcuts)
    return std::unexpected(std::string("the global-shortcut plugin is not installed"));
  if (auto r = shortcuts->register_shortcut(TOGGLE_SHORTCUT); !r)
    return std::unexpected(r.error());

  auto show = app.create_menu_item({SHOW_ITEM_ID, "Show ZORVIN", true, {}});
  if (!show) return std::unexpected(show.error());
  auto quit = app.create_menu_item({QUIT_ITEM_ID, "Quit", true, {}});
  if (!quit) return std::unexpected(quit.error());
  auto menu = app.create_menu({*show, *quit});
  if (!menu) return std::unexpected(menu.error());

  const auto& icon = app.context().default_window_icon;
  if (!icon)
    return std::unexpected(std::string("the application has no default window icon"));
  TrayIconOptions options;
  // The icon's RGBA bytes are copied into the tray image, which keeps the same width and height.
  options.icon = Image{{icon->rgba.begin(), icon->rgba.end()}, icon->width,
                       icon->height};
  options.menu = *menu;
  // A left click does not open the menu; handle_tray_click toggles the window on the button's
  // release instead.
  options.menu_on_left_click = false;
  options.on_menu_event = handle_tray_menu;
  options.on_tray_icon_event = handle_tray_click;
  if (auto tray = app.build_tray_icon(std::move(options)); !tray)
    return std::unexpected(tray.error());

  // Without a main window there is nothing to keep in the tray on close.
  if (auto window = get_main_window(app))
    window->on_window_event(handle_main_window_event(window));
  return {};
}

}  // namespace zorvin::lib
