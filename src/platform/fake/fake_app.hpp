// The in-memory application: windows by label, the global-shortcut facility,
// menus and tray icons, the page-call dispatcher, and exit requests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "platform/fake/call_log.hpp"
#include "platform/fake/fake_keyring.hpp"
#include "platform/fake/fake_responder.hpp"
#include "platform/fake/fake_shortcuts.hpp"
#include "platform/fake/fake_tray.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::fake {

// A context fit for tests: identifier, the one window "main" and a 32x32
// default window icon over constant pixels; no assets, no access control.
context::ApplicationContext test_context();
// The pixels test_context()'s icon refers to.
std::span<const std::uint8_t> test_icon_pixels();

class FakeApp : public App {
 public:
  explicit FakeApp(std::shared_ptr<CallLog> log = std::make_shared<CallLog>(),
                   context::ApplicationContext context = test_context());

  // ---- set-up by tests
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  // Replaces the global-shortcut facility; with no handler the presses reach
  // nobody. remove_global_shortcuts() makes global_shortcut() null.
  FakeGlobalShortcuts& install_global_shortcuts(ShortcutHandler handler);
  void remove_global_shortcuts() { shortcuts_.reset(); }
  void set_dispatcher(Dispatcher dispatcher) {
    dispatcher_ = std::move(dispatcher);
  }
  // Gives the app a keyring; without one keyring() is null.
  FakeKeyring& install_keyring() {
    keyring_ = std::make_unique<FakeKeyring>(log_);
    return *keyring_;
  }
  FakeKeyring* fake_keyring() const { return keyring_.get(); }

  // When set, the operation fails with the text.
  std::map<std::string, std::string> menu_item_errors;  // by item id
  std::optional<std::string> menu_error;
  std::optional<std::string> tray_icon_error;
  std::optional<std::string> open_url_error;
  std::optional<std::string> start_program_error;

  // ---- what happened
  std::shared_ptr<CallLog> log() const { return log_; }
  std::shared_ptr<FakeWindow> window(const std::string& label) const;
  FakeGlobalShortcuts* shortcuts() const { return shortcuts_.get(); }
  const std::vector<std::shared_ptr<FakeMenuItem>>& menu_items() const {
    return menu_items_;
  }
  const std::vector<std::shared_ptr<FakeMenu>>& menus() const {
    return menus_;
  }
  const std::vector<std::shared_ptr<FakeTrayIcon>>& tray_icons() const {
    return tray_icons_;
  }
  std::optional<int> exit_code() const { return exit_code_; }
  const std::vector<std::string>& opened_urls() const { return urls_; }
  const std::vector<std::string>& started_programs() const {
    return programs_;
  }

  // ---- events, as the host would deliver them
  // Every tray icon's menu handler hears every menu event.
  void fire_menu_event(const std::string& id);
  // Runs the dispatcher; an unknown command (or none installed) is answered
  // "Command <name> not found", as the platform does.
  void invoke(const std::string& command, std::variant<Json, Bytes> payload,
              Responder& responder);
  // The exit clean-up: every tray icon leaves, every window hides.
  void run_exit_cleanup();

  // ---- App
  const context::ApplicationContext& context() const override {
    return context_;
  }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  void exit(int code) override;
  GlobalShortcuts* global_shortcut() override { return shortcuts_.get(); }
  Result<std::shared_ptr<MenuItem>> create_menu_item(
      MenuItemOptions options) override;
  Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items) override;
  Result<std::shared_ptr<TrayIcon>> build_tray_icon(
      TrayIconOptions options) override;
  Result<> open_url(const std::string& url) override;
  Result<> start_program(const std::string& file_name) override;
  Keyring* keyring() override { return keyring_.get(); }

 private:
  std::shared_ptr<CallLog> log_;
  context::ApplicationContext context_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::unique_ptr<FakeGlobalShortcuts> shortcuts_;
  Dispatcher dispatcher_;
  std::unique_ptr<FakeKeyring> keyring_;
  std::vector<std::shared_ptr<FakeMenuItem>> menu_items_;
  std::vector<std::shared_ptr<FakeMenu>> menus_;
  std::vector<std::shared_ptr<FakeTrayIcon>> tray_icons_;
  std::optional<int> exit_code_;
  std::vector<std::string> urls_;
  std::vector<std::string> programs_;
};

}  // namespace zorvin::platform::fake
