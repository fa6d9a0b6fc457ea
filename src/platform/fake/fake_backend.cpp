/*
 * Records what a host builder held, then makes a FakeApp and a FakeHost whose run() performs the
 * first-event sequence instead of an event loop. The backend keeps the app and shares it with the
 * host, so tests can inspect it after the host is gone. run() logs each step. It stops with 101
 * through write_error when window creation or the setup hook fails. Otherwise it returns the exit
 * code the script requested, or STILL_RUNNING.
 */
#include "platform/fake/fake_backend.hpp"

namespace zorvin::platform::fake {

namespace {

class FakeHost : public Host {
 public:
  FakeHost(FakeBackend& backend, std::shared_ptr<FakeApp> app,
           SetupHook setup)
      : backend_(backend), app_(std::move(app)), setup_(std::move(setup)) {}

  int run() override {
    backend_.log()->add("host.run");
    // prepare runs before any window exists, so a test can alter the app before the sequence reads
    // it.
    if (backend_.prepare) backend_.prepare(*app_);
    // The first event: the configured windows, then the setup hook.
    if (backend_.create_window_error) {
      backend_.write_error("Failed to setup app: " +
                           *backend_.create_window_error);
      // 101 is also the code the GTK host returns when its set-up fails.
      return 101;
    }
    for (const auto& w : app_->context().config.windows) {
      if (!w.create) continue;
      backend_.log()->add("host.create_window " + w.label);
      auto window = app_->add_window(w.label);
      window->visible = w.visible;
      // Focus requires visibility; e.g. visible=false with focus=true gives focused=false.
      window->focused = w.visible && w.focus;
    }
    if (setup_) {
      backend_.log()->add("host.setup");
      // A failing hook returns before while_running, so the test's script never runs and no exit
      // code is read.
      if (auto r = setup_(*app_); !r) {
        backend_.write_error(
            "Failed to setup app: error encountered during setup hook: " +
            r.error());
        return 101;
      }
    }
    if (backend_.while_running) backend_.while_running(*app_);
    if (auto code = app_->exit_code()) {
      // Exit cleanup runs only when an exit was requested; STILL_RUNNING leaves the app untouched.
      app_->run_exit_cleanup();
      return *code;
    }
    return FakeBackend::STILL_RUNNING;
  }

 private:
  FakeBackend& backend_;
  std::shared_ptr<FakeApp> app_;
  SetupHook setup_;
};

}  // namespace

void FakeBackend::write_error(std::string line) {
  log_->add("host.error " + line);
  // The logged line and the stored line carry the same text, so a test can check either.
  error_lines_.push_back(std::move(line));
}

Result<HostBuilder> FakeBackend::create_builder() {
  log_->add("backend.create_builder");
  if (create_builder_error) return std::unexpected(*create_builder_error);
  return HostBuilder(invoke_key);
}

Result<std::unique_ptr<Host>> FakeBackend::build(
    HostBuilder builder, context::ApplicationContext context) {
  BuiltHost b;
  b.invoke_key = builder.invoke_key();
  for (const auto& p : builder.plugins()) {
    b.plugin_names.emplace_back(plugin_name(p));
    if (auto* gs = std::get_if<GlobalShortcutPlugin>(&p)) {
      // With more than one shortcut plugin, the last one's shortcuts and handler flag are kept.
      b.plugin_shortcuts = gs->shortcuts;
      b.shortcut_handler = static_cast<bool>(gs->handler);
    }
  }
  b.dispatcher = static_cast<bool>(builder.dispatcher());
  b.setup_hook = static_cast<bool>(builder.setup_hook());
  std::string names;
  // Names are comma-joined with no trailing comma; e.g. names a and b give "backend.build a,b".
  for (const auto& n : b.plugin_names) names += (names.empty() ? "" : ",") + n;
  log_->add("backend.build " + names);
  // Stored before build_error is checked, so a failed build still shows what was requested; each
  // build replaces the previous record.
  built_ = b;
  if (build_error) return std::unexpected(*build_error);

  app_ = std::make_shared<FakeApp>(log_, std::move(context));
  // Called before the plugin loop; with no global-shortcut plugin nothing is installed afterwards.
  app_->remove_global_shortcuts();
  for (const auto& p : builder.plugins())
    if (auto* gs = std::get_if<GlobalShortcutPlugin>(&p))
      app_->install_global_shortcuts(gs->handler);
  app_->set_dispatcher(builder.dispatcher());
  // The host keeps a reference to this backend, so the backend must outlive it.
  return std::make_unique<FakeHost>(*this, app_, builder.setup_hook());
}

}  // namespace zorvin::platform::fake
