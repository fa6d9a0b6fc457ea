// The desktop backend: GTK 3 and WebKitGTK on X11.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace zorvin::platform::gtk
