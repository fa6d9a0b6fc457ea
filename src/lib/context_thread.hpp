// A thread of its own, with a chosen stack size and name, that the caller
// waits for.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace zorvin::lib {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Runs task on the new thread and returns once it has finished. The error is
// the system's text for a thread that cannot be started.
platform::Result<> run_on_own_thread(const std::string& name,
                                     std::size_t stack_size,
                                     std::function<void()> task);

}  // namespace zorvin::lib
