// System-wide shortcuts as X11 key grabs on the root window.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

// Presses arrive on the main thread, one per hold; the release is delivered
// from a short-lived thread that polls the key.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(
    App& app, ShortcutHandler handler);

// How a shortcut reads for people, e.g. "Ctrl+Shift+A".
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace zorvin::platform::gtk
