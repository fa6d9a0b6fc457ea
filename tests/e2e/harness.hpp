// Helpers for desktop end-to-end tests: a private X display with a window
// manager and a tray host, processes started with their own folders and
// captured error stream, X11 window queries, input through xdotool,
// screenshots, and the page's stored data.
//
// Typical use (one display per test binary, fresh folders per test):
//
//   auto& display = e2e::shared_display();          // Xvfb + openbox + trayer
//   e2e::Sandbox box;                                // HOME, XDG_* folders
//   auto host = e2e::Process::start({ZORVIN_EXE}, box.env(display));
//   auto w = e2e::wait_for_window(display, {.title = "ZORVIN", .pid = host.pid()});
//   e2e::type_text(display, "open notepad");
//   e2e::key(display, "Return");
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// ------------------------------------------------------------------ waiting

// Polls condition every `every` until it holds (true) or timeout passes
// (false). The condition is checked once more at the deadline.
bool wait_until(const std::function<bool()>& condition, Millis timeout,
                Millis every = 50ms);

// --------------------------------------------------------------- folders

// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zorvin-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& file);  // "" when absent

// One row of the process table (/proc).
struct ProcessEntry {
  pid_t pid;
  pid_t ppid;
  char state;  // 'R', 'S', 'Z', ...
};
std::vector<ProcessEntry> list_processes();
// A process's resident memory (VmRSS), in KiB; 0 when it cannot be read.
long resident_kib(pid_t pid);
void write_text(const fs::path& file, const std::string& text);
// A shell script with the execute bit set.
void write_script(const fs::path& file, const std::string& body);

class Display;

// One test's own HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR (mode 0700), plus a bin/ folder put first on PATH.
class Sandbox {
 public:
  Sandbox();
  const fs::path& root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path data() const { return root() / "data"; }
  fs::path config() const { return root() / "config"; }
  fs::path cache() const { return root() / "cache"; }
  fs::path runtime() const { return root() / "runtime"; }
  fs::path bin() const { return root() / "bin"; }

  // The environment for a process on this display: the test's own
  // environment with the folders above, DISPLAY, and PATH = bin:PATH.
  std::map<std::string, std::string> env(const Display& display) const;

  // Installs a program on bin/ that writes its arguments, one line, to
  // marker (appending), e.g. a stand-in for "notepad.exe".
  fs::path install_marker_program(const std::string& name, const fs::path& marker) const;
  // Makes a program on bin/ the desktop's default handler for http and
  // https addresses (a .desktop file and mimeapps.list in the XDG folders).
  void install_default_browser(const fs::path& program) const;

 private:
  TempDir dir_;
};

// -------------------------------------------------------------- processes

// A child process in a process group of its own, with its error stream (and
// output) captured to files.
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // the whole environment
    fs::path cwd;                             // default: the test's own
    fs::path output;                          // default: a temporary file
  };
  static Process start(const std::vector<std::string>& argv, Options options);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();  // kills the group if still running

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + signal) once the process has ended.
  std::optional<int> wait_exit(Millis timeout);
  void signal(int sig);  // to the whole group
  void kill();           // SIGKILL to the group, then reaps
  // Everything written to stderr (and stdout) so far.
  std::string output() const;
  // The lines of output() that contain needle.
  std::vector<std::string> output_lines_with(const std::string& needle) const;
  // Every process of its group and below (the host and its webview
  // processes), by /proc.
  std::vector<pid_t> tree() const;

 private:
  Process() = default;
  void reap(int status);
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path output_;
  std::unique_ptr<TempDir> own_dir_;
};

// Runs a command to its end; returns its exit status and output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          Millis timeout = 30s);

// ----------------------------------------------------------------- display

struct DisplayOptions {
  int width = 1280;
  int height = 1024;
  bool window_manager = true;  // openbox
  bool tray = true;            // trayer, an XEmbed system tray
};

// Xvfb on a free display number, with the window manager and tray host
// started and ready. Everything it started ends with it.
class Display {
 public:
  explicit Display(DisplayOptions options = {});
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  const std::string& name() const { return name_; }  // ":N"
  ::Display* x() const { return x_; }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  // Whether a system tray owns _NET_SYSTEM_TRAY_S0.
  bool tray_ready() const;
  // Ends the X server at once, as a log-out would, after closing the
  // test's own connection; the rest of the display is unusable afterwards.
  void kill_server();
  // Ends the X server with SIGTERM, as the end of a session does: the
  // server closes its clients one by one, so a tray host may go first.
  // Returns once the server has gone.
  void terminate_server();
  // Ends the tray host at once, as a crash would; the server stays.
  void kill_tray_host();

 private:
  DisplayOptions options_;
  std::string name_;
  ::Display* x_ = nullptr;
  std::unique_ptr<TempDir> dir_;
  std::vector<Process> processes_;  // Xvfb first
};

// One display for the whole test binary, made on first use.
Display& shared_display();

// ----------------------------------------------------------------- windows

struct WindowInfo {
  ::Window id = 0;
  std::string title;       // _NET_WM_NAME, else WM_NAME
  std::string res_name;    // WM_CLASS instance
  std::string res_class;   // WM_CLASS class
  pid_t pid = 0;           // _NET_WM_PID, 0 if unset
  bool mapped = false;     // viewable
  int x = 0, y = 0;        // client area, root coordinates
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // WM_NORMAL_HINTS, 0 if unset
  ::Window parent = 0;     // the frame when reparented by the window manager
};

struct WindowQuery {
  std::optional<std::string> title;
  std::optional<std::string> res_class;
  std::optional<pid_t> pid;
  bool mapped_only = true;
  int min_size = 0;  // both sides at least this many pixels
};

// Every window of the display (depth-first), with their properties read.
std::vector<WindowInfo> list_windows(const Display& display);
std::vector<WindowInfo> find_windows(const Display& display, const WindowQuery& query);
// The current state of one window; none when it is gone.
std::optional<WindowInfo> window_info(const Display& display, ::Window id);
// Polls until a window matches.
std::optional<WindowInfo> wait_for_window(const Display& display,
                                          const WindowQuery& query,
                                          Millis timeout = 30s);

// Records, on a connection of its own, the top-level windows created after
// it started and whether the server mapped them (directly or inside a window
// manager's frame), also for windows that are gone again by the time a test
// looks.
class MapRecorder {
 public:
  explicit MapRecorder(const Display& display);
  ~MapRecorder();
  MapRecorder(const MapRecorder&) = delete;
  MapRecorder& operator=(const MapRecorder&) = delete;

  struct Created {
    ::Window id = 0;
    int width = 0, height = 0;  // at creation
    bool mapped = false;
  };
  // What the server has reported so far.
  const std::vector<Created>& poll();

 private:
  ::Display* x_ = nullptr;
  std::vector<Created> created_;
  std::map<::Window, ::Window> client_of_frame_;
};

// ------------------------------------------------------------------- input

// Runs xdotool on the display with these arguments; true when it succeeded.
bool xdotool(const Display& display, const std::vector<std::string>& args);
bool type_text(const Display& display, const std::string& text);
bool key(const Display& display, const std::string& keysym);  // "Return", "ctrl+a"
bool click(const Display& display, int x, int y, int button = 1);
bool focus_window(const Display& display, ::Window id);
// Presses the button at one point, moves the pointer to another in steps (as
// a hand would, so that a drag starts and its target sees it) and releases it
// there.
bool drag(const Display& display, int x0, int y0, int x1, int y1, int button = 1);
// Reads and sets the CLIPBOARD selection (xclip).
std::string clipboard(const Display& display);
bool set_clipboard(const Display& display, const std::string& text);

// -------------------------------------------------------------- pictures

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows from the top
  std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
  // Distinct colours among the pixels (capped at cap).
  std::size_t distinct_colours(std::size_t cap = 1000) const;
};

// A rectangle of the screen as the X server has it.
std::optional<Image> capture(const Display& display, int x, int y, int width, int height);
std::optional<Image> capture(const Display& display, const WindowInfo& window);
// The whole screen to a PNG file (ImageMagick's import); true on success.
bool screenshot(const Display& display, const fs::path& png);
// Where tests leave screenshots for people to look at: test-artifacts/.
fs::path artifact_path(const std::string& name);

// ---------------------------------------------------------- page storage

// The page's local storage as WebKit keeps it under the data folder
// (<XDG_DATA_HOME>/<identifier>), read with the sqlite3 tool; none when the
// key is absent.
std::optional<std::string> read_local_storage(const fs::path& webview_data,
                                              const std::string& key);
// Writes one local-storage item before the host starts (the page reads it
// as its own stored record).
bool write_local_storage(const fs::path& webview_data, const std::string& key,
                         const std::string& value);

// ------------------------------------------------------------ the host

// The program under test, started in a sandbox of its own on a display.
class HostSession {
 public:
  struct Options {
    std::vector<std::string> args;                 // command-line arguments
    std::map<std::string, std::string> extra_env;  // on top of the sandbox's
    std::vector<std::string> unset_env;            // taken out of it
  };
  HostSession(const Display& display, fs::path exe, Options options);
  HostSession(const Display& display, fs::path exe) : HostSession(display, exe, Options{}) {}

  Sandbox& sandbox() { return sandbox_; }
  Process& process() { return *process_; }
  // The page view's data folder: <XDG_DATA_HOME>/com.brimlark.zorvin.
  fs::path webview_data() const;

  // Waits for the main window: titled "ZORVIN", of this process, mapped.
  std::optional<WindowInfo> wait_main_window(Millis timeout = 30s);
  // The main window as it is now, mapped or not (none when gone).
  std::optional<WindowInfo> main_window();
  // Waits until the page has been painted and its script runs in desktop
  // mode (its text shows "DESKTOP •").
  bool wait_page_ready(Millis timeout = 30s);
  // The page's whole text: a click on a spot without controls (by default
  // an empty part of the message list), select all, copy. "" when nothing
  // could be copied.
  std::string page_text(double fx = 0.65, double fy = 0.80);
  // Puts text in the input bar (typed until the bar is seen to hold it) and
  // presses Enter.
  bool send_message(const std::string& text);
  // What the input bar holds, copied out of it after a click on it (which
  // leaves the keyboard focus there and its text selected); "" when nothing
  // could be copied.
  std::string input_text();
  // Waits until the page's stored conversation holds text.
  bool history_holds(const std::string& text, Millis timeout = 20s);
  // A point of the main window, in fractions of its size.
  std::pair<int, int> point(double fx, double fy) const;

  // Ends the program (SIGTERM, then SIGKILL) and starts it again in the
  // same sandbox.
  void restart();
  void stop();

 private:
  void start();
  std::pair<int, int> input_bar() const;
  const Display& display_;
  fs::path exe_;
  Options options_;
  Sandbox sandbox_;
  std::optional<Process> process_;
  std::optional<WindowInfo> window_;
};

// ------------------------------------------------------------ session bus

// A private D-Bus session bus in a folder of its own. It activates no
// services: only what a test starts on it answers. Ends with this object.
class SessionBus {
 public:
  SessionBus();
  // A bus that also starts these services when called: well-known name ->
  // the command line that starts its owner.
  explicit SessionBus(const std::map<std::string, std::string>& activatable);
  const std::string& address() const { return address_; }
  // Whether a connection owns the well-known name.
  bool has_owner(const std::string& name) const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::optional<Process> daemon_;
  std::string address_;
};

// GNOME Keyring's Secret Service on a bus, with HOME and XDG folders of its
// own (outside any host sandbox), its login collection made, unlocked with
// the password and the default. Ends with this object.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(const SessionBus& bus, const std::string& password = "e2e-login");
  // Waits until the service answers with a default collection.
  bool ready(Millis timeout = 30s);
  // The environment for a keyring client (secret-tool) on this bus.
  std::map<std::string, std::string> env() const;
  // Whether the daemon still runs.
  bool running();
  // Locks the login collection through the Secret Service, as a screen
  // lock or the user would; true when the service did.
  bool lock();
  // Ends the daemon at once and starts it again on the same keyring files,
  // unlocked with the same password.
  void restart();
  // Holds the daemon still (it keeps its name on the bus but answers
  // nothing), and lets it go on.
  void pause();
  void resume();

 private:
  void start();
  const SessionBus& bus_;
  std::unique_ptr<TempDir> dir_;
  std::optional<Process> daemon_;
  std::string password_;
};

// Every regular file under root (recursively) whose bytes hold text, as it
// is or in UTF-16LE (as WebKit stores local-storage values).
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text);

// The user's way to a key: a first message opens the settings dialog (no
// provider yet); the key goes in for Groq, Groq is made active, Save. True
// once the stored settings name Groq as the active provider.
bool save_groq_key_through_the_dialog(HostSession& host, const Display& display,
                                      const std::string& key);

// The page view hands the page mouse and key events in queues of their own,
// so a click can reach the page ahead of keys typed before it: the settings
// dialog's key field is worked from the keyboard alone. Moves the focus from
// outside the open dialog's controls (where the click of page_text on its
// backdrop leaves it) to Groq's key field: the dialog's Tab stops begin with
// its Close button and Groq's "Get key" link.
bool tab_to_groq_key_field(const Display& display);

}  // namespace zorvin::e2e
