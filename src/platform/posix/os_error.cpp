#include <cstring>

#include "platform/concat.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform {

std::string os_error_text(int code) {
  // strerrordesc_np is locale-independent; strerror follows LC_MESSAGES,
  // which GTK sets from the user's environment.
  const char* text = strerrordesc_np(code);
  return concat(text ? text : "Unknown error", " (os error ", code, ")");
}

}  // namespace zorvin::platform
