// Drives the program's tray icon, menu, shortcut and main window on an
// e2e display, for the tray tests and the toggle benchmark.
#pragma once

#include <optional>

#include "e2e/harness.hpp"

namespace zorvin::e2e::tray {

// A click at a point. Not xdotool's "mousemove --sync", which stalls for
// seconds when the pointer is already there (a second click on the icon).
// Windows of one process.
WindowQuery windows_of(pid_t pid, int min_size = 0);
::Window active_window(const Display& d);
// WM_STATE as the window manager keeps it: 1 normal, 3 iconic, 0 withdrawn
// (or none).
long wm_state(const Display& d, ::Window w);
// Whether a window of at least min_width pixels was mapped since the
// recorder started.
bool big_window_mapped(MapRecorder& recorder, int min_width = 200);

// The program with its tray icon and menu found on the screen.
class Tray {
 public:
  Tray(const Display& display, HostSession& host) : d_(display), host_(host) {}

  // Waits for the main window and the XEmbed tray icon; false if either
  // is missing.
  bool ready();
  // Waits for the main window only.
  bool window_ready();

  Process& process() { return host_.process(); }
  ::Window main() const { return main_; }

  bool mapped() const;
  // Waits until the window is (or is not) mapped.
  bool becomes(bool mapped, Millis timeout = 20s) const;
  // No change for a while, so that a late or second toggle would show.
  bool stays(bool mapped) const;
  bool focused() const;

  // The icon trayer embeds: a small window of ours inside its panel at the
  // bottom of the screen; 0 when there is none.
  ::Window find_icon() const;
  bool click_icon(int button) const;
  // Presses a button on the icon, moves the pointer well away and releases
  // it there: how a person takes back a click.
  bool press_and_release_away(int button) const;
  // Starts a left double click and returns at once, so that the caller can
  // watch what happens between the two clicks.
  std::optional<Process> start_double_click() const;

  // A popup of ours that is neither the main window nor the icon.
  std::optional<WindowInfo> menu() const;
  std::optional<WindowInfo> open_menu() const;
  // Rows of the two-item menu: "Show ZORVIN" on top, then "Quit".
  bool choose(int row) const;

  bool shortcut() const;

 private:
  const Display& d_;
  HostSession& host_;
  ::Window main_ = 0;
  ::Window tray_ = 0;
};

}  // namespace zorvin::e2e::tray
