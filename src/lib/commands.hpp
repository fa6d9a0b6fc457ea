// The program's own page commands and their dispatcher.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace zorvin::lib {

// Success carries nothing; failure carries the text the page receives.
using CommandOutcome = platform::Result<>;

bool handle_invoke(platform::InvokeRequest& request);
CommandOutcome open_url(platform::App& app, std::string url);
CommandOutcome open_app(platform::App& app, std::string target);

}  // namespace zorvin::lib
