// A long stored conversation in the desktop program's engine: the built page
// in the program's own window and page view (WebKitGTK under Xvfb), driven
// with real input through xdotool, observed through the page's document and
// the clipboard. A reader reaches every message by keys or the wheel after the
// window's width changes, the keys keep scrolling the list after a click on a
// message, a copy takes every message that the selection holds, and the
// settings dialog over it keeps the keyboard for Shift+Tab as for Tab.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"
#include "host/main_loop.hpp"
#include "platform/gtk/window.hpp"

namespace zorvin::platform::gtk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int COUNT = 400;  // messages: seven blocks of rows and a part
constexpr int WIDE = 1000, NARROW = 520, HEIGHT = 700;

// Questions are one line; answers of several lengths wrap to more lines the
// narrower the window.
nlohmann::json history() {
  auto messages = nlohmann::json::array();
  for (int i = 0; i < COUNT; ++i) {
    bool user = i % 2 == 0;
    std::string content = "Question " + std::to_string(i) + ": how does part " + std::to_string(i) + " work?";
    if (!user) {
      content = "## Answer " + std::to_string(i) + "\n\n";
      for (int w = 0; w < 1 + (i % 7) * 4; ++w) content += "Some words of the answer. ";
      content += "\n\n- one\n- two";
    }
    nlohmann::json m = {{"id", "msg-" + std::to_string(1700000000000LL + i) + (user ? "" : "-ai")},
                        {"content", content},
                        {"role", user ? "user" : "assistant"},
                        {"timestamp", "2023-11-14T22:13:20.000Z"}};
    if (user) m["metadata"] = {{"source", "text"}};
    messages.push_back(m);
  }
  return messages;
}

// The stored history, in place before the page's scripts run on its first load.
std::string seed_script() {
  return "if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1');"
         " localStorage.setItem('zorvin:history', " +
         nlohmann::json(history().dump()).dump() + "); }";
}

std::string media_type(const fs::path& file) {
  auto ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// The built page, any unknown path answered with its index, as the host does.
e2e::HttpResponse serve_page(const e2e::HttpRequest& request) {
  const fs::path root = ZORVIN_PAGE_DIR;
  std::string path = request.path.substr(0, request.path.find('?'));
  fs::path file = root / fs::path(path).relative_path();
  if (path.find("..") != std::string::npos || !fs::is_regular_file(file)) file = root / "index.html";
  std::ifstream in(file, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  return e2e::HttpResponse{200, {{"Content-Type", media_type(file)}}, {body.str()}};
}

// Finds the message list and waits until its scrolling has come to rest
// (the same offset for four frames running); then `body` runs.
std::string settled(const std::string& body) {
  return R"JS(
    const list = document.querySelector("div.overflow-y-auto.py-6");
    for (let same = 0, i = 0, top = -1; same < 4 && i < 600; i++) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      same = list.scrollTop === top ? same + 1 : 0;
      top = list.scrollTop;
    }
  )JS" + body;
}

// The messages with any part inside the list's visible part, by number; only
// the blocks in view are read, so that nothing away from the view is laid out
// for the asking.
const char* IN_VIEW = R"JS(
    const view = list.getBoundingClientRect();
    const seen = [];
    for (const child of list.children) {
      const r = child.getBoundingClientRect();
      if (r.bottom <= view.top || r.top >= view.bottom) continue;
      for (const bubble of child.querySelectorAll(".zorvin-message-user, .zorvin-message-ai")) {
        const b = bubble.getBoundingClientRect();
        if (b.bottom <= view.top + 1 || b.top >= view.bottom - 1) continue;
        const m = /(?:Question|Answer) (\d+)/.exec(bubble.textContent);
        if (m) seen.push(Number(m[1]));
      }
    }
    return JSON.stringify({ top: list.scrollTop, max: list.scrollHeight - list.clientHeight, seen });
)JS";

class LongConversation : public ::testing::Test {
 protected:
  static e2e::Display& display() {
    static e2e::Display d({.window_manager = true, .tray = false});
    return d;
  }
  static void SetUpTestSuite() {
    setenv("DISPLAY", display().name().c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  LongConversation() : server_(0, serve_page) {}

  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(fs::path(ZORVIN_PAGE_DIR) / "index.html"))
        << "build the page first";
    context_ = adopt(webkit_web_context_new_ephemeral());
    settings_.url = server_.base() + "/";
    settings_.title = "long conversation";
    settings_.width = WIDE;
    settings_.height = HEIGHT;
    WindowParts parts;
    parts.settings = &settings_;
    parts.web_context = context_.get();
    parts.bridge_script = seed_script();
    parts.channel = "longConversation";  // the seed script posts nothing
    parts.on_message = [](HostWindow&, const bridge::PostedMessage&) {};
    auto made = HostWindow::create(std::move(parts));
    ASSERT_TRUE(made) << made.error();
    window_ = *made;
    gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
    // Open at the end of the conversation, every block laid out and skipped again.
    ASSERT_TRUE(pump_until(
        [&] {
          auto r = run(settled(R"JS(
            const last = [...list.querySelectorAll(".zorvin-message-ai h2")].at(-1);
            return String(last?.textContent === "Answer )JS" +
                               std::to_string(COUNT - 1) + R"JS(" && !list.hasAttribute("data-measure")
              && list.scrollHeight - list.clientHeight - list.scrollTop <= 1);)JS"));
          return r == "true";
        },
        90s))
        << run(settled("return JSON.stringify([[...list.querySelectorAll('.zorvin-message-ai h2')].at(-1)?.textContent, list.hasAttribute('data-measure'), list.scrollHeight, list.clientHeight, list.scrollTop]);"));
    focus();
  }

  void TearDown() override {
    if (window_ && window_->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window_->gtk_window()));
    window_.reset();
    pump_until([] { return false; }, 50ms);
  }

  // Runs an async function body in the page; its result as text ("" on failure).
  std::string run(const std::string& body) {
    auto r = run_page_script(window_->webview(), body, 60s);
    if (!r.value) fprintf(stderr, "page script failed: %s\n", r.error.c_str());
    return r.value.value_or("");
  }
  nlohmann::json run_json(const std::string& body) {
    auto text = run(body);
    return nlohmann::json::parse(text.empty() ? "null" : text);
  }

  // Lets the input run through the page: the events are queued on our X
  // connection while xdotool runs.
  void settle_input() { pump_until([] { return false; }, 30ms); }

  void focus() {
    auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_->gtk_window())));
    ASSERT_TRUE(e2e::xdotool(display(), {"windowfocus", std::to_string(xid)}));
    ASSERT_TRUE(pump_until([&] { return run("return String(document.hasFocus());") == "true"; }, 10s));
  }

  // A point of the page, in the screen's coordinates.
  std::pair<int, int> on_screen(double x, double y) {
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_->webview())), &ox, &oy);
    return {ox + static_cast<int>(x), oy + static_cast<int>(y)};
  }

  void click_at(double x, double y, bool shift = false) {
    auto [sx, sy] = on_screen(x, y);
    if (shift) e2e::xdotool(display(), {"keydown", "Shift_L"});
    e2e::click(display(), sx, sy);
    if (shift) e2e::xdotool(display(), {"keyup", "Shift_L"});
    settle_input();
  }

  // An empty spot of the list: its left padding, halfway down.
  void click_list() {
    auto at = run_json(settled("const r = list.getBoundingClientRect(); return JSON.stringify([r.left + 6, r.top + r.height / 2]);"));
    ASSERT_TRUE(at.is_array());
    click_at(at[0], at[1]);
  }

  // Brings message i into the middle of the view (however far it is, and
  // however the list holds the rows away from the view), and gives the point
  // just before the start of its first line of text.
  std::optional<std::pair<double, double>> reveal(int i) {
    std::string label = (i % 2 == 0 ? "Question " : "Answer ") + std::to_string(i);
    auto at = run_json(R"JS(
      const list = document.querySelector("div.overflow-y-auto.py-6");
      const find = () => [...list.querySelectorAll(".zorvin-message-user, .zorvin-message-ai")]
        .find((b) => new RegExp("^)JS" + label + R"JS(\\b").test(b.textContent));
      for (let tries = 0; tries < 100; tries++) {
        const bubble = find();
        if (bubble && bubble.checkVisibility({ contentVisibilityAuto: true })) {
          bubble.scrollIntoView({ block: "center" });
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          const text = bubble.querySelector("h2, p").getBoundingClientRect();
          if (text.top >= list.getBoundingClientRect().top) return JSON.stringify([text.left - 4, text.top + text.height / 2]);
        }
        // Not drawn yet: go to where it would be by its place in the list.
        if (!bubble) list.scrollTop = (list.scrollHeight * )JS" + std::to_string(i) + R"JS() / )JS" + std::to_string(COUNT) + R"JS(;
        else bubble.scrollIntoView({ block: "center" });
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return "null";)JS");
    if (!at.is_array()) return std::nullopt;
    return std::pair<double, double>{at[0], at[1]};
  }

  void resize(int width) {
    gtk_window_resize(window_->gtk_window(), width, HEIGHT);
    ASSERT_TRUE(pump_until([&] { return run("return String(innerWidth);") == std::to_string(width); }, 20s));
    // However the page follows a width change, it has done so once its list is still again.
    run(settled("await new Promise((resolve) => setTimeout(resolve, 400)); return '';"));
    run(settled("return '';"));
  }

  // Walks the list with one input at a time until it stops at an end;
  // returns the number of every message that came into view.
  std::set<int> walk(const std::function<void()>& step, bool up) {
    std::set<int> seen;
    int still = 0;
    double last = -1;
    for (int i = 0; i < 2000; ++i) {
      auto state = run_json(settled(IN_VIEW));
      if (!state.is_object()) break;
      for (int n : state["seen"]) seen.insert(n);
      double top = state["top"];
      if (up ? top <= 0 : top >= double(state["max"]) - 1) break;
      still = top == last ? still + 1 : 0;
      if (still > 3) {
        ADD_FAILURE() << "the list stopped scrolling at " << top;
        break;
      }
      last = top;
      step();
      settle_input();
    }
    return seen;
  }

  std::string clipboard_text() {
    struct Box {
      bool done = false;
      std::string text;
    };
    auto box = std::make_shared<Box>();
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* b = static_cast<Box*>(data);
          if (text) b->text = text;
          b->done = true;
        },
        box.get());
    pump_until([&] { return box->done; }, 20s);
    return box->text;
  }
  // Copies the selection (Ctrl+C, as a user does) and gives the numbers of the
  // messages whose first words it holds.
  std::set<int> copied() {
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    e2e::key(display(), "ctrl+c");
    settle_input();
    std::string text;
    pump_until([&] { return !(text = clipboard_text()).empty(); }, 20s);
    std::set<int> numbers;
    static const std::regex first_words("(?:Question|Answer) ([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), first_words), end; it != end; ++it)
      numbers.insert(std::stoi((*it)[1]));
    return numbers;
  }

  // The numbers of `expected` that `got` lacks, for a readable failure.
  static std::string missing(const std::set<int>& got, const std::set<int>& expected) {
    std::string out;
    for (int n : expected)
      if (!got.count(n)) out += std::to_string(n) + " ";
    return out.empty() ? "none" : out;
  }

  static std::set<int> range(int from, int to) {
    std::set<int> out;
    for (int i = from; i <= to; ++i) out.insert(i);
    return out;
  }

  double scroll_top() { return run_json(settled("return String(list.scrollTop);")).get<double>(); }

  e2e::HttpServer server_;
  GObjectPtr<WebKitWebContext> context_;
  context::WindowSettings settings_;
  std::shared_ptr<HostWindow> window_;
};


// The settings dialog over the conversation holds the keyboard both ways: the
// engine names Shift+Tab "Unidentified" (its code is "Tab").
TEST_F(LongConversation, ShiftTabGoesRoundInsideTheSettingsDialogAsTabDoes) {
  run("document.querySelector('button[title=Settings]').click(); return '';");
  ASSERT_TRUE(pump_until([&] { return run("return String(!!document.querySelector('[role=dialog]'));") == "true"; }, 10s));
  const char* FOCUSED =
      "const a = document.activeElement;"
      "return (a?.closest('[role=dialog]') ? 'dialog: ' : 'page: ') + (a?.getAttribute('aria-label') ?? a?.getAttribute('placeholder') ?? a?.textContent ?? a?.tagName);";
  ASSERT_TRUE(pump_until([&] { return run(FOCUSED) == "dialog: Groq API key"; }, 10s)) << run(FOCUSED);
  auto press = [&](const char* keys) {
    e2e::key(display(), keys);
    settle_input();
    return run(FOCUSED);
  };
  // Back from the first field to the dialog's first stop, its Close button, and round to its last, Save.
  std::string at;
  for (int i = 0; i < 3 && at != "dialog: Close"; ++i) at = press("shift+Tab");
  ASSERT_EQ(at, "dialog: Close");
  EXPECT_EQ(press("shift+Tab"), "dialog: Save");
  EXPECT_EQ(press("shift+Tab"), "dialog: Cancel");
  EXPECT_EQ(press("Tab"), "dialog: Save");
  EXPECT_EQ(press("Tab"), "dialog: Close");
}

TEST_F(LongConversation, EveryMessageComesIntoViewAfterTheWidthChanges) {
  // Narrower: the rows grow taller; walked up a page at a time from the end.
  resize(NARROW);
  e2e::screenshot(display(), e2e::artifact_path("long-conversation-narrowed.png"));
  click_list();
  e2e::key(display(), "End");
  auto seen = walk([&] { e2e::key(display(), "Prior"); }, true);
  EXPECT_EQ(seen, range(0, COUNT - 1)) << "never in view: " << missing(seen, range(0, COUNT - 1));

  // Wider again: the rows shrink; walked down with the wheel from the top.
  resize(WIDE);
  click_list();
  auto [x, y] = on_screen(WIDE / 2.0 + 100, HEIGHT / 2.0);
  seen = walk([&, x = x, y = y] { e2e::xdotool(display(), {"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "5", "--delay", "15", "5"}); }, false);
  EXPECT_EQ(seen, range(0, COUNT - 1)) << "never in view: " << missing(seen, range(0, COUNT - 1));
}

TEST_F(LongConversation, KeysScrollTheListAfterAClickOnAMessageFarFromTheView) {
  auto at = reveal(COUNT - 4);
  ASSERT_TRUE(at);
  click_at(at->first, at->second);
  // Far up with the wheel: the clicked message is many screens below the view.
  double clicked_at = scroll_top();
  auto [x, y] = on_screen(WIDE / 2.0 + 100, HEIGHT / 2.0);
  for (int i = 0; i < 12; ++i)
    e2e::xdotool(display(), {"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "10", "--delay", "10", "4"});
  settle_input();
  ASSERT_LT(scroll_top(), clicked_at - 10 * HEIGHT);

  struct Press {
    const char* key;
    std::function<bool(double before, double after)> moved;
  };
  for (const Press& press : {Press{"Next", [](double b, double a) { return a > b + 100; }},
                             Press{"Prior", [](double b, double a) { return a < b - 100; }},
                             Press{"End", [&](double, double a) {
                               return a >= run_json(settled("return String(list.scrollHeight - list.clientHeight);")).get<double>() - 1;
                             }},
                             Press{"Home", [](double, double a) { return a == 0; }}}) {
    SCOPED_TRACE(press.key);
    double before = scroll_top();
    e2e::key(display(), press.key);
    settle_input();
    double after = scroll_top();
    EXPECT_TRUE(press.moved(before, after)) << before << " -> " << after;
  }
}

TEST_F(LongConversation, ACopyTakesEveryMessageOfTheSelection) {
  // From the start of an early question to the start of a late one, by a
  // click and a Shift+click, as far apart as the conversation allows.
  auto from = reveal(10);
  ASSERT_TRUE(from);
  click_at(from->first, from->second);
  auto to = reveal(COUNT - 10);
  ASSERT_TRUE(to);
  click_at(to->first, to->second, true);
  auto part = copied();
  EXPECT_EQ(part, range(10, COUNT - 11)) << "not copied: " << missing(part, range(10, COUNT - 11));

  // Select all in the list: the whole conversation.
  click_list();
  e2e::key(display(), "ctrl+a");
  settle_input();
  auto all = copied();
  EXPECT_EQ(all, range(0, COUNT - 1)) << "not copied: " << missing(all, range(0, COUNT - 1));
}

}  // namespace
}  // namespace zorvin::platform::gtk
