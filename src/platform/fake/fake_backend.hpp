// A backend whose host runs only the first-event sequence (create the
// configured windows, run the setup hook), then a test's script in place of
// the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_app.hpp"

namespace zorvin::platform::fake {

// What the builder held when the host was built.
struct BuiltHost {
  std::string invoke_key;
  std::vector<std::string> plugin_names;  // in the order they were added
  // Shortcuts the global-shortcut plugin was built with (none if absent).
  std::vector<Shortcut> plugin_shortcuts;
  bool shortcut_handler = false;
  bool dispatcher = false;
  bool setup_hook = false;
};

class FakeBackend : public Backend {
 public:
  // run() returns this when the script left no exit request: the real loop
  // would still be running.
  static constexpr int STILL_RUNNING = -1;

  explicit FakeBackend(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}

  // ---- set-up by tests
  std::string invoke_key = "fake-invoke-key";
  std::optional<std::string> create_builder_error;
  std::optional<std::string> build_error;
  std::optional<std::string> create_window_error;
  // Runs on the app after it is made, before the first event (e.g. to set
  // failures).
  std::function<void(FakeApp&)> prepare;
  // Runs in place of the event loop once set-up succeeded.
  std::function<void(FakeApp&)> while_running;

  // ---- what happened
  std::shared_ptr<CallLog> log() const { return log_; }
  const std::optional<BuiltHost>& built() const { return built_; }
  // The app of the last built host; stays after the host is gone.
  std::shared_ptr<FakeApp> app() const { return app_; }
  // Lines the host wrote to its error stream.
  const std::vector<std::string>& error_lines() const { return error_lines_; }

  Result<HostBuilder> create_builder() override;
  Result<std::unique_ptr<Host>> build(
      HostBuilder builder, context::ApplicationContext context) override;

  // Used by the host.
  void write_error(std::string line);

 private:
  std::shared_ptr<CallLog> log_;
  std::optional<BuiltHost> built_;
  std::shared_ptr<FakeApp> app_;
  std::vector<std::string> error_lines_;
};

}  // namespace zorvin::platform::fake
