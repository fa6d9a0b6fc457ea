// The parts of the in-memory platform other suites rely on without seeing:
// what a build records, the first-event order and the dispatcher fallback.
#include <gtest/gtest.h>

#include "platform/fake/fake.hpp"

namespace {

using namespace zorvin::platform;
using Strings = std::vector<std::string>;

// Records what the build saw: plugin names in order, the invoke key and all three hooks. run
// returns STILL_RUNNING once the first event has run.
TEST(FakePlatform, HostRecordsTheBuilderAndRunsTheFirstEventInOrder) {
  fake::FakeBackend backend;
  auto builder = backend.create_builder();
  ASSERT_TRUE(builder.has_value());
  builder->plugin(store_plugin())
      .plugin(global_shortcut_plugin([](App&, const Shortcut&, ShortcutState) {}))
      .invoke_handler([](InvokeRequest& r) {
        if (r.command != "ping") return false;
        r.responder.resolve("pong");
        return true;
      })
      .setup([](App& app) -> Result<> {
        if (!app.get_window("main")) return std::unexpected("no window yet");
        return {};
      });

  auto host = backend.build(std::move(*builder), fake::test_context());
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ((*host)->run(), fake::FakeBackend::STILL_RUNNING);

  const auto& built = *backend.built();
  EXPECT_EQ(built.invoke_key, "fake-invoke-key");
  EXPECT_EQ(built.plugin_names, (Strings{"store", "global-shortcut"}));
  EXPECT_TRUE(built.plugin_shortcuts.empty());
  EXPECT_TRUE(built.shortcut_handler && built.dispatcher && built.setup_hook);
  // The first-event order creates the window before the setup hook runs, so the hook's get_window
  // succeeds.
  EXPECT_EQ(backend.log()->entries(),
            (Strings{"backend.create_builder", "backend.build store,global-shortcut",
                     "host.run", "host.create_window main", "host.setup",
                     "app.get_window main"}));

  auto& app = *backend.app();
  ASSERT_NE(app.global_shortcut(), nullptr);
  // An invoke that the handler declines by returning false is rejected with "Command <name> not
  // found".
  fake::RecordingResponder pong, unknown;
  app.invoke("ping", Json::object(), pong);
  app.invoke("nope", Json::object(), unknown);
  EXPECT_TRUE(pong.resolved());
  EXPECT_EQ(pong.value(), "pong");
  EXPECT_TRUE(unknown.rejected());
  EXPECT_EQ(unknown.value(), "Command nope not found");
}

// A bare HostBuilder with no plugins leaves the app with no global shortcut facility.
TEST(FakePlatform, WithoutTheShortcutPluginTheFacilityIsAbsent) {
  fake::FakeBackend backend;
  auto host = backend.build(HostBuilder("k"), fake::test_context());
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(backend.app()->global_shortcut(), nullptr);
}

}  // namespace
