// The user's keyring through the Secret Service (GNOME Keyring, KWallet,
// KeePassXC), reached with libsecret's asynchronous calls on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvin::platform::gtk {

// Starts connecting at once, unless the session has no bus: then no keyring
// is used and none is started. A connection that failed or timed out is
// tried again at the next call. Secrets are filed under a schema named
// schema_name. Through error_line: one line when the keyring is not used
// (with the reason), one when it answers again after that, one when a call
// waits for the user to unlock it, and one for each call that fails, saying
// what failed.
std::unique_ptr<Keyring> make_secret_service_keyring(
    std::string schema_name, std::function<void(std::string_view)> error_line);

}  // namespace zorvin::platform::gtk
