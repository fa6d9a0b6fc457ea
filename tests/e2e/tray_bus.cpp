/*
 * Sets up the desktop side of a StatusNotifierItem tray on a session bus of its own and drives it
 * from a test. PrivateBus starts dbus-daemon on a socket in its own folder and reads back the
 * address it prints. BusClient connects to that address on a GMainContext run by its own thread,
 * so objects exported on it are answered while the test thread waits in synchronous calls.
 * TestWatcher exports the watcher on that connection and records each item registration, ItemView
 * reads an item and its dbusmenu through the same client, and XfcePanel runs a real panel on a
 * further bus and finds the icon by its pixels.
 */
#include "e2e/tray_bus.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <stdexcept>

namespace zorvin::e2e::tray {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM = "org.kde.StatusNotifierItem";
constexpr const char* DBUSMENU = "com.canonical.dbusmenu";
// Every call made through BusClient::call waits at most 10 s for its reply, so a daemon that stops
// answering makes a call fail after that time instead of hanging.
constexpr int CALL_TIMEOUT_MS = 10000;

// Parsed once in TestWatcher::start; on_method and on_property answer for the single interface it
// declares and tell its members apart by name.
constexpr const char* WATCHER_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Gives back the message and frees the GError, so callers can hand over the error of a failed call
// in one step; a null error gives an empty string.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

// The panel: one row of 32 pixels at the top, the status tray alone in it.
constexpr const char* PANEL_XML = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)xml";

}  // namespace

// Only these few variables come from the test's own environment, so the session sees nothing else
// of it; every XDG folder and HOME lies under root and is created here.
std::map<std::string, std::string> desktop_env(const Display& display, const fs::path& root) {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "LANG", "LC_ALL", "USER", "LOGNAME"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  for (const char* dir : {"home", "config", "data", "cache", "runtime"}) {
    fs::create_directories(root / dir);
  }
  ::chmod((root / "runtime").c_str(), 0700);
  env["HOME"] = (root / "home").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  env["DISPLAY"] = display.name();
  // NO_AT_BRIDGE asks GTK not to load its accessibility bridge, and the accessibility bus address
  // points into root's runtime folder rather than at any outside session.
  env["NO_AT_BRIDGE"] = "1";
  env["AT_SPI_BUS_ADDRESS"] = "unix:path=" + (root / "runtime" / "no-a11y-bus").string();
  return env;
}

// ---------------------------------------------------------------- the bus

PrivateBus::PrivateBus(std::map<std::string, std::string> env) {
  // env is this constructor's own copy, so the caller's map stays without a bus address while
  // services the daemon activates get this one.
  const fs::path socket = dir_.path() / "bus";
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
  // --print-address=1 writes the address to the daemon's standard output, which output() then
  // returns.
  daemon_.emplace(Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + socket.string(), "--print-address=1"},
                                 {env, dir_.path(), dir_.path() / "dbus.log"}));
  std::string printed;
  // The address is the first line; up to 15 s is given for a newline to appear.
  wait_until(
      [&] {
        printed = daemon_->output();
        return printed.find('\n') != std::string::npos;
      },
      15s);
  address_ = printed.substr(0, printed.find('\n'));
  // The result of the wait is not checked here: if no newline came, printed holds all of the
  // output, and empty output or an error text fails the "unix:" prefix check.
  if (address_.rfind("unix:", 0) != 0)
    throw std::runtime_error("dbus-daemon did not start: " + printed);
}

// --------------------------------------------------------- the connection

BusClient::BusClient(const std::string& address) {
  // A context of its own rather than the global default, so nothing else in the test process runs
  // on this loop.
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> started;
  thread_ = std::thread([this, &started] {
    g_main_context_push_thread_default(context_);
    started.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // Waiting here keeps started, a local captured by reference, alive until the thread has finished
  // with it.
  started.get_future().wait();
  std::string error;
  // Run on the loop thread, where context_ is the thread-default context.
  run_in_loop([&] {
    GError* e = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus, so it gets a unique name
    // and can own names such as the watcher's.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    error = take_error(e);
  });
  if (!bus_) throw std::runtime_error("cannot connect to " + address + ": " + error);
  // With exit-on-close set, GDBus would raise SIGTERM when the connection closes, e.g. when the
  // daemon ends, which would end the test process.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
}

// The connection is closed before the loop stops, and the loop and context are released only after
// the thread that runs them has been joined.
BusClient::~BusClient() {
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// job stays on this frame, which lives until done.wait() returns, that is until the callback on
// the loop thread has run f and set the promise.
void BusClient::run_in_loop(const std::function<void()>& f) {
  struct Job {
    const std::function<void()>* f;
    std::promise<void> done;
  } job{&f, {}};
  auto done = job.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        (*j->f)();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  done.wait();
}

// A synchronous call made from the caller's own thread, not from the loop; args is a floating
// reference the call consumes, and a failure or a 10 s timeout gives an empty Variant.
Variant BusClient::call(const std::string& dest, const std::string& path,
                        const std::string& iface, const std::string& method, GVariant* args,
                        std::string* error) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), iface.c_str(),
                                                method.c_str(), args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                                                &e);
  std::string text = take_error(e);
  if (error) *error = text;
  return Variant(reply);
}

// Properties.Get replies "(v)"; unwrapping it gives a new reference to the inner value, owned by
// the returned Variant.
Variant BusClient::property(const std::string& dest, const std::string& path,
                            const std::string& iface, const std::string& name) {
  auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", iface.c_str(), name.c_str()));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

// A failed call, such as a timeout while the daemon is stopped, gives false just as an unowned
// name does.
bool BusClient::has_owner(const std::string& name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", name.c_str()));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// ------------------------------------------------------------ the watcher

TestWatcher::~TestWatcher() { stop(); }

bool TestWatcher::start() {
  // Both are static: the node is parsed once per process, and GDBus keeps using the vtable's
  // address for as long as the object is registered.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  static const GDBusInterfaceVTable vtable = {&on_method, &on_property, nullptr, {}};
  // GDBus dispatches an object's calls to the thread-default context of the thread that registers
  // it, so registering on the loop thread makes on_method and on_property run there.
  client_.run_in_loop([&] {
    object_ = g_dbus_connection_register_object(client_.connection(), WATCHER_PATH,
                                                node->interfaces[0], &vtable, this, nullptr,
                                                nullptr);
  });
  if (!object_) return false;
  // The object is exported before the name is requested, so a call that arrives through the new
  // name already finds it.
  auto reply = client_.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "RequestName",
                            g_variant_new("(su)", WATCHER, 4u /* do not queue */));
  guint32 result = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  // Any other reply, or a failed call, means another connection holds the watcher name.
  return result == 1;  // the primary owner
}

// Releasing the name first stops new callers reaching the object before it goes; resetting object_
// makes a second stop, such as the destructor's, do nothing.
void TestWatcher::stop() {
  if (!object_) return;
  client_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "ReleaseName", g_variant_new("(s)", WATCHER));
  client_.run_in_loop([&] { g_dbus_connection_unregister_object(client_.connection(), object_); });
  object_ = 0;
}

// Returns a copy taken under the lock, because on_method appends on the loop thread.
std::vector<std::string> TestWatcher::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

// n is 1-based: with registrations {a} and n of 2 it keeps waiting, and with {a, b} it returns b;
// it gives none when the timeout passes first.
std::optional<std::string> TestWatcher::wait_registration(std::size_t n, Millis timeout) const {
  std::optional<std::string> found;
  wait_until(
      [&] {
        auto all = registrations();
        if (all.size() >= n) found = all[n - 1];
        return found.has_value();
      },
      timeout);
  return found;
}

// Runs on BusClient's loop thread; every method is answered with an empty reply, and only
// RegisterStatusNotifierItem is recorded or delayed.
void TestWatcher::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* params,
                            GDBusMethodInvocation* call, gpointer self_ptr) {
  auto* self = static_cast<TestWatcher*>(self_ptr);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::string s = service;
    // A path alone names an object of the caller's own connection.
    if (!s.empty() && s[0] == '/') s = std::string(sender) + s;
    {
      std::lock_guard lock(self->mutex_);
      self->registrations_.push_back(s);
    }
    // The delay is read once per call; the invocation, which the handler now owns, is answered
    // later by the timeout source.
    if (const int delay = self->reply_delay_ms_; delay > 0) {
      GSource* later = g_timeout_source_new(guint(delay));
      g_source_set_callback(
          later,
          [](gpointer call) -> gboolean {
            g_dbus_method_invocation_return_value(G_DBUS_METHOD_INVOCATION(call), nullptr);
            return G_SOURCE_REMOVE;
          },
          call, nullptr);
      // On the loop thread the thread-default context is the loop's own, so the delayed answer is
      // sent from there.
      g_source_attach(later, g_main_context_get_thread_default());
      g_source_unref(later);
      // Returning here keeps the invocation from being answered a second time below.
      return;
    }
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

void TestWatcher::set_host_registered(bool registered) {
  // exchange gives the old value: from the initial true, setting false emits Unregistered and
  // setting false again emits nothing; the value changes even while nothing is exported, and no
  // signal is sent then.
  if (host_registered_.exchange(registered) == registered || !object_) return;
  g_dbus_connection_emit_signal(
      client_.connection(), nullptr, WATCHER_PATH, WATCHER,
      registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
      nullptr);
}

GVariant* TestWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer self_ptr) {
  auto* self = static_cast<TestWatcher*>(self_ptr);
  const std::string p = name;
  // Any name other than these two is answered with the registrations, i.e.
  // RegisteredStatusNotifierItems.
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_registered_);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& s : self->registrations()) g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}

// ------------------------------------------------------------- the item

ItemView::ItemView(BusClient& client, const std::string& service) : client_(client) {
  // Splits at the first slash: ":1.5/StatusNotifierItem" gives name ":1.5" and path
  // "/StatusNotifierItem", while a plain bus name keeps the default path.
  const auto slash = service.find('/');
  name_ = service.substr(0, slash);
  if (slash != std::string::npos) path_ = service.substr(slash);
}

Variant ItemView::property(const std::string& name) {
  return client_.property(name_, path_, ITEM, name);
}

std::optional<std::string> ItemView::string_property(const std::string& name) {
  auto v = property(name);
  // None when the read failed or the value is not a string.
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(v.get(), nullptr));
}

bool ItemView::call(const std::string& method, int x, int y) {
  // True when any reply came, whatever it holds.
  return client_.call(name_, path_, ITEM, method, g_variant_new("(ii)", x, y)) != nullptr;
}

std::vector<std::pair<int, std::string>> ItemView::menu() {
  std::vector<std::pair<int, std::string>> entries;
  auto path = property("Menu");
  if (!path) return entries;
  // The Menu property is an object path, which g_variant_get_string reads as well as a plain
  // string.
  const std::string menu_path = g_variant_get_string(path.get(), nullptr);
  const char* no_properties[] = {nullptr};
  // Parent id 0 is the root, depth -1 asks for the whole tree, and the empty property list asks
  // for all properties.
  auto layout = client_.call(name_, menu_path, DBUSMENU, "GetLayout",
                             g_variant_new("(ii^as)", 0, -1, no_properties));
  if (!layout) return entries;
  // (u (i a{sv} av)): the root, whose children are the entries.
  Variant root(g_variant_get_child_value(layout.get(), 1));
  Variant children(g_variant_get_child_value(root.get(), 2));
  // Only the root's direct children are listed; an entry without a label is listed with an empty
  // one.
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    Variant props(g_variant_get_child_value(child.get(), 1));
    const gchar* label = "";
    g_variant_lookup(props.get(), "label", "&s", &label);
    entries.emplace_back(id, label);
  }
  return entries;
}

bool ItemView::click_menu(const std::string& label) {
  auto path = property("Menu");
  if (!path) return false;
  // The first entry whose label matches is clicked, with event data int32 0 and timestamp 0; no
  // match returns false.
  for (const auto& [id, text] : menu())
    if (text == label)
      return client_.call(name_, g_variant_get_string(path.get(), nullptr), DBUSMENU, "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)) !=
             nullptr;
  return false;
}

// -------------------------------------------------------------- the panel

XfcePanel::XfcePanel(const Display& display) : display_(display) {
  // The config file is written under this environment's XDG_CONFIG_HOME, where xfconf looks for
  // per-channel XML.
  auto env = desktop_env(display, dir_.path());
  write_text(dir_.path() / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml" /
                 "xfce4-panel.xml",
             PANEL_XML);
  bus_ = std::make_unique<PrivateBus>(env);
  client_ = std::make_unique<BusClient>(bus_->address());
  // Set only after the bus exists; the bus's own environment gets its address from PrivateBus
  // itself.
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  panel_.emplace(Process::start({"xfce4-panel"}, {env, dir_.path(), dir_.path() / "panel.log"}));
  // Ready when its status tray holds the watcher and paints an empty row.
  ready_ = wait_until([&] { return client_->has_owner(WATCHER); }, 30s) &&
           wait_until([&] { return capture(display_, 0, 0, display_.width(), HEIGHT).has_value(); },
                      10s);
}

// Empty when the panel process never started.
std::string XfcePanel::log() const { return panel_ ? panel_->output() : std::string(); }

// The background is sampled two pixels from the right edge at mid-height (y 16). A pixel differs
// when its channel differences add up to more than 150: against a background of (0x30, 0x30,
// 0x30), an orange (0xff, 0x80, 0x00) gives 207 + 80 + 48 = 335. Rows 2 to 29 are scanned, the box
// of differing pixels must be at least 6 across each way, and its middle is returned, e.g. x from
// 100 to 123 gives 111.
std::optional<std::pair<int, int>> XfcePanel::icon() const {
  auto img = capture(display_, 0, 0, display_.width(), HEIGHT);
  if (!img) return std::nullopt;
  // The far right end of the row is always the panel's background.
  const std::uint32_t background = img->at(img->width - 2, HEIGHT / 2);
  auto differs = [&](std::uint32_t c) {
    auto channel = [](std::uint32_t v, int shift) { return int((v >> shift) & 0xff); };
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(channel(c, shift) - channel(background, shift));
    return d > 150;  // the icon's orange and blue, not a hover shade or an edge
  };
  int x0 = img->width, x1 = -1, y0 = HEIGHT, y1 = -1;
  for (int y = 2; y < HEIGHT - 2; ++y)
    for (int x = 0; x < img->width; ++x)
      if (differs(img->at(x, y))) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0 || x1 - x0 < 6 || y1 - y0 < 6) return std::nullopt;
  return std::make_pair((x0 + x1) / 2, (y0 + y1) / 2);
}

}  // namespace zorvin::e2e::tray
