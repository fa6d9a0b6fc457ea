// A page of another origin, opened in the window from a link in a reply,
// floods the bridge's message channel: the program stays responsive.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/page_flood.hpp"
#include "e2e/tray_driver.hpp"

namespace zorvin::e2e {
namespace {

using flood::Kind;

TEST(PageFlood, TheShortcutStaysResponsiveWhileAnotherOriginFloodsTheBridge) {
  auto& display = shared_display();
  flood::FloodSite site;
  HostSession host(display, ZORVIN_EXE);
  ASSERT_TRUE(flood::open_in_window(host, display, site)) << host.process().output();
  tray::Tray app(display, host);
  ASSERT_TRUE(app.window_ready());
  EXPECT_EQ(site.refused(),
            "Command open_app could not be sent: its text is longer than 16777216 characters");

  struct Case {
    Kind kind;
    int count;
    const char* what;
  };
  for (const Case& c : {Case{Kind::big, 120, "10 MB texts without the key"},
                        Case{Kind::keyed, 60, "10 MB calls through the bridge"},
                        Case{Kind::small, 200000, "short malformed texts"}}) {
    SCOPED_TRACE(c.what);
    site.start_flood(c.kind, c.count);
    // Each press is answered while the host takes the flood in; a generous
    // bound, far below the tens of seconds of a host that reads every
    // message whole.
    bool visible = true;
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(app.shortcut());
      ASSERT_TRUE(app.becomes(!visible, 10s)) << "press " << i + 1 << "\n"
                                              << host.process().output().substr(0, 4000);
      visible = !visible;
    }
    EXPECT_TRUE(site.wait_flood_posted(120s));
    ASSERT_TRUE(host.process().running());
  }
  // The drops are told in a few lines, then counted.
  const auto dropped = host.process().output_lines_with("zorvin: dropped");
  EXPECT_LT(dropped.size(), 200u);
  EXPECT_FALSE(host.process().output_lines_with("more page calls").empty())
      << host.process().output().substr(0, 4000);
}

}  // namespace
}  // namespace zorvin::e2e
