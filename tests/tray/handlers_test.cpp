/*
 * Drives the lib tray handlers against a FakeApp with one "main" window and checks both the
 * window's final state and the calls logged against it. Every handler ends in toggle_main_window,
 * which queries visibility and then either hides the window or shows and focuses it. The shortcut,
 * tray-click and tray-menu suites check that only one exact input triggers the toggle. The
 * window-event suite checks that a close request hides the window and is refused. Parameterized
 * cases are named through PrintTo and the name lambda, so a failure reports the case by name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/setup.hpp"
#include "platform/fake/fake.hpp"

namespace zorvin::platform {
// Makes gtest print a window event kind by its name rather than as a bare value.
void PrintTo(WindowEvent::Kind kind, std::ostream* os) {
  *os << fake::window_event_name(kind);
}
}  // namespace zorvin::platform

namespace {

using namespace zorvin;
using namespace zorvin::platform;
using fake::FakeApp;
using fake::FakeWindow;

using Strings = std::vector<std::string>;

class Handlers : public testing::Test {
 protected:
  // Keeps only the "main." entries, so app-level calls such as the window lookup stay out of the
  // comparison.
  Strings window_calls() const { return app.log()->with_prefix("main."); }

  FakeApp app;
  // The window starts visible, so a single toggle leaves visible false, as the shortcut and click
  // suites expect.
  std::shared_ptr<FakeWindow> main = app.add_window("main");
};

// ---------------------------------------------------------------- toggle

struct ToggleCase {
  const char* name;
  bool visible, minimized;
  // Points at one of the window's error fields, and the test writes "failed" into it so that
  // operation fails; nullptr means nothing fails.
  std::optional<std::string> FakeWindow::*error;  // the failing operation
  Strings calls;
  bool visible_after, focused_after;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class Toggle : public Handlers, public testing::WithParamInterface<ToggleCase> {};

TEST_P(Toggle, HidesAVisibleWindowElseShowsAndFocuses) {
  const auto& c = GetParam();
  main->visible = c.visible;
  main->minimized = c.minimized;
  // Focus is assumed only for a window that is shown and not minimized.
  main->focused = c.visible && !c.minimized;
  if (c.error) (*main).*c.error = "failed";

  lib::toggle_main_window(app);

  EXPECT_EQ(window_calls(), c.calls);
  EXPECT_EQ(main->visible, c.visible_after);
  EXPECT_EQ(main->focused, c.focused_after);
  // A toggle neither restores nor minimizes the window, so minimized keeps its starting value in
  // every case.
  EXPECT_EQ(main->minimized, c.minimized);
}

// Visibility is queried first in every case, then comes either a hide or a show followed by a
// focus request.
const Strings HIDE = {"main.is_visible", "main.hide"};
const Strings SHOW = {"main.is_visible", "main.show", "main.set_focus"};

// When hide fails the window stays visible and focused. When show fails, set_focus is still called
// and the window stays hidden and unfocused. When focus fails the window is shown but unfocused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Toggle,
    testing::Values(
        ToggleCase{"visible", true, false, nullptr, HIDE, false, false},
        ToggleCase{"hidden", false, false, nullptr, SHOW, true, true},
        // A minimized window counts as visible and comes back minimized,
        // without focus.
        ToggleCase{"minimized", true, true, nullptr, HIDE, false, false},
        ToggleCase{"hidden_minimized", false, true, nullptr, SHOW, true, false},
        // An unreadable visibility counts as hidden.
        ToggleCase{"query_fails_on_visible", true, false,
                   &FakeWindow::is_visible_error, SHOW, true, true},
        ToggleCase{"hide_fails", true, false, &FakeWindow::hide_error, HIDE,
                   true, true},
        // The focus is asked for even when showing failed.
        ToggleCase{"show_fails", false, false, &FakeWindow::show_error, SHOW,
                   false, false},
        ToggleCase{"focus_fails", false, false, &FakeWindow::set_focus_error,
                   SHOW, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting visible, two toggles hide and then show the window, ending visible and focused. An app
// whose only window isn't "main" logs just the lookup and keeps that window visible.
TEST_F(Handlers, ToggleTwiceRestoresAndWithoutMainWindowDoesNothing) {
  lib::toggle_main_window(app);
  lib::toggle_main_window(app);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);

  FakeApp other_only;
  auto other = other_only.add_window("other");
  lib::toggle_main_window(other_only);
  EXPECT_EQ(other_only.log()->entries(), Strings{"app.get_window main"});
  EXPECT_TRUE(other->visible);
}

// ------------------------------------------------------- global shortcut

struct ShortcutCase {
  const char* name;
  Shortcut shortcut;
  ShortcutState state;
  bool toggles;
};

void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.name; }

class GlobalShortcut : public Handlers,
                       public testing::WithParamInterface<ShortcutCase> {};

// For every non-toggling case the log must stay empty, so a mismatched field or a release is
// rejected before the window is even looked up.
TEST_P(GlobalShortcut, TogglesOnlyOnAPressOfCtrlShiftA) {
  const auto& c = GetParam();
  lib::handle_global_shortcut(app, c.shortcut, c.state);
  EXPECT_EQ(main->visible, !c.toggles);
  if (!c.toggles) {
    EXPECT_TRUE(app.log()->entries().empty());
  }
}

// Each case differs from "press" in one field, either modifiers, key, id or state, except
// ctrl_shift_b, which differs in both key and id.
INSTANTIATE_TEST_SUITE_P(
    Events, GlobalShortcut,
    testing::Values(
        ShortcutCase{"press", {0x208, 19, 0x02080013}, ShortcutState::pressed,
                     true},
        ShortcutCase{"release", {0x208, 19, 0x02080013},
                     ShortcutState::released, false},
        ShortcutCase{"other_modifiers", {0x8, 19, 0x02080013},
                     ShortcutState::pressed, false},
        ShortcutCase{"other_key", {0x208, 20, 0x02080013},
                     ShortcutState::pressed, false},
        ShortcutCase{"other_id", {0x208, 19, 0x00080013},
                     ShortcutState::pressed, false},
        ShortcutCase{"ctrl_shift_b", {0x208, 20, 0x02080014},
                     ShortcutState::pressed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- tray click

struct ClickCase {
  const char* name;
  TrayIconEvent event;
  bool toggles;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class TrayClick : public Handlers,
                  public testing::WithParamInterface<ClickCase> {};

// The icon has empty options, so the handler is called directly; only a left-button click in the
// up state toggles.
TEST_P(TrayClick, TogglesOnlyOnALeftRelease) {
  const auto& c = GetParam();
  fake::FakeTrayIcon tray(app, "tray-1", {}, app.log());
  lib::handle_tray_click(tray, c.event);
  EXPECT_EQ(main->visible, !c.toggles);
}

using K = TrayIconEvent::Kind;
using B = MouseButton;
constexpr auto DOWN = MouseButtonState::down;
constexpr auto UP = MouseButtonState::up;

INSTANTIATE_TEST_SUITE_P(
    Events, TrayClick,
    testing::Values(ClickCase{"left_up", {K::click, B::left, UP, ""}, true},
                    ClickCase{"left_down", {K::click, B::left, DOWN, ""}, false},
                    ClickCase{"right_up", {K::click, B::right, UP, ""}, false},
                    ClickCase{"right_down", {K::click, B::right, DOWN, ""}, false},
                    ClickCase{"middle_up", {K::click, B::middle, UP, ""}, false},
                    ClickCase{"middle_down", {K::click, B::middle, DOWN, ""},
                              false},
                    ClickCase{"left_double", {K::double_click, B::left, UP, ""},
                              false},
                    ClickCase{"enter", {K::enter, B::left, UP, ""}, false},
                    ClickCase{"move", {K::move, B::left, UP, ""}, false},
                    ClickCase{"leave", {K::leave, B::left, UP, ""}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the handler is wired through on_tray_icon_event, and the double click produces two full
// toggles, first a hide and then a show, leaving the window as it was.
TEST_F(Handlers, DoubleClickTogglesTwiceAndLeavesTheWindowAsItWas) {
  TrayIconOptions options;
  options.on_tray_icon_event = lib::handle_tray_click;
  fake::FakeTrayIcon tray(app, "tray-1", std::move(options), app.log());

  tray.double_click(MouseButton::left);

  EXPECT_EQ(window_calls(),
            (Strings{"main.is_visible", "main.hide", "main.is_visible",
                     "main.show", "main.set_focus"}));
  EXPECT_TRUE(main->visible);
}

// -------------------------------------------------------------- tray menu

struct MenuCase {
  const char* name;
  const char* id;
  bool toggles;
  std::optional<int> exit;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TrayMenu : public Handlers, public testing::WithParamInterface<MenuCase> {};

// Only the exact ids toggle or exit. Different case, a trailing blank, an empty id or any other id
// does nothing.
TEST_P(TrayMenu, ShowTogglesQuitExitsOthersDoNothing) {
  const auto& c = GetParam();
  main->visible = false;  // "Quit" must end a hidden program too
  lib::handle_tray_menu(app, {c.id});
  EXPECT_EQ(main->visible, c.toggles);
  EXPECT_EQ(app.exit_code(), c.exit);
  // Quit neither queries nor changes the main window.
  if (c.exit) {
    EXPECT_TRUE(window_calls().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, TrayMenu,
    testing::Values(MenuCase{"show", "show", true, {}},
                    MenuCase{"quit", "quit", false, 0},
                    MenuCase{"Show", "Show", false, {}},
                    MenuCase{"QUIT", "QUIT", false, {}},
                    MenuCase{"show_blank", "show ", false, {}},
                    MenuCase{"empty", "", false, {}},
                    MenuCase{"other", "settings", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// "show" toggles rather than always showing, so an already visible window is hidden.
TEST_F(Handlers, ShowItemHidesAVisibleWindow) {
  lib::handle_tray_menu(app, {"show"});
  EXPECT_FALSE(main->visible);
}

// ----------------------------------------------------------- window event

class MainWindowEvent : public Handlers,
                        public testing::WithParamInterface<WindowEvent::Kind> {};

// The handler is built for the window and attached as its listener. No event kind may close the
// window, and only close_requested may be prevented or hide it.
TEST_P(MainWindowEvent, OnlyACloseRequestHidesAndIsRefused) {
  const auto kind = GetParam();
  const bool close = kind == WindowEvent::Kind::close_requested;
  main->on_window_event(lib::handle_main_window_event(main));

  auto event = main->fire(kind);

  EXPECT_EQ(event.close_prevented(), close);
  EXPECT_EQ(main->visible, !close);
  EXPECT_FALSE(main->closed);
  EXPECT_EQ(app.log()->contains("main.hide"), close);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MainWindowEvent,
    testing::Values(WindowEvent::Kind::close_requested,
                    WindowEvent::Kind::resized, WindowEvent::Kind::moved,
                    WindowEvent::Kind::destroyed, WindowEvent::Kind::focused,
                    WindowEvent::Kind::unfocused,
                    WindowEvent::Kind::scale_factor_changed,
                    WindowEvent::Kind::drag_drop,
                    WindowEvent::Kind::theme_changed),
    [](const auto& info) {
      return std::string(fake::window_event_name(info.param));
    });

// The close is still prevented when hiding fails, so the window stays open although it wasn't
// hidden.
TEST_F(Handlers, CloseIsRefusedEvenWhenHidingFails) {
  main->hide_error = "cannot hide";
  main->on_window_event(lib::handle_main_window_event(main));

  auto event = main->fire(WindowEvent::Kind::close_requested);

  EXPECT_TRUE(event.close_prevented());
  EXPECT_FALSE(main->closed);
}

}  // namespace
