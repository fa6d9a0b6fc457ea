// The program's own page commands and their dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/platform.hpp"

namespace zorvin::lib {

// Success carries nothing; failure carries the text the page receives.
using CommandOutcome = platform::Result<>;

bool handle_invoke(platform::InvokeRequest& request);
CommandOutcome open_url(platform::App& app, std::string url);
CommandOutcome open_app(platform::App& app, std::string target);

// The one string argument `key` of command `name`, or the refusal text.
platform::Result<std::string> read_string_arg(
    const std::variant<platform::Json, platform::Bytes>& payload,
    std::string_view name, std::string_view key);

// The provider keys in the user's keyring: store_key {provider, key},
// read_key {provider} (the key, or null when none is stored) and delete_key
// {provider}. Answered once the keyring has answered.
bool is_key_command(std::string_view name);
bool handle_key_command(platform::InvokeRequest& request);

}  // namespace zorvin::lib
