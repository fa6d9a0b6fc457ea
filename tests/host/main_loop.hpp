// Tests that drive a page view in-process run GLib's main loop while they wait.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zorvin::platform::gtk {

// Runs the main loop until condition holds or timeout passes.
inline bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zorvin::platform::gtk
