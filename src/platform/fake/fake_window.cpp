/*
 * Fake windows log every operation under the window's label. A test-set error text makes the
 * operation fail at once; otherwise it updates the visible, focused and closed flags. fire hands
 * one event to the listeners in the order they were added, then closes the window if a close
 * request was left unprevented.
 */
#include "platform/fake/fake_window.hpp"

namespace zorvin::platform::fake {

FakeWindow::FakeWindow(std::string label, std::shared_ptr<CallLog> log)
    : Window(std::move(label)), log_(std::move(log)) {}

Result<bool> FakeWindow::do_is_visible() {
  log("is_visible");
  if (is_visible_error) return std::unexpected(*is_visible_error);
  return visible;
}

Result<> FakeWindow::do_show() {
  log("show");
  if (show_error) return std::unexpected(*show_error);
  visible = true;
  return {};
}

Result<> FakeWindow::do_hide() {
  log("hide");
  if (hide_error) return std::unexpected(*hide_error);
  visible = false;
  // Hiding drops focus; minimized stays as it was.
  focused = false;
  return {};
}

Result<> FakeWindow::do_set_focus() {
  log("set_focus");
  if (set_focus_error) return std::unexpected(*set_focus_error);
  // Focus goes only to a visible, unminimized window; otherwise the call succeeds but changes
  // nothing.
  if (visible && !minimized) focused = true;
  return {};
}

void FakeWindow::do_on_window_event(WindowEventListener listener) {
  log("on_window_event");
  listeners_.push_back(std::move(listener));
}

WindowEvent FakeWindow::fire(WindowEvent::Kind kind) {
  log(std::string("event ") + window_event_name(kind));
  WindowEvent event(kind);
  // All listeners share one event object, so a prevention by an early listener is seen by later
  // ones and by the check below.
  for (auto& listener : listeners_) listener(event);
  // A prevented close leaves every flag unchanged and logs no "closed".
  if (kind == WindowEvent::Kind::close_requested && !event.close_prevented()) {
    closed = true;
    visible = false;
    focused = false;
    log("closed");
  }
  return event;
}

const char* window_event_name(WindowEvent::Kind kind) {
  using K = WindowEvent::Kind;
  switch (kind) {
    case K::resized: return "resized";
    case K::moved: return "moved";
    case K::close_requested: return "close_requested";
    case K::destroyed: return "destroyed";
    case K::focused: return "focused";
    case K::unfocused: return "unfocused";
    case K::scale_factor_changed: return "scale_factor_changed";
    case K::drag_drop: return "drag_drop";
    case K::theme_changed: return "theme_changed";
  }
  return "?";
}

}  // namespace zorvin::platform::fake
