// The page commands through the real page: typed local commands start
// programs and open addresses, and what the page stores survives a restart.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/harness.hpp"

namespace zorvin::e2e {
namespace {

constexpr const char* HISTORY = "zorvin:history";

// Children of pid that have ended but were never waited for.
int zombie_children(pid_t pid) {
  int zombies = 0;
  for (const ProcessEntry& e : list_processes())
    if (e.ppid == pid && e.state == 'Z') ++zombies;
  return zombies;
}

TEST(PageCommands, OpenNotepadStartsTheProgramAndTheChatSurvivesARestart) {
  auto& display = shared_display();
  HostSession host(display, ZORVIN_EXE);
  fs::path marker = host.sandbox().root() / "notepad-started";
  host.sandbox().install_marker_program("notepad.exe", marker);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();

  ASSERT_TRUE(host.send_message("open notepad"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 20s));
  EXPECT_EQ(read_text(marker), "\n");  // started once, without arguments
  EXPECT_EQ(zombie_children(host.process().pid()), 0);
  ASSERT_TRUE(host.history_holds("\xF0\x9F\x96\xA5\xEF\xB8\x8F Notepad launched."))
      << read_local_storage(host.webview_data(), HISTORY).value_or("(none)");

  host.restart();
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  std::string text = host.page_text();
  EXPECT_NE(text.find("open notepad"), std::string::npos) << text;
  EXPECT_NE(text.find("Notepad launched."), std::string::npos) << text;
  screenshot(display, artifact_path("commands-history-after-restart.png"));
}

TEST(PageCommands, AStartedProgramBeginsWithDefaultSignalsAnEmptyMaskAndOnlyTheStandardHandles) {
  auto& display = shared_display();
  TempDir reports;
  const fs::path report = reports.path() / "notepad-inherited";
  HostSession host(display, ZORVIN_EXE, {.extra_env = {{"INHERITED_REPORT", report.string()}}});
  fs::copy_file(INHERITED_STATE_EXE, host.sandbox().bin() / "notepad.exe");
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();

  ASSERT_TRUE(host.send_message("open notepad"));
  ASSERT_TRUE(wait_until([&] { return !read_text(report).empty(); }, 20s))
      << host.process().output();
  // The host itself ignores SIGPIPE, and holds the X connection and the
  // page view's sockets; the program must inherit none of that.
  EXPECT_EQ(read_text(report),
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nFDs:\n");
}

TEST(PageCommands, APhraseThatOnlyContainsAProgramWordStartsNothing) {
  auto& display = shared_display();
  HostSession host(display, ZORVIN_EXE);
  fs::path marker = host.sandbox().root() / "notepad-started";
  host.sandbox().install_marker_program("notepad.exe", marker);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();

  ASSERT_TRUE(host.send_message("open my notepad"));
  ASSERT_TRUE(host.history_holds("Couldn't launch my notepad: Unknown app: my notepad"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PageCommands, OpenASiteHandsItsAddressToTheDefaultBrowser) {
  auto& display = shared_display();
  HostSession host(display, ZORVIN_EXE);
  fs::path marker = host.sandbox().root() / "browser-opened";
  host.sandbox().install_default_browser(
      host.sandbox().install_marker_program("test-browser", marker));
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();

  ASSERT_TRUE(host.send_message("open github"));
  ASSERT_TRUE(wait_until([&] { return !read_text(marker).empty(); }, 20s))
      << host.process().output();
  std::string opened = read_text(marker);
  EXPECT_TRUE(opened.starts_with("https://") && opened.find("github") != std::string::npos)
      << opened;
  EXPECT_TRUE(host.history_holds("Opening github. Locked in, W."));
  // The handler has ended; the host left no zombie behind.
  EXPECT_TRUE(wait_until([&] { return zombie_children(host.process().pid()) == 0; }, 20s));
}

}  // namespace
}  // namespace zorvin::e2e
