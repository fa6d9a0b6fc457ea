// The tray icon as a StatusNotifierItem: in the real XFCE panel, and on a
// private session bus where the test plays the watcher and the panel's
// part (restarts, late watchers, middle clicks), beside trayer's XEmbed
// tray for the fall-back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/tray_bus.hpp"
#include "e2e/tray_driver.hpp"

namespace {

using namespace zorvin::e2e;
using namespace zorvin::e2e::tray;
using Display = zorvin::e2e::Display;

// The labels are compared with ==, so both order and count must match the exported menu.
const std::vector<std::string> MENU = {"Show ZORVIN", "Quit"};
// This is a substring searched for in the output. The full line is checked in the last test.
const std::string NO_TRAY = "no system tray was found";

// The bus name the item is expected to take, for example "org.kde.StatusNotifierItem-4242-1" for
// pid 4242. It is compared with the registered service and with bus ownership.
std::string item_name(const Process& p) {
  return "org.kde.StatusNotifierItem-" + std::to_string(p.pid()) + "-1";
}

// Keeps the labels in menu order and drops the ids.
std::vector<std::string> labels(ItemView& item) {
  std::vector<std::string> out;
  for (const auto& [id, label] : item.menu()) out.push_back(label);
  return out;
}

std::string test_name() {
  return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// ------------------------------------------------------- in the XFCE panel

class PanelE2E : public testing::Test {
 protected:
  // One display and one panel for the suite: the panel's start is slow.
  static Display& display() {
    // Function-local statics are built on the first call and shared by every PanelE2E test until
    // the process exits. The display has no trayer, so the panel is the only tray.
    static Display d(DisplayOptions{.tray = false});
    return d;
  }
  static XfcePanel& panel() {
    static XfcePanel p(display());
    return p;
  }
  void SetUp() override {
    // Checking for an empty tray also catches an icon left behind by the previous test's program.
    ASSERT_TRUE(panel().ready()) << panel().log();
    ASSERT_FALSE(panel().icon()) << "the tray is empty before the start";
  }
  void TearDown() override {
    if (HasFailure()) screenshot(display(), artifact_path("tray-sni-" + test_name() + ".png"));
  }

  // A popup of the panel's: a window that was not there before.
  std::optional<WindowInfo> panel_menu(const std::set<::Window>& before) {
    // A candidate popup is a window of at least 40 px that was absent before the click and does
    // not belong to the program. Its top must be no higher than 4 px above XfcePanel::HEIGHT.
    for (const auto& w : find_windows(display(), {.min_size = 40}))
      if (!before.count(w.id) && w.pid != host.process().pid() && w.y >= XfcePanel::HEIGHT - 4)
        return w;
    return std::nullopt;
  }
  std::set<::Window> windows_now() const {
    std::set<::Window> ids;
    for (const auto& w : find_windows(display(), {.min_size = 40})) ids.insert(w.id);
    return ids;
  }
  std::optional<WindowInfo> right_click(std::pair<int, int> at) {
    // The window list is taken before clicking so that the popup is recognised as new. If the
    // click fails, nothing is awaited and nullopt comes back.
    auto before = windows_now();
    std::optional<WindowInfo> menu;
    if (click(display(), at.first, at.second, 3))
      wait_until([&] { return (menu = panel_menu(before)).has_value(); }, 10s);
    return menu;
  }
  // Rows of the two-entry menu, as the panel draws it.
  bool choose(const WindowInfo& menu, int row) const {
    // Each row is picked near the middle of its half of the popup. For example, y 30 and height 60
    // give y 46 for row 0 and y 74 for row 1.
    const int y = row == 0 ? menu.y + menu.height / 4 + 1 : menu.y + menu.height * 3 / 4 - 1;
    return click(display(), menu.x + menu.width / 2, y);
  }

  // The program gets the panel's bus environment, so it registers its item with the panel's
  // watcher.
  HostSession host{display(), ZORVIN_EXE, {{}, panel().bus().env()}};
  Tray app{display(), host};
};

TEST_F(PanelE2E, IconShowsClicksToggleTheMenuOffersShowAndQuitWhichLeavesTheBus) {
  // This uses window_ready rather than ready because this display has no XEmbed tray to wait for.
  ASSERT_TRUE(app.window_ready()) << host.process().output();
  std::optional<std::pair<int, int>> icon;
  ASSERT_TRUE(wait_until([&] { return (icon = panel().icon()).has_value(); }, 30s))
      << "the icon appears in the panel\n" << host.process().output() << panel().log();
  screenshot(display(), artifact_path("tray-sni-panel.png"));
  EXPECT_TRUE(panel().client().has_owner(item_name(host.process())));

  ASSERT_TRUE(click(display(), icon->first, icon->second, 1));
  EXPECT_TRUE(app.becomes(false)) << "a left click hides the window";
  ASSERT_TRUE(click(display(), icon->first, icon->second, 1));
  EXPECT_TRUE(app.becomes(true)) << "and shows it again";
  EXPECT_TRUE(app.focused());

  auto menu = right_click(*icon);
  ASSERT_TRUE(menu) << "a right click opens the menu";
  screenshot(display(), artifact_path("tray-sni-menu.png"));
  EXPECT_TRUE(app.stays(true)) << "and does not toggle";
  ItemView item(panel().client(), item_name(host.process()));
  // The menu read over the bus must match the two entries the panel drew.
  EXPECT_EQ(labels(item), MENU);

  ASSERT_TRUE(choose(*menu, 0));
  EXPECT_TRUE(app.becomes(false)) << "\"Show ZORVIN\" toggles";

  menu = right_click(*icon);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(choose(*menu, 1));
  EXPECT_EQ(host.process().wait_exit(15s), 0) << "\"Quit\" ends with status 0";
  EXPECT_FALSE(panel().client().has_owner(item_name(host.process())));
  ASSERT_TRUE(xdotool(display(), {"mousemove", "600", "600"}));  // no hover shade
  EXPECT_TRUE(wait_until([&] { return !panel().icon(); }, 10s)) << "the icon leaves the panel";
  // With the panel acting as a tray, the program must never print the no-tray line.
  EXPECT_TRUE(host.process().output_lines_with(NO_TRAY).empty());
}

// ------------------------------------------- the protocol on a private bus

class ItemE2E : public testing::Test {
 protected:
  // trayer's tray must be up because several cases expect the XEmbed icon as the fall-back.
  void SetUp() override { ASSERT_TRUE(display.tray_ready()); }
  void TearDown() override {
    if (HasFailure()) screenshot(display, artifact_path("tray-item-" + test_name() + ".png"));
  }

  // host and app are optional so each test can start the program before or after the watcher. app
  // refers to *host, so host is emplaced first.
  void start() {
    host.emplace(display, ZORVIN_EXE, HostSession::Options{{}, bus.env()});
    app.emplace(display, *host);
    ASSERT_TRUE(app->window_ready()) << host->process().output();
  }
  // The icon in trayer's XEmbed tray, within a generous time.
  bool xembed_icon_becomes(bool present) {
    // True as soon as the XEmbed icon's presence matches present, polling for up to 20 s.
    return wait_until([&] { return (app->find_icon() != 0) == present; }, 20s);
  }

  Display& display = shared_display();
  // The declaration order feeds each member from the one before it: the desktop path into the bus,
  // the bus address into the client, and the client into the watcher. Destruction runs in reverse,
  // so host goes before the bus and watcher.
  TempDir desktop{"zorvin-desktop"};
  PrivateBus bus{desktop_env(display, desktop.path())};
  BusClient client{bus.address()};
  TestWatcher watcher{client};
  std::optional<HostSession> host;
  std::optional<Tray> app;
};

TEST_F(ItemE2E, RegistersWithItsPropertiesIconAndMenuAndNoSecondIcon) {
  ASSERT_TRUE(watcher.start());
  start();
  // Waits for the watcher's first registration and yields the service name that was registered.
  auto service = watcher.wait_registration(1);
  ASSERT_TRUE(service) << host->process().output();
  EXPECT_EQ(*service, item_name(host->process()));

  ItemView item(client, *service);
  EXPECT_EQ(item.string_property("Id"), "com.brimlark.zorvin");
  EXPECT_EQ(item.string_property("Title"), "ZORVIN");
  EXPECT_EQ(item.string_property("Category"), "ApplicationStatus");
  EXPECT_EQ(item.string_property("Status"), "Active");
  auto is_menu = item.property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
  EXPECT_EQ(labels(item), MENU);

  // One 32 x 32 picture in ARGB32, network byte order: the corner is clear,
  // the ring's opaque orange reads ff f5 9e 0b.
  auto pixmaps = item.property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  // "(ii@ay)" yields the width, the height and the pixel bytes as a variant. The Variant takes
  // hold of that reference for the rest of the test.
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  Variant owned(bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  gsize n = 0;
  // An element size of 1 makes n a byte count: 32 × 32 pixels × 4 bytes gives 4096.
  const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 32u * 32u * 4u);
  EXPECT_EQ(p[0], 0) << "the corner's alpha";
  bool orange = false;
  // Steps one pixel (4 bytes) at a time, with alpha first, and looks for the given byte quadruple
  // anywhere in the picture.
  for (gsize i = 0; i < n; i += 4)
    orange = orange || (p[i] == 0xff && p[i + 1] == 0xf5 && p[i + 2] == 0x9e && p[i + 3] == 0x0b);
  EXPECT_TRUE(orange);

  // trayer is there too, but the item is the one icon.
  EXPECT_FALSE(wait_until([&] { return app->find_icon() != 0; }, 4s));
  EXPECT_TRUE(host->process().output_lines_with(NO_TRAY).empty());
}

TEST_F(ItemE2E, PanelRequestsAreTheClicksOfTheIcon) {
  ASSERT_TRUE(watcher.start());
  start();
  auto service = watcher.wait_registration(1);
  ASSERT_TRUE(service) << host->process().output();
  ItemView item(client, *service);

  ASSERT_TRUE(item.call("Activate", 5, 5));
  EXPECT_TRUE(app->becomes(false)) << "Activate is a left click";
  ASSERT_TRUE(item.call("Activate", 5, 5));
  EXPECT_TRUE(app->becomes(true));
  EXPECT_TRUE(app->focused());

  ASSERT_TRUE(item.call("SecondaryActivate", 5, 5));
  EXPECT_TRUE(app->stays(true)) << "a middle click does nothing";
  EXPECT_FALSE(app->menu());

  // The menu must open near the coordinates the panel passes, within 40 px on each axis.
  ASSERT_TRUE(item.call("ContextMenu", 300, 200));
  std::optional<WindowInfo> menu;
  EXPECT_TRUE(wait_until([&] { return (menu = app->menu()).has_value(); }, 10s))
      << "ContextMenu opens the menu";
  if (menu) {
    EXPECT_NEAR(menu->x, 300, 40);
    EXPECT_NEAR(menu->y, 200, 40);
  }
  EXPECT_TRUE(app->stays(true));
  ASSERT_TRUE(key(display, "Escape"));
  EXPECT_TRUE(wait_until([&] { return !app->menu(); }, 20s));

  // click_menu goes through the exported bus menu, not the screen, so this checks the same actions
  // reached another way.
  ASSERT_TRUE(item.click_menu("Show ZORVIN"));
  EXPECT_TRUE(app->becomes(false)) << "the exported entry toggles";
  ASSERT_TRUE(item.click_menu("Quit"));
  EXPECT_EQ(host->process().wait_exit(15s), 0);
  EXPECT_FALSE(client.has_owner(item.bus_name())) << "the item has left the bus";
}

TEST_F(ItemE2E, ARestartedWatcherGetsTheItemAgainAndXEmbedStandsInMeanwhile) {
  ASSERT_TRUE(watcher.start());
  start();
  auto first = watcher.wait_registration(1);
  ASSERT_TRUE(first) << host->process().output();

  // Stopping the watcher must bring up the XEmbed icon. Restarting it must produce a second
  // registration under the same name, after which the XEmbed icon leaves.
  watcher.stop();
  EXPECT_TRUE(xembed_icon_becomes(true)) << "with the watcher gone, the XEmbed icon shows";
  ASSERT_TRUE(watcher.start());
  auto second = watcher.wait_registration(2);
  ASSERT_TRUE(second) << "registered again with the new watcher";
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(xembed_icon_becomes(false)) << "and the XEmbed icon goes";

  ItemView item(client, *second);
  ASSERT_TRUE(item.call("Activate"));
  EXPECT_TRUE(app->becomes(false));
}

TEST_F(ItemE2E, AWatcherThatComesLaterTakesOverFromXEmbed) {
  start();
  EXPECT_TRUE(xembed_icon_becomes(true)) << "no watcher: the XEmbed icon";
  // ready() now succeeds because the XEmbed icon exists, and it records that icon for click_icon.
  ASSERT_TRUE(app->ready());
  ASSERT_TRUE(app->click_icon(1));
  EXPECT_TRUE(app->becomes(false));

  ASSERT_TRUE(watcher.start());
  auto service = watcher.wait_registration(1);
  ASSERT_TRUE(service) << host->process().output();
  EXPECT_TRUE(xembed_icon_becomes(false));
  ItemView item(client, *service);
  ASSERT_TRUE(item.call("Activate"));
  EXPECT_TRUE(app->becomes(true));
}

TEST_F(ItemE2E, WhileASlowWatcherIsToAnswerTheXEmbedIconStandsIn) {
  // The watcher replies only after 8 s, and the XEmbed icon must show within 6 s, which is before
  // the reply. Once the reply comes, the icon must go away.
  watcher.set_reply_delay(8s);
  ASSERT_TRUE(watcher.start());
  start();
  auto service = watcher.wait_registration(1);
  ASSERT_TRUE(service) << host->process().output();
  EXPECT_TRUE(wait_until([&] { return app->find_icon() != 0; }, 6s))
      << "the XEmbed icon shows before the answer";
  EXPECT_TRUE(xembed_icon_becomes(false)) << "and goes once the watcher has taken the item";
  ItemView item(client, *service);
  ASSERT_TRUE(item.call("Activate"));
  EXPECT_TRUE(app->becomes(false));
  EXPECT_TRUE(host->process().output_lines_with(NO_TRAY).empty()) << host->process().output();
}

TEST_F(ItemE2E, AWatcherWithoutAHostLeavesTheXEmbedIconUntilAHostRegisters) {
  // A watcher that reports no registered host must not count as a tray. Toggling the flag later
  // moves the icon between the item and XEmbed both ways.
  watcher.set_host_registered(false);
  ASSERT_TRUE(watcher.start());
  start();
  auto service = watcher.wait_registration(1);
  ASSERT_TRUE(service) << host->process().output();
  EXPECT_TRUE(xembed_icon_becomes(true)) << "a watcher alone shows nothing";
  // The icon must stay present for the whole 4 s.
  EXPECT_FALSE(wait_until([&] { return app->find_icon() == 0; }, 4s)) << "and the icon stays";

  watcher.set_host_registered(true);
  EXPECT_TRUE(xembed_icon_becomes(false)) << "a panel has come: the item is shown";
  watcher.set_host_registered(false);
  EXPECT_TRUE(xembed_icon_becomes(true)) << "the panel has gone";
  EXPECT_TRUE(host->process().output_lines_with(NO_TRAY).empty()) << host->process().output();
}

// -------------------------------------------------------------- no tray

TEST(TrayHostE2E, WithoutAnyTrayOneLineSaysSoAndAWatcherCounts) {
  // A display of its own with no tray. The first block runs without any bus, and its inner scope
  // ends that program before the bus part starts.
  Display bare(DisplayOptions{.tray = false});
  {
    HostSession host(bare, ZORVIN_EXE);  // no bus, no XEmbed tray
    ASSERT_TRUE(host.wait_main_window()) << host.process().output();
    EXPECT_TRUE(wait_until([&] { return !host.process().output_lines_with(NO_TRAY).empty(); },
                           30s))
        << host.process().output();
    // The line is printed once, and no second copy may appear within 3 s.
    EXPECT_FALSE(wait_until([&] { return host.process().output_lines_with(NO_TRAY).size() > 1; },
                            3s));
    auto line = host.process().output_lines_with(NO_TRAY);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].find("Ctrl+Shift+A shows the window"), std::string::npos) << line[0];
  }

  TempDir desktop("zorvin-desktop");
  // A second run with a watcher at its defaults on a private bus. Registering with it alone must
  // keep the no-tray line from appearing for 6 s.
  PrivateBus bus(desktop_env(bare, desktop.path()));
  BusClient client(bus.address());
  TestWatcher watcher(client);
  ASSERT_TRUE(watcher.start());
  HostSession host(bare, ZORVIN_EXE, {{}, bus.env()});
  ASSERT_TRUE(watcher.wait_registration(1)) << host.process().output();
  EXPECT_FALSE(wait_until([&] { return !host.process().output_lines_with(NO_TRAY).empty(); },
                          6s))
      << "a watcher is a tray";
}

// Without an XEmbed tray the line waits for the watcher's answer, and a
// watcher counts only with a host.
TEST(TrayHostE2E, TheNoTrayLineWaitsForTheWatcherAndNeedsAHost) {
  struct Case {
    const char* what;
    Millis reply_delay;
    bool host;
    bool line;
  };
  // Each case gives the reply delay, whether a host is registered, and whether the line must
  // appear. Only a host with a late answer suppresses the line.
  const Case cases[] = {
      {"an answer after the grace, with a host", 6s, true, false},
      {"a prompt answer without a host", 0ms, false, true},
      {"an answer after the grace, without a host", 6s, false, true},
  };
  Display bare(DisplayOptions{.tray = false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, bus, watcher and program, all destroyed at the end of that
    // iteration.
    TempDir desktop("zorvin-desktop");
    PrivateBus bus(desktop_env(bare, desktop.path()));
    BusClient client(bus.address());
    TestWatcher watcher(client);
    watcher.set_reply_delay(c.reply_delay);
    watcher.set_host_registered(c.host);
    ASSERT_TRUE(watcher.start());
    HostSession host(bare, ZORVIN_EXE, {{}, bus.env()});
    ASSERT_TRUE(watcher.wait_registration(1)) << host.process().output();
    auto said = [&] { return !host.process().output_lines_with(NO_TRAY).empty(); };
    if (c.line) {
      ASSERT_TRUE(wait_until(said, 30s)) << host.process().output();
      EXPECT_EQ(host.process().output_lines_with(NO_TRAY).front(),
                "zorvin: no system tray was found; Ctrl+Shift+A shows the window");
      EXPECT_FALSE(wait_until([&] { return host.process().output_lines_with(NO_TRAY).size() > 1; },
                              2s));
    } else {
      // In the suppressed case, the test watches for the reply delay plus 6 s, that is 12 s, and
      // no line may come.
      EXPECT_FALSE(wait_until(said, c.reply_delay + 6s)) << host.process().output();
    }
  }
}

}  // namespace
