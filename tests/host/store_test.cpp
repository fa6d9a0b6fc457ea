// The key-value store plugin's commands on JSON files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/bridge/store.hpp"

namespace zorvin::platform::bridge {
namespace {

namespace fs = std::filesystem;

// Each test process gets its own folder under the system temp directory, keyed by its process id,
// and TearDown deletes the whole tree so no store file outlives the test.
struct StoreBench : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("zorvin-store-" + std::to_string(getpid()));
  fs::path folder = root / "stores";
  void TearDown() override { fs::remove_all(root); }

  // Unwraps a command result: an empty optional means an unknown command and an error Result means
  // a failed one; both record a failure and return "<failed>", so the calling comparison fails
  // instead of crashing.
  static Json ok(std::optional<Result<Json>> r) {
    EXPECT_TRUE(r && *r) << (r && !*r ? r->error() : "no such command");
    return r && *r ? **r : Json("<failed>");
  }
};

TEST_F(StoreBench, KeepsValuesAcrossLoads) {
  {
    StoreCollection stores(folder);
    // Loading the same path twice yields the same rid, and get_store finds it by path; a path
    // never loaded gives null.
    Json rid = ok(stores.run("load", {{"path", "prefs/settings.json"}}));
    EXPECT_EQ(ok(stores.run("load", {{"path", "prefs/settings.json"}})), rid);
    EXPECT_EQ(ok(stores.run("get_store", {{"path", "prefs/settings.json"}})), rid);
    EXPECT_EQ(ok(stores.run("get_store", {{"path", "other.json"}})), nullptr);
    ok(stores.run("set", {{"rid", rid}, {"key", "theme"}, {"value", {{"dark", true}}}}));
    ok(stores.run("set", {{"rid", rid}, {"key", "n"}, {"value", 3}}));
    // get answers a pair [value, found]: [3, true] for a stored key and [null, false] for a
    // missing one.
    EXPECT_EQ(ok(stores.run("get", {{"rid", rid}, {"key", "n"}})), Json::array({3, true}));
    EXPECT_EQ(ok(stores.run("get", {{"rid", rid}, {"key", "none"}})), Json::array({nullptr, false}));
    EXPECT_EQ(ok(stores.run("has", {{"rid", rid}, {"key", "theme"}})), true);
    EXPECT_EQ(ok(stores.run("length", {{"rid", rid}})), 2);
    // The order is not insertion order: "theme" was set first, yet "n" comes first.
    EXPECT_EQ(ok(stores.run("keys", {{"rid", rid}})), Json::array({"n", "theme"}));
    EXPECT_EQ(ok(stores.run("entries", {{"rid", rid}})),
              Json::parse(R"([["n",3],["theme",{"dark":true}]])"));
    // delete reports whether the key existed: true the first time, false on the repeat.
    EXPECT_EQ(ok(stores.run("delete", {{"rid", rid}, {"key", "n"}})), true);
    EXPECT_EQ(ok(stores.run("delete", {{"rid", rid}, {"key", "n"}})), false);
  }
  EXPECT_TRUE(fs::exists(folder / "prefs" / "settings.json"));
  StoreCollection again(folder);
  Json rid = ok(again.run("load", {{"path", "prefs/settings.json"}}));
  // Only the theme value is left because "n" was deleted before the first collection went away.
  EXPECT_EQ(ok(again.run("values", {{"rid", rid}})), Json::parse(R"([{"dark":true}])"));
  ok(again.run("clear", {{"rid", rid}}));
  EXPECT_EQ(ok(again.run("length", {{"rid", rid}})), 0);
}

// Every name must fail with an error Result rather than an unknown-command empty optional, and no
// file may appear beside the store folder.
TEST_F(StoreBench, StoreNamesCannotLeaveTheFolder) {
  StoreCollection stores(folder);
  for (const char* name : {"../escape.json", "/etc/passwd", "a/../../b.json", "", ".", "..",
                           "a//b.json", "a/./b.json", "dir/"}) {
    auto r = stores.run("load", {{"path", name}});
    ASSERT_TRUE(r) << name;
    EXPECT_FALSE(*r) << name;
  }
  EXPECT_FALSE(fs::exists(root / "escape.json"));
  EXPECT_FALSE(fs::exists(root / "b.json"));
}

// An unparsable file fails the load, and its bytes must be left exactly as written.
TEST_F(StoreBench, LeavesADamagedFileAlone) {
  fs::create_directories(folder);
  std::ofstream(folder / "bad.json") << "{not json";
  StoreCollection stores(folder);
  auto r = stores.run("load", {{"path", "bad.json"}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  std::ifstream in(folder / "bad.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{not json");
}

// A rid that was never loaded, a set without key or value, and arguments given as an array all
// fail; an unknown command yields no Result at all.
TEST_F(StoreBench, RefusesCallsWithoutALoadedStoreOrAKey) {
  StoreCollection stores(folder);
  EXPECT_FALSE(*stores.run("set", {{"rid", 99}, {"key", "a"}, {"value", 1}}));
  Json rid = ok(stores.run("load", {{"path", "s.json"}}));
  EXPECT_FALSE(*stores.run("set", {{"rid", rid}, {"value", 1}}));
  EXPECT_FALSE(*stores.run("set", {{"rid", rid}, {"key", "a"}}));
  EXPECT_FALSE(*stores.run("get", Json::array()));
  EXPECT_FALSE(stores.run("compact", {{"rid", rid}}).has_value());
}

}  // namespace
}  // namespace zorvin::platform::bridge
