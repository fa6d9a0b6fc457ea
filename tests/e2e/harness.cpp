/*
 * Lets end-to-end tests drive the host program on a private X server. It provides temporary
 * folders, child processes started in their own process groups and killed with their whole tree,
 * window lookup through Xlib, input and clipboard through xdotool and xclip, screen captures, and
 * reads and writes of the page's local storage through sqlite3. Display starts Xvfb and, if asked,
 * openbox and trayer. Sandbox gives each host a private home and private XDG folders, and
 * HostSession starts the host there and drives its page by clicking, typing and copying the page's
 * text back. SessionBus and KeyringDaemon start a private dbus-daemon and gnome-keyring-daemon.
 * Nearly every wait is a poll through wait_until, so each step ends at a timeout instead of
 * blocking.
 */
#include "e2e/harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_set>

// The test process's own environment, which current_environment copies to seed every child's
// environment.
extern char** environ;

namespace zorvin::e2e {

// ------------------------------------------------------------------ waiting

bool wait_until(const std::function<bool()>& condition, Millis timeout, Millis every) {
  // The deadline is fixed once. A condition that turns true during the last sleep still counts,
  // because past the deadline the condition gets one more call and that answer is final. For
  // example, with timeout 1 s and every 300 ms, checks run at 0, 300, 600 and 900 ms, and the one
  // at about 1200 ms decides. With every = 0 the loop retries without pausing.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(every);
  }
}

// --------------------------------------------------------------- folders

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's with a unique suffix and creates the folder with owner-only
  // access. tmpl.data() is writable, so the chosen name lands in tmpl.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing, for example when a test has
  // already removed the folder.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A missing or unreadable file yields "", the same as an empty file. Polls such as
// !read_text(marker).empty() depend on this: they see "nothing yet" until the file exists and has
// content.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& file, const std::string& text) {
  // Parent folders are created first, and the file is truncated, so the text replaces any earlier
  // content.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void write_script(const fs::path& file, const std::string& body) {
  // Every script runs under /bin/sh and gets mode 0755, so execve and the PATH lookup can start
  // it.
  write_text(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

namespace {

// Wraps the string in single quotes for /bin/sh and turns each embedded quote into '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> env;
  // Each entry is split at its first '=', so a value may itself contain '='. An entry without any
  // '=' is dropped.
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// The file argv0 names, searched on the PATH of env when it has no slash.
std::string resolve_program(const std::string& argv0,
                            const std::map<std::string, std::string>& env) {
  // A name with a slash is used as given. Otherwise the search uses the child's PATH, not the
  // test's, so the sandbox's bin folder comes first. Empty PATH entries are skipped. When nothing
  // matches, argv0 is returned unchanged, execve fails in the child, and the child exits with
  // status 127.
  if (argv0.find('/') != std::string::npos) return argv0;
  auto it = env.find("PATH");
  std::string path = it != env.end() ? it->second : "/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / argv0;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return argv0;
}

}  // namespace

Sandbox::Sandbox() : dir_("zorvin-e2e-sandbox") {
  // Creates the private home and XDG folders under the sandbox's temporary folder. The runtime
  // folder is restricted to its owner, which is the access XDG_RUNTIME_DIR is expected to have.
  for (const auto& p : {home(), data(), config(), cache(), runtime(), bin()})
    fs::create_directories(p);
  fs::permissions(runtime(), fs::perms::owner_all);
}

std::map<std::string, std::string> Sandbox::env(const Display& display) const {
  // Starts from the test's own environment and then drops every variable that points at a real
  // desktop session, so the host can reach only the test display and the dead bus addresses set
  // below.
  auto env = current_environment();
  for (const char* drop : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GDK_BACKEND",
                           "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION"})
    env.erase(drop);
  env["HOME"] = home().string();
  env["XDG_DATA_HOME"] = data().string();
  env["XDG_CONFIG_HOME"] = config().string();
  env["XDG_CACHE_HOME"] = cache().string();
  env["XDG_RUNTIME_DIR"] = runtime().string();
  env["DISPLAY"] = display.name();
  // No desktop session behind the test: no session bus, no accessibility
  // bus. Pointing both at a socket that does not exist keeps GLib from
  // autolaunching a bus and WebKit from starting at-spi-bus-launcher, both
  // of which would outlive the test.
  env["NO_AT_BRIDGE"] = "1";
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (runtime() / "no-session-bus").string();
  env["AT_SPI_BUS_ADDRESS"] = "unix:path=" + (runtime() / "no-a11y-bus").string();
  // bin() goes in front of PATH, so a program installed there, such as the marker "notepad.exe",
  // shadows any system program with the same name.
  auto path = env.find("PATH");
  env["PATH"] = bin().string() + ":" +
                (path != env.end() ? path->second : std::string("/usr/bin:/bin"));
  return env;
}

fs::path Sandbox::install_marker_program(const std::string& name, const fs::path& marker) const {
  fs::path program = bin() / name;
  // The script appends its arguments, joined by spaces, plus a newline to the marker. One run
  // without arguments leaves "\n", and each further run adds a line. The marker path is
  // shell-quoted, so blanks or quotes in it are harmless.
  write_script(program, "echo \"$*\" >> " + shell_quote(marker.string()));
  return program;
}

void Sandbox::install_default_browser(const fs::path& program) const {
  // The desktop entry passes the address as %u. mimeapps.list in XDG_CONFIG_HOME makes that entry
  // the default for http and https, so an address the host opens reaches the given program as its
  // first argument.
  write_text(data() / "applications" / "zorvin-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" +
                 program.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                 "NoDisplay=true\n");
  write_text(config() / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=zorvin-test-browser.desktop\n"
             "x-scheme-handler/https=zorvin-test-browser.desktop\n");
}

// -------------------------------------------------------------- processes

Process Process::start(const std::vector<std::string>& argv, Options options) {
  // An empty argv is refused before anything forks.
  if (argv.empty()) throw std::invalid_argument("no program");
  Process p;
  // Without an output path, the Process owns a private TempDir holding output.txt. The output then
  // lasts as long as the Process does.
  if (options.output.empty()) {
    p.own_dir_ = std::make_unique<TempDir>("zorvin-e2e-proc");
    p.output_ = p.own_dir_->path() / "output.txt";
  } else {
    p.output_ = options.output;
  }
  // The program path, argument and environment arrays are all built before fork, so between fork
  // and execve the child only makes system calls.
  std::string program = resolve_program(argv[0], options.env);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = options.cwd.string();
  std::string out = p.output_.string();

  // The child's environment is exactly options.env; nothing is inherited implicitly.
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leads its own process group, so signal() and kill() can reach it and every
    // descendant that stays in the group through a negative pid.
    setpgid(0, 0);
    // Standard input comes from /dev/null, so the child never waits on a terminal. Standard output
    // and error are both appended to the output file, so a file shared across restarts keeps every
    // run.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // Exit status 126 means the working folder could not be entered, and 127 means execve failed.
    // Both show up in wait_exit like any other exit.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // Clears the signal mask, which execve would otherwise pass from the test process to the
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // The parent sets the group as well as the child, so a signal sent to -pid right after start
  // already reaches the new group, even if the child has not yet run its own setpgid.
  setpgid(pid, pid);
  p.pid_ = pid;
  return p;
}

// Delegates to the move assignment, which takes over the source's process and output.
Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  // A process this object still owns is killed before being replaced. The source is left with pid
  // -1 and no status, so its destructor does nothing.
  if (this != &o) {
    if (pid_ > 0 && !status_) kill();
    pid_ = o.pid_;
    status_ = o.status_;
    output_ = std::move(o.output_);
    own_dir_ = std::move(o.own_dir_);
    o.pid_ = -1;
    o.status_.reset();
  }
  return *this;
}

Process::~Process() {
  // A still-running child is killed together with its whole tree, so a test that fails early
  // leaves no process behind.
  if (pid_ > 0 && !status_) kill();
}

void Process::reap(int status) {
  // Status follows shell custom: a normal exit gives its exit code, and death by a signal gives
  // 128 plus the signal number, so SIGKILL (9) gives 137. Anything else gives -1.
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) status_ = 128 + WTERMSIG(status);
  else status_ = -1;
}

bool Process::running() {
  // Once a status is known, the answer stays false with no more waitpid calls.
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // With WNOHANG, r == pid_ means the child ended and has just been reaped, and r == 0 means it is
  // still running. Any other result, such as -1, counts as not running but leaves no status.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  return r == 0;
}

std::optional<int> Process::wait_exit(Millis timeout) {
  // Polls every 20 ms. The result is nullopt when the child is still running at the timeout,
  // otherwise its normalized status.
  wait_until([&] { return !running(); }, timeout, 20ms);
  return status_;
}

void Process::signal(int sig) {
  // The negative pid sends the signal to the whole process group.
  if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

void Process::kill() {
  // Nothing happens once a status is known, so a second kill does nothing.
  if (pid_ <= 0 || status_) return;
  // The webview's processes leave their group; take the whole tree.
  for (pid_t child : tree()) ::kill(child, SIGKILL);
  ::kill(-pid_, SIGKILL);
  // The blocking waitpid reaps the child so it leaves no zombie. If the wait fails, the status is
  // set to -1 so the process still counts as ended.
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) reap(status);
  else status_ = -1;
}

// Reads the whole file again on each call, so callers see output as it grows.
std::string Process::output() const { return read_text(output_); }

// Keeps each line that contains needle anywhere, in file order.
std::vector<std::string> Process::output_lines_with(const std::string& needle) const {
  std::vector<std::string> lines;
  std::stringstream ss(output());
  std::string line;
  while (std::getline(ss, line))
    if (line.find(needle) != std::string::npos) lines.push_back(line);
  return lines;
}

// Returns the resident set size as the kernel reports it in kB, or 0 when the process or the VmRSS
// line is missing. stol skips the blanks after the colon and stops at " kB".
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  // Only folders named by digits are processes. A process that ends mid-scan leaves an empty stat,
  // has no ')', and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = read_text(entry.path() / "stat");
    // The command name may hold blanks and parentheses: the fields start
    // after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // close + 2 skips the ") " after the name. The next two fields are the state letter and the
    // parent pid.
    std::istringstream rest(stat.substr(close + 2));
    // The entry is kept only if both the state and the parent pid parse.
    ProcessEntry e{std::stoi(name), 0, '?'};
    if (rest >> e.state >> e.ppid) out.push_back(e);
  }
  return out;
}

std::vector<pid_t> Process::tree() const {
  // One snapshot of /proc maps each parent to its children. The walk then collects pid_ first and,
  // through the stack, every descendant at any depth. Processes that started later or were
  // reparented before the snapshot are not included.
  std::multimap<pid_t, pid_t> children;
  for (const ProcessEntry& e : list_processes()) children.emplace(e.ppid, e.pid);
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  std::vector<pid_t> todo{pid_};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    out.push_back(p);
    auto [a, b] = children.equal_range(p);
    for (auto it = a; it != b; ++it) todo.push_back(it->second);
  }
  return out;
}

CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, Millis timeout) {
  // The given variables override the test's own environment. The command gets no working folder
  // and a private output file, which holds both its output and its error text.
  auto full = current_environment();
  for (const auto& [k, v] : env) full[k] = v;
  auto p = Process::start(argv, {full, {}, {}});
  CommandResult r;
  auto status = p.wait_exit(timeout);
  // A command still running at the timeout is killed with its whole tree and reported as status
  // -1.
  if (!status) {
    p.kill();
    status = -1;
  }
  r.status = *status;
  r.output = p.output();
  return r;
}

// ----------------------------------------------------------------- display

namespace {

// Returning 0 makes Xlib ignore protocol errors. Without it, a window that disappears between
// XQueryTree and a property read would raise BadWindow and Xlib's default handler would end the
// test process.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }

// With only_if_exists False, the atom is created when the server does not know it yet, so the
// result is never None.
Atom atom(::Display* x, const char* name) { return XInternAtom(x, name, False); }

bool has_property(::Display* x, ::Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Reads at most one long of the property. The only question is whether it exists, which a type
  // other than None answers.
  int rc = XGetWindowProperty(x, w, atom(x, name), 0, 1, False, AnyPropertyType, &type,
                              &format, &n, &after, &data);
  if (data) XFree(data);
  return rc == Success && type != None;
}

}  // namespace

Display::Display(DisplayOptions options) : options_(options) {
  XSetErrorHandler(ignore_x_errors);
  // The display's own folder holds private home and XDG folders for the window manager and the
  // tray, plus their logs and Xvfb's.
  dir_ = std::make_unique<TempDir>("zorvin-e2e-display");
  for (const char* d : {"home", "config", "data", "cache", "runtime"})
    fs::create_directories(dir_->path() / d);
  fs::permissions(dir_->path() / "runtime", fs::perms::owner_all);

  // Xvfb picks a free display number and writes it to the pipe.
  int fds[2];
  // With -displayfd, Xvfb picks a free display number itself and writes it, ending with a newline,
  // to the pipe's write end, which the child inherits.
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  auto env = current_environment();
  processes_.push_back(Process::start(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
       std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
       "-nolisten", "tcp", "-noreset"},
      {env, {}, dir_->path() / "xvfb.log"}));
  // The parent closes its copy of the write end, so if Xvfb dies without writing, read returns 0
  // and the loop ends early instead of waiting out the deadline.
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Reads in 200 ms polls for up to 20 s and stops at a newline, end of file or a read error.
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&pfd, 1, 200) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, std::size_t(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  close(fds[0]);
  // Strips the trailing newline and anything else that is not a digit. For example, "99\n" becomes
  // "99" and the name becomes ":99". If nothing remains, the error carries Xvfb's output, since
  // processes_[0] is always Xvfb.
  while (!number.empty() && !std::isdigit(static_cast<unsigned char>(number.back())))
    number.pop_back();
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + processes_[0].output());
  name_ = ":" + number;

  // Xvfb may not accept connections the moment it prints its number, so the connection is retried
  // for up to 10 s.
  wait_until([&] { return (x_ = XOpenDisplay(name_.c_str())) != nullptr; }, 10s);
  if (!x_) throw std::runtime_error("cannot connect to " + name_);

  // The window manager and tray get the new display and private folders. Both bus addresses point
  // at one socket that does not exist.
  env["DISPLAY"] = name_;
  env["HOME"] = (dir_->path() / "home").string();
  env["XDG_CONFIG_HOME"] = (dir_->path() / "config").string();
  env["XDG_DATA_HOME"] = (dir_->path() / "data").string();
  env["XDG_CACHE_HOME"] = (dir_->path() / "cache").string();
  env["XDG_RUNTIME_DIR"] = (dir_->path() / "runtime").string();
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_->path() / "runtime" / "no-bus").string();
  env["AT_SPI_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"];
  env["NO_AT_BRIDGE"] = "1";
  env.erase("WAYLAND_DISPLAY");
  ::Window root = DefaultRootWindow(x_);
  if (options.window_manager) {
    processes_.push_back(Process::start({"openbox", "--sm-disable"},
                                        {env, {}, dir_->path() / "openbox.log"}));
    // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen. XSync
    // makes each property read reflect the server's current state.
    bool ready = wait_until(
        [&] {
          XSync(x_, False);
          return has_property(x_, root, "_NET_SUPPORTING_WM_CHECK");
        },
        15s);
    if (!ready) throw std::runtime_error("openbox did not start");
  }
  if (options.tray) {
    processes_.push_back(Process::start(
        {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
         "--height", "32", "--transparent", "false", "--SetDockType", "true",
         "--SetPartialStrut", "true", "--expand", "true"},
        {env, {}, dir_->path() / "trayer.log"}));
    // The tray counts as started once a client owns the system tray selection, which tray_ready
    // checks.
    if (!wait_until([&] { return tray_ready(); }, 15s))
      throw std::runtime_error("trayer did not start");
  }
}

Display::~Display() {
  // The connection closes first. processes_ holds Xvfb, then openbox if asked, then trayer if
  // asked, so popping from the back stops them in reverse order, each with SIGTERM and a 3 s grace
  // before SIGKILL.
  if (x_) XCloseDisplay(x_);
  // The tray and window manager first, Xvfb last.
  while (!processes_.empty()) {
    processes_.back().signal(SIGTERM);
    if (!processes_.back().wait_exit(3s)) processes_.back().kill();
    processes_.pop_back();
  }
}

void Display::kill_server() {
  // Kills Xvfb abruptly. x_ is set to null so the destructor does not close the connection a
  // second time.
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
  if (!processes_.empty()) processes_.front().kill();
}

void Display::terminate_server() {
  // The gentle version: SIGTERM to Xvfb, then SIGKILL if it has not ended after 10 s.
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
  if (processes_.empty()) return;
  processes_.front().signal(SIGTERM);
  if (!processes_.front().wait_exit(10s)) processes_.front().kill();
}

void Display::kill_tray_host() {
  // processes_.back() is trayer only when the tray option is set, because trayer always starts
  // last.
  if (options_.tray && !processes_.empty()) processes_.back().kill();
}

bool Display::tray_ready() const {
  // The selection name carries the screen number, so on screen 0 the name is _NET_SYSTEM_TRAY_S0.
  // XSync makes sure the owner is current.
  XSync(x_, False);
  std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_));
  return XGetSelectionOwner(x_, atom(x_, sel.c_str())) != None;
}

Display& shared_display() {
  // A function-local static, so the whole test binary shares one Xvfb. It starts on first use and
  // stops at program exit.
  static std::unique_ptr<Display> display = std::make_unique<Display>();
  return *display;
}

// ----------------------------------------------------------------- windows

namespace {

// Prefers _NET_WM_NAME in UTF8_STRING, reading up to 4096 longs. If that is empty, it falls back
// to WM_NAME converted to UTF-8. With neither, the title is "".
std::string text_property(::Display* x, ::Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, w, atom(x, "_NET_WM_NAME"), 0, 4096, False,
                         atom(x, "UTF8_STRING"), &type, &format, &n, &after, &data) == Success &&
      data && n) {
    out.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  if (!out.empty()) return out;
  XTextProperty prop;
  if (XGetWMName(x, w, &prop) && prop.value) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(x, &prop, &list, &count) >= Success && count > 0 && list)
      out = list[0];
    if (list) XFreeStringList(list);
    XFree(prop.value);
  }
  return out;
}

pid_t window_pid(::Display* x, ::Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  // The pid is accepted only as exactly one 32-bit item. Xlib hands 32-bit property data back as
  // an array of long, which is why it is read through unsigned long.
  if (XGetWindowProperty(x, w, atom(x, "_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                         &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  // Returns 0 when the window sets no _NET_WM_PID.
  if (data) XFree(data);
  return pid;
}

std::optional<WindowInfo> read_window(::Display* x, ::Window w, ::Window parent) {
  XWindowAttributes attrs;
  // A window that has already disappeared yields nullopt, and walk skips it.
  if (!XGetWindowAttributes(x, w, &attrs)) return std::nullopt;
  WindowInfo info;
  info.id = w;
  info.parent = parent;
  // IsViewable means the window and all its ancestors are mapped.
  info.mapped = attrs.map_state == IsViewable;
  info.width = attrs.width;
  info.height = attrs.height;
  ::Window child;
  // Translates the window's origin to root coordinates, so x and y are screen positions even for a
  // window inside a window manager's frame.
  XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &info.x, &info.y, &child);
  info.title = text_property(x, w);
  XClassHint hint{};
  if (XGetClassHint(x, w, &hint)) {
    if (hint.res_name) info.res_name = hint.res_name;
    if (hint.res_class) info.res_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  info.pid = window_pid(x, w);
  XSizeHints hints{};
  long supplied = 0;
  // The minimum size is taken only when PMinSize is set; otherwise min_width and min_height keep
  // their defaults.
  if (XGetWMNormalHints(x, w, &hints, &supplied) && (hints.flags & PMinSize)) {
    info.min_width = hints.min_width;
    info.min_height = hints.min_height;
  }
  return info;
}

void walk(::Display* x, ::Window w, ::Window parent, std::vector<WindowInfo>& out) {
  // Depth-first: each window is listed before its children, and its children follow in the
  // server's stacking order.
  if (auto info = read_window(x, w, parent)) out.push_back(*info);
  ::Window root_return, parent_return;
  ::Window* kids = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, w, &root_return, &parent_return, &kids, &count)) {
    for (unsigned i = 0; i < count; ++i) walk(x, kids[i], w, out);
    if (kids) XFree(kids);
  }
}

bool matches(const WindowInfo& w, const WindowQuery& q) {
  // Each optional field that is set must match, and an unset one matches anything. min_size
  // applies to width and height alike, so min_size 300 skips a 1x1 helper window.
  if (q.mapped_only && !w.mapped) return false;
  if (q.title && w.title != *q.title) return false;
  if (q.res_class && w.res_class != *q.res_class) return false;
  if (q.pid && w.pid != *q.pid) return false;
  if (w.width < q.min_size || w.height < q.min_size) return false;
  return true;
}

}  // namespace

std::vector<WindowInfo> list_windows(const Display& display) {
  ::Display* x = display.x();
  // XSync first, so windows other clients have just created are visible. The root itself is listed
  // first, with parent 0.
  XSync(x, False);
  std::vector<WindowInfo> out;
  walk(x, DefaultRootWindow(x), 0, out);
  return out;
}

std::vector<WindowInfo> find_windows(const Display& display, const WindowQuery& query) {
  std::vector<WindowInfo> out;
  for (auto& w : list_windows(display))
    if (matches(w, query)) out.push_back(std::move(w));
  return out;
}

// Looks up a single window. Its parent comes from XQueryTree, and the result is nullopt when the
// window no longer exists.
std::optional<WindowInfo> window_info(const Display& display, ::Window id) {
  ::Display* x = display.x();
  XSync(x, False);
  ::Window root_return, parent = 0;
  ::Window* kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, id, &root_return, &parent, &kids, &count)) return std::nullopt;
  if (kids) XFree(kids);
  return read_window(x, id, parent);
}

std::optional<WindowInfo> wait_for_window(const Display& display, const WindowQuery& query,
                                          Millis timeout) {
  // The first match in tree order wins. Lookups repeat every 100 ms, and the result is nullopt
  // when the timeout passes without a match.
  std::optional<WindowInfo> found;
  wait_until(
      [&] {
        auto all = find_windows(display, query);
        if (all.empty()) return false;
        found = all.front();
        return true;
      },
      timeout, 100ms);
  return found;
}

MapRecorder::MapRecorder(const Display& display) {
  // Uses a connection of its own, so the events selected here are queued only here.
  // SubstructureNotify on the root reports the creation, reparenting and mapping of top-level
  // windows from the moment the recorder exists.
  x_ = XOpenDisplay(display.name().c_str());
  if (!x_) throw std::runtime_error("cannot connect to " + display.name());
  XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
  XSync(x_, False);
}

MapRecorder::~MapRecorder() {
  if (x_) XCloseDisplay(x_);
}

// Drains queued events without blocking and returns every window created since the recorder was
// made.
const std::vector<MapRecorder::Created>& MapRecorder::poll() {
  XSync(x_, False);
  auto mark = [&](::Window w) {
    for (auto& c : created_)
      if (c.id == w) c.mapped = true;
  };
  while (XPending(x_)) {
    XEvent e;
    XNextEvent(x_, &e);
    switch (e.type) {
      case CreateNotify:
        // Override-redirect windows, such as menus and tooltips, are not recorded. Other windows
        // are recorded as not yet mapped.
        if (!e.xcreatewindow.override_redirect)
          created_.push_back({e.xcreatewindow.window, e.xcreatewindow.width,
                              e.xcreatewindow.height, false});
        break;
      case ReparentNotify:
        // Once a window manager moves a client into a frame, the client is a child of the frame,
        // not of the root, and its own MapNotify never reaches this connection. Remembering frame
        // to client lets the frame's mapping mark the client.
        client_of_frame_[e.xreparent.parent] = e.xreparent.window;
        break;
      case MapNotify: {
        ::Window w = e.xmap.window;
        mark(w);
        if (auto it = client_of_frame_.find(w); it != client_of_frame_.end()) mark(it->second);
        break;
      }
      default:
        break;
    }
  }
  return created_;
}

// ------------------------------------------------------------------- input

bool xdotool(const Display& display, const std::vector<std::string>& args) {
  // Every input helper runs xdotool on the test display with a 30 s cap, and success means exit
  // status 0.
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, {{"DISPLAY", display.name()}}, 30s).status == 0;
}

bool type_text(const Display& display, const std::string& text) {
  // Types 30 ms apart. "--" keeps text that starts with '-' from being read as an option.
  return xdotool(display, {"type", "--delay", "30", "--", text});
}

bool key(const Display& display, const std::string& keysym) {
  return xdotool(display, {"key", "--delay", "30", keysym});
}

bool click(const Display& display, int x, int y, int button) {
  // Not --sync: it waits for a motion event, which never comes when the
  // pointer is already there. The server takes the warp and the click in
  // order anyway.
  return xdotool(display, {"mousemove", std::to_string(x), std::to_string(y), "click",
                           std::to_string(button)});
}

bool focus_window(const Display& display, ::Window id) {
  return xdotool(display, {"windowactivate", "--sync", std::to_string(id)});
}

// Presses at the start point, moves in 12 equal steps 80 ms apart, holds for 0.4 s and releases,
// so the pointer passes through intermediate points instead of jumping. For example, x0 = 0 and x1
// = 120 gives 10, 20, …, 120, and the last step lands exactly on x1.
bool drag(const Display& display, int x0, int y0, int x1, int y1, int button) {
  const std::string b = std::to_string(button);
  std::vector<std::string> args{"mousemove", std::to_string(x0), std::to_string(y0),
                                "sleep", "0.2", "mousedown", b};
  constexpr int STEPS = 12;
  for (int i = 1; i <= STEPS; ++i) {
    args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * i / STEPS),
                             std::to_string(y0 + (y1 - y0) * i / STEPS), "sleep", "0.08"});
  }
  args.insert(args.end(), {"sleep", "0.4", "mouseup", b});
  return xdotool(display, args);
}

bool set_clipboard(const Display& display, const std::string& text) {
  // The text goes through a file whose path reaches the shell as $0. The text itself is never part
  // of the command string, so quotes and shell characters in it do not matter.
  TempDir dir("zorvin-e2e-clip");
  write_text(dir.path() / "text", text);
  // xclip stays in the background until another program owns the selection.
  return run_command({"sh", "-c", "xclip -selection clipboard -i < \"$0\"",
                      (dir.path() / "text").string()},
                     {{"DISPLAY", display.name()}}, 10s)
             .status == 0;
}

// Returns whatever the xclip run left in its captured output.
std::string clipboard(const Display& display) {
  return run_command({"xclip", "-selection", "clipboard", "-o"},
                     {{"DISPLAY", display.name()}}, 10s)
      .output;
}

// -------------------------------------------------------------- pictures

std::size_t Image::distinct_colours(std::size_t cap) const {
  // Counting stops once cap colours have been seen, so the result is at most cap and a busy image
  // is not scanned to the end.
  std::unordered_set<std::uint32_t> seen;
  for (auto p : pixels) {
    seen.insert(p);
    if (seen.size() >= cap) break;
  }
  return seen.size();
}

std::optional<Image> capture(const Display& display, int x, int y, int width, int height) {
  ::Display* dpy = display.x();
  // Clips the rectangle to the screen. On a 1280-wide screen, x = 1200 with width 200 becomes
  // width 80. Nothing left to capture, or a failed XGetImage, gives nullopt.
  x = std::max(0, x);
  y = std::max(0, y);
  width = std::min(width, display.width() - x);
  height = std::min(height, display.height() - y);
  if (width <= 0 || height <= 0) return std::nullopt;
  XSync(dpy, False);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(width), unsigned(height),
                          AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i)
      out.pixels[std::size_t(j) * width + i] = XGetPixel(img, i, j) & 0xffffff;
  XDestroyImage(img);
  return out;
}

std::optional<Image> capture(const Display& display, const WindowInfo& window) {
  return capture(display, window.x, window.y, window.width, window.height);
}

bool screenshot(const Display& display, const fs::path& png) {
  fs::create_directories(png.parent_path());
  // ImageMagick's import writes the whole root window to the given file, after its folder is
  // created.
  return run_command({"import", "-window", "root", png.string()},
                     {{"DISPLAY", display.name()}}, 30s)
             .status == 0;
}

fs::path artifact_path(const std::string& name) {
  // Artifacts go to the folder named by ZORVIN_TEST_ARTIFACTS, or to test-artifacts under the
  // working folder when it is unset.
  const char* dir = std::getenv("ZORVIN_TEST_ARTIFACTS");
  fs::path base = dir ? fs::path(dir) : fs::current_path() / "test-artifacts";
  fs::create_directories(base);
  return base / name;
}

// ---------------------------------------------------------- page storage

namespace {

fs::path local_storage_file(const fs::path& webview_data) {
  // The page's local storage database, under the webview's data folder.
  return webview_data / "localstorage" / "zorvin_localhost_0.localstorage";
}

// Builds an SQL string literal, doubling each quote: O'Neil becomes 'O''Neil'.
std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

// WebKit keeps the values as UTF-16 (little endian).
std::string utf16le_hex_to_utf8(const std::string& hex) {
  // Every four hex digits form one UTF-16 unit, low byte first, so "4100" is 0x0041, "A". Trailing
  // digits short of four are ignored.
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 3 < hex.size(); i += 4) {
    auto byte = [&](std::size_t at) { return std::stoi(hex.substr(at, 2), nullptr, 16); };
    units.push_back(std::uint16_t(byte(i) | (byte(i + 2) << 8)));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    // A high surrogate followed by a low one combines into one code point: D800 then DC00 gives
    // 0x10000, which is written as four UTF-8 bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    else
      out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)),
              char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

// The inverse of the reader. The lead byte gives the UTF-8 length (below 0x80 one byte, below 0xE0
// two, below 0xF0 three, otherwise four), and the continuation bytes' low six bits are appended.
std::string utf8_to_utf16le_hex(const std::string& s) {
  std::string hex;
  auto put = [&](std::uint16_t u) {
    char buf[5];
    // Writes the low byte, then the high one, as uppercase hex, so 0xD800 becomes "00D8".
    std::snprintf(buf, sizeof buf, "%02X%02X", u & 0xff, u >> 8);
    hex += buf;
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    std::uint32_t cp;
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    // Code points above 0xFFFF become a surrogate pair: 0x10000 gives D800, DC00, written
    // "00D800DC".
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(std::uint16_t(0xD800 + (cp >> 10)));
      put(std::uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      put(std::uint16_t(cp));
    }
  }
  return hex;
}

}  // namespace

std::optional<std::string> read_local_storage(const fs::path& webview_data,
                                              const std::string& key) {
  fs::path file = local_storage_file(webview_data);
  // Yields nullopt when the database does not exist yet, when sqlite3 fails, or when the key has
  // no row.
  if (!fs::exists(file)) return std::nullopt;
  // The 'v:' prefix separates a stored empty value (output "v:") from a missing key (no output).
  // The 5 s .timeout lets sqlite3 wait out a lock held while the webview writes the same file.
  auto r = run_command({"sqlite3", "-batch", "-noheader", "-cmd", ".timeout 5000", file.string(),
                        "SELECT 'v:' || hex(value) FROM ItemTable WHERE key = " + sql_text(key) + ";"},
                       {}, 20s);
  if (r.status != 0) return std::nullopt;
  auto at = r.output.find("v:");
  if (at == std::string::npos) return std::nullopt;
  std::string hex = r.output.substr(at + 2);
  while (!hex.empty() && !std::isxdigit(static_cast<unsigned char>(hex.back()))) hex.pop_back();
  return utf16le_hex_to_utf8(hex);
}

bool write_local_storage(const fs::path& webview_data, const std::string& key,
                         const std::string& value) {
  fs::path file = local_storage_file(webview_data);
  fs::create_directories(file.parent_path());
  // Creates the table in the same shape when missing. UNIQUE ON CONFLICT REPLACE makes the insert
  // overwrite an existing key, and the value goes in as a UTF-16LE blob literal, matching what the
  // reader decodes.
  std::string sql =
      "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB "
      "NOT NULL ON CONFLICT FAIL); INSERT INTO ItemTable VALUES(" +
      sql_text(key) + ", X'" + utf8_to_utf16le_hex(value) + "');";
  return run_command({"sqlite3", "-batch", file.string(), sql}, {}, 20s).status == 0;
}

// ------------------------------------------------------------ the host

HostSession::HostSession(const Display& display, fs::path exe, Options options)
    : display_(display), exe_(std::move(exe)), options_(std::move(options)) {
  // The host starts as soon as the session is constructed.
  start();
}

void HostSession::start() {
  // Variables are applied in order: the sandbox environment, then extra_env overriding it, then
  // unset_env removing names. A name in both extra_env and unset_env ends up unset.
  auto env = sandbox_.env(display_);
  for (const auto& [k, v] : options_.extra_env) env[k] = v;
  for (const auto& k : options_.unset_env) env.erase(k);
  std::vector<std::string> argv{exe_.string()};
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  Process::Options po;
  po.env = env;
  // The host runs in the sandbox's home.
  po.cwd = sandbox_.home();
  // Appended across restarts, so a test sees every run's error stream.
  po.output = sandbox_.root() / "host-output.txt";
  process_.emplace(Process::start(argv, po));
  // Clears the remembered window, so the next wait_main_window looks for this process's window
  // rather than a restarted host's old one.
  window_.reset();
}

// The webview's data folder inside the sandbox's XDG data folder, where the page's local storage
// lives.
fs::path HostSession::webview_data() const { return sandbox_.data() / "com.brimlark.zorvin"; }

std::optional<WindowInfo> HostSession::wait_main_window(Millis timeout) {
  // Matches the title, this process's pid and a size of at least 300 px. The result is remembered
  // in window_, which point and wait_page_ready rely on.
  window_ = wait_for_window(display_, {.title = "ZORVIN", .pid = process_->pid(), .min_size = 300},
                            timeout);
  return window_;
}

std::optional<WindowInfo> HostSession::main_window() {
  // A fresh lookup each call, including unmapped windows, that does not touch window_.
  auto all = find_windows(display_, {.title = "ZORVIN", .pid = process_->pid(),
                                     .mapped_only = false, .min_size = 300});
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Turns fractions of the window's size into screen coordinates. An 800x600 window at (10, 20) with
// fx 0.6 and fy 1.0 gives (490, 620). Before any window is known, the result is (0, 0).
std::pair<int, int> HostSession::point(double fx, double fy) const {
  if (!window_) return {0, 0};
  return {window_->x + int(window_->width * fx), window_->y + int(window_->height * fy)};
}

namespace {

// What ctrl+a, ctrl+c copy where the keyboard focus is; "" when nothing was
// copied. A sentinel goes first, so that an earlier copy is not mistaken
// for this one.
std::string copy_all(const Display& display) {
  static const std::string SENTINEL = "zorvin-e2e-clipboard-sentinel";
  set_clipboard(display, SENTINEL);
  key(display, "ctrl+a");
  key(display, "ctrl+c");
  std::string text;
  // Waits up to 2 s for the clipboard to hold something other than the sentinel.
  wait_until(
      [&] {
        text = clipboard(display);
        return !text.empty() && text != SENTINEL;
      },
      2s, 100ms);
  return text == SENTINEL ? "" : text;
}

}  // namespace

// The click puts focus at the given point in the page, so select-all and copy take the page's text
// from there.
std::string HostSession::page_text(double fx, double fy) {
  auto [x, y] = point(fx, fy);
  click(display_, x, y);
  return copy_all(display_);
}

bool HostSession::wait_page_ready(Millis timeout) {
  // Three stages: the main window, then the window's paint, then the page text. The window wait
  // and the paint wait each get the full timeout.
  if (!window_ && !wait_main_window(timeout)) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool painted = wait_until(
      [&] {
        auto img = capture(display_, *window_);
        // Counts as painted once a capture holds at least 32 distinct colours. The count stops at
        // 64.
        return img && img->distinct_colours(64) >= 32;
      },
      timeout, 100ms);
  if (!painted) return false;
  // The text check gets whatever is left of the timeout since the window appeared, but never less
  // than 1 s. With 30 s and a paint that took 4 s, it gets 26 s.
  auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
  return wait_until([&] { return page_text().find("DESKTOP \xE2\x80\xA2") != std::string::npos; },
                    std::max(left, Millis(1000)), 300ms);
}

std::pair<int, int> HostSession::input_bar() const {
  // For a window at y = 20 that is 600 high, the click lands at y = 575, at 60% of the window's
  // width.
  auto [x, y] = point(0.6, 1.0);
  return {x, y - 45};  // the input bar sits at the bottom of the window
}

std::string HostSession::input_text() {
  auto [x, y] = input_bar();
  click(display_, x, y);
  return copy_all(display_);
}

bool HostSession::send_message(const std::string& text) {
  auto [x, y] = input_bar();
  // The page view hands the page mouse and key events in queues of their
  // own, each waiting for the page to take the one before: on a busy
  // machine the typing can reach the page ahead of the click that puts the
  // focus in the input bar, and goes nowhere. So the text is typed (over
  // whatever an earlier try left there) until the input bar is seen to hold
  // it, and only then sent.
  bool holds = wait_until(
      [&] {
        // Each try clicks the input bar, selects all so the typing replaces leftovers, types, and
        // reads the bar back. A failed xdotool call counts as a failed try. With a 0 ms interval,
        // tries run back to back for up to 60 s.
        if (!click(display_, x, y) || !key(display_, "ctrl+a") || !type_text(display_, text))
          return false;
        return copy_all(display_) == text;
      },
      60s, 0ms);
  // Return is pressed only after the input bar has been seen to hold exactly the text.
  return holds && key(display_, "Return");
}

bool HostSession::history_holds(const std::string& text, Millis timeout) {
  // Polls the stored history every 200 ms for text as a substring.
  return wait_until(
      [&] {
        auto h = read_local_storage(webview_data(), "zorvin:history");
        return h && h->find(text) != std::string::npos;
      },
      timeout, 200ms);
}

namespace {

// A process counts as gone once its stat cannot be read or parsed, or once it is a zombie ('Z'):
// ended, but not yet reaped by its parent.
bool process_gone(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

}  // namespace

void HostSession::stop() {
  if (!process_) return;
  // The tree is read before SIGTERM. Once the host ends, its children are reparented and can no
  // longer be found from its pid.
  auto tree = process_->tree();
  process_->signal(SIGTERM);
  // SIGTERM goes to the host's group, with 5 s before the whole tree is killed.
  if (!process_->wait_exit(5s)) process_->kill();
  // The webview's processes end with their host (and finish writing the
  // page's storage); the next start must not race them.
  wait_until([&] { return std::all_of(tree.begin(), tree.end(), process_gone); }, 10s);
}

void HostSession::restart() {
  // The sandbox and the output file stay the same, so the page's stored data and the earlier
  // output survive the restart.
  stop();
  start();
}

// ------------------------------------------------------------ session bus

SessionBus::SessionBus() : SessionBus(std::map<std::string, std::string>{}) {}

// A private session bus: it listens on a socket folder inside its own temporary folder, uses
// EXTERNAL authentication and allows any send, own and eavesdrop. Each activatable name gets a
// service file whose Exec line the bus runs when that name is first asked for.
SessionBus::SessionBus(const std::map<std::string, std::string>& activatable)
    : dir_(std::make_unique<TempDir>("zorvin-e2e-bus")) {
  fs::path config = dir_->path() / "bus.conf";
  std::string servicedir;
  if (!activatable.empty()) {
    fs::create_directories(dir_->path() / "services");
    for (const auto& [name, exec] : activatable)
      write_text(dir_->path() / "services" / (name + ".service"),
                 "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n");
    servicedir = "<servicedir>" + (dir_->path() / "services").string() + "</servicedir>\n";
  }
  write_text(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type>\n"
             "<listen>unix:dir=" + dir_->path().string() + "</listen>\n"
             "<auth>EXTERNAL</auth>\n" + servicedir +
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
             "</busconfig>\n");
  // --print-address=1 writes the bus address to standard output, which is the output file polled
  // below.
  daemon_.emplace(Process::start(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
      {current_environment(), {}, dir_->path() / "bus-output.txt"}));
  // The address runs from the first "unix:" to the end of its line, trailing blanks removed. If no
  // such line appears within 20 s, the constructor throws with the daemon's output.
  wait_until(
      [&] {
        for (const auto& line : daemon_->output_lines_with("unix:")) {
          auto at = line.find("unix:");
          address_ = line.substr(at);
          while (!address_.empty() && std::isspace(static_cast<unsigned char>(address_.back())))
            address_.pop_back();
          return true;
        }
        return false;
      },
      20s);
  if (address_.empty()) throw std::runtime_error("the session bus did not start: " + daemon_->output());
}

bool SessionBus::has_owner(const std::string& name) const {
  // Asks the bus itself through NameHasOwner. The answer is true only when dbus-send exits 0 and
  // the reply reads "boolean true".
  auto r = run_command({"dbus-send", "--bus=" + address_, "--print-reply",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                       {}, 10s);
  return r.status == 0 && r.output.find("boolean true") != std::string::npos;
}

KeyringDaemon::KeyringDaemon(const SessionBus& bus, const std::string& password)
    : bus_(bus), dir_(std::make_unique<TempDir>("zorvin-e2e-keyring")), password_(password) {
  for (const char* sub : {"home", "data", "config", "cache", "runtime"})
    fs::create_directories(dir_->path() / sub);
  fs::permissions(dir_->path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  start();
}

void KeyringDaemon::start() {
  // The password travels in the environment, so it never appears on a command line. The daemon
  // starts inside a sh pipeline in the keyring's folder.
  auto env = this->env();
  env["KEYRING_PASSWORD"] = password_;
  // --unlock reads the login password from standard input and makes the
  // login collection (the default) with it when there is none.
  daemon_.emplace(Process::start(
      {"sh", "-c",
       "printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock "
       "--components=secrets"},
      {env, dir_->path(), dir_->path() / "keyring-output.txt"}));
}

// False when the daemon was never started or has ended.
bool KeyringDaemon::running() { return daemon_ && daemon_->running(); }

bool KeyringDaemon::lock() {
  // Calls Lock on the login collection. Success means the call worked and the reply names that
  // collection.
  auto r = run_command({"dbus-send", "--bus=" + bus_.address(), "--print-reply",
                        "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                        "org.freedesktop.Secret.Service.Lock",
                        "array:objpath:/org/freedesktop/secrets/collection/login"},
                       {}, 10s);
  return r.status == 0 && r.output.find("/collection/login") != std::string::npos;
}

void KeyringDaemon::restart() {
  // Kills the daemon's tree, then waits up to 10 s for the bus to show the secrets name released,
  // so the new daemon can claim it.
  if (daemon_) daemon_->kill();
  wait_until([&] { return !bus_.has_owner("org.freedesktop.secrets"); }, 10s);
  start();
}

void KeyringDaemon::pause() {
  // SIGSTOP freezes the whole group, sh and daemon alike, so the daemon keeps its bus name but
  // answers nothing until resume sends SIGCONT.
  if (daemon_) daemon_->signal(SIGSTOP);
}

void KeyringDaemon::resume() {
  if (daemon_) daemon_->signal(SIGCONT);
}

std::map<std::string, std::string> KeyringDaemon::env() const {
  // The same private folders and bus address serve both the daemon and any client a test starts
  // against it.
  auto env = current_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
  env["HOME"] = (dir_->path() / "home").string();
  env["XDG_DATA_HOME"] = (dir_->path() / "data").string();
  env["XDG_CONFIG_HOME"] = (dir_->path() / "config").string();
  env["XDG_CACHE_HOME"] = (dir_->path() / "cache").string();
  env["XDG_RUNTIME_DIR"] = (dir_->path() / "runtime").string();
  return env;
}

bool KeyringDaemon::ready(Millis timeout) {
  // Ready means the secrets name has an owner and the default alias resolves to the login
  // collection. Checks repeat every 200 ms.
  return wait_until(
      [&] {
        if (!bus_.has_owner("org.freedesktop.secrets")) return false;
        auto r = run_command({"dbus-send", "--bus=" + bus_.address(), "--print-reply",
                              "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                             {}, 10s);
        return r.status == 0 && r.output.find("/collection/login") != std::string::npos;
      },
      timeout, 200ms);
}

std::vector<fs::path> files_holding(const fs::path& root, const std::string& text) {
  // Also searches for each byte followed by a zero byte, which is how ASCII text looks stored as
  // UTF-16LE, as in the page's local storage.
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  std::vector<fs::path> out;
  std::error_code ec;
  // Unreadable folders are skipped, and errors met during the walk skip the entry. Each regular
  // file is read whole into memory.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos)
      out.push_back(it->path());
  }
  return out;
}

bool tab_to_groq_key_field(const Display& display) {
  // Three Tabs from the current focus. The first key that fails stops the walk with false.
  for (int i = 0; i < 3; ++i)
    if (!key(display, "Tab")) return false;
  return true;
}

namespace {

// Whether the settings dialog's text shows Groq as the active provider: its
// row reads "Groq", "Get key", then "Active" (the key field adds no text).
bool groq_shown_active(const std::string& text) {
  // Finds the dialog title, then the first "Groq" after it, then the first "Get key" after that.
  // The next non-blank text must begin with "Active". If "Groq" is missing, the search for "Get
  // key" starts at npos and fails, so the answer is false.
  auto title = text.find("AI Provider Settings");
  if (title == std::string::npos) return false;
  auto link = text.find("Get key", text.find("Groq", title));
  if (link == std::string::npos) return false;
  auto next = text.find_first_not_of(" \t\r\n", link + std::string("Get key").size());
  return next != std::string::npos && text.compare(next, 6, "Active") == 0;
}

}  // namespace

bool save_groq_key_through_the_dialog(HostSession& host, const Display& display,
                                      const std::string& api_key) {
  // A failed step says which it was, on the test's error stream.
  auto failed = [](const char* step) {
    std::fprintf(stderr, "save_groq_key_through_the_dialog: %s\n", step);
    return false;
  };
  // The dialog is awaited after a message is sent. Each failed step returns false through failed,
  // which names the step on the error stream.
  if (!host.send_message("hello")) return failed("the message was not sent");
  std::string dialog;
  if (!wait_until(
          [&] {
            // A click on the dialog's backdrop, left of it, selects nothing.
            dialog = host.page_text(0.1, 0.5);
            return dialog.find("AI Provider Settings") != std::string::npos;
          },
          15s, 300ms))
    return failed("the settings dialog did not open within 15 s");
  screenshot(display, artifact_path("settings-dialog.png"));
  // No provider is active yet, so Groq shown active below is this choice.
  if (groq_shown_active(dialog)) return failed("Groq was active before it was chosen");
  // The key typed, then Tab to Groq's "Use" (a stop once the field holds
  // text) and Space, all in the key queue: "Use" is pressed after the last
  // key is in. Groq shown active then also says every key went into the
  // field, since a focus lost on the way falls outside the dialog's
  // controls, and from there the one Tab after the typing reaches Close.
  if (!tab_to_groq_key_field(display) || !type_text(display, api_key) || !key(display, "Tab") ||
      !key(display, "space"))
    return failed("the keys could not be sent");
  if (!wait_until([&] { return groq_shown_active(host.page_text(0.1, 0.5)); }, 30s, 300ms))
    return failed("Groq was not shown active within 30 s");
  auto w = host.main_window();
  if (!w) return failed("the main window was not found");
  // Save is clicked at a fixed offset from the main window's centre, so the click depends on the
  // dialog's layout and the window's size.
  int cx = w->x + w->width / 2, cy = w->y + w->height / 2;
  if (!click(display, cx + 205, cy + 298)) return failed("Save could not be clicked");  // "Save"
  // Success only once the stored settings show Groq as the active provider, within 15 s of the
  // click.
  if (!wait_until(
          [&] {
            auto s = read_local_storage(host.webview_data(), "zorvin:settings");
            return s && s->find("\"activeProvider\":\"groq\"") != std::string::npos;
          },
          15s, 200ms))
    return failed("the settings were not stored within 15 s of Save");
  return true;
}

}  // namespace zorvin::e2e
