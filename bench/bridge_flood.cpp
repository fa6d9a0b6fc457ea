// The host's response to Ctrl+Shift+A while a page of another origin, opened
// in its window from a link in a reply, floods it in every way it has (see
// e2e/page_flood.hpp): with 10 MB texts, and with 100,000 short ones. Each
// against the same program with no flood, in the same run; and the UI
// process's growth during each flood. Prints "name: value" lines with their
// targets.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/page_flood.hpp"
#include "e2e/tray_driver.hpp"

namespace zorvin::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using flood::Kind;

constexpr int SAMPLES = 20;     // toggles per figure
constexpr int MAX_ROUNDS = 40;  // floods started to get them

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// One toggle by the shortcut, in milliseconds; negative when unanswered.
double toggle(tray::Tray& app, bool& visible) {
  const auto start = Clock::now();
  if (!app.shortcut() || !app.becomes(!visible, 30s)) return -1;
  visible = !visible;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run() {
  Display display;
  flood::FloodSite site;
  HostSession host(display, ZORVIN_EXE);
  if (!flood::open_in_window(host, display, site)) {
    std::fprintf(stderr, "bridge-flood: the page of another origin did not open\n%s\n",
                 host.process().output().c_str());
    return 1;
  }
  tray::Tray app(display, host);
  if (!app.window_ready()) return 1;
  const pid_t pid = host.process().pid();
  bool visible = true;

  std::vector<double> idle;
  for (int i = 0; i < SAMPLES + 2; ++i) {
    double ms = toggle(app, visible);
    if (ms < 0) return std::fprintf(stderr, "bridge-flood: no answer without a flood\n"), 1;
    if (i >= 2) idle.push_back(ms);  // the first ones warm up
  }

  // The UI process's resident memory, sampled through each flood.
  std::atomic<long> peak_kib{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak_kib = std::max(peak_kib.load(), resident_kib(pid));
      std::this_thread::sleep_for(20ms);
    }
  });

  // Toggles while the page is still posting, flooding again until there are
  // enough of them; and the growth over the resident memory before.
  struct During {
    std::vector<double> ms;
    double growth_mib = 0;
  };
  auto during = [&](Kind kind, int count) -> std::optional<During> {
    During d;
    std::this_thread::sleep_for(5s);  // what earlier work freed has gone back
    const long before_kib = resident_kib(pid);
    peak_kib = before_kib;
    for (int round = 0; round < MAX_ROUNDS && int(d.ms.size()) < SAMPLES; ++round) {
      site.start_flood(kind, count);
      std::this_thread::sleep_for(50ms);  // the page has taken the job
      while (!site.flood_posted() && int(d.ms.size()) < SAMPLES) {
        double t = toggle(app, visible);
        if (t < 0) return std::nullopt;
        d.ms.push_back(t);
      }
      if (!site.wait_flood_posted(300s)) return std::nullopt;
    }
    d.growth_mib = (peak_kib - before_kib) / 1024.0;
    return d;
  };
  auto big = during(Kind::big, 400);
  auto small = big ? during(Kind::small, 100000) : std::nullopt;
  sampling = false;
  sampler.join();
  if (!big || !small || !host.process().running()) {
    std::fprintf(stderr, "bridge-flood: a toggle during a flood got no answer\n%s\n",
                 host.process().output().substr(0, 4000).c_str());
    return 1;
  }

  const double idle_ms = median(idle), big_ms = median(big->ms), small_ms = median(small->ms);
  std::printf("bridge_flood_idle_toggle_ms: %.1f\n", idle_ms);
  std::printf("bridge_flood_10mb_toggle_ms: %.1f\n", big_ms);
  std::printf("bridge_flood_10mb_response_ratio: %.3f\n", big_ms / idle_ms);
  std::printf("bridge_flood_small_toggle_ms: %.1f\n", small_ms);
  std::printf("bridge_flood_small_response_ratio: %.3f\n", small_ms / idle_ms);
  std::printf("bridge_flood_response_ratio_target: 1.5\n");
  std::printf("bridge_flood_10mb_ui_growth_mib: %.1f\n", big->growth_mib);
  std::printf("bridge_flood_small_ui_growth_mib: %.1f\n", small->growth_mib);
  std::printf("bridge_flood_ui_growth_mib_target: 50\n");
  std::printf("bridge_flood_error_lines: %zu\n",
              host.process().output_lines_with("zorvin: dropped").size());
  return 0;
}

}  // namespace
}  // namespace zorvin::e2e

int main() { return zorvin::e2e::run(); }
