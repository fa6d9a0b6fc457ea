// Start-up time to the page's first paint and idle memory of the host,
// against a bare WebKitGTK window (WebKitGTK's own MiniBrowser) loading the
// same page from disk, measured alternately in one run on one private
// display. Prints "name: value" lines, the ratios included.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"

namespace zorvin::e2e {
namespace {

constexpr int RUNS = 5;
constexpr const char* MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct Sample {
  double paint_ms = -1;
  double pss_kib = -1;
};

// Proportional set size of every process of the tree, in KiB.
double tree_pss(const Process& p) {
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
bool painted(const Display& display, const WindowInfo& w) {
  int y0 = w.y + w.height * 2 / 5, y1 = w.y + w.height * 9 / 10;
  auto img = capture(display, w.x, y0, w.width, y1 - y0);
  return img && img->distinct_colours(64) >= 16;
}

Sample measure(const Display& display, const std::vector<std::string>& argv) {
  Sandbox box;
  Sample s;
  auto start = std::chrono::steady_clock::now();
  auto p = Process::start(argv, {box.env(display), box.home(), {}});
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The page's export with its root-relative addresses made relative, so that
// it loads from a folder on disk.
fs::path page_copy(const TempDir& dir) {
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

int run() {
  if (!fs::exists(MINIBROWSER)) {
    std::cerr << "host-startup: " << MINIBROWSER << " is missing (package webkit2gtk-driver "
              << "or libwebkit2gtk-4.1-dev)\n";
    return 1;
  }
  Display display(DisplayOptions{.tray = true});
  TempDir dir("zorvin-bench");
  std::string page = "file://" + page_copy(dir).string();

  std::vector<double> host_ms, host_kib, bare_ms, bare_kib;
  // One warm-up of each (file cache), then alternate.
  const std::vector<std::string> host{ZORVIN_EXE};
  const std::vector<std::string> bare{MINIBROWSER, "--allow-file-access-from-file-urls=true", page};
  measure(display, host);
  measure(display, bare);
  for (int i = 0; i < RUNS; ++i) {
    auto h = measure(display, host);
    auto b = measure(display, bare);
    if (h.paint_ms < 0 || b.paint_ms < 0) {
      std::cerr << "host-startup: a run did not paint\n";
      return 1;
    }
    host_ms.push_back(h.paint_ms);
    host_kib.push_back(h.pss_kib);
    bare_ms.push_back(b.paint_ms);
    bare_kib.push_back(b.pss_kib);
  }
  double hm = median(host_ms), bm = median(bare_ms);
  double hk = median(host_kib), bk = median(bare_kib);
  std::printf("host_first_paint_ms: %.0f\n", hm);
  std::printf("bare_webkit_first_paint_ms: %.0f\n", bm);
  std::printf("first_paint_ratio: %.3f\n", hm / bm);
  std::printf("host_idle_pss_mib: %.1f\n", hk / 1024);
  std::printf("bare_webkit_idle_pss_mib: %.1f\n", bk / 1024);
  std::printf("idle_memory_ratio: %.3f\n", hk / bk);
  std::printf("first_paint_ratio_target: 1.15\n");
  std::printf("idle_memory_ratio_target: 1.10\n");
  return 0;
}

}  // namespace
}  // namespace zorvin::e2e

int main() { return zorvin::e2e::run(); }
