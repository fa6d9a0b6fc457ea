// Delivery of page calls: invoke key, origin, access decision, dispatch and
// answer, with the real access list and the real page commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "access/access_control.hpp"
#include "lib/commands.hpp"
#include "platform/bridge/delivery.hpp"
#include "platform/fake/fake.hpp"

namespace zorvin::platform::bridge {
namespace {

namespace fs = std::filesystem;
using fake::FakeApp;
using fake::RecordingResponder;

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr const char* LOCAL = "zorvin://localhost/";
constexpr const char* REMOTE = "http://127.0.0.1:8000/page.html";

std::shared_ptr<const access::AccessControl> real_acl() {
  static auto acl = [] {
    auto built = access::AccessControl::build();
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return std::make_shared<const access::AccessControl>(std::move(*built));
  }();
  return acl;
}

struct Bench {
  FakeApp app;
  std::vector<std::string> lines;     // the error stream
  std::vector<std::string> dispatched;
  fs::path stores = fs::temp_directory_path() / ("zorvin-delivery-" + std::to_string(getpid()));
  CommandBridge bridge;

  Bench() : bridge(config(), real_acl()) { app.add_window("main"); }
  ~Bench() { fs::remove_all(stores); }

  CommandBridge::Config config() {
    CommandBridge::Config c;
    c.invoke_key = KEY;
    c.dispatcher = [this, invoke = lib::invoke_handler()](InvokeRequest& r) {
      dispatched.push_back(r.command);
      return invoke(r);
    };
    c.app_name = "ZORVIN";
    c.app_version = "0.1.0";
    c.app_identifier = "com.brimlark.zorvin";
    c.platform_version = "Test 1.0";
    c.store_folder = stores;
    c.global_shortcut_plugin = true;
    c.error_line = [this](std::string_view l) { lines.emplace_back(l); };
    return c;
  }

  RecordingResponder call(const std::string& command, Json args = Json::object(),
                          std::optional<std::string> key = KEY,
                          const std::string& page = LOCAL) {
    PageCall c;
    c.doc = "d0c";
    c.id = 1;
    c.command = command;
    c.payload = std::move(args);
    c.key = std::move(key);
    c.origin = page;
    RecordingResponder r;
    bridge.deliver(app, std::move(c), {"main", "main", page}, r);
    return r;
  }
};

TEST(Delivery, DropsACallWithoutTheInvokeKeyBeforeAnyOtherCheck) {
  for (std::optional<std::string> key :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("wrong-key-from-another-launch"),
        std::optional<std::string>(std::string(KEY) + "0"),
        std::optional<std::string>(std::string(KEY).substr(1))}) {
    for (const char* page : {LOCAL, REMOTE}) {
      Bench b;
      auto r = b.call("open_app", {{"target", "calc"}}, key, page);
      EXPECT_TRUE(r.answers().empty());
      EXPECT_TRUE(b.dispatched.empty());
      EXPECT_TRUE(b.app.started_programs().empty());
      ASSERT_EQ(b.lines.size(), 1u);
      EXPECT_EQ(b.lines[0].find(KEY), std::string::npos);
      if (key && !key->empty()) {
        EXPECT_EQ(b.lines[0].find(*key), std::string::npos);
      }
    }
  }
}

TEST(Delivery, RunsOwnCommandsOnlyForTheAppsOwnPage) {
  Bench b;
  auto r = b.call("open_app", {{"target", "calc"}});
  EXPECT_TRUE(r.resolved());
  EXPECT_EQ(b.app.started_programs(), std::vector<std::string>{"calc.exe"});

  for (const char* cmd : {"open_app", "open_url", "Open_App"}) {
    Bench remote;
    auto refused = remote.call(cmd, {{"target", "calc"}, {"url", "https://a.b"}}, KEY, REMOTE);
    ASSERT_TRUE(refused.rejected()) << cmd;
    EXPECT_EQ(refused.value(), std::string("Command ") + cmd + " not allowed by ACL");
    EXPECT_TRUE(remote.dispatched.empty());
    EXPECT_TRUE(remote.app.started_programs().empty() && remote.app.opened_urls().empty());
    EXPECT_TRUE(remote.lines.empty());
  }

  Bench unknown;
  auto nf = unknown.call("Open_App", {{"target", "calc"}});
  EXPECT_EQ(unknown.dispatched, std::vector<std::string>{"Open_App"});
  EXPECT_TRUE(nf.rejected());
  EXPECT_EQ(nf.value(), "Command Open_App not found");
}

TEST(Delivery, OriginIsTheAppsOwnOnlyWhenPageViewAndDocumentAgree) {
  struct Case {
    const char* webview;
    const char* reported;
    bool local;
  };
  const Case cases[] = {
      {"zorvin://localhost/", "zorvin://localhost/", true},
      {"zorvin://localhost", "zorvin://localhost/chat?x=1#top", true},
      {"zorvin://localhost/index.html", "zorvin://localhost/", true},
      {"zorvin://localhost.evil.example/", "zorvin://localhost.evil.example/", false},
      {"zorvin://localhostx/", "zorvin://localhostx/", false},
      {"zorvin://localhost:8080/", "zorvin://localhost:8080/", false},
      {"zorvin://other/", "zorvin://other/", false},
      {"http://localhost/", "http://localhost/", false},
      {"about:blank", "about:blank", false},
      // A page that reports our origin while the view shows another, or the
      // other way round, is not trusted.
      {"http://127.0.0.1/", "zorvin://localhost/", false},
      {"zorvin://localhost/", "http://127.0.0.1/", false},
      {"zorvin://localhost/", "", false},
  };
  for (const auto& c : cases) {
    auto o = classify_origin(c.webview, c.reported);
    EXPECT_EQ(o.kind == access::OriginKind::local, c.local) << c.webview << " / " << c.reported;
    if (!c.local) {
      EXPECT_EQ(o.url, c.webview);
    }
  }
}

TEST(Delivery, PlatformCommandsFollowTheAccessList) {
  enum Outcome { runs, unsupported, refused, not_found };
  struct Case {
    const char* command;
    Outcome local;
  };
  const Case cases[] = {
      {"plugin:window|show", runs},
      {"plugin:window|hide", runs},
      {"plugin:window|set_focus", runs},
      {"plugin:window|is_visible", runs},
      {"plugin:window|close", refused},
      {"plugin:window|set_title", refused},
      {"plugin:window|minimize", refused},
      {"plugin:window|inner_size", unsupported},
      {"plugin:app|version", runs},
      {"plugin:app|platform_version", runs},
      {"plugin:app|app_hide", refused},
      {"plugin:global-shortcut|register", unsupported},
      {"plugin:global-shortcut|unregister", unsupported},
      {"plugin:global-shortcut|is_registered", refused},
      {"plugin:global-shortcut|register_all", refused},
      {"plugin:store|load", runs},
      {"plugin:store|get_store", runs},
      {"plugin:menu|new", unsupported},
      {"plugin:tray|set_tooltip", unsupported},
      {"plugin:log|log", refused},
      {"plugin:nothing|here", refused},
      {"plugin:window|SHOW", refused},
      {"plugin:__channel__|fetch", not_found},
  };
  for (const auto& c : cases) {
    for (bool local : {true, false}) {
      Bench b;
      auto r = b.call(c.command, {{"path", "settings.json"}}, KEY, local ? LOCAL : REMOTE);
      ASSERT_TRUE(r.answered_once()) << c.command;
      EXPECT_TRUE(b.dispatched.empty()) << c.command;
      Outcome expected = c.local;
      // From another origin everything is refused but the channel fetch.
      if (!local && expected != not_found) expected = refused;
      std::string name = c.command;
      switch (expected) {
        case runs:
          EXPECT_TRUE(r.resolved()) << name << " " << r.value();
          break;
        case unsupported:
          EXPECT_EQ(r.value(), name + " is not supported on this platform");
          EXPECT_TRUE(r.rejected());
          break;
        case refused:
          EXPECT_EQ(r.value(), "Command " + name + " not allowed by ACL") << local;
          EXPECT_TRUE(r.rejected());
          break;
        case not_found:
          EXPECT_EQ(r.value(), "Command " + name + " not found");
          EXPECT_TRUE(r.rejected());
          break;
      }
    }
  }
}

TEST(Delivery, WindowAndAppCommandsActOnTheCallingWindow) {
  Bench b;
  auto main = b.app.window("main");
  EXPECT_EQ(b.call("plugin:window|hide").value(), nullptr);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(b.call("plugin:window|is_visible").value(), false);
  EXPECT_TRUE(b.call("plugin:window|show").resolved());
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(b.call("plugin:window|is_visible").value(), true);
  main->hide_error = "cannot hide";
  auto failed = b.call("plugin:window|hide");
  EXPECT_TRUE(failed.rejected());
  EXPECT_EQ(failed.value(), "cannot hide");

  EXPECT_EQ(b.call("plugin:app|name").value(), "ZORVIN");
  EXPECT_EQ(b.call("plugin:app|version").value(), "0.1.0");
  EXPECT_EQ(b.call("plugin:app|identifier").value(), "com.brimlark.zorvin");
  EXPECT_EQ(b.call("plugin:app|platform_version").value(), "Test 1.0");
}

TEST(Delivery, BytesPayloadReachesTheCommandAsSuch) {
  Bench b;
  PageCall c;
  c.doc = "d";
  c.command = "open_url";
  c.payload = Bytes{104, 116};
  c.key = KEY;
  c.origin = LOCAL;
  RecordingResponder r;
  b.bridge.deliver(b.app, std::move(c), {"main", "main", LOCAL}, r);
  ASSERT_TRUE(r.rejected());
  EXPECT_EQ(r.value(),
            "invalid args `url` for command `open_url`: command open_url expected a "
            "value for key url but the IPC call used a bytes payload");
}

TEST(PageCallMessage, ReadsWellFormedCalls) {
  auto c = parse_page_call(
      R"({"key":"k","doc":"ab12","id":7,"cmd":"open_app","origin":"zorvin://localhost/","args":{"target":"x"}})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->id, 7u);
  EXPECT_EQ(c->command, "open_app");
  EXPECT_EQ(c->key, "k");
  EXPECT_EQ(std::get<Json>(c->payload), (Json{{"target", "x"}}));

  auto bytes = parse_page_call(R"({"doc":"a","id":0,"cmd":"c","bytes":[0,255]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{0, 255}));
  EXPECT_FALSE(bytes->key);  // no key: dropped later, at delivery

  auto none = parse_page_call(R"({"doc":"a","id":1,"cmd":"c"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(std::get<Json>(none->payload), Json::object());
}

TEST(PageCallMessage, RejectsMalformedMessagesWithoutQuotingThem) {
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      "null",
      R"({"doc":"a","cmd":"c","key":"SECRETKEY"})",                 // no id
      R"({"doc":"a","id":-1,"cmd":"c","key":"SECRETKEY"})",
      R"({"doc":"a","id":1.5,"cmd":"c"})",
      R"({"doc":"a","id":"1","cmd":"c"})",
      R"({"doc":"a","id":9007199254740992,"cmd":"c"})",            // 2^53
      R"({"doc":"a","id":1e300,"cmd":"c"})",
      R"({"doc":"a","id":123456789012345678901234567890,"cmd":"c"})",
      R"({"id":1,"cmd":"c"})",                                      // no nonce
      R"({"doc":"","id":1,"cmd":"c"})",
      R"({"doc":"a\"b","id":1,"cmd":"c"})",
      R"({"doc":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","id":1,"cmd":"c"})",
      // Not JSON before the ids are read.
      R"({"key":"SECRETKEY","doc":"a\ud800","id":1,"cmd":"c"})",
      R"({"key":"SECRETKEY","doc":"a","id":)",
      R"([{"doc":"a","id":1,"cmd":"c",)",
  };
  for (const char* text : bad) {
    auto c = parse_page_call(text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().find("SECRETKEY"), std::string::npos);
  }
}

// Once its ids can be read a call is answered, whatever is wrong after them.
// JSON.stringify writes a lone surrogate as an escape, which no JSON reader
// takes as text.
TEST(PageCallMessage, ACallReadableAsFarAsItsIdsIsAnsweredWithWhatIsWrong) {
  struct Case {
    const char* text;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"key":"k","doc":"a","id":3,"cmd":"open_app","origin":"o","args":{"target":"\ud800"}})",
       "Command open_app could not be read: its text holds a lone UTF-16 surrogate"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"open_app","origin":"o","args":{"target":"x\udc00y"}})",
       "Command open_app could not be read: its text holds a lone UTF-16 surrogate"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"open_app","origin":"o","args":{"\udbff":1}})",
       "Command open_app could not be read: its text holds a lone UTF-16 surrogate"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"open_app","origin":"o","args":["\ud83d\u0041"]})",
       "Command open_app could not be read: its text holds a lone UTF-16 surrogate"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"open\ud800app","origin":"o","args":{}})",
       "A page call could not be read: its text holds a lone UTF-16 surrogate"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"open_app","origin":"o","args":{"target")",
       "Command open_app could not be read: it is not a JSON text"},
      {R"({"key":"k","doc":"a","id":3,"cmd":5})", "A page call could not be read: no command name"},
      {R"({"key":"k","doc":"a","id":3})", "A page call could not be read: no command name"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"c","bytes":"abc"})",
       "Command c could not be read: bytes payload is not a list"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"c","bytes":[256]})",
       "Command c could not be read: bytes payload holds a value that is not a byte"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"c","bytes":[-1]})",
       "Command c could not be read: bytes payload holds a value that is not a byte"},
      {R"({"key":"k","doc":"a","id":3,"cmd":"c","bytes":[1.5]})",
       "Command c could not be read: bytes payload holds a value that is not a byte"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_call(c.text);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->doc, "a");
    EXPECT_EQ(call->id, 3u);
    EXPECT_EQ(call->key, "k") << c.text;
    EXPECT_EQ(call->unreadable, c.answer) << c.text;
  }
  // A pair written as escapes is text like any other.
  auto pair = parse_page_call(
      R"({"key":"k","doc":"a","id":3,"cmd":"open_app","args":{"target":"\ud83d\ude00"}})");
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->unreadable);
  EXPECT_EQ(std::get<Json>(pair->payload)["target"], "\xF0\x9F\x98\x80");
}

TEST(Delivery, AnUnreadableCallIsAnsweredAfterTheKeyAndTheAccessListButNeverRun) {
  const std::string lone_args = R"(,"args":{"target":"calc\ud800"}})";
  auto message = [&](const std::string& key, const std::string& cmd, const char* page) {
    return std::string(R"({"key":")") + key + R"(","doc":"d0c","id":9,"cmd":")" + cmd +
           R"(","origin":")" + page + "\"" + lone_args;
  };
  struct Case {
    std::string text;
    const char* page;
    std::optional<std::string> answer;  // none: dropped
  };
  const Case cases[] = {
      {message(KEY, "open_app", LOCAL), LOCAL,
       "Command open_app could not be read: its text holds a lone UTF-16 surrogate"},
      {message(KEY, "plugin:window|show", LOCAL), LOCAL,
       "Command plugin:window|show could not be read: its text holds a lone UTF-16 surrogate"},
      // Another origin is refused as it would be for a call it could read.
      {message(KEY, "open_app", REMOTE), REMOTE, "Command open_app not allowed by ACL"},
      {message(KEY, "plugin:window|close", LOCAL), LOCAL,
       "Command plugin:window|close not allowed by ACL"},
      {message(KEY, "open\\ud800app", REMOTE), REMOTE,
       "A page call could not be read: its text holds a lone UTF-16 surrogate"},
      // Without the launch's key nothing is answered.
      {message("wrong-key", "open_app", LOCAL), LOCAL, std::nullopt},
      {R"({"doc":"d0c","id":9,"cmd":"open_app")" + lone_args, LOCAL, std::nullopt},
  };
  for (const auto& c : cases) {
    Bench b;
    auto call = parse_page_call(c.text);
    ASSERT_TRUE(call) << c.text;
    RecordingResponder r;
    b.bridge.deliver(b.app, std::move(*call), {"main", "main", c.page}, r);
    EXPECT_TRUE(b.dispatched.empty()) << c.text;
    EXPECT_TRUE(b.app.started_programs().empty()) << c.text;
    EXPECT_TRUE(b.app.window("main")->visible) << c.text;
    if (c.answer) {
      ASSERT_TRUE(r.answered_once()) << c.text;
      EXPECT_TRUE(r.rejected());
      EXPECT_EQ(r.value(), *c.answer);
      EXPECT_TRUE(b.lines.empty());
    } else {
      EXPECT_TRUE(r.answers().empty()) << c.text;
      EXPECT_EQ(b.lines, std::vector<std::string>{"zorvin: dropped a page call with a wrong invoke key"});
    }
  }
}

}  // namespace
}  // namespace zorvin::platform::bridge
