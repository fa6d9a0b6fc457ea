// What the host benchmarks measure against: a bare WebKitGTK window
// (WebKitGTK's own MiniBrowser) on the same page from disk, and how a
// program's first paint and idle memory are taken.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"

namespace zorvin::e2e::bench {

inline constexpr const char* MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct Sample {
  double paint_ms = -1;
  double resident_kib = -1;  // the tree's resident memory, each page counted once
  double anon_kib = -1;      // of which anonymous (heaps, stacks, buffers)
};

// How long a program sits idle after its first paint before its memory is
// taken: past WebKit's first idle collection, so that every run is sampled
// in the same phase rather than some before and some after it.
inline constexpr auto SETTLE = 12s;

namespace detail {

// The physical frames of one process's resident pages, read from its page
// map (mappings without resident pages skipped). False when the frames are
// hidden (reading them needs CAP_SYS_ADMIN).
inline bool resident_frames(pid_t pid, std::vector<std::uint64_t>& frames) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream smaps(dir + "/smaps");
  int fd = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !smaps) {
    if (fd >= 0) ::close(fd);
    return true;  // ended meanwhile: nothing resident
  }
  constexpr std::uint64_t PAGE = 4096, PRESENT = 1ULL << 63, FRAME = (1ULL << 55) - 1;
  std::vector<std::uint64_t> entries(1 << 15);
  std::uint64_t start = 0, end = 0;
  bool seen_frame = false, seen_page = false;
  std::string line;
  while (std::getline(smaps, line)) {
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " ", &start, &end) == 2 &&
        line.find('-') < line.find(' '))
      continue;
    if (!line.starts_with("Rss:") || std::stol(line.substr(4)) == 0) continue;
    for (std::uint64_t page = start / PAGE; page < end / PAGE;) {
      std::size_t n = std::min<std::uint64_t>(entries.size(), end / PAGE - page);
      ssize_t got = ::pread(fd, entries.data(), n * 8, static_cast<off_t>(page * 8));
      if (got <= 0) break;
      for (ssize_t i = 0; i < got / 8; ++i)
        if (entries[i] & PRESENT) {
          seen_page = true;
          if (std::uint64_t f = entries[i] & FRAME) {
            seen_frame = true;
            frames.push_back(f);
          }
        }
      page += static_cast<std::uint64_t>(got / 8);
    }
  }
  ::close(fd);
  return seen_frame || !seen_page;
}

inline double rollup_kib(pid_t pid, std::string_view field) {
  std::stringstream s(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  double total = 0;
  while (std::getline(s, line))
    if (line.starts_with(field)) total += std::stod(line.substr(field.size()));
  return total;
}

}  // namespace detail

// True when this run can count physical pages (root); otherwise the
// figures are proportional set sizes, which also move with whatever else
// runs on the machine and shares the same libraries.
inline bool& counting_pss() {
  static bool pss = false;
  return pss;
}

// The memory the process tree keeps resident: every physical page that any
// of its processes maps, counted once, so that the figure does not depend on
// which other programs happen to map the same libraries at that moment
// (proportional set sizes would). Falls back to the sum of PSS where the
// page frames cannot be read.
inline void take_memory(const Process& p, Sample& s) {
  std::vector<std::uint64_t> frames;
  bool readable = true;
  double pss = 0, anon = 0;
  for (pid_t pid : p.tree()) {
    readable = detail::resident_frames(pid, frames) && readable;
    pss += detail::rollup_kib(pid, "Pss:");
    anon += detail::rollup_kib(pid, "Pss_Anon:");
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  if (!readable) counting_pss() = true;
  s.resident_kib = counting_pss() ? pss : static_cast<double>(frames.size()) * 4;
  s.anon_kib = anon;
}

// Painted: the band between 40 % and 90 % of the window's height shows the
// page (its background gradient and text), not a blank view.
inline bool painted(const Display& display, const WindowInfo& w) {
  int y0 = w.y + w.height * 2 / 5, y1 = w.y + w.height * 9 / 10;
  auto img = capture(display, w.x, y0, w.width, y1 - y0);
  return img && img->distinct_colours(64) >= 16;
}

inline Sample measure(const Display& display, const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& extra_env = {}) {
  Sandbox box;
  Sample s;
  auto env = box.env(display);
  for (const auto& [k, v] : extra_env) env[k] = v;
  auto start = std::chrono::steady_clock::now();
  auto p = Process::start(argv, {env, box.home(), {}});
  std::optional<WindowInfo> w;
  wait_until(
      [&] {
        auto all = find_windows(display, {.pid = p.pid(), .min_size = 300});
        if (all.empty()) return false;
        w = all.front();
        return true;
      },
      30s, 5ms);
  if (!w) return s;
  if (!wait_until([&] { return painted(display, *w); }, 30s, 2ms)) return s;
  s.paint_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
  // Idle: the page has loaded and nothing happens.
  std::this_thread::sleep_for(SETTLE);
  take_memory(p, s);
  p.signal(SIGTERM);
  if (!p.wait_exit(5s)) p.kill();
  return s;
}

// Which memory the figures count, for the output.
inline const char* memory_measure() {
  return counting_pss() ? "pss" : "resident_pages";
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The page's export with its root-relative addresses made relative, so that
// it loads from a folder on disk.
inline fs::path page_copy(const TempDir& dir) {
  fs::path page = dir.path() / "page";
  fs::copy(ZORVIN_PAGE_DIR, page, fs::copy_options::recursive);
  auto rewrite = [](const fs::path& f, const std::string& from, const std::string& to) {
    std::string text = read_text(f);
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    write_text(f, text);
  };
  rewrite(page / "index.html", "\"/assets/", "\"./assets/");
  rewrite(page / "index.html", "\"/favicon.ico\"", "\"./favicon.ico\"");
  for (const auto& e : fs::directory_iterator(page / "assets"))
    if (e.path().extension() == ".css") rewrite(e.path(), "url(/assets/", "url(./");
  return page / "index.html";
}

}  // namespace zorvin::e2e::bench
