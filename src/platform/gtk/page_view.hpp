// The page view of a window and its rules: the bridge injected before any
// page script, new windows refused, permissions, drops the host takes, a
// crashed page loaded again, the allocator's free memory handed back after a
// load, and answers that reach only the document that asked.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "platform/bridge/delivery.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

struct PageViewParts {
  const context::WindowSettings* settings = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string bridge_script;
  // The name of the message channel that the bridge posts to.
  std::string channel;
  // Each message posted to the bridge's channel, read only as far as the
  // receiver asks.
  std::function<void(const bridge::PostedMessage&)> on_message;
  // A drop the host took (files or addresses).
  std::function<void()> on_drop;
  // Test builds only: a fake microphone and camera, and the page's console
  // on standard output.
  bool mock_capture_devices = false;
  bool page_console_to_stdout = false;
};

class PageView {
 public:
  // Makes the view; the caller puts widget() into its window, then loads
  // the configured page.
  static Result<std::shared_ptr<PageView>> create(PageViewParts parts);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Null once the window that held the view is gone.
  WebKitWebView* webview() const { return webview_; }
  GtkWidget* widget() const { return GTK_WIDGET(webview_); }
  void load_app_page();
  // The view's current address ("" before the first load).
  std::string current_uri() const;
  // The document the view shows now. Each document the view commits (a
  // followed link, a reload, the reload after a crash) gets a new number; a
  // move inside one document (an anchor, history.pushState) keeps it.
  std::uint64_t document() const { return document_; }
  // Runs a script in the page's main world, but only while `document` is
  // still the one shown; false, and nothing runs, once it is gone.
  bool run_script_in(std::uint64_t document, const std::string& script);
  // The window that held the view was destroyed with it.
  void forget_widget();

 private:
  PageView() = default;

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint,
                                 gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint,
                               gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                    GtkSelectionData*, guint, guint, gpointer self);
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  void reload_app_page_later();

  WebKitWebView* webview_ = nullptr;  // owned by the window
  GObjectPtr<WebKitUserContentManager> content_;
  std::string channel_;
  std::function<void(const bridge::PostedMessage&)> on_message_;
  std::function<void()> on_drop_;
  std::vector<SignalConnection> signals_;
  std::string app_page_;                   // the address first loaded
  std::uint64_t document_ = 0;
  GObjectPtr<GdkDragContext> taken_drop_;  // a drop whose data we asked for
  guint reload_timer_ = 0;
  gint64 last_reload_ = 0;                 // monotonic microseconds
  guint reload_delay_ms_ = 0;
  guint heap_timer_ = 0;  // frees the load's leftovers once the page is idle
};

// Answers one page call by settling its id in the document that made it. An
// answer that comes after the view has moved on to another document (a
// followed link, a reload) is dropped: it never reaches another page.
class PageResponder : public Responder {
 public:
  PageResponder(std::weak_ptr<PageView> page, std::string doc, std::uint64_t id);
  void resolve(Json value) override { settle(true, value); }
  void reject(Json value) override { settle(false, value); }
  std::unique_ptr<Responder> defer() override;

 private:
  PageResponder(std::weak_ptr<PageView> page, std::uint64_t document, std::string doc,
                std::uint64_t id)
      : page_(std::move(page)), document_(document), doc_(std::move(doc)), id_(id) {}
  void settle(bool ok, const Json& value);

  std::weak_ptr<PageView> page_;
  std::uint64_t document_;  // the view's document when the call came
  std::string doc_;         // the calling document's own nonce
  std::uint64_t id_;
  bool answered_ = false;
};

}  // namespace zorvin::platform::gtk
