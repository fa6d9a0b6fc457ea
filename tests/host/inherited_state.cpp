// A stand-in program for the launch tests: writes what it inherited to the
// file named by INHERITED_REPORT, through a temporary file so that a reader
// never sees half of it: the signal lines of its own /proc status (SigBlk,
// SigIgn), then "FDs:" and every open descriptor above the standard handles.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

int main() {
  const char* report = std::getenv("INHERITED_REPORT");
  if (!report || !*report) return 2;
  std::string out;
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line + "\n";
  }
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != dirfd(dir)) fds.insert(fd);
  }
  closedir(dir);
  out += "FDs:";
  for (int fd : fds) out += " " + std::to_string(fd);
  out += "\n";
  const std::string tmp = std::string(report) + ".tmp";
  {
    std::ofstream file(tmp, std::ios::trunc);
    file << out;
    if (!file.flush()) return 1;
  }
  return std::rename(tmp.c_str(), report) == 0 ? 0 : 1;
}
