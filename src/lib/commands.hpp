// The program's own page commands and their dispatcher.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/platform.hpp"

namespace zorvin::lib {

// Success carries nothing; failure carries the text the page receives.
using CommandOutcome = platform::Result<>;

// The provider keys in the user's keyring: store_key {provider, key},
// read_key {provider} (the key, or null when none is stored) and delete_key
// {provider}. Answered once the keyring has answered. The object holds the
// calls of each provider not finished yet, for as long as the dispatcher
// that owns it.
struct KeyCallQueues;
class KeyCommands {
 public:
  KeyCommands();
  ~KeyCommands();
  KeyCommands(const KeyCommands&) = delete;
  KeyCommands& operator=(const KeyCommands&) = delete;
  // False when the name is not a key command.
  bool handle(platform::InvokeRequest& request);

 private:
  std::shared_ptr<KeyCallQueues> queues_;
};
bool is_key_command(std::string_view name);

bool handle_invoke(platform::InvokeRequest& request, KeyCommands& keys);
// The dispatcher start-up installs: handle_invoke with key commands of its own.
platform::Dispatcher invoke_handler();
CommandOutcome open_url(platform::App& app, std::string url);
CommandOutcome open_app(platform::App& app, std::string target);

// The one string argument `key` of command `name`, or the refusal text.
platform::Result<std::string> read_string_arg(
    const std::variant<platform::Json, platform::Bytes>& payload,
    std::string_view name, std::string_view key);

}  // namespace zorvin::lib
