// The desktop side of a StatusNotifierItem tray for the e2e tests: a
// private session bus, a test's own connection to it, a watcher that the
// test controls, and the XFCE panel as a real host.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"

namespace zorvin::e2e::tray {

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The environment of a desktop session on this display: the folders of its
// own, no bus yet.
std::map<std::string, std::string> desktop_env(const Display& display, const fs::path& root);

// dbus-daemon --session on a socket of its own, ended with this object. What
// it activates (xfconfd) gets env.
class PrivateBus {
 public:
  explicit PrivateBus(std::map<std::string, std::string> env);
  const std::string& address() const { return address_; }
  // The bus for a program: DBUS_SESSION_BUS_ADDRESS.
  std::map<std::string, std::string> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  }
  // The daemon's process, e.g. to stop it as a stalled bus.
  pid_t pid() const { return daemon_->pid(); }

 private:
  TempDir dir_{"zorvin-bus"};
  std::optional<Process> daemon_;
  std::string address_;
};

// The test's own connection, with a main loop on a thread of its own that
// answers what is exported on it.
class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  GDBusConnection* connection() const { return bus_; }
  // Runs f on the loop's thread and waits for it.
  void run_in_loop(const std::function<void()>& f);

  // A method call; none (and the error's text in error) when it failed.
  Variant call(const std::string& dest, const std::string& path, const std::string& iface,
               const std::string& method, GVariant* args, std::string* error = nullptr);
  Variant property(const std::string& dest, const std::string& path, const std::string& iface,
                   const std::string& name);
  bool has_owner(const std::string& name);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// org.kde.StatusNotifierWatcher as a panel holds it, under the test's
// control: it can leave the bus and come back (a restarting panel).
class TestWatcher {
 public:
  explicit TestWatcher(BusClient& client) : client_(client) {}
  ~TestWatcher();
  bool start();  // takes the name and the object
  void stop();   // gives both up
  // Answers each registration this long after it came (a busy panel).
  void set_reply_delay(Millis delay) { reply_delay_ms_ = int(delay.count()); }
  // What IsStatusNotifierHostRegistered says (true at first); a change is
  // announced by StatusNotifierHostRegistered or ...Unregistered.
  void set_host_registered(bool registered);

  // The services registered so far, in order.
  std::vector<std::string> registrations() const;
  // Waits for the nth registration (1-based) and returns its service.
  std::optional<std::string> wait_registration(std::size_t n, Millis timeout = 30s) const;

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                        gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self);
  BusClient& client_;
  guint object_ = 0;
  std::atomic<int> reply_delay_ms_{0};
  std::atomic<bool> host_registered_{true};
  mutable std::mutex mutex_;
  std::vector<std::string> registrations_;
};

// A registered item as a panel sees it.
class ItemView {
 public:
  // service: what the item registered ("bus name" or "bus name/path").
  ItemView(BusClient& client, const std::string& service);
  const std::string& bus_name() const { return name_; }
  Variant property(const std::string& name);
  std::optional<std::string> string_property(const std::string& name);
  bool call(const std::string& method, int x = 0, int y = 0);
  // The exported menu's entries: (dbusmenu id, label).
  std::vector<std::pair<int, std::string>> menu();
  // Sends the "clicked" event of the entry with this label.
  bool click_menu(const std::string& label);

 private:
  BusClient& client_;
  std::string name_;
  std::string path_ = "/StatusNotifierItem";
};

// The XFCE panel with one panel, at the top of the screen, that holds only
// its status tray (StatusNotifierItems and XEmbed icons), on a private bus.
class XfcePanel {
 public:
  static constexpr int HEIGHT = 32;
  explicit XfcePanel(const Display& display);
  bool ready() const { return ready_; }
  const PrivateBus& bus() const { return *bus_; }
  BusClient& client() { return *client_; }
  std::string log() const;

  // The icon's middle in the panel, found by its pixels: what differs from
  // the panel's own background; none when the tray is empty.
  std::optional<std::pair<int, int>> icon() const;

 private:
  const Display& display_;
  TempDir dir_{"zorvin-panel"};
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BusClient> client_;
  std::optional<Process> panel_;
  bool ready_ = false;
};

}  // namespace zorvin::e2e::tray
