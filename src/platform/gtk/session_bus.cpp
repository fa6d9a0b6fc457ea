#include "platform/gtk/session_bus.hpp"

#include <cstdlib>
#include <filesystem>

namespace zorvin::platform::gtk {

GObjectPtr<GDBusConnection> session_bus() {
  // Where GLib would look, short of autolaunching: the address in the
  // environment, else the bus socket of the user's runtime folder.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) / "bus", ec))
      return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GErrorPtr owned(error);
  // The program outlives a bus that goes away.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return adopt(bus);
}

}  // namespace zorvin::platform::gtk
