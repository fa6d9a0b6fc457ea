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

// KEY is the invoke key each bridge is configured with, and a call carrying anything else is
// dropped. LOCAL is the app's own origin and REMOTE is another one.
constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr const char* LOCAL = "zorvin://localhost/";
constexpr const char* REMOTE = "http://127.0.0.1:8000/page.html";

// A function-local static builds the access list once per process, and every Bench shares it.
std::shared_ptr<const access::AccessControl> real_acl() {
  static auto acl = [] {
    auto built = access::AccessControl::build();
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return std::make_shared<const access::AccessControl>(std::move(*built));
  }();
  return acl;
}

// Each Bench is a fresh bridge over a fake app with one window, "main". dispatched records every
// command that reached the page-command dispatcher, and the store folder under the temp directory
// is removed when the Bench is destroyed.
struct Bench {
  FakeApp app;
  std::vector<std::string> lines;     // the error stream
  std::vector<std::string> dispatched;
  // The process id keeps test processes that run at the same time from sharing a folder.
  fs::path stores = fs::temp_directory_path() / ("zorvin-delivery-" + std::to_string(getpid()));
  CommandBridge bridge;

  // config() reads stores and captures this. Members are initialised in declaration order, so
  // stores must stay declared before bridge, or config() would read an unbuilt path.
  Bench() : bridge(config(), real_acl()) { app.add_window("main"); }
  ~Bench() { fs::remove_all(stores); }

  CommandBridge::Config config() {
    CommandBridge::Config c;
    c.invoke_key = KEY;
    // Recording the name before the real handler runs lets a test tell whether a call got past the
    // bridge at all. Later tests show that plugin: commands never reach this dispatcher.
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

  // By default a call carries the right key and the local page. The same page string is passed as
  // the origin the call reports and in the window triple, so by default the two agree.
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

// A missing, empty or wrong key, or one a character too long or too short, drops the call from
// either origin. No answer is given, nothing is dispatched and nothing is started, and exactly one
// error line is written, which quotes neither the expected key nor the supplied one.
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
      // An empty key would be "found" in any line, so only non-empty keys are searched for.
      if (key && !key->empty()) {
        EXPECT_EQ(b.lines[0].find(*key), std::string::npos);
      }
    }
  }
}

// From the local page open_app runs and starts calc.exe. From REMOTE, the access list refuses each
// name before dispatch and writes no error line. A misspelt name from the local page passes the
// list, reaches the dispatcher and is answered as not found.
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

// The origin is local only when both the view's URL and the reported one use the zorvin scheme,
// exactly the host localhost and no port. Path, query and fragment do not matter. Look-alike
// hosts, a mismatch in either direction and an empty report are not local, and then the resulting
// url is the view's URL, not the one the page reported.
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

// The table gives each command's outcome from the local page. Commands the list allows but this
// platform lacks answer "... is not supported on this platform". Command names are case-sensitive,
// so "SHOW" is refused. None of these calls reaches the dispatcher.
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
      // The path argument is there for the store commands; the test expects the other commands to
      // ignore it.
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

// hide and show change the calling window's visible flag, and is_visible reports it. A hide
// failure's text comes back as the rejection. The app commands answer with the name and versions
// set in the Bench config.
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

// A bytes payload goes through delivery untouched, so open_url gives the same bytes-payload
// rejection it gives when called directly.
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

// A well-formed message keeps its id, command and key. A "bytes" list becomes a Bytes payload.
// With neither args nor bytes, the payload is an empty JSON object.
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

// Each of these fails to parse, and no error text contains the key's value. A message is refused
// if it is not a JSON object, or if the id is missing, negative, fractional, quoted, has leading
// zeros, is cut off, or is 2^53 or more. It is also refused if doc is missing, empty, holds a
// quote or is 65 characters long. A lone surrogate in doc refuses it as well.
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
      // An id is read as written or not at all: not as its first digits.
      R"({"key":"SECRETKEY","doc":"a","id":017,"cmd":"c","args":{}})",
      R"({"key":"SECRETKEY","doc":"a","id":00,"cmd":"c"})",
      R"({"key":"SECRETKEY","doc":"a","id":12)",
      R"({"key":"SECRETKEY","doc":"a","id":12.)",
      R"({"key":"SECRETKEY","doc":"a","id":12e)",
      R"({"key":"SECRETKEY","doc":"a","id":3x,"cmd":"c"})",
      R"({"key":"SECRETKEY","doc":"abc)",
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
  // Each text parses with doc, id and key intact, so the bridge can still answer it, and
  // unreadable holds the reason. The answer names the command when its name was read: "Command X
  // could not be read: ...". Otherwise it begins "A page call could not be read". Causes include a
  // lone or unpaired surrogate in a value, a key or the name, a cut text, a missing or non-string
  // name, and bytes that are not a list or hold a value outside 0 to 255 or a non-integer.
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

// In a cut message the ids still count. The command name is kept only if its string closed, and a
// member cut mid-way, like origin here, stays empty.
TEST(PageCallMessage, ACutMessageNamesOnlyTheMembersItHoldsWhole) {
  // A cut in the command name or after it: the ids stand, the name only
  // when whole.
  auto cut_name = parse_page_call(R"({"key":"k","doc":"a","id":31,"cmd":"open_a)");
  ASSERT_TRUE(cut_name);
  EXPECT_EQ(cut_name->id, 31u);
  EXPECT_EQ(cut_name->command, "");
  auto cut_after = parse_page_call(R"({"key":"k","doc":"a","id":31,"cmd":"open_app","origin":"zor)");
  ASSERT_TRUE(cut_after);
  EXPECT_EQ(cut_after->id, 31u);
  EXPECT_EQ(cut_after->command, "open_app");
  EXPECT_EQ(cut_after->origin, "");
  EXPECT_EQ(cut_after->unreadable, "Command open_app could not be read: it is not a JSON text");
}

// The lone surrogate in lone_args makes every message unreadable, yet the checks keep their order.
// A missing or wrong key is dropped with one line and no answer. Next, the access list refuses a
// remote or disallowed command with its usual text. Only then is the unreadable reason answered.
// With no readable name there is nothing for the list to judge, so a remote call gets the
// unreadable answer. No call is dispatched, and the window stays visible.
TEST(Delivery, AnUnreadableCallIsAnsweredAfterTheKeyAndTheAccessListButNeverRun) {
  const std::string lone_args = R"(,"args":{"target":"calc\ud800"}})";
  // The key comes first in the built text, where the bridge expects it.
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

// A posted text that records how far it was read.
class TextMessage : public PostedMessage {
 public:
  explicit TextMessage(std::string text, bool is_text = true)
      : text_(std::move(text)), is_text_(is_text) {}
  // A posted message that is not a string has no length.
  std::optional<std::size_t> length() const override {
    if (!is_text_) return std::nullopt;
    return text_.size();
  }
  // Each requested head length is recorded, so a test can check how far the bridge looked.
  std::string head(std::size_t n) const override {
    heads.push_back(n);
    return text_.substr(0, n);
  }
  // Counting whole reads shows whether the bridge ever took in the full text.
  std::string text() const override {
    ++whole_reads;
    return text_;
  }
  // These are mutable because the overridden methods are const.
  mutable std::vector<std::size_t> heads;
  mutable int whole_reads = 0;

 private:
  std::string text_;
  bool is_text_;
};

// This builds a message with the key first, then doc, id, cmd, origin and args. The id is passed
// as raw text so that it can be malformed.
std::string posted(const std::string& key, const std::string& cmd, const std::string& args,
                   const std::string& page = LOCAL, const std::string& id = "5") {
  return R"({"key":")" + key + R"(","doc":"d0c","id":)" + id + R"(,"cmd":")" + cmd +
         R"(","origin":")" + page + R"(","args":)" + args + "}";
}

// ids is set only when the bridge asks for a responder, which marks that it got past the key check
// and the ids.
struct Received {
  RecordingResponder responder;
  std::optional<std::pair<std::string, std::uint64_t>> ids;
};

Received receive(Bench& b, const PostedMessage& m, const std::string& page = LOCAL) {
  Received out;
  // out is filled only if the bridge calls this factory during receive.
  b.bridge.receive(b.app, m, {"main", "main", page}, [&](const std::string& doc, std::uint64_t id) {
    out.ids.emplace(doc, id);
    return std::make_unique<RecordingResponder>(out.responder);
  });
  return out;
}

// The key is looked at first, by the message's head alone; the bridge
// writes it ahead of everything else.
TEST(Receive, AMessageWithoutTheInvokeKeyIsDroppedBeforeAnyOfItIsRead) {
  // key_head is the exact prefix {"key":"<KEY>", that a valid message starts with. Each case lacks
  // that prefix, because the key is wrong, placed later, preceded by a space, bare, or absent, or
  // because the message is not text at all. Each one is dropped with one line, without a whole
  // read, without any head longer than the prefix, and without a responder.
  const std::string key_head = std::string(R"({"key":")") + KEY + "\",";
  const std::string big(10u << 20, 'a');
  const TextMessage cases[] = {
      TextMessage(R"({"doc":"x","id":1,"args":")" + big + R"(\ud800"})"),
      TextMessage(posted("0123456789abcdef0123456789abcdee", "open_app", R"({"target":"calc"})")),
      TextMessage(posted(std::string(KEY).substr(1) + "0", "open_app", "{}")),
      // The key further on, as another page might place it.
      TextMessage(R"({"doc":"d0c","key":")" + std::string(KEY) + R"(","id":5,"cmd":"open_app"})"),
      TextMessage(R"({ "key":")" + std::string(KEY) + R"(","doc":"d0c","id":5,"cmd":"open_app"})"),
      TextMessage(std::string(KEY)),
      TextMessage(""),
      TextMessage(big),
      TextMessage("{\"key\":5}", false),  // not a text at all
  };
  for (const auto& m : cases) {
    Bench b;
    auto r = receive(b, m);
    EXPECT_EQ(m.whole_reads, 0);
    for (std::size_t n : m.heads) EXPECT_EQ(n, key_head.size());
    EXPECT_FALSE(r.ids);
    EXPECT_TRUE(r.responder.answers().empty());
    EXPECT_TRUE(b.dispatched.empty());
    EXPECT_EQ(b.lines, std::vector<std::string>{"zorvin: dropped a page call with a wrong invoke key"});
  }

  // A good message is read whole exactly once, and its ids come out as "d0c" and 5.
  Bench b;
  TextMessage good(posted(KEY, "open_app", R"({"target":"calc"})"));
  auto r = receive(b, good);
  EXPECT_EQ(good.whole_reads, 1);
  ASSERT_TRUE(r.ids);
  EXPECT_EQ(*r.ids, (std::pair<std::string, std::uint64_t>{"d0c", 5}));
  EXPECT_TRUE(r.responder.resolved());
  EXPECT_EQ(b.app.started_programs(), std::vector<std::string>{"calc.exe"});
  EXPECT_TRUE(b.lines.empty());
}

// The largest call the page makes passes under MAX_MESSAGE_LENGTH. A message one character over
// the limit is dropped unread, with one line giving both lengths, while one exactly at the limit
// is read and dispatched.
TEST(Receive, AMessageLongerThanTheLimitIsDroppedUnreadWithOneLine) {
  // The largest call the page makes: store_key with a 10 MB key.
  const std::string ten_mb_key(10u << 20, 'k');
  TextMessage store(posted(KEY, "store_key", R"({"provider":"groq","key":")" + ten_mb_key + "\"}"));
  {
    Bench b;
    auto r = receive(b, store);
    EXPECT_EQ(store.whole_reads, 1);
    EXPECT_EQ(b.dispatched, std::vector<std::string>{"store_key"});
    EXPECT_TRUE(r.responder.answered_once());
    EXPECT_TRUE(b.lines.empty());
  }

  const std::string args = R"({"target":")";
  const std::string head = posted(KEY, "open_app", args);
  // Removing the closing brace leaves the text ending inside the open target string.
  std::string text = head.substr(0, head.size() - 1);
  // There are MAX_MESSAGE_LENGTH + 1 − text.size() − 3 padding characters, so after the three
  // closing characters the total is exactly one over the limit.
  text += std::string(MAX_MESSAGE_LENGTH + 1 - text.size() - 3, 'a') + "\"}}";
  // Cutting one 'a' and the closer, then adding the closer back, gives a text one character
  // shorter that is still closed JSON.
  const std::string at_limit = text.substr(0, text.size() - 4) + "\"}}";
  for (bool over : {true, false}) {
    const std::string& t = over ? text : at_limit;
    ASSERT_EQ(t.size(), MAX_MESSAGE_LENGTH + (over ? 1 : 0));
    Bench b;
    TextMessage m(t);
    auto r = receive(b, m);
    if (over) {
      EXPECT_EQ(m.whole_reads, 0);
      EXPECT_TRUE(r.responder.answers().empty());
      EXPECT_TRUE(b.dispatched.empty());
      EXPECT_EQ(b.lines, std::vector<std::string>{
                             "zorvin: dropped a page call of 16777217 characters, longer than "
                             "the limit of 16777216"});
    } else {
      EXPECT_EQ(m.whole_reads, 1);
      EXPECT_EQ(b.dispatched, std::vector<std::string>{"open_app"});
      EXPECT_TRUE(b.lines.empty());
    }
  }
}

// A page of another origin holds the bridge and so the key; what it posts
// is refused, and only its head is read.
TEST(Receive, ALongCallFromAnotherOriginIsRefusedFromItsHead) {
  // Each command sent from REMOTE with 10 MB of args is refused with the access-list text, store
  // and window commands included. The bridge reads only REMOTE_HEAD_LENGTH characters and never
  // the whole text.
  const std::string big(10u << 20, 'a');
  for (std::string cmd : {"open_app", "store_key", "plugin:window|show", "plugin:store|set"}) {
    Bench b;
    TextMessage m(posted(KEY, cmd, R"({"target":")" + big + "\"}", REMOTE));
    auto r = receive(b, m, REMOTE);
    EXPECT_EQ(m.whole_reads, 0) << cmd;
    // Only the last head read is checked, because an earlier one served the key check.
    EXPECT_EQ(m.heads.back(), REMOTE_HEAD_LENGTH);
    ASSERT_TRUE(r.responder.rejected()) << cmd;
    EXPECT_EQ(r.responder.value(), "Command " + cmd + " not allowed by ACL");
    EXPECT_TRUE(b.dispatched.empty());
  }
  // A command name that does not fit in the head.
  Bench b;
  // A name as long as the head leaves the head unparsable, so the answer is the generic not-JSON
  // text.
  TextMessage m(posted(KEY, std::string(REMOTE_HEAD_LENGTH, 'c'), "{}", REMOTE));
  auto r = receive(b, m, REMOTE);
  EXPECT_EQ(m.whole_reads, 0);
  ASSERT_TRUE(r.responder.rejected());
  EXPECT_EQ(r.responder.value(), "A page call could not be read: it is not a JSON text");
  // A short one is read whole, as before.
  Bench small;
  TextMessage s(posted(KEY, "open_app", R"({"target":"calc"})", REMOTE));
  auto rs = receive(small, s, REMOTE);
  EXPECT_EQ(s.whole_reads, 1);
  EXPECT_EQ(rs.responder.value(), "Command open_app not allowed by ACL");
}

// The test alone moves this time, starting from the clock's epoch.
struct ManualClock {
  DropLines::Clock::time_point t{};
  void advance(std::chrono::milliseconds d) { t += d; }
};

// The first five drops are written in full, and later ones are counted. A count line is written no
// sooner than a second after the last written line, by drop or by flush. Trace: eight drops give
// five lines and a count of 3. At 999 ms flush writes nothing. A thousand more drops raise the
// count to 1003, and at 1000 ms one more drop writes "1004 more".
TEST(DropLines, TellsTheFirstFewThenHowManyMoreAtMostOnceASecond) {
  using namespace std::chrono_literals;
  ManualClock clock;
  std::vector<std::string> lines;
  DropLines drops([&](std::string_view l) { lines.emplace_back(l); }, [&] { return clock.t; });
  for (int i = 0; i < 8; ++i) drops.drop("line " + std::to_string(i));
  EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
  EXPECT_TRUE(drops.count_due());
  clock.advance(999ms);
  drops.flush();
  for (int i = 0; i < 1000; ++i) drops.drop("more");
  EXPECT_EQ(lines.size(), 5u);
  clock.advance(1ms);  // a second since the last line
  drops.drop("more");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.back(), "zorvin: dropped 1004 more page calls");
  EXPECT_FALSE(drops.count_due());
  // The flood ends: its last count is told by flush, a second on.
  clock.advance(300ms);
  drops.drop("more");
  drops.flush();
  EXPECT_EQ(lines.size(), 6u);
  clock.advance(700ms);
  drops.flush();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.back(), "zorvin: dropped 1 more page call");
  drops.flush();
  EXPECT_EQ(lines.size(), 7u);
  // After a quiet second a drop is told in full again.
  clock.advance(1s);
  drops.drop("after the quiet");
  EXPECT_EQ(lines.back(), "after the quiet");
}

TEST(Receive, AFloodOfDroppedCallsWritesAFewLines) {
  using namespace std::chrono_literals;
  ManualClock clock;
  std::vector<std::string> lines;
  CommandBridge::Config c;
  c.invoke_key = KEY;
  c.error_line = [&](std::string_view l) { lines.emplace_back(l); };
  c.now = [&] { return clock.t; };
  CommandBridge bridge(std::move(c), real_acl());
  FakeApp app;
  int answered = 0;
  auto responder_for = [&](const std::string&, std::uint64_t) {
    ++answered;
    return std::make_unique<RecordingResponder>();
  };
  // Its key is right but its id has a leading zero, so it gets past the key check and fails as
  // malformed.
  const TextMessage malformed(std::string(R"({"key":")") + KEY + R"(","doc":"x","id":017})");
  const TextMessage keyless(R"({"doc":"x","id":1,"args":"a"})");
  for (int i = 0; i < 200000; ++i) {
    bridge.receive(app, i % 2 ? malformed : keyless, {"main", "main", REMOTE}, responder_for);
    // The clock advances 1 ms every 1000 calls, so 200,000 calls span 0.2 s, well under the
    // one-second wait for a count.
    if (i % 1000 == 999) clock.advance(1ms);  // 200,000 in 0.2 s
  }
  EXPECT_EQ(answered, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "zorvin: dropped a page call with a wrong invoke key");
  EXPECT_EQ(lines[1], "zorvin: dropped a malformed page call (no call id, or one out of range)");
  EXPECT_TRUE(bridge.drop_count_due());
  clock.advance(1s);
  bridge.flush_drop_lines();
  ASSERT_EQ(lines.size(), 6u);
  // Five drops were written in full, so the count is 200000 − 5 = 199995, and no responder was
  // ever created.
  EXPECT_EQ(lines[5], "zorvin: dropped 199995 more page calls");
  EXPECT_FALSE(bridge.drop_count_due());
}

}  // namespace
}  // namespace zorvin::platform::bridge
