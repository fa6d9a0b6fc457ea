/*
 * Checks lib::setup_app, the start-up hook, against a FakeApp. It registers the toggle shortcut,
 * creates the "show" and "quit" items and their menu, builds the tray icon, and then attaches the
 * close handler to "main". The failure cases check that setup stops at the failing step and
 * returns that step's error, with no tray built and no listener attached. The last test runs the
 * hook through FakeBackend inside the host's first event and checks the exit codes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/setup.hpp"
#include "platform/fake/fake.hpp"

namespace {

using namespace zorvin;
using namespace zorvin::platform;
using fake::FakeApp;

using Strings = std::vector<std::string>;

// The log of a complete setup in call order; the failure cases expect a prefix of it.
const Strings FULL_SETUP = {
    "shortcuts.register 0x208/19/0x02080013",
    "app.create_menu_item show",
    "app.create_menu_item quit",
    "app.create_menu show,quit",
    "app.build_tray_icon",
    "app.get_window main",
    "main.on_window_event",
};

TEST(SetupApp, RegistersShortcutBuildsTrayAndKeepsWindowInTrayOnClose) {
  FakeApp app;
  // Installs the handler that the shortcut fired later in this test must reach.
  app.install_global_shortcuts(lib::handle_global_shortcut);
  auto main = app.add_window("main");

  ASSERT_TRUE(lib::setup_app(app).has_value());
  EXPECT_EQ(app.log()->entries(), FULL_SETUP);

  ASSERT_EQ(app.shortcuts()->registered(),
            std::vector<Shortcut>{(Shortcut{0x208, 19, 0x02080013})});

  // Exactly two items, in the order show then quit, both enabled and with no accelerator.
  ASSERT_EQ(app.menu_items().size(), 2u);
  for (const auto& [item, id, text] :
       {std::tuple{app.menu_items()[0], "show", "Show ZORVIN"},
        std::tuple{app.menu_items()[1], "quit", "Quit"}}) {
    EXPECT_EQ(item->options.id, id);
    EXPECT_EQ(item->options.text, text);
    EXPECT_TRUE(item->options.enabled);
    EXPECT_FALSE(item->options.accelerator.has_value());
  }

  ASSERT_EQ(app.tray_icons().size(), 1u);
  auto& tray = *app.tray_icons()[0];
  // The icon must hold the test pixels at 32 by 32, and the distinct data pointer shows the tray
  // keeps its own copy.
  const auto pixels = fake::test_icon_pixels();
  EXPECT_EQ(tray.options.icon.width, 32u);
  EXPECT_EQ(tray.options.icon.height, 32u);
  EXPECT_TRUE(std::ranges::equal(tray.options.icon.rgba, pixels));
  EXPECT_NE(tray.options.icon.rgba.data(), pixels.data()) << "not a copy";
  // The tray uses the first menu created and does not open it on a left click, which leaves the
  // left button to the toggle handler.
  EXPECT_EQ(tray.options.menu, app.menus().at(0));
  EXPECT_FALSE(tray.options.menu_on_left_click);

  // The handlers are wired: a left release toggles and opens no menu, a
  // right release opens the menu without toggling, a close only hides.
  app.log()->clear();
  // A left release hides the visible window without opening the menu; a right release then opens
  // the menu and leaves the window hidden.
  tray.click(MouseButton::left, MouseButtonState::up);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(app.log()->contains("tray-1.open_menu"));
  tray.click(MouseButton::right, MouseButtonState::up);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(app.log()->contains("tray-1.open_menu"));

  // Made visible again so the close request has something to hide.
  main->visible = true;
  auto event = main->fire(WindowEvent::Kind::close_requested);
  EXPECT_TRUE(event.close_prevented());
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->closed);

  // The hidden window comes back when the shortcut is fired through the registered facility.
  app.shortcuts()->fire(lib::TOGGLE_SHORTCUT, ShortcutState::pressed);
  EXPECT_TRUE(main->visible);

  app.fire_menu_event("quit");
  EXPECT_EQ(app.exit_code(), 0);
}

struct FailureCase {
  const char* name;
  // Breaks one step before setup runs.
  std::function<void(FakeApp&)> arrange;
  std::string error;
  std::size_t steps_taken;  // entries of FULL_SETUP that happened
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SetupAppFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SetupAppFailure, ReturnsTheStepsOwnErrorAndStops) {
  const auto& c = GetParam();
  FakeApp app;
  auto main = app.add_window("main");
  c.arrange(app);

  auto result = lib::setup_app(app);

  ASSERT_FALSE(result.has_value());
  // An empty expected error only requires some message, because the missing-facility wording isn't
  // fixed here.
  if (c.error.empty())
    EXPECT_FALSE(result.error().empty());
  else
    EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(app.log()->entries(),
            Strings(FULL_SETUP.begin(), FULL_SETUP.begin() + c.steps_taken));
  EXPECT_TRUE(app.tray_icons().empty());
  EXPECT_EQ(main->listener_count(), 0u);
}

// A failing call is itself logged: when the show item fails, the log holds the registration and
// that item, so two steps were taken. Removing the facility logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupAppFailure,
    testing::Values(
        FailureCase{"no_shortcut_facility",
                    [](FakeApp& a) { a.remove_global_shortcuts(); }, "", 0},
        FailureCase{"shortcut_taken",
                    [](FakeApp& a) {
                      a.shortcuts()->register_error =
                          "HotKey already registered: Ctrl+Shift+A";
                    },
                    "HotKey already registered: Ctrl+Shift+A", 1},
        FailureCase{"show_item",
                    [](FakeApp& a) { a.menu_item_errors["show"] = "no show"; },
                    "no show", 2},
        FailureCase{"quit_item",
                    [](FakeApp& a) { a.menu_item_errors["quit"] = "no quit"; },
                    "no quit", 3},
        FailureCase{"menu", [](FakeApp& a) { a.menu_error = "no menu"; },
                    "no menu", 4},
        FailureCase{"tray_icon",
                    [](FakeApp& a) { a.tray_icon_error = "no tray"; },
                    "no tray", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a default window icon, setup fails before any tray icon is built.
TEST(SetupApp, MissingDefaultIconFailsBeforeTheTrayIsBuilt) {
  auto ctx = fake::test_context();
  ctx.default_window_icon.reset();
  FakeApp app(std::make_shared<fake::CallLog>(), std::move(ctx));
  app.add_window("main");

  auto result = lib::setup_app(app);

  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(app.log()->contains("app.build_tray_icon"));
  EXPECT_TRUE(app.tray_icons().empty());
}

// Without "main" only the final on_window_event step is skipped; setup still succeeds and the tray
// exists.
TEST(SetupApp, MissingMainWindowIsNoError) {
  FakeApp app;
  auto other = app.add_window("other");

  ASSERT_TRUE(lib::setup_app(app).has_value());
  EXPECT_EQ(app.log()->entries(),
            Strings(FULL_SETUP.begin(), FULL_SETUP.end() - 1));
  EXPECT_EQ(other->listener_count(), 0u);
  EXPECT_EQ(app.tray_icons().size(), 1u);
}

// The hook inside the host's first event: a failure ends start-up with 101
// after the window was created; "Quit" ends the run with 0 and the tray
// icon gone.
TEST(SetupApp, InTheHostsFirstEvent) {
  // The same builder is built twice, once for each backend.
  HostBuilder builder("key");
  builder.plugin(global_shortcut_plugin(lib::handle_global_shortcut))
      .setup(lib::setup_app);

  fake::FakeBackend failing;
  // prepare arranges the app before the first event. The setup failure ends the run with 101, the
  // window created beforehand stays visible, and one error line wraps the step's message.
  failing.prepare = [](FakeApp& a) {
    a.shortcuts()->register_error = "HotKey already registered: Ctrl+Shift+A";
  };
  auto host = failing.build(builder, fake::test_context());
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ((*host)->run(), 101);
  EXPECT_TRUE(failing.app()->window("main")->visible);
  EXPECT_EQ(failing.error_lines(),
            Strings{"Failed to setup app: error encountered during setup "
                    "hook: HotKey already registered: Ctrl+Shift+A"});

  fake::FakeBackend quitting;
  // while_running fires "quit" during the run, which exits with 0 and removes the tray icon.
  quitting.while_running = [](FakeApp& a) { a.fire_menu_event("quit"); };
  host = quitting.build(builder, fake::test_context());
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ((*host)->run(), 0);
  EXPECT_TRUE(quitting.app()->tray_icons().at(0)->removed);
  EXPECT_TRUE(quitting.error_lines().empty());
}

}  // namespace
