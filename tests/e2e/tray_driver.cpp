/*
 * Drives the tray side of a host session on an X display, for the end-to-end tests. Tray finds the
 * host's main window and its tray icon window by process id and position, polls whether the main
 * window is mapped, and clicks through xdotool. window_ready or ready must run first, since main_
 * and tray_ stay unset until then.
 */
#include "e2e/tray_driver.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <string>

namespace zorvin::e2e::tray {

WindowQuery windows_of(pid_t pid, int min_size) {
  WindowQuery q;
  q.pid = pid;
  q.min_size = min_size;
  return q;
}

::Window active_window(const Display& d) {
  auto r = run_command({"xdotool", "getactivewindow"},
                       {{"DISPLAY", d.name()}}, 10s);
  // xdotool prints the window id in decimal; a failing run gives 0, which no window has.
  return r.status == 0 ? std::stoul(r.output) : 0;
}

// XSync sends pending requests first so the property read reflects them; Xlib returns format-32
// data as longs, and 0 is returned when the property is missing.
long wm_state(const Display& d, ::Window w) {
  Atom a = XInternAtom(d.x(), "WM_STATE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long state = 0;
  XSync(d.x(), False);
  if (XGetWindowProperty(d.x(), w, a, 0, 2, False, a, &type, &format, &n,
                         &after, &data) == Success &&
      data && n >= 1 && format == 32)
    state = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return state;
}

bool big_window_mapped(MapRecorder& recorder, int min_width) {
  const auto& created = recorder.poll();
  return std::any_of(created.begin(), created.end(), [&](const auto& c) {
    return c.mapped && c.width >= min_width;
  });
}

bool Tray::window_ready() {
  auto main = host_.wait_main_window();
  if (main) main_ = main->id;
  return main.has_value();
}

bool Tray::ready() {
  // Once the main window exists, the icon is searched for up to 20 s.
  return window_ready() && wait_until([&] { return (tray_ = find_icon()) != 0; }, 20s);
}

bool Tray::mapped() const {
  auto w = window_info(d_, main_);
  return w && w->mapped;
}

bool Tray::becomes(bool mapped, Millis timeout) const {
  return wait_until([&] { return this->mapped() == mapped; }, timeout, 5ms);
}

// True when the mapped state holds for 700 ms, checked at a 20 ms step.
bool Tray::stays(bool mapped) const {
  return !wait_until([&] { return this->mapped() != mapped; }, 700ms, 20ms);
}

bool Tray::focused() const {
  return wait_until([&] { return active_window(d_) == main_; }, 20s);
}

::Window Tray::find_icon() const {
  for (const auto& w : find_windows(d_, windows_of(host_.process().pid())))
    if (w.width <= 64 && w.height <= 64 && w.y >= d_.height() - 64 && w.x >= 0)
      return w.id;
  return 0;
}

bool Tray::click_icon(int button) const {
  auto w = window_info(d_, tray_);
  return w && click(d_, w->x + w->width / 2, w->y + w->height / 2, button);
}

bool Tray::press_and_release_away(int button) const {
  auto w = window_info(d_, tray_);
  if (!w) return false;
  const std::string b = std::to_string(button);
  // Presses on the icon, moves 300 pixels up and left, clamped at 0, and releases there.
  return xdotool(d_, {"mousemove", std::to_string(w->x + w->width / 2),
                      std::to_string(w->y + w->height / 2), "mousedown", b, "sleep", "0.2",
                      "mousemove", std::to_string(std::max(0, w->x - 300)),
                      std::to_string(std::max(0, w->y - 300)), "sleep", "0.2", "mouseup", b});
}

std::optional<Process> Tray::start_double_click() const {
  auto w = window_info(d_, tray_);
  if (!w) return std::nullopt;
  // Returns the running xdotool, so the test can act while its two clicks of button 1, 120 ms
  // apart, go on.
  return Process::start({"xdotool", "mousemove", std::to_string(w->x + w->width / 2),
                         std::to_string(w->y + w->height / 2), "click", "--repeat",
                         "2", "--delay", "120", "1"},
                        {{{"DISPLAY", d_.name()}}, {}, {}});
}

std::optional<WindowInfo> Tray::menu() const {
  for (auto& w : find_windows(d_, windows_of(host_.process().pid(), 40)))
    if (w.id != main_ && w.id != tray_ && w.x >= 0 && w.y >= 0) return w;
  return std::nullopt;
}

std::optional<WindowInfo> Tray::open_menu() const {
  std::optional<WindowInfo> m;
  if (!click_icon(3)) return m;
  wait_until([&] { return (m = menu()).has_value(); }, 20s);
  return m;
}

bool Tray::choose(int row) const {
  auto m = open_menu();
  if (!m) return false;
  // Row 0 is clicked a quarter of the way down, any other row three quarters: a menu at y 500 of
  // height 80 gives 521 or 559.
  const int y = row == 0 ? m->y + m->height / 4 + 1 : m->y + m->height * 3 / 4 - 1;
  return click(d_, m->x + m->width / 2, y);
}

bool Tray::shortcut() const { return xdotool(d_, {"key", "ctrl+shift+a"}); }

}  // namespace zorvin::e2e::tray
