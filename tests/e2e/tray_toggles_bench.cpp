// 1,000 toggles of the main window in a row, alternating Ctrl+Shift+A and a
// left click on the tray icon: the host must stay responsive and its memory
// flat. Prints "name: value" lines; the figures compare the same run's start
// with its end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/tray_driver.hpp"

using namespace zorvin::e2e;
using Clock = std::chrono::steady_clock;

namespace {

// A total of 1000 toggles, with the first 20 left out of the memory baseline and 50 averaged at
// each end for timing.
constexpr int TOGGLES = 1000;
constexpr int WARM_UP = 20;  // first toggles, not counted in the memory figures
constexpr int SAMPLE = 50;   // toggles averaged at each end

// Sums the resident memory of every pid in the program's process tree, not just the main process.
long tree_rss_kib(const Process& p) {
  long sum = 0;
  for (pid_t pid : p.tree()) sum += resident_kib(pid);
  return sum;
}

// Averages v[from] through v[from + n - 1]. The callers pass n = 50 into a vector of 1000.
double mean(const std::vector<double>& v, std::size_t from, std::size_t n) {
  return std::accumulate(v.begin() + from, v.begin() + from + n, 0.0) / n;
}

}  // namespace

int main() {
  zorvin::e2e::Display display;
  HostSession host(display, ZORVIN_EXE);
  tray::Tray app(display, host);
  if (!app.ready() || !host.wait_page_ready()) {
    std::fprintf(stderr, "host-toggles: the program did not start\n%s\n",
                 host.process().output().c_str());
    return 1;
  }

  std::vector<double> ms;
  long rss_before = 0, tree_before = 0;
  bool visible = true;
  for (int i = 0; i < TOGGLES; ++i) {
    // The baseline is read just before toggle 21, after the warm-up has settled.
    if (i == WARM_UP) {
      rss_before = resident_kib(host.process().pid());
      tree_before = tree_rss_kib(host.process());
    }
    const auto start = Clock::now();
    // Even toggles use the shortcut and odd ones a left click, so toggle 1 hides the window by
    // shortcut and toggle 2 shows it by the icon.
    const bool sent = i % 2 == 0 ? app.shortcut() : app.click_icon(1);
    // Any toggle that is not sent, or not seen within 10 s, stops the run with status 1 and no
    // figures.
    if (!sent || !app.becomes(!visible, 10s)) {
      std::fprintf(stderr, "host-toggles: toggle %d got no answer\n", i + 1);
      return 1;
    }
    visible = !visible;
    // Each time runs from sending the toggle until the new state is seen, so it includes becomes'
    // polling.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
  }
  const long rss_after = resident_kib(host.process().pid());
  const long tree_after = tree_rss_kib(host.process());
  const double first = mean(ms, 0, SAMPLE);
  // The last sample covers indices 950 through 999.
  const double last = mean(ms, ms.size() - SAMPLE, SAMPLE);

  std::printf("host_toggles_done: %zu\n", ms.size());
  std::printf("host_toggles_rss_before_kib: %ld\n", rss_before);
  std::printf("host_toggles_rss_after_kib: %ld\n", rss_after);
  // A ratio of after to before, for example 110000 / 100000 prints 1.100.
  std::printf("host_toggles_rss_growth_ratio: %.3f\n",
              double(rss_after) / double(rss_before));
  std::printf("host_toggles_tree_rss_before_kib: %ld\n", tree_before);
  std::printf("host_toggles_tree_rss_after_kib: %ld\n", tree_after);
  std::printf("host_toggles_tree_rss_growth_ratio: %.3f\n",
              double(tree_after) / double(tree_before));
  std::printf("host_toggles_first_toggle_ms: %.1f\n", ms.front());
  std::printf("host_toggles_last_toggle_ms: %.1f\n", ms.back());
  std::printf("host_toggles_first_%d_mean_ms: %.1f\n", SAMPLE, first);
  std::printf("host_toggles_last_%d_mean_ms: %.1f\n", SAMPLE, last);
  std::printf("host_toggles_response_ratio: %.3f\n", last / first);
  std::printf("host_toggles_host_alive: %d\n", host.process().running() ? 1 : 0);
  // The exit status is 0 only if the program is still running after the run.
  return host.process().running() ? 0 : 1;
}
