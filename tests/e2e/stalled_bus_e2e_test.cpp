// The display goes while the session bus has stopped answering: the program
// still ends at once with its fatal status, leaving its bus name to the
// bus, which drops the names of a connection that closes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "e2e/harness.hpp"
#include "e2e/tray_bus.hpp"

namespace zorvin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

TEST(StalledBus, LosingTheDisplayEndsWith101AtOnce) {
  Display display;  // a server of its own, for the test to end
  TempDir desktop{"zorvin-desktop"};
  tray::PrivateBus bus{tray::desktop_env(display, desktop.path())};
  tray::BusClient client{bus.address()};
  tray::TestWatcher watcher{client};
  ASSERT_TRUE(watcher.start());
  HostSession host(display, ZORVIN_EXE, HostSession::Options{{}, bus.env()});
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(watcher.wait_registration(1)) << host.process().output();
  const std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(host.process().pid()) + "-1";
  ASSERT_TRUE(client.has_owner(name));

  // A bus peer that stops answering: every call to it waits.
  ASSERT_EQ(kill(bus.pid(), SIGSTOP), 0);
  const auto lost = Clock::now();
  display.kill_server();
  // Well under the 25 s a call to the bus waits, generous under load.
  auto status = host.process().wait_exit(10s);
  const auto took = Clock::now() - lost;
  kill(bus.pid(), SIGCONT);
  ASSERT_TRUE(status) << "still running "
                      << std::chrono::duration_cast<Millis>(took).count() << " ms on\n"
                      << host.process().output();
  EXPECT_EQ(*status, 101) << host.process().output();
  EXPECT_EQ(host.process().output_lines_with("lost the connection to the X display").size(), 1u)
      << host.process().output();
  // Once the bus runs again, the item's name is gone with the connection.
  EXPECT_TRUE(wait_until([&] { return !client.has_owner(name); }, 10s));
}

}  // namespace
}  // namespace zorvin::e2e
