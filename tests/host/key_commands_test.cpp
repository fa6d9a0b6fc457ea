// The provider-key commands through handle_invoke, on the in-memory platform
// with its keyring.
#include <gtest/gtest.h>

#include <tuple>

#include "host/invoke.hpp"

namespace zorvin {
namespace {

using platform::Bytes;
using platform::Json;
using platform::fake::FakeApp;
using platform::fake::RecordingResponder;

using test::invoke;

TEST(KeyCommands, RefuseUnusableArgumentsBeforeTheKeyringIsAsked) {
  struct Case {
    const char* command;
    std::variant<Json, Bytes> payload;
    std::string refusal;
  };
  auto bad = [](const char* key, const char* cmd, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + reason;
  };
  std::vector<Case> cases = {
      {"read_key", Json::object(), bad("provider", "read_key", "command read_key missing required key provider")},
      {"delete_key", Json{{"Provider", "groq"}}, bad("provider", "delete_key", "command delete_key missing required key provider")},
      {"read_key", Json{{"provider", 3}}, bad("provider", "read_key", "invalid type: integer `3`, expected a string")},
      {"store_key", Bytes{1}, bad("provider", "store_key", "command store_key expected a value for key provider but the IPC call used a bytes payload")},
      {"store_key", Json{{"provider", "groq"}}, bad("key", "store_key", "command store_key missing required key key")},
      {"store_key", Json{{"provider", "groq"}, {"key", nullptr}}, bad("key", "store_key", "invalid type: null, expected a string")},
      {"store_key", Json{{"provider", "groq"}, {"key", ""}}, "An empty key is no key: nothing was stored"},
      // Only the catalogue's ids, exactly as written.
      {"read_key", Json{{"provider", "Groq"}}, "Unknown provider: Groq"},
      {"read_key", Json{{"provider", ""}}, "Unknown provider: "},
      {"delete_key", Json{{"provider", "openai"}}, "Unknown provider: openai"},
      {"store_key", Json{{"provider", "groq "}, {"key", "k"}}, "Unknown provider: groq "},
  };
  for (auto& c : cases) {
    FakeApp app;
    auto& keyring = app.install_keyring();
    auto r = invoke(app, c.command, c.payload);
    EXPECT_TRUE(r.taken) << c.refusal;
    ASSERT_TRUE(r.responder.rejected()) << c.refusal;
    EXPECT_EQ(r.responder.value(), c.refusal);
    EXPECT_TRUE(app.log()->with_prefix("keyring.").empty()) << c.refusal;
    EXPECT_TRUE(keyring.secrets.empty());
  }
}

TEST(KeyCommands, StoreReadAndDeleteOneSecretPerProviderAnsweredWhenTheKeyringIs) {
  FakeApp app;
  auto& keyring = app.install_keyring();
  lib::KeyCommands keys;
  keyring.hold = true;

  auto stored = invoke(app, keys, "store_key", Json{{"provider", "together"}, {"key", "tg-secret-1"}, {"x", 1}});
  EXPECT_TRUE(stored.taken);
  EXPECT_TRUE(stored.responder.answers().empty());  // not before the keyring answers
  keyring.release();
  EXPECT_TRUE(stored.responder.resolved());
  EXPECT_EQ(stored.responder.value(), nullptr);
  ASSERT_EQ(keyring.secrets.count("together"), 1u);
  EXPECT_EQ(keyring.secrets["together"].secret, "tg-secret-1");
  EXPECT_EQ(keyring.secrets["together"].label, "ZORVIN API key for Together AI");

  keyring.hold = false;
  auto read = invoke(app, keys, "read_key", Json{{"provider", "together"}});
  EXPECT_TRUE(read.responder.resolved());
  EXPECT_EQ(read.responder.value(), "tg-secret-1");
  auto none = invoke(app, keys, "read_key", Json{{"provider", "groq"}});
  EXPECT_TRUE(none.responder.resolved());
  EXPECT_EQ(none.responder.value(), nullptr);

  EXPECT_TRUE(invoke(app, keys, "delete_key", Json{{"provider", "together"}}).responder.resolved());
  EXPECT_TRUE(keyring.secrets.empty());
  EXPECT_TRUE(invoke(app, keys, "delete_key", Json{{"provider", "groq"}}).responder.resolved());
  // The key never reaches the log.
  for (const auto& line : app.log()->entries())
    EXPECT_EQ(line.find("tg-secret-1"), std::string::npos) << line;
}

TEST(KeyCommands, AKeyringThatCannotBeReachedFailsEachCallWithItsReason) {
  FakeApp without;
  EXPECT_EQ(invoke(without, "read_key", Json{{"provider", "groq"}}).responder.value(),
            "No keyring is available on this platform");

  FakeApp app;
  app.install_keyring().unavailable = "no Secret Service answers: no bus";
  for (auto [cmd, args] : {std::pair{"store_key", Json{{"provider", "groq"}, {"key", "k"}}},
                           std::pair{"read_key", Json{{"provider", "groq"}}},
                           std::pair{"delete_key", Json{{"provider", "groq"}}}}) {
    auto r = invoke(app, cmd, args);
    ASSERT_TRUE(r.responder.rejected()) << cmd;
    EXPECT_EQ(r.responder.value(), "no Secret Service answers: no bus");
  }
}

// The calls of one provider reach the keyring one after another, in the
// order made, so the last save wins even when the keyring would answer an
// earlier one later; other providers do not wait for them.
TEST(KeyCommands, CallsOfOneProviderRunInTheOrderMadeSoTheLastSaveWins) {
  FakeApp app;
  auto& keyring = app.install_keyring();
  lib::KeyCommands keys;
  keyring.hold = true;
  auto first = invoke(app, keys, "store_key", Json{{"provider", "groq"}, {"key", "old-key"}});
  auto second = invoke(app, keys, "store_key", Json{{"provider", "groq"}, {"key", "corrected-key"}});
  auto read = invoke(app, keys, "read_key", Json{{"provider", "groq"}});
  auto other = invoke(app, keys, "read_key", Json{{"provider", "cerebras"}});
  // Only the first of groq's calls has reached the keyring; cerebras's too.
  ASSERT_EQ(keyring.held(), 2u);
  EXPECT_EQ(keyring.held_calls()[0]->what, "store groq");
  EXPECT_EQ(keyring.held_calls()[1]->what, "lookup cerebras");
  keyring.answer(1);
  EXPECT_TRUE(other.responder.resolved());
  EXPECT_TRUE(second.responder.answers().empty());

  keyring.answer(0);  // the first store ends; the second starts only now
  EXPECT_TRUE(first.responder.resolved());
  ASSERT_EQ(keyring.held(), 1u);
  EXPECT_EQ(keyring.held_calls()[0]->what, "store groq");
  keyring.answer(0);
  EXPECT_TRUE(second.responder.resolved());
  ASSERT_EQ(keyring.held(), 1u);
  keyring.answer(0);
  EXPECT_EQ(keyring.secrets["groq"].secret, "corrected-key");
  EXPECT_EQ(read.responder.value(), "corrected-key");
}

// Every call is answered within the bound of its arrival, waiting behind a
// slow one included: the slow one is cancelled, the one behind it leaves the
// queue without running. Cancelling does not withdraw a store or delete the
// keyring was already sent, so their answers say it may still take effect;
// one withdrawn before it ran says only that it was late. A call that waits
// on the user's unlock is never cancelled, and what waits behind it says so
// at its own bound.
TEST(KeyCommands, EveryCallIsAnsweredByItsBoundExceptOneWaitingOnTheUser) {
  using namespace std::chrono_literals;
  FakeApp app;
  auto& keyring = app.install_keyring();
  lib::KeyCommands keys;
  keyring.hold = true;
  auto slow = invoke(app, keys, "store_key", Json{{"provider", "groq"}, {"key", "k1"}});
  keyring.advance(3s);
  auto behind = invoke(app, keys, "store_key", Json{{"provider", "groq"}, {"key", "k2"}});
  keyring.advance(2s);  // the slow call's bound
  ASSERT_TRUE(slow.responder.rejected());
  EXPECT_EQ(slow.responder.value(), "the keyring did not answer within 5 seconds; it may still take effect");
  EXPECT_TRUE(keyring.held_calls()[0]->cancelled);
  EXPECT_TRUE(behind.responder.answers().empty());
  keyring.advance(3s);  // the one behind, 5 s after it came, still not started
  ASSERT_TRUE(behind.responder.rejected());
  EXPECT_EQ(behind.responder.value(), "the keyring did not answer within 5 seconds");
  keyring.release();  // the cancelled call's late answer changes no answer
  EXPECT_EQ(slow.responder.answers().size(), 1u);
  EXPECT_EQ(keyring.held(), 0u);  // the one that timed out waiting never ran
  EXPECT_EQ(keyring.secrets["groq"].secret, "k1");  // the late store did land

  keyring.on_user = true;
  auto prompt = invoke(app, keys, "read_key", Json{{"provider", "groq"}});
  keyring.on_user = false;
  auto waiting = invoke(app, keys, "delete_key", Json{{"provider", "groq"}});
  keyring.advance(60s);
  EXPECT_TRUE(prompt.responder.answers().empty());
  EXPECT_FALSE(keyring.held_calls()[0]->cancelled);
  EXPECT_EQ(waiting.responder.value(), "the keyring is waiting to be unlocked; nothing was done");
  keyring.answer(0);  // the user unlocked
  EXPECT_EQ(prompt.responder.value(), "k1");
  EXPECT_EQ(keyring.held(), 0u);
  EXPECT_EQ(keyring.secrets.count("groq"), 1u);

  for (auto [cmd, args, answer] :
       {std::tuple{"delete_key", Json{{"provider", "groq"}}, "the keyring did not answer within 5 seconds; it may still take effect"},
        std::tuple{"read_key", Json{{"provider", "groq"}}, "the keyring did not answer within 5 seconds"}}) {
    auto late = invoke(app, keys, cmd, args);
    keyring.advance(5s);
    EXPECT_EQ(late.responder.value(), answer) << cmd;
    keyring.release();
  }
}

}  // namespace
}  // namespace zorvin
