// A stand-in program for the launch tests: writes the signal lines of its own
// /proc status (SigBlk, SigIgn) to the file named by SIGNAL_REPORT, through a
// temporary file so that a reader never sees half of it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main() {
  const char* report = std::getenv("SIGNAL_REPORT");
  if (!report || !*report) return 2;
  std::ifstream status("/proc/self/status");
  std::string out, line;
  while (std::getline(status, line))
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line + "\n";
  const std::string tmp = std::string(report) + ".tmp";
  {
    std::ofstream file(tmp, std::ios::trunc);
    file << out;
    if (!file.flush()) return 1;
  }
  return std::rename(tmp.c_str(), report) == 0 ? 0 : 1;
}
