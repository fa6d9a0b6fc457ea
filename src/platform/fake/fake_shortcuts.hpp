// The global-shortcut facility: keeps registrations and lets a test raise
// press and release events through the plugin's handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/call_log.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::fake {

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  FakeGlobalShortcuts(App& app, ShortcutHandler handler,
                      std::shared_ptr<CallLog> log);

  // Registering fails with this text, as when another program holds the
  // combination; e.g. "HotKey already registered: Ctrl+Shift+A".
  std::optional<std::string> register_error;

  Result<> register_shortcut(const Shortcut& shortcut) override;
  const std::vector<Shortcut>& registered() const override { return registered_; }

  // Calls the plugin's handler, as the system would for this shortcut.
  void fire(const Shortcut& shortcut, ShortcutState state);
  bool has_handler() const { return static_cast<bool>(handler_); }

 private:
  App& app_;
  ShortcutHandler handler_;
  std::shared_ptr<CallLog> log_;
  std::vector<Shortcut> registered_;
};

std::string shortcut_log_text(const Shortcut& s);

}  // namespace zorvin::platform::fake
