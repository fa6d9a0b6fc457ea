// The host's command bridge: how one page call is checked, dispatched and
// answered. Free of any toolkit so that the same logic runs on every backend
// and under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "access/access_control.hpp"
#include "platform/bridge/store.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::bridge {

// The app's own page origin, under which the asset set is served.
inline constexpr std::string_view LOCAL_ORIGIN = "zorvin://localhost";
// The name of the script message channel the bridge posts to.
inline constexpr std::string_view MESSAGE_CHANNEL = "zorvinHost";

// One page call as the injected bridge posts it (a JSON text).
struct PageCall {
  std::string doc;  // the calling document's nonce, echoed in the answer
  std::uint64_t id = 0;
  std::string command;  // empty when it could not be read
  std::variant<Json, Bytes> payload;
  std::optional<std::string> key;
  std::string origin;  // the calling document's URL as the bridge saw it
  // Set when the call can be answered but not run: its ids (and perhaps its
  // key and command) could be read, the rest could not. The failure text it
  // is answered with.
  std::optional<std::string> unreadable;
};

// Parses a posted message. A message whose document nonce and call id
// cannot be read is an error, which says what is wrong without quoting the
// message (which may hold a key); any later fault makes an unreadable call.
Result<PageCall> parse_page_call(std::string_view text);

// True for URLs under the app's own origin.
bool is_local_url(std::string_view url);

// Local only when both the page view's current address and the address the
// calling document reported lie under the app's own origin.
access::CallOrigin classify_origin(std::string_view webview_uri,
                                   std::string_view reported);

// Where a call came from, as the backend knows it.
struct CallSource {
  std::string window_label;
  std::string webview_label;
  std::string webview_uri;
};

class CommandBridge {
 public:
  struct Config {
    std::string invoke_key;
    Dispatcher dispatcher;  // empty: every own command is "not found"
    // The application-information texts and the platform's own version.
    std::string app_name, app_version, app_identifier, platform_version;
    // Set when the store plugin was added.
    std::optional<std::filesystem::path> store_folder;
    bool global_shortcut_plugin = false;
    // Receives the one error-stream line of a dropped call.
    std::function<void(std::string_view)> error_line;
  };

  CommandBridge(Config config,
                std::shared_ptr<const access::AccessControl> acl);

  // Checks and runs one call, then answers it through responder exactly
  // once. A call with a missing or wrong invoke key is dropped: nothing runs,
  // the responder is never used, and one line goes to the error stream. An
  // unreadable call gets its failure text (or the access list's refusal).
  void deliver(App& app, PageCall call, const CallSource& source,
               Responder& responder);

  // Writes a line for a message that could not be read as a call.
  void drop_malformed(std::string_view why);

 private:
  // A granted platform command; false when no group knows it.
  bool run_platform(App& app, const PageCall& call, const CallSource& source,
                    Responder& responder);

  Config config_;
  std::shared_ptr<const access::AccessControl> acl_;
  std::unique_ptr<StoreCollection> stores_;
};

}  // namespace zorvin::platform::bridge
