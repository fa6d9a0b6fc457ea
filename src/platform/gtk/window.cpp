/*
 * Builds a GTK top-level window around one page view and turns its GTK signals into WindowEvents.
 * create() applies the WindowSettings, wires the page's message and drop callbacks and the
 * window's signals to the same HostWindow, then loads the page. Each handler builds a WindowEvent
 * and passes it to emit(), which calls every listener added through on_window_event(). on_destroy
 * nulls window_, after which every do_* hook fails with "the window is gone" instead of touching
 * the widget. do_hide() records the position that do_show() restores.
 */
#include "platform/gtk/window.hpp"

#include <gdk/gdkx.h>

#include <cmath>

namespace zorvin::platform::gtk {

namespace {

// Rounds to the nearest integer, halves away from zero: 99.5 gives 100, -0.5 gives -1.
int px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

Result<std::shared_ptr<HostWindow>> HostWindow::create(WindowParts parts) {
  const auto& s = *parts.settings;
  // Built with new because the constructor is private and out of make_shared's reach.
  std::shared_ptr<HostWindow> self(new HostWindow(s.label));

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return std::unexpected(std::string("cannot create a window"));
  self->window_ = GTK_WINDOW(win);
  GtkWindow* w = self->window_;

  gtk_window_set_title(w, s.title.value_or("").c_str());
  gtk_window_set_default_size(w, px(s.width), px(s.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A missing side of the minimum becomes 0, so a min_width of 200 alone gives 200 by 0.
  if (s.min_width || s.min_height) {
    geometry.min_width = px(s.min_width.value_or(0));
    geometry.min_height = px(s.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    // A missing side of the maximum becomes G_MAXSHORT, which leaves that side practically
    // unbounded.
    geometry.max_width = px(s.max_width.value_or(G_MAXSHORT));
    geometry.max_height = px(s.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints)
    gtk_window_set_geometry_hints(w, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(hints));
  // center wins over x and y, and a position is applied only when both x and y are given.
  if (s.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  else if (s.x && s.y) gtk_window_move(w, px(*s.x), px(*s.y));
  gtk_window_set_resizable(w, s.resizable);
  gtk_window_set_deletable(w, s.closable);
  gtk_window_set_decorated(w, s.decorations);
  gtk_window_set_keep_above(w, s.always_on_top);
  gtk_window_set_keep_below(w, s.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
  gtk_window_set_accept_focus(w, s.focusable);
  gtk_window_set_focus_on_map(w, s.focus);
  if (s.maximized) gtk_window_maximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);

  // A buffer longer than width * height * 4 bytes is accepted; only that many bytes are read, as
  // rows of width * 4.
  if (parts.icon && parts.icon->width && parts.icon->height &&
      parts.icon->rgba.size() >= std::size_t{parts.icon->width} * parts.icon->height * 4) {
    // Refers to the constant pixels; nothing is copied.
    self->icon_ = adopt(gdk_pixbuf_new_from_data(
        const_cast<guchar*>(parts.icon->rgba.data()), GDK_COLORSPACE_RGB, TRUE,
        8, static_cast<int>(parts.icon->width),
        static_cast<int>(parts.icon->height),
        static_cast<int>(parts.icon->width * 4), nullptr, nullptr));
    gtk_window_set_icon(w, self->icon_.get());
  }

  // The page callbacks and signal handlers hold this plain pointer; capturing self would make
  // page_, which this window owns, own its owner.
  HostWindow* raw = self.get();
  PageViewParts page;
  page.settings = &s;
  page.web_context = parts.web_context;
  page.bridge_script = std::move(parts.bridge_script);
  page.channel = std::move(parts.channel);
  page.mock_capture_devices = parts.mock_capture_devices;
  page.page_console_to_stdout = parts.page_console_to_stdout;
  page.on_message = [raw, handler = std::move(parts.on_message)](
                        const bridge::PostedMessage& message) {
    if (handler) handler(*raw, message);
  };
  page.on_drop = [raw] {
    WindowEvent event(WindowEvent::Kind::drag_drop);
    raw->emit(event);
  };
  // On failure self is dropped before any signal is connected.
  auto made = PageView::create(std::move(page));
  if (!made) return std::unexpected(made.error());
  self->page_ = std::move(*made);
  gtk_container_add(GTK_CONTAINER(win), self->page_->widget());

  self->signals_.push_back(connect(win, "delete-event", on_delete, raw));
  self->signals_.push_back(connect(win, "destroy", on_destroy, raw));
  self->signals_.push_back(connect(win, "configure-event", on_configure, raw));
  self->signals_.push_back(connect(win, "focus-in-event", on_focus_in, raw));
  self->signals_.push_back(connect(win, "focus-out-event", on_focus_out, raw));

  self->page_->load_app_page();
  gtk_widget_show(self->page_->widget());
  // A window that starts hidden still loads its page; focus is requested only when it is shown.
  if (s.visible) {
    gtk_widget_show(win);
    if (s.focus) gtk_window_present(w);
  }
  return self;
}

HostWindow::~HostWindow() { signals_.clear(); }

Result<bool> HostWindow::do_is_visible() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  // A minimized window stays visible in GTK's sense.
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<> HostWindow::do_show() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  // Showing a window that is already visible succeeds without moving it.
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) return {};
  // Back where it was hidden, not where the window manager would place a
  // new window.
  if (hidden_at_) gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<> HostWindow::do_hide() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  // Hiding a hidden window succeeds and keeps the position recorded the first time.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return {};
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  hidden_at_ = {x, y};
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<> HostWindow::do_set_focus() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  GtkWidget* widget = GTK_WIDGET(window_);
  // Nothing to do for a hidden window or one that already has focus.
  if (!gtk_widget_get_visible(widget) || gtk_window_is_active(window_)) return {};
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return {};
  // A real timestamp, so that the window manager's focus-stealing rules let
  // a request from the tray or a global shortcut through.
  guint32 time = GDK_CURRENT_TIME;
  // On a display other than X11 the request keeps GDK_CURRENT_TIME.
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window_, time);
  return {};
}

Result<std::string> HostWindow::do_title() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  const char* t = gtk_window_get_title(window_);
  return std::string(t ? t : "");
}

void HostWindow::do_on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
}

void HostWindow::emit(WindowEvent& event) {
  // A listener may add listeners; iterate over a snapshot.
  auto snapshot = listeners_;
  for (auto& l : snapshot) {
    // An exception from one listener does not keep the later listeners from running.
    try {
      l(event);
    } catch (...) {
      // Nothing may unwind into GTK.
    }
  }
}

gboolean HostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<HostWindow*>(p);
  WindowEvent event(WindowEvent::Kind::close_requested);
  self->emit(event);
  // TRUE stops GTK's default handling, which would destroy the window; a listener that called
  // prevent_close() keeps it open.
  return event.close_prevented() ? TRUE : FALSE;
}

void HostWindow::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<HostWindow*>(p);
  WindowEvent event(WindowEvent::Kind::destroyed);
  self->emit(event);
  // After this, window_ is null, no handler can fire again and the page view stops using its
  // widget, so later calls fail rather than reach a destroyed window.
  self->signals_.clear();
  self->window_ = nullptr;
  self->page_->forget_widget();
}

gboolean HostWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* self = static_cast<HostWindow*>(p);
  // Size and position are compared apart, so one configure can emit resized and then moved; the
  // first 800 by 600 configure at (0, 0) emits only resized, as last_x_ and last_y_ start at 0.
  if (e->width != self->last_width_ || e->height != self->last_height_) {
    self->last_width_ = e->width;
    self->last_height_ = e->height;
    WindowEvent event(WindowEvent::Kind::resized);
    self->emit(event);
  }
  if (e->x != self->last_x_ || e->y != self->last_y_) {
    self->last_x_ = e->x;
    self->last_y_ = e->y;
    WindowEvent event(WindowEvent::Kind::moved);
    self->emit(event);
  }
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean HostWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent event(WindowEvent::Kind::focused);
  static_cast<HostWindow*>(p)->emit(event);
  return FALSE;
}

gboolean HostWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent event(WindowEvent::Kind::unfocused);
  static_cast<HostWindow*>(p)->emit(event);
  return FALSE;
}

}  // namespace zorvin::platform::gtk
