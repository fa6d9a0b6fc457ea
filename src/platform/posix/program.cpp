#include "platform/posix/program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/environment.hpp"

namespace zorvin::platform::posix {

namespace fs = std::filesystem;

std::optional<fs::path> executable_folder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

namespace {

bool holds_file(const fs::path& folder, std::string_view file_name,
                fs::path& out) {
  fs::path candidate = folder / fs::path(file_name);
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  out = std::move(candidate);
  return true;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view file_name,
                                     const std::optional<fs::path>& exe_folder,
                                     std::string_view path_list) {
  // A name with a folder part or a special name would escape the search.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string_view::npos ||
      file_name.find('\0') != std::string_view::npos)
    return std::nullopt;
  fs::path found;
  if (exe_folder && exe_folder->is_absolute() &&
      holds_file(*exe_folder, file_name, found))
    return found;
  while (true) {
    auto colon = path_list.find(':');
    std::string_view entry = path_list.substr(0, colon);
    if (!entry.empty() && entry.front() == '/' &&
        holds_file(fs::path(entry), file_name, found))
      return found;
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

// Async-signal-safe, like everything that runs between fork and exec.
void mark_close_on_exec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC)) return;
  if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) close(fd);
}

// A descriptor number from a /proc/self/fd entry; -1 for "." and "..".
int descriptor_number(const char* name) {
  if (!*name) return -1;
  int n = 0;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9' || n > (INT_MAX - 9) / 10) return -1;
    n = n * 10 + (*name - '0');
  }
  return n;
}

long close_range_cloexec() {
#ifdef SYS_close_range
  return syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#else
  return -1;
#endif
}

}  // namespace

void mark_inherited_close_on_exec(long close_range_result) {
  if (close_range_result == 0) return;
  // The open descriptors as the kernel lists them, read without the C
  // library's allocating directory calls. Only flags change, so the listing
  // is not disturbed while it is read.
  int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(struct dirent64) char buf[4096];
    long n;
    while ((n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buf + at);
        at += entry->d_reclen;
        int fd = descriptor_number(entry->d_name);
        if (fd > 2 && fd != dir) mark_close_on_exec(fd);
      }
    }
    close(dir);
    if (n == 0) return;
  }
  // No /proc: every number below the descriptor limit.
  struct rlimit limit {};
  rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 65536;
  if (end > static_cast<rlim_t>(INT_MAX)) end = INT_MAX;
  for (int fd = 3; static_cast<rlim_t>(fd) < end; ++fd) mark_close_on_exec(fd);
}

namespace {

// Everything below runs between fork and exec: async-signal-safe calls only.
// All signals are blocked on entry (see spawn_detached), so no handler of the
// host's runs here while the dispositions are put back.
[[noreturn]] void exec_grandchild(const char* path, char* const argv[],
                                  char* const envp[], int report_fd) {
  // An ignored signal stays ignored across exec (the host ignores SIGPIPE,
  // for one): the program starts with every signal at its default. The
  // kernel is asked directly because the C library refuses to touch the
  // signals it reserves for itself, which a parent may still have left
  // ignored. An all-zero record means SIG_DFL, no flags and no mask in
  // every architecture's layout.
  static const unsigned long default_action[8] = {};
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      syscall(SYS_rt_sigaction, sig, default_action, nullptr, (NSIG - 1) / 8);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The host's own descriptors (X connection, webview sockets) stay behind;
  // the standard handles are inherited. The report pipe is close-on-exec.
  mark_inherited_close_on_exec(close_range_cloexec());
  execve(path, argv, envp);
  int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  _exit(127);
}

}  // namespace

Result<> spawn_detached(const fs::path& program) {
  std::string path = program.string();
  std::string arg0 = program.filename().string();
  char* argv[] = {arg0.data(), nullptr};
  // Made before the fork: nothing between fork and exec may allocate.
  std::vector<std::string> env = environment_for_programs();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));

  // The children start with every signal blocked; the program itself gets
  // an empty mask just before exec. Only this thread's mask changes.
  sigset_t all, old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t child = fork();
  if (child != 0) pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (child < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    return std::unexpected(os_error_text(err));
  }
  if (child == 0) {
    close(report[0]);
    // A session of its own, so the program outlives the host and is not
    // reached by signals meant for the host's process group.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!write(report[1], &err, sizeof err);
      _exit(127);
    }
    if (grandchild == 0) exec_grandchild(path.c_str(), argv, envp.data(), report[1]);
    _exit(0);
  }

  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec; otherwise it carries the errno.
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(os_error_text(err));
  return {};
}

Result<> start_program(std::string_view file_name,
                       const std::optional<fs::path>& exe_folder,
                       std::string_view path_list) {
  auto program = find_program(file_name, exe_folder, path_list);
  if (!program) return std::unexpected(std::string("program not found"));
  return spawn_detached(*program);
}

}  // namespace zorvin::platform::posix
