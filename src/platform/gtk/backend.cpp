#include "platform/gtk/backend.hpp"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/bridge/delivery.hpp"
#include "platform/bridge/script.hpp"
#include "platform/gtk/compat.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/gtk/hotkey.hpp"
#include "platform/gtk/keyring.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/session_bus.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/window.hpp"
#include "platform/posix/environment.hpp"
#include "platform/posix/program.hpp"
#include "platform/posix/random.hpp"

namespace zorvin::platform::gtk {

namespace {

constexpr std::size_t INVOKE_KEY_BYTES = 16;  // 128 bits

void error_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The X server has gone (log-out, the server ended): Xlib cannot go on with
// this connection. Say which display was lost and end as after any fatal
// error, at once. Nothing that talks to the display may run now: GTK would
// tear down the XEmbed icon (which it may be re-showing, its tray having gone
// with the server) and abort on the dead connection. Nor anything that waits
// on another process: releasing the StatusNotifierItem's name asks the
// session bus and waits for its answer, for as long as 25 s when the bus is
// stalled; the bus drops every name of a connection that closes, so the
// process's end takes the item off the bus. A nested loss ends at once.
int on_display_lost(::Display* display) {
  static bool ending = false;
  if (!ending) {
    ending = true;
    const char* name = display ? DisplayString(display) : nullptr;
    std::fprintf(stderr, "zorvin: lost the connection to the X display %s; ending\n",
                 name && *name ? name : "(unknown)");
  }
  std::fflush(nullptr);
  _exit(101);
}

class GtkApp : public App {
 public:
  GtkApp(std::shared_ptr<const context::ApplicationContext> context,
         HostBuilder& builder, std::string data_folder)
      : context_(std::move(context)),
        invoke_key_(builder.invoke_key()),
        data_folder_(std::move(data_folder)) {
    bridge::CommandBridge::Config cfg;
    cfg.invoke_key = builder.invoke_key();
    cfg.dispatcher = builder.dispatcher();
    const auto& c = context_->config;
    cfg.app_name = c.product_name.empty() ? context_->package_identity.name : c.product_name;
    cfg.app_version = c.version;
    cfg.app_identifier = c.identifier;
    cfg.platform_version = compat::platform_version_text();
    for (const auto& p : builder.plugins()) {
      if (std::holds_alternative<StorePlugin>(p))
        cfg.store_folder = std::filesystem::path(data_folder_) / "stores";
      else
        cfg.global_shortcut_plugin = true;
    }
    bridge_ = std::make_unique<bridge::CommandBridge>(std::move(cfg),
                                                      context_->access_control);
    keyring_ = make_secret_service_keyring(
        c.identifier, [](std::string_view line) { error_line(std::string(line)); });
  }

  ~GtkApp() override {
    windows_.clear();
    if (idle_) g_source_remove(idle_);
    if (drop_lines_timer_) g_source_remove(drop_lines_timer_);
  }

  // Plugins, in the order they were added: the store needs nothing up
  // front; the global-shortcut plugin starts listening for hot keys.
  Result<> init_plugins(const HostBuilder& builder) {
    for (const auto& p : builder.plugins()) {
      if (const auto* gs = std::get_if<GlobalShortcutPlugin>(&p)) {
        shortcuts_ = make_x11_global_shortcuts(*this, gs->handler);
        if (!shortcuts_)
          return std::unexpected(std::string("the global-shortcut plugin failed to start"));
        for (const auto& s : gs->shortcuts)
          if (auto r = shortcuts_->register_shortcut(s); !r) return r;
      }
    }
    return {};
  }

  Result<> create_windows(WebKitWebContext* web_context, const BackendOptions& options) {
    // One channel for the launch, its name as secret as the key.
    auto channel = bridge::draw_channel_name();
    if (!channel) return std::unexpected(channel.error());
    std::string script = bridge::bridge_script(invoke_key_, *channel);
    for (const auto& settings : context_->config.windows) {
      if (!settings.create) continue;
      WindowParts parts;
      parts.settings = &settings;
      parts.mock_capture_devices = options.mock_capture_devices;
      parts.page_console_to_stdout = options.page_console_to_stdout;
      parts.web_context = web_context;
      parts.icon = context_->default_window_icon;
      parts.bridge_script = script;
      parts.channel = *channel;
      parts.on_message = [this](HostWindow& w, const bridge::PostedMessage& message) {
        on_page_message(w, message);
      };
      auto window = HostWindow::create(std::move(parts));
      if (!window) return std::unexpected(window.error());
      windows_[settings.label] = *window;
    }
    return {};
  }

  // The created windows that are shown; the server maps them once the loop
  // runs (GTK's own "mapped" flag is set before that).
  std::vector<GtkWindow*> windows_to_map() const {
    std::vector<GtkWindow*> out;
    for (const auto& [label, w] : windows_)
      if (GtkWindow* gw = w->gtk_window(); gw && gtk_widget_get_visible(GTK_WIDGET(gw)))
        out.push_back(gw);
    return out;
  }

  void on_page_message(HostWindow& window, const bridge::PostedMessage& message) {
    bridge::CallSource source{window.label(), window.label(), window.current_uri()};
    bridge_->receive(*this, message, source, [&](const std::string& doc, std::uint64_t id) {
      return std::make_unique<PageResponder>(window.page(), doc, id);
    });
    // The count of a flood's dropped calls, told once its second is over.
    if (bridge_->drop_count_due() && !drop_lines_timer_)
      drop_lines_timer_ = g_timeout_add(
          DROP_LINES_MS,
          [](gpointer self) -> gboolean {
            auto* app = static_cast<GtkApp*>(self);
            app->bridge_->flush_drop_lines();
            if (app->bridge_->drop_count_due()) return G_SOURCE_CONTINUE;
            app->drop_lines_timer_ = 0;
            return G_SOURCE_REMOVE;
          },
          this);
  }

  // After the loop stops: the icons leave the notification area at once,
  // every window hides.
  void exit_cleanup() {
    tray_.remove_all();
    for (auto& [label, w] : windows_) (void)w->hide();
    gdk_display_flush(gdk_display_get_default());
  }

  std::optional<int> exit_code() const { return exit_code_; }
  void set_exit_code(int code) {
    if (!exit_code_) exit_code_ = code;
  }

  // ---- App
  const context::ApplicationContext& context() const override { return *context_; }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->gtk_window()) return nullptr;
    return it->second;
  }

  void exit(int code) override {
    set_exit_code(code);
    if (idle_) return;
    idle_ = g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->idle_ = 0;
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  GlobalShortcuts* global_shortcut() override { return shortcuts_.get(); }

  Result<std::shared_ptr<MenuItem>> create_menu_item(MenuItemOptions options) override {
    return tray_.make_menu_item(std::move(options));
  }
  Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items) override {
    return make_menu(std::move(items));
  }
  Result<std::shared_ptr<TrayIcon>> build_tray_icon(TrayIconOptions options) override {
    return tray_.make_tray_icon(*this, std::move(options));
  }

  Result<> open_url(const std::string& url) override {
    GdkDisplay* display = gdk_display_get_default();
    auto launch = adopt(display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                : g_app_launch_context_new());
    // The browser gets the environment we were given, not what the host set
    // for itself (a disabled bus address, say).
    for (const auto& [name, value] : posix::variables_set_for_this_process()) {
      if (value) g_app_launch_context_setenv(launch.get(), name.c_str(), value->c_str());
      else g_app_launch_context_unsetenv(launch.get(), name.c_str());
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), launch.get(), &error)) {
      GErrorPtr owned(error);
      return std::unexpected(std::string(owned ? owned->message : "cannot open the address"));
    }
    return {};
  }

  Result<> start_program(const std::string& file_name) override {
    const char* path = std::getenv("PATH");
    return posix::start_program(file_name, posix::executable_folder(), path ? path : "");
  }

  Keyring* keyring() override { return keyring_.get(); }

 private:
  std::shared_ptr<const context::ApplicationContext> context_;
  std::string invoke_key_;
  std::string data_folder_;
  std::unique_ptr<bridge::CommandBridge> bridge_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<Keyring> keyring_;
  TrayRegistry tray_;
  std::map<std::string, std::shared_ptr<HostWindow>> windows_;
  std::optional<int> exit_code_;
  guint idle_ = 0;
  static constexpr guint DROP_LINES_MS = 250;
  guint drop_lines_timer_ = 0;
};

class GtkHost : public Host {
 public:
  GtkHost(std::shared_ptr<const context::ApplicationContext> context,
          GObjectPtr<WebKitWebContext> web_context, std::unique_ptr<GtkApp> app,
          SetupHook setup, BackendOptions options)
      : context_(std::move(context)),
        web_context_(std::move(web_context)),
        app_(std::move(app)),
        setup_(std::move(setup)),
        options_(options) {}

  ~GtkHost() override {
    if (map_timeout_) g_source_remove(map_timeout_);
  }

  int run() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* host = static_cast<GtkHost*>(self);
          try {
            host->first_event();
          } catch (const std::exception& e) {
            host->fail(std::string("Failed to setup app: ") + e.what());
          }
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    if (fatal_) return 101;
    app_->exit_cleanup();
    return app_->exit_code().value_or(0);
  }

 private:
  void first_event() {
    if (auto r = app_->create_windows(web_context_.get(), options_); !r)
      return fail("Failed to setup app: " + r.error());
    // The windows are on the screen before set-up goes on: wait for the
    // server to map them (a window manager may take a moment), or at most
    // a few seconds.
    for (GtkWindow* w : app_->windows_to_map()) {
      ++unmapped_;
      map_signals_.push_back(connect(w, "map-event", on_map_event, this));
    }
    if (unmapped_ == 0) return after_windows_safely();
    map_timeout_ = g_timeout_add(
        MAP_WAIT_MS,
        [](gpointer self) -> gboolean {
          auto* host = static_cast<GtkHost*>(self);
          host->map_timeout_ = 0;
          host->after_windows_safely();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (--host->unmapped_ == 0) host->after_windows_safely();
    return FALSE;
  }

  void after_windows_safely() {
    try {
      after_windows();
    } catch (const std::exception& e) {
      fail(std::string("Failed to setup app: error encountered during setup hook: ") + e.what());
    }
  }

  void after_windows() {
    if (windows_done_) return;
    windows_done_ = true;
    map_signals_.clear();
    if (map_timeout_) g_source_remove(map_timeout_);
    map_timeout_ = 0;
    if (context_->assets) context_->assets->setup();
    if (setup_) {
      Result<> r;
      try {
        r = setup_(*app_);
      } catch (const std::exception& e) {
        r = std::unexpected(std::string(e.what()));
      }
      if (!r)
        return fail("Failed to setup app: error encountered during setup hook: " + r.error());
    }
  }

  void fail(const std::string& message) {
    error_line(message);
    fatal_ = true;
    gtk_main_quit();
  }

  std::shared_ptr<const context::ApplicationContext> context_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<GtkApp> app_;
  SetupHook setup_;
  BackendOptions options_;
  bool fatal_ = false;
  static constexpr guint MAP_WAIT_MS = 3000;
  int unmapped_ = 0;
  bool windows_done_ = false;
  guint map_timeout_ = 0;
  std::vector<SignalConnection> map_signals_;
};

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(BackendOptions options) : options_(options) {}

  Result<HostBuilder> create_builder() override {
    auto key = posix::random_hex(INVOKE_KEY_BYTES);
    if (!key) return std::unexpected(key.error());
    return HostBuilder(std::move(*key));
  }

  Result<std::unique_ptr<Host>> build(HostBuilder builder,
                                      context::ApplicationContext context) override {
    auto shared = std::make_shared<const context::ApplicationContext>(std::move(context));
    const auto& config = shared->config;

    // The event loop, on X11 whatever the session offers.
    g_set_prgname("zorvin");
    if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
    gdk_set_allowed_backends("x11");
    // No session bus: none is started, by any part of the process. Decided
    // before the first toolkit call, since GTK's accessibility bridge (at
    // its start) and its file-transfer portal (when the webview is made)
    // would autolaunch one: an address with no usable transport makes each
    // such attempt fail at once. The keyring and the tray find no bus then;
    // programs we start still get the environment we were given.
    if (!session_bus()) posix::set_for_this_process_only("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return std::unexpected(
          std::string("cannot open the X display") +
          (display && *display ? std::string(" \"") + display + "\"" : " (DISPLAY is not set)"));
    }
    // In place of GDK's own handler, which ends the process without a word.
    XSetIOErrorHandler(on_display_lost);

    // The page view's data folder: local storage and IndexedDB live here and
    // must be the same at every start.
    std::string data = std::string(g_get_user_data_dir()) + "/" + config.identifier;
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
    bool incognito = false;
    for (const auto& w : config.windows) {
      if (w.data_directory) data = *w.data_directory;
      incognito = incognito || w.incognito;
    }
    auto manager = adopt(incognito ? webkit_website_data_manager_new_ephemeral()
                                   : webkit_website_data_manager_new(
                                         "base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr));
    auto web_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_local_scheme(web_context.get(), shared);

    auto app = std::make_unique<GtkApp>(shared, builder, data);
    if (auto r = app->init_plugins(builder); !r) return std::unexpected(r.error());
    return std::unique_ptr<Host>(std::make_unique<GtkHost>(
        shared, std::move(web_context), std::move(app), builder.setup_hook(), options_));
  }

 private:
  BackendOptions options_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(BackendOptions options) {
  return std::make_unique<GtkBackend>(options);
}

}  // namespace zorvin::platform::gtk
