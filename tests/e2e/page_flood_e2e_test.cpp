// A page of another origin, opened in the window from a link in a reply,
// floods the host in every way it has: the program stays responsive, and
// nothing but the bridge's own short calls reaches it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

  // The page finds no channel to post to without the bridge, and the bridge
  // refuses at once a call longer than the host reads from such a page.
  auto report = nlohmann::json::parse(site.report(), nullptr, false);
  ASSERT_TRUE(report.is_object()) << site.report();
  for (const char* list : {"keys", "listed", "names"})
    EXPECT_EQ(report[list], nlohmann::json::array()) << list;
  EXPECT_EQ(report["direct"], "TypeError");
  EXPECT_EQ(report["refusal"],
            "Command open_app could not be sent: its text is longer than 65536 characters, the "
            "most a page of another origin may send");

  struct Case {
    Kind kind;
    int count;
    const char* what;
  };
  for (const Case& c : {Case{Kind::big, 120, "10 MB texts"},
                        Case{Kind::small, 200000, "short texts"}}) {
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
  // None of the posts without the bridge reached the host: it dropped none.
  EXPECT_TRUE(host.process().output_lines_with("zorvin: dropped").empty())
      << host.process().output().substr(0, 4000);
}

}  // namespace
}  // namespace zorvin::e2e
