// The page view on a real WebKitGTK view under Xvfb.
//
// The bridge's channel: a page reaches it only through the injected bridge,
// which sends a page of another origin's calls only as long as the host reads
// of them.
//
// Late answers: an answer reaches the document that asked, and never one the
// view shows later. The pages' bridge there is a stand-in that reports every
// answer it is handed, as a compromised page process could read it; the real
// bridge would ignore an answer for another document, but the answer would
// have reached it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"
#include "host/main_loop.hpp"
#include "platform/bridge/script.hpp"
#include "platform/gtk/window.hpp"

namespace zorvin::platform::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* STAND_IN_BRIDGE = R"JS((function () {
  var channel = window.webkit.messageHandlers.standInChannel;
  var doc = "d" + String(Math.random()).slice(2);
  var send = function (m) {
    m.page = location.pathname;
    m.doc = doc;
    channel.postMessage(JSON.stringify(m));
  };
  window.__ZORVIN_HOST__ = {
    __settle: function (d, id, ok, value) {
      send({ settled: { doc: d, id: id, ok: ok, value: value } });
    },
    ping: function (n) { send({ ping: n }); },
  };
  addEventListener("DOMContentLoaded", function () { send({ ask: 1 }); });
})();)JS";

constexpr const char* PAGE = "<!doctype html><html><body>page</body></html>";

// One display and one GTK for the whole program.
void start_gtk() {
  static e2e::Display display({.window_manager = false, .tray = false});
  setenv("DISPLAY", display.name().c_str(), 1);
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
}

// ---------------------------------------------------------------- the channel

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr const char* TOO_LONG_FROM_ANOTHER_ORIGIN =
    "Command open_app could not be sent: its text is longer than 65536 characters, the most "
    "a page of another origin may send";
constexpr const char* TOO_LONG_FROM_THE_APP =
    "Command open_app could not be sent: its text is longer than 16777216 characters";

// A window with the real bridge on a page of another origin (a web site) or
// on the app's own page (the local scheme, served here by the test).
class Channel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_gtk(); }

  Channel()
      : site_(0, [](const e2e::HttpRequest&) {
          return e2e::HttpResponse{200, {{"Content-Type", "text/html"}}, {PAGE}};
        }) {}

  void open(const std::string& url) {
    context_ = adopt(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(
        context_.get(), "zorvin",
        [](WebKitURISchemeRequest* request, gpointer) {
          auto stream = adopt(g_memory_input_stream_new_from_data(PAGE, -1, nullptr));
          webkit_uri_scheme_request_finish(request, stream.get(), -1, "text/html");
        },
        nullptr, nullptr);
    auto channel = bridge::draw_channel_name();
    ASSERT_TRUE(channel) << channel.error();
    channel_ = *channel;
    settings_.url = url;
    settings_.drag_drop_enabled = false;
    WindowParts parts;
    parts.settings = &settings_;
    parts.web_context = context_.get();
    parts.bridge_script = bridge::bridge_script(KEY, channel_);
    parts.channel = channel_;
    parts.on_message = [this](HostWindow&, const bridge::PostedMessage& message) {
      posted_.push_back({message.length().value_or(0), message.head(200)});
    };
    auto made = HostWindow::create(std::move(parts));
    ASSERT_TRUE(made) << made.error();
    window_ = *made;
    g_signal_connect(window_->webview(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                     }),
                     &loaded_);
    ASSERT_TRUE(pump_until([&] { return loaded_; }, 30s));
    ASSERT_EQ(window_->current_uri(), url);
  }

  void TearDown() override {
    if (window_ && window_->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window_->gtk_window()));
    window_.reset();
    pump_until([] { return false; }, 50ms);
  }

  // Runs an async function body in the page and gives what it returns, as
  // JSON, once it has.
  nlohmann::json run(const std::string& body) {
    auto r = run_page_script(
        window_->webview(), "return JSON.stringify(await (async () => {" + body + "})());", 30s);
    if (!r.answered) {
      ADD_FAILURE() << r.error;
      return nullptr;
    }
    if (!r.value) return nlohmann::json({{"script error", r.error}});
    return nlohmann::json::parse(*r.value, nullptr, false);
  }

  // A call with a target of n characters: how its promise stands once the
  // page's loop has turned once, and how many messages reached the host.
  std::pair<std::string, std::size_t> call_with_target_of(std::size_t n) {
    const std::size_t before = posted_.size();
    auto outcome = run(R"JS(
      const call = window.__ZORVIN_HOST__.invoke("open_app", { target: "a".repeat()JS" +
                       std::to_string(n) + R"JS() });
      return Promise.race([call.then(() => "resolved", (e) => "rejected: " + e),
                           new Promise((r) => setTimeout(() => r("pending"), 0))]);)JS");
    // A message posted reaches the host in the order the page posted them:
    // once the probe behind it is in, the call's message is too, or never was.
    run("window.__ZORVIN_HOST__.invoke('probe', {}); return 0;");
    pump_until(
        [&] {
          return posted_.size() > before &&
                 posted_.back().head.find(R"("cmd":"probe")") != std::string::npos;
        },
        30s);
    return {outcome.is_string() ? outcome.get<std::string>() : outcome.dump(),
            posted_.size() - before - 1};
  }

  static constexpr const char* PAGE = "<!doctype html><html><body>page</body></html>";
  e2e::HttpServer site_;
  GObjectPtr<WebKitWebContext> context_;
  context::WindowSettings settings_;
  std::shared_ptr<HostWindow> window_;
  std::string channel_;
  bool loaded_ = false;
  struct Posted {
    std::size_t length;
    std::string head;
  };
  std::vector<Posted> posted_;  // each message that reached the host
  std::size_t longest_posted() const {
    std::size_t n = 0;
    for (const auto& p : posted_) n = std::max(n, p.length);
    return n;
  }
};

TEST_F(Channel, HasANameOfItsOwnEachLaunchThatNoPageCanFindOrUseWithoutTheBridge) {
  auto a = bridge::draw_channel_name(), b = bridge::draw_channel_name();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("zorvin[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);

  ASSERT_NO_FATAL_FAILURE(open(site_.base() + "/page.html"));
  auto seen = run(R"JS(
    const handlers = window.webkit.messageHandlers;
    const listed = [];
    for (const name in handlers) listed.push(name);
    let direct;
    try {
      handlers.zorvinHost.postMessage('{"doc":"x","id":1}');
      direct = "posted";
    } catch (e) {
      direct = e.name;
    }
    const invoke = String(window.__ZORVIN_HOST__.invoke);
    return { keys: Object.keys(handlers), listed, names: Object.getOwnPropertyNames(handlers),
             own: Reflect.ownKeys(handlers).map(String), direct,
             source: invoke + String(window.__ZORVIN_HOST__.__settle) };)JS");
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  for (const char* list : {"keys", "listed", "names", "own"})
    EXPECT_EQ(seen[list], nlohmann::json::array()) << list;
  // The fixed name of earlier builds is no channel: the post fails in the page.
  EXPECT_EQ(seen["direct"], "TypeError");
  // Nor does the bridge's source tell what its closure holds.
  const std::string source = seen["source"];
  EXPECT_EQ(source.find(channel_), std::string::npos);
  EXPECT_EQ(source.find(KEY), std::string::npos);
  EXPECT_TRUE(posted_.empty());
  // The bridge itself posts to the channel drawn for it.
  EXPECT_EQ(call_with_target_of(10), (std::pair<std::string, std::size_t>{"pending", 1}));
}

// How long a call each page may send, and the refusal of a longer one: at
// once, in the page, with nothing posted.
TEST_F(Channel, TheBridgeSendsNoLongerCallThanTheHostReadsFromItsPage) {
  using Outcome = std::pair<std::string, std::size_t>;
  ASSERT_NO_FATAL_FAILURE(open(site_.base() + "/page.html"));
  EXPECT_EQ(call_with_target_of(60000), (Outcome{"pending", 1}));
  EXPECT_EQ(call_with_target_of(65536),
            (Outcome{std::string("rejected: ") + TOO_LONG_FROM_ANOTHER_ORIGIN, 0}));
  EXPECT_EQ(call_with_target_of(10u << 20),
            (Outcome{std::string("rejected: ") + TOO_LONG_FROM_ANOTHER_ORIGIN, 0}));
  EXPECT_LE(longest_posted(), bridge::REMOTE_HEAD_LENGTH);
}

TEST_F(Channel, TheAppsOwnPageSendsCallsUpToTheHostsLimit) {
  using Outcome = std::pair<std::string, std::size_t>;
  ASSERT_NO_FATAL_FAILURE(open("zorvin://localhost/index.html"));
  EXPECT_EQ(call_with_target_of(10u << 20), (Outcome{"pending", 1}));
  EXPECT_GT(longest_posted(), std::size_t{10} << 20);
  EXPECT_EQ(call_with_target_of(bridge::MAX_MESSAGE_LENGTH),
            (Outcome{std::string("rejected: ") + TOO_LONG_FROM_THE_APP, 0}));
}

// -------------------------------------------------------------- late answers

class PageAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_gtk(); }

  PageAnswers()
      : server_(0, [](const e2e::HttpRequest&) {
          return e2e::HttpResponse{200, {{"Content-Type", "text/html"}}, {PAGE}};
        }),
        other_site_(0, [](const e2e::HttpRequest&) {
          return e2e::HttpResponse{200, {{"Content-Type", "text/html"}}, {PAGE}};
        }) {}

  void SetUp() override {
    context_ = adopt(webkit_web_context_new_ephemeral());
    settings_.url = server_.base() + "/asking.html";
    settings_.drag_drop_enabled = false;
    WindowParts parts;
    parts.settings = &settings_;
    parts.web_context = context_.get();
    parts.bridge_script = STAND_IN_BRIDGE;
    parts.channel = "standInChannel";
    parts.on_message = [this](HostWindow& w, const bridge::PostedMessage& message) {
      auto m = nlohmann::json::parse(message.text());
      messages_.push_back(m);
      // Answered later, as the keyring answers a read.
      if (m.contains("ask"))
        deferred_.push_back(PageResponder(w.page(), m["doc"].get<std::string>(), 1).defer());
    };
    auto made = HostWindow::create(std::move(parts));
    ASSERT_TRUE(made) << made.error();
    window_ = *made;
    ASSERT_TRUE(wait_for_asks(1));
  }

  void TearDown() override {
    deferred_.clear();
    if (window_ && window_->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window_->gtk_window()));
    window_.reset();
    pump_until([] { return false; }, 50ms);
  }

  std::size_t count(const char* what) const {
    std::size_t n = 0;
    for (const auto& m : messages_) n += m.contains(what);
    return n;
  }
  bool wait_for_asks(std::size_t n) {
    return pump_until([&] { return count("ask") >= n; }, 30s);
  }
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(window_->webview(), script.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  // Scripts run in the order they were sent: once the page's ping is back,
  // any answer sent before it has been run, or never will be.
  bool round_trip(int n) {
    evaluate("__ZORVIN_HOST__.ping(" + std::to_string(n) + ")");
    return pump_until(
        [&] {
          for (const auto& m : messages_)
            if (m.value("ping", 0) == n) return true;
          return false;
        },
        30s);
  }
  std::vector<nlohmann::json> settled() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : messages_)
      if (m.contains("settled")) out.push_back(m);
    return out;
  }

  e2e::HttpServer server_, other_site_;
  GObjectPtr<WebKitWebContext> context_;
  context::WindowSettings settings_;
  std::shared_ptr<HostWindow> window_;
  std::vector<nlohmann::json> messages_;
  std::vector<std::unique_ptr<Responder>> deferred_;
};

TEST_F(PageAnswers, ALateAnswerReachesTheDocumentThatAskedWhileItIsShown) {
  const std::string asker = messages_[0]["doc"];
  // A move inside the document keeps it the same document.
  evaluate("location.hash = 'further'; history.pushState(null, '', '/moved.html');");
  ASSERT_TRUE(round_trip(1));

  deferred_[0]->resolve("the-secret-key");
  ASSERT_TRUE(pump_until([&] { return !settled().empty(); }, 30s));
  auto s = settled();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["doc"], asker);
  EXPECT_EQ(s[0]["settled"]["doc"], asker);
  EXPECT_EQ(s[0]["settled"]["id"], 1);
  EXPECT_EQ(s[0]["settled"]["ok"], true);
  EXPECT_EQ(s[0]["settled"]["value"], "the-secret-key");
}

// How the view moves on to another document before the answer comes.
struct MoveOn {
  const char* name;
  void (*move_on)(WebKitWebView* view, const std::string& other_site);
};

void PrintTo(const MoveOn& m, std::ostream* os) { *os << m.name; }

class LateAnswerAfterMovingOn : public PageAnswers,
                                public ::testing::WithParamInterface<MoveOn> {};

TEST_P(LateAnswerAfterMovingOn, NeverReachesTheNewDocumentWhichGetsItsOwn) {
  GetParam().move_on(window_->webview(), other_site_.base());
  // The new document runs (and asks for itself).
  ASSERT_TRUE(wait_for_asks(2));
  std::string second;
  for (const auto& m : messages_)
    if (m.contains("ask")) second = m["doc"];
  ASSERT_NE(second, messages_[0]["doc"]);

  deferred_[0]->resolve("the-secret-key");
  deferred_[0]->reject("a late failure");  // spent: ignored either way
  ASSERT_TRUE(round_trip(2));
  EXPECT_TRUE(settled().empty()) << settled()[0].dump();

  deferred_[1]->resolve("its-own-answer");
  ASSERT_TRUE(pump_until([&] { return !settled().empty(); }, 30s));
  auto s = settled();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["doc"], second);
  EXPECT_EQ(s[0]["settled"]["value"], "its-own-answer");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, LateAnswerAfterMovingOn,
    ::testing::Values(
        MoveOn{"LinkToAnotherSite",
               [](WebKitWebView* view, const std::string& other_site) {
                 webkit_web_view_load_uri(view, (other_site + "/other.html").c_str());
               }},
        MoveOn{"AnotherPageOfTheSameSite",
               [](WebKitWebView* view, const std::string&) {
                 webkit_web_view_evaluate_javascript(view, "location.href = '/next.html'", -1,
                                                     nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
               }},
        MoveOn{"ReloadOfTheSamePage",
               [](WebKitWebView* view, const std::string&) { webkit_web_view_reload(view); }}),
    [](const ::testing::TestParamInfo<MoveOn>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvin::platform::gtk
