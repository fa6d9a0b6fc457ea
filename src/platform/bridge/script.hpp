// The page's side of the bridge: the script injected at document start, and
// the script that settles one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvin::platform::bridge {

// Defines window.__ZORVIN_HOST__ with invoke(cmd, args, options). Each call
// is posted as a JSON text to the message channel with the invoke key, the
// document's nonce, a call id and the document's address; its promise stays
// pending until the host settles that id. The key is written first, so
// that the host can check it before reading anything else; a call whose
// text is longer than max_length is refused at once, unsent.
std::string bridge_script(std::string_view invoke_key,
                          std::string_view channel, std::size_t max_length);

// Settles call id of document doc: resolves with value, or rejects with it.
std::string settle_script(std::string_view doc, std::uint64_t id, bool ok,
                          const Json& value);

}  // namespace zorvin::platform::bridge
