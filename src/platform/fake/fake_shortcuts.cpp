/*
 * Keeps an ordered list of registered shortcuts and passes test-raised events to the plugin's
 * handler, logging each step with shortcut_log_text.
 */
#include "platform/fake/fake_shortcuts.hpp"

#include <algorithm>
#include <cstdio>

namespace zorvin::platform::fake {

FakeGlobalShortcuts::FakeGlobalShortcuts(App& app, ShortcutHandler handler,
                                         std::shared_ptr<CallLog> log)
    : app_(app), handler_(std::move(handler)), log_(std::move(log)) {}

Result<> FakeGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  log_->add("shortcuts.register " + shortcut_log_text(shortcut));
  // Checked before the duplicate test, so even a first registration fails and nothing is recorded.
  if (register_error) return std::unexpected(*register_error);
  // The system refuses a combination that is registered already.
  if (std::ranges::find(registered_, shortcut) != registered_.end())
    return std::unexpected("HotKey already registered: " +
                           shortcut_log_text(shortcut));
  registered_.push_back(shortcut);
  return {};
}

void FakeGlobalShortcuts::fire(const Shortcut& shortcut, ShortcutState state) {
  log_->add("shortcuts.event " + shortcut_log_text(shortcut) +
            (state == ShortcutState::pressed ? " pressed" : " released"));
  // With no handler the event is still logged.
  if (handler_) handler_(app_, shortcut, state);
}

std::string shortcut_log_text(const Shortcut& s) {
  char text[48];
  // Modifiers and id print in hex with a 0x prefix, the id zero-padded to ten characters; e.g.
  // modifiers 0x4, key 65, id 0x12 give "0x4/65/0x00000012", while zero modifiers print as "0".
  std::snprintf(text, sizeof text, "%#x/%u/%#010x", s.modifiers, s.key_code,
                s.id);
  return text;
}

}  // namespace zorvin::platform::fake
