// The page's side of the bridge: the script injected at document start, and
// the script that settles one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvin::platform::bridge {

// The name of the script message channel that the bridge posts to: drawn
// for each launch from the OS random source, like the invoke key, and known
// only to the injected bridge. A page cannot list the channels it could post
// to, so it reaches the host only through the bridge and the bounds below;
// a post to any other name fails in the page and costs the host nothing.
Result<std::string> draw_channel_name();

// Defines window.__ZORVIN_HOST__ with invoke(cmd, args, options). Each call
// is posted as a JSON text to the channel with the invoke key, the
// document's nonce, a call id and the document's address; its promise stays
// pending until the host settles that id. The key is written first, so
// that the host can check it before reading anything else. A call whose
// text is longer than the host reads is refused at once, unsent: longer than
// MAX_MESSAGE_LENGTH from the app's own page, than REMOTE_HEAD_LENGTH from a
// page of another origin (all of whose calls the host refuses).
std::string bridge_script(std::string_view invoke_key, std::string_view channel);

// Settles call id of document doc: resolves with value, or rejects with it.
std::string settle_script(std::string_view doc, std::uint64_t id, bool ok,
                          const Json& value);

}  // namespace zorvin::platform::bridge
