// What the host benchmarks measure against: a bare WebKitGTK window
// (WebKitGTK's own MiniBrowser) on the same page from disk, and how a
// program's first paint and idle memory are taken.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"

namespace zorvin::e2e::bench {

inline constexpr const char* MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct Sample {
  double paint_ms = -1;
  double pss_kib = -1;
};

// Proportional set size of every process of the tree, in KiB.
inline double tree_pss(const Process& p) {
  double total = 0;
  for (pid_t pid : p.tree()) {
    std::stringstream s(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(s, line))
      if (line.starts_with("Pss:")) total += std::stod(line.substr(4));
  }
  return total;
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
  std::this_thread::sleep_for(3s);
  s.pss_kib = tree_pss(p);
  p.signal(SIGTERM);
  if (!p.wait_exit(5s)) p.kill();
  return s;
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
