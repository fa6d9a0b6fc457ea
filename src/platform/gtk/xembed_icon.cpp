#include "platform/gtk/xembed_icon.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <optional>
#include <string>

namespace zorvin::platform::gtk {

namespace {

std::optional<MouseButton> button_of(const GdkEventButton* e) {
  switch (e->button) {
    case GDK_BUTTON_PRIMARY: return MouseButton::left;
    case GDK_BUTTON_SECONDARY: return MouseButton::right;
    case GDK_BUTTON_MIDDLE: return MouseButton::middle;
    default: return std::nullopt;
  }
}

// The pointer grab of a press sends the release to the icon's window
// wherever the pointer is by then; only a release inside it is a click.
bool over_window(const GdkEventButton* e) {
  if (!e->window) return false;
  return e->x >= 0 && e->y >= 0 && e->x < gdk_window_get_width(e->window) &&
         e->y < gdk_window_get_height(e->window);
}

}  // namespace

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

// GtkStatusIcon is deprecated, but it is the one GTK 3 way into an XEmbed
// notification area.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

XEmbedIcon::XEmbedIcon(GdkPixbuf* pixbuf, EventHandler on_event)
    : on_event_(std::move(on_event)), icon_(adopt(gtk_status_icon_new_from_pixbuf(pixbuf))) {
  press_ = connect(icon_.get(), "button-press-event", &on_button_press, this);
  release_ = connect(icon_.get(), "button-release-event", &on_button_release, this);
}

XEmbedIcon::~XEmbedIcon() { set_visible(false); }

void XEmbedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_.get(), visible); }

bool XEmbedIcon::visible() const { return gtk_status_icon_get_visible(icon_.get()); }

// Returning TRUE keeps GtkStatusIcon from raising its own activate and
// popup-menu signals.
gboolean XEmbedIcon::on_button_press(GtkStatusIcon*, GdkEventButton* e, gpointer self_ptr) {
  auto* self = static_cast<XEmbedIcon*>(self_ptr);
  auto button = button_of(e);
  if (!button) return TRUE;
  auto* event = reinterpret_cast<GdkEvent*>(e);
  if (e->type == GDK_BUTTON_PRESS)
    self->on_event_({TrayIconEvent::Kind::click, *button, MouseButtonState::down, {}}, event);
  else if (e->type == GDK_2BUTTON_PRESS)
    self->on_event_({TrayIconEvent::Kind::double_click, *button, MouseButtonState::up, {}},
                    event);
  return TRUE;
}

gboolean XEmbedIcon::on_button_release(GtkStatusIcon*, GdkEventButton* e, gpointer self_ptr) {
  auto* self = static_cast<XEmbedIcon*>(self_ptr);
  auto button = button_of(e);
  if (!button || !over_window(e)) return TRUE;
  self->on_event_({TrayIconEvent::Kind::click, *button, MouseButtonState::up, {}},
                  reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace zorvin::platform::gtk
