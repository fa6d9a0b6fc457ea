/*
 * Serves a flood page from its own loopback server and steers it by long polling. The page sends
 * what it found of the host's channel to /report, then asks /next for work again and again, and
 * calls /posted after each flood. start_flood stores one job and counts it as asked, and
 * wait_flood_posted waits until floods posted catch up with floods asked. All of this state is
 * shared under mutex_, with changed_ signalled on each change. open_in_window opens the page as a
 * user would: it stores a reply linking to it, restarts the host, finds the link by colour and
 * clicks it.
 */
#include "e2e/page_flood.hpp"

#include <nlohmann/json.hpp>

namespace zorvin::e2e::flood {

namespace {

// Posts in slices, each on a later turn of the page's loop, so that the page
// goes on and the flood lasts.
constexpr const char* FLOOD_PAGE = R"HTML(<!doctype html><html><body>flood
<script>
const handlers = window.webkit.messageHandlers;
const big = "a".repeat(10485760);
// The longest call the bridge sends from a page of another origin.
const longest = "a".repeat(60000);
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
// A post to the channel's name of earlier builds, as any script could make
// it there: the error's name, or "posted".
function postDirectly(text) {
  try {
    handlers.zorvinHost.postMessage(text);
    return "posted";
  } catch (e) {
    return e.name;
  }
}
const invoke = (cmd, args) => window.__ZORVIN_HOST__.invoke(cmd, args).catch(() => {});
function post(kind) {
  if (kind === "big") {
    postDirectly('{"doc":"x","id":1,"args":"' + big + '\ud800"}');
    invoke("open_app", { target: big });
    invoke("open_app", { target: longest });
  } else {
    postDirectly('{"doc":"x","id":017,"cmd":"open_app"}');
    invoke("open_app", { target: "calc" });
  }
}
async function flood(kind, count) {
  const perTurn = kind === "small" ? 1000 : 10;
  for (let sent = 0; sent < count; ) {
    for (let i = 0; i < perTurn && sent < count; i++, sent++) post(kind);
    await turn();
  }
}
(async () => {
  // What the page can find of the channel, and how the bridge answers a call
  // longer than the host reads from such a page: before the loop turns, or
  // "pending".
  const listed = [];
  for (const name in handlers) listed.push(name);
  const longCall = window.__ZORVIN_HOST__.invoke("open_app", { target: "a".repeat(65536) });
  const refusal = await Promise.race([longCall.then(() => "resolved", (e) => String(e)),
      new Promise((resolve) => setTimeout(() => resolve("pending"), 0))]);
  await fetch("/report", { method: "POST", body: JSON.stringify({
    keys: Object.keys(handlers), listed, names: Object.getOwnPropertyNames(handlers),
    direct: postDirectly('{"doc":"x","id":1,"cmd":"open_app"}'), refusal }) });
  for (;;) {
    const job = await (await fetch("/next", { method: "POST", body: "" })).json();
    if (job.kind === "none") continue;
    await flood(job.kind, job.count);
    await fetch("/posted", { method: "POST", body: "" });
  }
})();
</script></body></html>)HTML";

// Builds the stored history as a JSON array with one assistant message whose content is a Markdown
// link to url; the text is repeated 14 times, so the drawn link is wide.
std::string link_reply(const std::string& url) {
  std::string words;
  for (int i = 0; i < 14; ++i) words += "follow this link to the remote page ";
  nlohmann::json history = nlohmann::json::array(
      {{{"id", "msg-1-ai"},
        {"content", "[" + words + "](" + url + ")"},
        {"role", "assistant"},
        {"timestamp", "2026-01-01T00:00:00.000Z"}}});
  return history.dump();
}

// The link's text is drawn in the link colour (a light cyan); a point on
// one of its letters.
std::optional<std::pair<int, int>> link_point(const Display& display, const WindowInfo& w) {
  auto image = capture(display, w);
  if (!image) return std::nullopt;
  std::vector<std::pair<int, int>> hits;
  // Rows start at 60 and stop 100 above the bottom edge; a pixel counts when red is low and green
  // and blue are high.
  for (int y = 60; y < image->height - 100; ++y)
    for (int x = 0; x < image->width; ++x) {
      const std::uint32_t p = image->at(x, y);
      const int r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
      if (r < 90 && g > 170 && b > 190) hits.emplace_back(x, y);
    }
  // Fewer than 50 such pixels counts as no link yet, so stray specks of that colour are not
  // clicked.
  if (hits.size() < 50) return std::nullopt;
  // The middle hit in row order is itself a link pixel, so the click lands on a letter; the
  // window's origin makes it absolute.
  const auto& at = hits[hits.size() / 2];
  return std::pair{w.x + at.first, w.y + at.second};
}

}  // namespace

// server_ is declared last, so every other member exists before its threads can call the handler,
// and it is destroyed first, joining its workers before mutex_ and changed_ go away.
FloodSite::FloodSite()
    : server_(0, [this](const HttpRequest& req) {
        if (req.path == "/flood.html")
          return HttpResponse{200, {{"Content-Type", "text/html"}}, {FLOOD_PAGE}};
        std::unique_lock lock(mutex_);
        if (req.path == "/next") {
          // Held until there is work, or a while, when the page asks again.
          started_ = true;
          changed_.notify_all();
          // Waits until a job is set or the site closes, at most 2 s; with no job the answer is
          // kind none, and the page asks again.
          changed_.wait_for(lock, 2s, [&] { return job_.has_value() || closing_; });
          nlohmann::json job = {{"kind", "none"}};
          if (job_) {
            static constexpr const char* NAMES[] = {"big", "small"};
            // The Kind values index NAMES: big is 0 and small is 1, in their declared order.
            job = {{"kind", NAMES[int(job_->first)]}, {"count", job_->second}};
            // Cleared so each job is handed to the page only once.
            job_.reset();
          }
          return HttpResponse{200, {{"Content-Type", "application/json"}}, {job.dump()}};
        }
        if (req.path == "/report") {
          // Keeps the last report; the page sends it once, before its first /next.
          report_ = req.body;
          return HttpResponse{204, {}, {}};
        }
        if (req.path == "/posted") {
          // Each /posted counts one finished flood, which wait_flood_posted compares with asked_.
          ++posted_;
          changed_.notify_all();
          return HttpResponse{204, {}, {}};
        }
        return HttpResponse{404, {}, {"not here"}};
      }) {}

FloodSite::~FloodSite() {
  std::lock_guard lock(mutex_);
  // Wakes a /next that is waiting up to 2 s, so server_'s destructor can join that worker without
  // the wait.
  closing_ = true;
  changed_.notify_all();
}

std::string FloodSite::report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

bool FloodSite::wait_started(Millis timeout) const {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for returns its last value, so false means the timeout passed before
  // the page first polled.
  return changed_.wait_for(lock, timeout, [&] { return started_; });
}

void FloodSite::start_flood(Kind kind, int count) {
  std::lock_guard lock(mutex_);
  // Set under the lock and then notified, so a /next that is already waiting hands the job out at
  // once.
  job_ = {kind, count};
  ++asked_;
  changed_.notify_all();
}

bool FloodSite::wait_flood_posted(Millis timeout) const {
  std::unique_lock lock(mutex_);
  // True once every flood asked for is reported posted, and at once when none was asked;
  // flood_posted checks this with no wait.
  return changed_.wait_for(lock, timeout, [&] { return posted_ >= asked_; });
}

bool open_in_window(HostSession& host, const Display& display, const FloodSite& site) {
  const std::string url = site.url();
  if (!host.wait_page_ready()) return false;
  // The history is written while the host is stopped and read again when it restarts, so the reply
  // with the link is shown.
  host.stop();
  if (!write_local_storage(host.webview_data(), "zorvin:history", link_reply(url))) return false;
  host.restart();
  if (!host.wait_page_ready()) return false;
  auto w = host.main_window();
  std::optional<std::pair<int, int>> at;
  // Captures and searches every 200 ms for up to 20 s, until the link is drawn.
  if (!w || !wait_until([&] { return (at = link_point(display, *w)).has_value(); }, 20s, 200ms))
    return false;
  // The click only counts once the page has loaded and made its first /next poll.
  return click(display, at->first, at->second) && site.wait_started(30s);
}

}  // namespace zorvin::e2e::flood
