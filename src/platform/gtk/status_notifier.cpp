/*
 * Shows the tray icon as a StatusNotifierItem. The item object is exported on the bus, its menu is
 * served by a dbusmenu server, and it owns a well-known name. Whenever a watcher is present and
 * the name is held, the item registers with that watcher. It then asks whether a host is
 * registered and reports the outcome through settle and on_change, which hosted() and pending()
 * reflect. Every GDBus and dbusmenu callback reaches the item through this as user data, so the
 * destructor removes each subscription and cancels each call before the members go. Each watcher
 * call carries a cancellable, and a newer call of the same kind cancels the older one.
 */
#include "platform/gtk/status_notifier.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <utility>

namespace zorvin::platform::gtk {

namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/StatusNotifierItem/Menu";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* HOST_PROPERTY = "IsStatusNotifierHostRegistered";
// Bounds each watcher call, both the registration and the question about the host; a call that
// times out reaches its handler with no reply.
constexpr int REGISTER_TIMEOUT_MS = 10000;

// Null-safe because a failed watcher call hands on a null reply.
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Yields null when the XML does not parse, and start then fails instead of exporting anything.
GDBusInterfaceInfo* item_interface() {
  // Parsed once; lives for the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, ITEM_INTERFACE) : nullptr;
}

// dbusmenu labels take "_" as a mnemonic mark; our texts are shown as they
// are, as in the GTK menu.
std::string dbusmenu_label(const std::string& text) {
  // Each underscore is doubled so dbusmenu shows it literally, for example "a_b" becomes "a__b".
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A floating empty pixmap array, either returned as a property value or consumed by the tooltip
// tuple.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class DbusStatusNotifierItem : public StatusNotifierItem {
 public:
  // Serial 1 keeps the default paths; serial 2 gets "/StatusNotifierItem/2" and
  // "/StatusNotifierItem/2/Menu". The name joins the process id and the serial, for example
  // "org.kde.StatusNotifierItem-1234-1".
  DbusStatusNotifierItem(GDBusConnection* bus, StatusNotifierOptions options,
                         StatusNotifierHandlers handlers, unsigned serial)
      : bus_(retain(bus)),
        options_(std::move(options)),
        handlers_(std::move(handlers)),
        pixels_(argb32_network_order(options_.icon)) {
    // One item per process holds the protocol's default path under its own
    // well-known name; a further one (not made today) gets a path of its own
    // and registers by that path.
    if (serial > 1) {
      item_path_ = std::string(ITEM_PATH) + "/" + std::to_string(serial);
      menu_path_ = item_path_ + "/Menu";
    }
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                std::to_string(serial);
  }

  ~DbusStatusNotifierItem() override {
    // Off the bus before anything else goes: the watcher drops the item when
    // its name leaves.
    cancel_registration();
    stop_hearing_watcher();
    if (watch_) g_bus_unwatch_name(watch_);
    if (own_) g_bus_unown_name(own_);
    if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
    menu_server_.reset();
    item_signals_.clear();
    menu_items_.clear();
    root_.reset();
    // Pushes the queued messages out before returning, including the unexport and the release of
    // the name, so the watcher sees the item go even if the process ends right after.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

  // The object is exported and the menu built before the name is requested, so the item is
  // reachable at the path by the time a watcher learns the name. Only parsing or exporting can
  // fail here; the name and the watcher report later through callbacks.
  Result<> start() {
    GDBusInterfaceInfo* info = item_interface();
    if (!info) return std::unexpected(std::string("the status-notifier interface does not parse"));
    // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {&on_method, &on_get_property, nullptr, {}};
    GError* error = nullptr;
    object_ = g_dbus_connection_register_object(bus_.get(), item_path_.c_str(), info, &vtable,
                                                this, nullptr, &error);
    if (!object_) {
      GErrorPtr owned(error);
      return std::unexpected("cannot export the status-notifier item: " +
                             std::string(owned ? owned->message : "unknown error"));
    }
    build_menu();
    // With DO_NOT_QUEUE a name already taken calls on_name_lost at once instead of waiting in line
    // for it.
    own_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(),
                                        G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &on_name_acquired,
                                        &on_name_lost, this, nullptr);
    // GDBus calls one of the two handlers right away, so with no watcher on the bus,
    // on_watcher_vanished settles the item as not hosted and pending() turns false.
    watch_ = g_bus_watch_name_on_connection(bus_.get(), STATUS_NOTIFIER_WATCHER,
                                            G_BUS_NAME_WATCHER_FLAGS_NONE, &on_watcher_appeared,
                                            &on_watcher_vanished, this, nullptr);
    return {};
  }

  bool hosted() const override { return hosted_; }
  // True until the first settle, and again while a registration or a question about the host is
  // still in flight.
  bool pending() const override { return !answered_ || registering_ || asking_host_; }
  const std::string& bus_name() const override { return bus_name_; }

 private:
  void build_menu() {
    root_ = adopt(dbusmenu_menuitem_new());
    // Entries are appended in order, so menu_items_[i] matches options_.menu[i]; on_item_activated
    // relies on this.
    for (const auto& entry : options_.menu) {
      auto item = adopt(dbusmenu_menuitem_new());
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                     dbusmenu_label(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                          entry.enabled);
      dbusmenu_menuitem_child_append(root_.get(), item.get());
      item_signals_.push_back(
          connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, &on_item_activated, this));
      menu_items_.push_back(std::move(item));
    }
    item_signals_.push_back(
        connect(root_.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, &on_about_to_show, this));
    menu_server_ = adopt(dbusmenu_server_new(menu_path_.c_str()));
    dbusmenu_server_set_root(menu_server_.get(), root_.get());
  }

  // Maps the activated item back to its entry by searching the list; unknown items, or a missing
  // handler, are ignored.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    for (std::size_t i = 0; i < self->menu_items_.size(); ++i)
      if (self->menu_items_[i].get() == item && self->handlers_.on_menu_item) {
        // A copy: the handler may end the program and so this item.
        const std::string id = self->options_.menu[i].id;
        self->handlers_.on_menu_item(id);
        return;
      }
  }

  static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    self->request(StatusNotifierRequest::menu_about_to_show, 0, 0);
    return FALSE;  // the menu has not changed
  }

  void request(StatusNotifierRequest r, int x, int y) {
    if (handlers_.on_request) handlers_.on_request(r, x, y);
  }

  // ---- the item's own interface

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                        gpointer self_ptr) {
    // Scroll is accepted and ignored before anything is parsed, since its arguments are (is)
    // rather than the (ii) that the other three methods take.
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    const std::string name(method);
    if (name == "Scroll") {
      g_dbus_method_invocation_return_value(call, nullptr);
      return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Answer first: the request may end the program.
    g_dbus_method_invocation_return_value(call, nullptr);
    if (name == "Activate")
      self->request(StatusNotifierRequest::activate, x, y);
    else if (name == "SecondaryActivate")
      self->request(StatusNotifierRequest::secondary_activate, x, y);
    else if (name == "ContextMenu")
      self->request(StatusNotifierRequest::context_menu, x, y);
  }

  // Answers every property in the XML with a new floating value; any other name is an
  // UnknownProperty error. Status is always Active, and the icon is sent only as pixels, never as
  // a name.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    const std::string p(property);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->options_.id.c_str());
    if (p == "Title") return g_variant_new_string(self->options_.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return self->icon_pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" ||
        p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "ToolTip")  // none: no icon, title or text
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Builds an array of at most one pixmap, which is empty when argb32_network_order rejected the
  // image. For example, a 16×16 icon sends width 16, height 16 and 1024 bytes.
  GVariant* icon_pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!pixels_.empty())
      g_variant_builder_add(
          &b, "(ii@ay)", static_cast<gint32>(options_.icon.width),
          static_cast<gint32>(options_.icon.height),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels_.data(), pixels_.size(), 1));
    return g_variant_builder_end(&b);
  }

  // ---- the name and the watcher

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    // The default path is reachable only under this name, so registration waits for it.
    self->name_owned_ = true;
    self->try_register();
  }

  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    // For the first item, try_register returns early while the name is not held; a further item
    // still registers by its path.
    self->name_owned_ = false;
    // Without our name a watcher cannot reach the item at the default path.
    if (self->registers_by_name()) self->settle(false);
    self->try_register();
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    // Holds the watcher's unique name, so calls and signal filtering follow the current owner; a
    // new owner replaces it.
    self->watcher_ = owner;
    self->hear_watcher();
    self->try_register();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    // Clears everything tied to the old watcher, so one that comes back later is registered with
    // afresh.
    self->watcher_.clear();
    self->cancel_registration();
    self->stop_hearing_watcher();
    self->settle(false);
  }

  // True only for the item holding the default path, in other words the one with serial 1.
  bool registers_by_name() const { return item_path_ == ITEM_PATH; }

  // A watcher takes the item once it is reachable: under our name, or, for
  // a further item, by its path under the connection's own name.
  void try_register() {
    // Skips the call when there is no watcher, when a registration is already in flight, or when
    // the current watcher already holds the item.
    if (watcher_.empty() || registering_ || registered_with_ == watcher_) return;
    if (registers_by_name() && !name_owned_) return;
    const std::string service = registers_by_name() ? bus_name_ : item_path_;
    call_watcher<&DbusStatusNotifierItem::on_registered>(
        STATUS_NOTIFIER_WATCHER, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service.c_str()), nullptr, registering_);
  }

  void on_registered(VariantPtr reply) {
    registering_.reset();
    // A failed or timed-out registration settles as not hosted, which leaves pending() false.
    if (!reply) return settle(false);
    // Remembers which watcher holds the item; the host-change signals and repeated attempts check
    // this value.
    registered_with_ = watcher_;
    ask_host();
  }

  // A watcher takes items whether or not a panel shows them: the item is
  // shown only while the watcher says that a host is registered.
  void ask_host() {
    call_watcher<&DbusStatusNotifierItem::on_host_answer>(
        PROPERTIES_INTERFACE, "Get", g_variant_new("(ss)", STATUS_NOTIFIER_WATCHER, HOST_PROPERTY),
        G_VARIANT_TYPE("(v)"), asking_host_);
  }

  void on_host_answer(VariantPtr reply) {
    asking_host_.reset();
    bool host = false;  // no answer is no host
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply.get(), "(v)", &value);
      VariantPtr owned_value(value);
      // Any reply that is not a boolean counts as no host.
      host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    settle(host);
  }

  // Calls the watcher; Done hears the reply (none when the call failed)
  // unless the call was cancelled through pending, which a further call
  // does too. A cancelled call touches nothing: the item may be gone.
  template <void (DbusStatusNotifierItem::*Done)(VariantPtr)>
  void call_watcher(const char* interface, const char* method, GVariant* args,
                    const GVariantType* reply_type, GObjectPtr<GCancellable>& pending) {
    // The older call's callback sees CANCELLED and returns without touching the item.
    if (pending) g_cancellable_cancel(pending.get());
    pending = adopt(g_cancellable_new());
    // When reply_type is null, any reply counts as success; a failure other than cancellation
    // reaches Done as a null reply.
    g_dbus_connection_call(
        bus_.get(), watcher_.c_str(), WATCHER_PATH, interface, method, args, reply_type,
        G_DBUS_CALL_FLAGS_NONE, REGISTER_TIMEOUT_MS, pending.get(),
        [](GObject* bus, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
          GErrorPtr owned(error);
          if (owned && g_error_matches(owned.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          (static_cast<DbusStatusNotifierItem*>(self)->*Done)(std::move(reply));
        },
        this);
  }

  // A panel that starts or ends after us: the watcher says so by a signal.
  void hear_watcher() {
    stop_hearing_watcher();
    // Takes every signal from the watcher's unique name on its path and interface;
    // on_watcher_signal picks out the two host signals.
    watcher_signals_ = g_dbus_connection_signal_subscribe(
        bus_.get(), watcher_.c_str(), STATUS_NOTIFIER_WATCHER, nullptr, WATCHER_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_watcher_signal, this, nullptr);
  }

  void stop_hearing_watcher() {
    if (watcher_signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), watcher_signals_);
    watcher_signals_ = 0;
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusNotifierItem*>(self_ptr);
    const std::string name(signal);
    if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered")
      return;
    // Asks again only while the current watcher holds the item; otherwise a registration still on
    // its way asks once it succeeds.
    if (!self->watcher_.empty() && self->registered_with_ == self->watcher_) self->ask_host();
  }

  // Clearing registered_with_ lets try_register register again, and cancelling both calls keeps
  // their stale replies from reaching settle.
  void cancel_registration() {
    registered_with_.clear();
    for (auto* call : {&registering_, &asking_host_}) {
      if (*call) g_cancellable_cancel(call->get());
      call->reset();
    }
  }

  // An answer has come: tell the owner, who looks at hosted() and pending().
  void settle(bool hosted) {
    // Stays true once set, so pending() after that depends only on calls in flight.
    answered_ = true;
    hosted_ = hosted;
    if (handlers_.on_change) handlers_.on_change();
  }

  GObjectPtr<GDBusConnection> bus_;
  StatusNotifierOptions options_;
  StatusNotifierHandlers handlers_;
  std::vector<std::uint8_t> pixels_;
  std::string item_path_ = ITEM_PATH;
  std::string menu_path_ = MENU_PATH;
  std::string bus_name_;

  // GDBus registration, name-owning and watch ids; 0 means none, and the destructor skips those.
  guint object_ = 0;
  guint own_ = 0;
  guint watch_ = 0;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> root_;
  std::vector<GObjectPtr<DbusmenuMenuitem>> menu_items_;
  std::vector<SignalConnection> item_signals_;

  bool name_owned_ = false;
  std::string watcher_;          // the watcher's unique name, "" when none
  std::string registered_with_;  // the watcher that has the item
  guint watcher_signals_ = 0;
  GObjectPtr<GCancellable> registering_;
  GObjectPtr<GCancellable> asking_host_;
  bool answered_ = false;
  bool hosted_ = false;
};

}  // namespace

// Reorders each RGBA pixel into A, R, G, B bytes; for example, (10, 20, 30, 255) becomes 255, 10,
// 20, 30. A buffer whose size is not width × height × 4 gives an empty result, as does a 0×0
// image.
std::vector<std::uint8_t> argb32_network_order(const Image& image) {
  // The width is widened before multiplying, so the pixel count is computed in size_t.
  const std::size_t n = std::size_t{image.width} * image.height;
  if (image.rgba.size() != n * 4) return {};
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    out[i * 4 + 0] = p[3];
    out[i * 4 + 1] = p[0];
    out[i * 4 + 2] = p[1];
    out[i * 4 + 3] = p[2];
  }
  return out;
}

Result<std::unique_ptr<StatusNotifierItem>> make_status_notifier_item(
    GDBusConnection* bus, StatusNotifierOptions options, StatusNotifierHandlers handlers) {
  if (!bus) return std::unexpected(std::string("no session bus"));
  // Counts the items made in this process; the first gets serial 1 and so the default paths.
  static unsigned serial = 0;
  auto item = std::make_unique<DbusStatusNotifierItem>(bus, std::move(options),
                                                       std::move(handlers), ++serial);
  // If start fails the item is destroyed at once, and its destructor undoes only what was set up,
  // since unset ids stay 0.
  if (auto r = item->start(); !r) return std::unexpected(r.error());
  return std::unique_ptr<StatusNotifierItem>(std::move(item));
}

}  // namespace zorvin::platform::gtk
