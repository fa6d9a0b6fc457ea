// The tray icon, the global shortcut Ctrl+Shift+A and closing to the tray,
// on the real program under Xvfb with openbox and trayer, driven by xdotool.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"
#include "e2e/tray_driver.hpp"

namespace {

using namespace zorvin::e2e;
using namespace zorvin::e2e::tray;
using Display = zorvin::e2e::Display;

// The exact line a second instance prints when its setup fails because Ctrl+Shift+A is already
// grabbed. The tests check that it appears exactly once in that instance's output.
const std::string SETUP_FAILED =
    "Failed to setup app: error encountered during setup hook: "
    "HotKey already registered: Ctrl+Shift+A";

// Each test gets a fresh program on the shared display. SetUp requires trayer's tray, the main
// window, the XEmbed icon and a mapped window, so every test starts from a visible window.
class TrayE2E : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.tray_ready());
    ASSERT_TRUE(app.ready()) << app.process().output();
    ASSERT_TRUE(app.mapped());
  }
  void TearDown() override {
    // A screenshot is taken only on failure. It is named after the test, so failures in different
    // tests keep separate pictures.
    if (HasFailure())
      screenshot(display, artifact_path(std::string("tray-") +
                                        testing::UnitTest::GetInstance()
                                            ->current_test_info()
                                            ->name() +
                                        ".png"));
  }

  // Members are initialised in declaration order. The display must come before host and host
  // before app, since app keeps references to both.
  Display& display = shared_display();
  HostSession host{display, ZORVIN_EXE};
  Tray app{display, host};
};

TEST_F(TrayE2E, ShortcutTogglesOncePerPressWhateverTheLocks) {
  ASSERT_TRUE(app.shortcut());
  EXPECT_TRUE(app.becomes(false));
  ASSERT_TRUE(app.shortcut());
  EXPECT_TRUE(app.becomes(true));
  EXPECT_TRUE(app.focused());

  // Held down past the key-repeat delay: one toggle, not a stream.
  ASSERT_TRUE(xdotool(display, {"keydown", "ctrl+shift+a"}));
  // The first keydown hides the window once. The two stays(false) calls cover the key-repeat
  // period, so a repeat-driven second toggle would show the window as mapped again.
  EXPECT_TRUE(app.becomes(false));
  EXPECT_TRUE(app.stays(false));
  EXPECT_TRUE(app.stays(false));
  ASSERT_TRUE(xdotool(display, {"keyup", "a", "keyup", "shift", "keyup", "ctrl"}));
  // Releasing the chord must not toggle either.
  EXPECT_TRUE(app.stays(false));
  // Pressed again after the release: the next toggle.
  ASSERT_TRUE(app.shortcut());
  EXPECT_TRUE(app.becomes(true));

  // Each lock key is pressed once to turn it on and again at the end of the pass to turn it off.
  // This way the next lock and later tests start with both locks off, while the shortcut is
  // checked with the lock modifier active.
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    ASSERT_TRUE(key(display, lock));
    ASSERT_TRUE(app.shortcut());
    EXPECT_TRUE(app.becomes(false));
    ASSERT_TRUE(app.shortcut());
    EXPECT_TRUE(app.becomes(true));
    ASSERT_TRUE(key(display, lock));
  }
}

TEST_F(TrayE2E, ClosingOnlyHidesAndTheWindowComesBack) {
  // The title bar's close button: openbox puts it rightmost in the frame's
  // title bar.
  auto client = window_info(display, app.main());
  ASSERT_TRUE(client);
  auto frame = window_info(display, client->parent);
  ASSERT_TRUE(frame);
  // This is the decoration height above the client. For example, frame y 100 and client y 122 give
  // 22, so the click lands 13 px left of the frame's right edge at y 111. Requiring more than 8 px
  // makes sure a title bar exists to click.
  const int title_height = client->y - frame->y;
  ASSERT_GT(title_height, 8);
  ASSERT_TRUE(click(display, frame->x + frame->width - title_height / 2 - 2,
                    frame->y + title_height / 2));
  EXPECT_TRUE(app.becomes(false));
  EXPECT_TRUE(app.process().running());
  ASSERT_TRUE(app.shortcut());
  EXPECT_TRUE(app.becomes(true));
  EXPECT_TRUE(app.focused());

  ASSERT_TRUE(xdotool(display, {"key", "alt+F4"}));
  EXPECT_TRUE(app.becomes(false));
  EXPECT_TRUE(app.process().running());
  ASSERT_TRUE(app.click_icon(1));
  EXPECT_TRUE(app.becomes(true));
  EXPECT_TRUE(app.focused());

  // wmctrl -i takes the decimal window id from to_string and asks the window manager to close that
  // window. Here too the window must only hide, and the icon must remain.
  ASSERT_EQ(run_command({"wmctrl", "-i", "-c", std::to_string(app.main())},
                        {{"DISPLAY", display.name()}})
                .status,
            0);
  EXPECT_TRUE(app.becomes(false));
  EXPECT_TRUE(app.stays(false));
  EXPECT_TRUE(app.process().running());
  EXPECT_NE(app.find_icon(), 0u);
}

TEST_F(TrayE2E, LeftClickTogglesRightOpensTheMenuMiddleDoesNothing) {
  ASSERT_TRUE(app.click_icon(1));
  EXPECT_TRUE(app.becomes(false));
  EXPECT_FALSE(app.menu()) << "a left click opens no menu";
  ASSERT_TRUE(app.click_icon(1));
  EXPECT_TRUE(app.becomes(true));

  ASSERT_TRUE(app.click_icon(2));
  EXPECT_TRUE(app.stays(true));
  EXPECT_FALSE(app.menu());

  // A double click is two releases: two toggles, hidden in between.
  bool hidden_between = false;
  auto clicks = app.start_double_click();
  ASSERT_TRUE(clicks);
  // Polls every 5 ms for up to 10 s while xdotool runs, and latches any moment the window was
  // unmapped. The result of wait_until is ignored because wait_exit checks the clicker's status
  // next.
  wait_until(
      [&] {
        hidden_between = hidden_between || !app.mapped();
        return !clicks->running();
      },
      10s, 5ms);
  EXPECT_EQ(clicks->wait_exit(1s), 0);
  EXPECT_TRUE(hidden_between);
  // Two toggles should leave the window mapped again, with no late third toggle.
  EXPECT_TRUE(app.stays(true));

  auto menu = app.open_menu();
  ASSERT_TRUE(menu) << "a right click opens the menu";
  EXPECT_TRUE(app.stays(true));
  screenshot(display, artifact_path("tray-menu.png"));
  ASSERT_TRUE(key(display, "Escape"));
  // Escape must close the popup without picking an entry.
  EXPECT_TRUE(wait_until([&] { return !app.menu(); }, 20s));
}

TEST_F(TrayE2E, AReleaseAwayFromTheIconIsNoClick) {
  // Covers the left button, which toggles, and the right button, which opens the menu. Neither may
  // act when released away from the icon.
  for (int button : {1, 3}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(app.press_and_release_away(button));
    EXPECT_TRUE(app.stays(true)) << "no toggle";
    EXPECT_FALSE(app.menu()) << "no menu";
  }
  // The next real click counts.
  ASSERT_TRUE(app.click_icon(1));
  EXPECT_TRUE(app.becomes(false));
}

TEST_F(TrayE2E, ShowItemTogglesAndQuitEndsWithStatusZero) {
  ASSERT_TRUE(app.choose(0));
  EXPECT_TRUE(app.becomes(false)) << "\"Show ZORVIN\" hides a visible window";
  ASSERT_TRUE(app.choose(0));
  EXPECT_TRUE(app.becomes(true));
  EXPECT_TRUE(app.focused());

  ASSERT_TRUE(app.shortcut());
  ASSERT_TRUE(app.becomes(false));
  // This line quits while the window is hidden. The program must then exit with 0, take its icon
  // away and print no line containing "Failed".
  ASSERT_TRUE(app.choose(1));  // "Quit" while hidden
  EXPECT_EQ(app.process().wait_exit(10s), 0);
  EXPECT_EQ(app.find_icon(), 0u);
  EXPECT_TRUE(app.process().output_lines_with("Failed").empty());
}

TEST_F(TrayE2E, MinimizedCountsAsVisibleAndComesBackMinimized) {
  ASSERT_TRUE(xdotool(display, {"windowminimize", "--sync",
                                std::to_string(app.main())}));
  // WM_STATE 3 is iconic, as the driver's wm_state describes.
  ASSERT_TRUE(wait_until([&] { return wm_state(display, app.main()) == 3; }, 20s));

  ASSERT_TRUE(app.shortcut());
  // Hiding takes it to 0, withdrawn. Showing must then bring it back to 3 rather than to normal.
  EXPECT_TRUE(wait_until([&] { return wm_state(display, app.main()) == 0; }, 20s))
      << "the toggle hides a minimized window";
  ASSERT_TRUE(app.shortcut());
  EXPECT_TRUE(wait_until([&] { return wm_state(display, app.main()) == 3; }, 20s))
      << "and shows it again minimized";
  // Showing a minimized window must not make it the active window.
  EXPECT_NE(active_window(display), app.main());
}

TEST_F(TrayE2E, SecondInstanceShowsItsWindowThenExits101) {
  // The recorder exists before the second instance starts, so it sees that instance's window being
  // mapped even though the process exits soon after.
  MapRecorder recorder(display);
  HostSession second(display, ZORVIN_EXE);
  EXPECT_EQ(second.process().wait_exit(30s), 101);
  EXPECT_TRUE(big_window_mapped(recorder))
      << "the second instance shows its window first";
  EXPECT_EQ(second.process().output_lines_with(SETUP_FAILED).size(), 1u)
      << second.process().output();

  EXPECT_TRUE(app.process().running());
  ASSERT_TRUE(app.shortcut());
  EXPECT_TRUE(app.becomes(false)) << "the first instance keeps its shortcut";
}

// Another program holds Ctrl+Shift+A before the start.
TEST(TrayE2EStart, TakenShortcutEndsStartUpWith101) {
  auto& display = shared_display();
  // The holder grabs Ctrl+Shift+A on the same display. Waiting for its "holding" line makes sure
  // the grab is in place before the program tries to register the shortcut.
  auto holder = Process::start({HOTKEY_HOLDER_EXE},
                               {{{"DISPLAY", display.name()}}, {}, {}});
  ASSERT_TRUE(wait_until(
      [&] { return !holder.output_lines_with("holding").empty(); }, 10s))
      << holder.output();

  MapRecorder recorder(display);
  HostSession host(display, ZORVIN_EXE);
  Tray app(display, host);
  bool icon_seen = false;
  // Polls every 20 ms for up to 30 s until the program ends, latching whether a tray icon ever
  // appeared. The program must fail before creating one.
  wait_until(
      [&] {
        icon_seen = icon_seen || app.find_icon() != 0;
        return !host.process().running();
      },
      30s, 20ms);
  EXPECT_EQ(host.process().wait_exit(1s), 101);
  EXPECT_TRUE(big_window_mapped(recorder))
      << "the window appears before start-up ends";
  EXPECT_FALSE(icon_seen);
  EXPECT_EQ(host.process().output_lines_with(SETUP_FAILED).size(), 1u)
      << host.process().output();
}

}  // namespace
