// The tray icon in an XEmbed notification area (trayer, tint2, most X11
// panels), through GtkStatusIcon.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/gtk/gobject.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

// Whether an XEmbed system tray holds the manager selection of the default
// screen (_NET_SYSTEM_TRAY_S<screen>).
bool xembed_tray_present();

class XEmbedIcon {
 public:
  // on_event hears presses, releases over the icon and double clicks, with
  // the button event that caused them (for placing a menu). A release away
  // from the icon cancels the click and is not reported.
  using EventHandler = std::function<void(const TrayIconEvent&, GdkEvent*)>;
  XEmbedIcon(GdkPixbuf* pixbuf, EventHandler on_event);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_visible(bool visible);
  bool visible() const;

 private:
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* e, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* e, gpointer self);

  EventHandler on_event_;
  GObjectPtr<GtkStatusIcon> icon_;
  SignalConnection press_, release_;
};

}  // namespace zorvin::platform::gtk
