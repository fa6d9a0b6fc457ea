#include "platform/gtk/tray.hpp"

#include <gtk/gtk.h>

#include "context/app_context.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/gtk/hotkey.hpp"
#include "platform/gtk/session_bus.hpp"
#include "platform/gtk/status_notifier.hpp"
#include "platform/gtk/xembed_icon.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace zorvin::platform::gtk {

namespace {

class GtkTrayIconImpl;

// Every menu listener of the host hears every menu event.
struct MenuListener {
  App* app;
  std::function<void(App&, const MenuEvent&)> handler;
};

}  // namespace

struct TrayRegistry::State {
  std::vector<MenuListener> menu_listeners;
  std::vector<std::shared_ptr<GtkTrayIconImpl>> icons;
  unsigned next_id = 1;
};

namespace {

// Menus and icons hold the registry weakly: a handle kept past the app
// delivers nothing.
using RegistryRef = std::weak_ptr<TrayRegistry::State>;

void deliver_menu_event(const RegistryRef& registry, const std::string& id) {
  auto state = registry.lock();
  if (!state) return;
  const MenuEvent event{id};
  // A copy: a handler may add a listener while we iterate.
  auto listeners = state->menu_listeners;
  for (auto& l : listeners) l.handler(*l.app, event);
}

class GtkMenuItemImpl : public MenuItem {
 public:
  GtkMenuItemImpl(RegistryRef registry, MenuItemOptions options)
      : registry_(std::move(registry)),
        spec_(std::move(options)),
        widget_(retain(gtk_menu_item_new_with_label(spec_.text.c_str()))) {
    gtk_widget_set_sensitive(widget_.get(), spec_.enabled);
    // The options's accelerator, when given, is only shown: a tray menu takes
    // no keyboard shortcuts of its own.
    if (spec_.accelerator) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(spec_.accelerator->c_str(), &key, &mods);
      if (key != 0)
        gtk_accel_label_set_accel(
            GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget_.get()))), key,
            mods);
    }
    activate_ = connect(widget_.get(), "activate", &on_activate, this);
    gtk_widget_show(widget_.get());
  }
  const std::string& id() const override { return spec_.id; }
  GtkWidget* widget() const { return widget_.get(); }
  const MenuItemOptions& options() const { return spec_; }

 private:
  static void on_activate(GtkMenuItem*, gpointer self) {
    auto* item = static_cast<GtkMenuItemImpl*>(self);
    deliver_menu_event(item->registry_, item->spec_.id);
  }

  RegistryRef registry_;
  MenuItemOptions spec_;
  GObjectPtr<GtkWidget> widget_;
  SignalConnection activate_;
};

class GtkMenuImpl : public Menu {
 public:
  explicit GtkMenuImpl(std::vector<std::shared_ptr<MenuItem>> items)
      : items_(std::move(items)),
        menu_(retain(gtk_menu_new())) {
    for (const auto& item : items_)
      gtk_menu_shell_append(
          GTK_MENU_SHELL(menu_.get()),
          static_cast<GtkMenuItemImpl&>(*item).widget());
  }
  ~GtkMenuImpl() override { gtk_widget_destroy(menu_.get()); }
  GtkMenu* menu() const { return GTK_MENU(menu_.get()); }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;  // the menu keeps its items
  GObjectPtr<GtkWidget> menu_;
};

// How long a panel that starts with the session has to appear before we say
// that there is no tray.
constexpr guint TRAY_HOST_GRACE_MS = 3000;
// How long a watcher has to take the item before the XEmbed icon stands in:
// a prompt answer shows one icon, without the other flashing up first.
constexpr guint STAND_IN_MS = 300;

// One icon, shown by whichever kind of tray host the desktop has: the
// StatusNotifierItem while a watcher with a host shows it, else the XEmbed
// icon, which also stands in while a watcher is still to answer.
class GtkTrayIconImpl : public TrayIcon,
                        public std::enable_shared_from_this<GtkTrayIconImpl> {
 public:
  GtkTrayIconImpl(RegistryRef registry, App& app, std::string id, TrayIconOptions options,
                  GObjectPtr<GdkPixbuf> pixbuf)
      : registry_(std::move(registry)), app_(app), id_(std::move(id)),
        spec_(std::move(options)), pixbuf_(std::move(pixbuf)) {}

  ~GtkTrayIconImpl() override { stop_timers(); }

  // Publishes the icon: on the session bus when there is one, else over
  // XEmbed at once.
  void start() {
    if (auto bus = session_bus()) {
      auto item = make_status_notifier_item(bus.get(), item_options(), item_handlers());
      if (item) sni_ = std::move(*item);
    }
    if (sni_)
      stand_in_ = g_timeout_add(STAND_IN_MS, &on_stand_in, this);
    else
      show_xembed(true);
    grace_ = g_timeout_add(TRAY_HOST_GRACE_MS, &on_grace_over, this);
  }

  // Off the screen and off the bus at once.
  void remove() {
    stop_timers();
    sni_.reset();
    xembed_.reset();
  }

  const std::string& id() const override { return id_; }
  App& app() override { return app_; }

 private:
  StatusNotifierOptions item_options() const {
    const auto& config = app_.context().config;
    StatusNotifierOptions o;
    o.id = config.identifier;
    o.title = config.product_name;
    o.icon = spec_.icon;
    if (auto* menu = dynamic_cast<GtkMenuImpl*>(spec_.menu.get()))
      for (const auto& item : menu->items()) {
        const auto& m = static_cast<GtkMenuItemImpl&>(*item).options();
        o.menu.push_back({m.id, m.text, m.enabled});
      }
    return o;
  }

  StatusNotifierHandlers item_handlers() {
    StatusNotifierHandlers h;
    h.on_change = [this] { update(); };
    h.on_request = [this](StatusNotifierRequest r, int x, int y) { on_item_request(r, x, y); };
    h.on_menu_item = [this](const std::string& id) { deliver_menu_event(registry_, id); };
    return h;
  }

  bool item_shown() const { return sni_ && sni_->hosted(); }
  bool item_pending() const { return sni_ && sni_->pending(); }

  void update() {
    if (item_shown())
      show_xembed(false);
    else if (!item_pending() || stand_in_ == 0)
      show_xembed(true);
    // Whether there is a tray is known once the watcher has answered.
    if (tray_check_due_ && !item_pending()) {
      tray_check_due_ = false;
      say_if_no_tray();
    }
  }

  static gboolean on_stand_in(gpointer self_ptr) {
    auto* self = static_cast<GtkTrayIconImpl*>(self_ptr);
    self->stand_in_ = 0;
    self->update();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_grace_over(gpointer self_ptr) {
    auto* self = static_cast<GtkTrayIconImpl*>(self_ptr);
    self->grace_ = 0;
    self->tray_check_due_ = true;
    self->update();
    return G_SOURCE_REMOVE;
  }

  void stop_timers() {
    for (guint* source : {&stand_in_, &grace_}) {
      if (*source) g_source_remove(*source);
      *source = 0;
    }
    tray_check_due_ = false;
  }

  // Only one of the two is on the screen, so a panel that hosts both kinds
  // shows one icon.
  void show_xembed(bool visible) {
    if (visible && !xembed_)
      xembed_ = std::make_unique<XEmbedIcon>(
          pixbuf_.get(), [this](const TrayIconEvent& e, GdkEvent* cause) { on_xembed(e, cause); });
    if (xembed_) xembed_->set_visible(visible);
  }

  void on_xembed(const TrayIconEvent& event, GdkEvent* cause) {
    auto keep = shared_from_this();  // the handler may end the program
    deliver(event);
    if (opens_menu(event)) popup_menu([&](GtkMenu* m) { gtk_menu_popup_at_pointer(m, cause); });
  }

  // The panel's requests are the clicks a person made on its icon.
  void on_item_request(StatusNotifierRequest r, int x, int y) {
    auto keep = shared_from_this();
    auto click = [&](MouseButton b) {
      deliver({TrayIconEvent::Kind::click, b, MouseButtonState::down, {}});
      deliver({TrayIconEvent::Kind::click, b, MouseButtonState::up, {}});
    };
    switch (r) {
      case StatusNotifierRequest::activate:
        click(MouseButton::left);
        if (spec_.menu_on_left_click) popup_menu_at(x, y);
        break;
      case StatusNotifierRequest::secondary_activate:
        click(MouseButton::middle);
        break;
      case StatusNotifierRequest::context_menu:
        click(MouseButton::right);
        popup_menu_at(x, y);
        break;
      case StatusNotifierRequest::menu_about_to_show:
        click(MouseButton::right);
        break;
    }
  }

  bool opens_menu(const TrayIconEvent& e) const {
    return e.kind == TrayIconEvent::Kind::click && e.state == MouseButtonState::up &&
           (e.button == MouseButton::right ||
            (e.button == MouseButton::left && spec_.menu_on_left_click));
  }

  template <class Popup>
  void popup_menu(Popup popup) {
    if (auto* menu = dynamic_cast<GtkMenuImpl*>(spec_.menu.get())) popup(menu->menu());
  }

  // At a point of the screen that the panel names (the pointer, as a rule).
  void popup_menu_at(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    const GdkRectangle at{x, y, 1, 1};
    popup_menu([&](GtkMenu* m) {
      gtk_menu_popup_at_rect(m, root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             nullptr);
    });
  }

  void deliver(TrayIconEvent event) {
    event.id = id_;
    if (spec_.on_tray_icon_event) spec_.on_tray_icon_event(*this, event);
  }

  void say_if_no_tray() const {
    if (item_shown() || (xembed_ && xembed_->visible() && xembed_tray_present())) return;
    std::string line = "zorvin: no system tray was found";
    // The program's shortcut, as it registered it.
    if (const GlobalShortcuts* shortcuts = app_.global_shortcut();
        shortcuts && !shortcuts->registered().empty())
      line += "; " + shortcut_text(shortcuts->registered().front()) + " shows the window";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  RegistryRef registry_;
  App& app_;
  std::string id_;
  TrayIconOptions spec_;
  GObjectPtr<GdkPixbuf> pixbuf_;
  std::unique_ptr<StatusNotifierItem> sni_;
  std::unique_ptr<XEmbedIcon> xembed_;
  guint stand_in_ = 0;
  guint grace_ = 0;
  bool tray_check_due_ = false;
};

void pixels_free(guchar* pixels, gpointer) { g_free(pixels); }

}  // namespace

TrayRegistry::TrayRegistry() : state_(std::make_shared<State>()) {}
TrayRegistry::~TrayRegistry() = default;

Result<std::shared_ptr<MenuItem>> TrayRegistry::make_menu_item(MenuItemOptions options) {
  if (options.id.empty()) return std::unexpected(std::string("menu item without an id"));
  return std::make_shared<GtkMenuItemImpl>(state_, std::move(options));
}

Result<std::shared_ptr<Menu>> make_menu(
    std::vector<std::shared_ptr<MenuItem>> items) {
  for (const auto& item : items) {
    auto* impl = dynamic_cast<GtkMenuItemImpl*>(item.get());
    if (!impl) return std::unexpected(std::string("menu item of another backend"));
    if (gtk_widget_get_parent(impl->widget()))
      return std::unexpected("menu item \"" + item->id() +
                             "\" is in a menu already");
  }
  return std::make_shared<GtkMenuImpl>(std::move(items));
}

Result<std::shared_ptr<TrayIcon>> TrayRegistry::make_tray_icon(App& app,
                                                              TrayIconOptions options) {
  const auto& img = options.icon;
  if (img.width == 0 || img.height == 0 ||
      img.rgba.size() != std::size_t{img.width} * img.height * 4)
    return std::unexpected(std::string("tray icon image is not width x height RGBA pixels"));
  if (options.menu && !dynamic_cast<GtkMenuImpl*>(options.menu.get()))
    return std::unexpected(std::string("tray menu of another backend"));

  // The pixbuf owns a copy of the pixels.
  auto* pixels = static_cast<guchar*>(g_memdup2(img.rgba.data(), img.rgba.size()));
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(
      pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
      static_cast<int>(img.height), static_cast<int>(img.width * 4),
      &pixels_free, nullptr));

  if (options.on_menu_event)
    state_->menu_listeners.push_back({&app, options.on_menu_event});
  auto icon = std::make_shared<GtkTrayIconImpl>(
      state_, app, "tray-" + std::to_string(state_->next_id++), std::move(options),
      std::move(pixbuf));
  state_->icons.push_back(icon);
  icon->start();
  return icon;
}

void TrayRegistry::remove_all() {
  // Take all off the screen and the bus first so that every icon leaves
  // the tray in one flush, then drop them; a caller may still hold a
  // handle, which stays valid.
  for (auto& icon : state_->icons) icon->remove();
  if (auto* display = gdk_display_get_default()) gdk_display_flush(display);
  state_->icons.clear();
  state_->menu_listeners.clear();
}

}  // namespace zorvin::platform::gtk
