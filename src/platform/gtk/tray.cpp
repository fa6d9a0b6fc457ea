#include "platform/gtk/tray.hpp"

#include <gtk/gtk.h>

#include "platform/gtk/gobject.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace zorvin::platform::gtk {

namespace {

// Every menu listener of the host hears every menu event.
struct MenuListener {
  App* app;
  std::function<void(App&, const MenuEvent&)> handler;
};
std::vector<MenuListener>& menu_listeners() {
  static std::vector<MenuListener> listeners;
  return listeners;
}

class GtkMenuItemImpl : public MenuItem {
 public:
  explicit GtkMenuItemImpl(MenuItemOptions options)
      : spec_(std::move(options)),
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

 private:
  static void on_activate(GtkMenuItem*, gpointer self) {
    const MenuEvent event{static_cast<GtkMenuItemImpl*>(self)->spec_.id};
    // A copy: a handler may add a listener while we iterate.
    auto listeners = menu_listeners();
    for (auto& l : listeners) l.handler(*l.app, event);
  }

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

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;  // the menu keeps its items
  GObjectPtr<GtkWidget> menu_;
};

class GtkTrayIconImpl;
std::vector<std::shared_ptr<GtkTrayIconImpl>>& tray_icons() {
  static std::vector<std::shared_ptr<GtkTrayIconImpl>> icons;
  return icons;
}

// GtkStatusIcon is deprecated, but it is the one GTK 3 way to sit in an
// XEmbed notification area (trayer, tint2, most X11 panels).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkTrayIconImpl : public TrayIcon {
 public:
  GtkTrayIconImpl(App& app, std::string id, TrayIconOptions options, GdkPixbuf* pixbuf)
      : app_(app), id_(std::move(id)), spec_(std::move(options)),
        icon_(adopt(gtk_status_icon_new_from_pixbuf(pixbuf))) {
    press_ = connect(icon_.get(), "button-press-event", &on_button_press,
                     this);
    release_ = connect(icon_.get(), "button-release-event",
                       &on_button_release, this);
  }
  ~GtkTrayIconImpl() override { hide(); }
  const std::string& id() const override { return id_; }
  App& app() override { return app_; }

  void hide() { gtk_status_icon_set_visible(icon_.get(), FALSE); }

 private:
  static std::optional<MouseButton> button_of(const GdkEventButton* e) {
    switch (e->button) {
      case GDK_BUTTON_PRIMARY: return MouseButton::left;
      case GDK_BUTTON_SECONDARY: return MouseButton::right;
      case GDK_BUTTON_MIDDLE: return MouseButton::middle;
      default: return std::nullopt;
    }
  }

  void deliver(TrayIconEvent event) {
    event.id = id_;
    if (spec_.on_tray_icon_event) spec_.on_tray_icon_event(*this, event);
  }

  // Returning TRUE keeps GtkStatusIcon from raising its own activate and
  // popup-menu signals on the press.
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* e,
                                  gpointer self_ptr) {
    auto* self = static_cast<GtkTrayIconImpl*>(self_ptr);
    auto button = button_of(e);
    if (!button) return TRUE;
    if (e->type == GDK_BUTTON_PRESS)
      self->deliver({TrayIconEvent::Kind::click, *button,
                     MouseButtonState::down, {}});
    else if (e->type == GDK_2BUTTON_PRESS)
      self->deliver({TrayIconEvent::Kind::double_click, *button,
                     MouseButtonState::up, {}});
    return TRUE;
  }

  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* e,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkTrayIconImpl*>(self_ptr);
    auto button = button_of(e);
    if (!button) return TRUE;
    // Keep the icon alive through the handler, which may end the program.
    auto keep = self->shared_from_list();
    self->deliver(
        {TrayIconEvent::Kind::click, *button, MouseButtonState::up, {}});
    const bool opens = *button == MouseButton::right ||
                       (*button == MouseButton::left &&
                        self->spec_.menu_on_left_click);
    if (opens && self->spec_.menu) {
      auto* menu = static_cast<GtkMenuImpl&>(*self->spec_.menu).menu();
      gtk_menu_popup_at_pointer(menu, reinterpret_cast<GdkEvent*>(e));
    }
    return TRUE;
  }

  std::shared_ptr<GtkTrayIconImpl> shared_from_list() {
    for (auto& icon : tray_icons())
      if (icon.get() == this) return icon;
    return nullptr;
  }

  App& app_;
  std::string id_;
  TrayIconOptions spec_;
  GObjectPtr<GtkStatusIcon> icon_;
  SignalConnection press_, release_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

void pixels_free(guchar* pixels, gpointer) { g_free(pixels); }

}  // namespace

Result<std::shared_ptr<MenuItem>> make_menu_item(MenuItemOptions options) {
  if (options.id.empty()) return std::unexpected(std::string("menu item without an id"));
  return std::make_shared<GtkMenuItemImpl>(std::move(options));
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

Result<std::shared_ptr<TrayIcon>> make_tray_icon(App& app, TrayIconOptions options) {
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

  static unsigned next_id = 1;
  if (options.on_menu_event)
    menu_listeners().push_back({&app, options.on_menu_event});
  auto icon = std::make_shared<GtkTrayIconImpl>(
      app, "tray-" + std::to_string(next_id++), std::move(options), pixbuf.get());
  tray_icons().push_back(icon);
  return icon;
}

void remove_all_tray_icons() {
  // Hide all first so that every icon leaves the tray in one flush, then
  // drop them; a caller may still hold a handle, which stays valid.
  for (auto& icon : tray_icons()) icon->hide();
  if (auto* display = gdk_display_get_default()) gdk_display_flush(display);
  tray_icons().clear();
  menu_listeners().clear();
}

}  // namespace zorvin::platform::gtk
