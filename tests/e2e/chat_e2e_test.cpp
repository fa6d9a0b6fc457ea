// A chat turn against a mock provider on loopback (the test flavour of the
// page), and what a page of another origin can and cannot do.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include <thread>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"

namespace zorvin::e2e {
namespace {

constexpr int PROVIDER_PORT = 47811;  // the test flavour's provider base
constexpr const char* API_KEY = "test-key-4f2a9c";

std::optional<std::string> stored(HostSession& host, const char* key) {
  return read_local_storage(host.webview_data(), key);
}

void enter_settings_through_the_dialog(HostSession& host, const Display& display) {
  ASSERT_TRUE(save_groq_key_through_the_dialog(host, display, API_KEY))
      << stored(host, "zorvin:settings").value_or("(none)");
  // The key is kept protected, never in clear text.
  EXPECT_EQ(stored(host, "zorvin:settings")->find(API_KEY), std::string::npos);
}

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
  }
};

TEST(Chat, AReplyStreamsInPieceByPieceFromTheProvider) {
  auto& display = shared_display();
  Gate gate;
  HttpServer provider(PROVIDER_PORT, [&](const HttpRequest& req) {
    if (req.method == "OPTIONS") return preflight_response();
    if (req.method == "POST" && req.path == "/groq/chat/completions") {
      auto r = chat_stream({"Hello", " from the", " mock provider."});
      r.before_chunk = [&](std::size_t i) {
        if (i == 1) gate.wait();  // hold the stream after the first piece
      };
      return r;
    }
    return HttpResponse{404, cors_headers(), {"not here"}};
  });

  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  enter_settings_through_the_dialog(host, display);
  ASSERT_TRUE(host.send_message("hello"));

  // The first piece is shown and stored while the rest is still to come.
  ASSERT_TRUE(wait_until(
      [&] {
        auto h = stored(host, "zorvin:history");
        return h && h->find("\"Hello\"") != std::string::npos;
      },
      20s, 100ms))
      << stored(host, "zorvin:history").value_or("(none)");
  EXPECT_EQ(stored(host, "zorvin:history")->find("mock provider"), std::string::npos);
  gate.release();
  ASSERT_TRUE(wait_until(
      [&] {
        auto h = stored(host, "zorvin:history");
        return h && h->find("Hello from the mock provider.") != std::string::npos;
      },
      20s, 100ms));

  HttpRequest post;
  for (const auto& r : provider.requests())
    if (r.method == "POST") post = r;
  EXPECT_EQ(post.headers["authorization"], std::string("Bearer ") + API_KEY);
  auto body = nlohmann::json::parse(post.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << post.body;
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"].back()["content"], "hello");
  screenshot(display, artifact_path("chat-streamed-reply.png"));
}

// The remote test page: tries the bridge, a call with a made-up key posted
// without it and a new window, and reports what happened.
constexpr const char* REMOTE_PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>remote</title></head>
<body style="background:#fff"><h1>A page of another origin</h1>
<script>
const report = (name, value) =>
  fetch("/report/" + name, { method: "POST", body: JSON.stringify(value) });
report("bridge", typeof window.__ZORVIN_HOST__);
report("popup", String(window.open("/popup.html", "_blank")));
Promise.resolve().then(() => navigator.mediaDevices.getUserMedia({ audio: true })).then(
  () => report("microphone", "granted"), (e) => report("microphone", e.name));
try {
  window.webkit.messageHandlers.zorvinHost.postMessage(JSON.stringify({
    key: "made-up-key-77aa", doc: "abc123", id: 1, cmd: "open_app",
    origin: location.href, args: { target: "notepad" } }));
  report("made-up-key", "posted");
} catch (e) {
  report("made-up-key", e.name);
}
window.__ZORVIN_HOST__.invoke("open_app", { target: "notepad" }).then(
  (v) => report("resolved", v), (e) => report("rejected", e));
// Half of a UTF-16 pair: JSON.stringify escapes it, and no reader takes that
// as text.
const sent = performance.now();
window.__ZORVIN_HOST__.invoke("open_app", { target: "notepad\ud83d" }).then(
  (v) => report("lone-resolved", v),
  (e) => report("lone-rejected", { text: e, ms: performance.now() - sent }));
// The same written out as text, and a whole pair: sent like any call.
window.__ZORVIN_HOST__.invoke("open_app", { target: "\\ud83d \ud83d\ude00" }).then(
  (v) => report("text-resolved", v), (e) => report("text-rejected", e));
for (const [cmd, args] of [["read_key", { provider: "groq" }],
    ["store_key", { provider: "groq", key: "remote-key" }], ["delete_key", { provider: "groq" }]])
  window.__ZORVIN_HOST__.invoke(cmd, args).then(
    (v) => report(cmd + "-resolved", v), (e) => report(cmd + "-rejected", e));
</script></body></html>)HTML";

TEST(Chat, APageOfAnotherOriginReachedByALinkIsRefused) {
  auto& display = shared_display();
  std::mutex m;
  std::map<std::string, std::string> reports;
  bool popup_requested = false;
  HttpServer site(0, [&](const HttpRequest& req) {
    std::lock_guard lock(m);
    if (req.path == "/remote.html")
      return HttpResponse{200, {{"Content-Type", "text/html"}}, {REMOTE_PAGE}};
    if (req.path.starts_with("/report/")) {
      reports[req.path.substr(8)] = req.body;
      return HttpResponse{204, {}, {}};
    }
    if (req.path == "/popup.html") popup_requested = true;
    return HttpResponse{404, {}, {"not here"}};
  });
  // One long link, so that the reply's whole bubble is link text.
  std::string words;
  for (int i = 0; i < 14; ++i) words += "follow this link to the remote page ";
  std::string link = "[" + words + "](" + site.base() + "/remote.html)";
  HttpServer provider(PROVIDER_PORT, [&](const HttpRequest& req) {
    if (req.method == "OPTIONS") return preflight_response();
    return chat_stream({link}, std::chrono::milliseconds(0));
  });

  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE);
  fs::path marker = host.sandbox().root() / "notepad-started";
  host.sandbox().install_marker_program("notepad.exe", marker);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  enter_settings_through_the_dialog(host, display);

  auto w = *host.main_window();
  ASSERT_TRUE(host.send_message("give me a link"));
  ASSERT_TRUE(wait_until(
      [&] {
        auto h = stored(host, "zorvin:history");
        return h && h->find("/remote.html") != std::string::npos;
      },
      30s, 100ms));
  // Where the link is drawn: the rows of the assistant's column (right of
  // the avatar, left of the user's bubbles) that are the link's underline,
  // the same in two captures in a row (nothing moves any more).
  const int left = 340, right = 600;
  auto underlines = [&](const Image& img) {
    std::vector<int> rows;
    for (int y = 100; y < img.height - 110; ++y) {
      int cyan = 0;
      for (int x = left; x < right; ++x) {
        std::uint32_t p = img.at(x, y);
        int r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
        cyan += r < 120 && g > 150 && b > 180;
      }
      if (cyan > (right - left) * 3 / 4) rows.push_back(y);
    }
    return rows;
  };
  std::vector<int> rows, last;
  ASSERT_TRUE(wait_until(
      [&] {
        auto now = capture(display, w);
        if (!now) return false;
        rows = underlines(*now);
        bool still = !rows.empty() && rows == last;
        last = rows;
        return still;
      },
      30s, 250ms));
  screenshot(display, artifact_path("chat-link-reply.png"));
  // Just above an underline: on the link's text.
  ASSERT_TRUE(click(display, w.x + (left + right) / 2, w.y + rows[rows.size() / 2] - 5));

  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(m);
        return (reports.count("rejected") || reports.count("resolved")) &&
               reports.count("made-up-key") &&
               reports.count("delete_key-rejected") + reports.count("delete_key-resolved") &&
               reports.count("lone-rejected") + reports.count("lone-resolved") &&
               reports.count("text-rejected") + reports.count("text-resolved");
      },
      20s))
      << host.process().output();
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(m);
        return reports.count("microphone") > 0;
      },
      10s));
  std::lock_guard lock(m);
  EXPECT_EQ(reports["bridge"], "\"object\"");
  // The microphone is the app page's alone.
  EXPECT_EQ(reports["microphone"], "\"NotAllowedError\"");
  EXPECT_EQ(reports["popup"], "\"null\"");
  EXPECT_EQ(reports["rejected"], "\"Command open_app not allowed by ACL\"");
  EXPECT_EQ(reports.count("resolved"), 0u);
  // A call that cannot be sent is refused at once, not left waiting.
  auto lone = nlohmann::json::parse(reports["lone-rejected"], nullptr, false);
  ASSERT_TRUE(lone.is_object()) << reports["lone-resolved"];
  EXPECT_EQ(lone.value("text", ""),
            "Command open_app could not be sent: its text holds a lone UTF-16 surrogate")
      << reports["lone-rejected"];
  EXPECT_LT(lone.value("ms", 1e9), 1000.0) << reports["lone-rejected"];
  EXPECT_EQ(reports.count("lone-resolved"), 0u);
  EXPECT_EQ(reports["text-rejected"], "\"Command open_app not allowed by ACL\"");
  // The key commands are the program's own too: refused to another origin.
  for (std::string cmd : {"read_key", "store_key", "delete_key"}) {
    EXPECT_EQ(reports[cmd + "-rejected"], "\"Command " + cmd + " not allowed by ACL\"");
    EXPECT_EQ(reports.count(cmd + "-resolved"), 0u) << cmd;
  }
  // A new window is not opened, and the page is not told.
  EXPECT_FALSE(popup_requested);
  EXPECT_EQ(find_windows(display, {.pid = host.process().pid(), .min_size = 300}).size(), 1u);
  // The made-up key: the channel of earlier builds is gone, so the post
  // fails in the page and never reaches the host.
  EXPECT_EQ(reports["made-up-key"], "\"TypeError\"");
  EXPECT_TRUE(host.process().output_lines_with("invoke key").empty()) << host.process().output();
  EXPECT_FALSE(fs::exists(marker));
  screenshot(display, artifact_path("chat-remote-page.png"));
}

}  // namespace
}  // namespace zorvin::e2e
