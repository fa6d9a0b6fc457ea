/*
 * Keeps, under one mutex, the value each variable had before the host first overrode it. The host
 * keeps its new values, while the environment built for started programs restores the originals,
 * or drops a variable that was unset.
 */
#include "platform/posix/environment.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace zorvin::platform::posix {

namespace {

// Guards given and the reads of the process environment that go with it, so each recorded value
// and the environ scan stay consistent.
std::mutex guard;
// Each variable's value as the host was given it (none: it was not set).
std::map<std::string, std::optional<std::string>, std::less<>> given;

}  // namespace

void set_for_this_process_only(const std::string& name, const std::string& value) {
  std::lock_guard lock(guard);
  // Only the first call for a name records anything, so after repeated sets the started programs
  // still get the value the host was given.
  if (!given.contains(name)) {
    const char* before = std::getenv(name.c_str());
    given.emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
  }
  setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> environment_for_programs() {
  std::lock_guard lock(guard);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    // The std::less<> comparator lets contains take this string_view name without building a
    // string.
    if (!given.contains(name)) out.emplace_back(entry);
  }
  // Names recorded as nullopt were unset before, so they are left out entirely.
  for (const auto& [name, value] : given)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> variables_set_for_this_process() {
  std::lock_guard lock(guard);
  return {given.begin(), given.end()};
}

}  // namespace zorvin::platform::posix
