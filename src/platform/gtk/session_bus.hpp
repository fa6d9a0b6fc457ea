// The user's session bus, found the way GLib finds it but never started.
#pragma once

#include <gio/gio.h>

#include "platform/gtk/gobject.hpp"

namespace zorvin::platform::gtk {

// The session bus, or none when the session has no bus to connect to. Never
// autolaunches a bus: nothing we look for (a tray watcher, a keyring) could
// be on a bus that we started.
GObjectPtr<GDBusConnection> session_bus();

}  // namespace zorvin::platform::gtk
