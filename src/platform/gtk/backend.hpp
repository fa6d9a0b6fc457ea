// The desktop backend: GTK 3 and WebKitGTK on X11.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

struct BackendOptions {
  // Test builds only: a fake microphone and camera in the page view, and
  // the page's console messages on standard output.
  bool mock_capture_devices = false;
  bool page_console_to_stdout = false;
};

std::unique_ptr<Backend> make_backend(BackendOptions options = {});

}  // namespace zorvin::platform::gtk
