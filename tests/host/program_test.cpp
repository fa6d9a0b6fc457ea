// Finding and starting programs: search order, errors, and that a started
// program runs on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/posix/environment.hpp"
#include "platform/posix/program.hpp"

namespace zorvin::platform::posix {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorvin-prog-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path make(const std::string& rel) const {
    fs::create_directories(path_ / rel);
    return path_ / rel;
  }

 private:
  fs::path path_;
};

void write_script(const fs::path& file, const std::string& body, bool executable = true) {
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(FindProgram, LooksInTheExecutablesFolderThenEachAbsolutePathEntry) {
  TempDir t;
  auto exe = t.make("exe"), a = t.make("a"), b = t.make("b"), rel = t.make("rel");
  write_script(a / "calc.exe", "");
  write_script(b / "calc.exe", "");
  std::string path = (a.string() + ":" + b.string());

  EXPECT_EQ(find_program("calc.exe", exe, path), a / "calc.exe");
  write_script(exe / "calc.exe", "");
  EXPECT_EQ(find_program("calc.exe", exe, path), exe / "calc.exe");
  EXPECT_EQ(find_program("calc.exe", std::nullopt, b.string() + ":" + a.string()),
            b / "calc.exe");

  // A directory of that name does not count; the search goes on.
  t.make("d/notepad.exe");
  write_script(b / "notepad.exe", "");
  EXPECT_EQ(find_program("notepad.exe", t.path() / "d", path), b / "notepad.exe");
}

TEST(FindProgram, NeverSearchesTheCurrentFolder) {
  TempDir t;
  auto here = t.make("here");
  write_script(here / "paint.exe", "");
  auto old = fs::current_path();
  fs::current_path(here);
  // Empty entries and relative ones ("." and "rel") stand for the current
  // folder or below it: skipped.
  EXPECT_EQ(find_program("paint.exe", std::nullopt, ":.::./:rel:"), std::nullopt);
  EXPECT_EQ(find_program("paint.exe", fs::path("."), ""), std::nullopt);
  fs::current_path(old);
  // Names with a folder part are not searched for.
  EXPECT_EQ(find_program("here/paint.exe", t.path(), ""), std::nullopt);
  EXPECT_EQ(find_program("..", here, here.string()), std::nullopt);
}

TEST(StartProgram, ReportsMissingAndUnstartablePrograms) {
  TempDir t;
  auto bin = t.make("bin");
  EXPECT_EQ(start_program("notepad.exe", std::nullopt, bin.string()).error(),
            "program not found");
  write_script(bin / "notepad.exe", "", /*executable=*/false);
  // No execute bit: refused even for root.
  EXPECT_EQ(start_program("notepad.exe", std::nullopt, bin.string()).error(),
            "Permission denied (os error 13)");
  // Not a program at all: no interpreter line, not ELF.
  std::ofstream(bin / "calc.exe") << "\x7f" "garbage";
  fs::permissions(bin / "calc.exe", fs::perms::owner_all);
  EXPECT_EQ(start_program("calc.exe", std::nullopt, bin.string()).error(),
            "Exec format error (os error 8)");
}

TEST(StartProgram, StartsDetachedWithoutArgumentsAndWithoutWaiting) {
  TempDir t;
  auto bin = t.make("bin");
  auto marker = t.path() / "marker";
  // Records its arguments, session and parent, then keeps running a while
  // (with the test's output handles closed, so that nobody waits on them).
  write_script(bin / "calc.exe",
               "exec >/dev/null 2>&1 </dev/null; echo \"args=$# sid=$(cut -d' ' -f6 /proc/$$/stat) ppid=$PPID\" > '" +
                   marker.string() + ".$$'; mv '" + marker.string() + ".$$' '" +
                   marker.string() + "'; sleep 3");

  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_program("calc.exe", std::nullopt, bin.string()));
  ASSERT_TRUE(start_program("calc.exe", std::nullopt, bin.string()));  // a second one
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));

  ASSERT_TRUE(wait_for_file(marker));
  std::string line = read_file(marker);
  EXPECT_NE(line.find("args=0 "), std::string::npos) << line;
  // A session of its own, not ours; adopted away from us.
  EXPECT_EQ(line.find("sid=" + std::to_string(getsid(0)) + " "), std::string::npos) << line;
  EXPECT_EQ(line.find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << line;
  // Nothing is left for us to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// What a started program reports it inherited: its signal lines, then
// "FDs:" and its descriptors above 2. "" until it has reported.
std::string started_state(const fs::path& bin, const fs::path& report) {
  fs::copy_file(INHERITED_STATE_EXE, bin / "calc.exe");
  setenv("INHERITED_REPORT", report.c_str(), 1);
  auto started = start_program("calc.exe", std::nullopt, bin.string());
  unsetenv("INHERITED_REPORT");
  if (!started || !wait_for_file(report)) return "";
  return read_file(report);
}

std::string descriptors_line(const std::string& state) {
  auto at = state.find("FDs:");
  return at == std::string::npos ? "" : state.substr(at);
}

TEST(StartProgram, StartsWithDefaultSignalsAndAnEmptyMask) {
  TempDir t;
  // What the host has when a program is started: SIGPIPE ignored (GLib and
  // WebKit do this), a signal of its own ignored, another blocked.
  struct sigaction ignore {}, old_pipe {}, old_usr1 {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  std::string state = started_state(t.make("bin"), t.path() / "report");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(state, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nFDs:\n");
}

// Descriptors the host holds without close-on-exec (as toolkits leave
// sockets and pipes): one low, one far up the table.
struct OpenDescriptors {
  OpenDescriptors() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    low = fds[0];
    other = fds[1];
    high = fcntl(low, F_DUPFD, 900);
  }
  ~OpenDescriptors() {
    close(low);
    close(other);
    close(high);
  }
  int low = -1, other = -1, high = -1;
};

TEST(StartProgram, AStartedProgramInheritsOnlyTheStandardHandles) {
  TempDir t;
  OpenDescriptors open;
  ASSERT_GE(open.high, 900);
  EXPECT_EQ(descriptors_line(started_state(t.make("bin"), t.path() / "report")), "FDs:\n");
}

// Kernels before 5.11 refuse close_range's CLOEXEC flag (EINVAL) and those
// before 5.9 have no close_range (ENOSYS): the descriptors are then marked one
// by one. Started here as the launcher starts a program, with that failure.
TEST(StartProgram, WithoutCloseRangeTheDescriptorsAreMarkedOneByOne) {
  TempDir t;
  OpenDescriptors open;
  ASSERT_GE(open.high, 900);
  const fs::path report = t.path() / "report";
  fs::copy_file(INHERITED_STATE_EXE, t.path() / "state");
  std::string path = (t.path() / "state").string();
  std::string env = "INHERITED_REPORT=" + report.string();
  char* argv[] = {path.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mark_inherited_close_on_exec(-1);
    execve(path.c_str(), argv, envp);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(descriptors_line(read_file(report)), "FDs:\n");
  // The host's own descriptors are still open in the host.
  EXPECT_EQ(fcntl(open.high, F_GETFD), 0);
}

// A variable the host sets for itself alone (no session bus: "disabled:",
// so that nothing in the host starts one) is not passed on: a started
// program gets the environment the host was given.
TEST(StartProgram, GetsTheEnvironmentTheHostWasGiven) {
  TempDir t;
  fs::path bin = t.make("bin");
  const fs::path out = t.path() / "env";
  setenv("ZORVIN_TEST_GIVEN", "given", 1);
  unsetenv("ZORVIN_TEST_ABSENT");
  set_for_this_process_only("ZORVIN_TEST_GIVEN", "own");
  set_for_this_process_only("ZORVIN_TEST_ABSENT", "own");
  ASSERT_STREQ(std::getenv("ZORVIN_TEST_GIVEN"), "own");
  ASSERT_STREQ(std::getenv("ZORVIN_TEST_ABSENT"), "own");
  write_script(bin / "envreport", "echo \"${ZORVIN_TEST_GIVEN-unset} ${ZORVIN_TEST_ABSENT-unset}\" > '" +
                                      out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                      out.string() + "'");
  ASSERT_TRUE(start_program("envreport", bin, ""));
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), "given unset\n");
}

TEST(OsErrorText, IsEnglishWithTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zorvin::platform::posix
