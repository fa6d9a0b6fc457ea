// Late answers on a real page view (WebKitGTK under Xvfb): an answer reaches
// the document that asked, and never one the view shows later. The pages'
// bridge here is a stand-in that reports every answer it is handed, as a
// compromised page process could read it; the real bridge would ignore an
// answer for another document, but the answer would have reached it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"
#include "host/main_loop.hpp"
#include "platform/gtk/window.hpp"

namespace zorvin::platform::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* STAND_IN_BRIDGE = R"JS((function () {
  var channel = window.webkit.messageHandlers.zorvinHost;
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

class PageAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static e2e::Display display({.window_manager = false, .tray = false});
    setenv("DISPLAY", display.name().c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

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
    parts.on_message = [this](HostWindow& w, std::string text) {
      auto m = nlohmann::json::parse(text);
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
