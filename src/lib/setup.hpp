// The setup hook, the window toggle and the event handlers of the host.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace zorvin::lib {

inline constexpr platform::Shortcut TOGGLE_SHORTCUT{
    platform::MOD_CONTROL | platform::MOD_SHIFT, platform::KEY_A,
    ((platform::MOD_CONTROL | platform::MOD_SHIFT) << 16) | platform::KEY_A};
inline constexpr const char* SHOW_ITEM_ID = "show";
inline constexpr const char* QUIT_ITEM_ID = "quit";

platform::Result<> setup_app(platform::App& app);
std::shared_ptr<platform::Window> get_main_window(platform::App& app);
void toggle_main_window(platform::App& app);

void handle_global_shortcut(platform::App& app,
                            const platform::Shortcut& shortcut,
                            platform::ShortcutState state);
void handle_tray_menu(platform::App& app, const platform::MenuEvent& event);
void handle_tray_click(platform::TrayIcon& tray,
                       const platform::TrayIconEvent& event);
// Holds its own copy of the main window's handle.
platform::WindowEventListener handle_main_window_event(
    std::shared_ptr<platform::Window> window);

}  // namespace zorvin::lib
