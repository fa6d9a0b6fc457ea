#pragma once

#include "platform/platform.hpp"

namespace zorvin::lib {

// Assembles and runs the host on the given backend; returns the process's
// exit status (101 after a fatal start-up error).
int run_app_on(platform::Backend& backend);
// The program's entry: the desktop backend; never returns.
[[noreturn]] void run_app();

}  // namespace zorvin::lib
