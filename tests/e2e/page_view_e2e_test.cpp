// The page view under things that come from outside the page: files and
// links dropped on the window, the microphone, and its own process dying.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <mutex>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"

namespace zorvin::e2e {
namespace {

const std::string DESKTOP_MARK = "DESKTOP \xE2\x80\xA2";

// A host with a short conversation behind it and a stand-in notepad, so that
// the page's own commands show whether the app page is still there.
struct ChatHost {
  HostSession host;
  fs::path notepad_marker;

  ChatHost(const Display& display, const fs::path& exe) : host(display, exe) {
    notepad_marker = host.sandbox().root() / "notepad-started";
    host.sandbox().install_marker_program("notepad.exe", notepad_marker);
  }

  int notepad_starts() const {
    std::string text = read_text(notepad_marker);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // "open notepad" through the page: only the app page, from its own
  // origin, can start a program.
  ::testing::AssertionResult local_command_works() {
    int before = notepad_starts();
    if (!host.send_message("open notepad"))
      return ::testing::AssertionFailure() << "could not type into the page";
    if (!wait_until([&] { return notepad_starts() == before + 1; }, 20s)) {
      screenshot(shared_display(), artifact_path("page-view-command-lost.png"));
      return ::testing::AssertionFailure()
             << "\"open notepad\" started nothing; the page shows:\n" << host.page_text()
             << "\nhost output:\n" << host.process().output();
    }
    return ::testing::AssertionSuccess();
  }

  // The chat with its history, as the user sees it.
  ::testing::AssertionResult chat_shown() {
    std::string text = host.page_text();
    if (text.find(DESKTOP_MARK) == std::string::npos ||
        text.find("open notepad") == std::string::npos ||
        text.find("Notepad launched.") == std::string::npos)
      return ::testing::AssertionFailure() << "not the chat:\n" << text;
    return ::testing::AssertionSuccess();
  }
};

// ------------------------------------------------------------ drag and drop

// Starts the drag source offering what, and drags from it to a point.
::testing::AssertionResult drag_onto(const Display& display, HostSession& host,
                                     std::optional<Process>& source, const char* kind,
                                     const std::string& what, std::pair<int, int> to) {
  source.emplace(Process::start({DRAG_SOURCE_EXE, kind, what}, {host.sandbox().env(display), {}, {}}));
  if (!wait_until([&] { return source->output().find("ready") != std::string::npos; }, 20s))
    return ::testing::AssertionFailure() << "no drag source: " << source->output();
  auto from = wait_for_window(display, {.title = "drag source"});
  if (!from || !drag(display, from->x + from->width / 2, from->y + from->height / 2, to.first,
                     to.second))
    return ::testing::AssertionFailure() << "could not drag";
  // The drop target asks the source for the data.
  if (!wait_until([&] { return source->output().find("delivered") != std::string::npos; }, 10s))
    return ::testing::AssertionFailure() << "nothing was dropped: " << source->output();
  return ::testing::AssertionSuccess();
}

TEST(PageView, FilesAndLinksDroppedOnTheWindowLeaveTheChatInPlace) {
  auto& display = shared_display();
  std::mutex m;
  std::vector<std::string> site_requests;
  HttpServer site(0, [&](const HttpRequest& req) {
    std::lock_guard lock(m);
    site_requests.push_back(req.path);
    return HttpResponse{200, {{"Content-Type", "text/html"}}, {"<h1>A dropped link</h1>"}};
  });

  ChatHost chat(display, ZORVIN_EXE);
  ASSERT_TRUE(chat.host.wait_page_ready()) << chat.host.process().output();
  ASSERT_TRUE(chat.local_command_works());
  ASSERT_TRUE(chat.host.history_holds("Notepad launched."));

  fs::path file = chat.host.sandbox().root() / "notes.txt";
  write_text(file, "THE DROPPED FILE'S OWN TEXT\n");
  struct Dropped {
    const char* kind;  // drag_source's mode
    std::string what;  // a file's path or a link's address
  };
  for (const Dropped& drop : {Dropped{"file", file.string()},
                              Dropped{"link", site.base() + "/dropped.html"}}) {
    SCOPED_TRACE(drop.kind);
    std::optional<Process> source;
    ASSERT_TRUE(drag_onto(display, chat.host, source, drop.kind, drop.what,
                          chat.host.point(0.6, 0.5)));
    EXPECT_TRUE(chat.chat_shown());
    EXPECT_TRUE(chat.local_command_works());
    screenshot(display, artifact_path(std::string("page-view-dropped-") + drop.kind + ".png"));
  }
  EXPECT_EQ(chat.host.page_text().find("THE DROPPED FILE"), std::string::npos);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(site_requests.empty()) << "the dropped link was loaded: " << site_requests[0];
  }

  // Plain text is the page's: dropped into the input field, it can be sent.
  std::optional<Process> source;
  auto [x, y] = chat.host.point(0.6, 1.0);
  ASSERT_TRUE(drag_onto(display, chat.host, source, "text", "open notepad", {x, y - 45}));
  // Sent once it is seen in the input bar, where the keyboard is then.
  ASSERT_TRUE(wait_until([&] { return chat.host.input_text() == "open notepad"; }, 20s, 0ms))
      << chat.host.input_text();
  int before = chat.notepad_starts();
  ASSERT_TRUE(key(display, "Return"));
  EXPECT_TRUE(wait_until([&] { return chat.notepad_starts() == before + 1; }, 20s))
      << chat.host.page_text();
}

// --------------------------------------------------------------- microphone

// The microphone button: slate when idle, red while it records.
bool button_is_red(const Display& display, const WindowInfo& w) {
  auto img = capture(display, w.x + w.width - 175, w.y + w.height - 50, 36, 26);
  if (!img) return false;
  int red = 0;
  for (auto p : img->pixels) {
    int r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
    if (r > 170 && g < 70 && b < 70) ++red;
  }
  return red > static_cast<int>(img->pixels.size()) / 3;
}

TEST(PageView, TheMicrophoneRecordsAndTheUploadEndsWithoutAMessage) {
  auto& display = shared_display();
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  auto w = *host.main_window();
  int mx = w.x + w.width - 157, my = w.y + w.height - 37;
  ASSERT_FALSE(button_is_red(display, w));

  ASSERT_TRUE(click(display, mx, my));
  ASSERT_TRUE(wait_until([&] { return button_is_red(display, w); }, 15s))
      << host.process().output();
  // Off the button and back, so that its tooltip shows the new title.
  xdotool(display, {"mousemove", std::to_string(mx - 200), std::to_string(my - 200)});
  xdotool(display, {"mousemove", std::to_string(mx), std::to_string(my)});
  screenshot(display, artifact_path("page-view-recording.png"));
  EXPECT_TRUE(host.process().output_lines_with("Microphone error").empty())
      << host.process().output();

  ASSERT_TRUE(click(display, mx, my));
  ASSERT_TRUE(wait_until([&] { return !button_is_red(display, w); }, 10s));
  // The desktop program has no transcription service: the upload is
  // answered with the app page, which is no transcript.
  ASSERT_TRUE(wait_until(
      [&] { return !host.process().output_lines_with("Transcription error:").empty(); }, 20s))
      << host.process().output();
  EXPECT_TRUE(host.process().output_lines_with("Microphone error").empty());
  auto history = read_local_storage(host.webview_data(), "zorvin:history");
  EXPECT_EQ(history.value_or("").find("\"voice\""), std::string::npos) << *history;
  EXPECT_NE(host.page_text().find("Start chatting"), std::string::npos);
}

// ----------------------------------------------------- the page's process

std::vector<pid_t> page_processes(Process& host) {
  std::vector<pid_t> out;
  for (pid_t pid : host.tree())
    if (read_text("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProces"))
      out.push_back(pid);
  return out;
}

TEST(PageView, APageProcessThatDiesIsReplacedAndTheChatComesBack) {
  auto& display = shared_display();
  ChatHost chat(display, ZORVIN_EXE);
  ASSERT_TRUE(chat.host.wait_page_ready()) << chat.host.process().output();
  ASSERT_TRUE(chat.local_command_works());
  ASSERT_TRUE(chat.host.history_holds("Notepad launched."));

  auto dead = page_processes(chat.host.process());
  ASSERT_FALSE(dead.empty());
  for (pid_t pid : dead) ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until(
      [&] {
        auto now = page_processes(chat.host.process());
        return !now.empty() && std::find(dead.begin(), dead.end(), now[0]) == dead.end();
      },
      15s))
      << chat.host.process().output();
  EXPECT_TRUE(wait_until([&] { return chat.chat_shown(); }, 20s, 500ms));
  EXPECT_TRUE(chat.local_command_works());
  EXPECT_EQ(chat.host.process().output_lines_with("page process").size(), 1u)
      << chat.host.process().output();
  EXPECT_TRUE(chat.host.process().running());
}

}  // namespace
}  // namespace zorvin::e2e
