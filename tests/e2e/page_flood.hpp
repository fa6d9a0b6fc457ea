// A page of another origin that floods the host in every way it has, reached
// as a user reaches one: a link in a reply, opened in the program's window.
// For the flood test and the flood benchmark.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"

namespace zorvin::e2e::flood {

// What the page posts, as many times as asked, in slices that leave the
// page's own loop free between them. Each post is made in every way the page
// has: straight to the channel's name of earlier builds, as any script could
// post there, and through the bridge that the page holds.
enum class Kind {
  // 10 MB texts: without the invoke key; a 10 MB call through the bridge; and
  // the longest call that the bridge sends from such a page
  big,
  small,  // short texts: malformed, without the key; a short call through the bridge
};

// Serves the flood page, which asks it for one flood after another.
class FloodSite {
 public:
  FloodSite();
  ~FloodSite();
  std::string url() const { return server_.base() + "/flood.html"; }
  // Whether the page has loaded and asks for work.
  bool wait_started(Millis timeout) const;
  // What the page found once it had loaded (a JSON text, empty before):
  // the names it could list in window.webkit.messageHandlers (keys, listed,
  // names), how a post to the channel's old name ended (direct: an error's
  // name, or "posted") and how the bridge answered a call too long to send
  // (refusal: its rejection, or "pending" when it had not settled by the
  // page's next turn).
  std::string report() const;
  // Has the page post `count` messages of this kind; returns at once.
  void start_flood(Kind kind, int count);
  // Waits until the page has posted the last flood's messages.
  bool wait_flood_posted(Millis timeout) const;
  bool flood_posted() const { return wait_flood_posted(Millis(0)); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;
  bool closing_ = false;
  int asked_ = 0, posted_ = 0;  // floods asked for and posted
  std::string report_;
  std::optional<std::pair<Kind, int>> job_;
  HttpServer server_;
};

// Puts a reply that holds a link to url in the program's stored conversation,
// starts the program again and follows the link with a click, as the user
// would. True once the window shows the page and the page asks for work.
bool open_in_window(HostSession& host, const Display& display, const FloodSite& site);

}  // namespace zorvin::e2e::flood
