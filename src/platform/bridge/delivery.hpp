// The host's command bridge: how one page call is checked, dispatched and
// answered. Free of any toolkit so that the same logic runs on every backend
// and under test.
#pragma once

#include <chrono>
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

// The longest message the host reads, in the page's text units (UTF-16 code
// units, JavaScript's string length). The largest call the page itself makes
// is store_key with the user's key: a 10 MB key pasted by mistake still fits,
// with the call around it and room for escapes. The bridge refuses a longer
// call itself; the host drops one unread.
inline constexpr std::size_t MAX_MESSAGE_LENGTH = std::size_t{16} << 20;
// How much of a call from a page of another origin is read: enough for its
// ids and command name, which are all that its refusal needs. The bridge in
// such a page sends no longer call.
inline constexpr std::size_t REMOTE_HEAD_LENGTH = std::size_t{64} << 10;

// A message as the page posted it, read only as far as each check needs, so
// that a flood of messages without the invoke key costs next to nothing.
class PostedMessage {
 public:
  virtual ~PostedMessage() = default;
  // The length in the page's text units; none when it is not a text.
  virtual std::optional<std::size_t> length() const = 0;
  // The first n units (fewer when shorter), as UTF-8.
  virtual std::string head(std::size_t n) const = 0;
  // The whole text, as UTF-8.
  virtual std::string text() const = 0;
};

// The error-stream lines of dropped calls: the first few as they are, then
// how many more were dropped, at most once a second. A quiet second ends a
// burst, and the next drop is told in full again.
class DropLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int FIRST_LINES = 5;
  static constexpr Clock::duration EVERY = std::chrono::seconds(1);

  DropLines(std::function<void(std::string_view)> write,
            std::function<Clock::time_point()> now);
  void drop(std::string_view line);
  // Writes the count of the drops not told yet, once a second has passed
  // since the last line.
  void flush();
  // Whether a count waits to be written (call flush() within a second).
  bool count_due() const { return untold_ > 0; }

 private:
  void tell_count(Clock::time_point now);

  std::function<void(std::string_view)> write_;
  std::function<Clock::time_point()> now_;
  int told_ = 0;               // full lines of this burst
  std::uint64_t untold_ = 0;   // drops since the last line
  std::optional<Clock::time_point> last_drop_, last_line_;
};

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
    // Receives the error-stream lines of dropped calls.
    std::function<void(std::string_view)> error_line;
    // The clock of the drop lines; the steady clock when empty.
    std::function<DropLines::Clock::time_point()> now;
  };

  CommandBridge(Config config,
                std::shared_ptr<const access::AccessControl> acl);

  // Checks and runs one call, then answers it through responder exactly
  // once. A call with a missing or wrong invoke key is dropped: nothing runs,
  // the responder is never used, and one line goes to the error stream. An
  // unreadable call gets its failure text (or the access list's refusal).
  void deliver(App& app, PageCall call, const CallSource& source,
               Responder& responder);

  // Takes one posted message: drops it unread unless it begins with the
  // launch's invoke key (the bridge writes the key first) and is no longer
  // than MAX_MESSAGE_LENGTH; from a page of another origin reads only its
  // head, enough for the refusal; then delivers it, answering through the
  // responder that responder_for makes for the call's document and id.
  using ResponderFor =
      std::function<std::unique_ptr<Responder>(const std::string& doc, std::uint64_t id)>;
  void receive(App& app, const PostedMessage& message, const CallSource& source,
               const ResponderFor& responder_for);

  // Writes a line for a message that could not be read as a call.
  void drop_malformed(std::string_view why);

  // The count of dropped calls not told yet (see DropLines).
  bool drop_count_due() const { return drops_.count_due(); }
  void flush_drop_lines() { drops_.flush(); }

 private:
  // A granted platform command; false when no group knows it.
  bool run_platform(App& app, const PageCall& call, const CallSource& source,
                    Responder& responder);

  void drop_wrong_key();
  access::Decision decide(const std::string& command, const CallSource& source,
                          std::string_view reported_origin) const;

  Config config_;
  std::shared_ptr<const access::AccessControl> acl_;
  std::string key_head_;  // how a message with the launch's key begins
  DropLines drops_;
  std::unique_ptr<StoreCollection> stores_;
};

}  // namespace zorvin::platform::bridge
