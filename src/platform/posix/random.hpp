#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.hpp"

namespace zorvin::platform::posix {

// bytes random bytes from the kernel (getrandom(2)), as lower-case hex.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace zorvin::platform::posix
