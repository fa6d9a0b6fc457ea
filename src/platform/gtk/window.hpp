// A top-level window holding one page view, made from WindowSettings.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/gtk/page_view.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

class HostWindow;

// Receives each message posted to the bridge's channel.
using MessageHandler = std::function<void(HostWindow&, const bridge::PostedMessage&)>;

struct WindowParts {
  const context::WindowSettings* settings = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::optional<context::IconView> icon;
  std::string bridge_script;
  std::string channel;  // the name of the bridge's message channel
  MessageHandler on_message;
  // Test builds only: a fake microphone and camera, and the page's console
  // on standard output.
  bool mock_capture_devices = false;
  bool page_console_to_stdout = false;
};

class HostWindow : public Window {
 public:
  static Result<std::shared_ptr<HostWindow>> create(WindowParts parts);
  ~HostWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return page_->webview(); }
  const std::shared_ptr<PageView>& page() const { return page_; }
  // The page view's current address ("" before the first load).
  std::string current_uri() const { return page_->current_uri(); }

 protected:
  Result<bool> do_is_visible() override;
  Result<> do_show() override;
  Result<> do_hide() override;
  Result<> do_set_focus() override;
  Result<std::string> do_title() override;
  void do_on_window_event(WindowEventListener listener) override;

 private:
  explicit HostWindow(std::string label) : Window(std::move(label)) {}
  void emit(WindowEvent& event);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

  GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels
  std::shared_ptr<PageView> page_;
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<WindowEventListener> listeners_;
  std::vector<SignalConnection> signals_;
  std::optional<std::pair<int, int>> hidden_at_;  // position when hidden
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
};

}  // namespace zorvin::platform::gtk
