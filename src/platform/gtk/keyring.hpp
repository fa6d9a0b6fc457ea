// The user's keyring through the Secret Service (GNOME Keyring, KWallet,
// KeePassXC), reached with libsecret's asynchronous calls on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

// Starts connecting at once. Secrets are filed under a schema named
// schema_name; the first failure to reach the keyring writes one line,
// naming the reason, through error_line.
std::unique_ptr<Keyring> make_secret_service_keyring(
    std::string schema_name, std::function<void(std::string_view)> error_line);

}  // namespace zorvin::platform::gtk
