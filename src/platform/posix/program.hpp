// Starting a program by its file name: where it is looked for, and how it is
// started so that it runs on independently of the host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvin::platform::posix {

// The folder of the running executable (from /proc/self/exe), if known.
std::optional<std::filesystem::path> executable_folder();

// The first folder that holds file_name: exe_folder, then each absolute
// entry of path_list (a PATH value) in order. Empty and relative entries are
// skipped, so the current folder is never searched. A directory of that name
// does not count.
std::optional<std::filesystem::path> find_program(
    std::string_view file_name,
    const std::optional<std::filesystem::path>& exe_folder,
    std::string_view path_list);

// Starts the program without arguments and without a shell, in a session of
// its own, with every signal at its default disposition and none blocked
// (whatever the host ignores or blocks), and returns as soon as it runs (or failed to start). Nothing is
// left to wait for: the intermediate child is reaped here and the program
// itself is adopted by init. Failure texts: the system's message for the
// error followed by " (os error <code>)".
Result<> spawn_detached(const std::filesystem::path& program);

// Between fork and exec (async-signal-safe): marks every descriptor above the
// standard handles close-on-exec, so that a started program inherits none of
// the host's. close_range_result is what close_range(3, ~0U,
// CLOSE_RANGE_CLOEXEC) returned; when it failed (Linux before 5.11 refuses
// the flag, before 5.9 has no such call) each open descriptor is marked one
// by one.
void mark_inherited_close_on_exec(long close_range_result);

// find_program + spawn_detached; "program not found" when no folder holds it.
Result<> start_program(std::string_view file_name,
                       const std::optional<std::filesystem::path>& exe_folder,
                       std::string_view path_list);

}  // namespace zorvin::platform::posix
