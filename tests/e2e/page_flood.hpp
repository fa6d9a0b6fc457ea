// A page of another origin that floods the bridge's message channel, reached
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
// page's own loop free between them.
enum class Kind {
  big,    // 10 MB texts without the invoke key, as any script can post them
  keyed,  // 10 MB arguments through the page's own bridge object, with its key
  small,  // short malformed texts
};

// Serves the flood page, which asks it for one flood after another.
class FloodSite {
 public:
  FloodSite();
  ~FloodSite();
  std::string url() const { return server_.base() + "/flood.html"; }
  // Whether the page has loaded and asks for work.
  bool wait_started(Millis timeout) const;
  // How the page's bridge answered a call too long to send, once it asks.
  std::string refused() const;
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
  std::string refused_;
  std::optional<std::pair<Kind, int>> job_;
  HttpServer server_;
};

// Puts a reply that holds a link to url in the program's stored conversation,
// starts the program again and follows the link with a click, as the user
// would. True once the window shows the page and the page asks for work.
bool open_in_window(HostSession& host, const Display& display, const FloodSite& site);

}  // namespace zorvin::e2e::flood
