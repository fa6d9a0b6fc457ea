// Start-up of the real program: its window, its page, its fatal statuses.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/tray_bus.hpp"
#include "e2e/tray_driver.hpp"

namespace zorvin::e2e {
namespace {

TEST(StartUp, OpensTheMainWindowCentredWithThePageWhateverTheArguments) {
  auto& display = shared_display();
  HostSession host(display, ZORVIN_EXE, {.args = {"--help", "-x", "open notepad"}});
  auto w = host.wait_main_window();
  ASSERT_TRUE(w) << host.process().output();
  EXPECT_EQ(w->width, 1100);
  EXPECT_EQ(w->height, 750);
  EXPECT_EQ(w->min_width, 480);
  EXPECT_EQ(w->min_height, 400);
  EXPECT_EQ(w->res_name, "zorvin");
  // Centred on the screen (the window manager's frame and the tray's strip
  // shift it a little).
  EXPECT_NEAR(w->x + w->width / 2, display.width() / 2, 40);
  EXPECT_NEAR(w->y + w->height / 2, display.height() / 2, 40);

  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  screenshot(display, artifact_path("startup-main-window.png"));
  auto img = capture(display, *w);
  ASSERT_TRUE(img);
  EXPECT_GE(img->distinct_colours(), 100u);  // text, icons and gradients, not a blank view
  EXPECT_TRUE(host.process().running());
}

TEST(StartUp, EndsWithStatus101WithoutADisplay) {
  Sandbox box;
  auto env = box.env(shared_display());
  env.erase("DISPLAY");
  auto p = Process::start({ZORVIN_EXE}, {env, box.home(), {}});
  auto status = p.wait_exit(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_NE(p.output().find("X display"), std::string::npos) << p.output();
}

TEST(StartUp, ASecondInstanceShowsItsWindowThenEndsWith101) {
  auto& display = shared_display();
  HostSession first(display, ZORVIN_EXE);
  ASSERT_TRUE(first.wait_page_ready()) << first.process().output();

  MapRecorder recorder(display);
  HostSession second(display, ZORVIN_EXE);
  ASSERT_TRUE(second.process().wait_exit(30s));
  // Its main window was on the screen before the setup hook failed on the
  // shortcut that the first instance holds.
  bool mapped = false;
  for (const auto& c : recorder.poll())
    if (c.width == 1100 && c.height == 750 && c.mapped) mapped = true;
  EXPECT_TRUE(mapped);
  EXPECT_EQ(second.process().wait_exit(1s), 101);
  EXPECT_NE(second.process().output().find(
                "Failed to setup app: error encountered during setup hook: "),
            std::string::npos)
      << second.process().output();
  EXPECT_TRUE(first.process().running());
}

// The line, once, naming the display, and the fatal status; never a crash.
void expect_display_loss_ending(HostSession& host, const Display& display) {
  auto status = host.process().wait_exit(20s);
  ASSERT_TRUE(status) << host.process().output();
  EXPECT_EQ(*status, 101) << host.process().output();
  auto lines = host.process().output_lines_with("lost the connection to the X display");
  ASSERT_EQ(lines.size(), 1u) << host.process().output();
  EXPECT_EQ(lines[0], "zorvin: lost the connection to the X display " + display.name() +
                          "; ending");
}

TEST(Running, EndsWithALineNamingTheDisplayWhenTheXServerGoesAway) {
  Display display;  // a server of its own, for the test to end
  HostSession host(display, ZORVIN_EXE);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  display.kill_server();
  expect_display_loss_ending(host, display);
}

// As a session ends: the tray host goes first and the server right after,
// so GTK is re-showing the XEmbed icon when the connection dies. Whether it
// is caught in the middle is a race, so the case runs several times.
TEST(Running, EndsTheSameWayWhenTheTrayHostGoesJustBeforeTheServer) {
  constexpr int RUNS = 8;
  for (int run = 1; run <= RUNS && !HasFatalFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(RUNS));
    Display display;
    HostSession host(display, ZORVIN_EXE);
    tray::Tray app(display, host);
    ASSERT_TRUE(app.ready()) << "the window and the XEmbed icon\n" << host.process().output();
    ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
    display.kill_tray_host();
    display.terminate_server();
    expect_display_loss_ending(host, display);
  }
}

// With the StatusNotifierItem on a session bus: it leaves the bus, and the
// program ends the same way.
TEST(Running, EndsTheSameWayWithTheItemOnTheSessionBus) {
  Display display;
  TempDir desktop("zorvin-desktop");
  tray::PrivateBus bus(tray::desktop_env(display, desktop.path()));
  tray::BusClient client(bus.address());
  tray::TestWatcher watcher(client);
  ASSERT_TRUE(watcher.start());
  HostSession host(display, ZORVIN_EXE, {{}, bus.env()});
  auto service = watcher.wait_registration(1);
  ASSERT_TRUE(service) << host.process().output();
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  display.terminate_server();
  expect_display_loss_ending(host, display);
  EXPECT_FALSE(client.has_owner(*service));
}

}  // namespace
}  // namespace zorvin::e2e
