// A window that only keeps flags: visible, minimized, focused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/call_log.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::fake {

class FakeWindow : public Window {
 public:
  FakeWindow(std::string label, std::shared_ptr<CallLog> log);

  // State, set freely by tests.
  bool visible = true;
  bool minimized = false;  // kept across hide and show
  bool focused = false;
  bool closed = false;     // a close request that nobody refused

  // When set, the operation fails with this text and changes nothing.
  std::optional<std::string> is_visible_error;
  std::optional<std::string> show_error;
  std::optional<std::string> hide_error;
  std::optional<std::string> set_focus_error;

  // Delivers an event to every listener in order, as the host would; an
  // unrefused close request closes the window. Returns the event as the
  // listeners left it.
  WindowEvent fire(WindowEvent::Kind kind);
  std::size_t listener_count() const { return listeners_.size(); }

 protected:
  Result<bool> do_is_visible() override;
  Result<> do_show() override;
  Result<> do_hide() override;
  Result<> do_set_focus() override;
  void do_on_window_event(WindowEventListener listener) override;

 private:
  void log(const std::string& op) { log_->add(label() + "." + op); }

  std::shared_ptr<CallLog> log_;
  std::vector<WindowEventListener> listeners_;
};

const char* window_event_name(WindowEvent::Kind kind);

}  // namespace zorvin::platform::fake
