// Variables the host sets for itself alone: the programs it starts get the
// environment the host was given.
#pragma once

#include <string>
#include <vector>

namespace zorvin::platform::posix {

// Sets name to value in this process; a program started later sees the value
// the variable had before the first such call (or no such variable).
void set_for_this_process_only(const std::string& name, const std::string& value);

// This process's environment as "name=value" texts, with the variables of
// set_for_this_process_only put back as they were.
std::vector<std::string> environment_for_programs();

}  // namespace zorvin::platform::posix
