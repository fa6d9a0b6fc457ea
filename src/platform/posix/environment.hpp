// Variables the host sets for itself alone: the programs it starts get the
// environment the host was given.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvin::platform::posix {

// Sets name to value in this process; a program started later sees the value
// the variable had before the first such call (or no such variable).
void set_for_this_process_only(const std::string& name, const std::string& value);

// This process's environment as "name=value" texts, with the variables of
// set_for_this_process_only put back as they were.
std::vector<std::string> environment_for_programs();

// The variables of set_for_this_process_only, each with the value it had
// before (none: it was not set), for a starter that takes changes to its
// own environment rather than a whole one.
std::vector<std::pair<std::string, std::optional<std::string>>> variables_set_for_this_process();

}  // namespace zorvin::platform::posix
