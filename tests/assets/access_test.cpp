/*
 * Tests access decisions on the built-in AccessControl and on hand-made tables. The cases pair a
 * command, window label and origin with an expected verdict and refusal text. They cover remote
 * and webview grants, a failed build from a bad pattern, and the fixed counts and ordering of the
 * built catalogue and grants. They end with the shell-wildcard rules of Pattern.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "access/access_control.hpp"

namespace zorvin::access {
namespace {

// Built once per test process. On a failed build the error is reported through EXPECT_TRUE and an
// empty AccessControl stands in, so the remaining expectations still run.
const AccessControl& built_in() {
  static const AccessControl acl = [] {
    auto built = AccessControl::build();
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? std::move(*built) : AccessControl{};
  }();
  return acl;
}

// LOCAL carries no URL; REMOTE's URL is what remote grant patterns are matched against below.
const CallOrigin LOCAL{OriginKind::local, {}};
const CallOrigin REMOTE{OriginKind::remote, "https://example.com/page"};

TEST(AccessControl, DecidesEachCall) {
  struct Case {
    std::string_view command;
    std::string_view window;
    // A reference is enough because every case refers to the namespace-level constants.
    const CallOrigin& origin;
    Verdict verdict;
  };
  using enum Verdict;
  // Matching is exact: a changed case, a trailing space or an extra "core:" segment is refused. A
  // command without the "plugin:" prefix counts as the program's own and runs from LOCAL whatever
  // the window or spelling.
  const Case cases[] = {
      {"plugin:window|show", "main", LOCAL, run_platform},
      {"plugin:window|hide", "main", LOCAL, run_platform},
      {"plugin:window|set_focus", "main", LOCAL, run_platform},
      {"plugin:window|is_visible", "main", LOCAL, run_platform},
      {"plugin:window|close", "main", LOCAL, refused},
      {"plugin:window|set_title", "main", LOCAL, refused},
      {"plugin:window|minimize", "main", LOCAL, refused},
      {"plugin:window|destroy", "main", LOCAL, refused},
      {"plugin:global-shortcut|register", "main", LOCAL, run_platform},
      {"plugin:global-shortcut|unregister", "main", LOCAL, run_platform},
      {"plugin:global-shortcut|is_registered", "main", LOCAL, refused},
      {"plugin:global-shortcut|register_all", "main", LOCAL, refused},
      {"plugin:global-shortcut|unregister_all", "main", LOCAL, refused},
      {"plugin:store|set", "main", LOCAL, run_platform},
      {"plugin:store|get_store", "main", LOCAL, run_platform},
      {"plugin:menu|new", "main", LOCAL, run_platform},  // two grants
      {"plugin:tray|set_icon", "main", LOCAL, run_platform},
      {"plugin:app|platform_version", "main", LOCAL, run_platform},
      {"plugin:app|version", "main", LOCAL, run_platform},
      {"plugin:app|app_hide", "main", LOCAL, refused},
      {"plugin:webview|create_webview_window", "main", LOCAL, refused},
      {"plugin:resources|close", "main", LOCAL, run_platform},
      {"plugin:log|log", "main", LOCAL, refused},  // catalogued, not granted
      {"plugin:nowhere|thing", "main", LOCAL, refused},
      {"plugin:window|SHOW", "main", LOCAL, refused},
      {"plugin:window|show ", "main", LOCAL, refused},
      {"plugin:core:window|show", "main", LOCAL, refused},
      {"window|show", "main", LOCAL, run_own},  // no prefix: an own command
      // another window, another origin
      {"plugin:window|show", "other", LOCAL, refused},
      {"plugin:window|show", "Main", LOCAL, refused},
      {"plugin:window|show", "main", REMOTE, refused},
      {"plugin:menu|new", "main", REMOTE, refused},
      // the program's own commands: unchecked from the app's origin only
      {"open_url", "main", LOCAL, run_own},
      {"open_app", "other", LOCAL, run_own},
      {"Open_App", "main", LOCAL, run_own},  // "not found" is the dispatcher's
      {"open_url", "main", REMOTE, refused},
      {"open_app", "main", REMOTE, refused},
      // the channel fetch passes without a grant
      {CHANNEL_FETCH_COMMAND, "main", LOCAL, run_platform},
      {CHANNEL_FETCH_COMMAND, "other", REMOTE, run_platform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window));
    const Decision d =
        decide_call(built_in(), c.command, c.window, "main", c.origin);
    EXPECT_EQ(d.verdict, c.verdict);
    // A refusal always names the command in this exact sentence; any other verdict leaves refusal
    // empty.
    if (c.verdict == Verdict::refused)
      EXPECT_EQ(d.refusal,
                "Command " + std::string(c.command) + " not allowed by ACL");
    else
      EXPECT_TRUE(d.refusal.empty());
  }
}

// A remote grant matches only remote calls whose URL fits its pattern, and a
// webview pattern stands in for a window pattern.
TEST(AccessControl, RemoteAndWebviewGrantsMatchTheirOwnCalls) {
  // none exists only so std::span(none).first(0) yields an empty span of string_view for unused
  // pattern lists.
  constexpr std::string_view none[] = {""};
  constexpr std::string_view windows[] = {"main"};
  constexpr std::string_view webviews[] = {"side-*"};
  // Field order in GrantRow here: window patterns, webview patterns, origin kind, URL pattern.
  const tables::GrantRow remote[] = {{windows, std::span(none).first(0),
                                      tables::GrantOrigin::remote,
                                      "https://example.com/*"}};
  const tables::GrantRow webview[] = {
      {std::span(none).first(0), webviews, tables::GrantOrigin::local, ""}};
  const tables::GrantRow local[] = {
      {windows, std::span(none).first(0), tables::GrantOrigin::local, ""}};
  const tables::AllowedRow allowed[] = {{"plugin:a|remote", remote},
                                        {"plugin:a|webview", webview},
                                        {"plugin:a|local", local},
                                        {"own_command", local}};
  // The first table is left empty; only these allowed rows are exercised.
  auto acl = AccessControl::from_tables({}, allowed);
  ASSERT_TRUE(acl) << acl.error();
  auto verdict = [&](std::string_view cmd, std::string_view window,
                     std::string_view webview, const CallOrigin& origin) {
    return decide_call(*acl, cmd, window, webview, origin).verdict;
  };
  using enum Verdict;
  // The webview label "x" matches no webview pattern, so only the window pattern and URL decide.
  EXPECT_EQ(verdict("plugin:a|remote", "main", "x", REMOTE), run_platform);
  EXPECT_EQ(verdict("plugin:a|remote", "main", "x",
                    {OriginKind::remote, "https://evil.example/"}),
            refused);
  EXPECT_EQ(verdict("plugin:a|remote", "main", "x", LOCAL), refused);
  EXPECT_EQ(verdict("plugin:a|remote", "other", "x", REMOTE), refused);
  // The webview pattern "side-*" alone admits the call; the window "x" matches nothing.
  EXPECT_EQ(verdict("plugin:a|webview", "x", "side-1", LOCAL), run_platform);
  EXPECT_EQ(verdict("plugin:a|webview", "x", "main", LOCAL), refused);
  // A local-only grant never admits a remote call.
  EXPECT_EQ(verdict("plugin:a|local", "main", "x", REMOTE), refused);
  // An own command from a remote page runs only with a matching grant.
  EXPECT_EQ(verdict("own_command", "main", "x", REMOTE), refused);
  // open_url has no row here, and from a remote origin that means refusal, unlike the LOCAL cases
  // above.
  EXPECT_EQ(verdict("open_url", "main", "x", REMOTE), refused);
}

// "ma[in" has an unclosed class; the error must name both the command and the pattern.
TEST(AccessControl, ABadWindowPatternFailsTheBuild) {
  constexpr std::string_view bad[] = {"ma[in"};
  const tables::GrantRow grant[] = {{bad, {}, tables::GrantOrigin::local, ""}};
  const tables::AllowedRow allowed[] = {{"plugin:window|show", grant}};
  auto acl = AccessControl::from_tables({}, allowed);
  ASSERT_FALSE(acl);
  EXPECT_NE(acl.error().find("plugin:window|show"), std::string::npos);
  EXPECT_NE(acl.error().find("ma[in"), std::string::npos);
}

std::string group_of(const std::string& key) {
  // Seven characters skip "plugin:": for "plugin:window|show", find('|') is 13, so substr(7, 6) is
  // "window".
  return key.substr(7, key.find('|') - 7);  // after "plugin:"
}

TEST(AccessControl, CatalogueAndGrantsHaveTheirFigures) {
  const CommandAccessList& list = built_in().access_list();
  const PermissionCatalog& cat = built_in().catalogue();

  std::size_t commands = 0, permissions = 0;
  for (const auto& [name, m] : cat) {
    permissions += m.permissions.size();
    for (const auto& [id, p] : m.permissions) {
      // exactly one command, allowed or denied, under the identifier the rule
      // forms from it
      ASSERT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
      const bool allow = !p.allowed_commands.empty();
      std::string c = allow ? p.allowed_commands[0] : p.denied_commands[0];
      // Underscores become hyphens, so "platform_version" yields "allow-platform-version", the
      // member checked at index 2 of core:app's default set.
      for (char& ch : c)
        if (ch == '_') ch = '-';
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + c);
      EXPECT_EQ(p.identifier, id);
      // Only allow permissions are counted as commands.
      commands += allow;
    }
    EXPECT_EQ(m.default_set.identifier, "default");
    EXPECT_TRUE(m.default_set.description.empty());
  }
  // These figures are fixed by the built-in tables; any change to them changes these numbers.
  EXPECT_EQ(cat.size(), 13u);
  EXPECT_EQ(commands, 183u);
  EXPECT_EQ(permissions, 366u);

  // global-shortcut's default set is empty, yet its commands still hold grants in the access list
  // below.
  const std::map<std::string, std::size_t> default_sizes = {
      {"core", 9},           {"core:app", 8},        {"core:event", 4},
      {"core:image", 5},     {"core:menu", 22},      {"core:path", 8},
      {"core:resources", 1}, {"core:tray", 12},      {"core:webview", 4},
      {"core:window", 28},   {"global-shortcut", 0}, {"log", 1},
      {"store", 14}};
  for (const auto& [name, size] : default_sizes) {
    ASSERT_TRUE(cat.contains(name)) << name;
    EXPECT_EQ(cat.at(name).default_set.members.size(), size) << name;
  }
  EXPECT_EQ(cat.at("core").default_set.members.front(), "core:path:default");
  EXPECT_EQ(cat.at("core:app").default_set.members[2],
            "allow-platform-version");

  std::size_t grants = 0;
  std::map<std::string, std::size_t> keys_per_group;
  const std::string* previous = nullptr;
  for (const auto& [key, list_of] : list.allowed) {
    if (previous) {
      // Strictly ascending keys also rule out duplicates.
      EXPECT_LT(*previous, key);  // ascending byte order
    }
    previous = &key;
    const std::string group = group_of(key);
    ++keys_per_group[group];
    grants += list_of.size();
    // Menu and tray keys each carry two grants; every other key carries one.
    EXPECT_EQ(list_of.size(), group == "menu" || group == "tray" ? 2u : 1u)
        << key;
    // Every built-in grant is local, for window "main" only, with no webview patterns and no
    // scope.
    for (const CommandGrant& g : list_of) {
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_EQ(g.origin_kind, OriginKind::local);
      EXPECT_FALSE(g.scope_ref);
    }
  }
  EXPECT_EQ(list.allowed.size(), 111u);
  // The group counts sum to 111 keys, and the 22 menu plus 12 tray keys add one grant each: 111 +
  // 34 = 145.
  EXPECT_EQ(grants, 145u);
  EXPECT_EQ(keys_per_group,
            (std::map<std::string, std::size_t>{{"app", 8},
                                                {"event", 4},
                                                {"global-shortcut", 2},
                                                {"image", 5},
                                                {"menu", 22},
                                                {"path", 8},
                                                {"resources", 1},
                                                {"store", 14},
                                                {"tray", 12},
                                                {"webview", 4},
                                                {"window", 31}}));
  EXPECT_TRUE(list.denied.empty());
  EXPECT_TRUE(list.command_scopes.empty() && list.global_scopes.empty());
  // Own commands are not checked against the list, matching the run_own verdicts from LOCAL in the
  // first test.
  EXPECT_FALSE(list.checks_own_commands);
}

TEST(Pattern, MatchesShellWildcards) {
  struct Case {
    std::string_view pattern, subject;
    bool match;
  };
  // "*" matches the empty string, "?" exactly one character, "!" or "^" negates a class, a leading
  // "]" is literal, and a backslash escapes the next character, inside a class too.
  const Case cases[] = {
      {"main", "main", true},    {"main", "mainx", false},
      {"main", "Main", false},   {"main", "", false},
      {"ma*", "main", true},     {"*", "", true},
      {"m?in", "main", true},    {"m?in", "min", false},
      {"*a*b", "xaxxb", true},   {"*a*b", "xaxxbc", false},
      {"[mn]ain", "nain", true}, {"[!m]ain", "main", false},
      {"[^m]ain", "rain", true}, {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},   {"[]]", "]", true},
      {"a\\*", "a*", true},      {"a\\*", "ab", false},
      {"[a\\]]", "]", true},
  };
  for (const Case& c : cases) {
    auto p = Pattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.subject), c.match)
        << c.pattern << " vs " << c.subject;
  }
  // Refused: an unclosed class, a trailing backslash, a reversed range, and a negation with no
  // closing bracket.
  for (std::string_view bad : {"[abc", "abc\\", "[z-a]", "[!"})
    EXPECT_FALSE(Pattern::compile(bad)) << bad;
}

}  // namespace
}  // namespace zorvin::access
