#include "platform/gtk/page_view.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/bridge/delivery.hpp"
#include "platform/bridge/script.hpp"
#include "platform/gtk/compat.hpp"
#include "platform/posix/heap.hpp"

namespace zorvin::platform::gtk {

namespace {

std::string start_address(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string root = std::string(bridge::LOCAL_ORIGIN) + "/";
  if (url.empty() || url == "index.html" || url == "/index.html") return root;
  return root + (url.front() == '/' ? url.substr(1) : url);
}

// A new-window request is marked as handled without a window: nothing opens
// and the page is not told.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The microphone for the app's own page, for voice input; every other
// request (camera, screen, another origin, notifications, location, ...)
// is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer) {
  bool grant = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    grant = uri && bridge::is_local_url(uri) &&
            webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  }
  if (grant) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// Drags that carry files or addresses. Left to the page view, such a drop
// would load the dropped address in place of the app page; the host takes
// them instead. Drags of plain text still reach the page (into the input
// field, say).
constexpr const char* ADDRESS_TARGETS[] = {"text/uri-list", "_NETSCAPE_URL", "text/x-moz-url"};

GdkAtom address_target(GdkDragContext* context) {
  for (const char* wanted : ADDRESS_TARGETS) {
    GdkAtom atom = gdk_atom_intern_static_string(wanted);
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
      if (GDK_POINTER_TO_ATOM(l->data) == atom) return atom;
  }
  return GDK_NONE;
}

// Never a move: the source (a file manager) would delete what it moved.
GdkDragAction drop_action(GdkDragContext* context) {
  GdkDragAction offered = gdk_drag_context_get_actions(context);
  if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  if (offered & GDK_ACTION_LINK) return GDK_ACTION_LINK;
  return static_cast<GdkDragAction>(0);
}

// A posted message as the page's script engine holds it: its length and its
// head are read there, without copying the rest, so that a flood of long
// messages without the invoke key costs next to nothing.
class ScriptMessage : public bridge::PostedMessage {
 public:
  explicit ScriptMessage(JSCValue* value) : value_(value) {}

  std::optional<std::size_t> length() const override {
    if (!value_ || !jsc_value_is_string(value_)) return std::nullopt;
    auto n = read(-1);
    if (!n || !jsc_value_is_number(n.get())) return std::nullopt;
    return static_cast<std::size_t>(jsc_value_to_double(n.get()));
  }

  std::string head(std::size_t n) const override {
    auto part = read(static_cast<double>(n));
    return part && jsc_value_is_string(part.get()) ? text_of(part.get()) : std::string();
  }

  std::string text() const override { return value_ ? text_of(value_) : std::string(); }

 private:
  // The length (n < 0) or the first n units of the message, by a function
  // in the message's own context, made once for each context the messages
  // arrive in.
  GObjectPtr<JSCValue> read(double n) const {
    JSCContext* context = jsc_value_get_context(value_);
    if (!context) return {};
    // Kept to the process's end, past WebKit's own teardown: never released.
    static auto* reader_context = new GObjectPtr<JSCContext>();
    static auto* reader = new GObjectPtr<JSCValue>();
    if (reader_context->get() != context) {
      *reader = adopt(jsc_context_evaluate(
          context, "(function (s, n) { return n < 0 ? s.length : s.slice(0, n); })", -1));
      *reader_context = retain(context);
    }
    if (!*reader || !jsc_value_is_function(reader->get())) return {};
    auto out = adopt(jsc_value_function_call(reader->get(), JSC_TYPE_VALUE, value_,
                                             G_TYPE_DOUBLE, n, G_TYPE_NONE));
    jsc_context_clear_exception(context);
    return out;
  }

  static std::string text_of(JSCValue* v) {
    char* text = jsc_value_to_string(v);
    if (!text) {
      if (JSCContext* ctx = jsc_value_get_context(v)) jsc_context_clear_exception(ctx);
      return {};
    }
    std::string out(text);
    g_free(text);
    return out;
  }

  JSCValue* value_;
};

constexpr gint64 CRASH_WINDOW_US = 10 * G_USEC_PER_SEC;
constexpr guint HEAP_RELEASE_DELAY_MS = 3000;
constexpr guint MAX_RELOAD_DELAY_MS = 30000;

const char* ending_reason(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
}

}  // namespace

Result<std::shared_ptr<PageView>> PageView::create(PageViewParts parts) {
  const auto& s = *parts.settings;
  std::shared_ptr<PageView> self(new PageView());
  self->on_message_ = std::move(parts.on_message);
  self->on_drop_ = std::move(parts.on_drop);
  PageView* raw = self.get();

  // The bridge, before any page script runs, in the top frame only.
  self->content_ = adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = self->content_.get();
  self->channel_ = std::move(parts.channel);
  std::string detailed = "script-message-received::" + self->channel_;
  self->signals_.push_back(connect(content, detailed.c_str(), on_script_message, raw));
  webkit_user_content_manager_register_script_message_handler(content,
                                                              self->channel_.c_str());
  WebKitUserScript* script = webkit_user_script_new(
      parts.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", parts.web_context,
      "user-content-manager", content, nullptr));
  if (!view) return std::unexpected(std::string("cannot create the page view"));
  self->webview_ = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(self->webview_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, s.devtools.value_or(false));
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  // Microphone capture for voice input (off in WebKitGTK unless asked for).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, parts.mock_capture_devices);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              parts.page_console_to_stdout);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  self->signals_.push_back(connect(view, "web-process-terminated", on_page_process_ended, raw));
  self->signals_.push_back(connect(view, "load-changed", on_load_changed, raw));
  if (s.drag_drop_enabled) {
    // Ahead of the page view's own handlers, which these stop for the drags
    // the host takes.
    self->signals_.push_back(connect(view, "drag-motion", on_drag_motion, raw));
    self->signals_.push_back(connect(view, "drag-leave", on_drag_leave, raw));
    self->signals_.push_back(connect(view, "drag-drop", on_drag_drop, raw));
    self->signals_.push_back(connect(view, "drag-data-received", on_drag_data_received, raw));
  }
  self->app_page_ = start_address(s.url);
  return self;
}

PageView::~PageView() {
  signals_.clear();
  if (reload_timer_) g_source_remove(reload_timer_);
  if (heap_timer_) g_source_remove(heap_timer_);
  if (content_)
    webkit_user_content_manager_unregister_script_message_handler(content_.get(),
                                                                  channel_.c_str());
}

void PageView::load_app_page() {
  if (webview_) webkit_web_view_load_uri(webview_, app_page_.c_str());
}

std::string PageView::current_uri() const {
  const char* uri = webview_ ? webkit_web_view_get_uri(webview_) : nullptr;
  return uri ? uri : "";
}

bool PageView::run_script_in(std::uint64_t document, const std::string& script) {
  if (!webview_ || document != document_) return false;
  compat::run_script(webview_, script);
  return true;
}

void PageView::forget_widget() {
  signals_.clear();
  webview_ = nullptr;
}

void PageView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer p) {
  auto* self = static_cast<PageView*>(p);
  if (!self->on_message_) return;
  try {
    self->on_message_(ScriptMessage(webkit_javascript_result_get_js_value(result)));
  } catch (...) {
    // A fault in one call must not take the host down through GTK.
  }
}

gboolean PageView::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint,
                                  guint time, gpointer) {
  if (address_target(context) == GDK_NONE) return FALSE;
  gdk_drag_status(context, drop_action(context), time);
  return TRUE;
}

void PageView::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (address_target(context) != GDK_NONE)
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean PageView::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                guint time, gpointer p) {
  GdkAtom target = address_target(context);
  if (target == GDK_NONE) return FALSE;
  auto* self = static_cast<PageView*>(p);
  if (!drop_action(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  self->taken_drop_ = retain(context);
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void PageView::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint,
                                     gint, GtkSelectionData*, guint, guint time,
                                     gpointer p) {
  auto* self = static_cast<PageView*>(p);
  if (context != self->taken_drop_.get()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  self->taken_drop_.reset();
  // The page has no use for dropped files: the drop ends here.
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (self->on_drop_) self->on_drop_();
}

void PageView::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer p) {
  auto* self = static_cast<PageView*>(p);
  ++self->document_;  // gone with its process
  // An end the host asked for is no fault.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "zorvin: the page process %s; loading the app page again\n",
               ending_reason(reason));
  std::fflush(stderr);
  self->reload_app_page_later();
}

void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<PageView*>(p);
  // From here on the view shows the new document; until here the one that
  // was there may still call and be answered.
  if (event == WEBKIT_LOAD_COMMITTED) ++self->document_;
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Serving the page's files decodes each one into a buffer of its own, on
  // worker threads; once the page has fetched what it asks for after the
  // load (its fonts, say) that memory is free but still resident.
  if (self->heap_timer_) g_source_remove(self->heap_timer_);
  self->heap_timer_ = g_timeout_add(
      HEAP_RELEASE_DELAY_MS,
      [](gpointer p) -> gboolean {
        static_cast<PageView*>(p)->heap_timer_ = 0;
        posix::release_free_heap();
        return G_SOURCE_REMOVE;
      },
      p);
}

void PageView::reload_app_page_later() {
  // At once after a crash; a page that crashes again soon after it was
  // loaded is loaded less and less often rather than in a tight loop.
  gint64 now = g_get_monotonic_time();
  bool again_soon = last_reload_ && now - last_reload_ < CRASH_WINDOW_US;
  reload_delay_ms_ =
      again_soon ? std::min(std::max(reload_delay_ms_ * 2, 1000u), MAX_RELOAD_DELAY_MS) : 0;
  if (reload_timer_) g_source_remove(reload_timer_);
  reload_timer_ = g_timeout_add(
      reload_delay_ms_,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<PageView*>(p);
        self->reload_timer_ = 0;
        self->last_reload_ = g_get_monotonic_time();
        self->load_app_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

PageResponder::PageResponder(std::weak_ptr<PageView> page, std::string doc, std::uint64_t id)
    : page_(std::move(page)), document_(0), doc_(std::move(doc)), id_(id) {
  if (auto view = page_.lock()) document_ = view->document();
}

std::unique_ptr<Responder> PageResponder::defer() {
  if (answered_) return nullptr;
  answered_ = true;
  return std::unique_ptr<Responder>(new PageResponder(page_, document_, doc_, id_));
}

void PageResponder::settle(bool ok, const Json& value) {
  if (answered_) return;
  answered_ = true;
  // A view gone by the time a late answer comes has no page to tell; one
  // that shows another document by then must not be told (the answer may
  // hold a key).
  if (auto view = page_.lock())
    view->run_script_in(document_, bridge::settle_script(doc_, id_, ok, value));
}

}  // namespace zorvin::platform::gtk
