// The page commands through handle_invoke, on the in-memory platform.
#include <gtest/gtest.h>

#include "host/invoke.hpp"

namespace zorvin {
namespace {

using platform::Bytes;
using platform::Json;
using platform::fake::FakeApp;
using platform::fake::RecordingResponder;

using test::invoke;

// The test expects that a name differing from open_app or open_url only by case, a trailing space,
// a prefix or a suffix is not taken at all: no answer is recorded, and the fake app starts no
// program and opens no URL. Each name gets a fresh FakeApp, so records left by one name cannot
// hide those of another.
TEST(HandleInvoke, TakesOnlyTheTwoExactNames) {
  for (std::string name : {"Open_App", "OPEN_URL", "open_apps", "open_ap", "",
                           "open_app ", "plugin:open_app"}) {
    FakeApp app;
    // Both keys are supplied so that a name which was taken would have what it needs to act; an
    // empty result can then come only from the name.
    auto r = invoke(app, name, Json{{"target", "notepad"}, {"url", "https://a.b"}});
    EXPECT_FALSE(r.taken) << name;
    EXPECT_TRUE(r.responder.answers().empty()) << name;
    EXPECT_TRUE(app.started_programs().empty() && app.opened_urls().empty()) << name;
  }
}

// Each case names a real command, so it is taken, but it is rejected before the app is touched.
// The answer is built as "invalid args `<key>` for command `<command>`: <reason>"; for example,
// {"target": 5} gives invalid args `target` for command `open_app`: invalid type: integer `5`,
// expected a string. Keys are case-sensitive, so "URL" and "Target" count as missing, and a
// payload that is an array, a bare string or null also counts as a missing key.
TEST(HandleInvoke, RefusesUnusableArgumentsBeforeRunning) {
  struct Case {
    const char* command;
    std::variant<Json, Bytes> payload;
    const char* reason;
  };
  const char* url_missing = "command open_url missing required key url";
  const char* target_missing = "command open_app missing required key target";
  std::vector<Case> cases = {
      {"open_url", Json::object(), url_missing},
      {"open_url", Json{{"URL", "https://example.com"}}, url_missing},
      {"open_url", Json::array({"https://example.com"}), url_missing},
      {"open_url", Json("https://example.com"), url_missing},
      {"open_url", Json(nullptr), url_missing},
      {"open_app", Json{{"Target", "notepad"}}, target_missing},
      {"open_app", Bytes{1, 2, 3},
       "command open_app expected a value for key target but the IPC call "
       "used a bytes payload"},
      {"open_app", Json{{"target", 5}}, "invalid type: integer `5`, expected a string"},
      {"open_app", Json{{"target", -7}}, "invalid type: integer `-7`, expected a string"},
      {"open_app", Json{{"target", 1.5}},
       "invalid type: floating point `1.5`, expected a string"},
      {"open_app", Json{{"target", 2.0}},
       "invalid type: floating point `2.0`, expected a string"},
      {"open_app", Json{{"target", nullptr}}, "invalid type: null, expected a string"},
      {"open_app", Json{{"target", true}},
       "invalid type: boolean `true`, expected a string"},
      {"open_url", Json{{"url", Json::array({"https://a.b"})}},
       "invalid type: sequence, expected a string"},
      {"open_url", Json{{"url", Json{{"href", "https://a.b"}}}},
       "invalid type: map, expected a string"},
  };
  for (auto& c : cases) {
    FakeApp app;
    // The key follows from the command alone, because every open_url case is about url and every
    // open_app case is about target.
    std::string key = std::string(c.command) == "open_url" ? "url" : "target";
    auto r = invoke(app, c.command, c.payload);
    EXPECT_TRUE(r.taken);
    ASSERT_TRUE(r.responder.rejected()) << c.reason;
    EXPECT_EQ(r.responder.value(),
              "invalid args `" + key + "` for command `" + c.command + "`: " + c.reason);
    EXPECT_TRUE(app.started_programs().empty() && app.opened_urls().empty()) << c.reason;
  }
}

// A target is lower-cased and then must equal one of the known names exactly, with several names
// leading to one program. Spaces inside or around the name, an ".exe" suffix and the empty string
// are all refused. The refusal quotes the target as received, not lower-cased; for example,
// "notepad.exe" gives "Unknown app: notepad.exe".
TEST(OpenApp, AcceptsOnlyExactNamesAfterLowerCasing) {
  struct Case {
    std::string target;
    std::string started;  // empty: refused with "Unknown app: " + target
  };
  std::vector<Case> cases = {
      {"notepad", "notepad.exe"},
      {"Notepad", "notepad.exe"},
      {"NOTEPAD", "notepad.exe"},
      {"Command Prompt", "cmd.exe"},
      {"cmd", "cmd.exe"},
      {"terminal", "cmd.exe"},
      {"calc", "calc.exe"},
      {"Calculator", "calc.exe"},
      {"paint", "mspaint.exe"},
      {"explorer", "explorer.exe"},
      {"files", "explorer.exe"},
      {"FILE EXPLORER", "explorer.exe"},
      {" notepad", ""},
      {"notepad ", ""},
      {"command  prompt", ""},
      {"my notepad", ""},
      {"notepad.exe", ""},
      {"", ""},
      {"files.example.com", ""},
      // U+0130 lower-cases to "i" + U+0307 (in every locale), so no match.
      {"PA\u0130NT", ""},
      // U+212A KELVIN SIGN lower-cases to "k"; still not a name.
      {"\u212Aalc", ""},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // The "extra" key shows that keys besides target are ignored.
    auto r = invoke(app, "open_app", Json{{"target", c.target}, {"extra", 1}});
    ASSERT_TRUE(r.responder.answered_once()) << c.target;
    if (c.started.empty()) {
      EXPECT_EQ(r.responder.value(), "Unknown app: " + c.target);
      EXPECT_FALSE(r.responder.resolved());
      EXPECT_TRUE(app.started_programs().empty()) << c.target;
    } else {
      EXPECT_TRUE(r.responder.resolved()) << c.target;
      // A started program resolves the call with null; the test checks no other value.
      EXPECT_EQ(r.responder.value(), nullptr);
      EXPECT_EQ(app.started_programs(), std::vector<std::string>{c.started});
    }
  }
}

// The text of the platform's start error becomes the rejection unchanged.
TEST(OpenApp, AnswersTheStartError) {
  FakeApp app;
  app.start_program_error = "program not found";
  auto r = invoke(app, "open_app", Json{{"target", "calc"}});
  ASSERT_TRUE(r.responder.rejected());
  EXPECT_EQ(r.responder.value(), "program not found");
}

// Only http and https are opened, with the scheme matched in any case. The opened string must be
// identical to the received one, so upper case, a non-ASCII host and percent escapes outside the
// host are all passed on as written, even malformed ones such as "%zz". A percent sign in the
// host, surrounding whitespace or a newline, a space, an empty host, an unclosed bracket and every
// other scheme are refused.
TEST(OpenUrl, OpensOnlyAbsoluteWebAddressesAsReceived) {
  struct Case {
    std::string url;
    bool opened;
  };
  std::vector<Case> cases = {
      {"https://example.com", true},
      {"http://example.com/path?q=a%20b#frag", true},
      {"HTTPS://EXAMPLE.COM/Path", true},
      {"HtTp://localhost:8080/", true},
      {"https://www.google.com/search?q=cheap%20flights", true},
      {"https://b\u00fccher.de", true},
      {"https://[::1]:8080/", true},
      // Escapes stay as written, as browsers keep them.
      {"https://example.com/?q=50%off", true},
      {"https://example.com/100%", true},
      {"https://example.com/?q=caf%E9", true},
      {"https://a.b/%zz", true},
      {"https://example.com/a#b%", true},
      {"https://b%C3%BCcher.de/", true},
      {"file:///etc/passwd", false},
      {"notepad.exe", false},
      {"example.com", false},
      {"", false},
      {"https://", false},
      {"http:foo", false},
      {"https://[foo.com", false},
      {"https://exa mple.com", false},
      {" https://example.com", false},
      {"https://example.com\n", false},
      {"https://a%20b.com", false},
      {"https://ex%zz.com/", false},
      {"https://caf%E9.com/", false},
      {"https://%/", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"ftp://example.com", false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto r = invoke(app, "open_url", Json{{"url", c.url}});
    ASSERT_TRUE(r.responder.answered_once()) << c.url;
    if (c.opened) {
      EXPECT_TRUE(r.responder.resolved()) << c.url;
      // Comparing with the exact input is what shows that nothing was normalised.
      EXPECT_EQ(app.opened_urls(), std::vector<std::string>{c.url});
    } else {
      EXPECT_TRUE(r.responder.rejected()) << c.url;
      // The refusal text is not fixed here; it only has to be a non-empty string.
      EXPECT_TRUE(r.responder.value().is_string()) << c.url;
      EXPECT_FALSE(r.responder.value().get<std::string>().empty()) << c.url;
      EXPECT_TRUE(app.opened_urls().empty()) << c.url;
    }
  }
}

// The opener's failure text is passed back unchanged as the rejection.
TEST(OpenUrl, AnswersTheOpenersFailure) {
  FakeApp app;
  app.open_url_error = "No application is registered as handling this file";
  auto r = invoke(app, "open_url", Json{{"url", "https://example.com"}});
  ASSERT_TRUE(r.responder.rejected());
  EXPECT_EQ(r.responder.value(), "No application is registered as handling this file");
}

}  // namespace
}  // namespace zorvin
